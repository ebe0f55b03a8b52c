#pragma once
// The camera and capture screens of the mobile-device channel: what the
// image picker returns is stored under Documents and reported to the host.

#include <cstdint>
#include <filesystem>
#include <string>

#include "platform/image.h"
#include "sdk/mobile_device_ui.h"

namespace device_ui {

// Where the host finds the captures.
inline constexpr const char* kHostStorage = "/ztb/storage";

// The picture kept to `size` in its aspect ratio: a landscape picture takes
// the height, any other the width.
platform::Image scaleProportionalToSize(const platform::Image& image, int width, int height);

class CameraScreen : public CameraViewController {
 public:
  static constexpr uint32_t kNoFile = 0x20009;
  CameraScreen(std::string pictureId, std::string imageFormat);
  uint32_t getPictureFilename(uint32_t pictureId, std::string* fileName) override;
  uint32_t getPictureState(uint32_t pictureId, int32_t* state, int32_t* size) override;
  void removePicture(uint32_t pictureId) override;
  void imagePickerDidFinishPickingMedia(platform::ui::ImagePickerController& picker,
                                        const platform::ui::PickedMedia& media) override;
  void imagePickerDidCancel(platform::ui::ImagePickerController& picker) override;
  void imagePickerDidFail(platform::ui::ImagePickerController& picker, const std::string& why) override;

 private:
  std::string pictureId_, imageFormat_;
};

class CapturePictureScreen : public CapturePictureViewController {
 public:
  explicit CapturePictureScreen(const CapturePictureRequest& r) : r_(r) {}
  void imagePickerDidFinishPickingMedia(platform::ui::ImagePickerController& picker,
                                        const platform::ui::PickedMedia& media) override;
  void imagePickerDidCancel(platform::ui::ImagePickerController& picker) override;
  void imagePickerDidFail(platform::ui::ImagePickerController& picker, const std::string& why) override;
  int16_t quality() const { return r_.quality; }

 private:
  CapturePictureRequest r_;
};

class CaptureVideoScreen : public CaptureVideoViewController {
 public:
  CaptureVideoScreen(uint64_t captureId, platform::ui::VideoQuality quality, bool frontCamera)
      : id_(captureId), quality_(quality), front_(frontCamera) {}
  void imagePickerDidFinishPickingMedia(platform::ui::ImagePickerController& picker,
                                        const platform::ui::PickedMedia& media) override;
  void imagePickerDidCancel(platform::ui::ImagePickerController& picker) override;
  void imagePickerDidFail(platform::ui::ImagePickerController& picker, const std::string& why) override;

 private:
  uint64_t id_;
  platform::ui::VideoQuality quality_;
  bool front_;
};

}  // namespace device_ui
