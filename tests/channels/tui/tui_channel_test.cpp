// The transparent-UI driver against the host's packets of tools/testhost
// and a recording winstation driver: bind, status records shown as launch
// progress, acknowledgements, and the poll's reservations.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/bytes.h"
#include "channels/tui/tui.h"
#include "channels/vd/vd_helpers.h"
#include "engine/core/status.h"
#include "tui_host.h"

namespace {

namespace th = testhost::tui;
using th::Bytes;

// One completed output. channelData tells whether a virtual-write header came before it, which
// separates data of the channel from acknowledgements.
struct Write {
  bool channelData;
  uint16_t channel;
  Bytes bytes;
};
// Plays the winstation driver's output buffer: bytes gather in appended until a write turns them
// into one entry of writes. The hook is the driver's arrival procedure, caught when it registers.
struct RecordingWd {
  std::vector<uint16_t> reserveAsks;
  std::vector<bool> answers;  // front first; empty: accept
  bool header = false;
  uint16_t headerChannel = 0, headerLength = 0;
  Bytes appended;
  std::vector<Write> writes;
  VdWriteHookProc hook = nullptr;
} gWd;
std::vector<std::string> gShown;

// Each ask is logged before it is answered, so refused sizes can be checked too. Prepared answers
// are used up from the front, and after the last one each ask is granted.
int32_t wdReserve(void*, uint16_t n) {
  gWd.reserveAsks.push_back(n);
  if (gWd.answers.empty()) return 0;
  bool ok = gWd.answers.front();
  gWd.answers.erase(gWd.answers.begin());
  return ok ? 0 : CLIENT_ERROR_NO_SPACE;
}
int32_t wdAppend(void*, const uint8_t* b, uint16_t n) {
  gWd.appended.insert(gWd.appended.end(), b, b + n);
  return 0;
}
int32_t wdWrite(void*) {
  // The header announces a length before the data is appended, and the two must agree by the time
  // the write is made.
  if (gWd.header) { EXPECT_EQ(gWd.headerLength, gWd.appended.size()); }
  gWd.writes.push_back({gWd.header, gWd.headerChannel, gWd.appended});
  gWd.appended.clear();
  // Without this reset an acknowledgement written after channel data would be counted as channel
  // data as well.
  gWd.header = false;
  return 0;
}
int32_t wdHeader(void*, uint16_t channel, uint16_t length) {
  gWd.header = true;
  gWd.headerChannel = channel;
  gWd.headerLength = length;
  return 0;
}
int32_t wdQuery(void*, void* a, void*) {
  auto* info = static_cast<WdInformation*>(a);
  if (info->infoClass == 33) {
    auto* q = static_cast<VdChannelQuery*>(info->buffer);
    EXPECT_STREQ(q->name, "ORVTUI");
    q->number = 12;
    return 0;
  }
  return CLIENT_ERROR_BAD_PARAMETER;  // no largest-write answer: 2,044
}
// Class 10 is an exchange: the record brings the driver's hook and goes back filled with the
// output procedures and the buffer size of 2,048.
int32_t wdSet(void*, void* a, void*) {
  auto* info = static_cast<WdInformation*>(a);
  if (info->infoClass != 10) return CLIENT_ERROR_BAD_PARAMETER;
  auto* h = static_cast<VdWriteHookRecord*>(info->buffer);
  gWd.hook = h->hook;
  h->wdContext = &gWd;
  h->outBufReserve = wdReserve;
  h->outBufAppend = wdAppend;
  h->outBufWrite = wdWrite;
  h->appendVdHeader = wdHeader;
  h->maxOutBufSize = 2048;
  return 0;
}
int32_t wdNone(void*, void*, void*) { return 0; }
DllProc gWdProcs[8] = {wdNone, wdNone, wdNone, wdNone, wdNone, wdNone, wdQuery, wdSet};

class TuiChannel : public ::testing::Test {
 protected:
  void SetUp() override {
    gWd = RecordingWd{};
    gShown.clear();
    // A lambda without captures is used as the callout, which is why the shown texts go to a
    // global.
    Tui_setStatusCallout([](const char* text) { gShown.push_back(text); });
    wdLink.ProcCount = 8;
    wdLink.pProcedures = gWdProcs;
    ASSERT_EQ(TuiVdLoad(&link, nullptr), 0);
    VdOpenBlock block{};
    block.winstation = &wdLink;
    uint16_t size = 0;
    // Procedure 2 opens the driver. During it the driver queries its channel number and registers
    // its hook, so arrive works only after this call.
    ASSERT_EQ(ModuleCall(&link, 2, &block, &size), 0);
    EXPECT_EQ(size, 24);
  }
  void TearDown() override {
    ModuleCall(&link, 3, nullptr, nullptr);
    Tui_setStatusCallout(nullptr);
  }
  // Calls the registered hook directly, as the winstation driver would, with channel number 12
  // carried in the pointer argument.
  void arrive(const Bytes& b) { gWd.hook(link.pData, reinterpret_cast<void*>(uintptr_t(12)), b.data(), uint16_t(b.size())); }
  // Acknowledgements are the writes made without a virtual-write header.
  std::vector<Bytes> acks() {
    std::vector<Bytes> out;
    for (const Write& w : gWd.writes)
      if (!w.channelData) out.push_back(w.bytes);
    return out;
  }
  std::vector<Bytes> channelWrites() {
    std::vector<Bytes> out;
    for (const Write& w : gWd.writes)
      if (w.channelData) out.push_back(w.bytes);
    return out;
  }
  DllLink link{}, wdLink{};
};

// The first word of an answer counts what follows its 4-byte header: 12 of 16 bytes, or 4 of 8
// when no capability was sent. A flag of 7 comes back as 1, so it is treated as yes or no.
TEST_F(TuiChannel, BindAnswersCapabilityOneAsAFlag) {
  struct Case {
    bool with;
    uint8_t flag;
    Bytes answer;
  } cases[] = {
      {true, 7, {12, 0, 0x80, 0, 4, 0, 1, 0, 1, 0, 8, 0, 1, 0, 0, 0}},
      {true, 0, {12, 0, 0x80, 0, 4, 0, 1, 0, 1, 0, 8, 0, 0, 0, 0, 0}},
      {false, 0, {4, 0, 0x80, 0, 4, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    gWd.writes.clear();
    arrive(th::BindRequest(c.with, c.flag));
    EXPECT_EQ(channelWrites(), std::vector<Bytes>{c.answer});
    // The acknowledgement carries the size of the request's body, 12 bytes with the capability and
    // 4 without.
    uint8_t n = c.with ? 12 : 4;
    EXPECT_EQ(acks(), (std::vector<Bytes>{{50, 12, n, 0}}));
  }
  gWd.writes.clear();
  arrive(th::Packet(0, {1, 2}));  // under 4 bytes: refused, still acknowledged
  EXPECT_EQ(acks(), (std::vector<Bytes>{{50, 12, 2, 0}}));
  EXPECT_TRUE(channelWrites().empty());
}

Bytes cut(Bytes b, size_t n) {
  b.resize(n);
  return b;
}

TEST_F(TuiChannel, StatusRecordsShowTheirMessage) {
  struct Case {
    const char* name;
    Bytes record;
    std::vector<std::string> shown;
  } cases[] = {
      {"44 bytes: empty status", th::StatusRecord("", ""), {""}},
      {"text shown", th::StatusRecord("a", "Starting Editor…"), {"Starting Editor…"}},
      {"no block C", th::StatusRecord("", "Welcome! logging on", 1, false), {"Welcome! logging on"}},
      {"kind 0: nothing", th::StatusRecord("", "hidden", 0), {}},
      {"43 bytes: malformed", cut(th::StatusRecord("", ""), 43), {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    gShown.clear();
    gWd.writes.clear();
    arrive(th::Status(c.record));
    EXPECT_EQ(gShown, c.shown);
    uint16_t n = uint16_t(c.record.size());
    // The size is sent low byte first. A malformed or hidden record is acknowledged with its full
    // size just like a shown one.
    EXPECT_EQ(acks(), (std::vector<Bytes>{{50, 12, uint8_t(n), uint8_t(n >> 8)}}));
  }
  TUICITransformSI si;
  Bytes r = th::StatusRecord("", "");
  ASSERT_EQ(r.size(), 44u);
  // Block C fills the last 12 bytes of the 44, from offset 32, so its bytes 8 and 11 are at 40 and
  // 43.
  r[32 + 8] = 0xA8;
  r[32 + 11] = 0xAB;
  ASSERT_EQ(si.parse(r.data(), uint32_t(r.size())), 0);
  EXPECT_EQ(si.blockCByte8(), 0xA8);
  EXPECT_EQ(si.blockCByte11(), 0xAB);
  // Block C of kind 2 must have its 12 bytes.
  Bytes shortC = th::StatusRecord("0123456789", "");
  shortC.resize(shortC.size() - 1);
  // The parse fails on the missing byte, yet the kind read before that point remains available.
  EXPECT_EQ(si.parse(shortC.data(), uint32_t(shortC.size())), 3);
  EXPECT_EQ(si.kind(), 2);
}

TEST_F(TuiChannel, PollReservesTheHeaderBesideThePending) {
  // The driver's poll over its byte queue: 300 pending bytes ask for 304
  // (the 4-byte virtual-write header); a grant of 152 carries 149.
  VdChannelHelpers h;
  h.clampReserve = true;
  h.outBufReserve = wdReserve;
  h.outBufAppend = wdAppend;
  h.outBufWrite = wdWrite;
  h.appendVdHeader = wdHeader;
  VdFramedQueue q;
  q.reserveWithVdHeader = true;
  ASSERT_EQ(VdFramedQueueCreate(&q, 19500, 2040), 0);
  Bytes data(300);
  for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i);
  ASSERT_EQ(VdFramedQueueWrite(&q, data.data(), 300), 0);
  // The ask for 304 is refused, half of it is granted and sends 149 bytes, and the ask for the
  // remaining 151 is refused. The poll ends there with success: a full buffer is not an error, and
  // the rest stays queued.
  gWd.answers = {false, true, false};
  EXPECT_EQ(VdFramedPoll(&h, &q, 12), 0);
  EXPECT_EQ(gWd.reserveAsks, (std::vector<uint16_t>{304, 152, 154}));
  ASSERT_EQ(gWd.writes.size(), 1u);
  EXPECT_EQ(gWd.writes[0].bytes.size(), 149u);
  EXPECT_EQ(q.pending, 151);
  // The prepared answers are used up, so this poll gets all it asks for and empties the queue.
  // Joining the writes shows that no byte was lost or repeated at the cut.
  EXPECT_EQ(VdFramedPoll(&h, &q, 12), 0);
  Bytes got;
  for (const Write& w : gWd.writes) got.insert(got.end(), w.bytes.begin(), w.bytes.end());
  EXPECT_EQ(got, data);
  VdFramedQueueDestroy(&q);
}

TEST_F(TuiChannel, InformationAndModuleInfo) {
  uint8_t block[50] = {};
  // One byte too few: the call fails and writes the needed 50 back into the length.
  ModuleInfoRequest small{block, 49};
  uint16_t size = 0;
  EXPECT_EQ(ModuleCall(&link, 4, &small, &size), CLIENT_ERROR_BUFFER_TOO_SMALL);
  EXPECT_EQ(small.length, 50);
  ModuleInfoRequest request{block, 50};
  ASSERT_EQ(ModuleCall(&link, 4, &request, &size), 0);
  EXPECT_EQ(base::loadLe16(block), 50);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(block + 19)), "VDTUI");
  EXPECT_EQ(base::loadLe32(block + 36), 1u << 12);
  EXPECT_EQ(base::loadLe16(block + 48), 2047);
  // Class 55 comes without a buffer, and both query and set still report success.
  VdInformation info{55, nullptr, 0, 0};
  EXPECT_EQ(ModuleCall(&link, 6, &info, nullptr), 0);
  EXPECT_EQ(ModuleCall(&link, 7, &info, nullptr), 0);
}

}  // namespace
