// The H.264 decode glue with a scripted decoder: decoder life, the I420
// buffer, what is published and what is refused.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "channels/tenvex/tw_h264.h"
#include "channels/tenvex/tw_state.h"
#include "sdk/engine_queries.h"
#include "sdk/feature_flags.h"
#include "sdk/render/h264_glue.h"

namespace {

// The decoder's script: the picture it gives next, and what it saw.
struct Script {
  int32_t openResult = 0, decodeResult = 0;
  int32_t width = 64, height = 48, pitch = 80;
  uint8_t seed = 1;
  uint32_t pictureFlags = 0;  // of the picture given
  int opens = 0, closes = 0, decodes = 0;
  uint32_t stateAtDecode = 99;
  std::vector<uint8_t> planes[3];
};
Script& script() {
  static Script s;
  return s;
}

int32_t scriptedOpen(H264Decoder*, uint32_t, H264DecAllocator*, uint32_t, H264DecThreadStartCb, void*) {
  ++script().opens;
  return script().openResult;
}

// Sample (x, y) of plane p: distinct per plane, position and picture.
uint8_t sample(int p, int x, int y, uint8_t seed) { return uint8_t(p * 71 + x * 3 + y * 11 + seed * 29); }

int32_t scriptedDecode(H264Decoder*, const uint8_t*, uint32_t, const void*, H264DecOutPicture* pic, void*,
                       H264DecPictureInfo* info, uint32_t flags) {
  Script& s = script();
  ++s.decodes;
  s.stateAtDecode = ScreenH264_frame().state;
  // Frames are handed over whole, never waited for to the end.
  EXPECT_EQ(flags & (H264D_DECODE_AU_END | H264D_DECODE_WHOLE_AU), uint32_t(H264D_DECODE_WHOLE_AU));
  if (s.decodeResult != 0) return s.decodeResult;
  for (int p = 0; p < 3; ++p) {
    int rows = p ? s.height / 2 : s.height;
    s.planes[p].assign(size_t(s.pitch) * rows, 0xEE);
    for (int y = 0; y < rows; ++y)
      for (int x = 0; x < (p ? s.width / 2 : s.width); ++x) s.planes[p][size_t(y) * s.pitch + x] = sample(p, x, y, s.seed);
  }
  pic->luma = s.planes[0].data(), pic->cb = s.planes[1].data(), pic->cr = s.planes[2].data();
  if (info) info->flags = s.pictureFlags;
  return 0;
}

int32_t scriptedFormat(H264Decoder*, H264DecOutputFormat* f) {
  f->width = script().width, f->height = script().height, f->pitch = script().pitch;
  return 1;
}

void scriptedClose(H264Decoder*) { ++script().closes; }

const ScreenH264DecoderCalls kScripted{64, scriptedOpen, scriptedDecode, scriptedFormat, scriptedClose};

class H264Glue : public ::testing::Test {
 protected:
  void SetUp() override {
    script() = Script{};
    // The maximum decode size is then 1900 × 1200.
    ZoxSdkFeatureFlags::sharedInstance().setZoxSdkFeatureFlag_iPadCustomResolution(false);
    ScreenH264_setDecoderCalls(&kScripted);
    std::lock_guard<std::mutex> lock(ScreenH264_frameLock());
    ScreenH264_frame() = ScreenH264Frame{};
  }
  void TearDown() override {
    ScreenH264_destroyDecoder();
    ScreenH264_setDecoderCalls(nullptr);
  }
  const uint8_t* receive(int reset = 0, uint32_t length = 16) {
    frame.buffer = bytes, frame.total = length, frame.width = uint32_t(script().width),
    frame.height = uint32_t(script().height), frame.codecKind = 1;
    return ScreenH264_ReceiveBitmap(&frame, reset);
  }
  // The published buffer holds the script's picture of w × h, planes packed.
  void expectPicture(uint32_t w, uint32_t h, uint8_t seed) {
    const ScreenH264Frame& f = ScreenH264_frame();
    ASSERT_TRUE(f.buffer);
    const uint8_t* p = f.buffer;
    int wrong = 0;
    for (int plane = 0; plane < 3; ++plane) {
      uint32_t pw = plane ? w / 2 : w, ph = plane ? h / 2 : h;
      for (uint32_t y = 0; y < ph; ++y)
        for (uint32_t x = 0; x < pw; ++x) wrong += *p++ != sample(plane, int(x), int(y), seed);
    }
    EXPECT_EQ(wrong, 0);
  }
  uint8_t bytes[16] = {0, 0, 0, 1, 0x65};
  TwH264Frame frame;
};

TEST_F(H264Glue, TheFirstFrameCreatesTheDecoderAndPublishes) {
  EXPECT_EQ(ScreenH264_decoder(), nullptr);
  EXPECT_EQ(receive(), nullptr);  // no external display
  EXPECT_NE(ScreenH264_decoder(), nullptr);
  EXPECT_EQ(script().opens, 1);
  EXPECT_EQ(script().stateAtDecode, 2u);  // a new decoder starts at "drawn"
  const ScreenH264Frame& f = ScreenH264_frame();
  EXPECT_EQ(f.state, 1u);
  EXPECT_EQ(f.width, 64u);
  EXPECT_EQ(f.height, 48u);
  expectPicture(64, 48, 1);
  // Without the custom-resolution flag: 1900 × 1200 × 3 / 2.
  EXPECT_EQ(GetMaxDecodeWidth(), 1900u);
  EXPECT_EQ(ScreenH264_bufferCapacity(), 3420000u);
  // The next frame reuses the decoder.
  receive();
  EXPECT_EQ(script().opens, 1);
}

TEST_F(H264Glue, BadFramesGiveTheDecodeErrorAndPublishNothing) {
  ASSERT_EQ(ScreenH264_createDecoder(), 0);
  uint8_t* out = nullptr;
  EXPECT_EQ(ScreenH264_decodeFrame(bytes, 0, &out), int32_t(0x80000016));
  EXPECT_EQ(ScreenH264_decodeFrame(nullptr, 16, &out), int32_t(0x80000016));
  EXPECT_EQ(script().decodes, 0);
  receive(0, 0);
  EXPECT_EQ(ScreenH264_frame().state, 2u);
  // No picture yet is no error: the frame is in flight.
  script().decodeResult = H264D_ERR_NOOUTPUT;
  EXPECT_EQ(ScreenH264_decodeFrame(bytes, 16, &out), 0);
  EXPECT_EQ(out, nullptr);
  script().decodeResult = H264D_ERR_MBAFF_UNDECODED;
  EXPECT_EQ(ScreenH264_decodeFrame(bytes, 16, &out), int32_t(0x80000016));
  EXPECT_EQ(out, nullptr);
}

TEST_F(H264Glue, AResetRecreatesTheDecoderBeforeTheFrame) {
  receive();
  ASSERT_EQ(ScreenH264_frame().state, 1u);
  script().decodeResult = H264D_ERR_DATA;
  receive(1);
  EXPECT_EQ(script().closes, 1);
  EXPECT_EQ(script().opens, 2);
  EXPECT_EQ(script().stateAtDecode, 2u);
  EXPECT_EQ(ScreenH264_frame().state, 2u);
}

TEST_F(H264Glue, ADecoderThatCannotOpenIsDroppedAndTriedAgain) {
  script().openResult = H264D_ERR_NOMEM;
  EXPECT_EQ(receive(), nullptr);
  EXPECT_EQ(ScreenH264_decoder(), nullptr);
  EXPECT_EQ(script().decodes, 0);
  script().openResult = 0;
  receive();
  EXPECT_EQ(script().opens, 2);
  EXPECT_EQ(ScreenH264_frame().state, 1u);
}

TEST_F(H264Glue, ASizeChangeWhileUndrawnIsPublished) {
  receive();
  ASSERT_EQ(ScreenH264_frame().state, 1u);
  script().width = 32, script().height = 16, script().pitch = 32, script().seed = 2;
  receive();
  const ScreenH264Frame& f = ScreenH264_frame();
  EXPECT_EQ(f.state, 1u);
  EXPECT_EQ(f.width, 32u);
  EXPECT_EQ(f.height, 16u);
  expectPicture(32, 16, 2);
}

TEST_F(H264Glue, APictureAboveTheMaximumIsRefusedAndTheLastStays) {
  receive();
  struct Case {
    int32_t width, height, pitch;
  };
  for (Case c : {Case{1902, 64, 1920}, Case{64, 1202, 64}, Case{64, 48, 32}, Case{0, 48, 64}}) {
    script().width = c.width, script().height = c.height, script().pitch = c.pitch, script().seed = 9;
    uint8_t* out = nullptr;
    EXPECT_EQ(ScreenH264_decodeFrame(bytes, 16, &out), int32_t(0x80000016)) << c.width << "x" << c.height;
    receive();
  }
  EXPECT_EQ(ScreenH264_frame().width, 64u);
  EXPECT_EQ(ScreenH264_frame().height, 48u);
  expectPicture(64, 48, 1);
}

// A picture mostly concealed is not published, drawn or not: the last good
// one stays, without an error. One only partly concealed is shown.
TEST_F(H264Glue, AMostlyConcealedPictureIsHeldBackAndTheLastStays) {
  const uint64_t held = ScreenH264_picturesHeldBack();
  receive();
  for (uint32_t drawnState : {1u, 2u}) {
    SCOPED_TRACE(drawnState);
    ScreenH264_frame().state = drawnState;
    script().seed = 5, script().pictureFlags = H264D_PIC_INCOMPLETE | H264D_PIC_CONCEALED;
    EXPECT_EQ(receive(), nullptr);
    uint8_t* out = nullptr;
    EXPECT_EQ(ScreenH264_decodeFrame(bytes, 16, &out), 0);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(ScreenH264_frame().state, drawnState);
    expectPicture(64, 48, 1);
  }
  EXPECT_EQ(ScreenH264_picturesHeldBack() - held, 4u);
  script().seed = 6, script().pictureFlags = H264D_PIC_INCOMPLETE;
  receive();
  EXPECT_EQ(ScreenH264_frame().state, 1u);
  expectPicture(64, 48, 6);
}

TEST_F(H264Glue, DestroyFreesTheBufferAndForgetsThePicture) {
  receive();
  ScreenH264_destroyDecoder();
  EXPECT_EQ(ScreenH264_decoder(), nullptr);
  EXPECT_EQ(ScreenH264_frame().buffer, nullptr);
  EXPECT_EQ(ScreenH264_bufferCapacity(), 0u);
  EXPECT_EQ(script().closes, 1);
}

TEST_F(H264Glue, TheFirstDecoderEmptiesTheLosslessList) {
  Tw_frame().dirtyCount = 7;
  receive();
  EXPECT_EQ(Tw_frame().dirtyCount, 0u);
  Tw_frame().dirtyCount = 3;
  receive();  // a running decoder leaves it to the channel
  EXPECT_EQ(Tw_frame().dirtyCount, 3u);
  Tw_frame().dirtyCount = 0;
}

// A decoder with four workers whose pictures are done when the test says:
// frames queue in order; a call gives the oldest picture when it is done or
// when told to wait, a call without data and without the end only a done one.
struct Queued {
  uint8_t seed;
  bool done;
};
struct QueueScript {
  std::vector<Queued> queue;
  uint8_t nextSeed = 1;
  std::vector<uint8_t> waitedUndone;  // pictures waited for before they were done
  std::vector<uint8_t> plane;
};
QueueScript& queueScript() {
  static QueueScript s;
  return s;
}

int32_t queuedDecode(H264Decoder*, const uint8_t* data, uint32_t, const void*, H264DecOutPicture* pic, void*,
                     H264DecPictureInfo*, uint32_t flags) {
  QueueScript& s = queueScript();
  if (data) s.queue.push_back({s.nextSeed++, false});
  if (s.queue.empty()) return H264D_ERR_NOOUTPUT;
  const bool wait = (flags & (H264D_DECODE_WAIT | H264D_DECODE_AU_END)) != 0;
  if (!s.queue.front().done && !wait) return H264D_ERR_NOOUTPUT;
  if (!s.queue.front().done) s.waitedUndone.push_back(s.queue.front().seed);
  const uint8_t seed = s.queue.front().seed;
  s.queue.erase(s.queue.begin());
  s.plane.assign(size_t(64) * 48, seed);
  pic->luma = pic->cb = pic->cr = s.plane.data();
  return 0;
}

int32_t queuedFormat(H264Decoder*, H264DecOutputFormat* f) {
  f->width = 64, f->height = 48, f->pitch = 64;
  return 1;
}

const ScreenH264DecoderCalls kQueued{64,           scriptedOpen,  queuedDecode, queuedFormat,
                                     scriptedClose, [](H264Decoder*) { return int32_t(4); }};

// Frames past the latency bound are skipped to the newest picture that is
// done; one not done yet stays in flight (the channel keeps the workers fed)
// until its frame waited twice the bound. A call past the bound waits for
// the oldest only once every worker has a frame.
TEST_F(H264Glue, PastTheBoundTheGlueWaitsOnlyWhenTheWorkersAreFullOrTwiceAsLate) {
  queueScript() = QueueScript{};
  ScreenH264_setDecoderCalls(&kQueued);
  ScreenH264_setIdleDrainDelay(0);
  ScreenH264_setLatencyBound(1000);
  ASSERT_EQ(ScreenH264_createDecoder(), 0);
  uint8_t* out = nullptr;
  for (int i = 0; i < 4; ++i) {
    ASSERT_EQ(ScreenH264_decodeFrame(bytes, 16, &out), 0);
    EXPECT_EQ(out, nullptr);
  }
  EXPECT_EQ(ScreenH264_framesInFlight(), 4);
  for (int i = 0; i < 3; ++i) queueScript().queue[size_t(i)].done = true;  // 1, 2, 3 done; 4 not
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  // Frame 5 fills the workers: the call takes picture 1, skips to 3 and
  // leaves 4 decoding.
  ASSERT_EQ(ScreenH264_decodeFrame(bytes, 16, &out), 0);
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(out[0], 3);
  EXPECT_EQ(ScreenH264_framesInFlight(), 2);
  EXPECT_TRUE(queueScript().waitedUndone.empty());
  // Two bounds later frame 6's call waits for 4 (its frame is the oldest
  // past the bound) and then for 5, twice as late.
  std::this_thread::sleep_for(std::chrono::milliseconds(2000));
  ASSERT_EQ(ScreenH264_decodeFrame(bytes, 16, &out), 0);
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(out[0], 5);
  EXPECT_EQ(queueScript().waitedUndone, (std::vector<uint8_t>{4, 5}));
  EXPECT_EQ(ScreenH264_framesInFlight(), 1);
  // Past the bound with workers free, frame 7 is handed over without
  // waiting for 6: waiting would keep the free workers idle.
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  out = nullptr;
  ASSERT_EQ(ScreenH264_decodeFrame(bytes, 16, &out), 0);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(queueScript().waitedUndone, (std::vector<uint8_t>{4, 5}));
  EXPECT_EQ(ScreenH264_framesInFlight(), 2);
  ScreenH264_setLatencyBound(-1);
  ScreenH264_setIdleDrainDelay(20);
}

// The same four workers: two frames each stay in flight (one decoding, one
// queued for when it finishes), and pictures the decoder holds done for
// display order (B frames) need no worker, so the glue waits only once eight
// frames beside them are decoding.
int gHeldForOrder = 0;
const ScreenH264DecoderCalls kQueuedHolding{
    64, scriptedOpen, queuedDecode, queuedFormat, scriptedClose, [](H264Decoder*) { return int32_t(4); },
    [](H264Decoder*) { return int32_t(std::max<size_t>(queueScript().queue.size(), size_t(gHeldForOrder)) -
                                      size_t(gHeldForOrder)); }};

TEST_F(H264Glue, PicturesHeldForDisplayOrderLeaveTheWorkersTheirFrames) {
  struct Case {
    const char* name;
    const ScreenH264DecoderCalls* calls;
    int held, freeCalls;  // frames handed over before a call waits
  };
  const Case cases[] = {
      {"no decoding count", &kQueued, 0, 8},
      {"none held", &kQueuedHolding, 0, 8},
      {"two held", &kQueuedHolding, 2, 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    queueScript() = QueueScript{};
    gHeldForOrder = c.held;
    ScreenH264_setDecoderCalls(c.calls);
    ScreenH264_setIdleDrainDelay(0);
    ScreenH264_setLatencyBound(100000);  // never reached: only the workers bound the depth
    ASSERT_EQ(ScreenH264_createDecoder(), 0);
    uint8_t* out = nullptr;
    for (int i = 0; i < c.freeCalls; ++i) {
      ASSERT_EQ(ScreenH264_decodeFrame(bytes, 16, &out), 0);
      EXPECT_EQ(out, nullptr);
    }
    EXPECT_TRUE(queueScript().waitedUndone.empty());
    EXPECT_EQ(ScreenH264_framesInFlight(), c.freeCalls);
    // The next frame would leave no worker free: the call waits for the
    // oldest picture, one in, one out.
    ASSERT_EQ(ScreenH264_decodeFrame(bytes, 16, &out), 0);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(out[0], 1);
    EXPECT_EQ(queueScript().waitedUndone, std::vector<uint8_t>{1});
    EXPECT_EQ(ScreenH264_framesInFlight(), c.freeCalls);
    // Every frame still comes out, in order.
    ScreenH264_drainDecoder();
    EXPECT_EQ(ScreenH264_framesInFlight(), 0);
    EXPECT_TRUE(queueScript().queue.empty());
    ScreenH264_destroyDecoder();
  }
  gHeldForOrder = 0;
  ScreenH264_setLatencyBound(-1);
  ScreenH264_setIdleDrainDelay(20);
}

}  // namespace

#include "engine/core/host_glue.h"
#include "platform/main_loop.h"
#include "recording_screen.h"
#include "sdk/render/session_eagl_view.h"

namespace {

class RedrawView : public RXPSessionEAGLView {
 public:
  void redrawScreen(const void* sender, bool lossless) override { calls.push_back({sender, lossless}); }
  std::vector<std::pair<const void*, bool>> calls;
};

class RedrawScreen : public RecordingScreen {
 public:
  RXPSessionEAGLView* sessionInputView() override { return &view; }
  bool isVideoOutActive() const override { return videoOut; }
  void updateVideoOut() override { ++videoOutUpdates; }
  RedrawView view;
  bool videoOut = true;
  int videoOutUpdates = 0;
};

TEST(H264GlueRedraw, OnlyTheCurrentSessionScreenIsRedrawnOnTheMainLoop) {
  RedrawScreen screen, other;
  Engine_setSessionController(&screen);
  RedrawSessionScreen(nullptr, 1);
  RedrawSessionScreen(&other, 1);
  platform::MainLoop::main().runPending();
  EXPECT_TRUE(other.view.calls.empty());
  EXPECT_EQ(other.videoOutUpdates, 0);

  RedrawSessionScreen(&screen, 1);
  EXPECT_EQ(screen.videoOutUpdates, 1);  // on the calling thread
  EXPECT_TRUE(screen.view.calls.empty());
  platform::MainLoop::main().runPending();
  ASSERT_EQ(screen.view.calls.size(), 1u);
  EXPECT_EQ(screen.view.calls[0].first, nullptr);
  EXPECT_TRUE(screen.view.calls[0].second);
  screen.videoOut = false;
  RedrawSessionScreen(&screen, 0);
  platform::MainLoop::main().runPending();
  EXPECT_EQ(screen.videoOutUpdates, 1);
  ASSERT_EQ(screen.view.calls.size(), 2u);
  EXPECT_FALSE(screen.view.calls[1].second);
  Engine_setSessionController(nullptr);
}

}  // namespace
