// The movie view: redirected multimedia played locally over the remote
// desktop. The screen makes the player and the view that carries it; the
// multimedia channel shows, hides, places and clips it.

#include <algorithm>

#include "platform/host_prefs.h"
#include "platform/ui/media_views.h"
#include "sdk/app_delegate.h"
#include "sdk/screen/session_device_requests.h"
#include "sdk/sdk_log.h"
#include "sdk/zox_sdk_settings.h"

namespace ui = platform::ui;

namespace {
constexpr const char* kMovieStallSecondsKey = "settings_movie_stall_seconds";
}  // namespace

void SessionViewController::addQUAVAView() {
  DeviceRequests& r = deviceRequests();
  if (r.movieView) {
    // Made before the screen's view was loaded (the multimedia channel asked
    // for the player first): it joins the screen now, or it is never seen.
    if (sessionInputView_ && !r.movieView->superview()) sessionInputView_->addSubview(r.movieView);
    return;
  }
  auto movie = std::make_shared<ui::View>(ui::Rect{20, 100, 640, 480});
  movie->setBackgroundColor(ui::Color::lightGray());
  movie->setHidden(true);
  movie->setClipsToBounds(true);
  auto player = std::make_shared<ui::MoviePlayerController>(kMovieContentUrl);
  // How long a movie may take to start, or stand still while playing,
  // before it counts as failed: a setting of ours, in seconds.
  int64_t bound = platform::HostPrefs::standard().integer(kMovieStallSecondsKey, 15);
  player->setStallBound(std::chrono::seconds(std::clamp<int64_t>(bound, 1, 600)));
  SDK_LOG(6, "%s: created mvController. mvController=%p. player=%p", __func__, static_cast<void*>(player.get()),
          static_cast<void*>(&player->view()));
  movie->setMask(std::vector<ui::Rect>{movie->bounds()});
  r.mvController = player;
  r.movieView = movie;
  if (sessionInputView_) sessionInputView_->addSubview(movie);
  player->setControlsShown(false);
  ui::View& playerView = player->view();
  playerView.setFrame(movie->bounds());
  playerView.setBackgroundColor(ui::Color::lightGray());
  movie->addSubview(player->viewPtr());
}

void SessionViewController::makeMultimediaOverlay() {
  DeviceRequests& r = deviceRequests();
  if (r.overlay || !platform::HostPrefs::standard().boolean(kMultimediaOverlayKey, false)) return;
  r.overlay = std::make_shared<DiagnosticsViewController>();
  QuavaDiagnostics_setOverlay(r.overlay);
}

void SessionViewController::addMultimediaOverlay() {
  makeMultimediaOverlay();
  DeviceRequests& r = deviceRequests();
  if (!r.overlay || r.overlay->parentView) return;
  ui::View& panel = r.overlay->view();
  // Along the right edge, under the menu's tab; its sub-screens open over
  // the whole screen.
  panel.setFrame({std::max(0.0, view().bounds().size.width - panel.frame().size.width - 8), 60,
                  panel.frame().size.width, panel.frame().size.height});
  r.overlay->parentView = viewPtr();
  view().addSubview(r.overlay->viewPtr());
  SDK_LOG(4, "%s: the multimedia overlay shows", __func__);
}

void SessionViewController::showMovieView() {
  if (device_ && device_->movieView) device_->movieView->setHidden(false);
}

void SessionViewController::hideMovieView() {
  if (device_ && device_->movieView) device_->movieView->setHidden(true);
}

void SessionViewController::setMovieViewPos(const std::vector<double>& ltrb) {
  if (!device_ || !device_->movieView || ltrb.size() < 4) return;
  double l = int(ltrb[0]), t = int(ltrb[1]), r = int(ltrb[2]), b = int(ltrb[3]);
  device_->movieView->setFrame({l, t, r - l, b - t});
  device_->mvController->view().setFrame({0, 0, r - l, b - t});
}

void SessionViewController::setMovieViewClipping(const std::vector<ui::Rect>& rects) {
  // The video shows only inside these rectangles; none shows nothing.
  if (device_ && device_->movieView) device_->movieView->setMask(rects);
}

std::shared_ptr<ui::MoviePlayerController> SessionViewController::movieController() {
  // A screen whose view was never loaded (nothing shown yet) makes its
  // movie view when the multimedia channel first needs it.
  if (!device_ || !device_->mvController) addQUAVAView();
  return device_ ? device_->mvController : nullptr;
}

void SessionViewController::playMovie(const std::string& url) {
  if (!device_ || !device_->mvController) {
    SDK_LOG(2, "Error: showMovieView: controller or player nil. controller=%p",
            static_cast<void*>(device_ ? device_->mvController.get() : nullptr));
    return;
  }
  device_->mvController->setContentUrl(url);
  device_->mvController->play();
}
