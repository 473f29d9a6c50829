// The build layer's entry points, and the argument rules of `run` that choose between them.
#include "driver/api.h"

#include <sys/stat.h>

#include "driver/load.h"
#include "driver/proc.h"
#include "driver/toolchain.h"
#include "msg/msg.h"

namespace kiv::driver {

Error Check(const std::string& dir) {
  Loaded l = load(dir);
  // Err sits beside Prog in Loaded, so both outcomes of the load pass through here and the error
  // is still there to return.
  discard(l.Prog);
  return l.Err;
}

BuildResult Build(const std::string& dir, const std::string& out) {
  Loaded l = load(dir);
  if (l.Err) return BuildResult{"", l.Err};
  Built b = link(dir, out, l.Prog.Files, l.Prog.Sidecars);
  // link reads the files and sidecars held in l.Prog, so the program is let go only once link has
  // returned, and before b.Err is tested so that a failed build lets it go too.
  discard(l.Prog);
  if (b.Err) return BuildResult{"", b.Err};
  return BuildResult{b.Path, Error()};
}

RunResult Run(const std::string& dir, const std::vector<std::string>& args) {
  std::string d = dir.empty() ? "." : dir;
  Loaded l = load(d);
  if (l.Err) return RunResult{0, l.Err};
  bool main = false;
  // A main in whichever file of the package will do, but one declared extern does not count.
  // Looking before link means a package without main costs no build.
  for (const kv::File* f : l.Prog.Files)
    for (const kv::Fn* fn : f->Decls) main = main || (fn->Name == "main" && !fn->Extern);
  if (!main) return RunResult{0, msg::Errorf("il manque main")};
  // The empty out selects the default path in the package directory, the one RunDocument works out
  // again to find the program.
  Built b = link(d, "", l.Prog.Files, l.Prog.Sidecars);
  discard(l.Prog);
  if (b.Err) return RunResult{0, b.Err};
  binStatus r = runBin(b.Path, d, args);
  if (r.Err) return RunResult{0, r.Err};
  return RunResult{r.Status, Error(), r.Signal};
}

RunResult RunDocument(const std::string& dir, const std::string& doc) {
  Abs d = absPath(dir.empty() ? "." : dir);
  if (d.Err) return RunResult{0, d.Err};
  // The base name is cut from the absolute path because "." has none of its own: /w/calc gives
  // calc, hence /w/calc/calc.kx.
  std::string base = d.Path.substr(d.Path.find_last_of('/') + 1);
  std::string bin = d.Path + "/" + base + ".kx";
  auto regular = [](const std::string& p) {
    struct stat st;
    // stat follows symbolic links, so a link to a regular file passes, while a directory or a
    // missing path does not.
    return stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
  };
  if (!regular(bin)) return RunResult{0, msg::Errorf("il manque le .kx")};
  if (!regular(doc)) return RunResult{0, msg::Errorf("document absent")};
  // Made absolute so that it names the same file whatever directory the program runs in.
  Abs a = absPath(doc);
  if (a.Err) return RunResult{0, a.Err};
  binStatus r = runBin(bin, d.Path, {a.Path});
  if (r.Err) return RunResult{0, r.Err};
  return RunResult{r.Status, Error(), r.Signal};
}

namespace {
bool endsOo(const std::string& s) { return s.size() >= 3 && s.compare(s.size() - 3, 3, ".oo") == 0; }
}  // namespace

std::optional<std::string> documentPath(const std::vector<std::string>& args) {
  if (args.size() == 1 && endsOo(args[0])) return args[0];
  return std::nullopt;
}

RunArgs runArgs(const std::vector<std::string>& args) {
  RunArgs r;
  if (args.empty()) {
    r.Dir = ".";
    return r;
  }
  if (args[0] == "--") {
    r.Dir = ".";
    r.Args.assign(args.begin() + 1, args.end());
    return r;
  }
  // A lone document is refused here too, so documentPath has to be asked first. After a leading
  // "--" such a name is an ordinary argument, since that case has already returned.
  if (endsOo(args[0])) {
    r.Err = msg::Errorf("%s: pas d'argument", args[0]);
    return r;
  }
  r.Dir = args[0];
  // Only a "--" right after the directory is dropped: "pkg -- x" passes x, but "pkg x -- y" passes
  // x, -- and y.
  size_t from = args.size() > 1 && args[1] == "--" ? 2 : 1;
  r.Args.assign(args.begin() + static_cast<std::ptrdiff_t>(from), args.end());
  return r;
}

}  // namespace kiv::driver
