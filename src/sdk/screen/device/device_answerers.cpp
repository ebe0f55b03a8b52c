#include "sdk/screen/device/device_answerers.h"

#include "sdk/screen/device/camera_screens.h"

#include <cstdio>
#include <fstream>
#include <functional>

#include "platform/device_environment.h"
#include "platform/host_prefs.h"
#include "platform/link_address.h"
#include "platform/location.h"
#include "platform/motion_sensors.h"
#include "platform/localized_strings.h"
#include "platform/phone_services.h"
#include "platform/ui/controls.h"
#include "platform/url_opener.h"
#include "sdk/mpvc_senders.h"
#include "sdk/session_screen.h"

namespace device_ui {

namespace ui = platform::ui;

namespace {

constexpr const char* kTable = "ZoxSdk_Localizable";
constexpr uint32_t kAnswered = 0;
constexpr uint32_t kUnknownId = 0x40001;
constexpr uint32_t kNotAvailable = 0x40007;
constexpr uint32_t kNotified = 0xE0000;
constexpr uint32_t kCallStarted = 0x90000, kCallCancelled = 0x90001, kNoNumber = 0x90002;
constexpr uint32_t kTextSent = 0x80000, kTextNotSent = 0x80001;
constexpr uint32_t kPickerDone = 0xA0000;

std::string localized(const char* key, const char* fallback) { return platform::localizedString(key, kTable, fallback); }

platform::DeviceEnvironment& env() { return platform::DeviceEnvironment::current(); }

// Whether the sound system lists a playback (or capture) device.
bool soundDeviceOf(const char* kind) {
  std::ifstream in("/proc/asound/pcm");
  std::string line;
  while (std::getline(in, line))
    if (line.find(kind) != std::string::npos) return true;
  return false;
}

}  // namespace

// ---------------------------------------------------------------- device facts

std::string DeviceInfo::getMacAddress() {
  std::optional<std::string> name = platform::defaultRouteInterface();
  if (!name) return "Unknown";
  std::string failure;
  auto mac = platform::linkLayerAddress(*name, &failure);
  if (!mac) return "Unknown";
  char text[18];
  std::snprintf(text, sizeof text, "%02X:%02X:%02X:%02X:%02X:%02X", (*mac)[0], (*mac)[1], (*mac)[2], (*mac)[3],
                (*mac)[4], (*mac)[5]);
  return text;
}

uint32_t DeviceInfo::getDeviceInfoString(uint16_t infoId, std::string* text) {
  switch (infoId) {
    case 1:
      // The maker of the device this runs on, not a fixed brand.
      *text = env().maker();
      return kAnswered;
    case 2:
      *text = env().model();
      return kAnswered;
    case 4:
      *text = env().name();
      return kAnswered;
    case 5:
      // The hardware address identifies the device on every network: only
      // where the user's settings allow it.
      if (platform::HostPrefs::standard().boolean(kShareMacAddressKey)) {
        *text = getMacAddress();
        return kAnswered;
      }
      *text = "Unknown";
      return kNotAvailable;
    case 3:
    case 6:
      *text = "Unknown";
      return kNotAvailable;
    default:
      *text = "Unknown";
      return kUnknownId;
  }
}

uint32_t DeviceInfo::getDeviceInfoBool(uint16_t infoId, bool* value) {
  auto yes = [] { return true; };
  auto no = [] { return false; };
  auto carrier = [] { return !env().carrierName().empty(); };
  using Fact = std::function<bool()>;
  static const Fact kFacts[] = {
      carrier,                                               // 4097 3G
      no,                                                    // 4098 4G
      yes,                                                   // 4099 accelerometer
      [] { return soundDeviceOf("playback"); },               // 4100 audio jack
      yes,                                                   // 4101 battery
      yes,                                                   // 4102 Bluetooth
      [] { return env().cameraAvailable(); },                // 4103 camera
      [] { return env().cameraAvailable() && env().hasRearCamera(); },  // 4104
      [] { return env().frontCameraAvailable(); },           // 4105
      [] { return platform::MotionSensors::shared().headingAvailable(); },  // 4106 compass
      yes,                                                   // 4107 component video
      yes,                                                   // 4108 composite video
      no,                                                    // 4109 (unknown)
      [] { return platform::LocationProvider::servicesEnabled(); },       // 4110 GPS
      [] { return platform::MotionSensors::shared().gyroscopeAvailable(); },  // 4111 gyroscope
      yes,                                                   // 4112 HDMI
      no,                                                    // 4113 SD card
      [] { return soundDeviceOf("capture"); },                // 4114 microphone
      // Multimedia messages need a phone: asked by idiom, not by a model name.
      [] { return env().idiom() == platform::UserInterfaceIdiom::Phone; },  // 4115
      no,                                                    // 4116 mouse
      yes,                                                   // 4117 multi-touch
      yes,                                                   // 4118 orientation changes
      no,                                                    // 4119 physical keyboard
      yes,                                                   // 4120 light sensor
      carrier,                                               // 4121 SIM
      [] { return env().canSendText(); },                    // 4122 SMS
      yes,                                                   // 4123 touch screen
      no,                                                    // 4124 trackball
      yes,                                                   // 4125 Wi-Fi
      [] { return platform::UrlOpener::shared().canOpenURL("tel://"); },  // 4126
  };
  if (infoId < 4097 || infoId > 4126 || infoId == 4109) {
    *value = false;
    return kUnknownId;
  }
  *value = kFacts[infoId - 4097]();
  return kAnswered;
}

// ---------------------------------------------------------------- notifications

Notifications::Notifications(int16_t flags, std::string text, int32_t notificationId)
    : flags_(flags), text_(std::move(text)), id_(notificationId) {
  sound_ = platform::PhoneServices::shared().createSystemSound("favorite", "wav");
}

Notifications::~Notifications() {
  if (sound_) platform::PhoneServices::shared().disposeSystemSound(sound_);
}

void Notifications::sendAudioNotification() {
  if (sound_) platform::PhoneServices::shared().playAlertSound(sound_);
}

void Notifications::sendTextNotification() {
  alert_ = std::make_shared<ui::AlertView>("Notification", text_, nullptr, localized("DismissButtonText", "Dismiss"));
  ui::AlertView::showUntilDismissed(alert_);
}

void Notifications::sendVibrateNotification() {
  // A tablet cannot vibrate.
  if (env().idiom() != platform::UserInterfaceIdiom::Pad) platform::PhoneServices::shared().vibrate();
}

void Notifications::sendUserNotification() {
  if (flags_ & 0x4) sendAudioNotification();
  if (flags_ & 0x1) sendLightNotification();
  if (flags_ & 0x8) sendTextNotification();
  if (flags_ & 0x2) sendVibrateNotification();
  MPVCPostUserNotified(uint32_t(id_), kNotified);
}

// ---------------------------------------------------------------- phone and text

void PhoneAndText::makePhoneCall() {
  if (phoneNumber.empty()) {
    MPVCPostPhoneCallStarted(kNoNumber, uint32_t(uniqueId), "", uint16_t(transactionId));
    return;
  }
  showPhoneCallActionSheet();
}

void PhoneAndText::showPhoneCallActionSheet() {
  sheet_ = std::make_unique<ui::ActionSheet>(phoneNumber, this, localized("CancelButtonText", "Cancel"),
                                             localized("ConfirmButtonText", "Call"));
  sheet_->setTag(kCallSheetTag);
  auto* screen = dynamic_cast<ui::ViewController*>(delegate);
  sheet_->showInView(screen ? &screen->view() : nullptr);
}

void PhoneAndText::willDismissWithButtonIndex(ui::ActionSheet& s, int index) {
  if (s.tag() != kCallSheetTag) return;
  uint32_t status = kCallCancelled;
  if (index == s.destructiveButtonIndex() && index >= 0)
    status = platform::UrlOpener::shared().openURL("tel://" + phoneNumber) ? kCallStarted : kCallCancelled;
  MPVCPostPhoneCallStarted(status, uint32_t(uniqueId), phoneNumber.c_str(), uint16_t(transactionId));
}

void PhoneAndText::messageComposeFinished(int result) {
  uint32_t status = result == int(ui::MessageComposeResult::Sent) ? kTextSent : kTextNotSent;
  if (delegate) delegate->DismissMessageComposePopover();
  MPVCPostSMSStarted(status, uint32_t(uniqueId), phoneNumber.c_str(), uint16_t(transactionId));
}

void PhoneAndText::messageComposeViewControllerDidFinish(ui::MessageComposer&, ui::MessageComposeResult result) {
  messageComposeFinished(int(result));
}

// ---------------------------------------------------------------- combo box

ComboBox::ComboBox(std::vector<std::string> items, int32_t controlId, int32_t currentIndex)
    : ComboBoxVC(std::move(items), controlId, currentIndex) {
  // The popover holds the navigation bar above the list.
  constexpr double kNavigationBarHeight = 44;
  ui::Size list = contentSizeForViewInPopoverView();
  setPreferredContentSize({list.width, list.height + kNavigationBarHeight});
}

ui::Size ComboBox::contentSizeForViewInPopoverView() const {
  size_t n = items().size();
  return {300, n < 10 ? 42.0 * double(n) : 380.0};
}

void ComboBox::loadView() {
  ViewController::loadView();
  table_ = std::make_shared<ui::TableView>(ui::TableViewStyle::Plain);
  table_->setFrame({0, 0, 300, contentSizeForViewInPopoverView().height});
  table_->setRowHeight(42);
  table_->setDataSource(this);
  table_->setTableDelegate(this);
  view().addSubview(table_);
  table_->reloadData();
}

void ComboBox::viewDidLoad() { isComboSelected = false; }

void ComboBox::viewDidAppear(bool) { MPVCPostPickerControlState(kPickerDone, 1, 0, controlId()); }

void ComboBox::viewDidDisappear(bool) {
  if (!isComboSelected) MPVCPostPickerControlState(kPickerDone, 4, 0, controlId());
}

int ComboBox::numberOfRows(ui::TableView&, int) { return int(items().size()); }

std::shared_ptr<ui::TableViewCell> ComboBox::cellForRow(ui::TableView& t, ui::IndexPath ip) {
  std::shared_ptr<ui::TableViewCell> cell;
  if (ip.row == currentIndex()) {
    cell = std::make_shared<ui::TableViewCell>(ui::CellStyle::Default, "Cell");
    cell->setAccessoryType(ui::AccessoryType::Checkmark);
  } else {
    cell = t.dequeueReusableCell("Cell");
    if (!cell) cell = std::make_shared<ui::TableViewCell>(ui::CellStyle::Default, "Cell");
    cell->setAccessoryType(ui::AccessoryType::None);
  }
  cell->textLabel().setText(ip.row < int(items().size()) ? items()[size_t(ip.row)] : std::string());
  return cell;
}

void ComboBox::didSelectRow(ui::TableView&, ui::IndexPath ip) { selectItem(ip.row); }

void ComboBox::selectItem(int32_t index) {
  isComboSelected = true;
  if (delegate) delegate->dismissPopover(nullptr);
  MPVCPostPickerControlState(kPickerDone, 2, int32_t(uint16_t(index)), controlId());
}

// ---------------------------------------------------------------- phone picker

void Picker::loadView() {
  ViewController::loadView();
  view().setFrame({0, 0, kWidth, kHeight});
  view().setBackgroundColor(ui::Color::white());
  // The bar that holds Done sets the picker off the session screen under it.
  auto bar = std::make_shared<ui::View>();
  bar->setFrame({0, 0, kWidth, 44});
  bar->setBackgroundColor(ui::Color::rgb(236, 236, 240));
  view().addSubview(bar);
  auto done = std::make_shared<ui::Button>();
  done->setFrame({kWidth - 80, 4, 72, 36});
  done->setTitle("Done");
  done->addTarget([this](ui::Control&) { doneTouched(); }, ui::kEventTouchUpInside);
  view().addSubview(done);
  table_ = std::make_shared<ui::TableView>(ui::TableViewStyle::Plain);
  table_->setFrame({0, 44, kWidth, kHeight - 44});
  table_->setRowHeight(36);
  table_->setDataSource(this);
  table_->setTableDelegate(this);
  view().addSubview(table_);
  table_->reloadData();
}

int Picker::numberOfRows(ui::TableView&, int) { return int(items().size()); }

std::shared_ptr<ui::TableViewCell> Picker::cellForRow(ui::TableView& t, ui::IndexPath ip) {
  auto cell = t.dequeueReusableCell("Row");
  if (!cell) cell = std::make_shared<ui::TableViewCell>(ui::CellStyle::Default, "Row");
  cell->textLabel().setText(ip.row < int(items().size()) ? items()[size_t(ip.row)] : std::string());
  cell->textLabel().setTextAlignment(ui::TextAlignment::Center);
  return cell;
}

void Picker::didSelectRow(ui::TableView&, ui::IndexPath ip) { selectItem(ip.row); }

void Picker::selectItem(int32_t index) { chosen_ = uint16_t(index); }

void Picker::doneTouched() {
  MPVCPostPickerControlState(kPickerDone, 2, chosen_, controlId());
  if (delegate) delegate->dismissPickerView();
}

// ---------------------------------------------------------------- factory

DeviceUi& DeviceUi::shared() {
  static DeviceUi ui;
  return ui;
}

std::shared_ptr<ComboBoxVC> DeviceUi::makeComboBox(const std::vector<std::string>& items, int32_t controlId,
                                                   int32_t currentIndex) {
  return std::make_shared<ComboBox>(items, controlId, currentIndex);
}

std::shared_ptr<PickerCtl> DeviceUi::makePicker(const std::vector<std::string>& items, int32_t controlId) {
  return std::make_shared<Picker>(items, controlId);
}

std::shared_ptr<PhoneAndTextManager> DeviceUi::makePhoneAndTextManager(const std::string& number, int32_t uniqueId,
                                                                       int16_t transactionId) {
  auto m = std::make_shared<PhoneAndText>();
  m->phoneNumber = number;
  m->uniqueId = uniqueId;
  m->transactionId = transactionId;
  return m;
}

std::shared_ptr<ui::ViewController> DeviceUi::makeMessageComposer(PhoneAndTextManager& delegate,
                                                                  const std::string* body,
                                                                  const std::string& recipient) {
  auto composer = std::make_shared<ui::MessageComposer>();
  composer->setMessageComposeDelegate(dynamic_cast<PhoneAndText*>(&delegate));
  if (body) composer->setBody(*body);
  composer->setRecipients({recipient});
  return composer;
}

std::shared_ptr<NotificationManager> DeviceUi::makeNotificationManager(int16_t flags, const std::string& text,
                                                                       int32_t notificationId) {
  return std::make_shared<Notifications>(flags, text, notificationId);
}

std::shared_ptr<CameraViewController> DeviceUi::makeCamera(const std::string& pictureId, const std::string* imageFormat) {
  if (pictureId.empty()) return nullptr;
  return std::make_shared<CameraScreen>(pictureId, imageFormat ? *imageFormat : std::string());
}

std::shared_ptr<CameraViewController> DeviceUi::makeCameraHelper() { return std::make_shared<CameraScreen>("", ""); }

std::shared_ptr<CapturePictureViewController> DeviceUi::makeCapturePicture(const CapturePictureRequest& r) {
  return std::make_shared<CapturePictureScreen>(r);
}

std::shared_ptr<CaptureVideoViewController> DeviceUi::makeCaptureVideo(uint64_t captureId,
                                                                       platform::ui::VideoQuality quality,
                                                                       bool frontCamera) {
  return std::make_shared<CaptureVideoScreen>(captureId, quality, frontCamera);
}

std::shared_ptr<DeviceInfoManager> DeviceUi::makeDeviceInfoManager() { return std::make_shared<DeviceInfo>(); }

}  // namespace device_ui
