// The playground's routes and its gates in order.
#include "driver/exec.h"
#include "driver/gates.h"
#include "driver/listen.h"
#include "driver/reply.h"
#include "play/play.h"

namespace kiv::embed {
extern const std::string_view play_html;
}

namespace kiv::play {

namespace {

// The playground's two compile slots, for the life of the process.
driver::slots runSlots(2);

}  // namespace

std::string pageWith(const std::vector<Group>& groups) {
  std::string table = groupsJSON(groups);
  std::string html(embed::play_html);
  const std::string marker = "/*EXAMPLES*/";
  // Only the first marker is replaced; a page without one comes back unchanged, with no table and
  // no error.
  size_t at = html.find(marker);
  if (at != std::string::npos) html.replace(at, marker.size(), table);
  return html;
}

void page(const httplib::Request& req, httplib::Response& res) {
  // Handler sends every path but /run here, so unknown paths get their 404 at this point.
  if (req.path != "/") {
    driver::plainReply(res, 404, "404 page not found");
    return;
  }
  std::string html;
  try {
    html = pageWith(Groups());
  } catch (const std::exception& e) {
    driver::plainReply(res, 500, e.what());
    return;
  }
  res.status = 200;
  res.set_content(html, "text/html; charset=utf-8");
}

void run(const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& reader) {
  // Declared outside the gates' call so that a slot they put here stays held through the run and
  // the reply.
  std::optional<driver::slotHold> slot;
  std::string body;
  if (!driver::compileGates(req, res, reader, runSlots, slot, driver::fragmentMax, "fragment trop long",
                            body))
    return;
  driver::ExecResult x = driver::ExecSourceLang(body, std::chrono::seconds(2), driver::reqLang(req));
  // A program that is refused or times out still gets status 200; the reply's body tells how it
  // ended.
  driver::writeReply(res, 200, driver::replyOf(x));
}

void Handler(httplib::Server& srv) {
  // Before any body byte is read: the method gate, and the page for every other path.
  srv.set_pre_routing_handler([](const httplib::Request& req, httplib::Response& res) {
    if (req.path == "/run") {
      // Unhandled lets httplib go on to the Post route below, which supplies a real body reader.
      if (req.method == "POST") return httplib::Server::HandlerResponse::Unhandled;
      // This reader wraps no functions and must not be called: compileGates has to turn the method
      // away before reading a body.
      run(req, res, httplib::ContentReader(nullptr, nullptr));
      return httplib::Server::HandlerResponse::Handled;
    }
    // The body stays unread on this path; on a kept-alive connection its bytes could be taken for
    // the next request.
    driver::closeIfBody(req, res);
    page(req, res);
    return httplib::Server::HandlerResponse::Handled;
  });
  srv.Post("/run", [](const httplib::Request& req, httplib::Response& res,
                      const httplib::ContentReader& reader) { run(req, res, reader); });
}

driver::Error Serve(const std::string& addr) { return driver::serveAt(addr, "127.0.0.1:8742", Handler); }

}  // namespace kiv::play
