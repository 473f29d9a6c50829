// The emission record of the C back end: unit-wide tables, block frames, per-function state.
#pragma once

#include <bit>
#include <cstdint>
#include <deque>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kv/syntax/ast.h"
#include "kv/syntax/written.h"

namespace kiv::emitc {

// A lowered expression: its C text, and whether a later impure operand can no longer change
// it (a temporary, a literal, a constant).
struct Low {
  std::string text;
  bool settled = false;
};

// One open block of the function being lowered: what leaving it must do.
struct blockFrame {
  std::vector<std::string> stmts;  // exit statements, whole C lines, in registration order
  std::string arena;               // a kiv_arena * to free at the end, or empty
  bool join = false;
  std::string group;               // the block's kiv_group variable, or empty
  std::vector<std::string> chans;  // kiv_chan * lvalues the block owns
};

// The key of a declaration in the unit-wide tables. The separator cannot occur in a name or
// a prefix, so a root declaration never meets an imported one.
std::string pkey(std::string_view pkg, std::string_view name);

// A yes or no kept for each expression node asked about: open addressing over the node's
// address, with the answer in its low bit (nodes are aligned), so that a long chain whose
// every node is asked costs no allocation per node.
class exprMarks {
 public:
  // 0 no, 1 yes, -1 not asked yet.
  int find(const kv::Expr* e) const {
    if (slots.empty()) return -1;
    uintptr_t k = reinterpret_cast<uintptr_t>(e);
    for (size_t i = at(k);; i = (i + 1) & (slots.size() - 1)) {
      uintptr_t s = slots[i];
      if (s == 0) return -1;
      if ((s & ~uintptr_t{1}) == k) return static_cast<int>(s & 1);
    }
  }
  // A node already there keeps its first answer.
  void add(const kv::Expr* e, bool yes) {
    if (2 * (used + 1) > slots.size()) grow();
    used += put(reinterpret_cast<uintptr_t>(e) | (yes ? 1 : 0));
  }

 private:
  size_t at(uintptr_t k) const { return static_cast<size_t>(((k >> 4) * 0x9E3779B97F4A7C15ull) >> shift); }
  bool put(uintptr_t s) {
    uintptr_t k = s & ~uintptr_t{1};
    size_t i = at(k);
    for (; slots[i] != 0; i = (i + 1) & (slots.size() - 1))
      if ((slots[i] & ~uintptr_t{1}) == k) return false;
    slots[i] = s;
    return true;
  }
  void grow() {
    std::vector<uintptr_t> old(slots.empty() ? 64 : 2 * slots.size(), 0);
    old.swap(slots);
    shift = 64 - static_cast<int>(std::bit_width(slots.size()) - 1);
    for (uintptr_t s : old)
      if (s != 0) put(s);
  }
  std::vector<uintptr_t> slots;
  size_t used = 0;
  int shift = 64;
};

// Tables made once per unit and shared by every emitter of it.
struct unitTables {
  std::string help;                          // helper section
  std::map<std::string, std::string> pairs;  // map helper sets by key and value C types
  std::map<std::string, std::string> boxes;  // method tables by (prefix, structure, interface)
  std::map<std::string, kv::Fn*> funcs;      // functions without receiver
  std::map<std::string, std::map<std::string, kv::Fn*>> meths;  // methods by receiver type
  std::map<std::string, kv::Struct*> structs;
  std::map<std::string, kv::Iface*> ifaces;
  std::set<std::string> taken;  // names of all extern functions, which
                                // Kiv's own C names never take
  std::map<std::string, std::string> mangles;
  std::set<std::string> pairSeen;
  int goSeq = 0;
  bool lib = false;

  // Extern functions of imported packages, keyed by their package: their own Pkg is empty like
  // the root's, so they are kept apart from the root's functions of the same name.
  std::map<std::string, kv::Fn*> pkgExterns;
  // The C name cores of structures, functions and interfaces by package key. A core is the
  // prefix and the C part joined; one that another declaration already took gets a suffix, so
  // distinct declarations never share a C name.
  std::map<std::string, std::string> typeCores, fnCores, ifaceCores;
  std::set<std::string> usedTypeCores, usedFnCores, usedIfaceCores;
  // Pair type names by value C type, made unique the same way.
  std::map<std::string, std::string> pairNames;
  std::set<std::string> usedPairNames;
  // Whether each expression node asked about so far may run code or fault (impure); only
  // looked up, never walked, so its order reaches nothing.
  exprMarks impure;
  // Types made up by kivType; a deque keeps their addresses.
  std::deque<kv::Type> types;
};

// The emitter: one per function body, one for the unit-level sections.
struct emitter {
  emitter(unitTables& u, bool function) : u(u), hasFrame(function) {}

  unitTables& u;
  std::string b;                          // the function's body text
  bool hasFrame;                          // hoisted declarations go to frame (else to pre)
  std::string frame;                      // hoisted declarations
  std::string pre;                        // pre-statements of the statement being lowered
  std::string path;                       // file of the function being lowered
  mutable std::string quoted, quotedFor;  // path as C string text, and the path it was made of
  std::vector<blockFrame> blocks;
  kv::Type* curResult = nullptr;
  bool curErr = false;
  std::string curPkg;
  int tmp = 0;
  bool inline_ = false;

  // A statement written ahead of an expression that is lowered in inline mode: the expression
  // can no longer be a lone C expression (the && / || lowering then takes another form).
  bool inlineBroken = false;
  // The function's arena for byte-slice conversions outside arena blocks and for literals
  // and boxes made in loops, freed at its exit.
  std::string convArena;
  // Slice and map literals and boxes evaluated again in later loop turns, whose value may be
  // kept: each evaluation takes its own storage from the function's arena.
  std::set<const kv::Expr*> loopLits;
  // A node already lowered (the target of x op= e, which is also the operator's left operand).
  const kv::Expr* reuseNode = nullptr;
  Low reuseLow;

  // ---- Names and C types ----
  std::string cpart(const std::string& pkg, const std::string& name) const;
  std::string typeCore(const std::string& pkg, const std::string& name) const;
  std::string fnCore(const std::string& pkg, const std::string& name) const;
  std::string tname(const std::string& name) const;
  std::string ctype(const kv::Type* t) const;
  std::string symbol(const kv::Fn* fn) const;
  std::string own(const std::string& name) const;  // name, or the first free suffix of it
  std::string methodSymbol(const std::string& pkg, const std::string& typeName,
                           const std::string& method) const;
  const kv::Type* kivType(const kv::Expr* e);
  std::string ctypeOf(const kv::Expr* e);
  std::string dropSym(const std::string& name) const;
  std::string dropVoid(const std::string& name) const;
  std::string ifaceTypeName(const std::string& name) const;
  std::string pairName(const kv::Type* t);
  kv::Struct* structOf(const std::string& name) const;
  const kv::Type* mkType(kv::Type t);

  // ---- Pairs, zero values, positions ----
  void declarePair(std::string& out, const kv::Type* t);
  std::string zeroC(const kv::Type* t) const;
  void line(kv::Pos pos);
  std::string atLit(kv::Pos pos) const;
  const std::string& quotedPath() const;

  // ---- Temporaries, purity and order ----
  std::string fresh();
  std::string spill(const std::string& ct, const std::string& text);
  std::string force(const std::string& ct, const std::string& text);
  void hoist(const std::string& decl);
  void preExec(const std::string& line);
  void preDecl(const std::string& line);
  bool impure(const kv::Expr* e) const;
  bool impureNode(const kv::Expr* e) const;
  bool chainImpure(const kv::Binary* bin) const;
  bool anyImpure(const std::vector<kv::Expr*>& es, size_t from) const;
  bool movedFrom(const std::vector<kv::Expr*>& es, size_t from);
  bool stable(const kv::Expr* e, const Low& l) const;
  bool fixedText(const Low& l) const;
  std::string seqFix(std::vector<std::string>& seq, const std::string& ct, const std::string& text);

  // ---- Block frames ----
  void pushFrame(const std::string& arena, bool join);
  void writeFrame(size_t i);
  void popFrame();
  void writeAllFrames();
  std::string frameSrc();
  std::string frameText(size_t i);

  // ---- Expressions ----
  Low expr(kv::Expr* e, bool top);
  Low binary(kv::Binary* bin, bool top);
  Low pureChain(kv::Binary* bin);
  Low selectExpr(kv::Select* s);
  Low derefExpr(kv::Deref* d);
  Low addrExpr(kv::Addr* a);
  std::string addrOf(kv::Expr* e);
  std::string zeroExpr(const kv::Type* t) const;

  // ---- Logic, equality, literals, conversions ----
  Low logic(kv::Binary* bin, bool top);
  bool simpleRight(const kv::Binary* bin) const;
  Low logicChain(kv::Binary* bin);
  std::string equal(kv::Binary* bin, const Low& l, const Low& r);
  std::pair<std::string, std::string> bindSide(const std::string& ct, const Low& side, bool imp);
  std::string equalBody(kv::Binary* bin, const kv::Type* t, const std::string& l, const std::string& r);
  std::string structEq(kv::Kind op, const std::string& l, const std::string& r, const kv::Struct* s,
                       int depth);
  Low strLit(const kv::StrLit* s);
  Low convertExpr(kv::Convert* c);

  // ---- Calls ----
  kv::Fn* findFunc(const std::string& pkg, const std::string& name) const;
  kv::Fn* findMeth(const std::string& pkg, const std::string& typeName, const std::string& name) const;
  bool builtin(const kv::Call* c, const char* name) const;
  Low callExpr(kv::Call* c, bool top);
  Low methCall(kv::MethCall* mc, bool top);
  std::string funcSymbol(const std::string& pkg, const std::string& name) const;
  std::string pkgFuncSymbol(const std::string& pkg, const std::string& name) const;
  std::string methodCallSym(const std::string& pkg, const std::string& typeName,
                            const std::string& name) const;
  Low invoke(const std::string& sym, kv::Expr* recv, bool byValue, const std::vector<kv::Expr*>& args,
             kv::Type* type, bool err, bool top);
  Low externCall(const kv::Fn* fn, const std::vector<kv::Expr*>& args, bool top);
  Low externInline(const kv::Fn* fn, const std::vector<kv::Expr*>& args);
  std::vector<std::string> externParts(const std::vector<kv::Param>& params,
                                       const std::vector<kv::Expr*>& args);

  // ---- Prototypes ----
  std::string proto(const kv::Fn* fn);
  std::vector<std::string> externParams(const std::vector<kv::Param>& params) const;

  // ---- Statements ----
  void stmt(kv::Stmt* s);
  void block(const std::vector<kv::Stmt*>& list);
  void arenaStmt(kv::ArenaStmt* s);
  void forIn(kv::ForIn* s);
  void flush();

  // ---- Returns, or return, defer ----
  void emitReturn(kv::Return* r);
  Low orReturn(kv::OrReturn* o);
  void deferStmt(kv::DeferStmt* d);
  std::string capture(kv::Expr* call);
  std::string captureInvoke(const std::string& sym, kv::Expr* recv, bool byValue,
                            const std::vector<kv::Expr*>& args);
  std::string captureArg(kv::Expr* a);
  std::string captureIface(kv::MethCall* mc);
  std::string captureExtern(const kv::Fn* fn, const std::vector<kv::Expr*>& args);
  Low errorExpr(kv::Call* c);
  bool errorValue(const kv::Expr* e);
  std::string failReturn(const std::string& e);

  // ---- Moves and drops ----
  bool isGuardType(const kv::Type* t) const;
  std::string guardName(const kv::Expr* e);
  std::string steal(const std::string& x, const std::string& ct);
  void noteDrop(const std::string& name, const std::string& typeName);
  void noteDropAt(const std::string& address, const std::string& typeName);
  void noteDropOwned(const std::string& x, const kv::Type* t, bool pair);
  void noteStructChans(const std::string& x, const kv::Type* t);
  Low ownGuard(Low l, const kv::Type* t, bool pair);
  void dropParams(const kv::Fn* fn);
  std::string chanDrop(const kv::Type* elem) const;
  void emitDrops(std::string& out, const std::vector<kv::Struct*>& ordered);

  // ---- Interfaces ----
  void emitIfaceType(std::string& out, const kv::Iface* iface);
  std::string sigResult(const kv::Sig& m);
  std::string ensureBox(const std::string& concrete, const std::string& iface);
  std::string wrap(const std::string& concrete, const std::string& iface, const kv::Sig& m);
  Low box(kv::Box* bx);
  Low ifaceCall(kv::MethCall* mc, bool top);

  // ---- Arena calls ----
  Low arenaCall(kv::MethCall* mc);
  Low arenaBytes(kv::Convert* c, const std::string& x);
  std::string ownPtr(kv::Expr* x, kv::Pos pos);

  // ---- Maps ----
  struct pairSet {
    std::string P, F, U;
  };
  pairSet ensurePair(const kv::Type* k, const kv::Type* v);
  Low mapLit(kv::MapLit* m);
  Low mapIndex(kv::Index* ix, bool addr);

  // ---- Literal storage ----
  bool noteLoopLits(const std::vector<kv::Stmt*>& body);
  std::string litStore(const kv::Expr* lit, const std::string& et, size_t n, kv::Pos pos, std::string& setup);

  // ---- Slices, indexing, len ----
  Low sliceLit(kv::SliceLit* s);
  Low sliceExpr(kv::SliceExpr* s);
  Low indexExpr(kv::Index* ix, bool addr);
  Low lenExpr(kv::Call* c);

  // ---- Channels and threads ----
  Low chanOpen(kv::ChanOpen* c);
  Low chanCall(kv::MethCall* mc);
  void forChan(kv::ForIn* s);
  void selectStmt(kv::SelectStmt* s);
  std::string captureChan(kv::MethCall* mc);
  std::string loadChan(const std::string& slot);
  std::string chanSend(kv::MethCall* mc, const std::string& ch, bool port);
  std::string chanRecv(kv::MethCall* mc, const std::string& ch, bool port);
  std::string sendValue(kv::Expr* a);
  std::string dropIfClosed(const std::string& s, const std::string& v, const std::string& ct,
                           const kv::Type* t);
  void ensureErrPair(const kv::Type* t);
  const kv::Type* elemOrInt(const kv::Type* t);
  void threadStmt(kv::ThreadStmt* s);
  // One field of a thread's argument block.
  struct spawnSpec {
    std::string expr, field, pass, kind;
  };
  spawnSpec spawnArg(kv::Pos pos, kv::Expr* e, const kv::Type* t);
  std::string copyText(kv::Pos pos, const std::string& v);
  void spawn(kv::Pos pos, const std::string& sym, kv::Expr* recv, const kv::Type* recvType,
             const kv::Type* result, const std::vector<kv::Expr*>& args, const std::vector<kv::Param>& params,
             bool err);
  void emitGo(const std::string& st, const std::string& entry, const std::string& sym, const kv::Type* result,
              bool err, const std::vector<spawnSpec>& specs);
  std::string emitGoCall(const std::string& call, const kv::Type* result, bool err);
};

// ---- Type tests on written types ----
bool isSeq(const kv::Type* t);                           // a slice or a map
bool isPlain(const kv::Type* t, std::string_view name);  // that name, no pointer, element or key
bool isPortType(const kv::Type* t);                      // entree[T] or sortie[T] held by value
bool isByteSlice(const kv::Type* t);                     // []u8
bool isSpan(const kv::Type* t);                          // string or []u8: two C values in externs
int spanKind(const kv::Type* t);                         // 2 for []u8, 1 for string, else 0

// Non-empty, only ASCII letters, digits and "_".
bool bareIdent(std::string_view s);
// The assignments of seq, in order, then text, as one comma expression (text alone when none).
std::string sequenced(const std::vector<std::string>& seq, const std::string& text);

// The inside of a C string literal: backslash, quote, control characters and "?" escaped.
std::string cString(std::string_view s);
// The translated text of a message key as a C string literal.
std::string faultQuote(std::string_view key);

// Definition order of structures: each after the structures it holds by value.
std::vector<kv::Struct*> orderStructs(const std::map<std::string, kv::Struct*>& structs);

}  // namespace kiv::emitc
