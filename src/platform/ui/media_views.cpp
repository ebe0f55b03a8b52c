#include "platform/ui/media_views.h"

#include "platform/camera_device.h"
#include "platform/ui/controls.h"
#include "platform/ui/font.h"

namespace platform::ui {

void ImagePickerController::loadView() {
  ViewController::loadView();
  view().setBackgroundColor(Color::black());
  if (sourceType != ImagePickerSourceType::Camera) return;
  auto addButton = [&](const std::string& title, std::function<void()> action) {
    auto button = std::make_shared<Button>();
    button->setTitle(title);
    button->addTarget([action = std::move(action)](Control&) { action(); }, kEventTouchUpInside);
    view().addSubview(button);
    return button;
  };
  shutter_ = addButton(moviesOnly ? "Record" : "Take Picture", [this] { shoot(); });
  cancel_ = addButton("Cancel", [this] { cancel(); });
  placeButtons();
}

// The shutter and Cancel along the bottom, as the camera screen has them,
// wherever the view was laid out.
void ImagePickerController::placeButtons() {
  Rect b = view().bounds();
  if (shutter_) shutter_->setFrame({b.size.width / 2 - 80, b.size.height - 72, 160, 44});
  if (cancel_) cancel_->setFrame({16, b.size.height - 72, 100, 44});
}

void ImagePickerController::viewDidLayoutSubviews() { placeButtons(); }

void ImagePickerController::takePicture(std::shared_ptr<const Image> image, std::vector<uint8_t> exif) {
  if (delegate) delegate->imagePickerDidFinishPickingMedia(*this, PickedMedia{std::move(image), {}, std::move(exif)});
}

void ImagePickerController::takeMovie(const std::string& fileUrl) {
  if (delegate) delegate->imagePickerDidFinishPickingMedia(*this, PickedMedia{nullptr, fileUrl, {}});
}

bool ImagePickerController::shoot() {
  CameraPosition camera = cameraDevice == ImagePickerCameraDevice::Front ? CameraPosition::Front : CameraPosition::Rear;
  if (moviesOnly) {
    std::optional<std::filesystem::path> movie = CameraDevice::recordMovie(camera);
    if (!movie) return false;
    takeMovie(movie->string());
    return true;
  }
  std::optional<CameraPicture> shot = CameraDevice::takePicture(camera);
  if (!shot) return false;
  takePicture(shot->image, std::move(shot->exif));
  return true;
}

void ImagePickerController::cancel() {
  if (delegate) delegate->imagePickerDidCancel(*this);
}

void MoviePlayerView::draw(Painter& p) const {
  p.drawText({8, 8, bounds().size.width - 16, 20}, url, Font::system(12), Color::gray(), TextAlignment::Left);
}

MoviePlayerController::MoviePlayerController(std::string contentUrl) { setContentUrl(std::move(contentUrl)); }

void MoviePlayerController::setContentUrl(std::string url) {
  url_ = std::move(url);
  view_->url = url_;
}

void MoviePlayerController::finishPlayback(int reason) {
  playing_ = false;
  paused_ = false;
  // A copy: the observer may replace itself.
  if (auto observer = finished_) observer(reason);
}

}  // namespace platform::ui
