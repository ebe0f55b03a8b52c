// The winstation driver's information classes and channel delivery over a
// recording stand-in for the protocol chain.

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "channels/vd/vd_frame.h"
#include "engine/core/status.h"
#include "support/temp_dir.h"
#include "transport/address.h"
#include "transport/td.h"
#include "wd/wdrxp/wd.h"
#include "wd_fixture.h"

// Channel drivers build the write-hook record from their own header: both
// views must agree on every member.
static_assert(sizeof(VdWriteHook) == sizeof(VdWriteHookRecord));
static_assert(offsetof(VdWriteHook, pVdData) == offsetof(VdWriteHookRecord, driverRecord));
static_assert(offsetof(VdWriteHook, pProc) == offsetof(VdWriteHookRecord, hook));
static_assert(offsetof(VdWriteHook, pWdData) == offsetof(VdWriteHookRecord, wdContext));
static_assert(offsetof(VdWriteHook, pAppendVdHeader) == offsetof(VdWriteHookRecord, appendVdHeader));
static_assert(offsetof(VdWriteHook, MaxVirtualWriteSize) == offsetof(VdWriteHookRecord, maxOutBufSize));
static_assert(kVdWriteHookQueueLength == kVdWriteHookQueueWriteLength);

namespace {

// A channel driver of the test: what the winstation driver handed it.
struct TestChannel {
  std::vector<std::pair<uintptr_t, std::vector<uint8_t>>> received;
};
// The driver passes hook.pVdData back as user and the channel number in place of a pointer. The
// data is copied so that the record outlives the input it points into.
int32_t channelProc(void* user, void* channel, const uint8_t* data, uint16_t length) {
  static_cast<TestChannel*>(user)->received.push_back({uintptr_t(channel), {data, data + length}});
  return 0;
}

// A channel driver at one channel number that keeps the buffers of one of
// its set classes; the driver table is cleared at the end of the test.
std::vector<std::vector<uint8_t>> gRecorded;
uint32_t gRecordedClass = 0;
// Entry 7 of the channel table below is the set procedure, one place earlier than in the chain's
// nine entries. Sets of other classes succeed without being kept.
int32_t recordSet(void*, void* a, void*) {
  auto* i = static_cast<VdInformation*>(a);
  if (i->VdInformationClass == gRecordedClass) {
    auto* b = static_cast<uint8_t*>(i->buffer);
    gRecorded.emplace_back(b, b + i->length);
  }
  return 0;
}
DllProc gRecorderProcs[8] = {wdtest::none, wdtest::none, wdtest::none, wdtest::none,
                             wdtest::none, wdtest::none, wdtest::none, recordSet};
DllLink gRecorder{};
DllLink* gRecorderTable[32] = {};

class WdInfo : public wdtest::WdFixture {
 protected:
  // Class 9 hands the driver the whole table of 32 links, with one entry filled. Link and table
  // are globals, so their addresses stay good after this returns. Call it once the driver is open
  // and clear the table at the end, as the routing tests do with a null class 9.
  std::vector<std::vector<uint8_t>>& recordChannel(uint16_t channel, uint32_t infoClass) {
    gRecorded.clear();
    gRecordedClass = infoClass;
    gRecorder.ProcCount = 8;
    gRecorder.pProcedures = gRecorderProcs;
    for (auto*& l : gRecorderTable) l = nullptr;
    gRecorderTable[channel] = &gRecorder;
    EXPECT_EQ(s(9, gRecorderTable, sizeof gRecorderTable), 0);
    return gRecorded;
  }
};

using wdtest::gChain;
using wdtest::none;

TEST_F(WdInfo, HostVirtualWritesReachTheRegisteredChannelAndItsOutputLeavesAsVirtualWrites) {
  detectAndConnect();
  int16_t ch = open("TESTCH");
  ASSERT_EQ(ch, 12);
  TestChannel channel;
  VdWriteHook hook{};
  hook.Type = uint16_t(ch);
  hook.pVdData = &channel;
  hook.pProc = &channelProc;
  // Registering fills in the driver's own entry points in the same record; the rest of the test
  // calls the driver through them.
  ASSERT_EQ(s(10, &hook, sizeof hook), 0);
  EXPECT_EQ(hook.pWdData, wd);
  ASSERT_TRUE(hook.pOutBufReserve && hook.pOutBufAppend && hook.pOutBufWrite && hook.pAppendVdHeader);
  ASSERT_TRUE(hook.pQueueVirtualWrite);
  EXPECT_EQ(hook.MaxVirtualWriteSize, wd->BufferLength);

  // Channel 40 does not exist, channel 13 has no procedure: neither reaches the test channel.
  input({0x30, 4, uint8_t(ch), 'a', 'b', 'c', 0x2F, 40, 'x', 0x2F, 13, 'y', 0x31, 3, 0, uint8_t(ch), 'd', 'e'});
  ASSERT_EQ(channel.received.size(), 2u);
  EXPECT_EQ(channel.received[0].first, uintptr_t(ch));
  EXPECT_EQ(channel.received[0].second, (std::vector<uint8_t>{'a', 'b', 'c'}));
  EXPECT_EQ(channel.received[1].second, (std::vector<uint8_t>{'d', 'e'}));

  // The older interface: reserve, header, data, write on the command stream.
  const uint8_t out[3] = {'o', 'u', 't'};
  // 7 leaves room for the longest header, 4 bytes, and the 3 data bytes. The header used here is
  // one byte shorter, because 3 + 1 fits the one-byte length.
  ASSERT_EQ(hook.pOutBufReserve(hook.pWdData, 7), 0);
  ASSERT_EQ(hook.pAppendVdHeader(hook.pWdData, uint16_t(ch), 3), 0);
  ASSERT_EQ(hook.pOutBufAppend(hook.pWdData, out, 3), 0);
  ASSERT_EQ(hook.pOutBufWrite(hook.pWdData), 0);
  // The newer one: the driver adds the header.
  VwSection section{3, out};
  ASSERT_EQ(hook.pQueueVirtualWrite(hook.pWdData, uint16_t(ch), &section, 1, 0), 0);
  EXPECT_EQ(sent(), (std::vector<uint8_t>{0x30, 4, 12, 'o', 'u', 't', 0x30, 4, 12, 'o', 'u', 't'}));
}

TEST_F(WdInfo, WriteHookRecordsAreCheckedAndTheQueueEntryNeedsTheLongRecord) {
  TestChannel channel;
  VdWriteHook hook{5, &channel, &channelProc};
  // The length given ends just before pQueueVirtualWrite, so the driver must leave that member
  // alone and fill only those in front of it.
  ASSERT_EQ(s(10, &hook, offsetof(VdWriteHook, pQueueVirtualWrite)), 0);
  EXPECT_EQ(hook.pQueueVirtualWrite, nullptr);
  EXPECT_NE(hook.pOutBufWrite, nullptr);
  VdWriteHook far{32, &channel, &channelProc};
  EXPECT_EQ(s(10, &far, sizeof far), CLIENT_ERROR_BAD_PARAMETER);
  EXPECT_EQ(s(10, &hook, 8), CLIENT_ERROR_BAD_PARAMETER);
  EXPECT_EQ(s(10, nullptr, sizeof hook), CLIENT_ERROR_BAD_PARAMETER);
}

TEST_F(WdInfo, QueryClasses) {
  wd->protocolVersion = 8;
  wd->hostMaxDataSize = 0x0800;
  wd->productId = 83;
  wd->emul->serverCodePage = 1252;
  // The identifier has a zero in the middle, so a string comparison would stop after TOK. The
  // three bytes behind it are the data class 35 must return.
  uint8_t token[8] = {'T', 'O', 'K', 0, 'E', 'N', 0, 1};
  std::vector<uint8_t> body(token, token + 8);
  body.insert(body.end(), {9, 8, 7});
  RxpClientData(wd, body.data(), uint16_t(body.size()));
  // The returned length is checked in failing rows too: for a short buffer classes 16 and 35
  // report the size needed, 29 and 53 report 0. Numbers in the answers are low byte first, so code
  // page 1252 = 0x04E4 reads E4 04. In the class 60 row byte 4 turns from 0 to 1, the enabled
  // state.
  struct Case {
    const char* what;
    uint32_t infoClass;
    std::vector<uint8_t> buffer;
    int32_t rc;
    uint16_t returned;
    std::vector<uint8_t> answer;  // the buffer's first bytes afterwards
  } cases[] = {
      {"16: sizes", 16, std::vector<uint8_t>(4), 0, 4, {0x00, 0x08, 0x00, 0x08}},
      {"16: short", 16, std::vector<uint8_t>(3), CLIENT_ERROR_BUFFER_TOO_SMALL, 4, {}},
      {"24: protocol version", 24, std::vector<uint8_t>(1), 0, 1, {8}},
      {"29: u32", 29, std::vector<uint8_t>(4, 0xFF), 0, 4, {0, 0, 0, 0}},
      {"29: one byte", 29, std::vector<uint8_t>(1, 0xFF), 0, 1, {0}},
      {"29: two bytes hold no answer", 29, std::vector<uint8_t>(2, 0xFF), CLIENT_ERROR_BUFFER_TOO_SMALL, 0, {0xFF}},
      {"35: the data after the identifier", 35, [&] { std::vector<uint8_t> b(token, token + 8); b.resize(11); return b; }(),
       0, 11, {'T', 'O', 'K', 0, 'E', 'N', 0, 1, 9, 8, 7}},
      {"35: 7 bytes", 35, std::vector<uint8_t>(7), CLIENT_ERROR_BUFFER_TOO_SMALL, 8, {}},
      {"35: room for the identifier only", 35, std::vector<uint8_t>(token, token + 8), CLIENT_ERROR_BUFFER_TOO_SMALL, 11, {}},
      // The token is 8 bytes: one that matches up to its first zero is another token.
      {"35: unknown", 35, {'T', 'O', 'K', 0, 'X', 'X', 0, 1, 0, 0, 0}, CLIENT_ERROR, 8, {}},
      {"39: product", 39, std::vector<uint8_t>(2), 0, 2, {83, 0}},
      {"51: full screen", 51, std::vector<uint8_t>(4), 0, 4, {1, 0, 0, 0}},
      {"53: seamless", 53, std::vector<uint8_t>(16, 0xFF), 0, 16, std::vector<uint8_t>(16, 0)},
      {"53: short", 53, std::vector<uint8_t>(15), CLIENT_ERROR_BUFFER_TOO_SMALL, 0, {}},
      {"54: code page", 54, std::vector<uint8_t>(2), 0, 2, {0xE4, 0x04}},
      {"57: printer bandwidth", 57, std::vector<uint8_t>(4, 0xFF), 0, 4, {0, 0, 0, 0}},
      {"60: keyboard", 60, {8, 0, 1, 0, 0, 0, 0, 0}, 0, 0, {8, 0, 1, 0, 1, 0, 0, 0}},
      {"61: empty record", 61, {8, 0, 0, 0, 0, 0, 0, 0}, CLIENT_ERROR_BAD_PARAMETER, 0, {}},
      {"62: credential passing", 62, std::vector<uint8_t>(4, 0xFF), 0, 4, {0, 0, 0, 0}},
      {"66: no gateway", 66, std::vector<uint8_t>(69, 0xFF), 0, 0, {0, 0, 0, 0, 0}},
      {"other: nothing", 99, {}, 0, 0, {}},
  };
  for (auto& c : cases) {
    uint16_t returned = 0;
    EXPECT_EQ(q(c.infoClass, c.buffer.empty() ? nullptr : c.buffer.data(), uint16_t(c.buffer.size()), &returned), c.rc)
        << c.what;
    EXPECT_EQ(returned, c.returned) << c.what;
    // Only as many bytes as the row lists are compared, so answer must not be longer than buffer.
    EXPECT_EQ(std::vector<uint8_t>(c.buffer.begin(), c.buffer.begin() + c.answer.size()), c.answer) << c.what;
  }
}

TEST_F(WdInfo, ChannelInformationByKind) {
  // The padded name gets its reserved number 9 and FIRST the first assigned one, 12. The rows rely
  // on this order, since kind 2 looks channels up by index.
  open("ORVTW  ");
  open("FIRST");
  wd->hostMaxDataSize = 4;
  // For kind 1 value is an answer, the number of open channels; for kind 2 it is a question, the
  // index to look up. Kind 3 finds a name whatever its case and leaves the caller's spelling in
  // the record.
  struct Case {
    uint32_t valid, kind;
    const char* name;
    uint16_t number, value;
    int32_t rc;
    uint16_t wantNumber, wantValue;
    const char* wantName;
  } cases[] = {
      {1, 1, "", 0, 0, 0, 0, 2, ""},
      {1, 2, "", 0, 1, 0, 12, 1, "FIRST"},
      {1, 2, "", 0, 2, CLIENT_ERROR_BAD_PARAMETER, 0, 2, ""},  // index = count
      {1, 3, "first", 0, 0, 0, 12, 0, "first"},
      {1, 3, "NONE", 0, 0, CLIENT_ERROR_BAD_PARAMETER, 0, 0, "NONE"},
      {1, 4, "", 9, 0, 0, 9, 0, "ORVTW  "},
      {1, 5, "", 0, 0, 0, 0, 32, ""},
      {1, 6, "", 0, 7, 0, 0, 0, ""},  // a host maximum below 5
      {1, 7, "", 0, 0, 0, 0, 2044, ""},
      {1, 8, "", 0, 0, CLIENT_ERROR_BAD_PARAMETER, 0, 0, ""},
      {0, 1, "", 0, 0, CLIENT_ERROR_BAD_PARAMETER, 0, 0, ""},
  };
  for (const auto& c : cases) {
    WdChannelInfoRecord r{};
    r.valid = c.valid;
    r.kind = c.kind;
    std::memcpy(r.name, c.name, strnlen(c.name, 8));  // a fixed field of 8, no terminator when full
    r.number = c.number;
    r.value = c.value;
    uint16_t returned = 0;
    EXPECT_EQ(q(58, &r, kWdChannelInfoLength, &returned), c.rc) << c.kind;
    EXPECT_EQ(returned, kWdChannelInfoLength);
    if (c.rc != 0) continue;
    EXPECT_EQ(r.number, c.wantNumber) << c.kind;
    EXPECT_EQ(r.value, c.wantValue) << c.kind;
    EXPECT_EQ(std::string(r.name, strnlen(r.name, 8)), c.wantName) << c.kind;
  }
  WdChannelInfoRecord r{};
  EXPECT_EQ(q(58, &r, kWdChannelInfoLength - 1), CLIENT_ERROR_BUFFER_TOO_SMALL);
  // Opening a channel: no record, and the 33rd name.
  EXPECT_EQ(q(33, nullptr, 8), CLIENT_ERROR_NULL_MEM_POINTER);
  WdChannelQuery longName{"EIGHTCHR", 0};
  EXPECT_EQ(q(33, &longName, sizeof longName), CLIENT_ERROR_OUT_OF_VC);
  // The seamless channel is noted.
  EXPECT_EQ(open("ORVTWI"), 13);
  EXPECT_EQ(wd->emul->seamlessChannel, 13);
}

TEST_F(WdInfo, ReconnectInformationCarriesAnIpv6AddressBothWays) {
  // The address the session was reached through: [::1]:2494 by the chain's record.
  gChain.answerAddress.one = 1;
  std::strcpy(gChain.answerAddress.address.serverName, "host.example");
  uint8_t* sa = gChain.answerAddress.address.address;
  // The bytes are laid out like a socket address: family in byte 1, port in 2 and 3 high byte
  // first (0x09BE = 2494), the 16 address bytes in 8 to 23. ::1 therefore sets byte 23 alone.
  sa[1] = kWsAfInet6;
  sa[2] = 0x09, sa[3] = 0xBE;
  sa[23] = 1;  // ::1
  std::strcpy(gChain.answerAddress.address.clientName, "relay-20-characters");
  std::strcpy(gChain.answerAddress.connectedName, "::1");
  gChain.answerAddress.connectedPort = 2494;
  uint32_t now = 1;
  WdPoll(wd, &now, nullptr);
  const uint8_t cookie[5] = {1, 2, 3, 4, 5};
  std::vector<uint8_t> data = {1};
  data.insert(data.end(), cookie, cookie + 5);
  RxpCookie(wd, data.data(), uint16_t(data.size()));

  std::vector<uint8_t> buf(kWdReconnectInfoFixed + 5);
  uint16_t returned = 0;
  // A buffer one byte short fails but reports the full size, so a caller can ask again with enough
  // room.
  EXPECT_EQ(q(56, buf.data(), uint16_t(buf.size() - 1), &returned), CLIENT_ERROR_BUFFER_TOO_SMALL);
  EXPECT_EQ(returned, buf.size());
  EXPECT_EQ(q(56, nullptr, 0), CLIENT_ERROR_BAD_PARAMETER);
  ASSERT_EQ(q(56, buf.data(), uint16_t(buf.size()), &returned), 0);
  auto* r = reinterpret_cast<WdReconnectInfo*>(buf.data());
  EXPECT_EQ(r->valid, 1u);
  EXPECT_STREQ(r->hostName, "host.example");
  EXPECT_EQ(std::memcmp(r->serverAddress, sa, kWsAddrSize), 0);
  // The record's clientName comes from connectedName; the chain's own clientName ends up in
  // intermediateAddress, where strnlen stops at 20 in case the field holds no terminator.
  EXPECT_STREQ(r->clientName, "::1");
  EXPECT_EQ(std::string(r->intermediateAddress, strnlen(r->intermediateAddress, 20)), "relay-20-characters");
  EXPECT_EQ(r->port, 2494);
  EXPECT_EQ(r->cookieLength, 5);
  EXPECT_EQ(std::memcmp(WdReconnectCookie(r), cookie, 5), 0);

  // And back: the chain receives the whole IPv6 socket address.
  r->cookieLength = 2;
  ASSERT_EQ(s(56, buf.data(), uint16_t(kWdReconnectInfoFixed + 2)), 0);
  EXPECT_EQ(std::memcmp(gChain.setAddress.address.address, sa, kWsAddrSize), 0);
  EXPECT_STREQ(gChain.setAddress.address.serverName, "host.example");
  EXPECT_STREQ(gChain.setAddress.connectedName, "::1");
  EXPECT_EQ(gChain.setAddress.connectedPort, 2494);
  EXPECT_EQ(Wd_info()->cookie, (std::vector<uint8_t>{1, 2}));
  // A record that claims more cookie than it holds is refused.
  r->cookieLength = 100;
  // The buffer holds 5 cookie bytes and claims 100. The refusal must leave the stored cookie as it
  // was, which the next line checks.
  EXPECT_EQ(s(56, buf.data(), uint16_t(buf.size())), CLIENT_ERROR_BAD_PARAMETER);
  EXPECT_EQ(Wd_info()->cookie, (std::vector<uint8_t>{1, 2}));
}

TEST_F(WdInfo, SetClasses) {
  // Keystrokes while not connected: nothing leaves.
  const uint8_t key[1] = {'a'};
  WdKeyRecord k{1, key, 1};
  EXPECT_EQ(s(17, &k, kWdInfoBlockLength), 0);
  EXPECT_TRUE(sent().empty());
  // A cache command before INIT_CONNECT: the driver frees it (ASan would see a leak).
  void* cache = std::malloc(6);
  std::memset(cache, 0, 6);
  EXPECT_EQ(s(34, cache, 6), 0);
  EXPECT_TRUE(Wd_info()->cacheCommands.empty());
  // After INIT_CONNECT, before the poll reports connected: kept for sending.
  wd->flags |= WDF_INIT_CONNECT;
  uint8_t version = wd->hostVersion;
  wd->hostVersion = 9;
  cache = std::malloc(4);
  std::memset(cache, 0, 4);
  EXPECT_EQ(s(34, cache, 4), 0);
  EXPECT_EQ(Wd_info()->cacheCommands.size(), 1u);
  Wd_info()->cacheCommands.clear();
  // Flag and version go back to what they were because the next check needs a driver that is not
  // connected.
  wd->flags &= uint16_t(~WDF_INIT_CONNECT);
  wd->hostVersion = version;
  // Soft keyboard needs a connection.
  EXPECT_EQ(s(30, nullptr, 0), CLIENT_ERROR_NOT_CONNECTED);
  // Seamless words, desktop information.
  uint8_t seamless[16] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 7, 0, 0, 0};
  EXPECT_EQ(s(53, seamless, 15), CLIENT_ERROR);
  EXPECT_EQ(s(53, seamless, 16), 0);
  uint8_t answer[16];
  ASSERT_EQ(q(53, answer, 16), 0);
  EXPECT_EQ(answer[8], 1);
  EXPECT_EQ(answer[12], 7);
  uint8_t desktop[16] = {0, 0, 0, 0, 0x20, 3};
  EXPECT_EQ(s(41, desktop, 16), 0);
  ASSERT_EQ(q(41, answer, 16), 0);
  EXPECT_EQ(std::memcmp(answer, desktop, 16), 0);
  // Keyboard and mouse enable.
  uint8_t off[8] = {8, 0, 1, 0, 0, 0, 0, 0};
  EXPECT_EQ(s(61, off, 8), 0);
  EXPECT_FALSE(wd->flags & WDF_MOUSE);
  EXPECT_EQ(s(60, off, 7), CLIENT_ERROR_BAD_PARAMETER);
  EXPECT_TRUE(wd->flags & WDF_KEYBOARD);
  // Class 40: the next poll reports 1103.
  detectAndConnect();
  EXPECT_EQ(s(40, nullptr, 0), 0);
  EXPECT_EQ(EmulPoll(wd, 10), kWdRequested1103);
  // Cache commands when connected go out as 0x3A with their bytes.
  cache = std::malloc(4);
  const uint8_t cmd[4] = {2, 0, 0xAB, 0xCD};
  std::memcpy(cache, cmd, 4);
  EXPECT_EQ(s(34, cache, 4), 0);
  gChain.packets.clear();
  EmulPoll(wd, 20);
  EXPECT_EQ(sent(), (std::vector<uint8_t>{0x3A, 2, 0, 0xAB, 0xCD}));
}

TEST_F(WdInfo, CursorValuesArePutAsideAndBroughtBack) {
  // Without a seamless channel the value would go to the engine; the driver's
  // own record shows the sequence.
  std::vector<uint32_t> seen;
  // A 0 puts the current value aside, and a second 0 brings it back: 0x1234, then 0, then 0x1234
  // again.
  for (uint32_t v : {0x1234u, 0u, 0u}) {
    EXPECT_EQ(s(50, &v, 4), 0);
    seen.push_back(Wd_info()->cursor);
  }
  EXPECT_EQ(seen, (std::vector<uint32_t>{0x1234, 0, 0x1234}));
  EXPECT_EQ(s(50, nullptr, 0), CLIENT_ERROR_BAD_PARAMETER);
}

// A hook gets the key record and points `out` at its replacement, which
// may hold more codes than the record it replaces.
const uint8_t* gReplacementCodes = nullptr;
uint16_t gReplacementCount = 0;
int32_t replaceA(void*, void* out, const void* record) {
  // Static because the driver reads the replacement after this function has returned. Copying the
  // record first keeps its remaining fields; only codes and count change.
  static WdKeyRecord replacement;
  replacement = *static_cast<const WdKeyRecord*>(record);
  replacement.codes = gReplacementCodes;
  replacement.count = gReplacementCount;
  *static_cast<WdKeyRecord**>(out) = &replacement;
  return 1;
}

TEST_F(WdInfo, ScanCodesTrackLockKeysSendTheLedStateOnceAndRunHooks) {
  detectAndConnect();
  wd->emul->keyboardMode = 0;
  auto key = [&](uint8_t code) {
    WdKeyRecord k{1, &code, 1};
    return s(18, &k, kWdInfoBlockLength);
  };
  gChain.packets.clear();
  // Caps Lock pressed twice without a release toggles once; other keys then send SET_LED first, once.
  key(0x3A);
  key(0x3A);
  EXPECT_EQ(Wd_info()->shiftState & 0x70, 0x40);
  key(0xBA);
  key(0x1E);
  key(0x9E);
  key(0x1E);
  SendSomeData(wd);
  // Caps Lock itself goes to the host; the first other key is preceded by SET_LED.
  std::vector<uint8_t> out = sent();
  ASSERT_GE(out.size(), 6u);
  // Each key is a pair of 0x0A and its code. The LED command comes with 0x1E, the first key that
  // is not Caps Lock, and so stands right behind these three pairs.
  EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + 6), (std::vector<uint8_t>{0x0A, 0x3A, 0x0A, 0x3A, 0x0A, 0xBA}));
  EXPECT_EQ(out[6], 0x37);
  size_t setLeds = 0;
  // Steps by two because the commands in this output are two bytes long; a scan over all bytes
  // could mistake a code or LED value for a command.
  for (size_t i = 0; i + 1 < out.size(); i += 2) setLeds += out[i] == 0x37 ? 1 : 0;
  EXPECT_EQ(setLeds, 1u);
  EXPECT_TRUE(wd->emul->state & EMS_LED_SENT);

  // A scan-code hook replaces the event.
  WdHookRecord hook{reinterpret_cast<void*>(&replaceA), nullptr, 0};
  ASSERT_EQ(s(46, &hook, sizeof hook), 0);
  ASSERT_NE(hook.handle, 0u);
  const uint8_t one[1] = {0x1F}, two[2] = {0x9E, 0x1E};
  gReplacementCodes = one;
  gReplacementCount = 1;
  gChain.packets.clear();
  key(0x1E);
  SendSomeData(wd);
  EXPECT_EQ(sent(), (std::vector<uint8_t>{0x0A, 0x1F}));
  // A release and a press in place of one press: both are sent.
  gReplacementCodes = two;
  gReplacementCount = 2;
  gChain.packets.clear();
  key(0x1E);
  SendSomeData(wd);
  // One code leaves as 0x0A and the code; the two here leave as 0x0B, their count and the codes.
  EXPECT_EQ(sent(), (std::vector<uint8_t>{0x0B, 2, 0x9E, 0x1E}));
  // 7 is a marker: the driver replaces it with null when it has removed the hook and with 1 when
  // the handle is no longer known, as on the second call.
  WdHookRecord removal{reinterpret_cast<void*>(hook.handle), reinterpret_cast<void*>(7), 0};
  EXPECT_EQ(s(47, &removal, sizeof removal), 0);
  EXPECT_EQ(removal.argument, nullptr);
  EXPECT_EQ(s(47, &removal, sizeof removal), CLIENT_ERROR);
  EXPECT_EQ(removal.argument, reinterpret_cast<void*>(1));
}

TEST_F(WdInfo, RoutedMouseRecordsGoToTheChannelDriverAsTheyAre) {
  detectAndConnect();
  wd->flags |= WDF_MOUSE | WDF_FOCUS;
  auto& got = recordChannel(21, 33);
  const std::vector<uint8_t> click = {10, 0, 20, 0, 0x02, 0, 0, 0};  // a press at (10, 20)
  auto mouse = [&] {
    gChain.packets.clear();
    WdMouseRecord r{1, click.data()};
    WdInformation info{19, &r, sizeof r, 0};
    uint16_t size = kWdInfoBlockLength;
    ASSERT_EQ(WdSetInformation(wd, &info, &size), 0);
    SendSomeData(wd);
  };
  // Without routing the press goes to the host although a recorder is registered, so the table
  // alone diverts nothing.
  mouse();
  EXPECT_TRUE(got.empty());
  EXPECT_FALSE(sent().empty());  // to the host
  WdInputRouting routing{21, 0x1};
  ASSERT_EQ(s(65, &routing, sizeof routing), 0);
  mouse();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0], click);
  EXPECT_TRUE(sent().empty());  // nothing for the host
  WdInformation none9{9, nullptr, 0, 0};
  uint16_t size = kWdInfoBlockLength;
  WdSetInformation(wd, &none9, &size);
}

TEST_F(WdInfo, RoutedKeystrokesGoToTheTargetChannelDriver) {
  detectAndConnect();
  wd->emul->keyboardMode = 3;
  auto& got = recordChannel(20, 34);
  WdInputRouting routing{20, 0x3};
  ASSERT_EQ(s(65, &routing, sizeof routing), 0);
  const uint8_t entry[3] = {0x0, 'a', 0};
  WdKeyRecord k{1, entry, 2};
  gChain.packets.clear();
  ASSERT_EQ(s(37, &k, kWdInfoBlockLength), 0);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0], (std::vector<uint8_t>{1, 0, 3, 0, 0, 'a', 0}));
  // Only the LED state went to the host.
  std::vector<uint8_t> out = sent();
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0], 0x37);
  WdInformation none9{9, nullptr, 0, 0};
  uint16_t size = kWdInfoBlockLength;
  WdSetInformation(wd, &none9, &size);
}

}  // namespace

namespace {

TEST_F(WdInfo, RedrawRegionsLeaveInTheHostsEncoding) {
  // The rows show how the flags choose the form: bit 0x1 gives 16-bit corners, bit 0x2 allows
  // several rectangles. A rectangle takes 4 x 12 bits = 6 bytes or 4 x 2 = 8 bytes, so two wide
  // ones make 16. 120 rectangles of 6 bytes would be 720, and the bounding box goes instead.
  struct Case {
    const char* what;
    uint16_t hostFlags;
    std::vector<WdRect> rects;
    std::vector<uint8_t> head;  // command, count
    size_t bodyBytes;
  } cases[] = {
      {"12-bit bounding box", 0x0, {{1, 2, 3, 4}, {0x123, 0x456, 0x789, 0xABC}}, {0x06, 6, 0}, 6},
      {"16-bit, several", 0x3, {{1, 2, 3, 4}, {5, 6, 7, 8}}, {0x40, 16, 0}, 16},
      {"12-bit, 120 rectangles: too long, the bounding box", 0x2, std::vector<WdRect>(120, WdRect{1, 1, 9, 9}),
       {0x06, 6, 0}, 6},
  };
  for (const auto& c : cases) {
    // Every row needs its own driver, since the send time of the row before would otherwise hold
    // back a redraw at the same time 1000.
    WdClose(wd);
    SetUp();
    detectAndConnect();
    wd->hostRedrawFlags = c.hostFlags;
    WdRedrawRegion region{uint16_t(c.rects.size()), c.rects.data()};
    ASSERT_EQ(s(22, &region, sizeof region), 0) << c.what;
    ASSERT_TRUE(wd->emul->state & EMS_REDRAW) << c.what;
    gChain.packets.clear();
    ASSERT_EQ(WdSendRedraw(wd, 1000), 0) << c.what;
    std::vector<uint8_t> out = sent();
    ASSERT_EQ(out.size(), 3 + c.bodyBytes) << c.what;
    EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + 3), c.head) << c.what;
    EXPECT_FALSE(wd->emul->state & EMS_REDRAW) << c.what;
  }
  // The 12-bit form of {0x123, 0x456, 0x789, 0xABC} alone.
  WdClose(wd);
  SetUp();
  detectAndConnect();
  WdRect r{0x123, 0x456, 0x789, 0xABC};
  WdRedrawRegion one{1, &r};
  s(22, &one, sizeof one);
  gChain.packets.clear();
  WdSendRedraw(wd, 1000);
  // Two 12-bit values share three bytes: 0x123 and 0x456 become 0x23 (low byte of the first), 0x61
  // (low digit of the second above the high digit of the first) and 0x45. 0x789 and 0xABC give
  // 0x89, 0xC7, 0xAB in the same way.
  EXPECT_EQ(sent(), (std::vector<uint8_t>{0x06, 6, 0, 0x23, 0x61, 0x45, 0x89, 0xC7, 0xAB}));
  // Within 100 ms of the last one nothing more goes.
  s(22, &one, sizeof one);
  EXPECT_EQ(WdSendRedraw(wd, 1050), CLIENT_STATUS_NO_DATA);
}

TEST_F(WdInfo, TimeZoneBlocksHoldTheZoneAndItsNames) {
  setenv("TZ", "Europe/Berlin", 1);
  // tzset makes the C library read the changed TZ. The variable stays set for the rest of the
  // process.
  tzset();
  std::vector<uint8_t> b38, b8;
  ASSERT_TRUE(BuildTimeZoneBlocks(&b38, &b8));
  auto u16 = [](const std::vector<uint8_t>& b, size_t at) { return uint16_t(b[at] | b[at + 1] << 8); };
  for (const auto* b : {&b38, &b8}) {
    bool dynamic = b == &b38;
    ASSERT_GE(b->size(), dynamic ? 72u : 68u);
    EXPECT_EQ(u16(*b, 0), b->size());
    EXPECT_EQ(u16(*b, 2), dynamic ? 38 : 8);
    EXPECT_EQ(u16(*b, 4), 1);  // version
    EXPECT_EQ(int32_t(b->at(12) | b->at(13) << 8 | b->at(14) << 16 | b->at(15) << 24), -60);  // UTC = local - 60
    EXPECT_EQ(b->size() % 2, 0u);
    // Bytes 16 and 40 hold the offsets of the two names, counted from the start of the block. The
    // names begin behind the fixed part, at 72 in the 38 block and 68 in the 8 block. The dates
    // begin at 18 and 42, with the month as their second word.
    uint16_t standardAt = u16(*b, 16), daylightAt = u16(*b, 40);
    EXPECT_EQ(standardAt, dynamic ? 72 : 68);
    ASSERT_LT(daylightAt, b->size());
    EXPECT_EQ(b->at(daylightAt - 1), 0);  // the standard name ends before the daylight name
    EXPECT_EQ(u16(*b, 18 + 2), 10);      // standard time from October
    EXPECT_EQ(u16(*b, 42 + 2), 3);       // daylight time from March
    if (dynamic) {
      EXPECT_EQ(u16(*b, 64), 2);
      uint16_t keyAt = u16(*b, 66);
      // The zone key is checked in the 38 block alone and lies behind both names. It is the
      // Windows name of the zone, not the Europe/Berlin set above.
      ASSERT_GT(keyAt, daylightAt);
      EXPECT_STREQ(reinterpret_cast<const char*>(b->data() + keyAt), "W. Europe Standard Time");
      EXPECT_LE(b->size(), 72u + 200u);
    }
  }
}

}  // namespace

namespace {

TEST_F(WdInfo, ChannelMonitorValuesNeedAValidWord) {
  ASSERT_NE(wd->monitor, nullptr);
  wd->monitor->lastRoundTrip = 120;
  wd->monitor->smoothed = 800;
  wd->monitor->deviation = 40;
  uint8_t r[20] = {};
  EXPECT_EQ(q(59, r, 19), CLIENT_ERROR_BUFFER_TOO_SMALL);
  EXPECT_EQ(q(59, r, 20), CLIENT_ERROR_BAD_PARAMETER);  // valid word 0
  // Byte 4 starts the valid word. The caller sets it, and the three values come back behind it as
  // 32-bit numbers at 8, 12 and 16.
  r[4] = 1;
  uint16_t returned = 0;
  ASSERT_EQ(q(59, r, 20, &returned), 0);
  EXPECT_EQ(returned, 20);
  EXPECT_EQ(base::loadLe32(r + 8), 120u);
  EXPECT_EQ(base::loadLe32(r + 12), 800u);
  EXPECT_EQ(base::loadLe32(r + 16), 40u);
}

}  // namespace

namespace {
// A global because the hooks are lambdas without captures.
std::vector<std::string> gEmulCalls;
}

TEST_F(WdInfo, InputRoutingTellsTheEmulationHooks) {
  WdEmulInfoHooks hooks{[](uint8_t v) { gEmulCalls.push_back("flag " + std::to_string(v)); },
                        [](uint8_t v) { gEmulCalls.push_back("notice " + std::to_string(v)); }};
  Wd_setEmulInfoHooks(&hooks);
  // Channel 21 gives flag 1, and 32, which is past the last channel, gives flag 0. Bit 0x10 adds
  // notice 1 and bit 0x20 notice 0, in that order when both are set; with neither there is no
  // notice.
  struct Case {
    uint16_t channel;
    uint32_t flags;
    std::vector<std::string> calls;
  } cases[] = {
      {21, 0x30, {"flag 1", "notice 1", "notice 0"}},
      {21, 0x10, {"flag 1", "notice 1"}},
      {32, 0x20, {"flag 0", "notice 0"}},
      {32, 0x1, {"flag 0"}},
  };
  for (const Case& c : cases) {
    gEmulCalls.clear();
    WdInputRouting routing{c.channel, c.flags};
    ASSERT_EQ(s(65, &routing, sizeof routing), 0);
    EXPECT_EQ(gEmulCalls, c.calls) << c.channel << " " << c.flags;
  }
  // The hook record is a local of this test, so the driver must let go of it before the test ends.
  // With no hooks set, routing still succeeds and makes no calls.
  Wd_setEmulInfoHooks(nullptr);
  gEmulCalls.clear();
  WdInputRouting routing{21, 0x30};
  ASSERT_EQ(s(65, &routing, sizeof routing), 0);
  EXPECT_TRUE(gEmulCalls.empty());
}
