#include "platform/ui/media_views.h"

#include "platform/camera_device.h"
#include "platform/ui/controls.h"
#include "platform/ui/font.h"

#include <vector>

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
  auto failed = [this](const std::string& why) {
    if (delegate) delegate->imagePickerDidFail(*this, why);
    return false;
  };
  if (moviesOnly) {
    std::optional<std::filesystem::path> movie = CameraDevice::recordMovie(camera);
    if (!movie) return failed("the camera has no movie");
    takeMovie(movie->string());
    return true;
  }
  std::string why;
  std::optional<CameraPicture> shot = CameraDevice::takePicture(camera, &why);
  if (!shot) return failed(why.empty() ? "the picture could not be read" : why);
  takePicture(shot->image, std::move(shot->exif));
  return true;
}

void ImagePickerController::cancel() {
  if (delegate) delegate->imagePickerDidCancel(*this);
}

void MoviePlayerView::draw(Painter& p) const {
  p.drawText({8, 8, bounds().size.width - 16, 20}, url, Font::system(12), Color::gray(), TextAlignment::Left);
}

MoviePlayerController::MoviePlayerController(std::string contentUrl, Clock* clock) : clock_(clock) {
  setContentUrl(std::move(contentUrl));
}

std::string MoviePlayerController::contentUrl() const {
  std::lock_guard<std::mutex> l(mu_);
  return url_;
}

void MoviePlayerController::setContentUrl(std::string url) {
  std::lock_guard<std::mutex> l(mu_);
  url_ = std::move(url);
  view_->url = url_;
  state_ = kStopped;
  playedNs_ = 0;
  prepared_ = false;
}

void MoviePlayerController::play() {
  std::lock_guard<std::mutex> l(mu_);
  if (state_ == kPlaying) return;
  startedNs_ = clk().monotonicNs();
  state_ = kPlaying;
}

void MoviePlayerController::pause() {
  std::lock_guard<std::mutex> l(mu_);
  if (state_ != kPlaying) return;
  playedNs_ += clk().monotonicNs() - startedNs_;
  state_ = kPaused;
}

void MoviePlayerController::stop() {
  std::lock_guard<std::mutex> l(mu_);
  state_ = kStopped;
  playedNs_ = 0;
}

double MoviePlayerController::currentPlaybackTime() const {
  std::lock_guard<std::mutex> l(mu_);
  uint64_t ns = playedNs_;
  if (state_ == kPlaying) ns += clk().monotonicNs() - startedNs_;
  return double(ns) / 1e9;
}

uint64_t MoviePlayerController::addPlaybackFinishedObserver(std::function<void(int32_t)> observer) {
  std::lock_guard<std::mutex> l(mu_);
  uint64_t token = nextToken_++;
  observers_[token] = std::move(observer);
  return token;
}

void MoviePlayerController::removePlaybackFinishedObserver(uint64_t token) {
  std::lock_guard<std::mutex> l(mu_);
  observers_.erase(token);
}

void MoviePlayerController::finishPlayback(int32_t reason) {
  std::vector<std::function<void(int32_t)>> told;
  {
    std::lock_guard<std::mutex> l(mu_);
    state_ = kStopped;
    for (auto& [k, o] : observers_) told.push_back(o);
  }
  for (auto& o : told) o(reason);
}

bool MoviePlayerController::hasPlaybackFinishedObserver() const {
  std::lock_guard<std::mutex> l(mu_);
  return !observers_.empty();
}

}  // namespace platform::ui
