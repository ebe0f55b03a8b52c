// Feeds bytes to h264d_decode_config as a decoder configuration record, as a
// run of 2-byte-length units and as Annex B, then a little stream after it.
#include <cstddef>
#include <cstdint>
#include <initializer_list>

#include "h264/h264d.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  for (int32_t mode : {-1, 0, 2, 4, 5}) {
    H264Decoder dec{};
    if (h264d_open(&dec, 0, &ScreenH264_allocator, 0, nullptr, nullptr) != H264D_OK) return 0;
    h264d_decode_config(&dec, data, static_cast<uint32_t>(size), mode);
    // The configured length size must walk later input safely.
    h264d_decode(&dec, data, static_cast<uint32_t>(size), nullptr, nullptr, nullptr, nullptr, H264D_DECODE_AU_END);
    H264DecOutputFormat format{};
    h264d_get_output_format(&dec, &format);
    h264d_close(&dec);
  }
  return 0;
}
