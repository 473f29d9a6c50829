// The challenge server's routes: the page with the table, /run with its gates in order, and
// /solution; the request bodies read as flat JSON objects.
#include <nlohmann/json.hpp>

#include "defi/defi.h"
#include "driver/gates.h"
#include "driver/listen.h"
#include "driver/reply.h"

namespace kiv::embed {
extern const std::string_view defi_html;
}

namespace kiv::defi {

namespace {

// The challenge server's own two compile slots.
driver::slots runSlots(2);

// The longest bodies of the two routes.
constexpr size_t runMax = 65536;
constexpr size_t solutionMax = 1024;

// The challenge index, filled once before serving (not while the program's statics are
// made: the embedded files may not be there yet).
const std::map<std::string, Challenge>& index() {
  static const std::map<std::string, Challenge> byID = [] {
    std::map<std::string, Challenge> m;
    for (Challenge& c : Levels()) m.emplace(c.ID, std::move(c));
    return m;
  }();
  return byID;
}

// Reads events of the parser and keeps only the wanted string members of the top object.
// Nothing is built, so a deeply nested body costs neither stack nor a copy; past maxDepth the
// parse stops.
class flatObject : public nlohmann::json_sax<nlohmann::json> {
 public:
  explicit flatObject(std::map<std::string, std::string>& members) : members_(members) {}

  bool null() override { return scalar(); }
  bool boolean(bool) override { return scalar(); }
  bool number_integer(number_integer_t) override { return scalar(); }
  bool number_unsigned(number_unsigned_t) override { return scalar(); }
  bool number_float(number_float_t, const string_t&) override { return scalar(); }
  bool binary(binary_t&) override { return scalar(); }
  bool string(string_t& s) override {
    if (depth_ == 0) return false;
    if (depth_ == 1 && wanted()) members_[key_] = s;
    return true;
  }
  bool start_object(std::size_t) override { return open(true); }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return open(false); }
  bool end_array() override { return close(); }
  bool key(string_t& k) override {
    if (depth_ == 1) key_ = k;
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;
  }

 private:
  static constexpr int maxDepth = 32;
  bool wanted() const { return members_.count(key_) != 0; }
  // A scalar is fine inside the object, except as the value of a wanted member.
  bool scalar() const { return depth_ > 1 || (depth_ == 1 && !wanted()); }
  bool open(bool object) {
    if (depth_ == 0 && !object) return false;
    if (depth_ == 1 && wanted()) return false;
    return ++depth_ <= maxDepth;
  }
  bool close() {
    depth_--;
    return true;
  }

  std::map<std::string, std::string>& members_;
  std::string key_;
  int depth_ = 0;
};

// The reply of an attempt: that of the playground without warnings, stderr untrimmed.
driver::reply attemptReply(const driver::ExecResult& x) {
  driver::reply r;
  if (x.Err) {
    r.diag = x.Err.text();
    return r;
  }
  r.ok = true;
  r.stderrText = x.Stderr;
  r.timeout = x.TimedOut;
  r.abort = x.Aborted;
  if (!x.TimedOut && !x.Aborted) r.exit = x.Exit;
  return r;
}

}  // namespace

bool decodeBody(const std::string& body, std::map<std::string, std::string>& members) {
  for (auto& [k, v] : members) v.clear();
  flatObject h(members);
  return nlohmann::json::sax_parse(body, &h);
}

void page(const httplib::Request& req, httplib::Response& res) {
  if (req.path != "/") {
    driver::plainReply(res, 404, "404 page not found");
    return;
  }
  std::string table;
  try {
    table = levelsJSON(Levels());
  } catch (const std::exception& e) {
    driver::plainReply(res, 500, e.what());
    return;
  }
  std::string html(embed::defi_html);
  const std::string marker = "/*LEVELS*/";
  size_t at = html.find(marker);
  if (at != std::string::npos) html.replace(at, marker.size(), table);
  res.status = 200;
  res.set_content(html, "text/html; charset=utf-8");
}

void run(const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& reader) {
  std::optional<driver::slotHold> slot;
  std::string body;
  if (!driver::compileGates(req, res, reader, runSlots, slot, runMax, "fragment trop long", body)) return;
  std::string lang = driver::reqLang(req);
  std::map<std::string, std::string> m = {{"id", ""}, {"stub", ""}, {"cstub", ""}};
  if (!decodeBody(body, m)) {
    driver::refuse(res, 400, lang, "corps illisible");
    return;
  }
  auto it = index().find(m["id"]);
  if (it == index().end()) {
    driver::refuse(res, 404, lang, "niveau inconnu");
    return;
  }
  driver::ExecResult x = execLevel(m["id"], m["stub"], m["cstub"], lang, it->second);
  driver::writeReply(res, 200, attemptReply(x));
}

void solution(const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& reader) {
  std::string lang = driver::reqLang(req);
  if (req.method != "POST") {
    driver::closeIfBody(req, res);
    driver::refuseMethod(req, res);
    return;
  }
  std::string body;
  if (!driver::readBody(reader, solutionMax, body)) {
    res.set_header("Connection", "close");
    driver::plainReply(res, 413, driver::say(lang, "corps illisible"));
    return;
  }
  std::map<std::string, std::string> m = {{"id", ""}};
  if (!decodeBody(body, m)) {
    driver::refuse(res, 400, lang, "corps illisible");
    return;
  }
  auto it = index().find(m["id"]);
  if (it == index().end()) {
    driver::refuse(res, 404, lang, "niveau inconnu");
    return;
  }
  const Challenge& c = it->second;
  nlohmann::ordered_json j = {{"stub", c.Solution}, {"cstub", c.CSolution}, {"main", c.Main}};
  res.status = 200;
  res.set_content(j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n",
                  "application/json; charset=utf-8");
}

void Handler(httplib::Server& srv) {
  // Before any body byte is read: the method gates, and the page for every other path.
  srv.set_pre_routing_handler([](const httplib::Request& req, httplib::Response& res) {
    bool runPath = req.path == "/run", solPath = req.path == "/solution";
    if (runPath || solPath) {
      if (req.method == "POST") return httplib::Server::HandlerResponse::Unhandled;
      driver::closeIfBody(req, res);
      driver::refuseMethod(req, res);
      return httplib::Server::HandlerResponse::Handled;
    }
    driver::closeIfBody(req, res);
    page(req, res);
    return httplib::Server::HandlerResponse::Handled;
  });
  srv.Post("/run", [](const httplib::Request& req, httplib::Response& res,
                      const httplib::ContentReader& reader) { run(req, res, reader); });
  srv.Post("/solution", [](const httplib::Request& req, httplib::Response& res,
                           const httplib::ContentReader& reader) { solution(req, res, reader); });
}

driver::Error Serve(const std::string& addr) {
  index();
  return driver::serveAt(addr, "127.0.0.1:8743", Handler);
}

}  // namespace kiv::defi
