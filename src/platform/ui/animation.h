#pragma once
// Animations are timed changes on the main loop's clock: the block's changes
// take effect at once (the model), the presentation values move from the old
// to the new ones over the duration, and the completion runs on the loop when
// the time is up (finished = false when the animation was removed first).

#include <cstdint>
#include <functional>
#include <optional>

#include "platform/ui/geometry.h"

namespace platform::ui {

class View;

enum AnimationOption : unsigned {
  kAnimationCurveEaseInOut = 0,
  kAnimationCurveLinear = 1u << 0,
  kAnimationBeginFromCurrentState = 1u << 1,
  kAnimationAllowUserInteraction = 1u << 2,
};

class Animator {
 public:
  using Completion = std::function<void(bool finished)>;
  static void animate(double durationS, double delayS, unsigned options, const std::function<void()>& animations,
                      Completion completion = {});
  static void animate(double durationS, const std::function<void()>& animations, Completion completion = {}) {
    animate(durationS, 0, 0, animations, std::move(completion));
  }
  // Runs the block with no animation, even inside another animation block.
  static void performWithoutAnimation(const std::function<void()>& block);

  static bool inAnimationBlock();
  // Called by the view setters while a block runs.
  static void noteFrame(View* v, const Rect& from, const Rect& to);
  static void noteAlpha(View* v, double from, double to);
  static std::optional<Rect> presentedFrame(const View* v);
  static std::optional<double> presentedAlpha(const View* v);
  // Ends every animation of v; their completions get finished = false.
  static void removeAllAnimations(View* v);
  static void viewDestroyed(View* v);
  // Animation groups whose completion has not run yet.
  static size_t runningCount();
};

}  // namespace platform::ui
