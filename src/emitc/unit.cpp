// Unit assembly: registration, the unit's sections in order, function bodies, C main, library mode.
#include <algorithm>
#include <functional>
#include <set>

#include "emitc/emit.h"
#include "emitc/emitter.h"
#include "msg/msg.h"

namespace kiv::emitc {

namespace {

// Ties fall back to the byte order of prefix and name written together.
std::vector<std::string> sortedKeys(const std::map<std::string, std::string>& flat) {
  // The map is ordered by its keys, so the pairs are copied out to be ordered by value. Prefix "a"
  // with name "bc" and prefix "ab" with name "c" both read "abc"; their keys then decide, which
  // keeps the order the same on each run.
  std::vector<std::pair<std::string, std::string>> v(flat.begin(), flat.end());
  std::sort(v.begin(), v.end(), [](const auto& a, const auto& b) {
    return a.second != b.second ? a.second < b.second : a.first < b.first;
  });
  std::vector<std::string> out;
  for (auto& p : v) out.push_back(p.first);
  return out;
}

// The C prefix of each file's package. Extern functions carry an empty Pkg in every package,
// so an imported file is known by its other declarations, or by another file of its directory.
std::vector<std::string> filePkgs(const std::vector<kv::File*>& files) {
  // The part before the last slash, without it: "a/b/c" gives "a/b", and a path with no slash
  // gives the empty string.
  auto dirOf = [](const std::string& p) {
    size_t s = p.find_last_of('/');
    return s == std::string::npos ? std::string() : p.substr(0, s);
  };
  std::vector<std::string> pkgs(files.size());
  // An empty prefix is a valid answer, so whether a file's package was found is recorded apart
  // from the prefix itself.
  std::vector<bool> known(files.size(), false);
  std::map<std::string, std::string> byDir;
  for (size_t i = 0; i < files.size(); i++) {
    const kv::File* f = files[i];
    for (const kv::Struct* s : f->Structs)
      if (!known[i]) pkgs[i] = s->Pkg, known[i] = true;
    for (const kv::Iface* it : f->Ifaces)
      if (!known[i]) pkgs[i] = it->Pkg, known[i] = true;
    for (const kv::Fn* fn : f->Decls)
      if (!known[i] && !fn->Extern) pkgs[i] = fn->Pkg, known[i] = true;
    // emplace keeps the first prefix found for a directory; later files there do not replace it.
    if (known[i]) byDir.emplace(dirOf(f->Path), pkgs[i]);
  }
  std::string root = files.empty() ? "" : dirOf(files[0]->Path);
  for (size_t i = 0; i < files.size(); i++) {
    if (known[i]) continue;
    auto it = byDir.find(dirOf(files[i]->Path));
    // An extern-only file beside the first file keeps the empty prefix even when a neighbour is
    // known, and so does one whose directory has no known file. emitWith then registers its
    // externs among the plain functions.
    if (it != byDir.end() && dirOf(files[i]->Path) != root) pkgs[i] = it->second;
  }
  return pkgs;
}

// Whether a body converts a string to bytes outside an arena block anywhere.
bool exprConverts(const kv::Expr* e);

bool anyConverts(const std::vector<kv::Expr*>& es) {
  for (const kv::Expr* e : es)
    if (exprConverts(e)) return true;
  return false;
}

// Null answers false, so callers pass optional parts such as slice bounds unchecked. For a + b +
// c, held as (a + b) + c, the loop asks c, then b, and leaves a for the switch.
bool exprConverts(const kv::Expr* e) {
  // The left operand of an operator is asked in this frame: a long chain nests to the left.
  for (; e && e->is<kv::Binary>(); e = e->as<kv::Binary>()->L)
    if (exprConverts(e->as<kv::Binary>()->R)) return true;
  if (!e) return false;
  switch (e->K) {
    case kv::ExprKind::Convert: {
      const kv::Convert* c = e->as<kv::Convert>();
      // A conversion that names an arena does not count itself, but its operand may still hold one
      // that does.
      return c->Arena.empty() || exprConverts(c->X);
    }
    case kv::ExprKind::Unary: return exprConverts(e->as<kv::Unary>()->X);
    case kv::ExprKind::Call: return anyConverts(e->as<kv::Call>()->Args);
    case kv::ExprKind::MethCall: {
      const kv::MethCall* m = e->as<kv::MethCall>();
      return exprConverts(m->X) || exprConverts(m->Recv) || anyConverts(m->Args);
    }
    case kv::ExprKind::Select: return exprConverts(e->as<kv::Select>()->X);
    case kv::ExprKind::Index:
      return exprConverts(e->as<kv::Index>()->X) || exprConverts(e->as<kv::Index>()->I);
    case kv::ExprKind::SliceExpr: {
      const kv::SliceExpr* s = e->as<kv::SliceExpr>();
      return exprConverts(s->X) || exprConverts(s->Lo) || exprConverts(s->Hi);
    }
    case kv::ExprKind::SliceLit: return anyConverts(e->as<kv::SliceLit>()->Elts);
    case kv::ExprKind::MapLit:
      for (const kv::MapElem& m : e->as<kv::MapLit>()->Elts)
        if (exprConverts(m.K) || exprConverts(m.V)) return true;
      return false;
    case kv::ExprKind::Addr: return exprConverts(e->as<kv::Addr>()->X);
    case kv::ExprKind::Deref: return exprConverts(e->as<kv::Deref>()->X);
    case kv::ExprKind::Box: return exprConverts(e->as<kv::Box>()->X);
    case kv::ExprKind::Freezed: return exprConverts(e->as<kv::Freezed>()->X);
    case kv::ExprKind::OrReturn: return exprConverts(e->as<kv::OrReturn>()->X);
    case kv::ExprKind::ChanOpen: return exprConverts(e->as<kv::ChanOpen>()->N);
    // Kinds without a case count as converting nothing, so a new kind with operands needs a case
    // here, or conversions beneath it go unseen.
    default: return false;
  }
}

bool stmtsConvert(const std::vector<kv::Stmt*>& list);

bool stmtConverts(const kv::Stmt* s) {
  if (!s) return false;
  switch (s->K) {
    case kv::StmtKind::Let: return exprConverts(s->as<kv::Let>()->X);
    case kv::StmtKind::Assign:
      return exprConverts(s->as<kv::Assign>()->Target) || exprConverts(s->as<kv::Assign>()->X);
    case kv::StmtKind::Return: return exprConverts(s->as<kv::Return>()->X);
    case kv::StmtKind::IfStmt: {
      const kv::IfStmt* i = s->as<kv::IfStmt>();
      return exprConverts(i->Cond) || stmtsConvert(i->Then) || stmtsConvert(i->Else);
    }
    case kv::StmtKind::ForStmt:
      return exprConverts(s->as<kv::ForStmt>()->Cond) || stmtsConvert(s->as<kv::ForStmt>()->Body);
    case kv::StmtKind::ForIn:
      return exprConverts(s->as<kv::ForIn>()->Seq) || stmtsConvert(s->as<kv::ForIn>()->Body);
    // The nesting alone excuses nothing: the Arena field of each conversion in the body decides
    // whether it counts.
    case kv::StmtKind::ArenaStmt: return stmtsConvert(s->as<kv::ArenaStmt>()->Body);
    case kv::StmtKind::ThreadStmt: return exprConverts(s->as<kv::ThreadStmt>()->Call);
    case kv::StmtKind::DeferStmt: return exprConverts(s->as<kv::DeferStmt>()->Call);
    case kv::StmtKind::ExprStmt: return exprConverts(s->as<kv::ExprStmt>()->X);
    case kv::StmtKind::SelectStmt:
      for (const kv::SelectArm* a : s->as<kv::SelectStmt>()->Arms)
        if (exprConverts(a->Chan) || exprConverts(a->Val) || stmtsConvert(a->Body)) return true;
      return false;
  }
  return false;
}

bool stmtsConvert(const std::vector<kv::Stmt*>& list) {
  for (const kv::Stmt* s : list)
    if (stmtConverts(s)) return true;
  return false;
}

// Room for the unit's text: about as many bytes per tree node as the densest generated code
// needs, so that one reservation holds it. Room never written costs no memory.
size_t unitEstimate(const std::vector<kv::File*>& files) {
  // Files may share a pool, so the set makes each pool count once. With 10,000 nodes the estimate
  // is 65,536 + 640,000 = 705,536 bytes.
  std::set<const kv::Pool*> pools;
  size_t nodes = 0;
  for (const kv::File* f : files)
    if (f->Pool && pools.insert(f->Pool).second) nodes += f->Pool->size();
  return 64 * 1024 + nodes * 64;
}

// The first to ask keeps the plain name and later ones get "_2", "_3" and so on, skipping suffixed
// names already in use. The result is recorded at once, so the order of calls decides who stays
// plain.
std::string uniqueCore(std::set<std::string>& used, const std::string& want) {
  std::string c = want;
  for (int k = 2; used.count(c); k++) c = want + "_" + std::to_string(k);
  used.insert(c);
  return c;
}

// The passes build on each other: declarations of all files are registered first, then name cores
// are given out, and only then is text written, since a body may use what a later file declares.
std::string emitWith(const std::vector<kv::File*>& files, bool lib) {
  unitTables u;
  u.lib = lib;
  std::vector<std::string> pkgs = filePkgs(files);
  std::vector<kv::Fn*> fns;
  // Runs parallel to fns: paths[i] is the file of fns[i], so the two are always pushed together.
  std::vector<std::string> paths;
  std::vector<kv::Struct*> structOrder;
  std::vector<kv::Iface*> ifaceOrder;
  for (size_t fi = 0; fi < files.size(); fi++) {
    kv::File* f = files[fi];
    for (kv::Struct* s : f->Structs) {
      // A struct with Params enters neither the tables nor structOrder, so no C type is written
      // for it.
      if (!s->Params.empty()) continue;
      u.structs[pkey(s->Pkg, s->Name.str())] = s;
      if (!s->Mangle.empty()) u.mangles[pkey(s->Pkg, s->Name.str())] = s->Mangle;
      structOrder.push_back(s);
    }
    for (kv::Iface* it : f->Ifaces) {
      u.ifaces[pkey(it->Pkg, it->Name.str())] = it;
      ifaceOrder.push_back(it);
    }
    for (kv::Fn* fn : f->Decls) {
      // Done before the Template test, so even a skipped extern keeps its name reserved.
      if (fn->Extern) u.taken.insert(fn->Name);
      if (fn->Template) continue;
      if (!fn->Mangle.empty()) u.mangles[pkey(fn->Pkg.str(), fn->Name.str())] = fn->Mangle;
      if (fn->Recv) {
        if (fn->Recv->Type) u.meths[pkey(fn->Pkg.str(), fn->Recv->Type->Name.str())][fn->Name] = fn;
      } else if (fn->Extern && !pkgs[fi].empty()) {
        // The extern's own Pkg is empty, so under it externs of the same name from two packages
        // would share one key; the file's prefix keeps them apart.
        u.pkgExterns[pkey(pkgs[fi], fn->Name.str())] = fn;
      } else {
        u.funcs[pkey(fn->Pkg.str(), fn->Name.str())] = fn;
      }
      fns.push_back(fn);
      paths.push_back(f->Path);
    }
  }
  // Extern names count as taken: a core whose C name ("t_" or "q_" before it) or a pair type
  // name that an extern already bears takes a suffix like any other taken name.
  for (const std::string& n : u.taken) {
    // An extern named t_Foo reserves the core Foo, so a struct wanting Foo gets Foo_2. Pair names
    // are compared whole and so are stored with their prefix.
    if (n.rfind("t_", 0) == 0) u.usedTypeCores.insert(n.substr(2));
    if (n.rfind("q_", 0) == 0) u.usedFnCores.insert(n.substr(2));
    if (n.rfind("qr_", 0) == 0) u.usedPairNames.insert(n);
  }
  // C name cores, in file order: the root package's names come first and keep their plain form.
  emitter ue(u, false);
  for (kv::Struct* s : structOrder) {
    // Should a key come up twice, the core given first stays; asking uniqueCore again would rename
    // the type to a suffixed form.
    std::string k = pkey(s->Pkg, s->Name.str());
    if (!u.typeCores.count(k))
      u.typeCores[k] = uniqueCore(u.usedTypeCores, s->Pkg + ue.cpart(s->Pkg, s->Name));
  }
  for (kv::Iface* it : ifaceOrder) {
    std::string k = pkey(it->Pkg, it->Name.str());
    if (!u.ifaceCores.count(k)) u.ifaceCores[k] = uniqueCore(u.usedIfaceCores, it->Pkg + it->Name);
  }
  for (kv::Fn* fn : fns) {
    if (fn->Extern || fn->Recv) continue;
    std::string k = pkey(fn->Pkg.str(), fn->Name.str());
    if (!u.fnCores.count(k)) u.fnCores[k] = uniqueCore(u.usedFnCores, fn->Pkg + ue.cpart(fn->Pkg, fn->Name));
  }

  // The whole unit goes into one buffer reserved from the size of the tree: growing it step
  // by step would copy the text and touch fresh pages at each step.
  std::string out;
  out.reserve(unitEstimate(files));
  // Must stand ahead of the include, so that the runtime header is read with the macro defined.
  if (msg::English()) out += "#define KIV_EN 1\n";
  out += "/* généré par kiv */\n#include \"kiv_rt.h\"\n\n";
  std::vector<kv::Struct*> ordered = orderStructs(u.structs);
  // All typedefs come before the first struct body, so a pointer field can name a struct whose
  // body follows later.
  for (kv::Struct* s : ordered) {
    ue.curPkg = s->Pkg;
    std::string n = ue.tname(s->Name);
    out.append("typedef struct ").append(n).append(" ").append(n).append(";\n");
  }
  if (!ordered.empty()) out += "\n";
  for (kv::Struct* s : ordered) {
    ue.curPkg = s->Pkg;
    out.append("struct ").append(ue.tname(s->Name)).append(" {\n");
    for (const kv::Field& f : s->Fields)
      out.append("    ").append(ue.ctype(f.Type)).append(" f_").append(f.Name).append(";\n");
    // The member name own cannot clash with a field, as those all begin with f_.
    if (s->Guard) out += "    kiv_arena own;\n";
    out += "};\n\n";
  }
  ue.emitDrops(out, ordered);

  // Pair types are gathered apart so that the blank line after them appears only if there are
  // some, and they go out before the prototypes that return them.
  std::string pairs;
  for (kv::Fn* fn : fns) {
    ue.curPkg = fn->Pkg;
    if (fn->Err && fn->Result) ue.declarePair(pairs, fn->Result);
  }
  for (kv::Iface* it : ifaceOrder) {
    ue.curPkg = it->Pkg;
    for (const kv::Sig& m : it->Methods)
      if (m.Err && m.Result) ue.declarePair(pairs, m.Result);
  }
  if (!pairs.empty()) out.append(pairs).append("\n");

  std::map<std::string, std::string> flat;
  for (auto& [k, it] : u.ifaces) flat[k] = it->Pkg + it->Name;
  for (const std::string& k : sortedKeys(flat)) {
    kv::Iface* it = u.ifaces[k];
    ue.curPkg = it->Pkg;
    ue.emitIfaceType(out, it);
  }

  // Prototypes cover externs too and precede every body, so bodies may call each other in any
  // order.
  for (kv::Fn* fn : fns) {
    ue.curPkg = fn->Pkg;
    out.append(ue.proto(fn)).append(";\n");
  }
  out += "\n";

  // The helper section comes before the bodies but is only complete once they are written:
  // it goes in at its place at the end.
  size_t helpAt = out.size();
  for (size_t i = 0; i < fns.size(); i++) {
    kv::Fn* fn = fns[i];
    if (fn->Extern) continue;
    // Each body gets its own emitter, so its text and frame start empty, while the tables in u,
    // with the helper text, are shared by all.
    emitter e(u, true);
    e.path = paths[i];
    e.curResult = fn->Result;
    e.curErr = fn->Err;
    e.curPkg = fn->Pkg;
    e.pushFrame("", true);
    // Called on its own line because the || below would skip it whenever the body converts.
    bool loopLits = e.noteLoopLits(fn->Body);
    if (stmtsConvert(fn->Body) || loopLits) {
      // The arena is declared before the body is written, and its address is set on the outermost
      // block, so the body can already refer to it.
      e.convArena = e.fresh();
      e.b += "    kiv_arena " + e.convArena + " = {0};\n";
      e.blocks[0].arena = "&" + e.convArena;
    }
    e.dropParams(fn);
    e.block(fn->Body);
    e.writeFrame(e.blocks.size() - 1);
    e.popFrame();
    out.append("#line ")
        .append(std::to_string(fn->Pos.Line))
        .append(" \"")
        .append(cString(e.path))
        .append("\"\n");
    out.append(e.proto(fn)).append(" {\n").append(e.frame).append(e.b).append("}\n\n");
  }
  // An offset stays valid while appends reallocate the buffer, and nothing was inserted before it
  // since; the insertion shifts the bodies behind the helpers.
  out.insert(helpAt, u.help);

  auto m = u.funcs.find(pkey("", "main"));
  // An extern main has no body in this unit to call, so no C entry point is written for it.
  if (m != u.funcs.end() && !m->second->Extern) {
    std::string sym = ue.symbol(m->second);
    out += "int kiv_argc;\nchar **kiv_argv;\nint main(int argc, char **argv) {\n";
    out += "    kiv_argc = argc;\n    kiv_argv = argv;\n";
    // A result becomes the exit status; a main without one exits with 0.
    if (m->second->Result)
      out.append("    return (int)").append(sym).append("();\n");
    else
      out.append("    ").append(sym).append("();\n    return 0;\n");
    out += "}\n";
  }
  return out;
}

}  // namespace

// Orders the structs depth first, each after those it holds by value, because C needs their full
// definition by then. If A holds B by value and points to C, the order is B, A, C.
std::vector<kv::Struct*> orderStructs(const std::map<std::string, kv::Struct*>& structs) {
  std::map<std::string, std::string> flat;
  for (auto& [k, s] : structs) flat[k] = s->Pkg + s->Name;
  std::set<std::string> seen;
  std::vector<kv::Struct*> out;
  std::function<void(const std::string&)> visit = [&](const std::string& k) {
    if (seen.count(k)) return;
    // Marked before its fields are visited, so structs that hold each other end the recursion
    // instead of looping.
    seen.insert(k);
    kv::Struct* s = structs.at(k);
    for (const kv::Field& f : s->Fields) {
      // A pointer needs only the typedef, so it imposes no order.
      if (!f.Type || f.Type->Ptr) continue;
      std::string fk = pkey(s->Pkg, f.Type->Name.str());
      if (structs.count(fk)) visit(fk);
    }
    out.push_back(s);
  };
  // Starting from the sorted names makes the result independent of the order of the files.
  for (const std::string& k : sortedKeys(flat)) visit(k);
  return out;
}

std::string Emit(const std::vector<kv::File*>& files) { return emitWith(files, false); }

// Differs from Emit only in the flag stored in the unit's tables; the passes are the same.
std::string EmitLib(const std::vector<kv::File*>& files) { return emitWith(files, true); }

}  // namespace kiv::emitc
