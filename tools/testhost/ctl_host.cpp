// The host's side of the control channel.

#include "ctl_host.h"

#include <cstring>

namespace testhost::ctl {
namespace {
void put16(Bytes& b, uint16_t v) {
  b.push_back(uint8_t(v));
  b.push_back(uint8_t(v >> 8));
}
void put32(Bytes& b, uint32_t v) {
  put16(b, uint16_t(v));
  put16(b, uint16_t(v >> 16));
}
uint16_t get16(const Bytes& b, size_t at) { return uint16_t(b[at] | b[at + 1] << 8); }
}  // namespace

Bytes CapabilityList(const std::vector<Capability>& blocks) {
  Bytes b;
  put16(b, 4);
  b.push_back(uint8_t(blocks.size()));
  b.push_back(0);
  for (const Capability& c : blocks) {
    put16(b, c.id);
    b.push_back(uint8_t(4 + c.data.size()));
    b.push_back(0);
    b.insert(b.end(), c.data.begin(), c.data.end());
  }
  return b;
}

Bytes Packet(uint8_t command, const Bytes& payload) {
  Bytes b;
  put16(b, uint16_t(payload.size()));
  b.push_back(command);
  b.push_back(0);
  b.insert(b.end(), payload.begin(), payload.end());
  return b;
}

Bytes BindRequest(const std::vector<Capability>& blocks) { return Packet(0, CapabilityList(blocks)); }
Bytes BindCommit(const std::vector<Capability>& blocks) { return Packet(2, CapabilityList(blocks)); }
Bytes LaunchResult(uint32_t result) {
  Bytes p;
  put32(p, result);
  return Packet(4, p);
}
Bytes Keyboard(uint16_t code) {
  Bytes p;
  put16(p, code);
  return Packet(7, p);
}

Capability CommandLineCap(uint16_t longest, uint16_t second) {
  Capability c{3, {}};
  put16(c.data, longest);
  put16(c.data, second);
  return c;
}
Capability FlagCap(uint8_t flag) { return {1, {flag, 0, 0, 0}}; }
Capability PendingCap(uint8_t accepts) { return {5, {accepts, 0, 0, 0}}; }

bool SplitPackets(const Bytes& stream, std::vector<ClientPacket>* out) {
  size_t at = 0;
  while (at < stream.size()) {
    if (stream.size() - at < 4 || stream[at + 3] != 0) return false;
    uint16_t n = get16(stream, at);
    if (stream.size() - at - 4 < n) return false;
    out->push_back({stream[at + 2], Bytes(stream.begin() + long(at) + 4, stream.begin() + long(at) + 4 + n)});
    at += 4u + n;
  }
  return true;
}

bool ReadCapabilities(const Bytes& list, std::vector<Capability>* out) {
  if (list.size() < 4 || list[3] != 0) return false;
  size_t at = get16(list, 0);
  for (uint8_t i = 0; i < list[2]; ++i) {
    if (at + 4 > list.size() || list[at + 3] != 0) return false;
    uint8_t n = list[at + 2];
    if (n < 4 || at + n > list.size()) return false;
    out->push_back({get16(list, at), Bytes(list.begin() + long(at) + 4, list.begin() + long(at) + n)});
    at += n;
  }
  return at == list.size();
}

bool ReadLaunchRequest(const Bytes& body, LaunchRequest* out) {
  if (body.size() < 12 || get16(body, 0) != 12 || get16(body, 4) != 0 || get16(body, 6) != 0) return false;
  out->value = uint32_t(body[8] | body[9] << 8 | body[10] << 16 | uint32_t(body[11]) << 24);
  size_t nameEnd = 12;
  while (nameEnd < body.size() && body[nameEnd]) ++nameEnd;
  if (nameEnd == body.size()) return false;
  out->program.assign(body.begin() + 12, body.begin() + long(nameEnd));
  uint16_t lineAt = get16(body, 2);
  if (lineAt == 0) return nameEnd + 1 == body.size();
  if (lineAt != nameEnd + 1 || lineAt > body.size()) return false;
  out->commandLine.assign(body.begin() + lineAt, body.end());
  out->lineTerminated = !out->commandLine.empty() && out->commandLine.back() == 0;
  if (out->lineTerminated) out->commandLine.pop_back();
  return out->commandLine.find('\0') == std::string::npos;
}

}  // namespace testhost::ctl
