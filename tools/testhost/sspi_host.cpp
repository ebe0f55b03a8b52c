// The host's side of the SSPI channel.

#include "sspi_host.h"

#include <cstddef>

namespace testhost::sspi {

Bytes Header(uint32_t length, uint8_t command) {
  return {uint8_t(length), uint8_t(length >> 8), uint8_t(length >> 16), uint8_t(length >> 24), command, 0};
}

bool SplitMessages(const std::vector<Bytes>& writes, std::vector<Message>* out) {
  size_t i = 0;
  while (i < writes.size()) {
    const Bytes& h = writes[i++];
    if (h.size() != 6 || h[5] != 0) return false;
    uint32_t n = uint32_t(h[0] | h[1] << 8 | h[2] << 16 | uint32_t(h[3]) << 24);
    if (n == 0) {
      if (h[4] != 0) return false;
      out->push_back({0xFF, {}});
      continue;
    }
    Message m{h[4], {}};
    while (m.data.size() < n) {
      if (i == writes.size()) return false;
      m.data.insert(m.data.end(), writes[i].begin(), writes[i].end());
      ++i;
    }
    if (m.data.size() != n) return false;
    out->push_back(m);
  }
  return true;
}

Bytes BindResponseData() { return {4, 0, 1, 0, 12, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0}; }

}  // namespace testhost::sspi
