// The package loader: source listing, parsing, imports with their C prefixes, check, warnings.
#include "driver/load.h"

#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>
#include <utility>

#include "driver/api.h"
#include "driver/cnames.h"
#include "kv/alloc.h"
#include "kv/bigstack.h"
#include "kv/check/check.h"
#include "kv/syntax/parse.h"
#include "msg/msg.h"

namespace fs = std::filesystem;

namespace kiv::driver {

namespace {

std::atomic<bool> keeping{false};

Error sysError(const std::string& path, int err) { return Error::plain(path + ": " + std::strerror(err)); }

Error sysError(const std::string& path, const std::error_code& ec) {
  return Error::plain(path + ": " + ec.message());
}

bool endsWith(std::string_view s, std::string_view tail) {
  return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

// One directory entry: its name and whether it is a directory (a symbolic link counts as
// what it points at; a dangling one is no directory).
struct Entry {
  std::string name;
  bool dir = false;
};

struct Listing {
  std::vector<Entry> entries;  // sorted by name
  Error err;
};

Listing listDir(const std::string& dir) {
  Listing out;
  // A path with a NUL byte would be cut short by the system and name another directory.
  if (dir.empty() || dir.find('\0') != std::string::npos) {
    out.err = sysError(dir, ENOENT);
    return out;
  }
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    std::error_code sec;
    bool isDir = it->is_directory(sec);
    out.entries.push_back(Entry{it->path().filename().string(), isDir && !sec});
  }
  if (ec) {
    out.entries.clear();
    out.err = sysError(dir, ec);
    return out;
  }
  std::sort(out.entries.begin(), out.entries.end(),
            [](const Entry& a, const Entry& b) { return a.name < b.name; });
  return out;
}

}  // namespace

Error readRegular(const std::string& path, std::string& text) {
  text.clear();
  if (path.find('\0') != std::string::npos) return sysError(path, ENOENT);
  // Without blocking: a FIFO must not stop the open itself.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return sysError(path, errno);
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    int e = errno;
    ::close(fd);
    return sysError(path, e);
  }
  // A FIFO would block the read, a device such as /dev/zero never end it.
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return msg::Errorf("%s: pas un fichier ordinaire", path);
  }
  // Room for the whole file at once: a text grown by doubling copies itself and touches
  // fresh pages at each step.
  if (st.st_size > 0) text.reserve(static_cast<size_t>(st.st_size));
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      int e = errno;
      ::close(fd);
      return sysError(path, e);
    }
    if (n == 0) break;
    text.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return Error();
}

namespace {

bool isKv(const Entry& e) { return !e.dir && e.name.size() >= 3 && endsWith(e.name, ".kv"); }

bool isSidecar(const Entry& e) { return !e.dir && e.name[0] != '.' && sidecarExt(e.name); }

// Some declaration is a function named main with a body.
bool hasMain(const std::vector<kv::File*>& files) {
  for (const kv::File* f : files)
    for (const kv::Fn* fn : f->Decls)
      if (fn->Name == "main" && !fn->Extern) return true;
  return false;
}

Error checkFiles(const std::vector<kv::File*>& files, const std::optional<kv::ImportContext>& ctx) {
  return Error(ctx ? kv::CheckImports(files, &*ctx) : kv::Check(files));
}

// The imports of the files, in file order and source order within a file.
std::vector<impRef> gatherImports(const std::vector<kv::File*>& files) {
  std::vector<impRef> refs;
  for (const kv::File* f : files)
    for (const kv::Import& im : f->Imports) refs.push_back(impRef{im.Name, im.Path, im.Pos, f->Path});
  return refs;
}

// One loaded imported package.
struct pkg {
  std::string prefix;  // from the path through which it was first loaded
  std::vector<kv::File*> files;
  std::map<std::string, kv::Fn*> exported;
  std::vector<std::string> sidecars;
};

// The state of one collectImports call: directories loaded and being loaded, and the
// imported files and sidecars in the order their loads finished.
class importer {
 public:
  explicit importer(kv::Pool& pool) : pool_(pool) {}

  // Resolves and loads the imports refs of the package in the absolute directory dir into ctx.
  Error resolve(const std::vector<impRef>& refs, const std::string& dir, kv::ImportContext& ctx) {
    for (const impRef& r : refs) {
      std::string d = joinPath(dir, r.path);
      Error err;
      const pkg* p = loadPkg(d, r, err);
      if (err) return err;
      ctx.Names[r.name] = true;
      ctx.Funcs[r.name] = p->exported;
      ctx.Prefix[r.name] = p->prefix;
    }
    return Error();
  }

  std::vector<kv::File*> files;
  std::vector<std::string> sidecars;

 private:
  static Error at(const impRef& r, std::string msg) {
    return Error(kv::Error{r.fpath, r.pos.Line, r.pos.Col, std::move(msg)});
  }

  // Directories are known by their canonical path, so that one reached again through a
  // symbolic link is the same package, and a cycle through a link is seen as a cycle.
  static std::string canonical(const std::string& d) {
    char buf[PATH_MAX];
    if (d.find('\0') == std::string::npos && ::realpath(d.c_str(), buf)) return buf;
    return d;
  }

  const pkg* loadPkg(const std::string& d, const impRef& r, Error& err) {
    std::string key = canonical(d);
    if (auto it = memo_.find(key); it != memo_.end()) return it->second.get();
    if (loading_.count(key)) {
      err = at(r, msg::Fmt("%s : cycle d'imports", r.name));
      return nullptr;
    }
    loading_.insert(key);
    auto p = std::make_unique<pkg>();
    err = fill(*p, d, r);
    loading_.erase(key);
    if (err) return nullptr;
    const pkg* kept = p.get();
    files.insert(files.end(), p->files.begin(), p->files.end());
    sidecars.insert(sidecars.end(), p->sidecars.begin(), p->sidecars.end());
    memo_[key] = std::move(p);
    return kept;
  }

  Error fill(pkg& p, const std::string& d, const impRef& r) {
    Listing ls = listDir(d);
    if (ls.err) return at(r, msg::Fmt("import %s : %s introuvable", r.name, r.path));
    // Hidden files count here: only the root package skips them.
    for (const Entry& e : ls.entries) {
      if (!isKv(e)) continue;
      std::string path = joinPath(d, e.name);
      std::string text;
      if (Error rerr = readRegular(path, text)) return at(r, msg::Fmt("import %s : %s", r.name, rerr.text()));
      kv::ParseResult pr = kv::Parse(path, text, pool_);
      if (!pr.ok()) return at(r, msg::Fmt("import %s : %s", r.name, pr.Err->text()));
      p.files.push_back(pr.File);
    }
    if (p.files.empty()) return at(r, msg::Fmt("import %s : pas de .kv dans %s", r.name, r.path));
    for (const Entry& e : ls.entries)
      if (isSidecar(e)) p.sidecars.push_back(joinPath(d, e.name));
    if (hasMain(p.files)) return at(r, msg::Fmt("import %s : le paquet a un main", r.name));

    std::string prefix = pkgPrefix(d);
    p.prefix = prefix;
    for (kv::File* f : p.files) {
      for (kv::Struct* s : f->Structs) s->Pkg = prefix;
      for (kv::Iface* i : f->Ifaces) i->Pkg = prefix;
      for (kv::Fn* fn : f->Decls)
        if (!fn->Extern) fn->Pkg = prefix;
    }

    std::vector<impRef> refs = gatherImports(p.files);
    std::optional<kv::ImportContext> ctx;
    if (!refs.empty()) {
      if (Error derr = dupImportName(refs)) return derr;
      ctx.emplace();
      if (Error ierr = resolve(refs, d, *ctx)) return ierr;
    }
    if (Error cerr = checkFiles(p.files, ctx))
      return at(r, msg::Fmt("import %s : %s", r.name, firstErrLine(cerr)));

    for (kv::File* f : p.files)
      for (kv::Fn* fn : f->Decls)
        if (!fn->Recv && kv::IsExported(fn->Name)) p.exported[fn->Name] = fn;
    return Error();
  }

  kv::Pool& pool_;
  std::map<std::string, std::unique_ptr<pkg>> memo_;
  std::set<std::string> loading_;
};

}  // namespace

std::string cleanPath(std::string_view p) {
  if (p.empty()) return ".";
  bool rooted = p[0] == '/';
  std::vector<std::string_view> parts;
  size_t i = 0;
  while (i <= p.size()) {
    size_t j = p.find('/', i);
    if (j == std::string_view::npos) j = p.size();
    std::string_view el = p.substr(i, j - i);
    i = j + 1;
    if (el.empty() || el == ".") continue;
    if (el == "..") {
      if (!parts.empty() && parts.back() != "..")
        parts.pop_back();
      else if (!rooted)
        parts.push_back(el);
      continue;  // ".." above the root is the root
    }
    parts.push_back(el);
  }
  std::string out = rooted ? "/" : "";
  for (size_t k = 0; k < parts.size(); k++) {
    if (k > 0) out += '/';
    out += parts[k];
  }
  return out.empty() ? "." : out;
}

std::string joinPath(std::string_view a, std::string_view b) {
  if (a.empty() && b.empty()) return "";
  if (a.empty()) return cleanPath(b);
  if (b.empty()) return cleanPath(a);
  std::string s(a);
  s += '/';
  s += b;
  return cleanPath(s);
}

Abs absPath(const std::string& p) {
  if (!p.empty() && p[0] == '/') return Abs{cleanPath(p), Error()};
  std::error_code ec;
  fs::path cwd = fs::current_path(ec);
  if (ec) return Abs{"", Error::plain("getwd: " + ec.message())};
  return Abs{joinPath(cwd.string(), p), Error()};
}

std::string pkgPrefix(std::string_view absDir) {
  uint32_t h = 2166136261u;
  for (unsigned char c : absDir) {
    h ^= c;
    h *= 16777619u;
  }
  const char* digits = "0123456789abcdefghijklmnopqrstuvwxyz";
  std::string rev;
  do {
    rev += digits[h % 36];
    h /= 36;
  } while (h != 0);
  return "p" + std::string(rev.rbegin(), rev.rend());
}

Error dupImportName(const std::vector<impRef>& refs) {
  std::set<std::string> seen;
  for (const impRef& r : refs)
    if (!seen.insert(r.name).second)
      return Error(
          kv::Error{r.fpath, r.pos.Line, r.pos.Col, msg::Fmt("%s : deux imports du même nom", r.name)});
  return Error();
}

std::string formatWarns(const std::vector<kv::File*>& files) {
  std::string out;
  for (const kv::File* f : files)
    for (const kv::Error& w : f->Warns) out += w.text() + "\n";
  auto space = [](unsigned char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
  };
  size_t b = 0, e = out.size();
  while (b < e && space(out[b])) b++;
  while (e > b && space(out[e - 1])) e--;
  return out.substr(b, e - b);
}

void printWarns(const std::vector<kv::File*>& files) {
  std::string w = formatWarns(files);
  if (w.empty()) return;
  w += "\n";
  std::fwrite(w.data(), 1, w.size(), stderr);
  std::fflush(stderr);
}

bool sidecarExt(std::string_view name) {
  size_t dot = name.find_last_of("./\\");
  if (dot == std::string_view::npos || name[dot] != '.') return false;
  std::string ext(name.substr(dot));
  for (char& c : ext)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return ext == ".c" || ext == ".cc" || ext == ".cpp" || ext == ".cxx";
}

// The entries of dir that keep passes, joined to dir, in listing order.
template <class Keep>
static Listed listKept(const std::string& dir, Keep keep) {
  Listed out;
  Listing ls = listDir(dir);
  if (ls.err) {
    out.Err = ls.err;
    return out;
  }
  for (const Entry& e : ls.entries)
    if (keep(e)) out.Paths.push_back(joinPath(dir, e.name));
  return out;
}

Listed sources(const std::string& dir) {
  return listKept(dir, [](const Entry& e) { return e.name[0] != '.' && isKv(e); });
}

Listed sidecars(const std::string& dir) {
  return listKept(dir, [](const Entry& e) { return isSidecar(e); });
}

Imports collectImports(const std::vector<kv::File*>& files, const std::string& dir, kv::Pool& pool) {
  Imports out;
  std::vector<impRef> refs = gatherImports(files);
  if (refs.empty()) return out;
  if ((out.Err = dupImportName(refs))) return out;
  Abs abs = absPath(dir);
  if ((out.Err = abs.Err)) return out;
  importer imp(pool);
  kv::ImportContext ctx;
  if ((out.Err = imp.resolve(refs, abs.Path, ctx))) return out;
  out.Ctx = std::move(ctx);
  out.Files = std::move(imp.files);
  out.Sidecars = std::move(imp.sidecars);
  return out;
}

namespace {

// One source file of the package, read and parsed.
struct sourceFile {
  Error readErr;
  kv::ParseResult parsed;
  std::exception_ptr failure;  // what the parse threw
};

// The bytes of the files that could be sized.
uintmax_t sourceBytes(const std::vector<std::string>& paths) {
  uintmax_t bytes = 0;
  for (const std::string& p : paths) {
    std::error_code ec;
    uintmax_t n = fs::file_size(p, ec);
    if (!ec) bytes += n;
  }
  return bytes;
}

// How many threads parse the files: one for each share of the tree its pool makes in huge
// pages, up to one a file, one a processor and 4 (a 38k-line package of 8 files parsed in 10 ms
// on 4 threads, 6 ms on 2). A thread costs its start and the first blocks of its heap and pool,
// more than a small file's parse; past 4, these and the pages the threads clear side by side
// cost about what another thread's share of the parse saves.
size_t parseThreads(size_t files, uintmax_t bytes) {
  if (files < 2) return 1;
  size_t most = std::min<size_t>({files, std::max(1u, std::thread::hardware_concurrency()), 4});
  return static_cast<size_t>(std::min<uintmax_t>(most, kv::Pool::hugeShares(bytes)));
}

// The files read and parsed side by side on n threads, each thread into a pool of its own whose
// texts are pool's (a pool for each file would leave the unused end of its last block and runs
// to each file). Each file is parsed whole, whatever the others give.
struct parsedSources {
  std::vector<sourceFile> files;
  std::vector<std::unique_ptr<kv::Pool>> pools;
};

parsedSources parseSources(const std::vector<std::string>& paths, size_t n, uintmax_t bytes, kv::Pool& pool) {
  parsedSources out;
  out.files.resize(paths.size());
  out.pools = pool.sides(bytes, n);
  std::atomic<size_t> nextFile{0};
  auto work = [&](kv::Pool& into) {
    for (size_t i; (i = nextFile.fetch_add(1)) < paths.size();) {
      sourceFile& sf = out.files[i];
      try {
        std::string text;
        if ((sf.readErr = readRegular(paths[i], text))) continue;
        sf.parsed = kv::Parse(paths[i], text, into);
      } catch (...) {
        sf.failure = std::current_exception();
      }
    }
  };
  std::vector<std::thread> helpers;
  for (size_t k = 1; k < n; k++) {
    kv::Pool* into = out.pools[k].get();
    try {
      // Each on a large stack of its own, where Parse then runs in place; one that gets none
      // leaves its share to the others, as deep input needs such a stack. Not switched to in
      // place: that keeps the stack's pages as the parse left them, to the command's end.
      helpers.emplace_back([&work, into] {
        kv::runBigStack([&work, into] {
          if (kv::onLargeStack()) work(*into);
        });
      });
    } catch (const std::system_error&) {
      break;  // no more threads to be had: fewer do the work
    }
  }
  work(*out.pools[0]);
  for (std::thread& t : helpers) t.join();
  // The texts were given back all at once; kept for reuse, they would hold their pages.
  kv::heap::dropKept();
  return out;
}

}  // namespace

Loaded load(const std::string& dir) {
  Loaded out;
  auto fail = [&out](Error err) {
    out.Err = std::move(err);
    discard(out.Prog);
    return std::move(out);
  };

  std::error_code ec;
  fs::file_status st = dir.find('\0') != std::string::npos || dir.empty()
                           ? fs::file_status(fs::file_type::not_found)
                           : fs::status(dir, ec);
  if (ec || st.type() == fs::file_type::not_found)
    return fail(ec ? sysError(dir, ec) : sysError(dir, ENOENT));
  if (st.type() != fs::file_type::directory) return fail(msg::Errorf("%s: attendu un répertoire", dir));

  // One listing gives both the sources and the sidecars.
  Listing ls = listDir(dir);
  if (ls.err) return fail(ls.err);
  Listed src, side;
  for (const Entry& e : ls.entries) {
    if (e.name[0] != '.' && isKv(e)) src.Paths.push_back(joinPath(dir, e.name));
    if (isSidecar(e)) side.Paths.push_back(joinPath(dir, e.name));
  }
  if (src.Paths.empty()) return fail(msg::Errorf("%s: pas de .kv", dir));

  out.Prog.Pool = std::make_unique<kv::Pool>();
  kv::Pool& pool = *out.Prog.Pool;
  std::vector<kv::File*> files;
  kv::Errors parseErrs;
  auto take = [&](const kv::ParseResult& pr) {
    if (!pr.ok())
      parseErrs.push_back(*pr.Err);
    else
      files.push_back(pr.File);
  };
  uintmax_t bytes = src.Paths.size() < 2 ? 0 : sourceBytes(src.Paths);
  size_t threads = parseThreads(src.Paths.size(), bytes);
  if (threads <= 1) {
    for (const std::string& path : src.Paths) {
      std::string text;
      if (Error rerr = readRegular(path, text)) return fail(rerr);
      take(kv::Parse(path, text, pool));
    }
    // A large file's text was kept for reuse once parsed; the check seldom asks for as much,
    // so it would hold its pages to the end of the command.
    kv::heap::dropKept();
  } else {
    parsedSources got = parseSources(src.Paths, threads, bytes, pool);
    for (const std::unique_ptr<kv::Pool>& p : got.pools) pool.adopt(*p);
    // In file order, as if read and parsed one after another: the first file that cannot be
    // read stops the load, and what was parsed before it is dropped.
    for (sourceFile& sf : got.files) {
      if (sf.failure) std::rethrow_exception(sf.failure);
      if (sf.readErr) return fail(sf.readErr);
      if (sf.parsed.ok()) sf.parsed.File->Pool = &pool;
      take(sf.parsed);
    }
  }
  if (!parseErrs.empty()) return fail(Error(parseErrs));

  Imports imp = collectImports(files, dir, pool);
  if (imp.Err) return fail(imp.Err);

  Error cerr = checkFiles(files, imp.Ctx);
  // The package's own warnings, also when its check failed; never those of its imports.
  printWarns(files);
  if (cerr) return fail(cerr);

  bool body = false;
  for (const kv::File* f : files)
    for (const kv::Fn* fn : f->Decls) body = body || !fn->Extern;
  if (!body) return fail(msg::Errorf("%s: pas de fonction", dir));

  out.Prog.Files = std::move(files);
  out.Prog.Files.insert(out.Prog.Files.end(), imp.Files.begin(), imp.Files.end());
  out.Prog.Sidecars = std::move(side.Paths);
  out.Prog.Sidecars.insert(out.Prog.Sidecars.end(), imp.Sidecars.begin(), imp.Sidecars.end());
  if (Error rn = reservedExterns(out.Prog.Files)) return fail(rn);
  return out;
}

void keepPrograms() {
#ifndef KIV_ASAN
  keeping = true;
#endif
}

void discard(Program& p) {
  if (keeping) {
    // Reachable from here to the end, never freed.
    static std::vector<Program>* kept = new std::vector<Program>;
    static std::mutex mu;
    std::lock_guard<std::mutex> l(mu);
    kept->push_back(std::move(p));
  }
  p = Program{};
}

}  // namespace kiv::driver
