// The engine's checksum beside Boost.CRC's crc_optimal with the same
// CRC-32/BZIP2 parameters (over all but the last four bytes, which the
// engine XORs in), on a LOGFONTW with its metrics (92 B) and a glyph block
// (20 KB); and one key's conversion (make code of the de layout through the
// engine) beside xkb_state_key_get_utf8 on the same key of the same layout.

#include <benchmark/benchmark.h>
#include <xkbcommon/xkbcommon.h>

#include <boost/crc.hpp>
#include <random>
#include <vector>

#include "font/zl_engine.h"
#include "zlfont_host.h"

namespace {

std::vector<uint8_t> bytes(size_t n) {
  std::mt19937 rng(3);
  std::vector<uint8_t> b(n);
  for (auto& v : b) v = uint8_t(rng());
  return b;
}

void BM_ZLChecksum(benchmark::State& state) {
  auto b = bytes(size_t(state.range(0)));
  ZLInitChecksumTable();
  for (auto _ : state) benchmark::DoNotOptimize(ZLChecksum(b.data(), b.size()));
  state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}

void BM_BoostCrcOptimal(benchmark::State& state) {
  auto b = bytes(size_t(state.range(0)));
  for (auto _ : state) {
    boost::crc_optimal<32, 0x04C11DB7, 0xFFFFFFFF, 0xFFFFFFFF, false, false> crc;
    crc.process_bytes(b.data(), b.size() - 4);
    uint32_t tail = uint32_t(b[b.size() - 4]) << 24 | uint32_t(b[b.size() - 3]) << 16 |
                    uint32_t(b[b.size() - 2]) << 8 | b[b.size() - 1];
    benchmark::DoNotOptimize(crc.checksum() ^ tail);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}

BENCHMARK(BM_ZLChecksum)->Arg(92)->Arg(20480);
BENCHMARK(BM_BoostCrcOptimal)->Arg(92)->Arg(20480);

// The character keys of the main block, as set-1 codes.
const uint8_t kKeys[] = {0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B, 0x10, 0x11, 0x12, 0x13,
                         0x14, 0x15, 0x16, 0x17, 0x18, 0x19, 0x1E, 0x1F, 0x20, 0x21, 0x22, 0x23, 0x24, 0x25,
                         0x26, 0x2C, 0x2D, 0x2E, 0x2F, 0x30, 0x31, 0x32, 0x33, 0x34, 0x39};

void BM_ZLConvertScanCode(benchmark::State& state) {
  testhost::zlfont::Layout de;
  std::string why;
  if (!testhost::zlfont::BuildLayout("de", "", &de, &why)) return state.SkipWithError(why.c_str());
  ZL_resetKeyboard();
  ZLInternalAddKbdTableToMemoryCache(0x407, de.table.data(), de.table.size());
  ZLSetActiveKbdLayout(0x407, false, false, false);
  size_t i = 0;
  uint16_t ch[2];
  uint8_t vk = 0;
  for (auto _ : state) {
    uint8_t sc = kKeys[i++ % sizeof kKeys];
    benchmark::DoNotOptimize(ZLConvertScanCodeToUnicode(sc, &vk, ch, nullptr));
    ZLConvertScanCodeToUnicode(uint8_t(sc | 0x80), &vk, nullptr, nullptr);
  }
  state.SetItemsProcessed(int64_t(state.iterations()));
}

void BM_XkbKeyGetUtf8(benchmark::State& state) {
  xkb_context* ctx = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
  xkb_rule_names names{"evdev", "pc105", "de", "", nullptr};
  xkb_keymap* km = xkb_keymap_new_from_names(ctx, &names, XKB_KEYMAP_COMPILE_NO_FLAGS);
  xkb_state* st = xkb_state_new(km);
  size_t i = 0;
  char utf8[16];
  for (auto _ : state) {
    xkb_keycode_t key = kKeys[i++ % sizeof kKeys] + 8;
    // A press and a release, as the engine's pair of calls does.
    xkb_state_update_key(st, key, XKB_KEY_DOWN);
    benchmark::DoNotOptimize(xkb_state_key_get_utf8(st, key, utf8, sizeof utf8));
    xkb_state_update_key(st, key, XKB_KEY_UP);
  }
  state.SetItemsProcessed(int64_t(state.iterations()));
  xkb_state_unref(st);
  xkb_keymap_unref(km);
  xkb_context_unref(ctx);
}

BENCHMARK(BM_ZLConvertScanCode);
BENCHMARK(BM_XkbKeyGetUtf8);

}  // namespace
