// The client-drive channel driver against a recording winstation driver:
// settings at open, the capability block, the reply ring and its poll, the
// write hook's life, close.

#include "cdm_vd_fixture.h"

namespace cdmtest {
namespace {

using CdmDriver = CdmVdTest;

TEST_F(CdmDriver, OpenSizesTheRingAndAnnouncesTheCapabilityBlock) {
  ASSERT_EQ(open(), 0);
  EXPECT_EQ(mask, 1u << 6);
  const CdmTransport* t = CdmDriverState().transport;
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->ring.storage.size(), 286608u + 1) << "5000 x (62500 / 4116 + 3) + 192 KiB";
  EXPECT_EQ(t->capacity, 5000u);

  uint8_t block[80];
  std::memset(block, 0xAA, sizeof block);
  ModuleInfoRequest small{block, 71};
  uint16_t size = 0;
  EXPECT_EQ(call(4, &small, &size), CLIENT_ERROR_BUFFER_TOO_SMALL);
  EXPECT_EQ(small.length, 72);
  ModuleInfoRequest request{block, sizeof block};
  ASSERT_EQ(call(4, &request, &size), 0);
  EXPECT_EQ(request.length, 72);
  struct Field {
    int at, width;
    uint32_t value;
  } fields[] = {{0, 2, 72},    {3, 1, 3},     {4, 1, 1},  {5, 1, 5},   {36, 4, 1u << 6}, {40, 1, 0},
                {41, 1, 3},    {44, 2, 62500}, {46, 2, 4116}, {48, 2, 4}, {50, 2, 68},    {52, 2, 0},
                {54, 2, 600},  {56, 2, 0},    {58, 2, 0}, {62, 2, 0},  {64, 2, 0},       {68, 1, 'C'},
                {69, 1, 0},    {70, 2, 34},
                // The module-header bytes the engine fills stay as given.
                {2, 1, 0xAA}, {6, 1, 0xAA}, {42, 2, 0xAAAA}, {60, 2, 0xAAAA}, {66, 2, 0xAAAA}};
  for (const Field& f : fields) {
    uint32_t v = f.width == 1 ? block[f.at] : f.width == 2 ? base::loadLe16(block + f.at) : base::loadLe32(block + f.at);
    EXPECT_EQ(v, f.value) << "offset " << f.at;
  }
}

TEST_F(CdmDriver, OpenRefusals) {
  struct Case {
    bool enabled;
    std::vector<std::string> clientDrive, rivorovu;
    int32_t want;
    uint16_t maxByteCount;
  } cases[] = {
      {false, {}, {}, 1000, 0},
      {true, {}, {"CDMAllowed=false"}, 1046, 0},
      {true, {"MaxRequestSize2=49"}, {}, 1043, 0},
      {true, {"MaxRequestSize2=50"}, {}, 0, 50},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    gWd.hookRegistrations = gWd.hookReleases = 0;
    ZoxSdkSettings::sharedInstance().setClientDrive(c.enabled);
    profile(c.clientDrive, c.rivorovu);
    EXPECT_EQ(open(), c.want);
    if (c.want == 0) {
      EXPECT_EQ(CdmDriverState().maxByteCount, c.maxByteCount);
      EXPECT_EQ(close(), 0);
    } else {
      EXPECT_EQ(CdmDriverState().transport, nullptr);
    }
    // A hook registered by an open that then failed is taken back.
    EXPECT_EQ(gWd.hookRegistrations, gWd.hookReleases);
  }
}

// With the application's hook the driver opens with what the hook says, not
// with the engine's configuration.
TEST_F(CdmDriver, OpenTakesTheSettingsOfTheHook) {
  static CdmDriveSettings given;
  CdmSetDriveSettingsHook([] { return given; });
  profile({"MaxRequestSize2=49", "CDMReadOnly=false"}, {});
  given.maxRequestSize = 60;
  given.readOnly = true;
  ASSERT_EQ(open(), 0);
  EXPECT_EQ(CdmDriverState().maxByteCount, 60);
  // Read-only: the host's write bits are taken off the security word.
  uint8_t all[4] = {3, 0, 0x7F, 0};
  VdInformation set{16, all, 4, 0};
  EXPECT_EQ(call(7, &set, nullptr), 0);
  uint8_t out[4] = {};
  VdInformation query{15, out, 4, 0};
  EXPECT_EQ(call(6, &query, nullptr), 0);
  EXPECT_EQ(base::loadLe32(out), 3u);
  // A host of small requests gets the hook's smaller limits.
  uint8_t word[4] = {0, 0, 0, 0};
  VdInformation limits{29, word, 4, 0};
  EXPECT_EQ(call(7, &limits, nullptr), 0);
  EXPECT_EQ(CdmDriverState().maxByteCount, given.smallMaxRequestSize);
  EXPECT_EQ(close(), 0);
  given.allowed = false;
  EXPECT_EQ(open(), CLIENT_ERROR_VD_NOT_LOADED);
  CdmSetDriveSettingsHook(nullptr);
}

TEST_F(CdmDriver, CloseTakesTheHookBackAndASecondCloseIsRefused) {
  ASSERT_EQ(open(), 0);
  VdWriteHookProc hook = gWd.hook;
  void* data = gWd.hookData;
  hostSends(connect(1));
  EXPECT_EQ(close(), 0);
  EXPECT_EQ(gWd.hookReleases, 1);
  EXPECT_EQ(gWd.hook, nullptr);
  // A packet that still comes through the old hook reaches no freed transport.
  Bytes late = connect(2);
  hook(data, nullptr, late.data(), uint16_t(late.size()));
  EXPECT_EQ(poll(), CLIENT_STATUS_NO_DATA);
  EXPECT_TRUE(gWd.written.empty()) << "the reply queued before close was discarded";
  EXPECT_EQ(close(), 1015);
}

TEST_F(CdmDriver, SecurityWordAndSmallerLimits) {
  profile({"CDMReadOnly=true"});
  ASSERT_EQ(open(), 0);
  struct Case {
    Bytes value;
    uint32_t want;
  } cases[] = {
      {{3, 0, 1, 0}, 0x00000003}, {{3, 0}, 0}, {{0, 0, 0x80, 0}, 1}, {{0x10, 0, 0, 0}, 1},
  };
  for (const Case& c : cases) {
    Bytes v = c.value;
    VdInformation set{16, v.data(), uint32_t(v.size()), 0};
    EXPECT_EQ(call(7, &set, nullptr), 0);
    uint8_t out[4] = {};
    VdInformation query{15, out, 4, 0};
    EXPECT_EQ(call(6, &query, nullptr), 0);
    EXPECT_EQ(query.returnedLength, 4u);
    EXPECT_EQ(base::loadLe32(out), c.want);
  }
  uint8_t word[4] = {0, 0, 0, 0};
  VdInformation limits{29, word, 4, 0};
  EXPECT_EQ(call(7, &limits, nullptr), 0);
  EXPECT_EQ(CdmDriverState().maxWindowSize, 6276);
  EXPECT_EQ(CdmDriverState().maxByteCount, 1046);
  EXPECT_EQ(CdmDriverState().transport->ring.storage.size(), 286609u) << "the ring keeps its size";
}

TEST_F(CdmDriver, RepliesWaitInTheRingUntilPoll) {
  ASSERT_EQ(open(), 0);
  for (uint8_t id : {1, 2, 3}) hostSends(connect(id));
  EXPECT_TRUE(gWd.written.empty());
  // The second record is refused: the first is gone, the others stay.
  gWd.failCall = 1;
  EXPECT_EQ(poll(), 30);
  ASSERT_EQ(gWd.written.size(), 1u);
  EXPECT_EQ(poll(), CLIENT_STATUS_NO_DATA);
  ASSERT_EQ(gWd.written.size(), 3u);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(gWd.written[i].bytes.size(), 10u);
    EXPECT_EQ(gWd.written[i].bytes[0], 0x97);
    EXPECT_EQ(gWd.written[i].bytes[1], i + 1) << "sent in order, the refused one again";
  }
  EXPECT_EQ(gWd.written[0].more, 1);
  EXPECT_EQ(gWd.written[1].more, 1);
  EXPECT_EQ(gWd.written[2].more, 0);
}

// The ring on its own, with Head and Tail placed by hand.
TEST(CdmDriverRing, WrapsSplitsAndRefuses) {
  struct Case {
    const char* what;
    uint32_t capacity, start;
    uint16_t length;
    bool fits;
    uint16_t sections;
  } cases[] = {
      {"length prefix split over the end", 20, 20, 5, true, 1},
      {"data wraps", 20, 15, 8, true, 2},
      {"no wrap", 20, 0, 8, true, 1},
      {"F - 3 bytes fit", 20, 7, 18, true, 2},
      {"F - 2 bytes would fill every cell", 20, 7, 19, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CdmRing ring;
    ASSERT_EQ(RingBufCreate(&ring, c.capacity), 0);
    ring.head = ring.tail = c.start;
    Bytes data(c.length);
    for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(0x30 + i);
    int32_t rc = RingBufWrite(&ring, data.data(), c.length);
    EXPECT_EQ(rc, c.fits ? 0 : 3);
    if (!c.fits) {
      EXPECT_EQ(ring.head, ring.tail);
      continue;
    }
    uint16_t length = 0;
    ASSERT_TRUE(RingBufPeek(&ring, &length));
    EXPECT_EQ(length, c.length);
    if (c.start == c.capacity) { EXPECT_EQ(ring.storage[0], 0) << "the high length byte in cell 0"; }
    gWd = FakeWd{};
    gWd.channel = 0;
    EXPECT_EQ(RingBufSend(&ring, fakeQueueWrite, &gWd, 0), CLIENT_STATUS_NO_DATA);
    ASSERT_EQ(gWd.written.size(), 1u);
    EXPECT_EQ(gWd.written[0].bytes, data);
    EXPECT_EQ(gWd.written[0].sections, c.sections);
    EXPECT_EQ(gWd.written[0].more, 0);
  }
}

}  // namespace
}  // namespace cdmtest
