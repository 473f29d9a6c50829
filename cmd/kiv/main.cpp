// The kiv command line.
#include <cstdio>

int main() {
  std::fputs("usage: kiv build [directory]\n", stderr);
  return 2;
}
