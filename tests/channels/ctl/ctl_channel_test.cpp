// The control driver against the host's packets of tools/testhost: the bind
// exchange, launch requests and results, keyboard commands, the engine's
// launch requests.

#include <cstring>

#include "base/bytes.h"
#include "ctl_fixture.h"

namespace ctltest {
namespace {

namespace th = testhost::ctl;
using CtlChannel = CtlTest;

std::vector<th::Capability> responseOf(const th::ClientPacket& p) {
  EXPECT_EQ(p.command, 1);
  std::vector<th::Capability> caps;
  EXPECT_TRUE(th::ReadCapabilities(p.payload, &caps));
  return caps;
}

TEST_F(CtlChannel, BindAnswersOnlyTheHostsCapabilities) {
  struct Case {
    const char* name;
    std::vector<th::Capability> host;
    std::vector<th::Capability> answer;
  } cases[] = {
      {"caps 3 and 5 only",
       {th::CommandLineCap(1000, 100), th::PendingCap(1)},
       {{3, {0xE8, 0x03, 100, 0}}, {5, {0, 0, 0, 0}}}},
      {"flag 1 takes 260 off the capped value",
       {th::FlagCap(1), th::CommandLineCap(20000, 3000)},
       {{1, {1, 0, 0, 0}}, {3, {uint8_t(16740 & 0xFF), uint8_t(16740 >> 8), 0x00, 0x08}}}},
      {"flag 0 keeps the cap",
       {th::FlagCap(0), th::CommandLineCap(20000, 3000)},
       {{1, {0, 0, 0, 0}}, {3, {uint8_t(17000 & 0xFF), uint8_t(17000 >> 8), 0x00, 0x08}}}},
      {"code page and limits of 4",
       {{2, {9, 9, 9, 9, 9, 9, 9, 9}}, {4, {0xFF, 0xFF, 20, 0}}},
       {{2, {1, 9, 9, 9, 0xE9, 0xFD, 0, 0}}, {4, {0x00, 0x10, 8, 0, 0, 0}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (opened) ModuleCall(&link, 3, nullptr, nullptr);
    gWd = RecordingWd{};
    ASSERT_EQ(open(), 0);
    control(th::BindRequest(c.host));
    auto packets = controlPackets();
    ASSERT_EQ(packets.size(), 1u);
    EXPECT_EQ(Bytes(packets[0].payload.begin(), packets[0].payload.begin() + 4),
              (Bytes{4, 0, uint8_t(c.answer.size()), 0}));
    auto caps = responseOf(packets[0]);
    ASSERT_EQ(caps.size(), c.answer.size());
    for (size_t i = 0; i < caps.size(); ++i) {
      EXPECT_EQ(caps[i].id, c.answer[i].id);
      EXPECT_EQ(caps[i].data, c.answer[i].data) << "block " << i;
    }
    // Every packet is acknowledged with its payload length.
    uint16_t n = uint16_t(th::BindRequest(c.host).size() - 4);
    EXPECT_EQ(acknowledgements(), (std::vector<Bytes>{{50, 3, uint8_t(n), uint8_t(n >> 8)}}));
  }
}

TEST_F(CtlChannel, LaunchFileRequestArrivesQuotedOnTheCommit) {
  setServerKeys({"InitialProgram=#Editor", "LongCommandLine=first", "LongCommandLine000=+second",
                 "LongCommandLine001=+third", "LongCommandLine003=skipped"});
  ASSERT_EQ(open(), 0);
  control(th::BindRequest({th::CommandLineCap(20000, 3000), th::PendingCap(1)}));
  auto bind = controlPackets();
  ASSERT_EQ(bind.size(), 1u);
  EXPECT_EQ(responseOf(bind[0])[1].data[0], 1) << "a launch is pending";
  control(th::BindCommit({th::CommandLineCap(17000, 2048), th::PendingCap(1)}));
  EXPECT_EQ(gCallouts.commits, 1);
  auto packets = controlPackets();
  ASSERT_EQ(packets.size(), 2u);
  ASSERT_EQ(packets[1].command, 3);
  th::LaunchRequest request;
  ASSERT_TRUE(th::ReadLaunchRequest(packets[1].payload, &request));
  EXPECT_EQ(request.program, "#\"Editor\"");
  EXPECT_EQ(request.commandLine, "first+second+third");
  EXPECT_TRUE(request.lineTerminated);
  EXPECT_EQ(request.value, 0u);
}

TEST_F(CtlChannel, NoLaunchWithoutAHashOrALineOrTheHostsConsent) {
  struct Case {
    std::vector<std::string> keys;
    uint8_t accepts;
    uint8_t pending;
  } cases[] = {
      {{"InitialProgram=Editor", "LongCommandLine=x"}, 1, 0},
      {{"InitialProgram=#Editor"}, 1, 0},
      {{"InitialProgram=#Editor", "LongCommandLine=x"}, 0, 1},
  };
  for (const Case& c : cases) {
    if (opened) ModuleCall(&link, 3, nullptr, nullptr);
    gWd = RecordingWd{};
    setServerKeys(c.keys);
    ASSERT_EQ(open(), 0);
    control(th::BindRequest({th::PendingCap(1), th::CommandLineCap(1000, 0)}));
    control(th::BindCommit({th::PendingCap(c.accepts), th::CommandLineCap(1000, 0)}));
    auto packets = controlPackets();
    ASSERT_EQ(packets.size(), 1u) << "no launch request";
    EXPECT_EQ(responseOf(packets[0])[1].data[0], c.pending) << "capability 5";
  }
}

TEST_F(CtlChannel, StoredLongCommandLineIsCutToTheHostsLimitAndCleared) {
  setServerKeys({"InitialProgram=#Sheet\"s\"", "LongCommandLine=unused"});
  gCallouts.stored = std::string(30, 'L');
  ASSERT_EQ(open(), 0);
  control(th::BindRequest({th::CommandLineCap(20, 0), th::PendingCap(1)}));
  control(th::BindCommit({th::CommandLineCap(20, 0), th::PendingCap(1)}));
  auto packets = controlPackets();
  ASSERT_EQ(packets.size(), 2u);
  th::LaunchRequest request;
  ASSERT_TRUE(th::ReadLaunchRequest(packets[1].payload, &request));
  EXPECT_EQ(request.program, "#Sheet\"s\"") << "a quoted name is taken as it is";
  EXPECT_EQ(request.commandLine, std::string(20, 'L'));
  EXPECT_FALSE(request.lineTerminated);
  EXPECT_TRUE(gCallouts.cleared);
}

TEST_F(CtlChannel, LaunchResultsAndKeyboardCommands) {
  ASSERT_EQ(open(), 0);
  // Two packets in one arrival: both handled, both acknowledged.
  Bytes two = th::LaunchResult(0);
  Bytes five = th::LaunchResult(5);
  two.insert(two.end(), five.begin(), five.end());
  control(two);
  EXPECT_EQ(gWd.statuses, (std::vector<int32_t>{35, 36}));
  control(th::Packet(4, {0, 0}));  // too short: fails after its acknowledgement
  control(th::Keyboard(1));
  control(th::Keyboard(4));
  control(th::Keyboard(2));
  control(th::Packet(9, {}));
  EXPECT_EQ(gWd.statuses.size(), 2u);
  EXPECT_EQ(gCallouts.shows, 1);
  EXPECT_EQ(gCallouts.hides, 1);
  EXPECT_EQ(acknowledgements(), (std::vector<Bytes>{{50, 3, 4, 0}, {50, 3, 4, 0}, {50, 3, 2, 0}, {50, 3, 2, 0},
                                                    {50, 3, 2, 0}, {50, 3, 2, 0}, {50, 3, 0, 0}}));
}

Bytes kind21(const std::string& name, const std::string& line, uint32_t value) {
  Bytes r(24, 0);
  base::storeLe32(r.data(), 21);
  base::storeLe16(r.data() + 12, 16);
  base::storeLe16(r.data() + 14, uint16_t(16 + name.size() + 1));
  base::storeLe32(r.data() + 20, value);
  r.insert(r.end(), name.begin(), name.end());
  r.push_back(0);
  r.insert(r.end(), line.begin(), line.end());
  r.push_back(0);
  base::storeLe32(r.data() + 4, uint32_t(r.size() - 8));
  return r;
}

TEST_F(CtlChannel, EngineLaunchRequestsWaitForTheCommit) {
  ASSERT_EQ(open(), 0);
  Bytes request = kind21("#Pad", "a.txt", 7);
  EXPECT_EQ(set(20, request.data(), uint32_t(request.size())), 2104);
  control(th::BindRequest({th::CommandLineCap(1000, 0)}));
  control(th::BindCommit({th::CommandLineCap(1000, 0)}));
  EXPECT_EQ(set(20, request.data(), uint32_t(request.size())), 0);
  Bytes wrongKind = request;
  wrongKind[0] = 22;
  EXPECT_EQ(set(26, wrongKind.data(), uint32_t(wrongKind.size())), 1043);
  EXPECT_EQ(set(20, request.data(), 4), 1043);
  Bytes kind10(8 + 777, 0);
  base::storeLe32(kind10.data(), 10);
  base::storeLe32(kind10.data() + 4, 777);
  std::memcpy(kind10.data() + 8, "#Mail", 5);
  EXPECT_EQ(set(26, kind10.data(), uint32_t(kind10.size())), 0);
  auto packets = controlPackets();
  ASSERT_EQ(packets.size(), 3u);
  th::LaunchRequest a, b;
  ASSERT_TRUE(th::ReadLaunchRequest(packets[1].payload, &a));
  EXPECT_EQ(a.program, "#\"Pad\"");
  EXPECT_EQ(a.commandLine, "a.txt");
  EXPECT_EQ(a.value, 7u);
  ASSERT_TRUE(th::ReadLaunchRequest(packets[2].payload, &b));
  EXPECT_EQ(b.program, "#\"Mail\"");
  EXPECT_EQ(b.commandLine, "");
}

TEST_F(CtlChannel, InformationClassesAndModuleInfo) {
  ASSERT_EQ(open(), 0);
  char text[64] = {};
  EXPECT_EQ(query(100, text, sizeof text), 0);
  EXPECT_STREQ(text, "Success!");
  EXPECT_EQ(set(200, const_cast<char*>("diag"), 5), 0);
  EXPECT_EQ(query(200, text, sizeof text), 0);
  EXPECT_STREQ(text, "diag");
  std::string tooLong(60, 'd');
  EXPECT_EQ(set(200, tooLong.data(), uint32_t(tooLong.size() + 1)), 1004);
  EXPECT_EQ(query(99, text, sizeof text), 1043);
  uint8_t info[48] = {};
  ModuleInfoRequest request{info, sizeof info};
  uint16_t size = 0;
  EXPECT_EQ(ModuleCall(&link, 4, &request, &size), 0);
  EXPECT_EQ(base::loadLe16(info), 48);
  EXPECT_EQ(info[41], 1);
  EXPECT_EQ(base::loadLe32(info + 36), 1u << 3);
  EXPECT_EQ(base::loadLe16(info + 44), 0x8000);
}

TEST_F(CtlChannel, TheHostHasTheChannelFromItsBindRequestUntilTheClose) {
  // The session screen's stand-in for a bind commit hangs on this.
  ASSERT_EQ(open(), 0);
  EXPECT_FALSE(Ctl_hostOpenedChannel());
  control(th::BindRequest({th::FlagCap(1)}));
  EXPECT_TRUE(Ctl_hostOpenedChannel());
  EXPECT_EQ(ModuleCall(&link, 3, nullptr, nullptr), 0);
  opened = false;
  EXPECT_FALSE(Ctl_hostOpenedChannel());
}

TEST_F(CtlChannel, SecondBindRequestReplacesTheFirstQueue) {
  // The sanitised build's leak check shows the first buffer and queue freed.
  ASSERT_EQ(open(), 0);
  control(th::BindRequest({th::FlagCap(0)}));
  control(th::BindRequest({th::FlagCap(1)}));
  auto packets = controlPackets();
  ASSERT_EQ(packets.size(), 2u);
  EXPECT_EQ(responseOf(packets[1])[0].data[0], 1);
}

}  // namespace
}  // namespace ctltest
