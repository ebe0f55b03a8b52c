// The session input end to end: a tap on the session input view and "hi"
// typed into the keyboard manager's hidden text view, in a whole session
// against the scripted test host, reach the host as a left press and release
// at the point scaled to the session's size and as the keys h and i. The
// engine's mouse and keyboard layers are watched on the way through.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <chrono>
#include <cstdio>
#include <thread>

#include <sys/socket.h>
#include <unistd.h>

#include "engine/core/display.h"
#include "graphics/screen.h"
#include "desktop_host.h"
#include "input_host.h"
#include "input_support.h"
#include "platform/main_loop.h"
#include "sdk/feature_flags.h"
#include "support/hosted_session.h"
#include "support/temp_dir.h"
#include "tenvex_host.h"
#include "testhost_lib.h"

namespace {

namespace ui = platform::ui;
namespace in = testhost::input;
namespace tv = testhost::tenvex;

std::string launchFile(uint16_t port) {
  return "[ApplicationServers]\r\nDesktop=\r\n\r\n[Desktop]\r\nAddress=127.0.0.1:" + std::to_string(port) +
         "\r\nTransportDriver=TCP/IP\r\nWinStationDriver=RXP 3.0\r\n\r\n[RIVorovu]\r\nDesiredHRES=800\r\n"
         "DesiredVRES=600\r\n";
}

bool waitUntil(const std::function<bool()>& done, int ms) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return done();
}

class SessionInputOnTheTestHost : public testsupport::TempDirTest {};

// The engine's layers, recorded on the way through.
SdkInputCalls gReal;
std::mutex gMu;
std::vector<std::string> gReached;
void note(const std::string& l) {
  std::lock_guard<std::mutex> lk(gMu);
  gReached.push_back(l);
}
int throughDown(EngineWindow* w, int32_t x, int32_t y, double t, uint16_t m, int b) {
  note("down " + std::to_string(x) + "," + std::to_string(y) + " b" + std::to_string(b));
  return gReal.mouseDown(w, x, y, t, m, b);
}
int throughUp(EngineWindow* w, int32_t x, int32_t y, double t, int b) {
  note("up " + std::to_string(x) + "," + std::to_string(y) + " b" + std::to_string(b));
  return gReal.mouseUp(w, x, y, t, b);
}
void throughKey(EngineWindow* w, uint16_t c, uint32_t s, uint16_t m) {
  note("key " + std::to_string(c) + " " + std::to_string(s) + " " + std::to_string(m));
  gReal.sendScanCodeKey(w, c, s, m);
}

// The winstation driver's absolute form of a session pixel (1 .. 65536 across).
uint16_t absolute(uint32_t pixel, uint32_t size) { return uint16_t(pixel * 65536u / size + 1); }

TEST_F(SessionInputOnTheTestHost, ATapAndTypingReachTheHostInALiveSession) {
  gReal = Sdk_inputCalls();
  Sdk_inputCalls().mouseDown = throughDown;
  Sdk_inputCalls().mouseUp = throughUp;
  Sdk_inputCalls().sendScanCodeKey = throughKey;
  // The session is 800 x 600; the view that holds it 400 x 300 points.
  ZoxSdkFeatureFlags::sharedInstance().setZoxSdkFeatureFlag_iPadCustomResolution(false);
  ZoxSdkSettings::sharedInstance().setResolution(1);
  ZoxSdkSettings::sharedInstance().setTapFeedback(false);
  gScrollMode = 3;

  testhost::TestHost host;
  ASSERT_TRUE(host.listen()) << host.error();
  testhost::HostOptions options;
  in::InputLog input;
  // The graphics channel sets up an 800 x 600 screen, then the host reads the input.
  auto script = [&]() -> bool {
    if (!host.accept(options) || !host.handshake(options)) return false;
    int ch = tv::ChannelOf(host.initResponses());
    if (ch < 0) return host.fail("no graphics channel");
    if (!host.sendVirtualWrite(uint8_t(ch), tv::initCommand(800, 600, 4))) return false;
    tv::Bytes ack;
    if (!tv::WaitForClientPacket(host, &ack, 5000) || ack.empty() || ack[0] != 21)
      return host.fail("the screen set-up was not acknowledged");
    // The session ends once the host has read the click and both keys.
    auto all = [](const in::InputLog& l) {
      size_t buttons = 0;
      for (const in::MouseRecord& m : l.mouse) buttons += m.flags != 0x01;
      return buttons >= 2 && l.keys.size() >= 4;
    };
    if (!in::ReadInput(host, &input, all, 15000)) return false;
    return host.terminate();
  };

  // The user, once the session has its window and surface.
  std::atomic<bool> done{false};
  bool acted = false;
  std::unique_ptr<ui::Window> window;
  std::shared_ptr<RXPSessionInputView> view;
  std::unique_ptr<SessionKeyboardManager> keyboard;
  inputtest::RecordingSession session;
  session.width = 400, session.height = 300;
  std::thread user([&] {
    bool ready = waitUntil(
        [&] {
          if (done) return true;
          bool r = false;
          platform::MainLoop::main().sync([&] {
            int32_t w = 0, h = 0;
            r = Wnd_getCurrent() && GA_MacAPI_GetSessionSize(&w, &h) && w == 800;
          });
          return r;
        },
        15000);
    if (!ready || done) return;
    platform::MainLoop::main().sync([&] {
      window = std::make_unique<ui::Window>(ui::Size{400, 300});
      auto root = std::make_shared<ui::ViewController>();
      window->setRootViewController(root);
      window->makeKeyAndVisible();
      view = std::make_shared<RXPSessionInputView>(ui::Rect{0, 0, 400, 300});
      root->view().addSubview(view);
      keyboard = std::make_unique<SessionKeyboardManager>(&session);
      session.view = view.get();
      session.keyboard = keyboard.get();
      view->setDelegate(&session);
      window->layoutPass();
      ui::Touch t;
      t.id = 1;
      t.location = {100, 50};
      t.phase = ui::TouchPhase::Began;
      window->sendTouches({t});
      t.phase = ui::TouchPhase::Ended;
      window->sendTouches({t});
      auto& tv = keyboard->virtualTextView();
      root->view().addSubview(keyboard->virtualTextViewHandle());
      tv.becomeFirstResponder();
      tv.insertText("h");
      tv.insertText("i");
      acted = true;
    });
  });
  auto result = testsupport::RunHostedSession(host, script, launchFile(host.port()), 30000);
  done = true;
  user.join();
  keyboard.reset();
  view.reset();
  window.reset();
  gScrollMode = 0;

  Sdk_inputCalls() = gReal;
  ASSERT_TRUE(acted) << result.log;
  // Served or not, what the host read is compared below.
  EXPECT_TRUE(result.served) << result.log;
  EXPECT_EQ(result.result.exitCode, 0) << result.result.message;
  // On the way: the point scaled to the session, and the keys by character.
  std::vector<std::string> mouse, keys;
  for (auto& l : gReached) (l.rfind("key", 0) == 0 ? keys : mouse).push_back(l);
  EXPECT_EQ(mouse, (std::vector<std::string>{"down 200,100 b0", "up 200,100 b0"}));
  EXPECT_EQ(keys, (std::vector<std::string>{"key 104 0 0", "key 105 0 0"}));
  EXPECT_EQ(session.calls, (std::vector<std::string>{"intercept 100,50", "touchToShowKeyboard 100,50"}));
  // At the host: a classic left press and release there, and h and i each pressed and released.
  std::vector<std::string> clicks;
  for (const in::MouseRecord& m : input.mouse) {
    char line[48];
    std::snprintf(line, sizeof line, "%u,%u 0x%02x%s", unsigned(m.x), unsigned(m.y), unsigned(m.flags),
                  m.extended ? " extended" : "");
    clicks.push_back(line);
  }
  const std::string at = std::to_string(absolute(200, 800)) + "," + std::to_string(absolute(100, 600));
  EXPECT_EQ(clicks, (std::vector<std::string>{at + " 0x02", at + " 0x04"}));
  std::vector<std::string> typed;
  for (const in::KeyEvent& k : input.keys) typed.push_back(k.text());
  EXPECT_EQ(typed, (std::vector<std::string>{"h down", "h up", "i down", "i up"}));
}

// The host's reading of the client's commands, on bytes made here.
TEST(SessionInputHostParsing, MouseAndKeyCommands) {
  testhost::ClientCommand classic{0x0E, {0x10, 0x00, 0x20, 0x00, 0x02, 0x10, 0x00, 0x20, 0x00, 0x04}};
  std::vector<in::MouseRecord> mouse;
  ASSERT_TRUE(in::ParseMouse(classic, &mouse));
  ASSERT_EQ(mouse.size(), 2u);
  EXPECT_EQ(mouse[1].x, 16);
  EXPECT_EQ(mouse[1].y, 32);
  EXPECT_EQ(mouse[1].flags, 0x04);
  testhost::ClientCommand extended{0x3D, {0x08, 0x01, 0x00, 0x02, 0x00, 0x01, 0x34, 0x12}};
  mouse.clear();
  ASSERT_TRUE(in::ParseMouse(extended, &mouse));
  EXPECT_EQ(mouse[0].extra, 0x1234);
  std::string error;
  EXPECT_FALSE(in::ParseMouse({0x3D, {0x07, 1, 0, 2, 0, 1, 0, 0}}, &mouse, &error));
  EXPECT_FALSE(in::ParseMouse({0x0E, {1, 2, 3}}, &mouse, &error));
  EXPECT_FALSE(in::ParseMouse({0x3C, {}}, &mouse, &error));

  std::vector<in::KeyEvent> keys;
  ASSERT_TRUE(in::ParseKeys({0x3C, {0x00, 'h', 0, 0x01, 'h', 0, 0x02, 3, 0, 0x04, 0xE9, 0}}, &keys));
  std::vector<std::string> texts;
  for (auto& k : keys) texts.push_back(k.text());
  EXPECT_EQ(texts, (std::vector<std::string>{"h down", "h up", "keyid 3 down", "unicode 0xe9 down"}));
  keys.clear();
  // 0x0B's count is its length byte: the framing took it, the codes remain.
  ASSERT_TRUE(in::ParseKeys({0x0B, {0x23, 0xA3}}, &keys));
  EXPECT_EQ(keys[1].text(), "scan 0x23 up");
  EXPECT_FALSE(in::ParseKeys({0x0B, {}}, &keys, &error));
  EXPECT_FALSE(in::ParseKeys({0x0B, {0x4B, 0xE0}}, &keys, &error));
  EXPECT_FALSE(in::ParseKeys({0x3C, {0, 1}}, &keys, &error));
}

// The client's scan-code commands as they come off the wire: framed by the
// host's own reading of commands, then parsed.
TEST(SessionInputHostParsing, ScanCodeCommandsFramedFromBytes) {
  int fds[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
  testhost::TestHost host;
  host.setAcceptor([&](int, std::string*) { return fds[0]; });
  testhost::HostOptions options;
  options.timeoutMs = 5000;
  ASSERT_TRUE(host.accept(options)) << host.error();
  // Left (E0 4B), Right Ctrl's release (E0 9D), Pause (E1 1D 45 E1 9D C5),
  // then F1 alone as 0x0A; each command in a frame of its own but the last
  // two, which share one.
  const std::vector<std::vector<uint8_t>> frames = {
      {0x0B, 2, 0xE0, 0x4B},
      {0x0B, 2, 0xE0, 0x9D},
      {0x0B, 6, 0xE1, 0x1D, 0x45, 0xE1, 0x9D, 0xC5, 0x0A, 0x3B},
  };
  for (const auto& body : frames) {
    std::vector<uint8_t> frame = {uint8_t(body.size()), uint8_t(body.size() >> 8)};
    frame.insert(frame.end(), body.begin(), body.end());
    ASSERT_EQ(::write(fds[1], frame.data(), frame.size()), ssize_t(frame.size()));
  }
  std::vector<std::string> texts;
  for (int i = 0; i < 4; ++i) {
    testhost::ClientCommand c;
    ASSERT_TRUE(host.readClientCommand(&c, 5000)) << host.error();
    std::vector<in::KeyEvent> keys;
    std::string error;
    ASSERT_TRUE(in::ParseKeys(c, &keys, &error)) << error;
    for (const auto& k : keys) texts.push_back(k.text());
  }
  EXPECT_EQ(texts, (std::vector<std::string>{"scan 0xe0 0x4b down", "scan 0xe0 0x1d up", "scan 0xe1 0x1d down",
                                             "scan 0x45 down", "scan 0xe1 0x1d up", "scan 0x45 up", "scan 0x3b down"}));
  ::close(fds[1]);
}

}  // namespace
