// udprelay TARGET_PORT [--seed N] [--drop P] [--duplicate P] [--reorder P]
//          [--delay MS] [--reorder-ms MS] [--spare-first N]
// Prints the port it listens on (127.0.0.1) and relays until stdin closes.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "relay.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: udprelay TARGET_PORT [--seed N] [--drop P] [--duplicate P] [--reorder P] "
                         "[--delay MS] [--reorder-ms MS] [--spare-first N]\n");
    return 2;
  }
  udprelay::Schedule s;
  int target = std::atoi(argv[1]);
  for (int i = 2; i + 1 < argc; i += 2) {
    std::string k = argv[i];
    const char* v = argv[i + 1];
    if (k == "--seed") s.seed = uint32_t(std::strtoul(v, nullptr, 10));
    else if (k == "--drop") s.dropRate = std::atof(v);
    else if (k == "--duplicate") s.duplicateRate = std::atof(v);
    else if (k == "--reorder") s.reorderRate = std::atof(v);
    else if (k == "--delay") s.delayMs = std::atoi(v);
    else if (k == "--reorder-ms") s.reorderMs = std::atoi(v);
    else if (k == "--spare-first") s.spareFirst = std::atoi(v);
    else {
      std::fprintf(stderr, "udprelay: unknown option %s\n", k.c_str());
      return 2;
    }
  }
  if (target <= 0 || target > 65535) return 2;
  udprelay::Relay relay(uint16_t(target), &s);
  std::printf("%u\n", unsigned(relay.port()));
  std::fflush(stdout);
  char c;
  while (std::fread(&c, 1, 1, stdin) == 1) {
  }
  return 0;
}
