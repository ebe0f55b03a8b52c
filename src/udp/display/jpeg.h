#pragma once
// JPEG pieces of the display stream decoded to 32-bit pixels: words with red
// in bits 16-23, green 8-15, blue 0-7, rows top to bottom, no padding.

#include <cstdint>

namespace QHCKernel {

// length: JPEG bytes in, pixel bytes (width x height x 4) out. Null, length
// untouched and "jpgDecompress error" on standard output when the bytes are
// not a JPEG the library reads. The caller frees the pixels with free().
// width and height, when given, receive the picture's size. A picture wider
// or taller than limit (0: no limit) is refused before its pixels are
// allocated: the header is the sender's word.
uint32_t* jpgDecompressPixels(const uint8_t* data, int32_t* length, uint32_t* width = nullptr,
                              uint32_t* height = nullptr, uint32_t limit = 0);

}  // namespace QHCKernel
