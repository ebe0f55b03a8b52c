// The control channel's keyboard commands in a live session against the
// scripted test host: show (1) raises the soft keyboard of the current
// screen's keyboard manager, hide (4) lowers it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "ctl_host.h"
#include "input_support.h"
#include "platform/main_loop.h"
#include "recording_screen.h"
#include "sdk/app_delegate.h"
#include "sdk/zox_sdk_manager.h"
#include "support/hosted_session.h"
#include "support/temp_dir.h"
#include "testhost_lib.h"

namespace {

namespace ui = platform::ui;

class KeyboardScreen : public RecordingScreen {
 public:
  SessionKeyboardManager* keyboardManager() override { return keyboard; }
  SessionKeyboardManager* keyboard = nullptr;
};

class DeviceCalloutOnTheTestHost : public testsupport::TempDirTest {};

TEST_F(DeviceCalloutOnTheTestHost, TheControlChannelsKeyboardCommandsReachTheKeyboard) {
  ZoxSdkAppDelegate& app = *ZoxSdkManager::sharedInstance().zoxSdkAppDelegate();
  ui::Window window(ui::Size{400, 300});
  auto root = std::make_shared<ui::ViewController>();
  window.setRootViewController(root);
  window.makeKeyAndVisible();
  auto view = std::make_shared<RXPSessionInputView>(ui::Rect{0, 0, 400, 300});
  root->view().addSubview(view);
  inputtest::RecordingSession session;
  SessionKeyboardManager keyboard(&session);
  session.view = view.get();
  session.keyboard = &keyboard;
  view->setDelegate(&session);
  window.layoutPass();
  KeyboardScreen screen;
  screen.keyboard = &keyboard;
  app.setSessionViewController(&screen);

  testhost::TestHost host;
  ASSERT_TRUE(host.listen()) << host.error();
  testhost::HostOptions options;
  // What the keyboard showed after each command, read on the main thread.
  auto visibleWithin = [&](bool want) {
    for (int i = 0; i < 500; ++i) {
      bool visible = false;
      platform::MainLoop::main().sync([&] { visible = keyboard.isKeyboardVisible(); });
      if (visible == want) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  };
  std::vector<std::string> seen;
  auto script = [&]() -> bool {
    if (!host.accept(options) || !host.handshake(options)) return false;
    int ctl = testhost::ChannelNamed(host.initResponses(), "ORVCTL ");
    if (ctl < 0) return host.fail("no control channel");
    if (!testhost::ctl::BindControlChannel(host, ctl)) return false;
    for (auto [code, want] : {std::pair{uint16_t(1), true}, std::pair{uint16_t(4), false}}) {
      if (!testhost::ctl::SendKeyboardCommand(host, ctl, code)) return false;
      seen.push_back(std::to_string(code) + (visibleWithin(want) ? " as asked" : " not taken"));
    }
    return host.terminate();
  };
  const std::string launch = "[ApplicationServers]\r\nDesktop=\r\n\r\n[Desktop]\r\nAddress=127.0.0.1:" +
                             std::to_string(host.port()) +
                             "\r\nTransportDriver=TCP/IP\r\nWinStationDriver=RXP 3.0\r\n\r\n[RIVorovu]\r\n";
  auto result = testsupport::RunHostedSession(host, script, launch, 30000);
  app.setSessionViewController(nullptr);
  platform::MainLoop::main().runPending();
  EXPECT_TRUE(result.served) << result.log;
  EXPECT_EQ(seen, (std::vector<std::string>{"1 as asked", "4 as asked"})) << result.log;
}

}  // namespace
