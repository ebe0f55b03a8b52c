/*
 * Runs the camera screen and the movie player, reporting what comes of each to a delegate or to
 * observers. On the camera screen a button press runs shoot() or cancel(), and what was taken goes
 * to the delegate as one PickedMedia. In the player, the pipeline's callback hands pictures to the
 * view, and draw() fits the latest to the bounds. Pipelines are moved out under the controller's
 * mutex and destroyed after it is released, since their own thread takes it in finished().
 */
#include "platform/ui/media_views.h"

#include "platform/camera_device.h"
#include "platform/ui/controls.h"
#include "platform/ui/font.h"
#include "platform/ui/movie_pipeline.h"

#include <vector>

namespace platform::ui {

// The source type is read only here and must be set before the view loads. A later change to
// moviesOnly alters what shoot() takes but not the button's title.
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
  // In bounds of 480 by 320 the shutter starts at x 480 / 2 - 80 = 160 and y 320 - 72 = 248. Both
  // buttons are null for sources other than the camera, and layout reaches this for those too.
  Rect b = view().bounds();
  if (shutter_) shutter_->setFrame({b.size.width / 2 - 80, b.size.height - 72, 160, 44});
  if (cancel_) cancel_->setFrame({16, b.size.height - 72, 100, 44});
}

void ImagePickerController::viewDidLayoutSubviews() { placeButtons(); }

void ImagePickerController::takePicture(std::shared_ptr<const Image> image, std::vector<uint8_t> exif) {
  // The media is a temporary that lives for this call only, so a delegate that keeps it must copy
  // it.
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
  std::shared_ptr<const Image> picture = this->picture();
  if (!picture || picture->empty()) return;
  // The whole picture, as large as the view takes it, centred.
  Rect b = bounds();
  // A 640 by 360 picture in a 320 by 480 view gives min(0.5, 1.33) = 0.5, so it is drawn 320 by
  // 180 with 150 of black above and below.
  double scale = std::min(b.size.width / picture->width, b.size.height / picture->height);
  double w = picture->width * scale, h = picture->height * scale;
  p.fillRect(b, Color::black());
  p.drawImage({(b.size.width - w) / 2, (b.size.height - h) / 2, w, h}, *picture);
}

void MoviePlayerView::setPicture(std::shared_ptr<const Image> picture) {
  std::lock_guard<std::mutex> l(mu_);
  picture_ = std::move(picture);
}

std::shared_ptr<const Image> MoviePlayerView::picture() const {
  std::lock_guard<std::mutex> l(mu_);
  return picture_;
}

MoviePlayerController::MoviePlayerController(std::string contentUrl, Clock* clock) : clock_(clock) {
  setContentUrl(std::move(contentUrl));
}

// The pipeline is ended here and not left to member destruction, which would first destroy
// shownTime_ and observers_, declared after pipeline_, while its callbacks could still use them.
MoviePlayerController::~MoviePlayerController() {
  std::unique_ptr<MoviePipeline> old;
  {
    std::lock_guard<std::mutex> l(mu_);
    old = takePipelineLocked();
  }
}

std::unique_ptr<MoviePipeline> MoviePlayerController::takePipelineLocked() { return std::move(pipeline_); }

bool MoviePlayerController::openLocked(bool playing) {
  if (clock_ || pipeline_) return true;
  // Each pipeline's events carry the number it was made with, so finished() can tell them from
  // those of a later one.
  uint64_t generation = ++generation_;
  MoviePipeline::Events events;
  events.ended = [this, generation] { finished(generation, kPlaybackEnded, ""); };
  events.failed = [this, generation](const std::string& why) { finished(generation, kPlaybackError, why); };
  pipeline_ = std::make_unique<MoviePipeline>(url_, stallBound_, std::move(events));
  // The callback holds the view by shared pointer but the controller by plain this, so the
  // pipeline must end before the controller does.
  if (pipeline_->start(playing, [this, view = view_](std::shared_ptr<const Image> p, double at) {
        view->setPicture(std::move(p));
        shownTime_ = at;
      }))
    return true;
  state_ = kStopped;
  errors_.push_back(pipeline_->error());
  return false;
}

std::string MoviePlayerController::contentUrl() const {
  std::lock_guard<std::mutex> l(mu_);
  return url_;
}

void MoviePlayerController::setContentUrl(std::string url) {
  std::unique_ptr<MoviePipeline> old;
  {
    std::lock_guard<std::mutex> l(mu_);
    old = takePipelineLocked();
    url_ = std::move(url);
    view_->url = url_;
    state_ = kStopped;
    playedNs_ = 0;
    prepared_ = false;
  }
  // The old pipeline ended first, so that no late picture of it stays.
  old.reset();
  view_->setPicture(nullptr);
  shownTime_ = -1;
}

void MoviePlayerController::prepareToPlay() {
  bool opened;
  {
    std::lock_guard<std::mutex> l(mu_);
    ++prepared_;
    opened = openLocked(false);
  }
  if (!opened) tell(kPlaybackError);
}

void MoviePlayerController::play() {
  std::unique_ptr<MoviePipeline> old;
  bool opened = true;
  {
    std::lock_guard<std::mutex> l(mu_);
    if (state_ == kPlaying) return;
    // A pipeline that reports itself finished is replaced by a new one, while a paused or
    // prerolled one is resumed. The old one is destroyed when play() returns, outside the lock.
    if (pipeline_ && pipeline_->finished()) old = takePipelineLocked();
    startedNs_ = clk().monotonicNs();
    state_ = kPlaying;
    if (pipeline_) pipeline_->setPlaying(true);
    else opened = openLocked(true);
  }
  if (!opened) tell(kPlaybackError);
}

void MoviePlayerController::pause() {
  std::lock_guard<std::mutex> l(mu_);
  if (state_ != kPlaying) return;
  // Adds the run that ends now to the earlier ones: playing from 1 s to 3 s, then from 10 s to
  // 11.5 s, gives 2 + 1.5 = 3.5 s. The state check above keeps a second pause from counting the
  // same run twice.
  playedNs_ += clk().monotonicNs() - startedNs_;
  state_ = kPaused;
  if (pipeline_) pipeline_->setPlaying(false);
}

void MoviePlayerController::stop() {
  std::unique_ptr<MoviePipeline> old;
  {
    std::lock_guard<std::mutex> l(mu_);
    old = takePipelineLocked();
    state_ = kStopped;
    playedNs_ = 0;
  }
  old.reset();
  view_->setPicture(nullptr);
  shownTime_ = -1;
}

double MoviePlayerController::currentPlaybackTime() const {
  std::lock_guard<std::mutex> l(mu_);
  if (!clock_) return pipeline_ && state_ != kStopped ? pipeline_->position() : 0;
  uint64_t ns = playedNs_;
  if (state_ == kPlaying) ns += clk().monotonicNs() - startedNs_;
  return double(ns) / 1e9;
}

std::vector<std::string> MoviePlayerController::errorLog() const {
  std::lock_guard<std::mutex> l(mu_);
  return errors_;
}

// From the pipeline's watch thread: a pipeline already replaced is not
// heard (it is being torn down), the current one stays until the next
// play, stop or URL, since its own thread cannot end it.
void MoviePlayerController::finished(uint64_t generation, int32_t reason, const std::string& why) {
  {
    std::lock_guard<std::mutex> l(mu_);
    // If pipeline 1 was replaced by 2, a late event of 1 fails the comparison; after stop() there
    // is no pipeline, and the null test drops the event.
    if (!pipeline_ || generation != generation_) return;
    state_ = kStopped;
    if (!why.empty()) errors_.push_back(url_ + ": " + why);
  }
  tell(reason);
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
  std::unique_ptr<MoviePipeline> old;
  {
    std::lock_guard<std::mutex> l(mu_);
    old = takePipelineLocked();
    state_ = kStopped;
  }
  old.reset();
  tell(reason);
}

void MoviePlayerController::tell(int32_t reason) {
  std::vector<std::function<void(int32_t)>> told;
  {
    std::lock_guard<std::mutex> l(mu_);
    // The functions are copied so that they run without mu_, which is not recursive: an observer
    // may then remove itself or call play(). One removed after the copy is still called this once.
    for (auto& [k, o] : observers_) told.push_back(o);
  }
  for (auto& o : told) o(reason);
}

bool MoviePlayerController::hasPlaybackFinishedObserver() const {
  std::lock_guard<std::mutex> l(mu_);
  return !observers_.empty();
}

}  // namespace platform::ui
