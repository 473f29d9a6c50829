// The servers' listener: the address, a thread per connection, the printed address.
#include "driver/listen.h"

#include <signal.h>

#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>

namespace kiv::driver {

namespace {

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

}  // namespace

void closeIfBody(const httplib::Request& req, httplib::Response& res) {
  if (req.has_header("Content-Length") || req.has_header("Transfer-Encoding"))
    res.set_header("Connection", "close");
}

Error serveAt(const std::string& addr, const std::string& fallback,
              const std::function<void(httplib::Server&)>& routes) {
  std::string a = addr.empty() ? fallback : addr;
  size_t colon = a.rfind(':');
  std::string host = colon == std::string::npos ? a : a.substr(0, colon);
  std::string portText = colon == std::string::npos ? "" : a.substr(colon + 1);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  if (portText.empty() || portText.size() > 5 ||
      portText.find_first_not_of("0123456789") != std::string::npos || std::stoi(portText) > 65535)
    return Error::plain(a + ": " + std::strerror(EINVAL));
  int port = std::stoi(portText);
  // A client that goes away must not end the server.
  signal(SIGPIPE, SIG_IGN);
  httplib::Server srv;
  srv.new_task_queue = [] { return new perConnection; };
  routes(srv);
  errno = 0;
  int bound = port == 0 ? srv.bind_to_any_port(host) : (srv.bind_to_port(host, port) ? port : -1);
  if (bound < 0) return Error::plain(a + ": " + std::strerror(errno ? errno : EADDRNOTAVAIL));
  std::string shown =
      (host.find(':') != std::string::npos ? "[" + host + "]" : host) + ":" + std::to_string(bound);
  std::printf("http://%s\n", shown.c_str());
  std::fflush(stdout);
  errno = 0;
  srv.listen_after_bind();
  return Error::plain(a + ": " + std::strerror(errno ? errno : EIO));
}

}  // namespace kiv::driver
