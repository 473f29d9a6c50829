// The playground's routes, its gates in order, and the listener with a thread per connection.
#include <signal.h>

#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>

#include "driver/exec.h"
#include "driver/gates.h"
#include "driver/reply.h"
#include "play/play.h"

namespace kiv::embed {
extern const std::string_view play_html;
}

namespace kiv::play {

namespace {

// The playground's two compile slots, for the life of the process.
driver::slots runSlots(2);

// Each connection on a thread of its own: a slow client holds only its own thread.
class perConnection : public httplib::TaskQueue {
 public:
  void enqueue(std::function<void()> fn) override {
    {
      std::lock_guard<std::mutex> l(m_);
      live_++;
    }
    auto body = [this, fn = std::move(fn)] {
      fn();
      std::lock_guard<std::mutex> l(m_);
      if (--live_ == 0) done_.notify_all();
    };
    try {
      std::thread(body).detach();
    } catch (const std::system_error&) {
      // No thread to be had: serve this connection on the listener's own.
      body();
    }
  }
  void shutdown() override {
    std::unique_lock<std::mutex> l(m_);
    done_.wait(l, [&] { return live_ == 0; });
  }

 private:
  std::mutex m_;
  std::condition_variable done_;
  int live_ = 0;
};

// A request whose body is left unread ends its connection, so the body is never taken for a
// request of its own.
void closeIfBody(const httplib::Request& req, httplib::Response& res) {
  if (req.has_header("Content-Length") || req.has_header("Transfer-Encoding"))
    res.set_header("Connection", "close");
}

}  // namespace

std::string pageWith(const std::vector<Group>& groups) {
  std::string table = groupsJSON(groups);
  std::string html(embed::play_html);
  const std::string marker = "/*EXAMPLES*/";
  size_t at = html.find(marker);
  if (at != std::string::npos) html.replace(at, marker.size(), table);
  return html;
}

void page(const httplib::Request& req, httplib::Response& res) {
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
  std::string lang = driver::reqLang(req);
  if (req.method != "POST") {
    closeIfBody(req, res);
    driver::refuseMethod(req, res);
    return;
  }
  if (!driver::sameOrigin(req)) {
    closeIfBody(req, res);
    driver::reply r;
    r.diag = driver::say(lang, "origine");
    driver::writeReply(res, 403, r);
    return;
  }
  driver::slotHold slot(runSlots);
  if (!slot) {
    closeIfBody(req, res);
    driver::reply r;
    r.diag = driver::say(lang, "trop de compilations");
    driver::writeReply(res, 429, r);
    return;
  }
  std::string body;
  if (!driver::readBody(reader, driver::fragmentMax, body)) {
    res.set_header("Connection", "close");
    driver::plainReply(res, 413, driver::say(lang, "fragment trop long"));
    return;
  }
  driver::ExecResult x = driver::ExecSourceLang(body, std::chrono::seconds(2), lang);
  driver::writeReply(res, 200, driver::replyOf(x));
}

void Handler(httplib::Server& srv) {
  // Before any body byte is read: the method gate, and the page for every other path.
  srv.set_pre_routing_handler([](const httplib::Request& req, httplib::Response& res) {
    if (req.path == "/run") {
      if (req.method == "POST") return httplib::Server::HandlerResponse::Unhandled;
      run(req, res, httplib::ContentReader(nullptr, nullptr));
      return httplib::Server::HandlerResponse::Handled;
    }
    closeIfBody(req, res);
    page(req, res);
    return httplib::Server::HandlerResponse::Handled;
  });
  srv.Post("/run", [](const httplib::Request& req, httplib::Response& res,
                      const httplib::ContentReader& reader) { run(req, res, reader); });
}

driver::Error Serve(const std::string& addr) {
  std::string a = addr.empty() ? "127.0.0.1:8742" : addr;
  size_t colon = a.rfind(':');
  std::string host = colon == std::string::npos ? a : a.substr(0, colon);
  std::string portText = colon == std::string::npos ? "" : a.substr(colon + 1);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  if (portText.empty() || portText.size() > 5 ||
      portText.find_first_not_of("0123456789") != std::string::npos || std::stoi(portText) > 65535)
    return driver::Error::plain(a + ": " + std::strerror(EINVAL));
  int port = std::stoi(portText);
  // A client that goes away must not end the server.
  signal(SIGPIPE, SIG_IGN);
  httplib::Server srv;
  srv.new_task_queue = [] { return new perConnection; };
  Handler(srv);
  errno = 0;
  int bound = port == 0 ? srv.bind_to_any_port(host) : (srv.bind_to_port(host, port) ? port : -1);
  if (bound < 0) return driver::Error::plain(a + ": " + std::strerror(errno ? errno : EADDRNOTAVAIL));
  std::string shown =
      (host.find(':') != std::string::npos ? "[" + host + "]" : host) + ":" + std::to_string(bound);
  std::printf("http://%s\n", shown.c_str());
  std::fflush(stdout);
  errno = 0;
  srv.listen_after_bind();
  return driver::Error::plain(a + ": " + std::strerror(errno ? errno : EIO));
}

}  // namespace kiv::play
