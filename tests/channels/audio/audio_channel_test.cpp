// The audio channel's driver, wire protocol and device loop against a
// recording winstation driver: what the client sends for each script.

#include <algorithm>
#include <cstring>
#include <thread>

#include "audio_fixture.h"
#include "platform/clock.h"

namespace camtest {
namespace {

using namespace testhost::audio;

// Drives the audio channel through its module link: arrive() hands it host packets, poll() runs
// its device loop, and sent() takes the client packets recorded since the last call, as hex.
// Credits and device work show up on a poll, while INIT's announcements and refusals can go out on
// arrival. The recording driver gWd, the audio switch and the channel record are shared by the
// whole process, so a test that opens more than once has to close and reset in between. The PCM
// name filter and the output module's refusals are tested by direct calls.
class AudioChannel : public CamTest {};

// The header is eight bytes, with offset and length low byte first, and the declared values need
// not agree with the data that follows. rawWrite(8, 100, 10) declares 100 bytes from offset 8, yet
// the packet is only 18 bytes long.
Bytes rawWrite(uint16_t offset, uint16_t length, size_t actual) {
  Bytes b{3, 1, uint8_t(offset), uint8_t(offset >> 8), uint8_t(length), uint8_t(length >> 8), 0, 0};
  b.resize(b.size() + actual, 0x11);
  return b;
}

TEST_F(AudioChannel, TheSwitchOffRefusesTheOpenBeforeTheChannelIsClaimed) {
  gAudioSwitch = 0;
  EXPECT_EQ(open(), 1011);
  gAudioSwitch = -1;  // no settings object
  EXPECT_EQ(open(), 1011);
  // No query reached the winstation driver, so the refusal comes before the channel number is even
  // asked for.
  EXPECT_EQ(gWd.queries, 0);
  EXPECT_EQ(mask, 0u);
}

TEST_F(AudioChannel, OpenClaimsTheChannelAndInitReturnsEveryBuffer) {
  ASSERT_EQ(open(), 0);
  EXPECT_EQ(mask, 1u << 9);
  EXPECT_TRUE(sent().empty());
  EXPECT_EQ(poll(), CLIENT_STATUS_NO_DATA);  // nothing before INIT
  arrive(initPacket());
  // One announcement for commands (01) and one for data items (02), each with the count 40 00, low
  // byte first: 64.
  EXPECT_EQ(sent(), (std::vector<std::string>{"80 01 00 40 00", "80 02 00 40 00"}));
  // A second INIT announces them all again, whatever is in use.
  arrive(writePacket({1, 2, 3, 4}, 1));
  arrive(initPacket());
  EXPECT_EQ(sent(), (std::vector<std::string>{"80 01 00 40 00", "80 02 00 40 00"}));
}

TEST_F(AudioChannel, AChannelNumberOf32OrMoreClaimsNoBit) {
  // The claim is a 32-bit mask, and shifting by 32 is undefined in C++, so such a channel opens
  // without a bit.
  gWd.channel = 32;
  ASSERT_EQ(open(), 0);
  EXPECT_EQ(mask, 0u);
}

TEST_F(AudioChannel, TheModuleRecordIs51Bytes) {
  ASSERT_EQ(open("MaxDataBufferSize=1000"), 0);
  uint8_t block[64];
  // Bytes the module leaves alone keep 0xEE and show up as ee in the dumps below.
  std::memset(block, 0xEE, sizeof block);
  // One byte short: the call fails with 1004 but writes the needed size back to length, so a
  // caller can ask again with enough room.
  ModuleInfoRequest small{block, 50};
  uint16_t size = 0;
  EXPECT_EQ(ModuleCall(&link, DLLxINFO, &small, &size), 1004);
  EXPECT_EQ(small.length, 51);
  ModuleInfoRequest request{block, 64};
  ASSERT_EQ(ModuleCall(&link, DLLxINFO, &request, &size), 0);
  EXPECT_EQ(request.length, 51);
  EXPECT_EQ(hex(Bytes(block, block + 6)), "33 00 ee 03 01 01");
  EXPECT_EQ(std::string(reinterpret_cast<char*>(block + 19)), "RXP");
  // The mask 00 02 00 00 is 0x200, bit 9, for the fake driver's channel 9.
  EXPECT_EQ(hex(Bytes(block + 36, block + 42)), "00 02 00 00 ee 00");  // mask, quota left, flow none
  EXPECT_EQ(hex(Bytes(block + 48, block + 52)), "e8 03 01 ee");        // data size, 1, untouched
}

TEST_F(AudioChannel, TheDataSizeIsTheWriteSizeLessOneOrTheSmallerSetting) {
  // Set before open(), which hands over the winstation link. The limit becomes the smaller of 600
  // - 1 and 2048, so 599; in the record test above the setting wins, 1000 against 2047.
  gWd.maxWrite = 600;
  ASSERT_EQ(open("MaxDataBufferSize=2048"), 0);
  EXPECT_EQ(Cam_channel().maxDataSize, 599);
}

TEST_F(AudioChannel, LastErrorNeeds260Bytes) {
  ASSERT_EQ(open(), 0);
  uint8_t buffer[260];
  VdInformation q{0, buffer, 259, 0};
  EXPECT_EQ(ModuleCall(&link, 6, &q, nullptr), 1004);
  q.length = 260;
  EXPECT_EQ(ModuleCall(&link, 6, &q, nullptr), 0);
  EXPECT_EQ(q.returnedLength, 260u);
  // With no error recorded yet, the record starts with zeros.
  EXPECT_EQ(hex(Bytes(buffer, buffer + 5)), "00 00 00 00 00");
}

struct Script {
  const char* name;
  const char* settings;
  std::vector<Bytes> before;   // arrivals before INIT
  std::vector<Bytes> packets;  // arrivals after INIT; an empty one is a poll
  std::vector<std::string> expected;
};

// Stands for a poll only in `packets`; an entry in `before` goes to arrive() even when it is
// empty.
const Bytes kPoll{};

// In the expected packets 80 returns credits, 81 reports a reset of the protocol (00) or the
// device (01) with a reason last, and 82 answers a capability request. Every arrival costs a
// command, while a WRITE or a capability request also takes a data item. In the row that waits for
// the host's RESET_ACK, five arrivals thus return 05 00 commands but only 01 00 data items.
std::vector<Script> scripts() {
  // In the moderate limit's row, PCM 0x0000 is 8-bit mono at 8000 Hz, 8000 bytes a second, and is
  // kept; 0x0100 has 16 bits, needs 16000 and is left out. The answer 82 01 06 00 03 00 puts the
  // list at offset 6 with three entries.
  return {
      {"a packet before INIT still returns its credits", "", {rawWrite(8, 4, 4)}, {}, {}},
      {"data outside the packet resets the protocol",
       "",
       {},
       {rawWrite(8, 100, 10), kPoll},
       {"81 00 06", "80 01 00 01 00", "80 02 00 01 00"}},
      {"data larger than a data item resets the protocol",
       "MaxDataBufferSize=16",
       {},
       {rawWrite(8, 20, 20), kPoll},
       {"81 00 06", "80 01 00 01 00", "80 02 00 01 00"}},
      {"a data offset inside the header resets the protocol",
       "",
       {},
       {rawWrite(2, 4, 4), kPoll},
       {"81 00 06", "80 01 00 01 00", "80 02 00 01 00"}},
      {"a short OPEN resets the protocol", "", {}, {{1, 1, 1, 0}, kPoll}, {"81 00 06", "80 01 00 01 00"}},
      {"a list outside the capability request resets the protocol",
       "",
       {},
       {{5, 1, 6, 0, 3, 0, 1, 0, 2, 1}, kPoll},
       {"81 00 06", "80 01 00 01 00", "80 02 00 01 00"}},
      {"a device byte other than 1", "", {}, {closePacket(2), kPoll}, {"81 00 02", "80 01 00 01 00"}},
      {"an unknown command", "", {}, {{9, 1}, kPoll}, {"81 00 06", "80 01 00 01 00"}},
      {"an unknown format", "", {}, {openPacket(3, 0, 0), kPoll}, {"81 00 08", "80 01 00 01 00"}},
      {"packets wait for the host's RESET_ACK",
       "",
       {},
       {{9, 1}, writePacket({1, 2}), resetAckPacket(1), resetAckPacket(0), closePacket(), kPoll},
       {"81 00 06", "80 01 00 05 00", "80 02 00 01 00"}},
      {"a RESET_ACK for the protocol while initialized",
       "",
       {},
       {resetAckPacket(0), kPoll},
       {"81 00 02", "80 01 00 01 00"}},
      {"a WRITE to a closed device; the next ones are dropped until RESET_ACK",
       "",
       {},
       {writePacket({1, 2}), kPoll, writePacket({3, 4}), kPoll, resetAckPacket(1), kPoll, closePacket(),
        kPoll},
       {"81 01 07", "80 01 00 01 00", "80 02 00 01 00", "80 01 00 01 00", "80 02 00 01 00", "80 01 00 01 00",
        "80 01 00 01 00"}},
      {"the capability answer leaves out what cannot play",
       "",
       {},
       {capInfoRequest({{1, 0x0102}, {3, 0}, {2, 0x0100}, {5, 0x0107}}), kPoll},
       {"82 01 06 00 02 00 01 00 02 01 05 00 07 01", "80 01 00 01 00", "80 02 00 01 00"}},
      {"a severe bandwidth limit refuses wideband Speex",
       "AudioBandwidthLimit=2",
       {},
       {capInfoRequest({{5, 0x0107}, {5, 0x0207}, {1, 0x0100}})},
       {"82 01 06 00 01 00 05 00 07 02"}},
      {"a moderate limit takes both Speex rates and PCM up to 8000 bytes a second",
       "AudioBandwidthLimit=1",
       {},
       {capInfoRequest({{5, 0x0107}, {5, 0x0207}, {1, 0x0000}, {1, 0x0100}})},
       {"82 01 06 00 03 00 05 00 07 01 05 00 07 02 01 00 00 00"}},
      {"no free command",
       "NumCommandBuffers=1",
       {},
       {closePacket(), closePacket(), kPoll},
       {"81 00 04", "80 01 00 02 00"}},
      {"acknowledgements wait for their threshold",
       "CommandAckThresh=3\nAckDelayThresh=1000",
       {},
       {closePacket(), kPoll, closePacket(), kPoll, closePacket(), kPoll},
       {"80 01 00 03 00"}},
  };
}

TEST_F(AudioChannel, EveryScriptGivesItsClientPackets) {
  for (const Script& s : scripts()) {
    SCOPED_TRACE(s.name);
    // The fixture closes and resets once per test, so the loop has to do both between rows to give
    // each one a newly opened channel.
    if (opened) ModuleCall(&link, DLLxCLOSE, nullptr, nullptr);
    Cam_resetForTest();
    gWd.packets.clear();
    ASSERT_EQ(open(s.settings), 0);
    for (const Bytes& b : s.before) arrive(b);
    arrive(initPacket());
    std::vector<std::string> got = sent();
    // A WRITE dropped before INIT makes each count 0x41, the full 64 plus the one returned.
    if (s.before.empty()) {
      ASSERT_EQ(got.size(), 2u);
    } else {
      // The dropped WRITE's two credits ride on the ones INIT announces.
      EXPECT_EQ(got, (std::vector<std::string>{"80 01 00 41 00", "80 02 00 41 00"}));
    }
    // Time moves 10 per poll. In the threshold row the polls at 10 and 20 stay below
    // AckDelayThresh=1000, so nothing goes out until the third command brings the count to 3.
    uint32_t now = 0;
    for (const Bytes& b : s.packets) {
      if (b.empty())
        poll(now += 10);
      else
        arrive(b);
    }
    EXPECT_EQ(sent(), s.expected);
  }
}

TEST_F(AudioChannel, PacketsThatCannotBeWrittenWaitInOrder) {
  ASSERT_EQ(open(), 0);
  // The fake driver now has no output buffer to give, so the channel must keep what it wants to
  // send.
  gWd.reserveRc = 1016;
  arrive(initPacket());
  arrive({9, 1});  // a reset waits behind the acknowledgements
  EXPECT_TRUE(sent().empty());
  // INIT's two announcements and the reset.
  EXPECT_EQ(Cam_channel().deferred.size(), 3u);
  gWd.reserveRc = 0;
  arrive(capInfoRequest({{1, 0}}));  // still refused: the protocol waits for its RESET_ACK
  arrive(resetAckPacket(0));
  arrive(capInfoRequest({{1, 0}}));  // the answer goes out at once, ahead of the list
  EXPECT_EQ(sent(), (std::vector<std::string>{"82 01 06 00 01 00 01 00 00 00"}));
  poll(100000);
  // The deferred packets leave in the order they were made, then the credits. Four packets arrived
  // after INIT, so 04 00 commands; both capability requests held a data item, the refused one too,
  // so 02 00.
  EXPECT_EQ(sent(), (std::vector<std::string>{"80 01 00 40 00", "80 02 00 40 00", "81 00 06",
                                              "80 01 00 04 00", "80 02 00 02 00"}));
}

TEST_F(AudioChannel, PlaybackDelayHoldsTheOpenUnlessACloseFollows) {
  // A manual clock lets the test stop exactly at 499 and 500 ms. The times given to poll() differ
  // only by 1, so the hold has to be measured by the platform clock.
  platform::ManualClock clock(5'000'000'000);
  platform::setClock(&clock);
  ASSERT_EQ(open("PlaybackDelayThresh=500"), 0);
  init();
  arrive(openPacket(1, 0x0102, 0));
  clock.advanceMs(499);
  poll(1);
  EXPECT_EQ(Cam_channel().device.state, CAM_STATE_CLOSED);
  EXPECT_TRUE(sent().empty());
  clock.advanceMs(1);
  poll(2);
  EXPECT_EQ(Cam_channel().device.state, CAM_STATE_OPEN_WRITE);
  EXPECT_EQ(sent(), (std::vector<std::string>{"80 01 00 01 00"}));
  // An OPEN with its CLOSE already queued opens at once.
  arrive(closePacket());
  poll(3);
  arrive(openPacket(1, 0x0102, 0));
  arrive(closePacket());
  // The clock has not moved since this OPEN arrived, so only the queued CLOSE can have released
  // it. One poll runs both and returns two commands.
  poll(4);
  EXPECT_EQ(Cam_channel().device.state, CAM_STATE_CLOSED);
  EXPECT_EQ(sent(), (std::vector<std::string>{"80 01 00 01 00", "80 01 00 02 00"}));
  // The clock lives on this test's stack, so the channel is closed while it is still valid and the
  // clock is detached last. Clearing `opened` keeps TearDown from closing a second time.
  ModuleCall(&link, DLLxCLOSE, nullptr, nullptr);
  opened = false;
  platform::setClock(nullptr);
}

TEST_F(AudioChannel, AnEmptiedDataQueueLeavesErrorAlone) {
  ASSERT_EQ(open(), 0);
  init();
  arrive(openPacket(1, 0x0102, 0));
  arrive(writePacket(Bytes(64, 0)));
  arrive(openPacket(1, 0x0102, 0));  // not allowed while writing
  poll(1);
  CamChannel& c = Cam_channel();
  EXPECT_EQ(c.device.state, CAM_STATE_ERROR);
  // The written data plays; its buffer comes back, the state stays.
  for (int i = 0; i < 5000 && c.device.dataCount; ++i) {
    poll(2);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // The loop gives up after 5000 rounds of at least 1 ms, so a queue that never empties fails here
  // instead of hanging the test.
  ASSERT_EQ(c.device.dataCount, 0);
  EXPECT_EQ(c.device.state, CAM_STATE_ERROR);
  arrive(writePacket({1, 2}));
  poll(3);
  arrive(resetAckPacket(1));
  poll(4);
  EXPECT_EQ(c.device.state, CAM_STATE_CLOSED);
  std::vector<std::string> got = sent();
  // The refused OPEN is reported once; the WRITE that came during the error is dropped without a
  // second report.
  EXPECT_EQ(std::count(got.begin(), got.end(), "81 01 07"), 1) << ::testing::PrintToString(got);
}

TEST_F(AudioChannel, APurgeByAProtocolResetReturnsTheWrittenBuffers) {
  ASSERT_EQ(open(), 0);
  init();
  arrive(openPacket(1, 0x0102, 0));
  for (int i = 0; i < 3; ++i) arrive(writePacket(Bytes(1000, 0)));
  poll(1);
  sent();
  arrive({9, 1});
  poll(2);
  // OPEN and three WRITEs were acknowledged or come back now; so does the bad packet.
  EXPECT_EQ(Cam_channel().freeCommandCount, 64);
  // Both pools are back at their full 64, so the purge lost none of the buffers that the three
  // WRITEs held.
  EXPECT_EQ(Cam_channel().freeDataItemCount, 64);
  EXPECT_EQ(Cam_channel().device.state, CAM_STATE_CLOSED);
}

}  // namespace
}  // namespace camtest

namespace camtest {
namespace {

// A launch file may carry the setting: ALSA reads some names as a file to
// write or a command to run.
TEST(AudioChannelPcmName, OnlyPlainPcmNamesAreTaken) {
  for (const char* ok : {"default", "hw:1,0", "plughw:CARD=PCH,DEV=0", "null", "dmix", "my_pcm.2"})
    EXPECT_TRUE(CamPcmNameAllowed(ok)) << ok;
  // file:x and tee:y contain only characters that accepted names use as well, so checking
  // characters alone would let them through.
  for (const char* bad : {"", "file:'/home/u/.profile'", "file:x", "tee:y", "plug:'file:\"|sh\"'", "default ",
                          "{type file}", "a/b", "hw:0;rm", "x:'|cmd'"})
    EXPECT_FALSE(CamPcmNameAllowed(bad)) << bad;
}

}  // namespace
}  // namespace camtest

namespace camtest {
namespace {

TEST_F(AudioChannel, TheOutputModuleRefusesWhatItCannotPlay) {
  ASSERT_EQ(open(), 0);
  uint8_t block[40];
  ModuleInfoRequest info{block, 35};
  EXPECT_EQ(HALaudHWModuleInfo(nullptr, &info), 1004);
  EXPECT_EQ(info.length, 36);
  char text[256];
  // Codes without a text of their own, 0 included, share one fallback.
  for (uint32_t code : {0x8000000Bu, 0u, 0x12345u}) {
    HALaudHWDeviceLastError(0, code, text);
    EXPECT_STREQ(text, "Unknown error");
  }
  HALaudHWDeviceLastError(0, 0x8000000D, text);
  EXPECT_STREQ(text, "Failed to open audio device");
  CamFormatInfo pcm;
  // 0x0112 is 16-bit stereo at 22050 Hz, and each bad case below changes just one of the three.
  PcmSubFormatToFormatInfo(0x0112, 0, &pcm);
  uint16_t handle = 0;
  struct Bad {
    const char* what;
    uint16_t channels, bits;
    uint32_t rate;
  } bad[] = {{"24-bit samples", 2, 24, 22050}, {"three channels", 3, 16, 22050}, {"32000 Hz", 2, 16, 32000}};
  for (const Bad& b : bad) {
    CamFormatInfo f = pcm;
    f.nChannels = b.channels, f.wBitsPerSample = b.bits, f.nSamplesPerSec = b.rate;
    // The fourth argument 1 only asks and 0 really opens; both have to refuse alike.
    EXPECT_EQ(HALaudHWDeviceOpen(0, 1, &f, 1, &handle), int32_t(0x80000000)) << b.what;
    EXPECT_EQ(HALaudHWDeviceOpen(0, 1, &f, 0, &handle), int32_t(0x80000000)) << b.what;
  }
  EXPECT_EQ(HALaudHWDeviceOpen(0, 0, &pcm, 0, &handle), int32_t(0x80000004));  // no recording
  EXPECT_EQ(HALaudHWDeviceOpen(1, 1, &pcm, 0, &handle), int32_t(0x80000000));  // no MIDI
  ASSERT_EQ(HALaudHWDeviceOpen(0, 1, &pcm, 0, &handle), 0);
  EXPECT_EQ(HALaudHWDeviceOpen(0, 1, &pcm, 1, &handle), 0);  // a query while open
  // The query above took nothing, but a second real open meets the device already in use and gets
  // the code whose text was checked earlier.
  EXPECT_EQ(HALaudHWDeviceOpen(0, 1, &pcm, 0, &handle), int32_t(0x8000000D));
  EXPECT_EQ(HALaudHWDeviceClose(0), 0);
  // After the close there is no open device left to purge.
  EXPECT_EQ(HALaudHWDevicePurge(0), int32_t(0x80000005));
}

}  // namespace
}  // namespace camtest
