// The movie view: redirected multimedia played locally over the remote
// desktop. The screen makes the player and the view that carries it; the
// multimedia channel shows, hides, places and clips it.

#include <map>
#include <mutex>

#include "channels/multimedia/hls/quava_movie_screen.h"
#include "channels/multimedia/quava_log.h"
#include "platform/main_loop.h"
#include "platform/ui/media_views.h"
#include "sdk/app_delegate.h"
#include "sdk/screen/session_device_requests.h"
#include "sdk/sdk_log.h"
#include "sdk/zox_sdk_settings.h"

namespace ui = platform::ui;

void SessionViewController::addQUAVAView() {
  DeviceRequests& r = deviceRequests();
  if (r.movieView) return;
  auto movie = std::make_shared<ui::View>(ui::Rect{20, 100, 640, 480});
  movie->setBackgroundColor(ui::Color::lightGray());
  movie->setHidden(true);
  movie->setClipsToBounds(true);
  auto player = std::make_shared<ui::MoviePlayerController>(kMovieContentUrl);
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

namespace {

// The stream writer's view of the session screen: whichever screen is the
// app delegate's now, its movie view and player, on the main loop.
class SessionMovieScreen final : public QuavaMovieScreen, public MoviePlayer {
 public:
  void runOnMain(std::function<void()> task) override { platform::MainLoop::main().post(std::move(task)); }
  void runOnMainSync(const std::function<void()>& task) override { platform::MainLoop::main().sync(task); }
  std::string contentUrl() override {
    auto c = controller();
    return c ? c->contentUrl() : std::string();
  }
  void setContentUrl(const std::string& url) override {
    if (auto c = controller()) {
      c->setContentUrl(url);
      c->prepareToPlay();
    }
  }
  void play() override {
    if (auto c = controller())
      c->play();
    else
      QuavaTrace("%s: no movie player on screen %p.", "SessionMovieScreen::play", static_cast<void*>(screen()));
  }
  void pause() override {
    if (auto c = controller()) c->pause();
  }
  void stop() override {
    if (auto c = controller()) c->stop();
  }
  void showMovieView() override {
    if (auto* s = screen()) s->showMovieView();
  }
  void hideMovieView() override {
    if (auto* s = screen()) s->hideMovieView();
  }
  void setMovieViewClipping(const std::vector<QuavaMovieRect>& rects) override {
    std::vector<ui::Rect> r;
    for (const auto& q : rects) r.push_back({double(q.x), double(q.y), double(q.width), double(q.height)});
    if (auto* s = screen()) s->setMovieViewClipping(r);
  }
  const MoviePlayer* player() override { return controller() ? this : nullptr; }
  int32_t playbackState() const override {
    auto c = controller();
    return c ? c->playbackState() : 0;
  }
  double currentPlaybackTime() const override {
    auto c = controller();
    return c ? c->currentPlaybackTime() : 0;
  }
  uint64_t addPlaybackFinishedObserver(std::function<void(int32_t)> observer) override {
    auto c = controller();
    if (!c) return 0;
    uint64_t token = c->addPlaybackFinishedObserver(std::move(observer));
    std::lock_guard<std::mutex> l(mu_);
    observed_[token] = c;
    return token;
  }
  void removePlaybackFinishedObserver(uint64_t token) override {
    std::shared_ptr<ui::MoviePlayerController> c;
    {
      std::lock_guard<std::mutex> l(mu_);
      auto it = observed_.find(token);
      if (it == observed_.end()) return;
      c = it->second.lock();
      observed_.erase(it);
    }
    if (c) c->removePlaybackFinishedObserver(token);
  }
  uint32_t videoBitRate() override { return ZoxSdkSettings::sharedInstance().videoBitRate(); }

 private:
  static SessionViewController* screen() {
    return dynamic_cast<SessionViewController*>(ZoxSdkAppDelegate::sharedInstance().sessionViewController());
  }
  static std::shared_ptr<ui::MoviePlayerController> controller() {
    SessionViewController* s = screen();
    return s ? s->movieController() : nullptr;
  }
  std::mutex mu_;
  std::map<uint64_t, std::weak_ptr<ui::MoviePlayerController>> observed_;
};

}  // namespace

void SessionMovieScreen_install() {
  static SessionMovieScreen screen;
  Quava_setMovieScreen(&screen);
}
