// The device-side answerers on a shown session screen: device facts,
// notifications, phone calls and text messages, combo boxes and the phone's
// picker, each answering the host through the senders' table.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <regex>

#include "platform/host_prefs.h"
#include "platform/location.h"
#include "platform/motion_sensors.h"
#include "platform/phone_services.h"
#include "platform/ui/message_composer.h"
#include "platform/ui/snapshot.h"
#include "platform/ui/test_driver.h"
#include "platform/url_opener.h"
#include "sdk/device_requests.h"
#include "sdk/screen/device/device_answerers.h"
#include "sdk/screen/session_device_requests.h"
#include "shown_screen.h"

namespace {

using platform::UserInterfaceIdiom;
using shown_screen::events;
namespace ui = platform::ui;

std::string hex(uint32_t v) {
  char b[16];
  std::snprintf(b, sizeof b, "0x%x", v);
  return b;
}

class DeviceAnswerers : public shown_screen::ShownScreenTest {
 protected:
  void SetUp() override {
    ShownScreenTest::SetUp();
    MobileDevice_setUi(&device_ui::DeviceUi::shared());
    platform::PhoneServices::shared().reset();
    platform::PhoneServices::shared().installDialer();
    ui::MessageComposer::clearFinished();
    MPVCSenders& m = MPVC_senders();
    m.pickerControlState = [](uint32_t r, int32_t s, int32_t i, int32_t id) {
      events().push_back("picker " + hex(r) + " " + std::to_string(s) + " " + std::to_string(i) + " " +
                         std::to_string(id));
    };
    m.userNotified = [](uint32_t id, uint32_t r) { events().push_back("notified " + std::to_string(id) + " " + hex(r)); };
    m.phoneCallStarted = [](uint32_t r, uint32_t id, const char* n, uint16_t t) {
      events().push_back("call " + hex(r) + " " + std::to_string(id) + " '" + n + "' " + std::to_string(t));
    };
    m.smsStarted = [](uint32_t r, uint32_t id, const char* n, uint16_t t) {
      events().push_back("sms " + hex(r) + " " + std::to_string(id) + " '" + n + "' " + std::to_string(t));
    };
  }
  void TearDown() override {
    MobileDevice_setUi(nullptr);
    platform::UrlOpener::shared().unregisterScheme("tel");
    platform::DeviceEnvironment::current().setCanSendText(false);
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
};

TEST_F(DeviceAnswerers, InformationTables) {
  platform::DeviceEnvironment& env = platform::DeviceEnvironment::current();
  env.setMaker("Maker Co");
  env.setModel("Tablet");
  struct Text {
    uint16_t id;
    std::string text;
    uint32_t status;
  } texts[] = {
      {1, "Maker Co", 0}, {2, "Tablet", 0}, {3, "Unknown", 0x40007}, {4, env.name(), 0},
      {5, "Unknown", 0x40007},  // the MAC address stays on the device by default
      {6, "Unknown", 0x40007}, {9, "Unknown", 0x40001}, {0, "Unknown", 0x40001},
  };
  for (const Text& t : texts) {
    char buffer[256] = "x";
    EXPECT_EQ(GetDeviceInfoString(t.id, buffer, sizeof buffer), t.status) << t.id;
    EXPECT_EQ(std::string(buffer), t.text) << t.id;
  }
  platform::HostPrefs::standard().setBool(device_ui::kShareMacAddressKey, true);
  char mac[256] = {};
  EXPECT_EQ(GetDeviceInfoString(5, mac, sizeof mac), 0u);
  EXPECT_EQ(std::string(mac), device_ui::DeviceInfo::getMacAddress());
  EXPECT_TRUE(std::regex_match(mac, std::regex("Unknown|([0-9A-F]{2}:){5}[0-9A-F]{2}"))) << mac;
  platform::HostPrefs::standard().setBool(device_ui::kShareMacAddressKey, false);

  struct Flag {
    const char* name;
    uint16_t id;
    UserInterfaceIdiom idiom;
    void (*setup)();
    uint32_t status;
    uint8_t value;
  } flags[] = {
      {"4G", 4098, UserInterfaceIdiom::Pad, nullptr, 0, 0},
      {"accelerometer", 4099, UserInterfaceIdiom::Pad, nullptr, 0, 1},
      {"3G without a carrier", 4097, UserInterfaceIdiom::Phone, nullptr, 0, 0},
      {"3G with a carrier", 4097, UserInterfaceIdiom::Phone, [] { platform::DeviceEnvironment::current().setCarrierName("Net"); }, 0, 1},
      {"SIM with a carrier", 4121, UserInterfaceIdiom::Phone, [] { platform::DeviceEnvironment::current().setCarrierName("Net"); }, 0, 1},
      {"camera", 4103, UserInterfaceIdiom::Pad, [] { platform::DeviceEnvironment::current().setCameraAvailable(true); }, 0, 1},
      {"no camera", 4103, UserInterfaceIdiom::Pad, nullptr, 0, 0},
      {"front camera", 4105, UserInterfaceIdiom::Pad, [] { platform::DeviceEnvironment::current().setFrontCameraAvailable(true); }, 0, 1},
      {"unknown 4109", 4109, UserInterfaceIdiom::Pad, nullptr, 0x40001, 0},
      {"below the range", 4096, UserInterfaceIdiom::Pad, nullptr, 0x40001, 0},
      {"past the range", 4127, UserInterfaceIdiom::Pad, nullptr, 0x40001, 0},
      {"MMS on a phone", 4115, UserInterfaceIdiom::Phone, nullptr, 0, 1},
      // Whatever the model is called: the idiom tells.
      {"MMS on a tablet named like a phone", 4115, UserInterfaceIdiom::Pad, [] { platform::DeviceEnvironment::current().setModel("Phone"); }, 0, 0},
      {"SMS", 4122, UserInterfaceIdiom::Phone, [] { platform::DeviceEnvironment::current().setCanSendText(true); }, 0, 1},
      {"phone calls through the dialer", 4126, UserInterfaceIdiom::Phone, nullptr, 0, 1},
      {"physical keyboard", 4119, UserInterfaceIdiom::Pad, nullptr, 0, 0},
      {"Wi-Fi", 4125, UserInterfaceIdiom::Pad, nullptr, 0, 1},
      {"no compass", 4106, UserInterfaceIdiom::Pad, nullptr, 0, 0},
      {"a compass", 4106, UserInterfaceIdiom::Pad, [] { platform::MotionSensors::shared().setHeadingAvailable(true); }, 0, 1},
      {"a gyroscope", 4111, UserInterfaceIdiom::Pad, [] { platform::MotionSensors::shared().setGyroscopeAvailable(true); }, 0, 1},
      {"no location source", 4110, UserInterfaceIdiom::Pad, nullptr, 0, 0},
      {"gpsd named", 4110, UserInterfaceIdiom::Pad,
       [] { platform::HostPrefs::standard().setString(platform::LocationProvider::kGpsdKey, "127.0.0.1:2947"); }, 0, 1},
  };
  for (const Flag& f : flags) {
    SCOPED_TRACE(f.name);
    env.setIdiom(f.idiom);
    env.setModel("");
    env.setCarrierName("");
    env.setCameraAvailable(false);
    env.setFrontCameraAvailable(false);
    env.setCanSendText(false);
    platform::MotionSensors::shared().setHeadingAvailable(false);
    platform::MotionSensors::shared().setGyroscopeAvailable(false);
    platform::HostPrefs::standard().remove(platform::LocationProvider::kGpsdKey);
    if (f.setup) f.setup();
    uint8_t value = 7;
    EXPECT_EQ(GetDeviceInfoBool(f.id, &value), f.status);
    EXPECT_EQ(value, f.value);
  }
}

TEST_F(DeviceAnswerers, NotificationsByFlag) {
  struct Case {
    const char* name;
    UserInterfaceIdiom idiom;
    int16_t flags;
    bool alert;
    int vibrations;
  } cases[] = {
      {"text and vibrate on a tablet", UserInterfaceIdiom::Pad, 0x0A, true, 0},
      {"text and vibrate on a phone", UserInterfaceIdiom::Phone, 0x0A, true, 1},
      {"nothing but the answer", UserInterfaceIdiom::Pad, 0, false, 0},
      {"sound and light without a sound file", UserInterfaceIdiom::Phone, 0x5, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SessionViewController& s = shown(c.idiom);
    platform::PhoneServices::shared().reset();
    SendUserNotification(c.flags, "Build finished", 31);
    run();
    EXPECT_EQ(events(), std::vector<std::string>{"notified 31 0xe0000"});
    auto* n = dynamic_cast<device_ui::Notifications*>(s.deviceRequests().notificationManager.get());
    ASSERT_NE(n, nullptr);
    ASSERT_EQ(n->alert() != nullptr, c.alert);
    if (c.alert) {
      EXPECT_TRUE(n->alert()->isVisible());
      EXPECT_EQ(n->alert()->title(), "Notification");
      EXPECT_EQ(n->alert()->message(), "Build finished");
      EXPECT_EQ(n->alert()->buttonTitleAtIndex(n->alert()->cancelButtonIndex()), "Dismiss");
      n->alert()->pressButton(0);
    }
    EXPECT_EQ(platform::PhoneServices::shared().vibrations(), c.vibrations);
    EXPECT_TRUE(platform::PhoneServices::shared().soundsPlayed().empty());
    screen_->disconnectSession();
    host_->window->subviews().back()->removeFromSuperview();
    screen_.reset();
  }
}

TEST_F(DeviceAnswerers, PhoneCallSheet) {
  struct Case {
    const char* name;
    std::string number, title;
    bool confirm, canDial;
    std::string event;
    std::vector<std::string> dialed;
  } cases[] = {
      {"confirmed", "+1 555 12", "%2B155512", true, true, "call 0x90000 4 '%2B155512' 2", {"tel://%2B155512"}},
      {"cancelled", "0123", "0123", false, true, "call 0x90001 4 '0123' 2", {}},
      {"confirmed but the dialer refuses", "0123", "0123", true, false, "call 0x90001 4 '0123' 2", {"tel://0123"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SessionViewController& s = shown(UserInterfaceIdiom::Phone);
    platform::PhoneServices::shared().reset();
    platform::PhoneServices::shared().setCanDial(c.canDial);
    MakePhoneCall(c.number.c_str(), 4, 2);
    run();
    EXPECT_TRUE(events().empty()) << "nothing before the user answers";
    auto* m = dynamic_cast<device_ui::PhoneAndText*>(s.deviceRequests().phoneAndTextManager.get());
    ASSERT_NE(m, nullptr);
    ASSERT_NE(m->sheet(), nullptr);
    EXPECT_TRUE(m->sheet()->isVisible());
    EXPECT_EQ(m->sheet()->title(), c.title);
    EXPECT_EQ(m->sheet()->buttonTitleAtIndex(m->sheet()->destructiveButtonIndex()), "Call");
    EXPECT_EQ(m->sheet()->buttonTitleAtIndex(m->sheet()->cancelButtonIndex()), "Cancel");
    m->sheet()->pressButton(c.confirm ? m->sheet()->destructiveButtonIndex() : m->sheet()->cancelButtonIndex());
    run();
    EXPECT_EQ(events(), std::vector<std::string>{c.event});
    EXPECT_EQ(platform::PhoneServices::shared().dialed(), c.dialed);
    screen_->disconnectSession();
    host_->window->subviews().back()->removeFromSuperview();
    screen_.reset();
  }
  // All white space: no number, answered at once without a sheet.
  shown(UserInterfaceIdiom::Phone);
  MakePhoneCall(" \t ", 6, 3);
  run();
  EXPECT_EQ(events(), std::vector<std::string>{"call 0x90002 6 '' 3"});
}

TEST_F(DeviceAnswerers, TextMessagesSentAndCancelled) {
  SessionViewController& s = shown(UserInterfaceIdiom::Phone);
  platform::DeviceEnvironment::current().setCanSendText(true);
  struct Case {
    ui::MessageComposeResult result;
    std::string event;
  } cases[] = {
      {ui::MessageComposeResult::Sent, "sms 0x80000 5 '012' 3"},
      {ui::MessageComposeResult::Cancelled, "sms 0x80001 5 '012' 3"},
      {ui::MessageComposeResult::Failed, "sms 0x80001 5 '012' 3"},
  };
  for (const Case& c : cases) {
    events().clear();
    SendSMS("0 12", "hello", 5, 3);
    run();
    auto composer = std::dynamic_pointer_cast<ui::MessageComposer>(s.deviceRequests().textMessageComposer);
    ASSERT_NE(composer, nullptr);
    EXPECT_EQ(composer->recipients(), std::vector<std::string>{"012"});
    EXPECT_EQ(composer->body(), "hello");
    EXPECT_NE(composer->presentingViewController(), nullptr);
    EXPECT_TRUE(events().empty());
    composer->finish(c.result);
    run();
    EXPECT_EQ(events(), std::vector<std::string>{c.event});
    EXPECT_EQ(composer->presentingViewController(), nullptr) << "dismissed";
  }
  EXPECT_EQ(ui::MessageComposer::finished().size(), 3u);
}

TEST_F(DeviceAnswerers, ComboBoxesOfTwelveAndThreeItems) {
  struct Case {
    size_t items;
    double height;
  } sizes[] = {{12, 380}, {3, 126}, {9, 378}, {10, 380}};
  for (const Case& c : sizes) {
    device_ui::ComboBox box(std::vector<std::string>(c.items, "x"), 1, 0);
    EXPECT_EQ(box.contentSizeForViewInPopoverView().width, 300);
    EXPECT_EQ(box.contentSizeForViewInPopoverView().height, c.height) << c.items;
  }
  SessionViewController& s = shown(UserInterfaceIdiom::Pad);
  std::string block;
  for (int i = 0; i < 12; ++i) block += "Item " + std::to_string(i) + std::string(1, '\0');
  auto showBox = [&] {
    ShowPicker(uint32_t(block.size()), 100, 100, 200, 130, reinterpret_cast<const uint8_t*>(block.data()), 9, 3, "Pick");
    run();
    return std::dynamic_pointer_cast<device_ui::ComboBox>(s.deviceRequests().comboBoxController);
  };
  // Chosen: state 2 with the row, no state 4 after it.
  auto box = showBox();
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(s.deviceRequests().comboPopoverController->popoverContentSize().height, 380 + 44) << "the list and the bar";
  EXPECT_EQ(events(), std::vector<std::string>{"picker 0xa0000 1 0 9"});
  ASSERT_NE(box->tableView(), nullptr);
  EXPECT_EQ(box->tableView()->cellForRow({0, 3})->accessoryType(), ui::AccessoryType::Checkmark);
  events().clear();
  ui::TestDriver driver(*host_->window);
  ASSERT_TRUE(driver.tapRow(*box->tableView(), {0, 5}));
  run();
  EXPECT_EQ(events(), std::vector<std::string>{"picker 0xa0000 2 5 9"});
  EXPECT_EQ(IsPickerVisible(), 0);
  // Done without a choice: state 4.
  box = showBox();
  events().clear();
  ASSERT_FALSE(box->navigationItem().leftBarButtonItems.empty());
  box->navigationItem().leftBarButtonItems[0]->tap();
  run();
  EXPECT_EQ(events(), std::vector<std::string>{"picker 0xa0000 4 0 9"});
  // Hidden on the host's request: state 4 from the box; the channel adds its own.
  box = showBox();
  events().clear();
  EXPECT_TRUE(HidePickerControl());
  run();
  EXPECT_EQ(events(), std::vector<std::string>{"picker 0xa0000 4 0 9"});
}

TEST_F(DeviceAnswerers, PhonePickerConfirmedUntouchedAnswersTheFirstItem) {
  SessionViewController& s = shown(UserInterfaceIdiom::Phone);
  std::string block("Red\0Green\0Blue", 14);
  for (int touched : {-1, 2}) {
    ShowPicker(14, 0, 0, 10, 10, reinterpret_cast<const uint8_t*>(block.data()), 7, 1, nullptr);
    run();
    auto picker = std::dynamic_pointer_cast<device_ui::Picker>(s.deviceRequests().pctl);
    ASSERT_NE(picker, nullptr);
    EXPECT_EQ(events(), std::vector<std::string>{"picker 0xa0000 1 0 7"});
    events().clear();
    ui::TestDriver driver(*host_->window);
    if (touched >= 0) { ASSERT_TRUE(driver.tapRow(*picker->tableView(), {0, touched})); }
    // The picker over the session screen, to be looked at.
    if (const char* keep = std::getenv("PORTIVO_KEEP_SCREENS"); keep && touched >= 0) {
      EXPECT_EQ(ui::writeSnapshot(*host_->window, std::filesystem::path(keep) / "answerer-phone-picker.png"), "");
    }
    ASSERT_TRUE(driver.tapLabel("Done"));
    run();
    EXPECT_EQ(events(), std::vector<std::string>{"picker 0xa0000 2 " + std::to_string(std::max(touched, 0)) + " 7"});
    EXPECT_EQ(s.deviceRequests().pctl, nullptr);
    events().clear();
  }
}

}  // namespace
