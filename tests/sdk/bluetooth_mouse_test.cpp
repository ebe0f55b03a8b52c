// The Bluetooth mouse against a scripted central that plays the mouse (its
// service with two Report characteristics and the Protocol Mode one): the
// report decoding, speed and acceleration, the buttons with their
// left-handed swap, drags, the wheel, reconnects, the session size table
// and the cursor image from another thread.
#include <gtest/gtest.h>

#include <thread>

#include "input_support.h"
#include "sdk/bluetooth_mouse/q9_mouse.h"
#include "sdk/bluetooth_mouse/q9_mouse_controller.h"
#include "sdk/callouts.h"
#include "sdk/companion_hooks.h"
#include "sdk/feature_flags.h"
#include "sdk/screen/mouse_cursor_view.h"
#include "sdk/screen/screen_images.h"

namespace {

using inputtest::sent;
using V = std::vector<std::string>;
namespace ui = platform::ui;

constexpr uint32_t kButtons = 11, kMovement = 12, kMode = 13;

struct FakeCentral : ble::BleCentral {
  std::vector<std::string> calls;
  std::vector<ble::Service> offered;
  ble::CentralState state() const override { return ble::CentralState::PoweredOn; }
  std::vector<ble::Peripheral> retrieveConnectedPeripherals(const std::vector<ble::Uuid>&) override { return {}; }
  void scanForPeripherals(const std::vector<ble::Uuid>& s) override {
    calls.push_back("scan " + Q9Mouse::CBUUIDToString(s.at(0)));
  }
  void stopScan() override { calls.push_back("stop scan"); }
  bool isConnected(const ble::Peripheral&) const override { return false; }
  void connect(const ble::Peripheral& p) override { calls.push_back("connect " + p.identifier); }
  void cancelConnection(const ble::Peripheral& p) override { calls.push_back("cancel " + p.identifier); }
  void discoverServices(const ble::Peripheral&, const std::vector<ble::Uuid>&) override { calls.push_back("services"); }
  std::vector<ble::Service> services(const ble::Peripheral&) const override { return offered; }
  void discoverCharacteristics(const ble::Peripheral&, const ble::Service&) override { calls.push_back("characteristics"); }
  void writeValue(const ble::Peripheral&, const ble::Characteristic& c, const std::vector<uint8_t>& v, bool) override {
    calls.push_back("write " + std::to_string(c.handle) + " " + std::to_string(v.at(0)));
  }
  void readValue(const ble::Peripheral&, const ble::Characteristic& c) override {
    calls.push_back("read " + std::to_string(c.handle));
  }
  void setNotifyValue(const ble::Peripheral&, const ble::Characteristic& c, bool on) override {
    calls.push_back("notify " + std::to_string(c.handle) + (on ? " on" : " off"));
  }
};

ble::Characteristic chara(uint32_t handle, uint16_t uuid) { return {handle, ble::Uuid::short16(uuid)}; }

class BluetoothMouse : public inputtest::InputTest {
 protected:
  void SetUp() override {
    InputTest::SetUp();
    makeView();
    savedFactory_ = ble::BleCentral_factory();
    savedCalls_ = Q9Mouse_calls();
    savedSources_ = Sdk_calloutSources();
    ble::BleCentral_factory() = [this](ble::BleCentralDelegate* d, bool) -> std::unique_ptr<ble::BleCentral> {
      if (!d) return nullptr;
      auto c = std::make_unique<FakeCentral>();
      central = c.get();
      return c;
    };
    Q9Mouse_calls().sessionInputView = [this] { return view.get(); };
    Sdk_calloutSources().settings = [] { return &ZoxSdkSettings::sharedInstance(); };
    ZoxSdkSettings& s = ZoxSdkSettings::sharedInstance();
    s.setAllowQ9Mouse(true);
    s.setQ9MouseSpeed(100);
    s.setLeftHandedQ9Mouse(false);
    ZoxSdkAppDelegate::sharedInstance().setSessionVisible(true);
    cursor = MouseCursorView::initWithFrame({0, 0, 50, 50});
    window.addSubview(cursor);
  }
  void TearDown() override {
    mouse.reset();
    cursor->removeFromSuperview();
    ZoxSdkAppDelegate::sharedInstance().setSessionVisible(false);
    ZoxSdkSettings::sharedInstance().setAllowQ9Mouse(false);
    ble::BleCentral_factory() = savedFactory_;
    Q9Mouse_calls() = savedCalls_;
    Sdk_calloutSources() = savedSources_;
    view->removeFromSuperview();
    view.reset();
    InputTest::TearDown();
  }

  // The mouse found, connected and its characteristics discovered; the
  // cursor then sits at the window's centre.
  void connectMouse(std::vector<ble::Characteristic> characteristics = {chara(kButtons, 0x2A4D),
                                                                        chara(kMovement, 0x2A4D),
                                                                        chara(kMode, 0x2A4E)}) {
    mouse = std::make_unique<Q9Mouse>(cursor);
    ASSERT_TRUE(central);
    ble::Service service{ble::Uuid::parse(kQ9MouseServiceUuid), std::move(characteristics)};
    central->offered = {service, {ble::Uuid::short16(0x180F), {chara(20, 0x2A4D)}}};
    mouse->centralDidUpdateState(ble::CentralState::PoweredOn);
    mouse->didDiscoverPeripheral(peripheral);
    mouse->didConnectPeripheral(peripheral);
    mouse->didDiscoverCharacteristics(peripheral, service, std::nullopt);
    mouse->didDiscoverCharacteristics(peripheral, central->offered[1], std::nullopt);
    sent();
  }
  void report(uint32_t handle, std::vector<uint8_t> bytes) {
    uint16_t uuid = handle == kMode ? 0x2A4E : 0x2A4D;
    mouse->didUpdateValue(peripheral, chara(handle, uuid), bytes, std::nullopt);
  }
  ui::Point at() const { return cursor->center(); }

  FakeCentral* central = nullptr;
  std::shared_ptr<MouseCursorView> cursor;
  std::unique_ptr<Q9Mouse> mouse;
  ble::Peripheral peripheral{"mouse-1", "Mouse", -40};

 private:
  ble::BleCentralFactory savedFactory_;
  Q9MouseCalls savedCalls_;
  SdkCalloutSources savedSources_{};
};

TEST_F(BluetoothMouse, MovementReportsDecodeAsTwelveBitValues) {
  struct Case {
    std::vector<uint8_t> bytes;
    std::optional<std::pair<int, int>> xy;
  } cases[] = {
      {{0xFF, 0x0F, 0x00}, {{-1, 0}}},     {{0x00, 0xF0, 0xFF}, {{0, -1}}},   {{0xFF, 0x07, 0x00}, {{2047, 0}}},
      {{0x00, 0x08, 0x80}, {{-2048, -2048}}}, {{0x18, 0x00, 0x00}, {{24, 0}}}, {{0x01, 0x02}, std::nullopt},
      {{0x01, 0x02, 0x03, 0x04}, std::nullopt}, {{}, std::nullopt},
  };
  for (const Case& c : cases) {
    auto r = Q9MouseReport_decodeMovement(c.bytes);
    ASSERT_EQ(r.has_value(), c.xy.has_value());
    if (r) { EXPECT_EQ(std::make_pair(r->x, r->y), *c.xy); }
  }
}

TEST_F(BluetoothMouse, TheScriptedMouseConnectsInBootMode) {
  connectMouse();
  EXPECT_EQ(central->calls,
            (V{"scan <2b080000 bdb5f6eb 24ae9d6a b282ab63>", "stop scan", "connect mouse-1", "services", "characteristics",
               "write 13 0", "read 11", "notify 11 on", "read 12", "notify 12 on", "write 13 0", "read 11", "read 12",
               // The other service adds no Report characteristic.
               "write 13 0", "read 11", "notify 11 on", "read 12", "notify 12 on"}));
  EXPECT_TRUE(mouse->isConnected());
  EXPECT_TRUE(mouse->notified());
  EXPECT_EQ(mouse->reportCharas().size(), 2u);
  EXPECT_EQ(at(), (ui::Point{512, 384}));
}

TEST_F(BluetoothMouse, MovesGrowWithTheSquareOfTheSpeed) {
  connectMouse();
  report(kMovement, {0x18, 0x00, 0x00});  // (24, 0)
  EXPECT_EQ(at(), (ui::Point{518, 384}));
  EXPECT_EQ(sent(), V{"move 518,384"});

  ZoxSdkSettings::sharedInstance().setQ9MouseSpeed(200);
  report(kMovement, {0x18, 0x00, 0x00});
  EXPECT_EQ(at(), (ui::Point{542, 384}));
  EXPECT_EQ(sent(), V{"move 542,384"});

  // Far off the window: the next report starts from its last point.
  ZoxSdkSettings::sharedInstance().setQ9MouseSpeed(100);
  report(kMovement, {0x00, 0x00, 0x80});  // (0, -2048)
  EXPECT_EQ(at().y, 0);
  report(kMovement, {0xF0, 0x0F, 0x00});  // (-16, 0)
  EXPECT_NEAR(at().x, 542 - 16 * 16 / 96.0, 1e-9);
  sent();
}

TEST_F(BluetoothMouse, ButtonsPressOnceAndReleaseOnAllZero) {
  struct Case {
    const char* what;
    bool leftHanded;
    std::vector<std::vector<uint8_t>> reports;  // first byte: the characteristic
    V events;
  } cases[] = {
      {"left click", false, {{kButtons, 1, 0, 0}, {kButtons, 0, 0, 0}}, {"down 512,384 b0", "up 512,384 b0"}},
      {"right click", false, {{kButtons, 2, 0, 0}, {kButtons, 0, 0, 0}}, {"down 512,384 b1", "up 512,384 b1"}},
      {"middle click", false, {{kButtons, 4, 0, 0}, {kButtons, 0, 0, 0}}, {"down 512,384 b2", "up 512,384 b2"}},
      {"left-handed left is right", true, {{kButtons, 1, 0, 0}, {kButtons, 0, 0, 0}},
       {"down 512,384 b1", "up 512,384 b1"}},
      {"left-handed right is left", true, {{kButtons, 2, 0, 0}, {kButtons, 0, 0, 0}},
       {"down 512,384 b0", "up 512,384 b0"}},
      {"a second button while one is held", false,
       {{kButtons, 1, 0, 0}, {kButtons, 3, 0, 0}, {kButtons, 1, 0, 0}, {kButtons, 0, 0, 0}},
       {"down 512,384 b0", "up 512,384 b0"}},
      {"hold and move", false,
       {{kButtons, 1, 0, 0}, {kMovement, 0x18, 0, 0}, {kMovement, 0x18, 0, 0}, {kButtons, 1, 0, 0}, {kButtons, 0, 0, 0}},
       {"down 512,384 b0", "move 518,384", "move 524,384", "up 524,384 b0"}},
      {"wheel -3 moves nothing", false, {{kButtons, 0, 0xFD, 0}}, {"wheel 512,384 -3"}},
      {"wheel +2 while pressing", false, {{kButtons, 1, 0x02, 0}, {kButtons, 0, 0, 0}},
       {"down 512,384 b0", "wheel 512,384 2", "up 512,384 b0"}},
      {"bad lengths are ignored", false, {{kButtons, 1, 0}, {kButtons, 1, 0, 0, 0}, {kMovement, 0x18, 0}}, {}},
      {"the mode characteristic is no report", false, {{kMode, 1, 0, 0}}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    connectMouse();
    mouse->setMouseOrientation(c.leftHanded);
    for (const auto& r : c.reports) report(r[0], {r.begin() + 1, r.end()});
    EXPECT_EQ(sent(), c.events);
  }
}

TEST_F(BluetoothMouse, AServiceWithOneReportCharacteristicIgnoresMoves) {
  connectMouse({chara(kButtons, 0x2A4D), chara(kMode, 0x2A4E)});
  EXPECT_EQ(mouse->reportCharas().size(), 1u);
  report(kMovement, {0x18, 0x00, 0x00});
  report(kButtons, {1, 0, 0});
  report(kButtons, {0, 0, 0});
  EXPECT_EQ(sent(), (V{"down 512,384 b0", "up 512,384 b0"}));
}

TEST_F(BluetoothMouse, ReconnectsUnlessTheMouseLeftBeforeAnyReport) {
  connectMouse();
  central->calls.clear();
  mouse->didDisconnectPeripheral(peripheral, ble::BleError{7, "peer gone"});
  EXPECT_FALSE(mouse->isConnected());
  EXPECT_TRUE(cursor->hidden());
  EXPECT_EQ(central->calls, V{});

  mouse->didDisconnectPeripheral(peripheral, ble::BleError{6, "timeout"});
  mouse->didDisconnectPeripheral(peripheral, std::nullopt);
  EXPECT_EQ(central->calls, (V{"connect mouse-1", "connect mouse-1"}));

  central->calls.clear();
  report(kMovement, {0x01, 0x00, 0x00});
  mouse->didDisconnectPeripheral(peripheral, ble::BleError{7, "peer gone"});
  EXPECT_EQ(central->calls, V{"connect mouse-1"});

  // Another peripheral's end is not the mouse's.
  central->calls.clear();
  mouse->didDisconnectPeripheral({"other", "", 0}, std::nullopt);
  EXPECT_EQ(central->calls, V{});
  sent();
}

TEST_F(BluetoothMouse, WithoutACentralTheMouseStaysDisconnected) {
  ble::BleCentral_factory() = nullptr;
  Q9Mouse m(cursor);
  EXPECT_FALSE(m.theCentral());
  m.centralDidUpdateState(ble::CentralState::PoweredOn);
  EXPECT_FALSE(m.isConnected());
  EXPECT_EQ(sent(), V{});
}

TEST_F(BluetoothMouse, SessionSizesByResolutionMode) {
  platform::DeviceEnvironment& env = platform::DeviceEnvironment::current();
  const platform::UserInterfaceIdiom idiom = env.idiom();
  env.setIdiom(platform::UserInterfaceIdiom::Phone);
  ZoxSdkFeatureFlags& flags = ZoxSdkFeatureFlags::sharedInstance();
  const bool custom = flags.ZoxSdkFeatureFlag_iPadCustomResolution();
  flags.setZoxSdkFeatureFlag_iPadCustomResolution(false);
  struct Case {
    uint32_t resolution;
    int32_t w, h;
  } cases[] = {{2, 980, 620}, {3, 1024, 768}, {4, 1280, 720}, {8, 1280, 800}, {9, 1440, 900}, {10, 1600, 1200},
               {5, 1024, 768}, {11, 1024, 768}, {0, 1024, 768}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.resolution);
    ZoxSdkSettings::sharedInstance().setResolution(c.resolution);
    int32_t w = 0, h = 0, we = -1, he = -1;
    Q9MouseController::GetCurrentSessionWidth(&w, &h, &we, &he);
    EXPECT_EQ(std::make_pair(w, h), std::make_pair(c.w, c.h));
    EXPECT_EQ(std::make_pair(we, he), std::make_pair(0, 0));
  }
  env.setIdiom(idiom);
  flags.setZoxSdkFeatureFlag_iPadCustomResolution(custom);
}

TEST_F(BluetoothMouse, CursorImagesFromAWorkerShowOnMain) {
  Q9MouseController& c = Q9MouseController::sharedQ9MouseController();
  CursorImage shape;
  shape.size = 4;
  shape.argb.assign(4 * 4 * 4, 0);
  for (size_t i = 0; i < 16; ++i) shape.argb[i * 4] = 0xFF, shape.argb[i * 4 + 1] = 0x80;  // opaque, red 0x80
  c.setShowServerSideCursor(true);
  std::thread worker([&] { c.setMouseCursorImage(shape, 1, 2); });
  worker.join();
  auto shown = [&] { return c.mouseView()->cursorView().image(); };
  EXPECT_NE(shown()->width, 4);  // not yet: it waits for the main loop
  driver.runPending();
  ASSERT_TRUE(shown());
  EXPECT_EQ(shown()->width, 4);
  EXPECT_EQ(shown()->rgba[0], 0x80);
  EXPECT_EQ(shown()->rgba[3], 0xFF);
  EXPECT_EQ(c.mouseView()->hotspot(), (ui::Point{1, 2}));

  // The server-side cursor off: the built-in one, whatever arrives.
  c.setShowServerSideCursor(false);
  std::thread again([&] { c.setMouseCursorImage(shape, 1, 2); });
  again.join();
  driver.runPending();
  auto builtIn = ZoxSdkScreenImageNamed("ZoxSdk_cursor.png");
  ASSERT_TRUE(shown());
  EXPECT_EQ(shown()->rgba, builtIn->rgba);
  EXPECT_EQ(shown()->width, builtIn->width);
  c.setShowServerSideCursor(true);
}

}  // namespace

namespace {

struct Indicator : MouseIndicatorDelegate {
  std::vector<bool> told;
  void shouldEnableMouseIndicator(bool on) override { told.push_back(on); }
};

// The controller behind the SDK's hooks: the settings make and drop the
// mouse, the mouse's connection reaches the indicator, and the cursor
// converts to the session.
TEST_F(BluetoothMouse, TheControllerFollowsTheSettings) {
  Q9MouseController::install();
  Q9MouseController& c = Q9MouseController::sharedQ9MouseController();
  Indicator indicator;
  c.setIndicatorDelegate(&indicator);
  ZoxSdkSettings& s = ZoxSdkSettings::sharedInstance();

  // No mouse yet: re-adding leaves the cursor view where it is.
  MouseCursorView* before = c.mouseView();
  c.reAddQ9MouseView();
  EXPECT_EQ(c.mouseView(), before);
  EXPECT_FALSE(c.q9Mouse());

  s.setAllowQ9Mouse(false);
  s.updateQ9MouseState();
  s.setAllowQ9Mouse(true);
  s.updateQ9MouseState();
  ASSERT_TRUE(c.q9Mouse());
  EXPECT_EQ(c.q9Mouse()->theCentral(), central);
  EXPECT_FALSE(Sdk_companions().q9MouseConnected());

  // The scripted mouse connects through the controller's own object.
  Q9Mouse& m = *c.q9Mouse();
  ble::Service service{ble::Uuid::parse(kQ9MouseServiceUuid),
                       {chara(kButtons, 0x2A4D), chara(kMovement, 0x2A4D), chara(kMode, 0x2A4E)}};
  central->offered = {service};
  indicator.told.clear();
  m.centralDidUpdateState(ble::CentralState::PoweredOn);
  m.didDiscoverPeripheral(peripheral);
  m.didConnectPeripheral(peripheral);
  m.didDiscoverCharacteristics(peripheral, service, std::nullopt);
  EXPECT_TRUE(Sdk_companions().q9MouseConnected());
  EXPECT_EQ(indicator.told, (std::vector<bool>{true, true}));
  EXPECT_EQ(c.getCursorPos(), (Point{384, 512}));  // no external display: the centre itself

  s.setLeftHandedQ9Mouse(true);
  s.updateQ9MouseState();
  sent();
  m.didUpdateValue(peripheral, chara(kButtons, 0x2A4D), std::vector<uint8_t>{1, 0, 0}, std::nullopt);
  EXPECT_EQ(sent(), V{"down 512,384 b1"});

  // A drag on the menu's trackpad in presentation mode moves this cursor.
  c.updateCursorPos({10, -4});
  EXPECT_EQ(c.getCursorPos(), (Point{380, 522}));
  EXPECT_EQ(sent(), V{"move 522,380"});

  indicator.told.clear();
  s.setAllowQ9Mouse(false);
  s.updateQ9MouseState();
  EXPECT_FALSE(c.q9Mouse());
  EXPECT_TRUE(c.mouseView()->hidden());
  EXPECT_FALSE(Sdk_companions().q9MouseConnected());
  EXPECT_EQ(indicator.told.front(), false);
  c.setIndicatorDelegate(nullptr);
  Sdk_companions() = {};
  SessionInput_setBluetoothCursor(nullptr);
  Cursor_setMouseController(nullptr);
}

}  // namespace
