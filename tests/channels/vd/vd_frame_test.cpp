// The shared driver frame against a recording winstation driver.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "channels/vd/vd_frame.h"
#include "engine/core/status.h"

namespace {

// Holds both the answers the fake driver gives and what it was asked. The tests set channelToGive
// or hookRc before opening, then read the queries, sets and the last hook record afterwards.
struct FakeWd {
  int16_t channelToGive = 9;
  int32_t hookRc = 0;
  std::vector<uint32_t> queries, sets;
  std::string askedName;
  VdWriteHookRecord lastHook{};
};
FakeWd gWd;

// Serves slot 6 of the procedure table. Class 33 is the channel lookup by name: the number goes
// back in the caller's buffer, and a negative one also makes the call itself fail.
int32_t fakeQuery(void*, void* a, void* s) {
  auto* info = static_cast<WdInformation*>(a);
  EXPECT_EQ(*static_cast<uint16_t*>(s), kWdInfoBlockLength);
  gWd.queries.push_back(info->infoClass);
  if (info->infoClass == 33) {
    auto* q = static_cast<VdChannelQuery*>(info->buffer);
    gWd.askedName = q->name;
    q->number = gWd.channelToGive;
    return gWd.channelToGive < 0 ? CLIENT_ERROR_OUT_OF_VC : 0;
  }
  return 0;
}
// Serves slot 7. Class 10 registers the write hook, and the record is used both ways: the driver
// passes channel and hook in and gets the context and buffer size back. The copy is taken even
// when hookRc makes the call fail.
int32_t fakeSet(void*, void* a, void*) {
  auto* info = static_cast<WdInformation*>(a);
  gWd.sets.push_back(info->infoClass);
  if (info->infoClass == 10) {
    auto* h = static_cast<VdWriteHookRecord*>(info->buffer);
    EXPECT_GE(info->length, kVdWriteHookQueueWriteLength);
    h->wdContext = &gWd;
    h->maxOutBufSize = 2048;
    gWd.lastHook = *h;
    return gWd.hookRc;
  }
  return 0;
}
int32_t none(void*, void*, void*) { return 0; }
DllProc gWdProcs[8] = {none, none, none, none, none, none, fakeQuery, fakeSet};
DllLink gWdLink{};

int32_t hookProc(void*, void*, const uint8_t*, uint16_t) { return 0; }

int gOpens = 0;
// Its two expectations check the frame, which must hand over a cleared record on every open.
// Setting instance to a non-null address is what lets a second open detect a record that was not
// cleared.
int32_t driverOpen(VdDriverRecord* r, VdOpenBlock* open) {
  ++gOpens;
  EXPECT_EQ(r->instance, nullptr);
  EXPECT_EQ(r->channelMask, 0u);
  static int instance;
  r->instance = &instance;
  return VdOpenChannel(r, open, "ORVTW  ", hookProc, nullptr);
}
int32_t driverQuery(VdDriverRecord*, VdInformation* info) {
  // 77 is a value the frame has no reason to return itself, so seeing it proves that the class
  // reached the driver.
  if (info->VdInformationClass == 5) return 77;
  return 0;
}
// Apart from open and query the entries are null, so the tests also cover what the frame answers
// for a driver that leaves parts out.
const VdDriverOps kOps = {driverOpen, nullptr, nullptr, nullptr, driverQuery, nullptr};
VdDriverRecord gRecord{};

class Frame : public ::testing::Test {
 protected:
  // The ops must be in the record before the load, and LibMgrWord in the link, because the load
  // copies that word into the record. The globals are rebuilt here since they outlive a single
  // test.
  void SetUp() override {
    gWd = FakeWd{};
    gWdLink.ProcCount = 8;
    gWdLink.pProcedures = gWdProcs;
    gRecord = VdDriverRecord{};
    gRecord.ops = &kOps;
    link.LibMgrWord = 0x1234;
    ASSERT_EQ(VdFrameLoad(&link, &gRecord), 0);
  }
  // Calls through the link's own table with pData as the first argument, so a load that filled the
  // link wrongly fails here too.
  int32_t call(uint16_t proc, void* a, void* s) { return link.pProcedures[proc](link.pData, a, s); }
  int32_t open(VdOpenBlock* block, uint16_t* size) { return call(DLLxOPEN, block, size); }
  DllLink link{};
};

TEST_F(Frame, LoadFillsTheLinkAndUnloadClearsIt) {
  EXPECT_EQ(link.ProcCount, 8);
  EXPECT_EQ(link.pData, &gRecord);
  EXPECT_EQ(gRecord.libraryWord, 0x1234u);
  EXPECT_EQ(call(DLLxUNLOAD, &link, nullptr), 0);
  EXPECT_EQ(link.ProcCount, 0);
  EXPECT_EQ(link.pProcedures, nullptr);
  EXPECT_EQ(link.pData, nullptr);
}

TEST_F(Frame, OpenAsksForTheChannelByNameRegistersTheHookAndPublishesTheMask) {
  VdOpenBlock block{"section", &gWdLink, 0, nullptr, nullptr, reinterpret_cast<void*>(0x55)};
  uint16_t size = 0;
  ASSERT_EQ(open(&block, &size), 0);
  EXPECT_EQ(size, kVdOpenBlockLength);
  EXPECT_EQ(gWd.askedName, "ORVTW  ");
  // Channel 9 becomes bit 9, 0x200, and the open block and the record must agree on it.
  EXPECT_EQ(block.channelMask, 1u << 9);
  EXPECT_EQ(gRecord.channelMask, 1u << 9);
  EXPECT_EQ(gRecord.engineHandle, reinterpret_cast<void*>(0x55));
  EXPECT_EQ(gWd.lastHook.channel, 9);
  EXPECT_EQ(gWd.lastHook.driverRecord, &gRecord);
  EXPECT_EQ(gWd.lastHook.hook, &hookProc);
}

TEST_F(Frame, ASecondOpenStartsFromAClearedRecordButKeepsTheLibraryWord) {
  VdOpenBlock block{"", &gWdLink, 0, nullptr, nullptr, nullptr};
  uint16_t size = 0;
  ASSERT_EQ(open(&block, &size), 0);
  // Plants a stale value that the next open has to wipe. The library word must survive that wipe
  // because it is set at load time and not at open.
  gRecord.lastError = 5;
  VdOpenBlock again{"", &gWdLink, 0, nullptr, nullptr, nullptr};
  ASSERT_EQ(open(&again, &size), 0);  // driverOpen checks the cleared members
  EXPECT_EQ(gRecord.lastError, 0u);
  EXPECT_EQ(gRecord.libraryWord, 0x1234u);
}

TEST_F(Frame, NoChannelNumberMeansNoMaskBitAndNoHook) {
  gWd.channelToGive = -1;
  VdOpenBlock block{"", &gWdLink, 0, nullptr, nullptr, nullptr};
  uint16_t size = 0;
  EXPECT_EQ(open(&block, &size), CLIENT_ERROR_OUT_OF_VC);
  EXPECT_EQ(block.channelMask, 0u);
  // The hook is registered after the channel number is known, so a failed lookup must leave no set
  // call behind.
  EXPECT_TRUE(gWd.sets.empty());
}

TEST_F(Frame, AFailedHookRegistrationGivesTheChannelBitBack) {
  gWd.hookRc = CLIENT_ERROR_NO_MEMORY;
  VdOpenBlock block{"", &gWdLink, 0, nullptr, nullptr, nullptr};
  uint16_t size = 0;
  EXPECT_EQ(open(&block, &size), CLIENT_ERROR_NO_MEMORY);
  // The lookup succeeded with channel 9 here, so a mask left at 0x200 would claim a channel that
  // has no hook.
  EXPECT_EQ(block.channelMask, 0u);
}

TEST_F(Frame, QueryClassZeroNeeds260BytesAndOtherClassesGoToTheDriver) {
  struct Case {
    uint32_t cls, length;
    int32_t rc;
  };
  // 260 is the exact limit for class 0: one byte less is refused. The other classes pass a length
  // of 0, which shows that the check belongs to class 0 alone.
  for (const Case& c : {Case{0, 260, 0}, Case{0, 259, CLIENT_ERROR_BUFFER_TOO_SMALL}, Case{5, 0, 77}, Case{99, 0, 0}}) {
    std::vector<uint8_t> buf(300, 0xEE);
    // Gives the four bytes of lastError different values, so the little-endian copy at the start
    // of the buffer shows 4 first and 1 in byte 3.
    gRecord.lastError = 0x01020304;
    VdInformation info{c.cls, buf.data(), c.length, 0};
    EXPECT_EQ(call(6, &info, nullptr), c.rc) << c.cls << "/" << c.length;
    if (c.cls == 0 && c.rc == 0) {
      EXPECT_EQ(info.returnedLength, 260u);
      EXPECT_EQ(buf[0], 4);
      EXPECT_EQ(buf[3], 1);
      EXPECT_EQ(buf[4], 0);
      EXPECT_EQ(buf[260], 0xEE);
    } else if (c.cls == 99) {
      EXPECT_EQ(buf[0], 0xEE);  // nothing written
    }
  }
  // The driver has no part for setting, and the frame then reports success.
  VdInformation set{42, nullptr, 0, 0};
  EXPECT_EQ(call(7, &set, nullptr), 0);
}

TEST_F(Frame, InfoAndPollWithoutDriverPartsAndCallWdWithoutALink) {
  ModuleInfoRequest req{nullptr, 0};
  uint16_t size = 0;
  EXPECT_EQ(call(DLLxINFO, &req, &size), 0);
  EXPECT_EQ(size, sizeof(ModuleInfoRequest));
  EXPECT_EQ(call(DLLxPOLL, nullptr, nullptr), CLIENT_STATUS_NO_DATA);
  // This record never saw an open and has no winstation link, which the helper must report as an
  // error and not follow.
  VdDriverRecord lonely{};
  EXPECT_EQ(VdWdQuery(&lonely, 24, nullptr, 0), CLIENT_ERROR_WD_NOT_LOADED);
}

TEST(FrameHeader, ModuleHeaderFieldsTheDriverOwns) {
  std::vector<uint8_t> b(64, 0xAA);
  // The 0xAA fill shows which bytes the function leaves alone. The length 180 is a 16-bit field,
  // so byte 1 becomes 0, and the mask 0x200 has its second byte, 2, at offset 37.
  VdWriteModuleHeader(b.data(), 180, 1, 5, "vdtw30", 1u << 9);
  EXPECT_EQ(b[0], 180);
  EXPECT_EQ(b[1], 0);
  EXPECT_EQ(b[2], 0xAA);  // the winstation driver's
  EXPECT_EQ(b[3], 3);
  EXPECT_EQ(b[4], 1);
  EXPECT_EQ(b[5], 5);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(b.data() + 19)), "vdtw30");
  EXPECT_EQ(b[37], 2);
  for (int i = 40; i < 48; ++i) EXPECT_EQ(b[i], 0);
}

}  // namespace
