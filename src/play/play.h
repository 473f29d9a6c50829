// The playground server: its page with the example table, and POST /run.
#pragma once

#include <httplib.h>

#include <string>
#include <vector>

#include "driver/errors.h"

namespace kiv::play {

struct phrase {
  std::string fr, en;
};
// How an example ends: the exit status of `main`, a refusal of the checker, a runtime fault,
// or a warning beside the exit status.
enum class ending { exit, refused, fault, warned };
struct outcome {
  ending kind = ending::exit;
  int exit = 42;
  phrase text;  // the diagnostic, the fault line or the warning, whole
};
struct Example {
  phrase name, text;
  std::string src;
  outcome want;  // not part of the page's table: the tests and the lesson read it
};
struct Group {
  phrase name;
  bool later = false;
  std::vector<Example> pages;
};

// The example table, a new list at each call.
std::vector<Group> Groups();
// The table as compact JSON, with <, > and & escaped so that no text can end the script element
// it is spliced into; throws when a text is not valid UTF-8.
std::string groupsJSON(const std::vector<Group>& groups);
// The playground page with the table spliced in at its marker; throws as groupsJSON.
std::string pageWith(const std::vector<Group>& groups);

// Listens at addr ("127.0.0.1:8742" when empty), prints "http://<address>" and serves until
// serving fails, whose error it returns.
driver::Error Serve(const std::string& addr);
// The route table: "/run" to run, every other path to page.
void Handler(httplib::Server& srv);
void page(const httplib::Request& req, httplib::Response& res);
void run(const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& reader);

}  // namespace kiv::play
