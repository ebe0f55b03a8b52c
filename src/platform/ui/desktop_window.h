#pragma once
// The windowed back end of the view toolkit on a Linux desktop: a Window's
// views shown in a window of the desktop (SDL2, drawn through an OpenGL ES 2
// context over EGL), and the desktop's mouse, wheel and keyboard turned into
// the touches and hardware-key presses the toolkit already dispatches.
//
// - Left button: one finger. Ctrl + left drag: two fingers mirrored about a
//   point just left of where the press began (a pinch: away from it spreads
//   them). Shift + left drag, and the wheel (40 points a notch): two
//   fingers side by side (a two-finger scroll).
// - Characters typed go to Window::pressKey as typed; named keys ("Return",
//   "Backspace", "Tab", "Escape", the arrows, ...) and keys with Ctrl, Alt
//   or the system key by name with their modifier bits.
// - Resizing the window is a size change of the device, and a rotation when
//   the longer side changes.
//
// The main loop stays the one place that waits: a watcher thread sleeps on
// the display connection and posts the event pump to the loop; the views
// are drawn when the loop is about to wait and something may have changed
// (a posted task or one-shot timer ran, an event came, an animation runs, a
// layer such as the session view asked for it). An idle window wakes for
// nothing of its own.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/image.h"
#include "platform/ui/geometry.h"

namespace platform::ui {

class Window;

// A desktop to open windows on: DISPLAY or WAYLAND_DISPLAY is set.
bool desktopDisplayPresent();
// "WxH" with both between 200 and 8192, else nullopt-like {0, 0}.
Size parseWindowSize(const std::string& text);

class DesktopWindow {
 public:
  struct Options {
    Size size{1024, 768};
    std::string title = "PortivoiPad";
  };
  // Shows window (resized to the window's size) on the desktop; null, with
  // the reason in *error, when no window can be opened. Main thread.
  static std::unique_ptr<DesktopWindow> open(Window& window, const Options& options, std::string* error = nullptr);
  ~DesktopWindow();
  DesktopWindow(const DesktopWindow&) = delete;
  DesktopWindow& operator=(const DesktopWindow&) = delete;

  // The one open desktop window, if any. Main thread.
  static DesktopWindow* current();
  // Something that draws on its own (a new session frame) wants the open
  // window, if any, drawn again; any thread.
  static void requestPresent();
  // Draws the views now.
  void present();

  // The user asked to close the window; onClose runs once, on the loop.
  bool closeRequested() const { return closeRequested_; }
  void setOnClose(std::function<void()> f) { onClose_ = std::move(f); }

  // Runs when the loop has nothing more to do after drawing frame N, with
  // the time that frame took (ms): what the window shows has settled.
  void setOnShown(std::function<void(uint64_t frame, double ms)> f) { onShown_ = std::move(f); }

  // The desktop's id of the window (the X11 window), 0 when it has none.
  uint64_t nativeId() const;
  // "gles2" or "software": how the window's surface is drawn.
  const std::string& drawingPath() const { return path_; }
  uint64_t framesPresented() const { return frames_; }
  // Time of the last present (views rendered, uploaded and swapped), ms.
  double lastPresentMs() const { return lastPresentMs_; }
  // The picture last presented, as the views rendered it.
  const Image& lastFrame() const { return frame_; }

  struct Impl;

 private:
  explicit DesktopWindow(Window& window);
  void pump();
  void beforeWait();
  Window& window_;
  std::unique_ptr<Impl> impl_;
  std::string path_;
  Image frame_;
  uint64_t frames_ = 0;
  double lastPresentMs_ = 0;
  bool closeRequested_ = false;
  std::function<void()> onClose_;
  std::function<void(uint64_t, double)> onShown_;
  uint64_t reported_ = 0;
};

}  // namespace platform::ui
