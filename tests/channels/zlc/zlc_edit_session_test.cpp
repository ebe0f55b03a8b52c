// A whole session against the test host's "text-echo" script: the edit
// control of window 7 and then Generic2. "hello" typed through the session's
// keyboard shows in the edit control at the host's caret and then in
// Generic2's window below it, before the host has drawn anything, read from
// the session screen. The test plays the seamless channel's part.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "base/bytes.h"
#include "channels/zlc/edit/zlc_edit.h"
#include "channels/zlc/generic2/zlc_generic2.h"
#include "channels/zlc/zlc.h"
#include "channels/zlc/zlc_graph.h"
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

uint32_t screenPixel(int32_t x, int32_t y) {
  HGDC screen = SRCC_localContext().hScreenDC;
  const GBitmap* b = screen ? screen->bitmap : nullptr;
  if (!b || x < 0 || y < 0 || x >= b->width || y >= b->height) return 0xFFFFFFFF;
  const uint8_t* p = b->pixels + ptrdiff_t(y) * b->rowStride + 4 * x;
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16;
}

// Pixels of the glyph's cell at (x0, y0) that are not ink where the glyph
// has ink, or not white elsewhere.
size_t wrongCell(const zh::Glyph& g, int32_t x0, int32_t y0) {
  size_t wrong = 0;
  for (int32_t y = 0; y < g.rows; ++y)
    for (int32_t x = 0; x < g.a + g.b + g.c; ++x) {
      int32_t gx = x - g.a;
      bool on = gx >= 0 && gx < g.b && ((g.bits[size_t(y) * g.rowBytes + size_t(gx / 8)] >> (7 - gx % 8)) & 1);
      wrong += screenPixel(x0 + x, y0 + y) != (on ? 0u : 0xFFFFFFu);
    }
  return wrong;
}

SrccWindow gHostWindow{};
SrccSeamlessContext gSeamless{};

class ZlcEditSession : public testsupport::TempDirTest {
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

TEST_F(ZlcEditSession, TypedTextShowsInTheEditControlAndInGeneric2sWindowBeforeTheHostDraws) {
  testhost::TestHost host;
  ASSERT_TRUE(host.listen()) << host.error();
  zc::EchoScript edit;
  edit.processor = 1;
  zc::EchoScript second = edit;
  second.processor = 6;
  second.bind = false;
  std::vector<uint16_t> chars;
  for (uint16_t c = 0x20; c < 0x7F; ++c) chars.push_back(c);
  zh::RenderedFont font;
  std::string why;
  ASSERT_TRUE(zh::RenderFont(zh::kDejaVuSans, uint32_t(edit.fontPixels), chars, &font, &why)) << why;
  zh::Bytes lf = zh::LogFont(-edit.fontPixels, "DejaVu Sans");
  zh::Bytes lf2(92, 0);  // Generic2's own font
  base::storeLe32(lf2.data(), 15);
  base::storeLe32(lf2.data() + 16, 400);
  lf2[26] = 1;

  std::string failure;
  size_t editWrong = 99999, windowWrong = 99999;
  std::u16string editText, windowText;
  bool lockedWhileTyped = false, hostShowed = false;
  GraphRect placed{};
  std::atomic<bool> handshaken{false}, ready{false}, echoDone{false}, editDone{false};
  auto typeHello = [] {
    for (char ch : std::string("hello")) {
      uint8_t press[3] = {0, uint8_t(ch), 0}, release[3] = {1, uint8_t(ch), 0};
      wdUnicodeCode(press, 1, 1);
      wdUnicodeCode(release, 1, 1);
    }
  };
  std::thread echo([&] {
    struct Done {
      std::atomic<bool>& flag;
      ~Done() { flag = true; }
    } done{echoDone};
    auto fail = [&](const std::string& w) { failure = w; };
    for (int i = 0; i < 4000 && !handshaken; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (!handshaken) return fail("no handshake");
    ready = true;
    if (!waitFor([] { return Zlc_engineView().activeIpId == 1; })) return fail("the edit processor never started");
    onEngine([&] { ZL_CreateFontIndirect(lf.data(), 0x409, 0, 0); });
    if (!waitFor([] { return ZL_langRecordCount() > 0; })) return fail("no ranges of the language");
    onEngine([&] { ZL_CreateFontIndirect(lf.data(), 0x409, 0, 0); });
    auto glyphsOf = [](const zh::Bytes& logFont) {
      return [&logFont] {
        ZL_SelectFont(ZL_CreateFontIndirect(logFont.data(), 0x409, 0, 0));
        int32_t advance = 0;
        const OrvFontTable* f = zlcFont();
        return f && f->getGlyphDims('o', &advance, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr) == 0;
      };
    };
    if (!waitFor(glyphsOf(lf))) return fail("the glyphs never arrived");
    onEngine([] {
      gHostWindow = SrccWindow{};
      gHostWindow.left = 40, gHostWindow.top = 30, gHostWindow.right = 439, gHostWindow.bottom = 329;
      gHostWindow.visible = 1;
      gHostWindow.hostId = zc::kHostWindow;
      gSeamless.head = &gHostWindow;
      SRCCRegisterSeamless(&gSeamless);
    });
    if (!waitFor([] {
          auto* s = static_cast<EditIpState*>(Zlc_editContext());
          return s && s->CaretInfo.fReady && s->CaretInfo.fVisible && s->fLogFontReady;
        }))
      return fail("the edit control was never described");
    // Typed and read in one turn of the engine: nothing of the host's comes between.
    onEngine([&] {
      typeHello();
      auto* s = static_cast<EditIpState*>(Zlc_editContext());
      for (uint32_t i = 0; i < s->TextInfo.szEditTxt; ++i) editText.push_back(char16_t(s->TextInfo.pEditTxt[i].wch));
      lockedWhileTyped = s->fUpdateLocked && !s->fSyncRequired;
      editWrong = wrongCell(font.glyphs['h' - 0x20], 40 + edit.clientLeft + edit.caretX,
                            30 + edit.clientTop + edit.caretY);
    });
    // The host's own drawing shows once the echo has gone.
    hostShowed = waitFor([&] {
      return screenPixel(40 + edit.clientLeft + edit.caretX + 2, 30 + edit.clientTop + edit.caretY + 2) ==
             edit.hostTextColour;
    });
    editDone = true;
    if (!waitFor([] { return Zlc_engineView().activeIpId == 6; })) return fail("Generic2 never started");
    if (!waitFor(glyphsOf(lf2))) return fail("Generic2's glyphs never arrived");
    onEngine([&] {
      typeHello();
      Generic2View v = Generic2_view(Zlc_generic2Context());
      windowText = v.text;
      placed = v.placed;
      windowWrong = wrongCell(font.glyphs['h' - 0x20], v.placed.left + 10, v.placed.top + 5);
    });
  });

  auto session = testsupport::RunHostedSession(
      host,
      [&] {
        testhost::HostOptions o;
        o.timeoutMs = 30000;
        if (!host.accept(o) || !host.handshake(o)) return false;
        handshaken = true;
        for (int i = 0; i < 4000 && !ready; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        if (!zc::PlayTextEcho(host, edit)) return false;
        for (int i = 0; i < 4000 && !editDone; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        if (!zc::StopTextEcho(host, 100, 43, 19) || !zc::PlayTextEcho(host, second)) return false;
        for (int i = 0; i < 4000 && !echoDone; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return zc::StopTextEcho(host, 100, 43, 19) && host.terminate();
      },
      launchFile(host.port()), 40000);
  echo.join();
  EXPECT_TRUE(session.served) << session.log;
  EXPECT_EQ(failure, "") << session.log;
  EXPECT_EQ(std::string(editText.begin(), editText.end()), "hello");
  EXPECT_TRUE(lockedWhileTyped) << "drawn locally, nothing handed over";
  EXPECT_EQ(editWrong, 0u) << "the 'h' at the host's caret in the edit control";
  EXPECT_TRUE(hostShowed) << "the host's drawing once the echo went";
  EXPECT_EQ(std::string(windowText.begin(), windowText.end()), "hello");
  EXPECT_EQ(placed.left, 40 + second.clientLeft + second.caretX) << "below the host's caret";
  EXPECT_EQ(windowWrong, 0u) << "the 'h' in Generic2's window on the screen";
  std::vector<std::string> log = host.log();
  auto has = [&](const std::string& line) { return std::find(log.begin(), log.end(), line) != log.end(); };
  EXPECT_TRUE(has("zlc: edit control started for window 7")) << session.log;
  EXPECT_TRUE(has("zlc: Generic2 started")) << session.log;
  EXPECT_EQ(std::count(log.begin(), log.end(), std::string("zlc: acknowledged 5 pings")), 2) << session.log;
}

}  // namespace
