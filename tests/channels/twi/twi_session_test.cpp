// A whole seamless session: the real engine (loader, TCP transport, RFrame,
// RXP 3.0 and the "TWI" driver from the static table) against the test
// host's seamless agent on loopback. The session screen is the recorder.

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <thread>

#include "app/launch_runner.h"
#include "base/bytes.h"
#include "channels/twi/twi.h"
#include "engine/core/engine_object.h"
#include "engine/core/message_loop.h"
#include "runtime/module.h"
#include "support/source_dir.h"
#include "support/temp_dir.h"
#include "testhost_lib.h"
#include "twi_host.h"
#include "twi_recorder.h"

namespace {

namespace th = testhost::twi;
using th::Bytes;

std::string launchFile(uint16_t port) {
  return "[ApplicationServers]\r\nDesktop=\r\n\r\n[Desktop]\r\nAddress=127.0.0.1:" + std::to_string(port) +
         "\r\nTransportDriver=TCP/IP\r\nWinStationDriver=RXP 3.0\r\n\r\n[RIVorovu]\r\nDesiredHRES=800\r\n"
         "DesiredVRES=600\r\n";
}

Bytes readFile(const std::string& relative) {
  std::ifstream f(testsupport::sourcePath(relative), std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(f), {});
}

// Runs a session-screen or SDK request where they run: on the engine's queue.
void onEngine(const std::function<void()>& task) { GetEngineMessage_dispatch_queue().sync(task); }

bool waitUntil(const std::function<bool()>& done, int ms = 10000) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return done();
}

int32_t notUnderTest(DllLink*, void*) { return MODULE_NOT_FOUND; }

// The static table with the graphics channel left out: its window set-up is
// not what this session tests, and the seamless channel does not need it.
class SeamlessSession : public testsupport::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    for (const DriverTableEntry* e = StaticDriverTable(); e->name; ++e) table.push_back(*e);
    table.push_back({nullptr, nullptr, 0});
    for (auto& e : table)
      if (e.name && std::string(e.name) == "Tenvex3.0") e.load = notUnderTest;
    Eng_setDriverTable(table.data());
  }
  void TearDown() override {
    Eng_setDriverTable(nullptr);
    TempDirTest::TearDown();
  }
  std::vector<DriverTableEntry> table;
};

TEST_F(SeamlessSession, HostDrivesWindowsProcessesIconsAndAPreviewToTheScreen) {
  twitest::Recorder screen;
  Twi_setScreen(&screen);

  Bytes colour = readFile("tests/channels/twi/data/icon16.bmp");
  Bytes mask = readFile("tests/channels/twi/data/mask16.bmp");
  Bytes previewPixels(48 * 32 * 4);
  for (size_t i = 0; i < previewPixels.size(); i += 4) {
    uint8_t v = uint8_t(i / 4 / 48 * 8);  // one colour per row: long runs
    previewPixels[i] = v, previewPixels[i + 1] = uint8_t(255 - v), previewPixels[i + 2] = 0x40;
    previewPixels[i + 3] = 0xFF;
  }

  testhost::TestHost host;
  ASSERT_TRUE(host.listen()) << host.error();
  testhost::HostOptions options;
  bool served = false;
  std::string why;
  th::Record ack, preview58, logoff;
  std::thread peer([&] {
    auto run = [&]() -> bool {
      if (!host.accept(options) || !host.handshake(options)) return false;
      int ch = th::channelOf(host.initResponses());
      if (ch < 0) return host.fail("no TWI module in the init response");
      uint8_t channel = uint8_t(ch);
      auto send = [&](uint8_t type, const Bytes& payload) {
        return host.sendVirtualWrite(channel, th::record(type, payload));
      };
      // The window set-up of the winstation driver made the context (set
      // class 8) while seamless mode was off; the display configuration now
      // turns it on and the request is made again, as the SDK does.
      int32_t rc = -1;
      bool hadContext = false;
      onEngine([&] {
        hadContext = Twi_channel().context != nullptr;
        Eng_state().twiRead = true;
        Eng_state().twiMode = 1;
        VdInformation info{8, Eng_state().current->window, 0, 0};
        rc = TwiDriverSetInformation(&gTwiDriverRecord, &info);
      });
      if (!hadContext) return host.fail("no seamless context after the window set-up");
      if (rc != 0) return host.fail("seamless start request: " + std::to_string(rc));
      if (!send(1, th::startPacket(2, 3, 3, 800, 600, 0x1001800)) || !th::waitForRecord(host, channel, 1, &ack))
        return false;
      if (!send(27, th::idPayload(1252)) || !send(2, {}) || !send(58, {})) return false;
      if (!send(64, th::process(4242, "Text Editor", "C:\\Apps\\editor.exe", "Editor", 0))) return false;
      th::Window w{0x10040};
      w.processId = 4242;
      w.title = "notes.txt";
      if (!send(63, th::windowV2(w))) return false;
      w.title = "notes.txt *";
      if (!send(12, th::changeWindow(w, 0x1))) return false;
      if (!send(62, th::iconV2FromBmp(w.id, 4242, colour, mask))) return false;
      // The app switcher asks for the window's preview.
      onEngine([&] { TWI_SendPreviewControl(w.id, 1); });
      if (!th::waitForRecord(host, channel, 58, &preview58)) return false;
      for (const auto& p : th::previewPackets(w.id, th::rleEncode(previewPixels), 64, false))
        if (!send(66, p)) return false;
      if (!send(11, th::idPayload(w.id)) || !send(65, th::deleteProcess(4242))) return false;
      if (!waitUntil([&] {
            auto c = screen.calls();
            return !c.empty() && c.back() == "endprocess 4242";
          }))
        return host.fail("the screen did not see the process end");
      // The user logs off from the session screen.
      onEngine([] { TWI_SendLogoff(); });
      if (!th::waitForRecord(host, channel, 51, &logoff)) return false;
      return host.terminate();
    };
    served = run();
  });
  LaunchRunOptions run;
  run.sessionTimeoutMs = 30000;
  LaunchRunResult r = RunLaunchText(launchFile(host.port()), nullptr, run);
  peer.join();
  Twi_setScreen(nullptr);
  std::string log;
  for (const auto& l : host.log()) log += l + "\n";
  std::string steps;
  for (const auto& s : r.steps) steps += s + "\n";
  ASSERT_TRUE(served) << host.error() << "\n" << log << steps << r.message;
  EXPECT_EQ(r.exitCode, 0) << r.message;

  // The acknowledgement: extended process protocol, taskbar bit, Action 0.
  ASSERT_EQ(ack.payload.size(), 8u);
  EXPECT_EQ(ack.payload[1], 3);
  EXPECT_EQ(ack.payload[2], 2);
  EXPECT_EQ(ack.payload[3], 0);
  EXPECT_EQ(base::loadLe32(ack.payload.data() + 4), 0x10001A0u);
  EXPECT_EQ(preview58.payload, (Bytes{0x40, 0, 1, 0, 1, 0, 0, 0}));

  size_t previewPieces = th::previewPackets(0x10040, th::rleEncode(previewPixels), 64, false).size();
  std::vector<std::string> expected = {
      "start 1",
      "process 4242 'Text Editor' 'C:\\Apps\\editor.exe' 'Editor' cp 1252 extra 0x0",
      "create 0x10040 pid 4242 'notes.txt' cp 1252 style 0x10cf0000 ex 0x0 extra 0x0",
      "name 0x10040 'notes.txt *' cp 1252",
      "change 0x10040 mask 0x1 style 0x0 ex 0x0 extra 0x0",
      "icon 0x10040 16x16",
      "preview-first 0x10040 " + std::to_string(th::rleEncode(previewPixels).size()) + " 64",
  };
  for (size_t i = 2; i < previewPieces; ++i) expected.push_back("preview-piece 0x10040 64");
  auto calls = screen.calls();
  ASSERT_GE(calls.size(), expected.size() + 5) << ::testing::PrintToString(calls);
  EXPECT_EQ(std::vector<std::string>(calls.begin(), calls.begin() + long(expected.size())), expected);
  std::vector<std::string> tail(calls.end() - 5, calls.end());
  EXPECT_EQ(tail[0].rfind("preview-piece 0x10040 ", 0), 0u) << tail[0];
  EXPECT_EQ(tail[1], "preview-assembled 0x10040 " + std::to_string(previewPixels.size()) + " diff 0");
  EXPECT_EQ(tail[2], "preview-drop 0x10040");
  EXPECT_EQ(tail[3], "delete 0x10040");
  EXPECT_EQ(tail[4], "endprocess 4242");

  auto icon = screen.icon(0x10040);
  ASSERT_TRUE(icon);
  EXPECT_EQ(icon->pixels, th::bmpBits(colour));
  auto picture = screen.preview(0x10040);
  ASSERT_TRUE(picture);
  EXPECT_EQ(picture->pixels, previewPixels);
}

}  // namespace
