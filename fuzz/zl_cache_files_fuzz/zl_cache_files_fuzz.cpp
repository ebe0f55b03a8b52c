// The engine's four kinds of cache file from an untrusted directory. Byte 0
// picks the kind (0 glyph block ".zlf", 1 language list ".lid", 2 the range
// list "rxpss3.rng", 3 a layout ".zlk"); the rest is the file. Glyph and
// language files are named after their content, as the engine names them,
// so that the checks past the name are reached. The start-up scan reads
// them; a listed block is loaded and its characters drawn, a layout is
// typed on and converted.
#include <cstdint>
#include <cstring>
#include <fstream>
#include <vector>

#include "base/bytes.h"
#include "../support/zl_engine.h"

namespace {

void writeFile(const std::string& name, const uint8_t* p, size_t n) {
  std::ofstream f(zlfuzz::cacheDir() + "/" + name, std::ios::binary);
  f.write(reinterpret_cast<const char*>(p), std::streamsize(n));
}

// The name the engine gives a glyph file: the checksum of the block's header
// and the font header, when the data yields a block.
std::string blockName(const uint8_t* p, size_t n) {
  if (n < 128 + 24) return "00000000.zlf";
  uint32_t stored = base::loadLe32(p + 116), whole = base::loadLe32(p + 120);
  std::vector<uint8_t> block;
  if (base::loadLe32(p + 8) == 1) {
    if (whole < 24 || whole > 65536 || stored > n - 128) return "00000000.zlf";
    block.resize(whole);
    if (!ZL_expandBlock(p + 128, stored, block.data(), whole)) return "00000000.zlf";
  } else {
    block.assign(p + 128, p + 128 + 24);
  }
  uint8_t joined[124];
  std::memcpy(joined, block.data(), 24);
  std::memcpy(joined + 24, p + 12, 100);
  return ZLMapObjectToFileName(joined, sizeof joined, ".zlf");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 300000) return 0;
  zlfuzz::start(200000, 100000);
  const uint8_t* p = data + 1;
  size_t n = size - 1;
  switch (data[0] % 4) {
    case 0: writeFile(blockName(p, n), p, n); break;
    case 1: writeFile(n > 8 ? ZLMapObjectToFileName(p + 8, n - 8, ".lid") : "00000000.lid", p, n); break;
    case 2: writeFile("rxpss3.rng", p, n); break;
    default: writeFile("00000407.zlk", p, n); break;
  }
  ZL_Font_Kbd_Init();
  if (data[0] % 4 == 0 && n >= 128) {
    uint16_t low = base::loadLe16(p + 112), count = base::loadLe16(p + 114);
    ReadFontFileFor(low, count);
    uint32_t font = ZL_CreateFontIndirect(p + 12, 0, 0, 0);
    if (ZL_SelectFont(font) == font) zlfuzz::drawRange(font, low, count);
  }
  if (data[0] % 4 == 1) {
    UniRange r;
    SearchLangIdLists(0x41, &r);
  }
  if (data[0] % 4 == 2) SearchRangeList(0x41, nullptr);
  if (data[0] % 4 == 3) {
    uint32_t flags = 0;
    if (ZLGetKbdLayoutHandle(0x407, &flags) == 0x407) zlfuzz::typeEverything(0x407, 2);
    zlfuzz::convertEverything(0x407, 0x407);
  }
  ZL_Font_Kbd_Exit();
  return 0;
}
