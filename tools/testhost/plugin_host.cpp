// The host's side of a plug-in channel: "plugin-echo" finds the client's
// plug-in record in its init response, sends a line on that channel and
// prints what the client's plug-in answers.

#include <cstdio>
#include <string>

#include "plugin_host.h"

#include "base/bytes.h"

namespace testhost::plugin {
namespace {
constexpr char kPluginName[] = "DADAZ";
}  // namespace

bool PlayPluginEcho(TestHost& host, const HostOptions& options, std::string* echo) {
  if (!host.handshake(options)) return false;
  int channel = -1;
  for (const InitResponse& r : host.initResponses()) {
    if (r.moduleClass() != 3 || r.hostModuleName() != kPluginName || r.record.size() < 48) continue;
    uint32_t mask = base::loadLe32(r.record.data() + 36);
    for (int n = 0; n < 32 && channel < 0; ++n)
      if (mask & (1u << n)) channel = n;
  }
  if (channel < 0) return host.fail("plugin-echo: the client offered no plug-in channel " + std::string(kPluginName));
  host.note("plugin-echo: the plug-in channel " + std::string(kPluginName) + " is number " + std::to_string(channel));
  if (!host.sendVirtualWrite(uint8_t(channel), std::vector<uint8_t>(kLine, kLine + sizeof kLine - 1))) return false;
  ClientCommand reply;
  if (!host.waitForVirtualWrite(uint8_t(channel), &reply)) return host.fail("plugin-echo: no answer on the channel");
  std::vector<uint8_t> data = reply.channelData();
  std::string text(data.begin(), data.end());
  host.note("plugin-echo: the plug-in answered \"" + text + "\"");
  if (echo) *echo = text;
  return host.terminate();
}

namespace {
// The program prints the answer as it comes.
bool PlayScenario(TestHost& host, const HostOptions& options) {
  std::string echo;
  bool ok = PlayPluginEcho(host, options, &echo);
  if (!echo.empty()) std::printf("plugin-echo: %s\n", echo.c_str());
  std::fflush(stdout);
  return ok;
}
}  // namespace

TESTHOST_SCENARIO("plugin-echo", "a line on the client's plug-in channel DADAZ, its echo printed, terminate",
                  PlayScenario);

}  // namespace testhost::plugin
