#include "sdk/mpvc_senders.h"

MPVCSenders& MPVC_senders() {
  static MPVCSenders s;
  return s;
}

void MPVCPostViewportChanged() {
  if (auto f = MPVC_senders().viewportChanged) f();
}

void MPVCPostViewportOriginChanged(int32_t x, int32_t y, uint16_t flags) {
  if (auto f = MPVC_senders().viewportOriginChanged) f(x, y, flags);
}

void MPVCPostOrientationChanged(int32_t deviceOrientation, int32_t applicationOrientation, int32_t orientationFlags,
                                uint32_t constant) {
  if (auto f = MPVC_senders().orientationChanged) f(deviceOrientation, applicationOrientation, orientationFlags, constant);
}

void MPVCPostDisplaySettingsChanged() {
  if (auto f = MPVC_senders().displaySettingsChanged) f();
}

void MPVCPostKeyboardStateChanged(uint32_t constant, uint16_t type, uint16_t flags, uint16_t caps, uint16_t returnKey) {
  if (auto f = MPVC_senders().keyboardStateChanged) f(constant, type, flags, caps, returnKey);
}

void MPVCPostPickerControlState(uint32_t result, int32_t state, int32_t index, int32_t controlId) {
  if (auto f = MPVC_senders().pickerControlState) f(result, state, index, controlId);
}

void MPVCPostScrollModeChanged(uint32_t result, int16_t mode) {
  if (auto f = MPVC_senders().scrollModeChanged) f(result, mode);
}

void MPVCPostSupportedOrientationsChanged(int32_t bits, uint32_t result) {
  if (auto f = MPVC_senders().supportedOrientationsChanged) f(bits, result);
}

void MPVCPostVdoContextSwitched(uint32_t result, int32_t newId, int32_t previousId) {
  if (auto f = MPVC_senders().vdoContextSwitched) f(result, newId, previousId);
}

void MPVCPostCaptureMediaRemoved(uint64_t captureId, uint32_t result) {
  if (auto f = MPVC_senders().captureMediaRemoved) f(captureId, result);
}

void MPVCPostPhoneCallStarted(uint32_t result, uint32_t uniqueId, const char* number, uint16_t transactionId) {
  if (auto f = MPVC_senders().phoneCallStarted) f(result, uniqueId, number, transactionId);
}

void MPVCPostSMSStarted(uint32_t result, uint32_t uniqueId, const char* number, uint16_t transactionId) {
  if (auto f = MPVC_senders().smsStarted) f(result, uniqueId, number, transactionId);
}

void MPVCPostUserNotified(uint32_t notificationId, uint32_t result) {
  if (auto f = MPVC_senders().userNotified) f(notificationId, result);
}

void MPVCPostCameraPictureTaken(uint32_t result, uint32_t pictureId, uint16_t imageFormat, uint32_t pictureSize,
                                const char* path) {
  if (auto f = MPVC_senders().cameraPictureTaken) f(result, pictureId, imageFormat, pictureSize, path);
}

void MPVCPostCameraPictureRemoved(uint32_t result, uint32_t pictureId) {
  if (auto f = MPVC_senders().cameraPictureRemoved) f(result, pictureId);
}

void MPVCPostPictureCaptured(uint32_t result, uint64_t captureId, uint32_t fileSize, uint16_t quality,
                             uint16_t cameraSelection, uint32_t width, uint32_t height, const char* picturePath,
                             const char* thumbnailPath, const char* metadataPath) {
  if (auto f = MPVC_senders().pictureCaptured)
    f(result, captureId, fileSize, quality, cameraSelection, width, height, picturePath, thumbnailPath, metadataPath);
}

void MPVCPostVideoCaptured(uint32_t result, uint64_t captureId, uint32_t fileSize, uint16_t quality,
                           uint16_t cameraSelection, uint32_t width, uint32_t height, uint32_t durationSeconds,
                           const char* videoPath) {
  if (auto f = MPVC_senders().videoCaptured)
    f(result, captureId, fileSize, quality, cameraSelection, width, height, durationSeconds, videoPath);
}
