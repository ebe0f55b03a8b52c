// Field-by-field pass over the Tenvex command stream of channel 61: every
// field is made with the coder the host picked for its kind. Only the layout
// of the commands matters here, not their meaning.

#include <algorithm>
#include <climits>

#include "runtime/log/trace.h"
#include "wd/compress/v3_internal.h"

namespace {

// The class of an object picks the loop in ContinueTenvexObject that makes its body. It is stored
// in the state, so a body split over several parts goes on with the same loop.
enum : uint8_t { kObjNone, kObjText, kObjOpaque, kObjKind5, kObjBmp8, kObjBmp16, kObjBmp24 };
constexpr int kE = -1;  // an escaped count stands here

// Two counts packed into a control byte's low six bits. Only `pixels` steers the output; `other`
// matters just for the extra bytes it takes when escaped.
struct RunEntry {
  int pixels, other;
};
// Examples: 30 gives {1, 6}, 45 gives {6, 0}, and 63 has both counts escaped, pixels first.
RunEntry runEntry(int i) {
  if (i <= 22) return {0, i};
  if (i == 23) return {0, kE};
  if (i <= 34) return {1, i - 24};
  if (i == 35) return {1, kE};
  if (i <= 40) return {2, i - 36};
  if (i == 41) return {2, kE};
  if (i <= 52) return {i - 39, 0};
  if (i == 53) return {kE, 0};
  if (i <= 58) return {i - 51, 1};
  if (i == 59) return {kE, 1};
  if (i == 60) return {3, 2};
  if (i == 61) return {4, 2};
  if (i == 62) return {kE, 2};
  return {kE, kE};
}

// Field helpers over one state. The argument `q` is the number of the coder that makes the byte,
// so it must match the field's place in the command. Values are returned only because later layout
// may depend on them.
struct P {
  V3State* st;
  V3Tenvex& t;
  explicit P(V3State* s) : st(s), t(s->tvx) {}
  uint8_t b(uint8_t q) { return ExpandByte(st, q); }
  void bs(uint8_t q, int32_t n) { ExpandBytes(st, q, n); }
  bool out() const { return st->bytesToMake <= 0; }
  // The top two bits of the first byte give the whole field's size, first byte included: 0x80
  // means 4, so three more follow.
  uint32_t sized(uint8_t q1, uint8_t q2) {
    static constexpr uint32_t kSize[4] = {1, 2, 4, 8};
    uint32_t size = kSize[b(q1) >> 6];
    bs(q2, int32_t(size - 1));
    return size;
  }
  void A() { sized(10, 11); }
  void B() { sized(12, 13); }
  // Seven bits per byte, lowest first, while bit 0x80 is set, five bytes at most. 0x85 0x02 gives
  // 5 + (2 << 7) = 261. Only the first byte uses the caller's coder.
  uint32_t V(uint8_t q) {
    uint8_t x = b(q);
    uint32_t v = x & 0x7F;
    for (int i = 1; (x & 0x80) && i < 5; ++i) {
      x = b(18);
      v |= uint32_t(x & 0x7F) << (7 * i);
    }
    return v;
  }
  // A count of 1, 3 or 7 bytes, each charged to `left`: FF 2C 01 is 300 and costs 3. `left` can
  // fall below 0 when the object ends inside the count; the callers of runs() then find it not 0
  // and report an error.
  uint32_t E(int32_t& left) {
    uint32_t v = b(8);
    left -= 1;
    if (v == 0xFF) {
      v = b(16);
      v |= uint32_t(b(16)) << 8;
      left -= 2;
      if (v == 0xFFFF) {
        v = 0;
        for (int i = 0; i < 4; ++i) v |= uint32_t(b(16)) << (8 * i);
        left -= 4;
      }
    }
    return v;
  }
  // The colour's width comes from the last 0x90 command, which sets 1 to 3 bytes.
  void C() {
    static constexpr uint8_t kq[3] = {14, 15, 16};
    for (int i = 0; i < t.colourSize; ++i) b(kq[i % 3]);
  }
  void R() {
    b(19);
    b(9);
  }
  void fail(int n) { st->parserError = n; }
};

// Works from the fields kept in the state, so it also serves a bitmap command that brings no
// header of its own.
uint8_t bitmapClass(const V3Tenvex& t) {
  if (t.kind == 1) {
    if (t.type == 3) return kObjBmp8;
    if (t.type == 4) return kObjBmp16;
    if (t.type == 5) return t.compression == 3 ? kObjOpaque : kObjBmp24;
    if (t.type == 1 || t.type == 2) return kObjOpaque;
    return kObjNone;
  }
  if (t.kind == 5) return kObjKind5;
  if (t.kind >= 2 && t.kind <= 7) return kObjOpaque;
  return kObjNone;
}

// A nonzero objectCmd marks an object as unfinished. What does not fit in the present part is made
// when ExpandTenvexData next runs. A length beyond int32 turns negative in the cast, which the
// opaque class reports as error 16.
void startObject(P& p, uint8_t cmd, uint8_t cls, int64_t length) {
  p.t.objectCmd = cmd;
  p.t.objectClass = cls;
  p.t.objectLeft = int32_t(length);
  ContinueTenvexObject(p.st);
}

// Returns false on an error that ends the part.
bool bitmapHeader(P& p, uint8_t cmd) {
  V3Tenvex& t = p.t;
  // The length counts the bytes after itself, so each header byte made below is taken off and
  // `left` ends as the body's length.
  int32_t left = int32_t(p.V(16));
  if (p.st->lightweight) {
    startObject(p, cmd, kObjOpaque, left);
    return true;
  }
  // 0xA6 and 0xA7 have this bit and bring a header. 0xA8 and 0xA9 do not: they go on with the
  // kind, type, compression and run state of the header before, so a run may continue from one
  // command into the next.
  if (cmd & 2) {
    t.kind = p.b(17);
    t.pixelsLeft = 0;
    left -= 1;
    if (t.kind == 1) {
      uint8_t x = p.b(17);
      t.type = x & 15;
      t.compression = x >> 4;
      left -= 1;
      if (t.type < 1 || t.type > 5) {
        RXP_TRACE(kTraceWdCompress, kTraceWdError, "ExpandTenvexData: ERROR unexpected bitmap type %d\n", int(t.type));
        p.fail(2);
        return false;
      }
      if (t.type == 3 || t.type == 4 || (t.type == 5 && t.compression != 3)) {
        left -= int32_t(p.sized(12, 13));
        // State 2 makes the body start with a control byte, 3 with the rest of a run. With u at
        // -10, a 24-bit body starts in run mode -1 and must gain 11 before a later control byte
        // can switch it to 1.
        t.runState = 2;
        if (t.type != 3) t.u = -10;
      }
    } else if (t.kind == 5) {
      left -= int32_t(p.sized(12, 13));
      uint8_t x = p.b(16);
      left -= 1;
      for (int i = 0; (x & 0x80) && i < 4; ++i) {
        x = p.b(18);
        left -= 1;
      }
    } else if (t.kind == 0 || t.kind > 7) {
      RXP_TRACE(kTraceWdCompress, kTraceWdError, "ExpandTenvexData: ERROR unexpected object type %d\n", int(t.kind));
      p.fail(3);
      return false;
    }
  }
  startObject(p, cmd, bitmapClass(t), left);
  return true;
}

// A run-length bitmap body of `m` bytes; pixel() makes one pixel, lowering m.
template <class Pixel>
void runs(P& p, int32_t& m, bool perPixelRuns, Pixel pixel) {
  // The state carries an unfinished run across calls: runState 3 says that pixelsLeft pixels are
  // still due before the next control byte. m is the caller's count, and unless it comes back as 0
  // the caller reports an error.
  V3Tenvex& t = p.t;
  while (m > 0) {
    int32_t n;
    if (t.runState == 3) {
      n = t.pixelsLeft;
    } else {
      uint8_t ctrl = p.b(2);
      m -= 1;
      RunEntry e = runEntry(ctrl & 0x3F);
      // An escaped count is unsigned: one beyond int32 must not turn into a
      // negative run that gives bytes back to the object.
      int32_t pixels = e.pixels == kE ? int32_t(std::min<uint32_t>(p.E(m), INT32_MAX)) : e.pixels;
      if (e.other == kE) p.E(m);
      // Pixel bytes follow only when bit 0x40 is set: 0x6D brings 6 pixels, 0x2D none. Escaped
      // counts are made either way, as they are part of the stream, so this test must come after
      // them.
      n = (ctrl & 0x40) ? pixels : 0;
      t.runMode = t.u > 0 ? 1 : -1;
    }
    if (!perPixelRuns) {
      // Here a pixel is one byte, so a run is made in one call. With n = 10 and m = 4, four bytes
      // are made now and pixelsLeft keeps 6. A run that ends exactly with m leaves state 2.
      if (n < m) {
        p.bs(3, n);
        m -= n;
        t.runState = 2;
        continue;
      }
      if (m >= 1) {
        p.bs(3, m);
        n -= m;
        m = 0;
      }
      t.pixelsLeft = n;
      t.runState = n >= 1 ? 3 : 2;
      continue;
    }
    // A pixel of several bytes is not split: one that starts with too few bytes left takes m below
    // 0, and the caller reports it.
    while (n > 0 && m > 0) {
      pixel(m);
      --n;
    }
    t.pixelsLeft = n;
    t.runState = n > 0 ? 3 : 2;
    // With no room left in the part, the bytes still owed stay in m for the caller's check.
    if (p.out() && n == 0 && m > 0) break;
  }
}

}  // namespace

void ContinueTenvexObject(V3State* st) {
  P p(st);
  V3Tenvex& t = st->tvx;
  if (t.objectClass == kObjNone) return;
  // Makes what fits in this part: with 1000 bytes left and room for 300, m is 300 and 700 wait for
  // the next call. The command and class are cleared as soon as the whole rest is covered, so the
  // switch works on the copy in `cls`.
  int32_t m = std::min(t.objectLeft, st->bytesToMake);
  t.objectLeft -= m;
  if (t.objectLeft <= 0) t.objectCmd = 0;
  uint8_t cls = t.objectClass;
  if (!t.objectCmd) t.objectClass = kObjNone;
  switch (cls) {
    case kObjText:
      for (; m >= 2; m -= 2) {
        p.b(1);
        p.b(9);
      }
      // A text object's length, 2 * v + 2, is even, so a byte left over means that the part ended
      // inside a pair.
      if (m) {
        RXP_TRACE(kTraceWdCompress, kTraceWdError, "TEXT PARSE ERROR\n");
        p.fail(15);
      }
      break;
    case kObjOpaque:
      // m is negative when the header took more bytes than the length allowed, or when the length
      // did not fit in int32.
      if (m < 0) {
        RXP_TRACE(kTraceWdCompress, kTraceWdError, "GENERAL OBJECT PARSE ERROR\n");
        p.fail(16);
      } else {
        p.bs(5, m);
      }
      break;
    case kObjKind5:
      // Each round makes two sized fields, and their sizes must add up to m exactly; a field
      // reaching past the end or a part that fills early gives error 14.
      while (m > 0 && !p.out()) {
        static constexpr int32_t kSize[4] = {1, 2, 4, 8};
        int32_t size = kSize[p.b(4) >> 6];
        p.bs(11, size - 1);
        m -= size;
        m -= int32_t(p.sized(12, 13));
      }
      if (m != 0) p.fail(14);
      break;
    case kObjBmp8:
      if (t.compression == 0) p.bs(3, m), m = 0;
      else runs(p, m, false, [](int32_t&) {});
      if (m != 0) {
        RXP_TRACE(kTraceWdCompress, kTraceWdError, "8-BIT BITMAP PARSE ERROR lcl = %d\n", int(m));
        p.fail(11);
      }
      break;
    case kObjBmp16:
      if (t.compression == 0) {
        for (; m >= 2; m -= 2) {
          p.b(3);
          p.b(15);
        }
      } else {
        runs(p, m, true, [&](int32_t& left) {
          uint8_t x = p.b(3);
          left -= 1;
          // A pixel takes one byte below 0x80 and two from there on.
          if (x & 0x80) {
            p.b(15);
            left -= 1;
          }
        });
      }
      if (m != 0) {
        RXP_TRACE(kTraceWdCompress, kTraceWdError, "16-BIT BITMAP PARSE ERROR\n");
        p.fail(12);
      }
      break;
    case kObjBmp24:
      if (t.compression == 0) {
        for (; m >= 3; m -= 3) {
          p.b(3);
          p.b(15);
          p.b(16);
        }
      } else {
        runs(p, m, true, [&](int32_t& left) {
          uint8_t x = p.b(3);
          left -= 1;
          // The first byte and the run mode decide how many bytes follow. 0xC5 takes two more and
          // lowers u by 1 in mode 1, but takes three more and raises u by 1 in mode -1. The mode
          // is set only at a control byte, so a change of u never alters the layout within a run.
          if (t.runMode > 0) {
            if (x < 0x80) { p.b(15); left -= 1; t.u += 1; }
            else if (x < 0xC0) { t.u += 2; }
            else if (x < 0xE0) { p.b(15); p.b(16); left -= 2; t.u -= 1; }
            else { p.b(14); p.b(15); p.b(16); left -= 3; t.u -= 2; }
          } else if (x < 0x80) {
            t.u -= 1;
          } else {
            p.b(14); p.b(15); p.b(16);
            left -= 3;
            t.u += 1;
          }
        });
      }
      if (m != 0) {
        RXP_TRACE(kTraceWdCompress, kTraceWdError, "24-BIT BITMAP PARSE ERROR\n");
        p.fail(13);
      }
      break;
    default:
      break;
  }
}

void ExpandTenvexData(V3State* st) {
  P p(st);
  V3Tenvex& t = st->tvx;
  // The unfinished object comes first, because its bytes stand before the next command. Only
  // object bodies are carried over like this; no state is kept for a command cut inside its other
  // fields.
  if (t.objectCmd) ContinueTenvexObject(st);
  while (st->bytesToMake > 0) {
    uint8_t cmd = p.b(0);
    switch (cmd) {
      case 0x90: {
        uint8_t v = p.b(17);
        p.bs(16, 4);
        uint8_t d = p.b(17);
        p.B();
        p.V(18); p.V(18); p.V(16); p.V(16); p.V(16);
        // From 3 on, a block with a 16-bit length follows, low byte first: 0x10 and 0x01 make 272
        // bytes.
        if (v >= 3) {
          uint32_t a = p.b(16), b2 = p.b(16);
          p.b(16); p.b(16);
          p.bs(16, int32_t(a + 256 * b2));
        }
        t.colourSize = d == 4 ? 2 : d == 5 ? 3 : 1;
        break;
      }
      case 0x91: {
        uint8_t v = p.b(17);
        p.B();
        if (!(v & 1)) {
          uint8_t g = p.b(17);
          if (g & 1) p.R();
          p.R();
        }
        p.R();
        break;
      }
      case 0x92: case 0x93: case 0x98: case 0xBC: break;
      case 0x94: case 0x9C: case 0x9E: p.A(); p.B(); break;
      case 0x95: p.A(); p.R(); break;
      case 0x96: case 0x99: case 0x9A: p.C(); break;
      case 0x97: {
        uint8_t f = p.b(17);
        if (f & 1) p.R();
        p.R();
        if (f & 2) p.B();
        break;
      }
      case 0x9B: p.b(16); p.R(); break;
      case 0x9D: case 0x9F: p.C(); p.A(); p.B(); break;
      case 0xA0: p.A(); p.B(); p.R(); p.A(); break;
      case 0xA1: p.R(); p.A(); break;
      case 0xA2: p.b(17); p.A(); p.B(); p.A(); break;
      case 0xA3: {
        uint8_t r = p.b(17);
        // True for a half byte whose two bit pairs are equal. When both halves are so, as in 0x5A,
        // the command has the short form; 0xCC goes on to the flag byte.
        auto plain = [](uint8_t h) { return h == 0x0 || h == 0x5 || h == 0xA || h == 0xF; };
        if (plain(r >> 4) && plain(r & 15)) {
          p.A(); p.B();
          break;
        }
        uint8_t f = p.b(17);
        if (f & 4) {
          p.b(16); p.b(18);
        } else {
          if (f & 1) p.R();
          p.b(19); p.b(9);
        }
        if (f & 2) { p.B(); p.B(); p.A(); }
        else p.A();
        break;
      }
      case 0xA4: {
        p.A(); p.B();
        // The count is stored less one, so 0 still means one pair of bytes.
        uint8_t v = p.b(18);
        p.A();
        startObject(p, cmd, kObjText, 2 * int64_t(v) + 2);
        break;
      }
      case 0xA5: {
        uint8_t f = p.b(17);
        if (f & 0x10) p.C();
        if (f & 8) p.b(16);
        p.A();
        if (!(f & 0x80)) {
          p.R();
        } else if ((f & 7) == 1) {
          uint32_t a = p.b(16), b2 = p.b(18);
          // The count comes from the stream and can ask for 65536 rounds; the test of out() ends
          // the loop once the part is full. The nested loops below do the same.
          for (uint32_t i = 0; i < a + 256 * b2 + 1 && !p.out(); ++i) { p.A(); p.A(); }
        } else if ((f & 7) == 0) {
          uint32_t n = p.b(16);
          for (uint32_t i = 0; i < n + 1 && !p.out(); ++i) {
            p.b(16);
            uint32_t k = p.b(16);
            for (uint32_t j = 0; j < k + 1 && !p.out(); ++j) {
              uint8_t x = p.b(16);
              // Only a byte with its low six bits clear is followed by a number: 0x40 is, 0x41 is
              // not.
              if ((x & 0x3F) == 0) p.V(16);
            }
          }
        }
        break;
      }
      case 0xA6: case 0xA7: case 0xA8: case 0xA9:
        // After a refused header the body's layout is unknown, so the next command cannot be found
        // and the part ends.
        if (!bitmapHeader(p, cmd)) return;
        break;
      case 0xAA: startObject(p, cmd, kObjOpaque, 10 * int64_t(p.b(18))); break;
      case 0xAC: p.V(16); p.bs(16, 8); break;
      // A count of bits, rounded up to bytes: 9 gives 2. The sum is done in 64 bits, so adding 7
      // to the largest count does not wrap.
      case 0xAD: case 0xC1: startObject(p, cmd, kObjOpaque, (int64_t(p.V(16)) + 7) / 8); break;
      case 0xAE: case 0xAF: p.b(16); p.b(18); break;
      case 0xB0: p.bs(16, 20); break;
      case 0xB1: p.b(18); p.A(); p.B(); break;
      case 0xB2: case 0xB3: p.b(18); break;
      case 0xB4: p.V(16); p.B(); break;
      case 0xB5: case 0xB6: p.V(16); break;
      case 0xB7: p.bs(16, 4); p.A(); p.A(); p.B(); break;
      case 0xB8: p.bs(16, 4); p.b(17); p.bs(16, 4); p.b(17); break;
      case 0xB9: p.bs(16, 4); break;
      case 0xBA: p.bs(16, 4); p.bs(16, 4); break;
      case 0xBB:
        p.bs(17, 16);
        t.level = p.b(17);
        if (t.level >= 5) {
          RXP_TRACE(kTraceWdCompress, kTraceWdError, "Illegal parser level %d\n", int(t.level));
          p.fail(1);
          return;
        }
        break;
      case 0xBD:
        p.bs(16, 4);
        p.b(17);
        for (int i = 0; i < 3; ++i) { p.A(); p.B(); }
        break;
      case 0xBE:
        p.b(17);
        RXP_TRACE(kTraceWdCompress, kTraceWdInfo, "PARSED END OF FRAME");
        break;
      // This count is stored less one, while the one of 0xC0 below is taken as it stands.
      case 0xBF: p.bs(16, int32_t(p.b(16)) + 1); RXP_TRACE(kTraceWdCompress, kTraceWdInfo, "PARSED LVB CHECK DATA"); break;
      case 0xC0: p.bs(16, p.b(16)); RXP_TRACE(kTraceWdCompress, kTraceWdInfo, "PARSED FRAME METRICS"); break;
      case 0xC4: startObject(p, cmd, kObjOpaque, int64_t(p.V(16))); break;
      // An unknown command has no known length, so nothing after it can be laid out.
      default:
        RXP_TRACE(kTraceWdCompress, kTraceWdError, "ExpandTenvexData: ERROR unexpected command type %x\n", int(cmd));
        p.fail(4);
        return;
    }
  }
}
