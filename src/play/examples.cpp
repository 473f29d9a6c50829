// The playground's example table: thirteen groups of fragments, each with a lesson in two
// languages and the outcome that lesson states; the sources are the embedded .kv files.
#include "examples.h"

#include <nlohmann/json.hpp>

#include "play/play.h"

namespace kiv::play {

namespace {

// The status that `main` must return for the lesson to hold; the phrase stays empty because a run
// that merely ends has no message to compare in either language. The table's statuses run from 2
// to 133. Where the program is a POSIX process, keep a new one between 0 and 255: only the low
// eight bits come back, so a `main` returning 300 would be seen as 44.
outcome exits(int n) { return {ending::exit, n, {}}; }
// For a source that the compiler turns down, so the program does not run. Both texts are the whole
// expected diagnostics, without the `kiv: ` prefix that run-time faults carry. When a source draws
// two diagnostics they are joined by a newline in source order: the Shadow lesson expects the one
// at 2:3, then the one at 3:10. French comes first; both parameters are plain strings, so swapped
// arguments would still compile.
outcome refused(std::string fr, std::string en) {
  // The 0 only fills the status slot, as no program ran to return one; it does not mean success,
  // and the ending has to be looked at before the number. The strings are taken by value and
  // moved, so the temporaries built from the table's literals hand over their buffers here instead
  // of being copied once more.
  return {ending::refused, 0, {std::move(fr), std::move(en)}};
}
// For a source that compiles and then stops while running, such as the division by zero. The texts
// start with `kiv: ` before the file and position, which tells them apart from the diagnostics
// given to `refused` and `warned`. The position is the same in both languages, only the words
// after it differ: `kiv: main.kv:3:12: division par zéro` and `kiv: main.kv:3:12: division by
// zero`. As with a refusal, the 0 is a filler and not an expected status.
outcome fault(std::string fr, std::string en) { return {ending::fault, 0, {std::move(fr), std::move(en)}}; }
// For a source that compiles with a diagnostic and still runs, so this outcome carries both a
// message and a status, where the other three helpers fill in one of the two. The texts have the
// form used for refusals: file, line, column and words, without `kiv: `.
outcome warned(std::string fr, std::string en) {
  // The status is fixed at 42 and not passed in, so a lesson built with this helper must have a
  // `main` that returns 42, as the one on code after `return` does. A warned example with another
  // result needs a parameter here first; otherwise its stated outcome and its program would
  // disagree.
  return {ending::warned, 42, {std::move(fr), std::move(en)}};
}

// Builds one page of the table from its title, its lesson, its embedded source and the outcome the
// lesson states. Nothing here checks that these agree. The title and the lesson are both phrases,
// so exchanging them compiles and shows only on the page. The parameters are taken by value
// because the table passes brace lists, which become temporaries that can be moved on.
Example ex(phrase name, phrase text, std::string_view src, outcome want) {
  // The view has to be turned into a string explicitly, since `std::string` has no implicit
  // conversion from `std::string_view`. The copy takes its length from the view and not from a
  // terminating null, so the embedded text needs no terminator and a null byte inside it would not
  // cut it short. The other three parameters are moved, as they are not used again.
  return {std::move(name), std::move(text), std::string(src), std::move(want)};
}

}  // namespace

// Builds the whole table anew on each call and returns it by value. The vectors are filled from
// initializer lists, whose elements are const, so every string is copied at least once; a caller
// that needs the table often should keep the result. Keep it in a variable too before taking
// references into it: in C++20 and earlier, looping over `Groups()[0].pages` would walk a vector
// already destroyed. The embedded sources come into scope for this function only.
std::vector<Group> Groups() {
  using namespace embed;
  // Entries are positional: a group is its name, a flag, then its pages, and their order is kept
  // through to the JSON. Line and column numbers depend on the embedded source. If an edit moves
  // the division from 3:12, four places change together: the French lesson, the English lesson and
  // both texts given to `fault`. Results are worth choosing so that a wrong behaviour changes
  // them: the Queue lesson expects 4 × 10 + 2 = 42, while a reversed order would give 2 × 10 + 4 =
  // 24.
  return {
      {{"Base", "Base"},
       false,
       {
           ex({"Fonctions", "Functions"},
              {"Une fonction déclare ses paramètres avec leur type et son résultat après eux. `double` rend "
               "`n + n` : `main` rend 42, le statut de sortie du programme.",
               "A function declares its parameters with their types and its result after them. `double` "
               "returns `n + n`: `main` returns 42, the program's exit status."},
              ex_base_functions, exits(42)),
           ex({"Récursion", "Recursion"},
              {"Une fonction peut s'appeler elle-même : `fact(5)` vaut 5 × 4 × 3 × 2 × 1, et `main` rend "
               "120.",
               "A function may call itself: `fact(5)` is 5 × 4 × 3 × 2 × 1, and `main` returns 120."},
              ex_base_recursion, exits(120)),
           ex({"Si", "If"},
              {"`if` prend un booléen, sans parenthèses ; `else` donne l'autre branche. Ici `x > 5` tient : "
               "`main` rend 42.",
               "`if` takes a boolean, without parentheses; `else` gives the other branch. Here `x > 5` "
               "holds: "
               "`main` returns 42."},
              ex_base_if, exits(42)),
           ex({"Boucle", "Loop"},
              {"`for` répète son bloc tant que sa condition tient ; il n'y a ni `break` ni `continue`. La "
               "boucle "
               "additionne 1, 2 et 3 : `main` rend 6.",
               "`for` repeats its block while its condition holds; there is no `break` and no `continue`. "
               "The "
               "loop adds 1, 2 and 3: `main` returns 6."},
              ex_base_loop, exits(6)),
           ex({"Arithmétique", "Arithmetic"},
              {"Les entiers ont `+`, `-`, `*`, `/` (division entière) et `%` (reste). `(7 + 3) * 4 / 2` vaut "
               "20 et son reste par 21 aussi : `main` rend 20.",
               "Integers have `+`, `-`, `*`, `/` (integer division) and `%` (remainder). `(7 + 3) * 4 / 2` "
               "is "
               "20 and so is its remainder by 21: `main` returns 20."},
              ex_base_arithmetic, exits(20)),
           ex({"Composée", "Compound"},
              {"`x += 4` s'écrit pour `x = x + 4`, de même `-=`, `*=`, `/=` et `%=`. 10, 14, 12, 24, 8, puis "
               "le reste par 6 : `main` rend 2.",
               "`x += 4` stands for `x = x + 4`, and so do `-=`, `*=`, `/=` and `%=`. 10, 14, 12, 24, 8, "
               "then "
               "the remainder by 6: `main` returns 2."},
              ex_base_compound, exits(2)),
           ex({"Division", "Division"},
              {"Diviser par zéro n'est pas refusé à la compilation : le programme s'arrête sur la faute "
               "`kiv: main.kv:3:12: division par zéro`.",
               "Dividing by zero is not refused when compiling: the program stops on the fault "
               "`kiv: main.kv:3:12: division by zero`."},
              ex_base_division,
              fault("kiv: main.kv:3:12: division par zéro", "kiv: main.kv:3:12: division by zero")),
           ex({"Surcharge", "Shadow"},
              {"Un nom local ne cache jamais un autre nom : la variable `total` dans la fonction `total` est "
               "refusée avec `main.kv:2:3: total : surcharge de nom`, et `total` reste la fonction : "
               "`main.kv:3:10: total est une fonction`.",
               "A local name never hides another name: the variable `total` inside the function `total` is "
               "refused with `main.kv:2:3: total: name hides another`, and `total` stays the function: "
               "`main.kv:3:10: total is a function`."},
              ex_base_shadow,
              refused("main.kv:2:3: total : surcharge de nom\nmain.kv:3:10: total est une fonction",
                      "main.kv:2:3: total: name hides another\nmain.kv:3:10: total is a function")),
       }},
      {{"Tranches", "Slices"},
       false,
       {
           ex({"Tranche", "Slice"},
              {"`[]int{40, 2}` est une tranche littérale ; `xs[0]` lit son premier élément : `main` rend 42.",
               "`[]int{40, 2}` is a slice literal; `xs[0]` reads its first element: `main` returns 42."},
              ex_slices_slice, exits(42)),
           ex({"Indice", "Index"},
              {"Un élément s'écrit par son indice : `xs[0] = 40`, puis 40 + 2 : `main` rend 42.",
               "An element is written through its index: `xs[0] = 40`, then 40 + 2: `main` returns 42."},
              ex_slices_index, exits(42)),
           ex({"Dans", "In"},
              {"`for i, x in xs` parcourt la tranche avec l'indice et l'élément. Les éléments font 36, les "
               "indices 0 + 1 + 2 + 3 font 6 : `main` rend 42.",
               "`for i, x in xs` walks the slice with the index and the element. The elements make 36, the "
               "indexes 0 + 1 + 2 + 3 make 6: `main` returns 42."},
              ex_slices_in, exits(42)),
           ex({"Fenêtre", "Window"},
              {"`xs[1:3]` est une fenêtre sur la même mémoire : écrire `w[0]` change `xs[1]`. 21 + 20 + 2 - "
               "1 : "
               "`main` rend 42.",
               "`xs[1:3]` is a window on the same memory: writing `w[0]` changes `xs[1]`. 21 + 20 + 2 - 1: "
               "`main` returns 42."},
              ex_slices_window, exits(42)),
           ex({"Hors", "Out"},
              {"Chaque indice est vérifié à l'exécution : `xs[len(xs)]` est un cran trop loin et le "
               "programme "
               "s'arrête sur `kiv: main.kv:3:12: indice hors table`.",
               "Every index is checked at run time: `xs[len(xs)]` is one step too far and the program stops "
               "on "
               "`kiv: main.kv:3:12: index out of range`."},
              ex_slices_out,
              fault("kiv: main.kv:3:12: indice hors table", "kiv: main.kv:3:12: index out of range")),
       }},
      {{"Maps", "Maps"},
       false,
       {
           ex({"Map", "Map"},
              {"`map[string]int{\"a\": 40, \"b\": 2}` associe des clés à des valeurs ; `m[\"a\"]` lit celle "
               "de "
               "`\"a\"` : `main` rend 42.",
               "`map[string]int{\"a\": 40, \"b\": 2}` maps keys to values; `m[\"a\"]` reads the one of "
               "`\"a\"`: "
               "`main` returns 42."},
              ex_maps_map, exits(42)),
           ex({"Écriture", "Write"},
              {"Une clé présente se réécrit : `m[\"x\"] = 40`, puis `m[\"x\"] += 2` : `main` rend 42.",
               "A key that is present can be written again: `m[\"x\"] = 40`, then `m[\"x\"] += 2`: `main` "
               "returns 42."},
              ex_maps_write, exits(42)),
           ex({"Valeurs", "Values"},
              {"`for v in m` parcourt les valeurs, dans l'ordre où leurs clés ont été données : 20 + 20 + 2, "
               "`main` rend 42.",
               "`for v in m` walks the values, in the order their keys were given: 20 + 20 + 2, `main` "
               "returns "
               "42."},
              ex_maps_values, exits(42)),
           ex({"Clés", "Keys"},
              {"`for k, v in m` donne la clé et la valeur : 30 + 10 + 0, plus 2 : `main` rend 42.",
               "`for k, v in m` gives the key and the value: 30 + 10 + 0, plus 2: `main` returns 42."},
              ex_maps_keys, exits(42)),
           ex({"Octets", "Bytes"},
              {"Les clés chaînes se comparent octet par octet : la fenêtre `s[3:6]`, faite à l'exécution, "
               "trouve "
               "l'entrée `\"kiv\"` du littéral : `main` rend 42.",
               "String keys compare byte by byte: the window `s[3:6]`, made at run time, finds the literal's "
               "`\"kiv\"` entry: `main` returns 42."},
              ex_maps_bytes, exits(42)),
           ex({"Absente", "Missing"},
              {"On n'écrit que sous une clé présente ; écrire sous `\"b\"`, absente, arrête le programme sur "
               "`kiv: main.kv:3:4: clé absente`.",
               "Only a key that is present can be written; writing under `\"b\"`, which is absent, stops the "
               "program on `kiv: main.kv:3:4: key absent`."},
              ex_maps_missing, fault("kiv: main.kv:3:4: clé absente", "kiv: main.kv:3:4: key absent")),
       }},
      {{"Objets", "Objects"},
       false,
       {
           ex({"Point", "Point"},
              {"`struct Point` a deux champs ; `p := Point` le crée à zéro, puis on écrit `p.x` et `p.y` : "
               "`main` rend 34.",
               "`struct Point` has two fields; `p := Point` makes it zeroed, then `p.x` and `p.y` are "
               "written: "
               "`main` returns 34."},
              ex_objects_point, exits(34)),
           ex({"Compteur", "Counter"},
              {"Une méthode a son receveur `me` avant son nom ; avec `(me *Counter)` elle change l'original. "
               "40 puis 2 : `main` rend 42.",
               "A method has its receiver `me` before its name; with `(me *Counter)` it changes the "
               "original. "
               "40 then 2: `main` returns 42."},
              ex_objects_counter, exits(42)),
           ex({"Compteurs", "Counters"},
              {"Deux valeurs `Counter` ont chacune leurs champs : `a` reçoit 100, `b` 33, et `main` rend "
               "133.",
               "Two `Counter` values each have their own fields: `a` gets 100, `b` 33, and `main` returns "
               "133."},
              ex_objects_counters, exits(133)),
           ex({"Fraction", "Fraction"},
              {"Un receveur par valeur `(me Fraction)` lit une copie. `value` divise 50 par 5 : `main` rend "
               "10.",
               "A value receiver `(me Fraction)` reads a copy. `value` divides 50 by 5: `main` returns 10."},
              ex_objects_fraction, exits(10)),
           ex({"Boîte", "Box"},
              {"Une structure en contient d'autres par valeur : `b.hi.x` écrit dans le `Point` de la `Box`. "
               "50 - 8 : `main` rend 42.",
               "A structure holds others by value: `b.hi.x` writes into the `Box`'s `Point`. 50 - 8: `main` "
               "returns 42."},
              ex_objects_box, exits(42)),
           ex({"Interface", "Interface"},
              {"`interface Shape` nomme des méthodes ; `Rect` les a, donc `measure(r)` l'accepte comme "
               "`Shape`. "
               "6 × 7 : `main` rend 42.",
               "`interface Shape` names methods; `Rect` has them, so `measure(r)` takes it as a `Shape`. 6 × "
               "7: "
               "`main` returns 42."},
              ex_objects_interface, exits(42)),
           ex({"Pointeur", "Pointer"},
              {"`p := *Cell` déclare un pointeur nul et `p = c` le fait pointer sur `c`, sans opérateur "
               "d'adresse. `set` écrit à travers lui : `main` rend 42.",
               "`p := *Cell` declares a null pointer and `p = c` points it at `c`, without an address-of "
               "operator. `set` writes through it: `main` returns 42."},
              ex_objects_pointer, exits(42)),
           ex({"Copie", "Copy"},
              {"`b := a` copie la structure : changer `b.n` laisse `a.n` à 21. 21 + 100 : `main` rend 121.",
               "`b := a` copies the structure: changing `b.n` leaves `a.n` at 21. 21 + 100: `main` returns "
               "121."},
              ex_objects_copy, exits(121)),
       }},
      {{"Arène", "Arena"},
       false,
       {
           ex({"Bloc", "Block"},
              {"`arena a { }` ouvre une arène que la fin du bloc libère ; `a.make([]int, 3)` y prend trois "
               "entiers à zéro. 40 + 0 + 2 : `main` rend 42.",
               "`arena a { }` opens an arena that the end of the block frees; `a.make([]int, 3)` takes three "
               "zeroed integers from it. 40 + 0 + 2: `main` returns 42."},
              ex_arena_block, exits(42)),
           ex({"Appel", "Call"},
              {"Une fonction reçoit l'arène de l'appelant, `fill(a arena, n int)`, et peut rendre une "
               "tranche "
               "faite dedans. Sept fois 6 : `main` rend 42.",
               "A function receives the caller's arena, `fill(a arena, n int)`, and may return a slice made "
               "in "
               "it. Seven times 6: `main` returns 42."},
              ex_arena_call, exits(42)),
           ex({"Scratch", "Scratch"},
              {"Une arène de travail, `arena scratch { }`, ne vit que le temps du calcul : seul l'entier "
               "sort. "
               "36 + 3 + 1 + 2 : `main` rend 42.",
               "A scratch arena, `arena scratch { }`, lives only as long as the computation: only the "
               "integer "
               "leaves. 36 + 3 + 1 + 2: `main` returns 42."},
              ex_arena_scratch, exits(42)),
           ex({"Journal", "Log"},
              {"Une garde a son arène à elle : `me.append(me.lines, v)` y fait grandir le journal, libéré "
               "avec "
               "la garde. 40 + 1 + 1 : `main` rend 42.",
               "A guard has an arena of its own: `me.append(me.lines, v)` grows the log in it, freed with "
               "the "
               "guard. 40 + 1 + 1: `main` returns 42."},
              ex_arena_log, exits(42)),
           ex({"Fil", "Thread"},
              {"`arena thread { }` nomme l'arène que le fil en cours possède déjà ; `thread work(7, c)` "
               "lance "
               "le fil, qui envoie son total : `main` rend 42.",
               "`arena thread { }` names the arena that the running thread already owns; `thread work(7, c)` "
               "starts the thread, which sends its total: `main` returns 42."},
              ex_arena_thread, exits(42)),
           ex({"Différé", "Defer"},
              {"`defer` prend ses arguments tout de suite et appelle à la fin du bloc, avant que l'arène "
               "soit "
               "libérée : l'envoi part avec 42, `main` rend 42.",
               "`defer` takes its arguments at once and calls at the end of the block, before the arena is "
               "freed: the send leaves with 42, `main` returns 42."},
              ex_arena_defer, exits(42)),
           ex({"Reste", "Outside"},
              {"Une tranche d'arène ne sort pas de son bloc : la ranger dans `k`, qui vit plus longtemps, "
               "est "
               "refusé avec `main.kv:10:7: la tranche ne sort pas`.",
               "An arena slice does not leave its block: storing it in `k`, which lives longer, is refused "
               "with `main.kv:10:7: the slice does not escape`."},
              ex_arena_outside,
              refused("main.kv:10:7: la tranche ne sort pas", "main.kv:10:7: the slice does not escape")),
           ex({"Relais", "Relay"},
              {"Le vérificateur suit aussi les appels : le résumé de `store` dit qu'elle range sa tranche "
               "dans "
               "`k`, et l'appel est refusé avec `main.kv:14:5: la tranche ne sort pas`.",
               "The checker follows calls too: the summary of `store` says it stores its slice in `k`, and "
               "the "
               "call is refused with `main.kv:14:5: the slice does not escape`."},
              ex_arena_relay,
              refused("main.kv:14:5: la tranche ne sort pas", "main.kv:14:5: the slice does not escape")),
           ex({"Partage", "Sharing"},
              {"Un fil ne lit que du figé dans une arène partagée : `arena shared s { }`, puis "
               "`freeze(xs)` passé à `thread sum(p, c)`. 40 + 2 : `main` rend 42.",
               "A thread reads only frozen data in a shared arena: `arena shared s { }`, then `freeze(xs)` "
               "passed to `thread sum(p, c)`. 40 + 2: `main` returns 42."},
              ex_arena_sharing, exits(42)),
           ex({"Épuisée", "Exhausted"},
              {"Une arène a une taille finie : demander 2⁶² entiers arrête le programme sur "
               "`kiv: main.kv:4:13: arène épuisée`.",
               "An arena has a finite size: asking for 2⁶² integers stops the program on "
               "`kiv: main.kv:4:13: arena exhausted`."},
              ex_arena_exhausted,
              fault("kiv: main.kv:4:13: arène épuisée", "kiv: main.kv:4:13: arena exhausted")),
       }},
      {{"Canaux", "Channels"},
       false,
       {
           ex({"Rendez-vous", "Rendezvous"},
              {"`chan[int](0)` n'a pas de place : chaque envoi attend une réception. Le fil `give` envoie 42 "
               "et "
               "`for v in c` le reçoit : `main` rend 42.",
               "`chan[int](0)` has no room: every send waits for a receive. The thread `give` sends 42 and "
               "`for v in c` receives it: `main` returns 42."},
              ex_channels_rendezvous, exits(42)),
           ex({"Tampon", "Buffer"},
              {"`chan[int](2)` garde deux valeurs sans récepteur ; `c.send(40)` rend une `error`, nulle ici. "
               "40 + 2 : `main` rend 42.",
               "`chan[int](2)` keeps two values with no receiver; `c.send(40)` yields an `error`, nil here. "
               "40 + 2: `main` returns 42."},
              ex_channels_buffer, exits(42)),
           ex({"File", "Queue"},
              {"Un canal est une file : ce qui entre en premier sort en premier. 4 puis 2 donnent 4 × 10 + 2 "
               ": "
               "`main` rend 42.",
               "A channel is a queue: what goes in first comes out first. 4 then 2 give 4 × 10 + 2: `main` "
               "returns 42."},
              ex_channels_queue, exits(42)),
           ex({"Pour", "For-in"},
              {"`for v in c` reçoit tant que le canal donne des valeurs ; le 0 final sert de fin. 20 + 20 + "
               "2 : "
               "`main` rend 42.",
               "`for v in c` receives as long as the channel gives values; the final 0 marks the end. "
               "20 + 20 + 2: `main` returns 42."},
              ex_channels_for_in, exits(42)),
           ex({"Prise", "Port"},
              {"`entree[int]` est le bout d'envoi d'un canal : `b.tx = c` le relie sans déplacer le canal, "
               "et "
               "il se copie jusque dans le fil. `main` rend 42.",
               "`entree[int]` is a channel's sending end: `b.tx = c` links it without moving the channel, "
               "and "
               "it copies into the thread. `main` returns 42."},
              ex_channels_port, exits(42)),
           ex({"Fermé", "Closed"},
              {"Un canal se ferme avec la fin de son propriétaire : à la fin du bloc `if`, l'envoi en "
               "attente "
               "échoue avec `error(\"fermé\")` et le fil répond 42 : `main` rend 42.",
               "A channel closes with its owner's end: at the end of the `if` block the waiting send fails "
               "with "
               "`error(\"fermé\")` and the thread answers 42: `main` returns 42."},
              ex_channels_closed, exits(42)),
           ex({"Sélection", "Select"},
              {"`select` prend le premier bras prêt, dans l'ordre du texte : seul `b` a une valeur, 2 + 40 : "
               "`main` rend 42.",
               "`select` takes the first ready arm, in text order: only `b` has a value, 2 + 40: `main` "
               "returns "
               "42."},
              ex_channels_select, exits(42)),
           ex({"Verrou", "Lock"},
              {"Un canal figé par `freeze` ne bouge plus : y envoyer et en recevoir sont refusés, "
               "`main.kv:4:5: freeze` et `main.kv:5:10: freeze`.",
               "A channel frozen by `freeze` no longer moves: sending on it and receiving from it are "
               "refused, "
               "`main.kv:4:5: freeze` and `main.kv:5:10: freeze`."},
              ex_channels_lock,
              refused("main.kv:4:5: freeze\nmain.kv:5:10: freeze",
                      "main.kv:4:5: freeze\nmain.kv:5:10: freeze")),
       }},
      {{"Garde", "Guard"},
       false,
       {
           ex({"Garde", "Guard"},
              {"`struct Token garde` fait une garde : elle se déplace, jamais ne se copie. `spend(t)` la "
               "prend : `main` rend 42.",
               "`struct Token garde` makes a guard: it moves, it never copies. `spend(t)` takes it: `main` "
               "returns 42."},
              ex_guard_guard, exits(42)),
           ex({"Prêt", "Borrow"},
              {"`look(t *Token)` emprunte la garde par pointeur sans la prendre : on peut l'appeler deux "
               "fois. "
               "21 + 21 : `main` rend 42.",
               "`look(t *Token)` borrows the guard through a pointer without taking it: it can be called "
               "twice. "
               "21 + 21: `main` returns 42."},
              ex_guard_borrow, exits(42)),
           ex({"Déplacement", "Move"},
              {"`u := t` déplace la garde : `u` la tient désormais. `main` rend 42.",
               "`u := t` moves the guard: `u` holds it from now on. `main` returns 42."},
              ex_guard_move, exits(42)),
           ex({"Vol", "Steal"},
              {"La tranche d'une garde vit dans l'arène de la garde : la rendre sans la garde est refusé "
               "avec "
               "`main.kv:12:3: la tranche ne sort pas`.",
               "A guard's slice lives in the guard's arena: returning it without the guard is refused with "
               "`main.kv:12:3: the slice does not escape`."},
              ex_guard_steal,
              refused("main.kv:12:3: la tranche ne sort pas", "main.kv:12:3: the slice does not escape")),
           ex({"Vidée", "Spent"},
              {"Une garde se dépense une fois : après `spend(t)`, `t` est vide, et la dépenser encore est "
               "refusé "
               "avec `main.kv:13:20: garde déplacée`.",
               "A guard is spent once: after `spend(t)`, `t` is empty, and spending it again is refused with "
               "`main.kv:13:20: moved guard`."},
              ex_guard_spent, refused("main.kv:13:20: garde déplacée", "main.kv:13:20: moved guard")),
           ex({"Gel", "Frozen"},
              {"`freeze(t)` fige la garde : `f` se lit mais ne s'écrit plus. `main` rend 42.",
               "`freeze(t)` freezes the guard: `f` can be read but no longer written. `main` returns 42."},
              ex_guard_frozen, exits(42)),
       }},
      {{"Pile", "Stack"},
       false,
       {
           ex({"Pile", "Stack"},
              {"Une pile dans une garde : `push` ajoute dans son arène, `pop` reprend le dernier. 40 puis 2 "
               ": "
               "`main` rend 42.",
               "A stack in a guard: `push` appends in its arena, `pop` takes the last one back. 40 then 2: "
               "`main` returns 42."},
              ex_stack_stack, exits(42)),
           ex({"Emboîtée", "Nested"},
              {"Une garde tenue dans une structure garde : sa tranche ne sort pas sans elle, "
               "`main.kv:16:3: la tranche ne sort pas`.",
               "A guard held inside a guard structure: its slice does not leave without it, "
               "`main.kv:16:3: the slice does not escape`."},
              ex_stack_nested,
              refused("main.kv:16:3: la tranche ne sort pas", "main.kv:16:3: the slice does not escape")),
           ex({"Champ", "Field"},
              {"`f.st.push(40)` appelle la méthode sur la garde tenue par le champ, sans la déplacer. "
               "40 + 2 : `main` rend 42.",
               "`f.st.push(40)` calls the method on the guard held by the field, without moving it. 40 + 2: "
               "`main` returns 42."},
              ex_stack_field, exits(42)),
           ex({"Déplacée", "Displaced"},
              {"`s := f.st` sort la pile de son champ : `s` s'en sert, mais `f.st` est vide, et "
               "`f.st.push(42)` est refusé avec `main.kv:17:5: garde déplacée`.",
               "`s := f.st` takes the stack out of its field: `s` may use it, but `f.st` is empty, and "
               "`f.st.push(42)` is refused with `main.kv:17:5: moved guard`."},
              ex_stack_displaced, refused("main.kv:17:5: garde déplacée", "main.kv:17:5: moved guard")),
           ex({"Passage", "Pass"},
              {"Une interface copie sa valeur ; une garde ne se copie pas, et `measure(s)` est refusé avec "
               "`main.kv:19:18: la garde ne se copie pas`.",
               "An interface copies its value; a guard does not copy, and `measure(s)` is refused with "
               "`main.kv:19:18: the guard does not copy`."},
              ex_stack_pass,
              refused("main.kv:19:18: la garde ne se copie pas", "main.kv:19:18: the guard does not copy")),
       }},
      {{"Génériques", "Generics"},
       false,
       {
           ex({"Instance", "Instance"},
              {"`struct Box[T]` est un modèle ; `Box[int]` en est une instance, avec `v` de type `int`. "
               "`main` rend 42.",
               "`struct Box[T]` is a template; `Box[int]` is one of its instances, with `v` of type `int`. "
               "`main` returns 42."},
              ex_generics_instance, exits(42)),
           ex({"Fonction", "Function"},
              {"`pick[T]` sert pour `pick[string]` comme pour `pick[int]`. 40 + 3 - 1 : `main` rend 42.",
               "`pick[T]` serves for `pick[string]` as for `pick[int]`. 40 + 3 - 1: `main` returns 42."},
              ex_generics_function, exits(42)),
           ex({"Contrainte", "Constraint"},
              {"`[T Sized]` borne le type : `total` peut appeler `size()`, que `Word` a. 40 + 2 : `main` "
               "rend 42.",
               "`[T Sized]` bounds the type: `total` may call `size()`, which `Word` has. 40 + 2: `main` "
               "returns 42."},
              ex_generics_constraint, exits(42)),
           ex({"Opération", "Operation"},
              {"Sans borne, `T` n'a ni méthodes ni opérateurs : `a + b` est refusé avec "
               "`main.kv:2:12: pas une méthode`.",
               "Without a bound, `T` has neither methods nor operators: `a + b` is refused with "
               "`main.kv:2:12: not a method`."},
              ex_generics_operation, refused("main.kv:2:12: pas une méthode", "main.kv:2:12: not a method")),
           ex({"Méthode", "Method"},
              {"Le modèle ne voit que les méthodes de sa borne : `x.weight()` est refusé avec "
               "`main.kv:18:12: weight n'est pas une méthode de Sized`.",
               "The template sees only its bound's methods: `x.weight()` is refused with "
               "`main.kv:18:12: weight is not a method of Sized`."},
              ex_generics_method,
              refused("main.kv:18:12: weight n'est pas une méthode de Sized",
                      "main.kv:18:12: weight is not a method of Sized")),
       }},
      {{"Erreurs", "Errors"},
       false,
       {
           ex({"Erreur", "Error"},
              {"Une erreur est une valeur : `error(\"négatif\")` en fait une, `nil` dit qu'il n'y en a pas. "
               "`check(-1)` échoue : `main` rend 42.",
               "An error is a value: `error(\"négatif\")` makes one, `nil` says there is none. `check(-1)` "
               "fails: `main` returns 42."},
              ex_errors_error, exits(42)),
           ex({"Propagation", "Propagation"},
              {"`h := half(n) or return` prend la valeur, ou rend l'erreur à l'appelant. 168 / 2 / 2 : "
               "`main` "
               "rend 42.",
               "`h := half(n) or return` takes the value, or hands the error back to the caller. 168 / 2 / "
               "2: "
               "`main` returns 42."},
              ex_errors_propagation, exits(42)),
           ex({"Ignorée", "Ignored"},
              {"Une erreur ne se jette pas : l'appel `check(1)` seul est refusé avec "
               "`main.kv:9:3: erreur ignorée`.",
               "An error is not thrown away: the bare call `check(1)` is refused with "
               "`main.kv:9:3: ignored error`."},
              ex_errors_ignored, refused("main.kv:9:3: erreur ignorée", "main.kv:9:3: ignored error")),
           ex({"Morte", "Dead"},
              {"Le code après `return` ne s'exécute jamais : l'avertissement `main.kv:3:3: code non "
               "exécuté`, "
               "puis `main` rend 42.",
               "Code after `return` never runs: the warning `main.kv:3:3: unreachable code`, then `main` "
               "returns 42."},
              ex_errors_dead, warned("main.kv:3:3: code non exécuté", "main.kv:3:3: unreachable code")),
       }},
      {{"Import", "Import"},
       false,
       {
           ex({"Qualifié", "Qualified"},
              {"`import \"lib\" lib` donne le paquet fixe sous le nom `lib` ; `lib.Reponse()` l'appelle : "
               "`main` rend 42.",
               "`import \"lib\" lib` gives the fixed package under the name `lib`; `lib.Reponse()` calls it: "
               "`main` returns 42."},
              ex_import_qualified, exits(42)),
           ex({"Minuscule", "Lowercase"},
              {"Une initiale minuscule garde un nom dans son paquet : `lib.basse()` est refusé avec "
               "`main.kv:4:14: basse : minuscule, pas visible hors du paquet`.",
               "A lower-case initial keeps a name inside its package: `lib.basse()` is refused with "
               "`main.kv:4:14: basse: lowercase, not visible outside the package`."},
              ex_import_lowercase,
              refused("main.kv:4:14: basse : minuscule, pas visible hors du paquet",
                      "main.kv:4:14: basse: lowercase, not visible outside the package")),
           ex({"Lire", "Read"},
              {"`lib.Lire(a)` lit le fichier de données dans l'arène de l'appelant et `lib.Octets` somme ses "
               "trois octets, 10 + 20 + 12 : `main` rend 42.",
               "`lib.Lire(a)` reads the data file into the caller's arena and `lib.Octets` sums its three "
               "bytes, 10 + 20 + 12: `main` returns 42."},
              ex_import_read, exits(42)),
       }},
      {{"Étranger", "Foreign"},
       false,
       {
           ex({"Refus", "Refusal"},
              {"Une fonction `extern` est écrite en C ; ses paramètres ne sont que `int`, `string` ou "
               "`[]u8`, "
               "et `*Cell` est refusé avec `main.kv:5:20: extern attend int, string ou []u8`.",
               "An `extern` function is written in C; its parameters are only `int`, `string` or `[]u8`, and "
               "`*Cell` is refused with `main.kv:5:20: extern expects int, string, or []u8`."},
              ex_foreign_refusal,
              refused("main.kv:5:20: extern attend int, string ou []u8",
                      "main.kv:5:20: extern expects int, string, or []u8")),
       }},
      {{"Réseau", "Network"},
       false,
       {
           ex({"Écho", "Echo"},
              {"`lib.Joindre()` ouvre la connexion simulée ; le pair renvoie chaque octet versé, dans "
               "l'ordre. "
               "40 + 2 : `main` rend 42.",
               "`lib.Joindre()` opens the simulated connection; the peer sends back every byte poured in, in "
               "order. 40 + 2: `main` returns 42."},
              ex_network_echo, exits(42)),
           ex({"Double", "Double"},
              {"Le serveur simulé double ce qu'on lui demande : `lib.Double(fd, 21)`, et `main` rend 42.",
               "The simulated server doubles what it is asked: `lib.Double(fd, 21)`, and `main` returns 42."},
              ex_network_double, exits(42)),
           ex({"Somme", "Sum"},
              {"Une requête à deux valeurs : `lib.Somme(fd, 40, 2)`, et `main` rend 42.",
               "A request with two values: `lib.Somme(fd, 40, 2)`, and `main` returns 42."},
              ex_network_sum, exits(42)),
           ex({"Compte", "Count"},
              {"Le serveur garde un total entre les requêtes : 20, puis 40, puis `main` rend 42.",
               "The server keeps a total between requests: 20, then 40, then `main` returns 42."},
              ex_network_count, exits(42)),
           ex({"Clé", "Key"},
              {"`lib.Cle(fd, k)` lit une table du serveur ; -1 veut dire pas de valeur. 21 + 21 - 1 + 1 : "
               "`main` rend 42.",
               "`lib.Cle(fd, k)` reads a table of the server; -1 means no value. 21 + 21 - 1 + 1: `main` "
               "returns 42."},
              ex_network_key, exits(42)),
       }},
  };
}

// Turns the groups it is given, which need not be those of `Groups()`, into one compact JSON array
// that keeps their order. A page carries its name, lesson and source; the expected outcome is left
// out, so a reader of the JSON learns it only from the lesson's words. The ordered JSON type keeps
// keys as inserted, where the default one would sort them and put `en` before `fr`. The work is
// done in two passes: build the tree, then escape its serialised text.
std::string groupsJSON(const std::vector<Group>& groups) {
  // Both languages always go out together, so the reader picks one without asking again. A brace
  // list whose elements are all pairs starting with a string becomes an object and not an array of
  // arrays: the name of the second group gives {"fr":"Tranches","en":"Slices"}. An empty text
  // still gets its key, with "" as its value.
  auto ph = [](const phrase& p) { return nlohmann::ordered_json{{"fr", p.fr}, {"en", p.en}}; };
  // Made an array explicitly because a default-constructed JSON value is null. `push_back` would
  // turn null into an array by itself, so the difference shows only when there are no groups: the
  // result is then `[]` and not `null`, and a reader can loop over it without a special case.
  nlohmann::ordered_json all = nlohmann::ordered_json::array();
  // One object per group, in the order given. The object is declared inside the loop, so each
  // round starts from an empty value; if it were shared between rounds, a `later` key set by one
  // group would stay in those that follow, because the code below adds that key but does not
  // remove it.
  for (const Group& g : groups) {
    nlohmann::ordered_json j;
    // The object starts out as null, and this first use of a string key is what turns it into a
    // JSON object. Since keys keep the order of insertion, the order of the assignments in this
    // loop is also the order in the text: `name`, then `later` where present, then `pages`.
    j["name"] = ph(g.name);
    // Written only when the flag is set, so a missing key stands for false and a reader must not
    // count on finding it. All the groups in the table above have the flag off, so their JSON
    // holds no `later` key at all; the first one reads
    // {"name":{"fr":"Base","en":"Base"},"pages":[...]}.
    if (g.later) j["later"] = true;
    // An explicit array for the same reason as the outer one, but here it matters for a single
    // group: one without pages comes out with "pages":[] instead of null. The key is therefore
    // present in every group, unlike `later`, and its value is an array whatever the group holds.
    nlohmann::ordered_json pages = nlohmann::ordered_json::array();
    // Each page becomes an object of three keys. `push_back` given a brace list has a special case
    // for a two-element list added to an object; `pages` is an array, so the list is first made
    // into an object and then appended as one element. The source goes in whole, as a single
    // string: its quotes, backslashes and newlines are left as they are here, and `dump` escapes
    // them later.
    for (const Example& e : g.pages)
      pages.push_back({{"name", ph(e.name)}, {"text", ph(e.text)}, {"src", e.src}});
    // The assignment makes a deep copy, so it has to follow the loop: a page pushed to `pages`
    // after this point would not reach the group. Moving the array in would save the copy, as it
    // is not used again in this round.
    j["pages"] = pages;
    // This too copies, so the group must be complete by now; a key added to `j` after this line
    // would be lost when the round ends. Groups are neither filtered nor merged, so two with the
    // same name give two separate elements.
    all.push_back(j);
  }
  // These three occur only inside strings, where their escapes mean the same; a text holding
  // "</script>" or "<!--" can then not end or bend the element the table is spliced into.
  std::string out;
  // `dump` without arguments writes everything on one line and leaves accented letters as UTF-8;
  // it throws if a string is not valid UTF-8, so the lessons and embedded sources must be. Its
  // result is a temporary that the loop keeps alive until it ends. Going byte by byte is enough:
  // the bytes of a multi-byte UTF-8 character are all 0x80 or above and cannot be mistaken for one
  // of the three ASCII characters looked for.
  for (char c : all.dump()) {
    if (c == '<')
      out += "\\u003c";
    else if (c == '>')
      out += "\\u003e";
    else if (c == '&')
      out += "\\u0026";
    else
      out += c;
  }
  // The result is still valid JSON and parses to the same values as the text before the escapes,
  // so a test can parse it and compare it with the groups. It contains no `<`, `>` or `&` and no
  // trailing newline, and for an empty list of groups it is exactly `[]`. A caller that splices it
  // into a page should insert it unchanged, since a second round of escaping would alter its
  // quotes or backslashes.
  return out;
}

}  // namespace kiv::play
