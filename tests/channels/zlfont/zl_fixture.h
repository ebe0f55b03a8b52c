#pragma once
// The font engine started on a cache directory of the test, its client
// packets caught instead of queued on a channel.

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "font/zl_engine.h"
#include "support/temp_dir.h"

namespace zltest {

using Bytes = std::vector<uint8_t>;

struct Sent {
  uint8_t type;
  Bytes payload;
};

inline std::vector<Sent>& sent() {
  static std::vector<Sent> s;
  return s;
}
inline bool& acceptPackets() {
  static bool accept = true;
  return accept;
}
inline bool catchPacket(uint8_t type, const uint8_t* p, uint16_t n) {
  if (!acceptPackets()) return false;
  sent().push_back({type, Bytes(p, p + n)});
  return true;
}
inline size_t sentOf(uint8_t type) {
  size_t n = 0;
  for (const auto& s : sent()) n += s.type == type;
  return n;
}

// A LOGFONTW of the given height, width and face.
inline Bytes logFont(int32_t height, int32_t width = 0, const std::string& face = "DejaVu Sans",
                     uint8_t charSet = 0) {
  Bytes b(kZlLogFontSize, 0);
  base::storeLe32(b.data(), uint32_t(height));
  base::storeLe32(b.data() + 4, uint32_t(width));
  base::storeLe32(b.data() + 16, 400);
  b[23] = charSet;
  for (size_t i = 0; i < face.size() && i < 31; ++i) b[28 + 2 * i] = uint8_t(face[i]);
  return b;
}

inline FontHeader header(const Bytes& lf, uint32_t ascent = 0, uint32_t descent = 0) {
  FontHeader h{};
  std::memcpy(h.bytes, lf.data(), kZlLogFontSize);
  h.setMetrics(ascent, descent);
  return h;
}

// A complete block image of exactly `size` bytes: one character whose
// glyph record (one row of an even number of bytes) fills the rest, but for
// a last byte when the size is odd.
inline Bytes blockImage(uint16_t ch, size_t size, uint8_t seed = 1) {
  Bytes b(size, 0);
  size_t bits = (size - 50) & ~size_t(1);
  base::storeLe16(b.data(), ch);
  base::storeLe16(b.data() + 2, 1);
  base::storeLe16(b.data() + 4, 1);
  base::storeLe32(b.data() + 8, uint32_t(50 + bits));
  base::storeLe32(b.data() + 12, 28);
  base::storeLe32(b.data() + 16, 24);
  base::storeLe32(b.data() + 20, uint32_t(size));
  uint8_t* r = b.data() + 28;
  base::storeLe16(r, ch);
  base::storeLe16(r + 2, ch);
  base::storeLe32(r + 4, uint32_t(bits));
  base::storeLe16(r + 8, 1);
  for (size_t i = 50; i < size; ++i) b[i] = uint8_t((i / 7) * seed);
  return b;
}

class Engine : public testsupport::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    sent().clear();
    acceptPackets() = true;
    ZL_resetKeyboard();
    cacheDir = tmp.path() / "zlcache";
    std::filesystem::create_directories(cacheDir);
    configure(10'000'000);
    ZL_setPacketSink(catchPacket);
  }
  void TearDown() override {
    ZL_Font_Kbd_Exit();
    ZL_resetKeyboard();
    ZL_setPacketSink(nullptr);
    ZL_cacheSettings() = ZlFontCacheSettings{};
    TempDirTest::TearDown();
  }
  void configure(uint32_t diskBudget, uint32_t memory = 512000, bool freeSpace = false) {
    ZlFontCacheSettings& s = ZL_cacheSettings();
    s.ready = true;
    s.cacheDirectory = cacheDir.string();
    s.memoryFree = memory;
    s.memoryUse = 0;
    s.diskBudget = diskBudget;
    s.diskUse = 0;
    s.freeSpace = freeSpace;
  }
  std::vector<std::string> files(const std::string& suffix) const {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(cacheDir))
      if (e.path().extension() == suffix) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }
  std::filesystem::path cacheDir;
};

}  // namespace zltest
