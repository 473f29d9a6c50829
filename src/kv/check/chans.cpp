// Channels: making one, its send and receive methods, and the hold a send keeps on its channel.
#include "kv/check/checker.h"

namespace kiv::kv {

namespace {

// The name alone is not enough: *int also carries the name int, so the pointer, element, key,
// interface and argument parts must all be absent.
bool plainInt(const typ& t) {
  return nameIs(t.name, "int") && !t.ptr && !t.elem && !t.key && !t.iface && t.args.empty();
}

// addrRecv wraps a channel variable in an address node; removing that one level lets hold work on
// the place itself.
Expr* stripAddr(Expr* e) {
  if (Addr* a = as<Addr>(e)) return a->X;
  return e;
}

}  // namespace

val checker::chanOpen(ChanOpen* n) {
  if (!n->Type) {
    error(n->Pos, "chan attend 1 type");
    if (n->N) expr(n->N);
    return val{};
  }
  // A refused element type still has its count expression checked, so mistakes inside that
  // expression are reported in the same pass.
  if (auto err = checkValueType(n->Type)) {
    errs.push_back(*err);
    if (n->N) expr(n->N);
    return val{};
  }
  if (!n->N) {
    error(n->Pos, "chan : 0 arguments, attendu 1");
    return val{};
  }
  val c = expr(n->N);
  if (!c.ok) return val{};
  if (c.pair) {
    error(exprPos(n->N), "or return attendu");
    return val{};
  }
  if (!plainInt(c.t)) {
    error(exprPos(n->N), "chan : attendu int");
    return val{};
  }
  val r;
  r.t = typOf(n->Type);
  r.aref = arefNone;
  r.ok = true;
  return r;
}

// Counts the sends in progress per resolved path. For a send nested in the argument of another
// send on the same channel the count goes 1, 2, then back to 1, so the inner one ending does not
// drop the outer hold. An expression with no path yields an empty string and records nothing.
std::string checker::hold(Expr* e) {
  std::optional<std::string> path = slotPath(stripAddr(e));
  if (!path) return "";
  std::string p = chase(*path);
  if (!sending) sending = fresh<Map<std::string, int>>();
  (*sending)[p]++;
  return p;
}

val checker::chanMeth(MethCall* mc, bool, const val& recv) {
  auto checkAll = [&] {
    for (Expr* a : mc->Args) expr(a);
  };
  const typ& t = recv.t;
  typ elem = t.args[0];
  // Either way mc->Recv ends up as a pointer to the channel, which the checks below and sendValue
  // rely on.
  if (t.ptr) {
    mc->Recv = mc->X;
  } else if (!addrRecv(mc, recv)) {
    checkAll();
    return val{};
  }
  mc->TypeName = "chan";
  std::optional<std::string> path = guardPath(mc->X);
  // A moved channel is reported but checking goes on, so the argument is still examined by the
  // send branch; a frozen one stops here after its arguments are checked.
  if (vacantChan(mc->Recv)) {
    error(mc->Pos, "garde déplacée");
  } else if (path && frozenChain(*path)) {
    error(mc->Pos, "freeze");
    checkAll();
    return val{};
  }
  if (mc->Name == "send") {
    noteIncomingUse(mc->Recv);
    if (mc->Args.size() != 1) {
      error(mc->Pos, "send : %d arguments, attendu 1", static_cast<long long>(mc->Args.size()));
      checkAll();
      return val{};
    }
    // The hold covers just the checking of the argument, so code inside it is judged while this
    // channel is being sent to. It ends before sendValue decides whether the value is accepted.
    std::string held = hold(mc->Recv);
    val a = expr(mc->Args[0]);
    if (auto h = sending->find(held); !held.empty() && h != sending->end() && --h->second < 1)
      sending->erase(h);
    if (!sendValue(mc->Args[0], a, elem, mc->Pos, mc->Recv)) return val{};
    // The call node and the returned value must agree on the type error. Unlike receive, pair
    // stays unset, so the result of a send is an ordinary error value.
    Type* et = pool->make<Type>();
    et->Name = "error";
    et->Pos = mc->Pos;
    mc->Type = et;
    val r;
    r.t = named("error");
    r.aref = arefNone;
    r.ok = true;
    return r;
  }
  if (mc->Name == "receive") {
    noteIncomingUse(mc->Recv);
    if (!mc->Args.empty()) {
      error(mc->Pos, "receive : %d arguments, attendu 0", static_cast<long long>(mc->Args.size()));
      checkAll();
      return val{};
    }
    // The element comes paired with an error: Err marks the node and pair marks the value, so
    // using it directly as a receiver or an argument is refused until it goes through or return.
    mc->Type = astAgain(mc->Type, elem, mc->Pos);
    mc->Err = true;
    val r;
    r.t = elem;
    r.aref = arefNone;
    r.pair = true;
    r.ok = true;
    // A received guard must be given an owner.
    if (isGuard(elem)) r.life = tempGuardLife();
    return r;
  }
  error(mc->Pos, "%s n'est pas une méthode de %s", mc->Name, t.String());
  checkAll();
  return val{};
}

// The value a send hands over, to a channel or a port: it fits the element type, and a guard
// moves in. False when refused.
bool checker::sendValue(Expr*& arg, const val& a, const typ& elem, Pos pos, Expr* recv) {
  // Taken before adapt may replace arg, so messages point at the expression as written.
  Pos at = exprPos(arg);
  if (!a.ok) return false;
  if (a.pair) {
    error(at, "or return attendu");
    return false;
  }
  // arg is a reference into the call's argument list, so the adapted expression replaces the
  // original there. A result that is not ok returns without a message here; only a value that
  // exists but does not fit is reported as a mismatch.
  adapted ad = adapt(arg, a, elem);
  arg = ad.e;
  if (!ad.v.ok) return false;
  if (!ad.fits) {
    error(at, "send : %s, attendu %s", ad.v.t.String(), elem.String());
    return false;
  }
  if (isGuard(elem)) {
    // The element moves into the channel, whose receiver may free it at once.
    if (chanFieldDead(arg, elem)) error(at, "garde déplacée");
    moveSent(at, arg);
    consume(arg);
  }
  // Runs for guards and plain values alike, after adaptation and any move, so it sees the final
  // argument.
  portSend(pos, recv, arg, elem);
  return true;
}

}  // namespace kiv::kv
