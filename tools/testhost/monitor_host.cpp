/*
 * Writes the bytes a host needs to offer packet timing, the channel monitor and mouse control, and
 * puts the matching headers on the session's stream. The handshake is the standard list of steps
 * with two of its messages rebuilt around other capability blocks. After that the stream layer
 * prefixes each outgoing body and strips each incoming one. One mutex guards the pending flags,
 * both sequence counters and the kept client headers, so request() and headers() can be called
 * while the stream runs. On the wire the integrity header stands first, then the timing flags with
 * their optional fields, then the commands.
 */
#include "monitor_host.h"

#include "base/bytes.h"

namespace testhost {

namespace {

// Bytes 6 and 7 stay zero, and only the low 16 bits of monitorFlags are sent. The default options
// give 01 00 14 00 02 00 00 00 FA 00 96 00.
std::vector<uint8_t> monitorBlock(const MonitorOptions& m) {
  std::vector<uint8_t> d(12, 0);
  base::storeLe16(d.data() + 0, 1);
  base::storeLe16(d.data() + 2, m.interval);
  d[4] = uint8_t(m.monitorFlags);
  d[5] = uint8_t(m.monitorFlags >> 8);
  base::storeLe16(d.data() + 8, m.highLimit);
  base::storeLe16(d.data() + 10, m.lowLimit);
  return CapabilityBlock(6, d);
}

// Bob Jenkins' lookup2 mix, written out again on the host side.
void mix(uint32_t& a, uint32_t& b, uint32_t& c) {
  a -= b; a -= c; a ^= (c >> 13);
  b -= c; b -= a; b ^= (a << 8);
  c -= a; c -= b; c ^= (b >> 13);
  a -= b; a -= c; a ^= (c >> 12);
  b -= c; b -= a; b ^= (a << 16);
  c -= a; c -= b; c ^= (b >> 5);
  a -= b; a -= c; a ^= (c >> 3);
  b -= c; b -= a; b ^= (a << 10);
  c -= a; c -= b; c ^= (b >> 15);
}

}  // namespace

uint32_t IntegrityHash(const uint8_t* k, size_t length) {
  uint32_t a = 0x9e3779b9, b = a, c = 0;
  size_t len = length;
  for (; len >= 12; len -= 12, k += 12) {
    a += base::loadLe32(k);
    b += base::loadLe32(k + 4);
    c += base::loadLe32(k + 8);
    mix(a, b, c);
  }
  // The length fills c's low byte, which is why the tail's bytes 8 to 10 start at bit 8 below. It
  // also keeps inputs apart that differ only in trailing zeros, since the tail is padded with
  // zeros. This last round runs even when no bytes are left over.
  c += uint32_t(length);
  uint8_t tail[12] = {};
  for (size_t i = 0; i < len; ++i) tail[i] = k[i];
  a += base::loadLe32(tail);
  b += base::loadLe32(tail + 4);
  c += uint32_t(tail[8]) << 8 | uint32_t(tail[9]) << 16 | uint32_t(tail[10]) << 24;  // low byte: the length
  mix(a, b, c);
  return c;
}

// A floating-point word: the top 5 bits hold the number of leading zeros, the low 11 bits what
// follows the leading one, which is itself not stored. 1000000 (0xF4240) has 12 leading zeros and
// gives 0x6742. Zero stops at 31 and gives 0xF800, the same word as a speed of 1.
uint16_t EncodeSpeed(uint32_t speed) {
  unsigned e = 0;
  while (e < 31 && !(speed & (0x80000000u >> e))) ++e;
  return uint16_t((((speed << e) >> 20) & 0x7FF) | (e << 11));
}

// Puts the unstored leading one back, then shifts down. The bits EncodeSpeed cut off are lost, so
// 0x6742 comes back as 999936, not 1000000.
uint32_t DecodeSpeed(uint16_t word) { return (0x80000000u + (uint32_t(word & 0x7FF) << 20)) >> (word >> 11); }

std::vector<Step> MonitorHandshakeSteps(const HostOptions& o, const MonitorOptions& m) {
  // The standard handshake with other capability lists: the INIT_REQUEST
  // offers blocks 4, 6 (and 16); the winstation driver's INIT_CONNECT record
  // (the last one) carries a final list with block 6.
  std::vector<Step> s = HandshakeSteps(o);
  std::vector<std::vector<uint8_t>> blocks = {CapabilityBlock(1, {}), CapabilityBlock(2, {0, 0}), CapabilityBlock(4, {uint8_t(m.extendedMouse), 0}),
                                              monitorBlock(m), CapabilityBlock(7, {1, 0})};
  if (m.packetTiming) {
    std::vector<uint8_t> ht(8, 0);
    ht[0] = m.checksums ? 0x0F : 0x07;  // support mask; maximum packet length and line loading 0
    blocks.push_back(CapabilityBlock(16, ht));
  }
  for (Step& step : s) {
    if (step.kind == Step::SendInitRequest) {
      // Capabilities go with protocol 7 and later only, as the standard
      // handshake's.
      if (o.protocolVersion < 7) continue;
      std::vector<uint8_t> req = {o.protocolVersion};
      auto caps = CapabilityList(blocks);
      req.insert(req.end(), caps.begin(), caps.end());
      step.bytes = Command16(0x00, req);
    } else if (step.kind == Step::SendInitConnect) {
      // Walks the records, each a command byte, a 16-bit little-endian length and that many bytes,
      // to find where the last one starts.
      size_t at = 0, last = 0;
      while (at + 3 <= step.bytes.size()) {
        last = at;
        at += 3 + size_t(step.bytes[at + 1] | step.bytes[at + 2] << 8);
      }
      // Keeps the first 38 bytes of the last record's payload, so that record must carry at least
      // that many.
      std::vector<uint8_t> wd(step.bytes.begin() + long(last) + 3, step.bytes.begin() + long(last) + 3 + 38);
      // The list's offset has to be stored before the list is appended, while the size is still
      // 38; the total at offset 0 can only be stored afterwards.
      base::storeLe16(wd.data() + 34, uint16_t(wd.size()));
      auto finalCaps = CapabilityList({monitorBlock(m)});
      wd.insert(wd.end(), finalCaps.begin(), finalCaps.end());
      base::storeLe16(wd.data() + 0, uint16_t(wd.size()));
      step.bytes.resize(last);
      auto c = Command16(0x02, wd);
      step.bytes.insert(step.bytes.end(), c.begin(), c.end());
    }
  }
  return s;
}

std::vector<uint8_t> HostPing() { return {0x3F, 0x09, 0x01, 1, 2, 3, 4, 5, 6, 7, 8}; }
std::vector<uint8_t> HostPingReply() { return {0x3F, 0x01, 0x02}; }
// The second byte counts what follows it: the message type 3 and two little-endian words, 5 bytes.
std::vector<uint8_t> HostMonitorParameters(uint16_t interval, uint16_t flags) {
  return {0x3F, 0x05, 0x03, uint8_t(interval), uint8_t(interval >> 8), uint8_t(flags), uint8_t(flags >> 8)};
}
std::vector<uint8_t> SetMousePosition(uint16_t x, uint16_t y) {
  return {0x1C, uint8_t(x), uint8_t(x >> 8), uint8_t(y), uint8_t(y >> 8)};
}
std::vector<uint8_t> SetMouseAttribute(uint8_t attribute) { return {0x1D, attribute}; }

bool IsClientPing(const ClientCommand& c) { return c.command == 0x3F && c.params.size() == 9 && c.params[0] == 0x01; }
bool IsPingReply(const ClientCommand& c) { return c.command == 0x3F && c.params.size() == 1 && c.params[0] == 0x02; }

// Leaves *out untouched when the command is not a client ping.
bool ParseClientPing(const ClientCommand& c, ClientPing* out) {
  if (!IsClientPing(c)) return false;
  out->lastRoundTrip = base::loadLe32(c.params.data() + 1);
  out->smoothed = base::loadLe32(c.params.data() + 5);
  return true;
}

// Flags from several calls add up until the next outgoing packet takes them. The last non-zero
// speed wins; a zero speed leaves an earlier one pending.
void PacketTimingLayer::request(uint8_t flags, uint32_t outputSpeed) {
  std::lock_guard<std::mutex> lk(mutex_);
  nextFlags_ |= flags;
  if (outputSpeed) {
    nextFlags_ |= 0x10;
    nextSpeed_ = outputSpeed;
  }
}

std::vector<PacketTimingLayer::ClientHeader> PacketTimingLayer::headers() {
  std::lock_guard<std::mutex> lk(mutex_);
  return headers_;
}

bool PacketTimingLayer::outgoing(TestHost&, std::vector<uint8_t>& body, std::string*) {
  std::lock_guard<std::mutex> lk(mutex_);
  std::vector<uint8_t> h = {nextFlags_};
  if (nextFlags_ & 0x10) h.insert(h.end(), {uint8_t(EncodeSpeed(nextSpeed_)), uint8_t(EncodeSpeed(nextSpeed_) >> 8)});
  nextFlags_ = 0;
  if (body.empty()) body.push_back(0x27);  // a command without parameters the client ignores
  body.insert(body.begin(), h.begin(), h.end());
  // The integrity header goes on last because its hash covers all that follows the hash itself:
  // sequence number, length, timing header and body. The length includes these 8 bytes, so a lone
  // 0x27 with no flags is sent with length 10.
  if (checksums_) {
    std::vector<uint8_t> ih(8, 0);
    base::storeLe16(ih.data() + 4, sendSeq_++);
    base::storeLe16(ih.data() + 6, uint16_t(body.size() + 8));
    body.insert(body.begin(), ih.begin(), ih.end());
    uint32_t hash = IntegrityHash(body.data() + 4, body.size() - 4);
    base::storeLe32(body.data(), hash);
  }
  return true;
}

// A header that is cut short ends in an error, but a wrong hash, sequence number or length is only
// recorded in integrityOk, and the packet still goes on.
bool PacketTimingLayer::incoming(TestHost&, std::vector<uint8_t>& body, std::string* error) {
  std::lock_guard<std::mutex> lk(mutex_);
  ClientHeader h;
  size_t at = 0;
  if (checksums_) {
    if (body.size() < 9) return *error = "client packet shorter than its integrity header", false;
    uint32_t hash = IntegrityHash(body.data() + 4, body.size() - 4);
    h.integrityOk = base::loadLe32(body.data()) == hash && base::loadLe16(body.data() + 4) == recvSeq_ &&
                    base::loadLe16(body.data() + 6) == body.size();
    // Goes up by one per packet, whatever number the header carried, and wraps after 65535.
    recvSeq_++;
    at = 8;
  }
  if (body.size() < at + 1) return *error = "client packet without its timing header", false;
  h.flags = body[at++];
  // The optional fields have no tags: the flags alone tell which are there, and the speed always
  // comes before the round trip.
  if (h.flags & 0x10) {
    if (body.size() < at + 2) return *error = "client timing header cut in its speed", false;
    h.inputSpeed = DecodeSpeed(base::loadLe16(body.data() + at));
    at += 2;
  }
  if (h.flags & 0x08) {
    if (body.size() < at + 2) return *error = "client timing header cut in its round trip", false;
    h.roundTrip = base::loadLe16(body.data() + at);
    at += 2;
  }
  body.erase(body.begin(), body.begin() + long(at));
  h.bodyLength = body.size();
  headers_.push_back(h);
  return true;
}

}  // namespace testhost
