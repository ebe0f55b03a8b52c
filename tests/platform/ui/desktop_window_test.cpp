// The desktop window's mouse as the toolkit's touches, on a virtual X
// display driven by xdotool: a click is a tap, Ctrl+drag a pinch,
// Shift+drag and the wheel a two-finger scroll.
#include <gtest/gtest.h>

#include <sys/prctl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <signal.h>
#include <string>
#include <vector>

#include "platform/main_loop.h"
#include "platform/ui/controllers.h"
#include "platform/ui/desktop_window.h"
#include "platform/ui/gestures.h"
#include "support/xvfb.h"

namespace ui = platform::ui;

namespace {

struct Seen {
  int taps = 0;
  double scale = 1;
  size_t touches = 0;
  ui::Point translation;
  bool ended = false;
};

struct InputCase {
  const char* name;
  const char* xdotool;  // each %s: the window
  std::function<std::shared_ptr<ui::GestureRecognizer>(Seen&, ui::View&)> recognizer;
  std::function<void(const Seen&)> check;
};

void PrintTo(const InputCase& c, std::ostream* os) { *os << c.name; }

std::shared_ptr<ui::GestureRecognizer> tap(Seen& s, ui::View&) {
  auto g = std::make_shared<ui::TapGestureRecognizer>();
  g->addTarget([&s](ui::GestureRecognizer& r) {
    if (r.state() == ui::GestureState::Ended) {
      ++s.taps;
      s.ended = true;
    }
  });
  return g;
}

std::shared_ptr<ui::GestureRecognizer> pinch(Seen& s, ui::View&) {
  auto g = std::make_shared<ui::PinchGestureRecognizer>();
  g->addTarget([&s, p = g.get()](ui::GestureRecognizer& r) {
    if (r.isActive()) s.scale = p->scale;
    s.touches = std::max(s.touches, r.numberOfTouches());
    if (r.state() == ui::GestureState::Ended) s.ended = true;
  });
  return g;
}

std::shared_ptr<ui::GestureRecognizer> twoFingerPan(Seen& s, ui::View& v) {
  auto g = std::make_shared<ui::PanGestureRecognizer>();
  g->minimumNumberOfTouches = 2;
  g->addTarget([&s, &v, p = g.get()](ui::GestureRecognizer& r) {
    if (r.isActive() || r.state() == ui::GestureState::Ended) s.translation = p->translationInView(&v);
    s.touches = std::max(s.touches, r.numberOfTouches());
    if (r.state() == ui::GestureState::Ended) s.ended = true;
  });
  return g;
}

class WindowBackendInput : public ::testing::TestWithParam<InputCase> {};

TEST_P(WindowBackendInput, TheMouseArrivesAsTouches) {
  testsupport::XvfbDisplay display;
  std::string why = display.start();
  ASSERT_TRUE(why.empty()) << why;
  setenv("DISPLAY", display.name().c_str(), 1);

  ui::Window window;
  auto root = std::make_shared<ui::ViewController>();
  window.setRootViewController(root);
  window.makeKeyAndVisible();
  Seen seen;
  root->view().addGestureRecognizer(GetParam().recognizer(seen, root->view()));
  auto desktop = ui::DesktopWindow::open(window, {}, &why);
  ASSERT_TRUE(desktop) << why;

  // Keys go to the focused window: a window manager would focus it on the
  // first click, here xdotool does.
  std::string command = GetParam().xdotool, id = std::to_string(desktop->nativeId());
  for (size_t at; (at = command.find("%s")) != std::string::npos;) command.replace(at, 2, id);
  ASSERT_EQ(display.xdotool(command), 0) << command;
  // Events come when the server sends them: served until the gesture
  // ended, bounded in real time.
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!seen.ended && std::chrono::steady_clock::now() < end) platform::MainLoop::main().runUntil([] { return false; }, 20);
  EXPECT_TRUE(seen.ended) << GetParam().name;
  GetParam().check(seen);
  desktop.reset();
  unsetenv("DISPLAY");
}

INSTANTIATE_TEST_SUITE_P(
    Desktop, WindowBackendInput,
    ::testing::Values(
        InputCase{"click", "mousemove --window %s 500 400 click 1", tap, [](const Seen& s) { EXPECT_EQ(s.taps, 1); }},
        InputCase{"ctrl_drag_apart",
                  "windowfocus --sync %s mousemove 0 0 mousemove --window %s 500 400 keydown ctrl mousedown 1 "
                  "mousemove --window %s 560 400 mousemove --window %s 620 400 mouseup 1 keyup ctrl",
                  pinch,
                  [](const Seen& s) {
                    EXPECT_EQ(s.touches, 2u);
                    // The fingers start 40 apart and end 40 + 2 * 120 apart.
                    EXPECT_NEAR(s.scale, 7.0, 0.1);
                  }},
        InputCase{"shift_drag_down",
                  "windowfocus --sync %s mousemove 0 0 mousemove --window %s 500 300 keydown shift mousedown 1 "
                  "mousemove --window %s 500 350 mousemove --window %s 500 400 mouseup 1 keyup shift",
                  twoFingerPan,
                  [](const Seen& s) {
                    EXPECT_EQ(s.touches, 2u);
                    // (Across, the pan counts from its first finger.)
                    EXPECT_NEAR(s.translation.y, 100, 0.5);
                  }},
        InputCase{"wheel_down", "mousemove --window %s 500 400 click 5", twoFingerPan,
                  [](const Seen& s) {
                    EXPECT_EQ(s.touches, 2u);
                    EXPECT_NEAR(s.translation.y, -40, 0.5);
                  }}),
    [](const ::testing::TestParamInfo<InputCase>& i) { return std::string(i.param.name); });

// The names and pids of this process's children, those that daemonized
// under it included (it is their subreaper).
std::vector<std::pair<pid_t, std::string>> children() {
  std::vector<std::pair<pid_t, std::string>> out;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string pid = entry.path().filename();
    if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in(entry.path() / "stat");
    std::string stat((std::istreambuf_iterator<char>(in)), {});
    const size_t open = stat.find('('), close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close + 4 >= stat.size()) continue;
    // ") S PPID ..."
    if (std::atoi(stat.c_str() + close + 4) != ::getpid()) continue;
    out.emplace_back(std::atoi(stat.c_str()), stat.substr(open + 1, close - open - 1));
  }
  return out;
}

// With no session bus the toolkit would launch one on the display for its
// screen saver and input methods; that bus's daemon outlives the window.
TEST(WindowSessionBus, WithNoSessionBusTheWindowOpensAndLaunchesNone) {
  ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  unsetenv("DBUS_SESSION_BUS_ADDRESS");
  testsupport::XvfbDisplay display;
  std::string why = display.start();
  ASSERT_TRUE(why.empty()) << why;
  setenv("DISPLAY", display.name().c_str(), 1);

  ui::Window window;
  window.setRootViewController(std::make_shared<ui::ViewController>());
  window.makeKeyAndVisible();
  auto desktop = ui::DesktopWindow::open(window, {}, &why);
  ASSERT_TRUE(desktop) << why;
  platform::MainLoop::main().runUntil([] { return false; }, 200);

  std::string launched;
  for (const auto& [pid, name] : children()) {
    if (name.rfind("dbus", 0) != 0) continue;
    launched += name + " ";
    ::kill(pid, SIGTERM);
  }
  EXPECT_EQ(launched, "");
  EXPECT_STREQ(std::getenv("DBUS_SESSION_BUS_ADDRESS"), "disabled:");
  desktop.reset();
  unsetenv("DISPLAY");
}

}  // namespace
