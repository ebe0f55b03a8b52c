#pragma once
// The windowed back end of the view toolkit on a Linux desktop: a Window's
// views shown in a window of the desktop (SDL2, drawn through an OpenGL ES 2
// context over EGL), and the desktop's mouse, wheel and keyboard turned into
// the touches and hardware-key presses the toolkit already dispatches.
//
// - While a session screen takes the desktop's input (setInputTarget), the
//   keys reach it as PC scan codes and the pointer over the host's screen as
//   a mouse (motion, every button, the wheel); elsewhere as below.
// - Left button: one finger. Ctrl + left drag: two fingers mirrored about a
//   point just left of where the press began (a pinch: away from it spreads
//   them). Shift + left drag, and the wheel (40 points a notch): two
//   fingers side by side (a two-finger scroll).
// - Characters typed go to Window::pressKey as typed; named keys ("Return",
//   "Backspace", "Tab", "Escape", the arrows, ...) and keys with Ctrl, Alt
//   or the system key by name with their modifier bits.
// - The desktop's scale (Xft.dpi over 96) is the device screen's: the window
//   has that many pixels to a point, the views (their text too) are drawn
//   at it, and the pointer's pixels are points through it.
// - Resizing the window is a size change of the device's screen, which the
//   screens take as a turn (Window::setScreenSize): each lays out again, and
//   a session that fits the screen asks the host for the new size.
//
// The main loop stays the one place that waits: it watches the display
// connection and runs the event pump, also inside a nested wait (an alert's,
// a sign-in form's), so that no handler blocks later input; the views
// are drawn when the loop is about to wait and something may have changed
// (a posted task or one-shot timer ran, an event came, an animation runs, a
// layer such as the session view asked for it). An idle window wakes for
// nothing of its own.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/image.h"
#include "platform/ui/geometry.h"

union SDL_Event;

namespace platform::ui {

class Window;
class View;

// A screen that takes the desktop's keyboard and mouse as a PC's (a
// session's). Main thread.
class DesktopInputTarget {
 public:
  virtual ~DesktopInputTarget() = default;
  // The view whose area the pointer drives as a mouse; null for none.
  virtual View* mouseArea() = 0;
  // Whether keys go to the target now (no toolkit form over it).
  virtual bool takesKeys() = 0;
  // One PC key by its USB HID usage (the desktop's scan code), pressed
  // (again while it repeats) or released.
  virtual void key(int usbUsage, bool release) = 0;
  // The same with what the desktop's layout makes of the key: its text as
  // typed (Shift, AltGr and a dead key before it applied), else the key's
  // own symbol; kNoCharacter for a key that gives none (a dead key), 0 when
  // not known. base: the key's symbol without modifiers (0 when none).
  static constexpr char32_t kNoCharacter = 0xFFFFFFFF;
  virtual void keyWithCharacter(int usbUsage, bool release, char32_t character, char32_t base) {
    (void)character, (void)base;
    key(usbUsage, release);
  }
  // Text the desktop's input method committed that no press of its own
  // brought (a composition's end, a code typed in hex), UTF-8.
  virtual void committed(const std::string& text) { (void)text; }
  enum class Mouse { Move, Down, Up, Wheel, HorizontalWheel };
  // at: the centre of the desktop's pixel under the pointer, in mouseArea's
  // coordinates; button 0 left, 1 right, 2 middle; delta:
  // wheel notches (up and right positive).
  virtual void mouse(Mouse kind, Point at, int button, int delta) = 0;
};

// The PC set-1 scan codes of a key by its USB HID usage (the desktop's
// scan code), make (release false) or break; empty for a key a PC has not.
std::vector<uint8_t> pcScanCodes(int usbUsage, bool release);

// An X connection (an Xlib Display) opened beside the window's, such as the
// web engine's toolkit's: its loss is the display's end as the window's own
// connection's is (the window closes, the program exits with 9), not the
// end of the process in the toolkit's handler.
void watchDisplayConnection(void* xlibDisplay);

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

  // The screen that takes the keyboard and mouse, null for the toolkit's
  // own handling. Main thread.
  static void setInputTarget(DesktopInputTarget* target);
  // The pointer's shape while a target has the mouse: the host's cursor
  // (hot spot in its pixels); null for the desktop's arrow. Main thread.
  static void setPointerImage(const Image* image, double hotX, double hotY);
  static DesktopInputTarget* inputTarget();
  // Grabs the desktop's keyboard (Alt+Tab and the like go to the target)
  // while the window has focus and a target takes keys.
  static void setGrabKeyboard(bool grab);

  // The user asked to close the window; onClose runs once, on the loop.
  bool closeRequested() const { return closeRequested_; }
  // The display's connection went (its server, or our client killed on
  // it): the window is closed, and nothing is drawn or read any more.
  bool connectionLost() const;
  void setOnClose(std::function<void()> f) { onClose_ = std::move(f); }

  // Runs when the loop has nothing more to do after drawing frame N, with
  // the time that frame took (ms): what the window shows has settled.
  void setOnShown(std::function<void(uint64_t frame, double ms)> f) { onShown_ = std::move(f); }
  // Runs once, when the loop next has nothing to do with nothing left to
  // draw, with the number of the frame the window then shows. Main thread.
  void whenAtRest(std::function<void(uint64_t frame)> f) { atRest_.push_back(std::move(f)); }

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
  // The connection is gone: the loop stops watching it, and the window
  // closes.
  void connectionGone();
  // The server closed the connection (read off the socket): lost from now.
  bool connectionClosed();
  void dispatch(const ::SDL_Event& e);
  void beforeWait();
  void setActive(bool focused, bool shown);
  // The desktop's clipboard and the general pasteboard follow each other.
  void clipboardToPasteboard(bool primary);
  void pasteboardToClipboard();
  // After a key in a session, the pump looks again (round 0 first) for what
  // the input method commits late.
  void lookForCommits(int round);
  // Another program's copy is given up on when its owner takes too long.
  void armClipGiveUp(int round = 0);
  // A second desktop display is the device's external screen (attached,
  // detached as the desktop's displays come and go); what the application
  // shows there is drawn on it with each present.
  void followDisplays();
  void presentExternal();
  Window& window_;
  std::unique_ptr<Impl> impl_;
  std::string path_;
  Image frame_;
  uint64_t frames_ = 0;
  double lastPresentMs_ = 0;
  bool closeRequested_ = false;
  std::function<void()> onClose_;
  std::function<void(uint64_t, double)> onShown_;
  std::vector<std::function<void(uint64_t)>> atRest_;
  uint64_t reported_ = 0;
};

}  // namespace platform::ui
