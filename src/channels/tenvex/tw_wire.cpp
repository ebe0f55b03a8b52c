// Wire encodings of the Tenvex channel: operand readers inside one command
// and the writers of client packets.

#include "channels/tenvex/tenvex.h"

namespace {

// Form 3 of both pairs: 30 bits of y after the form bits, then 32 of x.
void readForm3(TwCommandReader* r, uint8_t first, uint32_t* y, uint32_t* x) {
  // Both numbers come high byte first, and the first byte's low six bits are the top of y.
  uint32_t v = first & 0x3F;
  for (int i = 0; i < 3; ++i) v = (v << 8) | TwReadByte(r);
  uint32_t w = 0;
  for (int i = 0; i < 4; ++i) w = (w << 8) | TwReadByte(r);
  *y = v;
  *x = w;
}

// Flipping the sign bit and subtracting it carries the sign upwards: with 5 bits, 0x1F gives 15 -
// 16 = -1 and 0x0F gives 31 - 16 = 15. A width of 32 has its own mask because shifting by 32 is
// undefined.
int32_t signExtend(uint32_t v, int bits) {
  uint32_t m = 1u << (bits - 1);
  v &= (bits == 32) ? 0xFFFFFFFFu : ((1u << bits) - 1);
  return int32_t((v ^ m) - m);
}

}  // namespace

// lastX and lastY are left alone, so relative points carry on from one command to the next.
void TwReaderInit(TwCommandReader* r, const uint8_t* start, uint32_t length) {
  r->start = start;
  r->length = length;
  r->cursor = start;
  r->overrun = false;
}

// The overrun flag stays set until the next TwReaderInit, so a handler can read several operands
// and test it once.
uint8_t TwReadByte(TwCommandReader* r) {
  if (r->cursor >= r->end()) {
    r->overrun = true;
    return 0;
  }
  return *r->cursor++;
}

uint16_t TwReadU16(TwCommandReader* r) {
  uint16_t a = TwReadByte(r);
  return uint16_t(a | (TwReadByte(r) << 8));
}

uint32_t TwReadU32(TwCommandReader* r) {
  uint32_t a = TwReadU16(r);
  return a | (uint32_t(TwReadU16(r)) << 16);
}

uint32_t TwReadVarint(TwCommandReader* r) {
  uint32_t v = 0;
  // Seven bits a byte, lowest group first: AC 02 is 44 + 256 = 300. Five bytes at most are read,
  // and only the low four bits of the fifth fit.
  for (int i = 0; i < 5; ++i) {
    uint8_t b = TwReadByte(r);
    v |= uint32_t(b & 0x7F) << (7 * i);
    if (!(b & 0x80)) break;
  }
  return v;
}

void TwSkip(TwCommandReader* r, uint32_t n) {
  // Comparing with what is left, before moving, keeps the cursor from ever passing the end.
  if (n > r->left()) {
    r->overrun = true;
    r->cursor = r->end();
    return;
  }
  r->cursor += n;
}

void TwReadUnsignedPair(TwCommandReader* r, uint32_t* x, uint32_t* y) {
  uint8_t b = TwReadByte(r);
  // The top two bits choose the form. In form 0 a byte of 1A holds x = 2 and y = 3.
  switch (b >> 6) {
    case 0:
      *x = b & 7;
      *y = (b >> 3) & 7;
      break;
    case 1:
      *y = b & 0x3F;
      *x = TwReadByte(r);
      break;
    case 2: {
      *y = (uint32_t(b & 0x3F) << 8) | TwReadByte(r);
      // Read in a statement of its own, because C++ doesn't fix which of two calls in one
      // expression runs first.
      uint32_t hi = TwReadByte(r);
      *x = (hi << 8) | TwReadByte(r);
      break;
    }
    default:
      readForm3(r, b, y, x);
      break;
  }
}

void TwReadSignedPair(TwCommandReader* r, int32_t* x, int32_t* y) {
  uint8_t b = TwReadByte(r);
  switch (b >> 6) {
    case 0: {
      int32_t v = signExtend(b & 0x1F, 5);
      // The short form moves along one axis only, and bit 0x20 picks y: 3F is (0, -1) and 05 is
      // (5, 0).
      if (b & 0x20) *x = 0, *y = v;
      else *x = v, *y = 0;
      break;
    }
    case 1: {
      int32_t v = signExtend(b & 0x1F, 5);
      int32_t w = int8_t(TwReadByte(r));
      if (b & 0x20) *y = v, *x = w;
      else *x = v, *y = w;
      break;
    }
    case 2: {
      *y = signExtend((uint32_t(b & 0x3F) << 8) | TwReadByte(r), 14);
      uint32_t hi = TwReadByte(r);
      *x = int16_t(uint16_t((hi << 8) | TwReadByte(r)));
      break;
    }
    default: {
      uint32_t v = 0, w = 0;
      readForm3(r, b, &v, &w);
      *y = signExtend(v, 30);
      *x = int32_t(w);
      break;
    }
  }
}

void TwReadRelativePoint(TwCommandReader* r, int32_t* x, int32_t* y) {
  int32_t dx = 0, dy = 0;
  TwReadSignedPair(r, &dx, &dy);
  // Added as unsigned numbers, since signed overflow is undefined and the host picks the offsets.
  r->lastX = int32_t(uint32_t(r->lastX) + uint32_t(dx));
  r->lastY = int32_t(uint32_t(r->lastY) + uint32_t(dy));
  *x = r->lastX;
  *y = r->lastY;
}

void TwReadAbsolutePoint(TwCommandReader* r, int32_t* x, int32_t* y) {
  uint32_t ux = 0, uy = 0;
  TwReadUnsignedPair(r, &ux, &uy);
  *x = int32_t(ux);
  *y = int32_t(uy);
}

namespace {

// The width and height that follow a rectangle's corner.
void readRectSize(TwCommandReader* r, GraphRect* rect) {
  uint32_t w = 0, h = 0;
  TwReadUnsignedPair(r, &w, &h);
  // A huge size can wrap and leave right below left, so callers have to check the result.
  rect->right = int32_t(uint32_t(rect->left) + w);
  rect->bottom = int32_t(uint32_t(rect->top) + h);
}

}  // namespace

void TwReadRelativeRect(TwCommandReader* r, GraphRect* rect) {
  TwReadRelativePoint(r, &rect->left, &rect->top);
  readRectSize(r, rect);
}

void TwReadAbsoluteRect(TwCommandReader* r, GraphRect* rect) {
  TwReadAbsolutePoint(r, &rect->left, &rect->top);
  readRectSize(r, rect);
}

// The loop tests at its end, so zero still writes one byte.
TwPacket& TwPacket::varint(uint32_t v) {
  do {
    uint8_t b = v & 0x7F;
    v >>= 7;
    if (v) b |= 0x80;
    b_.push_back(b);
  } while (v);
  return *this;
}

TwPacket& TwPacket::u16(uint16_t v) {
  b_.push_back(uint8_t(v));
  b_.push_back(uint8_t(v >> 8));
  return *this;
}

TwPacket& TwPacket::u32(uint32_t v) {
  for (int i = 0; i < 4; ++i) b_.push_back(uint8_t(v >> (8 * i)));
  return *this;
}

// Takes the shortest form that holds both numbers, matching TwReadUnsignedPair. The limits differ
// because y shares the first byte with the form bits: (100, 50) takes two bytes, 72 64, but (50,
// 100) takes four, 80 64 00 32.
TwPacket& TwPacket::pair(uint32_t x, uint32_t y) {
  if (x <= 7 && y <= 7) {
    b_.push_back(uint8_t((y << 3) | x));
  } else if (x <= 255 && y <= 63) {
    b_.push_back(uint8_t(0x40 | y));
    b_.push_back(uint8_t(x));
  } else if (x <= 65535 && y <= 16383) {
    b_.push_back(uint8_t(0x80 | (y >> 8)));
    b_.push_back(uint8_t(y));
    b_.push_back(uint8_t(x >> 8));
    b_.push_back(uint8_t(x));
  } else {
    b_.push_back(uint8_t(0xC0 | ((y >> 24) & 0x3F)));
    b_.push_back(uint8_t(y >> 16));
    b_.push_back(uint8_t(y >> 8));
    b_.push_back(uint8_t(y));
    for (int i = 3; i >= 0; --i) b_.push_back(uint8_t(x >> (8 * i)));
  }
  return *this;
}

TwPacket& TwPacket::absRect(const GraphRect& r) {
  // Sends corner and size, not two corners, as TwReadAbsoluteRect expects.
  pair(uint32_t(r.left), uint32_t(r.top));
  return pair(uint32_t(r.right - r.left), uint32_t(r.bottom - r.top));
}
