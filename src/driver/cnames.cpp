// Extern names that C already uses in every unit, refused before the unit is written.
#include "driver/cnames.h"

#include <algorithm>
#include <string>

#include "msg/msg.h"

namespace kiv::embed {
extern const std::string_view kiv_rt_names;  // sorted, one per line
}

namespace kiv::driver {

namespace {

// The keywords and the unit's own fixed names are not declarations of the runtime header.
constexpr std::string_view fixedNames[] = {"auto",       "break",     "case",           "char",
                                           "const",      "continue",  "default",        "do",
                                           "double",     "else",      "enum",           "extern",
                                           "float",      "for",       "goto",           "if",
                                           "inline",     "int",       "long",           "register",
                                           "restrict",   "return",    "short",          "signed",
                                           "sizeof",     "static",    "struct",         "switch",
                                           "typedef",    "union",     "unsigned",       "void",
                                           "volatile",   "while",     "_Alignas",       "_Alignof",
                                           "_Atomic",    "_Bool",     "_Complex",       "_Generic",
                                           "_Imaginary", "_Noreturn", "_Static_assert", "_Thread_local",
                                           "main",       "kiv_argc",  "kiv_argv"};

// A binary search over the sorted lines of the text itself: no table is built (and no fresh
// memory touched) for the few lookups of a build.
bool inSortedLines(std::string_view all, std::string_view name) {
  size_t lo = 0, hi = all.size();  // [lo, hi) holds whole lines
  while (lo < hi) {
    size_t mid = lo + (hi - lo) / 2, s = mid, e = mid;
    while (s > lo && all[s - 1] != '\n') s--;
    while (e < hi && all[e] != '\n') e++;
    std::string_view line = all.substr(s, e - s);
    if (line == name) return !name.empty();
    if (line < name)
      lo = e + 1;
    else
      hi = s;
  }
  return false;
}

}  // namespace

bool reservedCName(std::string_view name) {
  return std::find(std::begin(fixedNames), std::end(fixedNames), name) != std::end(fixedNames) ||
         inSortedLines(embed::kiv_rt_names, name);
}

kv::Errors reservedExterns(const std::vector<kv::File*>& files) {
  kv::Errors out;
  for (const kv::File* f : files)
    for (const kv::Fn* fn : f->Decls)
      if (fn->Extern && reservedCName(fn->Name.str()))
        out.push_back(kv::Error{f->Path, fn->Pos.Line, fn->Pos.Col,
                                msg::Fmt("extern %s : nom réservé par C", fn->Name)});
  return out;
}

}  // namespace kiv::driver
