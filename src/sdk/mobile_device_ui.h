#pragma once
// The mobile-device user interface the screen and the callouts hand the
// host's requests to: picker and combo box, phone and text messages,
// notifications, camera and capture, device facts. The controllers are
// abstract: the mobile-device channel's side makes them through the one
// factory (MobileDevice_setUi) and reports the user's choices to the host.
// Without a factory these requests are dropped.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/ui/controllers.h"
#include "platform/ui/media_views.h"

class SessionScreen;

// The tablet's list for a remote combo box (shown in a popover).
class ComboBoxVC : public platform::ui::ViewController {
 public:
  ComboBoxVC(std::vector<std::string> items, int32_t controlId, int32_t currentIndex)
      : items_(std::move(items)), controlId_(controlId), currentIndex_(currentIndex) {}
  const std::vector<std::string>& items() const { return items_; }
  int32_t controlId() const { return controlId_; }
  int32_t currentIndex() const { return currentIndex_; }
  // The user picked an item: to the host and the delegate.
  virtual void selectItem(int32_t index) = 0;
  // The screen that showed it (dismissPopover when done).
  SessionScreen* delegate = nullptr;

 private:
  std::vector<std::string> items_;
  int32_t controlId_, currentIndex_;
};

// The phone's picker (its view goes at the bottom of the screen).
class PickerCtl : public platform::ui::ViewController {
 public:
  PickerCtl(std::vector<std::string> items, int32_t controlId) : items_(std::move(items)), controlId_(controlId) {}
  const std::vector<std::string>& items() const { return items_; }
  int32_t controlId() const { return controlId_; }
  virtual void selectItem(int32_t index) = 0;
  // The screen that showed it (dismissPickerView when done).
  SessionScreen* delegate = nullptr;

 private:
  std::vector<std::string> items_;
  int32_t controlId_;
};

// Carries a phone call or a text message and reports its outcome.
class PhoneAndTextManager {
 public:
  virtual ~PhoneAndTextManager() = default;
  std::string phoneNumber;
  int32_t uniqueId = 0;
  int16_t transactionId = 0;
  // The screen (DismissMessageComposePopover when the composer is done).
  SessionScreen* delegate = nullptr;
  // Asks the user to confirm the call, then reports.
  virtual void makePhoneCall() = 0;
  // The message composer's outcome.
  virtual void messageComposeFinished(int result) = 0;
};

// Sound, light, text and vibration by flag bits, then the id to the host.
class NotificationManager {
 public:
  virtual ~NotificationManager() = default;
  virtual void sendUserNotification() = 0;
};

// Receives a picture (showDeviceCamera), stores it and reports; also the
// engine's picture-file questions on a fresh helper.
class CameraViewController : public platform::ui::ImagePickerControllerDelegate {
 public:
  // Status of a picture file name written.
  static constexpr uint32_t kFileNameWritten = 0x20000;
  virtual uint32_t getPictureFilename(uint32_t pictureId, std::string* fileName) = 0;
  virtual uint32_t getPictureState(uint32_t pictureId, int32_t* state, int32_t* size) = 0;
  virtual void removePicture(uint32_t pictureId) = 0;
  // The screen (dismissImagePickerPopover when done).
  SessionScreen* delegate = nullptr;
};

// Receive a captured picture or movie, store it and report.
class CapturePictureViewController : public platform::ui::ImagePickerControllerDelegate {
 public:
  SessionScreen* delegate = nullptr;
};
class CaptureVideoViewController : public platform::ui::ImagePickerControllerDelegate {
 public:
  SessionScreen* delegate = nullptr;
};

class DeviceInfoManager {
 public:
  virtual ~DeviceInfoManager() = default;
  virtual uint32_t getDeviceInfoString(uint16_t infoId, std::string* text) = 0;
  virtual uint32_t getDeviceInfoBool(uint16_t infoId, bool* value) = 0;
};

struct CapturePictureRequest {
  uint64_t captureId = 0;
  int16_t quality = 0, encoding = 0;
  bool frontCamera = false;
  int32_t desiredWidth = 0, desiredHeight = 0;
  int16_t thumbnailType = 0, thumbnailWidth = 0, thumbnailHeight = 0;
};

// Makes the controllers, each with what its request carries (null refuses).
class MobileDeviceUi {
 public:
  virtual ~MobileDeviceUi() = default;
  virtual std::shared_ptr<ComboBoxVC> makeComboBox(const std::vector<std::string>& items, int32_t controlId,
                                                   int32_t currentIndex) = 0;
  virtual std::shared_ptr<PickerCtl> makePicker(const std::vector<std::string>& items, int32_t controlId) = 0;
  virtual std::shared_ptr<PhoneAndTextManager> makePhoneAndTextManager(const std::string& number, int32_t uniqueId,
                                                                       int16_t transactionId) = 0;
  // The system's message composer: one recipient, the body when given.
  virtual std::shared_ptr<platform::ui::ViewController> makeMessageComposer(PhoneAndTextManager& delegate,
                                                                            const std::string* body,
                                                                            const std::string& recipient) = 0;
  virtual std::shared_ptr<NotificationManager> makeNotificationManager(int16_t flags, const std::string& text,
                                                                       int32_t notificationId) = 0;
  // Null without a picture id.
  virtual std::shared_ptr<CameraViewController> makeCamera(const std::string& pictureId,
                                                           const std::string* imageFormat) = 0;
  // For the engine's picture questions, one per call.
  virtual std::shared_ptr<CameraViewController> makeCameraHelper() = 0;
  virtual std::shared_ptr<CapturePictureViewController> makeCapturePicture(const CapturePictureRequest& r) = 0;
  virtual std::shared_ptr<CaptureVideoViewController> makeCaptureVideo(uint64_t captureId,
                                                                       platform::ui::VideoQuality quality,
                                                                       bool frontCamera) = 0;
  virtual std::shared_ptr<DeviceInfoManager> makeDeviceInfoManager() = 0;
};

// The factory, or null (the channel's side installs it; tests install theirs).
MobileDeviceUi* MobileDevice_ui();
void MobileDevice_setUi(MobileDeviceUi* ui);

// The files a capture stored, as names in the Documents folder: the capture
// controllers record them, and removing the capture deletes these only.
void MobileDevice_recordCaptureFile(uint64_t captureId, const std::string& fileName);
std::vector<std::string> MobileDevice_takeCaptureFiles(uint64_t captureId);
