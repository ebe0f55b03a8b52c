/*
 * Decodes one JPEG into a malloc'ed block of 32-bit pixels. The header is parsed first, so the
 * size checks run before any pixel memory is taken, and *length changes from JPEG bytes to pixel
 * bytes only after a full decode.
 */
#include "udp/display/jpeg.h"

#include <turbojpeg.h>

#include <cstdio>
#include <cstdlib>

namespace QHCKernel {

namespace {
// One decompressor per thread: the message thread decodes piece after piece.
struct Decompressor {
  // tjInitDecompress can return null, so both the destructor and the decoder test the handle.
  tjhandle handle = tjInitDecompress();
  ~Decompressor() {
    if (handle) tjDestroy(handle);
  }
};

uint32_t* refuse() {
  std::fputs("jpgDecompress error", stdout);
  std::fflush(stdout);
  return nullptr;
}
}  // namespace

uint32_t* jpgDecompressPixels(const uint8_t* data, int32_t* length, uint32_t* widthOut, uint32_t* heightOut,
                              uint32_t limit) {
  if (!data || !length || *length <= 0) return refuse();
  thread_local Decompressor decompressor;
  tjhandle handle = decompressor.handle;
  if (!handle) return refuse();
  int width = 0, height = 0, subsampling = 0, colourspace = 0;
  auto* bytes = const_cast<unsigned char*>(data);
  if (tjDecompressHeader3(handle, bytes, static_cast<unsigned long>(*length), &width, &height, &subsampling, &colourspace) != 0 ||
      width <= 0 || height <= 0 || (limit && (uint32_t(width) > limit || uint32_t(height) > limit)))
    return refuse();
  uint64_t pixelBytes = uint64_t(width) * uint64_t(height) * 4;
  // The byte count must fit the signed 32-bit *length. 32768 x 16384 x 4 is 0x80000000, one too
  // many, and the 64-bit product above keeps that visible.
  if (pixelBytes > 0x7FFFFFFFull) return refuse();
  auto* pixels = static_cast<uint32_t*>(std::malloc(size_t(pixelBytes)));
  // Running out of memory is the one failure that prints nothing.
  if (!pixels) return nullptr;
  // A truncated scan is a warning to the library; the issue wants it refused.
  if (tjDecompress2(handle, bytes, static_cast<unsigned long>(*length), reinterpret_cast<unsigned char*>(pixels), width,
                    width * 4, height, TJPF_BGRX, TJFLAG_ACCURATEDCT) != 0) {
    std::free(pixels);
    return refuse();
  }
  *length = int32_t(pixelBytes);
  if (widthOut) *widthOut = uint32_t(width);
  if (heightOut) *heightOut = uint32_t(height);
  return pixels;
}

}  // namespace QHCKernel
