// Child processes: fork and exec in a new process group, stream plumbing, waiting, deadlines.
#include "driver/proc.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace kiv::driver {

namespace {

// Appends to a text that keeps only its last `keep` bytes.
void keepTail(std::string& s, const char* p, size_t n, size_t keep) {
  s.append(p, n);
  if (s.size() > keep * 2) s.erase(0, s.size() - keep);
}

void trimTail(std::string& s, size_t keep) {
  if (s.size() > keep) s.erase(0, s.size() - keep);
}

int openNull(int flags) { return open("/dev/null", flags | O_CLOEXEC); }

// The process groups of the running children, for the stop handler: a fixed table of
// lock-free slots, since a handler may neither lock nor allocate.
constexpr int groupSlots = 64;
std::atomic<pid_t> groups[groupSlots];
std::atomic<int> stopped{0};
constexpr int stopSigs[] = {SIGTERM, SIGHUP, SIGINT};
bool caught[3];  // which of stopSigs have the handler; written before it is installed

void onStop(int sig) {
  int none = 0;
  stopped.compare_exchange_strong(none, sig);
  for (std::atomic<pid_t>& g : groups)
    if (pid_t p = g.load(); p > 0) kill(-p, sig);
}

// A child's group in the table for as long as it runs.
struct groupSlot {
  int slot = -1;
  explicit groupSlot(pid_t pid) {
    for (int i = 0; i < groupSlots; i++) {
      pid_t none = 0;
      if (groups[i].compare_exchange_strong(none, pid)) {
        slot = i;
        break;
      }
    }
    // A stop that came before the child was in the table reaches it now.
    if (int sig = stopped.load()) kill(-pid, sig);
  }
  ~groupSlot() {
    if (slot >= 0) groups[slot].store(0);
  }
  groupSlot(const groupSlot&) = delete;
  groupSlot& operator=(const groupSlot&) = delete;
};

// What the child of runProc does between its start and the program, prepared by the parent.
struct childPlan {
  char** argv;
  char** envp;
  const char* dir;
  int inFd, outFd, errFd, outPipe, errPipe, report;
  int rtMin;  // the real-time signals below this one are the C library's own
  bool errToOut, bigStack, fg;
};

// The child shares the parent's memory until the exec (no copy of the parent's pages, which
// a fork write-protects and a large parent then pays for in faults): it makes system calls
// only, no library call that could take a lock or touch shared state, and is not
// instrumented.
struct kernelSigaction {
  void (*handler)(int);
  unsigned long flags;
  void (*restorer)();
  unsigned long mask;
};

__attribute__((no_sanitize("address", "undefined"))) long setDisposition(int sig, void (*h)(int)) {
  kernelSigaction ka{h, 0, nullptr, 0};
  return syscall(SYS_rt_sigaction, sig, &ka, nullptr, sizeof ka.mask);
}

__attribute__((no_sanitize("address", "undefined"))) void moveFd(int from, int to) {
  if (from != to) syscall(SYS_dup3, from, to, 0);
}

[[noreturn]] __attribute__((no_sanitize("address", "undefined"))) void childFailed(int report) {
  int e = errno;
  syscall(SYS_write, report, &e, sizeof e);
  syscall(SYS_exit_group, 127);
  __builtin_unreachable();
}

// The child starts with every signal at its default and none blocked, whatever the parent
// ignores (a server ignores SIGPIPE) or blocks on this thread.
__attribute__((no_sanitize("address", "undefined"), noinline)) int childMain(void* arg) {
  const childPlan& p = *static_cast<const childPlan*>(arg);
  for (int sig = 1; sig < NSIG; sig++)
    if (sig != SIGKILL && sig != SIGSTOP && (sig < 32 || sig >= p.rtMin)) setDisposition(sig, SIG_DFL);
  unsigned long none = 0;
  syscall(SYS_rt_sigprocmask, SIG_SETMASK, &none, nullptr, sizeof none);
  syscall(SYS_setpgid, 0, 0);
  if (p.bigStack) {
    struct rlimit rl;
    if (syscall(SYS_prlimit64, 0, RLIMIT_STACK, nullptr, &rl) == 0) {
      rl.rlim_cur = rl.rlim_max;
      syscall(SYS_prlimit64, 0, RLIMIT_STACK, &rl, nullptr);
    }
  }
  if (p.fg) {
    setDisposition(SIGTTOU, SIG_IGN);
    pid_t self = static_cast<pid_t>(syscall(SYS_getpid));
    syscall(SYS_ioctl, 0, TIOCSPGRP, &self);
    setDisposition(SIGTTOU, SIG_DFL);
  }
  if (p.inFd >= 0) moveFd(p.inFd, 0);
  if (p.outPipe >= 0) moveFd(p.outPipe, 1);
  if (p.outFd >= 0) moveFd(p.outFd, 1);
  if (p.errPipe >= 0) moveFd(p.errPipe, 2);
  if (p.errToOut) moveFd(1, 2);
  if (p.errFd >= 0) moveFd(p.errFd, 2);
  if (p.dir && syscall(SYS_chdir, p.dir) != 0) childFailed(p.report);
  syscall(SYS_execve, p.argv[0], p.argv, p.envp);
  childFailed(p.report);
}

}  // namespace

void passStopSignals() {
  static_assert(std::atomic<pid_t>::is_always_lock_free && std::atomic<int>::is_always_lock_free);
  static bool done = false;
  if (done) return;
  done = true;
  for (int i = 0; i < 3; i++) {
    struct sigaction old;
    if (sigaction(stopSigs[i], nullptr, &old) != 0 || old.sa_handler == SIG_IGN) continue;
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_handler = onStop;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    caught[i] = true;
    sigaction(stopSigs[i], &sa, nullptr);
  }
}

int stopSignal() { return stopped.load(); }

std::string signalName(int sig) {
  static const struct {
    int sig;
    const char* name;
  } names[] = {{SIGHUP, "SIGHUP"},   {SIGINT, "SIGINT"},   {SIGQUIT, "SIGQUIT"}, {SIGILL, "SIGILL"},
               {SIGTRAP, "SIGTRAP"}, {SIGABRT, "SIGABRT"}, {SIGBUS, "SIGBUS"},   {SIGFPE, "SIGFPE"},
               {SIGKILL, "SIGKILL"}, {SIGUSR1, "SIGUSR1"}, {SIGSEGV, "SIGSEGV"}, {SIGUSR2, "SIGUSR2"},
               {SIGPIPE, "SIGPIPE"}, {SIGALRM, "SIGALRM"}, {SIGTERM, "SIGTERM"}, {SIGXCPU, "SIGXCPU"},
               {SIGXFSZ, "SIGXFSZ"}, {SIGSYS, "SIGSYS"}};
  for (const auto& n : names)
    if (n.sig == sig) return n.name;
  return std::to_string(sig);
}

std::string lookPath(const std::string& name) {
  auto runnable = [](const std::string& p) {
    struct stat st;
    return stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(p.c_str(), X_OK) == 0;
  };
  if (name.empty()) return "";
  if (name.find('/') != std::string::npos) return runnable(name) ? name : "";
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "/usr/local/bin:/usr/bin:/bin";
  size_t start = 0;
  for (;;) {
    size_t end = dirs.find(':', start);
    std::string d = dirs.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (d.empty()) d = ".";
    std::string p = d + "/" + name;
    if (runnable(p)) return p;
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return "";
}

thread_local deadlineScope* scope_ = nullptr;

deadlineScope::deadlineScope(std::chrono::nanoseconds limit)
    : end_(std::chrono::steady_clock::now() + limit), outer_(scope_) {
  scope_ = this;
}

deadlineScope::~deadlineScope() { scope_ = outer_; }

procResult runProc(const procSpec& spec) {
  procResult r;
  if (spec.argv.empty()) {
    r.startErr = std::strerror(ENOENT);
    return r;
  }
  std::vector<char*> argv;
  for (const std::string& a : spec.argv) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  int outPipe[2] = {-1, -1}, errPipe[2] = {-1, -1}, report[2] = {-1, -1};
  int inFd = -1, outFd = -1, errFd = -1;
  auto closeAll = [&] {
    for (int fd : {outPipe[0], outPipe[1], errPipe[0], errPipe[1], report[0], report[1], inFd, outFd, errFd})
      if (fd >= 0) close(fd);
  };
  bool captureOut = spec.out == procSpec::Capture || (spec.errToOut && spec.err == procSpec::Capture);
  bool captureErr = spec.err == procSpec::Capture && !spec.errToOut;
  if ((captureOut && pipe2(outPipe, O_CLOEXEC) != 0) || (captureErr && pipe2(errPipe, O_CLOEXEC) != 0) ||
      pipe2(report, O_CLOEXEC) != 0) {
    r.startErr = std::strerror(errno);
    closeAll();
    return r;
  }
  if (spec.in == procSpec::Null) inFd = openNull(O_RDONLY);
  if (spec.out == procSpec::Null && !captureOut) outFd = openNull(O_WRONLY);
  if (spec.err == procSpec::Null && !spec.errToOut) errFd = openNull(O_WRONLY);

  bool fg = spec.terminal && spec.in == procSpec::Inherit && isatty(0) && tcgetpgrp(0) == getpgrp();

  // The environment is built before the child starts: it may only make system calls.
  std::vector<std::string> envText;
  std::vector<char*> envp;
  if (!spec.tmpDir.empty()) {
    for (char** e = environ; *e; e++)
      if (std::strncmp(*e, "TMPDIR=", 7) != 0) envText.push_back(*e);
    envText.push_back("TMPDIR=" + spec.tmpDir);
    for (std::string& e : envText) envp.push_back(e.data());
    envp.push_back(nullptr);
  }

  childPlan plan;
  plan.argv = argv.data();
  plan.envp = envp.empty() ? environ : envp.data();
  plan.dir = spec.dir.empty() ? nullptr : spec.dir.c_str();
  plan.inFd = inFd;
  plan.outFd = outFd;
  plan.errFd = errFd;
  plan.outPipe = captureOut ? outPipe[1] : -1;
  plan.errPipe = captureErr ? errPipe[1] : -1;
  plan.report = report[1];
  plan.errToOut = spec.errToOut;
  plan.bigStack = spec.bigStack;
  plan.fg = fg;
  plan.rtMin = SIGRTMIN;
  // The child shares this memory until it runs the program, so no handler may run in it
  // before it has put every signal back to its default: all are blocked around the start.
  sigset_t all, old;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &old);
  // The parent waits until the child has started the program or failed (CLONE_VFORK), so the
  // child's stack can live in this frame.
  alignas(64) char childStack[32 * 1024];
  pid_t pid = clone(childMain, childStack + sizeof childStack, CLONE_VM | CLONE_VFORK | SIGCHLD, &plan);
  int cloneErr = errno;
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  if (pid < 0) {
    r.startErr = std::strerror(cloneErr);
    closeAll();
    return r;
  }
  // The parent sets the group too, so that a kill of the group cannot come before it exists.
  setpgid(pid, pid);
  groupSlot inTable(pid);
  if (fg) {
    signal(SIGTTOU, SIG_IGN);
    tcsetpgrp(0, pid);
  }
  for (int* fd : {&outPipe[1], &errPipe[1], &report[1], &inFd, &outFd, &errFd})
    if (*fd >= 0) close(*fd), *fd = -1;

  int childErr = 0;
  ssize_t got;
  do got = read(report[0], &childErr, sizeof childErr);
  while (got < 0 && errno == EINTR);
  close(report[0]);
  report[0] = -1;
  if (got == static_cast<ssize_t>(sizeof childErr)) {
    while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    if (fg) tcsetpgrp(0, getpgrp()), signal(SIGTTOU, SIG_DFL);
    r.startErr = std::strerror(childErr);
    closeAll();
    return r;
  }
  r.started = true;
  r.pid = pid;

  // The clock is read only for a child with a deadline: a first read maps the clock's pages.
  auto start =
      spec.deadline || scope_ ? std::chrono::steady_clock::now() : std::chrono::steady_clock::time_point();
  // The deadline of this child: its own, or what is left of the thread's scope when sooner.
  std::optional<std::chrono::nanoseconds> deadline = spec.deadline;
  bool byScope = false;
  if (deadlineScope* sc = scope_) {
    auto left = std::max(std::chrono::nanoseconds(0),
                         std::chrono::duration_cast<std::chrono::nanoseconds>(sc->end_ - start));
    if (!deadline || left < *deadline) deadline = left, byScope = true;
  }
  bool killed = false, reaped = false;
  int st = 0;
  // Once the child is gone (reaped or killed), what is left in the pipes is read for a short
  // while only: a descendant that escaped the group must not hold the caller.
  std::optional<std::chrono::steady_clock::time_point> drainEnd;
  std::vector<pollfd> fds;
  char buf[65536];
  auto remaining = [&]() -> int {
    if (!drainEnd && !deadline) return -1;
    auto now = std::chrono::steady_clock::now();
    if (drainEnd)
      return *drainEnd <= now
                 ? 0
                 : static_cast<int>(
                       std::chrono::duration_cast<std::chrono::milliseconds>(*drainEnd - now).count()) +
                       1;
    if (!deadline) return -1;
    auto left = *deadline - (now - start);
    if (left <= std::chrono::nanoseconds(0)) return 0;
    // A run with a deadline also looks for the child's end while its pipes stay open.
    return std::min(
        20, static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(left).count()) + 1);
  };
  auto expire = [&] {
    if (deadline && !killed && !reaped && std::chrono::steady_clock::now() - start >= *deadline) {
      kill(-pid, SIGKILL);
      killed = true;
      r.timedOut = true;
      drainEnd = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    }
  };
  // In a run with a deadline: once the child has ended, what is left of its group (children
  // that kept its pipes open) is killed, and the pipes give what they hold.
  auto reap = [&] {
    if (!deadline || reaped || killed) return;
    pid_t w;
    do w = waitpid(pid, &st, WNOHANG);
    while (w < 0 && errno == EINTR);
    if (w != pid) return;
    reaped = true;
    kill(-pid, SIGKILL);
    drainEnd = std::chrono::steady_clock::now() + std::chrono::seconds(1);
  };
  while (outPipe[0] >= 0 || errPipe[0] >= 0) {
    fds.clear();
    if (outPipe[0] >= 0) fds.push_back({outPipe[0], POLLIN, 0});
    if (errPipe[0] >= 0) fds.push_back({errPipe[0], POLLIN, 0});
    int wait = remaining();
    if (drainEnd && wait == 0) break;
    int n = poll(fds.data(), fds.size(), wait);
    if (n < 0 && errno != EINTR) break;
    expire();
    for (const pollfd& p : fds) {
      if (!(p.revents & (POLLIN | POLLHUP | POLLERR))) continue;
      ssize_t k = read(p.fd, buf, sizeof buf);
      if (k < 0 && errno == EINTR) continue;
      int* fd = p.fd == outPipe[0] ? &outPipe[0] : &errPipe[0];
      if (k <= 0) {
        close(*fd);
        *fd = -1;
        continue;
      }
      keepTail(fd == &outPipe[0] ? r.out : r.err, buf, static_cast<size_t>(k), spec.keep);
    }
    reap();
  }
  while (!reaped) {
    pid_t w = waitpid(pid, &st, deadline && !killed ? WNOHANG : (fg ? WUNTRACED : 0));
    if (w < 0 && errno == EINTR) continue;
    if (w < 0) break;
    if (w == 0) {
      // Still running after its streams closed: wait for the deadline in small steps.
      expire();
      if (!killed) usleep(2000);
      continue;
    }
    if (WIFSTOPPED(st)) {
      // Stopped from the keyboard: stop as well, and give the terminal back on the way in.
      tcsetpgrp(0, getpgrp());
      kill(getpid(), SIGSTOP);
      tcsetpgrp(0, pid);
      kill(-pid, SIGCONT);
      continue;
    }
    // Children it left behind go with it when the run has a deadline.
    if (deadline) kill(-pid, SIGKILL);
    break;
  }
  if (r.timedOut && byScope && scope_) scope_->expired_ = true;
  if (fg) {
    tcsetpgrp(0, getpgrp());
    signal(SIGTTOU, SIG_DFL);
  }
  if (WIFEXITED(st)) {
    r.exited = true;
    r.status = WEXITSTATUS(st);
  } else if (WIFSIGNALED(st)) {
    r.signal = WTERMSIG(st);
  }
  trimTail(r.out, spec.keep);
  trimTail(r.err, spec.keep);
  closeAll();
  return r;
}

binStatus runBin(const std::string& bin, const std::string& dir, const std::vector<std::string>& args) {
  procSpec s;
  s.argv.push_back(bin);
  s.argv.insert(s.argv.end(), args.begin(), args.end());
  s.dir = dir;
  s.in = s.out = s.err = procSpec::Inherit;
  s.terminal = true;
  procResult r = runProc(s);
  if (!r.started) return {0, Error::plain(bin + ": " + r.startErr)};
  if (!r.exited) return {1, Error(), r.signal};
  return {r.status, Error(), 0};
}

}  // namespace kiv::driver
