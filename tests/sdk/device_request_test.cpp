// The session screen's answers to the host's device requests, through the
// callouts the mobile-device channel calls: viewport, display metrics,
// scroll modes, orientation, video contexts, pickers, phone numbers,
// camera and capture, and the events that reach the channel's senders.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/host_paths.h"
#include "platform/ui/media_views.h"
#include "recording_device_ui.h"
#include "sdk/callouts.h"
#include "sdk/device_callouts.h"
#include "sdk/device_requests.h"
#include "sdk/input/session_input_state.h"
#include "sdk/screen/session_device_requests.h"
#include "shown_screen.h"
#include "support/golden.h"

namespace {

namespace ui = platform::ui;
using platform::UserInterfaceIdiom;
using shown_screen::events;

std::string hex(uint32_t v) {
  char b[16];
  std::snprintf(b, sizeof b, "0x%x", v);
  return b;
}

class DeviceRequest : public shown_screen::ShownScreenTest {
 protected:
  void SetUp() override {
    ShownScreenTest::SetUp();
    MobileDevice_setUi(&ui_);
    MPVCSenders& m = MPVC_senders();
    m.pickerControlState = [](uint32_t r, int32_t s, int32_t i, int32_t id) {
      events().push_back("picker " + hex(r) + " " + std::to_string(s) + " " + std::to_string(i) + " " +
                         std::to_string(id));
    };
    m.scrollModeChanged = [](uint32_t r, int16_t mode) { events().push_back("scroll " + hex(r) + " " + std::to_string(mode)); };
    m.supportedOrientationsChanged = [](int32_t bits, uint32_t r) {
      events().push_back("supported " + std::to_string(bits) + " " + hex(r));
    };
    m.vdoContextSwitched = [](uint32_t r, int32_t id, int32_t previous) {
      events().push_back("context " + hex(r) + " " + std::to_string(id) + " " + std::to_string(previous));
    };
    m.captureMediaRemoved = [](uint64_t id, uint32_t r) { events().push_back("removed " + std::to_string(id) + " " + hex(r)); };
  }
  void TearDown() override {
    MobileDevice_setUi(nullptr);
    ShownScreenTest::TearDown();
  }
  SessionViewController& shown(UserInterfaceIdiom idiom) {
    SessionViewController& s = screen(idiom, 1);
    host_->window->addSubview(s.viewPtr());
    host_->window->layoutPass();
    events().clear();
    return s;
  }
  void run() {
    for (int i = 0; i < 4; ++i) platform::MainLoop::main().runPending();
  }
  recording_ui::DeviceUi ui_;
};

TEST_F(DeviceRequest, TheScreenAnswersViewportAndDisplaySettingsFromItsScrollView) {
  SessionViewController& s = shown(UserInterfaceIdiom::Pad);
  ui::ScrollView& scroll = *s.sessionScrollView();
  scroll.setZoomScale(1.5);
  scroll.setContentOffset({120.7, 64.2});
  ui::Rect r = SessionViewController::getScreenResolutionBasedOnOrientation();
  int32_t v[8] = {-1, -1, -1, -1, -1, -1, -1, -1};
  int16_t flags = -1, zoom = -1;
  getViewport(&v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &v[6], &v[7], &flags, &zoom);
  int w = int(r.size.width), h = int(r.size.height);
  EXPECT_EQ(std::vector<int32_t>(v, v + 8), (std::vector<int32_t>{120, 64, int(120.7 + w), int(64.2 + h), 0, 0, w, h}));
  EXPECT_EQ(flags, 7);
  EXPECT_EQ(zoom, 150);
  int32_t x = 0, y = 0;
  int16_t originFlags = 0;
  getViewportOrigin(&x, &y, &originFlags);
  EXPECT_EQ((std::vector<int>{x, y, originFlags}), (std::vector<int>{120, 64, 1}));

  int16_t metrics = 0, orientation = 0, depth = 0;
  int32_t pw = 0, ph = 0, wmi = 0, hmi = 0, ppi = 0, hppi = 0, vppi = 0;
  getDisplaySettings(&metrics, &orientation, &pw, &ph, &depth, &wmi, &hmi, &ppi, &hppi, &vppi);
  EXPECT_EQ((std::vector<int>{metrics, depth, pw, ph, wmi, hmi, ppi, hppi, vppi}),
            (std::vector<int>{63, 24, w, h, w, h, 132, 132, 132}));
  EXPECT_GE(orientation, 1);
  EXPECT_LE(orientation, 6);
}

TEST_F(DeviceRequest, ScrollModeTwoZoomsToOneStopsScrollingAndIgnoresViewportMoves) {
  SessionViewController& s = shown(UserInterfaceIdiom::Pad);
  ui::ScrollView& scroll = *s.sessionScrollView();
  scroll.setZoomScale(2.0);
  scroll.setContentOffset({300, 200});
  setScrollMode(2);
  EXPECT_DOUBLE_EQ(scroll.zoomScale(), 1.0);
  EXPECT_FALSE(scroll.scrollEnabled());
  EXPECT_TRUE(s.dragModeOn);
  int32_t x = -1, y = -1;
  int16_t flags = -1;
  getViewportOrigin(&x, &y, &flags);
  EXPECT_EQ((std::vector<int>{x, y, flags}), (std::vector<int>{0, 0, 0}));
  setViewport(50, 60, 900, 700, 3, 250);
  setViewportOrigin(40, 30, 1);
  run();
  EXPECT_DOUBLE_EQ(scroll.zoomScale(), 1.0);
  EXPECT_EQ(scroll.contentOffset().x, 0);
  int16_t mode = 0;
  getScrollMode(&mode);
  EXPECT_EQ(mode, 2);
  // Pan mode lets the viewport move again.
  setScrollMode(3);
  EXPECT_TRUE(scroll.scrollEnabled());
  EXPECT_FALSE(s.dragModeOn);
  setViewport(50, 60, 900, 700, 3, 200);
  run();
  EXPECT_DOUBLE_EQ(scroll.zoomScale(), 2.0);
  EXPECT_EQ(scroll.contentOffset().x, 50);
  EXPECT_EQ(scroll.contentOffset().y, 60);
}

TEST_F(DeviceRequest, OrientationRequests) {
  SessionViewController& s = shown(UserInterfaceIdiom::Pad);
  setDisplayOrientation(3, 1);
  EXPECT_EQ(s.orientationFlags(), 1);
  EXPECT_EQ(s.currentDisplayOrientationLockValue(), 3);
  setDisplayOrientationZtbV2(6);
  EXPECT_EQ(s.supportedOrientationFlags(), 6);
  EXPECT_EQ(s.orientationFlags(), 1);
  s.setIsRotationLocked(true);
  setDisplayOrientationZtbV2(15);
  EXPECT_FALSE(s.isRotationLocked());
  EXPECT_EQ(s.supportedOrientationFlags(), 0);
  EXPECT_EQ(s.orientationFlags(), 2);
  int16_t device = 0, app = 0, flag = 0;
  getDisplayOrientation(&device, &app, &flag);
  EXPECT_EQ(flag, 2);
  EXPECT_EQ(events(), (std::vector<std::string>{"supported 6 0x50000", "supported 15 0x50000"}));
}

TEST_F(DeviceRequest, VideoContexts) {
  SessionViewController& s = shown(UserInterfaceIdiom::Pad);
  ui::ScrollView& scroll = *s.sessionScrollView();
  auto block = [](std::vector<std::pair<uint16_t, uint32_t>> entries, uint16_t count) {
    std::vector<uint8_t> b{uint8_t(count), uint8_t(count >> 8)};
    for (auto [t, v] : entries)
      b.insert(b.end(), {uint8_t(t), uint8_t(t >> 8), uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)});
    return b;
  };
  struct Case {
    const char* name;
    int16_t type;
    std::vector<uint8_t> context;
    double zoom;
  } cases[] = {
      {"default then zoom 150", 1, block({{9, 150}}, 1), 1.5},
      {"count 0: the default, whose zoom follows the screen's", 1, block({}, 0), 1.25},
      {"a count past the block is cut", 1, block({{9, 0x1c8}}, 7), 2.0},  // low 8 bits: 200
      {"type 2 applies nothing", 2, block({{9, 120}}, 1), 1.25},
  };
  int32_t id = 40, previous = 0;
  for (const Case& c : cases) {
    events().clear();
    scroll.setZoomScale(1.25);
    VdoContextSetRequest(++id, c.type, c.context);
    run();
    EXPECT_DOUBLE_EQ(scroll.zoomScale(), c.zoom) << c.name;
    EXPECT_EQ(events().back(), "context 0x130000 " + std::to_string(id) + " " + std::to_string(previous)) << c.name;
    previous = id;
  }
  // The default's own entries ran: pan mode, the buttons, the orientation.
  EXPECT_EQ(gScrollMode.load(), 0);  // read back once by a viewport move, then cleared
  EXPECT_EQ(s.orientationFlags(), 2);
}

TEST_F(DeviceRequest, PickersOnTabletAndPhone) {
  for (UserInterfaceIdiom idiom : {UserInterfaceIdiom::Pad, UserInterfaceIdiom::Phone}) {
    bool pad = idiom == UserInterfaceIdiom::Pad;
    SCOPED_TRACE(pad ? "tablet" : "phone");
    SessionViewController& s = shown(idiom);
    std::string block("Red\0Green\0Blue", 14);
    // Right < left and bottom < top: the rectangle still has a positive size.
    ShowPicker(14, 400, 300, 250, 260, reinterpret_cast<const uint8_t*>(block.data()), 9, 1, "Colour");
    run();
    EXPECT_EQ(IsPickerVisible(), 1);
    SessionViewController::DeviceRequests& r = s.deviceRequests();
    if (pad) {
      ASSERT_TRUE(r.comboPopoverController);
      ui::Rect a = r.comboPopoverController->anchorRect();
      EXPECT_EQ((std::vector<double>{a.origin.x, a.origin.y, a.size.width, a.size.height}),
                (std::vector<double>{400, 300, 150, 40}));
      EXPECT_EQ(ui_.comboBox->items(), (std::vector<std::string>{"Red", "Green", "Blue"}));
      EXPECT_EQ(ui_.comboBox->currentIndex(), 1);
      EXPECT_EQ(ui_.comboBox->title(), "Colour");
      EXPECT_EQ(ui_.comboBox->delegate, static_cast<SessionScreen*>(&s));
      EXPECT_TRUE(events().empty());
      testsupport::expectSnapshotMatchesGolden(*host_->window, "tests/sdk/golden/device_picker_popover.png");
    } else {
      ASSERT_TRUE(r.pctl);
      ui::Rect f = r.pctl->view().frame();
      EXPECT_EQ(f.origin.x, (s.view().frame().size.width - 320) / 2);
      EXPECT_EQ(f.origin.y + f.size.height, s.view().bounds().size.height);
      EXPECT_EQ(events(), (std::vector<std::string>{"picker 0xa0000 1 0 9"}));
      EXPECT_EQ(ui_.picker->delegate, static_cast<SessionScreen*>(&s));
      testsupport::expectSnapshotMatchesGolden(s.view(), "tests/sdk/golden/device_picker_phone.png");
    }
    // A second picker replaces the first.
    auto first = pad ? static_cast<ui::ViewController*>(ui_.comboBox.get()) : ui_.picker.get();
    ShowPicker(14, 0, 0, 10, 10, reinterpret_cast<const uint8_t*>(block.data()), 10, 0, nullptr);
    run();
    EXPECT_NE(first, pad ? static_cast<ui::ViewController*>(ui_.comboBox.get()) : ui_.picker.get());
    if (pad) EXPECT_TRUE(HidePickerControl());
    else s.dismissPickerView();
    EXPECT_EQ(IsPickerVisible(), 0);
    screen_->disconnectSession();
    host_->window->subviews().back()->removeFromSuperview();
    screen_.reset();
  }
}

TEST_F(DeviceRequest, PhoneTextAndNotificationRequests) {
  shown(UserInterfaceIdiom::Phone);
  MakePhoneCall("+1 555\t12 #3", 4, 2);
  SendSMS("0 12", "hello", 5, 3);  // this device sends no text messages
  run();
  platform::DeviceEnvironment::current().setCanSendText(true);
  SendSMS("0 12", "hello", 5, 3);
  SendUserNotification(0xc, nullptr, 77);
  run();
  EXPECT_EQ(ui_.log, (std::vector<std::string>{"call %2B155512%233", "compose 012 hello", "notify 12  77"}));
}

TEST_F(DeviceRequest, CameraAndCaptureNeedACameraAndWaitForTheScreen) {
  SessionViewController& s = shown(UserInterfaceIdiom::Pad);
  showDeviceCamera(12, 1);
  run();
  EXPECT_FALSE(s.deviceRequests().imagePickerController);  // no camera on this device
  platform::DeviceEnvironment::current().setCameraAvailable(true);
  CapturePictureRequestZtbV2(3, 50, 1, 1, 640, 480, 0, 0, 0);  // the front camera: none
  run();
  EXPECT_TRUE(ui_.log.empty());

  struct Case {
    int16_t quality;
    ui::VideoQuality expected;
  } cases[] = {{25, ui::VideoQuality::Low},
               {26, ui::VideoQuality::Medium},
               {50, ui::VideoQuality::Medium},
               {51, ui::VideoQuality::High},
               {0, ui::VideoQuality::High}};
  for (const Case& c : cases) {
    CaptureVideoRequest(8, c.quality, 0, 0, 640, 480, 30);
    run();
    ASSERT_TRUE(s.deviceRequests().imagePickerController) << c.quality;
    ui::ImagePickerController& p = *s.deviceRequests().imagePickerController;
    EXPECT_EQ(ui_.videoQuality, c.expected) << c.quality;
    EXPECT_EQ(p.videoQuality, c.expected) << c.quality;
    EXPECT_TRUE(p.moviesOnly);
    EXPECT_EQ(p.videoMaximumDurationS, 30);
  }
  // Not shown before the screen has appeared; the retry shows it after.
  showDeviceCamera(12, 2);
  run();
  ui::ImagePickerController* picker = s.deviceRequests().imagePickerController.get();
  advance(1000);
  EXPECT_EQ(s.presentedViewController(), nullptr);
  host_->app->setSessionVisible(true);
  s.viewDidAppear(false);
  advance(250);
  EXPECT_EQ(s.presentedViewController(), picker);
  picker->takePicture(std::make_shared<platform::Image>(4, 4));
  EXPECT_EQ(ui_.log.back(), "camera 12 PNG picture");
}

TEST_F(DeviceRequest, TheImagePickerRetryStopsWithTheScreen) {
  SessionViewController& s = shown(UserInterfaceIdiom::Pad);
  platform::DeviceEnvironment::current().setCameraAvailable(true);
  showDeviceCamera(1, 1);
  run();
  platform::MainLoop::TimerId retry = s.deviceRequests().presentRetry;
  ASSERT_NE(retry, 0u);
  screen_->disconnectSession();
  host_->window->subviews().back()->removeFromSuperview();
  host_->app->setSessionViewController(nullptr);
  screen_.reset();
  EXPECT_FALSE(platform::MainLoop::main().cancelTimer(retry));
}

TEST_F(DeviceRequest, CaptureRemovalDeletesOnlyTheCapturesOwnFiles) {
  shown(UserInterfaceIdiom::Pad);
  std::filesystem::path docs = platform::HostPaths::documents();
  std::filesystem::create_directories(docs);
  for (const char* name : {"1.jpg", "1abc.jpg", "1.mov"}) std::ofstream(docs / name) << "x";
  MobileDevice_recordCaptureFile(1, "1.jpg");
  MobileDevice_recordCaptureFile(1, "1.mov");
  CaptureRemoveRequest(1);
  CaptureRemoveRequest(2);  // nothing stored
  run();
  EXPECT_FALSE(std::filesystem::exists(docs / "1.jpg"));
  EXPECT_FALSE(std::filesystem::exists(docs / "1.mov"));
  EXPECT_TRUE(std::filesystem::exists(docs / "1abc.jpg"));
  EXPECT_EQ(events(), (std::vector<std::string>{"removed 1 0x0", "removed 2 0x140005"}));
}

TEST_F(DeviceRequest, EachAnswerCodeReachesTheSenders) {
  SessionViewController& s = shown(UserInterfaceIdiom::Pad);
  struct Case {
    std::function<void()> request;
    std::string event;
  } cases[] = {
      {[] { setScrollMode(1); }, "scroll 0x50000 1"},
      {[] { setScrollMode(2); }, "scroll 0x50000 2"},
      {[] { setScrollMode(3); }, "scroll 0x50000 3"},
      {[] { setScrollMode(9); }, "scroll 0x50001 9"},
      {[] { setDisplayOrientationZtbV2(4); }, "supported 4 0x50000"},
      {[] { VdoContextSetRequest(3, 2, {}); }, "context 0x130000 3 0"},
      {[] { CaptureRemoveRequest(6); }, "removed 6 0x140005"},
  };
  for (const Case& c : cases) {
    events().clear();
    c.request();
    run();
    ASSERT_FALSE(events().empty()) << c.event;
    EXPECT_EQ(events().back(), c.event);
  }
  int16_t state = -1;
  EXPECT_EQ(hidePortivoControls(), 0x110000u);
  EXPECT_EQ(getPortivoControlsState(&state), 0x110000u);
  EXPECT_EQ(state, 0);
  EXPECT_TRUE(s.isPortivoMenuDisabled);
  EXPECT_EQ(showPortivoControls(), 0x110000u);
  EXPECT_EQ(getPortivoControlsState(&state), 0x110000u);
  EXPECT_EQ(state, 1);
}

}  // namespace
