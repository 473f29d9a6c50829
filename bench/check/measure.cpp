// The measuring half of the check benchmark.
//   measure parse DIR         lex and parse every .kv file of DIR (read beforehand) into one pool;
//                             the time is the process's CPU time
//   measure run KIV DIR       run `KIV check DIR` REPS times (default 3), keeping the best time
//   measure tree DIR          as parse, and print the objects made and the peak resident set
//   measure sides DIR N       as parse, on N threads each into a pool of its own sharing the
//                             first's words, as kiv check parses a package's files
// Each prints one line: source lines, nanoseconds, and for run and tree the peak resident set in
// KiB (tree: lines, nanoseconds, pool objects, KiB; sides: lines, CPU nanoseconds, wall
// nanoseconds).
#include <dirent.h>
#include <malloc.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "kv/bigstack.h"
#include "kv/syntax/parse.h"

namespace {

std::vector<std::string> kvFiles(const std::string& dir) {
  std::vector<std::string> out;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) {
      std::string n = e->d_name;
      if (n.size() > 3 && n.compare(n.size() - 3, 3, ".kv") == 0) out.push_back(dir + "/" + n);
    }
    closedir(d);
  }
  std::sort(out.begin(), out.end());
  return out;
}

// As kiv sets its allocator for a one-shot command, so that the rate is the one kiv gets.
void tuneAllocator() {
  mallopt(M_ARENA_MAX, 1);
  mallopt(M_TOP_PAD, 64 << 20);
  mallopt(M_TRIM_THRESHOLD, 1 << 30);
  mallopt(M_MMAP_THRESHOLD, 1 << 30);
}

long long nowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// The process's CPU time, page faults included: on a shared machine the wall clock of an
// in-process parse mostly counts the other jobs.
long long cpuNs() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return ts.tv_sec * 1000000000LL + ts.tv_nsec;
}

// The .kv files of dir, read, and their lines.
std::vector<std::string> readAll(const std::vector<std::string>& paths, long long& lines) {
  std::vector<std::string> texts;
  for (const std::string& p : paths) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    texts.push_back(ss.str());
    lines += std::count(texts.back().begin(), texts.back().end(), '\n');
  }
  return texts;
}

// The files parsed on n threads, each taking the next file, into pools whose words are
// pool's; then pool adopts them. False when a file does not parse.
bool parseSides(const std::vector<std::string>& paths, const std::vector<std::string>& texts, size_t n,
                kiv::kv::Pool& pool) {
  size_t bytes = 0;
  for (const std::string& t : texts) bytes += t.size();
  std::vector<std::unique_ptr<kiv::kv::Pool>> sides = pool.sides(bytes, n);  // as kiv check readies them
  std::atomic<size_t> next{0};
  std::atomic<bool> ok{true};
  auto work = [&](kiv::kv::Pool& into) {
    for (size_t i; (i = next.fetch_add(1)) < paths.size();) {
      kiv::kv::ParseResult r = kiv::kv::Parse(paths[i], texts[i], into);
      if (!r.ok()) {
        std::fprintf(stderr, "%s\n", r.Err->text().c_str());
        ok = false;
      }
    }
  };
  // Each helper on a large stack of its own, as kiv check's: a parse called off one starts a
  // thread for itself, which is not what kiv pays.
  std::vector<std::thread> ts;
  for (size_t k = 1; k < n; k++)
    ts.emplace_back([&work, &sides, k] { kiv::kv::runBigStack([&work, &sides, k] { work(*sides[k]); }); });
  work(*sides[0]);
  for (std::thread& t : ts) t.join();
  for (auto& side : sides) pool.adopt(*side);
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "sides" && argc == 4) {
    tuneAllocator();
    std::vector<std::string> paths = kvFiles(argv[2]);
    long long lines = 0;
    std::vector<std::string> texts = readAll(paths, lines);
    size_t n = static_cast<size_t>(std::max(1, std::atoi(argv[3])));
    kiv::kv::Pool pool;
    long long t = 0, w = 0;
    bool ok = false;
    // On a large stack switched to in place, as kiv's commands run.
    kiv::kv::runBigStackHere([&] {
      long long t0 = cpuNs(), w0 = nowNs();
      ok = parseSides(paths, texts, n, pool);
      t = cpuNs() - t0;
      w = nowNs() - w0;
    });
    if (!ok) return 1;
    std::printf("%lld %lld %lld\n", lines, t, w);
    return 0;
  }
  if ((mode == "parse" || mode == "tree") && argc == 3) {
    tuneAllocator();
    std::vector<std::string> paths = kvFiles(argv[2]);
    long long lines = 0;
    std::vector<std::string> texts = readAll(paths, lines);
    kiv::kv::Pool pool;
    long long t = 0;
    bool ok = true;
    // On a large stack switched to in place, as kiv's commands run: off one, each file's parse
    // would start a thread of its own.
    kiv::kv::runBigStackHere([&] {
      long long t0 = cpuNs();
      for (size_t i = 0; i < paths.size() && ok; i++) {
        kiv::kv::ParseResult r = kiv::kv::Parse(paths[i], texts[i], pool);
        if (!r.ok()) {
          std::fprintf(stderr, "%s\n", r.Err->text().c_str());
          ok = false;
        }
      }
      t = cpuNs() - t0;
    });
    if (!ok) return 1;
    if (mode == "tree") {
      rusage ru{};
      getrusage(RUSAGE_SELF, &ru);
      std::printf("%lld %lld %zu %ld\n", lines, t, pool.size(), ru.ru_maxrss);
    } else {
      std::printf("%lld %lld\n", lines, t);
    }
    return 0;
  }
  if (mode == "run" && argc == 4) {
    long long lines = 0;
    for (const std::string& p : kvFiles(argv[3])) {
      std::ifstream in(p, std::ios::binary);
      lines += std::count(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>(), '\n');
    }
    // The best of a few runs: on a shared machine one run's wall clock also counts whatever
    // else ran meanwhile, which swamps the ratio of one size to the next.
    const char* reps = std::getenv("REPS");
    int runs = reps && std::atoi(reps) > 0 ? std::atoi(reps) : 3;
    long long best = 0;
    long peak = 0;
    for (int i = 0; i < runs; i++) {
      long long t0 = nowNs();
      pid_t pid = fork();
      if (pid == 0) {
        execl(argv[2], argv[2], "check", argv[3], static_cast<char*>(nullptr));
        _exit(127);
      }
      int status = 0;
      rusage ru{};
      wait4(pid, &status, 0, &ru);
      long long t = nowNs() - t0;
      if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "kiv check failed (status %d)\n", status);
        return 1;
      }
      if (i == 0 || t < best) best = t;
      peak = std::max(peak, ru.ru_maxrss);
    }
    std::printf("%lld %lld %ld\n", lines, best, peak);
    return 0;
  }
  std::fprintf(stderr,
               "usage: measure parse DIR | measure tree DIR | measure sides DIR N | measure run KIV DIR\n");
  return 2;
}
