// The H.264 commands: access units of a stream made by the x264 encoder,
// cut into pieces of odd sizes, reach the decoder glue byte for byte.

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <iterator>

#include "channels/tenvex/tw_h264.h"
#include "support/peer.h"
#include "support/pki.h"
#include "support/temp_dir.h"
#include "tw_draw_fixture.h"

namespace {

using namespace twdraw;

// Collects what the driver hands over, one entry per frame in each of the three vectors, so the
// tests can compare them afterwards. The other two members steer the callbacks: external selects
// the path in which the decoder returns a picture, and picture holds its pixels.
struct Glue {
  std::vector<Bytes> frames;
  std::vector<int> resets;
  std::vector<uint32_t> sizes;  // width, height per frame
  bool external = false;
  std::vector<uint8_t> picture;
};
// The callbacks get no pointer to the fixture, so what they record lives in one static object that
// SetUp replaces before a test starts.
Glue& glue() {
  static Glue g;
  return g;
}

// Copies the assembled bytes out of the frame and returns a picture only in external mode. Null
// means there is nothing to paint, and the surface then keeps its content.
const uint8_t* receive(const TwH264Frame* f, int reset) {
  glue().frames.emplace_back(f->buffer, f->buffer + f->total);
  glue().resets.push_back(reset);
  // Packs both numbers into one value: 64 x 48 becomes 0x00400030.
  glue().sizes.push_back(f->width << 16 | f->height);
  Tw_signalFrameDrawn(1);  // the renderer showed it
  return glue().external ? glue().picture.data() : nullptr;
}

class H264 : public Draw {
 protected:
  void SetUp() override {
    Draw::SetUp();
    glue() = Glue{};
    TwH264Glue g{receive, [] { return glue().external; }, nullptr};
    Tw_setH264Glue(&g);
  }
  void TearDown() override {
    // Taking the glue out first keeps the callbacks from being reached by whatever runs after this
    // test.
    Tw_setH264Glue(nullptr);
    Draw::TearDown();
  }

 public:
  // One command per packet: 0xC2 and 0xC3 take the rest of their packet.
  void first(const Bytes& au, size_t n, uint8_t format = 0x30, uint32_t total = 0) {
    TwWriter w;
    // A total of 0 means the true size of the access unit. Another value lets a test claim a size
    // that the pieces do not have.
    w.byte(0xC2).u32(total ? total : uint32_t(au.size())).byte(format).u16(1).u16(2).u16(64).u16(48);
    // n is the size of the first piece and must not exceed au.size(), since the bytes are taken
    // from its front.
    w.varint(uint32_t(n)).raw(Bytes(au.begin(), au.begin() + n));
    twtest::dispatch(w.take());
  }
  void more(const Bytes& piece) {
    TwWriter w;
    w.byte(0xC3).varint(uint32_t(piece.size())).raw(piece);
    twtest::dispatch(w.take());
  }
};

// Access units of an x264 stream (64 x 48, access-unit delimiters on).
std::vector<Bytes> x264AccessUnits(const testsupport::TempDir& dir) {
  std::vector<Bytes> units;
  std::string yuv;
  // A 4:2:0 picture takes 64 * 48 * 3 / 2 = 4,608 bytes. The frame number shifts the pattern by
  // 31, so the six pictures differ and the encoder has something to code.
  for (int f = 0; f < 6; ++f)
    for (int i = 0; i < 64 * 48 * 3 / 2; ++i) yuv.push_back(char((i * 7 + f * 31) & 0xFF));
  dir.write("in.yuv", yuv);
  std::string out;
  // The --aud switch puts a delimiter before each access unit, and the split below depends on it.
  // The key frame interval of 3 gives the six frames more than one key frame.
  std::string cmd = "x264 --quiet --input-res 64x48 --fps 10 --keyint 3 --aud -o " + (dir / "out.264").string() +
                    " " + (dir / "in.yuv").string();
  EXPECT_EQ(testsupport::runCommand(cmd, &out), 0) << out;
  std::ifstream in(dir / "out.264", std::ios::binary);
  Bytes stream((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // An access unit starts at each delimiter (start code, NAL type 9).
  std::vector<size_t> starts;
  // The low five bits of the byte after 00 00 01 are the NAL type. A start code may have a leading
  // zero, which belongs to the unit: for 00 00 00 01 09 the match is at 1 and the unit starts at
  // 0.
  for (size_t i = 0; i + 4 < stream.size(); ++i)
    if (stream[i] == 0 && stream[i + 1] == 0 && stream[i + 2] == 1 && (stream[i + 3] & 0x1F) == 9)
      starts.push_back(i > 0 && stream[i - 1] == 0 ? i - 1 : i);
  // A unit ends where the next one starts, and the last one takes the rest of the stream, so no
  // byte after the first delimiter is lost.
  for (size_t k = 0; k < starts.size(); ++k)
    units.emplace_back(stream.begin() + starts[k], k + 1 < starts.size() ? stream.begin() + starts[k + 1] : stream.end());
  return units;
}

TEST_F(H264, X264AccessUnitsInOneToFourOddPiecesReassembleExactly) {
  PORTIVO_REQUIRE_PROGRAM("x264");
  testsupport::TempDir dir;
  std::vector<Bytes> units = x264AccessUnits(dir);
  ASSERT_GE(units.size(), 6u);
  for (size_t u = 0; u < units.size(); ++u) {
    const Bytes& au = units[u];
    // Units 0 to 3 go out in 1, 2, 3 and 4 pieces, then the cycle starts again.
    size_t pieces = 1 + u % 4;
    // Cut points at odd offsets; the last piece takes the rest.
    std::vector<size_t> cuts{0};
    // Setting the lowest bit makes the cut odd, and the minimum keeps it inside the unit. A unit
    // of 300 bytes in three pieces is cut at 101 and 201.
    for (size_t p = 1; p < pieces; ++p) cuts.push_back(std::min(au.size(), (au.size() * p / pieces) | 1));
    cuts.push_back(au.size());
    size_t before = glue().frames.size();
    first(au, cuts[1] - cuts[0]);
    for (size_t p = 1; p < pieces; ++p) {
      // Checked ahead of each further piece, so a frame delivered too early is caught at the piece
      // that caused it.
      EXPECT_EQ(glue().frames.size(), before) << "handed over before the last piece";
      more(Bytes(au.begin() + cuts[p], au.begin() + cuts[p + 1]));
    }
    ASSERT_EQ(glue().frames.size(), before + 1) << "access unit " << u;
    EXPECT_EQ(glue().frames.back(), au) << "access unit " << u << " in " << pieces << " pieces";
  }
  // The first frame of the session asks for a new decoder, later ones do not.
  EXPECT_EQ(glue().resets.front(), 1);
  for (size_t i = 1; i < glue().resets.size(); ++i) EXPECT_EQ(glue().resets[i], 0);
  EXPECT_EQ(glue().sizes.front(), 64u << 16 | 48u);
}

TEST_F(H264, PiecesThatDoNotFitAreRefused) {
  Bytes au(300);
  // 13 is odd, so 256 neighbouring bytes all differ and a piece put in the wrong place shows up in
  // the comparison.
  for (size_t i = 0; i < au.size(); ++i) au[i] = uint8_t(i * 13);
  struct Case {
    const char* name;
    std::function<void(H264*)> send;
    size_t handedOver;
  } cases[] = {
      {"a continuation without a start", [&](H264* t) { t->more(Bytes(au.begin(), au.begin() + 10)); }, 0},
      {"a piece of more bytes than are missing, then the right one",
       [&](H264* t) {
         // 101 of 300 bytes leave 199 missing. The piece of 200 must be refused whole without
         // disturbing the assembly, because the right 199 bytes still have to complete the frame.
         t->first(au, 101);
         Bytes tooLong(au.begin() + 101, au.end());
         tooLong.push_back(0);
         t->more(tooLong);
         EXPECT_TRUE(glue().frames.empty());
         t->more(Bytes(au.begin() + 101, au.end()));
       },
       1},
      {"a length past the command", [&](H264* t) {
         TwWriter w;
         // The command announces 200 bytes but carries 20.
         w.byte(0xC2).u32(300).byte(0x30).u16(0).u16(0).u16(64).u16(48).varint(200).raw(Bytes(au.begin(), au.begin() + 20));
         twtest::dispatch(w.take());
       },
       0},
      {"a format of high nibble 5 is assembled and dropped", [&](H264* t) { t->first(au, au.size(), 0x50); }, 0},
      {"kind 2 (high nibble 6) is handed over", [&](H264* t) { t->first(au, au.size(), 0x60); }, 1},
      {"a claimed size past the limit is refused",
       [&](H264* t) {
         // The start is refused for its claimed size, so the continuation after it has no frame to
         // join.
         t->first(au, 100, 0x30, TwH264MaxFrameSize(64, 48) + 1);
         t->more(Bytes(au.begin() + 100, au.end()));
       },
       0},
      {"a start in the middle abandons the unfinished frame",
       [&](H264* t) {
         // The 50 bytes of the first start must be gone: 60 + 240 gives the 300 of the second, and
         // the result is compared with the whole unit.
         t->first(au, 50);
         t->first(au, 60);
         t->more(Bytes(au.begin() + 60, au.end()));
       },
       1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    glue().frames.clear();
    c.send(this);
    EXPECT_EQ(glue().frames.size(), c.handedOver);
    if (c.handedOver) {
      EXPECT_EQ(glue().frames.back(), au);
    }
  }
  // Four bytes per pixel would give a 64 x 48 picture just 12,288 bytes, so the floor of 1 MiB
  // applies. The large picture is above the floor and gets 8,294,400.
  EXPECT_EQ(TwH264MaxFrameSize(64, 48), 1u << 20);
  EXPECT_EQ(TwH264MaxFrameSize(1920, 1080), 1920u * 1080 * 4);
}

TEST_F(H264, WithAnExternalDisplayThePictureFillsTheSurfaceUnclipped) {
  glue().external = true;
  glue().picture.assign(size_t(kW) * kH * 3, 0);
  for (size_t i = 0; i < glue().picture.size(); i += 3) glue().picture[i + 2] = 0xC0;  // red in 24-bit B, G, R
  // The small clip makes the far corner meaningful: pixel (kW - 1, kH - 1) lies outside it and can
  // turn red only if the picture ignores the clip.
  w_.clip(0, 0, 4, 4);
  w_.fill(0x00FF00, 0, 0, 4, 4, true);  // selects nothing: fills clip by painting
  send(w_);
  // Kept for comparison, since painting the picture must leave the pending clip as it was.
  GraphRegion pending = current()->pendingClip;
  Bytes au(40, 7);
  first(au, au.size());
  EXPECT_EQ(rgb(kW - 1, kH - 1), 0xC00000u);
  EXPECT_EQ(rgb(0, 0), 0xC00000u);
  EXPECT_EQ(current()->pendingClip, pending);
  // Without one the surface keeps what it had.
  glue().external = false;
  // With external off the callback returns null, so the blue painted here has to survive the next
  // frame.
  w_.fill(0x0000FF, 0, 0, 8, 8);
  send(w_);
  first(au, au.size());
  EXPECT_EQ(rgb(1, 1), 0x0000FFu);
}

TEST_F(H264, AnOddWidthPictureIsCopiedRowByRowWithItsPackedStride) {
  // 63 pixels: rows of 189 bytes, which is not a multiple of 4.
  constexpr uint32_t w = kW - 1, h = kH - 1;
  // The third callback reports the picture's own size, one pixel less than the surface in both
  // directions.
  TwH264Glue g{receive, [] { return true; }, [](uint32_t* width, uint32_t* height) { *width = w, *height = h; }};
  Tw_setH264Glue(&g);
  glue().external = true;
  glue().picture.assign(size_t(w) * h * 3, 0);  // exactly the picture: an overrun is caught
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) {
      uint8_t* p = &glue().picture[(size_t(y) * w + x) * 3];
      p[0] = uint8_t(x * 3), p[1] = uint8_t(y * 5), p[2] = 0x40;  // blue, green, red
    }
  Bytes au(40, 7);
  first(au, au.size());
  // The points cover the corners and the start of the second row, where a stride rounded up to 192
  // would already be 3 bytes off. At (5, 17) the expected colour is 0x40550F: green 17 * 5 = 85,
  // blue 5 * 3 = 15.
  for (auto [x, y] : {std::pair<uint32_t, uint32_t>{0, 0}, {w - 1, 0}, {0, 1}, {5, 17}, {w - 1, h - 1}})
    EXPECT_EQ(rgb(int(x), int(y)), 0x400000u | (y * 5 & 0xFF) << 8 | (x * 3 & 0xFF)) << x << "," << y;
}

}  // namespace
