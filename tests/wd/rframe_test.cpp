// The framing driver over a recording transport stand-in.

#include <gtest/gtest.h>

#include <vector>

#include "engine/core/driver_sections.h"
#include "engine/core/status.h"
#include "wd/pd/rframe.h"

namespace {

std::vector<std::vector<uint8_t>> gWritten;
std::vector<std::vector<uint8_t>> gUp;
int32_t gLowerPoll = 0;

int32_t none(void*, void*, void*) { return 0; }
int32_t poll(void*, void*, void*) { return gLowerPoll; }
int32_t write(void*, void* a, void*) {
  OutBuf* b = *static_cast<OutBuf**>(a);
  gWritten.emplace_back(b->pBuffer, b->pBuffer + b->ByteCount);
  return 0;
}
int32_t query(void*, void* a, void*) {
  auto* i = static_cast<PdInformation*>(a);
  if (i->InfoClass == 17) {
    auto* w = static_cast<uint16_t*>(i->pData);
    // The first word, 1460, is one below the 1461 that the reassembly test sends as an oversized
    // frame; change the two together.
    w[0] = 1460, w[1] = 6, w[2] = 6;
  }
  return 0;
}
PdCallUp gPassedDown{};
int32_t setLower(void*, void* a, void*) {
  auto* i = static_cast<PdInformation*>(a);
  // Keeps a copy of the call-up table the driver under test hands down. The fixture's input()
  // calls through it, in the transport's place.
  if (i->InfoClass == 2 && i->pData) gPassedDown = *static_cast<PdCallUp*>(i->pData);
  return 0;
}
// The position in this table is the procedure index the driver above calls by, so the entries
// cannot be reordered.
DllProc gLower[9] = {none, none, none, none, none, poll, write, query, setLower};
int gLowerData;

int32_t upInput(void*, const uint8_t* d, uint16_t n) {
  gUp.emplace_back(d, d + n);
  return 0;
}

class RFrame : public ::testing::Test {
 protected:
  void SetUp() override {
    gWritten.clear();
    gUp.clear();
    gLowerPoll = 0;
    // The link must describe the lower driver before RfLoad, which puts the framing driver's
    // procedures in its place; call() therefore reaches the framing driver from then on.
    link = DllLink{};
    link.ProcCount = 9;
    link.pProcedures = gLower;
    link.pData = &gLowerData;
    ASSERT_EQ(RfLoad(&link, nullptr), 0);
    PdOpenBlock open{};
    uint16_t len = kPdOpenBlockLength;
    ASSERT_EQ(call(DLLxOPEN, &open, &len), 0);
    // These two bytes are the room a writer leaves ahead of its data.
    EXPECT_EQ(open.headerSize, 2);
    PdCallUp up{this, nullptr, nullptr, nullptr, upInput, nullptr, nullptr};
    set(2, &up, sizeof up);
  }
  void TearDown() override {
    uint16_t len = 4;
    call(DLLxCLOSE, nullptr, &len);
    call(DLLxUNLOAD, &link, &len);
    EXPECT_EQ(link.pProcedures, gLower);  // the link describes the driver below again
  }
  int32_t call(uint16_t i, void* a, void* b) { return link.pProcedures[i](link.pData, a, b); }
  int32_t set(uint32_t c, void* d, uint16_t n) {
    PdInformation info{c, d, n, 0};
    uint16_t size = sizeof info;
    return call(kPdProcSetInformation, &info, &size);
  }
  // Turns framing on. A case that skips this expects its bytes to reach the transport unchanged.
  void enable() {
    set(20, nullptr, 0);
    uint8_t rec[12] = {12, 0, 0, 4, 0, 0, 0, 0, 9, 0, 0, 0};
    set(18, rec, 12);
    set(22, nullptr, 0);
  }
  // What the transport would call: the routine the framing driver handed down.
  void input(const std::vector<uint8_t>& b) { gPassedDown.pProcessInput(gPassedDown.pContext, b.data(), uint16_t(b.size())); }
  DllLink link{};
};

TEST_F(RFrame, OutputIsFramedOnlyAfterTheHandshake) {
  struct Case {
    bool enabled;
    uint16_t priority;
    bool raw;
    // 1000 is 0x03E8, sent low byte first as E8 03. Priority 2 goes into the top two bits: 0x8000
    // | 0x03E8 = 0x83E8, so E8 83. The case without framing has to come first, since nothing here
    // turns framing off again.
    std::vector<uint8_t> header;
  } cases[] = {{false, 0, false, {}}, {true, 0, false, {0xE8, 0x03}}, {true, 2, false, {0xE8, 0x83}}, {true, 0, true, {}}};
  for (const auto& c : cases) {
    gWritten.clear();
    if (c.enabled) enable();
    uint8_t prio[2] = {uint8_t(c.priority), 0};
    set(28, prio, 2);
    // 1002 bytes are two of header room, then the 1000 of data that pBuffer points at.
    std::vector<uint8_t> mem(1002, 0x5A);
    OutBuf b{};
    b.pMemory = mem.data();
    b.pBuffer = mem.data() + 2;
    b.ByteCount = 1000;
    b.Flags = c.raw ? kOutBufRaw : 0;
    OutBuf* p = &b;
    uint16_t size = sizeof p;
    ASSERT_EQ(call(kPdProcWrite, &p, &size), 0);
    ASSERT_EQ(gWritten.size(), 1u);
    std::vector<uint8_t> expect = c.header;
    expect.insert(expect.end(), 1000, 0x5A);
    EXPECT_EQ(gWritten[0], expect);
  }
}

TEST_F(RFrame, InputFramesAreReassembledAcrossAndWithinBlocks) {
  enable();
  std::vector<uint8_t> body(272, 7);
  std::vector<uint8_t> frame = {0x10, 0xC1};  // 272; the top two bits are ignored
  frame.insert(frame.end(), body.begin(), body.end());
  // Split over three blocks, the header's bytes in different blocks.
  input({frame[0]});
  // This block holds the second header byte and 98 body bytes; the last block brings the other
  // 174, making 272.
  input(std::vector<uint8_t>(frame.begin() + 1, frame.begin() + 100));
  input(std::vector<uint8_t>(frame.begin() + 100, frame.end()));
  ASSERT_EQ(gUp.size(), 1u);
  EXPECT_EQ(gUp[0], body);
  // Three whole frames in one block: three calls.
  gUp.clear();
  input({1, 0, 'a', 2, 0, 'b', 'c', 1, 0, 'd'});
  EXPECT_EQ(gUp, (std::vector<std::vector<uint8_t>>{{'a'}, {'b', 'c'}, {'d'}}));
  // Over the frame limit: the rest of the block goes, the next block starts afresh.
  gUp.clear();
  // The bytes 1, 0, 'x' would be a valid frame on their own; they are lost because they share a
  // block with the bad header.
  input({0xB5, 0x05, 1, 0, 'x'});  // 1461
  input({1, 0, 'y'});
  EXPECT_EQ(gUp, (std::vector<std::vector<uint8_t>>{{'y'}}));
}

TEST_F(RFrame, ConnectedPassesUpOnceOnThePollAfterTheTransportsOwn) {
  uint16_t len = 4;
  // The transport's CONNECTED is held back: that poll returns 0, the next returns CONNECTED
  // although the transport now says NO_DATA, and the third passes NO_DATA through.
  gLowerPoll = CLIENT_STATUS_CONNECTED;
  EXPECT_EQ(call(DLLxPOLL, nullptr, &len), 0);
  gLowerPoll = CLIENT_STATUS_NO_DATA;
  EXPECT_EQ(call(DLLxPOLL, nullptr, &len), CLIENT_STATUS_CONNECTED);
  EXPECT_EQ(call(DLLxPOLL, nullptr, &len), CLIENT_STATUS_NO_DATA);
}

TEST_F(RFrame, ModuleRecordAndLoadOverNothing) {
  // With no buffer and length 0 the call fails but still writes back the length needed.
  ModuleInfoRequest r{nullptr, 0};
  uint16_t len = sizeof r;
  EXPECT_EQ(call(DLLxINFO, &r, &len), CLIENT_ERROR_BUFFER_TOO_SMALL);
  EXPECT_EQ(r.length, 40);
  // With no driver below, the load fails and leaves the link's procedures null.
  DllLink empty{};
  EXPECT_EQ(RfLoad(&empty, nullptr), 1029);
  EXPECT_EQ(empty.pProcedures, nullptr);
}

}  // namespace
