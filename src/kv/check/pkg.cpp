// The package driver: registration, package passes, body passes and the summary fixed point.
#include <algorithm>

#include "kv/bigstack.h"
#include "kv/check/check.h"
#include "kv/check/checker.h"

namespace kiv::kv {

const int summaryRounds = 64;

checkHooks& testHooks() {
  static checkHooks hooks;
  return hooks;
}

namespace {

// The tables every checker record of one package shares.
struct pkgTables : pkgContext {
  void install(checker& c) const { static_cast<pkgContext&>(c) = *this; }
};

Error errAt(const std::string& path, Pos pos, std::string msg) {
  return Error{path, pos.Line, pos.Col, std::move(msg)};
}

bool typeParamsOf(const StructMap& structs, const Type* t) {
  if (!t) return false;
  auto it = structs.find(t->Name);
  return it != structs.end() && !it->second->Params.empty();
}

void registerTypes(const std::vector<File*>& files, pkgTables& tb, takenNames& names, Errors& errs) {
  for (File* file : files) {
    const std::string& path = file->Path;
    for (Iface* in : file->Ifaces) {
      if (rejectMe(errs, path, in->Name, in->Pos, names)) continue;
      if (!take(errs, path, in->Name, in->Pos, names)) continue;
      (*tb.pkgIfaces)[in->Name] = in;
      tablesChanged();
      Errors e = checkIface(path, in);
      errs.insert(errs.end(), e.begin(), e.end());
    }
    for (Struct* s : file->Structs) {
      if (rejectMe(errs, path, s->Name, s->Pos, names)) continue;
      if (!take(errs, path, s->Name, s->Pos, names)) continue;
      (*tb.pkgStructs)[s->Name] = s;
      tablesChanged();
    }
  }
}

void registerMethod(const std::string& path, Fn* f, pkgTables& tb, takenNames& names, Errors& errs) {
  Type* rt = f->Recv->Type;
  if (typeParamsOf(*tb.pkgStructs, rt)) {
    f->Template = true;
    Pos at;
    std::string text = templateRecv(f, *tb.pkgStructs, at);
    if (!text.empty()) {
      errs.push_back(errAt(path, at, text));
      return;
    }
  }
  if (rejectMe(errs, path, f->Name, f->Pos, names)) return;
  if (reserved(f->Name)) {
    errs.push_back(errAt(path, f->Pos, msg::Fmt("%s est un type", f->Name)));
    return;
  }
  if (names.count(f->Name.str())) {
    errs.push_back(errAt(path, f->Pos, msg::Fmt("%s : surcharge de nom", f->Name)));
    return;
  }
  if (rt && tb.pkgStructs->count(rt->Name)) {
    auto t = tb.pkgMeths->find(rt->Name);
    if (t != tb.pkgMeths->end() && t->second.count(f->Name)) {
      errs.push_back(errAt(path, f->Pos, msg::Fmt("%s est déjà déclaré", f->Name)));
      return;
    }
    (*tb.pkgMeths)[rt->Name][f->Name] = f;
    tablesChanged();
    (*tb.methNames)[f->Name] = true;
    return;
  }
  // A receiver that names no structure: its signature is checked now, since no body pass
  // will ever see this declaration.
  Errors e = checkSig(path, f, *tb.pkgStructs, *tb.pkgIfaces);
  errs.insert(errs.end(), e.begin(), e.end());
}

void registerFunc(const std::string& path, Fn* f, pkgTables& tb, takenNames& names, Errors& errs) {
  f->Template = !f->TParams.empty();
  if (rejectMe(errs, path, f->Name, f->Pos, names)) return;
  if (!f->Params.empty()) {
    const Param& p = f->Params[0];
    if (p.Name == "me" && p.Type && tb.pkgStructs->count(p.Type->Name))
      errs.push_back(errAt(path, p.Pos, msg::Fmt("le receveur s'écrit (me T) avant le nom")));
  }
  if (tb.methNames->count(f->Name)) {
    errs.push_back(errAt(path, f->Pos, msg::Fmt("%s : surcharge de nom", f->Name)));
    return;
  }
  if (take(errs, path, f->Name, f->Pos, names)) (*tb.pkgFuncs)[f->Name] = f;
}

// Every declaration into the tables, in the order written. The names taken serve only here:
// they are freed before the bodies make their records.
void registerAll(const std::vector<File*>& files, const ImportContext* ic, pkgTables& tb, Errors& errs) {
  takenNames names;
  if (ic)
    for (const auto& [name, on] : ic->Names) names.insert(name);
  // The tables' indexes sized once for every declaration, instead of grown step by step.
  size_t nStructs = 0, nFns = 0, nFree = 0;
  for (File* file : files) {
    nStructs += file->Structs.size();
    nFns += file->Decls.size();
    for (Fn* f : file->Decls) nFree += !f->Recv;
  }
  tb.pkgStructs->reserve(nStructs);
  tb.pkgFuncs->reserve(nFree);
  tb.fnFile->reserve(nFns);
  tb.declFile->reserve(nStructs + nFree);
  tb.reads->fns.reserve(nFns);
  names.reserve(nStructs + nFree);
  registerTypes(files, tb, names, errs);
  markGuards(*tb.pkgStructs);
  for (File* file : files) {
    for (size_t i = 0; i < file->Decls.size(); i++) {
      Fn* f = file->Decls[i];
      if (f->Recv)
        registerMethod(file->Path, f, tb, names, errs);
      else
        registerFunc(file->Path, f, tb, names, errs);
    }
  }
}

// Every structure and function name to the file of the declaration the tables keep; a name
// that no table keeps maps to the file of its last declaration.
void mapFiles(const std::vector<File*>& files, pkgTables& tb) {
  auto& declFile = *tb.declFile;
  bool again = false;
  auto mapName = [&](const std::string& name, File* file) {
    auto [at, fresh] = declFile.try_emplace(name, file);
    if (fresh) return;
    at->second = file;
    again = true;
  };
  for (File* file : files) {
    for (Struct* s : file->Structs) mapName(s->Name.str(), file);
    for (Fn* f : file->Decls) {
      f->Done = false;
      (*tb.fnFile)[f] = file->Path;
      if (!f->Recv) mapName(f->Name.str(), file);
    }
  }
  // Each name declared once: its only declaration's file is the one the tables keep.
  if (!again) return;
  for (File* file : files) {
    for (Struct* s : file->Structs) {
      auto it = tb.pkgStructs->find(s->Name);
      if (it != tb.pkgStructs->end() && it->second == s) declFile[s->Name.str()] = file;
    }
    for (Fn* f : file->Decls)
      if (!f->Recv && tb.registered(f)) declFile[f->Name.str()] = file;
  }
}

struct passResult {
  Errors errs;
  bool sawIface = false;
};

// One body pass over all files, one fresh record per file.
passResult checkBodies(const std::vector<File*>& files, const pkgTables& tb, bool rerun, bool clearDone) {
  passResult r;
  // The summaries were composed since the last pass: nothing kept about them holds.
  *tb.implsKept = implMemo{};
  for (File* file : files) {
    checker c;
    tb.install(c);
    c.curPath = file->Path;
    c.warns = file->Warns;
    c.rerun = rerun;
    // By index: instances made during the pass are appended to Decls.
    for (size_t i = 0; i < file->Decls.size(); i++) {
      Fn* f = file->Decls[i];
      if (!tb.registered(f)) continue;
      if (f->Extern) {
        c.addErrs(checkSig(c.curPath, f, *tb.pkgStructs, *tb.pkgIfaces));
        c.resetFlow();
        c.prepare(f);
        continue;
      }
      if (clearDone && f->Done) {
        // Nothing the last check read has moved since: checking again would make it again.
        // The interface lists it read are found again first where the tables moved.
        if (!testHooks().recheckAll) {
          c.implsNow(f);
          if (tb.reads->keep(f)) {
            if (testHooks().onKeep) testHooks().onKeep(f);
            continue;
          }
        }
        f->Done = false;
        tb.implsKept->undone(f);
      }
      c.checkBody(f);
    }
    file->Warns = c.warns;
    r.errs.insert(r.errs.end(), c.errs.begin(), c.errs.end());
    r.sawIface = r.sawIface || c.sawIface;
  }
  return r;
}

// The interface-agreement error of a pass is made again by the next one when it still holds.
void withoutIfaceDisagree(Errors& errs) {
  std::erase_if(errs, [](const Error& e) {
    return e.Msg == "les méthodes ne s'accordent pas" || e.Msg == "the methods do not agree";
  });
}

// Sinks and parameter writes that the calls of every registered function carry over from
// their callees. After one sweep over every call, the callers of a function that grew are
// composed again until nothing grows, so a long chain of relays settles before the next pass.
bool composeSinkUses(const std::vector<File*>& files, const pkgTables& tb) {
  const auto& hook = testHooks().compose;
  bool changed = false;
  // Who calls whom, as (callee, caller) pairs in the order met, sorted by callee below: one
  // flat list instead of a table of lists, as every function of the package is in it.
  using edge = std::pair<const Fn*, Fn*>;
  std::vector<edge> callers;
  std::vector<Fn*> work;
  std::unordered_map<const Fn*, bool> queued;  // looked up, never walked
  auto composeOne = [&](Fn* f, const SinkUse& u) {
    size_t flags = f->WroteParams.size();
    bool added = hook ? hook(f, u.Callee, u.Map) : composeSinkUse(f, u.Callee, u.Map);
    // Writes a callee makes through its parameters compose the same way, so a recursive
    // callee's late writes still reach its callers.
    bool wrote = composeWriteUse(f, u.Callee, u.Map);
    if (hook || added || wrote || f->WroteParams.size() != flags) tb.reads->changed(f);
    if (!(added || wrote)) return;
    changed = true;
    if (!queued[f]) {
      queued[f] = true;
      work.push_back(f);
    }
  };
  // As long as it gets: the list and the sort's buffer are most of the heap's growth here.
  size_t edges = 0;
  for (File* file : files)
    for (Fn* f : file->Decls) edges += f->SinkUses.size();
  callers.reserve(edges);
  for (File* file : files) {
    for (size_t i = 0; i < file->Decls.size(); i++) {
      Fn* f = file->Decls[i];
      if (f->SinkUses.empty() || !tb.registered(f) || f->Extern) continue;
      for (size_t j = 0; j < f->SinkUses.size(); j++) {
        callers.emplace_back(f->SinkUses[j].Callee, f);
        // Composing changes only sinks and write flags; a test hook may change the list itself.
        if (hook)
          composeOne(f, SinkUse(f->SinkUses[j]));
        else
          composeOne(f, f->SinkUses[j]);
      }
    }
  }
  // Nothing grew in the sweep: no caller needs composing again.
  if (work.empty()) return changed;
  // Stable: each callee's callers stay in the order met, a caller met twice in a row once.
  auto byCallee = [](const edge& a, const edge& b) { return std::less<const Fn*>{}(a.first, b.first); };
  std::stable_sort(callers.begin(), callers.end(), byCallee);
  callers.erase(std::unique(callers.begin(), callers.end()), callers.end());
  size_t callees = 0;
  for (size_t k = 0; k < callers.size(); k++)
    if (k == 0 || callers[k].first != callers[k - 1].first) callees++;
  // Each function's sinks and write flags only grow and are bounded, so the list empties; the
  // bound keeps a summary that never settles from looping here.
  size_t steps = 0;
  size_t bound = static_cast<size_t>(summaryRounds) * (callees + 1);
  for (size_t next = 0; next < work.size() && steps < bound; next++, steps++) {
    Fn* g = work[next];
    queued[g] = false;
    auto [from, to] = std::equal_range(callers.begin(), callers.end(), edge{g, nullptr}, byCallee);
    // The callers list is complete before this walk: nothing adds to it here.
    for (auto e = from; e != to; ++e) {
      Fn* f = e->second;
      for (size_t j = 0; j < f->SinkUses.size(); j++)
        if (f->SinkUses[j].Callee == g) {
          if (hook)
            composeOne(f, SinkUse(f->SinkUses[j]));
          else
            composeOne(f, f->SinkUses[j]);
        }
    }
  }
  return changed;
}

// A re-run keeps the warnings of earlier passes: they come from code that the earlier pass
// pruned from the tree, which no later pass sees again. What it reports again is dropped.
void keepNewWarns(File* file, size_t before) {
  Errors& w = file->Warns;
  Errors kept(w.begin(), w.begin() + static_cast<long>(before));
  for (size_t i = before; i < w.size(); i++) {
    bool repeat = false;
    for (const Error& k : kept)
      if (k == w[i]) repeat = true;
    if (!repeat) kept.push_back(w[i]);
  }
  w = std::move(kept);
}

// A template's instances repeat its body's warnings, within a pass too: one of each is kept.
void oneWarnEach(const std::vector<File*>& files) {
  std::set<std::string> seen;
  for (File* file : files) {
    Errors kept;
    for (const Error& w : file->Warns) {
      std::string key = w.Path + '\0' + std::to_string(w.Line) + '\0' + std::to_string(w.Col) + '\0' + w.Msg;
      if (seen.insert(key).second) kept.push_back(w);
    }
    file->Warns = std::move(kept);
  }
}

}  // namespace

Errors dropRepeat(const Errors& errs) {
  std::set<std::string> seen;
  Errors out;
  for (const Error& e : errs) {
    std::string key = e.Path;
    key += '\0';
    key += std::to_string(e.Line);
    key += '\0';
    key += std::to_string(e.Col);
    key += '\0';
    key += e.Msg;
    if (seen.insert(key).second) out.push_back(e);
  }
  return out;
}

Errors checkPkg(const std::vector<File*>& files, const ImportContext* ic) {
  Errors errs;
  pkgTables tb;
  if (ic) {
    tb.impNames = std::make_shared<Named<bool>>(ic->Names);
    tb.impFuncs = std::make_shared<MethMap>(ic->Funcs);
    tb.impPrefix = std::make_shared<Named<std::string>>(ic->Prefix);
  }
  for (File* file : files)
    if (!tb.pool && file->Pool) tb.pool = file->Pool;
  if (!tb.pool) tb.pool = fallbackPool();
  registerAll(files, ic, tb, errs);
  for (File* file : files) {
    for (Struct* s : file->Structs) {
      auto it = tb.pkgStructs->find(s->Name);
      if (it == tb.pkgStructs->end() || it->second != s || s->Params.empty()) continue;
      Errors e = checkTemplateFields(file->Path, s, *tb.pkgStructs, *tb.pkgIfaces);
      errs.insert(errs.end(), e.begin(), e.end());
    }
  }
  mapFiles(files, tb);
  for (File* file : files)
    for (Fn* f : file->Decls) tb.reads->fns[f].original = true;

  if (!files.empty()) {
    checker pc;
    tb.install(pc);
    pc.curPath = files[0]->Path;
    pc.groundStructs();
    checkCycles(pc.errs, *tb.pkgStructs, *tb.declFile);
    pc.satisfyTemplates();
    pc.groundIfaces(files);
    for (File* file : files) {
      for (size_t i = 0; i < file->Structs.size(); i++) {
        Struct* s = file->Structs[i];
        auto it = tb.pkgStructs->find(s->Name);
        if (it == tb.pkgStructs->end() || it->second != s || !s->Params.empty() || !s->Mangle.empty())
          continue;
        Errors e = checkFields(file->Path, s, *tb.pkgStructs, *tb.pkgIfaces);
        errs.insert(errs.end(), e.begin(), e.end());
      }
    }
    pc.checkTemplates(files);
    errs.insert(errs.end(), pc.errs.begin(), pc.errs.end());
    files[0]->Warns.insert(files[0]->Warns.end(), pc.warns.begin(), pc.warns.end());
  }

  // The structures' fields are final from here on: what they reach can be kept.
  tb.chanKept->on = true;
  const auto& onPass = testHooks().onPass;
  int pass = 1;
  if (onPass) onPass(pass);
  passResult first = checkBodies(files, tb, false, false);
  errs.insert(errs.end(), first.errs.begin(), first.errs.end());

  for (int round = 0; round < summaryRounds; round++) {
    bool changed = composeSinkUses(files, tb);
    if (round == 0) changed = changed || first.sawIface;
    if (!changed) break;
    if (round + 1 == summaryRounds) {
      errs.push_back(Error{files[0]->Path, 0, 0,
                           msg::Fmt("le résumé des appels ne converge pas en %d itérations", summaryRounds)});
      break;
    }
    withoutIfaceDisagree(errs);
    std::vector<size_t> before;
    for (File* file : files) before.push_back(file->Warns.size());
    if (onPass) onPass(++pass);
    passResult again = checkBodies(files, tb, true, true);
    errs.insert(errs.end(), again.errs.begin(), again.errs.end());
    for (size_t i = 0; i < files.size(); i++) keepNewWarns(files[i], before[i]);
  }
  oneWarnEach(files);
  return dropRepeat(errs);
}

Errors Check(const std::vector<File*>& files) { return CheckImports(files, nullptr); }

Errors CheckImports(const std::vector<File*>& files, const ImportContext* ic) {
  Errors out;
  // Deep bodies recurse deeply: the check runs on a thread with a large stack.
  runBigStack([&] { out = checkPkg(files, ic); });
  return out;
}

}  // namespace kiv::kv
