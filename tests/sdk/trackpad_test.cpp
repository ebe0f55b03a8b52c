// Trackpad mode and the wireless trackpad: the refusal while a phone is
// awaited, the phone's messages (clamping, clicks, drags, bad input), the
// invitation, the connecting alert's late cancel and the disconnects. The
// phone is a fake link whose calls come from a worker thread, as the
// manager's come from its own.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <thread>

#include "base/bytes.h"
#include "input_support.h"
#include "support/golden.h"
#include "sdk/input/wireless_trackpad.h"

namespace {

using inputtest::sent;
using V = std::vector<std::string>;
namespace ui = platform::ui;

struct FakeLink : TrackpadPeerLink {
  std::vector<std::string> calls;
  std::shared_ptr<ZoxSdkSingleConnectionManagerDelegate> delegate;
  int startAdvertisingService() override {
    calls.push_back("advertise");
    return 0;
  }
  int stopAdvertisingService() override {
    calls.push_back("stop advertising");
    return 0;
  }
  void disconnectSession() override { calls.push_back("disconnect"); }
  void setDelegate(std::shared_ptr<ZoxSdkSingleConnectionManagerDelegate> d) override {
    calls.push_back(d ? "delegate" : "no delegate");
    delegate = std::move(d);
  }
};

std::vector<uint8_t> message(int32_t type, float dx, float dy) {
  base::ByteWriter w;
  w.le32(uint32_t(type));
  w.le32(std::bit_cast<uint32_t>(dx));
  w.le32(std::bit_cast<uint32_t>(dy));
  return w.take();
}

class Trackpad : public inputtest::InputTest {
 protected:
  void SetUp() override {
    InputTest::SetUp();
    savedFactory_ = SessionInput_trackpadPeerFactory();
    SessionInput_trackpadPeerFactory() = [this](std::shared_ptr<ZoxSdkSingleConnectionManagerDelegate> d,
                                                const std::string& type) {
      link = std::make_shared<FakeLink>();
      link->delegate = std::move(d);
      serviceType = type;
      return link;
    };
    makeView();
  }
  void TearDown() override {
    // The view and its alerts go while their window lives.
    view->removeFromSuperview();
    view.reset();
    SessionInput_trackpadPeerFactory() = savedFactory_;
    InputTest::TearDown();
  }
  // The phone's side: the delegate called from a thread of its own, then
  // the main loop turned.
  void fromPeer(const std::function<void(ZoxSdkSingleConnectionManagerDelegate&)>& call) {
    auto d = link->delegate;
    std::thread t([&] { call(*d); });
    t.join();
    driver.runPending();
  }
  void connect() {
    view->showBluetooth();
    fromPeer([](auto& d) { d.connectingToPeer("Phone"); });
    fromPeer([](auto& d) { d.connectedToPeer("Phone"); });
  }
  void send(int32_t type, float dx, float dy) {
    auto m = message(type, dx, dy);
    fromPeer([m](auto& d) { d.receiveDataFromConnectedPeer(m); });
  }
  ui::Point pointer() const { return view->mousePointerView()->center(); }

  std::shared_ptr<FakeLink> link;
  std::string serviceType;

 private:
  TrackpadPeerFactory savedFactory_;
};

TEST_F(Trackpad, ModeIsRefusedWithItsAlertWhileAPhoneIsAwaited) {
  view->showTrackpad();
  EXPECT_TRUE(view->isNativeTrackpadModeVisible());
  EXPECT_TRUE(view->isMousePointerVisible());
  EXPECT_TRUE(view->touchTarget()->hidden());
  view->hideTrackpad();
  EXPECT_FALSE(view->isMousePointerVisible());
  EXPECT_FALSE(view->touchTarget()->hidden());

  view->showBluetooth();
  ASSERT_TRUE(link);
  EXPECT_EQ(serviceType, "TrackPadService");
  EXPECT_EQ(link->calls, V{"advertise"});
  ASSERT_TRUE(view->advertisingAlert());
  EXPECT_TRUE(view->advertisingAlert()->isVisible());
  EXPECT_EQ(view->advertisingAlert()->title(), "Wireless Trackpad");

  view->showTrackpad();
  EXPECT_FALSE(view->isNativeTrackpadModeVisible());
  EXPECT_FALSE(view->isMousePointerVisible());
  ASSERT_TRUE(view->shownTrackpadAlert());
  EXPECT_EQ(view->shownTrackpadAlert()->title(), "Trackpad");
  EXPECT_EQ(view->shownTrackpadAlert()->message(), "A wireless trackpad is in use. Disconnect it to use the trackpad.");
  EXPECT_EQ(view->shownTrackpadAlert()->buttonTitleAtIndex(0), "Dismiss");

  // The waiting alert's cancel stops advertising and lets the manager go.
  view->advertisingAlert()->pressButton(0);
  EXPECT_EQ(link->calls, (V{"advertise", "stop advertising", "no delegate", "disconnect"}));
  EXPECT_FALSE(view->hasConnManager());
  view->showTrackpad();
  EXPECT_TRUE(view->isNativeTrackpadModeVisible());
}

TEST_F(Trackpad, RelativeMovesFromTheMenuSurfaceSendMoves) {
  view->showTrackpad();
  view->updateCursorWithPoint({500, 400}, {}, view.get());
  sent();
  ui::View surface;
  view->updateCursorWithPoint({}, {12, -7}, &surface);
  EXPECT_EQ(pointer(), (ui::Point{512, 393}));
  EXPECT_EQ(sent(), V{"move 512,393"});
}

class WirelessTrackpad : public Trackpad {};

TEST_F(WirelessTrackpad, MessagesMoveThePointerInsideTheViewAndAct) {
  connect();
  EXPECT_TRUE(view->isMousePointerVisible());
  EXPECT_EQ(pointer(), (ui::Point{512, 384}));  // centred on connecting
  EXPECT_EQ(link->calls, (V{"advertise", "stop advertising"}));
  const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  struct Case {
    const char* what;
    int32_t type;
    float dx, dy;
    ui::Point at;
    V events;
  } cases[] = {
      {"+1000 clamps to width - 1", 0, 1000, 0, {1023, 384}, {}},
      {"-1000 from there", 0, -1000, 0, {23, 384}, {}},
      {"-1000 clamps to 0", 0, -1000, 0, {0, 384}, {}},
      {"far down clamps to height - 1", 5, 0, 1000, {0, 767}, {}},
      {"a sliver further stays in the view", 5, 0, 0.5f, {0, 767.5}, {}},
      {"and at the edge stops on the last row", 5, 0, 0.5f, {0, 767}, {}},
      {"type 4 only moves", 4, 999.5f, -67, {999.5, 700}, {}},
      {"type 5 only moves", 5, -499.5f, -300, {500, 400}, {}},
      {"type 7 moves at the pointer", 7, 10, 5, {510, 405}, {"move 510,405"}},
      {"type 6 presses", 6, 0, 0, {510, 405}, {"down 510,405 b0"}},
      {"a drag while pressed", 7, 3, 3, {513, 408}, {"move 513,408"}},
      {"type 8 releases", 8, 0, 0, {513, 408}, {"up 513,408 b0"}},
      {"type 3 right-clicks at the pointer", 3, 1, 1, {514, 409}, {"down 514,409 b1", "up 514,409 b1"}},
      {"no number moves nothing", 7, nan, inf, {514, 409}, {"move 514,409"}},
      {"one axis still moves", 7, -inf, 1, {514, 410}, {"move 514,410"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    send(c.type, c.dx, c.dy);
    EXPECT_EQ(pointer(), c.at);
    EXPECT_EQ(sent(), c.events);
  }

  // Shorter than the message: nothing at all.
  auto shortMessage = message(7, 10, 10);
  shortMessage.pop_back();
  fromPeer([&](auto& d) { d.receiveDataFromConnectedPeer(shortMessage); });
  EXPECT_EQ(pointer(), (ui::Point{514, 410}));
  EXPECT_EQ(sent(), V{});
}

TEST_F(WirelessTrackpad, ClicksLandAtThePointerWithTapFeedback) {
  connect();
  ZoxSdkSettings::sharedInstance().setTapFeedback(true);
  send(2, -12, 16);
  EXPECT_EQ(sent(), (V{"down 500,400 b0", "up 500,400 b0", "down 500,400 b0", "up 500,400 b0"}));
  send(1, 1, 1);
  EXPECT_EQ(sent(), (V{"down 501,401 b0", "up 501,401 b0"}));

  // Without it a click lands where the last touch left the cursor, which
  // the messages do not move.
  ZoxSdkSettings::sharedInstance().setTapFeedback(false);
  view->updateCursorWithPoint({40, 50}, {}, view.get());
  sent();
  send(1, 100, 100);
  EXPECT_EQ(pointer(), (ui::Point{140, 150}));
  EXPECT_EQ(sent(), (V{"down 40,50 b0", "up 40,50 b0"}));
}

TEST_F(WirelessTrackpad, InvitationsAreAnsweredForTheTrackpadServiceOnly) {
  view->showBluetooth();
  std::vector<std::string> answers;
  auto handler = [&answers](bool yes, const std::string& peer) { answers.push_back((yes ? "yes " : "no ") + peer); };

  fromPeer([&](auto& d) { d.didReceiveConnectionInviteFromPeer("Phone", "OtherService", handler); });
  EXPECT_TRUE(view->advertisingAlert()->isVisible());
  EXPECT_FALSE(view->shownTrackpadAlert());

  fromPeer([&](auto& d) { d.didReceiveConnectionInviteFromPeer("Phone", "TrackPadService", handler); });
  EXPECT_FALSE(view->advertisingAlert()->isVisible());
  ASSERT_TRUE(view->shownTrackpadAlert());
  EXPECT_EQ(view->shownTrackpadAlert()->message(), "Phone wants to connect as a trackpad.");
  view->shownTrackpadAlert()->pressButton(1);  // reject: waiting again
  EXPECT_TRUE(view->advertisingAlert()->isVisible());
  EXPECT_TRUE(view->hasConnManager());

  fromPeer([&](auto& d) { d.didReceiveConnectionInviteFromPeer("Phone", "TrackPadService", handler); });
  view->shownTrackpadAlert()->pressButton(0);
  EXPECT_EQ(answers, (V{"no Phone", "yes Phone"}));
}

TEST_F(WirelessTrackpad, TheConnectingAlertGainsItsCancelAfterFiveSeconds) {
  view->showBluetooth();
  fromPeer([](auto& d) { d.connectingToPeer("Phone"); });
  ui::AlertView* alert = view->connectingAlert();
  ASSERT_TRUE(alert);
  EXPECT_EQ(alert->title(), "Connecting");
  EXPECT_EQ(alert->message(), "Connecting to Phone...");
  EXPECT_EQ(alert->numberOfButtons(), 0);
  wait(4999);
  EXPECT_EQ(alert->numberOfButtons(), 0);
  wait(1);
  ASSERT_EQ(alert->numberOfButtons(), 1);
  EXPECT_EQ(alert->buttonTitleAtIndex(0), "Cancel");
  window.layoutPass();
  testsupport::expectSnapshotMatchesGolden(window, "tests/sdk/golden/trackpad_connecting.png");
  alert->pressButton(0);
  EXPECT_FALSE(alert->isVisible());
  EXPECT_EQ(link->calls, (V{"advertise", "disconnect"}));

  // The link then reports the failed connection: the failure alert, no
  // more advertising, the manager kept for the next try.
  fromPeer([](auto& d) { d.disconnectedFromPeer("Phone"); });
  ASSERT_TRUE(view->shownTrackpadAlert());
  EXPECT_EQ(view->shownTrackpadAlert()->title(), "Connection Failed");
  EXPECT_EQ(view->shownTrackpadAlert()->message(), "Could not connect to Phone.");
  EXPECT_EQ(link->calls, (V{"advertise", "disconnect", "stop advertising"}));
  EXPECT_TRUE(view->hasConnManager());
}

TEST_F(WirelessTrackpad, ADisconnectKeepsThePointerOnlyInTrackpadMode) {
  view->showTrackpad();
  connect();
  fromPeer([](auto& d) { d.disconnectedFromPeer("Phone"); });
  EXPECT_TRUE(view->isMousePointerVisible());
  EXPECT_TRUE(view->hasConnManager());
  EXPECT_EQ(link->calls, (V{"advertise", "stop advertising"}));

  view->hideTrackpad();  // the pointer stays while the manager lives
  EXPECT_TRUE(view->isMousePointerVisible());
  auto late = link->delegate;
  fromPeer([](auto& d) { d.disconnectedFromPeer("Phone"); });
  EXPECT_FALSE(view->isMousePointerVisible());
  EXPECT_FALSE(view->hasConnManager());
  EXPECT_EQ(link->calls, (V{"advertise", "stop advertising", "no delegate", "disconnect"}));

  // Calls still under way once the manager went change nothing.
  std::thread t([&] { late->receiveDataFromConnectedPeer(message(6, 0, 0)); });
  t.join();
  driver.runPending();
  EXPECT_EQ(sent(), V{});
}

}  // namespace
