#pragma once
// The remote mouse cursor of the Bluetooth mouse pointer: the host's cursor
// image placed so that its hot spot lies at the view's centre, so whoever
// moves the cursor puts the view's centre on the pointer. On systems before
// 8 it turns with the status bar. Main thread, except the image call.

#include <memory>
#include <mutex>

#include "platform/image.h"
#include "platform/notification_center.h"
#include "platform/ui/controls.h"

class MouseCursorView : public platform::ui::View {
 public:
  static std::shared_ptr<MouseCursorView> initWithFrame(const platform::ui::Rect& frame);
  MouseCursorView() = default;
  ~MouseCursorView() override;

  // Any thread: off the main thread the call is sent on to the main loop.
  // Without an image the default cursor with its centre as hot spot.
  void setMouseCursorImage(std::shared_ptr<const platform::Image> image, platform::ui::Point hotSpot);
  void rotateAccordingToStatusBarOrientationAndSupportedOrientations();
  void statusBarFrameOrOrientationChanged() { rotateAccordingToStatusBarOrientationAndSupportedOrientations(); }
  double getStatusBarHeight() const;

  platform::ui::Point hotspot() const;
  void setHotspot(platform::ui::Point p);
  platform::ui::Color color() const { return color_; }
  void setColor(platform::ui::Color c) { color_ = c; }
  platform::ui::ImageView& cursorView() { return *cursorView_; }

 protected:
  void didMoveToWindow() override { rotateAccordingToStatusBarOrientationAndSupportedOrientations(); }

 private:
  void init(const platform::ui::Rect& frame);
  std::shared_ptr<platform::ui::ImageView> cursorView_;
  platform::ui::Color color_ = platform::ui::Color::black();
  mutable std::mutex hotspotMu_;
  platform::ui::Point hotspot_;
  platform::NotificationCenter::Token observer_ = 0;
};
