// The real `kiv play 127.0.0.1:0`, started with a private TMPDIR and spoken to over HTTP and
// raw sockets: the page, the gates in order, the body limit, the slots and the reply members.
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
  static const std::map<std::string, std::string> texts = [] {
    std::map<std::string, std::string> m;
    std::ifstream in(std::string(KIV_SOURCE_DIR) + "/tests/server/texts.tsv");
    std::string line;
    while (std::getline(in, line)) {
      size_t tab = line.find('\t');
      if (line.empty() || line[0] == '#' || tab == std::string::npos) continue;
      m[line.substr(0, tab)] = line.substr(tab + 1);
    }
    return m;
  }();
  auto it = texts.find(name);
  EXPECT_NE(it, texts.end()) << name << " is not in tests/server/texts.tsv";
  return it == texts.end() ? "" : it->second;
}

// One kiv play process with its own TMPDIR; stopped by its pid.
struct server {
  pid_t pid = -1;
  int port = 0;
  std::string tmp;

  void start(const std::vector<std::string>& env = {}) {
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
      unsetenv("LC_ALL");
      unsetenv("LC_MESSAGES");
      for (const std::string& e : env) putenv(const_cast<char*>(e.c_str()));
      execl(KIV_BIN, KIV_BIN, "play", "127.0.0.1:0", static_cast<char*>(nullptr));
      _exit(127);
    }
    close(out[1]);
    std::string line;
    pollfd p{out[0], POLLIN, 0};
    while (line.find('\n') == std::string::npos && poll(&p, 1, 10000) == 1) {
      char c[256];
      ssize_t n = read(out[0], c, sizeof c);
      if (n <= 0) break;
      line.append(c, static_cast<size_t>(n));
    }
    close(out[0]);
    const std::string head = "http://127.0.0.1:";
    ASSERT_EQ(line.rfind(head, 0), 0u) << line;
    port = std::stoi(line.substr(head.size()));
  }

  // Stops the server; what it leaves in its TMPDIR is the fault of some request.
  void stop() {
    if (pid <= 0) return;
    kill(pid, SIGTERM);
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
      size_t len = r.headers.count("content-length") ? std::stoul(r.headers["content-length"]) : 0;
      if (got.size() >= h + 4 + len) {
        r.body = got.substr(h + 4, len);
        return true;
      }
    }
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

struct PlayTest : ::testing::Test {
  static server srv;
  static void SetUpTestSuite() { srv.start(); }
  static void TearDownTestSuite() { srv.stop(); }

  std::string host() const { return "127.0.0.1:" + std::to_string(srv.port); }

  // One request on its own connection; the headers given replace the default Host.
  response ask(const std::string& method, const std::string& target, const std::string& body,
               std::vector<std::string> headers = {}, bool chunked = false, int ms = 20000) {
    bool hasHost = false;
    for (const std::string& h : headers) hasHost = hasHost || h.rfind("Host:", 0) == 0;
    std::string req = method + " " + target + " HTTP/1.1\r\n";
    if (!hasHost) req += "Host: " + host() + "\r\n";
    for (const std::string& h : headers) req += h + "\r\n";
    if (chunked) {
      req += "Transfer-Encoding: chunked\r\n\r\n";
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
    int fd = connectTo(srv.port);
    EXPECT_GE(fd, 0);
    if (fd < 0) return r;
    sendAll(fd, req);
    EXPECT_TRUE(readResponse(fd, r, ms)) << method << " " << target;
    close(fd);
    return r;
  }
  response post(const std::string& src, std::vector<std::string> headers = {}) {
    return ask("POST", "/run", src, std::move(headers));
  }
};
server PlayTest::srv;

const std::string plain = "text/plain; charset=utf-8";
const std::string jsonType = "application/json; charset=utf-8";

TEST_F(PlayTest, PageAndOtherPaths) {
  for (const char* target : {"/", "/?a=1"}) {
    response r = ask("GET", target, "");
    EXPECT_EQ(r.status, 200) << target;
    EXPECT_EQ(r.headers["content-type"], "text/html; charset=utf-8");
    EXPECT_EQ(r.body.find("/*EXAMPLES*/"), std::string::npos);
    const std::string open = "<script type=\"application/json\" id=\"examples\">";
    size_t a = r.body.find(open);
    ASSERT_NE(a, std::string::npos);
    a += open.size();
    json table = json::parse(r.body.substr(a, r.body.find("</script>", a) - a));
    ASSERT_TRUE(table.is_array());
    ASSERT_FALSE(table.empty());
    for (const json& g : table) {
      EXPECT_FALSE(g.contains("later"));
      EXPECT_FALSE(g["pages"].empty());
    }
  }
  response r = ask("GET", "/index.html", "");
  EXPECT_EQ(r.status, 404);
  EXPECT_EQ(r.headers["content-type"], plain);
  EXPECT_EQ(r.body, "404 page not found\n");
}

TEST_F(PlayTest, MethodAndLanguage) {
  struct row {
    std::vector<std::string> headers;
    std::string body;
  } rows[] = {
      {{}, text("method") + "\n"},
      {{"X-Kiv-Lang: en"}, "method\n"},
      {{"X-Kiv-Lang: EN"}, text("method") + "\n"},
      {{"X-Kiv-Lang: fr"}, text("method") + "\n"},
  };
  for (const row& w : rows) {
    response r = ask("GET", "/run", "", w.headers);
    EXPECT_EQ(r.status, 405);
    EXPECT_EQ(r.headers["content-type"], plain);
    EXPECT_EQ(r.body, w.body);
  }
  EXPECT_EQ(ask("PUT", "/run", "x").status, 405);
  // Refusals in the request's language; without one, the environment's (French here).
  EXPECT_NE(post("func main() int {\n", {"X-Kiv-Lang: en"}).body.find("expected }"), std::string::npos);
  EXPECT_NE(post("func main() int {\n", {"X-Kiv-Lang: EN"}).body.find("attendu }"), std::string::npos);
}

TEST_F(PlayTest, OriginRule) {
  std::string p = std::to_string(srv.port);
  const std::string ok = "func main() int {\n  return 42\n}\n";
  struct row {
    std::vector<std::string> headers;
    int status;
  } rows[] = {
      {{"Origin: http://evil.example"}, 403},
      {{"Origin: null"}, 403},
      {{"Origin: http://127.0.0.1:" + p, "Sec-Fetch-Site: cross-site"}, 403},
      {{"Sec-Fetch-Site: same-site"}, 200},
      {{"Origin: http://127.0.0.1:" + p}, 200},
      // A rebinding page names itself in both headers: the Host must name the listener.
      {{"Host: evil.example:" + p, "Origin: http://evil.example:" + p}, 403},
      {{"Host: evil.example:" + p}, 403},
      {{"Host: 127.0.0.1:1"}, 403},
      {{"Host: localhost:" + p, "Origin: http://localhost:" + p}, 200},
      {{"Host: 127.0.0.1:" + p}, 200},
  };
  for (const row& w : rows) {
    response r = post(ok, w.headers);
    EXPECT_EQ(r.status, w.status) << w.headers[0];
    if (w.status == 403) {
      EXPECT_EQ(r.headers["content-type"], jsonType);
      EXPECT_EQ(r.body, "{\"ok\":false,\"diag\":\"" + text("origin") + "\"}\n");
    } else {
      EXPECT_EQ(r.body, "{\"ok\":true,\"exit\":42}\n");
    }
  }
  EXPECT_EQ(post(ok, {"Origin: http://evil.example", "X-Kiv-Lang: en"}).body,
            "{\"ok\":false,\"diag\":\"origin\"}\n");
}

TEST_F(PlayTest, GatesInOrderAndBodyLimit) {
  std::string big(40000, ' ');
  EXPECT_EQ(ask("GET", "/run", big, {"Origin: http://evil.example"}).status, 405);
  EXPECT_EQ(post(big, {"Origin: http://evil.example"}).status, 403);
  response r = post(big);
  EXPECT_EQ(r.status, 413);
  EXPECT_EQ(r.headers["content-type"], plain);
  EXPECT_EQ(r.body, text("toolong") + "\n");
  for (bool chunked : {false, true}) {
    // Blanks only: a fragment with no main, which shows that the body got through.
    r = ask("POST", "/run", std::string(32768, ' '), {}, chunked);
    EXPECT_EQ(r.status, 200) << chunked;
    EXPECT_EQ(r.body, "{\"ok\":false,\"diag\":\"" + text("nomain") + "\"}\n") << chunked;
    r = ask("POST", "/run", std::string(32769, ' '), {}, chunked);
    EXPECT_EQ(r.status, 413) << chunked;
    EXPECT_EQ(r.body, text("toolong") + "\n") << chunked;
  }
}

TEST_F(PlayTest, ReplyMembers) {
  struct row {
    const char* what;
    std::string src;
    std::string exact;  // the whole reply, when it is fixed
    std::string diagStart, diagEnd, stderrHas, warnStart;
    bool ok, timeout, abort;
  } rows[] = {
      {"exit 42", "func main() int {\n  return 42\n}\n", "{\"ok\":true,\"exit\":42}\n", "", "", "", "", true,
       false, false},
      {"exit 0", "func main() int {\n  return 0\n}\n", "{\"ok\":true,\"exit\":0}\n", "", "", "", "", true,
       false, false},
      {"timeout", "func main() int {\n  for true {\n  }\n  return 0\n}\n", "", "", "", "", "", true, true,
       false},
      {"abort", "func main() int {\n  x := 0\n  return 1 / x\n}\n", "", "", "",
       "kiv: main.kv:3:12: division par zéro", "", true, false, true},
      {"syntax", "func main() int {\n", "", "main.kv:2:1: ", "", "", "", false, false, false},
      {"other import", "import \"./lib\" lib\n\nfunc main() int {\n  return 0\n}\n",
       "{\"ok\":false,\"diag\":\"" + text("onlylib") + "\"}\n", "", "", "", "", false, false, false},
      {"no main", "func f() int {\n  return 1\n}\n", "{\"ok\":false,\"diag\":\"" + text("nomain") + "\"}\n",
       "", "", "", "", false, false, false},
      {"one name twice", "import \"lib\" lib\nimport \"lib\" lib\n\nfunc main() int {\n  return 0\n}\n", "",
       "main.kv:2:", text("twoimports"), "", "", false, false, false},
      {"warn", "func main() int {\n  return 42\n  return 1\n}\n", "", "", "", "", "main.kv:3:3: ", true,
       false, false},
  };
  for (const row& w : rows) {
    auto t0 = clk::now();
    response r = post(w.src);
    auto took = clk::now() - t0;
    EXPECT_EQ(r.status, 200) << w.what;
    EXPECT_EQ(r.headers["content-type"], jsonType) << w.what;
    if (!w.exact.empty()) {
      EXPECT_EQ(r.body, w.exact) << w.what;
      continue;
    }
    ASSERT_FALSE(r.body.empty()) << w.what;
    EXPECT_EQ(r.body.back(), '\n') << w.what;
    json j = json::parse(r.body);
    EXPECT_EQ(j["ok"], w.ok) << w.what;
    EXPECT_EQ(j.contains("timeout"), w.timeout) << w.what;
    EXPECT_EQ(j.contains("abort"), w.abort) << w.what;
    EXPECT_EQ(j.contains("exit"), w.ok && !w.timeout && !w.abort) << w.what;
    if (w.timeout) {
      EXPECT_GE(took, std::chrono::seconds(2)) << w.what;
    }
    if (!w.diagStart.empty() || !w.diagEnd.empty()) {
      std::string d = j.value("diag", "");
      EXPECT_EQ(d.rfind(w.diagStart, 0), 0u) << w.what << ": " << d;
      EXPECT_TRUE(d.size() >= w.diagEnd.size() &&
                  d.compare(d.size() - w.diagEnd.size(), w.diagEnd.size(), w.diagEnd) == 0)
          << w.what << ": " << d;
      EXPECT_FALSE(j.contains("warn")) << w.what;
    }
    if (!w.stderrHas.empty()) {
      EXPECT_NE(j.value("stderr", "").find(w.stderrHas), std::string::npos) << w.what;
    }
    if (!w.warnStart.empty()) {
      EXPECT_EQ(j.value("warn", "").rfind(w.warnStart, 0), 0u) << w.what;
      EXPECT_EQ(j.value("exit", -1), 42) << w.what;
    }
    EXPECT_EQ(srv.leftovers(), 0) << w.what;
  }
}

// Runs after the other kinds of ending: if any had kept its slot, the stalled bodies would
// not both get one.
TEST_F(PlayTest, SlotsStalledBodiesAndBusy) {
  int stalled[2];
  for (int& fd : stalled) {
    fd = connectTo(srv.port);
    ASSERT_GE(fd, 0);
    sendAll(fd, "POST /run HTTP/1.1\r\nHost: " + host() + "\r\nContent-Length: 100\r\n\r\nfunc");
    response none;
    EXPECT_FALSE(readResponse(fd, none, 300)) << "a stalled body got an answer at once: " << none.status;
  }
  auto t0 = clk::now();
  response busy = post("func main() int {\n  return 42\n}\n", {"X-Kiv-Lang: en"});
  EXPECT_EQ(busy.status, 429);
  EXPECT_EQ(busy.headers["content-type"], jsonType);
  EXPECT_EQ(busy.body, "{\"ok\":false,\"diag\":\"too many compilations\"}\n");
  EXPECT_LT(clk::now() - t0, std::chrono::seconds(1));
  EXPECT_EQ(post("func main() int {\n  return 42\n}\n").body,
            "{\"ok\":false,\"diag\":\"" + text("busy") + "\"}\n");
  // The server's read timeout ends a stalled body as too long, and frees its slot.
  for (int fd : stalled) {
    response r;
    EXPECT_TRUE(readResponse(fd, r, 15000));
    EXPECT_EQ(r.status, 413);
    EXPECT_EQ(r.body, text("toolong") + "\n");
    close(fd);
  }
  EXPECT_EQ(post("func main() int {\n  return 42\n}\n").body, "{\"ok\":true,\"exit\":42}\n");
}

// The fixed package: its answer, its reading function in an arena, and the simulated peer.
TEST_F(PlayTest, FixedLib) {
  struct row {
    const char* what;
    std::string body;
  } rows[] = {
      {"Reponse", "  return lib.Reponse()\n"},
      {"Lire and Octets", "  n := 0\n  arena a {\n    n = lib.Octets(lib.Lire(a))\n  }\n  return n\n"},
      {"echo peer",
       "  fd := lib.Joindre()\n  lib.Verser(fd, 40)\n  lib.Verser(fd, 2)\n  return lib.LireOctet(fd) + "
       "lib.LireOctet(fd)\n"},
      {"requests",
       "  fd := lib.Joindre()\n  lib.Compte(fd, 1)\n  return lib.Double(fd, 10) + lib.Somme(fd, 1, 1) + "
       "lib.Cle(fd, 1) - lib.Compte(fd, 1) + 1\n"},
  };
  for (const row& w : rows) {
    response r = post("import \"lib\" lib\n\nfunc main() int {\n" + w.body + "}\n");
    EXPECT_EQ(r.body, "{\"ok\":true,\"exit\":42}\n") << w.what;
  }
  response two = post(
      "import \"lib\" a\nimport \"lib\" b\n\nfunc main() int {\n  return a.Reponse() + b.Reponse() - "
      "42\n}\n");
  EXPECT_EQ(two.body, "{\"ok\":true,\"exit\":42}\n");
  EXPECT_EQ(srv.leftovers(), 0);
}

// A host compiler that never finishes: the compile's own deadline ends it.
TEST(PlaySlowCompiler, CompileDeadline) {
  char dir[] = "/tmp/kiv-slowcc-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  std::string cc = std::string(dir) + "/cc";
  std::ofstream(cc) << "#!/bin/sh\nexec sleep 37\n";
  chmod(cc.c_str(), 0755);
  server s;
  s.start({"CC=" + cc});
  int fd = connectTo(s.port);
  ASSERT_GE(fd, 0);
  std::string src = "func main() int {\n  return 42\n}\n";
  sendAll(fd, "POST /run HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(s.port) +
                  "\r\nContent-Length: " + std::to_string(src.size()) + "\r\n\r\n" + src);
  auto t0 = clk::now();
  response r;
  EXPECT_TRUE(readResponse(fd, r, 30000));
  close(fd);
  EXPECT_GE(clk::now() - t0, std::chrono::seconds(9));
  EXPECT_EQ(r.body, "{\"ok\":false,\"diag\":\"" + text("slowcc") + "\"}\n");
  s.stop();
  fs::remove_all(dir);
}

}  // namespace
