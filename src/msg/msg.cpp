// Translation through the English table, and the formatting of messages and errors.
#include "msg/msg.h"

#include <map>

namespace kiv::msg {

namespace {

using Table = std::map<std::string, std::string, std::less<>>;

const Table& table() {
  static const Table t = [] {
    Table m;
    for (const auto& [fr, en] : entries()) m.emplace(fr, en);
    return m;
  }();
  return t;
}

// Built while the program starts, so that no translation pays for it later.
[[maybe_unused]] const bool built = (table(), true);

const char* kindName(const Arg& a) {
  switch (a.kind) {
    case Arg::Str: return "string";
    case Arg::Int: return "int";
    case Arg::Err: return "error";
  }
  return "?";
}

std::string valueText(const Arg& a) { return a.kind == Arg::Int ? std::to_string(a.i) : a.s; }

// Appends one argument under one verb; a kind the verb does not take is shown, not dropped.
void put(std::string& out, char verb, const Arg& a) {
  bool fits = (verb == 's' && a.kind != Arg::Int) || (verb == 'd' && a.kind == Arg::Int) ||
              (verb == 'w' && a.kind == Arg::Err);
  if (fits) {
    out += valueText(a);
    return;
  }
  out += "%!";
  out += verb;
  out += '(';
  out += kindName(a);
  out += '=';
  out += valueText(a);
  out += ')';
}

// Formats f with args; firstW, when given, receives the index of the argument of the first
// %w (-1 when there is none).
std::string render(std::string_view f, const std::vector<Arg>& args, int* firstW) {
  std::string out;
  out.reserve(f.size());
  size_t next = 0;
  if (firstW) *firstW = -1;
  for (size_t i = 0; i < f.size(); i++) {
    char c = f[i];
    if (c != '%') {
      out += c;
      continue;
    }
    if (i + 1 == f.size()) {
      out += "%!(NOVERB)";
      break;
    }
    char verb = f[++i];
    if (verb == '%') {
      out += '%';
      continue;
    }
    if (next >= args.size()) {
      out += "%!";
      out += verb;
      out += "(MISSING)";
      continue;
    }
    if (verb == 'w' && firstW && *firstW < 0) *firstW = static_cast<int>(next);
    put(out, verb, args[next++]);
  }
  if (next < args.size()) {
    out += "%!(EXTRA ";
    for (size_t k = next; k < args.size(); k++) {
      if (k > next) out += ", ";
      out += kindName(args[k]);
      out += '=';
      out += valueText(args[k]);
    }
    out += ')';
  }
  return out;
}

}  // namespace

std::string Tr(std::string_view fr) { return TrIn(french() ? "fr" : "en", fr); }

std::string TrIn(std::string_view lang, std::string_view fr) {
  // A finished text is formatted through "%s"; it must come out as it went in.
  if (fr == "%s") return std::string(fr);
  if (lang == "fr") return std::string(fr);
  // The table is built before main and never changes, so reading it needs no lock.
  const Table& t = table();
  auto it = t.find(fr);
  if (it != t.end()) return it->second;
  return "UNTRANSLATED(" + std::string(fr) + ")";
}

std::string format(std::string_view translated, const std::vector<Arg>& args) {
  return render(translated, args, nullptr);
}

Error errorOf(std::string format, const std::vector<Arg>& args) {
  int w = -1;
  Error e;
  e.Msg = render(format, args, &w);
  if (w >= 0) e.Wrapped = args[w].err;
  return e;
}

}  // namespace kiv::msg
