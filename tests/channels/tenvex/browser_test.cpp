/*
 * Tests three layers of browser acceleration from the bottom up: a store that assembles data
 * chunks, a byte-limited cache of decoded pixels, and an image manager that joins chunks into an
 * image, decodes it and caches the result. The layers are free functions over process-wide state,
 * so a test sets the server section first, because cache limits come from it, and then works
 * between an Init and a Term. The render tests let Python write a JPEG and a GIF, feed both in
 * through addChunks, and compare the decoded pixels with PIL's.
 */
#include "channels/tenvex/browser/browser_accel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "support/peer.h"
#include "support/temp_dir.h"

namespace {

// Builds section texts: "key=value" entries, NUL-separated, one more NUL.
std::string section(std::initializer_list<const char*> entries) {
  // Callers hand over data() without a length, so the extra NUL is what marks the end. The entries
  // "A=1" and "B=2" become A=1, NUL, B=2, NUL, NUL; an empty list becomes a single NUL.
  std::string s;
  for (const char* e : entries) {
    s += e;
    s.push_back('\0');
  }
  s.push_back('\0');
  return s;
}

std::vector<uint8_t> bytesOf(const std::string& s) { return {s.begin(), s.end()}; }

// The memory must come from malloc: a successful ImageCache_Add takes the buffer over, while after
// a refused one the caller still has to free it.
uint8_t* mallocPixels(uint32_t n) { return static_cast<uint8_t*>(std::malloc(n)); }

// A JPEG and a GIF made by PIL, with PIL's own decoding of each.
struct Images {
  // The reference pixels have no row padding: jpegRgb holds 41 * 27 * 3 = 3321 bytes in red,
  // green, blue order, and gifIndices 37 * 21 = 777 palette indices.
  std::vector<uint8_t> jpeg, gif, jpegRgb, gifIndices;
  // Neither width is a multiple of four, so decoded rows need padding and a wrong stride shows up
  // as shifted pixels. The sizes must match those in the Python script.
  int jpegWidth = 41, jpegHeight = 27, gifWidth = 37, gifHeight = 21;
};

// JPEG is lossy, so the reference is PIL's reading of the saved file, not the pixels that were
// drawn. EXPECT is used because ASSERT does not compile in a function that returns a value; the
// caller has to check for empty images itself.
Images makeImages(const testsupport::TempDir& tmp) {
  const char* script = R"PY(
import sys, os
from PIL import Image
d = sys.argv[1]
w, h = 41, 27
im = Image.new('RGB', (w, h))
im.putdata([((x * 6) % 256, (y * 9) % 256, ((x + y) * 4) % 256) for y in range(h) for x in range(w)])
im.save(os.path.join(d, 'a.jpg'), quality=92)
open(os.path.join(d, 'a.rgb'), 'wb').write(Image.open(os.path.join(d, 'a.jpg')).convert('RGB').tobytes())
gw, gh = 37, 21
g = Image.new('P', (gw, gh))
g.putpalette([v for i in range(16) for v in (i * 16, 255 - i * 16, (i * 40) % 256)])
g.putdata([(x // 3 + y) % 16 for y in range(gh) for x in range(gw)])
g.save(os.path.join(d, 'a.gif'))
open(os.path.join(d, 'a.idx'), 'wb').write(bytes(Image.open(os.path.join(d, 'a.gif')).getdata()))
)PY";
  EXPECT_FALSE(testsupport::findProgram("python3").empty()) << "python3 is not installed (scripts/install-deps)";
  auto path = tmp.write("make.py", script);
  std::string cmd = "/usr/bin/python3 " + path.string() + " '" + tmp.path().string() + "' 2>&1";
  EXPECT_EQ(std::system(cmd.c_str()), 0) << "PIL missing? (scripts/install-deps)";
  Images im;
  im.jpeg = bytesOf(testsupport::TempDir::read(tmp / "a.jpg"));
  im.gif = bytesOf(testsupport::TempDir::read(tmp / "a.gif"));
  im.jpegRgb = bytesOf(testsupport::TempDir::read(tmp / "a.rgb"));
  im.gifIndices = bytesOf(testsupport::TempDir::read(tmp / "a.idx"));
  return im;
}

// Feeds an encoded image to the manager as chunks cut at the given sizes.
void addChunks(BaKey image, BaKey firstChunk, const std::vector<uint8_t>& data, std::vector<uint32_t> cuts) {
  // The cuts are end positions in the data, not lengths, and must not decrease, or the unsigned
  // subtraction below wraps. Cuts of 7 and 20 give chunks of 7 and 13 bytes and one with the rest.
  uint32_t pos = 0;
  BaKey key = firstChunk;
  // The data's own size is the last cut, so an empty list yields one chunk with everything. A cut
  // that adds no bytes is skipped without using up a key.
  cuts.push_back(uint32_t(data.size()));
  for (uint32_t cut : cuts) {
    uint32_t n = std::min<uint32_t>(cut, uint32_t(data.size())) - pos;
    if (n == 0) continue;
    // Half with the create call, the rest grown in two steps.
    uint32_t head = n / 2, mid = (n - head) / 2;
    // For n = 7 the steps carry 3, 2 and 2 bytes. For n = 1 creation carries none, the middle step
    // is left out and the last one brings the byte; with n above zero that last step has at least
    // one byte.
    ASSERT_EQ(ImageMan_CreateChunk(key, n, data.data() + pos, head), kBaOk);
    if (mid) {
      ASSERT_EQ(ImageMan_GrowChunk(key, data.data() + pos + head, mid), kBaOk);
    }
    ASSERT_EQ(ImageMan_GrowChunk(key, data.data() + pos + head + mid, n - head - mid), kBaOk);
    // The image refers to its chunks in the order they are added, so this must follow the order of
    // the bytes in the file.
    ASSERT_EQ(ImageMan_AddChunkToImage(image, key), kBaOk);
    pos += n;
    ++key;
  }
}

uint32_t chunkCount() {
  // Word 2 is the number of stored chunks; words 0 and 1 are the capacity and the byte total, as
  // the assembly test checks.
  uint32_t info[3] = {};
  EXPECT_EQ(ChunkMan_GetInfo(info), kBaOk);
  return info[2];
}

TEST(ChunkManager, AssemblyAndReferences) {
  // Eleven bytes, so that the call offering 11 bytes to a 10-byte chunk still points at readable
  // memory and is refused for its count alone.
  const uint8_t ten[11] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  EXPECT_EQ(ChunkMan_CreateChunk(1, 10, ten, 10), kBaNotStarted);
  ASSERT_EQ(ChunkMan_Init(), kBaOk);
  // A repeated Init succeeds but is not counted: the single Term at the end of this test stops the
  // store.
  EXPECT_EQ(ChunkMan_Init(), kBaOk);

  EXPECT_EQ(ChunkMan_CreateChunk(1, 10, ten, 11), kBaInvalid);
  EXPECT_EQ(ChunkMan_CreateChunk(1, 0, nullptr, 0), kBaInvalid);
  // The largest sizes are invalid arguments rather than too large; 0xFFFFFFE0, one less, gets
  // kBaTooLarge in the next test.
  EXPECT_EQ(ChunkMan_CreateChunk(1, 0xFFFFFFE1u, nullptr, 0), kBaInvalid);
  ASSERT_EQ(ChunkMan_CreateChunk(1, 10, ten, 10), kBaOk);  // complete at once
  const uint8_t* data = nullptr;
  uint32_t size = 0;
  ASSERT_EQ(ChunkMan_GetChunk(1, &data, &size), kBaOk);
  EXPECT_EQ(size, 10u);
  EXPECT_EQ(std::memcmp(data, ten, 10), 0);

  // Growing past the declared size leaves the chunk in progress as it was.
  ASSERT_EQ(ChunkMan_CreateChunk(2, 6, ten, 4), kBaOk);
  // 4 + 3 = 7 bytes would pass the declared 6. The refused bytes must not be kept, because the
  // correct 2 bytes have to fit afterwards.
  EXPECT_EQ(ChunkMan_GrowChunk(2, ten + 4, 3), kBaTooLarge);
  // An unfinished chunk cannot be fetched, and the failed call takes no reference: one release
  // further down is enough to delete chunk 2.
  EXPECT_EQ(ChunkMan_GetChunk(2, nullptr, nullptr), kBaNotFound);
  EXPECT_EQ(ChunkMan_GrowChunk(3, ten + 4, 2), kBaWrongChunk);
  EXPECT_EQ(ChunkMan_GrowChunk(2, nullptr, 2), kBaInvalid);
  ASSERT_EQ(ChunkMan_GrowChunk(2, ten + 4, 2), kBaOk);
  ASSERT_EQ(ChunkMan_GetChunk(2, &data, &size), kBaOk);
  EXPECT_EQ(std::memcmp(data, ten, 6), 0);

  // A second chunk under another key discards the unfinished first.
  ASSERT_EQ(ChunkMan_CreateChunk(4, 8, ten, 3), kBaOk);
  ASSERT_EQ(ChunkMan_CreateChunk(5, 2, nullptr, 0), kBaOk);
  EXPECT_EQ(ChunkMan_GrowChunk(4, ten, 5), kBaWrongChunk);
  ASSERT_EQ(ChunkMan_GrowChunk(5, ten, 2), kBaOk);

  uint32_t info[3];
  ASSERT_EQ(ChunkMan_GetInfo(info), kBaOk);
  EXPECT_EQ(info[0], 16384u);
  // 10 + 6 + 2 bytes from chunks 1, 2 and 5. The discarded chunk 4 counts in neither the bytes nor
  // the number.
  EXPECT_EQ(info[1], 18u);
  EXPECT_EQ(info[2], 3u);
  EXPECT_EQ(ChunkMan_GetInfo(nullptr), kBaInvalid);

  // Releases: the last reference deletes; a chunk never referenced refuses.
  EXPECT_EQ(ChunkMan_ReleaseChunk(5), kBaWrongChunk);
  // The first reference came from the GetChunk that read the data above. Creating a chunk gives
  // none, which is why chunk 5 refuses its release.
  ASSERT_EQ(ChunkMan_GetChunk(1, nullptr, nullptr), kBaOk);  // two references
  EXPECT_EQ(ChunkMan_ReleaseChunk(1), kBaOk);
  EXPECT_EQ(ChunkMan_ReleaseChunk(1), kBaOk);
  EXPECT_EQ(ChunkMan_ReleaseChunk(1), kBaNotFound);
  EXPECT_EQ(chunkCount(), 2u);
  EXPECT_EQ(ChunkMan_ReleaseChunk(2), kBaOk);
  EXPECT_EQ(ChunkMan_ReleaseChunk(2), kBaNotFound);

  // The tree under many keys in random order, deleted in another order.
  std::vector<BaKey> keys(300);
  // Keys run from 1000 to 3093 in steps of 7, so they are distinct and clear of the small keys
  // used above.
  for (size_t i = 0; i < keys.size(); ++i) keys[i] = 1000 + i * 7;
  std::mt19937 rng(7);
  std::shuffle(keys.begin(), keys.end(), rng);
  for (BaKey k : keys) {
    // The content is derived from the key, so a lookup that lands on the wrong node is noticed:
    // key 3093 is 0x0C15 and stores 15 0C 00.
    uint8_t b[3] = {uint8_t(k), uint8_t(k >> 8), 0};
    ASSERT_EQ(ChunkMan_CreateChunk(k, 3, b, 3), kBaOk);
  }
  for (BaKey k : keys) {
    ASSERT_EQ(ChunkMan_GetChunk(k, &data, &size), kBaOk);
    EXPECT_EQ(data[0] | (data[1] << 8), int(k & 0xFFFF));
  }
  std::shuffle(keys.begin(), keys.end(), rng);
  for (size_t i = 0; i < keys.size(); ++i) {
    // This drops the last reference, taken in the read loop above, so the chunk must vanish at
    // once.
    ASSERT_EQ(ChunkMan_ReleaseChunk(keys[i]), kBaOk);
    ASSERT_EQ(ChunkMan_GetChunk(keys[i], nullptr, nullptr), kBaNotFound);
    if (i + 1 < keys.size()) {
      // The next key must survive the removal of this one. The lookup adds a reference, and the
      // release after it brings the count back to one for the next round.
      ASSERT_EQ(ChunkMan_GetChunk(keys[i + 1], nullptr, nullptr), kBaOk) << i;
      ASSERT_EQ(ChunkMan_ReleaseChunk(keys[i + 1]), kBaOk);
    }
  }
  EXPECT_EQ(chunkCount(), 1u);  // chunk 5, never referenced

  // Stopping frees what is left, the chunk in progress included.
  ASSERT_EQ(ChunkMan_CreateChunk(9, 100, ten, 5), kBaOk);
  EXPECT_EQ(ChunkMan_Term(), kBaOk);
  EXPECT_EQ(ChunkMan_Term(), kBaNotStarted);
  EXPECT_EQ(ChunkMan_GetChunk(5, nullptr, nullptr), kBaNotStarted);
}

// A chunk's size is the host's word and is allocated whole: sizes past the
// compressed cache (KiB) or past 256 MiB are refused before any allocation,
// and the chunk in progress is the one it replaced no more.
TEST(ChunkManager, AHostsSizeIsBoundBeforeAnythingIsAllocated) {
  // Rows come in pairs around a limit: 1 KiB admits 1024 bytes but not 1025. A setting of
  // 2147483647 KiB is nearly 2 TiB, more than 32 bits can count in bytes, and there the fixed 256
  // MiB bound decides.
  struct Case {
    const char* capacity;  // the setting, or null for the default
    uint32_t size;
    uint32_t code;
  } cases[] = {
      {nullptr, 16384u * 1024, kBaOk},
      {nullptr, 16384u * 1024 + 1, kBaTooLarge},
      {nullptr, 0xFFFFFFE0u, kBaTooLarge},
      {"QuickpaneBACompressedCacheSize=1", 1024, kBaOk},
      {"QuickpaneBACompressedCacheSize=1", 1025, kBaTooLarge},
      {"QuickpaneBACompressedCacheSize=0", 1, kBaTooLarge},
      {"QuickpaneBACompressedCacheSize=2147483647", 256u << 20, kBaOk},
      {"QuickpaneBACompressedCacheSize=2147483647", (256u << 20) + 1, kBaTooLarge},
      {"QuickpaneBACompressedCacheSize=2147483647", 0xFFFFFFE0u, kBaTooLarge},
  };
  const uint8_t one[1] = {1};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.capacity ? c.capacity : "default") + ", size " + std::to_string(c.size));
    // The default rows pass a section without entries, not a null pointer. The text stays alive
    // until after the Term of the same round.
    std::string text = c.capacity ? section({c.capacity}) : section({});
    ImageMan_SetServerSection(text.data());
    ASSERT_EQ(ChunkMan_Init(), kBaOk);
    EXPECT_EQ(ChunkMan_CreateChunk(1, c.size, nullptr, 0), c.code);
    // Growing reaches only a chunk that was made.
    EXPECT_EQ(ChunkMan_GrowChunk(1, one, 1), c.code == kBaOk ? kBaOk : kBaWrongChunk);
    EXPECT_EQ(ChunkMan_Term(), kBaOk);
  }
  // Null stands for the defaults, so the last row's setting does not carry over into later tests.
  ImageMan_SetServerSection(nullptr);
}

TEST(ImageCache, LeastRecentlyUsedWithinTheByteLimit) {
  // One KB is 1024 bytes: two entries of 400 bytes fit, a third would make 1200.
  const std::string s = section({"QuickpaneBADecompressedCacheSize=1"});
  ImageMan_SetServerSection(s.data());
  // The check for a started cache comes before any look at the arguments, so null pointers are
  // harmless here.
  EXPECT_EQ(ImageCache_Add(1, nullptr, 1, nullptr), kBaNotStarted);
  ASSERT_EQ(ImageCache_Init(), kBaOk);
  uint32_t info[3];
  ASSERT_EQ(ImageCache_GetInfo(info), kBaOk);
  EXPECT_EQ(info[0], 1u);

  // The cache counts the size it is given and does not derive it from the dimensions: these 4x4
  // bitmaps are charged 400 bytes apiece.
  GBitmapInfo d{4, 4, 7, nullptr};
  ASSERT_EQ(ImageCache_Add(1, mallocPixels(400), 400, &d), kBaOk);
  ASSERT_EQ(ImageCache_Add(2, mallocPixels(400), 400, &d), kBaOk);
  uint8_t* px = nullptr;
  GBitmapInfo out{};
  ASSERT_EQ(ImageCache_Find(1, &px, &out), kBaOk);  // 1 is now the most recent
  EXPECT_EQ(out.width, 4);
  ASSERT_EQ(ImageCache_Add(3, mallocPixels(400), 400, &d), kBaOk);  // evicts 2
  EXPECT_EQ(ImageCache_Find(2, &px, nullptr), kBaNotFound);
  EXPECT_EQ(ImageCache_Find(1, &px, nullptr), kBaOk);
  EXPECT_EQ(ImageCache_Find(3, &px, nullptr), kBaOk);
  ASSERT_EQ(ImageCache_GetInfo(info), kBaOk);
  EXPECT_EQ(info[1], 800u);
  EXPECT_EQ(info[2], 2u);

  // Key 3 is still cached, so the add is refused and the old entry stays. Both refused buffers
  // remain the test's own and are freed below.
  uint8_t* dup = mallocPixels(10);
  EXPECT_EQ(ImageCache_Add(3, dup, 10, &d), kBaAlreadyCached);
  uint8_t* big = mallocPixels(1025);
  EXPECT_EQ(ImageCache_Add(4, big, 1025, &d), kBaTooLarge);
  std::free(dup);
  std::free(big);
  EXPECT_EQ(ImageCache_MakeRoom(1025), kBaTooLarge);
  // 800 + 100 bytes stay within 1024, so nothing is evicted. The 500 asked for below would make
  // 1300, and dropping one entry brings that to 900.
  EXPECT_EQ(ImageCache_MakeRoom(100), kBaOk);
  ASSERT_EQ(ImageCache_GetInfo(info), kBaOk);
  EXPECT_EQ(info[2], 2u);
  EXPECT_EQ(ImageCache_MakeRoom(500), kBaOk);  // the least recent (1) goes
  EXPECT_EQ(ImageCache_Find(1, &px, nullptr), kBaNotFound);

  // Exactly the limit: everything else goes.
  ASSERT_EQ(ImageCache_Add(5, mallocPixels(1024), 1024, &d), kBaOk);
  ASSERT_EQ(ImageCache_GetInfo(info), kBaOk);
  EXPECT_EQ(info[1], 1024u);
  EXPECT_EQ(info[2], 1u);
  EXPECT_EQ(ImageCache_Remove(5), kBaOk);
  EXPECT_EQ(ImageCache_Remove(5), kBaNotFound);
  ASSERT_EQ(ImageCache_Add(6, mallocPixels(8), 8, &d), kBaOk);
  EXPECT_EQ(ImageCache_Term(), kBaOk);  // frees the rest
  EXPECT_EQ(ImageCache_Find(6, &px, nullptr), kBaNotStarted);
}

TEST(ImageManager, SettingsAndCapabilities) {
  // Levels are clamped to the range 0 to 2: -1 gives 0, and 7 gives 2. The first row, passed as
  // null, shows the defaults.
  struct Case {
    std::string text;
    int enabled, compression, level;
  } cases[] = {
      {"", 1, 1, 2},
      {section({"QuickpaneBAMaximumCompressionLevel=-1", "QuickpaneBA=Off"}), 0, 1, 0},
      {section({"QuickpaneBAMaximumCompressionLevel=7", "QuickpaneBACompressionEnabled=Off"}), 1, 0, 2},
      {section({"QuickpaneBAMaximumCompressionLevel=1"}), 1, 1, 1},
  };
  for (const auto& c : cases) {
    ImageMan_SetServerSection(c.text.empty() ? nullptr : c.text.data());
    EXPECT_EQ(ImageMan_IsEnabled(), c.enabled);
    EXPECT_EQ(ImageMan_IsCompressionEnabled(), c.compression);
    EXPECT_EQ(ImageMan_GetMaximumCompressionLevel(), c.level);
  }
  const std::string s = section({"QuickpaneBACompressedCacheSize=5000", "QuickpaneBADecompressedCacheSize=64",
                                 "QuickpaneBAMaximumCompressionLevel=9"});
  ImageMan_SetServerSection(s.data());
  uint32_t caps[kBaCapsWords];
  EXPECT_EQ(ImageMan_GetCaps(caps), kBaNotStarted);
  EXPECT_EQ(ImageMan_CreateImage(1, kBaFormatGif, 1, 0), kBaNotStarted);
  ASSERT_EQ(ImageMan_Init(), kBaOk);
  // The refused call must leave no image behind, since key 1 is created again further down.
  EXPECT_EQ(ImageMan_CreateImage(1, kBaFormatJpeg, 1, 0), kBaUnsupported);  // only GIF so far
  EXPECT_EQ(ImageMan_GetCaps(nullptr), kBaInvalid);
  ASSERT_EQ(ImageMan_GetCaps(caps), kBaOk);
  // The level of 9 is reported as 2, while both cache sizes come through as set. The query that
  // turns JPEG on still answers with GIF alone, so the format word changes in the next reply.
  const uint32_t expected[kBaCapsWords] = {1, 1, 2, 5000, 64, kBaFormatGif, 0, 0, 0, 0, 0};
  EXPECT_EQ(std::vector<uint32_t>(caps, caps + kBaCapsWords), std::vector<uint32_t>(expected, expected + 11));
  ASSERT_EQ(ImageMan_GetCaps(caps), kBaOk);
  EXPECT_EQ(caps[5], kBaFormatGif | kBaFormatJpeg);  // from the next query on
  EXPECT_EQ(ImageMan_CreateImage(1, kBaFormatJpeg, 1, 0), kBaOk);
  EXPECT_EQ(ImageMan_CreateImage(2, 4, 1, 0), kBaUnsupported);
  EXPECT_EQ(ImageMan_Reserved1(), kBaInvalid);
  EXPECT_EQ(ImageMan_Reserved2(), kBaInvalid);
  EXPECT_EQ(ImageMan_Term(), kBaOk);
  EXPECT_EQ(ImageMan_Term(), kBaNotStarted);
}

class ImageManagerRender : public testsupport::TempDirTest {
 protected:
  // The order matters: the section is set before Init, and the caps query has to follow Init,
  // because JPEG images are refused until it has run. The text is a member so that it outlives the
  // test body.
  void SetUp() override {
    TempDirTest::SetUp();
    images = makeImages(tmp);
    ASSERT_FALSE(images.jpeg.empty());
    ASSERT_FALSE(images.gif.empty());
    settings = section({"QuickpaneBADecompressedCacheSize=8"});  // 8 KB: room for one of the two
    ImageMan_SetServerSection(settings.data());
    ASSERT_EQ(ImageMan_Init(), kBaOk);
    uint32_t caps[kBaCapsWords];
    ASSERT_EQ(ImageMan_GetCaps(caps), kBaOk);  // turns JPEG on
  }
  void TearDown() override {
    EXPECT_EQ(ImageMan_Term(), kBaOk);
    TempDirTest::TearDown();
  }
  // Compares palette indices row by row; of the palette itself only its presence is checked. A
  // failed ASSERT leaves this helper, not the calling test.
  void expectGifPixels(const uint8_t* px, const GBitmapInfo& d) {
    ASSERT_EQ(d.width, images.gifWidth);
    ASSERT_EQ(d.height, images.gifHeight);
    EXPECT_EQ(d.format, 4u);
    ASSERT_NE(d.colours, nullptr);
    // Rows are padded to four bytes: a width of 37 gives a stride of 40, while the reference rows
    // stay 37 bytes apart.
    const int stride = (d.width + 3) / 4 * 4;
    for (int y = 0; y < d.height; ++y)
      ASSERT_EQ(std::memcmp(px + y * stride, images.gifIndices.data() + y * d.width, d.width), 0) << "row " << y;
  }
  void expectJpegPixels(const uint8_t* px, const GBitmapInfo& d) {
    ASSERT_EQ(d.width, images.jpegWidth);
    ASSERT_EQ(d.height, images.jpegHeight);
    ASSERT_TRUE(d.format == 7 || d.format == 8);
    const int bpp = d.format == 8 ? 4 : 3;
    // With three bytes per pixel, 41 pixels take 123 bytes, padded to 124; with four they take 164
    // and need no padding.
    const int stride = d.format == 8 ? d.width * 4 : (d.width * 3 + 3) / 4 * 4;
    int worst = 0;
    for (int y = 0; y < d.height; ++y)
      for (int x = 0; x < d.width; ++x)
        for (int c = 0; c < 3; ++c) {
          int ours = px[y * stride + x * bpp + (2 - c)];  // blue, green, red
          int pil = images.jpegRgb[(y * d.width + x) * 3 + c];
          worst = std::max(worst, std::abs(ours - pil));
        }
    // Two JPEG decoders may round differently, so a difference of 2 per channel is accepted. The
    // GIF is lossless and must match exactly.
    EXPECT_LE(worst, 2);
  }
  Images images;
  std::string settings;
};

TEST_F(ImageManagerRender, JpegAndGifFromChunksWithEviction) {
  // JPEG in three chunks; GIF in pieces that split its blocks.
  ASSERT_EQ(ImageMan_CreateImage(100, kBaFormatJpeg, 3, 1), kBaOk);
  // The two cuts are positions; the third chunk also takes the remainder of the division.
  uint32_t third = uint32_t(images.jpeg.size() / 3);
  addChunks(100, 1, images.jpeg, {third, 2 * third});
  ASSERT_EQ(ImageMan_CreateImage(200, kBaFormatGif, 2, 0), kBaOk);  // grows to 4
  // Positions again: the pieces are 7 bytes, 13 bytes, the middle, and the last 5. With keys 50 to
  // 53 they do not collide with the JPEG's 1 to 3.
  addChunks(200, 50, images.gif, {7, 20, uint32_t(images.gif.size() - 5)});
  EXPECT_EQ(chunkCount(), 7u);

  uint8_t* px = nullptr;
  GBitmapInfo d{};
  uint32_t colour = 0;
  ASSERT_EQ(ImageMan_RenderImage(100, &px, &d, &colour), kBaOk);
  EXPECT_EQ(colour, 0x010000FFu);
  expectJpegPixels(px, d);
  uint8_t* again = nullptr;
  ASSERT_EQ(ImageMan_RenderImage(100, &again, &d, nullptr), kBaOk);
  EXPECT_EQ(again, px);  // from the decoded-image cache

  ASSERT_EQ(ImageMan_RenderImage(200, &px, &d, &colour), kBaOk);
  EXPECT_EQ(colour, 0x0100FF00u);
  expectGifPixels(px, d);

  // The cache holds one decoded image: the JPEG (41x27x3 = 3348 bytes with
  // padding) and the GIF (40x21 = 840) fit together in 8 KB, so make the
  // JPEG go by filling the cache.
  uint32_t info[3];
  ASSERT_EQ(ImageCache_GetInfo(info), kBaOk);
  EXPECT_EQ(info[2], 2u);
  // This asks for one byte more than is free, so exactly the oldest entry has to go. With 3348 +
  // 840 = 4188 bytes in use the request is 4005, which fits once the JPEG is gone.
  ASSERT_EQ(ImageCache_MakeRoom(8192 - info[1] + 1), kBaOk);  // evicts the least recent: the JPEG
  ASSERT_EQ(ImageCache_GetInfo(info), kBaOk);
  EXPECT_EQ(info[2], 1u);
  ASSERT_EQ(ImageMan_RenderImage(100, &px, &d, nullptr), kBaOk);  // decoded again
  expectJpegPixels(px, d);

  // A chunk added after the decoding makes the next render decode again
  // (trailing bytes after the GIF's end change nothing in the picture).
  ASSERT_EQ(ImageMan_CreateImage(300, kBaFormatGif, 1, 0), kBaOk);
  addChunks(300, 80, images.gif, {});
  ASSERT_EQ(ImageMan_RenderImage(300, &px, &d, nullptr), kBaOk);
  expectGifPixels(px, d);
  const std::vector<uint8_t> tail(16, 0);
  addChunks(300, 90, tail, {});
  ASSERT_EQ(ImageMan_RenderImage(300, &px, &d, nullptr), kBaOk);
  expectGifPixels(px, d);
  ASSERT_EQ(ImageCache_GetInfo(info), kBaOk);
  // Decoding image 300 again replaced its old entry; a second one would make the count 4.
  EXPECT_EQ(info[2], 3u);  // the JPEG, the GIF and image 300 once

  // Releasing drops the chunk references and the decoded entry.
  ASSERT_EQ(ImageMan_ReleaseImage(100), kBaOk);
  EXPECT_EQ(ImageMan_ReleaseImage(100), kBaNotFound);
  // Nine chunks were stored: three for the JPEG, four for the GIF and two for image 300. The image
  // held the last reference to its three, so six are left.
  EXPECT_EQ(chunkCount(), 6u);
  EXPECT_EQ(ImageCache_Find(100, &px, nullptr), kBaNotFound);
  EXPECT_EQ(ImageMan_RenderImage(100, &px, &d, nullptr), kBaInvalid);
  ASSERT_EQ(ImageMan_ReleaseImage(200), kBaOk);
  EXPECT_EQ(chunkCount(), 2u);
}

TEST_F(ImageManagerRender, BadImagesLeaveNoDecodedEntry) {
  uint8_t* px = nullptr;
  GBitmapInfo d{};
  // Image 1 stays empty and is left for the Term in TearDown, so it adds nothing to the chunk
  // count at the end.
  ASSERT_EQ(ImageMan_CreateImage(1, kBaFormatGif, 0, 0), kBaOk);
  EXPECT_EQ(ImageMan_RenderImage(1, &px, &d, nullptr), kBaFailed);  // no chunks
  EXPECT_EQ(ImageMan_AddChunkToImage(1, 12345), kBaNotFound);      // no such chunk
  EXPECT_EQ(ImageMan_AddChunkToImage(99, 12345), kBaNotFound);     // no such image

  struct Case {
    const char* what;
    uint32_t format;
    std::vector<uint8_t> data;
  } cases[] = {
      {"truncated JPEG", kBaFormatJpeg, std::vector<uint8_t>(images.jpeg.begin(), images.jpeg.begin() + 40)},
      {"garbage JPEG", kBaFormatJpeg, std::vector<uint8_t>(300, 0x5A)},
      {"truncated GIF", kBaFormatGif, std::vector<uint8_t>(images.gif.begin(), images.gif.begin() + 30)},
      {"garbage GIF", kBaFormatGif, std::vector<uint8_t>(200, 0x47)},
  };
  BaKey key = 10, chunk = 1000;
  for (const auto& c : cases) {
    ASSERT_EQ(ImageMan_CreateImage(key, c.format, 2, 0), kBaOk);
    // Two chunks per image, so the keys advance by 10 per case without overlapping.
    addChunks(key, chunk, c.data, {uint32_t(c.data.size() / 2)});
    // Any error code will do, since the kinds of damage may fail at different stages. What counts
    // is that no half-decoded picture remains in the cache.
    EXPECT_NE(ImageMan_RenderImage(key, &px, &d, nullptr), kBaOk) << c.what;
    EXPECT_EQ(ImageCache_Find(key, &px, nullptr), kBaNotFound) << c.what;
    EXPECT_EQ(ImageMan_ReleaseImage(key), kBaOk);
    ++key;
    chunk += 10;
  }
  // A failed decode must not keep chunk references: releasing the images has to free their chunks
  // as well.
  EXPECT_EQ(chunkCount(), 0u);
}

}  // namespace
