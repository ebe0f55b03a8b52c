#pragma once
// The font engine on a cache directory of the fuzz run, emptied before each
// input, and a 32-bit memory context that glyphs are drawn into.

#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include "font/zl_engine.h"
#include "graphics/graph.h"
#include "graphics/graph_internal.h"
#include "scratch_root.h"

namespace zlfuzz {

inline const std::string& cacheDir() {
  static const std::string dir = [] {
    std::string tPattern = fuzzsupport::scratchPattern("zl_fuzz_");
    char* t = tPattern.data();
    const char* made = mkdtemp(t);
    return std::string(made ? made : "/tmp") + "/zlcache";
  }();
  return dir;
}

// A fresh start: no files, no fonts, no layouts, the given budgets.
inline void start(uint32_t memory, uint32_t disk) {
  std::error_code ec;
  std::filesystem::remove_all(cacheDir(), ec);
  std::filesystem::create_directories(cacheDir(), ec);
  ZL_resetKeyboard();
  ZlFontCacheSettings& s = ZL_cacheSettings();
  s = ZlFontCacheSettings{};
  s.ready = true;
  s.cacheDirectory = cacheDir();
  s.memoryFree = memory;
  s.diskBudget = disk;
}

class Surface {
 public:
  Surface() {
    GdcRecord like{};
    like.depth = 32;
    GDC_createCompatible(&like, &gdc_);
    graphics::allocateBitmap(64, 64, 32, false, 32, nullptr, &bitmap_);
    if (gdc_ && bitmap_) GDC_selectBitmap(gdc_, bitmap_);
  }
  ~Surface() {
    if (gdc_) GDC_selectBitmap(gdc_, nullptr);
    if (bitmap_) graphics::releaseBitmap(&bitmap_);
    if (gdc_) GDC_destroy(&gdc_);
  }
  HGDC gdc() const { return gdc_; }

 private:
  HGDC gdc_ = nullptr;
  GBitmap* bitmap_ = nullptr;
};

// Measures and draws every character of a range with the selected font,
// clipped and not.
inline void drawRange(uint32_t font, uint32_t low, uint32_t count) {
  Surface s;
  GraphRect clip{4, 2, 40, 30};
  for (uint32_t c = low; c < low + count && c <= 0xFFFF && c < low + 160; ++c) {
    int32_t adv = 0, a = 0, b = 0, cc = 0;
    uint32_t rows = 0, asc = 0, desc = 0;
    ZL_GetGlyphDims(uint16_t(c), &adv, &rows, &asc, &desc, &cc, &b, &a);
    ZL_DisplayGlyphEx(s.gdc(), font, int32_t(c % 7) - 3, 1, uint16_t(c), nullptr);
    ZL_DisplayGlyphEx(s.gdc(), font, int32_t(c % 11) - 5, int32_t(c % 5) - 2, uint16_t(c), &clip);
  }
}

// Every scan code, made and broken, plain, with Shift and with right Alt,
// and the prefixed codes.
inline void typeEverything(uint32_t hkl, uint8_t locks) {
  if (ZLSetActiveKbdLayout(hkl, locks & 1, locks & 2, locks & 4) == 0) return;
  uint8_t vk = 0;
  uint16_t ch[2];
  uint32_t down = 0;
  auto key = [&](uint8_t sc) { ZLConvertScanCodeToUnicode(sc, &vk, ch, &down); };
  for (int mode = 0; mode < 3; ++mode)
    for (uint32_t sc = 1; sc < 0x80; ++sc) {
      if (mode == 1) key(0x2A);
      if (mode == 2) key(0xE0), key(0x38);
      key(uint8_t(sc));
      key(uint8_t(sc | 0x80));
      if (mode == 2) key(0xE0), key(0xB8);
      if (mode == 1) key(0xAA);
    }
  for (uint8_t prefix : {0xE0, 0xE1})
    for (uint32_t sc = 1; sc < 0x80; ++sc) key(prefix), key(uint8_t(sc)), key(prefix), key(uint8_t(sc | 0x80));
  ZLIsVirtualKeyDown(0x10);
}

// The conversion engine between two layouts of the cache directory.
inline void convertEverything(uint32_t source, uint32_t target) {
  UCE_Initialise();
  if (UCE_LoadSourceKeyboardLayout(source, 0) == 0 && UCE_LoadTargetKeyboardLayout(target, 0, nullptr) == 0) {
    UCE_InitialiseConversion();
    UCE_SetStickyKeyState(true, false, false);
    UceKey out[2];
    uint32_t n = 0;
    for (uint16_t code = 0; code < 75; ++code) {
      UceKey k{2, code};
      UCE_ConvertSrcUnicodeToTargetUnicode(&k, out, &n);
    }
    for (uint32_t c = 0x08; c < 0x250; ++c) {
      UceKey k{0, uint16_t(c)};
      UCE_ConvertSrcUnicodeToTargetUnicode(&k, out, &n);
      k.flags = 1;
      UCE_ConvertSrcUnicodeToTargetUnicode(&k, out, &n);
    }
    UCE_FinaliseConversion();
  }
  UCE_Finalise();
}

}  // namespace zlfuzz
