// The parser record shared by the parser's files: state, small operations, grammar rules.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "kv/bigstack.h"
#include "kv/syntax/ast.h"
#include "kv/syntax/error.h"
#include "kv/syntax/lex.h"
#include "kv/syntax/parse.h"
#include "kv/syntax/token.h"
#include "msg/msg.h"

namespace kiv::kv {

// The first-error unwind: thrown after the error is recorded, caught only by Parse and by
// the speculative read of genericBracket.
struct Bailout {};

class Parser {
 public:
  Parser(std::string path, TokenReader& toks, Pool& pool)
      : path_(std::move(path)), toks_(toks), pool_(pool) {}

  File* parseFile();
  const std::optional<Error>& err() const { return err_; }
  // Where the last Bailout was thrown from, for clearUnwound where it is caught.
  const void* thrownAt() const { return thrownAt_; }

 private:
  // ---- state and small operations (parse.cpp) ----
  std::string path_;
  TokenReader& toks_;
  size_t i_ = 0;
  Kind kind_ = Kind::Eof;  // token i_'s, read on every test of the current token
  std::optional<Error> err_;
  Pool& pool_;
  mutable const void* thrownAt_ = nullptr;
  // Token i_ and the end of the reader's window as last seen, so that the tokens up to there
  // are read with no call. The window moves only when the reader lexes more or forgets, and
  // every call that may do so reads both again before anything else.
  mutable const Tok* at_ = nullptr;
  mutable const Tok* end_ = nullptr;
  void sync() const {
    at_ = toks_.get(i_);
    end_ = toks_.windowEnd();
  }
  // Whether token j lies in the window as last seen (never when j is before i_).
  bool seen(size_t j) const { return j - i_ < static_cast<size_t>(end_ - at_); }

  // Token j, which exists: i_ only ever moves onto tokens that do.
  const Tok& tok(size_t j) const {
    if (seen(j)) return at_[j - i_];
    return tokAhead(j);
  }
  const Tok& tokAhead(size_t j) const;
  // Whether token j exists.
  bool has(size_t j) const { return seen(j) || hasAhead(j); }
  bool hasAhead(size_t j) const;
  // The lexer failed ahead: its error is the file's, whatever is parsed now.
  [[noreturn]] void lexFailed() const {
    thrownAt_ = stackMark();
    throw Bailout{};
  }
  const Tok& cur() const { return tok(i_); }
  bool at(Kind k) const { return kind_ == k; }
  // Makes token j, which exists, the current one.
  void moveTo(size_t j) {
    const Tok& t = tok(j);
    kind_ = t.Kind;
    i_ = j;
    at_ = &t;
  }
  bool accept(Kind k);
  // Moves onto the next token, if there is one. Inline: the rules call it on every token.
  void next() {
    if (end_ - at_ > 1) {
      at_++;
      i_++;
      kind_ = at_->Kind;
    } else {
      nextAhead();
    }
  }
  void nextAhead();
  void skipNL() {
    while (at(Kind::Newline)) next();
  }
  Tok peek() const;
  Tok ahead(size_t n) const;
  // Inline: the rules call it on nearly every other token; the failure is out of line.
  void expect(Kind k) {
    if (!at(k)) expectFailed(k);
    next();
  }
  [[noreturn]] void expectFailed(Kind k);
  Tok expectIdent() {
    if (!at(Kind::Name)) identFailed();
    Tok t = cur();
    next();
    return t;
  }
  [[noreturn]] void identFailed();

  template <class... A>
  [[noreturn]] void failAt(Pos pos, std::string_view format, const A&... args) {
    if (!err_) err_ = Error{path_, pos.Line, pos.Col, msg::Fmt(format, args...)};
    thrownAt_ = stackMark();
    throw Bailout{};
  }
  template <class... A>
  [[noreturn]] void failf(std::string_view format, const A&... args) {
    failAt(cur().pos(), format, args...);
  }

  template <class T>
  T* make() {
    return pool_.make<T>();
  }
  // The token's text, shared in the pool.
  Text text(const Tok& t) { return pool_.text(t.Lit()); }

  // One level of nesting for as long as it lives; refused past maxNesting.
  int depth_ = 0;
  void deeper() {
    if (depth_ >= maxNesting) failf("imbrication trop profonde");
    depth_++;
  }
  struct Level {
    Parser& p;
    explicit Level(Parser& q) : p(q) { p.deeper(); }
    ~Level() { p.depth_--; }
    Level(const Level&) = delete;
    Level& operator=(const Level&) = delete;
  };
  // The links of one chain, each a level deeper than the one before, until the chain ends.
  struct Chain {
    Parser& p;
    int n = 0;
    explicit Chain(Parser& q) : p(q) {}
    ~Chain() { p.depth_ -= n; }
    Chain(const Chain&) = delete;
    Chain& operator=(const Chain&) = delete;
    void link() {
      p.deeper();
      n++;
    }
  };

  // Lists are gathered on a stack shared by the nested rules, then copied out at their exact
  // size: a vector grown one push at a time would allocate several times and waste its slack.
  // The guard gives the stack back to its mark, also when a rule throws.
  template <class T>
  struct Gather {
    std::vector<T>& stack;
    size_t mark;
    explicit Gather(std::vector<T>& s) : stack(s), mark(s.size()) {}
    ~Gather() { stack.resize(mark); }
    Gather(const Gather&) = delete;
    Gather& operator=(const Gather&) = delete;
    void push(T v) { stack.push_back(v); }
    bool empty() const { return stack.size() == mark; }
    std::vector<T> take() const {
      return std::vector<T>(stack.begin() + static_cast<std::ptrdiff_t>(mark), stack.end());
    }
  };
  std::vector<Expr*> exprs_;
  std::vector<Stmt*> stmts_;
  std::vector<Type*> types_;
  std::vector<Tok> names_;

  // ---- declarations (parse.cpp) ----
  Import importDecl();
  Struct* structDecl();
  Iface* ifaceDecl();
  Fn* decl();
  std::vector<TypeParam> typeParams();
  Param* receiver();
  struct Signature {
    std::vector<Param> Params;
    Type* Result = nullptr;
    bool Err = false;
    Pos Pair;
  };
  Signature signature();
  // The names are pushed on names_, above the caller's Gather mark.
  struct Group {
    kv::Type* Type = nullptr;
  };
  Group nameTypeList();
  void paramGroup(std::vector<Param>& out);
  void fieldGroup(std::vector<Field>& out);

  // ---- types and the bracket after a name (parse_type.cpp) ----
  Type* typ();
  std::vector<Type*> typeArgs();
  Type* keyedType(Pos pos, bool ptr, const std::string& name);
  Type* mapType(Pos pos);
  Expr* genericBracket(Name* name);
  bool readsAsIndex(const Type* t);

  // Outcome of each type-argument bracket read while a speculative read runs, by the index
  // of its "[": nested brackets are then never read twice, which keeps nested indexes and
  // erroneous nests linear. A bracket whose read threw stays not done.
  struct BracketRead {
    bool Done = false;
    size_t End = 0;
    std::vector<Type*> Types;
  };
  std::unordered_map<size_t, BracketRead> brackets_;
  std::unordered_map<const Type*, bool> readable_;
  int speculating_ = 0;

  // ---- statements (parse_stmt.cpp) ----
  std::vector<Stmt*> block();
  Stmt* stmt();
  Stmt* stmtForm();
  Stmt* forStmt();
  Stmt* forInPair(const Tok& forTok);
  Stmt* ifStmt();
  Stmt* arenaStmt();
  Stmt* threadStmt();
  Stmt* deferStmt();
  Stmt* selectStmt();
  SelectArm* selectArm();
  Stmt* returnStmt();
  Stmt* letStmt();
  Expr* value();

  // ---- expressions (parse_expr.cpp) ----
  Expr* expr();
  bool orReturnAhead() const;
  // A selector, an index or a call follows the operand.
  bool postfixAhead() const { return at(Kind::Dot) || at(Kind::LBrack) || at(Kind::LParen); }
  int infix();
  [[gnu::noinline]] int orInfix();
  Expr* prec(int min);
  Expr* unary();
  Expr* atom();
  Expr* primary();
  Expr* postfix(Expr* x);
  Expr* window(Expr* x, Pos pos, Expr* lo);
  Expr* mapExpr();
  Expr* sliceLit();
  std::vector<Expr*> argList();
  Expr* chanExpr();
  Expr* portExpr();
  Expr* freezeExpr();
};

// The base name of a channel expression: a name, or field selections from a name.
const Name* chanBase(const Expr* e);

}  // namespace kiv::kv
