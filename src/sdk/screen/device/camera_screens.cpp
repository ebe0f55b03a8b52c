#include "sdk/screen/device/camera_screens.h"

#include <cstdio>
#include <cstdlib>
#include <system_error>

#include "base/ascii.h"
#include "platform/atomic_file.h"
#include "platform/camera_device.h"
#include "platform/host_paths.h"
#include "platform/ui/alert.h"
#include "sdk/mpvc_senders.h"
#include "platform/movie_boxes.h"
#include "sdk/sdk_log.h"
#include "sdk/session_screen.h"

namespace device_ui {

namespace fs = std::filesystem;

namespace {

constexpr uint32_t kPictureTaken = 0x20000, kPictureCancelled = 0x20006, kPictureNotRemoved = 0x20007;
constexpr uint32_t kCaptured = 0x140000, kCaptureCancelled = 0x140006;

fs::path documents() { return platform::HostPaths::documents(); }

uint32_t fileSize(const fs::path& p) {
  std::error_code ec;
  uintmax_t n = fs::file_size(p, ec);
  return ec ? 0 : uint32_t(n);
}

std::string hex(uint64_t id) {
  char b[24];
  std::snprintf(b, sizeof b, "%llx", static_cast<unsigned long long>(id));
  return b;
}

void writeAtomically(const fs::path& p, const std::vector<uint8_t>& bytes) {
  std::string error = platform::writeFileAtomically(p, bytes);
  if (!error.empty()) SDK_LOG(2, "Capture: %s not written: %s", p.filename().c_str(), error.c_str());
}

void dismiss(SessionScreen* screen) {
  if (screen) screen->dismissImagePickerPopover();
}

// The camera gave nothing usable: the picker goes, the user reads why (the
// host hears it from the caller).
void failed(SessionScreen* screen, const char* what, const std::string& why) {
  SDK_LOG(2, "Capture: %s failed: %s", what, why.c_str());
  dismiss(screen);
  platform::ui::AlertView::showUntilDismissed(std::make_shared<platform::ui::AlertView>(
      "Camera", std::string("The ") + what + " could not be taken: " + why + ".", nullptr, "OK"));
}

}  // namespace

platform::Image scaleProportionalToSize(const platform::Image& image, int width, int height) {
  if (image.width <= 0 || image.height <= 0 || width <= 0 || height <= 0) return image.scaled(width, height);
  int w, h;
  if (image.width > image.height) {
    w = int(int64_t(height) * image.width / image.height);
    h = height;
  } else {
    h = int(int64_t(width) * image.height / image.width);
    w = width;
  }
  return image.scaled(std::max(w, 1), std::max(h, 1));
}

// ---------------------------------------------------------------- camera picture

CameraScreen::CameraScreen(std::string pictureId, std::string imageFormat)
    : pictureId_(std::move(pictureId)), imageFormat_(std::move(imageFormat)) {}

uint32_t CameraScreen::getPictureFilename(uint32_t pictureId, std::string* fileName) {
  for (const char* ext : {"JPEG", "PNG"}) {
    fs::path p = documents() / (std::to_string(pictureId) + "." + ext);
    std::error_code ec;
    if (fs::is_regular_file(p, ec)) {
      *fileName = p.string();
      return kPictureTaken;
    }
  }
  return kNoFile;
}

uint32_t CameraScreen::getPictureState(uint32_t pictureId, int32_t* state, int32_t* size) {
  std::string name;
  if (getPictureFilename(pictureId, &name) != kPictureTaken) return kNoFile;
  *state = 1;
  *size = int32_t(fileSize(name));
  SDK_LOG(4, "File is if size %llu", static_cast<unsigned long long>(*size));
  return kPictureTaken;
}

void CameraScreen::removePicture(uint32_t pictureId) {
  std::string name;
  uint32_t status = kPictureNotRemoved;
  std::error_code ec;
  if (getPictureFilename(pictureId, &name) == kPictureTaken && fs::remove(name, ec) && !ec) status = 0;
  MPVCPostCameraPictureRemoved(status, pictureId);
}

void CameraScreen::imagePickerDidCancel(platform::ui::ImagePickerController&) {
  dismiss(delegate);
  MPVCPostCameraPictureTaken(kPictureCancelled, uint32_t(std::strtoul(pictureId_.c_str(), nullptr, 10)), 0, 0, nullptr);
}

void CameraScreen::imagePickerDidFail(platform::ui::ImagePickerController&, const std::string& why) {
  failed(delegate, "picture", why);
  MPVCPostCameraPictureTaken(kNoFile, uint32_t(std::strtoul(pictureId_.c_str(), nullptr, 10)), 0, 0, nullptr);
}

void CameraScreen::imagePickerDidFinishPickingMedia(platform::ui::ImagePickerController&,
                                                    const platform::ui::PickedMedia& media) {
  uint32_t id = uint32_t(std::strtoul(pictureId_.c_str(), nullptr, 10));
  std::shared_ptr<const platform::Image> image = media.image;
  bool jpeg = base::equalsIgnoringCase(imageFormat_, "JPEG");
  fs::path file = documents() / (pictureId_ + "." + (jpeg ? "JPEG" : "PNG"));
  if (image) writeAtomically(file, jpeg ? image->encodeJpeg(100) : image->encodePng());
  dismiss(delegate);
  int32_t state = 0, size = 0;
  getPictureState(id, &state, &size);
  MPVCPostCameraPictureTaken(kPictureTaken, id, jpeg ? 1 : 2, uint32_t(size), file.c_str());
}

// ---------------------------------------------------------------- captured picture

void CapturePictureScreen::imagePickerDidCancel(platform::ui::ImagePickerController&) {
  dismiss(delegate);
  MPVCPostPictureCaptured(kCaptureCancelled, r_.captureId, 0, 0, 0, 0, 0, nullptr, nullptr, nullptr);
}

void CapturePictureScreen::imagePickerDidFail(platform::ui::ImagePickerController&, const std::string& why) {
  failed(delegate, "picture", why);
  MPVCPostPictureCaptured(kCaptureCancelled, r_.captureId, 0, 0, 0, 0, 0, nullptr, nullptr, nullptr);
}

void CapturePictureScreen::imagePickerDidFinishPickingMedia(platform::ui::ImagePickerController&,
                                                            const platform::ui::PickedMedia& media) {
  std::shared_ptr<const platform::Image> picked = media.image;
  platform::Image picture = picked ? *picked : platform::Image();
  if (r_.desiredWidth != 0 && r_.desiredHeight != 0)
    picture = scaleProportionalToSize(picture, r_.desiredWidth, r_.desiredHeight);
  if (r_.quality < 1 || r_.quality > 94) r_.quality = 100;
  bool jpeg = r_.encoding == 1;
  const char* ext = jpeg ? "jpeg" : "png";
  std::string id = hex(r_.captureId);
  std::string pictureName = id + "." + ext;
  // A JPEG keeps the camera's EXIF block; PNG has no place for it here.
  writeAtomically(documents() / pictureName,
                  jpeg ? platform::jpegWithExif(picture.encodeJpeg(r_.quality), media.exif) : picture.encodePng());
  uint32_t pictureSize = fileSize(documents() / pictureName);
  MobileDevice_recordCaptureFile(r_.captureId, pictureName);

  int tw = 0, th = 0;
  switch (r_.thumbnailType) {
    case 1: case 4: tw = th = 300; break;
    case 2: tw = th = 100; break;
    case 3: tw = th = 200; break;
    case 5: tw = r_.thumbnailWidth, th = r_.thumbnailHeight; break;
    default: break;
  }
  std::string thumbName = id + "_thumbnail." + ext;
  uint32_t thumbSize = 0;
  if (r_.thumbnailType != 0) {
    platform::Image thumb = scaleProportionalToSize(picture, tw, th);
    writeAtomically(documents() / thumbName, jpeg ? thumb.encodeJpeg(100) : thumb.encodePng());
    thumbSize = fileSize(documents() / thumbName);
    MobileDevice_recordCaptureFile(r_.captureId, thumbName);
  }

  // Each value as the camera's EXIF gives it, "(null)" where it has none;
  // the image size falls back to the picture's own.
  platform::ExifValues exif = platform::readExifValues(media.exif);
  auto value = [&](const char* key) {
    const std::string* v = exif.find(key);
    return v ? *v : std::string("(null)");
  };
  const std::string* w = exif.find("PixelXDimension");
  const std::string* h = exif.find("PixelYDimension");
  std::string text = "File name       : " + pictureName + "\r\n";
  text += "File size       : " + std::to_string(pictureSize) + " Bytes\r\n";
  text += std::string("MIME type       : image/") + ext + "\r\n";
  text += "Image size      : " + (w ? *w : std::to_string(picture.width)) + " x " +
          (h ? *h : std::to_string(picture.height)) + "\r\n";
  text += "Camera make     : " + value("Make") + "\r\n";
  text += "Camera model    : " + value("Model") + "\r\n";
  text += "Image timestamp : " + value("DateTimeOriginal") + "\r\n";
  text += "Exposure time   : " + value("ExposureTime") + "\r\n";
  text += "Aperture        : " + value("ApertureValue") + "\r\n";
  text += "Focal length    : " + value("FocalLength") + " mm (35 mm equivalent: " + value("FocalLenIn35mmFilm") +
          " mm)\r\n";
  text += "Flash           : " + value("Flash") + "\r\n";
  text += std::string("Thumbnail       : image/") + ext + " " + std::to_string(thumbSize) + " Bytes\r\n";
  for (const std::string& iso : exif.isoSpeedRatings) text += "ISO speed       : " + iso + "\r\n";
  std::string metaName = id + "_metadata.txt";
  writeAtomically(documents() / metaName, std::vector<uint8_t>(text.begin(), text.end()));
  MobileDevice_recordCaptureFile(r_.captureId, metaName);

  std::string hostPicture = std::string(kHostStorage) + "/" + pictureName;
  std::string hostThumb = std::string(kHostStorage) + "/" + thumbName;
  std::string hostMeta = std::string(kHostStorage) + "/" + metaName;
  MPVCPostPictureCaptured(kCaptured, r_.captureId, pictureSize, uint16_t(r_.quality), r_.frontCamera ? 1 : 0,
                          uint32_t(picture.width), uint32_t(picture.height), hostPicture.c_str(),
                          r_.thumbnailType != 0 ? hostThumb.c_str() : nullptr, hostMeta.c_str());
  dismiss(delegate);
}

// ---------------------------------------------------------------- captured video

void CaptureVideoScreen::imagePickerDidCancel(platform::ui::ImagePickerController&) {
  dismiss(delegate);
  MPVCPostVideoCaptured(kCaptureCancelled, id_, 0, 0, 0, 0, 0, 0, nullptr);
}

void CaptureVideoScreen::imagePickerDidFail(platform::ui::ImagePickerController&, const std::string& why) {
  failed(delegate, "video", why);
  MPVCPostVideoCaptured(kCaptureCancelled, id_, 0, 0, 0, 0, 0, 0, nullptr);
}

void CaptureVideoScreen::imagePickerDidFinishPickingMedia(platform::ui::ImagePickerController&,
                                                          const platform::ui::PickedMedia& media) {
  std::string source = media.movieUrl;
  if (source.rfind("file://", 0) == 0) source = source.substr(7);
  std::string name = hex(id_) + ".mp4";
  fs::path file = documents() / name;
  std::error_code ec;
  fs::copy_file(source, file, fs::copy_options::overwrite_existing, ec);
  if (ec) SDK_LOG(2, "Capture: the movie was not stored: %s", ec.message().c_str());
  uint32_t size = fileSize(file);
  MobileDevice_recordCaptureFile(id_, name);
  std::string error;
  auto facts = platform::readMovieFile(file, &error);
  if (!facts) SDK_LOG(2, "Capture: the movie's boxes: %s", error.c_str());
  std::string host = std::string(kHostStorage) + "/" + name;
  MPVCPostVideoCaptured(kCaptured, id_, size, uint16_t(quality_), front_ ? 1 : 0, facts ? facts->width : 0,
                        facts ? facts->height : 0, facts ? uint32_t(facts->seconds()) : 0, host.c_str());
  dismiss(delegate);
}

}  // namespace device_ui
