// The real `kiv defi 127.0.0.1:0`, started with a private TMPDIR and spoken to over HTTP: the
// page's table, /solution, the gates of /run, every stored solution, and C shims that test the
// runner for real.
#include "server_util.h"

namespace {

const std::string plain = "text/plain; charset=utf-8";
const std::string jsonType = "application/json; charset=utf-8";

// The order matters: PageTable compares entry i of the served table with ids[i] and picks the
// levels with C by index, so a level added or moved here shifts both.
const std::vector<std::string> ids = {"01-compteur", "02-fib",    "03-somme",  "04-inverse",
                                      "05-table",    "06-carros", "07-octets", "08-de",
                                      "09-racine",   "10-vague",  "11-import", "12-link"};

// The text goes in without JSON escaping, so it must hold no quote, backslash or control
// character. The newline is part of the expected reply.
std::string diagOf(const std::string& text) { return "{\"ok\":false,\"diag\":\"" + text + "\"}\n"; }

// The live processes whose argument vector starts with name.
int processesNamed(const std::string& name) {
  // The arguments in cmdline are separated by NUL, so reading up to the first one gives argv[0]
  // alone, which must equal name in full. Entries without a readable cmdline, such as a process
  // that has just ended, leave cmd empty and are not counted.
  int n = 0;
  for (const auto& e : fs::directory_iterator("/proc")) {
    std::ifstream in(e.path() / "cmdline");
    std::string cmd;
    std::getline(in, cmd, '\0');
    if (cmd == name) n++;
  }
  return n;
}

// The resident memory of a process, in kB.
long rssKB(pid_t pid) {
  // For a line such as "VmRSS:   5120 kB", substr(6) drops the label, and stol skips the blanks
  // and stops before the unit, giving 5120. The result is -1 when the process is gone or has no
  // such line.
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  return -1;
}

// One server is started for the whole suite and kept between tests, so a slot, child process or
// temporary file left by one test can show up in a later one.
struct DefiTest : ::testing::Test {
  static server srv;
  static void SetUpTestSuite() { srv.start("defi"); }
  static void TearDownTestSuite() { srv.stop(); }

  response ask(const std::string& method, const std::string& target, const std::string& body,
               std::vector<std::string> headers = {}) {
    return request(srv.port, method, target, body, std::move(headers));
  }
  response attempt(const std::string& id, const std::string& stub, const std::string& cstub,
                   std::vector<std::string> headers = {}) {
    // dump() escapes the newlines and quotes of the sources, so callers pass plain program text.
    // RunGates builds its body by hand instead, because there the exact byte count matters.
    return ask("POST", "/run", json{{"id", id}, {"stub", stub}, {"cstub", cstub}}.dump(), std::move(headers));
  }
  json solutionOf(const std::string& id) {
    response r = ask("POST", "/solution", json{{"id", id}}.dump());
    // ASSERT_EQ cannot be used in a function that returns a value, so a wrong status is recorded
    // and the parse still runs. A body that is not JSON then throws and fails the calling test.
    EXPECT_EQ(r.status, 200) << id;
    return json::parse(r.body);
  }
};
server DefiTest::srv;

TEST_F(DefiTest, PageTable) {
  response r = ask("GET", "/", "");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.headers["content-type"], "text/html; charset=utf-8");
  const std::string open = "const LEVELS = ";
  size_t a = r.body.find(open);
  // This must stop the test: adding to npos would wrap a round to a small offset and the cut below
  // would start at a meaningless place.
  ASSERT_NE(a, std::string::npos);
  a += open.size();
  // The table ends at the first ";\n" after its opening. A JSON string cannot hold a raw newline,
  // so source text inside the table does not end the cut early.
  json table = json::parse(r.body.substr(a, r.body.find(";\n", a) - a));
  ASSERT_TRUE(table.is_array());
  ASSERT_EQ(table.size(), ids.size());
  for (size_t i = 0; i < ids.size(); i++) {
    const json& lv = table[i];
    EXPECT_EQ(lv["id"], ids[i]);
    // Indexes 6 to 9 are 07-octets to 10-vague and index 11 is 12-link; 11-import, at index 10,
    // has no C. The && binds tighter than the ?:, so the last comparison is reached when the range
    // test fails.
    bool c = i >= 6 && i <= 9 ? true : i == 11;
    EXPECT_EQ(lv["hasC"], c) << ids[i];
    EXPECT_EQ(lv.contains("cstub"), c) << ids[i];
    EXPECT_TRUE(lv["stub"].is_string()) << ids[i];
    EXPECT_EQ(lv["hint"].size(), 1u) << ids[i];
    // The page must not give away the answers or the hidden parts of a level. Both capitalisations
    // are tried because contains() is case sensitive.
    for (const char* k : {"head", "link", "solution", "csolution", "Head", "Link", "Solution", "CSolution"})
      EXPECT_FALSE(lv.contains(k)) << ids[i] << " " << k;
  }
  EXPECT_EQ(r.body.find("/*LEVELS*/"), std::string::npos);
  response other = ask("GET", "/index.html", "");
  EXPECT_EQ(other.status, 404);
  EXPECT_EQ(other.body, "404 page not found\n");
}

TEST_F(DefiTest, SolutionRoute) {
  response get = ask("GET", "/solution", "");
  EXPECT_EQ(get.status, 405);
  EXPECT_EQ(get.body, text("method") + "\n");
  struct row {
    std::string body, lang;
    int status;
    std::string reply;
  } rows[] = {
      {std::string(1025, ' '), "", 413, text("unreadable") + "\n"},
      {std::string(1025, ' '), "en", 413, "UNTRANSLATED(corps illisible)\n"},
      {"not json", "", 400, diagOf(text("unreadable"))},
      {"[]", "", 400, diagOf(text("unreadable"))},
      {"{\"id\":5}", "en", 400, diagOf("UNTRANSLATED(corps illisible)")},
      {"{\"id\":\"99-rien\"}", "", 404, diagOf(text("unknown"))},
      {"{\"id\":\"99-rien\"}", "en", 404, diagOf("UNTRANSLATED(niveau inconnu)")},
  };
  // The blank body of 1025 bytes would also fail to parse, yet it must get 413, which shows that
  // the size is judged before the content.
  for (const row& w : rows) {
    std::vector<std::string> h;
    if (!w.lang.empty()) h.push_back("X-Kiv-Lang: " + w.lang);
    response r = ask("POST", "/solution", w.body, h);
    EXPECT_EQ(r.status, w.status) << w.body.substr(0, 20);
    // The size refusal is plain text while the other refusals in this table are JSON, so a client
    // has to look at the type before it parses.
    EXPECT_EQ(r.headers["content-type"], w.status == 413 ? plain : jsonType);
    EXPECT_EQ(r.body, w.reply) << w.body.substr(0, 20);
  }
  // The unknown member with nested values must be ignored, not refused.
  response fib = ask("POST", "/solution", "{\"id\":\"02-fib\",\"other\":[1,{\"x\":2}]}");
  EXPECT_EQ(fib.headers["content-type"], jsonType);
  json j = json::parse(fib.body);
  // The json type iterates an object in sorted key order, so this list checks the exact set of
  // members whatever their order in the reply. A level without C still has cstub, as an empty
  // string.
  std::vector<std::string> keys;
  for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"cstub", "main", "stub"}));
  EXPECT_NE(j["stub"].get<std::string>().find("func fib(n int) int {"), std::string::npos);
  EXPECT_EQ(j["cstub"], "");
  EXPECT_NE(j["main"].get<std::string>().find("fib(10) != 55"), std::string::npos);
}

TEST_F(DefiTest, RunGates) {
  std::string p = std::to_string(srv.port);
  EXPECT_EQ(ask("GET", "/run", "").status, 405);
  EXPECT_EQ(ask("GET", "/run", "", {"X-Kiv-Lang: en"}).body, "method\n");
  // The stub is empty and could not pass the build, so a 403 here also shows that the origin is
  // judged before anything is compiled.
  response foreign = attempt("01-compteur", "", "", {"Origin: http://evil.example"});
  EXPECT_EQ(foreign.status, 403);
  EXPECT_EQ(foreign.body, diagOf(text("origin")));
  // A body of the limit exactly reaches the build; one byte more does not.
  std::string sol = solutionOf("01-compteur")["stub"];
  // The body is put together from measured pieces: head is 28 bytes and tail 13, which leaves
  // 65495 for the blanks and the escaped solution and makes 65536 in total.
  std::string head = "{\"id\":\"01-compteur\",\"stub\":\"";
  std::string tail = "\",\"cstub\":\"\"}";
  std::string escaped = json(sol).dump();
  // dump() wraps the string in quotes; they are cut off because head and tail already supply them.
  escaped = escaped.substr(1, escaped.size() - 2);
  // The padding goes inside the stub, ahead of the source, where blanks do not change the program.
  // The subtraction is unsigned, so the solution must stay smaller than the room left.
  std::string fill(65536 - head.size() - tail.size() - escaped.size(), ' ');
  response full = ask("POST", "/run", head + fill + escaped + tail);
  EXPECT_EQ(full.status, 200);
  EXPECT_EQ(full.body, "{\"ok\":true,\"exit\":42}\n");
  // One more blank inside the same stub makes 65537 bytes. The body is still valid JSON with a
  // correct solution, so its length is the one thing that can be refused.
  response over = ask("POST", "/run", head + " " + fill + escaped + tail);
  EXPECT_EQ(over.status, 413);
  EXPECT_EQ(over.headers["content-type"], plain);
  EXPECT_EQ(over.body, text("toolong") + "\n");
  struct row {
    std::string body;
    int status;
    std::string reply;
  } rows[] = {
      {"not json", 400, diagOf(text("unreadable"))},
      {"[]", 400, diagOf(text("unreadable"))},
      {"{\"id\":5}", 400, diagOf(text("unreadable"))},
      {"{\"id\":\"01-compteur\",\"stub\":[]}", 400, diagOf(text("unreadable"))},
      // Deep nesting is refused by the parse itself, whatever member holds it.
      {std::string(65536, '['), 400, diagOf(text("unreadable"))},
      {"{\"x\":" + std::string(65000, '['), 400, diagOf(text("unreadable"))},
      {"{\"id\":\"99-rien\"}", 404, diagOf(text("unknown"))},
      {"{}", 404, diagOf(text("unknown"))},
  };
  // An id of the wrong type is a malformed request and gives 400, while a missing id counts as an
  // unknown level and gives 404.
  for (const row& w : rows) {
    response r = ask("POST", "/run", w.body);
    EXPECT_EQ(r.status, w.status) << w.body.substr(0, 20);
    EXPECT_EQ(r.headers["content-type"], jsonType) << w.body.substr(0, 20);
    EXPECT_EQ(r.body, w.reply) << w.body.substr(0, 20);
  }
  EXPECT_EQ(ask("POST", "/run", "{\"id\":\"99-rien\"}", {"X-Kiv-Lang: en"}).body,
            diagOf("UNTRANSLATED(niveau inconnu)"));
  // The server serves on after the deep bodies.
  EXPECT_EQ(attempt("01-compteur", sol, "").body, "{\"ok\":true,\"exit\":42}\n");
}

TEST_F(DefiTest, EveryStoredSolutionPasses) {
  // Each solution goes back through the same route a player uses, with its C part where it has
  // one. Exit 42 is the winning result for every level.
  for (const std::string& id : ids) {
    json s = solutionOf(id);
    response r = attempt(id, s["stub"], s["cstub"]);
    EXPECT_EQ(r.status, 200) << id;
    EXPECT_EQ(r.body, "{\"ok\":true,\"exit\":42}\n") << id;
  }
  EXPECT_EQ(srv.leftovers(), 0);
}

TEST_F(DefiTest, Attempts) {
  // A row is checked in one of three ways: a non-empty exact is compared with the whole reply,
  // timeout asks for the members of a stopped run, and otherwise the diag must start with
  // diagStart and contain diagHas.
  struct row {
    const char* what;
    std::string id, stub, cstub;
    std::string exact, diagStart, diagHas;
    bool timeout;
  } rows[] = {
      {"no function", "01-compteur", "", "", "", "", "double", false},
      {"wrong", "01-compteur", "func double(n int) int {\n  return n\n}\n", "", "{\"ok\":true,\"exit\":0}\n",
       "", "", false},
      {"loops", "01-compteur", "func double(n int) int {\n  for true {\n  }\n  return n\n}\n", "", "", "", "",
       true},
      {"empty C shim", "07-octets", "", "", "", "cc: ", "", false},
      {"garbage C shim ignored", "11-import",
       "func lire(a arena) int {\n  return lib.Octets(lib.Lire(a))\n}\n", "this is no C at all {",
       "{\"ok\":true,\"exit\":42}\n", "", "", false},
  };
  for (const row& w : rows) {
    auto t0 = clk::now();
    response r = attempt(w.id, w.stub, w.cstub);
    auto took = clk::now() - t0;
    EXPECT_EQ(r.status, 200) << w.what;
    if (!w.exact.empty()) {
      EXPECT_EQ(r.body, w.exact) << w.what;
      continue;
    }
    json j = json::parse(r.body);
    EXPECT_FALSE(j.contains("warn")) << w.what;
    if (w.timeout) {
      // ok stays true for a program that was stopped: it says that the build succeeded, not that
      // the run did. A stopped run has no exit code to report.
      EXPECT_EQ(j["ok"], true) << w.what;
      EXPECT_EQ(j["timeout"], true) << w.what;
      EXPECT_FALSE(j.contains("exit")) << w.what;
      EXPECT_GE(took, std::chrono::seconds(3)) << w.what;
      continue;
    }
    EXPECT_EQ(j["ok"], false) << w.what;
    std::string d = j.value("diag", "");
    // rfind(x, 0) == 0 is a prefix test. An empty diagStart or diagHas matches any text, so a row
    // fills in the part it cares about.
    EXPECT_EQ(d.rfind(w.diagStart, 0), 0u) << w.what << ": " << d.substr(0, 200);
    EXPECT_NE(d.find(w.diagHas), std::string::npos) << w.what << ": " << d.substr(0, 200);
  }
  EXPECT_EQ(srv.leftovers(), 0);
}

// C shims of 07-octets that stop, flood, abort or write much.
TEST_F(DefiTest, RunnerThroughCShims) {
  // The C function starts a child that sleeps 37 seconds under a recognisable argv[0], then waits
  // in pause(). The run can end only by the time limit, and the child must go with it.
  const std::string sleeper = R"(#define _POSIX_C_SOURCE 200809L
#include <stdint.h>
#include <unistd.h>
intptr_t so_somme(uint8_t *buf, intptr_t n) {
  if (fork() == 0) {
    execlp("sleep", "defi-test-sleep", "37", (char *)0);
    _exit(1);
  }
  pause();
  return 0;
}
)";
  auto t0 = clk::now();
  json j = json::parse(attempt("07-octets", "", sleeper).body);
  EXPECT_EQ(j.value("timeout", false), true) << j.dump();
  // The bound is 14 seconds, well below the child's 37, so a runner that waited for the child to
  // finish by itself would fail here.
  EXPECT_LT(clk::now() - t0, std::chrono::seconds(3 + 10 + 1));
  // Polls for at most 50 times 20 ms, one second in all, since a killed process may take a moment
  // to leave /proc.
  for (int i = 0; i < 50 && processesNamed("defi-test-sleep") > 0; i++) usleep(20000);
  EXPECT_EQ(processesNamed("defi-test-sleep"), 0);

  // Writes to stderr without end, so the run must hit the time limit while the server keeps
  // draining or dropping the output.
  const std::string flood = R"(#define _POSIX_C_SOURCE 200809L
#include <stdint.h>
#include <string.h>
#include <unistd.h>
intptr_t so_somme(uint8_t *buf, intptr_t n) {
  char b[4096];
  memset(b, 'x', sizeof b);
  for (;;) write(2, b, sizeof b);
}
)";
  long before = rssKB(srv.pid);
  j = json::parse(attempt("07-octets", "", flood).body);
  EXPECT_EQ(j.value("timeout", false), true);
  EXPECT_LE(j.value("stderr", "").size(), 4096u);
  // The limit is 32 MiB, counted in kB. A server that stored the whole flood before cutting it to
  // 4096 bytes would grow far past it.
  EXPECT_LT(rssKB(srv.pid) - before, 32 * 1024) << "server memory grew";

  // In the raw string the \x escapes reach the C compiler as written. The shim prints a two-byte
  // character and 4095 letters, 4097 bytes in all, one more than the 4096 that the reply may keep.
  const std::string aborts = R"(#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
intptr_t so_somme(uint8_t *buf, intptr_t n) {
  fputs("\xc3\xa9", stderr);
  for (int i = 0; i < 4095; i++) fputc('a', stderr);
  fflush(stderr);
  abort();
}
)";
  response r = attempt("07-octets", "", aborts);
  j = json::parse(r.body);  // throws on invalid UTF-8
  EXPECT_EQ(j.value("abort", false), true);
  EXPECT_FALSE(j.contains("exit"));
  // Keeping the last 4096 bytes cuts the first character in half, and its lone second byte must
  // come back as U+FFFD, here EF BF BD. The literal is split because the letter a would otherwise
  // be read as another hex digit.
  EXPECT_EQ(j.value("stderr", "")
                .rfind("\xef\xbf\xbd"
                       "aaa",
                       0),
            0u);

  // The first call writes 50 MiB to stdout, and done stops later calls from repeating it. The
  // function then returns the true sum, so the level is still solved and the output must leave no
  // trace in the reply.
  const std::string loud = R"(#include <stdint.h>
#include <stdio.h>
#include <string.h>
intptr_t so_somme(uint8_t *buf, intptr_t n) {
  static int done;
  static char b[1 << 20];
  if (!done) {
    memset(b, 'y', sizeof b);
    for (int i = 0; i < 50; i++) fwrite(b, 1, sizeof b, stdout);
    done = 1;
  }
  intptr_t t = 0;
  for (intptr_t i = 0; i < n; i++) t += buf[i];
  return t;
}
)";
  EXPECT_EQ(attempt("07-octets", "", loud).body, "{\"ok\":true,\"exit\":42}\n");
  EXPECT_EQ(srv.leftovers(), 0);
}

// Runs after the others: a slot kept by any kind of ending would show here.
TEST_F(DefiTest, SlotsStalledBodies) {
  std::string host = "127.0.0.1:" + std::to_string(srv.port);
  // Each connection announces 100 bytes and sends five, so its request stays open and holds a
  // slot. Two of them take up every slot, which the 429 below relies on.
  int stalled[2];
  for (int& fd : stalled) {
    fd = connectTo(srv.port);
    ASSERT_GE(fd, 0);
    sendAll(fd, "POST /run HTTP/1.1\r\nHost: " + host + "\r\nContent-Length: 100\r\n\r\n{\"id\"");
    response none;
    EXPECT_FALSE(readResponse(fd, none, 300));
  }
  response busy = attempt("01-compteur", "", "", {"X-Kiv-Lang: en"});
  EXPECT_EQ(busy.status, 429);
  EXPECT_EQ(busy.body, diagOf("too many compilations"));
  // /solution and the page take no slot.
  EXPECT_EQ(ask("POST", "/solution", "{\"id\":\"02-fib\"}").status, 200);
  EXPECT_EQ(ask("GET", "/", "").status, 200);
  // The server gives up on the unfinished bodies by itself and answers 413. The 15 second wait has
  // to be longer than its read timeout.
  for (int fd : stalled) {
    response r;
    EXPECT_TRUE(readResponse(fd, r, 15000));
    EXPECT_EQ(r.status, 413);
    close(fd);
  }
  // A correct attempt passes again, which shows that both stalled requests gave their slots back.
  json s = solutionOf("01-compteur");
  EXPECT_EQ(attempt("01-compteur", s["stub"], "").body, "{\"ok\":true,\"exit\":42}\n");
}

}  // namespace
