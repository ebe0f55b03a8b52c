#include "platform/ui/test_driver.h"

#include <algorithm>
#include <cmath>

#include "platform/main_loop.h"

namespace platform::ui {

namespace {
template <typename Pred>
View* search(View* v, const Pred& pred) {
  if (!v || v->hidden() || v->alpha() <= 0.01) return nullptr;
  // Top-most first, as a person sees them.
  auto subs = v->subviews();
  for (auto it = subs.rbegin(); it != subs.rend(); ++it)
    if (View* f = search(it->get(), pred)) return f;
  return pred(*v) ? v : nullptr;
}

uint64_t gTouchTime = 0;
}  // namespace

View* TestDriver::findByTag(int tag) const {
  return search(&window_, [tag](View& v) { return v.tag() == tag; });
}

View* TestDriver::findByLabel(const std::string& label) const {
  return search(&window_, [&](View& v) { return v.accessibilityLabel() == label; });
}

View* TestDriver::findShownByLabel(const std::string& label) const {
  return search(&window_, [&](View& v) { return v.accessibilityLabel() == label && isShown(&v); });
}

bool TestDriver::isShown(View* v) const {
  if (!v || !v->isVisible()) return false;
  View* hit = window_.hitTest(centerInWindow(v));
  if (!hit) return false;
  // What takes the touch is v, inside it, what it is part of, or a control
  // beside it in its own container (a tile's button over its caption); any
  // other view there covers it.
  View* common = hit;
  while (common && common != v && !v->isDescendantOf(common)) common = common->superview();
  if (!common) return false;
  if (common == v || common == hit) return true;
  if (common == v->superview() && dynamic_cast<Control*>(hit) != nullptr) return true;
  // A view that takes no touches (a label over a picture) lets them through
  // to what lies beneath it: it is shown when that is drawn below it.
  if (!v->userInteractionEnabled()) {
    auto branch = [common](View* x) {
      while (x->superview() != common) x = x->superview();
      return x;
    };
    View* mine = branch(v);
    View* theirs = branch(hit);
    for (const auto& sub : common->subviews()) {
      if (sub.get() == theirs) return true;  // theirs comes first: drawn beneath
      if (sub.get() == mine) return false;
    }
  }
  return false;
}

View* TestDriver::findByAccessibilityId(const std::string& id) const {
  return search(&window_, [&](View& v) { return v.accessibilityIdentifier() == id; });
}

Point TestDriver::centerInWindow(View* v) const {
  Rect b = v->bounds();
  return v->convertPoint(b.center(), nullptr);
}

void TestDriver::touch(int id, Point p, TouchPhase ph, int tapCount) {
  Touch t;
  t.id = id;
  t.location = p;
  t.phase = ph;
  t.tapCount = tapCount;
  t.timestampMs = clock_ ? clock_->monotonicMs() : ++gTouchTime;
  window_.sendTouches({t});
}

void TestDriver::touches(const std::vector<std::pair<int, Point>>& pts, TouchPhase ph) {
  std::vector<Touch> ts;
  for (auto& [id, p] : pts) {
    Touch t;
    t.id = id;
    t.location = p;
    t.phase = ph;
    t.timestampMs = clock_ ? clock_->monotonicMs() : ++gTouchTime;
    ts.push_back(t);
  }
  window_.sendTouches(ts);
}

void TestDriver::step(uint64_t ms) {
  if (clock_) clock_->advanceMs(ms);
  runPending();
}

void TestDriver::withinTap(uint64_t ms) {
  if (clock_) step(ms);
}

bool TestDriver::tap(View* v, int taps) {
  window_.layoutPass();
  if (!isShown(v)) return false;
  Point p = centerInWindow(v);
  for (int i = 1; i <= taps; ++i) {
    touch(1, p, TouchPhase::Began, i);
    withinTap(30);
    touch(1, p, TouchPhase::Ended, i);
    if (i < taps) withinTap(80);
  }
  runPending();
  return true;
}

void TestDriver::tapAt(Point p, int taps, int fingers) {
  window_.layoutPass();
  if (fingers > 1) {
    std::vector<std::pair<int, Point>> pts;
    for (int f = 0; f < fingers; ++f) pts.push_back({f + 1, {p.x + 20.0 * f, p.y}});
    for (int i = 1; i <= taps; ++i) {
      touches(pts, TouchPhase::Began);
      withinTap(30);
      touches(pts, TouchPhase::Ended);
      if (i < taps) withinTap(80);
    }
    runPending();
    return;
  }
  for (int i = 1; i <= taps; ++i) {
    touch(1, p, TouchPhase::Began, i);
    withinTap(30);
    touch(1, p, TouchPhase::Ended, i);
    if (i < taps) withinTap(80);
  }
  runPending();
}

bool TestDriver::tapRow(TableView& t, IndexPath ip) {
  auto* c = t.cellForRow(ip);
  if (!c) return false;
  t.scrollRectToVisible(c->frame(), false);
  return tap(c);
}

bool TestDriver::tapDetailButton(TableView& t, IndexPath ip) {
  auto* c = t.cellForRow(ip);
  if (!c) return false;
  t.scrollRectToVisible(c->frame(), false);
  Rect r = c->detailButtonRect();
  if (r.size.width <= 0) return false;
  tapAt(c->convertPoint(r.center(), nullptr));
  return true;
}

bool TestDriver::tapBack() {
  auto* nav = dynamic_cast<NavigationController*>(window_.topViewController());
  if (!nav) {
    for (ViewController* vc = window_.topViewController(); vc; vc = vc->visibleChild())
      if ((nav = dynamic_cast<NavigationController*>(vc))) break;
  }
  if (!nav || nav->backButtonTitle().empty()) return false;
  Rect r = nav->navigationBar().backButtonFrame();
  Point p = nav->navigationBar().convertPoint(r.center(), nullptr);
  touch(1, p, TouchPhase::Began);
  touch(1, p, TouchPhase::Ended);
  runPending();
  return true;
}

bool TestDriver::type(View* v, const std::string& text) {
  if (!v) return false;
  if (!v->isFirstResponder()) {
    tap(v);
    if (!v->isFirstResponder() && !v->becomeFirstResponder()) return false;
  }
  auto* input = dynamic_cast<TextInput*>(v);
  if (!input) return false;
  bool all = true;
  for (size_t i = 0; i < text.size();) {
    size_t n = 1;
    while (i + n < text.size() && (static_cast<unsigned char>(text[i + n]) & 0xC0) == 0x80) ++n;
    all = input->insertText(text.substr(i, n)) && all;
    i += n;
  }
  runPending();
  return all;
}

bool TestDriver::pressReturn() {
  bool r = window_.pressKey("Return");
  runPending();
  return r;
}

bool TestDriver::deleteBackward(int count) {
  auto* input = dynamic_cast<TextInput*>(window_.firstResponder());
  if (!input) return false;
  bool all = true;
  for (int i = 0; i < count; ++i) all = input->deleteBackward() && all;
  return all;
}

void TestDriver::pan(View* v, Point from, Point to, int steps, uint64_t stepMs) {
  if (!v) return;
  Point a = v->convertPoint(from, nullptr), b = v->convertPoint(to, nullptr);
  touch(1, a, TouchPhase::Began);
  for (int i = 1; i <= steps; ++i) {
    step(stepMs);
    touch(1, {a.x + (b.x - a.x) * i / steps, a.y + (b.y - a.y) * i / steps}, TouchPhase::Moved);
  }
  touch(1, b, TouchPhase::Ended);
  runPending();
}

void TestDriver::pressAndDrag(View* v, Point from, Point to, uint64_t holdMs, int steps, uint64_t stepMs,
                              uint64_t holdAfterMs) {
  if (!v) return;
  window_.layoutPass();
  Point a = v->convertPoint(from, nullptr), b = v->convertPoint(to, nullptr);
  touch(1, a, TouchPhase::Began);
  for (uint64_t t = 0; t < holdMs; t += 10) step(std::min<uint64_t>(10, holdMs - t));
  for (int i = 1; i <= steps; ++i) {
    step(stepMs);
    touch(1, {a.x + (b.x - a.x) * i / steps, a.y + (b.y - a.y) * i / steps}, TouchPhase::Moved);
  }
  for (uint64_t t = 0; t < holdAfterMs; t += 10) step(std::min<uint64_t>(10, holdAfterMs - t));
  touch(1, b, TouchPhase::Ended);
  runPending();
}

void TestDriver::swipe(View* v, SwipeDirection d, double distance) {
  if (!v) return;
  Point c = v->bounds().center();
  Point e = c;
  if (d & kSwipeRight) e.x += distance;
  if (d & kSwipeLeft) e.x -= distance;
  if (d & kSwipeUp) e.y -= distance;
  if (d & kSwipeDown) e.y += distance;
  Point s{c.x - (e.x - c.x) / 2, c.y - (e.y - c.y) / 2};
  e = {c.x + (e.x - c.x) / 2, c.y + (e.y - c.y) / 2};
  pan(v, s, e, 3, 16);
}

void TestDriver::longPressAt(Point p, uint64_t ms) {
  window_.layoutPass();
  touch(1, p, TouchPhase::Began);
  for (uint64_t t = 0; t < ms; t += 50) step(50);
  touch(1, p, TouchPhase::Ended);
  runPending();
}

void TestDriver::swipeAt(Point c, SwipeDirection d, int fingers, double distance) {
  window_.layoutPass();
  fingers = std::max(fingers, 1);
  Point e = c;
  if (d & kSwipeRight) e.x += distance;
  if (d & kSwipeLeft) e.x -= distance;
  if (d & kSwipeUp) e.y -= distance;
  if (d & kSwipeDown) e.y += distance;
  bool across = (d & (kSwipeUp | kSwipeDown)) != 0;
  auto at = [&](double f) {
    std::vector<std::pair<int, Point>> pts;
    for (int i = 0; i < fingers; ++i) {
      double side = 20.0 * i;
      Point p{c.x + (e.x - c.x) * f, c.y + (e.y - c.y) * f};
      if (across) p.x += side; else p.y += side;
      pts.push_back({i + 1, p});
    }
    return pts;
  };
  const int steps = 3;
  touches(at(0), TouchPhase::Began);
  for (int i = 1; i <= steps; ++i) {
    step(16);
    touches(at(double(i) / steps), TouchPhase::Moved);
  }
  touches(at(1), TouchPhase::Ended);
  runPending();
}

void TestDriver::longPress(View* v, uint64_t ms) {
  if (!v) return;
  Point p = centerInWindow(v);
  touch(1, p, TouchPhase::Began);
  for (uint64_t t = 0; t < ms; t += 50) step(50);
  touch(1, p, TouchPhase::Ended);
  runPending();
}

void TestDriver::pinch(View* v, double startDistance, double endDistance, int steps) {
  if (!v) return;
  Point c = centerInWindow(v);
  auto at = [&](double d) {
    return std::vector<std::pair<int, Point>>{{1, {c.x - d / 2, c.y}}, {2, {c.x + d / 2, c.y}}};
  };
  touches(at(startDistance), TouchPhase::Began);
  for (int i = 1; i <= steps; ++i) {
    step(16);
    touches(at(startDistance + (endDistance - startDistance) * i / steps), TouchPhase::Moved);
  }
  touches(at(endDistance), TouchPhase::Ended);
  runPending();
}

void TestDriver::rotate(View* v, double radians, int steps) {
  if (!v) return;
  Point c = centerInWindow(v);
  double r = 50;
  auto at = [&](double a) {
    return std::vector<std::pair<int, Point>>{{1, {c.x - r * std::cos(a), c.y - r * std::sin(a)}},
                                              {2, {c.x + r * std::cos(a), c.y + r * std::sin(a)}}};
  };
  touches(at(0), TouchPhase::Began);
  for (int i = 1; i <= steps; ++i) {
    step(16);
    touches(at(radians * i / steps), TouchPhase::Moved);
  }
  touches(at(radians), TouchPhase::Ended);
  runPending();
}

void TestDriver::edgePan(RectEdge edge, double distance, int steps) {
  Size s = window_.frame().size;
  Point a{s.width / 2, s.height / 2}, b = a;
  switch (edge) {
    case kEdgeLeft: a.x = 2; b = {2 + distance, a.y}; break;
    case kEdgeRight: a.x = s.width - 2; b = {a.x - distance, a.y}; break;
    case kEdgeTop: a.y = 2; b = {a.x, 2 + distance}; break;
    case kEdgeBottom: a.y = s.height - 2; b = {a.x, a.y - distance}; break;
  }
  pan(&window_, a, b, steps, 16);
}

AlertView* TestDriver::visibleAlert() const {
  auto& a = window_.alerts();
  return a.empty() ? nullptr : a.back();
}

ActionSheet* TestDriver::visibleActionSheet() const {
  auto& s = window_.actionSheets();
  return s.empty() ? nullptr : s.back();
}

bool TestDriver::chooseAlertButton(const std::string& title) {
  AlertView* a = visibleAlert();
  if (!a) return false;
  for (int i = 0; i < a->numberOfButtons(); ++i)
    if (a->buttonTitleAtIndex(i) == title) return chooseAlertButton(i);
  return false;
}

bool TestDriver::chooseAlertButton(int index) {
  AlertView* a = visibleAlert();
  if (!a || index < 0 || index >= a->numberOfButtons()) return false;
  a->pressButton(index);
  runPending();
  return true;
}

bool TestDriver::chooseActionSheetButton(const std::string& title) {
  ActionSheet* s = visibleActionSheet();
  if (!s) return false;
  for (int i = 0; i < s->numberOfButtons(); ++i)
    if (s->buttonTitleAtIndex(i) == title) {
      s->pressButton(i);
      runPending();
      return true;
    }
  return false;
}

void TestDriver::advance(uint64_t ms) {
  // Small steps so that timers fire in order at their own times.
  while (ms > 0) {
    uint64_t d = std::min<uint64_t>(ms, 10);
    step(d);
    ms -= d;
  }
  runPending();
}

void TestDriver::runPending() {
  auto& loop = MainLoop::main();
  for (int i = 0; i < 100 && loop.runPending() > 0; ++i) {
  }
  window_.layoutPass();
}

bool TestDriver::settledOn(const void* screen) {
  uint64_t now = clock().monotonicNs() / 1'000'000;
  if (screen != settling_) {
    settling_ = screen;
    settlingSinceMs_ = now;
  }
  return now - settlingSinceMs_ >= kTransitionMs + kKeyboardAnimationMs;
}

}  // namespace platform::ui
