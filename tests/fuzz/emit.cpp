// Fuzz target: the back end. What checks is emitted as kiv build emits it (on the large-stack
// runner, library mode without a main), and the unit must compile beside the runtime header;
// only the deliberate marker of what is not lowered yet may stop the host compiler. Functions
// that keep their bare name in C (extern ones; exported ones in library mode) may clash with
// a name the header's C library already declares: that is the program's choice of C name, so
// such a unit is not compiled.
#include "emitc/emit.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>

#include "driver/proc.h"
#include "fuzz.h"
#include "kv/bigstack.h"

namespace kiv::embed {
extern const std::string_view kiv_rt_h;
}

using namespace kiv;

namespace {

namespace fs = std::filesystem;

void writeFile(const std::string& path, std::string_view text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  out.close();
  if (!out) fuzz::fault("cannot write " + path);
}

// One scratch directory per process, holding the runtime header and each unit in turn.
struct scratch {
  std::string dir, cc;
  scratch() {
    const char* t = std::getenv("TMPDIR");
    std::string tmpl = std::string(t && *t ? t : "/tmp") + "/kiv-fuzz-XXXXXX";
    if (!mkdtemp(tmpl.data())) fuzz::fault("cannot make " + tmpl);
    dir = tmpl;
    writeFile(dir + "/kiv_rt.h", embed::kiv_rt_h);
    const char* c = std::getenv("CC");
    cc = driver::lookPath(c && *c ? c : "cc");
    if (cc.empty()) fuzz::fault("no C compiler");
  }
  // Runs the compiler on text as unit.c; its output when it fails, nullopt when it succeeds.
  std::optional<std::string> compile(const std::string& text) {
    writeFile(dir + "/unit.c", text);
    driver::procSpec spec;
    spec.argv = {cc, "-std=c11", "-fwrapv", "-fno-strict-aliasing", "-fsyntax-only", "unit.c"};
    spec.dir = dir;
    spec.out = driver::procSpec::Capture;
    spec.err = driver::procSpec::Capture;
    spec.errToOut = true;
    driver::procResult r = driver::runProc(spec);
    if (!r.started) fuzz::fault("cannot start " + cc, r.startErr);
    if (r.exited && r.status == 0) return std::nullopt;
    return r.out;
  }
  // Whether the C name is still free beside the runtime header: no macro, no declaration.
  bool freeName(const std::string& name) {
    auto it = free.find(name);
    if (it != free.end()) return it->second;
    bool ok = !compile("#include \"kiv_rt.h\"\n#ifdef " + name +
                       "\n#error taken\n#endif\n"
                       "struct kiv_fuzz_probe { int x; } " +
                       name + ";\n");
    free.emplace(name, ok);
    return ok;
  }
  std::map<std::string, bool> free;
  ~scratch() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kv::Pool pool;
  kv::File* file = fuzz::parseAndCheck(data, size, pool);
  if (!file) return 0;
  // kiv builds nothing from a package without a function body.
  bool body = false, hasMain = false;
  for (const kv::Fn* fn : file->Decls) {
    body = body || !fn->Extern;
    hasMain = hasMain || (fn->Name == "main" && !fn->Extern);
  }
  if (!body) return 0;
  std::string unit;
  kv::runBigStack([&] { unit = hasMain ? emitc::Emit({file}) : emitc::EmitLib({file}); });
  fuzz::expectQuietStdout("emit");
  if (unit.find("kiv_unlowered") != std::string::npos) return 0;

  static scratch s;
  for (const kv::Fn* fn : file->Decls) {
    bool bare = fn->Extern || (!hasMain && !fn->Recv && kv::IsExported(fn->Name));
    if (bare && !s.freeName(fn->Name)) return 0;
  }
  if (auto out = s.compile(unit))
    fuzz::fault("checked program whose unit does not compile", *out + "\n--- unit.c\n" + unit);
  return 0;
}
