/*
 * Uploads session bitmaps into one texture in one of two ways. A plain bitmap replaces the texture
 * or its dirty part; a bitmap with lossless text fills only listed rectangles of an otherwise
 * zeroed overlay and remembers them, so that they can be wiped when the next video frame has been
 * drawn. Both ways share the size check, the format choice and the conversion buffers, which are
 * file-wide state without a lock of their own. InitOpenGLCaps must run with the context current
 * before the first upload, because the format choice depends on the extensions it finds.
 */
#include "sdk/render/gl_imaging.h"

#include <GLES2/gl2ext.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <vector>

#include "channels/tenvex/tw_state.h"
#include "graphics/screen.h"
#include "sdk/render/h264_glue.h"
#include "sdk/sdk_log.h"

namespace sdk::render {

namespace {

SessionTexture gTexture;
GlCaps gCaps;
// Conversion buffers, kept between frames: 8-bit indices expanded to RGBA,
// 16-bit values doubled, 32-bit BGRA swizzled (without the BGRA extension).
std::vector<uint8_t> gIndexed, gDoubled, gSwizzled;
GraphRect gDrawn[kLosslessRectMax];
// The working count for gDrawn. Readers get the atomic copy below, so they need not take the frame
// locks held during an overlay update.
uint32_t gDrawnCount = 0;
std::atomic<uint32_t> gPublishedDrawnCount{0};
std::atomic<bool> gStop{false};

// What one bitmap uploads as.
struct Upload {
  GLint internalFormat = GL_RGBA;
  GLenum format = GL_RGBA, type = GL_UNSIGNED_BYTE;
  uint32_t sourceBytes = 4;  // bytes per pixel of the source rows
  uint32_t uploadBytes = 4;  // bytes per pixel of what is uploaded
  const uint8_t* pixels = nullptr;
};

// Keeps the allocation between frames of similar size but gives memory back after a large drop:
// for n = 1000, a capacity above 6096 bytes is trimmed.
void fitBuffer(std::vector<uint8_t>& b, size_t n) {
  b.resize(n);
  if (b.capacity() > 2 * n + 4096) b.shrink_to_fit();
}

// BGRA pixels as RGBA, for GL without the BGRA extension.
const uint8_t* swizzled(const uint8_t* bgra, size_t pixels) {
  fitBuffer(gSwizzled, pixels * 4);
  for (size_t i = 0; i < pixels; ++i) {
    const uint8_t* s = bgra + 4 * i;
    uint8_t* d = gSwizzled.data() + 4 * i;
    d[0] = s[2], d[1] = s[1], d[2] = s[0], d[3] = s[3];
  }
  return gSwizzled.data();
}

void setNearestClamp() {
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
}

// An unknown depth is logged and then treated as 32-bit, here and in prepare.
uint32_t sourceBytesOf(const SessionBitmapData* b) {
  switch (b->bitsPerPixel) {
    case 8: return 1;
    case 16: return 2;
    case 24: return 3;
    case 32: return 4;
    default:
      SDK_LOG(2, "Unknown CGImage bpp");
      return 4;
  }
}

// The texture's size: the row length of the source, its height.
bool textureSizeOf(const SessionBitmapData* b, uint32_t* width, uint32_t* height) {
  uint32_t bytes = sourceBytesOf(b);
  *width = b->stride / bytes;
  *height = b->height;
  // Rows must be a whole number of pixels, because the row length becomes the texture width. With
  // 32 bits and a stride of 5120 the texture is 1280 wide, and a picture of up to 1280 pixels
  // fits; the rest of each row is padding.
  if (*width == 0 || *height == 0 || b->stride % bytes != 0 || b->width > *width) {
    SDK_LOG(2, "Session bitmap of %ux%u with %u bytes per row cannot be uploaded", unsigned(b->width),
            unsigned(b->height), unsigned(b->stride));
    return false;
  }
  return true;
}

// Formats by bits per pixel; converts into the kept buffers where needed.
Upload prepare(const SessionBitmapData* b, uint32_t texWidth, uint32_t texHeight) {
  // The returned pixels point either into the bitmap itself or into a kept buffer, so they hold
  // only until the bitmap goes or the next conversion overwrites them.
  Upload u;
  const size_t pixels = size_t(texWidth) * texHeight;
  u.sourceBytes = sourceBytesOf(b);
  switch (b->bitsPerPixel) {
    case 8:
      fitBuffer(gIndexed, pixels * 4);
      GA_ConvertIndexedToRGBA(gIndexed.data(), b->pixels, pixels);
      u.pixels = gIndexed.data();
      u.uploadBytes = 4;
      return u;
    case 16:
      u.uploadBytes = 2;
      if (b->format == 5) {
        fitBuffer(gDoubled, pixels * 2);
        Render_double16(gDoubled.data(), b->pixels, pixels);
        u.pixels = gDoubled.data();
        u.type = GL_UNSIGNED_SHORT_5_5_5_1;
      } else {
        // Other 16-bit formats go up untouched, the two bytes of a pixel landing in luminance and
        // alpha.
        u.internalFormat = GL_LUMINANCE_ALPHA;
        u.format = GL_LUMINANCE_ALPHA;
        u.pixels = b->pixels;
      }
      return u;
    case 24:
      u.internalFormat = GL_RGB;
      u.format = GL_RGB;
      u.uploadBytes = 3;
      u.pixels = b->pixels;
      return u;
    default:
      break;
  }
  u.sourceBytes = u.uploadBytes = 4;
  // With colourOrder set the bytes are uploaded as RGBA as they stand; otherwise they are BGRA,
  // and GL ES needs the extension to take that order.
  if (b->colourOrder) {
    u.pixels = b->pixels;
  } else if (gCaps.extBgra) {
    u.internalFormat = GL_BGRA_EXT;
    u.format = GL_BGRA_EXT;
    u.pixels = b->pixels;
  } else {
    u.pixels = swizzled(b->pixels, pixels);
  }
  return u;
}

// A fresh bind drops the old texture and makes a new name without storage, so the caller must
// follow it with glTexImage2D before any partial upload.
void bindSessionTexture(bool fresh) {
  glActiveTexture(GL_TEXTURE0);
  if (fresh) {
    if (gTexture.name) glDeleteTextures(1, &gTexture.name);
    glGenTextures(1, &gTexture.name);
  }
  glBindTexture(GL_TEXTURE_2D, gTexture.name);
  setNearestClamp();
}

// A maximum of 0 means that the size was not obtained, and then nothing is refused.
bool tooLarge(uint32_t width, uint32_t height) {
  return gCaps.maxTextureSize > 0 && (width > uint32_t(gCaps.maxTextureSize) || height > uint32_t(gCaps.maxTextureSize));
}

// Top and left each 0 or 0x7FFF with bottom and right 0: the whole bitmap.
bool meansWhole(const GShortRect& r) {
  return (r.top == 0 || r.top == 0x7FFF) && (r.left == 0 || r.left == 0x7FFF) && r.bottom == 0 && r.right == 0;
}

// Reading a stop also clears it, so one request ends one pass. A request made while no pass is
// running ends the next one at its start.
bool stopRequested() {
  if (!gStop.load()) return false;
  gStop.store(false);
  return true;
}

// Allocates with explicit zeros, since GL leaves the contents undefined when given no data. Four
// bytes a pixel is enough for each format prepare chooses.
void allocateZeros(const SessionTexture* t) {
  std::vector<uint8_t> zeros(size_t(t->width) * t->height * 4);
  glTexImage2D(GL_TEXTURE_2D, 0, t->losslessInternalFormat, GLsizei(t->width), GLsizei(t->height), 0,
               t->losslessFormat, t->losslessType, zeros.data());
}

// Must agree with uploadBytes in prepare, as the lossless path keeps only the format and type and
// works out row offsets from them.
uint32_t uploadBytesOf(const SessionTexture* t) {
  if (t->losslessFormat == GL_RGB) return 3;
  if (t->losslessFormat == GL_LUMINANCE_ALPHA || t->losslessType == GL_UNSIGNED_SHORT_5_5_5_1) return 2;
  return 4;
}

}  // namespace

void Render_double16(uint8_t* out, const uint8_t* in, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    uint16_t v;
    std::memcpy(&v, in + 2 * i, 2);
    // The shift drops the unused top bit and moves the colours up: red 0x7C00 becomes 0xF800. The
    // lowest bit, alpha in the GL layout, ends up 0.
    v = uint16_t(v << 1);
    std::memcpy(out + 2 * i, &v, 2);
  }
}

SessionTexture& Render_sessionTexture() { return gTexture; }
GlCaps& Render_caps() { return gCaps; }
const GraphRect* Render_drawnRects() { return gDrawn; }
uint32_t Render_drawnCount() { return gPublishedDrawnCount.load(); }
bool Render_stopRequested() { return gStop.load(); }

void updateTextureBitmap(SessionBitmapData* bitmap) {
  if (!bitmap || !bitmap->pixels) {
    SDK_LOG(4, "bitmap buffer is NULL.  Return early.");
    return;
  }
  if (bitmap->losslessText) loadLosslessTextureFromBitmap(bitmap, &gTexture);
  else loadTextureFromBitmap(bitmap, &gTexture, &gCaps);
}

void loadTextureFromBitmap(SessionBitmapData* bitmap, SessionTexture* t, const GlCaps* caps) {
  uint32_t width = 0, height = 0;
  if (!textureSizeOf(bitmap, &width, &height)) return;
  const bool fresh = !t->name || t->width != width || t->height != height;
  if (fresh) t->width = width, t->height = height;
  // Tells how much of the texture is picture and not row padding: 1270 pixels in a 1280 wide
  // texture give about 0.992.
  t->widthFraction = float(bitmap->width) / float(width);
  t->heightFraction = 1;
  if (caps->maxTextureSize > 0 && (width > uint32_t(caps->maxTextureSize) || height > uint32_t(caps->maxTextureSize)))
    return;
  Upload u = prepare(bitmap, width, height);
  bindSessionTexture(fresh);
  // Rows are packed, and those of 2 or 3 byte pixels need not end on the 4-byte boundary GL
  // assumes by default.
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  if (fresh) {
    glTexImage2D(GL_TEXTURE_2D, 0, u.internalFormat, GLsizei(width), GLsizei(height), 0, u.format, u.type, u.pixels);
    return;
  }
  // The dirty rectangle, kept inside the texture.
  const GShortRect& d = bitmap->dirty;
  // Bottom is clamped to no less than top, and right to no less than left, so an inverted
  // rectangle becomes empty instead of negative.
  int32_t top = std::clamp<int32_t>(d.top, 0, int32_t(height)), bottom = std::clamp<int32_t>(d.bottom, top, int32_t(height));
  int32_t left = std::clamp<int32_t>(d.left, 0, int32_t(width)), right = std::clamp<int32_t>(d.right, left, int32_t(width));
  // One full upload replaces many row uploads when fewer than 50 rows and fewer than 50 columns
  // are unchanged. With height 1080, top 10 and bottom 1050, 40 rows are unchanged, so the rows
  // pass the test.
  if (meansWhole(d) || (int32_t(height) + top - bottom < 50 && int32_t(width) + left - right < 50)) {
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, GLsizei(width), GLsizei(height), u.format, u.type, u.pixels);
    return;
  }
  // GLES 2 cannot skip the rest of a source row, so a part narrower than the texture goes up one
  // row at a time.
  const size_t rowBytes = size_t(width) * u.uploadBytes;
  for (int32_t row = top; row < bottom; ++row)
    glTexSubImage2D(GL_TEXTURE_2D, 0, left, row, right - left, 1, u.format, u.type,
                    u.pixels + size_t(row) * rowBytes + size_t(left) * u.uploadBytes);
}

void loadLosslessTextureFromBitmap(SessionBitmapData* bitmap, SessionTexture* t) {
  uint32_t width = 0, height = 0;
  if (!textureSizeOf(bitmap, &width, &height) || tooLarge(width, height)) return;
  const bool fresh = !t->name || t->width != width || t->height != height;
  if (fresh) {
    // Storage is not made here but below, under the locks. The flag stays set until then, so that
    // no rectangle goes into a texture without storage.
    t->needsAllocation = true;
    t->width = width, t->height = height;
  }
  bindSessionTexture(fresh);
  Upload u = prepare(bitmap, width, height);
  t->losslessInternalFormat = u.internalFormat;
  t->losslessFormat = u.format;
  t->losslessType = u.type;
  t->losslessPixels = u.pixels;
  t->widthFraction = float(bitmap->width) / float(width);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);

  TwFramePresentation& f = Tw_frame();
  // scoped_lock takes both locks without risk of deadlock. The first guards the rectangle list,
  // the second the video frame's state, and the two have to be seen together.
  std::scoped_lock lock(f.frameLock, ScreenH264_frameLock());
  ScreenH264Frame& video = ScreenH264_frame();
  const uint32_t count = std::min(f.dirtyCount, kLosslessRectMax);
  // A new video frame has been drawn, so text put over the previous one is out of date and the
  // list of drawn rectangles starts again from 0.
  if (video.newFrameDrawn) {
    if (t->needsAllocation) {
      allocateZeros(t);
      t->needsAllocation = false;
    } else {
      // The old frame's text goes with it.
      const uint32_t bytes = uploadBytesOf(t);
      std::vector<uint8_t> zeros;
      for (uint32_t i = 0; i < gDrawnCount; ++i) {
        const GraphRect& r = gDrawn[i];
        int32_t x = r.left, y = r.top;
        // The right and bottom slots hold width and height. The list keeps rectangles unclipped,
        // so they are clipped again here: x 1270 and width 20 in a 1280 wide texture leave 10.
        int32_t w = std::min<int64_t>(r.right, int64_t(t->width) - x), h = std::min<int64_t>(r.bottom, int64_t(t->height) - y);
        if (x < 0 || y < 0 || w <= 0 || h <= 0) continue;
        zeros.assign(size_t(w) * h * bytes, 0);
        glTexSubImage2D(GL_TEXTURE_2D, 0, x, y, w, h, t->losslessFormat, t->losslessType, zeros.data());
      }
    }
    UpdateFrameDirtyRects(t, 0, f.dirty, count);
    gDrawnCount = count;
    f.dirtyCount = 0;
    video.newFrameDrawn = false;
  } else {
    // Rectangles cannot go into storage that was never allocated.
    if (t->needsAllocation) {
      allocateZeros(t);
      t->needsAllocation = false;
    }
    // The same video frame is still up, so the new rectangles are added after the ones already
    // drawn: with 3 recorded, 2 more go into slots 3 and 4 and the count becomes 5.
    UpdateFrameDirtyRects(t, gDrawnCount, f.dirty, count);
    gDrawnCount = std::min(gDrawnCount + count, kLosslessRectMax);
  }
  gPublishedDrawnCount.store(gDrawnCount);
}

// Copies each rectangle out of the lossless pixels into a packed buffer and uploads that,
// recording it in gDrawn from slot first onwards. Returns how many were uploaded, which is less
// than count when rectangles are skipped or a stop comes in.
uint32_t UpdateFrameDirtyRects(SessionTexture* t, uint32_t first, const GraphRect* rects, uint32_t count) {
  count = std::min(count, kLosslessRectMax);
  if (!t->losslessPixels || stopRequested()) return 0;
  const uint32_t bytes = uploadBytesOf(t);
  const size_t rowBytes = size_t(t->width) * bytes;
  std::vector<uint8_t> buffer;
  uint32_t uploaded = 0;
  for (uint32_t i = 0; i < count; ++i) {
    const GraphRect r = rects[i];  // {x, y, width, height}
    if (r.left < 0 || r.top < 0 || r.right <= 0 || r.bottom <= 0) {
      SDK_LOG(6,
              "Skipping texture update of rectangle. x:%d y:%d w:%d h:%d sessionHeight:%d sessionWidth:%d",
              r.left, r.top, r.right, r.bottom, int(t->height), int(t->width));
    } else if (uint32_t(r.left) < t->width && uint32_t(r.top) < t->height) {
      const uint32_t w = std::min<uint32_t>(uint32_t(r.right), t->width - uint32_t(r.left));
      const uint32_t h = std::min<uint32_t>(uint32_t(r.bottom), t->height - uint32_t(r.top));
      buffer.resize(size_t(w) * h * bytes);
      for (uint32_t row = 0; row < h; ++row) {
        uint8_t* out = buffer.data() + size_t(row) * w * bytes;
        std::memcpy(out, t->losslessPixels + (size_t(r.top) + row) * rowBytes + size_t(r.left) * bytes, size_t(w) * bytes);
        // Text is opaque in the overlay; empty texels (zeros) let the video through.
        if (bytes == 4)
          for (uint32_t x = 0; x < w; ++x) out[4 * x + 3] = 255;
        // Checked after each row so that a large rectangle does not delay a stop. The rectangle
        // being copied is then neither uploaded nor recorded.
        if (stopRequested()) return uploaded;
      }
      glTexSubImage2D(GL_TEXTURE_2D, 0, r.left, r.top, GLsizei(w), GLsizei(h), t->losslessFormat, t->losslessType,
                      buffer.data());
      ++uploaded;
      if (first + i < kLosslessRectMax) gDrawn[first + i] = r;
    }
    if (stopRequested()) break;
  }
  return uploaded;
}

// Works on the caller's texture and not on the session texture, but shares the swizzle buffer with
// it. The caller owns the name, which is replaced when the size changes.
void QHupdateTextureBitmap(const uint8_t* bgra, GLuint* texture, int32_t width, int32_t height) {
  static int32_t lastWidth = 0, lastHeight = 0;
  if (!bgra || !texture || width <= 0 || height <= 0) {
    SDK_LOG(4, "bitmap buffer is NULL.  Return early.");
    return;
  }
  const uint8_t* pixels = bgra;
  GLint internal = GL_BGRA_EXT;
  GLenum format = GL_BGRA_EXT;
  if (!gCaps.extBgra) {
    pixels = swizzled(bgra, size_t(width) * height);
    internal = GL_RGBA;
    format = GL_RGBA;
  }
  glActiveTexture(GL_TEXTURE0);
  // Pixels are 4 bytes here, so rows meet this alignment at any width.
  glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
  if (*texture == 0 || width != lastWidth || height != lastHeight) {
    if (*texture) glDeleteTextures(1, texture);
    glGenTextures(1, texture);
    glBindTexture(GL_TEXTURE_2D, *texture);
    setNearestClamp();
    glTexImage2D(GL_TEXTURE_2D, 0, internal, width, height, 0, format, GL_UNSIGNED_BYTE, pixels);
    lastWidth = width, lastHeight = height;
  } else {
    glBindTexture(GL_TEXTURE_2D, *texture);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, width, height, format, GL_UNSIGNED_BYTE, pixels);
  }
}

// Takes its size from the bound render buffer but writes to the bound texture, so that texture
// must already have storage at least as large and in the matching format.
void QHClearTextureBitmap() {
  GLint w = 0, h = 0;
  glGetRenderbufferParameteriv(GL_RENDERBUFFER, GL_RENDERBUFFER_WIDTH, &w);
  glGetRenderbufferParameteriv(GL_RENDERBUFFER, GL_RENDERBUFFER_HEIGHT, &h);
  if (w <= 0 || h <= 0) return;
  std::vector<uint8_t> zeros(size_t(w) * h * 4);
  glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, w, h, gCaps.extBgra ? GL_BGRA_EXT : GL_RGBA, GL_UNSIGNED_BYTE, zeros.data());
}

void deleteTexture() {
  if (gTexture.name) glDeleteTextures(1, &gTexture.name);
  // The reset also drops losslessPixels, which may point into the buffers freed next.
  gTexture = SessionTexture{};
  gIndexed = {};
  gDoubled = {};
  gSwizzled = {};
}

// Only sets the flag, so it needs no GL context and no lock; an overlay pass picks it up at its
// next check.
void StopRendering() { gStop.store(true); }

void SignalFrameShown() {
  Tw_signalFrameDrawn(0);
  Tw_signalFrameDrawn(1);
}

void InitOpenGLCaps() {
  gDrawnCount = 0;
  gPublishedDrawnCount.store(0);
  // Forgets the texture name without deleting it, so the next upload makes a new texture.
  gTexture = SessionTexture{};
  const char* ext = reinterpret_cast<const char*>(glGetString(GL_EXTENSIONS));
  // The added spaces let the search match whole names, also at either end of the list. Without an
  // extension string the list is empty and each capability reads false.
  std::string list = ext ? std::string(" ") + ext + " " : std::string();
  auto has = [&](const char* name) { return list.find(std::string(" ") + name + " ") != std::string::npos; };
  gCaps.limitedNpot = has("GL_APPLE_texture_2D_limited_npot");
  gCaps.imgBgra = has("GL_IMG_texture_format_BGRA8888");
  gCaps.extBgra = has("GL_EXT_texture_format_BGRA8888");
  gCaps.maxTextureSize = 0;
  glGetIntegerv(GL_MAX_TEXTURE_SIZE, &gCaps.maxTextureSize);
}

// Also sets the viewport to the full render buffer, even when both pointers are null.
void QueryRenderbufferSize(int32_t* width, int32_t* height) {
  GLint w = 0, h = 0;
  glGetRenderbufferParameteriv(GL_RENDERBUFFER, GL_RENDERBUFFER_WIDTH, &w);
  glGetRenderbufferParameteriv(GL_RENDERBUFFER, GL_RENDERBUFFER_HEIGHT, &h);
  if (width) *width = w;
  if (height) *height = h;
  glViewport(0, 0, w, h);
}

// Draws two triangles from six 16-bit indices. The null pointer is offset 0 in the bound index
// buffer, so that buffer, the vertex attributes and the program must be set beforehand.
void DrawQuad() { glDrawElements(GL_TRIANGLES, 6, GL_UNSIGNED_SHORT, nullptr); }

}  // namespace sdk::render
