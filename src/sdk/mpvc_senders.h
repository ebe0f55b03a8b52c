#pragma once
// The mobile-device channel's event senders the session screen and the
// device-side answerers call. EngineBridge_install fills the table with the
// channel's posting entry points; while an entry is empty the call does
// nothing. The senders queue and never wait.

#include <cstdint>

struct MPVCSenders {
  void (*viewportChanged)() = nullptr;
  void (*viewportOriginChanged)(int32_t x, int32_t y, uint16_t flags) = nullptr;
  void (*orientationChanged)(int32_t deviceOrientation, int32_t applicationOrientation, int32_t orientationFlags,
                             uint32_t constant) = nullptr;
  void (*displaySettingsChanged)() = nullptr;
  // The keyboard state the keyboard manager reports when the keyboard comes
  // and goes (0x70000, type, flags, capitalisation, Return key).
  void (*keyboardStateChanged)(uint32_t constant, uint16_t type, uint16_t flags, uint16_t caps,
                               uint16_t returnKey) = nullptr;
  void (*pickerControlState)(uint32_t result, int32_t state, int32_t index, int32_t controlId) = nullptr;
  void (*scrollModeChanged)(uint32_t result, int16_t mode) = nullptr;
  void (*supportedOrientationsChanged)(int32_t bits, uint32_t result) = nullptr;
  void (*vdoContextSwitched)(uint32_t result, int32_t newId, int32_t previousId) = nullptr;
  void (*captureMediaRemoved)(uint64_t captureId, uint32_t result) = nullptr;
  // The device-side answerers' results.
  void (*phoneCallStarted)(uint32_t result, uint32_t uniqueId, const char* number, uint16_t transactionId) = nullptr;
  void (*smsStarted)(uint32_t result, uint32_t uniqueId, const char* number, uint16_t transactionId) = nullptr;
  void (*userNotified)(uint32_t notificationId, uint32_t result) = nullptr;
  void (*cameraPictureTaken)(uint32_t result, uint32_t pictureId, uint16_t imageFormat, uint32_t pictureSize,
                             const char* path) = nullptr;
  void (*cameraPictureRemoved)(uint32_t result, uint32_t pictureId) = nullptr;
  void (*pictureCaptured)(uint32_t result, uint64_t captureId, uint32_t fileSize, uint16_t quality,
                          uint16_t cameraSelection, uint32_t width, uint32_t height, const char* picturePath,
                          const char* thumbnailPath, const char* metadataPath) = nullptr;
  void (*videoCaptured)(uint32_t result, uint64_t captureId, uint32_t fileSize, uint16_t quality,
                        uint16_t cameraSelection, uint32_t width, uint32_t height, uint32_t durationSeconds,
                        const char* videoPath) = nullptr;
};

// The one table (the channel writes it at bind, tests record through it).
MPVCSenders& MPVC_senders();

void MPVCPostViewportChanged();
void MPVCPostViewportOriginChanged(int32_t x, int32_t y, uint16_t flags);
void MPVCPostOrientationChanged(int32_t deviceOrientation, int32_t applicationOrientation, int32_t orientationFlags,
                                uint32_t constant);
void MPVCPostDisplaySettingsChanged();
void MPVCPostKeyboardStateChanged(uint32_t constant, uint16_t type, uint16_t flags, uint16_t caps, uint16_t returnKey);
void MPVCPostPickerControlState(uint32_t result, int32_t state, int32_t index, int32_t controlId);
void MPVCPostScrollModeChanged(uint32_t result, int16_t mode);
void MPVCPostSupportedOrientationsChanged(int32_t bits, uint32_t result);
void MPVCPostVdoContextSwitched(uint32_t result, int32_t newId, int32_t previousId);
void MPVCPostCaptureMediaRemoved(uint64_t captureId, uint32_t result);
void MPVCPostPhoneCallStarted(uint32_t result, uint32_t uniqueId, const char* number, uint16_t transactionId);
void MPVCPostSMSStarted(uint32_t result, uint32_t uniqueId, const char* number, uint16_t transactionId);
void MPVCPostUserNotified(uint32_t notificationId, uint32_t result);
void MPVCPostCameraPictureTaken(uint32_t result, uint32_t pictureId, uint16_t imageFormat, uint32_t pictureSize,
                                const char* path);
void MPVCPostCameraPictureRemoved(uint32_t result, uint32_t pictureId);
void MPVCPostPictureCaptured(uint32_t result, uint64_t captureId, uint32_t fileSize, uint16_t quality,
                             uint16_t cameraSelection, uint32_t width, uint32_t height, const char* picturePath,
                             const char* thumbnailPath, const char* metadataPath);
void MPVCPostVideoCaptured(uint32_t result, uint64_t captureId, uint32_t fileSize, uint16_t quality,
                           uint16_t cameraSelection, uint32_t width, uint32_t height, uint32_t durationSeconds,
                           const char* videoPath);
