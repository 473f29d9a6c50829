// Names and C types of the back end: ctype, zero values, symbols, pairs, literals, temporaries.
#include <gtest/gtest.h>

#include "emitc/emitter.h"
#include "msg/msg.h"

namespace kiv::emitc {
namespace {

// A written type from a small notation: "*" prefix, "[]" prefix, "map[K]V", "chan[T]",
// "I:" prefix for an interface name.
struct types {
  // A deque keeps the addresses of its elements when it grows at the end. Element, key and
  // argument types are held as pointers into this pool, so a vector would leave them dangling. The
  // pool must also outlive the types it hands out.
  std::deque<kv::Type> pool;
  // Prefixes are stripped in a fixed order, the interface mark before the star, and at most one
  // star per level. For *chan[int] the star sets Ptr, then the rest becomes the name chan with int
  // as its one argument.
  kv::Type* of(std::string s) {
    kv::Type t;
    if (s.rfind("I:", 0) == 0) {
      t.Iface = true;
      s = s.substr(2);
    }
    if (s[0] == '*') {
      t.Ptr = true;
      s = s.substr(1);
    }
    // The slice and map forms must be tried before the general bracket form, which would otherwise
    // take map[string]int for a type named map.
    if (s.rfind("[]", 0) == 0) {
      t.Elem = of(s.substr(2));
    } else if (s.rfind("map[", 0) == 0) {
      // The key ends at the first closing bracket, so it can't contain brackets itself. In
      // map[string]int that bracket is at index 10, and substr(4, 6) gives string.
      size_t e = s.find(']');
      t.Key = of(s.substr(4, e - 4));
      t.Elem = of(s.substr(e + 1));
    } else if (s.find('[') != std::string::npos) {
      size_t b = s.find('[');
      t.Name = s.substr(0, b);
      // The last character is taken to be the closing bracket and is dropped: chan[int] has 9
      // characters with the bracket at 4, so substr(5, 3) gives int.
      t.Args.push_back(of(s.substr(b + 1, s.size() - b - 2)));
    } else {
      t.Name = s;
    }
    // Inner types are already in the pool by now. The address returned is that of the pooled copy,
    // since t itself ends with this call.
    pool.push_back(t);
    return &pool.back();
  }
};

// Member order matters: the emitter is built on u, so u must come first. The tables keep the
// addresses of point and pipe, which therefore live in the fixture beside them.
struct fixture {
  unitTables u;
  emitter e{u, true};
  kv::Struct point, pipe;
  fixture() {
    point.Name = "Point";
    pipe.Name = "Pipe";
    pipe.Guard = true;
    u.structs[pkey("", "Point")] = &point;
    u.structs[pkey("", "Pipe")] = &pipe;
  }
};

// int and bool share one C type, strings, errors, slices and maps share another, and the three
// channel forms share a third. A pointer type adds one star to the C type of what it points to.
TEST(EmitNames, CTypesAndZeroValues) {
  struct row {
    const char* type;
    const char* ctype;
    const char* zero;
  } rows[] = {
      {"int", "intptr_t", "(intptr_t)0"},
      {"bool", "intptr_t", "(intptr_t)0"},
      {"u8", "uint8_t", "(uint8_t)0"},
      {"string", "kiv_slice", "(kiv_slice){0, 0}"},
      {"error", "kiv_slice", "(kiv_slice){0, 0}"},
      {"[]int", "kiv_slice", "(kiv_slice){0, 0}"},
      {"map[string]int", "kiv_slice", "(kiv_slice){0, 0}"},
      {"arena", "kiv_arena *", "(kiv_arena *)0"},
      {"I:Shape", "kiv_iface", "(kiv_iface){0, 0}"},
      {"chan[int]", "kiv_chan *", "(kiv_chan *)0"},
      {"entree[int]", "kiv_chan *", "(kiv_chan *)0"},
      {"sortie[int]", "kiv_chan *", "(kiv_chan *)0"},
      {"Point", "t_Point", "(t_Point){0}"},
      {"*u8", "uint8_t *", "(uint8_t *)0"},
      {"*int", "intptr_t *", "(intptr_t *)0"},
      {"*bool", "intptr_t *", "(intptr_t *)0"},
      {"*chan[int]", "kiv_chan **", "(kiv_chan **)0"},
      {"*Point", "t_Point *", "(t_Point *)0"},
  };
  fixture f;
  types ts;
  for (const row& r : rows) {
    SCOPED_TRACE(r.type);
    // A fresh type is built for each call, so the answer has to come from the type's content and
    // not from its address.
    EXPECT_EQ(f.e.ctype(ts.of(r.type)), r.ctype);
    EXPECT_EQ(f.e.zeroC(ts.of(r.type)), r.zero);
  }
  // A missing type is treated as int rather than followed, so callers may pass null.
  EXPECT_EQ(f.e.ctype(nullptr), "intptr_t");
  EXPECT_EQ(f.e.zeroC(nullptr), "(intptr_t)0");
  // The Zero node's own forms: a structure declared with x := T gets a brace initialiser.
  EXPECT_EQ(f.e.zeroExpr(ts.of("Point")), "{0}");
  // Only a structure by value gets the bare brace; a pointer to one and an interface keep the same
  // text as zeroC.
  EXPECT_EQ(f.e.zeroExpr(ts.of("*Point")), "(t_Point *)0");
  EXPECT_EQ(f.e.zeroExpr(ts.of("I:Shape")), "(kiv_iface){0, 0}");
}

TEST(EmitNames, SymbolsAcrossPackages) {
  unitTables u;
  emitter e(u, true);
  kv::Param recv;
  recv.Name = "me";
  kv::Type pt;
  pt.Name = "Point";
  // The star of the receiver leaves no trace in the method's symbol, which is built from the type
  // name Point alone.
  pt.Ptr = true;
  recv.Type = &pt;
  kv::Fn norm, area, ext, inst;
  norm.Name = "norm";
  norm.Recv = &recv;
  area.Name = "Area";
  ext.Name = "so_somme";
  ext.Extern = true;
  inst.Name = "Box[int]";
  // An instance name holds brackets, which C identifiers can't, so its symbol is taken from this
  // table instead.
  u.mangles[pkey("", "Box[int]")] = "Box_int";
  EXPECT_EQ(e.symbol(&norm), "qm_5_Point_4_norm");
  // For a method the package prefix goes in front of the whole symbol, whereas for a plain
  // function it follows q_, as in q_p1aArea below.
  norm.Pkg = "p1a";
  EXPECT_EQ(e.symbol(&norm), "p1aqm_5_Point_4_norm");
  EXPECT_EQ(e.symbol(&area), "q_Area");
  // An extern must keep its name exactly, because the linker has to find it in C code written
  // elsewhere.
  EXPECT_EQ(e.symbol(&ext), "so_somme");
  EXPECT_EQ(e.symbol(&inst), "q_Box_int");
  // With this flag set, Area is emitted under its bare name, but once it belongs to package p1a it
  // is prefixed again.
  u.lib = true;
  EXPECT_EQ(e.symbol(&area), "Area");
  area.Pkg = "p1a";
  EXPECT_EQ(e.symbol(&area), "q_p1aArea");
  // Types and drop functions are qualified by the package being emitted. The length covers the
  // prefix too: p1aPipe has 7 letters, where plain Pipe has 4.
  e.curPkg = "p1a";
  EXPECT_EQ(e.tname("Point"), "t_p1aPoint");
  EXPECT_EQ(e.dropSym("Pipe"), "kiv_drop_7_p1aPipe");
  EXPECT_EQ(e.dropVoid("Pipe"), "kiv_dropv_7_p1aPipe");
  e.curPkg = "";
  EXPECT_EQ(e.dropSym("Pipe"), "kiv_drop_4_Pipe");
  EXPECT_EQ(e.ifaceTypeName("Shape"), "qi_5_Shape");
}

// Characters that can't stand in a C identifier turn into underscores, so the C types of *Point
// and of a structure named Point__ both come out as t_Point__. Two different pair types under one
// name would clash in C.
TEST(EmitNames, PairNamesAreInjective) {
  fixture f;
  types ts;
  kv::Struct odd;
  odd.Name = "Point__";
  f.u.structs[pkey("", "Point__")] = &odd;
  // int and bool are the same C type, so sharing one pair type is correct here and not a
  // collision.
  EXPECT_EQ(f.e.pairName(ts.of("int")), "qr_intptr_t");
  EXPECT_EQ(f.e.pairName(ts.of("bool")), "qr_intptr_t");
  EXPECT_EQ(f.e.pairName(ts.of("[]int")), "qr_kiv_slice");
  EXPECT_EQ(f.e.pairName(ts.of("chan[int]")), "qr_kiv_chan__");
  // The pointer is asked for first and so gets the plain name; the structure must then be given
  // another one.
  std::string ptr = f.e.pairName(ts.of("*Point")), val = f.e.pairName(ts.of("Point__"));
  EXPECT_EQ(ptr, "qr_t_Point__");
  EXPECT_NE(ptr, val);
  EXPECT_EQ(f.e.pairName(ts.of("Point__")), val);  // stable once given
}

TEST(EmitNames, StringLiteralsOfPathsAndFaults) {
  struct row {
    const char* in;
    const char* out;
  } rows[] = {
      {"main.kv", "main.kv"},        {"a\"b\\c", "a\\\"b\\\\c"}, {"x?\?/y", "x\\077\\077/y"},
      {"tab\there", "tab\\011here"}, {"nl\n1", "nl\\0121"},      {"caf\xc3\xa9", "caf\xc3\xa9"},
  };
  // Question marks are escaped so that two of them and a slash can't form a trigraph in the C
  // text. Octal escapes have three digits, so the 1 after a newline stays separate: \012 followed
  // by 1. UTF-8 bytes pass through unchanged.
  for (const row& r : rows) EXPECT_EQ(cString(r.in), r.out) << r.in;
  // The French text is the lookup key in either language; only the result differs.
  msg::With("en", [] { EXPECT_EQ(faultQuote("clé absente"), "\"key absent\""); });
  msg::With("fr", [] { EXPECT_EQ(faultQuote("clé absente"), "\"cl\xc3\xa9 absente\""); });
  unitTables u;
  emitter e(u, true);
  e.path = "d\"ir/m.kv";
  // A position of zero is still written out in a fault location, while line below emits nothing
  // for it, as C line numbers start at 1.
  EXPECT_EQ(e.atLit(kv::Pos{0, 0}), "\"d\\\"ir/m.kv:0:0\"");
  e.line(kv::Pos{0, 0});
  EXPECT_EQ(e.b, "");
  e.line(kv::Pos{3, 1});
  EXPECT_EQ(e.b, "#line 3 \"d\\\"ir/m.kv\"\n");
}

// pre collects statements that must run ahead of the expression being built. The two modes differ
// in whether a value is computed there or inside the expression.
TEST(EmitNames, TemporariesSkipExternNamesAndSpillByMode) {
  unitTables u;
  // Names already claimed by externs are skipped, so a temporary can't hide a function the program
  // calls.
  u.taken.insert("qtmp0");
  emitter e(u, true);
  EXPECT_EQ(e.fresh(), "qtmp1");
  EXPECT_EQ(e.fresh(), "qtmp2");
  EXPECT_EQ(e.spill("intptr_t", "x"), "qtmp3");
  EXPECT_EQ(e.pre, "    intptr_t qtmp3 = x;\n");
  e.pre.clear();
  // In inline mode only the declaration goes ahead; the assignment stays in the expression. The
  // value y is thus computed only if the expression is reached, as the right operand of a short
  // circuit requires.
  e.inline_ = true;
  EXPECT_EQ(e.spill("intptr_t", "y"), "(qtmp4 = y, qtmp4)");
  EXPECT_EQ(e.pre, "    intptr_t qtmp4;\n");
  e.pre.clear();
  // force computes the value ahead even in inline mode, and must leave the mode as it found it.
  EXPECT_EQ(e.force("intptr_t", "z"), "qtmp5");
  EXPECT_EQ(e.pre, "    intptr_t qtmp5 = z;\n");
  EXPECT_TRUE(e.inline_);
  emitter other(u, true);
  // Numbering restarts with another emitter, while the claimed names are shared through the unit.
  EXPECT_EQ(other.fresh(), "qtmp1");
}

TEST(EmitNames, ExternPrototypes) {
  unitTables u;
  emitter e(u, false);
  types ts;
  kv::Fn f;
  f.Name = "so_f";
  f.Extern = true;
  // An empty parameter list is written as void, because empty parentheses in older C declare
  // unspecified parameters.
  EXPECT_EQ(e.proto(&f), "extern void so_f(void)");
  // Strings and slices are split into a pointer and a length. The length of s takes the name
  // v_s_n, which the parameter s_n would also want, so that one becomes v_s_n_ with the length
  // v_s_n_n. Strings are passed as const, []u8 is not.
  f.Params = {{"s", ts.of("string"), {}},
              {"s_n", ts.of("string"), {}},
              {"b", ts.of("[]u8"), {}},
              {"k", ts.of("int"), {}}};
  f.Result = ts.of("string");
  EXPECT_EQ(
      e.proto(&f),
      "extern kiv_raw so_f(const uint8_t *v_s, intptr_t v_s_n, const uint8_t *v_s_n_, intptr_t v_s_n_n, "
      "uint8_t *v_b, intptr_t v_b_n, intptr_t v_k)");
  f.Params.clear();
  // An int result needs no special carrier, unlike the string above, which an extern returns as
  // kiv_raw instead of kiv_slice.
  f.Result = ts.of("int");
  EXPECT_EQ(e.proto(&f), "extern intptr_t so_f(void)");
  kv::Fn g;
  g.Name = "move";
  // In a method the receiver becomes the first C parameter. Err turns the int result into the pair
  // type, so value and error travel together.
  kv::Param me{"me", ts.of("*Point"), {}};
  g.Recv = &me;
  g.Params = {{"n", ts.of("int"), {}}};
  g.Result = ts.of("int");
  g.Err = true;
  EXPECT_EQ(e.proto(&g), "static qr_intptr_t qm_5_Point_4_move(t_Point *v_me, intptr_t v_n)");
}

}  // namespace
}  // namespace kiv::emitc
