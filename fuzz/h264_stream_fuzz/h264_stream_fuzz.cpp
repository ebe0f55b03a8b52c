// Feeds bytes to h264d_decode as an Annex B stream (in one portion and in
// portions cut by the last byte), as length-prefixed units and as whole
// access units, the last through the session's kernel set. The x264
// streams of the test fixture seed it.
#include <cstddef>
#include <cstdint>

#include "h264/control/cpu.h"
#include "h264/h264d.h"

namespace {

void run(const uint8_t* data, size_t size, int length_size, uint32_t flags, size_t chunk, uint32_t cpu = 0) {
  H264Decoder dec{};
  if (h264d_open(&dec, cpu, &ScreenH264_allocator, 4, nullptr, nullptr) != H264D_OK) return;
  dec.nal_length_size = length_size;
  H264DecOutPicture pic;
  uint8_t user_in[4] = {1, 2, 3, 4}, user_out[4];
  H264DecPictureInfo info;
  for (size_t at = 0; at < size;) {
    size_t n = size - at < chunk ? size - at : chunk;
    h264d_decode(&dec, data + at, static_cast<uint32_t>(n), user_in, &pic, user_out, &info, flags);
    at += n;
  }
  // Whatever is buffered comes out one access unit per call.
  for (int i = 0; i < 4096 && dec.in_read < dec.in_end; ++i)
    h264d_decode(&dec, nullptr, 0, nullptr, &pic, user_out, &info, H264D_DECODE_AU_END);
  h264d_decode(&dec, nullptr, 0, nullptr, &pic, user_out, &info, H264D_DECODE_AU_END);
  H264DecOutputFormat format{};
  h264d_get_output_format(&dec, &format);
  H264DecStreamInfo stream;
  h264d_get_stream_info(&dec, &stream);
  h264d_close(&dec);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  size_t chunk = 1 + data[size - 1] % 97;
  run(data, size, 0, H264D_DECODE_AU_END, size);
  run(data, size, 0, 0, chunk);
  run(data, size, 0, H264D_DECODE_WHOLE_AU, size);
  // The kernels the session decodes with, not only the portable ones.
  run(data, size, 0, H264D_DECODE_WHOLE_AU, size, cpu_get_flags() & ~uint32_t{CPU_FEATURE_THREADS});
  run(data, size, 1 + (data[0] & 3), 0, size);
  return 0;
}
