// The kiv command line.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "msg/msg.h"

namespace {

// Prints the usage text exactly as translated (it ends with a newline) and ends the process.
[[noreturn]] void usage() {
  std::string u = kiv::msg::Tr(
      "usage: kiv build [répertoire]\n"
      "       kiv check [répertoire]\n"
      "       kiv run [répertoire] [--] [arguments]\n"
      "       kiv run monde.oo\n"
      "       kiv play [ip:port]\n"
      "       kiv defi [ip:port]\n");
  std::fwrite(u.data(), 1, u.size(), stderr);
  std::fflush(stderr);
  std::exit(2);
}

}  // namespace

int main() { usage(); }
