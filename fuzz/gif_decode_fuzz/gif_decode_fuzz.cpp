// Feeds arbitrary bytes to the GIF decoder and its query.
#include <cstddef>
#include <cstdint>

#include "graphics/graph.h"

namespace {

struct Reader {
  const uint8_t* data;
  size_t size;
  size_t at;
};

int readExactly(void* user, const uint8_t** data, uint32_t* length) {
  auto* r = static_cast<Reader*>(user);
  // The remainder cannot wrap because at never passes size; with size 10 and at 8, a request for 4
  // is refused and at stays 8.
  if (*length > r->size - r->at) return 0;
  *data = r->data + r->at;
  r->at += *length;
  return 1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Reader q{data, size, 0};
  GBitmapInfo info{};
  uint32_t bytes = 0;
  if (Bitmap_queryGIFInformation(readExactly, &q, &info, &bytes) == kGraphOk) Bitmap_freeColourTable(info.colours);
  // The query may have advanced its own reader, so decoding starts over at byte 0.
  Reader r{data, size, 0};
  uint8_t* pixels = nullptr;
  info = GBitmapInfo{};
  if (Bitmap_createFromGIF(readExactly, &r, &info, &pixels, &bytes) == kGraphOk) {
    // Touches the last reported byte, exposing a too-short buffer under a sanitizer; at zero,
    // bytes - 1 would wrap.
    volatile uint8_t sink = bytes ? pixels[bytes - 1] : 0;
    (void)sink;
    Bitmap_freePixels(pixels);
    Bitmap_freeColourTable(info.colours);
  }
  return 0;
}
