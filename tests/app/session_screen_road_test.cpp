// The session screen through the built application against the test
// host's desktop-input scenario: faults a user met (how a session the host
// ends is told, a click held for a double tap that never comes, Ctrl sent
// twice, a phone's picture, the key toolbar's place) and an external
// display plugged in and out.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <cstring>
#include <memory>
#include <optional>
#include <thread>

#include "app_run.h"
#include "ble_mouse_bus.h"
#include "support/peer.h"
#include "input_host.h"
#include "platform/image.h"
#include "support/temp_dir.h"
#include "testhost_lib.h"

namespace {

std::string launchFile(uint16_t port, const std::string& more = "") {
  return "[ApplicationServers]\r\nDesktop=\r\n\r\n[Desktop]\r\nAddress=127.0.0.1:" + std::to_string(port) +
         "\r\nDesiredColor=8\r\nTransportDriver=TCP/IP\r\nWinStationDriver=RXP 3.0\r\n" + more +
         "\r\n[RIVorovu]\r\nScreenPercent=100\r\nDesiredHRES=1024\r\nDesiredVRES=768\r\n";
}

struct Played {
  apptest::AppRun run;
  std::filesystem::path dir;  // the run's folder, its pictures in it
  std::vector<std::string> input;  // the host's "input: " lines
  std::string log;
};

// The drive in the session of a desktop-input host; onInput sees each
// input line as the host reads it.
Played play(const std::string& drive, const std::string& more = "", bool packetTiming = true,
            std::function<void(testhost::TestHost&, const std::string&)> onInput = {}, const std::string& args = "",
            std::optional<platform::Image>* shot = nullptr, const std::string& env = "",
            const std::string& prefs = "") {
  Played p;
  static std::vector<std::unique_ptr<testsupport::TempDir>> kept;  // until the test's process ends
  kept.push_back(std::make_unique<testsupport::TempDir>());
  testsupport::TempDir& dir = *kept.back();
  p.dir = dir.path();
  testhost::TestHost host;
  if (!host.listen()) return p;
  std::thread peer([&] {
    testhost::HostOptions o;
    o.timeoutMs = 30000;
    if (!host.accept(o)) return;
    testhost::input::PlayDesktopInput(
        host, o, 60000,
        [&](const std::string& line) {
          if (line.rfind("input: ", 0) != 0 || line.rfind("input: the client", 0) == 0) return;
          p.input.push_back(line.substr(7));
          if (onInput) onInput(host, line);
        },
        packetTiming);
  });
  if (!prefs.empty()) {
    std::filesystem::create_directories(dir / "home" / "Library" / "Preferences");
    dir.write("home/Library/Preferences/com.orvane.portivo.json", prefs);
  }
  auto file = dir.write("desktop.rxp", launchFile(host.port(), more));
  auto script = dir.write("fault.drive", drive);
  p.run = apptest::runAppIn(dir, args + "--drive " + script.string() + " --timeout 120 " + file.string(), false, env);
  peer.join();
  if (shot) *shot = platform::Image::load(dir / "shot.png");
  for (const auto& l : host.log()) p.log += l + "\n";
  if (const char* keep = std::getenv("PORTIVO_KEEP_SCREEN"))
    for (const auto& e : std::filesystem::directory_iterator(dir.path()))
      if (e.path().extension() == ".png") std::filesystem::copy_file(e.path(), std::filesystem::path(keep) / e.path().filename(),
                                                                   std::filesystem::copy_options::overwrite_existing);
  return p;
}

bool isBlack(const platform::Image& i, int x, int y) {
  const uint8_t* px = i.pixel(x, y);
  return px[0] < 16 && px[1] < 16 && px[2] < 16;
}

const char* kInSession = "session 2 60\nwait Menu 30\nsettle 5\n";

// A lost connection is no logoff: the user sees the connection-error alert
// with its cause; a silent host's says it timed out; the host's own end
// is told by nothing.
TEST(SessionFaultRoad, AHostThatEndsTheSessionIsToldByItsCause) {
  struct Case {
    const char* name;
    std::string more;
    bool packetTiming;
    std::function<void(testhost::TestHost&)> act;  // at the first input
    const char* alert;                              // in the connection-error alert; "" for none
    int status;
  } cases[] = {
      {"killed host", "", true, [](testhost::TestHost& h) { h.hangUp(); },
       "The connection to the server was lost.", 4},
      {"silent host", "HostSilenceTimeout=4000\r\n", false, nullptr,
       "timed out", 4},
      {"logoff", "", true, [](testhost::TestHost& h) { h.terminate(); }, "", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    bool acted = false;
    // The silent host is silent before the session shows.
    std::string drive = std::string(c.packetTiming ? kInSession : "") + (c.packetTiming ? "tapat 600 400\n" : "") +
                        (*c.alert ? "wait \"Connection Error\" 60\nsnapshot " + std::string(c.name[0] == 'k' ? "killed-host" : "silent-host") +
                                        ".png\nalert OK\n"
                                  : "pause 4\n");
    Played p = play(drive, c.more, c.packetTiming, [&](testhost::TestHost& h, const std::string&) {
      if (!acted && c.act) c.act(h);
      acted = true;
    });
    EXPECT_EQ(p.run.status, c.status) << p.run.all << p.log;
    if (*c.alert) {
      // A silent host may go before or after the session shows: either
      // way its alert says it timed out.
      const size_t at = p.run.all.find("alert: Connection Error: ");
      ASSERT_NE(at, std::string::npos) << p.run.all;
      EXPECT_NE(p.run.all.substr(at, p.run.all.find("\nalert", at + 1) - at).find(c.alert), std::string::npos)
          << p.run.all;
      EXPECT_EQ(p.run.all.find("the server disconnected the session"), std::string::npos) << p.run.all;
    } else {
      EXPECT_EQ(p.run.all.find("alert: "), std::string::npos) << p.run.all;
      EXPECT_NE(p.run.all.find("PortivoiPad: the drive ran"), std::string::npos) << p.run.all;
    }
  }
}

// The on-screen mouse's left button waits a moment for a second tap: the
// next touch elsewhere, or the session's end, sends the click it held,
// where the pointer was.
TEST(SessionFaultRoad, AClickHeldForADoubleTapGoesOutAtTheNextTouchOrTheEnd) {
  const std::string mouse = std::string(kInSession) +
                            "tap Menu\nwait Mouse 10\ntap Mouse\nsettle 5\ntapat 200 200\nsettle 5\n"
                            "wait \"Mouse Left Button\" 10\ntap \"Mouse Left Button\"\n";
  struct Case {
    const char* name;
    const char* then;
  } cases[] = {
      {"quit", "quit\n"},
      // The drag moves the mouse on: the click is where it was before.
      {"settle and drag", "settle 2\ndrag 510 416 620 416\nsettle 2\npause 1\n"},
  };
  std::string clickedAt;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Played p = play(mouse + c.then);
    EXPECT_EQ(p.run.status, 0) << p.run.all << p.log;
    std::string all;
    for (const auto& l : p.input) all += l + "\n";
    // One press and one release at one point.
    int downs = 0, ups = 0;
    std::string at;
    for (const auto& l : p.input) {
      if (l.rfind("mouse ", 0) != 0) continue;
      std::string point = l.substr(6, l.find(' ', 6) - 6);
      if (l.find("flags 0x02") != std::string::npos) {
        ++downs;
        at = point;
      } else if (l.find("flags 0x04") != std::string::npos) {
        ++ups;
        EXPECT_EQ(point, at) << all;
      }
    }
    EXPECT_EQ(downs, 1) << all;
    EXPECT_EQ(ups, 1) << all;
    if (clickedAt.empty()) clickedAt = at;
    else EXPECT_EQ(at, clickedAt) << all;
  }
}

// A phone shows a session wider than itself across its whole width, with
// black above and below the picture.
TEST(SessionFaultRoad, APhoneFitsTheSessionToItsWidth) {
  std::optional<platform::Image> shot;
  Played p = play("session 2 60\npause 5\nsnapshot shot.png\n", "", true, {}, "--idiom phone ", &shot);
  EXPECT_EQ(p.run.status, 0) << p.run.all << p.log;
  ASSERT_TRUE(shot);
  ASSERT_EQ(shot->width, 375);
  auto black = [&](int x, int y) { return isBlack(*shot, x, y); };
  // The desktop's blue reaches both edges in the middle; the top is black.
  const int middle = shot->height / 2;
  EXPECT_FALSE(black(2, middle));
  EXPECT_FALSE(black(shot->width - 3, middle));
  EXPECT_TRUE(black(shot->width / 2, 40));
}

// No soft keyboard is drawn here: the tablet's key toolbar sits at the
// bottom of the screen, not where a keyboard's top would be.
TEST(SessionFaultRoad, TheTabletKeyToolbarSitsAtTheBottom) {
  std::optional<platform::Image> shot;
  Played p = play(std::string(kInSession) + "tapat 400 300 3\nkeyboard up 10\nwait Ctrl 10\nsettle 5\nsnapshot shot.png\n",
                  "", true, {}, "", &shot);
  EXPECT_EQ(p.run.status, 0) << p.run.all << p.log;
  ASSERT_TRUE(shot);
  ASSERT_EQ(shot->height, 768);
  auto black = [&](int x, int y) { return isBlack(*shot, x, y); };
  // The toolbar's black band across the bottom; the desktop where a
  // keyboard's top (352 points up) would have put it.
  EXPECT_TRUE(black(100, 766));
  EXPECT_TRUE(black(1000, 712));
  EXPECT_FALSE(black(100, 768 - 352 - 29));
}

// Ctrl+C from the key toolbar and from a hardware keyboard: Ctrl goes
// down and up once each way, around the one C.
TEST(SessionFaultRoad, CtrlCGoesOutWithOneCtrlEachWay) {
  Played p = play(std::string(kInSession) +
                  "tapat 400 300 3\nkeyboard up 10\nwait Ctrl 10\nsettle 5\ntap Ctrl\ntype \"Session keyboard\" c\n"
                  "settle 2\npause 1\ntapat 400 300 3\nkeyboard down 10\npress Control+c\npause 1\n");
  EXPECT_EQ(p.run.status, 0) << p.run.all << p.log;
  std::vector<std::string> keys;
  for (const auto& l : p.input)
    if (l.rfind("key ", 0) == 0) keys.push_back(l.substr(4));
  const std::vector<std::string> once = {"keyid 4 down", "c down", "c up", "keyid 4 up"};
  std::vector<std::string> twice = once;
  twice.insert(twice.end(), once.begin(), once.end());
  std::string all;
  for (const auto& k : keys) all += k + "\n";
  EXPECT_EQ(keys, twice) << all;
}

// The key toolbar's "Fn" and "PgUp" open the function-key and page-key
// panels above it: F13 (after the range switch) and Page Up reach the host,
// each once; a key of the low range is off after the switch.
TEST(KeyPanelRoad, F13AndPageUpFromThePanelsReachTheHost) {
  Played p = play(std::string(kInSession) +
                  "tapat 400 300 3\nkeyboard up 10\nwait Ctrl 10\nsettle 5\ntap \"Function keys\"\nwait F12 5\n"
                  "snapshot function-keys.png\ntap \"F1-F12 | F13-F20\"\nwait F13 5\ntap F13\nsettle 2\n"
                  "snapshot function-keys-high.png\ntap \"Page keys\"\nwait \"Page Up\" 5\nsnapshot page-keys.png\n"
                  "tap \"Page Up\"\nsettle 2\npause 1\n");
  EXPECT_EQ(p.run.status, 0) << p.run.all << p.log;
  std::vector<std::string> keys;
  for (const auto& l : p.input)
    if (l.rfind("key ", 0) == 0) keys.push_back(l.substr(4));
  std::string all;
  for (const auto& k : keys) all += k + "\n";
  // The session's key ids: F13 is 38, Page Up 56.
  EXPECT_EQ(keys, (std::vector<std::string>{"keyid 38 down", "keyid 38 up", "keyid 56 down", "keyid 56 up"})) << all;
  for (const char* name : {"function-keys.png", "function-keys-high.png", "page-keys.png"})
    EXPECT_TRUE(platform::Image::load(p.dir / name)) << name;
  // On the toolbar's top edge: the function keys across the width, the
  // page keys at the right end.
  auto dark = [](const platform::Image& i, int x, int y) {
    const uint8_t* px = i.pixel(x, y);
    return px[0] < 60 && px[1] < 60 && px[2] < 60;
  };
  auto fn = platform::Image::load(p.dir / "function-keys.png"), page = platform::Image::load(p.dir / "page-keys.png");
  ASSERT_TRUE(fn && page);
  EXPECT_TRUE(dark(*fn, 300, 768 - 58 - 42));
  EXPECT_TRUE(dark(*page, 590, 768 - 58 - 42));
  EXPECT_FALSE(dark(*page, 300, 768 - 58 - 42));
  EXPECT_FALSE(dark(*page, 590, 768 - 58 - 50));
}

// On a phone the panel openers end the key ribbon, which keeps the room
// of its first three keys beside the gear and the close button.
TEST(KeyPanelRoad, OnAPhoneTheOpenersEndTheRibbonAndItsFirstKeysShow) {
  Played p = play("session 2 60\npause 5\nsettle 5\ntapat 187 300 3\nkeyboard up 10\nwait Tab 10\nwait Win 5\n"
                  "settle 5\nsnapshot phone-keys.png\n",
                  "", true, {}, "--idiom phone ");
  EXPECT_EQ(p.run.status, 0) << p.run.all << p.log;
  auto shot = platform::Image::load(p.dir / "phone-keys.png");
  ASSERT_TRUE(shot);
  EXPECT_EQ(shot->width, 375);
}

// An external display plugged in mirrors the session and turns the device
// into the trackpad of presentation mode (its taps click at the cursor)
// with the key toolbar below it; unplugged, the device shows the session
// again without the toolbar and a tap clicks where it lands.
TEST(ExternalScreenRoad, AttachMirrorsInPresentationModeAndDetachRestores) {
  Played p = play(std::string(kInSession) +
                  "open \"ridavozizurov://modifysettings?presentationmode=1\"\nwait Change 10\nalert Change\nsettle 5\n"
                  "display attach 1280x720\npause 5\nwait Ctrl 10\ndisplay snapshot external-screen.png\n"
                  "snapshot presentation-mode.png\ntapat 500 400\npause 1\ndisplay detach\nsettle 5\npause 2\n"
                  "snapshot detached.png\ntapat 500 400\npause 1\ndisplay snapshot gone.png\n");
  // The last step finds no external display.
  EXPECT_EQ(p.run.status, 7) << p.run.all << p.log;
  EXPECT_NE(p.run.all.find("drive line 21 (display snapshot gone.png) failed: no external display is attached"),
            std::string::npos)
      << p.run.all;
  auto load = [&](const char* name) { return platform::Image::load(p.dir / name); };
  auto external = load("external-screen.png"), device = load("presentation-mode.png"), after = load("detached.png");
  ASSERT_TRUE(external && device && after) << p.run.all;
  EXPECT_EQ(external->width, 1280);
  EXPECT_EQ(external->height, 720);
  auto blue = [](const platform::Image& i, int x, int y) {
    const uint8_t* px = i.pixel(x, y);
    return px[2] > 120 && px[0] < 100;
  };
  // The desktop's blue there; the device's trackpad black, then the desktop.
  EXPECT_TRUE(blue(*external, 640, 600));
  EXPECT_FALSE(blue(*device, 512, 600));
  EXPECT_TRUE(blue(*after, 512, 600));
  // The key toolbar's top line over the trackpad; the host's own bar
  // at the bottom once unplugged.
  auto grey = [](const platform::Image& i, int x, int y) {
    const uint8_t* px = i.pixel(x, y);
    return px[0] > 150 && px[1] > 150 && px[2] > 150;
  };
  EXPECT_TRUE(grey(*device, 300, 768 - 58));
  EXPECT_FALSE(isBlack(*after, 300, 740));
  // Two clicks: at the cursor, then where the finger landed.
  std::vector<std::string> downs;
  for (const auto& l : p.input)
    if (l.find("flags 0x02") != std::string::npos) downs.push_back(l);
  ASSERT_EQ(downs.size(), 2u) << p.log;
  EXPECT_NE(downs[0], downs[1]);
}

// Turned to portrait, the menu fits the narrower screen: its Exit ends the
// session, and nothing is left below the screen's old bottom (the arrow
// pad parked there once showed and sent keys).
TEST(SessionTurnRoad, AfterATurnToPortraitExitEndsTheSessionAndThePadIsGone) {
  Played p = play(std::string(kInSession) +
                  "tap Menu\nsettle 5\nrotate portrait\nsettle 5\nsnapshot portrait-menu.png\n"
                  "tapat 300 920\nsettle 5\ntap Exit\nwait \"Add Account\" 30\n");
  EXPECT_EQ(p.run.status, 0) << p.run.all << p.log;
  auto shot = platform::Image::load(p.dir / "portrait-menu.png");
  ASSERT_TRUE(shot);
  EXPECT_EQ(shot->width, 768);
  EXPECT_EQ(shot->height, 1024);
  // Below the session's picture: black, no pad.
  for (int x = 150; x < 440; x += 10) EXPECT_TRUE(isBlack(*shot, x, 920)) << x;
  for (const auto& l : p.input) EXPECT_NE(l.rfind("key ", 0), 0u) << l;
  // Exit, not the drive's end, closed the session.
  const size_t exitAt = p.run.all.find("drive: tap Exit"), closed = p.run.all.find("SessionViewDidClose");
  ASSERT_NE(exitAt, std::string::npos) << p.run.all;
  EXPECT_NE(closed, std::string::npos) << p.run.all;
  EXPECT_GT(closed, exitAt) << p.run.all;
  EXPECT_LT(closed, p.run.all.find("PortivoiPad: the drive ran")) << p.run.all;
}

// A Bluetooth LE mouse on BlueZ's objects (the mock daemon of a private
// system bus): its moves, its click and its wheel reach the host, its
// cursor is drawn; a mouse whose object goes, or a bus that closes, leaves
// the session running to its end.
TEST(BluetoothMouseRoad, TheMouseDrivesTheSessionAndItsLossIsADisconnect) {
  PORTIVO_REQUIRE_PROGRAM("dbus-daemon");
  struct Case {
    const char* name;
    bool vanishDevice, closeBus;
  } cases[] = {{"device goes", true, false}, {"bus closes", false, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::TempDir busDir;
    apptest::BleMouseBus bus;
    ASSERT_EQ(bus.start(busDir, c.vanishDevice), "");
    testsupport::PeerProcess &daemon = bus.daemon, &mouse = bus.mouse;
    const std::string busEnv = bus.env();
    int keys = 0;
    std::thread closer;
    // The drive's first key says the session shows: the mouse plays; its
    // second, after the cursor's picture, that the mouse or the bus goes.
    // The client hides the cursor as it learns the mouse has gone, so once
    // it was connected, its end is waited for.
    Played p = play(std::string(kInSession) +
                        "press Escape\nmouse connected 60\npause 5\nsnapshot bluetooth-cursor.png\npress Escape\n"
                        "mouse gone 60\nsnapshot mouse-gone.png\n",
                    "", true,
                    [&](testhost::TestHost&, const std::string& line) {
                      if (line.rfind("input: key ", 0) != 0 || line.find(" down") == std::string::npos) return;
                      if (++keys == 1 || c.vanishDevice) mouse.sendInput("go\n");
                      // The bus closes only once the mouse has played: on a busy
                      // machine the client may still be connecting at the second key.
                      else if (keys == 2 && c.closeBus)
                        closer = std::thread([&] {
                          mouse.waitForOutput("ble mouse: played", std::chrono::seconds(60));
                          daemon.stop();
                        });
                    },
                    "", nullptr, busEnv, R"({"settings_allow_Q9_mouse": true})");
    if (closer.joinable()) closer.join();
    EXPECT_EQ(p.run.status, 0) << p.run.all << p.log;
    EXPECT_NE(mouse.output().find("ble mouse: played"), std::string::npos) << mouse.output();
    std::string all;
    int moves = 0, downs = 0, ups = 0, wheels = 0;
    for (const auto& l : p.input) {
      all += l + "\n";
      if (l.rfind("mouse ", 0) != 0) continue;
      moves += l.find("flags 0x01") != std::string::npos;
      downs += l.find("flags 0x02") != std::string::npos;
      ups += l.find("flags 0x04") != std::string::npos;
      // Three notches down.
      wheels += l.find("flags 0x20 wheel -360") != std::string::npos;
    }
    EXPECT_GE(moves, 3) << all;
    EXPECT_EQ(downs, 1) << all;
    EXPECT_EQ(ups, 1) << all;
    EXPECT_EQ(wheels, 1) << all;
    // The cursor where the moves took it (the session's 1024 x 768 on the
    // screen's), gone with the mouse.
    auto shown = platform::Image::load(p.dir / "bluetooth-cursor.png"), gone = platform::Image::load(p.dir / "mouse-gone.png");
    ASSERT_TRUE(shown && gone);
    int differ = 0, x0 = 1 << 20, y0 = 1 << 20, x1 = -1, y1 = -1;
    for (int y = 406 - 25; y < 406 + 25; ++y)
      for (int x = 560 - 25; x < 560 + 25; ++x)
        if (std::memcmp(shown->pixel(x, y), gone->pixel(x, y), 3) != 0) {
          ++differ;
          x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x), y1 = std::max(y1, y);
        }
    EXPECT_GT(differ, 40) << all;
    // The host's whole arrow (12 x 17, black with a white edge), upright,
    // its tip on the pointer. At a fractional place the picture's nearest
    // sampling may draw an edge row or column twice.
    ASSERT_GE(x1, 0);
    EXPECT_NEAR(x1 - x0 + 1, 12.5, 0.5);
    EXPECT_NEAR(y1 - y0 + 1, 17.5, 0.5);
    EXPECT_NEAR(x0, 561, 2);
    EXPECT_NEAR(y0, 410, 2);
    auto white = [&](int x, int y) {
      const uint8_t* px = shown->pixel(x, y);
      return px[0] > 200 && px[1] > 200 && px[2] > 200;
    };
    int widest = 0, widestRow = 0, blacks = 0;
    for (int y = y0; y <= y1; ++y) {
      SCOPED_TRACE(y - y0);
      int right = -1;
      for (int x = x0; x <= x1; ++x) {
        if (std::memcmp(shown->pixel(x, y), gone->pixel(x, y), 3) == 0) continue;
        right = x;
        const uint8_t* px = shown->pixel(x, y);
        blacks += px[0] < 60 && px[1] < 60 && px[2] < 60;
      }
      // The left edge is the straight one, and white.
      EXPECT_TRUE(white(x0, y));
      EXPECT_TRUE(white(right, y));
      if (right - x0 + 1 > widest) widest = right - x0 + 1, widestRow = y - y0;
    }
    // Narrow at the top, widest two-thirds down.
    EXPECT_NEAR(widest, 12.5, 0.5);
    EXPECT_NEAR(widestRow, 11.5, 1.5);
    EXPECT_GT(blacks, 60);
  }
}

}  // namespace
