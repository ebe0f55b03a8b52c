// Stream contexts and their samples through the channel: creation answers,
// the free-space rule, malformed properties, split transmits.

#include "channels/multimedia/hls/orv_av_writer.h"
#include "mm_fixture.h"

namespace mmtest {
namespace {

// Members are torn down in reverse, so the factory takes its maker away before the channel closes
// the driver. The factory is already installed when the constructor body opens the channel, and
// gWd is reset first because open reads the channel number and write limit from it.
struct Session {
  Channel ch;
  RecordingFactory factory;
  Session() {
    gWd = FakeWd{};
    EXPECT_EQ(ch.open(), 0);
    // Reports 2^40 bytes free, so a create is not refused for space unless a test replaces the
    // probe.
    OrvDiskMgr::setProbe([] { return uint64_t(1) << 40; });
  }
  ~Session() { OrvDiskMgr::setProbe(nullptr); }
  // The one create-context response the request produced.
  CreateResponse create(const Bytes& body) {
    // On a wrong packet count or a failed parse the result stays all zero, and a zero status reads
    // as success. The failed expectation is then what tells the two apart.
    ch.arrive(packet(2, body));
    auto sent = ch.drain();
    CreateResponse r;
    EXPECT_EQ(sent.size(), 1u);
    if (sent.size() == 1) { EXPECT_TRUE(parseCreateResponse(sent[0], &r)); }
    return r;
  }
};

TEST(MmContexts, H264CreatesAnswerByTheFreeSpaceAndStayRegistered) {
  // The limit is 314572800 bytes, 300 * 1024 * 1024, and it is inclusive: exactly that much is
  // accepted, one byte less is answered 0x80004004.
  const struct {
    uint64_t free;
    uint32_t status;
  } cases[] = {{314572800, 0}, {uint64_t(1) << 40, 0}, {314572799, 0x80004004}, {0, 0x80004004}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.free);
    Session s;
    // Replaces the probe the Session constructor set. The lambda holds c by reference, which
    // outlives it because the Session destructor clears the probe at the end of each round.
    OrvDiskMgr::setProbe([&] { return c.free; });
    CreateResponse r = s.create(createBody(1, 2, 40, {{1, h264Type()}, {0, Bytes(16, 1)}, {4, le32(3)}}));
    EXPECT_EQ(r.major, 1u);
    EXPECT_EQ(r.minor, 2u);
    EXPECT_EQ(r.status, c.status);
    // The request carried 40, so the answer's queue value is not an echo of it.
    EXPECT_EQ(r.queue, 30u);
    // Checked for the refused cases as well: lack of space denies the handler but leaves the
    // context findable.
    EXPECT_NE(COrvSessionManager_FindContext(s.ch.inst()->sessionManager, 1, 2), nullptr);
    EXPECT_EQ(s.factory.last != nullptr, c.status == 0) << "a handler only for an accepted stream";
  }
}

TEST(MmContexts, TheSecondStreamOfAContextJoinsItsHandlerAndDestroyRemovesThem) {
  Session s;
  EXPECT_EQ(s.create(createBody(1, 2, 8, {{1, h264Type()}})).status, 0u);
  auto handler = s.factory.last;
  ASSERT_NE(handler, nullptr);
  EXPECT_EQ(s.create(createBody(1, 3, 8, {{1, aacType()}})).status, 0u);
  // The same pointer means the maker did not run again for minor 3. In the list below, 2 was
  // recorded by the maker itself and 3 came through addStream.
  EXPECT_EQ(s.factory.last, handler);
  EXPECT_EQ(handler->streamsAdded, (std::vector<uint32_t>{2, 3}));
  // The same handles again.
  EXPECT_EQ(s.create(createBody(1, 3, 8, {{1, aacType()}})).status, 0x80004004u);
  // The refused duplicate neither added a context nor replaced the one already there.
  EXPECT_EQ(s.ch.manager()->contextCount(), 2u);
  Bytes destroy;
  base::ByteWriter(destroy).le32(1);
  base::ByteWriter(destroy).le32(2);
  s.ch.arrive(packet(4, destroy));
  EXPECT_EQ(handler->streamsDestroyed, (std::vector<uint32_t>{2}));
  // Minor 3 still belongs to context 1, so the handler has to outlive the removal of minor 2.
  EXPECT_NE(s.ch.manager()->handlerOf(1), nullptr);
  // ByteWriter appends, so without the clear the old handles would still lead the body.
  destroy.clear();
  base::ByteWriter(destroy).le32(0);
  base::ByteWriter(destroy).le32(9);
  s.ch.arrive(packet(4, destroy));  // a zero handle: everything
  EXPECT_EQ(s.ch.manager()->contextCount(), 0u);
  EXPECT_EQ(s.ch.manager()->handlerOf(1), nullptr);
  EXPECT_EQ(s.ch.poll(), MMVD_NOTHING_TO_DO);
}

TEST(MmContexts, RequestsTheClientCannotRenderAreAbortedAndMalformedOnesToo) {
  Bytes vih(88, 0);
  const _DADAZ_GUID h264 = DadazSubtype(DadazFourCC('H', '2', '6', '4'));
  // The short cases sit one byte under a size the parser needs: 63 against the 64-byte type
  // record, 11 against 12 for a device. The format case declares 89 bytes while its element holds
  // 88.
  const struct {
    const char* what;
    std::vector<std::pair<uint32_t, Bytes>> elements;
  } cases[] = {
      {"no elements", {}},
      {"a capture device for a type it cannot capture", {{3, Bytes(12, 0)}, {1, aacType()}}},
      {"an unknown subtype", {{1, typeProperty(kDadazMajorVideo, DadazSubtype(DadazFourCC('M', 'P', '4', 'V')),
                                               kDadazFormatVideoInfo, vih)}}},
      {"a format block beyond its element", {{1, typeProperty(kDadazMajorVideo, h264, kDadazFormatVideoInfo, vih, 89)}}},
      {"a type of 63 bytes", {{1, Bytes(63, 0)}}},
      {"a device of 11 bytes", {{3, Bytes(11, 0)}}},
      {"a file name of 11 bytes", {{5, Bytes(11, 0)}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Session s;
    EXPECT_EQ(s.create(createBody(4, 5, 0, c.elements)).status, 0x80004004u);
    EXPECT_EQ(s.factory.last, nullptr);
    // A refused request is answered by status alone and must not mark the instance as failed.
    EXPECT_EQ(s.ch.inst()->fatalError, 0);
    // The channel goes on: the next request is answered.
    EXPECT_EQ(s.create(createBody(6, 7, 0, {{1, h264Type()}})).status, 0u);
  }
}

TEST(MmContexts, ARequestSplitAnywhereIsReadAsOneAndAFailedOneIsDiscardedToItsEnd) {
  Bytes body = createBody(1, 2, 4, {{0, Bytes(16, 2)}, {6, Bytes(20, 0)}, {1, h264Type()}, {4, le32(9)}});
  // The body is 240 bytes: a 16-byte header, then elements of 24, 28, 160 and 12. Steps of 7 from
  // 1 shift the cut through every alignment within a 4-byte field. At the last cut, 239, both
  // offsets coincide and the middle packet has an empty body.
  for (size_t cut = 1; cut < body.size(); cut += 7) {
    SCOPED_TRACE(cut);
    Session s;
    auto parts = split(2, body, {cut, std::min(body.size() - 1, cut + 50)});
    for (const Bytes& p : parts) s.ch.arrive(p);
    auto sent = s.ch.drain();
    ASSERT_EQ(sent.size(), 1u);
    CreateResponse r;
    ASSERT_TRUE(parseCreateResponse(sent[0], &r));
    EXPECT_EQ(r.status, 0u);
    MmaStrmContext* c = COrvSessionManager_FindContext(s.ch.inst()->sessionManager, 1, 2);
    ASSERT_NE(c, nullptr);
    // Elements are kept in request order, so index 1 is the type 6 element, which was sent with 20
    // bytes.
    ASSERT_EQ(c->Elements.size(), 4u);
    EXPECT_EQ(c->Elements[1].type, 6u);
    EXPECT_TRUE(c->Elements[1].data.empty()) << "a segment is listed without data";
    // The 64-byte type record and its 88-byte format block are kept together.
    EXPECT_EQ(c->Elements[2].data.size(), 64u + 88u);
  }
  // Three packets, the second malformed: the third is dropped and clears the flag.
  Session s;
  // The type element holds 10 bytes where the record needs 64. The header takes 16 bytes and this
  // element 18, so the cut at 30 falls 6 bytes into its data: the second packet already shows the
  // bad length, while the last 16 bytes are still to come.
  Bytes bad = createBody(1, 2, 4, {{1, Bytes(10, 0)}, {4, le32(1)}});
  auto parts = split(2, bad, {16, 30});
  s.ch.arrive(parts[0]);
  s.ch.arrive(parts[1]);
  EXPECT_EQ(s.ch.inst()->discard, 1u);
  s.ch.arrive(parts[2]);
  EXPECT_EQ(s.ch.inst()->discard, 0u);
  auto sent = s.ch.drain();
  ASSERT_EQ(sent.size(), 1u);
  CreateResponse r;
  ASSERT_TRUE(parseCreateResponse(sent[0], &r));
  EXPECT_EQ(r.status, 0x80004004u);
  // Handles 1 and 2 are free again. Had the malformed request left a context behind, this would be
  // refused as a duplicate.
  EXPECT_EQ(s.create(createBody(1, 2, 0, {{1, h264Type()}})).status, 0u);
}

TEST(MmContexts, ASplitTwoSampleTransmitIsDeliveredOnceEach) {
  Bytes a(700), b(300);
  for (size_t i = 0; i < a.size(); ++i) a[i] = uint8_t(i);
  for (size_t i = 0; i < b.size(); ++i) b[i] = uint8_t(255 - i);
  // The elements end at 752, 764, 804 and 1144, after a 12-byte header. The third is a sample
  // record with no data, which must not reach the handler.
  Bytes body = transmitBody(1, 2, {{0, a, 0, 10}, {1, {}, 77, 0}, {0, {}, 0, 15}, {0, b, 0, 20}});
  // The cuts hit the header (5), its end (12), an element's length field (13, 14), the end of the
  // element header and of the sample record (20, 52), the last data byte and the element boundary
  // (751, 752), the empty sample's record (790, 800) and the final byte.
  const std::vector<std::vector<size_t>> cuts = {{}, {5}, {12}, {13, 14}, {20, 52}, {100, 800}, {751, 752, 790},
                                                  {body.size() - 1}};
  for (const auto& c : cuts) {
    SCOPED_TRACE(c.empty() ? 0 : c[0]);
    Session s;
    ASSERT_EQ(s.create(createBody(1, 2, 0, {{1, h264Type()}})).status, 0u);
    auto h = s.factory.last;
    // The second round shows that the parser starts afresh after a complete command.
    for (int round = 0; round < 2; ++round)
      for (const Bytes& p : split(5, body, c)) s.ch.arrive(p);
    ASSERT_EQ(h->samples.size(), 4u) << "two samples, twice; the empty one never";
    EXPECT_EQ(h->samples[0].second, a);
    EXPECT_EQ(h->samples[1].second, b);
    EXPECT_EQ(h->samples[2].second, a);
    EXPECT_EQ(h->references, (std::vector<uint32_t>{77, 77}));
    EXPECT_EQ(s.ch.inst()->fatalError, 0);
  }
}

TEST(MmContexts, AnUnknownSampleElementIsSkippedAndLaterTransmitsArrive) {
  Session s;
  ASSERT_EQ(s.create(createBody(1, 2, 0, {{1, h264Type()}})).status, 0u);
  auto h = s.factory.last;
  // Type 9 is no sample: it once stuck the parser for the rest of the session.
  s.ch.arrive(packet(5, transmitBody(1, 2, {{9, Bytes(5, 1)}, {0, Bytes(3, 4)}})));
  s.ch.arrive(packet(5, transmitBody(1, 2, {{0, Bytes(2, 5)}})));
  ASSERT_EQ(h->samples.size(), 2u);
  EXPECT_EQ(h->samples[0].second, Bytes(3, 4));
  EXPECT_EQ(h->samples[1].second, Bytes(2, 5));
  // An element too short to be one drops the command; the next one arrives.
  Bytes broken = transmitBody(1, 2, {{0, Bytes(1, 1)}});
  // Offset 12 is the first element's length and 16 its type. A length of 4 is less than the 8-byte
  // element header itself, so there is no next element to step to.
  base::storeLe32(broken.data() + 12, 4);
  base::storeLe32(broken.data() + 16, 9);
  s.ch.arrive(packet(5, broken));
  s.ch.arrive(packet(5, transmitBody(1, 2, {{0, Bytes(6, 6)}})));
  ASSERT_EQ(h->samples.size(), 3u);
  EXPECT_EQ(h->samples[2].second, Bytes(6, 6));
  // A transmit for a context nobody knows is dropped by the manager.
  s.ch.arrive(packet(5, transmitBody(8, 8, {{0, Bytes(6, 6)}})));
  EXPECT_EQ(h->samples.size(), 3u);
  EXPECT_EQ(s.ch.inst()->fatalError, 0);
}

TEST(MmContexts, RenderedContextsGoToTheStreamWriter) {
  // No RecordingFactory is installed here, so the context gets its regular handler, which the cast
  // below expects to be an OrvAVWriter.
  Channel ch;
  gWd = FakeWd{};
  ASSERT_EQ(ch.open(), 0);
  OrvDiskMgr::setProbe([] { return uint64_t(1) << 40; });
  ch.arrive(packet(2, createBody(1, 2, 0, {{1, h264Type()}})));
  auto sent = ch.drain();
  CreateResponse r;
  ASSERT_EQ(sent.size(), 1u);
  ASSERT_TRUE(parseCreateResponse(sent[0], &r));
  EXPECT_EQ(r.status, 0u);
  auto writer = std::dynamic_pointer_cast<OrvAVWriter>(ch.manager()->handlerOf(1));
  ASSERT_NE(writer, nullptr);
  ASSERT_EQ(writer->streamCount(), 1u);
  ch.arrive(packet(5, transmitBody(1, 2, {{0, Bytes(100, 1)}, {0, Bytes(50, 2)}})));
  // Drained before the counter is read, so that both transmitted samples have been taken up.
  writer->drain();
  // The stream is looked up by its minor id, 2, although it is the only one.
  EXPECT_EQ(writer->stream(2)->m_nSampleID.load(), 2);
  EXPECT_FALSE(writer->movieDirectory().empty());
  // Acknowledged as they play: nothing plays here.
  EXPECT_TRUE(ch.drain().empty());
  OrvDiskMgr::setProbe(nullptr);
}

}  // namespace
}  // namespace mmtest
