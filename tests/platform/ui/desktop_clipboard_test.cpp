// Another desktop program's copy reaching the general pasteboard through
// the desktop window, with the copy's owner played here on a connection of
// the test's own: an answer that came while the window's loop was held up
// is taken, and an owner that never answers is given up on without losing
// the next copy, and without a frame drawn for it.
#include <gtest/gtest.h>
#include <poll.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>

#include "platform/main_loop.h"
#include "platform/pasteboard.h"
#include "platform/ui/controllers.h"
#include "platform/ui/desktop_window.h"
#include "support/xvfb.h"

// After the toolkit's headers: Xlib's macros clash with its names.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace ui = platform::ui;

namespace {

// Owns CLIPBOARD with text: TARGETS at once, the text itself unless told to
// keep silent.
class TextOwner {
 public:
  bool start(const std::string& display, const std::string& text, bool silent) {
    d_ = XOpenDisplay(display.c_str());
    if (!d_) return false;
    text_ = text;
    silent_ = silent;
    win_ = XCreateSimpleWindow(d_, DefaultRootWindow(d_), 0, 0, 1, 1, 0, 0, 0);
    clipboard_ = XInternAtom(d_, "CLIPBOARD", False);
    targets_ = XInternAtom(d_, "TARGETS", False);
    utf8_ = XInternAtom(d_, "UTF8_STRING", False);
    XSetSelectionOwner(d_, clipboard_, win_, CurrentTime);
    if (XGetSelectionOwner(d_, clipboard_) != win_) return false;
    XFlush(d_);
    thread_ = std::thread([this] { serve(); });
    return true;
  }
  ~TextOwner() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (d_) XCloseDisplay(d_);
  }
  // The text was asked for (and, unless silent, answered).
  std::atomic<bool> textAsked{false};

 private:
  void serve() {
    pollfd p{ConnectionNumber(d_), POLLIN, 0};
    while (!stop_) {
      if (!XPending(d_)) {
        ::poll(&p, 1, 20);
        continue;
      }
      XEvent e;
      XNextEvent(d_, &e);
      if (e.type != SelectionRequest) continue;
      const XSelectionRequestEvent& r = e.xselectionrequest;
      XEvent n{};
      n.xselection.type = SelectionNotify;
      n.xselection.requestor = r.requestor;
      n.xselection.selection = r.selection;
      n.xselection.target = r.target;
      n.xselection.time = r.time;
      n.xselection.property = None;
      if (r.target == targets_) {
        Atom list[] = {targets_, utf8_};
        XChangeProperty(d_, r.requestor, r.property, XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<unsigned char*>(list), 2);
        n.xselection.property = r.property;
      } else if (r.target == utf8_) {
        textAsked = true;
        if (silent_) continue;
        XChangeProperty(d_, r.requestor, r.property, utf8_, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(text_.data()), int(text_.size()));
        n.xselection.property = r.property;
      }
      XSendEvent(d_, r.requestor, False, NoEventMask, &n);
      XFlush(d_);
    }
  }
  Display* d_ = nullptr;
  ::Window win_ = 0;
  Atom clipboard_ = 0, targets_ = 0, utf8_ = 0;
  std::string text_;
  bool silent_ = false;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

class WindowClipboardOwner : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why = display.start();
    ASSERT_TRUE(why.empty()) << why;
    setenv("DISPLAY", display.name().c_str(), 1);
    window.setRootViewController(std::make_shared<ui::ViewController>());
    window.makeKeyAndVisible();
    desktop = ui::DesktopWindow::open(window, {}, &why);
    ASSERT_TRUE(desktop) << why;
  }
  void TearDown() override {
    desktop.reset();
    unsetenv("DISPLAY");
  }
  // Serves the loop until the condition holds, at most that long.
  bool serveUntil(const std::function<bool()>& cond, int seconds) {
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!cond() && std::chrono::steady_clock::now() < end) platform::MainLoop::main().runUntil(cond, 20);
    return cond();
  }
  static bool pasteboardHolds(const std::string& text) {
    return platform::Pasteboard::general()->string().value_or("") == text;
  }

  testsupport::XvfbDisplay display;
  ui::Window window;
  std::unique_ptr<ui::DesktopWindow> desktop;
};

TEST_F(WindowClipboardOwner, AnAnswerThatCameWhileTheLoopWasHeldUpIsTaken) {
  TextOwner owner;
  ASSERT_TRUE(owner.start(display.name(), "copied while the loop was busy", false));
  ASSERT_TRUE(serveUntil([&] { return owner.textAsked.load(); }, 20));
  // The loop is held up (a long frame on a loaded machine) for longer than
  // an owner may take, while the answer waits on the connection.
  platform::MainLoop::main().post([] { std::this_thread::sleep_for(std::chrono::milliseconds(3600)); });
  EXPECT_TRUE(serveUntil([] { return pasteboardHolds("copied while the loop was busy"); }, 10))
      << "the pasteboard holds \"" << platform::Pasteboard::general()->string().value_or("") << "\"";
}

TEST_F(WindowClipboardOwner, AnOwnerThatNeverAnswersIsGivenUpOnAndTheNextCopyIsTaken) {
  // The window offers the pasteboard's text first.
  platform::Pasteboard::general()->setString("before");
  serveUntil([] { return false; }, 1);
  {
    TextOwner silent;
    ASSERT_TRUE(silent.start(display.name(), "never sent", true));
    ASSERT_TRUE(serveUntil([&] { return silent.textAsked.load(); }, 20));
    // Nothing comes: the pasteboard keeps what it had.
    serveUntil([] { return false; }, 4);
    EXPECT_TRUE(pasteboardHolds("before"));
  }
  TextOwner next;
  ASSERT_TRUE(next.start(display.name(), "the next copy", false));
  EXPECT_TRUE(serveUntil([] { return pasteboardHolds("the next copy"); }, 20))
      << "the pasteboard holds \"" << platform::Pasteboard::general()->string().value_or("") << "\"";
}

// Giving a silent owner more time and then giving up on it change nothing
// on screen: the window at rest still shows the frame it showed before.
TEST_F(WindowClipboardOwner, GivingUpOnASilentOwnerDrawsNoFrame) {
  TextOwner silent;
  ASSERT_TRUE(silent.start(display.name(), "never sent", true));
  ASSERT_TRUE(serveUntil([&] { return silent.textAsked.load(); }, 20));
  auto frameAtRest = [&] {
    std::optional<uint64_t> frame;
    desktop->whenAtRest([&](uint64_t n) { frame = n; });
    serveUntil([&] { return frame.has_value(); }, 20);
    return frame;
  };
  const std::optional<uint64_t> before = frameAtRest();
  ASSERT_TRUE(before);
  // The give-up's timer goes when it has given up (after a round of more
  // time: the owner did answer which types it has).
  const size_t timers = platform::MainLoop::main().activeTimers();
  ASSERT_GT(timers, 0u);
  ASSERT_TRUE(serveUntil([&] { return platform::MainLoop::main().activeTimers() < timers; }, 20));
  const std::optional<uint64_t> after = frameAtRest();
  ASSERT_TRUE(after);
  EXPECT_EQ(*after, *before);
}

}  // namespace
