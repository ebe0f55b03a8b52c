// The engine's checksum against crcmod's CRC-32/BZIP2, and the four kinds of
// cache file: written, read back, and skipped when damaged.

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <random>

#include "zl_fixture.h"

namespace {

using zltest::Bytes;

std::string hex(const Bytes& b) {
  static const char* d = "0123456789abcdef";
  std::string s;
  for (uint8_t v : b) s += {d[v >> 4], d[v & 15]};
  return s;
}

// crcmod's crc-32-bzip2 of all but the last four bytes, XORed with them read
// big-endian: what the engine's checksum is.
std::vector<uint32_t> crcmodOracle(const std::vector<Bytes>& inputs) {
  std::string script = "import crcmod.predefined,sys\nf=crcmod.predefined.mkCrcFun('crc-32-bzip2')\n"
                       "for l in sys.stdin:\n b=bytes.fromhex(l.strip())\n"
                       " print((f(b[:-4]) ^ int.from_bytes(b[-4:],'big')) & 0xffffffff)\n";
  std::string in = testing::TempDir() + "/crc_in.txt";
  {
    std::ofstream f(in);
    for (const auto& b : inputs) f << hex(b) << "\n";
  }
  // Debian's interpreter, where python3-crcmod lives.
  std::string cmd = "/usr/bin/python3 -c \"" + script + "\" < " + in;
  FILE* p = popen(cmd.c_str(), "r");
  std::vector<uint32_t> out;
  unsigned long v = 0;
  while (p && std::fscanf(p, "%lu", &v) == 1) out.push_back(uint32_t(v));
  if (p) pclose(p);
  return out;
}

TEST(ZlChecksum, EqualsCrcmodOnEveryLength) {
  std::mt19937 rng(7);
  std::vector<Bytes> inputs = {Bytes{'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h'}, Bytes{0x12, 0x34, 0x56, 0x78}};
  for (size_t n : {5, 7, 92, 124, 1000, 20479, 20480})
    inputs.push_back([&] {
      Bytes b(n);
      for (auto& v : b) v = uint8_t(rng());
      return b;
    }());
  std::vector<uint32_t> want = crcmodOracle(inputs);
  ASSERT_EQ(want.size(), inputs.size()) << "python3-crcmod did not answer";
  for (size_t i = 0; i < inputs.size(); ++i)
    EXPECT_EQ(ZLChecksum(inputs[i].data(), inputs[i].size()), want[i]) << "length " << inputs[i].size();
  EXPECT_EQ(ZLChecksum(inputs[0].data(), 8), 0x582A5423u);
  EXPECT_EQ(ZLChecksum(inputs[1].data(), 4), 0x12345678u);
}

class ZlCacheFiles : public zltest::Engine {};

TEST_F(ZlCacheFiles, BlocksUpTo20479BytesAreCompressedLargerOnesStored) {
  Bytes lf = zltest::logFont(-16);
  ASSERT_EQ(ZL_Font_Kbd_Init(), 0);
  struct Case {
    uint16_t ch;
    size_t size;
    bool compressed;
  } cases[] = {{0x41, 20479, true}, {0x42, 20480, false}, {0x43, 600, true}};
  std::vector<Bytes> images;
  for (const auto& c : cases) {
    images.push_back(zltest::blockImage(c.ch, c.size));
    ASSERT_TRUE(ZL_adoptBlock(zltest::header(lf, 12, 4), images.back().data(), images.back().size()));
  }
  ZLWriteFontCacheToDisk();
  for (const auto& c : cases) {
    ZlCacheElementView e;
    ASSERT_TRUE(ZL_cacheElement(c.ch, 1, &e));
    EXPECT_TRUE(e.onDisk) << c.size;
    EXPECT_EQ(e.compressed, c.compressed) << c.size;
    EXPECT_EQ(e.uncompressedSize, c.size);
    if (c.compressed) { EXPECT_LT(e.storedSize, c.size); }
    EXPECT_EQ(std::filesystem::file_size(cacheDir / e.fileName), 128 + e.storedSize);
  }
  // A fresh start lists the files and loads each block byte for byte.
  ZL_Font_Kbd_Exit();
  ASSERT_EQ(ZL_Font_Kbd_Init(), 0);
  EXPECT_EQ(ZL_fontView().cacheElements, 3u);
  for (size_t i = 0; i < std::size(cases); ++i) {
    ZlCacheElementView e;
    ASSERT_TRUE(ZL_cacheElement(cases[i].ch, 1, &e));
    EXPECT_FALSE(e.inMemory);
    EXPECT_EQ(e.fontId, ZLChecksum(lf.data(), lf.size())) << "a restored block keeps its font";
    EXPECT_EQ(ReadFontFileFor(cases[i].ch, 1), 0);
  }
}

TEST_F(ZlCacheFiles, RestoringChargesTheConfiguredBudgetNotTheFreeSpace) {
  Bytes lf = zltest::logFont(-16);
  ASSERT_EQ(ZL_Font_Kbd_Init(), 0);
  for (uint16_t ch : {0x41, 0x42, 0x43}) {
    Bytes img = zltest::blockImage(ch, 400, uint8_t(ch));
    ASSERT_TRUE(ZL_adoptBlock(zltest::header(lf), img.data(), img.size()));
  }
  ZL_Font_Kbd_Exit();
  ASSERT_EQ(files(".zlf").size(), 3u);
  // One, two and three files on disk: 300 -> 172 -> 44 -> 0.
  std::vector<std::string> names = files(".zlf");
  for (size_t keep : {3, 2, 1, 0}) {
    std::filesystem::path aside = tmp.path() / "aside";
    std::filesystem::create_directories(aside);
    for (size_t i = 0; i < names.size(); ++i)
      if (std::filesystem::exists(cacheDir / names[i]) && i >= keep)
        std::filesystem::rename(cacheDir / names[i], aside / names[i]);
    configure(300);
    ASSERT_EQ(ZL_Font_Kbd_Init(), 0);
    uint32_t want[] = {300, 172, 44, 0};
    EXPECT_EQ(ZL_cacheSettings().diskBudget, want[keep]) << keep << " files";
    ZL_Font_Kbd_Exit();
    for (size_t i = 0; i < names.size(); ++i)
      if (std::filesystem::exists(aside / names[i])) std::filesystem::rename(aside / names[i], cacheDir / names[i]);
  }
  configure(300, 512000, true);
  ASSERT_EQ(ZL_Font_Kbd_Init(), 0);
  EXPECT_EQ(ZL_cacheSettings().diskBudget, 300u) << "the volume's free space is never charged";
}

TEST_F(ZlCacheFiles, WritesAreRefusedPastTheBudgetAndChargeIt) {
  Bytes lf = zltest::logFont(-16);
  ASSERT_EQ(ZL_Font_Kbd_Init(), 0);
  // Stored blocks too: a budget of 0 means no disk cache at all.
  for (auto [ch, size] : {std::pair<uint16_t, size_t>{0x41, 600}, {0x42, 20480}}) {
    Bytes img = zltest::blockImage(ch, size);
    ASSERT_TRUE(ZL_adoptBlock(zltest::header(lf), img.data(), img.size()));
  }
  configure(0);
  ZLWriteFontCacheToDisk();
  EXPECT_TRUE(files(".zlf").empty());
  // The purge frees only what a file holds: here nothing.
  PurgeFontCache();
  EXPECT_EQ(ZL_fontView().inMemory, 2u);
  configure(20480 + 128 + 100);
  ZLWriteFontCacheToDisk();
  ZlCacheElementView big, small;
  ASSERT_TRUE(ZL_cacheElement(0x42, 1, &big));
  ASSERT_TRUE(ZL_cacheElement(0x41, 1, &small));
  EXPECT_TRUE(big.onDisk != small.onDisk) << "the budget held one of the two";
  uint32_t spent = (big.onDisk ? big.storedSize : small.storedSize) + 128;
  EXPECT_EQ(ZL_cacheSettings().diskBudget, 20480u + 128 + 100 - spent);
  EXPECT_EQ(ZL_cacheSettings().diskUse, spent);
  PurgeFontCache();
  EXPECT_EQ(ZL_fontView().inMemory, 1u) << "only the saved block left memory";
}

TEST_F(ZlCacheFiles, DamagedCutAndRenamedFilesAreSkipped) {
  Bytes lf = zltest::logFont(-20);
  ASSERT_EQ(ZL_Font_Kbd_Init(), 0);
  Bytes small = zltest::blockImage(0x61, 900), large = zltest::blockImage(0x62, 20600);
  ASSERT_TRUE(ZL_adoptBlock(zltest::header(lf), small.data(), small.size()));
  ASSERT_TRUE(ZL_adoptBlock(zltest::header(lf), large.data(), large.size()));
  ZL_Font_Kbd_Exit();
  std::vector<std::string> good = files(".zlf");
  ASSERT_EQ(good.size(), 2u);
  auto readAll = [](const std::filesystem::path& p) {
    std::ifstream f(p, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(f), {});
  };
  auto writeAll = [](const std::filesystem::path& p, const Bytes& b) {
    std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
  };
  struct Damage {
    const char* name;
    std::function<void(Bytes&)> change;
    bool rename;
  } damages[] = {
      {"intact", [](Bytes&) {}, false},
      {"signature", [](Bytes& b) { b[0] ^= 1; }, false},
      {"version", [](Bytes& b) { b[5] ^= 1; }, false},
      {"a data byte", [](Bytes& b) { b[b.size() - 3] ^= 0x40; }, false},
      {"a font header byte", [](Bytes& b) { b[40] ^= 1; }, false},
      {"stored size zero", [](Bytes& b) { std::fill(b.begin() + 116, b.begin() + 120, 0); }, false},
      {"stored size past the end", [](Bytes& b) { base::storeLe32(b.data() + 116, base::loadLe32(b.data() + 116) + 9); }, false},
      {"uncompressed size", [](Bytes& b) { base::storeLe32(b.data() + 120, base::loadLe32(b.data() + 120) - 2); }, false},
      {"cut", [](Bytes& b) { b.resize(b.size() - 10); }, false},
      {"cut in the header", [](Bytes& b) { b.resize(60); }, false},
      {"renamed", [](Bytes&) {}, true},
  };
  // A block whose record rows are not whole 16-bit words, or whose table
  // points past its records, is refused like a damaged file.
  Bytes odd = zltest::blockImage(0x63, 600);
  base::storeLe32(odd.data() + 28 + 4, 549);
  EXPECT_FALSE(ZL_adoptBlock(zltest::header(lf), odd.data(), odd.size()));
  Bytes far = zltest::blockImage(0x64, 600);
  base::storeLe32(far.data() + 24, 590);
  EXPECT_FALSE(ZL_adoptBlock(zltest::header(lf), far.data(), far.size()));
  std::vector<Bytes> pristine;
  for (const auto& name : good) pristine.push_back(readAll(cacheDir / name));
  for (const auto& d : damages) {
    SCOPED_TRACE(d.name);
    for (size_t i = 0; i < good.size(); ++i) {
      std::filesystem::remove_all(cacheDir);
      std::filesystem::create_directories(cacheDir);
      Bytes b = pristine[i];
      d.change(b);
      const std::string& name = good[i];
      writeAll(cacheDir / (d.rename ? (name[0] == '0' ? "1" : "0") + name.substr(1) : name), b);
      configure(1'000'000);
      ASSERT_EQ(ZL_Font_Kbd_Init(), 0);
      EXPECT_EQ(ZL_fontView().cacheElements, std::string(d.name) == "intact" ? 1u : 0u) << name;
      ZL_Font_Kbd_Exit();
    }
  }
}

TEST_F(ZlCacheFiles, LanguageListsAreNamedByTheirContent) {
  ASSERT_EQ(ZL_Font_Kbd_Init(), 0);
  auto answer = [](uint16_t lang, std::vector<UniRange> ranges) {
    Bytes p(8 + 4 * ranges.size(), 0);
    base::storeLe16(p.data(), lang);
    base::storeLe16(p.data() + 2, uint16_t(ranges.size()));
    base::storeLe16(p.data() + 4, 8);
    for (size_t i = 0; i < ranges.size(); ++i) {
      base::storeLe16(p.data() + 8 + 4 * i, ranges[i].usLowChar);
      base::storeLe16(p.data() + 10 + 4 * i, ranges[i].cGlyphs);
    }
    return ServerResponseRangesForLangId(p.data(), uint16_t(p.size()));
  };
  EXPECT_EQ(answer(0x409, {{0x20, 0x60}}), 0);
  EXPECT_EQ(answer(0x409, {{0x20, 0x60}, {0xA0, 0x60}}), 0);
  // Ranges past the payload are refused.
  Bytes bad = {0x07, 0x04, 0x05, 0x00, 0x08, 0x00, 0, 0, 0x20, 0, 0x60, 0};
  EXPECT_EQ(ServerResponseRangesForLangId(bad.data(), uint16_t(bad.size())), 1);
  ZL_Font_Kbd_Exit();
  std::vector<std::string> lids = files(".lid");
  ASSERT_EQ(lids.size(), 2u) << "the same language with other ranges is another file";
  for (const auto& name : lids) {
    std::ifstream f(cacheDir / name, std::ios::binary);
    Bytes b(std::istreambuf_iterator<char>(f), {});
    ASSERT_GT(b.size(), 8u);
    EXPECT_EQ(ZLMapObjectToFileName(b.data() + 8, b.size() - 8, ".lid"), name);
  }
  ASSERT_EQ(ZL_Font_Kbd_Init(), 0);
  EXPECT_EQ(ZL_langRecordCount(), 2u);
  UniRange r{};
  EXPECT_EQ(SearchLangIdLists(0xB0, &r), 0);
  ZL_Font_Kbd_Exit();
  std::filesystem::rename(cacheDir / lids[0], cacheDir / ("0badf00d.lid"));
  ASSERT_EQ(ZL_Font_Kbd_Init(), 0);
  EXPECT_EQ(ZL_langRecordCount(), 1u) << "a renamed list is not taken";
}

TEST_F(ZlCacheFiles, TheRangeListKeepsItsOrderAndADamagedFileGoes) {
  ASSERT_EQ(ZL_Font_Kbd_Init(), 0);
  uint8_t a[6] = {0, 0, 0x00, 0x01, 0x80, 0x00}, b[6] = {0, 0, 0x40, 0x01, 0x40, 0x00};
  EXPECT_EQ(ServerResponseNewRange(a, 6), 0);
  EXPECT_EQ(ServerResponseNewRange(b, 6), 0);
  EXPECT_EQ(ServerResponseNewRange(b, 6), 1) << "the same answer twice is one entry";
  ZL_Font_Kbd_Exit();
  ASSERT_TRUE(std::filesystem::exists(cacheDir / "rxpss3.rng"));
  EXPECT_EQ(std::filesystem::file_size(cacheDir / "rxpss3.rng"), 12u + 16);
  ASSERT_EQ(ZL_Font_Kbd_Init(), 0);
  UniRange r{};
  ASSERT_EQ(SearchRangeList(0x150, &r), 0);
  EXPECT_EQ(r.usLowChar, 0x100) << "the older entry is newest after loading";
  EXPECT_EQ(SearchRangeList(0x180, &r), 4) << "usLowChar + cGlyphs is outside";
  ZL_Font_Kbd_Exit();
  // A count the file does not hold: the file is deleted.
  {
    std::fstream f(cacheDir / "rxpss3.rng", std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(8);
    uint8_t three[4] = {3, 0, 0, 0};
    f.write(reinterpret_cast<const char*>(three), 4);
  }
  ASSERT_EQ(ZL_Font_Kbd_Init(), 0);
  EXPECT_EQ(ZL_rangeCount(), 0u);
  EXPECT_FALSE(std::filesystem::exists(cacheDir / "rxpss3.rng"));
}

}  // namespace
