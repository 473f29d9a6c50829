// What both servers do around their routes: the listen address, a thread per connection, and
// the end of a connection whose body is left unread.
#pragma once

#include <httplib.h>

#include <functional>
#include <string>

#include "driver/errors.h"

namespace kiv::driver {

// Listens at addr (fallback when empty), prints "http://<address>" with the port actually
// bound, and serves the routes until serving fails, whose error it returns.
Error serveAt(const std::string& addr, const std::string& fallback,
              const std::function<void(httplib::Server&)>& routes);

// A request whose body is left unread ends its connection, so the body is never taken for a
// request of its own.
void closeIfBody(const httplib::Request& req, httplib::Response& res);

}  // namespace kiv::driver
