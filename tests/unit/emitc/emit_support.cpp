// Test helpers of the back end: programs parsed and annotated by the real checker, and a
// runner that builds a unit with the host cc.
#include "emit_support.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "emitc/emit.h"
#include "kv/check/check.h"
#include "kv/syntax/parse.h"
#include "msg/msg.h"

namespace kiv::embed {
// Carries a test source through the real parser, checker and emitter, then through the host
// compiler to a finished process. annotate does the parsing and checking, unitOf and checkedUnit
// add the emitting, buildRun compiles and runs the resulting text, and expectRun chains the last
// two and compares the result. The message language is set separately around the checking and the
// emitting, so both steps must be given the same one. The runtime header declared here is written
// beside each unit before it is compiled.
extern const std::string_view kiv_rt_h;
}

namespace kiv::emitc::testing {

Prog annotate(const std::vector<std::pair<std::string, std::string>>& files,
              const std::vector<std::string>& pkgs, const std::string& lang) {
  Prog p;
  msg::With(lang, [&] {
    for (auto& [path, text] : files) {
      kv::ParseResult r = kv::Parse(path, text, *p.pool);
      if (!r.ok()) {
        p.err = "parse: " + r.Err->text();
        // Leaves the lambda, not annotate: the Prog is still returned, with err set and the files
        // parsed so far.
        return;
      }
      p.files.push_back(r.File);
    }
    // Packages in the order they first appear; the root package ("") is checked last, so the
    // packages it imports are checked before it. Prefixes are stamped as the loader does.
    std::vector<std::string> order;
    std::map<std::string, std::vector<kv::File*>> byPkg;
    for (size_t i = 0; i < p.files.size(); i++) {
      // A file past the end of pkgs falls into the root package, so an empty pkgs puts them all
      // there.
      std::string pk = i < pkgs.size() ? pkgs[i] : "";
      kv::File* f = p.files[i];
      for (kv::Struct* s : f->Structs) s->Pkg = pk;
      for (kv::Iface* it : f->Ifaces) it->Pkg = pk;
      for (kv::Fn* fn : f->Decls)
        if (!fn->Extern) fn->Pkg = pk;
      // Must come before the line that fills byPkg, because that line creates the entry and the
      // package would then look already seen.
      if (!byPkg.count(pk) && !pk.empty()) order.push_back(pk);
      byPkg[pk].push_back(f);
    }
    if (byPkg.count("")) order.push_back("");
    // An import's path names the imported package's prefix directly in these tests.
    std::map<std::string, std::map<std::string, kv::Fn*>> exported;
    for (const std::string& pk : order) {
      const std::vector<kv::File*>& fs = byPkg[pk];
      kv::ImportContext ic;
      bool imports = false;
      for (const kv::File* f : fs)
        for (const kv::Import& im : f->Imports) {
          imports = true;
          ic.Names[im.Name] = true;
          // For a package not checked yet this inserts an empty table, so an imported package's
          // files must come before those of a non-root package that imports it.
          ic.Funcs[im.Name] = exported[im.Path];
          ic.Prefix[im.Name] = im.Path;
        }
      kv::Errors es = imports ? kv::CheckImports(fs, &ic) : kv::Check(fs);
      if (!es.empty()) {
        p.err = "check: " + kv::text(es);
        return;
      }
      // Functions are published once their package has passed the check, and methods are left out.
      for (kv::File* f : fs)
        for (kv::Fn* fn : f->Decls)
          if (!fn->Recv && kv::IsExported(fn->Name)) exported[pk][fn->Name] = fn;
    }
  });
  return p;
}

std::string unitOf(const std::string& src, const std::string& lang, bool lib) {
  Prog p = annotate({{"main.kv", src}}, {}, lang);
  if (!p.err.empty()) return p.err;
  std::string out;
  // The unit's text depends on the language, such as the KIV_EN define, so emitting runs under
  // lang as well.
  msg::With(lang, [&] { out = lib ? EmitLib(p.files) : Emit(p.files); });
  return out;
}

namespace {

// A file that cannot be opened reads as an empty string.
std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The stream is closed on return, so the text is on disk before the compiler starts.
void spit(const std::string& path, std::string_view text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

// Makes one shell word: it's becomes 'it'\''s', closing the quotes, adding an escaped quote and
// opening them again.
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
  // With -fwrapv signed overflow wraps instead of being undefined, and -fno-strict-aliasing lets
  // memory be read through pointers of other types.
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
  // Also filled after a successful build, so a test can look for warnings.
  r.cc = slurp(dir + "/cc.txt");
  // exec replaces the shell with the program, so a fatal signal reaches WIFSIGNALED below; an
  // abort, signal 6, gives 134.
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

// The flush after each print matters because stdout goes to a file: an abort would lose what was
// still buffered.
const char* kPrintSidecar =
    "#include <stdint.h>\n#include <stdio.h>\n"
    "void put(intptr_t n) { printf(\"%ld\\n\", (long)n); fflush(stdout); }\n"
    "void say(const uint8_t *p, intptr_t n) { fwrite(p, 1, (size_t)n, stdout); putchar('\\n'); "
    "fflush(stdout); }\n";

const char* kPrintDecls = "extern func put(n int)\nextern func say(s string)\n";

// The cut is made at the first colon and space, so colons inside the message itself stay.
checked checkedUnit(const std::string& src, const std::string& lang) {
  checked c;
  Prog p = annotate({{"main.kv", src}}, {}, lang);
  if (!p.err.empty()) {
    // The refusal's own text, as the parser or the checker gave it.
    c.err = p.err.substr(p.err.find(": ") + 2);
    return c;
  }
  msg::With(lang, [&] { c.unit = Emit(p.files); });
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

// The search moves on by one character, so "aa" is found twice in "aaa".
size_t count(const std::string& hay, const std::string& needle) {
  size_t n = 0;
  for (size_t at = hay.find(needle); at != std::string::npos; at = hay.find(needle, at + 1)) n++;
  return n;
}

}  // namespace kiv::emitc::testing
