// The challenge server: the twelve challenges, their page, POST /run and POST /solution.
#pragma once

#include <httplib.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "driver/errors.h"
#include "driver/exec.h"

namespace kiv::defi {

struct phrase {
  std::string fr, en;
};

struct Challenge {
  std::string ID, Act;
  phrase Name, Goal;  // the goal is an HTML fragment
  std::vector<phrase> Hint;
  std::string Head;  // Kiv text before the learner's stub; only one challenge has one
  std::string Main, Stub, CStub;
  bool HasC = false;
  std::string Link;  // the package's link file
  std::string Solution, CSolution;
};

// The twelve challenges in table order, a new list at each call.
std::vector<Challenge> Levels();
// What the page receives of them, as compact JSON safe inside a script element.
std::string levelsJSON(const std::vector<Challenge>& levels);

// The members of a flat JSON object that are wanted, as strings (missing ones empty). False
// when the text is no JSON object, when a wanted member is not a string, or when it nests
// deeper than a request ever needs; no value of the body is ever built.
bool decodeBody(const std::string& body, std::map<std::string, std::string>& members);

// How long an attempt's program may run.
inline constexpr std::chrono::seconds runDeadline{3};

// Builds and runs one attempt: through the fragment pipeline for a challenge with a Head,
// else as a package in a private "kiv-defi-" directory with the stub and the C shim.
driver::ExecResult execLevel(const std::string& id, const std::string& stub, const std::string& cstub,
                             const std::string& lang, const Challenge& challenge);
// Runs a built program in dir under the deadline; the warnings stay empty.
driver::ExecResult execBin(const std::string& dir, const std::string& program,
                           std::chrono::nanoseconds deadline);

// Listens at addr ("127.0.0.1:8743" when empty), prints "http://<address>" and serves until
// serving fails, whose error it returns.
driver::Error Serve(const std::string& addr);
// The route table: "/run" to run, "/solution" to solution, every other path to page.
void Handler(httplib::Server& srv);
void page(const httplib::Request& req, httplib::Response& res);
void run(const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& reader);
void solution(const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& reader);

}  // namespace kiv::defi
