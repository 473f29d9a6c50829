// Owned values: which types need a drop, moves, and the registration of owners in frames.
#include "emitc/emitter.h"

namespace kiv::emitc {

bool emitter::isGuardType(const kv::Type* t) const {
  return kv::guardCopied(t, [this](const std::string& name) { return structOf(name); });
}

std::string emitter::guardName(const kv::Expr* e) {
  const kv::Type* t = kivType(e);
  return isGuardType(t) ? t->Name : "";
}

// The place keeps a zero value, which its own release later ignores.
std::string emitter::steal(const std::string& x, const std::string& ct) {
  std::string t = fresh();
  preExec("    " + ct + " " + t + " = " + x + ";\n");
  if (ct == "kiv_chan *")
    preExec("    " + x + " = 0;\n");
  else
    preExec("    " + x + " = (" + ct + "){0};\n");
  return t;
}

// A named owner: a channel joins the frame's channels; a guard structure has its channel
// fields closed with the block's other channels and its drop run with the exit statements.
void emitter::noteDrop(const std::string& name, const std::string& typeName) {
  if (typeName == "chan") {
    if (!blocks.empty()) blocks.back().chans.push_back("v_" + name);
    return;
  }
  kv::Type t;
  t.Name = typeName;
  noteStructChans("v_" + name, &t);
  noteDropAt("&v_" + name, typeName);
}

void emitter::noteDropAt(const std::string& address, const std::string& typeName) {
  if (blocks.empty()) return;
  blocks.back().stmts.push_back("    " + dropSym(typeName) + "(" + address + ");\n");
}

void emitter::noteDropOwned(const std::string& x, const kv::Type* t, bool pair) {
  if (!isGuardType(t)) return;
  std::string v = pair ? "(" + x + ").v" : x;
  if (kv::chanValue(t)) {
    if (!blocks.empty()) blocks.back().chans.push_back(v);
    return;
  }
  noteStructChans(v, t);
  noteDropAt(pair ? "&(" + x + ").v" : "&" + x, t->Name);
}

// Channels held by value anywhere inside the structure, through its nested guards, so that
// the block closes them before it waits for its threads.
void emitter::noteStructChans(const std::string& x, const kv::Type* t) {
  if (!t || t->Ptr || t->Name.empty()) return;
  const kv::Struct* s = structOf(t->Name);
  if (!s) return;
  for (const kv::Field& f : s->Fields) {
    std::string y = x + ".f_" + f.Name;
    if (kv::chanValue(f.Type)) {
      if (!blocks.empty()) blocks.back().chans.push_back(y);
    } else if (isGuardType(f.Type)) {
      noteStructChans(y, f.Type);
    }
  }
}

// By-value guards were moved in by the caller: the callee owns them.
void emitter::dropParams(const kv::Fn* fn) {
  auto note = [this](const kv::Param& p) {
    if (p.Type && !p.Type->Ptr && isGuardType(p.Type)) noteDrop(p.Name, p.Type->Name);
  };
  if (fn->Recv) note(*fn->Recv);
  for (const kv::Param& p : fn->Params) note(p);
}

// Structures come in definition order, so a nested guard's drop is defined before its holder's.
void emitter::emitDrops(std::string& out, const std::vector<kv::Struct*>& ordered) {
  std::string saved = curPkg;
  for (const kv::Struct* s : ordered) {
    if (!s->Guard) continue;
    curPkg = s->Pkg;
    std::string sym = dropSym(s->Name);
    out += "static void " + sym + "(" + tname(s->Name) + " *p) {\n";
    out += "    if (p == 0) return;\n";
    for (const kv::Field& f : s->Fields) {
      const kv::Type* ft = f.Type;
      if (!ft) continue;
      if (kv::chanValue(ft)) {
        out += "    kiv_chan_close(p->f_" + f.Name + ");\n";
        out += "    kiv_chan_free(&p->f_" + f.Name + ");\n";
      } else if (!ft->Ptr && !ft->Elem && !ft->Key && !ft->Name.empty()) {
        const kv::Struct* in = structOf(ft->Name);
        if (in && in->Guard) out += "    " + dropSym(ft->Name) + "(&p->f_" + f.Name + ");\n";
      }
    }
    out += "    kiv_arena_free(&p->own);\n";
    out += "}\n\n";
    out += "static void " + dropVoid(s->Name) + "(void *p) {\n";
    out += "    " + sym + "(p);\n";
    out += "}\n\n";
  }
  curPkg = saved;
}

std::string emitter::chanDrop(const kv::Type* elem) const {
  if (kv::chanValue(elem)) return "kiv_chan_drop_elem";
  if (!elem || elem->Ptr || elem->Elem || elem->Key || elem->Iface || elem->Name.empty()) return "0";
  const kv::Struct* s = structOf(elem->Name);
  return s && s->Guard ? dropVoid(elem->Name) : "0";
}

// A call result that needs a drop stays in a registered temporary, so that moves out of it
// have a place and a result nobody takes is released with the block. In inline mode the
// temporary starts at zero and is filled where the call stands: a skipped operand leaves
// nothing to release.
Low emitter::ownGuard(Low l, const kv::Type* t, bool pair) {
  if (!isGuardType(t)) return l;
  std::string ct = pair ? pairName(t) : ctype(t);
  std::string x;
  if (inline_) {
    x = fresh();
    preDecl("    " + ct + " " + x + " = " + (ct == "kiv_chan *" ? "0" : "{0}") + ";\n");
    l.text = "(" + x + " = " + l.text + ", " + x + ")";
  } else {
    if (!l.settled || !bareIdent(l.text)) l.text = spill(ct, l.text);
    x = l.text;
  }
  noteDropOwned(x, t, pair);
  l.settled = true;
  return l;
}

}  // namespace kiv::emitc
