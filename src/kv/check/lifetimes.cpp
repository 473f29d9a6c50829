// Lives and places: retagging, referring types, what dies before what, the return check of
// arena memory, the receiver and parameter predicates, and the place an address designates.
#include "kv/check/checker.h"
#include "kv/check/exprpaths.h"

namespace kiv::kv {

namespace {

bool isArena(const typ& t) { return plainNamed(t, "arena"); }

}  // namespace

int checker::lifeEnd(int life) const {
  auto it = lifeDepth.find(life);
  return it == lifeDepth.end() ? 0 : it->second;
}

// Caller memory written last wins; between two blocks the name keeps the shorter-lived one.
void checker::tag(const std::string& name, int life, int aref) {
  if (life == 0) return;
  auto it = places->find(name);
  if (it == places->end() || it->second.life == 0) {
    (*places)[name] = place{life, aref};
    return;
  }
  int b = it->second.life;
  if (life == lifeOutlives || b == lifeOutlives) {
    it->second = place{life, aref};
    return;
  }
  if (lifeEnd(b) >= lifeEnd(life)) return;
  it->second = place{life, aref};
}

void checker::ownParam(int i, const std::string& name, const Type* t) {
  if (!t) return;
  bool arenaT = !t->Ptr && !t->Elem && !t->Key && t->Name == "arena";
  if (arenaT || t->Elem || t->Key || t->Iface || t->Ptr) tag(name, lifeOutlives, i);
}

const Struct* checker::structNamed(const typ& t) const {
  if (!pkgStructs || t.ptr || t.elem || t.key || t.iface || t.name.empty() || reserved(t.name))
    return nullptr;
  auto it = pkgStructs->find(t.name);
  if (it == pkgStructs->end() && !t.args.empty()) {
    std::string key = t.String();
    it = pkgStructs->find(key);
  }
  return it == pkgStructs->end() ? nullptr : it->second;
}

bool checker::refers(const typ& t) const {
  if (t.ptr) return false;
  if (t.elem || t.key || t.iface) return true;
  if (isArena(t)) return true;
  if (!structNamed(t)) return false;
  std::set<std::string> seen;
  return structRefers(t, seen);
}

namespace {

enum class written { no, yes, below };

// Whether a field refers, read off its written type where that answers: only a named type
// that may be a structure needs the walk below.
written writtenRefers(const Type* f) {
  if (f->Elem || f->Key || f->Ptr || f->Iface) return written::yes;
  if (f->Name == "string" || f->Name == "arena") return written::yes;
  if (f->Args.empty() && reserved(f->Name)) return written::no;
  return written::below;
}

}  // namespace

bool checker::structRefers(const typ& t, std::set<std::string>& seen) const {
  const Struct* s = structNamed(t);
  if (!s) return false;
  // The walk is a search over the structures reached: the fields that answer by their written
  // type go first, and only a structure walked below needs its text in seen.
  if (!seen.empty() && seen.count(t.String())) return false;
  bool below = false;
  for (const Field& f : s->Fields) {
    if (!f.Type) continue;
    written w = writtenRefers(f.Type);
    if (w == written::yes) return true;
    if (w == written::below) below = true;
  }
  if (!below) return false;
  seen.insert(t.String());
  for (const Field& f : s->Fields)
    if (f.Type && writtenRefers(f.Type) == written::below && fieldRefers(seen, typOf(f.Type))) return true;
  return false;
}

bool checker::fieldRefers(std::set<std::string>& seen, const typ& t) const {
  if (t.ptr || t.elem || t.key || t.iface) return true;
  if (isString(t) || isArena(t)) return true;
  return structRefers(t, seen);
}

bool checker::diesBefore(int slot, const val& v) const {
  if (!refers(v.t) && !v.t.ptr) return false;
  if (v.life == lifeOutlives) return false;
  if (v.local && v.life == 0) return slot == lifeOutlives;
  if (v.life <= 0) return false;
  if (slot == lifeOutlives || slot == 0) return true;
  return lifeEnd(slot) < lifeEnd(v.life);
}

// The kind a refusal names, by the value's type.
std::string checker::kindMsg(const typ& t, bool call) const {
  std::string k = t.iface ? "l'interface" : t.key ? "la map" : "la tranche";
  return k + (call ? " ne sort pas de l'appel" : " ne sort pas");
}

bool checker::held(Pos pos, const val& v) {
  if (v.life <= 0 || !refers(v.t)) return false;
  error(pos, kindMsg(v.t, false));
  return true;
}

bool checker::fromMe(Expr* e) const {
  if (!curFn || !curFn->Recv) return false;
  std::optional<std::string> r = rootName(e);
  return r && *r == curFn->Recv->Name;
}

std::optional<std::string> checker::recvField(Expr* e) const {
  if (!curFn || !curFn->Recv) return std::nullopt;
  std::optional<addrChain> b = addrBase(e);
  if (!b || !is<Name>(b->base) || b->base->as<Name>()->Name != curFn->Recv->Name) return std::nullopt;
  return b->fields;
}

bool checker::pointerParam(const std::string& name) const {
  if (!curFn) return false;
  if (curFn->Recv && curFn->Recv->Name == name) return curFn->Recv->Type && curFn->Recv->Type->Ptr;
  for (const Param& p : curFn->Params)
    if (p.Name == name) return p.Type && p.Type->Ptr;
  return false;
}

int checker::paramIndex(const std::string& name) const {
  if (!curFn) return -1;
  for (size_t i = 0; i < curFn->Params.size(); i++)
    if (curFn->Params[i].Name == name) return static_cast<int>(i);
  return -1;
}

bool checker::recvOnly(Expr* e) const {
  return curFn && curFn->Recv && is<Name>(e) && e->as<Name>()->Name == curFn->Recv->Name;
}

std::optional<typ> checker::valueType(Expr* e) const {
  if (is<Name>(e)) {
    auto it = vars->find(e->as<Name>()->Name);
    if (it == vars->end()) return std::nullopt;
    return it->second;
  }
  if (is<Deref>(e)) {
    std::optional<typ> t = valueType(e->as<Deref>()->X);
    if (!t || !t->ptr) return std::nullopt;
    t->ptr = false;
    return t;
  }
  if (is<Select>(e)) {
    Select* s = e->as<Select>();
    std::optional<typ> t = valueType(s->X);
    if (!t) return std::nullopt;
    typ base = *t;
    base.ptr = false;
    const Struct* st = structNamed(base);
    if (!st) return std::nullopt;
    for (const Field& f : st->Fields)
      if (f.Name == s->Name) {
        if (!f.Type) return std::nullopt;
        return typOf(f.Type);
      }
  }
  return std::nullopt;
}

// The written type is read as it stands: a slice or map of pointers holds no pointer here.
// A name that is no struct holds nothing whether seen or not: it is not kept as seen.
bool checker::hasPtrSeen(const std::string& name, std::set<std::string>& seen) const {
  auto it = pkgStructs->find(name);
  if (it == pkgStructs->end() || !seen.insert(name).second) return false;
  for (const Field& f : it->second->Fields) {
    if (!f.Type) continue;
    if (f.Type->Ptr) return true;
    if (!f.Type->Elem && !f.Type->Key && hasPtrSeen(f.Type->Name, seen)) return true;
  }
  return false;
}

bool checker::hasIfaceSeen(const std::string& name, std::set<std::string>& seen) const {
  auto it = pkgStructs->find(name);
  if (it == pkgStructs->end() || !seen.insert(name).second) return false;
  for (const Field& f : it->second->Fields) {
    if (!f.Type) continue;
    typ t = typOf(f.Type);
    if (t.iface) return true;
    if (!t.elem && !t.key && !t.ptr && hasIfaceSeen(t.name, seen)) return true;
  }
  return false;
}

bool checker::hasPtr(const typ& t) const {
  std::set<std::string> seen;
  return hasPtrSeen(t.name, seen);
}

bool checker::hasIface(const typ& t) const {
  std::set<std::string> seen;
  return hasIfaceSeen(t.name, seen);
}

}  // namespace kiv::kv
