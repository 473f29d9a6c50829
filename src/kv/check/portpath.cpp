// Keys, places and roots of the expressions that hold ports, and the types recorded on them.
#include "kv/check/checker.h"

namespace kiv::kv {

// Turns an expression into a textual path, its root's declaration depth and whether a pointer is
// crossed, which the owner rules use to decide where a port may be stored. The recursion runs down
// to the root name and builds the path on the way back, so a.b[i].c gives "a.b[].c"; a dereference
// or a call has no key.
std::optional<checker::portRef> checker::portKey(Expr* e) {
  if (!e) return std::nullopt;
  if (Name* n = as<Name>(e)) {
    portRef r;
    r.path = n->Name;
    auto v = vars->find(n->Name);
    r.viaPtr = v != vars->end() && v->second.ptr;
    auto d = declDepth->find(n->Name);
    // A name with no recorded depth counts as declared in the current block.
    r.depth = d != declDepth->end() ? d->second : blockDepth;
    return r;
  }
  if (Select* s = as<Select>(e)) {
    std::optional<portRef> r = portKey(s->X);
    if (!r) return std::nullopt;
    r->path += "." + s->Name;
    r->viaPtr = r->viaPtr || s->Ptr;
    return r;
  }
  if (Index* ix = as<Index>(e)) {
    std::optional<portRef> r = portKey(ix->X);
    if (!r) return std::nullopt;
    // The elements of a parameter's collection live in the caller's memory.
    r->viaPtr = r->viaPtr || paramRoot(r->path);
    // The index value is dropped, so a[0] and a[1] share one key and one owner tag.
    r->path += "[]";
    return r;
  }
  if (Addr* a = as<Addr>(e)) return portKey(a->X);
  return std::nullopt;
}

std::pair<int, bool> checker::portPlace(Expr* e) {
  std::optional<portRef> r = portKey(e);
  // Without a key the place counts as reached through a pointer, so badLink refuses ports of local
  // channels and of calls there.
  if (!r) return {0, true};
  return {r->depth, r->viaPtr};
}

// The pair is in the opposite order to portPlace: the pointer flag first, then the depth.
std::pair<bool, int> checker::placeOfPath(const std::string& path) const {
  std::string root = headOf(path);
  auto d = declDepth->find(root);
  int depth = d != declDepth->end() ? d->second : blockDepth;
  auto v = vars->find(root);
  bool through =
      (path.find("[]") != std::string::npos && paramRoot(path)) || (v != vars->end() && v->second.ptr);
  return {through, depth};
}

std::optional<int> checker::portSlot(const std::string& name) const {
  if (!curFn || name.empty()) return std::nullopt;
  int base = 0;
  if (curFn->Recv) {
    if (curFn->Recv->Name == name) return 0;
    // The receiver takes slot 0 and shifts the parameters: the second one is slot 2 in a method, 1
    // in a plain function.
    base = 1;
  }
  for (size_t i = 0; i < curFn->Params.size(); i++)
    if (curFn->Params[i].Name == name) return static_cast<int>(i) + base;
  return std::nullopt;
}

bool checker::paramRoot(const std::string& path) const { return portSlot(headOf(path)).has_value(); }

// Indexing is not followed, so f().x is rooted in a call but f()[0] is not; sourceOwner strips
// indexes with portBase and asks again.
bool callRoot(const Expr* e) {
  while (e) {
    if (is<Call>(e) || is<MethCall>(e)) return true;
    if (const Select* s = as<Select>(e))
      e = s->X;
    else if (const Deref* d = as<Deref>(e))
      e = d->X;
    else if (const Addr* a = as<Addr>(e))
      e = a->X;
    else if (const OrReturn* o = as<OrReturn>(e))
      e = o->X;
    else
      return false;
  }
  return false;
}

Expr* portBase(Expr* e) {
  while (e) {
    if (Select* s = as<Select>(e))
      e = s->X;
    else if (Deref* d = as<Deref>(e))
      e = d->X;
    else if (Addr* a = as<Addr>(e))
      e = a->X;
    else if (Index* ix = as<Index>(e))
      e = ix->X;
    else
      return e;
  }
  return e;
}

typ checker::exprTyp(Expr* e) const {
  if (!e) return typ{};
  auto of = [](const Type* t) { return t ? typOf(t) : typ{}; };
  if (Name* n = as<Name>(e)) {
    // A type recorded on the name itself wins over the variable table.
    if (n->Type) return typOf(n->Type);
    auto v = vars->find(n->Name);
    return v != vars->end() ? v->second : typ{};
  }
  if (Select* s = as<Select>(e)) return of(s->Type);
  if (Index* ix = as<Index>(e)) return of(ix->Type);
  if (Deref* d = as<Deref>(e)) return of(d->Type);
  if (Call* c = as<Call>(e)) return of(c->Type);
  if (MethCall* m = as<MethCall>(e)) return of(m->Type);
  if (OrReturn* o = as<OrReturn>(e)) return of(o->Type);
  if (ChanOpen* c = as<ChanOpen>(e)) return of(c->Type);
  return typ{};
}

}  // namespace kiv::kv
