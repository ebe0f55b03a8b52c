#include "platform/ui/media_views.h"

#include "platform/ui/font.h"

#include <vector>

namespace platform::ui {

void ImagePickerController::loadView() {
  ViewController::loadView();
  view().setBackgroundColor(Color::black());
}

void ImagePickerController::takePicture(std::shared_ptr<const Image> image) {
  if (delegate) delegate->imagePickerDidFinishPickingMedia(*this, PickedMedia{std::move(image), {}});
}

void ImagePickerController::takeMovie(const std::string& fileUrl) {
  if (delegate) delegate->imagePickerDidFinishPickingMedia(*this, PickedMedia{nullptr, fileUrl});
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
