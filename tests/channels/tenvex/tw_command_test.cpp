// Command lengths of every code, the interpreter's modes, the queue and
// frame synchronisation.

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "tw_harness.h"

using namespace twtest;

namespace {

// One command for the length walk. The bytes are the whole command, so a well-formed case expects
// an end exactly at the size of its vector, while -1 stands for a null result.
struct LengthCase {
  std::vector<uint8_t> bytes;
  int length;  // -1: malformed
  // Bytes per colour at the moment the command is met. Codes that carry a colour grow with it:
  // 0x96 with three colour bytes is 4 long, 0x99 with two is 3, and 0x9A with one is 2.
  uint8_t colourSize = 1;
};

}  // namespace

TEST(TenvexCommand, LengthsOfEveryCode) {
  // Lengths are sums of the encoded parts. 0x9C, 0x00, 0x40, 1 is the code, a one-byte pair and a
  // two-byte pair, so 4. 0xAD with count 9 needs two bytes of keep flags, one bit per object, so 4
  // as well. 0x8F and 0xC5 lie just outside the accepted codes.
  const std::vector<LengthCase> cases = {
      {{0x90, 2, 0, 0, 0, 0, 5, 0x3F, 1, 1, 1, 1, 1, 0}, 14},
      {{0x91, 1, 0x40, 9, 0xAA, 0xBB}, 6},
      {{0x91, 0, 0x00, 0x01, 1, 2, 3, 4, 5, 6}, 10},
      {{0x92}, 1}, {{0x93}, 1}, {{0x98}, 1}, {{0xBC}, 1},
      {{0x94, 0x80, 0, 0, 0, 0x00}, 6}, {{0x9C, 0x00, 0x40, 1}, 4}, {{0x9E, 0xC0, 0, 0, 0, 0, 0, 0, 0, 0x00}, 10},
      {{0x95, 0x00, 1, 2}, 4},
      {{0x96, 1, 2, 3}, 4, 3}, {{0x99, 1, 2}, 3, 2}, {{0x9A, 1}, 2, 1},
      {{0x97, 3, 0, 0, 1, 2, 0x00}, 7}, {{0x97, 0, 0, 0}, 4},
      {{0x9B, 0, 0, 0}, 4},
      {{0x9D, 7, 7, 0x00, 0x00}, 5, 2}, {{0x9F, 1, 0x00, 0x00}, 4},
      {{0xA0, 0x00, 0x00, 5, 0, 0x00}, 6}, {{0xA1, 5, 0, 0x00}, 4},
      {{0xA2, 0, 0x00, 0x00, 0x00}, 5},
      {{0xA3, 0xF0, 0x00, 0x00}, 4}, {{0xA3, 0x5A, 0x00, 0x00}, 4},
      {{0xA3, 0xCC, 0x00, 7, 0, 0x00}, 6}, {{0xA3, 0xCC, 0x04, 1, 2, 0x00}, 6},
      {{0xA3, 0xCC, 0x03, 1, 2, 3, 4, 0x00, 0x00, 0x00}, 10},
      {{0xA4, 0x00, 0x00, 1, 0x00, 1, 2, 3, 4}, 9},
      {{0xA5, 0x00, 0x00, 1, 2}, 5}, {{0xA5, 0x18, 9, 9, 0x00, 1, 2}, 7},
      {{0xA5, 0x81, 0x00, 1, 0, 0x00, 0x00, 0x00, 0x00}, 9},
      {{0xA5, 0x80, 0x00, 0, 0, 0, 0x40, 0x05}, 8}, {{0xA5, 0x80, 0x00, 0, 0, 0, 0x01}, 7},
      {{0xA6, 2, 1, 2}, 4}, {{0xA7, 0x81, 0x00}, -1}, {{0xA8, 0}, 2}, {{0xA9, 1, 9}, 3},
      {{0xAA, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 12},
      {{0xAB, 2, 1, 2, 3, 4, 5, 1, 2, 3, 4, 5}, 12},
      {{0xAC, 5, 1, 2, 3, 4, 5, 6, 7, 8}, 10},
      {{0xAD, 9, 0xFF, 0x01}, 4}, {{0xC1, 8, 0xAA}, 3},
      {{0xAE, 1, 0}, 3}, {{0xAF, 1, 0}, 3},
      {std::vector<uint8_t>(21, 0xB0), 21},
      {{0xB1, 0, 0x00, 0x00}, 4}, {{0xB2, 0}, 2}, {{0xB3, 0}, 2},
      {{0xB4, 3, 0x40, 9}, 4}, {{0xB5, 0x81, 1}, 3}, {{0xB6, 3}, 2},
      {{0xB7, 0, 0, 0, 0, 0x00, 0x00, 0x00}, 8}, {std::vector<uint8_t>(11, 0xB8), 11}, {{0xB9, 0, 0, 0, 0}, 5},
      {std::vector<uint8_t>(9, 0xBA), 9},
      {{0xBB, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 4}, 18},
      {{0xBB, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 5}, -1},
      {{0xBD, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 12},
      {{0xBE, 0}, 2}, {{0xBF, 2, 0, 0, 0}, 5}, {{0xC0, 1, 0, 0}, 3},
      {{0xC2, 1, 2, 3, 4}, 5}, {{0xC3}, 1},
      {{0xC4, 1, 2, 1, 0x00, 1, 2, 3, 4, 5, 6, 1, 7, 8, 9}, 15}, {{0xC4, 1, 0, 0, 1, 7, 8}, 7},
      {{0x8F}, -1}, {{0xC5}, -1},
      {{0x94, 0x80, 0}, -1},                       // overrun
      {{0xA6, 0x81, 0x81, 0x81, 0x81, 0x81, 0x01}, -1},  // the walk stops after five bytes
  };
  for (const auto& c : cases) {
    // The walk may write a new colour size through this pointer, so it gets a copy and the const
    // table stays as it is.
    uint8_t cs = c.colourSize;
    const uint8_t* end = TwCommandEnd(c.bytes.data(), c.bytes.data() + c.bytes.size(), &cs, nullptr);
    // A null end must be caught before the subtraction; it becomes the -1 that malformed cases
    // expect.
    int got = end ? int(end - c.bytes.data()) : -1;
    EXPECT_EQ(got, c.length) << std::hex << int(c.bytes[0]) << " case of " << std::dec << c.bytes.size() << " bytes";
  }
}

// The walk also hands back two side results: the object handle a command refers to, and a colour
// size changed by an init command met on the way.
TEST(TenvexCommand, ObjectReferencesAndEmbeddedInitChangesTheColourSize) {
  std::vector<uint8_t> a1 = {0xA1, 0x34, 0x12, 0x00};
  uint16_t ref = 0;
  uint8_t cs = 1;
  ASSERT_NE(TwCommandEnd(a1.data(), a1.data() + a1.size(), &cs, &ref), nullptr);
  EXPECT_EQ(ref, 0x1234);
  // With 0x01 after the 0xCC, two more bytes (9, 9) precede the handle. It is therefore read at
  // offset 5, low byte first: 0x78, 0x56 gives 0x5678.
  std::vector<uint8_t> a3 = {0xA3, 0xCC, 0x01, 9, 9, 0x78, 0x56, 0x00};
  ASSERT_NE(TwCommandEnd(a3.data(), a3.data() + a3.size(), &cs, &ref), nullptr);
  EXPECT_EQ(ref, 0x5678);
  std::vector<uint8_t> init = {0x90, 2, 0, 0, 0, 0, 4, 0x3F, 1, 1, 1, 1, 1, 0};
  ASSERT_NE(TwCommandEnd(init.data(), init.data() + init.size(), &cs, nullptr), nullptr);
  // The size was 1 before the call. A caller that walks on with the same variable measures later
  // colours as two bytes.
  EXPECT_EQ(cs, 2);
}

TEST(TenvexCommand, ReadersAndWriters) {
  struct Signed {
    std::vector<uint8_t> b;
    int32_t x, y;
  };
  // Bit 5 of the first byte picks the axis held in its low five bits: 0x1F is -1 in x, 0x3F is -1
  // in y. With 0x40 set the other axis follows in a byte of its own, so 0x7F, 0x05 gives y = -1
  // and x = 5.
  for (const Signed& c : {Signed{{0x1F}, -1, 0}, Signed{{0x3F}, 0, -1}, Signed{{0x5F, 0xFE}, -1, -2},
                          Signed{{0x7F, 0x05}, 5, -1}}) {
    TwCommandReader r;
    TwReaderInit(&r, c.b.data(), uint32_t(c.b.size()));
    // Starting at 9 proves that the reader stores the zero axis too instead of leaving it
    // untouched.
    int32_t x = 9, y = 9;
    TwReadSignedPair(&r, &x, &y);
    EXPECT_EQ(x, c.x);
    EXPECT_EQ(y, c.y);
  }
  struct Pair {
    uint32_t x, y;
    std::vector<uint8_t> b;
  };
  // The top two bits select 1, 2, 4 or 8 bytes, and the values sit at the limits. 7 is the most
  // three bits hold; x = 256 no longer fits the single x byte of the two-byte form, nor y = 64 its
  // six bits. In the longest form 70000 is 0x11170, stored high byte first after y.
  for (const Pair& c : {Pair{7, 7, {0x3F}}, Pair{8, 0, {0x40, 0x08}}, Pair{256, 0, {0x80, 0, 1, 0}},
                        Pair{0, 64, {0x80, 0x40, 0, 0}}, Pair{70000, 1, {0xC0, 0, 0, 1, 0, 1, 0x11, 0x70}}}) {
    TwPacket p;
    p.pair(c.x, c.y);
    EXPECT_EQ(p.data(), c.b);
    TwCommandReader r;
    TwReaderInit(&r, c.b.data(), uint32_t(c.b.size()));
    uint32_t x = 0, y = 0;
    TwReadUnsignedPair(&r, &x, &y);
    EXPECT_EQ(x, c.x);
    EXPECT_EQ(y, c.y);
  }
  // Seven bits per byte, lowest group first, the top bit meaning more follows: 1 + (1 << 7) = 129.
  // Reading on at the end yields 0 and sets the overrun flag.
  const uint8_t v[] = {0x81, 0x01};
  TwCommandReader r;
  TwReaderInit(&r, v, 2);
  EXPECT_EQ(TwReadVarint(&r), 129u);
  EXPECT_EQ(TwReadByte(&r), 0);
  EXPECT_TRUE(r.overrun);
}

// Without a length for 0xC5 the start of the next command is unknown, so the object behind it is
// not stored. The object before it is kept, and the following packet starts afresh.
TEST(TenvexCommand, AMalformedCommandDropsTheRestOfItsPacketOnly) {
  DllLink link{};
  wd() = FakeWd{};
  TwChannelState* tw = openAndInit(&link);
  uint32_t before = tw->s.cache.nextHandle;
  std::vector<uint8_t> packet = object(0xA6, {1, 2, 3});
  packet.insert(packet.end(), {0xC5});
  auto after = object(0xA6, {4});
  packet.insert(packet.end(), after.begin(), after.end());
  dispatch(packet);
  EXPECT_EQ(tw->s.cache.nextHandle, before + 1);
  dispatch(object(0xA6, {5}));  // the next packet runs
  EXPECT_EQ(tw->s.cache.nextHandle, before + 2);
  closeDriver(&link);
}

TEST(TenvexCommand, StopwatchRepliesAndRefusesHighTimers) {
  DllLink link{};
  wd() = FakeWd{};
  openAndInit(&link);
  wd().sent.clear();
  // Timer numbers are 16 bits, low byte first. Timer 3 is started and then answered; 0, 1 is timer
  // 256, which gets no reply, hence one message.
  dispatch({0xAE, 3, 0, 0xAF, 3, 0, 0xAF, 0, 1});
  ASSERT_EQ(wd().sent.size(), 1u);
  EXPECT_EQ(wd().sent[0].size(), 7u);
  EXPECT_EQ(wd().sent[0][0], 20);
  EXPECT_EQ(wd().sent[0][1], 3);
  closeDriver(&link);
}

TEST(TenvexCommand, DrawingCommandsAreConsumedInStep) {
  DllLink link{};
  wd() = FakeWd{};
  TwChannelState* tw = openAndInit(&link);
  // The counter is not tied to a channel state, so tests compare against a value taken beforehand.
  uint64_t fills = TwExecutedCommandCount(0x9C);
  uint32_t before = tw->s.cache.nextHandle;
  // The object comes after three commands of 4, 1 and 3 bytes. If one of them consumed a wrong
  // number of bytes, the 0xA6 would be missed and the handle count would not rise.
  std::vector<uint8_t> packet = {0x9C, 0x00, 0x40, 1, 0x92, 0xC0, 1, 0};
  auto obj = object(0xA6, {9});
  packet.insert(packet.end(), obj.begin(), obj.end());
  packet.insert(packet.end(), {0xBE, 0x00});
  dispatch(packet);
  EXPECT_EQ(TwExecutedCommandCount(0x9C), fills + 1);
  EXPECT_EQ(tw->s.cache.nextHandle, before + 1);
  EXPECT_EQ(tw->s.frameCommands, 0u);  // the end of frame reset it
  closeDriver(&link);
}

// Follows a missing disk object through recovery: mode 3 queues everything, the 0xB0 marker moves
// to mode 4, and the resent object returns to mode 0 and drains the queue in order.
TEST(TenvexCommand, RecoveryHoldsCommandsUntilTheObjectIsResent) {
  DllLink link{};
  wd() = FakeWd{};
  TwChannelState* tw = openAndInit(&link, 100);  // disk objects from 100 bytes
  wd().sent.clear();
  uint64_t fills = TwExecutedCommandCount(0x9C);
  std::vector<uint8_t> p = {0xAC, 120, 1, 2, 3, 4, 5, 6, 7, 8, 0x9C, 0x00, 0x00};
  dispatch(p);
  EXPECT_EQ(wd().sent.back(), std::vector<uint8_t>{0x13});
  EXPECT_EQ(tw->s.mode, 3);
  EXPECT_EQ(TwExecutedCommandCount(0x9C), fills);  // held back
  EXPECT_GT(TwQueuedBytes(tw), 0u);
  // A command larger than a queue block waits as well.
  dispatch(object(0xA6, std::vector<uint8_t>(20000, 1)));
  EXPECT_GT(TwQueuedBytes(tw), 20000u);
  std::vector<uint8_t> marker(21, 0);
  marker[0] = 0xB0;
  dispatch(marker);
  EXPECT_EQ(tw->s.mode, 4);
  // Taken while the 20,000-byte object is still queued without a handle, which is why the final
  // count is two higher.
  uint32_t handles = tw->s.cache.nextHandle;
  // The size matches the 120 announced by the 0xAC command.
  dispatch(object(0xA6, std::vector<uint8_t>(120, 7)));
  EXPECT_EQ(tw->s.cache.recoveryState, 0);
  EXPECT_EQ(tw->s.mode, 0);
  EXPECT_EQ(TwExecutedCommandCount(0x9C), fills + 1);  // drawn after the resent object
  EXPECT_EQ(tw->s.cache.nextHandle, handles + 2);      // the resent object, then the queued one
  EXPECT_EQ(TwQueuedBytes(tw), 0u);
  closeDriver(&link);
}

TEST(TenvexCommand, AHostThatNeverEndsRecoveryCannotGrowTheQueueWithoutBound) {
  DllLink link{};
  wd() = FakeWd{};
  TwChannelState* tw = openAndInit(&link, 100);
  dispatch({0xAC, 120, 1, 2, 3, 4, 5, 6, 7, 8});  // a missing disk object: queuing until the marker
  ASSERT_EQ(tw->s.mode, 3);
  auto big = object(0xA6, std::vector<uint8_t>(60000, 1));
  // Up to 72,000,000 bytes are offered, so the queue limit has to end the connection before the
  // loop runs out.
  for (int i = 0; i < 1200 && wd().disconnects == 0; ++i) dispatch(big);
  EXPECT_EQ(wd().disconnects, 1);
  EXPECT_LE(TwQueuedBytes(tw), kTwQueueLimit);
  closeDriver(&link);
}

TEST(TenvexCommand, AtomicDisplayQueuesAFrameUntilItsEnd) {
  DllLink link{};
  wd() = FakeWd{};
  TwChannelState* tw = openAndInit(&link);
  tw->settings.enableAtomicDisplay = true;
  dispatch({0xBE, 0x00});  // first end of frame: no LVB, so hot-bitmap mode
  EXPECT_TRUE(tw->s.hotBitmapMode);
  uint64_t fills = TwExecutedCommandCount(0x9C);
  dispatch({0x9C, 0x00, 0x00});
  EXPECT_EQ(tw->s.mode, 1);
  EXPECT_EQ(TwExecutedCommandCount(0x9C), fills);
  // The held fill and the one in this packet both run once the end of frame arrives, so the count
  // rises by two.
  dispatch({0x9C, 0x00, 0x00, 0xBE, 0x00});
  EXPECT_EQ(TwExecutedCommandCount(0x9C), fills + 2);
  EXPECT_EQ(tw->s.mode, 0);
  closeDriver(&link);
}

TEST(TenvexCommand, DirtyRectangleModeWaitsForTheRenderersFlag) {
  DllLink link{};
  wd() = FakeWd{};
  TwChannelState* tw = openAndInit(&link);
  tw->dirtyRectMode = true;
  Tw_frame().drawn[0] = 1;
  dispatch({0xBE, 0x00});
  EXPECT_TRUE(tw->s.waitBeforeNextFrame);
  EXPECT_EQ(Tw_frame().drawn[0], 1);
  Tw_frame().dirtyCount = 5;
  dispatch({0x92});  // flag already set: no wait
  EXPECT_EQ(Tw_frame().dirtyCount, 0u);
  EXPECT_EQ(Tw_frame().drawn[0], 0);
  EXPECT_FALSE(tw->s.waitBeforeNextFrame);

  // The previous wait cleared the drawn flag, so the next command now really has to block.
  dispatch({0xBE, 0x00});
  auto start = std::chrono::steady_clock::now();
  std::thread renderer([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    Tw_signalFrameDrawn(0);
  });
  dispatch({0x92});
  auto waited = std::chrono::steady_clock::now() - start;
  renderer.join();
  EXPECT_GE(waited, std::chrono::milliseconds(140));
  // The upper bound stays below the full timeout, which shows that the signal ended the wait.
  EXPECT_LT(waited, std::chrono::milliseconds(900));
  EXPECT_FALSE(tw->s.waitBeforeNextFrame);

  // Without the renderer the wait ends after ten steps.
  dispatch({0xBE, 0x00});
  start = std::chrono::steady_clock::now();
  dispatch({0x92});
  waited = std::chrono::steady_clock::now() - start;
  EXPECT_GE(waited, std::chrono::milliseconds(950));
  closeDriver(&link);
}
