// The gates of the servers' compile routes and the language of their refusals.
#include "driver/gates.h"

#include <arpa/inet.h>

#include "driver/listen.h"
#include "driver/reply.h"
#include "msg/msg.h"

namespace kiv::driver {

std::string reqLang(const httplib::Request& req) {
  std::string v = req.get_header_value("X-Kiv-Lang");
  // The comparison is exact, so "EN" or "en-GB" gives the empty string, as a missing header does.
  return v == "en" || v == "fr" ? v : "";
}

std::string say(const std::string& lang, std::string_view key) { return msg::TrIn(msg::Locale(lang), key); }

// Splits the value into name and rest, the brackets keeping the colons of an IPv6 address apart
// from the port's: "[::1]:8080" gives ::1 and :8080. The name must parse as an address or be
// localhost, and the port must equal the listener's.
bool hostNamesListener(std::string_view host, int port) {
  std::string name;
  std::string_view rest;
  if (!host.empty() && host[0] == '[') {
    size_t close = host.find(']');
    if (close == std::string_view::npos) return false;
    name = std::string(host.substr(1, close - 1));
    rest = host.substr(close + 1);
    in6_addr a6;
    if (inet_pton(AF_INET6, name.c_str(), &a6) != 1) return false;
  } else {
    size_t colon = host.find(':');
    name = std::string(host.substr(0, colon));
    rest = colon == std::string_view::npos ? std::string_view() : host.substr(colon);
    in_addr a4;
    if (name != "localhost" && inet_pton(AF_INET, name.c_str(), &a4) != 1) return false;
  }
  std::string_view digits = rest.empty() ? "80" : rest.substr(1);
  if (!rest.empty() && rest[0] != ':') return false;
  // At most five digits, so stoi below can't overflow: the largest value is 99999.
  if (digits.empty() || digits.size() > 5 || digits.find_first_not_of("0123456789") != std::string_view::npos)
    return false;
  return std::stoi(std::string(digits)) == port;
}

bool originAllowed(std::string_view secFetchSite, std::string_view origin, std::string_view host, int port) {
  if (secFetchSite == "cross-site") return false;
  if (!hostNamesListener(host, port)) return false;
  if (origin.empty()) return true;
  return origin.size() == host.size() + 7 && origin.substr(0, 7) == "http://" && origin.substr(7) == host;
}

bool sameOrigin(const httplib::Request& req) {
  return originAllowed(req.get_header_value("Sec-Fetch-Site"), req.get_header_value("Origin"),
                       req.get_header_value("Host"), req.local_port);
}

bool slots::tryTake() {
  int n = free_.load();
  // A failed exchange reloads n, so the loop tests the fresh count again and free_ never drops
  // below zero. It gives up once no slot is left rather than wait.
  while (n > 0)
    if (free_.compare_exchange_weak(n, n - 1)) return true;
  return false;
}

bool bodyLimit::add(const char* p, size_t n) {
  // body never exceeds max, so the subtraction can't wrap, as body.size() + n could. With max 10
  // and 8 bytes held, a chunk of 3 is refused whole, and over then refuses later chunks.
  if (over || n > max - body.size()) {
    over = true;
    return false;
  }
  body.append(p, n);
  return true;
}

bool readBody(const httplib::ContentReader& reader, size_t max, std::string& body) {
  bodyLimit lim{max, {}};
  bool ok = reader([&](const char* p, size_t n) { return lim.add(p, n); });
  if (!ok || lim.over) return false;
  // The caller's body is assigned only after a complete read; on failure it keeps what it had.
  body = std::move(lim.body);
  return true;
}

void plainReply(httplib::Response& res, int status, const std::string& text) {
  res.status = status;
  res.set_content(text + "\n", "text/plain; charset=utf-8");
}

void refuseMethod(const httplib::Request& req, httplib::Response& res) {
  plainReply(res, 405, say(reqLang(req), "méthode"));
}

void refuse(httplib::Response& res, int status, const std::string& lang, std::string_view key) {
  reply r;
  r.diag = say(lang, key);
  writeReply(res, status, r);
}

bool compileGates(const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& reader,
                  slots& pool, std::optional<slotHold>& hold, size_t max, std::string_view tooLong,
                  std::string& body) {
  std::string lang = reqLang(req);
  if (req.method != "POST") {
    // The gates before readBody answer with the body unread, so each marks the connection for
    // closing first.
    closeIfBody(req, res);
    refuseMethod(req, res);
    return false;
  }
  if (!sameOrigin(req)) {
    closeIfBody(req, res);
    refuse(res, 403, lang, "origine");
    return false;
  }
  // Built in place since a slotHold can't be copied. It belongs to the caller, so the slot stays
  // taken after this function returns; a hold that got no slot gives none back.
  hold.emplace(pool);
  if (!*hold) {
    closeIfBody(req, res);
    refuse(res, 429, lang, "trop de compilations");
    return false;
  }
  if (!readBody(reader, max, body)) {
    // Set without looking at the headers: the read stopped partway, and leftover bytes could be
    // taken for the next request. A failed or timed-out read gets this same 413.
    res.set_header("Connection", "close");
    plainReply(res, 413, say(lang, tooLong));
    return false;
  }
  return true;
}

}  // namespace kiv::driver
