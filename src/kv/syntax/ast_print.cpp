// Renders syntax trees as compact s-expressions for tests.
#include "kv/syntax/ast_print.h"

namespace kiv::kv {
namespace {

// Walks expression and statement nodes recursively and appends their text to one shared buffer,
// out. A compound node is opened with a parenthesis and a head word, its children follow with a
// space before each, and the closing parenthesis comes once the switch ends. The free functions
// below build a fresh Printer for each expression, statement or function, run it and return its
// buffer. Types are rendered apart from this by printType, which returns a string and calls back
// into typeArgs for generic arguments.
struct Printer {
  bool pos;
  std::string out;

  void at(Pos p) {
    if (pos) out += "@" + std::to_string(p.Line) + ":" + std::to_string(p.Col);
  }
  // Leaves a parenthesis open that the caller must close. The final append in expr and stmt does
  // this for nodes; select arms and printFn close their own.
  void open(const char* head, Pos p) {
    out += "(";
    out += head;
    at(p);
  }
  void sp() { out += " "; }
  // Writes the separating space itself, so callers add none. A null child still takes up a slot as
  // _, which keeps the operands after it in place.
  void opt(const Expr* e) {
    sp();
    if (e)
      expr(e);
    else
      out += "_";
  }
  void args(const std::vector<Expr*>& xs) {
    for (const Expr* x : xs) opt(x);
  }

  void expr(const Expr* e) {
    // Needed although opt also checks for null, because map keys and printExpr come here directly.
    if (!e) {
      out += "_";
      return;
    }
    switch (e->K) {
      case ExprKind::NilLit:
        // Atoms return instead of breaking, since they opened no parenthesis and must skip the
        // closing one after the switch.
        out += "nil";
        at(e->as<NilLit>()->Pos);
        return;
      case ExprKind::IntLit:
        out += e->as<IntLit>()->Val;
        at(e->as<IntLit>()->Pos);
        return;
      case ExprKind::BoolLit:
        out += e->as<BoolLit>()->Val ? "true" : "false";
        at(e->as<BoolLit>()->Pos);
        return;
      case ExprKind::StrLit:
        out += "\"" + e->as<StrLit>()->Val + "\"";
        at(e->as<StrLit>()->Pos);
        return;
      case ExprKind::Name:
        out += e->as<Name>()->Name;
        at(e->as<Name>()->Pos);
        return;
      case ExprKind::Binary: {
        auto* b = e->as<Binary>();
        // The temporary String lives until the call ends, and open copies the characters into out
        // before that, so the pointer does not dangle.
        open(String(b->Op).c_str(), b->Pos);
        opt(b->L);
        opt(b->R);
        break;
      }
      case ExprKind::Unary: {
        auto* u = e->as<Unary>();
        open(String(u->Op).c_str(), u->Pos);
        opt(u->X);
        break;
      }
      case ExprKind::Call: {
        auto* c = e->as<Call>();
        open("call", c->Pos);
        out += " " + c->Name;
        // The brackets appear only when type arguments were given, so a plain call prints as (call
        // f x) and a generic one as (call f[int] x).
        if (!c->TArgs.empty()) out += typeArgs(c->TArgs);
        args(c->Args);
        break;
      }
      case ExprKind::MethCall: {
        auto* m = e->as<MethCall>();
        open("meth", m->Pos);
        opt(m->X);
        out += " " + m->Name;
        args(m->Args);
        break;
      }
      case ExprKind::Select: {
        auto* s = e->as<Select>();
        open(".", s->Pos);
        opt(s->X);
        out += " " + s->Name;
        break;
      }
      case ExprKind::Index: {
        auto* x = e->as<Index>();
        open("index", x->Pos);
        opt(x->X);
        opt(x->I);
        break;
      }
      case ExprKind::SliceExpr: {
        auto* s = e->as<SliceExpr>();
        open("window", s->Pos);
        // All three slots are printed even when a bound is null: a window over x with only a high
        // bound of 5 gives (window x _ 5).
        opt(s->X);
        opt(s->Lo);
        opt(s->Hi);
        break;
      }
      case ExprKind::SliceLit: {
        auto* s = e->as<SliceLit>();
        open("slice", s->Pos);
        out += " " + printType(s->Elem);
        args(s->Elts);
        break;
      }
      case ExprKind::MapLit: {
        auto* m = e->as<MapLit>();
        open("map", m->Pos);
        out += " " + printType(m->Key) + " " + printType(m->Val);
        for (const MapElem& el : m->Elts) {
          out += " (";
          // The key goes through expr because the parenthesis just before it needs no space after
          // it; the value goes through opt to get its separator. An entry 1 to 2 prints as (1 2).
          expr(el.K);
          opt(el.V);
          out += ")";
        }
        break;
      }
      case ExprKind::Addr: {
        auto* a = e->as<Addr>();
        open("addr", a->Pos);
        opt(a->X);
        break;
      }
      case ExprKind::Deref: {
        auto* d = e->as<Deref>();
        open("deref", d->Pos);
        opt(d->X);
        break;
      }
      case ExprKind::Box: {
        auto* b = e->as<Box>();
        open("box", b->Pos);
        out += " " + b->Iface + " " + b->Concrete;
        opt(b->X);
        break;
      }
      case ExprKind::Convert: {
        auto* c = e->as<Convert>();
        open("convert", c->Pos);
        out += " " + printType(c->Type);
        opt(c->X);
        break;
      }
      case ExprKind::Zero: {
        auto* z = e->as<Zero>();
        open("zero", z->Pos);
        out += " " + printType(z->Type);
        break;
      }
      case ExprKind::TypeUse: {
        auto* t = e->as<TypeUse>();
        open("type", t->Pos);
        out += " " + printType(t->Type);
        break;
      }
      case ExprKind::TypeApp: {
        auto* t = e->as<TypeApp>();
        open("typeapp", t->Pos);
        out += " " + t->Name + typeArgs(t->Args);
        break;
      }
      case ExprKind::Freezed: {
        auto* f = e->as<Freezed>();
        open("freeze", f->Pos);
        opt(f->X);
        break;
      }
      case ExprKind::OrReturn: {
        auto* o = e->as<OrReturn>();
        open("or-return", o->Pos);
        opt(o->X);
        break;
      }
      case ExprKind::ChanOpen: {
        auto* c = e->as<ChanOpen>();
        open("chan", c->Pos);
        out += " " + printType(c->Elem);
        opt(c->N);
        break;
      }
    }
    // Reached by every case that breaks, so a new compound case must call open first, or the
    // parentheses will not balance.
    out += ")";
  }

  // Static so that printType can use it without a Printer. The two call each other, which handles
  // nested arguments such as [List[int], string].
  static std::string typeArgs(const std::vector<Type*>& ts) {
    std::string s = "[";
    for (size_t i = 0; i < ts.size(); i++) {
      if (i > 0) s += ", ";
      s += printType(ts[i]);
    }
    return s + "]";
  }

  // Braces mark the statement list off from the operands before it. An empty list still prints as
  // {}, and spaces go only between statements.
  void body(const std::vector<Stmt*>& ss) {
    out += " {";
    for (size_t i = 0; i < ss.size(); i++) {
      if (i > 0) sp();
      stmt(ss[i]);
    }
    out += "}";
  }

  void stmt(const Stmt* s) {
    if (!s) {
      out += "_";
      return;
    }
    switch (s->K) {
      case StmtKind::Let: {
        auto* l = s->as<Let>();
        open("let", l->Pos);
        out += " " + l->Name;
        opt(l->X);
        break;
      }
      case StmtKind::Assign: {
        auto* a = s->as<Assign>();
        open("=", a->Pos);
        opt(a->Target);
        opt(a->X);
        break;
      }
      case StmtKind::Return: {
        auto* r = s->as<Return>();
        open("return", r->Pos);
        // A return without a value prints as (return), with no _ placeholder.
        if (r->X) opt(r->X);
        break;
      }
      case StmtKind::IfStmt: {
        auto* i = s->as<IfStmt>();
        open("if", i->Pos);
        opt(i->Cond);
        body(i->Then);
        // An empty else list is left out, so a second brace group always means a non-empty else
        // branch.
        if (!i->Else.empty()) body(i->Else);
        break;
      }
      case StmtKind::ForStmt: {
        auto* f = s->as<ForStmt>();
        open("for", f->Pos);
        opt(f->Cond);
        body(f->Body);
        break;
      }
      case StmtKind::ForIn: {
        auto* f = s->as<ForIn>();
        open("for-in", f->Pos);
        // An empty index name prints as _, so the element name is always the second word after the
        // head.
        out += " " + (f->Index.empty() ? std::string("_") : f->Index.str()) + " " + f->Name;
        opt(f->Seq);
        body(f->Body);
        break;
      }
      case StmtKind::ArenaStmt: {
        auto* a = s->as<ArenaStmt>();
        open("arena", a->Pos);
        out += " " + a->Name;
        if (a->Shared) out += " :shared";
        if (a->Thread) out += " :thread";
        body(a->Body);
        break;
      }
      case StmtKind::ThreadStmt: {
        auto* t = s->as<ThreadStmt>();
        open("thread", t->Pos);
        opt(t->Call);
        break;
      }
      case StmtKind::DeferStmt: {
        auto* d = s->as<DeferStmt>();
        open("defer", d->Pos);
        opt(d->Call);
        break;
      }
      case StmtKind::ExprStmt: {
        auto* x = s->as<ExprStmt>();
        open("expr", x->Pos);
        opt(x->X);
        break;
      }
      case StmtKind::SelectStmt: {
        auto* sel = s->as<SelectStmt>();
        open("select", sel->Pos);
        if (sel->Or) out += " :or";
        // Each arm is a parenthesised form of its own inside the select, opened as send or recv
        // and closed at the end of this loop body, apart from the closing parenthesis of the
        // select itself.
        for (const SelectArm* a : sel->Arms) {
          sp();
          if (a->Send) {
            open("send", a->Pos);
            opt(a->Chan);
            opt(a->Val);
          } else {
            open("recv", a->Pos);
            out += " " + a->Var;
            // The received variable carries its own position, separate from that of the arm.
            at(a->VarPos);
            opt(a->Chan);
          }
          body(a->Body);
          out += ")";
        }
        break;
      }
    }
    out += ")";
  }
};

// No leading space, so the list sits directly against the function name, as in f(a int, b string).
// An empty list gives ().
std::string params(const std::vector<Param>& ps) {
  std::string s = "(";
  for (size_t i = 0; i < ps.size(); i++) {
    if (i > 0) s += ", ";
    s += ps[i].Name + " " + printType(ps[i].Type);
  }
  return s + ")";
}

std::string tparams(const std::vector<TypeParam>& ps) {
  if (ps.empty()) return "";
  std::string s = "[";
  for (size_t i = 0; i < ps.size(); i++) {
    if (i > 0) s += ", ";
    s += ps[i].Name;
    // A bound follows its parameter after a space, as in [K Ord, V]; an unbounded parameter prints
    // its name alone.
    if (!ps[i].Bound.empty()) s += " " + ps[i].Bound;
  }
  return s + "]";
}

// Supplies its own leading space, so a function without a result type leaves no trailing blank.
// With err set, a result of int becomes (int, error).
std::string result(const Type* t, bool err) {
  if (!t) return "";
  if (err) return " (" + printType(t) + ", error)";
  return " " + printType(t);
}

}  // namespace

// Tests the shape of the type in order: null, map, unnamed with an element, then named.
std::string printType(const Type* t) {
  if (!t) return "_";
  // Must come before the element test below, because a map also uses Elem, for its value type, and
  // an unnamed one would otherwise print as a slice.
  if (t->Key) return std::string(t->Ptr ? "*" : "") + "map[" + printType(t->Key) + "]" + printType(t->Elem);
  if (t->Name.empty() && t->Elem) {
    // A pointer with an element but no name comes from substituting *T.
    if (t->Ptr) return "*" + printType(t->Elem);
    return "[]" + printType(t->Elem);
  }
  std::string s = t->Ptr ? "*" : "";
  s += t->Name;
  if (!t->Args.empty()) s += Printer::typeArgs(t->Args);
  return s;
}

std::string printExpr(const Expr* e, bool pos) {
  Printer p{pos, {}};
  p.expr(e);
  return p.out;
}

std::string printStmt(const Stmt* s, bool pos) {
  Printer p{pos, {}};
  p.stmt(s);
  return p.out;
}

// Drives the Printer by hand instead of through stmt, so it pairs open with its own closing
// parenthesis. A simple function prints as (func f(a int) int {(return a)}).
std::string printFn(const Fn* f, bool pos) {
  Printer p{pos, {}};
  p.open("func", f->Pos);
  if (f->Extern) p.out += " extern";
  if (f->Recv) p.out += " (" + f->Recv->Name + " " + printType(f->Recv->Type) + ")";
  p.out += " " + f->Name + tparams(f->TParams) + params(f->Params) + result(f->Result, f->Err);
  // An extern function prints no braces at all, which sets it apart from a function with an empty
  // body.
  if (!f->Extern) p.body(f->Body);
  p.out += ")";
  return p.out;
}

// Takes no pos flag, so struct output is the same whether or not positions were asked for;
// printIface works the same way.
std::string printStruct(const Struct* s) {
  std::string out = "(struct " + s->Name + tparams(s->Params);
  if (s->Guard) out += " :guard";
  if (s->Arena) out += " :arena";
  for (const Field& f : s->Fields) out += " (" + f.Name + " " + printType(f.Type) + ")";
  return out + ")";
}

std::string printIface(const Iface* i) {
  std::string out = "(interface " + i->Name;
  for (const Sig& m : i->Methods) out += " (" + m.Name + params(m.Params) + result(m.Result, m.Err) + ")";
  return out + ")";
}

// Output is grouped by kind, with imports first, then structs, interfaces and functions, whatever
// their order in the source. Each declaration ends with a newline, an empty file gives an empty
// string, and pos affects only the functions.
std::string printFile(const File* f, bool pos) {
  std::string out;
  for (const Import& im : f->Imports) out += "(import \"" + im.Path + "\" " + im.Name + ")\n";
  for (const Struct* s : f->Structs) out += printStruct(s) + "\n";
  for (const Iface* i : f->Ifaces) out += printIface(i) + "\n";
  for (const Fn* fn : f->Decls) out += printFn(fn, pos) + "\n";
  return out;
}

}  // namespace kiv::kv
