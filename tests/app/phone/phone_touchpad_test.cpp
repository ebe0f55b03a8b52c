// The phone as a tablet's trackpad: gestures driven on a manual clock turn
// into the records the screen sends, read back by python3's struct module;
// the picker's list; and, with a second process of this program as the
// tablet (PORTIVO_TRACKPAD_TABLET set) on loopback, the whole link.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <mutex>
#include <thread>

#include "app/phone/trackpad_view_controller.h"
#include "platform/clock.h"
#include "platform/localized_strings.h"
#include "platform/main_loop.h"
#include "platform/peer_transport.h"
#include "platform/ui/test_driver.h"
#include "support/golden.h"
#include "support/peer.h"
#include "support/temp_dir.h"

namespace ui = platform::ui;
using std::chrono::milliseconds;

namespace {

constexpr milliseconds kWait{15000};  // bounds every wait; none should come near it

std::string text(const char* key) { return platform::localizedString(key); }

std::string hex(const std::vector<uint8_t>& b) {
  static const char* d = "0123456789abcdef";
  std::string s;
  for (uint8_t c : b) s += {d[c >> 4], d[c & 15]};
  return s;
}

ZoxSdkSingleConnectionManager::Options optionsFor(const std::string& name, const std::string& endpoints) {
  ZoxSdkSingleConnectionManager::Options o;
  o.displayName = name;
  std::string error;
  o.identity = platform::makePeerIdentity(name, &error);
  o.transport.discoveryEndpoints = platform::parsePeerEndpoints(endpoints);
  o.transport.probeIntervalMs = 100;
  o.transport.lostAfterMs = 600;
  return o;
}

// --- the tablet: advertises and prints every message it is told.

struct TabletLog : ZoxSdkSingleConnectionManagerDelegate {
  std::mutex mu;
  void say(const std::string& line) {
    std::lock_guard<std::mutex> lk(mu);
    std::cout << line << std::endl;
  }
  void didReceiveConnectionInviteFromPeer(const std::string& peer, const std::string& type,
                                          ResponseHandler handler) override {
    say("invite " + peer + " " + type);
    handler(true, peer);
  }
  void receiveDataFromConnectedPeer(const std::vector<uint8_t>& data) override { say("data " + hex(data)); }
  void connectingToPeer(const std::string& p) override { say("connecting " + p); }
  void connectedToPeer(const std::string& p) override { say("connected " + p); }
  void disconnectedFromPeer(const std::string& p) override { say("disconnected " + p); }
};

int runTablet(const char* name) {
  const char* endpoints = std::getenv("PORTIVO_PEER_ENDPOINTS");
  auto log = std::make_shared<TabletLog>();
  auto m = std::make_unique<ZoxSdkSingleConnectionManager>(log, std::string(kTrackPadServiceType),
                                                           optionsFor(name, endpoints ? endpoints : ""));
  m->startAdvertisingService();
  log->say("ready");
  std::string line;
  while (std::getline(std::cin, line)) {
    if (line == "leave") {
      m->disconnectSession();
      m.reset();
      log->say("left");
    } else if (line == "quit") {
      break;
    }
  }
  return 0;
}

const bool kTabletRan = [] {
  if (const char* name = std::getenv("PORTIVO_TRACKPAD_TABLET")) std::_Exit(runTablet(name));
  return false;
}();

// What python3 reads from each message, one line each: "kind x y".
std::vector<std::string> unpackWithPython(const std::vector<std::string>& hexMessages, const std::filesystem::path& dir) {
  auto in = dir / "messages.txt";
  {
    std::ofstream f(in);
    for (auto& h : hexMessages) f << h << "\n";
  }
  std::string cmd = "python3 -c \"import struct,sys\n"
                    "for l in open(sys.argv[1]):\n"
                    "  b=bytes.fromhex(l.strip()); k,x,y=struct.unpack('<iff',b)\n"
                    "  print(len(b),k,'%.6g'%x,'%.6g'%y)\" " +
                    in.string();
  std::vector<std::string> out;
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) return out;
  char buf[256];
  while (std::fgets(buf, sizeof buf, p)) {
    std::string s(buf);
    if (!s.empty() && s.back() == '\n') s.pop_back();
    out.push_back(s);
  }
  ::pclose(p);
  return out;
}

std::string expected(int kind, double x, double y) {
  char b[96];
  std::snprintf(b, sizeof b, "12 %d %.6g %.6g", kind, x, y);
  return b;
}

// Watches what leaves the screen, with the clock's time.
class WatchedTrackpad : public TrackpadViewController {
 public:
  platform::ManualClock* clock = nullptr;
  std::vector<std::pair<uint64_t, std::vector<uint8_t>>> sent;
  void sendNetworkTouch(ZoxSdkSingleConnectionManager* m, const BluetoothTouch& t) override {
    sent.push_back({clock ? clock->monotonicNs() / 1'000'000 : 0, BluetoothTouch_encode(t)});
    TrackpadViewController::sendNetworkTouch(m, t);
  }
};

class PhoneTouchpad : public testsupport::TempDirTest {
 protected:
  void SetUp() override {
    testsupport::TempDirTest::SetUp();
    savedFactory = TrackpadViewController::managerFactory();
  }
  void TearDown() override {
    if (host) host->dismissViewController(false);
    screen.reset();
    nav.reset();
    host.reset();
    platform::MainLoop::main().runPending();
    window.reset();
    TrackpadViewController::managerFactory() = savedFactory;
    platform::setClock(nullptr);
    testsupport::TempDirTest::TearDown();
  }
  // The advanced settings' way in: the screen in a navigation controller,
  // presented over a host screen.
  void open(std::shared_ptr<WatchedTrackpad> s) {
    window = std::make_unique<ui::Window>(ui::Size{320, 568});
    window->makeKeyAndVisible();
    host = std::make_shared<ui::ViewController>();
    window->setRootViewController(host);
    screen = std::move(s);
    nav = std::make_shared<ui::NavigationController>(screen);
    host->presentViewController(nav, false);
    platform::MainLoop::main().runPending();
    window->layoutPass();
  }
  TrackpadFoundServiceViewController& picker() { return *screen->foundServiceViewController; }
  bool pickerShown() { return picker().presentingViewController() != nullptr && picker().isOnScreen(); }

  TrackpadViewController::ManagerFactory savedFactory;
  std::unique_ptr<ui::Window> window;
  std::shared_ptr<ui::ViewController> host;
  std::shared_ptr<ui::NavigationController> nav;
  std::shared_ptr<WatchedTrackpad> screen;
};

// --- gestures, on a manual clock and without a link

class PhoneTouchpadGestures : public PhoneTouchpad {
 protected:
  void SetUp() override {
    PhoneTouchpad::SetUp();
    platform::setClock(&clock);
    TrackpadViewController::managerFactory() = [](auto, const std::string&) {
      return std::unique_ptr<ZoxSdkSingleConnectionManager>();
    };
  }
  platform::ManualClock clock;
};

struct Sent {
  uint64_t ms;  // since the script began
  int kind;
  double x, y;
};

struct Script {
  const char* name;
  std::function<void(ui::TestDriver&, ui::View*)> run;
  std::vector<Sent> sent;
};

TEST_F(PhoneTouchpadGestures, ScriptsSendTheirRecords) {
  using P = ui::Point;
  const std::vector<Script> scripts = {
      // Times are those of the driver's steps: a long press held still
      // steps 50 ms, a press and drag 10 ms (then 16 ms a move), a tap 30 ms.
      // Held still: the press begins at 250 ms, the secondary click goes
      // 600 ms later; release at 1000.
      {"a long press held still", [](ui::TestDriver& d, ui::View* v) { d.longPress(v, 1000); },
       {{850, 3, 0, 0}, {1000, 8, 0, 0}}},
      {"a long press released 0.3 s after it began",
       [](ui::TestDriver& d, ui::View* v) { d.longPress(v, 550); },
       {{550, 8, 0, 0}, {850, 3, 0, 0}}},
      // Begins at 220 ms; 10, 20, 30 points at 236, 252, 268; held on.
      {"a drag of 30 points before the secondary click",
       [](ui::TestDriver& d, ui::View* v) { d.pressAndDrag(v, P{100, 200}, P{130, 200}, 220, 3, 16, 1000); },
       {{252, 6, 0, 0}, {252, 7, 20, 0}, {268, 7, 10, 0}, {1268, 8, 10, 0}}},
      {"a secondary click, then a drag",
       [](ui::TestDriver& d, ui::View* v) { d.pressAndDrag(v, P{100, 200}, P{130, 200}, 900, 3, 16); },
       {{820, 3, 0, 0}, {932, 7, 20, 0}, {948, 7, 10, 0}, {948, 8, 10, 0}}},
      {"17.9 points count as 17",
       [](ui::TestDriver& d, ui::View* v) { d.pressAndDrag(v, P{100, 200}, P{117.9, 200}, 300, 1, 16, 700); },
       {{826, 3, 0, 0}, {1016, 8, 0, 0}}},
      {"each axis is cut on its own",
       [](ui::TestDriver& d, ui::View* v) { d.pressAndDrag(v, P{100, 200}, P{112.9, 212.9}, 300, 1, 16, 700); },
       {{826, 3, 0, 0}, {1016, 8, 0, 0}}},
      // The pan begins past 10 points (at 120), then moves 20 twice.
      {"a pan's end repeats its last record",
       [](ui::TestDriver& d, ui::View* v) { d.pan(v, P{100, 200}, P{160, 200}, 3, 16); },
       {{16, 0, 0, 0}, {32, 0, 20, 0}, {48, 0, 20, 0}, {48, 0, 20, 0}}},
      {"a tap after a pan carries the pan's x and y",
       [](ui::TestDriver& d, ui::View* v) {
         d.pan(v, P{100, 200}, P{100, 160}, 2, 16);
         d.advance(500);
         d.tap(v);
       },
       {{16, 0, 0, 0}, {32, 0, 0, -20}, {32, 0, 0, -20}, {562, 1, 0, -20}}},
      // Nothing waits for another recogniser: each tap is also a single tap.
      {"a double tap", [](ui::TestDriver& d, ui::View* v) { d.tap(v, 2); },
       {{30, 1, 0, 0}, {140, 2, 0, 0}, {140, 1, 0, 0}}},
  };
  std::vector<std::string> messages, want;
  for (const auto& s : scripts) {
    SCOPED_TRACE(s.name);
    auto watched = std::make_shared<WatchedTrackpad>();
    watched->clock = &clock;
    open(watched);
    ui::TestDriver d(*window, &clock);
    d.advance(500);  // the picker's sheet is up
    ASSERT_TRUE(pickerShown());
    // The screen, not the picker, sees the touches now.
    picker().dismissViewController(false);
    d.advance(100);
    ASSERT_FALSE(pickerShown());
    screen->sent.clear();
    ui::View* surface = &screen->view();
    uint64_t t0 = clock.monotonicNs() / 1'000'000;
    s.run(d, surface);
    d.advance(2000);  // every timer that may still send
    std::vector<Sent> got;
    for (auto& [ms, bytes] : screen->sent) {
      auto t = BluetoothTouch_decode(bytes);
      ASSERT_TRUE(t);
      got.push_back({ms - t0, t->messageType, t->deltaX, t->deltaY});
      messages.push_back(hex(bytes));
    }
    ASSERT_EQ(got.size(), s.sent.size());
    for (size_t i = 0; i < got.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(got[i].ms, s.sent[i].ms);
      EXPECT_EQ(got[i].kind, s.sent[i].kind);
      EXPECT_FLOAT_EQ(got[i].x, s.sent[i].x);
      EXPECT_FLOAT_EQ(got[i].y, s.sent[i].y);
      want.push_back(expected(s.sent[i].kind, s.sent[i].x, s.sent[i].y));
    }
    host->dismissViewController(false);
    d.advance(100);
    screen.reset();
  }
  EXPECT_EQ(unpackWithPython(messages, tmp.path()), want);
}

TEST_F(PhoneTouchpadGestures, ThePickerListsFoundPeersAndItsCancelClosesBoth) {
  open(std::make_shared<WatchedTrackpad>());
  ui::TestDriver d(*window, &clock);
  d.advance(500);
  ASSERT_TRUE(pickerShown());
  EXPECT_EQ(screen->title(), text("TrackpadReadyToConnectTitleKey"));
  EXPECT_EQ(picker().titleLabel()->text(), text("TrackpadBecomeTrackPadForTitleKey"));
  auto rowTexts = [&] {
    std::vector<std::string> r;
    auto& t = *picker().tableView();
    for (int i = 0; i < picker().numberOfRows(t, 0); ++i)
      if (auto* c = t.cellForRow({0, i})) r.push_back(c->textLabel().text());
    return r;
  };
  struct Step {
    bool found;
    const char* name;
    std::vector<std::string> rows;
  };
  const std::vector<Step> steps = {
      {true, "tablet", {"tablet"}},
      {true, "other", {"tablet", "other"}},
      {true, "tablet", {"tablet", "other", "tablet"}},
      // Losing one of two of a name takes the first.
      {false, "tablet", {"other", "tablet"}},
      {false, "nobody", {"other", "tablet"}},
      {false, "other", {"tablet"}},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(std::string(s.found ? "found " : "lost ") + s.name);
    if (s.found) screen->foundPeer(s.name);
    else screen->foundPeerLost(s.name);
    window->layoutPass();
    EXPECT_EQ(picker().rows(), s.rows);
    EXPECT_EQ(rowTexts(), s.rows);
  }
  // Two peers listed.
  screen->foundPeer("other");
  window->layoutPass();
  testsupport::expectSnapshotMatchesGolden(*window, "tests/app/golden/phone_trackpad_picker.png");
  screen->foundPeerLost("other");
  auto* cell = picker().tableView()->cellForRow({0, 0});
  ASSERT_NE(cell, nullptr);
  EXPECT_EQ(cell->accessoryType(), ui::AccessoryType::DisclosureIndicator);
  EXPECT_EQ(cell->selectionStyle(), ui::CellSelectionStyle::None);

  // The screen waiting under its picker, then the connection states as the
  // manager tells them.
  picker().dismissViewController(false);
  d.advance(500);
  testsupport::expectSnapshotMatchesGolden(*window, "tests/app/golden/phone_trackpad_waiting.png");
  screen->connectingToPeer("tablet");
  auto* alert = d.visibleAlert();
  ASSERT_NE(alert, nullptr);
  EXPECT_EQ(alert->title(), text("CONNECTING_LABEL"));
  EXPECT_NE(alert->message().find("tablet"), std::string::npos);
  EXPECT_FALSE(screen->waitingLabel()->hidden());
  d.advance(500);
  testsupport::expectSnapshotMatchesGolden(*window, "tests/app/golden/phone_trackpad_connecting.png");
  screen->connectedToPeer("tablet");
  d.advance(500);
  EXPECT_EQ(d.visibleAlert(), nullptr);
  EXPECT_TRUE(screen->waitingLabel()->hidden());
  EXPECT_EQ(screen->title(), text("TrackpadConnectedTitleKey"));

  // A disconnection brings the picker back, empty.
  screen->disconnectedFromPeer("tablet");
  d.advance(500);
  ASSERT_TRUE(pickerShown());
  EXPECT_TRUE(picker().rows().empty());
  ASSERT_TRUE(d.tapLabel(text("CancelButtonText")));
  d.advance(1000);
  EXPECT_EQ(picker().presentingViewController(), nullptr);
  EXPECT_EQ(host->presentedViewController(), nullptr);
  EXPECT_FALSE(screen->isOnScreen());
}

// --- the link, with a second process as the tablet on loopback

class PhoneTouchpadLink : public PhoneTouchpad {
 protected:
  void SetUp() override {
    PhoneTouchpad::SetUp();
    endpoints = "127.0.0.1:" + std::to_string(testsupport::reservedLoopbackUdpPort()) + ",127.0.0.1:" +
                std::to_string(testsupport::reservedLoopbackUdpPort());
    std::string eps = endpoints;
    TrackpadViewController::managerFactory() = [this, eps](std::shared_ptr<ZoxSdkSingleConnectionManagerDelegate> d,
                                                           const std::string& type) {
      ++managersMade;
      return std::make_unique<ZoxSdkSingleConnectionManager>(std::move(d), type, optionsFor("phone", eps));
    };
  }
  void startTablet() {
    testsupport::PeerOptions o;
    char self[4096] = {0};
    ASSERT_GT(::readlink("/proc/self/exe", self, sizeof self - 1), 0);
    o.argv = {self};
    o.extraEnv = {"PORTIVO_TRACKPAD_TABLET=tablet", "PORTIVO_PEER_ENDPOINTS=" + endpoints,
                  "PORTIVO_HOME=" + (tmp.path() / "tablet").string()};
    o.readyText = "ready";
    o.withStdin = true;
    ASSERT_EQ(tablet.start(o), "");
  }
  // Serves the main loop until cond holds.
  bool serveUntil(const std::function<bool()>& cond) {
    auto until = std::chrono::steady_clock::now() + kWait;
    while (!cond()) {
      if (std::chrono::steady_clock::now() > until) return false;
      platform::MainLoop::main().runPending();
      std::this_thread::sleep_for(milliseconds(5));
    }
    return true;
  }
  bool tabletSaid(const std::string& text) {
    return serveUntil([&] { return tablet.output().find(text) != std::string::npos; });
  }
  // The tablet's "data" lines, in order.
  std::vector<std::string> tabletData() {
    std::vector<std::string> r;
    std::string out = tablet.output();
    size_t at = 0;
    while ((at = out.find("data ", at)) != std::string::npos) {
      size_t end = out.find('\n', at);
      if (end == std::string::npos) break;
      r.push_back(out.substr(at + 5, end - at - 5));
      at = end;
    }
    return r;
  }

  std::string endpoints;
  testsupport::PeerProcess tablet;
  int managersMade = 0;
};

TEST_F(PhoneTouchpadLink, FindPickConnectSendAndComeBackWhenTheTabletLeaves) {
  startTablet();
  open(std::make_shared<WatchedTrackpad>());
  ui::TestDriver d(*window);
  ASSERT_TRUE(serveUntil([&] { return pickerShown() && picker().rows() == std::vector<std::string>{"tablet"}; }));
  EXPECT_EQ(managersMade, 1);
  window->layoutPass();
  ASSERT_TRUE(d.tapRow(*picker().tableView(), {0, 0}));
  ASSERT_TRUE(tabletSaid("invite phone TrackPadService"));
  // The connecting alert goes up, then connected takes it down.
  ASSERT_TRUE(serveUntil([&] { return screen->title() == text("TrackpadConnectedTitleKey"); }));
  // The picker went as the row was picked.
  ASSERT_TRUE(serveUntil([&] { return picker().presentingViewController() == nullptr; }));
  EXPECT_TRUE(screen->waitingLabel()->hidden());
  EXPECT_EQ(screen->acConnecting, nullptr);
  ASSERT_TRUE(tabletSaid("connected phone"));

  ui::View* surface = &screen->view();
  d.pan(surface, {100, 200}, {160, 200}, 3, 16);
  d.tap(surface);
  ASSERT_TRUE(serveUntil([&] { return tabletData().size() == screen->sent.size() && !screen->sent.empty(); }));
  std::vector<std::string> sentHex;
  for (auto& [ms, bytes] : screen->sent) sentHex.push_back(hex(bytes));
  EXPECT_EQ(tabletData(), sentHex);
  std::vector<std::string> want;
  for (auto& h : sentHex) {
    std::vector<uint8_t> b;
    for (size_t i = 0; i + 1 < h.size(); i += 2) b.push_back(uint8_t(std::stoi(h.substr(i, 2), nullptr, 16)));
    auto t = BluetoothTouch_decode(b);
    want.push_back(expected(t->messageType, t->deltaX, t->deltaY));
  }
  auto read = unpackWithPython(tabletData(), tmp.path());
  EXPECT_EQ(read, want);
  ASSERT_FALSE(read.empty());
  EXPECT_EQ(read.back(), expected(1, 20, 0));

  // The tablet leaves: the picker comes back, empty, over a fresh manager.
  ASSERT_TRUE(tablet.sendInput("leave\n"));
  ASSERT_TRUE(serveUntil([&] { return pickerShown() && managersMade == 2; }));
  EXPECT_TRUE(picker().rows().empty());
  EXPECT_TRUE(screen->connManager()->isBrowsing());
  EXPECT_EQ(screen->title(), text("TrackpadConnectedTitleKey"));
}

TEST_F(PhoneTouchpadLink, InvitationsOfTheServiceAskAndOthersAreIgnored) {
  open(std::make_shared<WatchedTrackpad>());
  ui::TestDriver d(*window);
  ASSERT_TRUE(serveUntil([&] { return pickerShown(); }));
  auto delegate = screen->connManager()->delegate;
  struct Case {
    const char* type;
    const char* button;  // nullptr: no alert
    std::optional<bool> accepted;
  };
  const std::vector<Case> cases = {
      {"TrackPadService", "YesButtonText", true},
      {"TrackPadService", "NoButtonText", false},
      {"OtherService", nullptr, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.type) + " " + (c.button ? c.button : "-"));
    std::mutex mu;
    std::optional<std::pair<bool, std::string>> answer;
    std::atomic<bool> returned{false};
    // As the transport's thread calls it.
    std::thread transport([&] {
      delegate->didReceiveConnectionInviteFromPeer("tablet", c.type, [&](bool accept, const std::string& peer) {
        std::lock_guard<std::mutex> lk(mu);
        answer = {accept, peer};
      });
      returned = true;
    });
    // The alert is up by the time the call returns.
    ASSERT_TRUE(serveUntil([&] { return returned.load(); }));
    transport.join();
    if (!c.button) {
      EXPECT_EQ(d.visibleAlert(), nullptr);
      continue;
    }
    auto* alert = d.visibleAlert();
    ASSERT_NE(alert, nullptr);
    EXPECT_EQ(alert->title(), text("TrackpadAcceptConnectionFromLabelKey"));
    ASSERT_TRUE(d.chooseAlertButton(text(c.button)));
    d.runPending();
    std::lock_guard<std::mutex> lk(mu);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->first, *c.accepted);
    EXPECT_EQ(answer->second, "tablet");
  }
}

}  // namespace
