// Helpers of the expression and call tests: a checker record over one registered file.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "kv/check/checker.h"
#include "kv/syntax/ast_print.h"
#include "kv/syntax/parse.h"
#include "msg/msg.h"

namespace kiv::kv::testing {

// One parsed file and a checker record whose package tables hold its declarations.
struct exprFix {
  std::unique_ptr<Pool> pool = std::make_unique<Pool>();
  File* file = nullptr;
  std::string parseErr;
  checker c;

  Fn* fn(const std::string& name) const {
    for (Fn* d : file->Decls)
      if (d->Name == name && !d->Recv) return d;
    return nullptr;
  }
  Fn* method(const std::string& strct, const std::string& name) const { return (*c.pkgMeths)[strct][name]; }
};

// Parses src as t.kv and registers it (sources here have no name clashes). Fields, and the
// signatures when sigs is set, are checked so that written types carry their interface marks.
inline std::unique_ptr<exprFix> fixture(const std::string& src, bool sigs = true) {
  auto f = std::make_unique<exprFix>();
  msg::With("en", [&] {
    ParseResult r = Parse("t.kv", src, *f->pool);
    if (!r.ok()) {
      f->parseErr = r.Err->text();
      return;
    }
    f->file = r.File;
    checker& c = f->c;
    c.pool = f->pool.get();
    c.curPath = "t.kv";
    for (Iface* in : f->file->Ifaces) (*c.pkgIfaces)[in->Name] = in;
    for (Struct* s : f->file->Structs) {
      (*c.pkgStructs)[s->Name] = s;
      (*c.declFile)[s->Name.str()] = f->file;
    }
    markGuards(*c.pkgStructs);
    for (Fn* d : f->file->Decls) {
      (*c.fnFile)[d] = "t.kv";
      if (d->Recv && d->Recv->Type && c.pkgStructs->count(d->Recv->Type->Name)) {
        (*c.pkgMeths)[d->Recv->Type->Name][d->Name] = d;
        (*c.methNames)[d->Name] = true;
        d->Template = !(*c.pkgStructs)[d->Recv->Type->Name]->Params.empty();
      } else if (!d->Recv) {
        (*c.pkgFuncs)[d->Name] = d;
        (*c.declFile)[d->Name.str()] = f->file;
        d->Template = !d->TParams.empty();
      }
    }
    for (Struct* s : f->file->Structs)
      if (s->Params.empty()) c.addErrs(checkFields("t.kv", s, *c.pkgStructs, *c.pkgIfaces));
    c.groundIfaces({f->file});
    for (Fn* d : f->file->Decls)
      if (sigs && !d->Template) c.addErrs(checkSig("t.kv", d, *c.pkgStructs, *c.pkgIfaces));
  });
  return f;
}

// The errors of a record as "line:col: message", joined by "; ".
inline std::string errLines(const Errors& errs, size_t from = 0) {
  std::string out;
  for (size_t i = from; i < errs.size(); i++) {
    if (!out.empty()) out += "; ";
    out += std::to_string(errs[i].Line) + ":" + std::to_string(errs[i].Col) + ": " + errs[i].Msg;
  }
  return out;
}

// The value of the last statement of f's body (an expression, or the value of x := e), checked in f's scope
// after the statements before it; the statements are checked as the body checker would.
// setup runs once the parameters are bound.
struct exprRun {
  val v;
  Expr* e = nullptr;
  std::string errs;  // the errors made while checking, "" when none
};

inline exprRun runLast(exprFix& f, const std::function<void(checker&)>& setup = {},
                       const std::string& fnName = "f") {
  exprRun r;
  msg::With("en", [&] {
    checker& c = f.c;
    size_t before = c.errs.size();
    Fn* fn = f.fn(fnName);
    c.resetFlow();
    c.prepare(fn);
    if (setup) setup(c);
    for (size_t i = 0; i + 1 < fn->Body.size(); i++) c.stmt(fn->Body[i]);
    // The last statement is an expression, or x := e for the forms no statement may begin with.
    Stmt* last = fn->Body.back();
    r.e = is<Let>(last) ? as<Let>(last)->X : as<ExprStmt>(last)->X;
    r.v = c.expr(r.e);
    r.errs = errLines(c.errs, before);
  });
  return r;
}

// What a row of an expression table expects: the value's type text when it checks without a
// message, else the messages, followed by " => " and the type when the value is still valid.
inline std::string outcome(const exprRun& r) {
  if (r.errs.empty()) return r.v.ok ? r.v.t.String() : "invalid";
  return r.v.ok ? r.errs + " => " + r.v.t.String() : r.errs;
}

// A body "func f(params) {\n" + body + "\n}" first, then the declarations it uses, so that
// the body's lines are 2, 3, ...
inline std::string withBody(const std::string& params, const std::string& body, const std::string& prelude) {
  return "func f(" + params + ") {\n" + body + "\n}\n" + prelude;
}

}  // namespace kiv::kv::testing
