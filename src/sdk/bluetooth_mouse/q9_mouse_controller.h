#pragma once
// The process's one Bluetooth mouse controller: the cursor view over the
// session, the mouse object while the user allows the mouse, the session's
// cursor image, the indicator, and the conversions between the cursor and
// the session. It is the session input's BluetoothCursor and the graphics
// layer's MouseCursorController, and stands behind the SDK's mouse hooks
// (install()). Main thread, except the cursor image, which comes from any.

#include <atomic>
#include <cstdint>
#include <memory>

#include "graphics/cursor.h"
#include "platform/image.h"
#include "sdk/input/session_input_view.h"

class MouseCursorView;
class Q9Mouse;

class MouseIndicatorDelegate {
 public:
  virtual ~MouseIndicatorDelegate() = default;
  virtual void shouldEnableMouseIndicator(bool enable) = 0;
};

class Q9MouseController : public BluetoothCursor, public MouseCursorController {
 public:
  static Q9MouseController& sharedQ9MouseController();
  // Installs the controller behind the SDK's mouse hooks, as the session
  // input's Bluetooth cursor and the graphics layer's cursor controller.
  static void install();

  void initQ9Mouse();
  void reAddQ9MouseView();
  static bool isQ9MouseSettingsEnabled();
  void cleanUpQ9Mouse();
  void hideMouseCursor();
  void showMouseCursor();
  void showMouseIndicator(bool enable);
  // Non-owning; null: the application delegate's relay.
  void setIndicatorDelegate(MouseIndicatorDelegate* d) { indicatorDelegate_ = d; }
  // Any thread; applied on the main loop. Without the server-side cursor
  // (or an image) the built-in cursor shows.
  void setMouseCursorImage(std::shared_ptr<const platform::Image> image, float hotSpotX, float hotSpotY);
  void setShowServerSideCursor(bool on) { useServerSideCursor_ = on; }
  static void GetCurrentSessionWidth(int32_t* width, int32_t* height, int32_t* extWidth, int32_t* extHeight);

  // BluetoothCursor.
  Point getCursorPos() override;
  void updateCursorPos(platform::ui::Point delta) override;
  // MouseCursorController: the engine's cursor shapes.
  void setMouseCursorImage(const CursorImage& image, float hotSpotX, float hotSpotY) override;

  Q9Mouse* q9Mouse() const { return q9Mouse_.get(); }
  MouseCursorView* mouseView() const { return mouseView_.get(); }
  bool isMouseConnected() const;

 private:
  Q9MouseController();
  std::shared_ptr<MouseCursorView> mouseView_;
  std::unique_ptr<Q9Mouse> q9Mouse_;
  MouseIndicatorDelegate* indicatorDelegate_ = nullptr;
  std::atomic<bool> useServerSideCursor_{true};
};
