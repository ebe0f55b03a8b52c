// The bitmap decoder: four bytes choose the width, height, format and
// compression kind; the rest is the object's pixel data.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "channels/tenvex/tw_decode.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  static const uint32_t kFormats[] = {1, 2, 3, 4, 6, 7, 8, 0};
  TwDecodeDesc desc{uint32_t(data[0]) + 1, uint32_t(data[1]) + 1, kFormats[data[2] & 7]};
  uint32_t kind = data[3] & 3;
  uint32_t need = TwDecodeRequiredSize(desc);
  if (need == 0 || need > (1u << 22)) return 0;
  // Exactly the claimed size, so that any write past it is caught.
  std::vector<uint8_t> dest(need);
  uint32_t claimed = 0;
  Tw2DecodeBitmap(data + 4, uint32_t(size - 4), desc, dest.data(), need, kind, &claimed);
  if (need > 1) Tw2DecodeBitmap(data + 4, uint32_t(size - 4), desc, dest.data(), need - 1, kind, &claimed);
  return 0;
}
