// A whole session: the real engine with the static driver table plus the
// text-echo ("ZLC") and font ("ZL_FONT") rows, against the test host's
// "text-echo" scenario on loopback. "hello" typed through the session's
// scan codes is drawn at the host's caret, its pings are answered and the
// echo goes. The test plays the seamless channel's part: it names the host
// window to the render-hook layer.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "channels/zlc/zlc.h"
#include "channels/zlfont/zlfont.h"
#include "engine/core/engine_object.h"
#include "engine/core/message_loop.h"
#include "engine/core/request_layer.h"
#include "font/zl_engine.h"
#include "graphics/render_hooks/render_hooks.h"
#include "runtime/module.h"
#include "support/hosted_session.h"
#include "support/temp_dir.h"
#include "zlc_host.h"
#include "zlfont_host.h"

namespace {

namespace zc = testhost::zlc;
namespace zh = testhost::zlfont;

std::string launchFile(uint16_t port) {
  return "[ApplicationServers]\r\nDesktop=\r\n\r\n[Desktop]\r\nAddress=127.0.0.1:" + std::to_string(port) +
         "\r\nTransportDriver=TCP/IP\r\nWinStationDriver=RXP 3.0\r\n\r\n[RIVorovu]\r\nDesiredHRES=800\r\n"
         "DesiredVRES=600\r\n";
}

void onEngine(const std::function<void()>& task) { GetEngineMessage_dispatch_queue().sync(task); }

bool waitFor(const std::function<bool()>& done) {
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < end) {
    bool ok = false;
    onEngine([&] { ok = done(); });
    if (ok) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

SrccWindow gHostWindow{};
SrccSeamlessContext gSeamless{};

class ZlcSession : public testsupport::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    for (const DriverTableEntry* e = StaticDriverTable(); e->name; ++e) table.push_back(*e);
    table.push_back({"ZL_FONT", ZlVdLoad, 0});
    table.push_back({"ZLC", ZlcVdLoad, 0});
    table.push_back({nullptr, nullptr, 0});
    Eng_setDriverTable(table.data());
  }
  void TearDown() override {
    Eng_setDriverTable(nullptr);
    TempDirTest::TearDown();
  }
  std::vector<DriverTableEntry> table;
};

TEST_F(ZlcSession, HelloIsEchoedAtTheHostsCaretAndGoesOnceThePingsAreAnswered) {
  testhost::TestHost host;
  ASSERT_TRUE(host.listen()) << host.error();
  zc::EchoScript script;
  std::vector<uint16_t> chars;
  for (uint16_t c = 0x20; c < 0x7F; ++c) chars.push_back(c);
  zh::RenderedFont font;
  std::string why;
  ASSERT_TRUE(zh::RenderFont(zh::kDejaVuSans, uint32_t(script.fontPixels), chars, &font, &why)) << why;
  zh::Bytes lf = zh::LogFont(-script.fontPixels, "DejaVu Sans");

  std::string failure;
  size_t wrongInk = 99999, echoedChars = 0;
  bool hotKey = false;
  std::atomic<bool> handshaken{false}, ready{false}, echoDone{false};
  std::thread echo([&] {
    struct Done {
      std::atomic<bool>& flag;
      ~Done() { flag = true; }
    } done{echoDone};
    auto fail = [&](const std::string& w) { failure = w; };
    for (int i = 0; i < 4000 && !handshaken; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (!handshaken) return fail("no handshake");
    // The program's hot keys (the keyboard layer registers them as the
    // application starts): ten, so that the echo finds number 9.
    onEngine([] {
      HotkeyEntry keys[10] = {};
      for (uint16_t i = 0; i < 10; ++i) keys[i].scanCode = uint16_t(0x3B + i);
      RXPEngSetInformation(static_cast<RXPEngSession*>(Zlc_engineHandle()), 10, keys, 10 * kHotkeyEntrySize);
    });
    ready = true;
    if (!waitFor([] { return Zlc_engineView().activeIpId == 5; })) return fail("Generic1 never started");
    // The engine's hot key 9 toggles the echo.
    onEngine([&] {
      HotkeyEntry entry{};
      entry.index = 9;
      hotKey = Zlc_driverView().hotKeyRegistered &&
               RXPEngQueryInformation(static_cast<RXPEngSession*>(Zlc_engineHandle()), 33, &entry, sizeof entry) == 0 &&
               entry.callback == ToggleZlMode;
    });
    // The fonts and the layout the echo needs come from the host.
    onEngine([&] { ZL_CreateFontIndirect(lf.data(), 0x409, 0, 0); });
    if (!waitFor([] { return ZL_langRecordCount() > 0; })) return fail("no ranges of the language");
    onEngine([&] { ZL_CreateFontIndirect(lf.data(), 0x409, 0, 0); });
    if (!waitFor([] {
          ZlCacheElementView v;
          return ZL_cacheElement(0x20, 95, &v) && v.complete;
        }))
      return fail("the glyphs never arrived");
    // The seamless channel's part: window 7 where the client shows it.
    onEngine([] {
      gHostWindow = SrccWindow{};
      gHostWindow.left = 40, gHostWindow.top = 30, gHostWindow.right = 439, gHostWindow.bottom = 329;
      gHostWindow.visible = 1;
      gHostWindow.hostId = zc::kHostWindow;
      gSeamless.head = &gHostWindow;
      SRCCRegisterSeamless(&gSeamless);
    });
    // The session's keyboard is the Unicode one: characters, each pressed and released.
    for (char ch : std::string("hello"))
      onEngine([ch] {
        uint8_t press[3] = {0, uint8_t(ch), 0}, release[3] = {1, uint8_t(ch), 0};
        wdUnicodeCode(press, 1, 1);
        wdUnicodeCode(release, 1, 1);
      });
    onEngine([&] {
      Generic1View v = Generic1_view(Zlc_generic1Context());
      echoedChars = size_t(v.chars);
      HGDC screen = SRCC_localContext().hScreenDC;
      if (!screen || !screen->bitmap) return fail("no screen");
      // The 'h' cell at the host's caret: ink black, the rest the host's white.
      const zh::Glyph& g = font.glyphs['h' - 0x20];
      int32_t x0 = 40 + script.clientLeft + script.caretX, y0 = 30 + script.clientTop + script.caretY;
      const GBitmap* b = screen->bitmap;
      wrongInk = 0;
      for (int32_t y = 0; y < g.rows; ++y)
        for (int32_t x = 0; x < g.a + g.b + g.c; ++x) {
          int32_t gx = x - g.a;
          bool on =
              gx >= 0 && gx < g.b && ((g.bits[size_t(y) * g.rowBytes + size_t(gx / 8)] >> (7 - gx % 8)) & 1);
          const uint8_t* p = b->pixels + ptrdiff_t(y0 + y) * b->rowStride + 4 * (x0 + x);
          uint32_t rgb = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16;
          wrongInk += rgb != (on ? 0u : 0xFFFFFFu);
        }
    });
    if (!waitFor([] {
          Generic1View v = Generic1_view(Zlc_generic1Context());
          return v.chars == 0 && !v.locked && v.localCharCount == 0;
        }))
      return fail("the echo never went");
    // What shows once the echo has gone is the host's own drawing.
    if (!waitFor([&] {
          HGDC screen = SRCC_localContext().hScreenDC;
          const GBitmap* b = screen ? screen->bitmap : nullptr;
          if (!b) return false;
          const uint8_t* p = b->pixels + ptrdiff_t(30 + script.clientTop + script.caretY + 2) * b->rowStride +
                             4 * (40 + script.clientLeft + script.caretX + 2);
          return (uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16) == script.hostTextColour;
        }))
      return fail("the host's drawing never showed");
  });

  auto session = testsupport::RunHostedSession(
      host,
      [&] {
        testhost::HostOptions o;
        o.timeoutMs = 30000;
        if (!host.accept(o) || !host.handshake(o)) return false;
        handshaken = true;
        for (int i = 0; i < 4000 && !ready; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        bool played = zc::PlayTextEcho(host, script);
        for (int i = 0; i < 4000 && !echoDone; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return played && zc::StopTextEcho(host, 100, 43, 19) && host.terminate();
      },
      launchFile(host.port()), 40000);
  echo.join();
  EXPECT_TRUE(session.served) << session.log;
  EXPECT_EQ(failure, "") << session.log;
  EXPECT_EQ(echoedChars, 5u) << "hello, drawn before the host answered";
  EXPECT_EQ(wrongInk, 0u);
  EXPECT_TRUE(hotKey) << "hot key 9 calls ToggleZlMode";
  std::vector<std::string> log = host.log();
  auto has = [&](const std::string& line) { return std::find(log.begin(), log.end(), line) != log.end(); };
  bool bound = false;
  for (const auto& l : log)
    bound = bound || l.rfind("zlc: bind response 2C 00 81 00 04 00 05 00 01 00 08 00", 0) == 0;
  EXPECT_TRUE(bound) << session.log;
  EXPECT_TRUE(has("zlc: key h down")) << session.log;
  EXPECT_TRUE(has("zlc: key o up")) << session.log;
  EXPECT_TRUE(has("zlc: acknowledged 5 pings")) << session.log;
  EXPECT_TRUE(has("zlc: stopped")) << session.log;
}

}  // namespace
