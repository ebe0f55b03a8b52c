/*
 * Builds the little-endian packets a host sends on the sensor channel, and checks and decodes two
 * records that come back from the client. The request builders end in Packet, which puts size and
 * command in front of the body. The readers take a whole packet, header included, and compare its
 * size field with the real length.
 */
#include "sensor_host.h"

#include <cstring>

#include "base/bytes.h"

namespace testhost::sensor {

Bytes Packet(uint16_t command, const Bytes& body) {
  base::ByteWriter w;
  w.le16(uint16_t(body.size() + 4));
  w.le16(command);
  w.bytes(body.data(), body.size());
  return w.take();
}

Bytes BindRequest(const std::vector<std::pair<uint16_t, uint16_t>>& blocks) {
  base::ByteWriter w;
  w.le16(4);
  w.le16(uint16_t(blocks.size()));
  for (auto [id, value] : blocks) {
    w.le16(6);
    w.le16(id);
    w.le16(value);
  }
  return Packet(1, w.take());
}

Bytes BindCommit() { return Packet(3, {4, 0, 0, 0}); }
Bytes LocationRequest(uint8_t flags) { return Packet(4, {flags}); }
Bytes StateQuery(uint16_t type) { return Packet(10, {uint8_t(type), uint8_t(type >> 8)}); }

Bytes SetInterval(uint8_t kind, uint32_t milliseconds) {
  base::ByteWriter w;
  w.u8(kind);
  w.le32(milliseconds);
  return Packet(14, w.take());
}

Bytes SetAccuracy(uint8_t mode) { return Packet(15, {0, mode}); }

// The exact size is tested first, so the fixed offsets stay in bounds; on failure *out is left as
// it was.
bool ReadLocation(const Bytes& p, Location* out) {
  if (p.size() != 45 || base::loadLe16(p.data()) != 45 || base::loadLe16(p.data() + 2) != 7) return false;
  auto f64 = [&](size_t at) {
    uint64_t bits = base::loadLe64(p.data() + at);
    double v;
    std::memcpy(&v, &bits, 8);
    return v;
  };
  *out = {f64(4), f64(12), base::loadLe64(p.data() + 20), f64(28), f64(36), p[44]};
  return true;
}

// Six {length, offset} pairs fill bytes 4 to 27 and byte 28 must be zero, so texts start at 29 or
// later. An absent text needs both values zero and becomes an empty string, keeping positions.
bool ReadAddress(const Bytes& p, std::vector<std::string>* texts) {
  if (p.size() < 29 || p.size() > 1023 || base::loadLe16(p.data()) != p.size() || base::loadLe16(p.data() + 2) != 9 ||
      p[28] != 0)
    return false;
  texts->clear();
  for (size_t i = 0; i < 6; ++i) {
    uint16_t length = base::loadLe16(p.data() + 4 + 4 * i), offset = base::loadLe16(p.data() + 6 + 4 * i);
    if (length == 0) {
      if (offset != 0) return false;
      texts->emplace_back();
      continue;
    }
    if (offset < 29 || size_t(offset) + length > p.size()) return false;
    texts->emplace_back(reinterpret_cast<const char*>(p.data() + offset), length);
  }
  return true;
}

}  // namespace testhost::sensor
