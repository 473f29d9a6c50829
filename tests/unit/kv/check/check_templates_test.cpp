// Checker tests for templates: instance keys and C names, substitution copies, allowType.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "check_util.h"

namespace kiv::kv {
namespace {

// Tests what template use leaves behind: instances with their keys and C names, and copies made by
// substitution. Two tests run whole sources through the checker and look for the instances among
// the file's own structs and functions. The substitution tests call a bare checker directly and
// compare the copy with its original. For a whole function, a walker flattens both trees into
// lists, which are compared by kind in order and by address as sets. The last test asks for the
// error given when there is no type at all.
struct mangleRow {
  const char* use;  // a written application, used as a parameter type
  const char* key;
  const char* mangle;
};

TEST(TemplateKeys, KeysAndCNamesOfApplications) {
  // In the C name a slice becomes the prefix s, a pointer p and a map m_, while brackets and
  // commas turn into underscores. Prefixes stack from the outside in, so Box[[]Pair[int, bool]]
  // gives Box_sPair_int_bool.
  const mangleRow rows[] = {
      {"Pair[int, string]", "Pair[int, string]", "Pair_int_string"},
      {"Box[[]u8]", "Box[[]u8]", "Box_su8"},
      {"Box[map[string]int]", "Box[map[string]int]", "Box_m_string_int"},
      {"Box[*Node]", "Box[*Node]", "Box_pNode"},
      {"Box[chan[int]]", "Box[chan[int]]", "Box_chan_int"},
      {"Box[*chan[int]]", "Box[*chan[int]]", "Box_pchan_int"},
      {"Box[Pair[int, bool]]", "Box[Pair[int, bool]]", "Box_Pair_int_bool"},
      {"Box[[]Pair[int, bool]]", "Box[[]Pair[int, bool]]", "Box_sPair_int_bool"},
  };
  for (const mangleRow& r : rows) {
    std::string src =
        "struct Pair[A, B] { a A, b B }\nstruct Box[T] { v T }\nstruct Node { n int }\nfunc f(x ";
    // The use becomes the type of f's only parameter, and the body stays empty, so the signature
    // alone has to bring the instance into being.
    src += r.use;
    src += ") {}\n";
    testing::Checked c = testing::checkEn(src);
    ASSERT_EQ(c.parseErr, "") << r.use;
    const Struct* found = nullptr;
    for (const Struct* s : c.files[0]->Structs)
      if (s->Name == r.key) found = s;
    ASSERT_NE(found, nullptr) << r.use;
    EXPECT_EQ(found->Mangle, r.mangle) << r.use;
    // An instance has its arguments filled in, so no parameters may be left on it.
    EXPECT_TRUE(found->Params.empty()) << r.use;
  }
}

TEST(TemplateKeys, OneFunctionInstanceForTwoCalls) {
  testing::Checked c = testing::checkEn(
      "func max[T](a, b T) T { return a }\n"
      "func main() int { return max[int](1, 2) + max[int](3, 4) }\n");
  EXPECT_TRUE(c.errs.empty());
  // Counted rather than just found: a second instance under the same key would otherwise go
  // unnoticed.
  int n = 0;
  for (const Fn* f : c.files[0]->Decls)
    if (f->Name == "max[int]") {
      n++;
      EXPECT_EQ(f->Mangle, "max_int");
      EXPECT_TRUE(f->TParams.empty());
    }
  EXPECT_EQ(n, 1);
}

TEST(TemplateSubst, PointerToParameter) {
  checker c;
  Pool& pool = *c.pool;
  Type* t = pool.make<Type>();
  t->Name = "T";
  t->Ptr = true;
  t->Pos = Pos{3, 4};
  Type* node = pool.make<Type>();
  node->Name = "Node";
  Type* ints = pool.make<Type>();
  ints->Elem = pool.make<Type>();
  ints->Elem->Name = "int";

  // The result takes its name from the argument and its pointer mark from the written *T. It has
  // to be a new node: marking the argument itself would turn its other uses into *Node as well.
  Type* a = c.substType(t, {{"T", node}});
  EXPECT_EQ(typeText(a), "*Node");
  EXPECT_NE(a, node);
  // The position is that of the place where T was written, not that of the argument.
  EXPECT_EQ(Pos(a->Pos).Line, 3);
  EXPECT_FALSE(node->Ptr);

  // A slice has no name to put behind the pointer mark, so *T with T = []int becomes a nameless
  // pointer whose Elem is the slice.
  Type* b = c.substType(t, {{"T", ints}});
  EXPECT_TRUE(b->Ptr);
  EXPECT_EQ(b->Name, "");
  ASSERT_NE(b->Elem, nullptr);
  EXPECT_EQ(typeText(b->Elem), "[]int");
  EXPECT_NE(b->Elem, ints);
}

// Every node and written type reachable from a function, in walk order, with its kind.
struct nodeWalk {
  // Parallel lists: kinds[i] belongs to nodes[i]. Untyped pointers let types, expressions,
  // statements and select arms share one list.
  std::vector<const void*> nodes;
  std::vector<int> kinds;

  void add(const void* p, int kind) {
    nodes.push_back(p);
    kinds.push_back(kind);
  }
  void type(const Type* t) {
    // A missing child leaves no entry, so a copy that lost one gives a shorter list and fails the
    // comparison of kinds.
    if (!t) return;
    add(t, -1);
    type(t->Elem);
    type(t->Key);
    for (const Type* a : t->Args) type(a);
  }
  void exprs(const std::vector<Expr*>& l) {
    for (const Expr* e : l) expr(e);
  }
  void expr(const Expr* e) {
    if (!e) return;
    add(e, static_cast<int>(e->K));
    switch (e->K) {
      case ExprKind::Name: type(e->as<Name>()->Type); break;
      case ExprKind::Binary:
        expr(e->as<Binary>()->L);
        expr(e->as<Binary>()->R);
        break;
      case ExprKind::Unary: expr(e->as<Unary>()->X); break;
      case ExprKind::Call:
        for (const Type* t : e->as<Call>()->TArgs) type(t);
        exprs(e->as<Call>()->Args);
        break;
      case ExprKind::MethCall:
        expr(e->as<MethCall>()->X);
        exprs(e->as<MethCall>()->Args);
        break;
      case ExprKind::Select: expr(e->as<Select>()->X); break;
      case ExprKind::Index:
        expr(e->as<Index>()->X);
        expr(e->as<Index>()->I);
        break;
      case ExprKind::SliceExpr:
        expr(e->as<SliceExpr>()->X);
        expr(e->as<SliceExpr>()->Lo);
        expr(e->as<SliceExpr>()->Hi);
        break;
      case ExprKind::SliceLit:
        type(e->as<SliceLit>()->Elem);
        exprs(e->as<SliceLit>()->Elts);
        break;
      case ExprKind::MapLit:
        type(e->as<MapLit>()->Key);
        type(e->as<MapLit>()->Val);
        // Map elements are held by value and get no entry of their own; only their key and value
        // are followed.
        for (const MapElem& m : e->as<MapLit>()->Elts) {
          expr(m.K);
          expr(m.V);
        }
        break;
      case ExprKind::Addr: expr(e->as<Addr>()->X); break;
      case ExprKind::Deref: expr(e->as<Deref>()->X); break;
      case ExprKind::Box: expr(e->as<Box>()->X); break;
      case ExprKind::Convert:
        type(e->as<Convert>()->Type);
        expr(e->as<Convert>()->X);
        break;
      case ExprKind::Zero: type(e->as<Zero>()->Type); break;
      case ExprKind::TypeUse: type(e->as<TypeUse>()->Type); break;
      case ExprKind::TypeApp:
        for (const Type* t : e->as<TypeApp>()->Args) type(t);
        break;
      case ExprKind::Freezed: expr(e->as<Freezed>()->X); break;
      case ExprKind::OrReturn: expr(e->as<OrReturn>()->X); break;
      case ExprKind::ChanOpen:
        type(e->as<ChanOpen>()->Elem);
        expr(e->as<ChanOpen>()->N);
        type(e->as<ChanOpen>()->Type);
        break;
      // The node itself is already recorded above, but children of a kind that lands here would
      // not be compared.
      default: break;
    }
  }
  void stmts(const std::vector<Stmt*>& l) {
    for (const Stmt* s : l) stmt(s);
  }
  void stmt(const Stmt* s) {
    if (!s) return;
    // Statements start at 100 and select arms use 200, which keeps them apart from expression
    // kinds, counted from 0, and from types at -1.
    add(s, 100 + static_cast<int>(s->K));
    switch (s->K) {
      case StmtKind::Let:
        expr(s->as<Let>()->X);
        type(s->as<Let>()->Type);
        break;
      case StmtKind::Assign:
        expr(s->as<Assign>()->Target);
        expr(s->as<Assign>()->X);
        break;
      case StmtKind::Return: expr(s->as<Return>()->X); break;
      case StmtKind::ExprStmt: expr(s->as<ExprStmt>()->X); break;
      case StmtKind::DeferStmt: expr(s->as<DeferStmt>()->Call); break;
      case StmtKind::ThreadStmt: expr(s->as<ThreadStmt>()->Call); break;
      case StmtKind::IfStmt:
        expr(s->as<IfStmt>()->Cond);
        stmts(s->as<IfStmt>()->Then);
        stmts(s->as<IfStmt>()->Else);
        break;
      case StmtKind::ForStmt:
        expr(s->as<ForStmt>()->Cond);
        stmts(s->as<ForStmt>()->Body);
        break;
      case StmtKind::ForIn:
        expr(s->as<ForIn>()->Seq);
        stmts(s->as<ForIn>()->Body);
        break;
      case StmtKind::ArenaStmt: stmts(s->as<ArenaStmt>()->Body); break;
      case StmtKind::SelectStmt:
        for (const SelectArm* a : s->as<SelectStmt>()->Arms) {
          add(a, 200);
          expr(a->Chan);
          expr(a->Val);
          stmts(a->Body);
        }
        break;
    }
  }
  void fn(const Fn* f) {
    // Recv is null for a plain function.
    if (f->Recv) type(f->Recv->Type);
    for (const Param& p : f->Params) type(p.Type);
    type(f->Result);
    stmts(f->Body);
  }
};

TEST(TemplateSubst, CopySharesNoNode) {
  const char* src =
      "struct Box[T] { v T }\n"
      "func work(n int) {}\n"
      "func f[T](x T, c chan[int], s []u8) error {\n"
      "  a := nil\n"
      "  b := 1 + 2\n"
      "  d := !true\n"
      "  e := \"s\"\n"
      "  g := work[int](1)\n"
      "  h := x.m(1)\n"
      "  i := x.v\n"
      "  j := s[0]\n"
      "  k := s[1:2]\n"
      "  l := []int{1, 2}\n"
      "  m := map[string]int{\"a\": 1}\n"
      "  o := *x\n"
      "  p := []u8(e)\n"
      "  q := chan[int](1)\n"
      "  r := Box[T, int]\n"
      "  u := freeze(l)\n"
      "  v := T\n"
      "  t := chan[int]\n"
      "  w := work(1) or return\n"
      "  b += 3\n"
      "  return nil\n"
      "  work(1)\n"
      "  defer work(2)\n"
      "  thread work(3)\n"
      "  if b > 1 { b = 2 } else { b = 3 }\n"
      "  for b < 9 { b = b + 1 }\n"
      "  for y in l { b = y }\n"
      "  arena shared z { b = 4 }\n"
      "  select {\n"
      "  case n := c.receive() { b = n }\n"
      "  } or return\n"
      "}\n";
  testing::Checked c = testing::checkEn(src);
  // Only a parse error stops the test. The fixture is there to hold every kind of node, not to
  // check without errors: work[int](1), for one, passes a type argument to a function that takes
  // none.
  ASSERT_EQ(c.parseErr, "");
  Fn* f = c.fn("f");
  ASSERT_NE(f, nullptr);
  // Nodes only the checker makes: an address, a box and a zero value.
  Pool& pool = *c.pool;
  auto* ad = pool.make<Addr>();
  ad->X = pool.make<Name>();
  auto* bx = pool.make<Box>();
  bx->X = ad;
  auto* z = pool.make<Zero>();
  z->Type = pool.make<Type>();
  auto* ex = pool.make<ExprStmt>();
  // One binary expression holds all three, so a single statement added to the body makes them
  // reachable.
  auto* bin = pool.make<Binary>();
  bin->L = bx;
  bin->R = z;
  ex->X = bin;
  f->Body.push_back(ex);

  checker k;
  k.pool = &pool;
  // With nothing to substitute, T stays T and both walks must match step by step; an argument such
  // as []int would add nodes to the copy.
  Fn* copy = k.substFn(f, {});
  nodeWalk a, b;
  a.fn(f);
  b.fn(copy);
  // This must hold for the address check below to mean much, since a copy that dropped a subtree
  // would share nothing from it either.
  EXPECT_EQ(a.kinds, b.kinds);
  std::set<int> kinds(a.kinds.begin(), a.kinds.end());
  // A kind placed after ChanOpen in the enum is not asked for here until this bound moves.
  for (int kind = 0; kind <= static_cast<int>(ExprKind::ChanOpen); kind++) {
    EXPECT_TRUE(kinds.count(kind)) << "expression kind " << kind << " not in the fixture";
  }
  for (int kind = 0; kind <= static_cast<int>(StmtKind::SelectStmt); kind++)
    EXPECT_TRUE(kinds.count(100 + kind)) << "statement kind " << kind << " not in the fixture";
  std::set<const void*> orig(a.nodes.begin(), a.nodes.end());
  // A shared node would let a change made in one copy show up in the template.
  for (const void* p : b.nodes) EXPECT_FALSE(orig.count(p));
}

TEST(TemplateAllow, MissingType) {
  Map<std::string, std::string> params;
  StructMap structs;
  IfaceMap ifaces;
  // The message text is compared below, so the language is fixed to English.
  msg::With("en", [&] {
    auto e = allowType("t.kv", nullptr, false, params, structs, ifaces);
    // Leaves only the lambda on failure, which is enough because the reads of e are inside it too.
    ASSERT_TRUE(e.has_value());
    // With no type there is no position to report, so line and column are both 0.
    EXPECT_EQ(e->Line, 0);
    EXPECT_EQ(e->Col, 0);
    EXPECT_EQ(e->Msg, "missing type");
  });
}

}  // namespace
}  // namespace kiv::kv
