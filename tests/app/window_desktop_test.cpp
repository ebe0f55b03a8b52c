// The built application in a window on a virtual X display, in a session
// against the test host's desktop-input scenario: every key of a PC
// keyboard, each mouse button, the wheel both ways and a hover path reach
// the host as it prints them; closing or destroying the window ends the
// session with exit status 0; hiding and showing it are the application's
// background and foreground; a resize lays the session view out again.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <cstdio>
#include <mutex>
#include <optional>
#include <span>
#include <thread>

#include "app_logs.h"
#include "clip_host.h"
#include "desktop_host.h"
#include "app_run.h"
#include "input_host.h"
#include "tenvex_host.h"
#include "wiring_host.h"
#include "support/peer.h"
#include "support/picture.h"
#include "support/source_dir.h"
#include "support/temp_dir.h"
#include "support/xvfb.h"
#include "testhost_lib.h"

namespace {

using apptest::waitFor;

// The desktop's background where the host fills it.
bool showsDesktop(const platform::Image& image, int x = 100, int y = 100) {
  if (image.width <= x || image.height <= y) return false;
  const uint8_t* p = image.pixel(x, y);
  auto near = [](int a, int b) { return std::abs(a - b) <= 8; };
  return near(p[0], 0x3A) && near(p[1], 0x6E) && near(p[2], 0xA5);
}

// The host's pixel (of size across) whose absolute form, pixel x 65536 /
// size + 1, is v; -1 for a v that form never gives.
int hostPixel(unsigned v, int size) {
  if (v < 1 || v > 65536 || size <= 0) return -1;
  const int p = int((uint64_t(v - 1) * unsigned(size) + 65535) / 65536);
  return uint64_t(p) * 65536 / unsigned(size) + 1 == v ? p : -1;
}

class WindowDesktop : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why = startDisplay();
    ASSERT_TRUE(why.empty()) << why;
    ASSERT_TRUE(host.listen()) << host.error();
    std::string rxp = apptest::desktopSampleFor(host.port());
    ASSERT_FALSE(rxp.empty());
    dir.write("desktop.rxp", rxp);
    beforeStart();
    peer = std::thread([this] {
      testhost::HostOptions h;
      h.timeoutMs = 90000;
      played = host.accept(h) && play(h);
    });
    std::vector<std::string> args(extraArgs.begin(), extraArgs.end());
    args.push_back("desktop.rxp");
    testsupport::PeerOptions o = apptest::windowAppOptions(dir, display.name(), args);
    o.extraEnv.insert(o.extraEnv.end(), appEnv.begin(), appEnv.end());
    why = app.start(o);
    ASSERT_TRUE(why.empty()) << why;
    std::string out = app.output();
    id = apptest::windowIdOf(out);
    ASSERT_NE(id, 0u) << out;
    // The session's desktop in the window: from here the host hears input.
    bool shown = waitFor([&] {
      if (!said("desktop redrawn")) return false;
      auto image = display.capture(id);
      return image && (!oneToOne || showsDesktop(*image));
    }, 60);
    ASSERT_TRUE(shown) << "the window never showed the desktop\n" << app.output() << all();
    ASSERT_EQ(xdotool("windowfocus --sync %w"), 0);
  }
  void TearDown() override {
    app.stop();
    int fd = testsupport::connectToLoopback(host.port());
    if (fd >= 0) ::close(fd);
    if (peer.joinable()) peer.join();
    display.stop();
  }
  virtual void beforeStart() {}
  virtual std::string startDisplay() { return display.start(); }
  // The host's part, once a client is accepted; its notes go to lines.
  virtual bool play(const testhost::HostOptions& h) {
    return testhost::input::PlayDesktopInput(host, h, 90000, [this](const std::string& l) { note(l); });
  }
  void note(const std::string& l) {
    std::lock_guard<std::mutex> lk(mu);
    lines.push_back(l);
  }
  // xdotool with %w standing for the window.
  int xdotool(std::string args) {
    for (size_t at; (at = args.find("%w")) != std::string::npos;) args.replace(at, 2, std::to_string(id));
    return display.xdotool(args);
  }
  bool said(const std::string& part) {
    std::lock_guard<std::mutex> lk(mu);
    for (const auto& l : lines)
      if (l.find(part) != std::string::npos) return true;
    return false;
  }
  std::string all() {
    std::lock_guard<std::mutex> lk(mu);
    std::string s;
    for (const auto& l : lines) s += l + "\n";
    return s;
  }
  // The host's input lines from the mark on, without their "input: ".
  std::vector<std::string> inputSince(size_t mark, const char* kind) {
    std::lock_guard<std::mutex> lk(mu);
    std::vector<std::string> out;
    const std::string prefix = std::string("input: ") + kind;
    for (size_t i = mark; i < lines.size(); ++i)
      if (lines[i].rfind(prefix, 0) == 0) out.push_back(lines[i].substr(7));
    return out;
  }
  size_t mark() {
    std::lock_guard<std::mutex> lk(mu);
    return lines.size();
  }
  // The host's pixel a right click at the window's point lands on, on a
  // desktop of width x height (as hostPixel reads it); -2 when none came.
  std::pair<int, int> clickLandsAt(int wx, int wy, int width, int height) {
    size_t from = mark();
    if (xdotool("mousemove --window %w " + std::to_string(wx) + " " + std::to_string(wy) + " click 3") != 0)
      return {-2, -2};
    unsigned x = 0, y = 0;
    bool came = waitFor([&] {
      for (const std::string& l : inputSince(from, "mouse"))
        if (l.find("flags 0x10") != std::string::npos && std::sscanf(l.c_str(), "mouse %u,%u", &x, &y) == 2) return true;
      return false;
    });
    if (!came) return {-2, -2};
    return {hostPixel(x, width), hostPixel(y, height)};
  }
  // The window's picture has the colour (0xRRGGBB) at the point.
  bool shows(int x, int y, uint32_t rgb) {
    auto image = display.capture(id);
    if (!image || image->width <= x || image->height <= y) return false;
    const uint8_t* p = image->pixel(x, y);
    auto near = [](int a, int b) { return std::abs(a - b) <= 8; };
    return near(p[0], int(rgb >> 16)) && near(p[1], int(rgb >> 8 & 0xFF)) && near(p[2], int(rgb & 0xFF));
  }
  // The window's picture as a file of the test's, and beside
  // PORTIVO_KEEP_SCREEN's when that names a folder.
  void keep(const std::string& name) { keep(name, display.capture(id)); }
  void keep(const std::string& name, const std::optional<platform::Image>& picture) {
    if (!picture) return;
    picture->savePng(dir / name);
    if (const char* folder = std::getenv("PORTIVO_KEEP_SCREEN"))
      std::filesystem::copy_file(dir / name, std::filesystem::path(folder) / name,
                                 std::filesystem::copy_options::overwrite_existing);
  }
  // The app's stdout has the line.
  bool appSaid(const std::string& line) { return app.output().find(line) != std::string::npos; }

  testsupport::TempDir dir;
  testsupport::XvfbDisplay display;
  testhost::TestHost host;
  testsupport::PeerProcess app;
  std::thread peer;
  bool played = false;
  // The host's desktop is shown one to one (the window's size is asked).
  bool oneToOne = true;
  // Before the launch file.
  std::vector<std::string> extraArgs;
  // The program's environment beyond its display and home.
  std::vector<std::string> appEnv;
  unsigned long id = 0;
  std::mutex mu;
  std::vector<std::string> lines;
};

// One key typed as xdotool names it, and the host's lines for it. A key the
// session's keyboard mode has no form for sends nothing.
struct KeyCase {
  std::string keysym;
  std::vector<std::string> host;
};

// The keys of a 105-key keyboard (the host speaks the Unicode keyboard
// mode: key ids for the named keys, the key's own character otherwise).
std::vector<KeyCase> keyboard() {
  std::vector<KeyCase> k;
  auto id = [&](const std::string& sym, int keyId) {
    std::string n = "key keyid " + std::to_string(keyId);
    k.push_back({sym, {n + " down", n + " up"}});
  };
  auto ch = [&](const std::string& sym, char c) {
    std::string n = std::string("key ") + c;
    k.push_back({sym, {n + " down", n + " up"}});
  };
  auto none = [&](const std::string& sym) { k.push_back({sym, {}}); };
  id("Escape", 0);
  const int fIds[] = {11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 35, 36};
  for (int i = 0; i < 12; ++i) id("F" + std::to_string(i + 1), fIds[i]);
  none("Print");
  id("Scroll_Lock", 21);
  none("Pause");
  ch("grave", '`');
  for (char c : std::string("1234567890")) ch(std::string(1, c), c);
  ch("minus", '-');
  ch("equal", '=');
  id("BackSpace", 1);
  id("Insert", 54);
  id("Home", 55);
  id("Prior", 56);
  // The lock keys twice, so that the keypad's keys below keep their
  // navigation symbols and the letters their case.
  k.push_back({"Num_Lock Num_Lock", {"key keyid 37 down", "key keyid 37 up", "key keyid 37 down", "key keyid 37 up"}});
  id("KP_Divide", 52);
  id("KP_Multiply", 7);
  id("KP_Subtract", 32);
  id("Tab", 2);
  for (char c : std::string("qwertyuiop")) ch(std::string(1, c), c);
  ch("bracketleft", '[');
  ch("bracketright", ']');
  id("Return", 3);
  id("Delete", 57);
  id("End", 58);
  id("Next", 59);
  id("KP_Home", 22);
  id("KP_Up", 23);
  id("KP_Prior", 24);
  id("KP_Add", 33);
  k.push_back({"Caps_Lock Caps_Lock", {"key keyid 10 down", "key keyid 10 up", "key keyid 10 down", "key keyid 10 up"}});
  for (char c : std::string("asdfghjkl")) ch(std::string(1, c), c);
  ch("semicolon", ';');
  ch("apostrophe", '\'');
  ch("backslash", '\\');
  id("KP_Left", 25);
  id("KP_Begin", 26);
  id("KP_Right", 27);
  id("Shift_L", 5);
  for (char c : std::string("zxcvbnm")) ch(std::string(1, c), c);
  ch("comma", ',');
  ch("period", '.');
  ch("slash", '/');
  // The right-hand modifiers by their keycodes: by name xdotool would hold
  // the left one with each.
  id("62", 6);  // Shift_R
  id("Up", 60);
  id("KP_End", 28);
  id("KP_Down", 29);
  id("KP_Next", 30);
  id("KP_Enter", 50);
  id("Control_L", 4);
  id("Super_L", 64);
  id("Alt_L", 8);
  id("space", 9);
  id("108", 53);  // Alt_R
  id("134", 64);  // Super_R
  none("Menu");
  id("105", 51);  // Control_R
  id("Left", 61);
  id("Down", 62);
  id("Right", 63);
  id("KP_Insert", 31);
  id("KP_Delete", 34);
  return k;
}

TEST_F(WindowDesktop, WindowInputEveryKeyOfAPcKeyboardReachesTheHost) {
  std::vector<KeyCase> keys = keyboard();
  // The 104 keys of the US layout (the ISO layout's two more send the
  // backslash as the key beside Return does).
  EXPECT_EQ(keys.size(), 104u);
  for (const KeyCase& k : keys) {
    size_t at = mark();
    ASSERT_EQ(xdotool("key " + k.keysym), 0) << k.keysym;
    std::vector<std::string> want = k.host;
    ASSERT_TRUE(waitFor([&] { return inputSince(at, "key").size() >= want.size(); }, 15))
        << k.keysym << "\n" << all();
    // Anything more (or, for a key without a form, anything at all) comes
    // within the moment the keys before took.
    std::this_thread::sleep_for(std::chrono::milliseconds(want.empty() ? 400 : 100));
    EXPECT_EQ(inputSince(at, "key"), want) << k.keysym;
  }
}

namespace {

// The display's keyboard in the German layout, set before the program
// starts: the host hears the layout's characters, AltGr's without a Right
// Alt.
class WindowGermanLayout : public WindowDesktop {
 protected:
  void beforeStart() override {
    PORTIVO_REQUIRE_PROGRAM("setxkbmap");
    ASSERT_EQ(std::system(("setxkbmap -display " + display.name() + " de").c_str()), 0);
  }
};

}  // namespace

TEST_F(WindowGermanLayout, WindowInputKeysGoAsTheLayoutsCharacters) {
  // xdotool by keycode: the keys' places on the keyboard; 108 is AltGr in
  // this layout, 21 (the US "=") the dead acute.
  const KeyCase keys[] = {
      {"key 34", {"key unicode 0xfc down"}},                   // ü (the US "[")
      {"keydown 108 key 26 keyup 108", {"key unicode 0x20ac down"}},  // AltGr+e: €, no Right Alt
      {"keydown 108 key 24 keyup 108", {"key @ down", "key @ up"}},  // AltGr+q: @
      {"key 29", {"key z down", "key z up"}},                  // the US "y"
      // The dead acute alone sends nothing (no "="); the e after it goes as
      // the é the desktop's input method composes of the two.
      {"key 21", {}},
      {"key 26", {"key unicode 0xe9 down"}},
      // The dead acute and Space: the apostrophe they compose, not Space's
      // key id; Space alone stays the key id.
      {"key 21 key 65", {"key ' down", "key ' up"}},
      {"key 65", {"key keyid 9 down", "key keyid 9 up"}},
      // Alt (the left one) with a key stays Alt and the key.
      {"keydown 64 key 41 keyup 64", {"key keyid 8 down", "key f down", "key f up", "key keyid 8 up"}},
  };
  for (const KeyCase& k : keys) {
    size_t at = mark();
    ASSERT_EQ(xdotool(k.keysym), 0) << k.keysym;
    ASSERT_TRUE(waitFor([&] { return inputSince(at, "key").size() >= k.host.size(); }, 15)) << k.keysym << "\n" << all();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(inputSince(at, "key"), k.host) << k.keysym;
  }
}

namespace {

// A host of protocol 5: the client sends scan codes (the set-1 codes of a
// PC keyboard), never key ids or characters.
class WindowScanCodes : public WindowDesktop {
 protected:
  bool play(const testhost::HostOptions& h) override {
    testhost::HostOptions five = h;
    five.protocolVersion = 5;
    return testhost::input::PlayDesktopInput(host, five, 90000, [this](const std::string& l) { note(l); });
  }
};

}  // namespace

TEST_F(WindowScanCodes, WindowInputExtendedKeysGoAsSetOneCodesAndTheSessionGoesOn) {
  // By keycode, as the display's keyboard has them.
  const KeyCase keys[] = {
      {"113", {"key scan 0xe0 0x4b down", "key scan 0xe0 0x4b up"}},  // Left
      {"133", {"key scan 0xe0 0x5b down", "key scan 0xe0 0x5b up"}},  // Super_L
      // Pause: its make sequence at the press, nothing at the release.
      {"127", {"key scan 0xe1 0x1d down", "key scan 0x45 down", "key scan 0xe1 0x1d up", "key scan 0x45 up"}},
      // Print Screen: inside a fake left Shift.
      {"107", {"key scan 0xe0 0x2a down", "key scan 0xe0 0x37 down", "key scan 0xe0 0x37 up", "key scan 0xe0 0x2a up"}},
      {"105", {"key scan 0xe0 0x1d down", "key scan 0xe0 0x1d up"}},  // Control_R
      {"67", {"key scan 0x3b down", "key scan 0x3b up"}},             // F1
      {"38", {"key scan 0x1e down", "key scan 0x1e up"}},             // a
  };
  for (const KeyCase& k : keys) {
    size_t at = mark();
    ASSERT_EQ(xdotool("key " + k.keysym), 0) << k.keysym;
    ASSERT_TRUE(waitFor([&] { return inputSince(at, "key").size() >= k.host.size(); }, 15)) << k.keysym << "\n" << all();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(inputSince(at, "key"), k.host) << k.keysym;
  }
  // The session is still on: the mouse reaches the host too.
  size_t at = mark();
  ASSERT_EQ(xdotool("mousemove --window %w 300 200 click 1"), 0);
  EXPECT_TRUE(waitFor([&] { return inputSince(at, "mouse").size() >= 2; }, 15)) << all();
  EXPECT_TRUE(app.running()) << app.output();
}

TEST_F(WindowDesktop, WindowInputModifiersGoOncePerCombination) {
  size_t at = mark();
  ASSERT_EQ(xdotool("keydown Control_L key c keyup Control_L"), 0);
  ASSERT_TRUE(waitFor([&] { return inputSince(at, "key").size() >= 4; })) << all();
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  EXPECT_EQ(inputSince(at, "key"),
            (std::vector<std::string>{"key keyid 4 down", "key c down", "key c up", "key keyid 4 up"}));
  // Ctrl+Alt+Shift held together: each goes down once and up once.
  at = mark();
  ASSERT_EQ(xdotool("keydown Control_L keydown Alt_L keydown Shift_L key Delete keyup Shift_L keyup Alt_L keyup Control_L"), 0);
  ASSERT_TRUE(waitFor([&] { return inputSince(at, "key").size() >= 8; })) << all();
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  EXPECT_EQ(inputSince(at, "key"),
            (std::vector<std::string>{"key keyid 4 down", "key keyid 8 down", "key keyid 5 down", "key keyid 57 down",
                                      "key keyid 57 up", "key keyid 5 up", "key keyid 8 up", "key keyid 4 up"}));
}

TEST_F(WindowDesktop, WindowInputAHeldKeyRepeatsItsPressAndIsReleasedOnce) {
  size_t at = mark();
  // The display repeats a held key (after its delay, at its rate).
  ASSERT_EQ(xdotool("keydown Down sleep 1.5 keyup Down"), 0);
  ASSERT_TRUE(waitFor([&] {
    auto k = inputSince(at, "key");
    return !k.empty() && k.back() == "key keyid 62 up";
  })) << all();
  std::vector<std::string> k = inputSince(at, "key");
  ASSERT_GE(k.size(), 3u) << all();
  for (size_t i = 0; i + 1 < k.size(); ++i) EXPECT_EQ(k[i], "key keyid 62 down") << all();
}

// A host mouse line as the host's pixel and the rest. The host's 320 x 240
// desktop fills the 1024 x 768 window, 3.2 window pixels to its one.
struct MouseLine {
  int x = -1, y = -1;
  std::string rest;
};
MouseLine readMouse(const std::string& line) {
  MouseLine m;
  unsigned x = 0, y = 0;
  int end = 0;
  if (std::sscanf(line.c_str(), "mouse %u,%u %n", &x, &y, &end) == 2) {
    m.x = hostPixel(x, int(testhost::tenvex::kDesktopWidth));
    m.y = hostPixel(y, int(testhost::tenvex::kDesktopHeight));
    m.rest = line.substr(size_t(end));
  }
  return m;
}

// A click lands on the host's pixel that the window shows under it.
struct Landing {
  int wx, wy;  // the window's pixel
  int hx, hy;  // the host's
};
// Colours of the host's desktop: the grey of its window's frame (from
// 40,30) and of the task bar (the bottom 24 rows), the white of that
// window's client area (from 42,48).
constexpr uint32_t kGrey = 0xC0C0C0, kWhite = 0xFFFFFF;

TEST_F(WindowDesktop, WindowInputTheMouseIsTheHostsMouse) {
  // The client area's first white pixel and the grey one before it, as
  // the picture has them; the desktop's corners (the last is the task bar).
  ASSERT_TRUE(shows(133, 153, kGrey));
  ASSERT_TRUE(shows(134, 154, kWhite));
  ASSERT_TRUE(shows(1023, 767, kGrey));
  const Landing landings[] = {
      {0, 0, 0, 0}, {133, 153, 41, 47}, {134, 154, 42, 48}, {340, 230, 106, 72}, {1023, 767, 319, 239},
  };
  for (const Landing& l : landings)
    EXPECT_EQ(clickLandsAt(l.wx, l.wy, 320, 240), std::make_pair(l.hx, l.hy)) << l.wx << "," << l.wy << "\n" << all();
  struct Case {
    const char* xdotool;
    std::vector<std::pair<std::pair<int, int>, std::string>> host;  // the host's pixel, the flags
  } cases[] = {
      // A hover path: motion without a button (window 300,200, 340,230, 400,260).
      {"mousemove --window %w 300 200 sleep 0.1 mousemove --window %w 340 230 sleep 0.1 mousemove --window %w 400 260",
       {{{93, 62}, "flags 0x01"}, {{106, 72}, "flags 0x01"}, {{125, 81}, "flags 0x01"}}},
      {"click 3", {{{125, 81}, "flags 0x08"}, {{125, 81}, "flags 0x10"}}},
      {"click 2", {{{125, 81}, "flags 0x20"}, {{125, 81}, "flags 0x40"}}},
      {"click 4", {{{125, 81}, "flags 0x20 wheel 120"}}},
      {"click 5", {{{125, 81}, "flags 0x20 wheel -120"}}},
      {"click 7", {{{125, 81}, "flags 0x40 hwheel 120"}}},
      {"click 6", {{{125, 81}, "flags 0x40 hwheel -120"}}},
      {"click 1", {{{125, 81}, "flags 0x02"}, {{125, 81}, "flags 0x04"}}},
      // A left drag is a drag on the host, not a swipe of arrow keys (after
      // a pause: at once it would be a double click); it ends at window 500,300.
      {"sleep 0.7 mousedown 1 mousemove --window %w 500 300 mouseup 1",
       {{{125, 81}, "flags 0x02"}, {{156, 93}, "flags 0x01"}, {{156, 93}, "flags 0x04"}}},
  };
  for (const Case& c : cases) {
    size_t from = mark();
    ASSERT_EQ(xdotool(c.xdotool), 0) << c.xdotool;
    ASSERT_TRUE(waitFor([&] { return inputSince(from, "mouse").size() >= c.host.size(); }, 15))
        << c.xdotool << "\n" << all() << app.output();
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    std::vector<std::string> got = inputSince(from, "mouse");
    ASSERT_EQ(got.size(), c.host.size()) << c.xdotool << "\n" << all();
    for (size_t i = 0; i < got.size(); ++i) {
      MouseLine m = readMouse(got[i]);
      EXPECT_EQ(m.rest, c.host[i].second) << c.xdotool << ": " << got[i];
      EXPECT_EQ(std::make_pair(m.x, m.y), c.host[i].first) << c.xdotool << ": " << got[i];
    }
    EXPECT_TRUE(inputSince(from, "key").empty()) << c.xdotool;
  }
}

// The window manager's close: WM_DELETE_WINDOW in a WM_PROTOCOLS message.
bool sendDeleteWindow(const std::string& displayName, unsigned long window) {
  Display* d = XOpenDisplay(displayName.c_str());
  if (!d) return false;
  XEvent e{};
  e.xclient.type = ClientMessage;
  e.xclient.window = window;
  e.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
  e.xclient.format = 32;
  e.xclient.data.l[0] = long(XInternAtom(d, "WM_DELETE_WINDOW", False));
  e.xclient.data.l[1] = CurrentTime;
  bool sent = XSendEvent(d, window, False, NoEventMask, &e) != 0;
  XFlush(d);
  XCloseDisplay(d);
  return sent;
}

// The pointer's picture as the display shows it now: its size and hot spot.
std::string pointerShape(const std::string& displayName) {
  Display* d = XOpenDisplay(displayName.c_str());
  if (!d) return "no display";
  std::string shape = "no image";
  if (XFixesCursorImage* c = XFixesGetCursorImage(d)) {
    shape = std::to_string(c->width) + "x" + std::to_string(c->height) + " at " + std::to_string(c->xhot) + "," +
            std::to_string(c->yhot);
    XFree(c);
  }
  XCloseDisplay(d);
  return shape;
}

TEST_F(WindowDesktop, WindowInputThePointerOverTheSessionIsTheHostsCursor) {
  // Outside the window: the display's own pointer.
  ASSERT_EQ(xdotool("mousemove 2 2"), 0);
  std::string outside;
  ASSERT_TRUE(waitFor([&] { return (outside = pointerShape(display.name())) != "no image"; })) << outside;
  ASSERT_EQ(xdotool("mousemove --window %w 500 400"), 0);
  std::string inside;
  EXPECT_TRUE(waitFor([&] { return (inside = pointerShape(display.name())) != outside; }))
      << "the pointer stayed " << outside << "\n" << app.output();
}

TEST_F(WindowDesktop, WindowLifeCycleTheWindowManagersCloseEndsTheSessionWithZero) {
  ASSERT_TRUE(sendDeleteWindow(display.name(), id));
  ASSERT_TRUE(waitFor([&] { return !app.running(); }, 30)) << app.output();
  EXPECT_EQ(app.exitStatus(), 0) << app.output();
  EXPECT_TRUE(waitFor([&] { return said("the client is gone"); })) << all();
  EXPECT_EQ(app.output().find("AddressSanitizer"), std::string::npos) << app.output();
}

TEST_F(WindowDesktop, WindowLifeCycleADestroyedWindowEndsTheSessionWithZero) {
  ASSERT_EQ(xdotool("windowclose %w"), 0);
  ASSERT_TRUE(waitFor([&] { return !app.running(); }, 30)) << app.output();
  EXPECT_EQ(app.exitStatus(), 0) << app.output();
  EXPECT_TRUE(waitFor([&] { return said("the client is gone"); })) << all();
  EXPECT_EQ(app.output().find("AddressSanitizer"), std::string::npos) << app.output();
}

namespace {

// The same desktop with a window manager on the display (openbox), as a
// user's: it decorates and maps the window, and hears of its close.
class WindowManaged : public WindowDesktop {
 protected:
  std::string startDisplay() override {
    std::string why = display.start();
    if (!why.empty()) return why;
    testsupport::PeerOptions o;
    o.argv = {"openbox", "--startup", "echo window manager ready"};
    o.extraEnv = {"DISPLAY=" + display.name()};
    o.readyText = "window manager ready";
    return manager.start(o);
  }
  void TearDown() override {
    WindowDesktop::TearDown();
    manager.stop();
  }
  // The window manager's close; xdotool's windowclose (the window
  // destroyed by another client); XKillClient on the window (our X
  // connection closed under us); the X server's end (every connection of
  // ours closed at once).
  bool endWindow(int how) {
    if (how == 0) return sendDeleteWindow(display.name(), id);
    if (how == 1) return xdotool("windowclose %w") == 0;
    if (how == 3) {
      display.stop();
      return true;
    }
    return std::system(("DISPLAY=" + display.name() + " xkill -id " + std::to_string(id) + " >/dev/null 2>&1").c_str()) == 0;
  }
  testsupport::PeerProcess manager;
};

// How the window goes, and what the program exits with then.
enum class HowItEnds { ManagersClose, Destroyed, ConnectionKilled, ServerEnded };
struct WindowEnd {
  HowItEnds how;
  int status;
};

std::string windowEndName(const ::testing::TestParamInfo<WindowEnd>& i) {
  static const char* const names[] = {"ManagersClose", "Destroyed", "ConnectionKilled", "ServerEnded"};
  return names[int(i.param.how)];
}

class WindowEnds : public WindowManaged, public ::testing::WithParamInterface<WindowEnd> {};

// How often the text is in the output (stdout and stderr together).
size_t countOf(const std::string& out, const std::string& text) {
  size_t n = 0;
  for (size_t at = out.find(text); at != std::string::npos; at = out.find(text, at + 1)) ++n;
  return n;
}

// What a run whose window went the way it did shows: the status, the
// host's end of the session, one termination after the session's end, and
// for a lost display its line once.
void expectEnded(testsupport::PeerProcess& app, int status, const std::function<bool()>& clientGone,
                 const std::string& hostLines) {
  std::string out = app.output();
  EXPECT_EQ(app.exitStatus(), status) << out;
  EXPECT_TRUE(waitFor(clientGone)) << hostLines;
  size_t at = out.find("PortivoiPad: terminating");
  EXPECT_NE(at, std::string::npos) << out;
  EXPECT_EQ(out.find("PortivoiPad: terminating", at + 1), std::string::npos) << out;
  EXPECT_LT(out.find("ZoxSdkSessionStatus_FinishedDisconnect"), at) << out;
  EXPECT_EQ(countOf(out, "the display's connection was lost"), status == 9 ? 1u : 0u) << out;
  EXPECT_EQ(out.find("terminate called"), std::string::npos) << out;
  EXPECT_EQ(out.find("AddressSanitizer"), std::string::npos) << out;
}

}  // namespace

TEST_P(WindowEnds, WindowLifeCycleEachEndEndsTheSessionAndTerminatesOnce) {
  ASSERT_TRUE(endWindow(int(GetParam().how)));
  ASSERT_TRUE(waitFor([&] { return !app.running(); }, 30)) << app.output();
  expectEnded(app, GetParam().status, [&] { return said("the client is gone"); }, all());
}

INSTANTIATE_TEST_SUITE_P(ByWindowManagerCloseDestroyKillAndServerEnd, WindowEnds,
                         ::testing::Values(WindowEnd{HowItEnds::ManagersClose, 0}, WindowEnd{HowItEnds::Destroyed, 0},
                                           WindowEnd{HowItEnds::ConnectionKilled, 9},
                                           WindowEnd{HowItEnds::ServerEnded, 9}),
                         windowEndName);

TEST_F(WindowDesktop, WindowLifeCycleHiddenIsTheBackgroundShownTheForegroundAndAResizeLaysOut) {
  ASSERT_EQ(xdotool("windowunmap --sync %w"), 0);
  ASSERT_TRUE(waitFor([&] { return appSaid("window: background"); })) << app.output();
  ASSERT_EQ(xdotool("windowmap --sync %w"), 0);
  ASSERT_TRUE(waitFor([&] { return appSaid("window: foreground"); })) << app.output();
  std::string out = app.output();
  size_t inactive = out.find("window: inactive"), background = out.find("window: background"),
         foreground = out.find("window: foreground");
  EXPECT_LT(inactive, background) << out;
  EXPECT_LT(background, foreground) << out;

  // Wider and taller: the session view fills the new size, the host's
  // 320 x 240 desktop (kept: this host takes no new size) over all of it.
  ASSERT_EQ(xdotool("windowmove --sync %w 0 0 windowsize --sync %w 1200 900"), 0);
  platform::Image picture;
  bool laidOut = waitFor([&] {
    auto image = display.capture(id);
    if (image) picture = *image;
    return image && image->width == 1200 && image->height == 900 && showsDesktop(*image) &&
           shows(1199, 899, kGrey);
  });
  EXPECT_TRUE(laidOut) << picture.width << "x" << picture.height << "\n" << app.output();
  // A click still lands where the host's desktop is drawn: 3.75 window
  // pixels to the host's one.
  EXPECT_EQ(clickLandsAt(160, 120, 320, 240), std::make_pair(42, 32)) << all();
}

// xclip on the display: text into or out of a selection; the exit status.
int xclip(const std::string& displayName, const std::string& args, const std::string& in = "", std::string* out = nullptr) {
  std::string cmd = "DISPLAY=" + displayName + " xclip " + args;
  if (!out) {
    FILE* p = popen((cmd + " >/dev/null 2>&1").c_str(), "w");
    if (!p) return -1;
    fwrite(in.data(), 1, in.size(), p);
    return pclose(p);
  }
  FILE* p = popen((cmd + " 2>/dev/null").c_str(), "r");
  if (!p) return -1;
  char buf[4096];
  out->clear();
  for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) out->append(buf, n);
  return pclose(p);
}

// The desktop of desktop-input, then the clipboard both ways (text, and a
// picture from the host when asked), then the host stays until the client
// goes.
class WindowClipboardTest : public WindowDesktop {
 protected:
  using Bytes = std::vector<uint8_t>;
  void SetUp() override {
    PORTIVO_REQUIRE_PROGRAM("xclip");
    WindowDesktop::SetUp();
  }
  // Copied in another desktop program before the session: the session's
  // first announcement carries it.
  void beforeStart() override {
    ASSERT_EQ(xclip(display.name(), "-selection clipboard -i -loops 3", "copied on the desktop"), 0);
  }
  bool play(const testhost::HostOptions& h) override {
    using namespace testhost::tenvex;
    if (!host.handshake(h)) return false;
    int tw = ChannelOf(host.initResponses());
    if (tw < 0) return host.fail("no vdtw30");
    if (!host.sendVirtualWrite(uint8_t(tw), initCommand(kDesktopWidth, kDesktopHeight, 4))) return false;
    Bytes reply;
    WaitForClientPacket(host, &reply, 2000);
    TwWriter writer;
    auto draw = [&] {
      for (const auto& p : desktopPackets(kDesktopWidth, kDesktopHeight, desktopJpeg(), &writer))
        if (!host.sendVirtualWrite(uint8_t(tw), p)) return false;
      return true;
    };
    if (!draw()) return false;
    std::vector<testhost::wiring::RedrawRect> rects;
    if (testhost::wiring::WaitForRedraw(host, &rects, 15000) && !draw()) return false;
    note("tenvex: desktop redrawn");
    testhost::clip::ClipboardScript script;
    script.hostText = "copied on the host";
    script.hostRtf = hostRtf;
    // Small enough for one packet of the channel.
    if (withPicture)
      script.hostPicture = testhost::clip::Dib24(16, 12, [](int x, int y) {
        return uint32_t(x * 4) << 16 | uint32_t(y * 5) << 8 | 0x40;
      });
    std::string deviceText;
    if (!testhost::clip::PlayClipboard(host, script, &deviceText)) {
      for (const auto& l : host.log()) note("host: " + l);
      note("clipboard: " + host.error());
      return false;
    }
    note("clipboard: the device's text: " + deviceText);
    note("clipboard: sent");
    // Then each later copy on the desktop, until the client goes.
    size_t seen = host.log().size();
    for (std::map<uint16_t, Bytes> copy; testhost::clip::FetchDeviceCopy(host, script, &copy, 60000);) {
      {
        std::lock_guard<std::mutex> lk(mu);
        copies.push_back(copy);
      }
      // The host's notes of it, for the test to read.
      const auto& log = host.log();
      for (; seen < log.size(); ++seen) note(log[seen]);
    }
    return true;
  }
  // xclip, and the host's notes once it has a device copy holding the part.
  bool hostGot(const std::string& part) {
    return waitFor([&] { return said(part); }, 30);
  }
  std::optional<Bytes> copied(uint16_t format) {
    std::lock_guard<std::mutex> lk(mu);
    for (auto it = copies.rbegin(); it != copies.rend(); ++it)
      if (auto f = it->find(format); f != it->end()) return f->second;
    return std::nullopt;
  }
  using ClientCommand = testhost::ClientCommand;
  // After its text the host copies a picture.
  bool withPicture = false;
  // Copied with the host's text.
  std::string hostRtf;
  // The device's copies as the host fetched them, by format.
  std::vector<std::map<uint16_t, Bytes>> copies;
};

class WindowClipboardRichText : public WindowClipboardTest {
 protected:
  WindowClipboardRichText() { hostRtf = "{\\rtf1\\ansi copied on the {\\b host}}"; }
};

class WindowClipboardPicture : public WindowClipboardTest {
 protected:
  WindowClipboardPicture() { withPicture = true; }
};

TEST_F(WindowClipboardTest, WindowClipboardTextGoesBothWaysBetweenTheDesktopAndTheHost) {
  ASSERT_TRUE(waitFor([&] { return said("clipboard: sent"); }, 60)) << all() << app.output();
  EXPECT_TRUE(said("clipboard: the device's text: copied on the desktop")) << all();
  std::string out;
  bool read = waitFor([&] {
    return xclip(display.name(), "-selection clipboard -o", "", &out) == 0 && out == "copied on the host";
  });
  EXPECT_TRUE(read) << "the desktop's clipboard holds \"" << out << "\"\n" << app.output();
}

TEST_F(WindowClipboardPicture, WindowClipboardTheHostsPictureIsTheDesktopsPng) {
  ASSERT_TRUE(waitFor([&] { return said("clipboard: sent"); }, 60)) << all() << app.output();
  // The host's picture as a desktop program pastes it: a PNG of its pixels.
  std::string png;
  std::optional<platform::Image> picture;
  bool read = waitFor([&] {
    if (xclip(display.name(), "-selection clipboard -t image/png -o", "", &png) != 0) return false;
    picture = platform::Image::decodePng(std::span(reinterpret_cast<const uint8_t*>(png.data()), png.size()));
    return picture.has_value();
  });
  ASSERT_TRUE(read) << png.size() << " bytes\n" << app.output();
  ASSERT_EQ(picture->width, 16);
  ASSERT_EQ(picture->height, 12);
  const uint8_t* p = picture->pixel(10, 5);
  EXPECT_EQ(p[0], 40);
  EXPECT_EQ(p[1], 25);
  EXPECT_EQ(p[2], 0x40);
  // And the desktop is told it is a PNG, whoever asks next.
  for (int i = 0; i < 5; ++i) {
    std::string targets;
    EXPECT_EQ(xclip(display.name(), "-selection clipboard -t TARGETS -o", "", &targets), 0);
    EXPECT_NE(targets.find("image/png"), std::string::npos) << "TARGETS: " << targets;
  }
}

TEST_F(WindowClipboardRichText, WindowClipboardRichTextGoesBothWays) {
  ASSERT_TRUE(waitFor([&] { return said("clipboard: sent"); }, 60)) << all() << app.output();
  // The host's copy of text and Rich Text is both on the desktop.
  std::string rtf, text;
  bool read = waitFor([&] {
    return xclip(display.name(), "-selection clipboard -t text/rtf -o", "", &rtf) == 0 && rtf == hostRtf;
  });
  EXPECT_TRUE(read) << "the desktop's Rich Text: \"" << rtf << "\"\n" << app.output();
  EXPECT_EQ(xclip(display.name(), "-selection clipboard -o", "", &text), 0);
  EXPECT_EQ(text, "copied on the host");
  // Rich Text copied in another desktop program reaches the host as it is.
  const std::string desktopRtf = "{\\rtf1 copied on the {\\i desktop}}";
  ASSERT_EQ(xclip(display.name(), "-selection clipboard -t text/rtf -i", desktopRtf), 0);
  EXPECT_TRUE(hostGot("clipboard: the device's Rich Text: " + desktopRtf)) << all() << app.output();
  keep("clipboard-rich-text.png");
  // Rich Text alone: no text of an earlier copy goes with it.
  std::lock_guard<std::mutex> lk(mu);
  ASSERT_FALSE(copies.empty());
  EXPECT_EQ(copies.back().size(), 1u) << all();
}

TEST_F(WindowClipboardPicture, WindowClipboardADesktopPngReachesTheHostAsItsBitmap) {
  ASSERT_TRUE(waitFor([&] { return said("clipboard: sent"); }, 60)) << all() << app.output();
  platform::Image picture = testsupport::pictureOf(20, 10, [](int x, int y) {
    return std::array<uint8_t, 4>{uint8_t(12 * x), uint8_t(25 * y), 0x90, 0xFF};
  });
  std::vector<uint8_t> png = picture.encodePng();
  // The host's picture on the desktop first: this copy comes after it.
  std::string hosts;
  ASSERT_TRUE(waitFor([&] {
    return xclip(display.name(), "-selection clipboard -t image/png -o", "", &hosts) == 0 && !hosts.empty();
  }));
  ASSERT_EQ(xclip(display.name(), "-selection clipboard -t image/png -i", std::string(png.begin(), png.end())), 0);
  ASSERT_TRUE(hostGot("clipboard: the device's picture: 20x10, 24 bits")) << all() << app.output();
  keep("clipboard-desktop-picture.png");
  auto dib = copied(8);
  ASSERT_TRUE(dib);
  testhost::clip::DibPixels got;
  ASSERT_TRUE(testhost::clip::ReadDib(*dib, &got));
  for (auto [x, y] : {std::pair{0, 0}, {19, 0}, {0, 9}, {7, 4}, {19, 9}})
    EXPECT_EQ(got.at(x, y), uint32_t(12 * x) << 16 | uint32_t(25 * y) << 8 | 0x90) << x << "," << y;
}

// A host that takes the new size a session asks for; the session's
// resolution settings as given (none: the default, which fits the screen).
class WindowResize : public WindowDesktop {
 protected:
  void beforeStart() override {
    if (settings.empty()) return;
    std::filesystem::create_directories(dir / "home" / "Library" / "Preferences");
    dir.write("home/Library/Preferences/com.orvane.portivo.json", settings.dump());
  }
  bool play(const testhost::HostOptions& h) override {
    return testhost::input::PlayDesktopInput(host, h, 90000, [this](const std::string& l) { note(l); }, true, true);
  }
  nlohmann::json settings = nlohmann::json::object();
};

class WindowResizeFixed : public WindowResize {
 protected:
  // A size of the user's own.
  WindowResizeFixed() {
    settings = {{"settings_resolution", 8}, {"settings_resolution_width", 1280}, {"settings_resolution_height", 800}};
    oneToOne = false;
  }
};

TEST_F(WindowResize, WindowLifeCycleAResizeAsksTheHostForTheWindowsSize) {
  ASSERT_EQ(xdotool("windowsize --sync %w 1200 900"), 0);
  ASSERT_TRUE(waitFor([&] { return said("tenvex: desktop drawn at 1200x900"); })) << all() << app.output();
  EXPECT_TRUE(said("display: 1200x900")) << all();
  // The host's new desktop fills the window, to its far corner.
  platform::Image picture;
  bool shown = waitFor([&] {
    auto image = display.capture(id);
    if (image) picture = *image;
    return image && image->width == 1200 && image->height == 900 && showsDesktop(*image, 1100, 700);
  });
  picture.savePng(dir / "resized.png");
  EXPECT_TRUE(shown) << picture.width << "x" << picture.height << "\n" << app.output();
  // The host's pixels are the window's, one to one at the new size, to the
  // far corner.
  const Landing landings[] = {{0, 0, 0, 0}, {1, 1, 1, 1}, {134, 154, 134, 154}, {1100, 700, 1100, 700},
                              {1199, 899, 1199, 899}};
  for (const Landing& l : landings)
    EXPECT_EQ(clickLandsAt(l.wx, l.wy, 1200, 900), std::make_pair(l.hx, l.hy)) << l.wx << "," << l.wy << "\n" << all();
  // Taller than wide: a turn of the device, and again the window's size.
  ASSERT_EQ(xdotool("windowsize --sync %w 700 1000"), 0);
  EXPECT_TRUE(waitFor([&] { return said("tenvex: desktop drawn at 700x1000"); })) << all() << app.output();
}

TEST_F(WindowResizeFixed, WindowLifeCycleASessionOfAFixedSizeKeepsItOnAResize) {
  ASSERT_EQ(xdotool("windowsize --sync %w 1200 900"), 0);
  ASSERT_TRUE(waitFor([&] {
    auto image = display.capture(id);
    return image && image->width == 1200 && image->height == 900;
  }));
  std::this_thread::sleep_for(std::chrono::seconds(2));
  EXPECT_FALSE(said("display: ")) << all();
}

TEST_F(WindowResizeFixed, WindowLayoutASessionOfAFixedSizeIsShownWholeAndTheMousePointsThroughTheScale) {
  // The host keeps its 320 x 240 desktop: in 700 x 500 it is shown whole,
  // scaled to the height (500 / 240), with a band at either side.
  ASSERT_EQ(xdotool("windowsize --sync %w 700 500"), 0);
  const double scale = 500.0 / 240, left = (700 - 320 * scale) / 2;
  platform::Image picture;
  auto black = [&](int x, int y) {
    const uint8_t* p = picture.pixel(x, y);
    return p[0] < 8 && p[1] < 8 && p[2] < 8;
  };
  bool whole = waitFor([&] {
    auto image = display.capture(id);
    if (!image || image->width != 700 || image->height != 500) return false;
    picture = *image;
    return black(3, 250) && black(696, 250) && showsDesktop(picture, int(left + 10 * scale), int(150 * scale));
  });
  keep("fixed-700x500.png", picture);
  ASSERT_TRUE(whole) << picture.width << "x" << picture.height << "\n" << app.output();
  // The host hears the pixel of its desktop that the window shows there:
  // the client area's first white pixel and the grey one before it as the
  // picture has them (where the middle of each is drawn: the picture is
  // drawn again at its new size, and at a host pixel's edge the renderer's
  // rounding decides), the corners of the picture (its last column and row
  // are the task bar's grey).
  ASSERT_TRUE(shows(102, 98, kGrey));
  ASSERT_TRUE(shows(105, 101, kWhite));
  ASSERT_TRUE(shows(683, 499, kGrey));
  const Landing landings[] = {{17, 0, 0, 0},         {102, 98, 41, 47},     {105, 101, 42, 48}, {350, 250, 160, 120},
                              {100, 400, 40, 192},   {650, 60, 304, 29},    {683, 499, 319, 239}};
  for (const Landing& l : landings)
    EXPECT_EQ(clickLandsAt(l.wx, l.wy, 320, 240), std::make_pair(l.hx, l.hy)) << l.wx << "," << l.wy << "\n" << all();
}

// The part of the window the host's picture covers: where a pixel is not
// black along the middle row and along a column at three quarters of the
// width (the host's desktop has no black at its edges; the session menu's
// tab at the top middle and the keyboard's bar at the bottom left are not
// on them).
struct Covered {
  int left = -1, top = -1, right = -1, bottom = -1;
};
Covered coveredBy(const platform::Image& image) {
  auto lit = [&](int x, int y) {
    const uint8_t* p = image.pixel(x, y);
    return p[0] >= 8 || p[1] >= 8 || p[2] >= 8;
  };
  Covered c;
  const int row = image.height / 2, column = image.width * 3 / 4;
  for (int x = 0; x < image.width; ++x)
    if (lit(x, row)) {
      if (c.left < 0) c.left = x;
      c.right = x;
    }
  for (int y = 0; y < image.height; ++y)
    if (lit(column, y)) {
      if (c.top < 0) c.top = y;
      c.bottom = y;
    }
  if (c.top < 0) c.left = -1;
  return c;
}

// The default (fitting) setting with a host that keeps its 320 x 240
// desktop: at any size of the window it is shown whole, its aspect kept,
// centred between black bands, and a click lands on the host's pixel drawn
// under it.
TEST_F(WindowDesktop, WindowLayoutAHostThatKeepsItsSizeIsShownWholeAndCentredAtEverySize) {
  const std::pair<int, int> sizes[] = {{700, 500}, {1600, 1000}, {500, 700}};
  // On the display whole at every size (the capture is what is on it).
  ASSERT_EQ(xdotool("windowmove --sync %w 0 0"), 0);
  for (const auto& size : sizes) {
    const int width = size.first, height = size.second;
    SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(height));
    ASSERT_EQ(xdotool("windowsize --sync %w " + std::to_string(width) + " " + std::to_string(height)), 0);
    platform::Image picture;
    Covered c;
    // Whole: one side fills the window, the other is 4:3 of it, centred.
    auto whole = [&] {
      const int w = c.right - c.left + 1, h = c.bottom - c.top + 1;
      return c.left >= 0 && (w == width || h == height) && std::abs(w * 240 - h * 320) <= 320 &&
             std::abs(c.left - (width - 1 - c.right)) <= 1 && std::abs(c.top - (height - 1 - c.bottom)) <= 1;
    };
    bool shown = waitFor([&] {
      auto image = display.capture(id);
      if (image) picture = *image;
      if (!image || image->width != width || image->height != height) return false;
      c = coveredBy(picture);
      return whole() && showsDesktop(picture, c.left + 2, c.top + (c.bottom - c.top) / 2);
    });
    if (!picture.empty()) keep("refit-" + std::to_string(width) + "x" + std::to_string(height) + ".png", picture);
    ASSERT_TRUE(shown) << picture.width << "x" << picture.height << " covered " << c.left << "," << c.top << " to " << c.right << "," << c.bottom << "\n"
                       << app.output();
    // The picture's corners are the host's.
    EXPECT_EQ(clickLandsAt(c.left, c.top, 320, 240), std::make_pair(0, 0)) << all();
    EXPECT_EQ(clickLandsAt(c.right, c.bottom, 320, 240), std::make_pair(319, 239)) << all();
    // Inside the picture, the window pixel drawn from the middle of a host
    // pixel lands on it: the host window's grey frame (41,47), its client
    // area's first white pixel (42,48), the desktop's middle.
    const int w = c.right - c.left + 1, h = c.bottom - c.top + 1;
    struct Inside {
      int hx, hy;
      uint32_t rgb;  // 0: any
    } inside[] = {{41, 47, kGrey}, {42, 48, kWhite}, {160, 120, 0}};
    for (const Inside& in : inside) {
      const int wx = c.left + (2 * in.hx + 1) * w / 640, wy = c.top + (2 * in.hy + 1) * h / 480;
      if (in.rgb) {
        EXPECT_TRUE(shows(wx, wy, in.rgb)) << wx << "," << wy;
      }
      EXPECT_EQ(clickLandsAt(wx, wy, 320, 240), std::make_pair(in.hx, in.hy)) << wx << "," << wy << "\n" << all();
    }
  }
}

// A desktop of 192 dpi (Xft.dpi as its settings leave it): the window is
// 1024 x 768 points of two pixels each, the host's desktop drawn over all
// of it, and a click at twice a point lands where a click at the point
// lands at 96 dpi.
class WindowDesktopHiDpi : public WindowDesktop {
 protected:
  WindowDesktopHiDpi() { oneToOne = false; }
  std::string startDisplay() override { return display.start(2200, 2200, 192); }
};

TEST_F(WindowDesktopHiDpi, WindowLayoutHiDpiAClickAtTwiceAPointLandsAsThePointDoesAt96Dpi) {
  // The desktop's background where the 96 dpi window has it at 100,100.
  std::optional<platform::Image> image;
  bool shown = waitFor([&] {
    image = display.capture(id);
    return image && showsDesktop(*image, 200, 200);
  });
  ASSERT_TRUE(image);
  keep("hidpi-session-192dpi.png", image);
  ASSERT_TRUE(shown) << image->width << "x" << image->height << "\n" << app.output();
  EXPECT_EQ(image->width, 2048);
  EXPECT_EQ(image->height, 1536);
  // Points of the 96 dpi window (3.2 to the host's pixel) and the host's
  // pixel a click there lands on, away from a host pixel's edge: a pixel of
  // the 192 dpi window is half a point.
  const Landing at96[] = {{1, 1, 0, 0}, {136, 155, 42, 48}, {340, 232, 106, 72}, {513, 385, 160, 120}, {1022, 766, 319, 239}};
  for (const Landing& l : at96)
    EXPECT_EQ(clickLandsAt(2 * l.wx, 2 * l.wy, 320, 240), std::make_pair(l.hx, l.hy)) << l.wx << "," << l.wy << "\n" << all();
  // The window's far corner is the host's.
  EXPECT_EQ(clickLandsAt(2047, 1535, 320, 240), std::make_pair(319, 239)) << all();
  EXPECT_TRUE(shows(2 * 136 + 1, 2 * 155 + 1, kWhite));
}

// Whether another client holds the display's keyboard: a grab of our own
// is refused then (and let go at once when it is not).
bool keyboardHeldByAnother(const std::string& displayName) {
  Display* d = XOpenDisplay(displayName.c_str());
  if (!d) return false;
  int r = XGrabKeyboard(d, DefaultRootWindow(d), False, GrabModeAsync, GrabModeAsync, CurrentTime);
  if (r == GrabSuccess) XUngrabKeyboard(d, CurrentTime);
  XCloseDisplay(d);
  return r == AlreadyGrabbed || r == GrabFrozen;
}

// The user's preference of a grabbed keyboard, on or off.
class WindowGrab : public WindowDesktop {
 protected:
  void beforeStart() override {
    std::filesystem::create_directories(dir / "home" / "Library" / "Preferences");
    dir.write("home/Library/Preferences/com.orvane.portivo.json",
              nlohmann::json{{"DesktopWindowGrabsKeyboard", grab}}.dump());
  }
  bool grab = true;
};

class WindowNoGrab : public WindowGrab {
 protected:
  WindowNoGrab() { grab = false; }
};

TEST_F(WindowGrab, WindowInputTheGrabPreferenceHoldsTheKeyboardUntilLeftCtrlAndLeftAlt) {
  // The session has the keys and the window focus: the keyboard is the
  // window's (Alt+Tab would go to the host).
  EXPECT_TRUE(waitFor([&] { return keyboardHeldByAnother(display.name()); }, 15)) << app.output();
  size_t at = mark();
  ASSERT_EQ(xdotool("key alt+Tab"), 0);
  EXPECT_TRUE(waitFor([&] { return inputSince(at, "key").size() >= 4; })) << all();
  // Left Ctrl with Left Alt lets it go, as the README says.
  ASSERT_EQ(xdotool("keydown Control_L keydown Alt_L keyup Alt_L keyup Control_L"), 0);
  EXPECT_TRUE(waitFor([&] { return !keyboardHeldByAnother(display.name()); }, 15));
  // Focused again, the window takes it back.
  ASSERT_EQ(xdotool("windowunmap --sync %w windowmap --sync %w windowfocus --sync %w"), 0);
  EXPECT_TRUE(waitFor([&] { return keyboardHeldByAnother(display.name()); }, 15)) << app.output();
}

TEST_F(WindowNoGrab, WindowInputWithoutTheGrabPreferenceTheKeyboardStaysFree) {
  // The session has the keys (they reach the host) yet holds no grab.
  size_t at = mark();
  ASSERT_EQ(xdotool("key a"), 0);
  ASSERT_TRUE(waitFor([&] { return inputSince(at, "key").size() >= 2; })) << all();
  EXPECT_FALSE(keyboardHeldByAnother(display.name()));
}

// The toolbar above the keyboard offers Tab and Ctrl+Alt+Del, as the user
// chose them in its extended keys.
class WindowSessionMenu : public WindowDesktop {
 protected:
  void beforeStart() override {
    std::filesystem::create_directories(dir / "home" / "Library" / "Preferences");
    double keys = double((uint64_t(1) << 3) | (uint64_t(1) << 30));
    dir.write("home/Library/Preferences/com.orvane.portivo.json",
              nlohmann::json{{"settings_keyboard_options", keys}}.dump());
  }
  // The window's pixel at x, y is near the colour.
  bool shows(int x, int y, int r, int g, int b) {
    auto image = display.capture(id);
    if (!image || image->width <= x || image->height <= y) return false;
    const uint8_t* p = image->pixel(x, y);
    return std::abs(p[0] - r) <= 8 && std::abs(p[1] - g) <= 8 && std::abs(p[2] - b) <= 8;
  }
};

TEST_F(WindowSessionMenu, WindowInputCtrlAltDelFromTheSessionMenuReachesTheHost) {
  // The menu's tab at the top, then its Keyboard: the toolbar comes up at
  // the bottom (black), with Ctrl+Alt+Del after Tab.
  ASSERT_EQ(xdotool("mousemove --window %w 512 15 click 1"), 0);
  ASSERT_TRUE(waitFor([&] { return shows(300, 45, 32, 42, 55); })) << app.output();
  ASSERT_EQ(xdotool("mousemove --window %w 232 29 click 1"), 0);
  ASSERT_TRUE(waitFor([&] { return shows(500, 750, 0, 0, 0); })) << app.output();
  if (auto image = display.capture(id)) image->savePng(dir / "toolbar.png");
  size_t at = mark();
  ASSERT_EQ(xdotool("mousemove --window %w 232 739 click 1"), 0);
  ASSERT_TRUE(waitFor([&] { return inputSince(at, "key").size() >= 6; })) << all();
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  EXPECT_EQ(inputSince(at, "key"),
            (std::vector<std::string>{"key keyid 4 down", "key keyid 8 down", "key keyid 57 down", "key keyid 57 up",
                                      "key keyid 8 up", "key keyid 4 up"}));
  // A tap on the toolbar is no click on the host.
  EXPECT_TRUE(inputSince(at, "mouse").empty()) << all();
}

// A desktop of two displays, the second 1280 x 720 (two X screens of one
// server, ":N.0" and ":N.1", which SDL counts as two displays; one screen
// of two heads, Xinerama's, is one display to it), and the user's setting
// of an external display on; a drive that detaches it once the session is
// mirrored.
class WindowSecondScreen : public WindowDesktop {
 protected:
  WindowSecondScreen() {
    extraArgs = {"--window", "1024x768", "--drive", "external.drive", "--screens", ".", "--timeout", "120"};
  }
  std::string startDisplay() override { return display.startWithTwoScreens(2048, 2048, 1280, 720); }
  void beforeStart() override {
    std::filesystem::create_directories(dir / "home" / "Library" / "Preferences");
    dir.write("home/Library/Preferences/com.orvane.portivo.json",
              nlohmann::json{{"settings_external_display", true}}.dump());
    dir.write("external.drive",
              "session 2 60\nwait Menu 30\nsettle 5\ndisplay snapshot external.png\npause 8\n"
              "display detach\nsettle 5\nsnapshot detached.png\npause 8\n");
  }
};

TEST_F(WindowSecondScreen, ExternalScreenRoadTheSessionMirrorsOnScreenOneUntilDetached) {
  // The drive has found the mirror; the second display shows it, whole.
  ASSERT_TRUE(waitFor([&] { return appSaid("external display written to"); }, 60)) << app.output();
  std::optional<platform::Image> second;
  bool mirrored = waitFor([&] {
    second = display.captureScreen(1);
    return second && showsDesktop(*second, 120, 460) && showsDesktop(*second, 1150, 300);
  }, 6);
  keep("second-display.png", second);
  EXPECT_TRUE(mirrored) << (second ? std::to_string(second->width) + "x" + std::to_string(second->height) : "no picture")
                        << "\n" << app.output();
  EXPECT_EQ(second ? second->width : 0, 1280);
  // The window goes on showing the session.
  auto first = display.capture(id);
  ASSERT_TRUE(first);
  keep("window-mirroring.png", first);
  EXPECT_TRUE(showsDesktop(*first));
  // Detached: the second display is empty again, the window the session's.
  ASSERT_TRUE(waitFor([&] { return appSaid("detached.png"); }, 30)) << app.output();
  bool empty = waitFor([&] {
    second = display.captureScreen(1);
    return second && !showsDesktop(*second, 120, 460) && !showsDesktop(*second, 1150, 300);
  }, 6);
  keep("second-display-detached.png", second);
  EXPECT_TRUE(empty) << app.output();
  first = display.capture(id);
  ASSERT_TRUE(first);
  keep("window-detached.png", first);
  EXPECT_TRUE(showsDesktop(*first));
}

namespace {

// The session mirrored on the second screen, in a window of its own
// connection, when the X server ends.
class WindowSecondScreenEnds : public WindowDesktop {
 protected:
  std::string startDisplay() override { return display.startWithTwoScreens(2048, 2048, 1280, 720); }
  void beforeStart() override {
    std::filesystem::create_directories(dir / "home" / "Library" / "Preferences");
    dir.write("home/Library/Preferences/com.orvane.portivo.json",
              nlohmann::json{{"settings_external_display", true}}.dump());
  }
};

}  // namespace

TEST_F(WindowSecondScreenEnds, WindowLifeCycleEachEndServerEndedWithTheSecondScreensPictureOpen) {
  std::optional<platform::Image> second;
  ASSERT_TRUE(waitFor([&] {
    second = display.captureScreen(1);
    return second && showsDesktop(*second, 120, 460);
  }, 60)) << app.output();
  display.stop();
  ASSERT_TRUE(waitFor([&] { return !app.running(); }, 30)) << app.output();
  expectEnded(app, 9, [&] { return said("the client is gone"); }, all());
}

namespace {

// XIM_SERVERS on the display's root names the input method server.
bool ximServerUp(const std::string& displayName, const std::string& server) {
  Display* d = XOpenDisplay(displayName.c_str());
  if (!d) return false;
  bool up = false;
  Atom type = 0;
  int format = 0;
  unsigned long n = 0, after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(d, DefaultRootWindow(d), XInternAtom(d, "XIM_SERVERS", False), 0, 1024, False, XA_ATOM,
                         &type, &format, &n, &after, &data) == Success && data) {
    const Atom want = XInternAtom(d, ("@server=" + server).c_str(), False);
    for (unsigned long i = 0; i < n; ++i)
      if (reinterpret_cast<Atom*>(data)[i] == want) up = true;
  }
  if (data) XFree(data);
  XCloseDisplay(d);
  return up;
}

// How the desktop's input method reaches the window: ibus over D-Bus
// (as SDL takes it where XMODIFIERS names ibus), or an XIM server (ibus's
// own, under a name of its own); the host's protocol (5: scan codes only).
enum class ImeRoute { DBus, Xim };
struct ImeCase {
  ImeRoute route;
  int protocol;
};

std::string imeCaseName(const ::testing::TestParamInfo<ImeCase>& i) {
  return std::string(i.param.route == ImeRoute::DBus ? "IbusOverDBus" : "IbusOverXim") +
         (i.param.protocol == 5 ? "ScanCodeHost" : "");
}

// ibus on a session bus of the test's own (no Secret Service on it, nor
// any other service to start), its simple engine (dead keys, Ctrl+Shift+U
// and a code in hex) in the German layout.
class WindowIme : public WindowDesktop, public ::testing::WithParamInterface<ImeCase> {
 protected:
  void beforeStart() override {
    PORTIVO_REQUIRE_PROGRAM("dbus-daemon");
    PORTIVO_REQUIRE_PROGRAM("ibus-daemon");
    PORTIVO_REQUIRE_PROGRAM("ibus");
    PORTIVO_REQUIRE_PROGRAM("setxkbmap");
    std::filesystem::create_directories(dir / "home" / "Library" / "Preferences");
    dir.write("home/Library/Preferences/com.orvane.portivo.json",
              R"({"settings_log_maxLogLevel": 6, "settings_log_logDestination": 1})");
    const std::string bus = "unix:path=" + (dir / "session_bus").string();
    dir.write("session-bus.conf",
              "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
              " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
              "<busconfig><type>session</type><listen>" + bus + "</listen><auth>EXTERNAL</auth>\n"
              "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
              "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n");
    ASSERT_EQ(busDaemon.start({{"dbus-daemon", "--config-file=" + (dir / "session-bus.conf").string(), "--nofork",
                                "--nopidfile", "--print-address"},
                               std::nullopt,
                               std::string("unix:path")}),
              "");
    // ibus's files (its bus's address, its caches) in the test's folder.
    env = {"DISPLAY=" + display.name(), "DBUS_SESSION_BUS_ADDRESS=" + bus,
           "XDG_CONFIG_HOME=" + (dir / "ibus-config").string(), "XDG_CACHE_HOME=" + (dir / "ibus-cache").string(),
           "GSETTINGS_BACKEND=memory"};
    testsupport::PeerOptions daemon;
    daemon.argv = {"ibus-daemon", "--panel=disable", "--replace", "--verbose"};
    daemon.extraEnv = env;
    ASSERT_EQ(ibus.start(daemon), "");
    std::string address;
    ASSERT_TRUE(waitFor([&] {
      address = run("ibus address");
      return address.rfind("unix:", 0) == 0;
    }, 30)) << address << ibus.output();
    // The engine, which sets the layout of its own (the US one): the
    // German layout after it.
    ASSERT_EQ(run("ibus engine xkb:us::eng; echo $?"), "0") << ibus.output();
    ASSERT_EQ(std::system(("setxkbmap -display " + display.name() + " de").c_str()), 0);
    if (GetParam().route == ImeRoute::DBus) {
      // SDL finds the daemon by its address file (it takes IBUS_ADDRESS for
      // a file's name).
      appEnv = {"XMODIFIERS=@im=ibus", "SDL_IM_MODULE=ibus", "XDG_CONFIG_HOME=" + (dir / "ibus-config").string(),
                "DBUS_SESSION_BUS_ADDRESS=" + bus};
    } else {
      testsupport::PeerOptions x11;
      x11.argv = {"/usr/libexec/ibus-x11", "--server-name=portivo-test"};
      x11.extraEnv = env;
      ASSERT_EQ(xim.start(x11), "");
      ASSERT_TRUE(waitFor([&] { return ximServerUp(display.name(), "portivo-test"); }, 30)) << xim.output();
      // No ibus on a bus for SDL to find: its keys go through the server.
      appEnv = {"XMODIFIERS=@im=portivo-test", "LC_CTYPE=C.UTF-8",
                "XDG_CONFIG_HOME=" + (dir / "app-config").string()};
    }
  }
  bool play(const testhost::HostOptions& h) override {
    testhost::HostOptions o = h;
    o.protocolVersion = uint8_t(GetParam().protocol);
    return testhost::input::PlayDesktopInput(host, o, 90000, [this](const std::string& l) { note(l); });
  }
  void TearDown() override {
    WindowDesktop::TearDown();
    xim.stop();
    ibus.stop();
    busDaemon.stop();
  }
  // A shell command's output (its last line break dropped) with ibus's
  // environment.
  std::string run(const std::string& command) {
    std::string cmd;
    for (const auto& e : env) cmd += e + " ";
    FILE* p = popen((cmd + command + " 2>&1").c_str(), "r");
    if (!p) return "";
    std::string out;
    char buf[512];
    for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
    pclose(p);
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
  }
  // The host's key lines that are no modifier's (Ctrl and Shift go by their
  // ids around the hex code's start).
  std::vector<std::string> typed(size_t from) {
    std::vector<std::string> out;
    for (const std::string& l : inputSince(from, "key"))
      if (l.rfind("key keyid 4 ", 0) != 0 && l.rfind("key keyid 5 ", 0) != 0) out.push_back(l);
    return out;
  }
  testsupport::PeerProcess busDaemon, ibus, xim;
  std::vector<std::string> env;
};

}  // namespace

TEST_P(WindowIme, WindowInputImeCommittedTextReachesTheHostAsCharacters) {
  // Ctrl+Shift+U, a code in hex and Space: the engine commits the
  // character.
  const char* euro = "key ctrl+shift+u key --delay 100 2 0 a c space";
  const char* zhong = "key ctrl+shift+u key --delay 100 4 e 2 d space";
  // The engine's first code after its start may let a digit through
  // before it takes the rest: one code first, to its commit.
  size_t at = mark();
  ASSERT_EQ(xdotool(euro), 0);
  ASSERT_TRUE(waitFor([&] {
    for (const auto& l : inputSince(at, "key"))
      if (l == "key unicode 0x20ac down") return true;
    return GetParam().protocol == 5;
  }, 30)) << all() << app.output();
  if (GetParam().protocol == 5) {
    // A host of scan codes takes no characters: the commit is dropped, and
    // the log says so.
    at = mark();
    ASSERT_EQ(xdotool(zhong), 0);
    ASSERT_EQ(xdotool("key 38"), 0);
    ASSERT_TRUE(waitFor([&] {
      auto k = inputSince(at, "key");
      return !k.empty() && k.back() == "key scan 0x1e up";
    }, 30)) << all();
    std::string log;
    EXPECT_TRUE(waitFor([&] {
      log = apptest::logFilesText(dir / "home" / "Library" / "Private" / "OrvaneLogs");
      return log.find("is not sent: the host takes scan codes only") != std::string::npos;
    }, 30)) << log;
    for (const auto& l : inputSince(0, "key")) EXPECT_EQ(l.find("unicode"), std::string::npos) << l;
    return;
  }
  struct Case {
    const char* keys;
    std::vector<std::string> host;
  } cases[] = {
      {euro, {"key unicode 0x20ac down"}},
      {zhong, {"key unicode 0x4e2d down"}},
      // The dead acute (21) and e: é, as without the input method.
      {"key --delay 100 21 26", {"key unicode 0xe9 down"}},
      // The acute and j: a commit of two characters, j and the combining
      // acute, both sent.
      {"key --delay 100 21 44", {"key j down", "key j up", "key unicode 0x301 down"}},
      // A key the engine lets through goes as itself.
      {"key 38", {"key a down", "key a up"}},
  };
  for (const Case& c : cases) {
    at = mark();
    ASSERT_EQ(xdotool(c.keys), 0) << c.keys;
    ASSERT_TRUE(waitFor([&] { return typed(at).size() >= c.host.size(); }, 15)) << c.keys << "\n" << all();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(typed(at), c.host) << c.keys << "\n" << all();
  }
}

INSTANTIATE_TEST_SUITE_P(ByDBusAndXim, WindowIme,
                         ::testing::Values(ImeCase{ImeRoute::DBus, 8}, ImeCase{ImeRoute::Xim, 8},
                                           ImeCase{ImeRoute::DBus, 5}),
                         imeCaseName);

}  // namespace
