// The wire format and the driver's outbound path: fragmentation, one packet
// per poll, refused writes, the module record and the name tables.

#include "mm_fixture.h"

#include "channels/multimedia/quava_log.h"

namespace mmtest {
namespace {

// Drives an opened channel against a fake engine, gWd, and compares the bytes that come out with
// lengths and offsets worked out by hand. The client calls only queue packets; polling hands them
// to gWd, and the tests strip the packet headers and join the rest to get the payload back. gWd is
// shared between tests, so it is reset before open, and a limit that the channel must start with
// is set between the reset and open.
TEST(MmWire, APayloadBecomesCeilPOverMMinusFourPacketsSentOnePerPoll) {
  struct Case {
    uint32_t payload;
    uint16_t maxPacket;
  };
  // The sizes sit around multiples of M - 4: with M = 64 a packet carries 60 bytes, so 60 needs
  // one packet, 61 and 120 two, 121 three. M = 5 leaves one payload byte per packet, so 5000
  // packets.
  const Case cases[] = {{0, 64}, {1, 64}, {60, 64}, {61, 64}, {120, 64}, {121, 64}, {10052, 2048}, {5000, 5}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "P=" << c.payload << " M=" << c.maxPacket);
    Channel ch;
    gWd = FakeWd{};
    ASSERT_EQ(ch.open(), 0);
    // Set after open, so that it replaces the size open chose.
    ch.inst()->maxPacketSize = c.maxPacket;
    MmaStrmContext ctx;
    ctx.MajorContextId = 3;
    ctx.MinorContextId = 4;
    ctx.pVDInstance = ch.inst();
    // A client control write of one element whose data makes the payload P.
    std::vector<MmaElement> elements;
    // 20 bytes are overhead: 12 before the first element and 8 of element header. A smaller P
    // cannot hold an element, so the cases 0 and 1 both send the bare 12 bytes.
    if (c.payload >= 20) elements.push_back({99, Bytes(c.payload - 20, 0xA5)});
    uint32_t payload = elements.empty() ? 12 : c.payload;
    ASSERT_EQ(MMVD_Cmd_GenericWrite(&ctx, 7, elements), 0);
    size_t expected = payload == 0 ? 1 : (payload + (c.maxPacket - 4) - 1) / (c.maxPacket - 4);
    ASSERT_EQ(ch.queued(), expected);
    Bytes joined;
    for (size_t i = 0; i < expected; ++i) {
      ASSERT_EQ(ch.poll(), MMVD_NOTHING_TO_DO);
      ASSERT_EQ(gWd.written.size(), i + 1) << "one packet per poll";
      const Bytes& p = gWd.written.back();
      // The length field counts the 4-byte packet header too.
      EXPECT_EQ(base::loadLe16(p.data()), p.size());
      EXPECT_LE(p.size(), c.maxPacket);
      EXPECT_EQ(p[2], 0x87);
      // The last header byte is 1 while more packets of the same payload follow and 0 on the final
      // one.
      EXPECT_EQ(p[3], i + 1 < expected ? 1 : 0);
      joined.insert(joined.end(), p.begin() + 4, p.end());
    }
    // Polling an empty queue gives the same result as a successful send, so only the count of
    // written packets tells them apart.
    EXPECT_EQ(ch.poll(), MMVD_NOTHING_TO_DO);
    EXPECT_EQ(gWd.written.size(), expected);
    ASSERT_EQ(joined.size(), payload);
    EXPECT_EQ(base::loadLe32(joined.data()), 3u);
    EXPECT_EQ(base::loadLe32(joined.data() + 4), 4u);
    if (!elements.empty()) {
      // The element's length includes its own 8-byte header but not the 12 bytes before it: P = 60
      // gives 48, which is 8 + 40 data bytes.
      EXPECT_EQ(base::loadLe32(joined.data() + 12), c.payload - 12);
      EXPECT_EQ(joined.back(), 0xA5);
    }
  }
  // The bare packetizer: P = 0 gives one packet of its header alone.
  auto chain = MMVD_BuildPacketChain(0, 64, 0x86);
  ASSERT_EQ(chain.size(), 1u);
  EXPECT_EQ(chain[0], (Bytes{4, 0, 0x86, 0}));
}

TEST(MmWire, ARefusedWriteIsOfferedAgainAndAClientFrameSplitsAsTheHostReadsIt) {
  Channel ch;
  gWd = FakeWd{};
  ASSERT_EQ(ch.open(), 0);
  EXPECT_EQ(ch.poll(), MMVD_NOTHING_TO_DO);
  MmaStrmContext ctx;
  ctx.MajorContextId = 1;
  ctx.MinorContextId = 2;
  ctx.pVDInstance = ch.inst();
  Bytes frame(10000);
  // The pattern repeats after 256 bytes and 2044 is no multiple of that, so swapped neighbouring
  // packets would not compare equal.
  for (size_t i = 0; i < frame.size(); ++i) frame[i] = uint8_t(i * 7);
  _DADAZ_MEDIA_SAMPLE s;
  s.ByteCount = uint32_t(frame.size());
  s.StartTime = 1234;
  ASSERT_EQ(MMVD_Cmd_Transmit(&ctx, s, frame.data()), 0);
  EXPECT_EQ(gWd.statusCalls, 1) << "the engine is asked to poll at once";
  ASSERT_EQ(ch.queued(), 5u);
  gWd.refuse = 1016;
  EXPECT_EQ(ch.poll(), MMVD_OUTPUT_REFUSED);
  EXPECT_EQ(ch.poll(), MMVD_OUTPUT_REFUSED);
  // A refused packet stays queued, so neither failed poll loses or duplicates data.
  EXPECT_EQ(ch.queued(), 5u);
  gWd.refuse = 0;
  auto sent = ch.drain();
  ASSERT_EQ(sent.size(), 5u);
  // The first packet spends 56 bytes on headers: 4 packet, 12 context, 8 element and 32 sample.
  // That leaves 2048 - 56 = 1992 for data, later ones hold 2044, and 10000 - 1992 - 3 * 2044 =
  // 1876 remain.
  const size_t data[] = {1992, 2044, 2044, 2044, 1876};
  Bytes joined;
  for (size_t i = 0; i < 5; ++i) {
    size_t header = i == 0 ? 56 : 4;
    EXPECT_EQ(sent[i].size(), header + data[i]);
    joined.insert(joined.end(), sent[i].begin() + long(header), sent[i].end());
  }
  EXPECT_EQ(joined, frame);
  EXPECT_EQ(base::loadLe32(sent[0].data() + 16), 10040u);  // element length
  // Offset 32 is 4 + 12 + 8, plus 8 for StartTime's place in the sample record.
  EXPECT_EQ(int64_t(base::loadLe64(sent[0].data() + 32)), 1234);
}

TEST(MmWire, TheModuleRecordAndTheNameTables) {
  Channel ch;
  gWd = FakeWd{};
  gWd.maxVcData = 1500;
  ASSERT_EQ(ch.open(), 0);
  // The filler keeps a field that was never written from passing as a plausible value.
  Bytes block(52, 0xEE);
  ModuleInfoRequest small{block.data(), 40};
  uint16_t out = 0;
  EXPECT_EQ(ch.proc(4, ch.data(), &small, &out), CLIENT_ERROR_BUFFER_TOO_SMALL);
  // The refused request comes back with the length it needs, so a caller can retry with that size.
  EXPECT_EQ(small.length, 52);
  ModuleInfoRequest full{block.data(), 52};
  ASSERT_EQ(ch.proc(4, ch.data(), &full, &out), 0);
  EXPECT_EQ(out, 8);
  EXPECT_EQ(base::loadLe16(block.data()), 52);
  EXPECT_EQ(block[3], 3);
  EXPECT_EQ(block[4], 1);
  EXPECT_EQ(block[5], 2);
  EXPECT_EQ(base::loadLe32(block.data() + 36), 1u << 7);
  // 1500 less the 4-byte packet header; the record and the instance must agree on it.
  EXPECT_EQ(base::loadLe16(block.data() + 48), 1496);
  EXPECT_EQ(ch.inst()->maxPacketSize, 1496);

  struct Name {
    int32_t status;
    const char* text;
  };
  for (const Name& n : {Name{0, "DADAZ_S_OK"}, Name{int32_t(0x80004004), "DADAZ_E_ABORT"},
                        Name{0x40002, "DADAZ_S_END_OF_STREAM"}, Name{0x12345, "(unknown)"}})
    EXPECT_STREQ(QuavaStatusName(n.status), n.text);
  EXPECT_STREQ(QuavaCommandName(12), "CMD_SEEK");
  // The fallback texts differ in case between the tables, and the comparison is case-sensitive.
  EXPECT_STREQ(QuavaCommandName(15), "(Unknown)");
  EXPECT_STREQ(QuavaControlName(14), "DADAZ_TYPE_MEDIA_CONTROL_SEEK");
  EXPECT_STREQ(QuavaPropertyName(8), "(unknown)");
  // The first character lands in the lowest byte: 'H' is 0x48 and '4' is 0x34.
  EXPECT_EQ(DadazSubtype(DadazFourCC('H', '2', '6', '4')).Data1, 0x34363248u);
  // Records cross the wire field by field.
  _DADAZ_MEDIA_SAMPLE s;
  s.TypeSpecificFlags = 1;
  s.SamplePropertyFlags = 2;
  // A negative time shows that the sign survives all 64 bits in both directions.
  s.StartTime = -3;
  s.StopTime = 4;
  s.StreamType = 5;
  s.ByteCount = 6;
  uint8_t wire[32];
  ASSERT_EQ(nuxi_out_DADAZ_MEDIA_SAMPLE(s, wire), 32u);
  EXPECT_EQ(base::loadLe64(wire + 8), uint64_t(-3));
  _DADAZ_MEDIA_SAMPLE back;
  nuxi_in_DADAZ_MEDIA_SAMPLE(wire, &back);
  EXPECT_EQ(back.StartTime, -3);
  EXPECT_EQ(back.ByteCount, 6u);
}

}  // namespace
}  // namespace mmtest
