// Drop functions, moves and the registration of owners: the C text, and programs with moves
// marked by hand where the checker's marks matter.
#include <gtest/gtest.h>

#include <deque>
#include <functional>

#include "emit_support.h"
#include "emitc/emit.h"
#include "emitc/emitter.h"
#include "msg/msg.h"

namespace kiv::emitc::testing {
namespace {

bool has(const std::string& s, const std::string& part) { return s.find(part) != std::string::npos; }

// Hand-made structures: fields given as (name, written type) with "chan" for chan[int], "*X"
// for a pointer to X, "[]X" for a slice of X, "entree" for a port, else a plain name.
struct tree {
  // Deques, because push_back leaves the addresses of existing elements valid. Types point at
  // their arguments and elements, and the unit's table points at the structures; a vector would
  // move them as it grew.
  std::deque<kv::Type> types;
  std::deque<kv::Struct> structs;
  unitTables u;

  // Inner types are stored before the type that points to them: "[]Inner" first stores Inner, then
  // the slice whose Elem points at it. A pointer takes no inner entry, just the Ptr flag and the
  // name after the star.
  kv::Type* type(const std::string& s) {
    kv::Type t;
    if (s == "chan" || s == "entree") {
      kv::Type arg;
      arg.Name = "int";
      types.push_back(arg);
      t.Name = s;
      t.Args.push_back(&types.back());
    } else if (s[0] == '*') {
      t.Ptr = true;
      t.Name = s.substr(1);
    } else if (s.rfind("[]", 0) == 0) {
      t.Elem = type(s.substr(2));
    } else {
      t.Name = s;
    }
    types.push_back(t);
    return &types.back();
  }
  // Field types carry only names, so a structure may mention one that is added later. The table
  // entry points at the copy held in the deque, not at the local.
  kv::Struct* add(const std::string& name, bool guard,
                  std::vector<std::pair<std::string, std::string>> fields) {
    kv::Struct s;
    s.Name = name;
    s.Guard = guard;
    for (auto& [n, t] : fields) s.Fields.push_back(kv::Field{n, type(t), {}});
    structs.push_back(s);
    u.structs[pkey("", name)] = &structs.back();
    return &structs.back();
  }
};

// The number in a drop's name is the length of the structure's name, as in kiv_drop_3_Tok. Each
// drop has a kiv_dropv twin taking void *, a form that fits where the element type is not known.
TEST(EmitDrops, DropFunctions) {
  struct row {
    const char* name;
    std::function<void(tree&)> build;
    const char* want;
  } rows[] = {
      {"a guard with integers frees only its arena",
       [](tree& t) {
         t.add("Tok", true, {{"n", "int"}, {"m", "int"}});
       },
       "static void kiv_drop_3_Tok(t_Tok *p) {\n    if (p == 0) return;\n    kiv_arena_free(&p->own);\n}\n\n"
       "static void kiv_dropv_3_Tok(void *p) {\n    kiv_drop_3_Tok(p);\n}\n\n"},
      {"a nested guard's drop comes first and is called before the holder's arena is freed",
       [](tree& t) {
         // Of these fields only the guard held by value is dropped through its holder; the
         // pointer, the slice and the plain structure add no line. Outer is added first, yet
         // Inner's function must come first in the text because Outer's calls it.
         t.add("Outer", true, {{"in", "Inner"}, {"p", "*Inner"}, {"xs", "[]Inner"}, {"pt", "Point"}});
         t.add("Inner", true, {{"n", "int"}});
         t.add("Point", false, {{"x", "int"}});
       },
       "static void kiv_drop_5_Inner(t_Inner *p) {\n    if (p == 0) return;\n    "
       "kiv_arena_free(&p->own);\n}\n\n"
       "static void kiv_dropv_5_Inner(void *p) {\n    kiv_drop_5_Inner(p);\n}\n\n"
       "static void kiv_drop_5_Outer(t_Outer *p) {\n    if (p == 0) return;\n    "
       "kiv_drop_5_Inner(&p->f_in);\n"
       "    kiv_arena_free(&p->own);\n}\n\n"
       "static void kiv_dropv_5_Outer(void *p) {\n    kiv_drop_5_Outer(p);\n}\n\n"},
      {"two channels are closed and freed in field order; a port is left alone",
       [](tree& t) {
         t.add("Pipe", true, {{"a", "chan"}, {"in", "entree"}, {"b", "chan"}});
       },
       "static void kiv_drop_4_Pipe(t_Pipe *p) {\n    if (p == 0) return;\n"
       "    kiv_chan_close(p->f_a);\n    kiv_chan_free(&p->f_a);\n"
       "    kiv_chan_close(p->f_b);\n    kiv_chan_free(&p->f_b);\n"
       "    kiv_arena_free(&p->own);\n}\n\n"
       "static void kiv_dropv_4_Pipe(void *p) {\n    kiv_drop_4_Pipe(p);\n}\n\n"},
      {"no guard structure, no drop function",
       [](tree& t) {
         t.add("Point", false, {{"x", "int"}});
       },
       ""},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    tree t;
    r.build(t);
    emitter e(t.u, false);
    std::string out;
    e.emitDrops(out, orderStructs(t.u.structs));
    EXPECT_EQ(out, r.want);
  }
}

TEST(EmitDrops, UnitWithoutGuardsHasNoDrops) {
  std::string u = unitOf("struct P {\n    n int\n}\nfunc main() int {\n    p := P\n    return p.n\n}\n");
  EXPECT_FALSE(has(u, "kiv_drop")) << u;
  u = unitOf("struct P garde {\n    n int\n}\nfunc main() int {\n    p := P\n    return p.n\n}\n");
  EXPECT_TRUE(has(u, "static void kiv_drop_1_P(t_P *p) {")) << u;
  // The result is saved in qtmp1 before p is dropped, so the return does not read a structure
  // already released.
  EXPECT_TRUE(has(u, "    kiv_drop_1_P(&v_p);\n    return qtmp1;")) << u;
}

TEST(EmitDrops, Registrations) {
  tree t;
  // Inner appears both by value and through a pointer. Only the value's channel is expected below,
  // as f_in.f_d; neither the pointer nor the port contributes.
  t.add("Pipe", true, {{"c", "chan"}, {"in", "Inner"}, {"p", "*Inner"}, {"port", "entree"}});
  t.add("Inner", true, {{"d", "chan"}, {"n", "int"}});
  kv::Type* pipe = t.type("Pipe");
  kv::Type* ch = t.type("chan");
  kv::Type* num = t.type("int");
  struct row {
    const char* name;
    std::function<void(emitter&)> act;
    std::vector<std::string> chans, stmts;
  } rows[] = {
      {"a guard local: its channels, nested ones included, and its drop",
       [](emitter& e) { e.noteDrop("g", "Pipe"); },
       {"v_g.f_c", "v_g.f_in.f_d"},
       {"    kiv_drop_4_Pipe(&v_g);\n"}},
      {"a channel local joins the channels", [](emitter& e) { e.noteDrop("c", "chan"); }, {"v_c"}, {}},
      {"the value of a pair result",
       [&](emitter& e) { e.noteDropOwned("qtmp3", pipe, true); },
       {"(qtmp3).v.f_c", "(qtmp3).v.f_in.f_d"},
       {"    kiv_drop_4_Pipe(&(qtmp3).v);\n"}},
      {"a plain guard result",
       [&](emitter& e) { e.noteDropOwned("qtmp1", pipe, false); },
       {"qtmp1.f_c", "qtmp1.f_in.f_d"},
       {"    kiv_drop_4_Pipe(&qtmp1);\n"}},
      {"a channel in a pair", [&](emitter& e) { e.noteDropOwned("qtmp2", ch, true); }, {"(qtmp2).v"}, {}},
      {"an integer result is nobody's", [&](emitter& e) { e.noteDropOwned("qtmp2", num, false); }, {}, {}},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    emitter e(t.u, true);
    // Registrations go to the innermost open frame, so one is opened by hand. Each row has a fresh
    // emitter, and nothing carries over from the row before.
    e.blocks.emplace_back();
    r.act(e);
    EXPECT_EQ(e.blocks.back().chans, r.chans);
    // Pipe holds an Inner, yet one drop statement is enough, since Pipe's drop function calls
    // Inner's. The channels, by contrast, are listed one by one at every depth.
    EXPECT_EQ(e.blocks.back().stmts, r.stmts);
  }
  // Without an open frame nothing is registered and nothing breaks.
  emitter e(t.u, true);
  e.noteDrop("g", "Pipe");
  e.noteDropOwned("qtmp0", pipe, false);
  EXPECT_TRUE(e.blocks.empty());
}

TEST(EmitDrops, StealAndElementDrops) {
  tree t;
  t.add("Pipe", true, {{"c", "chan"}});
  t.add("Point", false, {{"x", "int"}});
  emitter e(t.u, true);
  // steal returns the name of a new temporary and appends two statements to pre: copy the place,
  // then zero it. The second argument is the C type, which decides between a plain 0 for a pointer
  // and a compound literal for a structure.
  EXPECT_EQ(e.steal("v_c", "kiv_chan *"), "qtmp0");
  EXPECT_EQ(e.steal("(v_b).f_p", "t_Pipe"), "qtmp1");
  EXPECT_EQ(e.pre,
            "    kiv_chan * qtmp0 = v_c;\n    v_c = 0;\n"
            "    t_Pipe qtmp1 = (v_b).f_p;\n    (v_b).f_p = (t_Pipe){0};\n");
  struct row {
    const char* elem;
    const char* drop;
  } rows[] = {
      {"chan", "kiv_chan_drop_elem"},
      {"Pipe", "kiv_dropv_4_Pipe"},
      {"int", "0"},
      {"string", "0"},
      {"Point", "0"},
      {"*Pipe", "0"},
      {"[]Pipe", "0"},
      {"entree", "0"},
  };
  // The answer is the name of the function that drops one element held in a channel, or 0 when the
  // element owns nothing. Pointers, slices and ports give 0 even where they lead to a guard.
  for (const row& r : rows) EXPECT_EQ(e.chanDrop(t.type(r.elem)), r.drop) << r.elem;
}

// Parameters taken by value belong to the callee, which drops h and then the receiver before
// returning. The result already sits in qtmp1 by then.
TEST(EmitDrops, ParametersAndReceiver) {
  std::string u = unitOf(
      "struct G garde {\n    n int\n}\n"
      "func (me G) a(h G, p *G, k int) int {\n    return k\n}\n"
      "func (me *G) b(h G) int {\n    return 1\n}\n"
      "func main() int {\n    return 0\n}\n");
  EXPECT_TRUE(
      has(u, "    kiv_join(&qtmp0);\n    kiv_drop_1_G(&v_h);\n    kiv_drop_1_G(&v_me);\n    return qtmp1;"))
      << u;
  // A pointer receiver or parameter is not owned.
  EXPECT_EQ(count(u, "kiv_drop_1_G(&v_me)"), 2u) << u;
  // p is written *G, so the function drops h but not what p points to.
  EXPECT_EQ(count(u, "kiv_drop_1_G(&v_p)"), 0u) << u;
}

// Calls inside a condition produce guard values that no variable names, so the emitter must keep
// them in temporaries and drop them itself.
TEST(EmitDrops, ConditionOwnsItsResults) {
  std::string u = unitOf(
      "struct G garde {\n    n int\n}\nfunc mk() G {\n    g := G\n    return g\n}\n"
      "func main() int {\n    i := 0\n    for mk().n + i < 3 {\n        i = i + 1\n    }\n"
      "    ok := i > 5 && mk().n == 0\n    if ok {\n        return 1\n    }\n    return i\n}\n");
  // Released inside the loop once the test's value is taken.
  EXPECT_TRUE(has(u, "    while (1) {\n    t_G qtmp1 = q_mk();\n")) << u;
  // The drop stands between computing the test and acting on it, so the temporary is released both
  // when the loop goes on and when it breaks.
  EXPECT_TRUE(has(u, "    kiv_drop_1_G(&qtmp1);\n    if (!(qtmp3)) break;\n")) << u;
  // The skipped operand's temporary starts at zero and is filled where the call stands.
  EXPECT_TRUE(has(u, "    t_G qtmp5 = {0};\n")) << u;
  // i is 3 when this runs, so i > 5 is false and the call is skipped. The zero start gives the
  // temporary a defined value in that case; the comma expression fills it only if the right
  // operand is evaluated.
  EXPECT_TRUE(has(u, "(qtmp5 = q_mk(), qtmp5)")) << u;
  EXPECT_EQ(count(u, "kiv_drop_1_G(&qtmp1)"), 1u) << u;
}

// Sets Move on the nodes the checker's ownership flow marks in these programs.
template <class T>
T* nth(std::vector<kv::Stmt*>& body, size_t i) {
  // Statements count from 0, and at() throws if the index lies beyond the body. The indices used
  // below depend on the exact program text, so adding a statement there shifts them.
  return body.at(i)->as<T>();
}

// Searches the first file only and returns null when no declaration has the name.
kv::Fn* fnNamed(Prog& p, const std::string& name) {
  for (kv::Fn* fn : p.files[0]->Decls)
    if (fn->Name == name) return fn;
  return nullptr;
}

// Emits from the tree as it stands now, so Move marks set after annotate show in the text.
std::string emitted(Prog& p) {
  std::string out;
  msg::With("en", [&] { out = Emit(p.files); });
  return out;
}

TEST(EmitDrops, MarkedMoves) {
  // take(t.n, t): t.n is read before the move of t zeroes it.
  Prog p = annotate(
      {{"main.kv",
        "struct Tok garde {\n    n int\n}\nfunc take(k int, t Tok) int {\n    return k * 10 + t.n\n}\n"
        "func main() int {\n    t := Tok\n    t.n = 7\n    return take(t.n, t)\n}\n"}});
  ASSERT_EQ(p.err, "");
  kv::Fn* m = fnNamed(p, "main");
  // Statement 2 is the return, and argument 1 is the bare t; argument 0, t.n, only reads and stays
  // unmarked.
  nth<kv::Return>(m->Body, 2)->X->as<kv::Call>()->Args[1]->as<kv::Name>()->Move = true;
  std::string u = emitted(p);
  EXPECT_TRUE(has(u, "    intptr_t qtmp1 = (v_t).f_n;\n    t_Tok qtmp2 = v_t;\n    v_t = (t_Tok){0};\n"))
      << u;
  Ran r = buildRun(u);
  ASSERT_TRUE(r.built) << r.cc;
  // 7 * 10 + 7 = 77. Had t been zeroed before t.n was read, the first argument would be 0 and the
  // status 7.
  EXPECT_EQ(r.status, 77);

  // u := t, p := b.p and a by-value receiver: each place is zeroed where the value leaves.
  Prog q =
      annotate({{"main.kv",
                 "struct Tok garde {\n    n int\n}\nstruct Bag garde {\n    p Tok\n}\n"
                 "func (me Tok) val() int {\n    return me.n\n}\n"
                 "func main() int {\n    t := Tok\n    t.n = 3\n    u := t\n    b := Bag\n    b.p.n = 4\n"
                 "    p := b.p\n    return u.val() * 10 + p.n\n}\n"}});
  ASSERT_EQ(q.err, "");
  m = fnNamed(q, "main");
  // Statement 2 is u := t, a move of a whole variable; statement 5 is p := b.p, a move out of a
  // field, so that only the field is zeroed and not the rest of b.
  nth<kv::Let>(m->Body, 2)->X->as<kv::Name>()->Move = true;
  nth<kv::Let>(m->Body, 5)->X->as<kv::Select>()->Move = true;
  kv::Binary* sum = nth<kv::Return>(m->Body, 6)->X->as<kv::Binary>();
  // The sum's left side is the product, and the product's left side is the call u.val().
  kv::MethCall* call = sum->L->as<kv::Binary>()->L->as<kv::MethCall>();
  // The receiver may sit in Recv or, when that is null, in X; the mark must go on the node that is
  // in use.
  kv::Expr* recv = call->Recv ? call->Recv : call->X;
  recv->as<kv::Name>()->Move = true;
  u = emitted(q);
  EXPECT_TRUE(has(u, "    t_Tok qtmp1 = v_t;\n    v_t = (t_Tok){0};\n")) << u;
  EXPECT_TRUE(has(u, "    t_Tok qtmp3 = (v_b).f_p;\n    (v_b).f_p = (t_Tok){0};\n")) << u;
  EXPECT_TRUE(has(u, "    t_Tok qtmp5 = v_u;\n    v_u = (t_Tok){0};\n")) << u;
  r = buildRun(u);
  ASSERT_TRUE(r.built) << r.cc;
  // u.val() gives 3 and p.n gives 4, so 3 * 10 + 4 = 34: both values survive the zeroing of the
  // places they came from.
  EXPECT_EQ(r.status, 34);
}

}  // namespace
}  // namespace kiv::emitc::testing
