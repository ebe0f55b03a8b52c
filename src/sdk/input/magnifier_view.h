#pragma once
// The magnifier loop: a round 100 × 100 view with a light grey ring that
// shows the session's pixels under its centre enlarged 1.5 times the
// session's zoom. The host (the session input view) places it, passes the
// zoom scale and asks it to redraw; the loop only draws. Main thread.

#include <functional>
#include <memory>
#include <optional>

#include "platform/image.h"
#include "platform/ui/gestures.h"
#include "platform/ui/view.h"

// The read-back of a rectangle of the session (y from the top): from the
// session view's renderer when it has presented a frame (an H.264 session's
// surface holds no picture), else from the graphics layer's surface.
std::optional<platform::Image> Magnifier_readSession(platform::ui::View* magnified, int32_t x, int32_t y,
                                                     int32_t width, int32_t height);

class MagnifierView : public platform::ui::View, public platform::ui::GestureRecognizerDelegate {
 public:
  static constexpr double kSize = 100;
  static constexpr double kRingWidth = 3;
  static constexpr double kZoom = 1.5;

  // The frame asked for is ignored: the loop is always 100 × 100.
  explicit MagnifierView(const platform::ui::Rect& ignored = {});
  ~MagnifierView() override;

  platform::ui::View* viewToMagnify() const { return viewToMagnify_; }
  void setViewToMagnify(platform::ui::View* v) { viewToMagnify_ = v; }
  float viewToMagnifyZoomScale() const { return viewToMagnifyZoomScale_; }
  void setViewToMagnifyZoomScale(float z) { viewToMagnifyZoomScale_ = z; }
  // The session screen's getScale (1 until it is set).
  void setScaleSource(std::function<double()> s) { scale_ = std::move(s); }

  // Reads the block under the centre and draws it into the loop's content.
  void drawRect();
  // The host's redraw request.
  void setNeedsDisplay() { drawRect(); }
  void draw(platform::ui::Painter& p) const override;
  void addGestureRecognizers();
  void changeViewSize(platform::ui::GestureRecognizer& r);

  // What the loop shows inside its ring: empty before the first frame,
  // transparent outside the circle.
  const platform::Image& content() const { return content_; }

 private:
  platform::ui::View* viewToMagnify_ = nullptr;
  float viewToMagnifyZoomScale_ = 1.0f;
  std::function<double()> scale_;
  platform::Image content_;
  std::shared_ptr<platform::ui::PinchGestureRecognizer> pinch_;
};

// The block (size × size, RGBA) enlarged by factor about its centre and
// clipped to the inscribed circle, drawn with pixman.
platform::Image Magnifier_enlarge(const platform::Image& block, double factor);
