// The host's side of the Tenvex graphics channel for the test host: the
// command writer and the scripted desktop of the "desktop" scenario.

#include "desktop_host.h"

#include "input_host.h"
#include "wiring_host.h"

#include "tenvex_host.h"

#include "base/bytes.h"

#include <algorithm>
#include <cstdio>
#include <chrono>
#include <thread>

namespace testhost::tenvex {

namespace {

// A 48 x 32 baseline JPEG (a colour ramp with a sun), made with cjpeg.
const uint8_t kPhoto[] = {
  0xff, 0xd8, 0xff, 0xe0, 0x00, 0x10, 0x4a, 0x46, 0x49, 0x46, 0x00, 0x01,
  0x01, 0x00, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00, 0xff, 0xdb, 0x00, 0x43,
  0x00, 0x05, 0x03, 0x04, 0x04, 0x04, 0x03, 0x05, 0x04, 0x04, 0x04, 0x05,
  0x05, 0x05, 0x06, 0x07, 0x0c, 0x08, 0x07, 0x07, 0x07, 0x07, 0x0f, 0x0b,
  0x0b, 0x09, 0x0c, 0x11, 0x0f, 0x12, 0x12, 0x11, 0x0f, 0x11, 0x11, 0x13,
  0x16, 0x1c, 0x17, 0x13, 0x14, 0x1a, 0x15, 0x11, 0x11, 0x18, 0x21, 0x18,
  0x1a, 0x1d, 0x1d, 0x1f, 0x1f, 0x1f, 0x13, 0x17, 0x22, 0x24, 0x22, 0x1e,
  0x24, 0x1c, 0x1e, 0x1f, 0x1e, 0xff, 0xdb, 0x00, 0x43, 0x01, 0x05, 0x05,
  0x05, 0x07, 0x06, 0x07, 0x0e, 0x08, 0x08, 0x0e, 0x1e, 0x14, 0x11, 0x14,
  0x1e, 0x1e, 0x1e, 0x1e, 0x1e, 0x1e, 0x1e, 0x1e, 0x1e, 0x1e, 0x1e, 0x1e,
  0x1e, 0x1e, 0x1e, 0x1e, 0x1e, 0x1e, 0x1e, 0x1e, 0x1e, 0x1e, 0x1e, 0x1e,
  0x1e, 0x1e, 0x1e, 0x1e, 0x1e, 0x1e, 0x1e, 0x1e, 0x1e, 0x1e, 0x1e, 0x1e,
  0x1e, 0x1e, 0x1e, 0x1e, 0x1e, 0x1e, 0x1e, 0x1e, 0x1e, 0x1e, 0x1e, 0x1e,
  0x1e, 0x1e, 0xff, 0xc0, 0x00, 0x11, 0x08, 0x00, 0x20, 0x00, 0x30, 0x03,
  0x01, 0x22, 0x00, 0x02, 0x11, 0x01, 0x03, 0x11, 0x01, 0xff, 0xc4, 0x00,
  0x1f, 0x00, 0x00, 0x01, 0x05, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x00,
  0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x02, 0x03, 0x04, 0x05,
  0x06, 0x07, 0x08, 0x09, 0x0a, 0x0b, 0xff, 0xc4, 0x00, 0xb5, 0x10, 0x00,
  0x02, 0x01, 0x03, 0x03, 0x02, 0x04, 0x03, 0x05, 0x05, 0x04, 0x04, 0x00,
  0x00, 0x01, 0x7d, 0x01, 0x02, 0x03, 0x00, 0x04, 0x11, 0x05, 0x12, 0x21,
  0x31, 0x41, 0x06, 0x13, 0x51, 0x61, 0x07, 0x22, 0x71, 0x14, 0x32, 0x81,
  0x91, 0xa1, 0x08, 0x23, 0x42, 0xb1, 0xc1, 0x15, 0x52, 0xd1, 0xf0, 0x24,
  0x33, 0x62, 0x72, 0x82, 0x09, 0x0a, 0x16, 0x17, 0x18, 0x19, 0x1a, 0x25,
  0x26, 0x27, 0x28, 0x29, 0x2a, 0x34, 0x35, 0x36, 0x37, 0x38, 0x39, 0x3a,
  0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0x4a, 0x53, 0x54, 0x55, 0x56,
  0x57, 0x58, 0x59, 0x5a, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x6a,
  0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7a, 0x83, 0x84, 0x85, 0x86,
  0x87, 0x88, 0x89, 0x8a, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99,
  0x9a, 0xa2, 0xa3, 0xa4, 0xa5, 0xa6, 0xa7, 0xa8, 0xa9, 0xaa, 0xb2, 0xb3,
  0xb4, 0xb5, 0xb6, 0xb7, 0xb8, 0xb9, 0xba, 0xc2, 0xc3, 0xc4, 0xc5, 0xc6,
  0xc7, 0xc8, 0xc9, 0xca, 0xd2, 0xd3, 0xd4, 0xd5, 0xd6, 0xd7, 0xd8, 0xd9,
  0xda, 0xe1, 0xe2, 0xe3, 0xe4, 0xe5, 0xe6, 0xe7, 0xe8, 0xe9, 0xea, 0xf1,
  0xf2, 0xf3, 0xf4, 0xf5, 0xf6, 0xf7, 0xf8, 0xf9, 0xfa, 0xff, 0xc4, 0x00,
  0x1f, 0x01, 0x00, 0x03, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01,
  0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x02, 0x03, 0x04, 0x05,
  0x06, 0x07, 0x08, 0x09, 0x0a, 0x0b, 0xff, 0xc4, 0x00, 0xb5, 0x11, 0x00,
  0x02, 0x01, 0x02, 0x04, 0x04, 0x03, 0x04, 0x07, 0x05, 0x04, 0x04, 0x00,
  0x01, 0x02, 0x77, 0x00, 0x01, 0x02, 0x03, 0x11, 0x04, 0x05, 0x21, 0x31,
  0x06, 0x12, 0x41, 0x51, 0x07, 0x61, 0x71, 0x13, 0x22, 0x32, 0x81, 0x08,
  0x14, 0x42, 0x91, 0xa1, 0xb1, 0xc1, 0x09, 0x23, 0x33, 0x52, 0xf0, 0x15,
  0x62, 0x72, 0xd1, 0x0a, 0x16, 0x24, 0x34, 0xe1, 0x25, 0xf1, 0x17, 0x18,
  0x19, 0x1a, 0x26, 0x27, 0x28, 0x29, 0x2a, 0x35, 0x36, 0x37, 0x38, 0x39,
  0x3a, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0x4a, 0x53, 0x54, 0x55,
  0x56, 0x57, 0x58, 0x59, 0x5a, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69,
  0x6a, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7a, 0x82, 0x83, 0x84,
  0x85, 0x86, 0x87, 0x88, 0x89, 0x8a, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97,
  0x98, 0x99, 0x9a, 0xa2, 0xa3, 0xa4, 0xa5, 0xa6, 0xa7, 0xa8, 0xa9, 0xaa,
  0xb2, 0xb3, 0xb4, 0xb5, 0xb6, 0xb7, 0xb8, 0xb9, 0xba, 0xc2, 0xc3, 0xc4,
  0xc5, 0xc6, 0xc7, 0xc8, 0xc9, 0xca, 0xd2, 0xd3, 0xd4, 0xd5, 0xd6, 0xd7,
  0xd8, 0xd9, 0xda, 0xe2, 0xe3, 0xe4, 0xe5, 0xe6, 0xe7, 0xe8, 0xe9, 0xea,
  0xf2, 0xf3, 0xf4, 0xf5, 0xf6, 0xf7, 0xf8, 0xf9, 0xfa, 0xff, 0xda, 0x00,
  0x0c, 0x03, 0x01, 0x00, 0x02, 0x11, 0x03, 0x11, 0x00, 0x3f, 0x00, 0xf9,
  0xeb, 0x49, 0xd2, 0x7e, 0x51, 0xf2, 0xd6, 0xb9, 0xd2, 0x7e, 0x5f, 0xbb,
  0x5d, 0x3e, 0x93, 0xa4, 0xfc, 0xa3, 0xe4, 0xad, 0x73, 0xa4, 0xfc, 0x9f,
  0x72, 0xbf, 0x7a, 0x96, 0x69, 0xff, 0x00, 0x09, 0x3b, 0xf4, 0x3e, 0x6f,
  0x2c, 0xce, 0x7f, 0x78, 0xb5, 0x3c, 0xe1, 0xb4, 0x9f, 0x9b, 0xee, 0xd7,
  0x4d, 0xe0, 0x5f, 0x07, 0x6a, 0x3e, 0x20, 0xd6, 0x21, 0xd3, 0x74, 0xdb,
  0x7f, 0x32, 0x67, 0xe5, 0x99, 0xb8, 0x48, 0xd4, 0x75, 0x76, 0x3d, 0x94,
  0x7f, 0x80, 0x19, 0x24, 0x0a, 0xd8, 0x6d, 0x27, 0xe6, 0xfb, 0x95, 0xe8,
  0xff, 0x00, 0x02, 0x52, 0xdf, 0x4c, 0xf1, 0x64, 0x8d, 0x71, 0x22, 0xc4,
  0x6e, 0x2d, 0x5a, 0x18, 0xf7, 0x7f, 0x13, 0x97, 0x42, 0x07, 0xe3, 0xb4,
  0xff, 0x00, 0x2e, 0xa6, 0xbf, 0x96, 0x73, 0xcc, 0xf2, 0xae, 0x1b, 0x15,
  0x56, 0xad, 0x1d, 0x65, 0x1b, 0xb4, 0x7e, 0xb3, 0x96, 0xe7, 0x2f, 0xd9,
  0x7b, 0xaf, 0x52, 0xb3, 0x7c, 0x1e, 0xf1, 0x06, 0x9d, 0x63, 0x25, 0xc1,
  0x92, 0xc2, 0xe8, 0xc6, 0xbb, 0xbc, 0xab, 0x77, 0x72, 0xed, 0xeb, 0x80,
  0x54, 0x64, 0xfb, 0x7e, 0x59, 0x3c, 0x57, 0x3c, 0xfa, 0x4f, 0xcb, 0xf7,
  0x6b, 0xe9, 0xcb, 0x89, 0xa2, 0xb7, 0x85, 0xe6, 0x99, 0xc2, 0x46, 0x83,
  0x2c, 0x4d, 0x79, 0x03, 0xe9, 0x3f, 0x2f, 0xdc, 0xaf, 0xaf, 0xe0, 0x7e,
  0x39, 0xcd, 0x33, 0xbc, 0xab, 0x15, 0x1c, 0x72, 0x56, 0xa7, 0xcb, 0xca,
  0xd2, 0xb5, 0xee, 0x9d, 0xd7, 0x67, 0x6b, 0x27, 0xdf, 0xde, 0xd7, 0xa1,
  0xf5, 0x99, 0x2e, 0x73, 0x55, 0x54, 0xb5, 0x46, 0x72, 0xba, 0x4e, 0x93,
  0xf2, 0x8f, 0x92, 0xb5, 0xce, 0x93, 0xf2, 0x7d, 0xca, 0xe9, 0xf4, 0x9d,
  0x27, 0xe5, 0x1f, 0x2d, 0x6b, 0x9d, 0x27, 0xe4, 0xfb, 0xbf, 0xa5, 0x7d,
  0x8c, 0xb3, 0x4f, 0xf8, 0x49, 0xdf, 0xa1, 0xfc, 0x45, 0x96, 0x67, 0x3f,
  0xbc, 0x5a, 0x9e, 0x70, 0xda, 0x4f, 0xcd, 0xf7, 0x2b, 0x53, 0x4a, 0xd2,
  0x7e, 0x71, 0xf2, 0x57, 0x54, 0xda, 0x4f, 0xcd, 0xf7, 0x6b, 0x53, 0x49,
  0xd2, 0x7e, 0x61, 0xf2, 0xd7, 0xf3, 0x4e, 0x23, 0x34, 0xff, 0x00, 0x85,
  0x6d, 0xfa, 0x9f, 0xad, 0x65, 0x79, 0xcf, 0xee, 0xd6, 0xa5, 0x4d, 0x2b,
  0x49, 0xf9, 0x47, 0xc9, 0x5a, 0x6d, 0xa4, 0xfc, 0xbf, 0x72, 0xba, 0xbd,
  0x2b, 0x49, 0xf9, 0x47, 0xcb, 0x5a, 0x6d, 0xa4, 0xfc, 0xbf, 0x76, 0xbf,
  0x67, 0xc5, 0x66, 0x9f, 0xf0, 0x93, 0xbf, 0x43, 0xec, 0x72, 0xbc, 0xe7,
  0xf7, 0x8b, 0x53, 0xff, 0xd9
};

}  // namespace

// Empties the byte buffer but keeps the last point and the current surface, so one writer can
// build a series of packets whose relative coordinates run on from one to the next.
Bytes TwWriter::take() {
  Bytes out;
  out.swap(b_);
  return out;
}

TwWriter& TwWriter::byte(uint8_t v) {
  b_.push_back(v);
  return *this;
}
TwWriter& TwWriter::raw(const Bytes& v) {
  b_.insert(b_.end(), v.begin(), v.end());
  return *this;
}
// Numbers go low byte first, unlike the bytes of spair and colour, which go high byte first.
TwWriter& TwWriter::u16(uint16_t v) { return byte(uint8_t(v)).byte(uint8_t(v >> 8)); }
TwWriter& TwWriter::u32(uint32_t v) { return u16(uint16_t(v)).u16(uint16_t(v >> 16)); }
TwWriter& TwWriter::varint(uint32_t v) {
  PutVarint(b_, v);
  return *this;
}
TwWriter& TwWriter::upair(uint32_t x, uint32_t y) {
  PutPair(b_, x, y);
  return *this;
}
// Takes 8 bytes whatever the values: y first, its top 6 bits sharing a byte with the mark 0xC0,
// then all 32 bits of x. So (8, 36) becomes C0 00 00 24 00 00 00 08. Just 30 bits of y are kept,
// which limits it to -2^29 up to 2^29 - 1.
TwWriter& TwWriter::spair(int32_t x, int32_t y) {
  uint32_t uy = uint32_t(y), ux = uint32_t(x);
  byte(uint8_t(0xC0 | ((uy >> 24) & 0x3F))).byte(uint8_t(uy >> 16)).byte(uint8_t(uy >> 8)).byte(uint8_t(uy));
  return byte(uint8_t(ux >> 24)).byte(uint8_t(ux >> 16)).byte(uint8_t(ux >> 8)).byte(uint8_t(ux));
}
// Sends the distance from the last point and then makes (x, y) the last point. From (8, 8) to (8,
// 36) it sends (0, 28). The client's reader keeps the same point, so a coordinate written by
// another way than this would shift what follows.
TwWriter& TwWriter::relPoint(int32_t x, int32_t y) {
  spair(x - lastX_, y - lastY_);
  lastX_ = x;
  lastY_ = y;
  return *this;
}
// The top left corner becomes the last point and the size is sent as it is; the bottom right
// corner plays no part.
TwWriter& TwWriter::relRect(int32_t left, int32_t top, uint32_t width, uint32_t height) {
  return relPoint(left, top).upair(width, height);
}
// Leaves the last point alone. It suits a source rectangle inside a bitmap, which has nothing to
// do with positions on the surface.
TwWriter& TwWriter::absRect(uint32_t left, uint32_t top, uint32_t width, uint32_t height) {
  return upair(left, top).upair(width, height);
}
// Red goes first: 0x3A6EA5 is sent as 3A 6E A5, the reverse of the pixel order in rgbBitmap.
TwWriter& TwWriter::colour(uint32_t rgb) { return byte(uint8_t(rgb >> 16)).byte(uint8_t(rgb >> 8)).byte(uint8_t(rgb)); }

TwWriter& TwWriter::newObject(const Bytes& object) { return raw(NewObject(object)); }
// Setting a clip moves the last point to the clip's corner, just as drawing does, so the command
// after it is relative to that corner.
TwWriter& TwWriter::clip(int32_t left, int32_t top, uint32_t width, uint32_t height) {
  return byte(0x94).relRect(left, top, width, height);
}
TwWriter& TwWriter::noClip() { return byte(0x93); }
// The opcode alone says whether the clip region applies; colour and rectangle are written alike in
// both forms.
TwWriter& TwWriter::fill(uint32_t rgb, int32_t left, int32_t top, uint32_t width, uint32_t height, bool clipped) {
  return byte(clipped ? 0x9D : 0x9F).colour(rgb).relRect(left, top, width, height);
}
TwWriter& TwWriter::blit(uint16_t bitmap, int32_t x, int32_t y) { return byte(0xA1).u16(bitmap).relPoint(x, y); }
// Source rectangle first, with absolute coordinates, then the bitmap's handle, then the target
// relative to the last point.
TwWriter& TwWriter::partialBlit(uint16_t bitmap, uint32_t sx, uint32_t sy, uint32_t w, uint32_t h, int32_t x,
                                int32_t y) {
  return byte(0xA0).absRect(sx, sy, w, h).u16(bitmap).relPoint(x, y);
}
TwWriter& TwWriter::copyFromSurface(uint16_t surface, int32_t x, int32_t y) {
  return byte(0xA3).byte(0xCC).byte(4).u16(surface).relPoint(x, y);
}
// Writing the source rectangle makes (sx, sy) the last point, so the target goes out as its
// distance from the source. Copying from (8, 8) to (8, 92) sends (0, 84).
TwWriter& TwWriter::screenToScreen(int32_t sx, int32_t sy, uint32_t w, uint32_t h, int32_t x, int32_t y) {
  return byte(0xA2).byte(0xCC).relRect(sx, sy, w, h).relPoint(x, y);
}
TwWriter& TwWriter::textColour(uint32_t rgb) { return byte(0x99).colour(rgb); }
TwWriter& TwWriter::textBackground(uint32_t rgb) { return byte(0x9A).colour(rgb); }
TwWriter& TwWriter::textMode() { return byte(0x98); }
// (x, y) is sent relative to the rectangle's corner, which relRect has just made the last point:
// corner (48, 54) and text at (48, 55) send (0, 1). The byte before it holds the number of glyphs
// less one, so 1 to 256 glyphs fit and an empty list must not be passed.
TwWriter& TwWriter::text(int32_t left, int32_t top, uint32_t width, uint32_t height, int32_t x, int32_t y,
                         const std::vector<uint16_t>& glyphs) {
  byte(0xA4).relRect(left, top, width, height).byte(uint8_t(glyphs.size() - 1)).relPoint(x, y);
  for (uint16_t g : glyphs) u16(g);
  return *this;
}
// Points are taken in pairs, the start and the end of one segment, so there must be an even number
// and at least two. A polyline repeats each inner point, which then costs a step of (0, 0).
TwWriter& TwWriter::lines(uint32_t pen, int32_t x, int32_t y, const std::vector<std::pair<int32_t, int32_t>>& points) {
  // Inline segments with a pen colour and mix 13 (copy pen).
  byte(0xA5).byte(0x80 | 0x10 | 0x08 | 1).colour(pen).byte(13).relPoint(x, y);
  // The count is the number of segments less one: 8 points are 4 segments and send 3.
  u16(uint16_t(points.size() / 2 - 1));
  for (const auto& [px, py] : points) relPoint(px, py);
  return *this;
}
// The corners are given once as vertices, and each rectangle names two of them by index. The
// vertices go through relPoint, so the last one listed is where the next command starts from.
TwWriter& TwWriter::gradient(const std::vector<std::pair<std::pair<int32_t, int32_t>, uint32_t>>& vertices,
                             const std::vector<std::pair<uint32_t, uint32_t>>& rects) {
  byte(0xC4).varint(0).byte(0).varint(uint32_t(vertices.size()));
  for (const auto& [p, rgb] : vertices) {
    relPoint(p.first, p.second);
    // Each colour channel is widened to 16 bits with its value in the high byte: 0x1084D0 becomes
    // 0x1000, 0x8400 and 0xD000.
    u16(uint16_t((rgb >> 16 & 0xFF) << 8)).u16(uint16_t((rgb >> 8 & 0xFF) << 8)).u16(uint16_t((rgb & 0xFF) << 8));
  }
  varint(uint32_t(rects.size()));
  for (const auto& [a, b] : rects) varint(a).varint(b);
  return *this;
}
TwWriter& TwWriter::pointer(uint32_t hotX, uint32_t hotY, uint16_t monoBitmap) {
  return byte(0x91).byte(1).upair(hotX, hotY).u16(monoBitmap);
}
// Each surface has a last point of its own. The current one is stored before the lookup, so
// switching to the surface already in use changes nothing, and a surface not seen before starts at
// (0, 0).
void TwWriter::switchTo(uint32_t id) {
  saved_[current_] = {lastX_, lastY_};
  auto it = saved_.find(id);
  lastX_ = it == saved_.end() ? 0 : it->second.first;
  lastY_ = it == saved_.end() ? 0 : it->second.second;
  current_ = id;
}
TwWriter& TwWriter::createSurface(uint32_t id, uint32_t width, uint32_t height) {
  byte(0xB4).varint(id).upair(width, height);
  // Forgets the point left by an earlier surface with this id, so that the new one starts at (0,
  // 0). This has to come before switchTo, which would otherwise load the old point.
  saved_.erase(id);
  switchTo(id);
  return *this;
}
TwWriter& TwWriter::changeSurface(uint32_t id) {
  byte(0xB6).varint(id);
  switchTo(id);
  return *this;
}
TwWriter& TwWriter::deleteSurface(uint32_t id) {
  byte(0xB5).varint(id);
  // Deleting the current surface goes back to surface 0, the screen. switchTo stores the point of
  // the surface it leaves, so the erase has to come after it, or the entry would be back.
  if (id == current_) switchTo(0);
  saved_.erase(id);
  return *this;
}
TwWriter& TwWriter::endOfFrame() { return byte(0xBE).byte(0); }

// Expects width * height pixels, row by row; the rows get no padding. Sizes are sent less one, so
// neither may be 0: 16 x 16 sends 15, 15 and then 768 bytes of pixels.
Bytes rgbBitmap(uint32_t width, uint32_t height, const std::vector<uint32_t>& pixels) {
  TwWriter w;
  w.byte(0).byte(0x05).upair(width - 1, height - 1);
  // Pixels as the client's 32-bit words hold them: blue, green, red.
  for (uint32_t p : pixels) w.byte(uint8_t(p)).byte(uint8_t(p >> 8)).byte(uint8_t(p >> 16));
  return w.take();
}

// The rows go in as given, so the caller has to pad them; the arrow below uses 4 bytes for a row
// of 32 pixels.
Bytes monoBitmap(uint32_t width, uint32_t height, const Bytes& rows) {
  TwWriter w;
  w.byte(0).byte(0x01).upair(width - 1, height - 1).raw(rows);
  return w.take();
}

// The size comes from the caller and is not read out of the JPEG data; for the 48 x 32 photo, 47
// and 31 are sent.
Bytes jpegBitmap(uint32_t width, uint32_t height, const Bytes& jpeg) {
  TwWriter w;
  w.byte(0).byte(0x35).upair(width - 1, height - 1).raw(jpeg);
  return w.take();
}

// One bit per pixel, one byte per row for the 5-wide letters used here; the size goes out less
// one, as with the bitmaps.
Bytes glyph(uint32_t width, uint32_t height, int32_t originX, int32_t originY, const Bytes& rows) {
  TwWriter w;
  w.byte(0).upair(width - 1, height - 1).spair(originX, originY).spair(1, 0).raw(rows);
  return w.take();
}

bool ParseDisplayCaps(const Bytes& d, uint32_t* width, uint32_t* height) {
  // {25, 0, u16 72, the 72-byte record: u16 flags, ..., u16 width at 6, u16
  // height at 8, ...}
  if (d.size() < 4 + 72 || d[0] != 25 || base::loadLe16(&d[2]) != 72) return false;
  // A record without the lowest flag bit is refused, and *width and *height stay as they were. The
  // record starts after a 4-byte header, so its width at 6 is byte 10 of the packet.
  if (!(base::loadLe16(&d[4]) & 1)) return false;
  *width = base::loadLe16(&d[4 + 6]);
  *height = base::loadLe16(&d[4 + 8]);
  return true;
}

// Passing 0 for surfaces or frameMode, or false for displayChanges, leaves that entry out
// altogether instead of sending it with a zero value.
Bytes initCommand(uint32_t width, uint32_t height, uint16_t surfaces, uint8_t frameMode, bool displayChanges) {
  TwWriter caps;
  std::vector<Bytes> entries;
  // An entry starts with its length, its own 4 bytes included, and then the id: entry(1, {8}) is
  // 05 00 01 00 08. An entry without a body, like 8, has length 4.
  auto entry = [&](uint16_t id, const Bytes& body) {
    TwWriter e;
    e.u16(uint16_t(body.size() + 4)).u16(id).raw(body);
    entries.push_back(e.take());
  };
  entry(1, {8});
  if (surfaces) entry(2, {uint8_t(surfaces), uint8_t(surfaces >> 8)});
  if (frameMode) entry(23, {frameMode, 0, 0, 0});
  if (displayChanges) entry(8, {});
  // The number of entries stands ahead of them, so they are collected first and joined here.
  caps.byte(0).byte(uint8_t(entries.size())).u16(4);
  for (const auto& e : entries) caps.raw(e);
  InitParams p;
  // Version 3, RGB 24; a cache of 2^18 bytes, 2^12 handles, objects up to
  // 16 KiB, no disk cache.
  p.version = 3;
  // A fixed session id and seed make the command the same from run to run for the same arguments.
  p.sessionId = 0x5E55;
  p.width = width;
  p.height = height;
  // Given as a power of two, whereas the object limit below is a plain number of bytes: the cache
  // holds 16 objects of the largest size.
  p.cachePower = 18;
  p.maxObjectLength = 16384;
  p.seed = 7;
  p.capabilities = caps.take();
  return InitCommand(p);
}

Bytes desktopJpeg() { return Bytes(kPhoto, kPhoto + sizeof kPhoto); }

namespace {

// 5 x 7 letters, one byte per row, ink in the top bits.
Bytes letter(char c) {
  // The leftmost pixel is the highest bit: the last row of 'L', 0xF8, is 11111000, five pixels of
  // ink.
  switch (c) {
    case 'H': return {0x88, 0x88, 0x88, 0xF8, 0x88, 0x88, 0x88};
    case 'E': return {0xF8, 0x80, 0x80, 0xF0, 0x80, 0x80, 0xF8};
    case 'L': return {0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0xF8};
    case 'O': return {0x70, 0x88, 0x88, 0x88, 0x88, 0x88, 0x70};
    case 'K': return {0x88, 0x90, 0xA0, 0xC0, 0xA0, 0x90, 0x88};
    // Another character gives a blank glyph that still has seven rows, as glyph(5, 7, ...) needs.
    default: return {0, 0, 0, 0, 0, 0, 0};
  }
}

}  // namespace

// Returns 7 packets, which must be sent in this order, since the drawing refers to objects and
// surfaces from earlier ones. Without a writer, a local one starts from (0, 0); a second pass over
// the same channel needs the writer of the first, because the client's last point has moved on.
std::vector<Bytes> desktopPackets(uint32_t width, uint32_t height, const Bytes& jpeg, TwWriter* writer) {
  std::vector<Bytes> packets;
  TwWriter local;
  TwWriter& w = writer ? *writer : local;
  auto flush = [&] { packets.push_back(w.take()); };
  // Signed copies, because positions are measured back from the right and bottom edges and
  // relPoint takes signed values.
  int32_t W = int32_t(width), H = int32_t(height);

  // Cached objects: handles count up from 0 in the order they are sent.
  std::vector<uint32_t> icon(16 * 16);
  // A dark border two pixels wide around 4 x 4 checks. Pixel (5, 2) has 1 + 0, which is odd, and
  // becomes 0xF0C020; pixel (5, 5) has 1 + 1 and becomes 0x2060E0.
  for (uint32_t y = 0; y < 16; ++y)
    for (uint32_t x = 0; x < 16; ++x)
      icon[y * 16 + x] = (x < 2 || y < 2 || x > 13 || y > 13) ? 0x202020u
                         : ((x / 4 + y / 4) % 2)              ? 0xF0C020u
                                                              : 0x2060E0u;
  w.newObject(rgbBitmap(16, 16, icon));  // 0
  flush();
  w.newObject(jpegBitmap(48, 32, jpeg));  // 1
  flush();
  // One glyph per different letter: H, E, L, O, K get the handles 2, 3, 4, 5, 6. "HELLO" is then
  // {2, 3, 4, 4, 5} and "OK" is {5, 6}. Changing this string or the objects before it shifts the
  // handles used below.
  const char* letters = "HELOK";
  for (const char* c = letters; *c; ++c) w.newObject(glyph(5, 7, 0, 0, letter(*c)));  // 2..6
  // An upright arrow, its tip the hot spot at the top left: 12 wide, 17
  // high, black with a white edge. 32 x 64: AND mask rows (a clear bit
  // shows the pixel), then XOR rows (a set bit makes a shown pixel white).
  Bytes arrow(32 * 4 * 2, 0);
  for (int y = 0; y < 32; ++y) {
    // n is the number of shown pixels in row y, counted from the left. It grows from 1 to 12 over
    // rows 0 to 11, falls through 10, 8, 6 and 4 to 2 in rows 12 to 16, and is 0 below.
    const int n = y < 12 ? y + 1 : y < 17 ? 12 - (y - 11) * 2 : 0;
    for (int x = 0; x < 32; ++x) {
      // The leftmost pixel is the top bit of its byte: x = 9 is bit 0x40 of the row's second byte.
      const uint8_t bit = uint8_t(0x80 >> (x & 7));
      const size_t at = size_t(y) * 4 + size_t(x >> 3);
      // Outside the arrow the AND bit is set and the XOR bit stays clear, so nothing shows.
      // Inside, the AND bit stays clear, and the XOR bit is set along the left edge, the right
      // edge and the last row. The XOR rows start 128 bytes in.
      if (x >= n) arrow[at] |= bit;
      else if (x == 0 || x == n - 1 || y == 16) arrow[32 * 4 + at] |= bit;
    }
  }
  w.newObject(monoBitmap(32, 64, arrow));  // 7
  flush();

  // The background and the task bar.
  w.fill(0x3A6EA5, 0, 0, width, height);
  // The task bar is the bottom 24 rows, and the button in it leaves 3 rows free above and below.
  w.fill(0xC0C0C0, 0, H - 24, width, 24);
  w.fill(0x008000, 2, H - 21, 40, 18);
  w.textColour(0xFFFFFF);
  w.text(8, H - 16, 30, 7, 8, H - 16, {5, 6});  // "OK" on the start button
  // Desktop icons: whole and partial copies of the cached icon.
  w.blit(0, 8, 8);
  w.blit(0, 8, 36);
  // The top left quarter of the icon, 8 x 8 pixels, at (8, 64).
  w.partialBlit(0, 0, 0, 8, 8, 8, 64);
  flush();

  // A window: frame, gradient title bar, white client area with text and lines.
  w.fill(0xC0C0C0, 40, 30, 160, 110);
  // The two vertices are opposite corners of the title bar, (42, 32) and (198, 46), and the pair
  // {0, 1} makes them one rectangle that runs from dark to light blue.
  w.gradient({{{42, 32}, 0x000080}, {{198, 46}, 0x1084D0}}, {{0, 1}});
  w.textColour(0xFFFFFF);
  w.text(46, 36, 40, 7, 46, 36, {2, 3, 4, 4, 5});  // "HELLO"
  // Covers 42 to 198 across and 48 to 138 down, which leaves a 2-pixel frame of the window visible
  // at the sides and the bottom.
  w.fill(0xFFFFFF, 42, 48, 156, 90);
  w.textColour(0x000000);
  w.textBackground(0xFFFF80);
  // The same opcode switches in both directions, so the calls have to stay paired. Without the
  // second one, the text on the off-screen surface would be drawn opaque, and a redraw would begin
  // in the wrong mode.
  w.textMode();  // opaque
  // The rectangle is 9 high and the 7-row text starts one row down, so the background shows as a
  // line above and below the letters.
  w.text(48, 54, 40, 9, 48, 55, {2, 3, 4, 4, 5});
  w.textMode();  // transparent again
  w.lines(0xE00000, 50, 130,
          {{50, 130}, {80, 100}, {80, 100}, {110, 115}, {110, 115}, {140, 80}, {140, 80}, {190, 90}});
  // Reads back what is on the screen, so it depends on the whole icon having been drawn at (8, 8)
  // before.
  w.screenToScreen(8, 8, 16, 16, 8, 92);  // a fourth icon, copied on the screen
  flush();

  // A second window with the photo, and a clipped fill.
  w.fill(0xC0C0C0, 150, 60, 120, 90);
  w.fill(0x800000, 152, 62, 116, 12);
  // The photo is sent once and drawn twice from its handle, 48 pixels wide at x = 160 and again at
  // x = 212.
  w.blit(1, 160, 80);
  w.blit(1, 212, 80);
  // The region covers 152 to 268 across and 116 to 148 down. The fill after it asks for 140 to 340
  // and 130 to 190, so what remains visible is 152 to 268 by 130 to 148.
  w.clip(152, 116, 116, 32);
  w.fill(0x40A040, 140, 130, 200, 60, true);  // only the part inside the clip region
  w.noClip();
  flush();

  // An off-screen surface: drawn into, copied to the screen, deleted.
  w.createSurface(1, 64, 40);
  // Coordinates now count from the new surface's own corner, with a last point starting at (0, 0).
  w.fill(0xFFE000, 0, 0, 64, 40);
  w.fill(0x000000, 0, 0, 64, 2);
  w.textColour(0x000000);
  w.text(4, 6, 40, 7, 4, 6, {2, 3, 4, 4, 5});
  w.blit(0, 44, 20);
  // Needed before the copy, which draws on the current surface. It also brings back the screen's
  // last point, (140, 130) from the clipped fill, so the copy sends (W - 210, H - 200).
  w.changeSurface(0);
  // The 64 x 40 surface ends 6 pixels from the right edge and 6 rows above the task bar.
  w.copyFromSurface(1, W - 70, H - 70);
  // Comes after the copy, which still needs the surface. The screen is current by now, so the last
  // point is not touched.
  w.deleteSurface(1);
  // The pointer, and the end of the frame.
  w.pointer(0, 0, 7);
  w.endOfFrame();
  flush();
  return packets;
}

// Handshake, the channel's init and the whole desktop; the channel in *out.
bool DrawDesktop(TestHost& host, const HostOptions& options, int* out, TwWriter* writer) {
  // Comes first because the channel number is taken from the client's init responses.
  if (!host.handshake(options)) return false;
  int channel = ChannelOf(host.initResponses());
  if (channel < 0) return host.fail("tenvex: the client offered no vdtw30 module");
  host.note("tenvex: channel " + std::to_string(channel));
  if (!host.sendVirtualWrite(uint8_t(channel), initCommand(kDesktopWidth, kDesktopHeight, 4))) return false;
  // The drawing does not depend on the acknowledgement {21, id} (the client
  // reads its channel in order), so a missing one is only noted.
  Bytes reply;
  // Another packet than 21 arriving first counts as no acknowledgement; the empty test protects
  // the look at reply[0].
  if (WaitForClientPacket(host, &reply, 2000) && !reply.empty() && reply[0] == 21)
    host.note("tenvex: init acknowledged");
  else
    host.note("tenvex: no init acknowledgement seen");
  auto packets = desktopPackets(kDesktopWidth, kDesktopHeight, desktopJpeg(), writer);
  for (const auto& p : packets)
    if (!host.sendVirtualWrite(uint8_t(channel), p)) return false;
  host.note("tenvex: desktop drawn in " + std::to_string(packets.size()) + " packets");
  *out = channel;
  // *out has been set by now; on the failing paths it keeps the caller's value.
  return true;
}

bool PlayDesktop(TestHost& host, const HostOptions& options) {
  int channel = -1;
  if (!DrawDesktop(host, options, &channel)) return false;
  return host.terminate();
}

bool PlayDesktopShown(TestHost& host, const HostOptions& options, int redrawWaitMs) {
  int channel = -1;
  // One writer for both passes: the client's reader keeps the last point
  // across them, so the redraw lands where the first drawing did.
  TwWriter writer;
  if (!DrawDesktop(host, options, &channel, &writer)) return false;
  // A client shows its screen late (a fallback timer without a launch-status
  // channel) and then asks for the whole screen: the host draws it again.
  std::vector<wiring::RedrawRect> rects;
  // A client that asks for no redraw in time does not fail the scenario; the note tells the two
  // cases apart.
  if (wiring::WaitForRedraw(host, &rects, redrawWaitMs)) {
    host.note("tenvex: full redraw requested (" + std::to_string(rects.size()) + " rectangles)");
    for (const auto& p : desktopPackets(kDesktopWidth, kDesktopHeight, desktopJpeg(), &writer))
      if (!host.sendVirtualWrite(uint8_t(channel), p)) return false;
    host.note("tenvex: desktop redrawn");
  } else {
    host.note("tenvex: no redraw request within " + std::to_string(redrawWaitMs) + " ms");
  }
  return host.terminate();
}

// Through a session-reliability host that cuts the link: the desktop, its
// redraw when the client shows it, then the redraw the client asks for once
// it is reconnected; a pause so the notice can be seen, then the end.
bool PlayDesktopReconnect(TestHost& host, const HostOptions& options) {
  int channel = -1;
  TwWriter writer;
  if (!DrawDesktop(host, options, &channel, &writer)) return false;
  std::vector<wiring::RedrawRect> rects;
  // The two rounds do the same work, and the word just marks in the notes which of them a request
  // or a timeout belongs to.
  for (const char* when : {"shown", "reconnected"}) {
    if (!wiring::WaitForRedraw(host, &rects, 60000)) {
      host.note(std::string("tenvex: no redraw request once ") + when);
      // A missing request is noted and the session is ended in the normal way, so the result is
      // that of terminate.
      return host.terminate();
    }
    host.note(std::string("tenvex: full redraw requested once ") + when);
    for (const auto& p : desktopPackets(kDesktopWidth, kDesktopHeight, desktopJpeg(), &writer))
      if (!host.sendVirtualWrite(uint8_t(channel), p)) return false;
  }
  // Serves as a pause of up to 5 s; the result is not looked at, and a request that comes now gets
  // no new drawing.
  wiring::WaitForRedraw(host, &rects, 5000);
  return host.terminate();
}

// A desktop a person uses: the desktop, its redraw once shown, then each
// key and each button of the mouse the client sends, as lines on standard
// output as they come (so that whoever drives the client can wait for
// them), until a key has been let go and the left button released (or a
// minute passed).
bool PlayDesktopTyping(TestHost& host, const HostOptions& options,
                       const std::function<void(const std::string& line)>& onLine) {
  auto tell = [&](const std::string& line) {
    // A given callback takes the place of standard output, so a line goes to one of them and not
    // to both.
    if (onLine) return onLine(line);
    std::printf("testhost: %s\n", line.c_str());
    // Output to a pipe is held back in a buffer, and a program waiting for a line would not see it
    // in time without this.
    std::fflush(stdout);
  };
  int channel = -1;
  TwWriter writer;
  if (!DrawDesktop(host, options, &channel, &writer)) return false;
  std::vector<wiring::RedrawRect> rects;
  if (wiring::WaitForRedraw(host, &rects, 15000)) {
    for (const auto& p : desktopPackets(kDesktopWidth, kDesktopHeight, desktopJpeg(), &writer))
      if (!host.sendVirtualWrite(uint8_t(channel), p)) return false;
    tell("tenvex: desktop redrawn");
  }
  // These live outside the callback, which gets the whole log when it is called: the counters mark
  // what has been told already, so a record is printed once.
  size_t mouseSeen = 0, keysSeen = 0;
  bool keyUp = false, leftUp = false;
  input::InputLog taken;
  bool ok = input::ReadInput(
      host, &taken,
      [&](const input::InputLog& log) {
        for (; mouseSeen < log.mouse.size(); ++mouseSeen) {
          const input::MouseRecord& m = log.mouse[mouseSeen];
          // Skips records whose flags are exactly 0x01; a record with a button bit as well is
          // still told. The loop counts the skipped ones as seen.
          if (m.flags == 0x01) continue;  // moves alone would flood the log
          char line[64];
          std::snprintf(line, sizeof line, "input: mouse %u,%u flags 0x%02x", unsigned(m.x), unsigned(m.y),
                        unsigned(m.flags));
          tell(line);
          // Bit 0x04 marks the release of the left button, whatever other bits come with it.
          if (m.flags & 0x04) leftUp = true;
        }
        for (; keysSeen < log.keys.size(); ++keysSeen) {
          tell("input: key " + log.keys[keysSeen].text());
          if (log.keys[keysSeen].release) keyUp = true;
        }
        // Both releases are needed, in either order and not necessarily in the same call, since
        // the two flags keep their value between calls.
        return keyUp && leftUp;
      },
      60000);
  // When reading the input fails, terminate is not called.
  return ok && host.terminate();
}

namespace {
TESTHOST_SCENARIO("desktop-reconnect",
                  "the desktop, its redraw when shown and again when the client is reconnected, then the end",
                  PlayDesktopReconnect);
TESTHOST_SCENARIO("desktop", "a Tenvex desktop: fills, cached bitmaps, text, a JPEG, a surface, a pointer",
                  PlayDesktop);
// PlayDesktopShown has a third parameter, whose default applies in a call but not through a
// function pointer, hence the lambda; the two scenarios above match the expected form as they are.
TESTHOST_SCENARIO("desktop-shown",
                  "the desktop, then up to 15 s for the client's full-redraw request, the desktop again",
                  [](TestHost& host, const HostOptions& options) { return PlayDesktopShown(host, options); });
}

}  // namespace testhost::tenvex
