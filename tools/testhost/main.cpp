// testhost: plays the host side of one session on a loopback port.
//   testhost [--port N] [--udp [--cert PEM --key PEM]] [--protocol V] [--scenario NAME] [--list]
// --udp: the session runs over reliable UDP on that port instead of TCP;
// with --cert and --key inside datagram TLS.
// Prints "testhost listening on ADDRESS:PORT" when ready (--address, 127.0.0.1 by default), then one line per step.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "testhost_lib.h"
#include "udp_host.h"

namespace {

int usage() {
  std::fprintf(stderr, "usage: testhost [--port N] [--address A] [--udp [--cert PEM --key PEM]] [--protocol V] [--scenario NAME] [--list]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  uint16_t port = 0;
  std::string scenario;
  bool udp = false;
  std::string cert, key, address = "127.0.0.1";
  testhost::HostOptions options;
  options.timeoutMs = 30000;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--port" && i + 1 < argc) port = uint16_t(std::atoi(argv[++i]));
    else if (a == "--protocol" && i + 1 < argc) options.protocolVersion = uint8_t(std::atoi(argv[++i]));
    else if (a == "--scenario" && i + 1 < argc) scenario = argv[++i];
    else if (a == "--address" && i + 1 < argc) address = argv[++i];
    else if (a == "--udp") udp = true;
    else if (a == "--cert" && i + 1 < argc) cert = argv[++i];
    else if (a == "--key" && i + 1 < argc) key = argv[++i];
    else if (a == "--list") {
      std::printf("standard  the handshake, a virtual write, TERMINATE (default)\n");
      for (const auto& [name, summary] : testhost::ScenarioList())
        std::printf("%-9s %s\n", name.c_str(), summary.c_str());
      return 0;
    } else {
      return usage();
    }
  }
  const testhost::Scenario* run = nullptr;
  if (!scenario.empty() && scenario != "standard") {
    run = testhost::FindScenario(scenario);
    if (!run) {
      std::fprintf(stderr, "testhost: no scenario \"%s\" (see --list)\n", scenario.c_str());
      return 2;
    }
  }
  testhost::TestHost host;
  testhost::UdpHost udpHost;
  std::string why;
  if (udp ? !udpHost.listen(host, port, &why, cert, key) : !host.listen(port, address)) {
    std::fprintf(stderr, "testhost: %s\n", udp ? why.c_str() : host.error().c_str());
    return 1;
  }
  std::printf("testhost listening on %s:%u%s\n", udp ? "127.0.0.1" : address.c_str(),
              unsigned(udp ? udpHost.port() : host.port()),
              udp ? " (reliable UDP)" : "");
  std::fflush(stdout);
  // Each line as it comes: a scenario that runs until the client leaves
  // would otherwise hold them all until then.
  host.setOnLine([](const std::string& line) {
    std::printf("testhost: %s\n", line.c_str());
    std::fflush(stdout);
  });
  bool ok = run ? host.accept(options) && (*run)(host, options)
                : host.serve(testhost::StandardSession(options), options);
  std::printf("testhost: %s\n", ok ? "session complete" : ("session failed: " + host.error()).c_str());
  return ok ? 0 : 1;
}
