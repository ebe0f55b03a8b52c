// The host's keyboard, viewport and display callouts and the mobile-device
// request callouts: what each hands the screen, what comes back, and what
// happens without a screen, a keyboard manager or the delegate.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>

#include "recording_screen.h"
#include "sdk/callouts.h"
#include "sdk/device_callouts.h"
#include "sdk/device_requests.h"
#include "sdk/input/session_keyboard_manager.h"
#include "sdk/mobile_device_ui.h"
#include "shown_screen.h"

namespace {

ZoxSdkAppDelegate* noDelegate() { return nullptr; }

// Records the dictionaries the mobile-device requests bring.
class RequestScreen : public RecordingScreen {
 public:
  void showPickerControl(const sdk::RequestDictionary& d) override { requests["showPickerControl"] = d; }
  void showDeviceCamera(const sdk::RequestDictionary& d) override { requests["showDeviceCamera"] = d; }
  std::map<std::string, sdk::RequestDictionary> requests;
};

std::vector<std::string> items(const sdk::RequestDictionary& d) {
  const sdk::RequestValue* v = d.find("comboItems");
  return v ? std::get<std::vector<std::string>>(*v) : std::vector<std::string>{};
}

// A camera helper that answers the file name it is given.
class NamingUi : public MobileDeviceUi {
 public:
  struct Camera : CameraViewController {
    NamingUi* ui;
    explicit Camera(NamingUi* u) : ui(u) {}
    uint32_t getPictureFilename(uint32_t, std::string* name) override {
      *name = ui->name;
      return ui->status;
    }
    uint32_t getPictureState(uint32_t, int32_t*, int32_t*) override { return 0; }
    void removePicture(uint32_t) override {}
    void imagePickerDidFinishPickingMedia(platform::ui::ImagePickerController&, const platform::ui::PickedMedia&) override {}
  };
  std::shared_ptr<ComboBoxVC> makeComboBox(const std::vector<std::string>&, int32_t, int32_t) override { return nullptr; }
  std::shared_ptr<PickerCtl> makePicker(const std::vector<std::string>&, int32_t) override { return nullptr; }
  std::shared_ptr<PhoneAndTextManager> makePhoneAndTextManager(const std::string&, int32_t, int16_t) override {
    return nullptr;
  }
  std::shared_ptr<platform::ui::ViewController> makeMessageComposer(PhoneAndTextManager&, const std::string*,
                                                                    const std::string&) override {
    return nullptr;
  }
  std::shared_ptr<NotificationManager> makeNotificationManager(int16_t, const std::string&, int32_t) override {
    return nullptr;
  }
  std::shared_ptr<CameraViewController> makeCamera(const std::string&, const std::string*) override { return nullptr; }
  std::shared_ptr<CameraViewController> makeCameraHelper() override { return std::make_shared<Camera>(this); }
  std::shared_ptr<CapturePictureViewController> makeCapturePicture(const CapturePictureRequest&) override {
    return nullptr;
  }
  std::shared_ptr<CaptureVideoViewController> makeCaptureVideo(uint64_t, platform::ui::VideoQuality, bool) override {
    return nullptr;
  }
  std::shared_ptr<DeviceInfoManager> makeDeviceInfoManager() override { return nullptr; }
  std::string name;
  uint32_t status = CameraViewController::kFileNameWritten;
};

class DeviceCallout : public shown_screen::ShownScreenTest {
 protected:
  void SetUp() override {
    ShownScreenTest::SetUp();
    saved_ = Sdk_calloutSources();
  }
  void TearDown() override {
    Sdk_calloutSources() = saved_;
    MobileDevice_setUi(nullptr);
    ShownScreenTest::TearDown();
  }
  ZoxSdkAppDelegate& app() { return *ZoxSdkManager::sharedInstance().zoxSdkAppDelegate(); }
  SdkCalloutSources saved_{};
};

TEST_F(DeviceCallout, EditFieldValuesOfMinus4096AreKept) {
  SessionViewController& s = screen(platform::UserInterfaceIdiom::Pad, 1);
  SessionKeyboardManager& k = *s.keyboardManager();
  setEditField(500, 600);
  struct Case {
    int32_t height, left, top, leftAfter;
  } cases[] = {{120, -4096, 120, 600}, {-4096, 30, 120, 30}};
  for (const Case& c : cases) {
    setEditField(c.height, c.left);  // main-aware: at once on the main thread
    EXPECT_EQ(k.keyboardWithScroll().editFieldTop, c.top) << c.height << " " << c.left;
    EXPECT_EQ(k.keyboardWithScroll().editFieldLeft, c.leftAfter) << c.height << " " << c.left;
  }
}

TEST_F(DeviceCallout, ShowAndHideKeyboardWithAndWithoutAScreenOrAHardwareKeyboard) {
  // Without a screen nothing takes the keyboard: 0, which the channel
  // reports with the requested values.
  {
    RecordingScreen bare;
    app().setSessionViewController(&bare);
    EXPECT_EQ(ShowKeyboardWithScroll(1, 0, 0, 0, 10, 20, 30, 40), 0);
    EXPECT_EQ(HideKeyboard(), 0);
    app().setSessionViewController(nullptr);
    EXPECT_EQ(ShowKeyboardWithScroll(1, 0, 0, 0, 10, 20, 30, 40), 0);
    EXPECT_EQ(platform::MainLoop::main().runPending(), 0u);
  }
  SessionViewController& s = screen(platform::UserInterfaceIdiom::Pad, 1);
  SessionKeyboardManager& k = *s.keyboardManager();
  host_->window->addSubview(s.viewPtr());
  host_->window->layoutPass();
  platform::ui::Window& window = *host_->window;
  for (bool hardware : {true, false}) {
    SCOPED_TRACE(hardware);
    window.setHardwareKeyboardAttached(hardware);
    EXPECT_EQ(ShowKeyboardWithScroll(3, 0, 1, 2, 100, 50, 140, 300), 1);
    platform::MainLoop::main().runPending();
    EXPECT_EQ(k.keyboardWithScroll().kybdtype, 3);
    EXPECT_EQ(k.keyboardWithScroll().editFieldTop, 100);
    EXPECT_EQ(k.keyboardWithScroll().editFieldRight, 300);
    k.showKeyboard();
    s.setLastEditFieldRect({50, 100, 250, 40});
    EXPECT_EQ(HideKeyboard(), 1);
    platform::MainLoop::main().runPending();
    // A hardware keyboard leaves the keyboard and the screen's cache alone.
    EXPECT_EQ(k.isKeyboardVisible(), hardware);
    EXPECT_EQ(s.lastEditFieldRect().size.width, hardware ? 250 : 0);
  }
}

TEST_F(DeviceCallout, AnUnsetKeyKeepsTheCallersValueAndNoDelegateKeepsThemAll) {
  RecordingScreen bare;  // answers none of the display keys
  app().setSessionViewController(&bare);
  int16_t metrics = 1, orientation = 2, depth = 3, mode = 4;
  int32_t w = 5, h = 6, wmi = 7, hmi = 8, ppi = 9, hppi = 10, vppi = 11;
  getDisplaySettings(&metrics, &orientation, &w, &h, &depth, &wmi, &hmi, &ppi, &hppi, &vppi);
  getScrollMode(&mode);
  int16_t device = 12, appOrientation = 13, flag = 14;
  getDisplayOrientation(&device, &appOrientation, &flag);
  Sdk_calloutSources().appDelegate = noDelegate;
  int32_t x = 15, y = 16, t = 17, f = 18, c = 19, r = 20;
  int16_t vflags = 21;
  getViewportOrigin(&x, &y, &vflags);
  GetKeyBoardState(&t, &f, &c, &r);
  EXPECT_EQ((std::vector<int>{metrics, orientation, w, h, depth, wmi, hmi, ppi, hppi, vppi, mode, device,
                              appOrientation, flag, x, y, vflags, t, f, c, r}),
            (std::vector<int>{1, 2, 5, 6, 3, 7, 8, 9, 10, 11, 4, 12, 13, 14, 15, 16, 21, 17, 18, 19, 20}));
}

TEST_F(DeviceCallout, PickerItemBlocks) {
  auto bytes = [](const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); };
  std::string longItem(kPickerItemMax + 1, 'x'), longestItem(kPickerItemMax, 'y');
  struct Case {
    const char* name;
    std::vector<uint8_t> block;
    uint32_t bytecount;
    std::vector<std::string> items;
  } cases[] = {
      {"two items, zero runs between", bytes(std::string("Red\0\0Green\0", 11)), 11, {"Red", "Green"}},
      {"last item unterminated", bytes(std::string("Red\0Blue", 8)), 8, {"Red", "Blue"}},
      {"leading zero is an empty item", bytes(std::string("\0Red", 4)), 4, {"", "Red"}},
      {"bytecount cuts the block", bytes(std::string("Red\0Green", 9)), 5, {"Red", "G"}},
      {"bad UTF-8 dropped", bytes(std::string("A\0\xff\xfe\0\xc3\xa9", 7)), 7, {"A", "\xc3\xa9"}},
      {"item past the staging buffer dropped", bytes(longItem + '\0' + longestItem), uint32_t(2 * kPickerItemMax + 2),
       {longestItem}},
  };
  RequestScreen screen;
  app().setSessionViewController(&screen);
  for (const Case& c : cases) {
    EXPECT_EQ(PickerItems_decode(c.block.data(), c.bytecount), c.items) << c.name;
    ShowPicker(c.bytecount, 30, 40, 10, 20, c.block.data(), 7, 2, nullptr);
    platform::MainLoop::main().runPending();
    const sdk::RequestDictionary& d = screen.requests["showPickerControl"];
    EXPECT_EQ(items(d), c.items) << c.name;
    EXPECT_EQ(*d.text("combotitle"), "") << c.name;
    EXPECT_EQ(d.number<int32_t>("right", 0), 10);
    EXPECT_EQ(d.number<int32_t>("uniqueid", 0), 7);
  }
}

TEST_F(DeviceCallout, CameraFormatsAndThePictureFileNameCut) {
  RequestScreen screen;
  app().setSessionViewController(&screen);
  struct Case {
    int16_t format;
    const char* expected;  // null: the key is left out
  } cases[] = {{1, "JPEG"}, {2, "PNG"}, {3, nullptr}, {0, nullptr}};
  for (const Case& c : cases) {
    showDeviceCamera(0xffffffffu, c.format);
    platform::MainLoop::main().runPending();
    const sdk::RequestDictionary& d = screen.requests["showDeviceCamera"];
    EXPECT_EQ(*d.text("pictureid"), "4294967295");
    EXPECT_EQ(d.size(), c.expected ? 2u : 1u) << c.format;
    if (c.expected) { EXPECT_EQ(*d.text("imageformat"), c.expected); }
  }

  char buffer[100];
  std::memset(buffer, '#', sizeof buffer);
  // The engine bridge installs the device's own interface; without any:
  MobileDevice_setUi(nullptr);
  EXPECT_EQ(getPictureFilename(1, buffer, sizeof buffer), 0u);  // no interface: nothing written
  EXPECT_EQ(buffer[0], '#');
  NamingUi ui;
  MobileDevice_setUi(&ui);
  ui.name = std::string(150, 'n');
  EXPECT_EQ(getPictureFilename(1, buffer, sizeof buffer), CameraViewController::kFileNameWritten);
  EXPECT_EQ(std::string(buffer), std::string(99, 'n'));
  ui.name = "other.jpg";
  ui.status = 7;
  EXPECT_EQ(getPictureFilename(1, buffer, sizeof buffer), 7u);
  EXPECT_EQ(std::string(buffer), std::string(99, 'n'));  // a failed answer leaves the buffer
}

TEST_F(DeviceCallout, ControlsCodesWithoutADelegateAndWithoutAScreen) {
  app().setSessionViewController(nullptr);
  int16_t state = 5;
  // The delegate without a screen: nobody answers, the presets come back.
  EXPECT_EQ(hidePortivoControls(), 0u);
  EXPECT_EQ(showPortivoControls(), 0u);
  EXPECT_EQ(getPortivoControlsState(&state), 0u);
  EXPECT_EQ(state, 5);
  EXPECT_EQ(IsPickerVisible(), 0);
  EXPECT_FALSE(HidePickerControl());
  Sdk_calloutSources().appDelegate = noDelegate;
  EXPECT_EQ(getPortivoControlsState(&state), kControlsNoInterfaceForState);
  EXPECT_EQ(hidePortivoControls(), kControlsNoInterfaceForHideOrShow);
  EXPECT_EQ(showPortivoControls(), kControlsNoInterfaceForHideOrShow);
  EXPECT_EQ(state, 5);
}

}  // namespace
