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

// The names of the runtime header come from the header itself at build time; the keywords
// and the unit's own fixed names are not declarations there.
const std::vector<std::string_view>& reserved() {
  static const std::vector<std::string_view> names = [] {
    std::vector<std::string_view> v = {"auto",       "break",     "case",           "char",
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
    std::string_view all = embed::kiv_rt_names;
    for (size_t at = 0; at < all.size();) {
      size_t nl = all.find('\n', at);
      if (nl == std::string_view::npos) nl = all.size();
      if (nl > at) v.push_back(all.substr(at, nl - at));
      at = nl + 1;
    }
    std::sort(v.begin(), v.end());
    return v;
  }();
  return names;
}

}  // namespace

bool reservedCName(std::string_view name) {
  const auto& v = reserved();
  return std::binary_search(v.begin(), v.end(), name);
}

kv::Errors reservedExterns(const std::vector<kv::File*>& files) {
  kv::Errors out;
  for (const kv::File* f : files)
    for (const kv::Fn* fn : f->Decls)
      if (fn->Extern && reservedCName(fn->Name))
        out.push_back(kv::Error{f->Path, fn->Pos.Line, fn->Pos.Col,
                                msg::Fmt("extern %s : nom réservé par C", fn->Name)});
  return out;
}

}  // namespace kiv::driver
