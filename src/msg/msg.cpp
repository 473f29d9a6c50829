// Translation through the English table, and the formatting of messages and errors.
#include "msg/msg.h"

#include <algorithm>

namespace kiv::msg {

namespace {

// The English texts by French key, sorted, viewing the strings of entries(). Made on the
// first translation into English: a command that succeeds in French, or says nothing, never
// pays for it.
using Row = std::pair<std::string_view, std::string_view>;
using Table = std::vector<Row>;

const Table& table() {
  static const Table t = [] {
    Table m;
    m.reserve(entries().size());
    for (const auto& [fr, en] : entries()) m.emplace_back(fr, en);
    // Stable: of two rows with one key, the first in table order is the one found.
    std::stable_sort(m.begin(), m.end(), [](const Row& a, const Row& b) { return a.first < b.first; });
    return m;
  }();
  return t;
}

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
  // The table never changes once made (a static, made once whatever the threads), so
  // reading it needs no lock.
  const Table& t = table();
  auto it =
      std::lower_bound(t.begin(), t.end(), fr, [](const Row& r, std::string_view k) { return r.first < k; });
  if (it != t.end() && it->first == fr) return std::string(it->second);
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
