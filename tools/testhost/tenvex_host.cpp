// The test host's side of the Tenvex channel, written from the protocol.

#include "tenvex_host.h"

#include <cstring>
#include <string>

#include "base/bytes.h"

namespace testhost::tenvex {

namespace {


}  // namespace

void PutPair(Bytes& out, uint32_t x, uint32_t y) {
  if (x <= 7 && y <= 7) {
    out.push_back(uint8_t(y << 3 | x));
  } else if (x <= 255 && y <= 63) {
    out.insert(out.end(), {uint8_t(0x40 | y), uint8_t(x)});
  } else if (x <= 65535 && y <= 16383) {
    out.insert(out.end(), {uint8_t(0x80 | y >> 8), uint8_t(y), uint8_t(x >> 8), uint8_t(x)});
  } else {
    out.insert(out.end(), {uint8_t(0xC0 | (y >> 24 & 0x3F)), uint8_t(y >> 16), uint8_t(y >> 8), uint8_t(y),
                           uint8_t(x >> 24), uint8_t(x >> 16), uint8_t(x >> 8), uint8_t(x)});
  }
}

void PutVarint(Bytes& out, uint32_t v) {
  do {
    uint8_t b = v & 0x7F;
    v >>= 7;
    out.push_back(v ? uint8_t(b | 0x80) : b);
  } while (v);
}

Bytes InitCommand(const InitParams& p) {
  Bytes b = {0x90, p.version, uint8_t(p.sessionId), uint8_t(p.sessionId >> 8), uint8_t(p.sessionId >> 16),
             uint8_t(p.sessionId >> 24), p.colourMode};
  PutPair(b, p.width, p.height);
  for (uint32_t v : {p.cachePower, p.handlePower, p.maxObjectLength, p.minDiskObjectLength, p.seed}) PutVarint(b, v);
  if (p.version >= 3) {
    // The list follows its own length and offset; the offset counts from
    // the byte after the code.
    uint16_t offset = uint16_t(b.size() - 1 + 4);
    uint16_t length = uint16_t(p.capabilities.size());
    b.insert(b.end(), {uint8_t(length), uint8_t(length >> 8), uint8_t(length ? offset : 0),
                       uint8_t(length ? offset >> 8 : 0)});
    b.insert(b.end(), p.capabilities.begin(), p.capabilities.end());
  }
  return b;
}

Bytes NewObject(const Bytes& object, bool complete) {
  Bytes b = {uint8_t(complete ? 0xA6 : 0xA7)};
  PutVarint(b, uint32_t(object.size()));
  b.insert(b.end(), object.begin(), object.end());
  return b;
}

const InitResponse* ModuleOf(const std::vector<InitResponse>& responses) {
  for (const auto& r : responses)
    if (r.moduleClass() == 3 && r.hostModuleName() == "vdtw30") return &r;
  return nullptr;
}

int ChannelOf(const std::vector<InitResponse>& responses) {
  if (int n = ChannelNamed(responses, "ORVTW  "); n >= 0) return n;
  if (const InitResponse* m = ModuleOf(responses); m && m->record.size() >= 40) {
    uint32_t mask = base::loadLe32(m->record.data() + 36);
    for (int n = 0; n < 32; ++n)
      if (mask & (1u << n)) return n;
  }
  return -1;
}

bool WaitForClientPacket(TestHost& host, Bytes* payload, int timeoutMs) {
  ClientCommand c;
  if (!host.waitFor([](const ClientCommand& x) { return x.command == 0x3A; }, &c, timeoutMs)) return false;
  // The buffer's u16 length is the command's own length field.
  *payload = c.params;
  return true;
}

bool WaitForInitAcknowledgement(TestHost& host) {
  if (!host.waitFor([](const ClientCommand& x) { return x.command == 0x3A && !x.params.empty() && x.params[0] == 21; },
                    nullptr))
    return host.fail("tenvex: the client never acknowledged the init command");
  return true;
}

namespace {

bool initScenario(TestHost& host, const HostOptions& options) {
  if (!host.handshake(options)) return false;
  int channel = ChannelOf(host.initResponses());
  if (channel < 0) return host.fail("no Tenvex channel in the init response");
  InitParams p;
  Bytes packet = InitCommand(p);
  Bytes object = NewObject({0, 0x03, 0x00, 1});
  packet.insert(packet.end(), object.begin(), object.end());
  if (!host.sendVirtualWrite(uint8_t(channel), packet)) return false;
  Bytes ack;
  if (!WaitForClientPacket(host, &ack)) return false;
  if (ack.size() != 5 || ack[0] != 21 || base::loadLe32(ack.data() + 1) != p.sessionId)
    return host.fail("tenvex: unexpected init acknowledgement");
  host.note("tenvex: init acknowledged");
  return host.terminate();
}

TESTHOST_SCENARIO("tenvex-init", "Tenvex channel: init command and one cached object, then terminate", initScenario);

}  // namespace

}  // namespace testhost::tenvex
