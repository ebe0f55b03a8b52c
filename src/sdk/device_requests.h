#pragma once
// The mobile-device channel's requests of the device: pickers, phone calls,
// text messages, notifications, camera and capture, the client's own
// controls, video contexts, and the device-side picture and device-fact
// questions. Called on the engine queue; shapes as in callouts.h.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Reply codes of the controls requests.
constexpr uint32_t kControlsDone = 0x110000;
constexpr uint32_t kControlsNoInterfaceForHideOrShow = 0x110001;
constexpr uint32_t kControlsNoInterfaceForState = 0x110003;

// The item block of a picker: zero-terminated UTF-8 texts, runs of zeros
// between them skipped, never read past bytecount. A text that is not UTF-8
// or longer than kPickerItemMax bytes is dropped (and logged).
constexpr size_t kPickerItemMax = 6499;
std::vector<std::string> PickerItems_decode(const uint8_t* block, uint32_t bytecount);

void ShowPicker(uint32_t bytecount, int32_t left, int32_t top, int32_t right, int32_t bottom, const uint8_t* items,
                int32_t uniqueId, int32_t currentListIndex, const char* title);
int32_t IsPickerVisible();
bool HidePickerControl();
void MakePhoneCall(const char* phoneNumber, int32_t uniqueId, int16_t transactionId);
void SendSMS(const char* phoneNumber, const char* message, int32_t uniqueId, int16_t transactionId);
void SendUserNotification(int16_t flag, const char* text, int32_t notificationId);
// Formats 1 "JPEG" and 2 "PNG"; any other leaves the format out.
void showDeviceCamera(uint32_t pictureId, int16_t imageFormat);
uint32_t getPortivoControlsState(int16_t* controlState);
uint32_t hidePortivoControls();
uint32_t showPortivoControls();
// The block goes with the request; dropped with it when nobody takes it.
void VdoContextSetRequest(int32_t requestId, int16_t contextType, std::vector<uint8_t> context);
void CapturePictureRequestZtbV2(uint64_t captureId, int16_t quality, int16_t encoding, int16_t cameraSelection,
                                int32_t desiredWidth, int32_t desiredHeight, int16_t thumbnailType,
                                int16_t thumbnailWidth, int16_t thumbnailHeight);
void CaptureVideoRequest(uint64_t captureId, int16_t quality, int16_t encoding, int16_t cameraSelection,
                         int32_t desiredWidth, int32_t desiredHeight, int32_t durationLimit);
void CaptureRemoveRequest(uint64_t captureId);

// Device-side questions, on the calling thread, each on a fresh helper.
// Without the mobile-device interface the status is 0 and nothing is
// written.
uint32_t getPictureFilename(uint32_t pictureId, char* buffer, size_t size);
uint32_t GetPictureState(uint32_t pictureId, int16_t* state, int32_t* size);
void RemoveCapturedPicture(uint32_t pictureId);
uint32_t GetDeviceInfoString(uint16_t infoId, char* buffer, size_t size);
uint32_t GetDeviceInfoBool(uint16_t infoId, uint8_t* value);
