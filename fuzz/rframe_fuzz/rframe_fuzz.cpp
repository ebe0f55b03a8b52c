// Transport bytes into the framing driver's input after the handshake, cut
// into blocks as the input says ({u8 length, bytes}; a length of 0 is a
// client write of the next byte's count of bytes, framed on the way down).
// What the driver passes up is checked against a plain reader written here,
// a byte at a time: frames of a 14-bit little-endian length, a frame longer
// than the driver's buffer dropping the rest of its block.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "encrypt_host.h"
#include "wd/pd/rframe.h"

namespace {

constexpr uint16_t kLimit = 600;

struct Model {
  int phase = 0;
  uint16_t length = 0;
  std::vector<uint8_t> body;
  std::vector<std::vector<uint8_t>> frames;

  void block(const std::vector<uint8_t>& b) {
    for (size_t i = 0; i < b.size(); ++i) {
      if (phase == 0) {
        length = b[i];
        phase = 1;
      } else if (phase == 1) {
        length = uint16_t(length + (b[i] & 0x3F) * 256);
        body.clear();
        if (length > kLimit) {
          phase = 0;
          return;
        }
        phase = 2;
        if (length == 0) {
          frames.emplace_back();
          phase = 0;
        }
      } else {
        body.push_back(b[i]);
        if (body.size() == length) {
          frames.push_back(body);
          phase = 0;
        }
      }
    }
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  testhost::PdBench bench;
  if (bench.start(RfLoad, {}, kLimit) != 0) std::abort();
  bench.handshake(9);
  Model model;
  size_t at = 0;
  while (at < size) {
    size_t n = data[at++];
    if (n == 0) {
      size_t w = at < size ? data[at++] : 0;
      if (w > size - at) w = size - at;
      size_t before = bench.written.size();
      bench.write(std::vector<uint8_t>(data + at, data + at + w));
      at += w;
      // Framed: the two-byte length, then the body.
      if (bench.written.size() != before + 1 || bench.written.back().size() != w + 2 ||
          (bench.written.back()[0] | (bench.written.back()[1] & 0x3F) << 8) != int(w))
        std::abort();
      continue;
    }
    if (n > size - at) n = size - at;
    std::vector<uint8_t> block(data + at, data + at + n);
    at += n;
    bench.input(block);
    model.block(block);
  }
  if (bench.delivered != model.frames) std::abort();
  bench.close();
  return 0;
}
