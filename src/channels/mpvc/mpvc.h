#pragma once
// The mobile-device channel driver "MPVC" (channel "ORVMOB"): the host asks
// the client for device facts, display metrics, orientation, viewport and
// scroll mode, drives the soft keyboard, pickers, phone calls, text
// messages, notifications, the camera and captures, and picks the events it
// wants to hear.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "runtime/module.h"

int32_t MpvcVdLoad(DllLink* link, void*);

// Status words of the answers (facility in the high half).
constexpr uint32_t kMpvcDeviceInfoUnknown = 0x40001;
constexpr uint32_t kMpvcDeviceInfoUnavailable = 0x40007;
constexpr uint32_t kMpvcDisplay = 0x50000;
constexpr uint32_t kMpvcKeyboardDone = 0x70000;
constexpr uint32_t kMpvcKeyboardNotShown = 0x70001;
constexpr uint32_t kMpvcKeyboardNotHidden = 0x70002;
constexpr uint32_t kMpvcSmsSent = 0x80000;
constexpr uint32_t kMpvcSmsFailed = 0x80001;
constexpr uint32_t kMpvcPhoneStarted = 0x90000;
constexpr uint32_t kMpvcPhoneCancelled = 0x90001;
constexpr uint32_t kMpvcPhoneNoNumber = 0x90002;
constexpr uint32_t kMpvcPickerDone = 0xA0000;
constexpr uint32_t kMpvcPickerNotHidden = 0xA0002;
constexpr uint32_t kMpvcNotified = 0xE0000;
constexpr uint32_t kMpvcVideoContextSwitched = 0x130000;
constexpr uint32_t kMpvcPictureTaken = 0x20000;
constexpr uint32_t kMpvcPictureCancelled = 0x20006;
constexpr uint32_t kMpvcPictureNotRemoved = 0x20007;
constexpr uint32_t kMpvcCaptured = 0x140000;
constexpr uint32_t kMpvcCaptureNotRemoved = 0x140005;
constexpr uint32_t kMpvcCaptureCancelled = 0x140006;

constexpr uint32_t kMpvcQueueSize = 19500;
constexpr uint16_t kMpvcHeaderSize = 6;

// What the driver asks of the session SDK; EngineBridge_install sets it.
// An empty entry (or no table) behaves as the SDK does without a session
// screen: getters leave their zeros, requests have no effect.
struct MpvcHostCallouts {
  // Device and settings.
  int32_t (*isDeviceiPad)() = nullptr;
  int32_t (*isDeviceiPad_2)() = nullptr;
  void (*getIosVersion)(int32_t* major, int32_t* minor, int32_t* patch) = nullptr;
  bool (*keywordMobile)() = nullptr;
  int32_t (*isAutomaticKeyboardEnabled)() = nullptr;
  int32_t (*isNativeComboboxEnabled)() = nullptr;
  uint32_t (*getDeviceInfoString)(uint16_t infoId, char* buffer, size_t size) = nullptr;
  uint32_t (*getDeviceInfoBool)(uint16_t infoId, uint8_t* value) = nullptr;
  // Display.
  void (*getDisplayOrientation)(int16_t* device, int16_t* application, int16_t* flags) = nullptr;
  void (*setDisplayOrientation)(int16_t application, int16_t flags) = nullptr;
  void (*setDisplayOrientationZtbV2)(int32_t mask) = nullptr;
  void (*getViewportOrigin)(int32_t* x, int32_t* y, int16_t* flags) = nullptr;
  void (*setViewportOrigin)(int32_t x, int32_t y, int16_t flags) = nullptr;
  void (*getViewport)(int32_t* serverLeft, int32_t* serverTop, int32_t* serverRight, int32_t* serverBottom,
                      int32_t* clientLeft, int32_t* clientTop, int32_t* clientRight, int32_t* clientBottom,
                      int16_t* fieldFlags, int16_t* zoomFactor) = nullptr;
  void (*setViewport)(int32_t serverLeft, int32_t serverTop, int32_t serverRight, int32_t serverBottom,
                      int16_t fieldFlags, int16_t zoomFactor) = nullptr;
  void (*getDisplaySettings)(int16_t* metricsFlags, int16_t* orientation, int32_t* pixelWidth, int32_t* pixelHeight,
                             int16_t* colorDepth, int32_t* widthMilliInches, int32_t* heightMilliInches,
                             int32_t* pixelsPerInch, int32_t* horizontalPixelsPerInch,
                             int32_t* verticalPixelsPerInch) = nullptr;
  void (*getScrollMode)(int16_t* mode) = nullptr;
  void (*setScrollMode)(int16_t mode) = nullptr;
  // Keyboard.
  void (*getKeyBoardState)(int32_t* type, int32_t* flags, int32_t* caps, int32_t* returnKey) = nullptr;
  int32_t (*showKeyboardWithScroll)(int32_t type, int32_t flags, int32_t autoCap, int32_t returnKey, int32_t top,
                                    int32_t left, int32_t bottom, int32_t right) = nullptr;
  int32_t (*hideKeyboard)() = nullptr;
  // Pickers, phone, text messages, notifications.
  void (*showPicker)(uint32_t bytecount, int32_t left, int32_t top, int32_t right, int32_t bottom,
                     const uint8_t* items, int32_t uniqueId, int32_t currentListIndex, const char* title) = nullptr;
  int32_t (*isPickerVisible)() = nullptr;
  bool (*hidePickerControl)() = nullptr;
  void (*makePhoneCall)(const char* number, int32_t uniqueId, int16_t transactionId) = nullptr;
  void (*sendSMS)(const char* number, const char* text, int32_t uniqueId, int16_t transactionId) = nullptr;
  void (*sendUserNotification)(int16_t flags, const char* text, int32_t notificationId) = nullptr;
  // Client controls.
  uint32_t (*getControlsState)(int16_t* state) = nullptr;
  uint32_t (*hideControls)() = nullptr;
  uint32_t (*showControls)() = nullptr;
  // Camera, video contexts, captures.
  void (*showDeviceCamera)(uint32_t pictureId, int16_t imageFormat) = nullptr;
  uint32_t (*getPictureFilename)(uint32_t pictureId, char* buffer, size_t size) = nullptr;
  uint32_t (*getPictureState)(uint32_t pictureId, int16_t* state, int32_t* size) = nullptr;
  void (*removeCapturedPicture)(uint32_t pictureId) = nullptr;
  void (*vdoContextSetRequest)(int32_t requestId, int16_t contextType, std::vector<uint8_t> context) = nullptr;
  void (*capturePicture)(uint64_t captureId, int16_t quality, int16_t encoding, int16_t cameraSelection,
                         int32_t desiredWidth, int32_t desiredHeight, int16_t thumbnailType, int16_t thumbnailWidth,
                         int16_t thumbnailHeight) = nullptr;
  void (*captureVideo)(uint64_t captureId, int16_t quality, int16_t encoding, int16_t cameraSelection,
                       int32_t desiredWidth, int32_t desiredHeight, int32_t durationLimit) = nullptr;
  void (*captureRemove)(uint64_t captureId) = nullptr;
};
void Mpvc_setHostCallouts(const MpvcHostCallouts* callouts);

// Posting entry points: any thread; each copies its arguments and builds and
// queues its packet later on the engine's queue, never waiting.
void MpvcPostPickerControlState(uint32_t status, uint16_t state, uint16_t selectedIndex, uint32_t controlId);
void MpvcPostKeyboardStateChanged(uint32_t status, uint16_t type, uint16_t flags, uint16_t caps, uint16_t returnKey);
void MpvcPostOrientationChanged(uint16_t device, uint16_t application, uint16_t flags, uint32_t status);
void MpvcPostSupportedOrientationsChanged(uint16_t mask, uint32_t status);
void MpvcPostViewportOriginChanged(int32_t x, int32_t y);
void MpvcPostViewportChanged();
void MpvcPostDisplaySettingsChanged();
void MpvcPostScrollModeChanged(uint32_t status, uint16_t mode);
void MpvcPostVdoContextSwitched(uint32_t status, uint32_t newId, uint32_t previousId);
void MpvcPostCaptureMediaRemoved(uint64_t captureId, uint32_t status);
void MpvcPostPhoneCallStarted(uint32_t status, uint32_t uniqueId, const char* number, uint16_t transactionId);
void MpvcPostSMSStarted(uint32_t status, uint32_t uniqueId, const char* number, uint16_t transactionId);
void MpvcPostUserNotified(uint32_t notificationId, uint32_t status);
void MpvcPostCameraPictureTaken(uint32_t status, uint32_t pictureId, uint16_t imageFormat, uint32_t pictureSize,
                                const char* path);
void MpvcPostCameraPictureRemoved(uint32_t status, uint32_t pictureId);
void MpvcPostPictureCaptured(uint32_t status, uint64_t captureId, uint32_t fileSize, uint16_t quality,
                             uint16_t cameraSelection, uint32_t width, uint32_t height, const char* picturePath,
                             const char* thumbnailPath, const char* metadataPath);
void MpvcPostVideoCaptured(uint32_t status, uint64_t captureId, uint32_t fileSize, uint16_t quality,
                           uint16_t cameraSelection, uint32_t width, uint32_t height, uint32_t durationSeconds,
                           const char* videoPath);

// The picture path as the host expects it (the container prefix of newer
// systems replaced by the older one).
std::string MpvcRewritePicturePath(const std::string& path);
