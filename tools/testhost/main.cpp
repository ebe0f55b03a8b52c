// testhost: plays the host side of one session on a loopback port.
//   testhost [--port N] [--protocol V]
// Prints "testhost listening on 127.0.0.1:PORT" when ready, then one line per step.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "testhost_lib.h"

int main(int argc, char** argv) {
  uint16_t port = 0;
  testhost::HostOptions options;
  options.timeoutMs = 30000;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--port" && i + 1 < argc) port = uint16_t(std::atoi(argv[++i]));
    else if (a == "--protocol" && i + 1 < argc) options.protocolVersion = uint8_t(std::atoi(argv[++i]));
    else {
      std::fprintf(stderr, "usage: testhost [--port N] [--protocol V]\n");
      return 2;
    }
  }
  testhost::TestHost host;
  if (!host.listen(port)) {
    std::fprintf(stderr, "testhost: %s\n", host.error().c_str());
    return 1;
  }
  std::printf("testhost listening on 127.0.0.1:%u\n", unsigned(host.port()));
  std::fflush(stdout);
  bool ok = host.serve(testhost::StandardSession(options), options);
  for (const auto& line : host.log()) std::printf("testhost: %s\n", line.c_str());
  std::printf("testhost: %s\n", ok ? "session complete" : ("session failed: " + host.error()).c_str());
  return ok ? 0 : 1;
}
