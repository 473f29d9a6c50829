// The fragment pipeline: a private directory, the compile under the catalogue's lock, the run
// outside it, the directory removed on every way out.
#include "driver/exec.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string_view>
#include <vector>

#include "driver/load.h"
#include "driver/proc.h"
#include "driver/toolchain.h"
#include "kv/check/check.h"
#include "kv/syntax/parse.h"
#include "msg/msg.h"

namespace kiv::embed {
extern const std::string_view lib_kv, lib_c, lib_data;
}

namespace kiv::driver {

namespace {

Error sysError(const std::string& what, int e) { return Error::plain(what + ": " + std::strerror(e)); }

}  // namespace

Error writeAll(const std::string& path, std::string_view text) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return sysError(path, errno);
  bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
  // errno is saved before fclose can change it. Buffered bytes may reach the disk only at fclose,
  // so its failure counts as well, but it replaces e only when the write itself had succeeded.
  int e = errno;
  if (std::fclose(f) != 0 && ok) ok = false, e = errno;
  if (!ok) return sysError(path, e);
  // fopen creates the file under the process's umask; chmod sets the exact bits regardless.
  chmod(path.c_str(), 0644);
  return Error();
}

tempDir::~tempDir() {
  if (path.empty()) return;
  // The error_code overload reports failure without throwing a filesystem error out of the
  // destructor; a directory that can't be removed is left behind.
  std::error_code ec;
  std::filesystem::remove_all(path, ec);
}

Error tempDir::make(const std::string& prefix) {
  const char* t = std::getenv("TMPDIR");
  std::string tmpl = std::string(t && *t ? t : "/tmp") + "/" + prefix + "XXXXXX";
  // mkdtemp replaces the X's in place, so it needs a writable buffer ending in a zero byte. path
  // is set only on success, so the destructor never removes a directory that was not made here.
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back(0);
  if (!mkdtemp(buf.data())) return sysError(tmpl, errno);
  path = buf.data();
  chmod(path.c_str(), 0755);
  return Error();
}

Error installFixedLib(const std::string& dir) {
  std::string lib = dir + "/lib";
  std::error_code ec;
  std::filesystem::create_directories(lib, ec);
  if (ec) return Error::plain(lib + ": " + ec.message());
  chmod(lib.c_str(), 0755);
  if (Error e = writeAll(lib + "/lib.kv", embed::lib_kv)) return e;
  if (Error e = writeAll(lib + "/lib.c", embed::lib_c)) return e;
  // data goes in dir itself, not in lib: lib.c opens it by the relative name "data", and execRun
  // runs the program in dir.
  return writeAll(dir + "/data", embed::lib_data);
}

execCompiled execCompile(const std::string& dir, const std::string& src) {
  if (src.size() > fragmentMax) return {"", "", msg::Errorf("fragment trop long")};
  // Shared by the fragment and its imports, and declared ahead of the file pointers so that it
  // outlives their use in check and compile.
  kv::Pool pool;
  kv::ParseResult pr = kv::Parse("main.kv", src, pool);
  if (!pr.ok()) return {"", "", Error(*pr.Err)};
  kv::File* file = pr.File;
  // Tested before anything is written to dir; a fragment that imports nothing never gets lib on
  // disk.
  for (const kv::Import& imp : file->Imports)
    if (imp.Path != "lib") return {"", "", msg::Errorf("import : seul le paquet fixe lib est visible")};
  std::vector<kv::File*> files = {file};
  Imports imps;
  if (!file->Imports.empty()) {
    if (Error e = installFixedLib(dir)) return {"", "", e};
    imps = collectImports(files, dir, pool);
    if (imps.Err) return {"", "", imps.Err};
  }
  // Ctx is unset when the fragment has no imports, and the plain check is used then.
  Error checked(imps.Ctx ? kv::CheckImports(files, &*imps.Ctx) : kv::Check(files));
  if (checked) return {"", "", checked};
  std::string warns = formatWarns(files);
  bool hasMain = false;
  // Looked for after the check, so errors in the code are reported ahead of a missing main.
  for (const kv::Fn* fn : file->Decls) hasMain = hasMain || (fn->Name == "main" && !fn->Extern);
  if (!hasMain) return {"", "", msg::Errorf("main.kv: il manque main")};
  std::vector<kv::File*> all = files;
  all.insert(all.end(), imps.Files.begin(), imps.Files.end());
  std::string out = dir + "/play.kx";
  // The host compilers get a generous deadline of their own: the compile holds a slot and the
  // catalogue's lock.
  deadlineScope cap(compileDeadline);
  Built b = compile(all, out, true, imps.Sidecars, {}, {});
  // Past the deadline, the build's own error would only show how the compiler was cut short, so a
  // text naming the cause replaces it.
  if (b.Err) return {"", "", cap.expired() ? Error(msg::Errorf("compilation trop longue")) : b.Err};
  return {out, warns, Error()};
}

ExecResult execRun(const std::string& dir, const std::string& prog, const std::string& warns,
                   std::chrono::nanoseconds timeout) {
  // A zero or negative timeout becomes two seconds, not an unlimited run.
  if (timeout < std::chrono::nanoseconds(1)) timeout = std::chrono::seconds(2);
  procSpec s;
  s.argv = {prog};
  s.dir = dir;
  s.in = procSpec::Null;
  s.out = procSpec::Null;
  s.err = procSpec::Capture;
  s.keep = 4096;
  s.deadline = timeout;
  procResult r = runProc(s);
  ExecResult x;
  if (!r.started) {
    x.Err = Error::plain(prog + ": " + r.startErr);
    return x;
  }
  x.Stderr = r.err;
  x.Warns = warns;
  // The timeout is tested first because a program stopped at its deadline must not be reported as
  // aborted or by its status; at most one of the three outcomes is set.
  if (r.timedOut)
    x.TimedOut = true;
  else if (r.exited)
    x.Exit = r.status;
  else
    x.Aborted = true;
  return x;
}

ExecResult ExecSourceLang(const std::string& src, std::chrono::nanoseconds timeout, const std::string& lang) {
  ExecResult x;
  // Lives until this function returns, so the directory serves both compile and run and goes on
  // each return path.
  tempDir d;
  if (Error e = d.make("kiv-play-")) {
    x.Err = e;
    return x;
  }
  std::string language = lang == "fr" || lang == "en" ? lang : msg::fromEnv();
  execCompiled c;
  // With covers the compile alone: a fragment that runs up to its timeout would otherwise keep
  // other compiles waiting for the lock.
  msg::With(language, [&] { c = execCompile(d.path, src); });
  if (c.Err) {
    x.Err = c.Err;
    return x;
  }
  return execRun(d.path, c.Prog, c.Warns, timeout);
}

}  // namespace kiv::driver
