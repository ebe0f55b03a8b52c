// Control commands and what the manager sends for its handlers.

#include "mm_fixture.h"

namespace mmtest {
namespace {

// One context with two streams, video as minor 2 and audio as minor 3, sharing a single handler.
// Both create answers are drained in the constructor, so a later drain returns just what the test
// itself caused.
struct Session {
  Channel ch;
  RecordingFactory factory;
  std::shared_ptr<RecordingHandler> h;
  Session() {
    gWd = FakeWd{};
    EXPECT_EQ(ch.open(), 0);
    // Has to be in place before the creates below, since the answer and the handler depend on the
    // free space.
    OrvDiskMgr::setProbe([] { return uint64_t(1) << 40; });
    ch.arrive(packet(2, createBody(1, 2, 0, {{1, h264Type()}})));
    ch.arrive(packet(2, createBody(1, 3, 0, {{1, aacType()}})));
    EXPECT_EQ(ch.drain().size(), 2u);
    h = factory.last;
  }
  ~Session() { OrvDiskMgr::setProbe(nullptr); }
};

// Global because the callout lambda captures nothing. A test that uses it clears it first.
std::vector<_DADAZ_RECT> gPositions;
const QuavaScreenCallouts kScreen{[](int32_t l, int32_t t, int32_t r, int32_t b) { gPositions.push_back({l, t, r, b}); }};

TEST(MmControl, PauseAndSeekReachTheHandlerAsTwoAndTwelve) {
  // The body is a 12-byte header and elements of 8, 20 and 8 bytes. The cuts fall in the header
  // (10), in the length fields of the first and second elements (13, 21) and inside the seek's
  // reference (30).
  const std::vector<std::vector<size_t>> cuts = {{}, {10}, {13, 21}, {30}};
  for (const auto& c : cuts) {
    Session s;
    ASSERT_NE(s.h, nullptr);
    // A non-zero seek answer must not turn into a channel error, which the fatalError check below
    // confirms.
    s.h->seekAnswer = 0x1234;
    Bytes body = controlBody(1, 2, {{1, {}}, {14, seekData(5, 70000000)}, {0, {}}});
    for (const Bytes& p : split(6, body, c)) s.ch.arrive(p);
    // Element types are translated on the way: 1 arrives as command 2, 14 as 12 and 0 as 1, in the
    // order sent.
    ASSERT_EQ(s.h->commands.size(), 3u);
    EXPECT_EQ(s.h->commands[0].command, 2u);
    EXPECT_EQ(s.h->commands[1].command, 12u);
    EXPECT_EQ(s.h->commands[1].data, seekData(5, 70000000));
    EXPECT_EQ(s.h->commands[2].command, 1u);
    EXPECT_EQ(s.h->commands[0].minor, 2u);
    // No media queue: the record keeps no seek.
    MmaStrmContext* ctx = COrvSessionManager_FindContext(s.ch.inst()->sessionManager, 1, 2);
    EXPECT_EQ(ctx->RefIds[1], 0);
    EXPECT_EQ(ctx->SeekPos, 0u);
    EXPECT_EQ(s.ch.inst()->fatalError, 0);
  }
  // With a media queue the record keeps end of stream and seek, and the
  // seek's answer is the command's.
  Session s;
  MmaStrmContext* ctx = COrvSessionManager_FindContext(s.ch.inst()->sessionManager, 1, 2);
  int queue = 0;
  // The pointer only has to be non-null here, which is what makes the record keep the values.
  ctx->pMediaQueue = &queue;
  // The end of stream reference 41 goes to RefIds[0]. The seek's 12 bytes are split into reference
  // 42 for RefIds[1] and time 99 for SeekPos.
  s.ch.arrive(packet(6, controlBody(1, 2, {{4, le32(41)}, {14, seekData(42, 99)}})));
  EXPECT_EQ(ctx->RefIds[0], 41);
  EXPECT_EQ(ctx->RefIds[1], 42);
  EXPECT_EQ(ctx->SeekPos, 99u);
  s.h->seekAnswer = 0x77;
  std::vector<MmaElement> els{{14, seekData(1, 2)}};
  EXPECT_EQ(MMA_Control(ctx, els), 0x77u);
  // An empty element list is refused with an error, not treated as a command that did nothing.
  EXPECT_EQ(MMA_Control(ctx, {}), DADAZ_E_INVALIDARG);
}

TEST(MmControl, TheOtherElementsAndAnUnknownContextWhichIsDroppedNotFatal) {
  Session s;
  gPositions.clear();
  Quava_setScreenCallouts(&kScreen);
  // A count of 2 followed by eight 32-bit values, 36 bytes in all.
  Bytes rects = le32(2);
  for (int32_t v : {1, 2, 3, 4, 5, 6, 7, 8}) {
    Bytes x = le32(uint32_t(v));
    rects.insert(rects.end(), x.begin(), x.end());
  }
  Bytes position;
  for (int32_t v : {10, 20, 330, 260}) {
    Bytes x = le32(uint32_t(v));
    position.insert(position.end(), x.begin(), x.end());
  }
  s.ch.arrive(packet(6, controlBody(1, 3,
                                    {{2, {}}, {3, {}}, {6, position}, {7, le32(0)}, {7, rects}, {8, Bytes(6, 1)},
                                     {11, le32(5)}, {13, Bytes(16, 0)}, {20, {}}, {4, le32(9)}})));
  // Ten elements give five commands: 2, 3, 7, 7 and 4 become 3, 4, 14, 14 and 13. Type 6 goes to
  // the screen callout and the context record instead, and types 8, 11, 13 and 20 leave no command
  // at the handler.
  ASSERT_EQ(s.h->commands.size(), 5u);
  const uint32_t expected[] = {3, 4, 14, 14, 13};
  for (size_t i = 0; i < 5; ++i) EXPECT_EQ(s.h->commands[i].command, expected[i]) << i;
  EXPECT_EQ(s.h->commands[2].data, le32(0));
  EXPECT_EQ(s.h->commands[3].data, rects);
  EXPECT_EQ(s.h->commands[4].data, le32(9));
  auto clip = QuavaSessionManager::getMovieClippingRectangles(rects.data(), rects.size());
  ASSERT_EQ(clip.size(), 2u);
  // The second rectangle is the values 5, 6, 7, 8, with x first and height last.
  EXPECT_EQ(clip[1].x, 5);
  EXPECT_EQ(clip[1].height, 8);
  // A count beyond the data reads only what is there.
  EXPECT_EQ(QuavaSessionManager::getMovieClippingRectangles(rects.data(), 20).size(), 1u);
  ASSERT_EQ(gPositions.size(), 1u);
  EXPECT_EQ(gPositions[0].Right, 330);
  MmaStrmContext* ctx = COrvSessionManager_FindContext(s.ch.inst()->sessionManager, 1, 3);
  EXPECT_EQ(ctx->LastPosition.Bottom, 260);
  // The callouts are process-wide, so they are taken back for the tests that follow.
  Quava_setScreenCallouts(nullptr);

  size_t before = s.h->commands.size();
  s.ch.arrive(packet(6, controlBody(9, 9, {{1, {}}})));
  // The 32-byte body is cut inside its element's length field, so the second packet too has to be
  // dropped for the unknown context.
  auto parts = split(6, controlBody(9, 10, {{14, seekData(1, 1)}}), {14});
  for (const Bytes& p : parts) s.ch.arrive(p);
  EXPECT_EQ(s.ch.poll(), MMVD_NOTHING_TO_DO) << "no longer fatal 1001";
  EXPECT_EQ(s.h->commands.size(), before);
  // The channel goes on.
  s.ch.arrive(packet(6, controlBody(1, 2, {{1, {}}})));
  EXPECT_EQ(s.h->commands.size(), before + 1);

  // Rectangles that do not fit their element end the command and the channel.
  Bytes tooMany = le32(3);
  tooMany.resize(20);
  s.ch.arrive(packet(6, controlBody(1, 2, {{7, tooMany}})));
  EXPECT_EQ(s.ch.poll(), CLIENT_ERROR_NO_MEMORY);
}

TEST(MmControl, SendEOSQueuesTheSixteenByteStatusPackets) {
  Session s;
  // Only queues the packets, one for each stream of the context; the drain below sends them.
  EXPECT_EQ(s.ch.manager()->sendEOS(1), 0);
  EXPECT_EQ(s.ch.manager()->sendEOS(5), 0);  // no such context: nothing
  auto sent = s.ch.drain();
  ASSERT_EQ(sent.size(), 2u);
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(sent[i].size(), 16u);
    EXPECT_EQ(base::loadLe16(sent[i].data()), 16);
    EXPECT_EQ(sent[i][2], 0x82);
    EXPECT_EQ(base::loadLe32(sent[i].data() + 4), 1u);
    // Minor ids 2 and 3, in the order the streams were created.
    EXPECT_EQ(base::loadLe32(sent[i].data() + 8), 2u + i);
    EXPECT_EQ(base::loadLe32(sent[i].data() + 12), 0x00040002u);
  }
  // The acknowledgement of a played sample: 40 bytes, command 0x87.
  MmaStrmContext* ctx = COrvSessionManager_FindContext(s.ch.inst()->sessionManager, 1, 2);
  ASSERT_EQ(MMVD_Cmd_SendSampleAck(ctx, 152, 0, 0), 0);
  sent = s.ch.drain();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].size(), 40u);
  EXPECT_EQ(sent[0][2], 0x87);
  EXPECT_EQ(base::loadLe32(sent[0].data() + 20), 13u);
  EXPECT_EQ(base::loadLe64(sent[0].data() + 24), 152u);
}

}  // namespace
}  // namespace mmtest
