// Test helpers of the back end: a small annotator standing in for the checker, and a runner
// that builds a unit with the host cc.
#include "emit_support.h"

#include <gtest/gtest.h>

#include "emitc/emit.h"
#include "kv/check/check.h"
#include "kv/syntax/parse.h"
#include "msg/msg.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "emitc/emit.h"
#include "kv/syntax/parse.h"
#include "msg/msg.h"

namespace kiv::embed {
extern const std::string_view kiv_rt_h;
}

namespace kiv::emitc::testing {

namespace {

using namespace kiv::kv;

// Fills what the back end reads, for well-typed programs without generics, interfaces,
// channels or maps. It trusts its input: a wrong program gives wrong annotations.
struct annotator {
  Pool& pool;
  std::map<std::string, Struct*> structs;
  std::map<std::string, Fn*> funcs;
  std::map<std::string, std::map<std::string, Fn*>> meths;
  std::map<std::string, std::string> imports;  // local name -> prefix
  std::map<std::string, std::map<std::string, Fn*>> pkgFuncs;  // prefix -> exported functions
  std::vector<std::map<std::string, Type*>> scopes;
  std::string pkg;

  Type* named(const std::string& n, bool ptr = false) {
    Type* t = pool.make<Type>();
    t->Name = n;
    t->Ptr = ptr;
    return t;
  }
  Type* var(const std::string& n) {
    for (size_t i = scopes.size(); i-- > 0;) {
      auto it = scopes[i].find(n);
      if (it != scopes[i].end()) return it->second;
    }
    return nullptr;
  }
  static bool lvalue(const Expr* e) {
    return is<Name>(e) || is<Select>(e) || is<Index>(e) || is<Deref>(e);
  }
  // A value passed where a pointer is expected gets an implicit address-of.
  void adapt(Expr*& e, Type* have, const Type* want) {
    if (want && want->Ptr && have && !have->Ptr && lvalue(e)) {
      Addr* a = pool.make<Addr>();
      a->X = e;
      a->Pos = exprPos(e);
      e = a;
    }
  }
  void args(std::vector<Expr*>& as, const std::vector<Param>& ps) {
    for (size_t i = 0; i < as.size(); i++) {
      Type* t = expr(as[i]);
      adapt(as[i], t, i < ps.size() ? ps[i].Type : nullptr);
    }
  }

  Type* expr(Expr*& e) {
    if (!e) return nullptr;
    switch (e->K) {
      case ExprKind::IntLit: return named("int");
      case ExprKind::BoolLit: return named("bool");
      case ExprKind::StrLit: return named("string");
      case ExprKind::NilLit: return named("error");
      case ExprKind::Name: {
        Name* n = e->as<Name>();
        n->Type = var(n->Name);
        return n->Type;
      }
      case ExprKind::Binary: {
        Binary* b = e->as<Binary>();
        expr(b->L);
        expr(b->R);
        int op = static_cast<int>(b->Op);
        return named(op == 8 || op == 10 || (op >= 21 && op <= 26) ? "bool" : "int");
      }
      case ExprKind::Unary: {
        Unary* u = e->as<Unary>();
        expr(u->X);
        return named(u->Op == Kind::Not ? "bool" : "int");
      }
      case ExprKind::Call: {
        Call* c = e->as<Call>();
        auto it = funcs.find(c->Name);
        if (it == funcs.end() && (c->Name == "len" || c->Name == "error")) {
          for (Expr*& a : c->Args) expr(a);
          c->Type = named(c->Name == "len" ? "int" : "error");
          return c->Type;
        }
        if (it == funcs.end()) return nullptr;
        Fn* fn = it->second;
        args(c->Args, fn->Params);
        c->Type = fn->Result;
        c->Err = fn->Err;
        c->Pkg = fn->Pkg;
        return c->Type;
      }
      case ExprKind::MethCall: {
        MethCall* mc = e->as<MethCall>();
        if (Name* n = as<Name>(mc->X); n && !var(n->Name) && imports.count(n->Name)) {
          std::string p = imports[n->Name];
          Fn* fn = pkgFuncs[p][mc->Name];
          if (!fn) return nullptr;
          args(mc->Args, fn->Params);
          mc->Pkg = p;
          mc->Type = fn->Result;
          mc->Err = fn->Err;
          return mc->Type;
        }
        Type* t = expr(mc->X);
        if (!t) return nullptr;
        Fn* fn = meths[t->Name][mc->Name];
        if (!fn) return nullptr;
        Type* rt = fn->Recv->Type;
        if (rt->Ptr && !t->Ptr) {
          Addr* a = pool.make<Addr>();
          a->X = mc->X;
          a->Pos = mc->Pos;
          mc->Recv = a;
        } else if (!rt->Ptr && t->Ptr) {
          Deref* d = pool.make<Deref>();
          d->X = mc->X;
          d->Type = named(t->Name);
          d->Pos = mc->Pos;
          mc->Recv = d;
        } else {
          mc->Recv = mc->X;
        }
        mc->TypeName = rt->Name;
        mc->Pkg = fn->Pkg;
        args(mc->Args, fn->Params);
        mc->Type = fn->Result;
        mc->Err = fn->Err;
        return mc->Type;
      }
      case ExprKind::Select: {
        Select* s = e->as<Select>();
        Type* t = expr(s->X);
        if (!t) return nullptr;
        s->Ptr = t->Ptr;
        auto it = structs.find(t->Name);
        if (it == structs.end()) return nullptr;
        for (Field& f : it->second->Fields)
          if (f.Name == s->Name) s->Type = f.Type;
        return s->Type;
      }
      case ExprKind::Index: {
        Index* ix = e->as<Index>();
        Type* t = expr(ix->X);
        expr(ix->I);
        if (!t) return nullptr;
        ix->Type = t->Elem ? t->Elem : named("u8");
        return ix->Type;
      }
      case ExprKind::SliceExpr: {
        SliceExpr* s = e->as<SliceExpr>();
        Type* t = expr(s->X);
        expr(s->Lo);
        expr(s->Hi);
        if (!t) return nullptr;
        s->Str = !t->Elem;
        s->Elem = t->Elem ? t->Elem : named("u8");
        return t;
      }
      case ExprKind::SliceLit: {
        SliceLit* s = e->as<SliceLit>();
        for (Expr*& x : s->Elts) expr(x);
        Type* t = pool.make<Type>();
        t->Elem = s->Elem;
        return t;
      }
      case ExprKind::Deref: {
        Deref* d = e->as<Deref>();
        Type* t = expr(d->X);
        if (!t) return nullptr;
        d->Type = named(t->Name);
        return d->Type;
      }
      case ExprKind::Convert: {
        Convert* c = e->as<Convert>();
        expr(c->X);
        return c->Type;
      }
      case ExprKind::Zero: return e->as<Zero>()->Type;
      case ExprKind::Freezed: return expr(e->as<Freezed>()->X);
      case ExprKind::OrReturn: {
        OrReturn* o = e->as<OrReturn>();
        Type* t = expr(o->X);
        bool pair = (is<Call>(o->X) && o->X->as<Call>()->Err) || (is<MethCall>(o->X) && o->X->as<MethCall>()->Err);
        o->Type = pair ? t : nullptr;
        return o->Type;
      }
      case ExprKind::Addr: {
        Type* t = expr(e->as<Addr>()->X);
        return t ? named(t->Name, true) : nullptr;
      }
      default: return nullptr;
    }
  }

  void block(std::vector<Stmt*>& list) {
    scopes.emplace_back();
    for (Stmt* s : list) stmt(s);
    scopes.pop_back();
  }

  void stmt(Stmt* s) {
    switch (s->K) {
      case StmtKind::Let: {
        Let* l = s->as<Let>();
        if (Name* n = as<Name>(l->X); n && !var(n->Name) && structs.count(n->Name)) {
          Zero* z = pool.make<Zero>();
          z->Type = named(n->Name);
          z->Pos = n->Pos;
          l->X = z;
        }
        l->Type = expr(l->X);
        scopes.back()[l->Name] = l->Type;
        return;
      }
      case StmtKind::Assign: {
        Assign* a = s->as<Assign>();
        expr(a->Target);
        expr(a->X);
        return;
      }
      case StmtKind::Return: expr(s->as<Return>()->X); return;
      case StmtKind::IfStmt: {
        IfStmt* i = s->as<IfStmt>();
        expr(i->Cond);
        block(i->Then);
        block(i->Else);
        return;
      }
      case StmtKind::ForStmt: {
        ForStmt* f = s->as<ForStmt>();
        expr(f->Cond);
        block(f->Body);
        return;
      }
      case StmtKind::ForIn: {
        ForIn* f = s->as<ForIn>();
        Type* t = expr(f->Seq);
        f->Elem = t && t->Elem ? t->Elem : named("u8");
        scopes.emplace_back();
        if (!f->Index.empty()) scopes.back()[f->Index] = named("int");
        scopes.back()[f->Name] = f->Elem;
        for (Stmt* x : f->Body) stmt(x);
        scopes.pop_back();
        return;
      }
      case StmtKind::ArenaStmt: {
        ArenaStmt* a = s->as<ArenaStmt>();
        scopes.emplace_back();
        scopes.back()[a->Name] = named("arena");
        for (Stmt* x : a->Body) stmt(x);
        scopes.pop_back();
        return;
      }
      case StmtKind::DeferStmt: expr(s->as<DeferStmt>()->Call); return;
      case StmtKind::ThreadStmt: expr(s->as<ThreadStmt>()->Call); return;
      case StmtKind::ExprStmt: expr(s->as<ExprStmt>()->X); return;
      case StmtKind::SelectStmt: return;
    }
  }

  void body(Fn* fn) {
    scopes.clear();
    scopes.emplace_back();
    if (fn->Recv) scopes.back()["me"] = fn->Recv->Type;
    for (Param& p : fn->Params) scopes.back()[p.Name] = p.Type;
    for (Stmt* s : fn->Body) stmt(s);
  }
};

}  // namespace

Prog annotate(const std::vector<std::pair<std::string, std::string>>& files,
              const std::vector<std::string>& pkgs, const std::string& lang) {
  Prog p;
  msg::With(lang, [&] {
    for (auto& [path, text] : files) {
      ParseResult r = Parse(path, text, *p.pool);
      if (!r.ok()) {
        p.err = r.Err->text();
        return;
      }
      p.files.push_back(r.File);
    }
  });
  if (!p.err.empty()) return p;
  // Stamp prefixes, then annotate each package on its own; every package sees the exported
  // functions of the packages stamped with a prefix under the import names it declares.
  std::map<std::string, std::map<std::string, Fn*>> exported;
  for (size_t i = 0; i < p.files.size(); i++) {
    std::string pk = i < pkgs.size() ? pkgs[i] : "";
    File* f = p.files[i];
    for (Struct* s : f->Structs) s->Pkg = pk;
    for (Iface* it : f->Ifaces) it->Pkg = pk;
    for (Fn* fn : f->Decls) {
      fn->Pkg = fn->Extern ? "" : pk;
      if (!pk.empty() && !fn->Recv && IsExported(fn->Name)) exported[pk][fn->Name] = fn;
    }
  }
  std::map<std::string, std::vector<File*>> byPkg;
  for (size_t i = 0; i < p.files.size(); i++) byPkg[i < pkgs.size() ? pkgs[i] : ""].push_back(p.files[i]);
  for (auto& [pk, fs] : byPkg) {
    annotator a{*p.pool, {}, {}, {}, {}, exported, {}, pk};
    for (File* f : fs) {
      for (Struct* s : f->Structs) a.structs[s->Name] = s;
      for (Fn* fn : f->Decls) {
        if (fn->Recv)
          a.meths[fn->Recv->Type->Name][fn->Name] = fn;
        else
          a.funcs[fn->Name] = fn;
      }
      // An import's path names the prefix directly in these tests.
      for (Import& im : f->Imports) a.imports[im.Name] = im.Path;
    }
    for (File* f : fs)
      for (Fn* fn : f->Decls)
        if (!fn->Extern) a.body(fn);
  }
  return p;
}

std::string unitOf(const std::string& src, const std::string& lang, bool lib) {
  Prog p = annotate({{"main.kv", src}}, {}, lang);
  if (!p.err.empty()) return "parse: " + p.err;
  std::string out;
  msg::With(lang, [&] { out = lib ? EmitLib(p.files) : Emit(p.files); });
  return out;
}

namespace {

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void spit(const std::string& path, std::string_view text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

std::string quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) {
    if (c == '\'')
      q += "'\\''";
    else
      q += c;
  }
  return q + "'";
}

}  // namespace

Ran buildRun(const std::string& unit, const std::vector<std::pair<std::string, std::string>>& sidecars,
             const std::vector<std::string>& args, const std::vector<std::string>& extraFlags) {
  Ran r;
  char tmpl[] = "/tmp/kiv-emit-test-XXXXXX";
  std::string dir = mkdtemp(tmpl);
  spit(dir + "/unit.c", unit);
  spit(dir + "/kiv_rt.h", kiv::embed::kiv_rt_h);
  std::string cmd = "cd " + quote(dir) + " && cc -std=c11 -fwrapv -fno-strict-aliasing -O2";
  for (const std::string& f : extraFlags) cmd += " " + f;
  cmd += " -o prog unit.c";
  for (auto& [name, text] : sidecars) {
    spit(dir + "/" + name, text);
    cmd += " " + quote(name);
  }
  cmd += " >cc.txt 2>&1";
  if (std::system(cmd.c_str()) != 0) {
    r.cc = slurp(dir + "/cc.txt");
    std::filesystem::remove_all(dir);
    return r;
  }
  r.built = true;
  r.cc = slurp(dir + "/cc.txt");
  std::string run = "cd " + quote(dir) + " && exec ./prog";
  for (const std::string& a : args) run += " " + quote(a);
  run += " >out.txt 2>err.txt";
  int st = std::system(run.c_str());
  if (WIFEXITED(st)) r.status = WEXITSTATUS(st);
  if (WIFSIGNALED(st)) r.status = 128 + WTERMSIG(st);
  r.out = slurp(dir + "/out.txt");
  r.err = slurp(dir + "/err.txt");
  std::filesystem::remove_all(dir);
  return r;
}

const char* kPrintSidecar =
    "#include <stdint.h>\n#include <stdio.h>\n"
    "void put(intptr_t n) { printf(\"%ld\\n\", (long)n); fflush(stdout); }\n"
    "void say(const uint8_t *p, intptr_t n) { fwrite(p, 1, (size_t)n, stdout); putchar('\\n'); fflush(stdout); }\n";

const char* kPrintDecls = "extern func put(n int)\nextern func say(s string)\n";

checked checkedUnit(const std::string& src, const std::string& lang) {
  checked c;
  kv::Pool pool;
  msg::With(lang, [&] {
    kv::ParseResult r = kv::Parse("main.kv", src, pool);
    if (!r.ok()) {
      c.err = r.Err->text();
      return;
    }
    kv::Errors es = kv::Check({r.File});
    if (!es.empty()) {
      c.err = kv::text(es);
      return;
    }
    c.unit = Emit({r.File});
  });
  return c;
}

void expectRun(const runRow& row) {
  SCOPED_TRACE(row.name);
  checked c = checkedUnit(std::string(kPrintDecls) + row.src);
  ASSERT_EQ(c.err, "");
  Ran r = buildRun(c.unit, {{"print.c", kPrintSidecar}});
  ASSERT_TRUE(r.built) << r.cc << c.unit;
  EXPECT_EQ(r.status, row.status) << c.unit;
  EXPECT_EQ(r.out, row.out);
  EXPECT_EQ(r.err, row.err);
}

size_t count(const std::string& hay, const std::string& needle) {
  size_t n = 0;
  for (size_t at = hay.find(needle); at != std::string::npos; at = hay.find(needle, at + 1)) n++;
  return n;
}

}  // namespace kiv::emitc::testing
