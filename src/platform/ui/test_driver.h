#pragma once
// Drives a window as a person would: finds views, taps, types, swipes,
// chooses alert buttons, and moves a ManualClock on, running what became
// due on the main loop.

#include <optional>
#include <string>

#include "platform/clock.h"
#include "platform/ui/alert.h"
#include "platform/ui/gestures.h"
#include "platform/ui/scroll.h"

namespace platform::ui {

class TestDriver {
 public:
  // Without a clock, advance() only runs what is pending.
  explicit TestDriver(Window& window, ManualClock* clock = nullptr) : window_(window), clock_(clock) {}

  // Search the visible tree (alerts and presented layers included), top
  // layer first; null when nothing matches.
  View* findByTag(int tag) const;
  View* findByLabel(const std::string& label) const;
  // The first match a person can see: visible and not covered (a touch at
  // its centre reaches it, a view inside it or the view it is part of).
  View* findShownByLabel(const std::string& label) const;
  bool isShown(View* v) const;
  View* findByAccessibilityId(const std::string& id) const;
  template <typename T>
  T* findByLabelAs(const std::string& label) const { return dynamic_cast<T*>(findByLabel(label)); }
  template <typename T>
  T* findByTagAs(int tag) const { return dynamic_cast<T*>(findByTag(tag)); }

  // A tap through the window's touch path at the view's centre (gesture
  // recognisers, then the view). False for a hidden or covered view.
  bool tap(View* v, int taps = 1);
  bool tapLabel(const std::string& label) { return tap(findByLabel(label)); }
  // A tap at a window point, whatever is there; more fingers land side by
  // side, 20 points apart, from that point to the right.
  void tapAt(Point windowPoint, int taps = 1, int fingers = 1);
  bool tapRow(TableView& t, IndexPath ip);
  // A finger on the row's drawn detail button; NO when it draws none.
  bool tapDetailButton(TableView& t, IndexPath ip);
  bool tapItem(BarButtonItem& item) { return item.tap(); }
  bool tapBack();
  // Makes the view first responder (tapping it) and types each character
  // as a key press; false when a character was refused.
  bool type(View* v, const std::string& text);
  bool pressReturn();
  bool deleteBackward(int count = 1);
  // Touch sequences at the view, moving the clock between steps.
  void swipe(View* v, SwipeDirection d, double distance = 120);
  void pan(View* v, Point from, Point to, int steps = 5, uint64_t stepMs = 16);
  void longPress(View* v, uint64_t ms = 600);
  // A finger held still for holdMs at from, then moved to `to` in steps
  // (stepMs apart), held there holdAfterMs and lifted.
  void pressAndDrag(View* v, Point from, Point to, uint64_t holdMs, int steps = 5, uint64_t stepMs = 16,
                    uint64_t holdAfterMs = 0);
  // The same at a window point, whatever is there; more fingers of a swipe
  // go side by side, 20 points apart, across the direction of travel.
  void longPressAt(Point windowPoint, uint64_t ms = 600);
  void swipeAt(Point windowPoint, SwipeDirection d, int fingers = 1, double distance = 120);
  void pinch(View* v, double startDistance, double endDistance, int steps = 5);
  void rotate(View* v, double radians, int steps = 5);
  void edgePan(RectEdge edge, double distance, int steps = 5);

  AlertView* visibleAlert() const;
  ActionSheet* visibleActionSheet() const;
  // Presses the button of the top alert by title; false when none matches.
  bool chooseAlertButton(const std::string& title);
  bool chooseAlertButton(int index);
  bool chooseActionSheetButton(const std::string& title);

  // Moves the clock on (when there is one) in small steps and runs what
  // became due on the main loop.
  void advance(uint64_t ms);
  void runPending();
  Window& window() { return window_; }

  // True once screen has been the one asked about for a sheet's transition
  // and the keyboard's animation on the clock (when a person starts to
  // type); asking about another screen starts the wait again.
  bool settledOn(const void* screen);

 private:
  Point centerInWindow(View* v) const;
  void touch(int id, Point p, TouchPhase ph, int tapCount = 1);
  void touches(const std::vector<std::pair<int, Point>>& pts, TouchPhase ph);
  void step(uint64_t ms);
  // The hold of a tap and the pause between its taps: on the manual clock
  // the time passes and what falls due runs. On the real one nothing runs
  // meanwhile: the loop's timers go by the wall clock, and on a busy machine
  // what was pending could keep the finger down past a long press's delay,
  // turning the tap into a press.
  void withinTap(uint64_t ms);
  Window& window_;
  ManualClock* clock_;
  const void* settling_ = nullptr;
  uint64_t settlingSinceMs_ = 0;
};

}  // namespace platform::ui
