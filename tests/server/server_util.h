// What the server tests share: a kiv server process with its own TMPDIR, raw HTTP requests
// over sockets, and the French texts the tests expect.
#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using clk = std::chrono::steady_clock;
using json = nlohmann::json;

// The French texts the tests expect, shared with the catalogue coverage test.
std::string text(const std::string& name) {
  // The table is built once, on the first call. If the file cannot be opened the map is empty, and
  // each lookup then fails its test.
  static const std::map<std::string, std::string> texts = [] {
    std::map<std::string, std::string> m;
    std::ifstream in(std::string(KIV_SOURCE_DIR) + "/tests/server/texts.tsv");
    std::string line;
    while (std::getline(in, line)) {
      // Only the first tab splits a line, so a text may hold tabs itself: a name, a tab, "b", a
      // tab and "c" give the text "b", tab, "c".
      size_t tab = line.find('\t');
      if (line.empty() || line[0] == '#' || tab == std::string::npos) continue;
      m[line.substr(0, tab)] = line.substr(tab + 1);
    }
    return m;
  }();
  auto it = texts.find(name);
  // A missing name marks the test as failed but does not stop it; the caller goes on with an empty
  // text.
  EXPECT_NE(it, texts.end()) << name << " is not in tests/server/texts.tsv";
  return it == texts.end() ? "" : it->second;
}

// One kiv server process (play or defi) with its own TMPDIR; stopped by its pid.
struct server {
  // Is -1 while no server runs, so stop() does nothing before start() or when called a second
  // time.
  pid_t pid = -1;
  int port = 0;
  std::string tmp;

  // Launches the child and returns once its first output line has given the port. It returns void
  // because the ASSERT macros need that. Each entry of env has the form NAME=value and is applied
  // after the defaults below, so it can override them.
  void start(const std::string& sub = "play", const std::vector<std::string>& env = {}) {
    char tmpl[] = "/tmp/kiv-server-test-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    tmp = tmpl;
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      dup2(out[1], 1);
      close(out[0]);
      close(out[1]);
      setenv("TMPDIR", tmp.c_str(), 1);
      setenv("LANG", "fr_FR.UTF-8", 1);
      // Both of these outrank LANG in the usual locale rules, so a value inherited from the
      // developer's shell would hide the French set above.
      unsetenv("LC_ALL");
      unsetenv("LC_MESSAGES");
      // putenv keeps the pointer instead of copying; env stays alive until execl hands the
      // environment to the new program.
      for (const std::string& e : env) putenv(const_cast<char*>(e.c_str()));
      // Port 0 lets the system pick a free port, so servers running side by side do not collide.
      execl(KIV_BIN, KIV_BIN, sub.c_str(), "127.0.0.1:0", static_cast<char*>(nullptr));
      // Without this, a failed exec would leave a second copy of the test program running from
      // here.
      _exit(127);
    }
    // The parent must drop its write end, or the death of the child would not show as end of file
    // and the loop below would wait out its timeout.
    close(out[1]);
    std::string line;
    pollfd p{out[0], POLLIN, 0};
    // The line may arrive in pieces. The ten seconds limit each wait, not the whole loop.
    while (line.find('\n') == std::string::npos && poll(&p, 1, 10000) == 1) {
      char c[256];
      ssize_t n = read(out[0], c, sizeof c);
      if (n <= 0) break;
      line.append(c, static_cast<size_t>(n));
    }
    close(out[0]);
    const std::string head = "http://127.0.0.1:";
    ASSERT_EQ(line.rfind(head, 0), 0u) << line;
    // stoi stops at the first character that is not a digit, so "8080/" gives 8080.
    port = std::stoi(line.substr(head.size()));
  }

  // Stops the server; what it leaves in its TMPDIR is the fault of some request.
  void stop() {
    // The guard matters beyond saving work: kill with -1 would signal each process this user may
    // signal.
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    // Waits for the exit before looking at the directory, so that files the server removes while
    // shutting down are not counted as left behind.
    waitpid(pid, nullptr, 0);
    pid = -1;
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(tmp)) left.push_back(e.path().filename());
    EXPECT_TRUE(left.empty()) << "left in TMPDIR: " << (left.empty() ? "" : left[0]);
    fs::remove_all(tmp);
  }

  // The kiv-* entries of its TMPDIR now.
  int leftovers() const {
    int n = 0;
    for (const auto& e : fs::directory_iterator(tmp))
      if (e.path().filename().string().rfind("kiv-", 0) == 0) n++;
    return n;
  }
};

struct response {
  int status = 0;
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
};

// Returns a connected socket that the caller must close, or -1. Close-on-exec keeps it out of a
// server started later, which would otherwise hold the connection open.
int connectTo(int port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// send may take only a part, hence the offset. An error ends the sending quietly, since a server
// may answer and close before it has read the whole body; MSG_NOSIGNAL turns a closed peer into an
// error rather than a fatal SIGPIPE.
void sendAll(int fd, const std::string& s) {
  size_t off = 0;
  while (off < s.size()) {
    ssize_t n = send(fd, s.data() + off, s.size() - off, MSG_NOSIGNAL);
    if (n <= 0) return;
    off += static_cast<size_t>(n);
  }
}

// Reads one response (headers and a Content-Length body); waits at most ms.
bool readResponse(int fd, response& r, int ms) {
  std::string got;
  auto end = clk::now() + std::chrono::milliseconds(ms);
  for (;;) {
    size_t h = got.find("\r\n\r\n");
    if (h != std::string::npos) {
      std::istringstream in(got.substr(0, h));
      std::string line, version;
      std::getline(in, line);
      std::istringstream(line) >> version >> r.status;
      r.headers.clear();
      while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        size_t c = line.find(':');
        if (c == std::string::npos) continue;
        std::string k = line.substr(0, c);
        for (char& ch : k) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        r.headers[k] = line.substr(line.find_first_not_of(' ', c + 1));
      }
      // Without a Content-Length the body counts as empty, and the response is complete at the
      // blank line.
      size_t len = r.headers.count("content-length") ? std::stoul(r.headers["content-length"]) : 0;
      // The 4 is the blank line's "\r\n\r\n": headers of 100 bytes and a length of 20 need 124
      // bytes.
      if (got.size() >= h + 4 + len) {
        r.body = got.substr(h + 4, len);
        return true;
      }
    }
    // The time left is measured from one fixed end, so a server that sends a byte now and then
    // cannot stretch the limit.
    int left =
        static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(end - clk::now()).count());
    if (left <= 0) return false;
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, left) != 1) return false;
    char buf[65536];
    ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return false;
    got.append(buf, static_cast<size_t>(n));
  }
}

// One request on its own connection; the headers given replace the default Host.
response request(int port, const std::string& method, const std::string& target, const std::string& body,
                 std::vector<std::string> headers = {}, bool chunked = false, int ms = 20000) {
  bool hasHost = false;
  for (const std::string& h : headers) hasHost = hasHost || h.rfind("Host:", 0) == 0;
  std::string req = method + " " + target + " HTTP/1.1\r\n";
  if (!hasHost) req += "Host: " + ("127.0.0.1:" + std::to_string(port)) + "\r\n";
  for (const std::string& h : headers) req += h + "\r\n";
  if (chunked) {
    req += "Transfer-Encoding: chunked\r\n\r\n";
    // A body of 2500 bytes becomes chunks of 1000, 1000 and 500, with the sizes written in hex as
    // 3e8, 3e8 and 1f4. An empty body goes straight to the closing chunk.
    for (size_t off = 0; off < body.size(); off += 1000) {
      std::string part = body.substr(off, 1000);
      char n[32];
      std::snprintf(n, sizeof n, "%zx\r\n", part.size());
      req += n + part + "\r\n";
    }
    req += "0\r\n\r\n";
  } else if (!body.empty() || method == "POST") {
    req += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  } else {
    req += "\r\n";
  }
  response r;
  int fd = connectTo(port);
  // ASSERT cannot be used in a function that returns a value, so the failure is recorded and an
  // empty response with status 0 is returned.
  EXPECT_GE(fd, 0);
  if (fd < 0) return r;
  sendAll(fd, req);
  EXPECT_TRUE(readResponse(fd, r, ms)) << method << " " << target;
  close(fd);
  return r;
}

}  // namespace
