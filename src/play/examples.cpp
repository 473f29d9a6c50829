// The playground's example table: groups of short fragments with a lesson in two languages.
#include <nlohmann/json.hpp>

#include "play/play.h"

namespace kiv::play {

std::vector<Group> Groups() {
  return {
      {{"Base", "Base"},
       false,
       {
           {{"Fonctions", "Functions"},
            {"Une fonction prend des `int` et en rend un ; `main` rend 42, le statut de sortie.",
             "A function takes `int` values and returns one; `main` returns 42, the exit status."},
            "func double(n int) int {\n  return n + n\n}\n\nfunc main() int {\n  return double(21)\n}\n"},
           {{"Récursion", "Recursion"},
            {"`fact` s'appelle elle-même : `main` rend 120.", "`fact` calls itself: `main` returns 120."},
            "func fact(n int) int {\n  if n <= 1 {\n    return 1\n  }\n  return n * fact(n - 1)\n}\n\n"
            "func main() int {\n  return fact(5)\n}\n"},
           {{"Si", "If"},
            {"`if` et `else` choisissent une branche : `main` rend 42.",
             "`if` and `else` pick a branch: `main` returns 42."},
            "func main() int {\n  x := 7\n  if x > 5 {\n    return 42\n  } else {\n    return 0\n  }\n}\n"},
           {{"Boucle", "Loop"},
            {"`for` répète tant que sa condition tient : `main` rend 6.",
             "`for` repeats while its condition holds: `main` returns 6."},
            "func main() int {\n  n := 0\n  i := 1\n  for i <= 3 {\n    n += i\n    i += 1\n  }\n  return "
            "n\n}\n"},
           {{"Division", "Division"},
            {"Diviser par zéro arrête le programme : `kiv: main.kv:3:12: division par zéro`.",
             "Dividing by zero stops the program: `kiv: main.kv:3:12: division by zero`."},
            "func main() int {\n  x := 0\n  return 1 / x\n}\n"},
       }},
  };
}

std::string groupsJSON(const std::vector<Group>& groups) {
  auto ph = [](const phrase& p) { return nlohmann::ordered_json{{"fr", p.fr}, {"en", p.en}}; };
  nlohmann::ordered_json all = nlohmann::ordered_json::array();
  for (const Group& g : groups) {
    nlohmann::ordered_json j;
    j["name"] = ph(g.name);
    if (g.later) j["later"] = true;
    nlohmann::ordered_json pages = nlohmann::ordered_json::array();
    for (const Example& e : g.pages)
      pages.push_back({{"name", ph(e.name)}, {"text", ph(e.text)}, {"src", e.src}});
    j["pages"] = pages;
    all.push_back(j);
  }
  std::string text = all.dump();
  // Inside a script element, "</" could end it early.
  for (size_t i = 0; (i = text.find("</", i)) != std::string::npos; i += 3) text.replace(i, 2, "<\\/");
  return text;
}

}  // namespace kiv::play
