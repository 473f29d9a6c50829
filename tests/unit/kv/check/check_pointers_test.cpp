// Pointers seen from inside the checker record: which types reach channels, the bindings and
// incoming marks of pointer parameters, dereferences the flow cannot follow, and releases.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "check_util.h"
#include "kv/check/checker.h"
#include "kv/check/path.h"
#include "kv/syntax/parse.h"
#include "msg/msg.h"

namespace kiv::kv {
namespace {

using pkg = testing::Record;

std::vector<std::string> incomingOf(const pkg& p) {
  std::vector<std::string> out;
  for (const auto& [k, v] : *p.c.incoming)
    if (v) out.push_back(k);
  return out;
}

const char* structs =
    "struct B {\n  c chan[int]\n}\n"
    "struct A {\n  b B\n}\n"
    "struct P {\n  b *B\n}\n"
    "struct Q {\n  p P\n}\n"
    "struct S {\n  c chan[int]\n  next *S\n}\n"
    "struct Z {\n  n int\n}\n"
    "struct H {\n  q *chan[int]\n  n int\n}\n";

typ named(const std::string& n, bool ptr = false) {
  typ t;
  t.name = n;
  t.ptr = ptr;
  return t;
}

typ chanInt() {
  typ t = named("chan");
  t.args.push_back(named("int"));
  return t;
}

TEST(CheckPointers, ReachesChan) {
  pkg p(structs);
  ASSERT_EQ(p.parseErr, "");
  typ sliceOfChan;
  sliceOfChan.elem = std::make_shared<typ>(chanInt());
  typ mapOfPtr;
  mapOfPtr.key = std::make_shared<typ>(named("int"));
  mapOfPtr.elem = std::make_shared<typ>(named("B", true));
  struct row {
    const char* name;
    typ t;
    bool drops;
    bool reaches;
  };
  std::vector<row> rows = {
      {"a channel", chanInt(), true, true},
      {"a structure holding one by value two levels down", named("A"), true, true},
      {"a structure holding only a pointer to one", named("P"), false, true},
      {"a pointer field under a by-value field", named("Q"), false, true},
      // A pointer is tested by the pointers of what it points to, not by its by-value channels.
      {"a pointer to a channel structure", named("B", true), false, false},
      {"a pointer to a structure reaching one", named("P", true), false, true},
      {"a slice of channels", sliceOfChan, false, false},
      {"a map of pointers", mapOfPtr, false, false},
      {"integers only", named("Z"), false, false},
      {"a field pointing at a channel", named("H"), false, true},
  };
  // Asked afresh and then with the answers kept, twice each: kept answers are the walk's.
  for (bool kept : {false, true}) {
    p.c.chanKept->on = kept;
    for (int round = 0; round < 2; round++)
      for (const row& r : rows) {
        EXPECT_EQ(p.c.dropsChan(r.t), r.drops) << r.name << (kept ? " (kept)" : "");
        EXPECT_EQ(p.c.reachesChan(r.t), r.reaches) << r.name << (kept ? " (kept)" : "");
      }
  }
}

// A kept answer about a structure is dropped when the table changes under it, even by a
// direct insert, and is not kept while an instance is still being filled in.
TEST(CheckPointers, KeptChanAnswersFollowTheTable) {
  pkg p(structs);
  ASSERT_EQ(p.parseErr, "");
  p.c.chanKept->on = true;
  Struct* b = p.c.pkgStructs->at("B");
  p.c.pkgStructs->erase("B");
  EXPECT_FALSE(p.c.dropsChan(named("A")));
  EXPECT_FALSE(p.c.reachesChan(named("P")));
  (*p.c.pkgStructs)["B"] = b;
  EXPECT_TRUE(p.c.dropsChan(named("A")));
  EXPECT_TRUE(p.c.reachesChan(named("P")));

  Struct* z = p.c.pkgStructs->at("Z");
  (*p.c.instKeys)["Z"] = true;
  EXPECT_FALSE(p.c.dropsChan(named("Z")));
  z->Fields.push_back(Field{});
  z->Fields.back().Name = "c";
  z->Fields.back().Type = p.c.pkgStructs->at("B")->Fields[0].Type;
  p.c.instKeys->erase("Z");
  EXPECT_TRUE(p.c.dropsChan(named("Z")));
}

TEST(CheckPointers, ParamBindingsAndIncoming) {
  pkg p(std::string(structs) + "func f(p *S, q *chan[int], z *Z, h *H, v S) {\n}\n");
  ASSERT_EQ(p.parseErr, "");
  p.prepare("f");
  const auto& b = *p.c.ptrBinds;
  ASSERT_TRUE(b.count("p"));
  EXPECT_EQ(b.at("p").root, "p");
  EXPECT_EQ(b.at("p").slot, "p");
  EXPECT_FALSE(b.at("p").chanBorrow);
  ASSERT_TRUE(b.count("q"));
  EXPECT_EQ(b.at("q").slot, "q");
  EXPECT_TRUE(b.at("q").chanBorrow);
  EXPECT_FALSE(b.count("z"));
  EXPECT_TRUE(b.count("h"));
  EXPECT_FALSE(b.count("v"));
  // p.next is reached while S is walked already: nothing deeper is marked; q, a borrowed
  // channel, is marked nowhere; v, a structure value holding a channel, carries the caller's.
  EXPECT_EQ(incomingOf(p), (std::vector<std::string>{"h.q", "p.c", "p.next.c", "v.c", "v.next.c"}));
}

// The dereference that the first statement of a function declares from.
Deref* firstDeref(pkg& p, const std::string& fn) {
  Stmt* s = p.fn(fn)->Body[0];
  if (Let* l = as<Let>(s)) return as<Deref>(l->X);
  return nullptr;
}

TEST(CheckPointers, UntracedAndReleased) {
  struct row {
    const char* fn;
    const char* bindR;  // a binding of the local r to this slot, "" for none
    bool untraced;
    int errors;
  };
  std::vector<row> rows = {
      {"borrowed", "", true, 1},
      {"local", "", true, 1},
      {"local", "c", false, 0},
      {"self", "", false, 0},
  };
  for (const row& r : rows) {
    pkg q(std::string(structs) +
          "func borrowed(q *chan[int]) {\n  c := *q\n}\n"
          "func local(q *chan[int]) {\n  c := *r\n}\n"
          "func self(s *S) {\n  t := *s\n}\n");
    q.prepare(r.fn);
    (*q.c.vars)["r"] = [] {
      typ t = chanInt();
      t.ptr = true;
      return t;
    }();
    if (*r.bindR) {
      ptrBind b;
      b.root = r.bindR;
      b.slot = r.bindR;
      (*q.c.ptrBinds)["r"] = b;
    }
    Deref* d = firstDeref(q, r.fn);
    ASSERT_NE(d, nullptr) << r.fn;
    if (std::string(r.fn) != "self") d->Type = chanInt().ast(q.pool);
    EXPECT_EQ(q.c.untracedDeref(d), r.untraced) << r.fn << " " << r.bindR;
    msg::With("en", [&] { q.c.releaseDeref(d, d->Pos); });
    EXPECT_EQ(q.errs().size(), static_cast<size_t>(r.errors)) << r.fn << " " << r.bindR;
    if (r.errors) {
      EXPECT_EQ(q.errs()[0], "t.kv:" + std::to_string(Pos(d->Pos).Line) + ":" +
                                 std::to_string(Pos(d->Pos).Col) + ": the pointer does not escape");
    }
  }
}

TEST(CheckPointers, ReleaseOfParamPointeeLogsOnce) {
  pkg p(std::string(structs) + "func self(s *S) {\n  t := *s\n}\n");
  ASSERT_EQ(p.parseErr, "");
  p.prepare("self");
  Deref* d = firstDeref(p, "self");
  ASSERT_NE(d, nullptr);
  msg::With("en", [&] {
    p.c.releaseDeref(d, d->Pos);
    p.c.releaseDeref(d, d->Pos);
  });
  EXPECT_TRUE(p.errs().empty());
  size_t moves = 0;
  for (const ChanOp& op : *p.c.chanOps) moves += op.Kind == ChanOp::Move && op.Param == 0 && op.Path.empty();
  EXPECT_GE(moves, 2u);
  EXPECT_EQ(p.fn("self")->ChanCloses.size(), 1u);
}

}  // namespace
}  // namespace kiv::kv

namespace kiv::kv {
namespace {

// A pointer stored through an alias binds the slot the alias points at, so every name of that
// slot sees the store: once the pointee moves, a read through the other name is refused.
TEST(CheckPointers, StoreThroughAliasBindsTheSlot) {
  pkg p(
      "struct G garde {\n  n int\n}\n"
      "struct S {\n  g *G\n}\n"
      "func sink(g G) int {\n  return g.n\n}\n"
      "func f(g1 G) int {\n  s1 := S\n  p := *S\n  p = s1\n  p.g = g1\n  h := sink(g1)\n  return "
      "s1.g.n\n}\n");
  ASSERT_EQ(p.parseErr, "");
  Fn* f = p.fn("f");
  msg::With("en", [&] {
    p.c.prepare(f);
    for (size_t i = 0; i < f->Body.size(); i++) {
      p.c.stmt(f->Body[i]);
      // The binding that p = s1 makes, built by hand here.
      if (i == 2) {
        ptrBind b;
        b.root = "s1";
        b.slot = "s1";
        (*p.c.ptrBinds)["p"] = b;
      }
      // The store p.g = g1 binds the slot it writes to g1; that binding is built by hand too.
      if (i == 3) {
        ptrBind b;
        b.root = "g1";
        b.slot = "g1";
        (*p.c.ptrBinds)[p.c.canonIndex("p.g")] = b;
      }
    }
  });
  EXPECT_EQ(p.c.canonIndex("p.g"), "s1.g");
  EXPECT_EQ(p.errs(), (std::vector<std::string>{"t.kv:16:13: moved guard", "t.kv:16:15: moved guard"}));
}

TEST(CheckPointers, ElementTails) {
  struct row {
    const char* s;
    bool tail;
    bool keep;
  };
  std::vector<row> rows = {
      {"[][].f", true, false}, {"[].f[]", false, false}, {"[]x", false, false},   {"[]", true, false},
      {"", false, false},      {"s[].f", false, true},   {"s.f[]", false, false}, {"s[][].f.g", false, true},
  };
  for (const row& r : rows) {
    EXPECT_EQ(indexTail(r.s), r.tail) << r.s;
    EXPECT_EQ(keepIndexPath(r.s), r.keep) << r.s;
  }
}

TEST(CheckPointers, IndexSlotAndElemKey) {
  pkg p(std::string(structs) + "func f(s []*B, n []int, m [][]*S) {\n}\n");
  ASSERT_EQ(p.parseErr, "");
  p.prepare("f");
  auto r = p.c.indexSlot("s[].c");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->param, 0);
  EXPECT_EQ(r->tail, "[].c");
  EXPECT_EQ(r->slot, "s[].c");
  EXPECT_FALSE(p.c.indexSlot("n[]"));
  EXPECT_FALSE(p.c.indexSlot("s.f[]"));
  EXPECT_TRUE(p.c.indexSlot("m[][].next"));

  ptrBind b;
  b.root = "s";
  b.slot = "s[]";
  (*p.c.ptrBinds)["x"] = b;
  EXPECT_EQ(p.c.elemKey("s[].p"), std::make_pair(std::string("s[]"), std::string(".p")));
  EXPECT_EQ(p.c.elemKey("x.p"), std::make_pair(std::string("s[]"), std::string(".p")));
  EXPECT_EQ(p.c.elemKey("x"), std::make_pair(std::string("s[]"), std::string("")));
  EXPECT_EQ(p.c.canonIndex("x.p"), "s[].p");
  EXPECT_EQ(p.c.canonIndex("x"), "x");
}

TEST(CheckPointers, AggregateHeaders) {
  checker c;
  auto bind = [&](const std::string& k, const std::string& s) {
    ptrBind b;
    b.slot = s;
    (*c.ptrBinds)[k] = b;
  };
  bind("a[]", "b[]");
  bind("b[]", "a[]");
  EXPECT_EQ(c.aggregateHeaders("a[]"), (std::vector<std::string>{"b[]"}));
  for (int i = 0; i < 10; i++) bind("c" + std::to_string(i) + "[]", "c" + std::to_string(i + 1) + "[]");
  EXPECT_EQ(c.aggregateHeaders("c0[]").size(), 8u);
  EXPECT_EQ(c.aggregateHeaders("c0[]").back(), "c8[]");
  EXPECT_TRUE(c.aggregateHeaders("c0").empty());
}

}  // namespace
}  // namespace kiv::kv

namespace kiv::kv {
namespace {

TEST(CheckPointers, EachPtrField) {
  pkg p(
      "struct B {\n  c chan[int]\n  q *chan[int]\n}\n"
      "struct T {\n  q *chan[int]\n  b *B\n  n *int\n  c chan[int]\n  in I\n}\n"
      "struct I {\n  r *B\n}\n");
  ASSERT_EQ(p.parseErr, "");
  std::vector<std::string> got;
  std::set<std::string> visited;
  p.c.eachPtrField(
      "d", "s", visited, [&](const std::string& d, const std::string& s) { got.push_back(d + "=" + s); },
      named("T"));
  // b's own pointer field q is not walked: the fields of a pointee are not entered.
  EXPECT_EQ(got, (std::vector<std::string>{"d.q=s.q", "d.b=s.b", "d.in.r=s.in.r"}));
  EXPECT_TRUE(visited.empty());
}

}  // namespace
}  // namespace kiv::kv
