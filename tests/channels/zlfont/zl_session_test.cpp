// A whole session: the real engine with the static driver table plus the
// font channel's row ("ZL_FONT"), against the test host's "font" scenario
// on loopback. The test plays the echo's part on the engine's queue.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "channels/zlfont/zlfont.h"
#include "engine/core/engine_object.h"
#include "engine/core/message_loop.h"
#include "font/zl_engine.h"
#include "runtime/library_registry.h"
#include "runtime/module.h"
#include "support/hosted_session.h"
#include "support/temp_dir.h"
#include "zl_surface.h"
#include "zlfont_host.h"

namespace {

namespace zh = testhost::zlfont;

std::string launchFile(uint16_t port) {
  return "[ApplicationServers]\r\nDesktop=\r\n\r\n[Desktop]\r\nAddress=127.0.0.1:" + std::to_string(port) +
         "\r\nTransportDriver=TCP/IP\r\nWinStationDriver=RXP 3.0\r\n\r\n[RIVorovu]\r\nDesiredHRES=800\r\n"
         "DesiredVRES=600\r\n";
}

void onEngine(const std::function<void()>& task) { GetEngineMessage_dispatch_queue().sync(task); }

// Waits for the session's state to move, reading it on the engine's queue.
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

int32_t notUnderTest(DllLink*, void*) { return MODULE_NOT_FOUND; }

class ZlFontsSession : public testsupport::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    for (const DriverTableEntry* e = StaticDriverTable(); e->name; ++e) table.push_back(*e);
    for (auto& e : table)
      if (std::string(e.name) == "Tenvex3.0") e.load = notUnderTest;
    table.push_back({"ZL_FONT", ZlVdLoad, 0});
    table.push_back({nullptr, nullptr, 0});
    Eng_setDriverTable(table.data());
  }
  void TearDown() override {
    Eng_setDriverTable(nullptr);
    TempDirTest::TearDown();
  }
  std::vector<DriverTableEntry> table;
};

TEST_F(ZlFontsSession, TheFontScenarioAnswersCapabilitiesAndAGlyphIsDrawn) {
  testhost::TestHost host;
  ASSERT_TRUE(host.listen()) << host.error();
  std::vector<uint16_t> chars;
  for (uint16_t c = 0x20; c < 0x7F; ++c) chars.push_back(c);
  zh::RenderedFont font;
  std::string why;
  ASSERT_TRUE(zh::RenderFont(zh::kDejaVuSans, 16, chars, &font, &why)) << why;
  const zh::Glyph& glyphA = font.glyphs['A' - 0x20];
  zh::Bytes lf = zh::LogFont(-16, "DejaVu Sans");

  std::string failure;
  bool registered = false, drawn = false, converted = false;
  std::atomic<bool> handshaken{false}, echoDone{false};
  std::thread echo([&] {
    struct Done {
      std::atomic<bool>& flag;
      ~Done() { flag = true; }
    } done{echoDone};
    auto fail = [&](const std::string& w) { failure = w; };
    // The engine's queue is asked only once the session stands.
    for (int i = 0; i < 4000 && !handshaken; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (!handshaken) return fail("no handshake");
    if (!waitFor([] { return Zl_channelView().open; })) return fail("the font channel never opened");
    onEngine([&] {
      LibRegistryEntry* e = nullptr;
      const OrvFontTable* table = nullptr;
      FontLoad(&table);
      registered = LibRegistry_find("ORVFONT", &e) == 0 && e->table == table;
      ZL_CreateFontIndirect(lf.data(), 0x409, 0, 0);
    });
    if (!waitFor([] { return ZL_langRecordCount() > 0; })) return fail("no ranges of the language");
    onEngine([&] { ZL_CreateFontIndirect(lf.data(), 0x409, 0, 0); });
    if (!waitFor([] {
          ZlCacheElementView v;
          return ZL_cacheElement(0x20, 95, &v) && v.complete;
        }))
    {
      ZlCacheElementView v;
      bool have = false;
      onEngine([&] { have = ZL_cacheElement(0x20, 95, &v); });
      return fail("the glyph block never completed: " + std::string(have ? "" : "no ") + "block, " +
                  std::to_string(v.glyphsObtained) + " glyphs, " + std::to_string(ZL_fontView().fonts) + " fonts");
    }
    onEngine([&] {
      uint32_t crc = ZLChecksum(lf.data(), lf.size());
      ZL_SelectFont(crc);
      zltest::Surface s(40, 30);
      if (ZL_DisplayGlyphEx(s.gdc(), crc, 5, 2, 'A', nullptr) != 0) return;
      size_t wrong = 0;
      for (int32_t y = 0; y < s.height(); ++y)
        for (int32_t x = 0; x < s.width(); ++x) {
          int32_t gx = x - 5 - glyphA.a, gy = y - 2;
          bool on = gx >= 0 && gx < glyphA.b && gy >= 0 && gy < glyphA.rows &&
                    ((glyphA.bits[size_t(gy) * glyphA.rowBytes + size_t(gx / 8)] >> (7 - gx % 8)) & 1);
          wrong += s.inked(x, y) != on;
        }
      drawn = wrong == 0;
      // A character of no known range: the host is asked which range holds it.
      ZL_DisplayGlyphEx(s.gdc(), crc, 5, 2, 0x416, nullptr);
    });
    if (!waitFor([] { return ZL_rangeCount() > 0; })) return fail("no range of the character");
    onEngine([] {
      uint32_t flags = 1;
      ZLGetKbdLayoutHandle(0x407, &flags);
    });
    if (!waitFor([] {
          uint32_t flags = 0;
          return ZLGetKbdLayoutHandle(0x407, &flags) == 0x407;
        }))
      return fail("the layout never arrived");
    onEngine([&] {
      uint16_t ch[2] = {};
      uint8_t vk = 0;
      converted = ZLSetActiveKbdLayout(0x407, false, false, false) == 1 &&
                  ZLConvertScanCodeToUnicode(0x15, &vk, ch, nullptr) == 1 && ch[0] == u'z';
    });
  });

  auto session = testsupport::RunHostedSession(
      host,
      [&] {
        testhost::HostOptions o;
        o.timeoutMs = 30000;
        // The "font" scenario's steps, with the handshake made known.
        if (!host.accept(o) || !host.handshake(o)) return false;
        handshaken = true;
        bool played = zh::PlayFont(host, zh::FontScript{});
        // The session ends once the echo has used what the host sent.
        for (int i = 0; i < 4000 && !echoDone; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return played && host.terminate();
      },
      launchFile(host.port()), 40000);
  echo.join();
  EXPECT_TRUE(session.served) << session.log;
  EXPECT_EQ(failure, "") << session.log;
  EXPECT_TRUE(registered) << "the echo finds ORVFONT in the registry";
  EXPECT_TRUE(drawn);
  EXPECT_TRUE(converted) << "the de layout from the host turns scan code 0x15 into z";
  std::string reply;
  for (const auto& l : host.log())
    if (l.rfind("zlfont: capability reply ", 0) == 0) reply = l.substr(25);
  EXPECT_EQ(reply.substr(0, 59), "1C 00 81 00 04 00 02 00 02 00 08 00 00 D0 07 00 03 00 10 00") << session.log;
  ASSERT_GT(reply.size(), 11u);
  EXPECT_EQ(reply.substr(reply.size() - 11), "AA BB CC DD");
  LibRegistryEntry* e = nullptr;
  EXPECT_NE(LibRegistry_find("ORVFONT", &e), 0) << "closing the channel unregistered the table";
}

}  // namespace
