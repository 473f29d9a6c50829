// What both servers do before a compile: the language of a request, its refusals, the origin
// rule, the two slots and a body read through a limit.
#pragma once

#include <httplib.h>

#include <atomic>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace kiv::driver {

// The X-Kiv-Lang header when it is exactly "en" or "fr", else empty.
std::string reqLang(const httplib::Request& req);
// key in Locale(lang), looked up without the catalogue's lock: a refusal never waits for a
// running compile.
std::string say(const std::string& lang, std::string_view key);

// A Host value that names the listener on port: "localhost" or an IP literal, with that port
// (80 when none is written). Any other name may be a DNS rebinding of a foreign page.
bool hostNamesListener(std::string_view host, int port);
// The origin rule on the header values: not cross-site, a Host naming the listener, and an
// Origin that is absent, empty, or "http://" and the Host.
bool originAllowed(std::string_view secFetchSite, std::string_view origin, std::string_view host, int port);
bool sameOrigin(const httplib::Request& req);

// Slots taken without waiting, given back when their hold ends.
class slots {
 public:
  explicit slots(int n) : free_(n) {}
  bool tryTake();
  void give() { free_.fetch_add(1); }

 private:
  std::atomic<int> free_;
};
class slotHold {
 public:
  explicit slotHold(slots& s) : s_(s.tryTake() ? &s : nullptr) {}
  ~slotHold() {
    if (s_) s_->give();
  }
  slotHold(const slotHold&) = delete;
  slotHold& operator=(const slotHold&) = delete;
  explicit operator bool() const { return s_ != nullptr; }

 private:
  slots* s_;
};

// Gathers body bytes as they are decoded (whatever the framing) and refuses past max.
struct bodyLimit {
  size_t max;
  std::string body;
  bool over = false;
  bool add(const char* p, size_t n);
};
// Reads the whole body through the limit; false when the read fails, times out or goes over.
bool readBody(const httplib::ContentReader& reader, size_t max, std::string& body);

// A plain-text reply: the text and a newline.
void plainReply(httplib::Response& res, int status, const std::string& text);
// The method gate of a compile route: 405 with say(lang, "méthode").
void refuseMethod(const httplib::Request& req, httplib::Response& res);
// A JSON reply that holds only the diagnostic say(lang, key).
void refuse(httplib::Response& res, int status, const std::string& lang, std::string_view key);
// The gates of a compile route, in order: the method, the origin, a free slot of pool (kept in
// hold until the reply is written) and a body of at most max bytes. False when a gate has
// answered; tooLong is the key of the 413 text.
bool compileGates(const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& reader,
                  slots& pool, std::optional<slotHold>& hold, size_t max, std::string_view tooLong,
                  std::string& body);

}  // namespace kiv::driver
