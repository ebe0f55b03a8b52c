/*
 * Turns the fingers on the view into batches of raw touch records for the host, and some gestures
 * into mouse clicks or a keyboard toggle. fingers_ maps the toolkit's touch identity to a pooled
 * id, the last location and the times; touchesBegan adds to it, touchesMoved updates it, and
 * ending or cancelling returns the ids. Each handler builds one batch and passes it to send with
 * the number of records it expects, and a mismatch clears the tracking. Alongside this,
 * TouchPointsArray follows a lone finger so that touchesEnded can recognise a tap.
 */
#include "sdk/input/gesture_view.h"

#include <cstdio>

#include "base/bytes.h"
#include "channels/mtvc/mtvc.h"
#include "platform/clock.h"
#include "platform/device_environment.h"
#include "platform/ui/scroll.h"
#include "runtime/id_pool.h"
#include "sdk/engine_queues.h"
#include "sdk/feature_flags.h"
#include "sdk/input/session_keyboard_manager.h"
#include "sdk/sdk_log.h"
#include "sdk/zox_sdk_settings.h"

namespace ui = platform::ui;

namespace {

// Batches leave through this table, which GestureView_calls hands out by reference so that the
// function can be replaced. With a null sendRawTouch they are dropped.
GestureViewCalls gCalls{GestureView_sendToChannel};

constexpr uint64_t kRightClickPressMs = 1500;
constexpr uint64_t kTapWindowMs = 1500;
constexpr double kTapBox = 8, kTapDrift = 4;

// Must share its time base with the touches' timestamps, because isStale subtracts one from the
// other.
uint64_t nowMs() { return platform::clock().monotonicMs(); }

}  // namespace

GestureViewCalls& GestureView_calls() { return gCalls; }

// Reads back the layout appendTouchPointData writes; the two must change together. Coordinates are
// signed: an x of -5 travels as 0xFFFB and the cast to int16_t makes it -5 again.
int32_t GestureView_sendToChannel(const uint8_t* records, uint32_t count) {
  std::vector<MtvcTouch> touches(count);
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t* r = records + size_t(i) * kRawTouchRecordSize;
    touches[i].x = int16_t(base::loadLe16(r + 8));
    touches[i].y = int16_t(base::loadLe16(r + 10));
    touches[i].elapsedMs = base::loadLe32(r + 12);
    touches[i].id = base::loadLe16(r + 16);
    touches[i].state = base::loadLe16(r + 18);
  }
  return MTVCSendRawTouch(touches.data(), count);
}

GestureView::GestureView(const ui::Rect& frame) : ui::View(frame) {
  rightButtonClick_ = std::make_shared<ui::LongPressGestureRecognizer>(
      [this](ui::GestureRecognizer& g) { sendRightClick(g); });
  rightButtonClick_->minimumPressDurationMs = kRightClickPressMs;
  rightButtonClick_->numberOfTouchesRequired = 1;
  rightButtonClick_->cancelsTouchesInView = true;
  doubleTap_ = std::make_shared<ui::TapGestureRecognizer>(
      [this](ui::GestureRecognizer& g) { doublePrimaryMouseClick(g); });
  doubleTap_->numberOfTapsRequired = 2;
  threeFingerTap_ = std::make_shared<ui::TapGestureRecognizer>([this](ui::GestureRecognizer& g) {
    if (g.state() == ui::GestureState::Ended) toggleKeyboard();
  });
  threeFingerTap_->numberOfTouchesRequired = 3;
  for (auto& g : std::initializer_list<std::shared_ptr<ui::GestureRecognizer>>{rightButtonClick_, doubleTap_,
                                                                               threeFingerTap_}) {
    g->setDelegate(this);
    // The raw touches are the point of this view: recognisers never hold them back.
    g->cancelsTouchesInView = g == rightButtonClick_;
    addGestureRecognizer(g);
  }
  setHidden(true);
  setUserInteractionEnabled(true);
  IdPool_init();
}

// The recognisers' callbacks hold a bare pointer to this view, so they are detached before it
// goes.
GestureView::~GestureView() {
  for (auto& g : std::initializer_list<ui::GestureRecognizer*>{rightButtonClick_.get(), doubleTap_.get(),
                                                               threeFingerTap_.get()})
    removeGestureRecognizer(g);
}

// Gives the point in the main view's coordinates, or in this view's own without one. The scale
// applies only with the custom resolution switch on and one of the four listed settings: at scale
// 2, (100, 50) becomes (200, 100). A scale of 0 or less is ignored.
ui::Point GestureView::scaled(const ui::Touch& t) const {
  ui::Point p = mainView_ ? mainView_->fromWindow(t.location) : fromWindow(t.location);
  if (ZoxSdkFeatureFlags::sharedInstance().ZoxSdkFeatureFlag_iPadCustomResolution()) {
    uint32_t r = ZoxSdkSettings::sharedInstance().resolution();
    if (r == 1 || r == 5 || r == 6 || r == 7) {
      double s = scale_ ? scale_() : 1.0;
      if (s > 0) p = {p.x * s, p.y * s};
    }
  }
  return p;
}

// startTime + delta is when the finger was last heard of, so this measures its silence. One that
// began at 1000 and last moved 300 ms later turns stale at 1300 + kStaleMs. The signed subtraction
// keeps a start slightly ahead of now from looking like a huge age.
bool GestureView::isStale(const Finger& f, uint64_t now) const {
  return int64_t(now) - int64_t(f.startTime) - f.delta >= int64_t(kStaleMs);
}

// The iterator is invalid afterwards, so a loop must step past the entry before calling this. The
// id can then be given to another finger.
void GestureView::dropFinger(std::map<int, Finger>::iterator it) {
  IdPool_free(it->second.touchId);
  fingers_.erase(it);
}

void GestureView::printDictionary() const {
  for (auto& [key, f] : fingers_)
    SDK_LOG(7, "Location = {%g, %g} id = %ld startTime = %ld deltaTime = %ld", f.location.x, f.location.y,
            long(f.touchId), long(f.startTime), long(f.delta));
}

void GestureView::removeAllTouches() {
  printDictionary();
  for (auto& [key, f] : fingers_) {
    SDK_LOG(7, "releaseTouchIDs : released id %ld", long(f.touchId));
    IdPool_free(f.touchId);
  }
  fingers_.clear();
  printDictionary();
}

// Appends one record: state 0 for a finger that has just landed, 1 for one still down, 2 for one
// lifted or cancelled. An id outside 0 to 20 adds no bytes and returns false, which the caller
// passes on to send.
bool GestureView::appendTouchPointData(std::vector<uint8_t>& batch, int touchId, ui::Point location,
                                       uint16_t state, int64_t deltaMs) {
  if (touchId < 0 || touchId > 20) return false;
  pointToSend_ = location;
  base::ByteWriter w(batch);
  w.le32(kRawTouchRecordSize);
  w.le32(1);
  // The conversion drops the fraction, so 100.7 is sent as 100.
  w.le16(uint16_t(int16_t(location.x)));
  w.le16(uint16_t(int16_t(location.y)));
  w.le32(uint32_t(deltaMs));
  w.le16(uint16_t(touchId));
  w.le16(state);
  w.le16(0);
  return true;
}

// lastAppended is the result of the last record only; when it is false nothing goes out. A failure
// earlier in the batch shows up in the size instead: three fingers with two records do not match.
void GestureView::send(const std::vector<uint8_t>& batch, bool lastAppended, size_t count) {
  if (!lastAppended) return;
  if (batch.size() != count * kRawTouchRecordSize) {
    // Out of step with the host's view of the fingers: start afresh.
    removeAllTouches();
    return;
  }
  if (gCalls.sendRawTouch) gCalls.sendRawTouch(batch.data(), uint32_t(count));
}

void GestureView::endSequence() {
  std::lock_guard<std::mutex> lk(touchInProgressLock);
  NumTouchesInProgress = 0;
  TouchPointsArray.clear();
}

void GestureView::touchesBegan(const std::vector<ui::Touch>& t) {
  uint32_t inProgress;
  {
    std::lock_guard<std::mutex> lk(touchInProgressLock);
    // Counts begin events since the last endSequence, not fingers. Two fingers landing one after
    // the other make it 2, and tap tracking, which needs 1, stops.
    inProgress = ++NumTouchesInProgress;
  }
  RXPSessionInputViewDelegate* screen = mainView_ ? mainView_->delegate() : nullptr;
  bool pad = platform::DeviceEnvironment::current().isPad();
  if (pad && mainView_) {
    SessionKeyboardManager* kb = screen ? screen->keyboardManager() : nullptr;
    ui::ScrollView* s = mainView_->rxpSessionScrollView();
    // Applies only without zoom and with the keyboard hidden. The touch gets no entry in fingers_,
    // so its later moves change nothing there and touchesEnded takes its path for an unknown
    // touch.
    if (s && !(kb && kb->isKeyboardVisible()) && s->zoomScale() == 1.0) {
      ui::Point o = s->contentOffset();
      if (o.x != 0 || o.y != 0) {
        // An unzoomed session scrolled away: the touch only brings it back.
        s->setContentOffset({0, 0}, true);
        return;
      }
    }
  }
  if (!pad && screen && mainView_) screen->fadeInButtonsForRXPSessionInputView(*mainView_);
  TouchPointsArray.clear();
  std::vector<uint8_t> batch;
  bool appended = false;
  uint64_t now = nowMs();
  // The fingers already down come first, each as state 1, because send expects a record for every
  // tracked finger and not just for the new ones.
  for (auto it = fingers_.begin(); it != fingers_.end();) {
    if (isStale(it->second, now)) {
      auto gone = it++;
      dropFinger(gone);
      continue;
    }
    appended = appendTouchPointData(batch, it->second.touchId, it->second.location, 1, it->second.delta);
    ++it;
  }
  size_t extra = 0;
  for (const ui::Touch& touch : t) {
    uint64_t time = touch.timestampMs;
    ui::Point p = scaled(touch);
    SDK_LOG(7, "GestureView Touches Began {%g, %g}", p.x, p.y);
    // Only a single finger that opens the sequence can become a tap; this is its first point,
    // against which getTapLocation measures the others.
    if (t.size() == 1 && inProgress == 1) TouchPointsArray.emplace_back(p, time);
    auto known = fingers_.find(touch.id);
    if (known != fingers_.end()) {
      // The toolkit began a touch it still tracks: the batch cannot match, so
      // the send step starts afresh.
      int64_t delta = int64_t(time) - int64_t(known->second.startTime);
      // The loop above has already written this finger's record. One tracked finger begun again
      // thus gives two records for a count of one, and send clears the tracking.
      if (delta >= 0) {
        appended = appendTouchPointData(batch, known->second.touchId, p, 1, delta);
        ++extra;
      }
      continue;
    }
    int id = IdPool_alloc();
    if (id < 0) {
      // No id left: this finger gets no record and the batch is incomplete.
      appended = false;
      continue;
    }
    fingers_[touch.id] = Finger{id, p, time, 0};
    appended = appendTouchPointData(batch, id, p, 0, 0);
  }
  // The count is taken after the new fingers were added, so it covers held and new ones.
  send(batch, appended, fingers_.size());
  if (!(appended && inProgress == 1)) TouchPointsArray.clear();
}

void GestureView::touchesMoved(const std::vector<ui::Touch>& t) {
  uint32_t inProgress;
  {
    std::lock_guard<std::mutex> lk(touchInProgressLock);
    inProgress = NumTouchesInProgress;
  }
  for (const ui::Touch& touch : t) {
    ui::Point p = scaled(touch);
    auto it = fingers_.find(touch.id);
    if (it != fingers_.end()) {
      int64_t delta = int64_t(touch.timestampMs) - int64_t(it->second.startTime);
      // A touch stamped earlier than its own start cannot give a valid elapsed time, so the finger
      // is forgotten.
      if (delta < 0) {
        dropFinger(it);
      } else {
        it->second.location = p;
        it->second.delta = delta;
      }
    }
    // The array is non-empty only if touchesBegan started a tap candidate, so a move cannot start
    // one.
    if (t.size() == 1 && !TouchPointsArray.empty() && inProgress == 1)
      TouchPointsArray.emplace_back(p, touch.timestampMs);
  }
  std::vector<uint8_t> batch;
  bool appended = false;
  // Fingers that did not move are sent again too, with their last known location and time.
  for (auto& [key, f] : fingers_) appended = appendTouchPointData(batch, f.touchId, f.location, 1, f.delta);
  send(batch, appended, fingers_.size());
  if (fingers_.empty() || !appended) TouchPointsArray.clear();
}

void GestureView::touchesEnded(const std::vector<ui::Touch>& t) {
  uint32_t inProgress;
  {
    std::lock_guard<std::mutex> lk(touchInProgressLock);
    inProgress = NumTouchesInProgress;
  }
  auto inEvent = [&t](int identity) {
    for (const ui::Touch& touch : t)
      if (touch.id == identity) return true;
    return false;
  };
  std::vector<uint8_t> batch;
  bool appended = false;
  uint64_t now = nowMs();
  // Fingers that stay down are written first, as still held; those in this event are left for the
  // loop below, which writes their end.
  for (auto it = fingers_.begin(); it != fingers_.end();) {
    if (inEvent(it->first)) {
      ++it;
      continue;
    }
    if (isStale(it->second, now)) {
      auto gone = it++;
      dropFinger(gone);
      continue;
    }
    appended = appendTouchPointData(batch, it->second.touchId, it->second.location, 1, it->second.delta);
    ++it;
  }
  // Counted before the ending fingers are dropped. With three fingers down and one lifted, left is
  // 2 and the batch needs 2 + 1 = 3 records.
  size_t left = 0;
  for (auto& [key, f] : fingers_) left += inEvent(key) ? 0 : 1;
  for (const ui::Touch& touch : t) {
    ui::Point p = scaled(touch);
    auto it = fingers_.find(touch.id);
    if (it == fingers_.end()) {
      SDK_LOG(7, "touchesEnd : retrieving touch id has failed for location: {%g, %g}", p.x, p.y);
      printDictionary();
      appended = false;
      continue;
    }
    int64_t delta = int64_t(touch.timestampMs) - int64_t(it->second.startTime);
    appended = appendTouchPointData(batch, it->second.touchId, p, 2, delta);
    if (t.size() == 1 && !TouchPointsArray.empty() && inProgress == 1)
      TouchPointsArray.emplace_back(p, touch.timestampMs);
    // The id goes back to the pool only after the finger's last record is written.
    dropFinger(it);
  }
  send(batch, appended, left + t.size());
  if (appended) {
    // Must run before endSequence, which clears the points it looks at. A result of (0, 0) means
    // no tap.
    ui::Point tap = getTapLocation();
    RXPSessionInputViewDelegate* screen = mainView_ ? mainView_->delegate() : nullptr;
    if ((tap.x != 0 || tap.y != 0) && screen) screen->touchToShowKeyboard(tap);
  }
  endSequence();
}

void GestureView::touchesCancelled(const std::vector<ui::Touch>& t) {
  std::vector<uint8_t> batch;
  bool appended = false, anyFound = false;
  for (const ui::Touch& touch : t) {
    ui::Point p = scaled(touch);
    auto it = fingers_.find(touch.id);
    printDictionary();
    if (it == fingers_.end()) {
      appended = false;
      continue;
    }
    anyFound = true;
    int64_t delta = int64_t(touch.timestampMs) - int64_t(it->second.startTime);
    appended = appendTouchPointData(batch, it->second.touchId, p, 2, delta);
    dropFinger(it);
  }
  // A cancel ends the whole sequence, so fingers the event does not name give back their ids as
  // well.
  if (!fingers_.empty()) removeAllTouches();
  if (!anyFound) {
    SDK_LOG(7, "Touches cancelled touches are inavlid");
    removeAllTouches();
  }
  send(batch, appended, t.size());
  endSequence();
}

// Returns the first point of a finger that stayed nearly still, or (0, 0). For points (100, 100),
// (103, 101) and (105, 102) within the time window, the spans are 5 and 2, under 8, and the
// averages lie about 2.7 and 1 from the start, under 4, so the tap is at (100, 100). A point at x
// = 109 would make the span 9 and end it.
ui::Point GestureView::getTapLocation() const {
  if (TouchPointsArray.empty()) return {};
  const TouchData& first = TouchPointsArray.front();
  double minX = first.location.x, maxX = minX, minY = first.location.y, maxY = minY, sumX = 0, sumY = 0;
  for (const TouchData& d : TouchPointsArray) {
    if (d.timestamp > first.timestamp + kTapWindowMs) break;
    minX = std::min(minX, d.location.x), maxX = std::max(maxX, d.location.x);
    minY = std::min(minY, d.location.y), maxY = std::max(maxY, d.location.y);
    sumX += d.location.x, sumY += d.location.y;
  }
  double n = double(TouchPointsArray.size());
  bool still = maxX - minX < kTapBox && maxY - minY < kTapBox &&
               std::abs(sumX / n - first.location.x) < kTapDrift &&
               std::abs(sumY / n - first.location.y) < kTapDrift;
  return still ? first.location : ui::Point{};
}

void GestureView::sendRightClick(ui::GestureRecognizer& r) {
  // Began comes once per press, so holding on does not repeat the click.
  if (r.state() != ui::GestureState::Began || !mainView_) return;
  ui::Point l = r.locationInView(mainView_);
  // The pointer takes y first, then x.
  mousePointer_ = {int16_t(l.y), int16_t(l.x)};
  mainView_->sendMouseEvent(kMouseActionDown, 1, mousePointer_.packed(), 0);
  mainView_->sendMouseEvent(kMouseActionUp, 1, mousePointer_.packed(), 0);
}

void GestureView::doublePrimaryMouseClick(ui::GestureRecognizer& r) {
  if (r.state() != ui::GestureState::Ended || !mainView_) return;
  ui::Point l = r.locationInView(mainView_);
  mousePointer_ = {int16_t(l.y), int16_t(l.x)};
  // The host gets two complete clicks at the same point, since one gesture here stands for both
  // taps.
  for (int i = 0; i < 2; ++i) {
    mainView_->sendMouseEvent(kMouseActionDown, 0, mousePointer_.packed(), 0);
    mainView_->sendMouseEvent(kMouseActionUp, 0, mousePointer_.packed(), 0);
  }
}

// Without a main view, a delegate or a keyboard manager the gesture does nothing.
void GestureView::toggleKeyboard() {
  RXPSessionInputViewDelegate* screen = mainView_ ? mainView_->delegate() : nullptr;
  if (SessionKeyboardManager* kb = screen ? screen->keyboardManager() : nullptr) kb->toggleKeyboard();
}
