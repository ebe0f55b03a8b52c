/*
 * Opens the winstation driver over a table of nine procedures that share the state in gChain. A
 * write copies its packet there and hands the buffer back through the call-ups, which a set of
 * class 2 must have stored before; queries are answered from its fields and sets are logged by
 * class. OpenOverChain resets gChain before loading the driver, so a test changes the answers
 * after opening, not before. WdFixture does this for each test and wraps query, set and input in
 * short helpers.
 */
#pragma once
// The winstation driver over a recording stand-in for the protocol chain,
// shared by the driver, information-class, host-command and timing tests.

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "engine/core/status.h"
#include "support/temp_dir.h"
#include "transport/td.h"
#include "wd/wdrxp/wd.h"

namespace wdtest {

struct Chain {
  PdCallUp up{};
  std::vector<std::vector<uint8_t>> packets;
  std::vector<uint32_t> sets;
  TdConnAddressBlock setAddress{};
  TdConnAddressBlock answerAddress{};
  uint32_t refuseOutput = 0;  // the chain's answer to "may output go?"
  int32_t pollStatus = CLIENT_STATUS_NO_DATA;
  uint32_t receiveTime = 0;  // query class 31
};
inline Chain gChain;

inline int32_t none(void*, void*, void*) { return 0; }
inline int32_t poll(void*, void*, void*) { return gChain.pollStatus; }
inline int32_t write(void*, void* a, void*) {
  OutBuf* b = *static_cast<OutBuf**>(a);
  gChain.packets.emplace_back(b->pBuffer, b->pBuffer + b->ByteCount);
  // The bytes are copied first: once freed, the buffer belongs to the driver's pool again and may
  // be refilled.
  gChain.up.pOutBufFree(gChain.up.pContext, b);
  return 0;
}
inline int32_t query(void*, void* a, void*) {
  auto* i = static_cast<PdInformation*>(a);
  if (i->InfoClass == 21 && i->pData && i->DataLength >= 4) {
    std::memcpy(i->pData, &gChain.refuseOutput, 4);
  } else if (i->InfoClass == 17) {
    auto* w = static_cast<uint16_t*>(i->pData);
    w[0] = 1460, w[1] = 6, w[2] = 6;
  } else if (i->InfoClass == 31 && i->pData) {
    *static_cast<uint32_t*>(i->pData) = gChain.receiveTime;
  } else if (i->InfoClass == 29 && i->DataLength >= sizeof(TdConnAddressBlock)) {
    std::memcpy(i->pData, &gChain.answerAddress, sizeof gChain.answerAddress);
  }
  return 0;
}
inline int32_t set(void*, void* a, void*) {
  auto* i = static_cast<PdInformation*>(a);
  gChain.sets.push_back(i->InfoClass);
  if (i->InfoClass == 2) gChain.up = *static_cast<PdCallUp*>(i->pData);
  if (i->InfoClass == 29) std::memcpy(&gChain.setAddress, i->pData, sizeof gChain.setAddress);
  return 0;
}
// The position is the procedure number the driver calls by: poll at 5, write at 6, query at 7 and
// set at 8, so the order must stay.
inline DllProc gProcs[9] = {none, none, none, none, none, poll, write, query, set};
inline DllLink gLower{};
inline int gLowerData;

// Loads and opens the driver over a fresh stand-in chain.
inline void OpenOverChain(WdData** wd) {
  gChain = Chain{};
  gLower = DllLink{};
  gLower.ProcCount = 9;
  gLower.pProcedures = gProcs;
  gLower.pData = &gLowerData;
  DllLink link{};
  WdLoad(&link, nullptr);
  *wd = Wd_instance();
  WdOpenBlock block{};
  block.protocolStack = &gLower;
  block.headerSize = 2;
  uint16_t len = kWdOpenBlockLength;
  ASSERT_EQ(WdOpen(*wd, &block, &len), 0);
}

class WdFixture : public testsupport::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    OpenOverChain(&wd);
  }
  void TearDown() override {
    WdClose(wd);
    TempDirTest::TearDown();
  }
  int32_t q(uint32_t c, void* buffer, uint16_t length, uint16_t* returned = nullptr) {
    // 0xEEEE marks a length the driver did not write, so a returned 0 is a real answer.
    WdInformation info{c, buffer, length, 0xEEEE};
    uint16_t size = kWdInfoBlockLength;
    int32_t rc = WdQueryInformation(wd, &info, &size);
    if (returned) *returned = info.returnedLength;
    return rc;
  }
  int32_t s(uint32_t c, void* buffer, uint16_t length) {
    WdInformation info{c, buffer, length, 0};
    uint16_t size = kWdInfoBlockLength;
    return WdSetInformation(wd, &info, &size);
  }
  void input(const std::vector<uint8_t>& bytes) { ASSERT_EQ(EmulProcessInput(wd, bytes.data(), uint16_t(bytes.size())), 0); }
  // Sets the flag and host version directly instead of playing the INIT exchange.
  void detectAndConnect() {
    input(std::vector<uint8_t>(kRxpDetect, kRxpDetect + sizeof kRxpDetect));
    wd->flags |= WDF_CONNECTED;
    wd->hostVersion = 9;
  }
  int16_t open(const char* name) {
    // The -1 stays in the record unless the driver stores a number.
    WdChannelQuery rec{name, -1};
    EXPECT_EQ(q(33, &rec, sizeof rec), 0) << name;
    return rec.number;
  }
  std::vector<uint8_t> sent() {
    std::vector<uint8_t> all;
    for (auto& p : gChain.packets) all.insert(all.end(), p.begin(), p.end());
    return all;
  }
  WdData* wd = nullptr;
};

}  // namespace wdtest
