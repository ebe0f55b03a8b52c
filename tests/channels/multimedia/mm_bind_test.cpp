// Capability negotiation through the channel: the bind response, its media
// mask, malformed elements, the commit.

#include "mm_fixture.h"

namespace mmtest {
namespace {

// length counts the 8 header bytes too, so data holds length - 8 bytes.
struct Element {
  uint32_t length, type;
  Bytes data;
};
// Splits a bind response into its elements; false unless it is one.
bool parseBindResponse(const Bytes& p, std::vector<Element>* out) {
  // The size test comes first so that the fixed 8-byte header can be read. Its first two bytes
  // must equal the whole size, and byte 6 is the element count: {8, 0, 0x80, 0, 4, 0, 0, 0} is a
  // valid response with no elements.
  if (p.size() < 8 || base::loadLe16(p.data()) != p.size() || p[2] != 0x80 || p[3] != 0) return false;
  if (base::loadLe16(p.data() + 4) != 4) return false;
  size_t at = 8;
  for (unsigned i = 0; i < p[6]; ++i) {
    if (at + 8 > p.size()) return false;
    Element e{base::loadLe32(p.data() + at), base::loadLe32(p.data() + at + 4), {}};
    // A length under 8 would put the end of the data before its start.
    if (e.length < 8 || at + e.length > p.size()) return false;
    e.data.assign(p.begin() + long(at + 8), p.begin() + long(at + e.length));
    out->push_back(e);
    at += e.length;
  }
  // Bytes left after the last counted element make the response invalid.
  return at == p.size();
}

TEST(MmBind, ElementsZeroOneTwoFiveSixSevenGiveThe68ByteResponse) {
  Channel ch;
  gWd = FakeWd{};
  ASSERT_EQ(ch.open(), 0);
  ch.arrive(packet(0, bindBody({{0, le32(5)},
                                {1, le32(3)},
                                {2, {}},
                                {5, {1}},
                                {6, {1, 1}},
                                {7, {1}},
                                {3, {1}}})));  // type 3 is not the client's: skipped, not counted
  auto sent = ch.drain();
  ASSERT_EQ(sent.size(), 1u);
  // 8 bytes of header plus 12 + 12 + 8 + 9 + 10 + 9 for the six elements.
  EXPECT_EQ(sent[0].size(), 68u);
  std::vector<Element> e;
  ASSERT_TRUE(parseBindResponse(sent[0], &e));
  ASSERT_EQ(e.size(), 6u);
  const uint32_t types[] = {0, 1, 2, 5, 6, 7};
  const uint32_t lengths[] = {12, 12, 8, 9, 10, 9};
  for (size_t i = 0; i < 6; ++i) {
    EXPECT_EQ(e[i].type, types[i]);
    EXPECT_EQ(e[i].length, lengths[i]);
  }
  EXPECT_EQ(base::loadLe32(e[0].data.data()), 10u);          // the setting's default
  EXPECT_EQ(base::loadLe32(e[1].data.data()), 0xFFFFFFFDu);  // video (type 6 present), no client audio
  // Types 5, 6 and 7 come back with the request's data size but zeros where it sent ones.
  EXPECT_EQ(e[3].data, Bytes{0});
  EXPECT_EQ(e[4].data, (Bytes{0, 0}));
  EXPECT_EQ(e[5].data, Bytes{0});
  EXPECT_EQ(ch.inst()->fatalError, 0);
}

TEST(MmBind, WithoutMulticastNeitherVideoNorAudioAndACommitSetsBufferAndFlowControl) {
  Channel ch;
  gWd = FakeWd{};
  ASSERT_EQ(ch.open(), 0);
  ch.arrive(packet(0, bindBody({{1, le32(3)}})));
  auto sent = ch.drain();
  ASSERT_EQ(sent.size(), 1u);
  std::vector<Element> e;
  ASSERT_TRUE(parseBindResponse(sent[0], &e));
  // Bits 0 and 1 are both clear; with type 6 in the request, as in the test above, bit 0 was set.
  EXPECT_EQ(base::loadLe32(e[0].data.data()), 0xFFFFFFFCu);

  // Only unknown types: an empty response is still sent.
  ch.arrive(packet(0, bindBody({{3, {1}}})));
  sent = ch.drain();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0], (Bytes{8, 0, 0x80, 0, 4, 0, 0, 0}));

  EXPECT_EQ(ch.inst()->useV3FlowControl, 0u);
  // Code 1 is the commit. Its 30 comes back in the next bind response although that request
  // carries 0, which shows the value was kept from here.
  ch.arrive(packet(1, bindBody({{0, le32(30)}, {5, {1}}})));
  EXPECT_EQ(ch.inst()->useV3FlowControl, 1u);
  ch.arrive(packet(0, bindBody({{0, le32(0)}})));
  sent = ch.drain();
  ASSERT_EQ(sent.size(), 1u);
  // parseBindResponse appends, so without this e[0] would still be the first response's element.
  e.clear();
  ASSERT_TRUE(parseBindResponse(sent[0], &e));
  EXPECT_EQ(base::loadLe32(e[0].data.data()), 30u);
  EXPECT_EQ(ch.inst()->fatalError, 0);
}

TEST(MmBind, AnElementShorterThanItsHeaderEndsTheRequestAsMalformed) {
  for (uint32_t length : {0u, 1u, 7u}) {
    for (uint32_t type : {0u, 3u, 9u}) {
      SCOPED_TRACE(testing::Message() << "length " << length << " type " << type);
      // The body's own length, 4, then a count of 2. The second element is well formed, yet
      // nothing is written: one bad element spoils the whole request.
      Bytes body{4, 0, 2, 0};
      base::ByteWriter w(body);
      w.le32(length);
      w.le32(type);
      w.le32(0);
      element(body, 0, le32(1));
      {
        // The inner scope ends this channel before the one for the commit is opened.
        Channel ch;
        gWd = FakeWd{};
        ASSERT_EQ(ch.open(), 0);
        ch.arrive(packet(0, body));  // once looped for ever
        EXPECT_EQ(ch.poll(), MMVD_EXTENDED_BIND);
        EXPECT_TRUE(gWd.written.empty());
      }
      // A malformed commit is dropped.
      Channel ch;
      gWd = FakeWd{};
      ASSERT_EQ(ch.open(), 0);
      // Unlike the bind request, the same bad body leaves no fatal error here.
      ch.arrive(packet(1, body));
      EXPECT_EQ(ch.poll(), MMVD_NOTHING_TO_DO);
      EXPECT_EQ(ch.inst()->fatalError, 0);
    }
  }
  // Zero elements.
  Channel ch;
  // A count of zero is refused, whereas the single unknown element in the test above still got an
  // empty response.
  gWd = FakeWd{};
  ASSERT_EQ(ch.open(), 0);
  ch.arrive(packet(0, Bytes{4, 0, 0, 0}));
  EXPECT_EQ(ch.poll(), MMVD_EXTENDED_BIND);
}

}  // namespace
}  // namespace mmtest
