#pragma once
// The host's side of the multi-touch channel "ORVMTCH" for the test host.

#include <cstdint>
#include <vector>

namespace testhost::mtvc {

using Bytes = std::vector<uint8_t>;

// {u16 size with header, type, 0} and a capability list of blocks
// {u32 length, u32 id, data} with the given ids.
Bytes BindRequest(const std::vector<uint32_t>& capabilityIds);
Bytes Enable();

struct Touch {
  int16_t x, y;
  uint32_t elapsedMs;
  uint16_t id, state;
};
// A client raw-touch packet read back; false when malformed.
bool ReadRawTouch(const Bytes& packet, std::vector<Touch>* out);

}  // namespace testhost::mtvc
