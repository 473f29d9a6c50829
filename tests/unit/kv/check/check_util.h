// Helpers of the checker tests: parse small sources, check them as one package, read the results.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "kv/check/check.h"
#include "kv/check/checker.h"
#include "kv/syntax/parse.h"
#include "msg/msg.h"

namespace kiv::kv::testing {

// One source file: its path and text.
using Src = std::pair<std::string, std::string>;

// A checked package with the pool that owns its nodes.
struct Checked {
  std::unique_ptr<Pool> pool = std::make_unique<Pool>();
  std::vector<File*> files;
  std::string parseErr;  // the first parse error's text, "" when every file parsed
  Errors errs;

  std::vector<std::string> errTexts() const {
    std::vector<std::string> out;
    for (const Error& e : errs) out.push_back(e.text());
    return out;
  }
  std::vector<std::string> warnTexts() const {
    std::vector<std::string> out;
    for (const File* f : files)
      for (const Error& w : f->Warns) out.push_back(w.text());
    return out;
  }
  Fn* fn(const std::string& name) const {
    for (File* f : files)
      for (Fn* d : f->Decls)
        if (d->Name == name) return d;
    return nullptr;
  }
};

// Parses every file, then checks them as one package, all in language lang.
inline Checked checkIn(const std::string& lang, const std::vector<Src>& srcs,
                       const ImportContext* ic = nullptr) {
  Checked c;
  msg::With(lang, [&] {
    for (const Src& s : srcs) {
      ParseResult r = Parse(s.first, s.second, *c.pool);
      if (!r.ok()) {
        if (c.parseErr.empty()) c.parseErr = r.Err->text();
        continue;
      }
      c.files.push_back(r.File);
    }
    if (c.parseErr.empty()) c.errs = CheckImports(c.files, ic);
  });
  return c;
}

// One parsed file registered in the tables of one record, for tests of single bodies: check
// runs one body, prepare only binds its parameters as a check starts.
struct Record {
  Pool pool;
  File* file = nullptr;
  checker c;
  std::string parseErr;

  explicit Record(const std::string& src) {
    ParseResult r = Parse("t.kv", src, pool);
    if (!r.ok()) {
      parseErr = r.Err->text();
      return;
    }
    file = r.File;
    c.pool = &pool;
    c.curPath = "t.kv";
    for (Struct* s : file->Structs) (*c.pkgStructs)[s->Name] = s;
    markGuards(*c.pkgStructs);
    for (Fn* d : file->Decls) {
      (*c.fnFile)[d] = file->Path;
      if (d->Recv) {
        (*c.pkgMeths)[d->Recv->Type->Name][d->Name] = d;
        (*c.methNames)[d->Name] = true;
      } else {
        (*c.pkgFuncs)[d->Name] = d;
      }
    }
  }
  Fn* fn(const std::string& name) const {
    for (Fn* d : file->Decls)
      if (d->Name == name) return d;
    return nullptr;
  }
  void check(const std::string& name) {
    msg::With("en", [&] { c.checkBody(fn(name)); });
  }
  void prepare(const std::string& name) {
    msg::With("en", [&] { c.prepare(fn(name)); });
  }
  std::vector<std::string> errs() const {
    std::vector<std::string> out;
    for (const Error& e : c.errs) out.push_back(e.text());
    return out;
  }
};

// One file t.kv checked in English.
inline Checked checkEn(const std::string& src) { return checkIn("en", {{"t.kv", src}}); }

// A logged move of a parameter's slot.
inline ChanOp mv(int param, const std::string& path, bool maybe = false) {
  ChanOp op;
  op.Kind = ChanOp::Move;
  op.Param = param;
  op.Path = path;
  op.Maybe = maybe;
  return op;
}

}  // namespace kiv::kv::testing
