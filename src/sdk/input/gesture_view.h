#pragma once
// The multi-touch capture view: laid over the session input view while the
// session's multi-touch channel is active, it tracks every finger with a
// small id from the engine's touch-id pool and sends each touch change as a
// batch of 22-byte raw touch records. Its own recognisers give a right click
// (long press), a double click and the soft keyboard (three-finger tap); a
// still one-finger tap is reported to the session screen. Main thread.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/ui/gestures.h"
#include "platform/ui/view.h"
#include "sdk/input/session_input_view.h"

// One sampled position of a one-finger touch, for the tap test.
struct TouchData {
  TouchData(platform::ui::Point l, uint64_t t) : location(l), timestamp(t) {}
  platform::ui::Point location;
  uint64_t timestamp = 0;  // milliseconds
};

// Where batches go: records of 22 bytes each, count beside them. The
// default hands them to the multi-touch channel (MTVCSendRawTouch).
struct GestureViewCalls {
  int32_t (*sendRawTouch)(const uint8_t* records, uint32_t count);
};
GestureViewCalls& GestureView_calls();
int32_t GestureView_sendToChannel(const uint8_t* records, uint32_t count);

constexpr size_t kRawTouchRecordSize = 22;

class GestureView : public platform::ui::View, public platform::ui::GestureRecognizerDelegate {
 public:
  explicit GestureView(const platform::ui::Rect& frame);
  ~GestureView() override;

  void switchToMultiTouchMode() { setHidden(false); }
  void rotateViewWithOtherResolution(const platform::ui::Rect& screenBounds) { setFrame(screenBounds); }
  void setMainView(RXPSessionInputView* v) { mainView_ = v; }
  RXPSessionInputView* mainView() const { return mainView_; }
  // The session screen's factor from view points to surface pixels (its
  // getScale); 1 until the screen sets it.
  void setScaleSource(std::function<double()> s) { scale_ = std::move(s); }

  // Frees every tracked finger's id and forgets them.
  void removeAllTouches();

  void touchesBegan(const std::vector<platform::ui::Touch>& t) override;
  void touchesMoved(const std::vector<platform::ui::Touch>& t) override;
  void touchesEnded(const std::vector<platform::ui::Touch>& t) override;
  void touchesCancelled(const std::vector<platform::ui::Touch>& t) override;

  // Appends one record; false (nothing appended) for an id outside 0..20.
  bool appendTouchPointData(std::vector<uint8_t>& batch, int touchId, platform::ui::Point location,
                            uint16_t state, int64_t deltaMs);
  // The tap test over the sampled positions: the first point, or (0, 0).
  platform::ui::Point getTapLocation() const;

  // Recogniser actions.
  void sendRightClick(platform::ui::GestureRecognizer& r);
  void doublePrimaryMouseClick(platform::ui::GestureRecognizer& r);
  void toggleKeyboard();

  size_t trackedFingers() const { return fingers_.size(); }
  Point mousePointer() const { return mousePointer_; }
  platform::ui::Point pointToSend() const { return pointToSend_; }

  static constexpr uint64_t kStaleMs = 200;

 private:
  // A tracked finger, keyed by the toolkit's touch identity (two fingers at
  // one point are still two fingers).
  struct Finger {
    int touchId = 0;
    platform::ui::Point location;
    uint64_t startTime = 0;
    int64_t delta = 0;
  };
  platform::ui::Point scaled(const platform::ui::Touch& t) const;
  bool isStale(const Finger& f, uint64_t now) const;
  void dropFinger(std::map<int, Finger>::iterator it);
  void send(const std::vector<uint8_t>& batch, bool lastAppended, size_t count);
  void printDictionary() const;
  void endSequence();

  RXPSessionInputView* mainView_ = nullptr;
  std::function<double()> scale_;
  Point mousePointer_;
  platform::ui::Point pointToSend_;
  std::map<int, Finger> fingers_;
  std::vector<TouchData> TouchPointsArray;
  std::shared_ptr<platform::ui::LongPressGestureRecognizer> rightButtonClick_;
  std::shared_ptr<platform::ui::TapGestureRecognizer> doubleTap_, threeFingerTap_;
  uint32_t NumTouchesInProgress = 0;
  std::mutex touchInProgressLock;
};
