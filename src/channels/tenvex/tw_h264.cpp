// H.264 commands and the bitmap path: pieces of a coded frame assembled in
// one buffer, handed to the decoder glue once the renderer showed the last.

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "channels/tenvex/tw_draw.h"
#include "channels/tenvex/tw_h264.h"
#include "runtime/log/trace.h"

namespace {

TwH264Glue gGlue{};

// One record serves all calls, so a partly assembled frame survives from one command to the next.
TwH264Frame& frame() {
  static TwH264Frame f;
  return f;
}

// The high four bits choose the codec: 0x35 gives 1 and 0x62 gives 2. Kind 0 lets the frame be
// assembled but keeps it from the decoder.
uint32_t codecOf(uint8_t format) {
  switch (format >> 4) {
    case 3: return 1;
    case 6: return 2;
    default: return 0;
  }
}

// Waits until the previous picture is marked as drawn, is signalled, or ten waits of 100 ms have
// timed out, about one second in all. The main thread test is repeated each round, so a main
// thread that starts waiting on the engine ends this wait early.
void waitForRenderer() {
  TwFramePresentation& f = Tw_frame();
  std::unique_lock<std::mutex> lock(f.drawnLock[1]);
  int timeouts = 0;
  while (!f.drawn[1]) {
    if (Tw_host().isMainThreadWaitingOnEngine && Tw_host().isMainThreadWaitingOnEngine()) break;
    if (f.drawnSignal[1].wait_for(lock, std::chrono::milliseconds(100)) == std::cv_status::no_timeout) break;
    if (++timeouts >= 10) {
      RXP_TRACE(kTraceTw, kTraceError, "tw2util:ParseCommand. ERROR: Timeout.");
      break;
    }
  }
  // Cleared while the lock is held, so the next frame has to wait for a fresh mark.
  f.drawn[1] = 0;
}

}  // namespace

// A null glue puts back the empty table, after which complete frames are dropped.
void Tw_setH264Glue(const TwH264Glue* glue) { gGlue = glue ? *glue : TwH264Glue{}; }
const TwH264Frame& Tw_h264Frame() { return frame(); }

uint32_t TwH264MaxFrameSize(uint32_t width, uint32_t height) {
  // A 1920 × 1080 session allows 8294400 bytes, while 100 × 100 is raised to 1048576. The result
  // is also capped at 0x7FFFFFFF.
  uint64_t limit = std::max<uint64_t>(uint64_t(width) * height * 4, 1u << 20);
  return uint32_t(std::min<uint64_t>(limit, 0x7FFFFFFFu));
}

const uint8_t* Tw2ReceiveBitmapH264(TwCommandReader* r, TwChannelState* tw, int first) {
  TwH264Frame& f = frame();
  if (first) {
    uint32_t total = TwReadU32(r);
    uint8_t format = TwReadByte(r);
    TwReadU16(r);
    TwReadU16(r);
    uint32_t width = TwReadU16(r), height = TwReadU16(r);
    // A first piece abandons whatever was being assembled. The record is reset before the header
    // is checked, so after a refused header the further pieces find no buffer and are refused too.
    std::free(f.buffer);
    f = TwH264Frame{};
    if (r->overrun) return nullptr;
    // The host's claim is bounded: a frame is never larger than this.
    uint32_t limit = TwH264MaxFrameSize(tw->s.width, tw->s.height);
    if (total == 0 || total > limit) {
      RXP_TRACE(kTraceTw, kTraceError, "Tw2ReceiveBitmapH264: frame of %u bytes refused (limit %u)", unsigned(total),
                unsigned(limit));
      return nullptr;
    }
    f.buffer = static_cast<uint8_t*>(std::malloc(total));
    if (!f.buffer) return nullptr;
    f.bufferSize = f.total = total;
    f.format = format;
    f.codecKind = codecOf(format);
    f.width = width;
    f.height = height;
  } else if (!f.buffer) {
    RXP_TRACE(kTraceTw, kTraceError, "NULL encoded data buffer!");
    return nullptr;
  }
  uint32_t n = TwReadVarint(r);
  // received never exceeds total, so the subtraction cannot wrap. With total 1000 and 900
  // received, a piece of 150 is refused because only 100 bytes remain.
  if (r->overrun || n > r->left() || n > f.total - f.received) return nullptr;
  if (n) std::memcpy(f.buffer + f.received, r->cursor, n);
  TwSkip(r, n);
  f.received += n;
  if (f.received < f.total) return nullptr;
  // The buffer is kept for the decoder, which finds the frame's length in total, as received is
  // already back at 0.
  f.received = 0;
  // Without a decoder nothing is shown, so there is no renderer to wait for.
  if (f.codecKind == 0 || !gGlue.receiveBitmap) return nullptr;
  waitForRenderer();
  int reset = tw->s.h264Reset ? 1 : 0;
  const uint8_t* picture = gGlue.receiveBitmap(&f, reset);
  // The request is cleared only once the decoder has been called; frames dropped earlier leave it
  // pending.
  if (tw->s.h264Reset == 1) tw->s.h264Reset = 0;
  return picture;
}

int32_t Tw2CmdH264Frame(TwChannelState* tw, int first) {
  TwCommandReader* r = &tw->s.reader;
  TwSkip(r, 1);
  const uint8_t* picture = Tw2ReceiveBitmapH264(r, tw, first);
  // A null picture is the normal result for an incomplete frame, so it is not reported as an
  // error.
  if (!picture || !gGlue.isExtDisplayConnected || !gGlue.isExtDisplayConnected()) return 0;
  TwSurface* s = TwCurrentSurface(tw);
  if (!s) return 0;
  uint32_t w = tw->s.width, h = tw->s.height;
  if (gGlue.getSessionResolution) gGlue.getSessionResolution(&w, &h);
  GBitmapInfo info{int32_t(w), int32_t(h), 7, nullptr};
  // The picture's rows are packed (3 × width bytes); the graphics layer reads
  // 24-bit rows padded to 4 bytes, so give it rows of that stride.
  size_t packed = size_t(w) * 3, padded = (packed + 3) & ~size_t(3);
  std::vector<uint8_t> rows;
  if (padded != packed) {
    try {
      rows.resize(padded * h);
    } catch (const std::bad_alloc&) {
      RXP_TRACE(kTraceTw, kTraceError, "Tw2CmdH264Frame: no memory to copy a %ux%u picture", unsigned(w), unsigned(h));
      return 0;
    }
    for (uint32_t y = 0; y < h; ++y) std::memcpy(rows.data() + y * padded, picture + y * packed, packed);
    picture = rows.data();
  }
  // The picture covers the whole session, so no earlier clip region may cut it.
  Tw2RemoveClipRegion(s);
  TwSetBits(s, 0, 0, int32_t(w), int32_t(h), 0, 0, picture, &info, 0xCC);
  return 0;
}

int32_t Tw2CmdH264Start(TwChannelState* tw) {
  Tw2CmdH264Frame(tw, 1);
  return 0;
}

int32_t Tw2CmdH264Continue(TwChannelState* tw) {
  Tw2CmdH264Frame(tw, 0);
  return 0;
}
