// Feeds arbitrary bytes to the JPEG decoder, whole and in pieces, for both
// output depths. As the image manager does, an image is decoded only when
// its header reads and its pixels fit the decompressed-image cache (32 MiB
// by default).
#include <cstddef>
#include <cstdint>

#include "engine/core/display.h"
#include "graphics/graph.h"
#include "graphics/screen.h"

namespace {

struct Pieces {
  const uint8_t* data;
  size_t size;
  size_t at;
};

int nextPiece(void* user, const uint8_t** data, uint32_t* length) {
  auto* p = static_cast<Pieces*>(user);
  if (p->at >= p->size) return 0;
  size_t n = p->size - p->at < 97 ? p->size - p->at : 97;
  *data = p->data + p->at;
  *length = uint32_t(n);
  p->at += n;
  return 1;
}

void decode(const uint8_t* data, size_t size, bool pieces) {
  uint32_t querySize = 0;
  GBitmapInfo info{};
  constexpr uint32_t kCacheBytes = 32768u * 1024;
  if (!size || Bitmap_queryJPEGInformation(data, uint32_t(size), nullptr, nullptr, &info, &querySize) != kGraphOk ||
      querySize > kCacheBytes)
    return;
  Pieces rest{data, size, size < 97 ? size : 97};
  uint8_t* pixels = nullptr;
  uint32_t bytes = 0;
  uint32_t rc = pieces ? Bitmap_createFromJPEG(data, uint32_t(rest.at), nextPiece, &rest, &info, &pixels, &bytes)
                       : Bitmap_createFromJPEG(data, uint32_t(size), nullptr, nullptr, &info, &pixels, &bytes);
  if (rc == kGraphOk && bytes) {
    volatile uint8_t sink = pixels[bytes - 1];
    (void)sink;
  }
  Bitmap_freePixels(pixels);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static EngineWindow window{};
  static HGDC gdc = [] {
    window.sessionWidth = window.sessionHeight = 4;
    HGDC g = nullptr;
    GDC_create(&window, &g);
    return g;
  }();
  GA_MacAPI_CreateBackBuffer(gdc, size % 2 ? 32 : 16, 4, 4);
  decode(data, size, size % 3 == 0);
  return 0;
}
