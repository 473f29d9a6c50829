// Checking a body again, as the driver's re-runs do, gives the same messages and tree.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "check_expr_util.h"
#include "check_util.h"

namespace kiv::kv {
namespace {

// A type that is not set prints as "-", which keeps it visible in the dump: a call of take, which
// has no result, ends in ":-".
std::string ty(const Type* t) { return t ? printType(t) : "-"; }

// The tree with what the checker wrote into it.
std::string dump(const Expr* e) {
  // A null child prints as "_", so an unset receiver or bound is compared as text and never
  // dereferenced.
  if (!e) return "_";
  auto list = [](const std::vector<Expr*>& xs) {
    std::string s;
    for (const Expr* x : xs) s += " " + dump(x);
    return s;
  };
  // Kinds without a case fall through to printExpr, which does not add these marks. If the checker
  // starts to write into another kind of node, that kind needs a case here, or the comparison of
  // two checks will not notice a change in it.
  switch (e->K) {
    case ExprKind::Name: {
      const Name* n = e->as<Name>();
      return n->Name + ":" + ty(n->Type);
    }
    case ExprKind::Select: {
      const Select* s = e->as<Select>();
      return "(. " + dump(s->X) + " " + s->Name + ":" + ty(s->Type) + (s->Ptr ? " ptr" : "") + ")";
    }
    case ExprKind::Index: {
      const Index* x = e->as<Index>();
      // Indexing a slice leaves the map fields unset: xs[1] dumps with "key:-" and "slot:-1".
      return "(index " + dump(x->X) + " " + dump(x->I) + " :" + ty(x->Type) + " key:" + ty(x->Key) +
             " slot:" + std::to_string(x->Slot) + ")";
    }
    case ExprKind::SliceExpr: {
      const SliceExpr* w = e->as<SliceExpr>();
      return "(window " + dump(w->X) + " " + dump(w->Lo) + " " + dump(w->Hi) + " :" + ty(w->Elem) +
             (w->Str ? " str" : "") + ")";
    }
    case ExprKind::Deref: {
      const Deref* d = e->as<Deref>();
      return "(deref " + dump(d->X) + " :" + ty(d->Type) + ")";
    }
    case ExprKind::Addr: return "(addr " + dump(e->as<Addr>()->X) + ")";
    case ExprKind::Box: {
      const Box* b = e->as<Box>();
      return "(box " + b->Iface + " " + b->Concrete + " " + dump(b->X) + ")";
    }
    case ExprKind::Binary: {
      const Binary* b = e->as<Binary>();
      return "(" + String(b->Op) + " " + dump(b->L) + " " + dump(b->R) + ")";
    }
    case ExprKind::Call: {
      const Call* c = e->as<Call>();
      return "(call " + c->Name + " targs:" + std::to_string(c->TArgs.size()) + list(c->Args) + " :" +
             ty(c->Type) + (c->Err ? " err" : "") + " pkg:" + c->Pkg + ")";
    }
    case ExprKind::MethCall: {
      const MethCall* m = e->as<MethCall>();
      // X and Recv are printed separately because the conversion of the receiver goes into Recv:
      // s.inc() shows recv:(addr s:S).
      return "(meth " + dump(m->X) + " " + m->Name + list(m->Args) + " recv:" + dump(m->Recv) +
             " type:" + m->TypeName + " iface:" + m->Iface + " :" + ty(m->Type) + (m->Err ? " err" : "") +
             (m->Guard ? " guard" : "") + ")";
    }
    case ExprKind::SliceLit: {
      const SliceLit* l = e->as<SliceLit>();
      return "(slice " + ty(l->Elem) + list(l->Elts) + ")";
    }
    case ExprKind::MapLit: {
      const MapLit* m = e->as<MapLit>();
      std::string s = "(map " + ty(m->Key) + " " + ty(m->Val);
      for (const MapElem& kv : m->Elts) s += " (" + dump(kv.K) + " " + dump(kv.V) + ")";
      return s + ")";
    }
    default: return printExpr(e);
  }
}

// One line for each statement; expressions go through dump, other statements through printStmt
// without the checker's marks.
std::string dumpBody(const Fn* fn) {
  std::string out;
  for (const Stmt* s : fn->Body) out += (as<ExprStmt>(s) ? dump(as<ExprStmt>(s)->X) : printStmt(s)) + "\n";
  return out;
}

const char* kSrc =
    "func f(s S, p *S, i I, xs []S, mp map[string]S, w W) {\n"
    "  take(s)\n"
    "  give(s)\n"
    "  take(w.s)\n"
    "  take(xs[0])\n"
    "  give(*p)\n"
    "  s.inc()\n"
    "  p.m()\n"
    "  p.inc()\n"
    "  i.m()\n"
    "  []*S{s, p, xs[1]}\n"
    "  []I{s, *p}\n"
    "  boxes(map[string]I{\"a\": s})\n"
    "  ptrs(map[string]*S{\"a\": mp[\"k\"]})\n"
    "  xs[0].n + mp[\"k\"].n + len(xs) + len(xs[1:])\n"
    "  take(\"x\")\n"
    "  give(zz)\n"
    "}\n"
    "struct S { n int }\n"
    "struct W { s S }\n"
    "interface I { m() int }\n"
    "func (me S) m() int { return me.n }\n"
    "func (me *S) inc() { me.n = me.n + 1 }\n"
    "func take(q *S) {}\n"
    "func give(x I) {}\n"
    "func boxes(x map[string]I) {}\n"
    "func ptrs(x map[string]*S) {}\n";

TEST(CheckExprRecheck, SameMessagesAndTree) {
  auto f = testing::fixture(kSrc);
  ASSERT_EQ(f->parseErr, "");
  Fn* fn = f->fn("f");
  std::string firstErrs, secondErrs, firstTree, secondTree;
  msg::With("en", [&] {
    checker& c = f->c;
    size_t start = c.errs.size();
    c.checkBody(fn);
    firstErrs = testing::errLines(c.errs, start);
    // Taken as text before the second check, because that check works on the same nodes and a kept
    // pointer would show only their final state.
    firstTree = dumpBody(fn);
    size_t mid = c.errs.size();
    // Presents the body as unchecked again while its nodes keep the types and wrappers of the
    // first check.
    fn->Done = false;
    c.checkBody(fn);
    secondErrs = testing::errLines(c.errs, mid);
    secondTree = dumpBody(fn);
  });
  EXPECT_EQ(firstErrs, "16:8: take: argument 1: string, expected *S; 17:8: unknown zz");
  EXPECT_EQ(secondErrs, firstErrs);
  // Wrapping twice would show here, as (addr (addr s:S)) in place of (addr s:S).
  EXPECT_EQ(secondTree, firstTree);
  // The first check wrapped what needed converting.
  EXPECT_NE(firstTree.find("(call take targs:0 (addr s:S) :- pkg:)"), std::string::npos) << firstTree;
  EXPECT_NE(firstTree.find("(call give targs:0 (box I S s:S) :- pkg:)"), std::string::npos) << firstTree;
  // The receiver is converted in both directions: inc takes *S, so s gets an address; m takes S,
  // so p is dereferenced.
  EXPECT_NE(firstTree.find("recv:(addr s:S) type:S"), std::string::npos) << firstTree;
  EXPECT_NE(firstTree.find("recv:(deref p:*S :S) type:S"), std::string::npos) << firstTree;
  // Elements are converted one by one: s and xs[1] get an address, while p is already a *S and
  // stays bare.
  EXPECT_NE(firstTree.find("(slice *S (addr s:S) p:*S (addr (index xs:[]S 1 :S key:- slot:-1)))"),
            std::string::npos)
      << firstTree;
  EXPECT_NE(firstTree.find("(map string I (\"a\" (box I S s:S)))"), std::string::npos) << firstTree;
}

// Through the package driver: the interface call makes it run a second pass, and the messages
// of the body still come out once each.
TEST(CheckExprRecheck, DriverPassesReportOnce) {
  int passes = 0;
  // The hook refers to the local counter, so it must be removed before the test returns; a later
  // run of the driver would otherwise write to a variable that no longer exists.
  testHooks().onPass = [&](int) { passes++; };
  testing::Checked c = testing::checkEn(kSrc);
  testHooks().onPass = nullptr;
  EXPECT_EQ(passes, 2);
  EXPECT_EQ(testing::errLines(c.errs), "16:8: take: argument 1: string, expected *S; 17:8: unknown zz");
}

}  // namespace
}  // namespace kiv::kv
