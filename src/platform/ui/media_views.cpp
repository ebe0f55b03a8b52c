#include "platform/ui/media_views.h"

#include "platform/ui/font.h"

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
