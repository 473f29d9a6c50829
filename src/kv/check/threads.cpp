// Defer and thread statements: the call each one runs, what a thread may be handed, the
// borrows of channels lent to threads, and the query of borrowed or held channels.
#include "kv/check/checker.h"

namespace kiv::kv {

namespace {

// Checks the call that a defer or thread statement runs, and what may be handed to a thread. Both
// statements first check the call as an ordinary one; threadStmt then sends the receiver and the
// arguments to threadArg, which judges them by the declared parameter types. borrowChan records a
// lent channel in pins with the depth of its group, and borrowLive consults pins and sending to
// tell whether a path is in use. Paths are compared after chase has resolved them, so both sides
// must go through it.
Expr* stripAddr(Expr* e) {
  if (Addr* a = as<Addr>(e)) return a->X;
  return e;
}

bool plainNamed(const Type* t, const char* name) {
  return t && t->Name == name && !t->Ptr && !t->Elem && !t->Key && !t->Iface;
}

bool chanPtr(const Type* t) {
  return t && t->Ptr && !t->Elem && !t->Key && t->Name == "chan" && t->Args.size() == 1;
}

// Gives "a" for "a.b[0]"; a path without a dot or bracket comes back whole.
std::string rootOf(const std::string& path) { return path.substr(0, path.find_first_of(".[")); }

}  // namespace

void checker::deferStmt(DeferStmt* s) {
  if (Call* c = as<Call>(s->Call)) {
    call(c, false);
  } else if (MethCall* m = as<MethCall>(s->Call)) {
    meth(m, false);
    // TypeName and Recv are read only after meth has checked the call. A deferred send or receive
    // is noted on its channel, and on a port it is pinned instead.
    if (m->TypeName == "chan" && (m->Name == "send" || m->Name == "receive") && m->Recv) noteDefer(m->Recv);
    if ((m->TypeName == "entree" || m->TypeName == "sortie") && (m->Name == "send" || m->Name == "receive"))
      pinPortDefer(m->Recv);
  } else {
    error(s->Pos, "defer attend un appel");
  }
}

void checker::threadStmt(ThreadStmt* s) {
  bool was = inThread;
  inThread = true;
  if (Call* c = as<Call>(s->Call)) {
    val v = call(c, false);
    // When the call itself failed, nothing more is said about its arguments.
    if (v.ok) {
      auto f = pkgFuncs->find(c->Name);
      Fn* fn = f == pkgFuncs->end() ? nullptr : f->second;
      if (!fn || fn->Extern) {
        error(s->Pos, "pas dans cette version");
      } else {
        for (size_t i = 0; i < c->Args.size() && i < fn->Params.size(); i++)
          threadArg(c->Args[i], fn->Params[i].Type);
      }
    }
  } else if (MethCall* m = as<MethCall>(s->Call)) {
    val v = meth(m, false);
    if (v.ok) {
      Fn* fn = nullptr;
      if (auto ms = pkgMeths->find(m->TypeName); !m->TypeName.empty() && ms != pkgMeths->end()) {
        auto f = ms->second.find(m->Name);
        if (f != ms->second.end()) fn = f->second;
      }
      // The method must have a body in the program, a receiver type, and the same package as the
      // call names; two packages may use the same type and method names.
      if (!fn || fn->Extern || !fn->Recv || !fn->Recv->Type || fn->Pkg.str() != m->Pkg.str()) {
        error(s->Pos, "pas dans cette version");
      } else {
        // The receiver crosses into the thread like an argument and is held to the same rules.
        threadArg(m->Recv ? m->Recv : m->X, fn->Recv->Type);
        for (size_t i = 0; i < m->Args.size() && i < fn->Params.size(); i++)
          threadArg(m->Args[i], fn->Params[i].Type);
      }
    }
  } else {
    error(s->Pos, "thread attend un appel");
  }
  // The earlier value is restored, not false, so a thread statement met while another is being
  // checked does not end the outer one's state.
  inThread = was;
}

void checker::threadArg(Expr* e, const Type* t) {
  if (!t) return;
  Pos at = exprPos(e);
  if (plainNamed(t, "arena")) {
    // An arena is refused in both cases; this flag only chooses the message.
    bool shared = false;
    if (Name* n = as<Name>(stripAddr(e))) {
      auto v = vars->find(n->Name);
      if (v != vars->end() && nameIs(v->second.name, "arena") && !v->second.ptr) {
        auto p = places->find(n->Name);
        int life = p != places->end() ? p->second.life : 0;
        // The innermost open arena block of that name gives its life when no place does.
        for (size_t i = arenas->size(); life <= 0 && i-- > 0;)
          if ((*arenas)[i].name == n->Name) life = (*arenas)[i].life;
        shared = life > 0 && sharedLives.count(life);
      }
    }
    error(at, shared ? "arène partagée" : "l'arène ne sort pas");
    return;
  }
  // Must come before the general pointer test, which would refuse *chan[int].
  if (chanPtr(t)) return;
  // Slices, maps and interfaces are treated like pointers: they pass only if frozen in a shared
  // arena that is still open.
  if (t->Ptr || t->Elem || t->Key || t->Iface) {
    if (!freezeInSharedOpen(e)) error(at, "le pointeur ne sort pas");
    return;
  }
  static const char* const plain[] = {"string", "error", "int", "bool", "u8", "chan"};
  for (const char* p : plain)
    if (t->Name == p) return;
  typ st = typOf(t);
  // A structure passes by value if it neither refers to anything nor holds a pointer.
  if (isStruct(st) && (refers(st) || hasPtr(st))) error(at, "le pointeur ne sort pas");
}

// Wants three things at once: a frozen source, a root whose place has a life listed in
// sharedLives, and an arena frame of that same life still open.
bool checker::freezeInSharedOpen(Expr* e) {
  if (!sourceFrozen(e)) return false;
  std::optional<std::string> root = valueRoot(e);
  if (!root) return false;
  auto p = places->find(*root);
  if (p == places->end() || p->second.life <= 0 || !sharedLives.count(p->second.life)) return false;
  for (const arenaFrame& f : *arenas)
    if (f.life == p->second.life) return true;
  return false;
}

void checker::borrowChan(Expr* e, Pos pos) {
  e = stripAddr(e);
  // Moved or maybe moved, itself or a parent, after the pointer binds.
  if (spent(e)) {
    error(pos, "garde déplacée");
    return;
  }
  std::optional<std::string> path = slotPath(e);
  if (!path) {
    error(pos, "le pointeur ne sort pas");
    return;
  }
  std::string p = chase(*path);
  // Outside a group the depth is 0, and depthOf also gives 0 for an unknown name. With g at 2, a
  // channel declared at depth 2 is accepted and one at depth 3 is refused.
  int g = groupDepths->empty() ? 0 : groupDepths->back();
  auto depthOf = [&](const std::string& name) {
    auto it = declDepth->find(name);
    return it == declDepth->end() ? 0 : it->second;
  };
  // Both the channel and the name that reaches it must outlive the block that joins the thread.
  bool ok = depthOf(rootOf(p)) <= g;
  if (std::optional<std::string> r = rootName(e)) ok = ok && depthOf(*r) <= g;
  if (!ok) {
    error(pos, "le pointeur ne sort pas");
    return;
  }
  auto it = pins->find(p);
  // Keeps the smallest depth, the outermost borrow: a channel pinned at 3 and then at 1 ends at 1,
  // and a later pin at 3 leaves it there.
  if (it == pins->end() || it->second > g) (*pins)[p] = g;
}

bool checker::keyLive(const Map<std::string, int>& counts, const std::string& path,
                      const std::string& prefix) const {
  for (const auto& [k, n] : counts) {
    // An entry may remain with a count of zero; it no longer holds anything.
    if (n <= 0) continue;
    std::string c = chase(k);
    if (c == path || startsWith(c, prefix)) return true;
  }
  return false;
}

// A path is live when it or something below it is borrowed or held: "a" is live through "a.c", but
// "a.c" is not live through "a". The dot in the prefix keeps "ab" from matching "a".
bool checker::borrowLive(const std::string& path) const {
  if ((!pins || pins->empty()) && (!sending || sending->empty())) return false;
  std::string p = chase(path);
  if (sending) {
    auto s = sending->find(p);
    if (s != sending->end() && s->second > 0) return true;
  }
  if (pins && pins->count(p)) return true;
  // The direct lookups above find a key equal to the resolved path; this walk is for keys that
  // reach it through chase, or that lie below it.
  if (sending && keyLive(*sending, p, p + ".")) return true;
  if (pins)
    for (const auto& [k, depth] : *pins) {
      std::string c = chase(k);
      if (c == p || startsWith(c, p + ".")) return true;
    }
  return false;
}

}  // namespace kiv::kv
