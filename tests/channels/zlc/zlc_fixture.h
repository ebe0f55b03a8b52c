/*
 * Builds a working echo engine around each test and gives it helpers that play the host. Bytes
 * made by the packet builders go in through send(), font and layout data go straight to the font
 * engine, and results come back as queued client packets, status codes or screen pixels. SetUp
 * prepares the engine and the font library only; a test that looks at pixels calls startScreen()
 * first, and one that needs glyphs calls loadFont(). Time stands still until tick() advances the
 * manual clock and runs the timers. TearDown undoes the process-wide state, so one test does not
 * leak into the next.
 */
#pragma once
// The echo under test: a manual clock for its timers, the font engine with a
// DejaVu font the host would have sent (registered as "ORVFONT"), and a
// 32-bit session screen with the render-hook layer loaded over it and one
// host window (id 7) whose client area starts at (40, 30).

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "channels/zlc/zlc.h"
#include "channels/zlfont/zlfont.h"
#include "engine/core/display.h"
#include "engine/core/engine_object.h"
#include "engine/core/host_glue.h"
#include "engine/core/keyboard.h"
#include "engine/core/status.h"
#include "font/zl_engine.h"
#include "graphics/graph.h"
#include "graphics/render_hooks/render_hooks.h"
#include "graphics/screen.h"
#include "platform/clock.h"
#include "runtime/driver/code_page.h"
#include "runtime/library_registry.h"
#include "support/temp_dir.h"
#include "zlfont_host.h"

namespace zlctest {

using Bytes = std::vector<uint8_t>;
namespace zh = testhost::zlfont;

constexpr uint32_t kHostWindow = 7;
// Screen position of the window's client origin: window point (100, 50) is screen point (140, 80),
// which is what pixel() and countPixels() expect.
constexpr int32_t kWindowLeft = 40, kWindowTop = 30;

// Shared by the whole process, since the callback below has no fixture to write to. SetUp clears
// it, and tests clear it again before a step whose codes they compare.
inline std::vector<int32_t>& statuses() {
  static std::vector<int32_t> s;
  return s;
}
inline int32_t catchStatus(void*, int32_t status) {
  statuses().push_back(status);
  return 0;
}
// Returning true reports the request as taken although nothing is sent. Tests deliver the font
// packets themselves.
inline bool dropFontRequest(uint8_t, const uint8_t*, uint16_t) { return true; }

// Host packets as one channel transfer.
inline Bytes packet(uint8_t code, const Bytes& payload) {
  // Four header bytes: the payload length in little-endian order without the header, the code,
  // then zero. A four-byte payload with code 0x8C starts 04 00 8C 00.
  Bytes b{uint8_t(payload.size()), uint8_t(payload.size() >> 8), code, 0};
  b.insert(b.end(), payload.begin(), payload.end());
  return b;
}
// Puts several packets into one transfer, so a test can check that the engine goes on to the next
// packet after the first.
inline Bytes join(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}
inline void send(const Bytes& transfer) { ZLCNewPacket(transfer.data(), uint32_t(transfer.size())); }

// Queued client packets, split.
struct Client {
  uint8_t code;
  Bytes payload;
};
// Only peeks: the packets stay queued, and a second call returns them again until drain() is
// called. The length at each header leaves out the header itself, so a ping with four payload
// bytes moves the position on by eight.
inline std::vector<Client> queued() {
  Bytes q = Zlc_peekQueued();
  std::vector<Client> out;
  for (size_t at = 0; at + 4 <= q.size();) {
    size_t n = base::loadLe16(q.data() + at);
    out.push_back({q[at + 2], Bytes(q.begin() + ptrdiff_t(at + 4), q.begin() + ptrdiff_t(at + 4 + n))});
    at += 4 + n;
  }
  return out;
}
inline size_t queuedOf(uint8_t code) {
  size_t n = 0;
  for (const auto& c : queued()) n += c.code == code;
  return n;
}
// Fetches and discards until the engine reports nothing left, so that later counts start from
// zero.
inline void drain() {
  uint8_t buffer[1000];
  while (ZLCGetNextOPacket(buffer, sizeof buffer)) {
  }
}

// A Generic1 start record: provider, flags, window, client rectangle.
inline Bytes generic1Start(uint8_t provider, uint32_t flags, GraphRect client, uint32_t layout = 0x409) {
  // 48 bytes is the least a Generic1 start may have; the engine test cuts one to 47 and expects a
  // refusal. Bytes 20 to 31 stay zero.
  Bytes p(48, 0);
  p[0] = provider;
  // The processor ID. Other start records reuse this layout and overwrite these two bytes.
  base::storeLe16(p.data() + 2, 5);
  base::storeLe32(p.data() + 4, flags);
  base::storeLe32(p.data() + 8, kHostWindow);
  base::storeLe32(p.data() + 12, 0x409);
  base::storeLe32(p.data() + 16, layout);
  base::storeLe32(p.data() + 32, uint32_t(client.left));
  base::storeLe32(p.data() + 36, uint32_t(client.top));
  base::storeLe32(p.data() + 40, uint32_t(client.right));
  base::storeLe32(p.data() + 44, uint32_t(client.bottom));
  return p;
}
// Two lead bytes, then each word in little-endian order with no padding, so words sit at offsets
// 2, 6, 10 and so on. A caret command with five words is 2 + 5 * 4 = 22 bytes.
inline Bytes command(uint8_t provider, uint8_t cmd, std::initializer_list<uint32_t> words) {
  Bytes p{provider, cmd};
  for (uint32_t w : words) {
    size_t at = p.size();
    p.resize(at + 4);
    base::storeLe32(p.data() + at, w);
  }
  return p;
}
// A null font gives the bare eight-byte record with byte 1 zero. Otherwise the font is copied to
// `offset`, which the record also carries; an offset below 8 would overwrite the header fields.
inline Bytes logFontPacket(uint8_t provider, uint16_t index, const Bytes* lf, uint16_t offset = 8) {
  Bytes p(8, 0);
  p[0] = provider;
  p[1] = lf ? 1 : 0;
  base::storeLe16(p.data() + 4, index);
  base::storeLe16(p.data() + 6, offset);
  if (lf) {
    p.resize(size_t(offset) + lf->size(), 0);
    std::memcpy(p.data() + offset, lf->data(), lf->size());
  }
  return p;
}

class Echo : public testsupport::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    platform::setClock(&clock_);
    statuses().clear();
    Zlc_reset();
    Zlc_resetRegistry();
    ZlcVdLoad(&link_, nullptr);
    // Status codes the engine reports, such as the 45 and 46 the tests expect, are collected in
    // statuses().
    gZlcDriverRecord.statusProc = catchStatus;
    // A session of the engine: the hot key and client layout queries are answered.
    gZlcDriverRecord.engineHandle = &session_;
    ZlFontCacheSettings& s = ZL_cacheSettings();
    s.ready = true;
    s.cacheDirectory = (tmp.path() / "zlcache").string();
    std::filesystem::create_directories(s.cacheDirectory);
    s.memoryFree = 512000;
    s.diskBudget = 0;
    ZL_setPacketSink(dropFontRequest);
    ASSERT_EQ(ZL_Font_Kbd_Init(), 0);
    const OrvFontTable* table = nullptr;
    FontLoad(&table);
    ASSERT_EQ(LibRegistry_register("ORVFONT", 0, table, nullptr), 0);
  }
  // The echo and its carets go first, while the screen they drew on still exists. The clock is
  // handed back near the end because clock_ is a member and dies with the fixture.
  void TearDown() override {
    Zlc_reset();
    Zlc_resetRegistry();
    Caret_freeAll();
    KbdSetMode(0);
    stopScreen();
    LibRegistry_unregister("ORVFONT");
    ZL_Font_Kbd_Exit();
    ZL_resetKeyboard();
    ZL_setPacketSink(nullptr);
    ZL_cacheSettings() = ZlFontCacheSettings{};
    gZlcDriverRecord.statusProc = nullptr;
    if (probe_) Tmr_destroy(&probe_);
    platform::setClock(nullptr);
    TempDirTest::TearDown();
  }

  // DejaVu Sans at `px` pixels for 0x20..0x7E, as the font channel delivers it.
  Bytes loadFont(uint32_t px = 16) {
    // Sends the packets in a fixed order: language range, font header, font creation, character
    // range, then the glyphs. font_ is replaced on each call, so glyph() and advance() describe
    // the font loaded last; a test that needs two sizes copies font_ in between.
    std::vector<uint16_t> chars;
    for (uint16_t c = 0x20; c < 0x7F; ++c) chars.push_back(c);
    std::string why;
    EXPECT_TRUE(zh::RenderFont(zh::kDejaVuSans, px, chars, &font_, &why)) << why;
    Bytes lf = zh::LogFont(-int32_t(px), "DejaVu Sans");
    uint32_t crc = ZLChecksum(lf.data(), lf.size());
    Bytes lang(12, 0);
    base::storeLe16(lang.data(), 0x409);
    base::storeLe16(lang.data() + 2, 1);
    base::storeLe16(lang.data() + 4, 8);
    base::storeLe16(lang.data() + 8, 0x20);
    // 95 characters from 0x20 reach 0x7E, the same range the loop above collects.
    base::storeLe16(lang.data() + 10, 95);
    fontPacket(0x84, lang);
    fontPacket(0x86, zh::FontHeaderPayload(crc, lf, font_.ascent, font_.descent));
    ZL_CreateFontIndirect(lf.data(), 0x409, 0, 0);
    fontPacket(0x87, zh::FontIdPayload(crc, 0x20, 95));
    for (const auto& g : font_.glyphs) fontPacket(0x88, zh::GlyphPayload(g));
    return lf;
  }
  void fontPacket(uint8_t type, const Bytes& p) { ZLNewPacket(type, uint16_t(p.size()), p.data()); }
  // Valid only for 0x20 to 0x7E after loadFont(); 'h' (0x68) is entry 72.
  const zh::Glyph& glyph(uint16_t ch) const { return font_.glyphs[ch - 0x20]; }
  // The full step to the next character: the space before the ink, the ink width and the space
  // after it.
  int32_t advance(uint16_t ch) const { return glyph(ch).a + glyph(ch).b + glyph(ch).c; }

  // A layout from xkbcommon, as the font channel would have cached it.
  void loadLayout(uint32_t hkl, const char* layout) {
    zh::Layout l;
    std::string why;
    ASSERT_TRUE(zh::BuildLayout(layout, "", &l, &why)) << why;
    for (const Bytes& p : zh::LayoutPackets(hkl ^ 0x55, hkl, l.table, 2)) {
      auto packets = zh::SplitPackets(p);
      ZLKbdProcessPacket(packets[0].second.data(), uint16_t(packets[0].second.size()), packets[0].first);
    }
  }

  // Builds from the bottom up: graphics library, window and its DC, the hook layer over them, then
  // the host window. The first paint comes after the hooks because it draws through their table.
  void startScreen(int32_t w = 640, int32_t h = 480) {
    ASSERT_EQ(Graph_Load(), kGraphOk);
    window_.visible = 1;
    window_.nativeView = &window_;
    window_.sessionWidth = window_.visibleWidth = window_.drawingWidth = w;
    window_.sessionHeight = window_.visibleHeight = window_.drawingHeight = h;
    ASSERT_EQ(GDC_create(&window_, &screen_), kGraphOk);
    ASSERT_EQ(GA_MacAPI_InitialiseGDC(&window_, 32), 0);
    Wnd_setCurrent(&window_);
    Eng_setFlag(ENG_FLAG_CONNECTED);
    ASSERT_EQ(SRCC_GAI_HookLoad(), 0u);
    ASSERT_EQ(SRCCSetScreenDC(screen_), 0u);
    ASSERT_EQ(SRCCSetSessionWndSize(w, h), 0u);
    host_.left = kWindowLeft, host_.top = kWindowTop, host_.right = kWindowLeft + 399,
    host_.bottom = kWindowTop + 299;
    host_.visible = 1;
    host_.hostId = kHostWindow;
    seamless_.head = &host_;
    SRCCRegisterSeamless(&seamless_);
    paintScreen(0x01FFFFFF);
    screenUp_ = true;
  }
  // Does nothing unless startScreen() ran to its end, so TearDown can call it for tests without a
  // screen. The DC is destroyed through the hook table before the graphics library is unloaded.
  void stopScreen() {
    if (!screenUp_) return;
    screenUp_ = false;
    SRCCUnRegisterSeamless();
    const OrvGraphTable* hooks = &SRCCHookTable;
    if (screen_) hooks->destroy(&screen_);
    DestroyLVB();
    Wnd_setCurrent(nullptr);
    Eng_clearFlag(ENG_FLAG_CONNECTED);
    Graph_Unload();
  }
  // The host's own picture: the screen and the local video buffer alike.
  void paintScreen(uint32_t colour) {
    // Fills twice, once through the hook table and once by direct calls, each with its own brush.
    // The brush is deselected before it is destroyed, so the DC never keeps a dead one.
    const OrvGraphTable& g = SRCCHookTable;
    GBrush* brush = nullptr;
    g.brushCreateSolid(colour, &brush);
    g.selectBrush(screen_, brush);
    GraphRect all{0, 0, window_.sessionWidth, window_.sessionHeight};
    g.fillRect(screen_, &all);
    g.selectBrush(screen_, nullptr);
    g.brushDestroy(&brush);
    GDC_selectBrush(screen_, nullptr);
    Brush_createSolid(colour, &brush);
    GDC_selectBrush(screen_, brush);
    GDC_fillRect(screen_, &all);
    GDC_selectBrush(screen_, nullptr);
    Brush_destroy(&brush);
  }
  // Screen pixel as 0x00RRGGBB.
  uint32_t pixel(int32_t x, int32_t y) const {
    // The lowest byte in memory is blue, while fill colours are 0x01BBGGRR: a fill with 0x01204060
    // reads back as 0x604020. The fourth byte is ignored.
    const GBitmap* b = screen_->bitmap;
    const uint8_t* p = b->pixels + ptrdiff_t(y) * b->rowStride + 4 * x;
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16;
  }
  // Right and bottom are exclusive, so a caret 2 wide and 12 high counts 24 pixels.
  size_t countPixels(GraphRect r, uint32_t rgb) const {
    size_t n = 0;
    for (int32_t y = r.top; y < r.bottom; ++y)
      for (int32_t x = r.left; x < r.right; ++x) n += pixel(x, y) == rgb;
    return n;
  }
  // Fires the timers of group 1 once `ms` have passed.
  void tick(uint32_t ms, TimerHandle = nullptr) {
    // The timer argument is ignored: the pass covers the whole group. Calls add up, so tick(199)
    // then tick(1) reaches a 200 ms timer on the second call.
    clock_.advanceMs(ms);
    // Made on first use and kept until TearDown. Its callback is empty; it exists only to give
    // access to the group.
    if (!probe_)
      Tmr_create(
          1, 3'600'000, nullptr, [](void*, EngineTimer*) {}, &probe_);
    if (probe_ && probe_->group) TmrGroup_pass(nullptr, &probe_->group->header);
  }

  platform::ManualClock clock_{1'000'000'000};
  // The engine is given the addresses of this and several members below, so they live as long as
  // the fixture.
  DllLink link_{};
  TimerHandle probe_ = nullptr;  // names group 1 for its passes
  RXPEngSession session_{};
  zh::RenderedFont font_;
  EngineWindow window_{};
  HGDC screen_ = nullptr;
  SrccWindow host_{};
  SrccSeamlessContext seamless_{};
  bool screenUp_ = false;
};

}  // namespace zlctest
