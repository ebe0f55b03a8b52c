/*
 * Shows the host's cursor picture in a view and shifts it inside so that the hot spot falls on the
 * view's centre. An image may arrive on any thread; the main loop then changes frame, picture and
 * offset together. The hot spot sits behind a mutex, so a reader on another thread gets a whole
 * point. A status bar change and a move to a window lead to the same turning step.
 */
#include "sdk/screen/mouse_cursor_view.h"

#include <cmath>

#include "platform/device_environment.h"
#include "platform/main_loop.h"
#include "sdk/screen/screen_images.h"

namespace ui = platform::ui;

std::shared_ptr<MouseCursorView> MouseCursorView::initWithFrame(const ui::Rect& frame) {
  auto v = std::make_shared<MouseCursorView>();
  v->init(frame);
  return v;
}

// Runs after make_shared, not in the constructor: weak_from_this is empty until a shared_ptr owns
// the view.
void MouseCursorView::init(const ui::Rect& frame) {
  setFrame(frame);
  setUserInteractionEnabled(false);
  std::weak_ptr<View> weak = weak_from_this();
  observer_ = platform::NotificationCenter::defaultCenter().addObserver(
      platform::kStatusBarOrientationDidChangeNotification, [weak](const platform::Notification&) {
        if (auto self = weak.lock()) static_cast<MouseCursorView&>(*self).statusBarFrameOrOrientationChanged();
      });
  cursorView_ = std::make_shared<ui::ImageView>(ZoxSdkScreenImageNamed("ZoxSdk_cursor.png"));
  cursorView_->setFrame(frame);
  // The image view always takes the image's size: the image is never scaled.
  cursorView_->setContentMode(ui::ContentMode::Center);
  addSubview(cursorView_);
  setHotspot(center());
}

MouseCursorView::~MouseCursorView() {
  if (observer_) platform::NotificationCenter::defaultCenter().removeObserver(observer_);
}

ui::Point MouseCursorView::hotspot() const {
  std::lock_guard<std::mutex> lk(hotspotMu_);
  return hotspot_;
}

void MouseCursorView::setHotspot(ui::Point p) {
  std::lock_guard<std::mutex> lk(hotspotMu_);
  hotspot_ = p;
}

void MouseCursorView::setMouseCursorImage(std::shared_ptr<const platform::Image> image, ui::Point hotSpot) {
  platform::MainLoop& main = platform::MainLoop::main();
  if (!main.isLoopThread()) {
    auto self = std::static_pointer_cast<MouseCursorView>(shared_from_this());
    main.post([self, image, hotSpot] { self->setMouseCursorImage(image, hotSpot); });
    return;
  }
  if (image && !image->empty()) {
    setHotspot(hotSpot);
  } else {
    image = ZoxSdkScreenImageNamed("ZoxSdk_cursor.png");
    setHotspot({image->width / 2.0, image->height / 2.0});
  }
  double w = image->width, h = image->height;
  ui::Point hs = hotspot();
  setFrame({frame().origin, {w, h}});
  // For a 32 by 32 image with hot spot (4, 6) the inner centre becomes (28, 26): the picture
  // starts at (12, 10) and its hot spot lies at (16, 16).
  cursorView_->setFrame({0, 0, w, h});
  cursorView_->setImage(image);
  // The image's hot spot lands on the view's centre.
  cursorView_->setCenter({w - hs.x, h - hs.y});
}

double MouseCursorView::getStatusBarHeight() const {
  platform::DeviceEnvironment& d = platform::DeviceEnvironment::current();
  ui::Rect f = d.statusBarFrame();
  return platform::isLandscape(d.statusBarOrientation()) ? f.size.width : f.size.height;
}

void MouseCursorView::rotateAccordingToStatusBarOrientationAndSupportedOrientations() {
  platform::DeviceEnvironment& d = platform::DeviceEnvironment::current();
  double angle = 0;
  if (d.systemVersionComponent(0) < 8) {
    switch (d.statusBarOrientation()) {
      case platform::InterfaceOrientation::PortraitUpsideDown: angle = M_PI; break;
      case platform::InterfaceOrientation::LandscapeRight: angle = M_PI / 2; break;  // 3
      case platform::InterfaceOrientation::LandscapeLeft: angle = -M_PI / 2; break;  // 4
      default: break;
    }
  }
  // Compared as quarter turns modulo 4, so -1 and 3 count as the same position and the rotation is
  // set on a real change only. From system 8 on the angle stays 0, which turns a rotated view
  // back.
  int turns = int(std::lround(angle / (M_PI / 2)));
  if (((turns % 4) + 4) % 4 != ((quarterTurns() % 4) + 4) % 4) setRotation(angle);
}
