// The challenge table: names, goals and hints in two languages; the test programs, stubs and
// solutions come from the files under levels/, embedded at build time.
#include <nlohmann/json.hpp>
#include <string_view>

#include "defi/defi.h"

namespace kiv::embed {
// Two parallel arrays and their shared length: entry i of the paths names the text that entry i of
// the texts points to, so both must keep the same order. The paths start at the challenge's
// directory, without "levels/".
extern const std::string_view defi_levels_paths[];
extern const std::string_view* const defi_levels_texts[];
extern const size_t defi_levels_size;
}  // namespace kiv::embed

namespace kiv::defi {

namespace {

// The file levels/<id>/<name>, or "" when the challenge has none.
std::string file(const std::string& id, const std::string& name) {
  // For "07-octets" and "stub.c" the key is "07-octets/stub.c", which must equal an embedded path
  // byte for byte.
  std::string path = id + "/" + name;
  // A linear scan is enough for a table this small: level makes seven lookups per challenge, so
  // one call of Levels makes 84. The texts are held by pointer, hence the dereference before the
  // copy.
  for (size_t i = 0; i < embed::defi_levels_size; i++)
    if (embed::defi_levels_paths[i] == path) return std::string(*embed::defi_levels_texts[i]);
  // An absent file and an empty one look the same to the caller. level relies on this: optional
  // files such as head.kv, stub.c and link need no flag in the table, but a misspelt id also gives
  // empty texts rather than an error.
  return "";
}

// The head line without its newline: the source joins it to the rest with one.
std::string head(const std::string& id) {
  std::string h = file(id, "head.kv");
  while (!h.empty() && h.back() == '\n') h.pop_back();
  return h;
}

// Joins the texts written in the table with the files found under the id, which serves as
// directory name, as the "id" the page sends back and as the lookup key of the routes. The phrases
// are taken by value so they can be moved into place.
Challenge level(const std::string& id, const std::string& act, phrase name, phrase goal, phrase hint) {
  Challenge c;
  c.ID = id;
  c.Act = act;
  c.Name = std::move(name);
  c.Goal = std::move(goal);
  // The table gives one hint per challenge; the field is a list, and levelsJSON writes it as an
  // array whatever its length.
  c.Hint = {std::move(hint)};
  // A non-empty head sends execLevel down the fragment road, where neither the C shim nor the link
  // text is used.
  c.Head = head(id);
  c.Main = file(id, "main.kv");
  c.Stub = file(id, "stub.kv");
  c.CStub = file(id, "stub.c");
  // Derived from the line above, so it must stay after it: a challenge has C to write exactly when
  // its stub.c has text. Without it execLevel writes no shim.c, even if the request carries C.
  c.HasC = !c.CStub.empty();
  // Written unchanged as the file "link" of the attempt's directory; when empty, no such file is
  // made.
  c.Link = file(id, "link");
  // The two solutions stay out of levelsJSON, so the page's table does not reveal them; the
  // /solution route sends them on request.
  c.Solution = file(id, "solution.kv");
  c.CSolution = file(id, "solution.c");
  return c;
}

}  // namespace

// The ids must be unique, since the index built from this list keeps the first of two equal ones,
// and each must match its directory under levels/. Goals and hints are HTML, so a literal < or &
// in them has to be written as an entity. The order here is the order the page receives.
std::vector<Challenge> Levels() {
  return {
      level("01-compteur", "pur", {"Le compteur", "The counter"},
            {"Écris <code>double(n int) int</code>, qui rend <code>n + n</code>, pour que <code>main</code> "
             "rende 42.",
             "Write <code>double(n int) int</code>, returning <code>n + n</code>, so that <code>main</code> "
             "returns 42."},
            {"Un <code>return</code> rend la valeur de son expression.",
             "A <code>return</code> yields the value of its expression."}),
      level("02-fib", "pur", {"Fib", "Fib"},
            {"Écris <code>fib(n int) int</code> : <code>fib(0)</code> vaut 0, <code>fib(1)</code> vaut 1, "
             "<code>fib(10)</code> vaut 55.",
             "Write <code>fib(n int) int</code>: <code>fib(0)</code> is 0, <code>fib(1)</code> is 1, "
             "<code>fib(10)</code> is 55."},
            {"D'abord le cas de base, puis l'appel qui rétrécit.",
             "First the base case, then the call that "
             "shrinks."}),
      level("03-somme", "pur", {"La somme", "The sum"},
            {"Écris <code>somme(xs []int) int</code>, la somme d'une tranche : 15 pour 1 à 5, 0 pour une "
             "tranche vide.",
             "Write <code>somme(xs []int) int</code>, the sum of a slice: 15 for 1 to 5, 0 for an empty "
             "slice."},
            {"Un total qui part de 0 et une boucle <code>for x in xs</code>.",
             "A total that starts at 0 and a <code>for x in xs</code> loop."}),
      level("04-inverse", "pur", {"L'inverse", "The reverse"},
            {"Écris <code>inverse(a arena, xs []int) []int</code> : la tranche à l'envers, née dans l'arène "
             "<code>a</code>.",
             "Write <code>inverse(a arena, xs []int) []int</code>: the reversed slice, born in the arena "
             "<code>a</code>."},
            {"L'élément d'indice i va en n - 1 - i ; <code>a.make([]int, n)</code> alloue.",
             "The element at index i goes to n - 1 - i; <code>a.make([]int, n)</code> allocates."}),
      level("05-table", "pur", {"La table", "The table"},
            {"Écris <code>total(m map[int]int, qt []int) int</code> : la somme des valeurs de la map pour "
             "les clés listées.",
             "Write <code>total(m map[int]int, qt []int) int</code>: the sum of the map's values for the "
             "listed keys."},
            {"La map ne grandit pas : on ne lit que des clés présentes.",
             "The map does not grow: only present keys are read."}),
      level("06-carros", "pur", {"Les carrés", "The squares"},
            {"Écris <code>envoyer(c *chan[int], n int) error</code>, lancé en fil, qui envoie n², et "
             "<code>recueillir(c *chan[int], n int, total *int) error</code>, qui reçoit n valeurs dans le "
             "total.",
             "Write <code>envoyer(c *chan[int], n int) error</code>, run as a thread, which sends n², and "
             "<code>recueillir(c *chan[int], n int, total *int) error</code>, which receives n values into "
             "the total."},
            {"Envoie avec <code>or return</code>, reçois avec <code>or return</code> et ajoute par le "
             "pointeur.",
             "Send with <code>or return</code>, receive with <code>or return</code> and add through the "
             "pointer."}),
      level("07-octets", "mur", {"Les octets", "The bytes"},
            {"Le Kiv ne calcule pas sur un octet. Écris en C la fonction derrière <code>extern func "
             "so_somme(buf []u8) int</code> : la somme des octets.",
             "Kiv has no arithmetic on a byte. Write in C the function behind <code>extern func "
             "so_somme(buf []u8) int</code>: the sum of the bytes."},
            {"Une boucle C sur le tampon.", "A C loop over the buffer."}),
      level("08-de", "mur", {"Le dé", "The die"},
            {"Le Kiv n'a pas de hasard. Écris en C <code>de_graine(g int) int</code>, qui sème, et "
             "<code>de_lancer() int</code>, un lancer de 1 à 6.",
             "Kiv has no randomness. Write in C <code>de_graine(g int) int</code>, which seeds, and "
             "<code>de_lancer() int</code>, a throw from 1 to 6."},
            {"<code>srand</code> sème et <code>rand() % 6 + 1</code> donne 1 à 6.",
             "<code>srand</code> seeds and <code>rand() % 6 + 1</code> gives 1 to 6."}),
      level("09-racine", "mur", {"La racine", "The root"},
            {"Le Kiv n'a pas de flottants. Écris en C <code>rc_sqrte(n int) int</code>, la partie entière de "
             "la racine carrée.",
             "Kiv has no floating point. Write in C <code>rc_sqrte(n int) int</code>, the integer part of "
             "the square root."},
            {"<code>sqrt</code> de la valeur en double, <code>floor</code>, puis un cast en "
             "<code>intptr_t</code>.",
             "<code>sqrt</code> of the value as a double, <code>floor</code>, then a cast to "
             "<code>intptr_t</code>."}),
      level("10-vague", "mur", {"La vague", "The wave"},
            {"Le Kiv n'a pas de trigonométrie. Écris en C <code>vg_sin(deg int) int</code>, un sinus fois "
             "1000, et en Kiv <code>vague(n int) int</code>, la somme sur une période en n pas.",
             "Kiv has no trigonometry. Write in C <code>vg_sin(deg int) int</code>, a sine times 1000, and "
             "in Kiv <code>vague(n int) int</code>, the sum over one period in n steps."},
            {"Le sinus de deg·π/180 fois 1000 ; en Kiv la somme de <code>vg_sin(i * 360 / n)</code> sur i.",
             "The sine of deg·π/180 times 1000; in Kiv the sum of <code>vg_sin(i * 360 / n)</code> over "
             "i."}),
      level("11-import", "paquet", {"L'import", "The import"},
            {"Écris <code>lire(a arena) int</code> : lis le fichier fixe dans l'arène avec "
             "<code>lib.Lire</code> et fais-en la somme avec <code>lib.Octets</code>.",
             "Write <code>lire(a arena) int</code>: read the fixed file into the arena with "
             "<code>lib.Lire</code> and sum it with <code>lib.Octets</code>."},
            {"La ligne d'import est déjà là, et le C est dans le paquet.",
             "The import line is already there, and the C is inside the package."}),
      level("12-link", "paquet", {"Le lien", "The link"},
            {"Le Kiv n'a pas d'empreinte et le C a besoin d'une bibliothèque externe. Écris en C "
             "<code>ha_sha256(buf []u8) int</code> : la somme des octets de l'empreinte SHA-256 du tampon.",
             "Kiv has no digest and C needs an external library. Write in C <code>ha_sha256(buf []u8) "
             "int</code>: the sum of the bytes of the buffer's SHA-256 digest."},
            {"Inclus <code>openssl/sha.h</code>, appelle <code>SHA256</code>, additionne "
             "<code>SHA256_DIGEST_LENGTH</code> octets ; le fichier <code>link</code> porte les options.",
             "Include <code>openssl/sha.h</code>, call <code>SHA256</code>, sum "
             "<code>SHA256_DIGEST_LENGTH</code> bytes; the <code>link</code> file carries the flags."}),
  };
}

std::string levelsJSON(const std::vector<Challenge>& levels) {
  // Two pairs that each begin with a string make a JSON object, not an array of arrays: {"fr":
  // ..., "en": ...}. The ordered type keeps the keys as inserted.
  auto ph = [](const phrase& p) { return nlohmann::ordered_json{{"fr", p.fr}, {"en", p.en}}; };
  // Made an array explicitly, so an empty list of challenges gives [] and not null; the hints
  // below are started the same way.
  nlohmann::ordered_json all = nlohmann::ordered_json::array();
  for (const Challenge& c : levels) {
    nlohmann::ordered_json j;
    j["id"] = c.ID;
    j["act"] = c.Act;
    j["name"] = ph(c.Name);
    j["goal"] = ph(c.Goal);
    nlohmann::ordered_json hints = nlohmann::ordered_json::array();
    for (const phrase& h : c.Hint) hints.push_back(ph(h));
    j["hint"] = hints;
    j["main"] = c.Main;
    j["stub"] = c.Stub;
    // The key is left out when there is no C stub, while hasC is written for each challenge, so a
    // reader can test hasC before it looks for cstub.
    if (!c.CStub.empty()) j["cstub"] = c.CStub;
    j["hasC"] = c.HasC;
    all.push_back(j);
  }
  // The default dump is compact and throws on text that is not valid UTF-8; page catches that and
  // answers 500.
  std::string text = all.dump();
  // Inside a script element, "</" could end it early.
  for (size_t i = 0; (i = text.find("</", i)) != std::string::npos; i += 3) text.replace(i, 2, "<\\/");
  // In JSON \/ is another spelling of /, so "</code>" sent as "<\/code>" parses back to the same
  // string. Each replacement turns two characters into three, and the step of 3 resumes the search
  // just past them.
  return text;
}

}  // namespace kiv::defi
