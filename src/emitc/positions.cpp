// Result pair types, C zero values, #line directives, position literals and fault texts.
#include <charconv>

#include "emitc/emitter.h"
#include "msg/msg.h"

namespace kiv::emitc {

void emitter::declarePair(std::string& out, const kv::Type* t) {
  std::string n = pairName(t);
  if (u.pairSeen.count(n)) return;
  u.pairSeen.insert(n);
  out += "typedef struct { " + ctype(t) + " v; kiv_slice err; } " + n + ";\n";
}

std::string emitter::zeroC(const kv::Type* t) const {
  if (!t) return "(intptr_t)0";
  if (t->Elem) return "(kiv_slice){0, 0}";
  const std::string& n = t->Name;
  if (!t->Ptr) {
    if (n == "string" || n == "error") return "(kiv_slice){0, 0}";
    if (t->Iface) return "(kiv_iface){0, 0}";
    if ((n == "chan" || n == "entree" || n == "sortie") && !t->Key && t->Args.size() == 1)
      return "(kiv_chan *)0";
    if (n == "u8") return "(uint8_t)0";
    if (n == "int" || n == "bool" || n.empty()) return "(intptr_t)0";
    if (n == "arena") return "(kiv_arena *)0";
    return "(" + tname(n) + "){0}";
  }
  if (n == "int" || n == "bool") return "(intptr_t *)0";
  if (n == "chan") return "(kiv_chan **)0";
  if (n == "u8") return "(uint8_t *)0";
  return "(" + tname(n) + " *)0";
}

namespace {

// A number's decimal digits appended, without a string of its own.
void appendNum(std::string& out, long long v) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

bool plainChar(unsigned char c) { return c >= 0x20 && c != 0x7f && c != '?' && c != '\\' && c != '"'; }

}  // namespace

// Every line directive and position literal of a function names its file: the file's quoted
// text is made once for it.
const std::string& emitter::quotedPath() const {
  if (quotedFor != path) {
    quotedFor = path;
    quoted = cString(path);
  }
  return quoted;
}

void emitter::line(kv::Pos pos) {
  if (pos.Line == 0) return;
  b += "#line ";
  appendNum(b, pos.Line);
  b += " \"";
  b += quotedPath();
  b += "\"\n";
}

std::string emitter::atLit(kv::Pos pos) const {
  const std::string& q = quotedPath();
  std::string t;
  t.reserve(q.size() + 26);
  t += '"';
  t += q;
  t += ':';
  appendNum(t, pos.Line);
  t += ':';
  appendNum(t, pos.Col);
  t += '"';
  return t;
}

// Control characters would break the literal or the line directive, and "?" could start a
// trigraph under -std=c11; both are written as three octal digits, which never run into the
// character that follows.
std::string cString(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    size_t j = i;
    while (j < s.size() && plainChar(static_cast<unsigned char>(s[j]))) j++;
    out.append(s.data() + i, j - i);
    if (j == s.size()) break;
    unsigned char c = static_cast<unsigned char>(s[j]);
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '"') {
      out += "\\\"";
    } else {
      out += '\\';
      out += static_cast<char>('0' + ((c >> 6) & 7));
      out += static_cast<char>('0' + ((c >> 3) & 7));
      out += static_cast<char>('0' + (c & 7));
    }
    i = j + 1;
  }
  return out;
}

std::string faultQuote(std::string_view key) { return "\"" + cString(msg::Tr(key)) + "\""; }

}  // namespace kiv::emitc
