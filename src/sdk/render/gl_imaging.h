#pragma once
// The GL imaging functions: session bitmaps of 8, 16, 24 and 32 bits into
// the one session texture, the lossless-text overlay from the graphics
// channel's rectangle list, UDP display frames, and the frame-shown signal.
// Every call expects the renderer's context to be current (GlContext::Use).

#include <GLES2/gl2.h>

#include <cstddef>
#include <cstdint>

#include "graphics/graph.h"

struct SessionBitmapData;

namespace sdk::render {

constexpr uint32_t kLosslessRectMax = 20000;

struct SessionTexture {
  GLuint name = 0;
  uint32_t width = 0;  // row length of the source: bytes per row / bytes per pixel
  uint32_t height = 0;
  float widthFraction = 0;  // picture width / texture width
  float heightFraction = 1;
  GLint losslessInternalFormat = 0;
  GLenum losslessFormat = 0, losslessType = 0;
  const uint8_t* losslessPixels = nullptr;
  bool needsAllocation = false;
};

struct GlCaps {
  bool limitedNpot = false;  // "GL_APPLE_texture_2D_limited_npot" (recorded only)
  bool imgBgra = false;      // "GL_IMG_texture_format_BGRA8888" (recorded only)
  bool extBgra = false;      // "GL_EXT_texture_format_BGRA8888": BGRA uploads as such, else swizzled
  GLint maxTextureSize = 0;
};

SessionTexture& Render_sessionTexture();
GlCaps& Render_caps();

// The rectangles put into the lossless texture since the last video frame
// ({x, y, width, height} in the left, top, right, bottom slots).
const GraphRect* Render_drawnRects();
// The drawn count, as published after every overlay update.
uint32_t Render_drawnCount();

void updateTextureBitmap(SessionBitmapData* bitmap);
void loadTextureFromBitmap(SessionBitmapData* bitmap, SessionTexture* texture, const GlCaps* caps);
void loadLosslessTextureFromBitmap(SessionBitmapData* bitmap, SessionTexture* texture);
uint32_t UpdateFrameDirtyRects(SessionTexture* texture, uint32_t first, const GraphRect* rects, uint32_t count);
void QHupdateTextureBitmap(const uint8_t* bgra, GLuint* texture, int32_t width, int32_t height);
void QHClearTextureBitmap();
void deleteTexture();
void StopRendering();
void SignalFrameShown();
void InitOpenGLCaps();
void QueryRenderbufferSize(int32_t* width, int32_t* height);
void DrawQuad();

// 16-bit pixels (x1r5g5b5) doubled into r5g5b5a1 for GL, count pixels.
void Render_double16(uint8_t* out, const uint8_t* in, size_t count);

// The stop flag (tests).
bool Render_stopRequested();

}  // namespace sdk::render
