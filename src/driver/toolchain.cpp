// The C toolchain driver: output path, link file, other .kx files, sidecars, compiler runs.
#include "driver/toolchain.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>

#include "driver/load.h"
#include "driver/proc.h"
#include "emitc/emit.h"
#include "kv/bigstack.h"
#include "msg/msg.h"

namespace kiv::embed {
// Text that compile writes out as kiv_rt.h beside unit.c in the temporary directory.
extern const std::string_view kiv_rt_h;
}

namespace kiv::driver {

namespace {

namespace fs = std::filesystem;

// mkdtemp draws its names from the clock, whose first read maps pages of its own: the name is
// drawn from the system's random source instead, with mkdtemp left for what that cannot do.
// buf holds a path that ends in six X, and is the directory's path on success.
char* makeTempDir(std::vector<char>& buf) {
  static constexpr char digits[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  size_t n = std::strlen(buf.data());
  // With fewer than six characters n - 6 would wrap round, so mkdtemp gets the short template and
  // reports the error itself.
  if (n < 6) return mkdtemp(buf.data());
  for (int attempt = 0; attempt < 16; attempt++) {
    uint64_t r;
    // GRND_NONBLOCK makes the call fail instead of wait when the random source is not ready; that,
    // or a short read, leads to the mkdtemp path below.
    if (getrandom(&r, sizeof r, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof r)) break;
    // Writes r in base 62, lowest digit first, over the six X: r = 63 gives "bbaaaa". Six digits
    // need fewer than 2^36 values, so 64 bits are ample.
    for (size_t i = n - 6; i < n; i++, r /= 62) buf[i] = digits[r % 62];
    if (mkdir(buf.data(), 0700) == 0) return buf.data();
    // Only a name already taken is worth another draw. On other failures errno is left as mkdir
    // set it, because the caller builds its message from it.
    if (errno != EEXIST) return nullptr;
  }
  // A failed attempt may have overwritten the suffix, and mkdtemp rejects a template that does not
  // end in six X.
  std::fill(buf.begin() + static_cast<ptrdiff_t>(n - 6), buf.begin() + static_cast<ptrdiff_t>(n), 'X');
  return mkdtemp(buf.data());
}

Error sysErr(const std::string& what, int e) { return Error::plain(what + ": " + std::strerror(e)); }

struct absResult {
  std::string path;
  Error err;
};

// Gives a path from the root, taking an empty one as the current directory. The normalising is
// textual, so symbolic links stay unresolved and the path need not exist. Trailing slashes go,
// root excepted: "/w/app/" becomes "/w/app", for which baseName answers "app" and not an empty
// string.
absResult absolute(const std::string& p) {
  std::error_code ec;
  fs::path a = fs::absolute(p.empty() ? "." : p, ec);
  if (ec) return {"", Error::plain(p + ": " + ec.message())};
  std::string s = a.lexically_normal().string();
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return {s, Error()};
}

std::string baseName(const std::string& p) {
  size_t s = p.find_last_of('/');
  return s == std::string::npos ? p : p.substr(s + 1);
}

// "x.c" gives ".", "/x.c" gives "/" and "/a/x.c" gives "/a", so the result can always stand as a
// directory argument.
std::string dirName(const std::string& p) {
  size_t s = p.find_last_of('/');
  if (s == std::string::npos) return ".";
  return s == 0 ? "/" : p.substr(0, s);
}

bool isSpace(unsigned char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

// Trims ASCII white space and the Unicode spaces that UTF-8 text may carry.
std::string trim(std::string s) {
  static const char* wide[] = {"\xc2\x85",     "\xc2\xa0",     "\xe1\x9a\x80", "\xe2\x80\x80", "\xe2\x80\x81",
                               "\xe2\x80\x82", "\xe2\x80\x83", "\xe2\x80\x84", "\xe2\x80\x85", "\xe2\x80\x86",
                               "\xe2\x80\x87", "\xe2\x80\x88", "\xe2\x80\x89", "\xe2\x80\x8a", "\xe2\x80\xa8",
                               "\xe2\x80\xa9", "\xe2\x80\xaf", "\xe2\x81\x9f", "\xe3\x80\x80"};
  // The two kinds of space can alternate, so passes repeat until one removes nothing. Wide spaces
  // are compared as whole byte sequences, since dropping single bytes could cut another UTF-8
  // character in half.
  for (bool again = true; again;) {
    again = false;
    while (!s.empty() && isSpace(static_cast<unsigned char>(s.back()))) s.pop_back(), again = true;
    size_t i = 0;
    while (i < s.size() && isSpace(static_cast<unsigned char>(s[i]))) i++;
    if (i) s.erase(0, i), again = true;
    for (const char* w : wide) {
      size_t n = std::strlen(w);
      if (s.size() >= n && s.compare(0, n, w) == 0) s.erase(0, n), again = true;
      if (s.size() >= n && s.compare(s.size() - n, n, w) == 0) s.erase(s.size() - n), again = true;
    }
  }
  return s;
}

struct entry {
  std::string name;
  bool dir;
};

// Appends to out in whatever order the directory yields; a caller that needs a stable order must
// sort. False means the directory could not be opened.
bool listDir(const std::string& dir, std::vector<entry>& out) {
  DIR* d = opendir(dir.c_str());
  if (!d) return false;
  while (dirent* e = readdir(d)) {
    std::string n = e->d_name;
    if (n == "." || n == "..") continue;
    // The listing's own type spares a stat per entry; a link is followed, and a file system
    // that gives no type is asked.
    bool isDir = e->d_type == DT_DIR;
    if (e->d_type == DT_LNK || e->d_type == DT_UNKNOWN) {
      struct stat st;
      // A link whose target is missing fails the stat and so counts as a non-directory.
      isDir = stat((dir + "/" + n).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    }
    out.push_back({n, isDir});
  }
  closedir(d);
  return true;
}

// Straight to the descriptor: the text is written in one piece, with no stream buffer between.
// The files live in the compile's private directory, so the creation mode is left to the umask.
Error writeFile(const std::string& path, std::string_view text) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return sysErr(path, errno);
  // write may accept only part of the text, so the loop goes on from what is done. An interrupted
  // call is repeated; empty text skips the loop and leaves an empty file.
  for (size_t done = 0; done < text.size();) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // errno is saved before close can change it. A write that returns zero sets no errno, hence
      // EIO.
      int e = n < 0 ? errno : EIO;
      ::close(fd);
      return sysErr(path, e);
    }
    done += static_cast<size_t>(n);
  }
  // Some file systems report a failed write only at close, so its result counts too.
  if (::close(fd) != 0) return sysErr(path, errno);
  return Error();
}

// The temporary directory of one compile, removed on every way out: the files the compile
// put there one by one, then the directory, and whatever a compiler left behind (one killed
// midway leaves its own temporary files) by a walk only when that fails.
struct tempDir {
  std::string path;
  std::vector<std::string> names;  // what the compile writes there, compilers' outputs included
  ~tempDir() {
    // An empty path means no directory was made, and there is nothing to remove.
    if (path.empty()) return;
    // Names are listed before their files exist, so an unlink may find nothing; its result is
    // ignored.
    for (const std::string& n : names) ::unlink((path + "/" + n).c_str());
    if (::rmdir(path.c_str()) == 0) return;
    std::error_code ec;
    // The error_code overload reports failure without throwing, which matters inside a destructor.
    fs::remove_all(path, ec);
  }
};

// A plain text search with no preprocessing: the spelling must match exactly, and a match inside a
// comment counts as well.
bool usesFltk(const std::string& text) {
  return text.find("#include <FL/") != std::string::npos || text.find("#include \"FL/") != std::string::npos;
}

// Splits on runs of white space and yields no empty fields: " -I/a  -L/b\n" gives "-I/a" and
// "-L/b". Quotes have no special meaning.
std::vector<std::string> fields(const std::string& s) {
  std::vector<std::string> out;
  std::string cur;
  for (char c : s) {
    if (isSpace(static_cast<unsigned char>(c))) {
      if (!cur.empty()) out.push_back(cur), cur.clear();
    } else {
      cur += c;
    }
  }
  if (!cur.empty()) out.push_back(cur);
  return out;
}

struct ccName {
  std::string name, path;
  Error err;
};

// An empty CC counts as unset. The value goes to lookPath whole, with no arguments split off.
ccName cCompiler() {
  const char* cc = std::getenv("CC");
  std::string name = cc && *cc ? cc : "cc";
  std::string p = lookPath(name);
  if (p.empty()) return {name, "", msg::Errorf("%s introuvable", name)};
  return {name, p, Error()};
}

struct fltkAnswer {
  std::vector<std::string> fields;
  Error err;
};

// Runs the tool with one option and splits its output into arguments. Its error stream is
// inherited, so its own messages stay out of the captured flags. Failing to start, dying of a
// signal and a non-zero status each become an error.
fltkAnswer fltkConfig(const std::string& path, const std::string& option) {
  procSpec s;
  s.argv = {path, option};
  s.out = procSpec::Capture;
  s.err = procSpec::Inherit;
  procResult r = runProc(s);
  std::string why;
  if (!r.started)
    why = r.startErr;
  else if (!r.exited)
    why = "signal " + std::to_string(r.signal);
  else if (r.status != 0)
    why = "exit status " + std::to_string(r.status);
  if (!why.empty())
    return {{}, msg::errorOf("fltk-config %s: %w", {msg::Arg(option), msg::Arg(msg::Error{why, nullptr})})};
  return {fields(r.out), Error()};
}

}  // namespace

bool cppExt(std::string_view name) {
  size_t i = name.size();
  while (i > 0 && name[i - 1] != '.' && name[i - 1] != '/' && name[i - 1] != '\\') i--;
  if (i == 0 || name[i - 1] != '.') return false;
  std::string ext(name.substr(i - 1));
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return ext == ".cc" || ext == ".cpp" || ext == ".cxx";
}

// Returns the trimmed, non-empty lines of the directory's link file. A missing file or a directory
// of that name means no lines and no error; err is set only when reading fails on something that
// is neither a regular file nor a directory.
std::vector<std::string> readLinkFile(const std::string& dir, Error* err) {
  std::string path = dir + "/link", text;
  struct stat st;
  if (stat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return {};
  if (Error e = readRegular(path, text)) {
    if (err && !S_ISREG(st.st_mode)) *err = e;
    return {};
  }
  std::vector<std::string> out;
  size_t start = 0;
  for (;;) {
    size_t end = text.find('\n', start);
    // The last line needs no newline, and trim also takes the carriage return of a CRLF ending.
    std::string line = trim(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (!line.empty()) out.push_back(line);
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return out;
}

// Makes the paths absolute, because the compilers run in the temporary directory and would look
// for relative ones there. With absDir "/p", "-Iinc" becomes "-I/p/inc", "foo.a" becomes
// "/p/foo.a" and "-lm" is untouched. A bare "-I" or "-L" makes the next line its path, even if
// that line begins with a dash.
std::vector<std::string> resolveLinkLines(const std::string& absDir, const std::vector<std::string>& lines) {
  auto under = [&](const std::string& p) { return p.empty() || p[0] == '/' ? p : absDir + "/" + p; };
  std::vector<std::string> out;
  bool pathNext = false;
  for (const std::string& l : lines) {
    if (pathNext) {
      out.push_back(under(l));
      pathNext = false;
    } else if (l == "-I" || l == "-L") {
      out.push_back(l);
      pathNext = true;
    } else if (l.size() > 2 && (l.compare(0, 2, "-I") == 0 || l.compare(0, 2, "-L") == 0)) {
      out.push_back(l.substr(0, 2) + under(l.substr(2)));
    } else if (l[0] != '-') {
      out.push_back(under(l));
    } else {
      out.push_back(l);
    }
  }
  return out;
}

std::vector<std::string> kxLibs(const std::string& absDir, const std::string& out) {
  std::vector<entry> es;
  if (!listDir(absDir, es)) return {};
  std::string own = baseName(out), def = baseName(absDir) + ".kx";
  std::vector<std::string> libs;
  for (const entry& e : es) {
    // Skips the file about to be written and the default output name, so that an earlier build is
    // not linked into the new one. For "/w/app" and output "/w/app/tool.kx", both tool.kx and
    // app.kx are left out.
    if (e.dir || e.name[0] == '.' || e.name == own || e.name == def) continue;
    if (e.name.size() >= 3 && e.name.compare(e.name.size() - 3, 3, ".kx") == 0)
      libs.push_back(absDir + "/" + e.name);
  }
  // Sorting keeps the link order independent of the directory's listing order.
  std::sort(libs.begin(), libs.end());
  return libs;
}

// CXX comes first, and if set but not found it is an error, with no fallback. With fltk set, the
// compiler named by fltk-config is tried next; a failure there just falls through to c++.
Found cxxCompiler(bool fltk) {
  const char* cxx = std::getenv("CXX");
  if (cxx && *cxx) {
    std::string p = lookPath(cxx);
    if (p.empty()) return {"", msg::Errorf("%s introuvable", std::string(cxx))};
    return {p, Error()};
  }
  if (fltk) {
    std::string cfg = lookPath("fltk-config");
    if (!cfg.empty()) {
      procSpec s;
      s.argv = {cfg, "--cxx"};
      s.out = procSpec::Capture;
      procResult r = runProc(s);
      if (r.started && r.exited && r.status == 0) {
        std::string p = lookPath(trim(r.out));
        if (!p.empty()) return {p, Error()};
      }
    }
  }
  std::string p = lookPath("c++");
  if (p.empty()) return {"", msg::Errorf("c++ introuvable")};
  return {p, Error()};
}

// Both queries must succeed before either list is filled, so a result with Err set carries no
// flags.
FltkFlags fltkFlags() {
  FltkFlags f;
  std::string cfg = lookPath("fltk-config");
  if (cfg.empty()) {
    f.Err = msg::Errorf("fltk-config introuvable");
    return f;
  }
  fltkAnswer c = fltkConfig(cfg, "--cxxflags");
  if (c.err) {
    f.Err = c.err;
    return f;
  }
  fltkAnswer l = fltkConfig(cfg, "--ldflags");
  if (l.err) {
    f.Err = l.err;
    return f;
  }
  f.Compile = c.fields;
  f.Link = l.fields;
  return f;
}

// Runs one compiler with dir as its working directory, so names such as unit.c and unit.o resolve
// there. On failure the error holds the compiler's output, followed by cText when given, so that
// messages about generated C can be read against it.
Error runCC(const std::string& compiler, const std::string& dir, const std::vector<std::string>& args,
            const std::string& cText) {
  // Stopped from outside: no compiler starts any more, and one that the stop ended
  // is reported as the stop.
  auto interrupted = [] { return msg::Errorf("interrompu par le signal %s", signalName(stopSignal())); };
  if (stopSignal()) return interrupted();
  procSpec s;
  s.argv.push_back(compiler);
  s.argv.insert(s.argv.end(), args.begin(), args.end());
  s.dir = dir;
  s.out = procSpec::Capture;
  s.err = procSpec::Capture;
  s.errToOut = true;
  s.bigStack = true;
  s.tmpDir = dir;
  procResult r = runProc(s);
  if (stopSignal()) return interrupted();
  if (r.started && r.exited && r.status == 0) return Error();
  std::string text = trim(r.out);
  // A compiler that could not start, or died of a signal, says nothing itself.
  if (!r.started)
    text = compiler + ": " + r.startErr;
  else if (text.empty() && !r.exited)
    text = compiler + ": signal " + std::to_string(r.signal);
  if (!cText.empty()) return Error::plain("cc: " + text + "\n" + cText);
  return Error::plain("cc: " + text);
}

// Paths in out, libs and linkLines must be absolute, as link makes them, because every compiler
// runs in the temporary directory.
Built compile(const std::vector<kv::File*>& files, const std::string& out, bool hasMain,
              const std::vector<std::string>& sidecars, const std::vector<std::string>& libs,
              const std::vector<std::string>& linkLines) {
  ccName cc = cCompiler();
  if (cc.err) return {"", cc.err};
  // Declared before any step that can fail after it, so each later return runs its destructor.
  tempDir tmp;
  {
    const char* t = std::getenv("TMPDIR");
    std::string base = t && *t ? t : "/tmp";
    std::string tmpl = base + "/kiv-XXXXXX";
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    // makeTempDir measures the template with strlen, and the characters copied from the string
    // bring no terminator.
    buf.push_back(0);
    if (!makeTempDir(buf)) return {"", sysErr(tmpl, errno)};
    // Set only once the directory exists, which keeps the destructor away from a path that was
    // never created.
    tmp.path = buf.data();
  }
  std::string text;
  // text is used right after this call, so the emitting must be finished when runBigStack returns.
  kv::runBigStack([&] { text = hasMain ? emitc::Emit(files) : emitc::EmitLib(files); });
  // Listed before they are written, so a partly written file is removed too.
  tmp.names = {"unit.c", "kiv_rt.h"};
  if (Error e = writeFile(tmp.path + "/unit.c", text)) return {"", e};
  if (Error e = writeFile(tmp.path + "/kiv_rt.h", kiv::embed::kiv_rt_h)) return {"", e};
  // -fwrapv makes signed overflow wrap, and -fno-strict-aliasing lets memory be read through
  // pointers of different types; without them the optimiser may assume neither happens. Sidecars
  // get the same two flags.
  const std::vector<std::string> base = {"-std=c11", "-fwrapv", "-fno-strict-aliasing", "-O2"};

  // With nothing to combine, one compiler call does it all. Without a main, -c stops before
  // linking and out is an object file.
  if (sidecars.empty() && libs.empty()) {
    std::vector<std::string> args = base;
    if (!hasMain) args.push_back("-c");
    args.insert(args.end(), {"-o", out, "unit.c"});
    if (Error e = runCC(cc.path, tmp.path, args, text)) return {"", e};
    return {out, Error()};
  }
  if (!hasMain && !libs.empty()) {
    std::string list;
    for (const std::string& l : libs) list += (list.empty() ? "" : ", ") + baseName(l);
    return {"", msg::Errorf("%s à lier, le paquet n'a pas de main", list)};
  }
  std::vector<std::string> args = base;
  args.insert(args.end(), {"-fPIE", "-c", "-o", "unit.o", "unit.c"});
  tmp.names.push_back("unit.o");
  if (Error e = runCC(cc.path, tmp.path, args, text)) return {"", e};

  std::vector<std::string> objects = {"unit.o"}, includes;
  // Sidecars get only the include options of the link file; the rest waits for the final link. A
  // bare "-I" takes its path along, and ++i keeps that path from being examined as an option.
  for (size_t i = 0; i < linkLines.size(); i++) {
    const std::string& l = linkLines[i];
    if (l.compare(0, 2, "-I") != 0) continue;
    includes.push_back(l);
    if (l == "-I" && i + 1 < linkLines.size()) includes.push_back(linkLines[++i]);
  }
  bool cxx = false, fltk = false;
  FltkFlags flags;
  std::set<std::string> names;
  for (const std::string& side : sidecars) {
    std::string src;
    if (Error e = readRegular(side, src)) return {"", e};
    absResult abs = absolute(side);
    if (abs.err) return {"", abs.err};
    bool uses = usesFltk(src);
    // Sidecars of different packages may share a base name: each object gets its own.
    std::string stem = "side_" + baseName(abs.path);
    std::replace(stem.begin(), stem.end(), '.', '_');
    std::string obj = stem + ".o";
    for (int k = 2; names.count(obj); k++) obj = stem + "_" + std::to_string(k) + ".o";
    names.insert(obj);
    tmp.names.push_back(obj);
    bool isCpp = cppExt(abs.path);
    std::vector<std::string> a = {"-fPIE", "-fwrapv", "-fno-strict-aliasing", "-O2", "-I", dirName(abs.path)};
    a.insert(a.end(), includes.begin(), includes.end());
    a.push_back(isCpp ? "-std=c++17" : "-std=c11");
    if (uses) {
      // fltk-config is asked once, at the first sidecar that needs it, and the flags are kept for
      // later sidecars and the link.
      if (!fltk) {
        flags = fltkFlags();
        if (flags.Err) return {"", flags.Err};
        fltk = true;
      }
      a.insert(a.end(), flags.Compile.begin(), flags.Compile.end());
    }
    a.insert(a.end(), {"-c", "-o", obj, abs.path});
    std::string compiler = cc.path;
    if (isCpp) {
      Found f = cxxCompiler(uses);
      if (f.Err) return {"", f.Err};
      compiler = f.Path;
      // One C++ sidecar is enough to have the C++ compiler do the final link, which brings in its
      // standard library.
      cxx = true;
    }
    if (Error e = runCC(compiler, tmp.path, a, "")) return {"", e};
    objects.push_back(obj);
  }
  // Order matters: a linker reading left to right takes from an archive only what earlier inputs
  // still need, so objects precede libraries and flags.
  std::vector<std::string> final = {"-o", out};
  final.insert(final.end(), objects.begin(), objects.end());
  final.insert(final.end(), libs.begin(), libs.end());
  if (fltk) final.insert(final.end(), flags.Link.begin(), flags.Link.end());
  final.insert(final.end(), linkLines.begin(), linkLines.end());
  std::string driver = cc.path;
  if (cxx) {
    Found f = cxxCompiler(fltk);
    if (f.Err) return {"", f.Err};
    driver = f.Path;
  }
  if (Error e = runCC(driver, tmp.path, final, "")) return {"", e};
  return {out, Error()};
}

// Settles the output path, gathers the inputs and hands them to compile. With no out, "/w/app"
// builds "/w/app/app.kx"; a relative out is taken from the current directory, not from dir.
Built link(const std::string& dir, const std::string& out, const std::vector<kv::File*>& files,
           const std::vector<std::string>& sidecars) {
  absResult absDir = absolute(dir);
  if (absDir.err) return {"", absDir.err};
  std::string path;
  if (out.empty()) {
    path = absDir.path + "/" + baseName(absDir.path) + ".kx";
  } else if (out[0] != '/') {
    absResult a = absolute(out);
    if (a.err) return {"", a.err};
    path = a.path;
  } else {
    path = out;
  }
  // Needs the final output path, since that file must not be among the libraries.
  std::vector<std::string> libs = kxLibs(absDir.path, path);
  Error linkErr;
  std::vector<std::string> lines = resolveLinkLines(absDir.path, readLinkFile(dir, &linkErr));
  if (linkErr) return {"", linkErr};
  // A main declared extern has its body elsewhere and does not make this a program of its own.
  bool hasMain = false;
  for (const kv::File* f : files)
    for (const kv::Fn* fn : f->Decls)
      if (fn->Name == "main" && !fn->Extern) hasMain = true;
  return compile(files, path, hasMain, sidecars, libs, lines);
}

}  // namespace kiv::driver
