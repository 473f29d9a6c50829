// Result pair types, C zero values, #line directives, position literals and fault texts.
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

void emitter::line(kv::Pos pos) {
  if (pos.Line == 0) return;
  b += "#line " + std::to_string(pos.Line) + " \"" + cString(path) + "\"\n";
}

std::string emitter::atLit(kv::Pos pos) const {
  return "\"" + cString(path) + ":" + std::to_string(pos.Line) + ":" + std::to_string(pos.Col) + "\"";
}

// Control characters would break the literal or the line directive, and "?" could start a
// trigraph under -std=c11; both are written as three octal digits, which never run into the
// character that follows.
std::string cString(std::string_view s) {
  std::string out;
  for (unsigned char c : s) {
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '"') {
      out += "\\\"";
    } else if (c < 0x20 || c == 0x7f || c == '?') {
      out += '\\';
      out += static_cast<char>('0' + ((c >> 6) & 7));
      out += static_cast<char>('0' + ((c >> 3) & 7));
      out += static_cast<char>('0' + (c & 7));
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

std::string faultQuote(std::string_view key) { return "\"" + cString(msg::Tr(key)) + "\""; }

}  // namespace kiv::emitc
