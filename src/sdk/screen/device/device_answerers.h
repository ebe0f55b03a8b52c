/*
 * Declares the classes that answer the host's requests with device features, plus the factory that
 * makes them. Each class overrides an abstract manager or controller, and DeviceUi returns it as a
 * shared pointer to that base, so callers depend on the interfaces alone. A request enters through
 * an override such as makePhoneCall or selectItem. The user's answer comes back through the
 * delegate methods of the sheet, composer or table, which the same object implements. ComboBox and
 * Picker thus hold the table and also supply its rows.
 */
#pragma once
// The device-side answerers of the mobile-device channel: device facts,
// notifications, phone calls and text messages, the tablet's combo box and
// the phone's picker, made by one factory (DeviceUi) that EngineBridge_install
// sets. Each answers the host through the MPVCPost* senders.

#include <memory>
#include <string>
#include <vector>

#include "platform/ui/alert.h"
#include "platform/ui/message_composer.h"
#include "platform/ui/scroll.h"
#include "sdk/mobile_device_ui.h"

namespace device_ui {

// Setting that lets the device's MAC address reach the host (off: the
// address is a fact the host has no need of).
inline constexpr const char* kShareMacAddressKey = "ShareDeviceMacAddress";

class DeviceInfo : public DeviceInfoManager {
 public:
  // The answer leaves through the pointer, apart from the uint32_t result, so a caller must pass
  // storage that lives through the call; the bool variant works the same way.
  uint32_t getDeviceInfoString(uint16_t infoId, std::string* text) override;
  uint32_t getDeviceInfoBool(uint16_t infoId, bool* value) override;
  // "%02X:..." of the first non-loopback interface with a link address, or
  // "Unknown".
  static std::string getMacAddress();
};

class Notifications : public NotificationManager {
 public:
  Notifications(int16_t flags, std::string text, int32_t notificationId);
  ~Notifications() override;
  void sendUserNotification() override;
  void sendAudioNotification();
  void sendLightNotification() {}
  void sendTextNotification();
  void sendVibrateNotification();
  // The alert of the text flag while it is up (tests).
  std::shared_ptr<platform::ui::AlertView> alert() const { return alert_; }

 private:
  // Signed, so flag tests should mask bits and not compare sizes: with the top bit set the value
  // is negative, and widening to int copies that sign upward.
  int16_t flags_;
  std::string text_;
  int32_t id_;
  unsigned sound_ = 0;
  // Shared ownership: alert() returns a copy of this pointer, so a caller holding one keeps the
  // alert object alive even after this member is reset.
  std::shared_ptr<platform::ui::AlertView> alert_;
};

class PhoneAndText : public PhoneAndTextManager,
                     public platform::ui::ActionSheetDelegate,
                     public platform::ui::MessageComposeDelegate {
 public:
  static constexpr int kCallSheetTag = 4001;
  void makePhoneCall() override;
  void showPhoneCallActionSheet();
  void messageComposeFinished(int result) override;
  void willDismissWithButtonIndex(platform::ui::ActionSheet& s, int index) override;
  void messageComposeViewControllerDidFinish(platform::ui::MessageComposer& c,
                                             platform::ui::MessageComposeResult result) override;
  // Borrowed and null while no sheet exists. sheet_ is the sole owner, so replacing or resetting
  // it leaves an earlier result of this call dangling.
  platform::ui::ActionSheet* sheet() const { return sheet_.get(); }

 private:
  std::unique_ptr<platform::ui::ActionSheet> sheet_;
};

class ComboBox : public ComboBoxVC, public platform::ui::TableViewDataSource, public platform::ui::TableViewDelegate {
 public:
  // Takes the items by value, so the box has its own list and later changes to the caller's vector
  // do not reach it.
  ComboBox(std::vector<std::string> items, int32_t controlId, int32_t currentIndex);
  void selectItem(int32_t index) override;
  platform::ui::Size contentSizeForViewInPopoverView() const;
  platform::ui::TableView* tableView() const { return table_.get(); }
  bool isComboSelected = false;

  int numberOfRows(platform::ui::TableView& t, int section) override;
  std::shared_ptr<platform::ui::TableViewCell> cellForRow(platform::ui::TableView& t, platform::ui::IndexPath ip) override;
  void didSelectRow(platform::ui::TableView& t, platform::ui::IndexPath ip) override;

 protected:
  void loadView() override;
  void viewDidLoad() override;
  void viewDidAppear(bool animated) override;
  void viewDidDisappear(bool animated) override;

 private:
  std::shared_ptr<platform::ui::TableView> table_;
};

// The inherited constructors set up only the PickerCtl part; chosen_ and table_ get their initial
// values from the declarations below, so a new member here needs an initialiser too.
class Picker : public PickerCtl, public platform::ui::TableViewDataSource, public platform::ui::TableViewDelegate {
 public:
  static constexpr double kWidth = 320, kHeight = 260;
  using PickerCtl::PickerCtl;
  // Keeps the chosen row; Done reports it.
  void selectItem(int32_t index) override;
  void doneTouched();
  uint16_t chosenIndex() const { return chosen_; }
  platform::ui::TableView* tableView() const { return table_.get(); }

  int numberOfRows(platform::ui::TableView& t, int section) override;
  std::shared_ptr<platform::ui::TableViewCell> cellForRow(platform::ui::TableView& t, platform::ui::IndexPath ip) override;
  void didSelectRow(platform::ui::TableView& t, platform::ui::IndexPath ip) override;

 protected:
  void loadView() override;

 private:
  // Starts at 0, which is also the first row, so 0 cannot tell "nothing chosen" from "first row
  // chosen". The range is 0 to 65535 while selectItem takes an int32_t; a plain conversion would
  // turn -1 into 65535.
  uint16_t chosen_ = 0;
  std::shared_ptr<platform::ui::TableView> table_;
};

// The factory.
class DeviceUi : public MobileDeviceUi {
 public:
  static DeviceUi& shared();
  std::shared_ptr<ComboBoxVC> makeComboBox(const std::vector<std::string>& items, int32_t controlId,
                                           int32_t currentIndex) override;
  std::shared_ptr<PickerCtl> makePicker(const std::vector<std::string>& items, int32_t controlId) override;
  std::shared_ptr<PhoneAndTextManager> makePhoneAndTextManager(const std::string& number, int32_t uniqueId,
                                                               int16_t transactionId) override;
  // The body is a pointer, so null can stand for no body as distinct from an empty one, while the
  // recipient is a reference and has to be given. makeCamera treats imageFormat the same way.
  std::shared_ptr<platform::ui::ViewController> makeMessageComposer(PhoneAndTextManager& delegate,
                                                                    const std::string* body,
                                                                    const std::string& recipient) override;
  std::shared_ptr<NotificationManager> makeNotificationManager(int16_t flags, const std::string& text,
                                                               int32_t notificationId) override;
  std::shared_ptr<CameraViewController> makeCamera(const std::string& pictureId,
                                                   const std::string* imageFormat) override;
  std::shared_ptr<CameraViewController> makeCameraHelper() override;
  std::shared_ptr<CapturePictureViewController> makeCapturePicture(const CapturePictureRequest& r) override;
  std::shared_ptr<CaptureVideoViewController> makeCaptureVideo(uint64_t captureId, platform::ui::VideoQuality quality,
                                                               bool frontCamera) override;
  std::shared_ptr<DeviceInfoManager> makeDeviceInfoManager() override;
};

}  // namespace device_ui
