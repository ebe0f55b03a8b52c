// The host's side of the multi-touch channel.

#include "mtvc_host.h"

#include <cstddef>

namespace testhost::mtvc {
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
uint32_t get32(const Bytes& b, size_t at) { return get16(b, at) | uint32_t(get16(b, at + 2)) << 16; }
}  // namespace

Bytes BindRequest(const std::vector<uint32_t>& ids) {
  // The first two bytes hold the place of the total size, which is stored low byte first once the
  // blocks are in: two ids give 8 + 2 * 12 = 32.
  Bytes b{0, 0, 0, 0};
  put16(b, 4);
  put16(b, uint16_t(ids.size()));
  for (uint32_t id : ids) {
    put32(b, 12);
    put32(b, id);
    put16(b, 1);
    put16(b, 10);
  }
  b[0] = uint8_t(b.size());
  b[1] = uint8_t(b.size() >> 8);
  return b;
}

Bytes Enable() { return {8, 0, 1, 0, 0, 0, 0, 0}; }

// Touches are appended as their records pass, so a false for a later record leaves the earlier
// ones in the list.
bool ReadRawTouch(const Bytes& p, std::vector<Touch>* out) {
  if (p.size() < 8 || get16(p, 0) != p.size() || p[2] != 0x81 || p[3] != 0 || get16(p, 4) != 4) return false;
  uint16_t n = get16(p, 6);
  // The exact size keeps the reads in the loop inside the packet: two touches need 8 + 2 * 22 = 52
  // bytes.
  if (p.size() != 8u + 22u * n) return false;
  for (uint16_t i = 0; i < n; ++i) {
    size_t r = 8 + 22u * i;
    if (get32(p, r) != 22 || get32(p, r + 4) != 1 || get16(p, r + 20) != 0) return false;
    out->push_back({int16_t(get16(p, r + 8)), int16_t(get16(p, r + 10)), get32(p, r + 12), get16(p, r + 16),
                    get16(p, r + 18)});
  }
  return true;
}

}  // namespace testhost::mtvc
