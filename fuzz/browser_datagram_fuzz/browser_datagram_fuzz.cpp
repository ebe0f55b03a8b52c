// Server-browser datagrams through the resolver that waits for them
// (_GetBrowserAddress over "NRUDP"'s socket): a scripted browser on
// 127.0.0.1 (../support/loopback_peer.h) answers each request with the
// next datagram of the input. Byte 0: bit 0 the browser is found by the
// loopback "broadcast" (else asked by address), bit 1 the alternate
// address is asked for, bit 2 the server is named with a port (checked
// without the browser). Then up to 8 datagrams ({u16 little-endian length,
// bytes}); a master named as 127.0.0.1 port 0 is the scripted browser
// itself (its port is set in). Each datagram also goes through the checks
// on its own, which must keep the answer inside its block. The resolver's
// waits read the engine's clock, which runs a thousand times faster here
// (../support/fast_clock.h): an election's ten seconds take ten
// milliseconds. Nothing but loopback is reached.
#define FUZZ_LOOPBACK_PEERS
#include "../support/no_network.h"

#include <strings.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "../support/engine_modules.h"
#include "../support/fast_clock.h"
#include "../support/loopback_peer.h"
#include "base/bytes.h"
#include "runtime/module.h"
#include "transport/nr/nr.h"

namespace {

constexpr uint64_t kClockFactor = 1000;


void loopbackAddress(uint8_t* out, uint16_t port) {
  std::memset(out, 0, kWsAddrSize);
  out[0] = kWsSockAddrInLen;
  out[1] = kWsAfInet;
  base::storeBe16(out + 2, port);
  out[4] = 127;
  out[7] = 1;
}

// Only "localhost" resolves; nothing is looked up.
bool lookup(const char* name, uint8_t* address) {
  if (strcasecmp(name, "localhost") != 0) return false;
  loopbackAddress(address, 0);
  return true;
}

void checkAlone(const std::vector<uint8_t>& datagram) {
  // An exact-size copy, so that any read past the datagram is caught.
  std::vector<uint8_t> copy(datagram);
  const int length = int(copy.size());
  for (uint8_t expected : {kBrCmdMaster, kBrCmdData, kBrCmdPingReply}) {
    if (Br_checkDatagram(copy.data(), length, expected) != 0) continue;
    uint8_t master[kWsAddrSize];
    Br_masterFromReply(copy.data(), length, master);
    uint8_t answer[kNrAnswerBlock];
    int answerLength = 0;
    if (Br_answerFromData(copy.data(), length, answer, &answerLength) == 0 && answerLength > kNrAnswerBlock)
      __builtin_trap();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static fuzzsupport::LoopbackPeer browser = [] {
    fuzzsupport::initEngineModulesOnce();
    fuzzsupport::FastClock::installOnce(kClockFactor);
    Nr_setHostLookup(lookup);
    return fuzzsupport::LoopbackPeer(SOCK_DGRAM);
  }();
  if (size < 1 || size > 16384) return 0;
  const uint8_t flags = data[0];
  fuzzsupport::Segments datagrams = fuzzsupport::splitSegments(data + 1, size - 1, 8);
  for (auto& d : datagrams) {
    checkAlone(d);
    uint8_t self[kWsAddrSize];
    loopbackAddress(self, 0);
    if (d.size() >= size_t(kBrHeader) + kWsAddrSize && std::memcmp(d.data() + kBrHeader, self, 8) == 0)
      base::storeBe16(d.data() + kBrHeader + 2, browser.port());
  }

  Br_forgetMaster();
  browser.setScript(datagrams);
  Io_setBrowserPort(browser.port());
  uint8_t loop[kWsAddrSize];
  loopbackAddress(loop, browser.port());
  Io_setBroadcastAddress(loop);
  NrInstance* nr = Nr_udpInstance();
  nr->flags = (flags & 2) ? fUseAlternateAddress : 0;
  nr->firstError = 0;
  NrShared& s = Nr_shared();
  std::strcpy(s.browserAddress, (flags & 1) ? "" : "127.0.0.1");
  s.BrowserRetry = 1;
  s.BrowserTimeout = 1000;
  if (IoOpen(nr) == 0) {
    // Past the open's own floor: a silent browser ends the wait after 20 ms
    // of real time.
    s.BrowserTimeout = 20 * kClockFactor;
    char name[kNrEntryText] = "farm.app";
    if (flags & 4) std::strcpy(name, "127.0.0.1:1494");
    uint8_t address[kWsAddrSize] = {0};
    int portGiven = 0;
    uint8_t** list = nullptr;
    (void)_GetBrowserAddress(nr, name, "TABLET7", "user", "DOMAIN", address, &portGiven, &list);
    IoClose();
  }
  return 0;
}
