// Proxy servers' replies through the transport driver's own connect: the
// "TCP" driver opened with launch-file proxy keys that name a scripted
// proxy on 127.0.0.1 (../support/loopback_peer.h), whose answers come from
// the input. Byte 0: bits 0-1 the proxy type ("Secure", "SocksV4",
// "SocksV5", "Socks"), bit 2 the launch file carries a user name and
// password, bit 3 the credentials prompt answers (else it is cancelled),
// bit 4 the server is named (else a loopback number). Then up to 6
// segments ({u16 little-endian length, bytes}), one per connection the
// client makes to the proxy, each of turns ({u8 length, bytes}) that answer
// the client's messages in order (at most 4 turns a connection). Every turn
// also goes straight through the reply parsers (CONNECT, SOCKS 4, SOCKS 5),
// so that they are reached from bytes whatever the connect makes of it.
// Nothing but loopback is reached: the proxy is ours and
// ../support/no_network.h refuses every other address. The engine's clock
// runs 100 times real time (../support/fast_clock.h): the proxy layer's
// waits for a silent proxy end in milliseconds. The peer does not wait for
// the client's next message: a turn goes out once the one before it has
// (the client reads it when it asks), as a wait there cost each input a
// millisecond for every turn the client answers with silence, more than
// the rest of the input. An input ends once the peer has served
// and closed every connection (LoopbackPeer::settle), so that its
// allocations and frees balance and libFuzzer's leak check stays on.
#define FUZZ_LOOPBACK_PEERS
#include "../support/no_network.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "../../tests/transport/profile_map.h"
#include "../support/fast_clock.h"
#include "../support/loopback_peer.h"
#include "engine/core/driver_sections.h"
#include "engine/core/driver_table.h"
#include "runtime/driver/driver_calls.h"
#include "runtime/module.h"
#include "transport/proxy/proxy_layer.h"
#include "transport/proxy/proxy_reply.h"
#include "transport/td.h"

namespace {

using Settings = std::map<std::pair<std::string, std::string>, std::string>;

bool gAnswer = false;
int32_t prompt(ProxyCredentialRequest* r) {
  if (!gAnswer) return 1;
  std::strcpy(r->userName, "user");
  std::strcpy(r->password, "secret");
  return 0;
}

// At most kMaxTurns turns of a segment ({u8 length, bytes}); the peer plays
// each after waiting for the client.
constexpr size_t kMaxTurns = 4;
std::vector<std::vector<uint8_t>> turnsOf(std::vector<uint8_t>& segment) {
  std::vector<std::vector<uint8_t>> turns;
  size_t at = 0;
  while (at < segment.size() && turns.size() < kMaxTurns) {
    size_t n = std::min<size_t>(segment[at], segment.size() - at - 1);
    turns.emplace_back(segment.begin() + long(at + 1), segment.begin() + long(at + 1 + n));
    at += 1 + n;
  }
  segment.resize(at);
  return turns;
}

void parseDirectly(const std::vector<uint8_t>& turn) {
  const char* text = reinterpret_cast<const char*>(turn.data());
  (void)ProxyTunnelReplyComplete(text, turn.size());
  int status = -1;
  std::string realm;
  int code = ProxyParseTunnelReply(text, turn.size(), &status, &realm);
  if (code != 0 && code != 9 && code != 10 && code != 11 && code != 18 && code != 19) std::abort();
  if (status < 0 || (code == 0) != (status == 200)) std::abort();
  if (realm.size() > 255) std::abort();
  (void)ProxySocks4ParseReply(turn.data(), turn.size());
  int error = 0;
  int method = ProxySocks5ParseMethodReply(turn.data(), turn.size(), &error);
  if (method != 0 && method != 2 && method != -1) std::abort();
  size_t at = 0;
  (void)ProxySocks5ReadConnectReply([&](uint8_t* buffer, size_t n) {
    if (n > turn.size() - at) return false;
    std::memcpy(buffer, turn.data() + at, n);
    at += n;
    return true;
  });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static fuzzsupport::LoopbackPeer peer(SOCK_STREAM, fuzzsupport::LoopbackPeer::Turns::U8Lengths, 0);
  fuzzsupport::FastClock::installOnce(100);
  if (size < 1 || size > 65536) return 0;
  static const char* kTypes[] = {"Secure", "SocksV4", "SocksV5", "Socks"};
  const uint8_t flags = data[0];
  Settings settings = {{{"Server", "Address"}, (flags & 16) ? "host.test:1494" : "127.0.0.1:1"},
                       {{"RIVorovu", "ProxyType"}, kTypes[flags & 3]},
                       {{"RIVorovu", "ProxyHost"}, "127.0.0.1:" + std::to_string(peer.port())},
                       {{"RIVorovu", "ProxyTimeout"}, "1000"}};
  if (flags & 4) {
    settings[{"RIVorovu", "ProxyUsername"}] = "alice";
    settings[{"RIVorovu", "ProxyPassword"}] = "pw";
  }
  gAnswer = flags & 8;
  tdtest::install(std::move(settings));
  ProxySetCredentialSource(prompt);
  fuzzsupport::Segments script = fuzzsupport::splitSegments(data + 1, size - 1, 6);
  for (auto& segment : script)
    for (auto& turn : turnsOf(segment)) parseDirectly(turn);
  peer.setScript(std::move(script));

  DllLink link{};
  if (TdLoad(&link, nullptr) != 0) std::abort();
  PdOpenBlock block{};
  uint16_t length = sizeof block;
  if (ModuleCall(&link, DLLxOPEN, &block, &length) == 0) {
    PdInformation connect{3, nullptr, 0, 0};
    length = sizeof connect;
    (void)ModuleCall(&link, kTdProcSetInfo, &connect, &length);
    PdInformation disconnect{4, nullptr, 0, 0};
    length = sizeof disconnect;
    ModuleCall(&link, kTdProcSetInfo, &disconnect, &length);
    length = 0;
    ModuleCall(&link, DLLxCLOSE, nullptr, &length);
  }
  length = 0;
  ModuleCall(&link, DLLxUNLOAD, &link, &length);
  ProxyWipeCachedCredentials();
  Td_setProfileSource(nullptr);
  peer.settle();
  return 0;
}
