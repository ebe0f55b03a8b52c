// The clipboard driver's wire against a recording winstation driver: one
// table of cases, each a script of host packets (whole or in pieces) and
// what the driver must send back or hand to the bridge.

#include <functional>

#include "clip_fixture.h"
#include "platform/image.h"

namespace cliptest {
namespace {

namespace th = testhost::clip;

// One row of the table. run takes the fixture by reference from outside the class, so a case can
// use only the public members of ClipTest. An ASSERT_ that fails inside run returns from that
// lambda and so ends the case.
struct WireCase {
  const char* name;
  std::function<void(ClipTest&)> run;
};

// The answer expected to an init request: a 4 byte head, the version, then two 32 bit fields, 14
// bytes in all.
Bytes initReply(uint16_t version) {
  Bytes b = head(2, 0);
  put16(b, version);
  put32(b, 1020);
  put32(b, 0);
  return b;
}

// Letters that repeat every 26 bytes. 1020 is 39 * 26 + 6, so a full piece that is lost or doubled
// shifts the letters after it and shows up when the text is compared.
Bytes textOf(size_t n) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = uint8_t('a' + i % 26);
  return b;
}

// A bitmap header of 8 bits and no used-colour count: 256 colours.
Bytes bitmapHeader(int32_t w, int32_t h, uint16_t bits) {
  // Only the first 16 bytes are written by hand. The resize zeroes the other 24, and the colour
  // count is among them.
  Bytes b;
  put32(b, 40);
  put32(b, uint32_t(w));
  put32(b, uint32_t(h));
  put16(b, 1);
  put16(b, bits);
  b.resize(40, 0);
  return b;
}

const WireCase kCases[] = {
    {"InitV1IsReadyAtOnce",
     [](ClipTest& t) {
       ASSERT_EQ(t.open(), 0);
       t.arrive(th::InitRequest(1, 1));
       EXPECT_EQ(t.drain(), std::vector<Bytes>{initReply(1)});
       EXPECT_TRUE(Clip_driverView().initialised);
       EXPECT_TRUE(Clip_bridgeView().ready);
     }},
    {"InitV2WaitsForTheRegistration",
     [](ClipTest& t) {
       ASSERT_EQ(t.open(), 0);
       t.arrive(th::InitRequest(2, 5));
       EXPECT_EQ(t.drain(), std::vector<Bytes>{initReply(2)});
       EXPECT_FALSE(Clip_driverView().initialised);
       // At version 2 the reply alone does not open the channel. This list comes before any
       // registration, so nothing in it may be recorded as offered.
       t.arrive(notifyList({CF_TEXT}));
       EXPECT_EQ(Clip_bridgeView().offered, 0);
     }},
    {"InitV3IsNotAnsweredAndPlaceIsRefused",
     [](ClipTest& t) {
       ASSERT_EQ(t.open(), 0);
       t.arrive(th::InitRequest(3, 3));
       // A lowest version of 3 is above what the driver speaks, so it stays silent and the
       // placement that follows must leave the bridge untouched.
       EXPECT_TRUE(t.drain().empty());
       t.arrive(notifyList({CF_UNICODETEXT}));
       EXPECT_EQ(Clip_bridgeView().offered, 0);
       EXPECT_FALSE(Clip_bridgeView().hostHasNew);
     }},
    {"RegistrationReplyIs22BytesWithOnlyRichTextFormat",
     [](ClipTest& t) {
       ASSERT_EQ(t.open(), 0);
       t.arrive(th::InitRequest(1, 2));
       t.drain();
       t.arrive(th::RegisterFormatRequest({{0xC0A1, "Rich Text Format"}, {0xC0A2, "HTML Format"}}));
       Bytes want = head(9, 0);
       put16(want, 0xC0A1);
       put32(want, 0);
       // Four bytes of head, two of format code and four of length make 10; the resize adds 12
       // zero bytes to reach 22. The code for HTML Format is not sent back.
       want.resize(22, 0);
       EXPECT_EQ(t.drain(), std::vector<Bytes>{want});
       EXPECT_EQ(Clip_bridgeView().rtfCode, 0xC0A1u);
       EXPECT_TRUE(Clip_bridgeView().ready);
       // A second registration is refused.
       t.arrive(th::RegisterFormatRequest({{0xC0B0, "Rich Text Format"}}));
       // No reply goes out and the first code stays in force, so a late registration cannot change
       // what rtfCode means in the middle of a session.
       EXPECT_TRUE(t.drain().empty());
       EXPECT_EQ(Clip_bridgeView().rtfCode, 0xC0A1u);
     }},
    {"Place3000BytesInThreePiecesIsOfferedOnce",
     [](ClipTest& t) {
       t.openReady();
       t.hostOffers({CF_TEXT});
       ASSERT_EQ(t.drain(), std::vector<Bytes>{th::RenderRequest(CF_TEXT)});
       // 2990 bytes of text, 6 of entry header and 4 of packet head give the 3000 byte packet.
       Bytes body = textOf(2990);
       Bytes place = head(3, 0);
       entry(place, CF_TEXT, body);
       ASSERT_EQ(place.size(), 3000u);
       t.arriveInPieces(place, {1020});
       EXPECT_TRUE(Clip_driverView().reassembling);
       // 3000 - 1020 = 1980 bytes are still to come. The next two pieces, 1020 and 960, use that
       // up exactly.
       EXPECT_EQ(Clip_driverView().missing, 1980u);
       t.arriveInPieces(Bytes(place.begin() + 1020, place.end()), {1020});
       EXPECT_TRUE(Clip_driverView().reassembling);
       t.arriveInPieces(Bytes(place.begin() + 2040, place.end()), {960});
       EXPECT_FALSE(Clip_driverView().reassembling);
       EXPECT_EQ(t.pasteboardText(), text(body));
       EXPECT_EQ(Clip_bridgeView().pendingText, 0u);
     }},
    {"APieceLongerThanTheRestIsCut",
     [](ClipTest& t) {
       t.openReady();
       t.hostOffers({CF_TEXT});
       t.drain();
       Bytes body = textOf(1490);
       Bytes reply = th::RenderReply(CF_TEXT, body);
       t.arriveInPieces(reply, {1020});
       // The reply is 10 + 1490 = 1500 bytes, so 480 remain after the first piece. The 120 added Z
       // bytes make this piece 600 long, and none of them may reach the pasteboard.
       Bytes rest(reply.begin() + 1020, reply.end());
       rest.resize(rest.size() + 120, 'Z');
       t.arrive(rest);
       EXPECT_FALSE(Clip_driverView().reassembling);
       EXPECT_EQ(t.pasteboardText(), text(body));
       // The next packet starts clean.
       t.arrive(notifyList({CF_UNICODETEXT}));
       EXPECT_EQ(Clip_bridgeView().offered, 0x0008);
     }},
    {"TextIsTakenOverOemText",
     [](ClipTest& t) {
       t.openReady();
       // OEM text is listed first on purpose: the choice must come from the preference for CF_TEXT
       // and not from the order of the list.
       t.arrive(notifyList({CF_OEMTEXT, CF_TEXT}));
       EXPECT_EQ(Clip_bridgeView().offered, 0x0001);
       EXPECT_EQ(Clip_bridgeView().textToRequest, uint32_t(CF_TEXT));
       t.arrive(notifyList({CF_OEMTEXT}));
       // The new list replaces the old one. If offers added up, bit 0x0001 would still be set
       // here.
       EXPECT_EQ(Clip_bridgeView().offered, 0x0002);
     }},
    {"HeaderOnlyBitmapAsksForTheMetafile",
     [](ClipTest& t) {
       t.openReady();
       t.hostOffers({CF_BITMAP});
       ASSERT_EQ(t.drain(), std::vector<Bytes>{th::RenderRequest(CF_BITMAP)});
       Bytes bitmap = bitmapHeader(4, 4, 8);
       // Header and palette make 40 + 1024 = 1064 bytes and no pixel follows, though a 4 by 4
       // picture at 8 bits needs 16 bytes of them.
       bitmap.resize(40 + 4 * 256, 0);
       t.arrive(th::RenderReply(CF_BITMAP, bitmap));
       EXPECT_EQ(t.drain(), std::vector<Bytes>{th::RenderRequest(CF_METAFILEPICT)});
       EXPECT_FALSE(platform::Pasteboard::general()->containsType(kScrapPictureType));
     }},
    {"MetafilesOfOneBitmapAreTakenAndOfTwoRefused",
     [](ClipTest& t) {
       testsupport::TempDir dir;
       makeFixtures("wmf", dir.path());
       for (const char* name : {"one.wmf", "two.wmf"}) {
         // An outside reader has to accept both files first, so that a refusal further down is due
         // to the driver's own rule and not to a malformed fixture.
         std::string cmd = "wmf2svg -o " + (dir / (std::string(name) + ".svg")).string() + " " +
                           (dir / name).string() + " >/dev/null 2>&1";
         ASSERT_EQ(std::system(cmd.c_str()), 0) << "wmf2svg refused " << name;
       }
       t.openReady();
       t.hostOffers({CF_BITMAP});
       t.drain();
       t.arrive(th::RenderReply(CF_METAFILEPICT, readFile(dir / "two.wmf")));
       EXPECT_FALSE(platform::Pasteboard::general()->containsType(kScrapPictureType));
       // The refused metafile must leave the request pending; that is what lets the one.wmf reply
       // below still be accepted.
       EXPECT_EQ(Clip_bridgeView().pendingPicture, uint32_t(CF_BITMAP));
       t.arrive(th::RenderReply(CF_METAFILEPICT, readFile(dir / "one.wmf")));
       auto png = platform::Pasteboard::general()->dataForType(kScrapPictureType);
       ASSERT_TRUE(png);
       auto shown = platform::Image::decodePng(*png);
       // The picture is compared as decoded pixels, since the pasteboard holds a PNG and the
       // fixture is a DIB, whose bytes could never match.
       Bytes dib = readFile(dir / "one.dib");
       auto want = Clip_decodeDib(dib.data(), dib.size());
       ASSERT_TRUE(shown && want);
       EXPECT_EQ(shown->width, 8);
       EXPECT_EQ(shown->rgba, want->rgba);
     }},
    {"A5000BytePacketLeavesAsFiveChunksInOnePoll",
     [](ClipTest& t) {
       t.openReady();
       // 10 bytes of headers and 4990 of text make 5000: four chunks of 1020 are 4080, and the
       // last carries 920. The text buffer is a temporary that is gone before the poll below.
       BaseClipNewFormatData(CF_TEXT, textOf(4990).data(), 4990);
       gWd.chunks.clear();
       EXPECT_EQ(t.poll(), 0);
       ASSERT_EQ(gWd.chunks.size(), 5u);
       for (int i = 0; i < 4; ++i) EXPECT_EQ(gWd.chunks[i].headerLength, 1020);
       EXPECT_EQ(gWd.chunks[4].headerLength, 920);
       EXPECT_EQ(Clip_driverView().queued, 0u);
       EXPECT_EQ(t.poll(), CLIENT_STATUS_NO_DATA);
     }},
    {"A12000BytePacketNeedsTwoPolls",
     [](ClipTest& t) {
       t.openReady();
       BaseClipNewFormatData(CF_TEXT, textOf(11990).data(), 11990);
       gWd.chunks.clear();
       EXPECT_EQ(t.poll(), 0);
       // One poll stops after ten chunks, 10200 bytes. The packet stays queued with 1800 left,
       // which the second poll sends as 1020 and 780.
       EXPECT_EQ(gWd.chunks.size(), 10u);
       EXPECT_EQ(Clip_driverView().queued, 1u);
       EXPECT_EQ(t.poll(), 0);
       ASSERT_EQ(gWd.chunks.size(), 12u);
       EXPECT_EQ(gWd.chunks[10].headerLength, 1020);
       EXPECT_EQ(gWd.chunks[11].headerLength, 780);
       Bytes joined;
       for (const auto& c : gWd.chunks) joined.insert(joined.end(), c.bytes.begin(), c.bytes.end());
       EXPECT_EQ(joined, th::RenderReply(CF_TEXT, textOf(11990)));
     }},
    {"AnAnnouncementThatOutgrowsThePacketBecomesNotificationOnly",
     [](ClipTest& t) {
       t.openReady();
       // The calls with 0 and 1 bracket the two formats, and a single packet has to come out for
       // both.
       BaseClipNewFormats(0);
       BaseClipNewFormatData(CF_TEXT, textOf(300).data(), 300);
       BaseClipNewFormatData(CF_DIB, nullptr, 0);
       BaseClipNewFormats(1);
       Bytes want = head(3, CLIP_NOTIFY_ONLY | CLIP_FORMAT_LIST);
       put16(want, CF_TEXT);
       // The text keeps its true length of 300 although its bytes are left out. The list is closed
       // by a 16 bit zero, which makes the packet 4 + 6 + 6 + 2 = 18 bytes.
       put32(want, 300);
       put16(want, CF_DIB);
       put32(want, 0);
       put16(want, 0);
       EXPECT_EQ(t.drain(), std::vector<Bytes>{want});
     }},
};

using ClipChannelFaults = ClipTest;

// GoogleTest finds this by argument lookup, so it has to stay in the namespace of WireCase.
// Without it a failing case would be printed as raw bytes.
void PrintTo(const WireCase& c, std::ostream* os) { *os << c.name; }

// WithParamInterface is used because ClipTest already derives from ::testing::Test; TestWithParam
// would bring in a second copy of that base.
class ClipChannel : public ClipTest, public ::testing::WithParamInterface<WireCase> {};

TEST_P(ClipChannel, Wire) { GetParam().run(*this); }

// The names become part of the test names, so each must be unique and made of letters, digits or
// underscores.
INSTANTIATE_TEST_SUITE_P(Cases, ClipChannel, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<WireCase>& i) { return std::string(i.param.name); });

// Packets a host must not send: each is traced and dropped, and the channel
// goes on with the next good packet.
TEST_F(ClipChannelFaults, BadPacketsAreDroppedAndTheChannelGoesOn) {
  openReady();
  hostOffers({CF_UNICODETEXT, CF_BITMAP});
  drain();
  // A registration whose 16 byte name has no closing zero.
  Bytes unterminated = head(8, 0);
  put16(unterminated, 0xC0A5);
  put32(unterminated, 16);
  unterminated.insert(unterminated.end(), 16, 'R');
  Bytes longEntry = head(5, 0);
  put16(longEntry, CF_UNICODETEXT);
  put32(longEntry, 0x7FFFFFF0);  // above the cap: discarded as it comes
  Bytes shortPalette = head(5, 0);
  // The palette claims 200 entries and carries none.
  entry(shortPalette, CF_PALETTE, Bytes{0, 3, 200, 0});
  Bytes shortBitmap = th::RenderReply(CF_BITMAP, Bytes(12, 1));
  Bytes hugeBitmap = th::RenderReply(CF_BITMAP, [] {
    // Width times height times four bytes is far beyond 32 bits, while only 8 bytes follow the 40
    // byte header.
    Bytes b = bitmapHeader(0x7FFFFFFF, 0x7FFFFFFF, 32);
    b.resize(48, 0);
    return b;
  }());
  // The metafile header gives a size of 0x7FFFFFFF words but is itself cut off after 10 bytes.
  Bytes wildMetafile = th::RenderReply(CF_METAFILEPICT, Bytes{1, 0, 9, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0x7F});
  Bytes oddUnicode = th::RenderReply(CF_UNICODETEXT, Bytes{'a', 0, 'b'});
  for (const Bytes& bad : {Bytes{}, Bytes{3}, head(6, 0), head(7, 0), head(1, 0), head(4, 0), unterminated,
                           shortPalette, shortBitmap, hugeBitmap, wildMetafile, oddUnicode})
    arrive(bad);
  // If a bad packet left reassembly open, the next good packet would be swallowed as its
  // continuation.
  EXPECT_FALSE(Clip_driverView().reassembling);
  EXPECT_EQ(pasteboardText(), "<none>");

  // This one is kept out of the loop because it swallows whatever comes after it. The 50 pieces
  // are 51000 bytes, a tiny part of the declared length, so flushing is still on and the test
  // resets the driver to get out of it.
  arrive(longEntry);
  EXPECT_TRUE(Clip_driverView().flushing);
  Bytes piece(1020, 0x55);
  for (int i = 0; i < 50; ++i) arrive(piece);
  EXPECT_TRUE(Clip_driverView().flushing);
  Clip_resetDriver();
  openReady();
  hostOffers({CF_UNICODETEXT});
  drain();
  arrive(th::RenderReply(CF_UNICODETEXT, th::Utf16("still here")));
  EXPECT_EQ(pasteboardText(), "still here");
}

TEST_F(ClipChannelFaults, APacketAboveTheCapIsCountedOffPieceByPiece) {
  openReady("ClipboardMaxPacketSize=4096");
  EXPECT_EQ(Clip_driverView().packetCap, 4096u);
  hostOffers({CF_TEXT});
  drain();
  Bytes reply = th::RenderReply(CF_TEXT, textOf(5000));
  // The packet is 5010 bytes against a cap of 4096. Its bytes are not kept but still counted, so
  // 5010 - 4080 = 930 are missing, and the last piece brings exactly those.
  arriveInPieces(reply, {1020, 1020, 1020, 1020});
  EXPECT_TRUE(Clip_driverView().flushing);
  EXPECT_EQ(Clip_driverView().missing, 5010u - 4 * 1020);
  arrive(Bytes(reply.begin() + 4080, reply.end()));
  EXPECT_FALSE(Clip_driverView().reassembling);
  EXPECT_EQ(pasteboardText(), "<none>");
  // The request was given up, so a waiting fetch ends.
  EXPECT_EQ(Clip_bridgeView().pendingText, 0u);
}

TEST_F(ClipChannelFaults, OpenFailsWhenTheWinstationDriverRefusesTheHook) {
  gWd.hookRc = 1001;
  EXPECT_EQ(open(), 1001);
  // Only the fake is reset, not the driver: an open that failed must leave the loaded driver able
  // to open again.
  gWd = FakeWd{};
  ASSERT_EQ(open(), 0);
  uint8_t block[48];
  std::memset(block, 0xEE, sizeof block);
  // One byte too small. The call fails and writes the needed 48 into length, which a caller can
  // use to try again.
  ModuleInfoRequest small{block, 47};
  uint16_t size = 0;
  EXPECT_EQ(ModuleCall(&link, DLLxINFO, &small, &size), CLIENT_ERROR_BUFFER_TOO_SMALL);
  EXPECT_EQ(small.length, 48);
  ModuleInfoRequest full{block, 48};
  ASSERT_EQ(ModuleCall(&link, DLLxINFO, &full, &size), 0);
  EXPECT_EQ(base::loadLe16(block), 48);
  EXPECT_EQ(block[3], 3);
  EXPECT_EQ(block[4], 2);
  EXPECT_EQ(block[5], 2);
  EXPECT_EQ(block[6], 0xEE);  // the module name stays the caller's
  // Bit 5 stands for channel 5, the number FakeWd hands out.
  EXPECT_EQ(base::loadLe32(block + 36), 1u << 5);
  EXPECT_EQ(base::loadLe16(block + 40), 0);
}

TEST_F(ClipChannelFaults, AWriteFailureDiscardsThePacketAndAFullBufferWaits) {
  openReady();
  BaseClipNewFormatData(CF_TEXT, textOf(3000).data(), 3000);
  // The packet needs three chunks, but room is granted once. The first poll returns 0 because a
  // chunk went out; the second sends nothing, reports no data and keeps the packet.
  gWd.reservesLeft = 1;
  gWd.chunks.clear();
  EXPECT_EQ(poll(), 0);
  EXPECT_EQ(gWd.chunks.size(), 1u);
  EXPECT_EQ(poll(), CLIENT_STATUS_NO_DATA);
  EXPECT_EQ(Clip_driverView().queued, 1u);
  gWd.reservesLeft = -1;
  // This 1020 is an error code that poll must hand back unchanged, not a length. Unlike a full
  // buffer, a failed write drops the packet from the queue.
  gWd.writeRc = 1020;
  EXPECT_EQ(poll(), 1020);
  EXPECT_EQ(Clip_driverView().queued, 0u);
}

}  // namespace
}  // namespace cliptest
