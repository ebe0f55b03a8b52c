#pragma once
// The Tenvex bitmap decoder: plain rows and the run-length code with its
// colour cache and delta literals, into caller memory.

#include <cstdint>

struct TwDecodeDesc {
  uint32_t width = 0, height = 0;
  uint32_t format = 0;  // pixel format 1..4, 6, 8 (7 is decoded as 8)
};

// Bytes the decoder claims for a bitmap (0xFFFFFFFF when a row size
// overflows); 0 for a format it does not know.
uint32_t TwDecodeRequiredSize(const TwDecodeDesc& desc);

// Decodes `source` (the object's bytes after header and size) into `dest`.
// Returns the bits (dest or a 4-aligned place inside it) or null when the
// destination is too small or the format is unknown; *claimed is the
// required size in every case. A stream that ends early leaves the rest of
// the image undecoded and still returns the bits.
uint8_t* Tw2DecodeBitmap(const uint8_t* source, uint32_t sourceLength, const TwDecodeDesc& desc, uint8_t* dest,
                         uint32_t available, uint32_t kind, uint32_t* claimed);
