// The real `kiv play 127.0.0.1:0`, started with a private TMPDIR and spoken to over HTTP and
// raw sockets: the page, the gates in order, the body limit, the slots and the reply members.
#include "play/play.h"

#include <iostream>
#include <set>
#include <thread>

#include "server_util.h"

namespace {
// The tests of this suite share one server, so leftovers and occupied slots carry over from one
// test to the next. Tests that need other settings start a server of their own.
struct PlayTest : ::testing::Test {
  static server srv;
  static void SetUpTestSuite() { srv.start(); }
  static void TearDownTestSuite() { srv.stop(); }

  std::string host() const { return "127.0.0.1:" + std::to_string(srv.port); }

  // chunked and ms are passed straight to request(); the default of 20000 ms leaves room for a
  // compile and a run that goes to its time limit.
  response ask(const std::string& method, const std::string& target, const std::string& body,
               std::vector<std::string> headers = {}, bool chunked = false, int ms = 20000) {
    return request(srv.port, method, target, body, std::move(headers), chunked, ms);
  }
  response post(const std::string& src, std::vector<std::string> headers = {}) {
    return ask("POST", "/run", src, std::move(headers));
  }
};
server PlayTest::srv;

const std::string plain = "text/plain; charset=utf-8";
const std::string jsonType = "application/json; charset=utf-8";

TEST_F(PlayTest, PageAndOtherPaths) {
  // A query string must not change which page is served.
  for (const char* target : {"/", "/?a=1"}) {
    response r = ask("GET", target, "");
    EXPECT_EQ(r.status, 200) << target;
    EXPECT_EQ(r.headers["content-type"], "text/html; charset=utf-8");
    EXPECT_EQ(r.body.find("/*EXAMPLES*/"), std::string::npos);
    const std::string open = "<script type=\"application/json\" id=\"examples\">";
    size_t a = r.body.find(open);
    ASSERT_NE(a, std::string::npos);
    a += open.size();
    // The end tag is searched from a onwards, so earlier scripts on the page do not matter. The
    // cut is right only while the table holds no raw "</script>", which the ScriptEndInText test
    // checks.
    json table = json::parse(r.body.substr(a, r.body.find("</script>", a) - a));
    ASSERT_TRUE(table.is_array());
    ASSERT_FALSE(table.empty());
    // The served table must carry no group marked later and no group without examples.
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
  // The header value is matched by exact case: "en" selects English, while "EN" falls back to the
  // environment's language just as a missing header does.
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
  // The server listens on port 0 and so gets its port at start; rows that name the listener must
  // be built from the real number.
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
  // The program returns 42, so an accepted row has to go through the compile and the run, not
  // merely past the gate.
  for (const row& w : rows) {
    response r = post(ok, w.headers);
    // The label shows just the first header. Two rows begin with the listener's own Origin, so the
    // expected status tells them apart: 403 with the cross-site header, 200 without it.
    EXPECT_EQ(r.status, w.status) << w.headers[0];
    if (w.status == 403) {
      // This refusal is JSON with a diag, unlike the plain text of the 405 and 413 replies.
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
  // Each request breaks several rules at once, so the status shows which gate came first. All
  // three rules broken gives 405, origin and size give 403, and size alone gives 413.
  EXPECT_EQ(ask("GET", "/run", big, {"Origin: http://evil.example"}).status, 405);
  EXPECT_EQ(post(big, {"Origin: http://evil.example"}).status, 403);
  response r = post(big);
  EXPECT_EQ(r.status, 413);
  EXPECT_EQ(r.headers["content-type"], plain);
  EXPECT_EQ(r.body, text("toolong") + "\n");
  // A chunked body announces no total length, so its limit has to be enforced while reading. Both
  // forms must accept 32768 bytes and refuse 32769.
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
    // An empty string turns its check off. diagStart and warnStart are prefixes, diagEnd is a
    // suffix, and stderrHas may stand anywhere.
    std::string diagStart, diagEnd, stderrHas, warnStart;
    // ok tells whether the program compiled, so the timeout and abort rows have it true as well.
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
    // A row with a fixed reply is done here and skips the checks below, the one for leftovers
    // included. The last row has no fixed reply, so leftovers of earlier rows would still show
    // there.
    if (!w.exact.empty()) {
      EXPECT_EQ(r.body, w.exact) << w.what;
      continue;
    }
    ASSERT_FALSE(r.body.empty()) << w.what;
    EXPECT_EQ(r.body.back(), '\n') << w.what;
    json j = json::parse(r.body);
    EXPECT_EQ(j["ok"], w.ok) << w.what;
    // Presence is tested, not the value: a member that does not apply must be absent, not sent as
    // false.
    EXPECT_EQ(j.contains("timeout"), w.timeout) << w.what;
    EXPECT_EQ(j.contains("abort"), w.abort) << w.what;
    // An exit code appears only when the program compiled and ended by itself.
    EXPECT_EQ(j.contains("exit"), w.ok && !w.timeout && !w.abort) << w.what;
    if (w.timeout) {
      // A lower bound on the time shows that the endless loop really ran up to a limit and was not
      // refused early.
      EXPECT_GE(took, std::chrono::seconds(2)) << w.what;
    }
    if (!w.diagStart.empty() || !w.diagEnd.empty()) {
      std::string d = j.value("diag", "");
      EXPECT_EQ(d.rfind(w.diagStart, 0), 0u) << w.what << ": " << d;
      // The size is compared first because the unsigned subtraction would wrap for a diag shorter
      // than the wanted ending.
      EXPECT_TRUE(d.size() >= w.diagEnd.size() &&
                  d.compare(d.size() - w.diagEnd.size(), w.diagEnd.size(), w.diagEnd) == 0)
          << w.what << ": " << d;
      EXPECT_FALSE(j.contains("warn")) << w.what;
    }
    if (!w.stderrHas.empty()) {
      EXPECT_NE(j.value("stderr", "").find(w.stderrHas), std::string::npos) << w.what;
    }
    // The warning points to 3:3, the return that follows another one. It must not stop the
    // program, so the reply still carries exit 42.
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
  // Each connection announces 100 bytes and sends the four of "func", so it keeps its slot while
  // the server waits for the rest.
  int stalled[2];
  for (int& fd : stalled) {
    fd = connectTo(srv.port);
    ASSERT_GE(fd, 0);
    sendAll(fd, "POST /run HTTP/1.1\r\nHost: " + host() + "\r\nContent-Length: 100\r\n\r\nfunc");
    response none;
    EXPECT_FALSE(readResponse(fd, none, 300)) << "a stalled body got an answer at once: " << none.status;
  }
  // The time is measured to show that a request without a slot is refused at once, not queued
  // until one comes free.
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
    // The 15 second wait must outlast the server's read timeout, which comes from the server and
    // not from this test.
    response r;
    EXPECT_TRUE(readResponse(fd, r, 15000));
    EXPECT_EQ(r.status, 413);
    EXPECT_EQ(r.body, text("toolong") + "\n");
    close(fd);
  }
  // Another run succeeds, which shows that the timed-out bodies returned their slots.
  EXPECT_EQ(post("func main() int {\n  return 42\n}\n").body, "{\"ok\":true,\"exit\":42}\n");
}

// The fixed package: its answer, its reading function in an arena, and the simulated peer.
TEST_F(PlayTest, FixedLib) {
  // Each body is wrapped in a main that imports lib, and each is written to return 42, so one
  // expected reply serves all rows. In the echo row the peer sends back 40 and 2, which main adds
  // up.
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
    // Bodies are indented lines ending in a newline, because the closing brace is appended
    // directly after them.
    response r = post("import \"lib\" lib\n\nfunc main() int {\n" + w.body + "}\n");
    EXPECT_EQ(r.body, "{\"ok\":true,\"exit\":42}\n") << w.what;
  }
  // One package may be imported twice under different names: 42 + 42 - 42 is 42. Importing it
  // twice under the same name is refused, as the ReplyMembers test shows.
  response two = post(
      "import \"lib\" a\nimport \"lib\" b\n\nfunc main() int {\n  return a.Reponse() + b.Reponse() - "
      "42\n}\n");
  EXPECT_EQ(two.body, "{\"ok\":true,\"exit\":42}\n");
  EXPECT_EQ(srv.leftovers(), 0);
}

// A host compiler that never finishes: the compile's own deadline ends it.
TEST(PlaySlowCompiler, CompileDeadline) {
  // mkdtemp writes the final name over the six X characters, so this must be a writable array and
  // not a pointer to a literal.
  char dir[] = "/tmp/kiv-slowcc-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  std::string cc = std::string(dir) + "/cc";
  // The temporary stream closes at the end of the statement, so the script is complete before
  // anything runs it. With exec the sleep replaces the shell, leaving one process to end instead
  // of a shell and its child.
  std::ofstream(cc) << "#!/bin/sh\nexec sleep 37\n";
  chmod(cc.c_str(), 0755);
  server s;
  // The compiler path is given to this one server through its environment, which is why the test
  // does not use the shared fixture.
  s.start("play", {"CC=" + cc});
  int fd = connectTo(s.port);
  ASSERT_GE(fd, 0);
  std::string src = "func main() int {\n  return 42\n}\n";
  sendAll(fd, "POST /run HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(s.port) +
                  "\r\nContent-Length: " + std::to_string(src.size()) + "\r\n\r\n" + src);
  // The clock starts after the request has been sent, so the measured time can be slightly shorter
  // than the server's deadline; the lower bound of 9 seconds allows for that.
  auto t0 = clk::now();
  response r;
  // The 30 second wait is shorter than the script's 37 second sleep, so a server that waited for
  // the compiler to end would give no answer in time.
  EXPECT_TRUE(readResponse(fd, r, 30000));
  close(fd);
  EXPECT_GE(clk::now() - t0, std::chrono::seconds(9));
  EXPECT_EQ(r.body, "{\"ok\":false,\"diag\":\"" + text("slowcc") + "\"}\n");
  // The server is stopped before the directory goes, since its CC setting points into it.
  s.stop();
  fs::remove_all(dir);
}

// The served table against the tour it must be: every group and example by its two names, in
// order, with nothing marked later, and the page's texts equal to the table's.
TEST_F(PlayTest, ServedTable) {
  // One string for each group, as "fr|en: fr|en, fr|en". Neighbouring literals without a comma
  // between them join into one entry, so a missing comma would merge two groups.
  const char* tour[] = {
      "Base|Base: Fonctions|Functions, Récursion|Recursion, Si|If, Boucle|Loop, Arithmétique|Arithmetic, "
      "Composée|Compound, Division|Division, Surcharge|Shadow",
      "Tranches|Slices: Tranche|Slice, Indice|Index, Dans|In, Fenêtre|Window, Hors|Out",
      "Maps|Maps: Map|Map, Écriture|Write, Valeurs|Values, Clés|Keys, Octets|Bytes, Absente|Missing",
      "Objets|Objects: Point|Point, Compteur|Counter, Compteurs|Counters, Fraction|Fraction, Boîte|Box, "
      "Interface|Interface, Pointeur|Pointer, Copie|Copy",
      "Arène|Arena: Bloc|Block, Appel|Call, Scratch|Scratch, Journal|Log, Fil|Thread, Différé|Defer, "
      "Reste|Outside, Relais|Relay, Partage|Sharing, Épuisée|Exhausted",
      "Canaux|Channels: Rendez-vous|Rendezvous, Tampon|Buffer, File|Queue, Pour|For-in, Prise|Port, "
      "Fermé|Closed, Sélection|Select, Verrou|Lock",
      "Garde|Guard: Garde|Guard, Prêt|Borrow, Déplacement|Move, Vol|Steal, Vidée|Spent, Gel|Frozen",
      "Pile|Stack: Pile|Stack, Emboîtée|Nested, Champ|Field, Déplacée|Displaced, Passage|Pass",
      "Génériques|Generics: Instance|Instance, Fonction|Function, Contrainte|Constraint, "
      "Opération|Operation, Méthode|Method",
      "Erreurs|Errors: Erreur|Error, Propagation|Propagation, Ignorée|Ignored, Morte|Dead",
      "Import|Import: Qualifié|Qualified, Minuscule|Lowercase, Lire|Read",
      "Étranger|Foreign: Refus|Refusal",
      "Réseau|Network: Écho|Echo, Double|Double, Somme|Sum, Compte|Count, Clé|Key",
  };
  // Joins the two names of a group or an example the way the tour above writes them.
  auto names = [](const json& n) { return n["fr"].get<std::string>() + "|" + n["en"].get<std::string>(); };
  response r = ask("GET", "/", "");
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(r.body.find("/*EXAMPLES*/"), std::string::npos);
  const std::string open = "<script type=\"application/json\" id=\"examples\">";
  size_t a = r.body.find(open);
  ASSERT_NE(a, std::string::npos);
  a += open.size();
  json table = json::parse(r.body.substr(a, r.body.find("</script>", a) - a));
  // The two size checks must stop the test, because the loop uses the same index for the served
  // table, the tour and the linked-in groups.
  ASSERT_EQ(table.size(), std::size(tour));
  std::vector<size_t> counts;
  // The groups compiled into this test are compared with what the started server sends, so a
  // difference between the two builds shows up too.
  std::vector<kiv::play::Group> groups = kiv::play::Groups();
  ASSERT_EQ(groups.size(), table.size());
  for (size_t i = 0; i < table.size(); i++) {
    const json& g = table[i];
    EXPECT_FALSE(g.contains("later")) << i;
    EXPECT_FALSE(groups[i].later) << i;
    std::string line = names(g["name"]) + ": ";
    for (size_t k = 0; k < g["pages"].size(); k++) {
      const json& e = g["pages"][k];
      line += (k ? ", " : "") + names(e["name"]);
      // The served page list could be longer than the linked-in one; stopping here keeps the next
      // line inside the vector.
      ASSERT_LT(k, groups[i].pages.size());
      const kiv::play::Example& x = groups[i].pages[k];
      EXPECT_EQ(e["text"]["fr"], x.text.fr);
      EXPECT_EQ(e["text"]["en"], x.text.en);
      EXPECT_EQ(e["src"], x.src);
    }
    counts.push_back(g["pages"].size());
    // The rebuilt line must match in full, so a renamed, missing, extra or reordered example fails
    // and the message shows the whole group.
    EXPECT_EQ(line, tour[i]);
  }
  // The counts add up to 74, the number of examples that EveryExampleBothLanguages expects; a new
  // example needs a change in both places and in the tour.
  EXPECT_EQ(counts, (std::vector<size_t>{8, 5, 6, 8, 10, 8, 6, 5, 5, 4, 3, 1, 5}));
}

// A table text that holds the end of a script element cannot end the one it is spliced into:
// the element's content is the whole table and the page gains no element.
TEST(PlaySplice, ScriptEndInText) {
  // Besides the closing tag, the text has a comment opener, an ampersand and U+2028, a line
  // separator that JSON allows raw inside a string.
  const std::string hostile = "</script><img src=x onerror=alert(1)><!-- & \u2028";
  // The text is put into a group name, an example name, a lesson and a source, so that no field
  // can be left out of the escaping.
  std::vector<kiv::play::Group> groups = {
      {{hostile, "en"},
       false,
       {{{"a", hostile}, {hostile, "b"}, "func main() int {\n  return 42 // " + hostile + "\n}\n", {}}}},
  };
  std::string html = kiv::play::pageWith(groups);
  std::string table = kiv::play::groupsJSON(groups);
  // None of the three characters may appear raw in the JSON, so neither an end tag nor a comment
  // opener can form, whatever text the table holds.
  EXPECT_EQ(table.find_first_of("<>&"), std::string::npos) << table;
  EXPECT_EQ(html.find("<img"), std::string::npos);
  EXPECT_EQ(html.find("/*EXAMPLES*/"), std::string::npos);
  const std::string open = "<script type=\"application/json\" id=\"examples\">";
  size_t a = html.find(open);
  ASSERT_NE(a, std::string::npos);
  a += open.size();
  // Parsing the cut piece proves that the first end tag is the page's own: had the text closed the
  // element, the JSON would be cut short and the parse would throw.
  json back = json::parse(html.substr(a, html.find("</script>", a) - a));
  // The values must come back unchanged, so the escaping has to be one that a JSON parser undoes.
  EXPECT_EQ(back[0]["name"]["fr"], hostile);
  EXPECT_EQ(back[0]["pages"][0]["text"]["fr"], hostile);
  EXPECT_EQ(back[0]["pages"][0]["name"]["en"], hostile);
  EXPECT_EQ(back[0]["pages"][0]["src"], groups[0].pages[0].src);
}

// Examples that cannot reach their outcome until a check being built lands, keyed
// "<group>/<example>" by English names, with the reason. Each must still miss its outcome, so
// one that starts to reach it shows up here.
const std::map<std::string, std::string> pendingExamples = {};

// There is one server for each language, so the two request threads do not compete for the slots
// of a single server.
struct PlayExamples : ::testing::Test {
  static server fr, en;
  static void SetUpTestSuite() {
    fr.start();
    en.start();
  }
  static void TearDownTestSuite() {
    fr.stop();
    en.stop();
  }
};
server PlayExamples::fr;
server PlayExamples::en;

// What one reply says against what its row wants; empty when they agree.
std::string missed(const kiv::play::outcome& want, const std::string& text, const response& r) {
  using kiv::play::ending;
  std::string want_body;
  if (r.status != 200) return "status " + std::to_string(r.status);
  // With exceptions turned off, a bad body gives a discarded value and becomes a message. This
  // function also runs on a second thread, where an escaping exception would end the whole test
  // program.
  json j = json::parse(r.body, nullptr, false);
  if (j.is_discarded()) return "not JSON: " + r.body;
  switch (want.kind) {
    case ending::exit:
      // ordered_json keeps the order of insertion and gives {"ok":true,"exit":42}. The plain json
      // type sorts its keys and would put exit first, which would not match the reply.
      want_body = nlohmann::ordered_json{{"ok", true}, {"exit", want.exit}}.dump() + "\n";
      break;
    case ending::refused:
      want_body = nlohmann::ordered_json{{"ok", false}, {"diag", text}}.dump() + "\n";
      break;
    case ending::fault: {
      // The defaults given to value() are chosen so that an absent member fails the comparison.
      // stderr must equal the text in full, not just contain it.
      bool same = j.value("ok", false) && j.value("abort", false) && !j.contains("exit") &&
                  j.value("stderr", "") == text && !j.contains("diag");
      return same ? "" : "wanted the fault " + text + ", got " + r.body;
    }
    case ending::warned: {
      // These replies are compared by member. The absence checks make sure that the program ended
      // normally with nothing on stderr, the warning being the only addition.
      bool same = j.value("ok", false) && j.value("exit", -1) == want.exit && j.value("warn", "") == text &&
                  !j.contains("stderr") && !j.contains("abort") && !j.contains("timeout");
      return same ? ""
                  : "wanted the warning " + text + " and exit " + std::to_string(want.exit) + ", got " +
                        r.body;
    }
  }
  // Key order is fixed by the reply writer: ok, exit, stderr, timeout, abort, diag, warn.
  return r.body == want_body ? "" : "wanted " + want_body + "got " + r.body;
}

// What the lesson says it shows, in one language: every line of the outcome's text as a code
// span, or "`main` rend N" / "`main` returns N".
std::string lessonMisses(const kiv::play::outcome& want, const std::string& lesson, const std::string& text,
                         bool french) {
  using kiv::play::ending;
  std::vector<std::string> needs;
  // For exit 42 the French lesson must contain "`main` rend 42" and the English one "`main`
  // returns 42". A warned outcome needs this sentence and the warning's lines as well.
  if (want.kind == ending::exit || want.kind == ending::warned)
    needs.push_back((french ? "`main` rend " : "`main` returns ") + std::to_string(want.exit));
  if (want.kind != ending::exit) {
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) needs.push_back("`" + line + "`");
    // The test on text is needed besides the one on needs: a warned outcome has already added its
    // exit sentence, so needs alone would hide an empty warning.
    if (needs.empty() || text.empty()) return "no outcome text";
  }
  for (const std::string& n : needs)
    if (lesson.find(n) == std::string::npos) return "the lesson does not say " + n;
  return "";
}

// Every example through the real server, in French and in English (one server each, so the two
// languages compile side by side): the reply is the row's outcome and the lesson states it.
TEST_F(PlayExamples, EveryExampleBothLanguages) {
  // Each row keeps its own copy of the example, so it stays valid after the loop over Groups() and
  // can be read by both threads.
  struct row {
    std::string key;
    kiv::play::Example x;
  };
  std::vector<row> rows;
  std::set<std::string> keys;
  for (const kiv::play::Group& g : kiv::play::Groups())
    for (const kiv::play::Example& x : g.pages) {
      rows.push_back({g.name.en + "/" + x.name.en, x});
      // insert().second is false for a key already seen. Keys must be unique because the pending
      // list finds examples by them.
      EXPECT_TRUE(keys.insert(rows.back().key).second) << rows.back().key;
    }
  ASSERT_EQ(rows.size(), 74u);
  // A pending key must name an existing example, so an entry left behind after a rename is
  // reported.
  for (const auto& [key, why] : pendingExamples)
    EXPECT_TRUE(keys.count(key)) << "pending " << key << " is no example";
  // Each thread appends to the vector of its own side only, so no lock is needed. Results are
  // collected in row order and judged after the join.
  std::vector<std::string> got[2];
  auto runAll = [&](int side) {
    const server& s = side == 0 ? fr : en;
    for (const row& w : rows) {
      const kiv::play::phrase& t = w.x.want.text;
      response r =
          request(s.port, "POST", "/run", w.x.src, {side == 0 ? "X-Kiv-Lang: fr" : "X-Kiv-Lang: en"});
      got[side].push_back(missed(w.x.want, side == 0 ? t.fr : t.en, r));
    }
  };
  auto t0 = clk::now();
  // The second thread takes English while this one takes French. The join must come before got is
  // read.
  std::thread other(runAll, 1);
  runAll(0);
  other.join();
  std::cout << rows.size() * 2 << " compiles in "
            << std::chrono::duration_cast<std::chrono::milliseconds>(clk::now() - t0).count() << " ms\n";
  for (size_t i = 0; i < rows.size(); i++) {
    const row& w = rows[i];
    const kiv::play::outcome& want = w.x.want;
    EXPECT_EQ(lessonMisses(want, w.x.text.fr, want.text.fr, true), "") << w.key << " (fr)";
    EXPECT_EQ(lessonMisses(want, w.x.text.en, want.text.en, false), "") << w.key << " (en)";
    auto p = pendingExamples.find(w.key);
    // The check is reversed for a pending example: it must still miss its outcome in both
    // languages, and reaching it in either one fails the test.
    for (int side = 0; side < 2; side++) {
      const char* lang = side == 0 ? " (fr): " : " (en): ";
      if (p == pendingExamples.end())
        EXPECT_EQ(got[side][i], "") << w.key << lang;
      else
        EXPECT_NE(got[side][i], "") << w.key << lang
                                    << "reaches its outcome now; take it off the pending list";
    }
  }
  EXPECT_EQ(fr.leftovers() + en.leftovers(), 0);
}

}  // namespace
