#include "sdk/device_requests.h"

#include <algorithm>
#include <cinttypes>
#include <cstring>
#include <map>
#include <mutex>

#include "base/utf.h"
#include "sdk/callouts.h"
#include "sdk/mobile_device_ui.h"
#include "sdk/request_dictionary.h"
#include "sdk/sdk_log.h"
#include "sdk/session_screen.h"

namespace {

MobileDeviceUi* gUi = nullptr;

std::string textOrEmpty(const char* s) {
  if (!s) return {};
  std::string t(s);
  return base::isValidUtf8(t) ? t : std::string();
}

// Copies text into buffer, cut to fit, always zero-terminated.
void copyOut(const std::string& text, char* buffer, size_t size) {
  if (!buffer || size == 0) return;
  size_t n = std::min(text.size(), size - 1);
  std::memcpy(buffer, text.data(), n);
  buffer[n] = '\0';
}

std::mutex gCaptureMu;
std::multimap<uint64_t, std::string> gCaptureFiles;

}  // namespace

MobileDeviceUi* MobileDevice_ui() { return gUi; }

void MobileDevice_recordCaptureFile(uint64_t captureId, const std::string& fileName) {
  std::lock_guard<std::mutex> lk(gCaptureMu);
  gCaptureFiles.emplace(captureId, fileName);
}

std::vector<std::string> MobileDevice_takeCaptureFiles(uint64_t captureId) {
  std::lock_guard<std::mutex> lk(gCaptureMu);
  std::vector<std::string> names;
  auto [first, last] = gCaptureFiles.equal_range(captureId);
  for (auto it = first; it != last; ++it) names.push_back(it->second);
  gCaptureFiles.erase(first, last);
  return names;
}

void MobileDevice_setUi(MobileDeviceUi* ui) { gUi = ui; }

std::vector<std::string> PickerItems_decode(const uint8_t* block, uint32_t bytecount) {
  std::vector<std::string> items;
  if (!block) return items;
  uint32_t pos = 0;
  while (pos < bytecount) {
    const uint8_t* start = block + pos;
    const void* zero = std::memchr(start, 0, bytecount - pos);
    uint32_t len = zero ? uint32_t(static_cast<const uint8_t*>(zero) - start) : bytecount - pos;
    std::string_view item(reinterpret_cast<const char*>(start), len);
    // The item's staging buffer holds 6,499 bytes: a longer item would be
    // read past it.
    if (len > kPickerItemMax) SDK_LOG(2, "Picker item of %u bytes dropped (at most %zu).", unsigned(len), kPickerItemMax);
    else if (!base::isValidUtf8(item)) SDK_LOG(2, "Picker item of %u bytes dropped: not UTF-8.", unsigned(len));
    else items.emplace_back(item);
    pos += len;
    while (pos < bytecount && block[pos] == 0) ++pos;
  }
  return items;
}

void ShowPicker(uint32_t bytecount, int32_t left, int32_t top, int32_t right, int32_t bottom, const uint8_t* items,
                int32_t uniqueId, int32_t currentListIndex, const char* title) {
  sdk::RequestDictionary d{{"bytecount", int32_t(bytecount)},
                           {"left", left},
                           {"top", top},
                           {"right", right},
                           {"bottom", bottom},
                           {"uniqueid", uniqueId},
                           {"currentlistindex", currentListIndex},
                           {"combotitle", textOrEmpty(title)},
                           {"comboItems", PickerItems_decode(items, bytecount)}};
  Callout_notify(__func__, [d](SessionScreen& s) { s.showPickerControl(d); }, kCalloutLogDebug1);
}

int32_t IsPickerVisible() {
  bool visible = false;
  Callout_ask(__func__, [&](SessionScreen& s) { visible = s.isPickerVisible(); }, false, kCalloutNoLog);
  return visible ? 1 : 0;
}

bool HidePickerControl() {
  sdk::RequestDictionary d{{"returnValue", false}};
  if (!Callout_ask(__func__, [&](SessionScreen& s) { s.dismissPopover(&d); }, false, kCalloutLogDebug1)) return false;
  return d.number<int32_t>("returnValue", 0) != 0;
}

void MakePhoneCall(const char* phoneNumber, int32_t uniqueId, int16_t transactionId) {
  sdk::RequestDictionary d{
      {"phonenumber", textOrEmpty(phoneNumber)}, {"uniqueid", uniqueId}, {"transactionid", transactionId}};
  Callout_notify(__func__, [d](SessionScreen& s) { s.makePhoneCall(d); });
}

void SendSMS(const char* phoneNumber, const char* message, int32_t uniqueId, int16_t transactionId) {
  sdk::RequestDictionary d{{"phonenumber", textOrEmpty(phoneNumber)},
                           {"uniqueid", uniqueId},
                           {"transactionid", transactionId}};
  if (message) d.set("textmessage", textOrEmpty(message));
  Callout_notify(__func__, [d](SessionScreen& s) { s.sendSMS(d); });
}

void SendUserNotification(int16_t flag, const char* text, int32_t notificationId) {
  sdk::RequestDictionary d{
      {"notificationflag", flag}, {"notificationid", notificationId}, {"notificationtext", textOrEmpty(text)}};
  Callout_notify(__func__, [d](SessionScreen& s) { s.sendUserNotification(d); });
}

void showDeviceCamera(uint32_t pictureId, int16_t imageFormat) {
  sdk::RequestDictionary d{{"pictureid", std::to_string(pictureId)}};
  if (imageFormat == 1) d.set("imageformat", std::string("JPEG"));
  else if (imageFormat == 2) d.set("imageformat", std::string("PNG"));
  Callout_notify(__func__, [d](SessionScreen& s) { s.showDeviceCamera(d); });
}

uint32_t getPortivoControlsState(int16_t* controlState) {
  sdk::RequestDictionary d{{"controlstate", int16_t(controlState ? *controlState : 0)}, {"returnvalue", int32_t(0)}};
  if (!Callout_ask(__func__, [&](SessionScreen& s) { s.getPortivoControlsState(d); })) return kControlsNoInterfaceForState;
  d.readBack("controlstate", controlState);
  return d.number<uint32_t>("returnvalue", 0);
}

uint32_t hidePortivoControls() {
  sdk::RequestDictionary d{{"returnvalue", int32_t(0)}};
  if (!Callout_ask(__func__, [&](SessionScreen& s) { s.hidePortivoControls(d); })) return kControlsNoInterfaceForHideOrShow;
  return d.number<uint32_t>("returnvalue", 0);
}

uint32_t showPortivoControls() {
  sdk::RequestDictionary d{{"returnvalue", int32_t(0)}};
  if (!Callout_ask(__func__, [&](SessionScreen& s) { s.showPortivoControls(d); })) return kControlsNoInterfaceForHideOrShow;
  return d.number<uint32_t>("returnvalue", 0);
}

void VdoContextSetRequest(int32_t requestId, int16_t contextType, std::vector<uint8_t> context) {
  auto block = std::make_shared<std::vector<uint8_t>>(std::move(context));
  Callout_notify(__func__, [requestId, contextType, block](SessionScreen& s) {
    s.vdoContextSetRequest(requestId, contextType, std::move(*block));
  });
}

void CapturePictureRequestZtbV2(uint64_t captureId, int16_t quality, int16_t encoding, int16_t cameraSelection,
                                int32_t desiredWidth, int32_t desiredHeight, int16_t thumbnailType,
                                int16_t thumbnailWidth, int16_t thumbnailHeight) {
  Callout_notify(__func__, [=](SessionScreen& s) {
    s.capturePictureRequest(captureId, quality, encoding, cameraSelection, desiredWidth, desiredHeight, thumbnailType,
                            thumbnailWidth, thumbnailHeight);
  });
}

void CaptureVideoRequest(uint64_t captureId, int16_t quality, int16_t encoding, int16_t cameraSelection,
                         int32_t desiredWidth, int32_t desiredHeight, int32_t durationLimit) {
  Callout_notify(__func__, [=](SessionScreen& s) {
    s.captureVideoRequest(captureId, quality, encoding, cameraSelection, desiredWidth, desiredHeight, durationLimit);
  });
}

void CaptureRemoveRequest(uint64_t captureId) {
  Callout_notify(__func__, [captureId](SessionScreen& s) { s.captureRemoveRequest(captureId); });
}

uint32_t getPictureFilename(uint32_t pictureId, char* buffer, size_t size) {
  std::shared_ptr<CameraViewController> camera = gUi ? gUi->makeCameraHelper() : nullptr;
  std::string name;
  uint32_t status = camera ? camera->getPictureFilename(pictureId, &name) : 0;
  if (status != CameraViewController::kFileNameWritten) {
    SDK_LOG(2, "Camera error: %d.", int(status));
    return status;
  }
  copyOut(name, buffer, size);
  return status;
}

uint32_t GetPictureState(uint32_t pictureId, int16_t* state, int32_t* size) {
  std::shared_ptr<CameraViewController> camera = gUi ? gUi->makeCameraHelper() : nullptr;
  if (!camera) return 0;
  int32_t s = 0, n = 0;
  uint32_t status = camera->getPictureState(pictureId, &s, &n);
  if (state) *state = int16_t(s);
  if (size) *size = n;
  return status;
}

void RemoveCapturedPicture(uint32_t pictureId) {
  if (std::shared_ptr<CameraViewController> camera = gUi ? gUi->makeCameraHelper() : nullptr)
    camera->removePicture(pictureId);
}

uint32_t GetDeviceInfoString(uint16_t infoId, char* buffer, size_t size) {
  std::shared_ptr<DeviceInfoManager> info = gUi ? gUi->makeDeviceInfoManager() : nullptr;
  if (!info) return 0;
  std::string text;
  uint32_t status = info->getDeviceInfoString(infoId, &text);
  copyOut(text, buffer, size);
  return status;
}

uint32_t GetDeviceInfoBool(uint16_t infoId, uint8_t* value) {
  std::shared_ptr<DeviceInfoManager> info = gUi ? gUi->makeDeviceInfoManager() : nullptr;
  if (!info) return 0;
  bool b = value && *value;
  uint32_t status = info->getDeviceInfoBool(infoId, &b);
  if (value) *value = b ? 1 : 0;
  return status;
}
