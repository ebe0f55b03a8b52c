// One keystroke that ends an edit line of 80, 2,000 and 19,999 cells in
// a single-line scrolling control 200 pixels wide: the echo measures the
// line, composes it off screen and copies it over the control. Beside it,
// pixman composites the same line's glyphs (every cell, 10-pixel fixed
// advances, 16 rows) into a line image of the same size, filled first, and
// copies the control's width of it onto a screen image.

#include <benchmark/benchmark.h>
#include <pixman.h>

#include <cstring>
#include <vector>

#include "base/bytes.h"
#include "channels/zlc/edit/zlc_edit.h"
#include "channels/zlfont/zlfont.h"
#include "engine/core/display.h"
#include "engine/core/engine_object.h"
#include "engine/core/host_glue.h"
#include "font/zl_engine.h"
#include "graphics/render_hooks/render_hooks.h"
#include "graphics/screen.h"
#include "runtime/library_registry.h"
#include "zlfont_host.h"

namespace {

namespace zh = testhost::zlfont;
using Bytes = std::vector<uint8_t>;

// The rendered font, the caret and the pixman line all use these figures, so both benchmarks work
// on cells of 10 by 16 pixels (12 + 4 rows).
constexpr int32_t kAdvance = 10, kAscent = 12, kDescent = 4, kWidth = 200;

// The screen, host window, font and edit handler that the echo needs, set up once. The engine is
// given the addresses of window, host and seamless, so the object has to stay where it was built;
// rig() keeps the one instance.
struct Rig {
  EngineWindow window{};
  HGDC screen = nullptr;
  SrccWindow host{};
  SrccSeamlessContext seamless{};
  Bytes logFont = zh::LogFont(-16, "Fixed");
  zh::RenderedFont font = zh::FixedFont(kAdvance, kAscent, kDescent);
  const ZlcIpProcTable* procs = nullptr;
  EditIpState* ip = nullptr;

  // The order matters: the display context must exist before it is made the screen, and the font
  // table is filled by FontLoad before it is registered. The members logFont and font are ready by
  // then, as their initialisers run before this body.
  Rig() {
    Graph_Load();
    window.visible = 1;
    window.nativeView = &window;
    window.sessionWidth = window.visibleWidth = window.drawingWidth = 640;
    window.sessionHeight = window.visibleHeight = window.drawingHeight = 480;
    GDC_create(&window, &screen);
    GA_MacAPI_InitialiseGDC(&window, 32);
    Wnd_setCurrent(&window);
    Eng_setFlag(ENG_FLAG_CONNECTED);
    SRCC_GAI_HookLoad();
    SRCCSetScreenDC(screen);
    SRCCSetSessionWndSize(640, 480);
    host.left = 40, host.top = 30, host.right = 439, host.bottom = 329;
    host.visible = 1;
    host.hostId = 7;
    seamless.head = &host;
    SRCCRegisterSeamless(&seamless);
    ZlFontCacheSettings& s = ZL_cacheSettings();
    s.ready = true;
    s.cacheDirectory = "/tmp";
    s.memoryFree = 512000;
    s.diskBudget = 0;
    ZL_Font_Kbd_Init();
    const OrvFontTable* table = nullptr;
    FontLoad(&table);
    LibRegistry_register("ORVFONT", 0, table, nullptr);
    // The checksum of the logical font ties the packets together: the header (0x86) and the id
    // (0x87) both carry it, and the glyphs follow them.
    uint32_t crc = ZLChecksum(logFont.data(), logFont.size());
    Bytes lang(12, 0);
    base::storeLe16(lang.data(), 0x409);
    base::storeLe16(lang.data() + 2, 1);
    base::storeLe16(lang.data() + 4, 8);
    base::storeLe16(lang.data() + 8, 0x20);
    base::storeLe16(lang.data() + 10, 95);
    packet(0x84, lang);
    packet(0x86, zh::FontHeaderPayload(crc, logFont, kAscent, kDescent));
    // Uses the same logical font bytes that were summed above and that begin() later hands to the
    // control, so all three speak of one font.
    ZL_CreateFontIndirect(logFont.data(), 0x409, 0, 0);
    packet(0x87, zh::FontIdPayload(crc, 0x20, 95));
    for (const auto& g : font.glyphs) packet(0x88, zh::GlyphPayload(g));
    ZlcIpInitData init{32, 1, 0, 0, 0, 0, 0, 0, 1000, nullptr};
    ZLCIPLoad_Edit(&init, &procs);
    // The load call fills both procs and init.context; data() and begin() go through these two, so
    // neither can be used before this point.
    ip = static_cast<EditIpState*>(init.context);
  }
  static void packet(uint8_t type, const Bytes& p) { ZLNewPacket(type, uint16_t(p.size()), p.data()); }
  // The length travels in 16 bits, so a payload must stay under 65,536 bytes. The longest text
  // here, 19,998 cells, takes 24 + 2 * 19,998 = 40,020.
  void data(const Bytes& p) { procs->data(ip, p.data(), uint16_t(p.size())); }

  // A scrolling single-line control with its font, colours, caret and an
  // n-cell text with the caret at its end.
  void begin(uint32_t n) {
    Bytes start(50, 0);
    base::storeLe16(start.data() + 2, 1);
    base::storeLe32(start.data() + 8, 7);
    base::storeLe32(start.data() + 12, 0x409);
    base::storeLe32(start.data() + 24, 0x80);
    // Left, top, right, bottom: 20 to 220 is the 200-pixel width of the control.
    const int32_t r[4] = {20, 10, 20 + kWidth, 40};
    for (int i = 0; i < 4; ++i) base::storeLe32(start.data() + 32 + 4 * i, uint32_t(r[i]));
    base::storeLe16(start.data() + 48, 1);
    procs->start(ip, start.data(), uint16_t(start.size()));
    procs->stdHook(ip, 1, logFont.data());
    Bytes colours{0, 4, 0, 0, 0, 0, 255, 255, 255, 0, 255, 255, 255, 0, 255, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    data(colours);
    Bytes text{0, 5};
    Bytes head(22, 0);
    base::storeLe32(head.data(), 0x81);
    base::storeLe16(head.data() + 4, uint16_t(n));
    base::storeLe16(head.data() + 8, uint16_t(n));
    base::storeLe16(head.data() + 10, uint16_t(n));
    base::storeLe16(head.data() + 20, 24);
    text.insert(text.end(), head.begin(), head.end());
    // Two bytes a cell, low byte first, after the 2-byte packet head and the 22-byte text head.
    for (uint32_t i = 0; i < n; ++i) text.insert(text.end(), {'x', 0});
    data(text);
    // The caret follows the text until the control is full, then stops two pixels short of the
    // right edge, which leaves room for its own width. With 79 cells, min(790, 198) gives x = 218
    // and a right side of 220.
    int32_t x = 20 + std::min<int32_t>(int32_t(n) * kAdvance, kWidth - 2);
    Bytes caret{0, 1};
    for (int32_t v : {x, 12, x + 2, 12 + kAscent + kDescent, 0}) {
      uint8_t w[4];
      base::storeLe32(w, uint32_t(v));
      caret.insert(caret.end(), w, w + 4);
    }
    data(caret);
  }
};

// Built on first use and shared by both benchmarks. Runs reuse the engine state, so the echo
// benchmark calls begin() each time to set the control up afresh.
Rig& rig() {
  static Rig r;
  return r;
}

void BM_EchoKeystrokeAtTheEnd(benchmark::State& state) {
  Rig& r = rig();
  uint32_t n = uint32_t(state.range(0)) - 1;  // the key makes the line range(0) cells
  r.begin(n);
  EditIpState* s = r.ip;
  ZlcKeyEvent key{1, 'y', 0x59, 0};
  // The first key locks the control and grows the cells; later ones start
  // from the same state.
  ZLCEditProcessChar(s, &key, sizeof key);
  // A key that was not echoed locally would make the loop time some other path. The echo must have
  // grown the text from n to n + 1 cells without asking for a sync.
  if (s->fSyncRequired || s->TextInfo.szEditTxt != n + 1) {
    state.SkipWithError("the key was not echoed");
    return;
  }
  // Copies of the state after the first key; the loop steps back from these, not from the live
  // values, so nothing drifts over many iterations.
  EditTextInfo text = s->TextInfo;
  EditCaretInfo caret = s->CaretInfo;
  for (auto _ : state) {
    // Takes the last key back by hand: one cell fewer, the insertion point one cell to the left,
    // the caret 10 pixels back and the character counts reset. Without it the line would grow with
    // each iteration and the time would no longer belong to range(0) cells.
    s->TextInfo.szEditTxt = text.szEditTxt - 1;
    s->TextInfo.start = s->TextInfo.finish = text.start - 1;
    s->TextInfo.ScreenStartIndex = text.ScreenStartIndex;
    s->CaretInfo.left = caret.left - kAdvance;
    s->CaretInfo.right = caret.right - kAdvance;
    s->nNumberOfChars = 1;
    s->nLocalCharCount = 0;
    ZLCEditProcessChar(s, &key, sizeof key);
    benchmark::DoNotOptimize(s->TextInfo.ScrollOffset);
  }
  // Checks the state the loop ended in, so a run that finished with a sync request or a wrong
  // length is reported as an error and not as a time.
  if (s->fSyncRequired || s->TextInfo.szEditTxt != n + 1) state.SkipWithError("a key was handed over");
  state.SetItemsProcessed(int64_t(state.iterations()));
}

void BM_PixmanLineGlyphs(benchmark::State& state) {
  Rig& r = rig();
  uint32_t n = uint32_t(state.range(0));
  int32_t rows = kAscent + kDescent;
  pixman_glyph_cache_t* cache = pixman_glyph_cache_create();
  std::vector<pixman_image_t*> images;
  // pixman accepts insertions only while the cache is frozen; the thaw comes after the last glyph.
  pixman_glyph_cache_freeze(cache);
  for (const zh::Glyph& g : r.font.glyphs) {
    pixman_image_t* a8 = pixman_image_create_bits(PIXMAN_a8, kAdvance, rows, nullptr, 0);
    auto* bits = reinterpret_cast<uint8_t*>(pixman_image_get_data(a8));
    int stride = pixman_image_get_stride(a8);
    // Spreads the 1-bit glyph into one byte of coverage per pixel. Bits are read from the high
    // end: x = 10 is byte 1, bit 5. The pixman stride is in bytes and may exceed the 10-pixel
    // width, so it is asked for and not assumed.
    for (int y = 0; y < rows; ++y)
      for (int x = 0; x < g.b; ++x)
        if ((g.bits[size_t(y) * g.rowBytes + size_t(x / 8)] >> (7 - x % 8)) & 1) bits[y * stride + g.a + x] = 0xFF;
    pixman_glyph_cache_insert(cache, nullptr, reinterpret_cast<void*>(uintptr_t(g.ch)), 0, 0, a8);
    images.push_back(a8);
  }
  pixman_glyph_cache_thaw(cache);
  std::vector<pixman_glyph_t> glyphs(n);
  for (uint32_t i = 0; i < n; ++i)
    glyphs[i] = {int(i) * kAdvance, 0, pixman_glyph_cache_lookup(cache, nullptr, reinterpret_cast<void*>(uintptr_t('x')))};
  pixman_image_t* screen = pixman_image_create_bits(PIXMAN_x8r8g8b8, 640, 480, nullptr, 0);
  pixman_color_t black{0, 0, 0, 0xFFFF}, white{0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF};
  pixman_image_t* ink = pixman_image_create_solid_fill(&black);
  // One control width is added past the text: 80 cells give 800 + 200 = 1000 pixels, and 19,999
  // cells give 200,190.
  int32_t lineWidth = int32_t(n) * kAdvance + kWidth;
  for (auto _ : state) {
    // The line image is created and released inside the loop, so its allocation and the white fill
    // count towards the keystroke.
    pixman_image_t* line = pixman_image_create_bits(PIXMAN_x8r8g8b8, lineWidth, rows, nullptr, 0);
    pixman_box32_t all{0, 0, lineWidth, rows};
    pixman_image_fill_boxes(PIXMAN_OP_SRC, line, &white, 1, &all);
    pixman_composite_glyphs_no_mask(PIXMAN_OP_OVER, ink, line, 0, 0, 0, 0, cache, int(n), glyphs.data());
    // The source offset is the text width less the control's, so the last 200 pixels of text are
    // shown: for 80 cells, 1000 - 400 = 600, up to 800. The longest line starts at 199,790, beyond
    // 16-bit coordinates, hence the 32-bit call. The target (60, 42) is the host's corner (40, 30)
    // plus the caret's line at (20, 12).
    pixman_image_composite32(PIXMAN_OP_SRC, line, nullptr, screen, lineWidth - kWidth * 2, 0, 0, 0, 60, 42, kWidth,
                             rows);
    pixman_image_unref(line);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(int64_t(state.iterations()));
  pixman_image_unref(ink);
  pixman_image_unref(screen);
  pixman_glyph_cache_destroy(cache);
  for (pixman_image_t* i : images) pixman_image_unref(i);
}

}  // namespace

BENCHMARK(BM_EchoKeystrokeAtTheEnd)->Arg(80)->Arg(2000)->Arg(19999)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PixmanLineGlyphs)->Arg(80)->Arg(2000)->Arg(19999)->Unit(benchmark::kMicrosecond);
