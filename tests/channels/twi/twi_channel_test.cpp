// The seamless channel's driver procedures, ring, framing, dispatch and
// information classes against a recording winstation driver.

#include <cstring>
#include <string>

#include "base/bytes.h"
#include "twi_fixture.h"

namespace twitest {
namespace {

using testhost::twi::record;

TEST_F(TwiTest, OpenRegistersTheHookAndInfoWritesTheModuleBlock) {
  ASSERT_EQ(open(), 0);
  EXPECT_TRUE(Twi_channel().registered);
  EXPECT_EQ(Twi_channel().channelMask, 1u << 12);
  EXPECT_EQ(gTwiDriverRecord.channelMask, 1u << 12);

  uint8_t block[48];
  std::memset(block, 0xEE, sizeof block);
  // One byte short: the call must report the needed 48 and leave the block alone, which the 0xEE
  // filling makes visible.
  ModuleInfoRequest small{block, 47};
  uint16_t size = 0;
  EXPECT_EQ(ModuleCall(&link, DLLxINFO, &small, &size), CLIENT_ERROR_BUFFER_TOO_SMALL);
  EXPECT_EQ(small.length, 48);
  EXPECT_EQ(block[0], 0xEE);
  std::memset(block, 0, sizeof block);
  ModuleInfoRequest full{block, 48};
  ASSERT_EQ(ModuleCall(&link, DLLxINFO, &full, &size), 0);
  EXPECT_EQ(base::loadLe16(block), 48);
  EXPECT_EQ(block[3], 3);
  EXPECT_EQ(block[4], 1);
  EXPECT_EQ(block[5], 1);
  // The channel mask in the block comes from the open, so the information is asked for after it.
  EXPECT_EQ(base::loadLe32(block + 36), 1u << 12);
  EXPECT_EQ(base::loadLe16(block + 40), 0);
}

TEST_F(TwiTest, OpenFailsWithoutRegisteringWhenTheWdRefuses) {
  // The first pair gives no channel number, the second a good number but a refused hook. In both
  // cases neither the registration nor the mask may remain.
  for (auto [channel, hookRc] : {std::pair<int16_t, int32_t>{-1, 0}, {12, 1001}}) {
    // Clears what the previous round left, so that each failure is seen from a fresh channel.
    Twi_resetForTest();
    gWd.channel = channel;
    gWd.hookRc = hookRc;
    EXPECT_NE(open(), 0);
    EXPECT_FALSE(Twi_channel().registered);
    EXPECT_EQ(gTwiDriverRecord.channelMask, 0u);
  }
}

TEST_F(TwiTest, QueueLimitKeepsAtMost989BytesAndPollSendsThemInOneSection) {
  ASSERT_EQ(open(), 0);
  // An empty queue is reported as no data, and the winstation driver is not called for it.
  EXPECT_EQ(ModuleCall(&link, DLLxPOLL, nullptr, nullptr), CLIENT_STATUS_NO_DATA);
  EXPECT_EQ(gWd.writeCalls, 0);
  // 982 payload + 3 header = 985 queued.
  Bytes big(982, 0xAB);
  ASSERT_TRUE(TWIAddPacket(7, big.data(), uint16_t(big.size())));
  EXPECT_EQ(Twi_channel().queued, 985u);
  // The limit check counts 4 bytes beside the payload, while an empty record occupies 3. That is
  // why the queue grows to 988 here and the next empty packet is turned away.
  EXPECT_TRUE(TWIAddPacket(8, nullptr, 0));  // 985 + 0 + 4 = 989
  EXPECT_EQ(Twi_channel().queued, 988u);
  EXPECT_FALSE(TWIAddPacket(9, nullptr, 0));  // 988 + 4 = 992
  EXPECT_EQ(Twi_channel().queued, 988u);

  // A refused send keeps the bytes; the next poll offers the same ones first.
  gWd.writeRc = 1001;
  // The winstation driver's error is passed through, and the 988 bytes are now held as pending.
  EXPECT_EQ(ModuleCall(&link, DLLxPOLL, nullptr, nullptr), 1001);
  EXPECT_EQ(Twi_channel().pending, 988u);
  // The same kind of packet was refused at 988 queued bytes. It is accepted now, so bytes already
  // taken for sending do not count against the limit.
  ASSERT_TRUE(TWIAddPacket(11, nullptr, 0));
  gWd.writeRc = 0;
  EXPECT_EQ(ModuleCall(&link, DLLxPOLL, nullptr, nullptr), 0);
  ASSERT_EQ(gWd.writes.size(), 1u);
  std::vector<testhost::twi::Record> r;
  ASSERT_TRUE(testhost::twi::parseRecords(gWd.writes[0], &r));
  // The repeated send holds the two old records alone. Type 11, queued after the failure, has to
  // wait for the next poll and must not slip into the resent bytes.
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r[0].type, 7);
  EXPECT_EQ(r[0].payload, big);
  EXPECT_EQ(r[1].type, 8);
  EXPECT_EQ(ModuleCall(&link, DLLxPOLL, nullptr, nullptr), 0);
  // The assignment empties the vector before the parser gets its address, so the records of the
  // first write do not mix in.
  ASSERT_TRUE(testhost::twi::parseRecords(gWd.writes[1], &(r = {})));
  EXPECT_EQ(r.at(0).type, 11);
}

TEST_F(TwiTest, TheRingWrapsWithoutLosingBytes) {
  ASSERT_EQ(open(), 0);
  Bytes payload(700);
  for (size_t i = 0; i < payload.size(); ++i) payload[i] = uint8_t(i * 7);
  // Each round queues 703 bytes, and sent() must empty the queue before the next, since two such
  // records exceed the limit. Twelve rounds pass 8,436 bytes through the ring, with payload and
  // type checked every time.
  for (int round = 0; round < 12; ++round) {
    ASSERT_TRUE(TWIAddPacket(uint8_t(round), payload.data(), uint16_t(payload.size())));
    auto r = sent();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].type, round);
    EXPECT_EQ(r[0].payload, payload);
  }
}

TEST_F(TwiTest, ArrivalDispatchesWholeRecordsAndDropsTheRest) {
  startContext();
  arrive({11, 4});  // two bytes short of a header
  Bytes b = record(11, testhost::twi::idPayload(0x101));
  Bytes partial = record(11, testhost::twi::idPayload(0x102));
  // The second record now announces one byte more than is there. It must be dropped without
  // harming the complete record ahead of it.
  partial.pop_back();
  b.insert(b.end(), partial.begin(), partial.end());
  arrive(b);
  EXPECT_EQ(screen.calls(), (std::vector<std::string>{"delete 0x101"}));

  // Without a context nothing is dispatched.
  SeamlessUnload(&Twi_channel().context);
  packet(11, testhost::twi::idPayload(0x103));
  EXPECT_EQ(screen.calls().size(), 1u);
}

TEST_F(TwiTest, PacketsThatBreakTheirLengthRuleAreIgnored) {
  startContext();
  testhost::twi::Window w{0x500};
  w.title = "t";
  struct Case {
    uint8_t type;
    Bytes payload;
  };
  Bytes start = testhost::twi::startPacket(2, 3, 3, 1024, 768, 0);
  Bytes start18 = start;
  // One byte longer than a valid start packet, to show that its length must match exactly.
  start18.push_back(0);
  Bytes v1 = testhost::twi::windowV1(w);
  const Case cases[] = {
      {11, Bytes(5, 1)},
      {20, Bytes(3, 1)},
      {25, Bytes(16, 1)},
      {1, start18},
      {10, Bytes(v1.begin(), v1.begin() + 50)},
      // Types without a rule of their own are bounded by their packet.
      {12, Bytes(9, 1)},
      {12, Bytes{0, 5, 0, 0, 0x3F, 0, 0, 0, 0, 0, 1, 2}},  // mask names more fields than sent
      {62, Bytes(17, 1)},
      {64, Bytes(15, 1)},
      {64, Bytes{200, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0}},  // string offset beyond the packet
      {65, Bytes(5, 1)},
      {66, Bytes(9, 1)},
      {66, Bytes{1, 0, 0, 0, 0xC0, 0, 14, 0, 4, 0, 0, 1}},     // first piece without its total
      {66, Bytes{1, 0, 0, 0, 0, 0, 10, 0, 200, 0, 1, 2, 3}},   // data beyond the packet
      {51, Bytes(13, 0)},
      {14, Bytes(4409, 0)},
      {67, Bytes{}},
  };
  // The packets share one context, and the calls are compared once at the end, so a single
  // unwanted call from the list fails the test.
  for (const auto& c : cases) packet(c.type, c.payload);
  // Only the bad process packet with an offset beyond the packet is handled,
  // with that string absent.
  EXPECT_EQ(screen.calls(), (std::vector<std::string>{"process 1 none none none cp 0 extra 0x0"}));
  EXPECT_TRUE(sent().empty());  // no start acknowledgement either
}

TEST_F(TwiTest, StartApplicationIsGuardedAndReportsWhatItDid) {
  startContext();
  // Builds a class 20 request: command 10, the data length, then the name at offset 8. The buffer
  // fits the larger of the stated length and the name, and its zero filling terminates the name.
  auto request = [&](const std::string& name, uint32_t dataLength) {
    Bytes req(8 + std::max<size_t>(dataLength, name.size() + 1), 0);
    base::storeLe32(req.data(), 10);
    base::storeLe32(req.data() + 4, dataLength);
    std::memcpy(req.data() + 8, name.data(), name.size());
    VdInformation info{20, req.data(), uint32_t(req.size()), 0};
    return ModuleCall(&link, 7, &info, nullptr);
  };
  // The refusals follow the session's progress: first no start packet has come, then the start
  // with 0x20 leaves the first login awaited, and packet 58 lifts that.
  EXPECT_EQ(request("notepad", 777), TWI_STATUS_START_APP_NOT_STARTED);
  packet(1, testhost::twi::startPacket(2, 3, 3, 1024, 768, 0x20));
  // Throws away what the start packet caused to be sent, so that the later checks see start
  // requests alone.
  sent();
  EXPECT_EQ(request("notepad", 777), TWI_STATUS_FIRST_LOGIN_AWAITED);
  packet(58, {});
  EXPECT_EQ(statuses, (std::vector<int32_t>{kTwiStatusSeamlessLogin}));
  // A stated length of 776 is one too small, and an empty name is refused even with the right
  // length.
  EXPECT_EQ(request("notepad", 776), CLIENT_ERROR_BAD_PARAMETER);
  EXPECT_EQ(request("", 777), CLIENT_ERROR_BAD_PARAMETER);
  // A name longer than the record's buffer is refused, not cut.
  EXPECT_EQ(request(std::string(498, 'n'), 777), CLIENT_ERROR_BAD_PARAMETER);
  EXPECT_TRUE(sent().empty());

  // 497 characters is the longest name accepted, one less than the case refused above.
  ASSERT_EQ(request(std::string(497, 'n'), 777), 0);
  auto r = sent();
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].type, 52);
  // The payload adds 18 bytes to the name, 515 in all. The word at 12 holds the name's length,
  // 497, and the word at 10 is 2 more.
  ASSERT_EQ(r[0].payload.size(), 497u + 18);
  EXPECT_EQ(base::loadLe16(r[0].payload.data() + 10), 499);
  EXPECT_EQ(base::loadLe16(r[0].payload.data() + 12), 497);

  // After exactly 10,000 ms the guard still holds, and one millisecond later it is gone.
  clock.advanceMs(10000);
  EXPECT_EQ(request("notepad", 777), TWI_STATUS_START_APP_TOO_SOON);
  clock.advanceMs(1);
  EXPECT_EQ(request("notepad", 777), 0);
  r = sent();
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(r[0].payload.data() + 14)), "notepad");
  // The host's answer clears the guard.
  Bytes answer(8, 0);
  packet(50, answer);
  // The clock has not moved since the last request, so this succeeds because of the answer and not
  // through waiting.
  EXPECT_EQ(request("calc", 777), 0);
}

TEST_F(TwiTest, StartApplicationThatDoesNotFitIsReportedAsFailedWithoutAGuard) {
  startContext();
  packet(1, testhost::twi::startPacket(2, 3, 3, 1024, 768, 0x20));
  packet(58, {});
  Bytes filler(600, 0);
  // The filler occupies 603 bytes. The request needs 418 of payload, and 603 + 418 + 4 = 1,025 is
  // past the limit of 989.
  ASSERT_TRUE(TWIAddPacket(7, filler.data(), uint16_t(filler.size())));
  std::string name(400, 'a');
  EXPECT_EQ(TWI_SendStartApplication(ctx(), name.data(), name.size(), 0), CLIENT_ERROR);
  EXPECT_FALSE(ctx()->startAppRequestSet);
  // Sends the filler away, so the same request now fits: 418 + 4 = 422.
  sent();
  // Nothing waits ten seconds for an answer to a request never sent.
  EXPECT_EQ(TWI_SendStartApplication(ctx(), name.data(), name.size(), 0), 0);
}

TEST_F(TwiTest, StartApplicationWithArgumentsFindsItsNameInsideTheData) {
  startContext();
  packet(1, testhost::twi::startPacket(2, 3, 3, 1024, 768, 0x20));
  packet(58, {});
  sent();
  // The data begins at byte 8, and the name's offset counts from there: 16 puts it at byte 24.
  // With a total of 40 the data can be at most 32 bytes long.
  auto request = [&](uint16_t offset, uint32_t dataLength, size_t total) {
    Bytes req(total, 0);
    base::storeLe32(req.data(), 21);
    base::storeLe32(req.data() + 4, dataLength);
    base::storeLe32(req.data() + 8, 0x77);
    base::storeLe16(req.data() + 12, offset);
    std::memcpy(req.data() + 8 + 16, "word", 4);
    VdInformation info{26, req.data(), uint32_t(req.size()), 0};
    return ModuleCall(&link, 7, &info, nullptr);
  };
  EXPECT_EQ(request(0, 32, 40), CLIENT_ERROR_BAD_PARAMETER);
  // 15 bytes of data end before the name at 16 could begin.
  EXPECT_EQ(request(16, 15, 40), CLIENT_ERROR_BAD_PARAMETER);
  EXPECT_EQ(request(16, 64, 40), CLIENT_ERROR_BAD_PARAMETER);  // data beyond the request
  EXPECT_EQ(request(40, 32, 40), CLIENT_ERROR_BAD_PARAMETER);  // name beyond the data
  ASSERT_EQ(request(16, 32, 40), 0);
  auto r = sent();
  ASSERT_EQ(r.size(), 1u);
  // The value stored at the start of the data is carried into the packet unchanged.
  EXPECT_EQ(base::loadLe32(r[0].payload.data() + 4), 0x77u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(r[0].payload.data() + 14)), "word");
}

TEST_F(TwiTest, InformationClasses) {
  // Returns the call's status and, if asked, the length the driver reports. A null ret leaves that
  // length out.
  auto query = [&](uint32_t cls, void* buf, uint32_t len, uint32_t* ret = nullptr) {
    VdInformation info{cls, buf, len, 0};
    int32_t rc = ModuleCall(&link, 6, &info, nullptr);
    if (ret) *ret = info.returnedLength;
    return rc;
  };
  auto set = [&](uint32_t cls, const void* buf, uint32_t len) {
    VdInformation info{cls, const_cast<void*>(buf), len, 0};
    return ModuleCall(&link, 7, &info, nullptr);
  };
  ASSERT_EQ(open(), 0);
  char text[64] = {};
  // The text has 8 characters and needs 9 bytes with its terminator, so a buffer of 8 is refused
  // below.
  EXPECT_EQ(query(100, text, 9), 0);
  EXPECT_STREQ(text, "Success!");
  EXPECT_EQ(query(100, text, 8), CLIENT_ERROR_BAD_PARAMETER);

  std::string s49(49, 'x'), s50(50, 'y');
  // 50 bytes with the terminator is the most this class stores.
  EXPECT_EQ(set(200, s49.c_str(), 50), 0);
  EXPECT_EQ(set(200, s50.c_str(), 51), CLIENT_ERROR_BAD_PARAMETER);  // refused, the old string stays
  uint32_t ret = 0;
  EXPECT_EQ(query(200, text, 49), CLIENT_ERROR_BAD_PARAMETER);  // never past the caller's buffer
  EXPECT_EQ(query(200, text, 64, &ret), 0);
  EXPECT_EQ(std::string(text), s49);
  EXPECT_EQ(ret, 50u);

  uint8_t list[16] = {};
  base::storeLe32(list, 100);
  // The window list and the commands need a loaded context. The same calls return this status
  // until SeamlessLoad has run.
  EXPECT_EQ(query(21, list, 8), TWI_STATUS_NOT_READY);
  uint32_t cmd[2] = {13, 0};
  EXPECT_EQ(set(20, cmd, 8), TWI_STATUS_NOT_READY);
  ASSERT_EQ(SeamlessLoad(&Twi_channel().context, &engine, 1), 0);
  EXPECT_EQ(query(21, list, 7), CLIENT_ERROR_BAD_PARAMETER);
  EXPECT_EQ(query(21, list, 8, &ret), 0);
  EXPECT_EQ(base::loadLe32(list), 0u);
  // With no windows the answer is the count alone, 4 bytes.
  EXPECT_EQ(ret, 4u);

  TWIWindow* w = TWI_AddWindowRecord(ctx(), 0x44);
  // The list is expected to hold this window: a count of 1 and its id make 8 bytes.
  w->exported = 1;
  base::storeLe32(list, 100);
  EXPECT_EQ(query(21, list, 8, &ret), 0);
  EXPECT_EQ(base::loadLe32(list), 1u);
  EXPECT_EQ(base::loadLe32(list + 4), 0x44u);
  EXPECT_EQ(ret, 8u);
  // Called directly with room for 7 bytes, it returns 1 and still reports the 8 it needs.
  ASSERT_EQ(ExtExportWinList(ctx(), list, 7, &ret), 1);
  EXPECT_EQ(ret, 8u);

  uint8_t one[276] = {};
  // Command 101 asks for one window by the id at offset 4. The id 0x45 was not added, while 0x44
  // was.
  base::storeLe32(one, 101);
  base::storeLe32(one + 4, 0x45);
  EXPECT_EQ(query(21, one, 12), TWI_STATUS_NO_SUCH_WINDOW);
  std::strcpy(w->title, "Editor");
  base::storeLe32(one + 4, 0x44);
  base::storeLe32(one + 8, 2);
  // The needed size of 276 is written over the command in the first four bytes, which is why the
  // command is stored again before the next query.
  EXPECT_EQ(query(21, one, 36, &ret), CLIENT_ERROR_BUFFER_TOO_SMALL);
  EXPECT_EQ(base::loadLe32(one), 276u);
  base::storeLe32(one, 101);
  EXPECT_EQ(query(21, one, 276, &ret), 0);
  EXPECT_EQ(ret, 276u);
  EXPECT_STREQ(reinterpret_cast<char*>(one + 20), "Editor");

  // Window request by title drops the suffix before comparing.
  std::string byTitle = std::string("Editor") + " - \\\\Remote";
  Bytes req(8 + byTitle.size() + 1, 0);
  base::storeLe32(req.data(), 34);
  // The stated length includes the terminator, which the zero filling supplies.
  base::storeLe32(req.data() + 4, uint32_t(byTitle.size() + 1));
  std::memcpy(req.data() + 8, byTitle.data(), byTitle.size());
  EXPECT_EQ(set(20, req.data(), uint32_t(req.size())), 0);
  auto r = sent();
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].type, 14);
  // The packet names the window by id, so the title was matched to the record added above.
  EXPECT_EQ(base::loadLe32(r[0].payload.data()), 0x44u);

  uint32_t bad[2] = {11, 0};
  // Command 11 is refused at full length, and the known command 13 is refused when a byte is
  // missing. An unknown class, by contrast, is accepted.
  EXPECT_EQ(set(20, bad, 8), CLIENT_ERROR_BAD_PARAMETER);
  EXPECT_EQ(set(20, cmd, 7), CLIENT_ERROR_BAD_PARAMETER);
  EXPECT_EQ(set(99, nullptr, 0), 0);
}

TEST_F(TwiTest, SessionScreenEntriesQueueTheirPackets) {
  startContext();
  TWI_SendLogoff();
  TWI_CloseWindow(0x10);
  TWI_SendPacket14(0x11);
  TWI_SendPreviewControl(0x12, 1);
  TWI_SendMobileWindowBehavior(5);
  // Set before the two calls below, because the focus packet depends on which window is in front.
  ctx()->foregroundWindow = 0x13;
  TWI_BringWindowToFront(0x13);  // already in front: no focus packet
  TWI_BringWindowToFront(0x14);
  auto r = sent();
  std::vector<int> types;
  for (const auto& x : r) types.push_back(x.type);
  // The first five entries give 51, 60, 14, 58 and 49. The window already in front adds one 12,
  // the other one a 12 followed by the focus packet 11.
  EXPECT_EQ(types, (std::vector<int>{51, 60, 14, 58, 49, 12, 12, 11}));
  // The window id and the control value follow each other as little-endian 32-bit numbers.
  EXPECT_EQ(r[3].payload, (Bytes{0x12, 0, 0, 0, 1, 0, 0, 0}));
  EXPECT_EQ(base::loadLe32(r.back().payload.data()), 0x14u);
}

}  // namespace
}  // namespace twitest
