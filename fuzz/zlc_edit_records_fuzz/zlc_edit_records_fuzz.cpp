// Host records and keys into the edit-control and Generic2 processors, on a
// session screen with the render-hook layer and a font of fixed 10-pixel
// glyphs, so that the records reach layout and drawing. Byte 0 picks the
// processor (bit 0: Generic2) and the edit control's kind, echo flags and
// style; then chunks {u16 length, bytes}: a chunk whose first byte has bit
// 7 set is a key {0x80, kind, unit, virtual key}, or an event (0x88 | event)
// with its word or log font to the processor's hook; any other chunk is a data record (byte 0 is
// replaced by the provider). Everything is stopped and unloaded at the end.
#include <cstdint>
#include <cstring>
#include <vector>

#include "../support/zl_engine.h"
#include "base/bytes.h"
#include "channels/zlc/edit/zlc_edit.h"
#include "channels/zlc/generic2/zlc_generic2.h"
#include "channels/zlc/zlc.h"
#include "channels/zlfont/zlfont.h"
#include "engine/core/display.h"
#include "engine/core/engine_object.h"
#include "engine/core/host_glue.h"
#include "font/zl_engine.h"
#include "graphics/render_hooks/render_hooks.h"
#include "graphics/screen.h"
#include "runtime/library_registry.h"

namespace {

using Bytes = std::vector<uint8_t>;

void put16(Bytes& b, uint16_t v) { b.push_back(uint8_t(v)), b.push_back(uint8_t(v >> 8)); }
void put32(Bytes& b, uint32_t v) { put16(b, uint16_t(v)), put16(b, uint16_t(v >> 16)); }

// The glyphs of a log font as the font channel delivers them: 0x20..0x7E,
// 10 pixels each, a 6 x 10 block of ink; '~' without an advance.
void loadFont(const uint8_t* lf) {
  uint32_t crc = ZLChecksum(lf, kZlcLogFontSize);
  Bytes lang;
  for (uint16_t v : {0x409, 1, 8, 0, 0x20, 95}) put16(lang, v);
  ZLNewPacket(0x84, uint16_t(lang.size()), lang.data());
  Bytes head;
  put32(head, crc);
  head.insert(head.end(), lf, lf + kZlcLogFontSize);
  put32(head, 12);
  put32(head, 4);
  ZLNewPacket(0x86, uint16_t(head.size()), head.data());
  ZL_CreateFontIndirect(lf, 0x409, 0, 0);
  Bytes id;
  put32(id, crc);
  put16(id, 0x20);
  put16(id, 95);
  ZLNewPacket(0x87, uint16_t(id.size()), id.data());
  for (uint16_t c = 0x20; c < 0x7F; ++c) {
    Bytes g;
    int16_t a = c == '~' ? 0 : 2, w = c == '~' ? 2 : 6, rest = c == '~' ? -2 : 2;
    for (uint16_t v : {c, c, uint16_t(16), uint16_t(16), uint16_t(a), uint16_t(w), uint16_t(rest), uint16_t(16)})
      put16(g, v);
    for (int y = 0; y < 16; ++y) g.push_back(y >= 2 && y < 12 && c != '~' ? 0xFC : 0);
    ZLNewPacket(0x88, uint16_t(g.size()), g.data());
  }
}

struct Screen {
  EngineWindow window{};
  HGDC screen = nullptr;
  SrccWindow host{};
  SrccSeamlessContext seamless{};
  uint8_t editFont[kZlcLogFontSize] = {};
  uint8_t generic2Font[kZlcLogFontSize] = {};
  Screen() {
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
    base::storeLe32(editFont, uint32_t(-16));
    base::storeLe32(editFont + 16, 400);
    editFont[28] = 'F';
    base::storeLe32(generic2Font, 15);
    base::storeLe32(generic2Font + 16, 400);
    generic2Font[26] = 1;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 100000) return 0;
  static Screen screen;
  zlfuzz::start(512000, 0);
  ZL_Font_Kbd_Init();
  const OrvFontTable* table = nullptr;
  FontLoad(&table);
  LibRegistry_register("ORVFONT", 0, table, nullptr);
  loadFont(screen.editFont);
  loadFont(screen.generic2Font);

  bool generic2 = data[0] & 1;
  ZlcIpInitData init{32, 1, 0, 0, 0, 0, 0, 0, 1000, nullptr};
  const ZlcIpProcTable* procs = nullptr;
  if ((generic2 ? ZLCIPLoad_Generic2(&init, &procs) : ZLCIPLoad_Edit(&init, &procs)) != 0) return 0;
  void* ctx = init.context;
  Bytes start(50, 0);
  start[0] = 3;
  base::storeLe16(start.data() + 2, generic2 ? 6 : 1);
  base::storeLe32(start.data() + 4, (data[0] & 2) ? 0x4001u : 0u);
  base::storeLe32(start.data() + 8, 7);
  base::storeLe32(start.data() + 12, 0x409);
  base::storeLe32(start.data() + 24, uint32_t(data[0] & 0x84));
  const int32_t rect[4] = {20, 10, 220, 60};
  for (int i = 0; i < 4; ++i) base::storeLe32(start.data() + 32 + 4 * i, uint32_t(rect[i]));
  if (generic2) start[48] = 1;
  else base::storeLe16(start.data() + 48, uint16_t(1 + ((data[0] >> 3) & 3)));
  procs->start(ctx, start.data(), uint16_t(start.size()));
  if (!generic2) {
    procs->stdHook(ctx, 1, screen.editFont);
    Bytes caret{3, 1};
    for (int32_t v : {22, 12, 24, 28, 0}) put32(caret, uint32_t(v));
    procs->data(ctx, caret.data(), uint16_t(caret.size()));
  }
  for (size_t at = 1; size - at >= 2;) {
    size_t n = base::loadLe16(data + at);
    at += 2;
    if (n > size - at) n = size - at;
    Bytes chunk(data + at, data + at + n);
    at += n;
    if (chunk.empty()) continue;
    if (chunk[0] & 0x80) {
      if (chunk[0] == 0x80 && chunk.size() >= 4) {
        ZlcKeyEvent e{chunk[1] & 1u, base::loadLe16(chunk.data() + 2), chunk.size() > 4 ? chunk[4] : 0u, 0};
        ZlcCallHooks(&e);
      } else {
        uint32_t word = chunk.size() >= 5 ? base::loadLe32(chunk.data() + 1) : 0;
        uint8_t lf[kZlcLogFontSize] = {};
        std::memcpy(lf, chunk.data() + 1, std::min<size_t>(chunk.size() - 1, sizeof lf));
        uint32_t event = chunk[0] & 7;
        procs->stdHook(ctx, event, event == 1 ? static_cast<const void*>(lf) : &word);
      }
      continue;
    }
    chunk[0] = 3;
    procs->data(ctx, chunk.data(), uint16_t(std::min<size_t>(chunk.size(), 0xFFFF)));
    uint8_t out[100];
    for (uint32_t q = 1; q <= 6; ++q) procs->query(ctx, q, out);
  }
  procs->stop(ctx, nullptr, 0);
  (generic2 ? ZLCIPUnload_Generic2 : ZLCIPUnload_Edit)(ctx);
  Caret_freeAll();
  LibRegistry_unregister("ORVFONT");
  ZL_Font_Kbd_Exit();
  return 0;
}
