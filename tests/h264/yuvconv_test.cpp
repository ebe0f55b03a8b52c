// The colour converter: formats and set-up, geometry, coefficients, the
// special kernels against their formulas and against the generic kernel,
// and whole pictures from ffmpeg's test pattern against ffmpeg's own
// packing and a floating-point reference of the standard matrices.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "h264/control/control.h"
#include "h264/control/cpu.h"
#include "h264/yuvconv/kernels.h"
#include "h264/yuvconv/simd.h"
#include "h264_test_support.h"
#include "support/temp_dir.h"

namespace {

// Taking the array by reference with size 5 makes the compiler reject a literal that is not
// exactly four characters and its terminator.
constexpr uint32_t C(const char (&s)[5]) { return yuvconv_fourcc(s); }

// A format is named either by a flag or by a four-character code. A non-zero code also sets
// YUVFMT_FOURCC, so callers that pass a code leave flags at 0. Everything not set here, the colour
// masks and the palette pointer included, stays zero from the value initialisation.
YuvImageFormat image(uint64_t flags, int32_t w, int32_t h, int32_t pitch, uint32_t code = 0, int32_t bits = 0) {
  YuvImageFormat f{};
  f.width = w, f.height = h, f.pitch = pitch;
  f.pixel.format_flags = flags | (code ? YUVFMT_FOURCC : 0);
  f.pixel.fourcc = code;
  f.pixel.container_bits = bits;
  return f;
}
// Container size and masks travel separately, so a caller can pair any masks with any pixel size;
// RefusedPairs uses this to try unusual containers.
YuvImageFormat rgb(int32_t bits, uint64_t r, uint64_t g, uint64_t b, int32_t w, int32_t h, int32_t pitch) {
  YuvImageFormat f = image(YUVFMT_RGB, w, h, pitch, 0, bits);
  f.pixel.masks[0] = r, f.pixel.masks[1] = g, f.pixel.masks[2] = b;
  return f;
}
// The pitch is rounded up to a multiple of four: a width of 2 needs 6 bytes and gets 8. With red
// in the highest mask, a pixel lies in little-endian memory as blue, green, red, which is why the
// tests below read px[2] as red.
YuvImageFormat rgb24(int32_t w, int32_t h) { return rgb(24, 0xFF0000, 0xFF00, 0xFF, w, h, (3 * w + 3) & ~3); }
YuvImageFormat rgb32(int32_t w, int32_t h) { return rgb(32, 0xFF0000, 0xFF00, 0xFF, w, h, 4 * w); }

// Gives a temporary an address, so that a format built inside a call can be passed by pointer. The
// reference is valid only until the end of the full expression; do not keep it.
template <class T>
const T& lvalue(const T& v) {
  return v;
}

// A picture in caller memory: one buffer per plane index.
struct Picture {
  std::vector<uint8_t> plane[3];
  // A plane without a buffer is passed as null. Formats that keep all their components in one
  // buffer therefore hand over plane 0 alone, and the converter finds the rest by offset.
  YuvConvPlanes planes() { return {{plane[0].data(), plane[1].empty() ? nullptr : plane[1].data(),
                                    plane[2].empty() ? nullptr : plane[2].data()}}; }
};

// Sizes the buffers of a format (the extents the converter checks against).
Picture allocate(const YuvImageFormat& f, uint8_t fill = 0) {
  YuvPlaneExtent e[3];
  EXPECT_TRUE(yuvconv_fmt_extents(&f.pixel, f.width, f.height, f.pitch, e));
  Picture p;
  // Several components can share a buffer, so each buffer gets the furthest end any of them
  // reaches. The last row counts only its own bytes, not the pitch: a 2x2 24-bit picture takes 8 +
  // 6 = 14 bytes, so code that writes a full pitch on the last row runs past the end.
  int64_t size[3] = {0, 0, 0};
  for (const YuvPlaneExtent& x : e)
    if (x.rows > 0) size[x.buffer] = std::max(size[x.buffer], x.offset + (x.rows - 1) * x.pitch + x.row_bytes);
  for (int i = 0; i < 3; ++i)
    if (size[i]) p.plane[i].assign(size_t(size[i]), fill);
  return p;
}

// Owns one converter for the length of a test. The order of use is configure, then the rectangles
// (through fullSizes, yuvconv_set_sizes or the fields directly), then convert; without rectangles
// convert has nothing to do. Tests may replace the kernel after configure, which chooses it.
struct Converter {
  YuvConverter* conv = yuvconv_create(0, &ScreenH264_allocator);
  // Both units get the caller's CPU flags in place of whatever creation put there, so the kernel
  // choice under test depends on the argument and not on the machine. The default of 0 asks for
  // the set-up without NEON.
  explicit Converter(uint32_t cpu = 0) { conv->unit[0].cpu_flags = conv->unit[1].cpu_flags = cpu; }
  ~Converter() { yuvconv_destroy(conv); }
  int32_t configure(const YuvImageFormat& out, const YuvImageFormat& in, const YuvConvOptions* o = nullptr) {
    return yuvconv_configure(conv, &out, &in, o, nullptr);
  }
  // Reads the sizes from the configured formats, so configure has to come first. The rectangles
  // are locals because yuvconv_set_sizes adjusts the ones it is given; the result that convert
  // uses is kept in the converter.
  void fullSizes() {
    YuvConvRect a{0, 0, conv->out_format.width, conv->out_format.height};
    YuvConvRect b{0, 0, conv->in_format.width, conv->in_format.height};
    yuvconv_set_sizes(conv, &a, &b);
  }
  // The null stands for no alternative source, and -1 leaves both pitches as configured. The
  // source is not const only because planes() hands out writable pointers.
  int32_t convert(Picture& dst, Picture& src) {
    YuvConvPlanes d = dst.planes(), s = src.planes();
    return yuvconv_convert(conv, &d, &s, nullptr, -1, -1);
  }
  // Unit 0 serves the ordinary source. Unit 1 comes into play only with an alternative source, see
  // AlternativeSourceUnit.
  YuvConvUnit& unit() { return conv->unit[0]; }
};

// The neutral options: both scales are 0x10000, which is 1.0 in 16.16, and the adjustments are
// zero. The initialiser follows the field order of YuvConvOptions, so a field inserted there
// shifts these values.
YuvConvOptions options(int32_t flags = 0) { return {flags, 0x10000, 0x10000, 0, 0, 0, 0, 0, 0, 0}; }

// Deterministic pseudo-random bytes.
void scramble(std::vector<uint8_t>& v, uint32_t seed) {
  // A linear congruential step per byte, wrapping at 32 bits. The top byte is taken because the
  // low bits of such a generator repeat after very few steps. The same seed gives the same bytes,
  // so a failure can be repeated.
  for (auto& b : v) seed = seed * 1664525u + 1013904223u, b = uint8_t(seed >> 24);
}

// The configured unit runs the generic kernel, on its own coefficient
// vectors, while this lives.
class GenericKernel {
 public:
  // Kernel and vectors are swapped together, since a special kernel may run on vectors prepared
  // differently from the generic ones. The unit must have been configured before this is built:
  // what is saved here is what the destructor puts back.
  explicit GenericKernel(Converter& c) : u_(c.unit()), kept_(u_.kernel) {
    std::memcpy(coef_, u_.coef, sizeof coef_);
    u_.kernel = yuvconv_generic_kernel;
    std::memcpy(u_.coef, u_.generic_coef, sizeof coef_);
  }
  // Restores the saved state whatever happened in between. A configure made while the object lives
  // would thus be partly undone, leaving the new formats with the old kernel and vectors.
  ~GenericKernel() {
    u_.kernel = kept_;
    std::memcpy(u_.coef, coef_, sizeof coef_);
  }

 private:
  // Held by reference, so the Converter has to outlive this object.
  YuvConvUnit& u_;
  YuvConvRowKernel kept_;
  int16_t coef_[24];
};

// Converts with the kernel the set-up chose, then again with the generic
// kernel, and returns both outputs.
std::pair<Picture, Picture> specialAndGeneric(Converter& c, const YuvImageFormat& out, Picture& src) {
  Picture a = allocate(out), b = allocate(out);
  EXPECT_EQ(c.convert(a, src), 0);
  {
    // The inner block ends the replacement before the return, so the converter leaves here with
    // its chosen kernel and can be used again.
    GenericKernel generic(c);
    EXPECT_EQ(c.convert(b, src), 0);
  }
  return {std::move(a), std::move(b)};
}

// Largest difference of the colour channels of two RGB pictures (16-bit
// pixels as 5:6:5 fields, 32-bit without the fourth byte).
int maxDiff(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, int bits = 8) {
  int d = 0;
  const size_t n = std::min(a.size(), b.size());
  if (bits == 16) {
    for (size_t i = 0; i + 1 < n; i += 2) {
      // Pixels are put together low byte first and compared field by field. 0xF800 against 0xF000
      // is a difference of 1 in the five-bit red field, where a byte comparison would report 8.
      const int pa = a[i] | a[i + 1] << 8, pb = b[i] | b[i + 1] << 8;
      d = std::max({d, std::abs((pa >> 11) - (pb >> 11)), std::abs(((pa >> 5) & 63) - ((pb >> 5) & 63)),
                    std::abs((pa & 31) - (pb & 31))});
    }
    return d;
  }
  // The fourth byte is skipped because the 32-bit kernels disagree on it: the fast one writes 0
  // and the fixed-matrix one 0xFF, as the kernel tests below expect.
  for (size_t i = 0; i < n; ++i)
    if (bits != 32 || i % 4 != 3) d = std::max(d, std::abs(int(a[i]) - int(b[i])));
  return d;
}

// --- Formats ----------------------------------------------------------------

TEST(YuvConvFormats, CanonicalCodesBitsAndMasks) {
  // The code is canonical: the padding flag does not change it, plain RGB gets a code of its own,
  // an alpha mask turns R32_ into R32A, and YV12 is reported as I420 although its chroma planes
  // lie in the other order.
  const YuvImageFormat imc4 = image(YUVFMT_IMC4 | YUVFMT_PADDED, 16, 16, 96);
  EXPECT_EQ(yuvconv_fmt_code(&imc4.pixel), C("IMC4"));
  EXPECT_EQ(yuvconv_fmt_code(&lvalue(image(YUVFMT_I010, 16, 16, 96)).pixel), C("I010"));
  EXPECT_EQ(yuvconv_fmt_code(&lvalue(rgb24(4, 4)).pixel), C("R24_"));
  YuvImageFormat r32 = rgb32(4, 4);
  EXPECT_EQ(yuvconv_fmt_code(&r32.pixel), C("R32_"));
  r32.pixel.format_flags |= YUVFMT_ALPHA, r32.pixel.masks[3] = 0xFF000000;
  EXPECT_EQ(yuvconv_fmt_code(&r32.pixel), C("R32A"));
  EXPECT_EQ(yuvconv_fmt_code(&lvalue(image(0, 4, 4, 4, C("YV12"))).pixel), C("I420"));
  EXPECT_EQ(yuvconv_fmt_pixel_bits(&lvalue(image(0, 4, 4, 4, C("Y416"))).pixel), 64);
  EXPECT_EQ(yuvconv_fmt_pixel_bits(&lvalue(image(0, 4, 4, 4, C("P010"))).pixel), 16);
  // An unknown code gives 0 bits rather than an error value.
  EXPECT_EQ(yuvconv_fmt_pixel_bits(&lvalue(image(0, 4, 4, 4, C("ABCD"))).pixel), 0);
  // 0xFFC00 has bits 10 to 19 set, hence width 10 and shift 10. An empty mask must give shift 0,
  // as there is no lowest set bit to look for.
  EXPECT_EQ(yuvconv_mask_width(0xFFC00), 10);
  EXPECT_EQ(yuvconv_mask_shift(0xFFC00), 10);
  EXPECT_EQ(yuvconv_mask_shift(0), 0);
  // The two formats differ only in their palette pointer and still count as equal, so a comparison
  // of formats does not notice a changed palette.
  YuvPixelFormat a = image(YUVFMT_PALETTE, 4, 4, 4, 0, 8).pixel, b = a;
  static const uint8_t pal[1024] = {};
  b.palette = pal;
  EXPECT_TRUE(yuvconv_fmt_equal(&a, &b));
  // For a code with a fixed layout the defaults supply the container size and the masks that the
  // caller left at zero.
  YuvPixelFormat y410 = image(0, 4, 4, 16, C("Y410")).pixel;
  yuvconv_fmt_fill_defaults(&y410);
  EXPECT_EQ(y410.container_bits, 32);
  EXPECT_EQ(y410.masks[0], 0xFFC00u);
}

TEST(YuvConvFormats, PlaneAddressing) {
  // Only addresses are computed and compared here, so one byte is enough as a base.
  uint8_t buf[1] = {};
  YuvConvPlanes base{{buf, nullptr, nullptr}}, out;
  // UYVY stores U, Y, V, Y for two pixels. Pixel 3 has its luma at 2 * 3 + 1 = 7 and belongs to
  // the second pair, which starts at byte 4 with U and has V at 6.
  yuvconv_fmt_plane_origin(&lvalue(image(0, 8, 2, 16, C("UYVY"))).pixel, 2, 16, &base, 3, 0, &out);
  EXPECT_EQ(out.plane[0] - buf, 7);
  EXPECT_EQ(out.plane[1] - buf, 4);
  EXPECT_EQ(out.plane[2] - buf, 6);
  // YV12: V before U.
  yuvconv_fmt_plane_origin(&lvalue(image(0, 8, 4, 8, C("YV12"))).pixel, 4, 8, &base, 2, 2, &out);
  // The 8x4 luma takes 32 bytes and each chroma plane two rows of 4. Position (2, 2) is chroma (1,
  // 1), so V is at 32 + 5 = 37 and U, one plane of 8 bytes further on, at 45.
  EXPECT_EQ(out.plane[0] - buf, 2 * 8 + 2);
  EXPECT_EQ(out.plane[2] - buf, 32 + 1 * 4 + 1);
  EXPECT_EQ(out.plane[1] - buf, 32 + 8 + 4 + 1);
  yuvconv_fmt_plane_origin(&lvalue(image(0, 8, 4, 8, C("NV12"))).pixel, 4, 8, &base, 3, 2, &out);
  // The interleaved chroma rows keep the luma pitch. Position (3, 2) falls into chroma row 1, pair
  // 1: 32 + 8 + 2, with V in the byte after U.
  EXPECT_EQ(out.plane[1] - buf, 32 + 8 + 2);
  EXPECT_EQ(out.plane[2] - out.plane[1], 1);
}

// --- Set-up -------------------------------------------------------------------

TEST(YuvConvSetup, StepRule) {
  const YuvPixelFormat plain = rgb24(4, 4).pixel;
  // The step is the source advance per output pixel in sixteenths, so 1.5 gives 16 / 1.5 = 10.67,
  // rounded to 11. Near 1.0 plain rounding does not hold: 0xF0F5 would give 17 and 0x10947 would
  // give 15, yet both snap to 16, and 0x10948 is the first scale beyond that band. Zero and
  // negative scales count as 1.0.
  const struct { int32_t scale, step; } cases[] = {
      {0x10000, 16}, {0x20000, 8}, {0x8000, 32}, {0x18000, 11}, {0xF0F5, 16}, {0x10947, 16}, {0x10948, 15},
      {0, 16}, {-5, 16},
  };
  for (const auto& c : cases) EXPECT_EQ(yuvconv_step_from_scale(c.scale, &plain), c.step) << std::hex << c.scale;
  // With 4-bit palette pixels the scale of 1.5 that gave 11 above gives 8.
  const YuvPixelFormat pal4 = image(YUVFMT_PALETTE, 4, 4, 2, 0, 4).pixel;
  EXPECT_EQ(yuvconv_step_from_scale(0x10000, &pal4), 16);
  EXPECT_EQ(yuvconv_step_from_scale(0x18000, &pal4), 8);
}

TEST(YuvConvSetup, SessionConfigurationAndFastChoice) {
  // A padded IMC4 picture at a pitch of twice its width, converted with the field option: the kind
  // of input DecoderPictureToRgb24And32 uses with real picture data.
  const YuvImageFormat in = image(YUVFMT_IMC4 | YUVFMT_PADDED | 0x400, 64, 32, 128);
  Converter c;
  YuvConvOptions o = options(YUVCONV_OPT_FIELDS);
  // Starts at a value the set-up does not return here, so the check for 3 shows that the out
  // parameter was written.
  int32_t mode = -1;
  ASSERT_EQ(yuvconv_configure(c.conv, &lvalue(rgb24(64, 32)), &in, &o, &mode), 0);
  EXPECT_EQ(c.unit().kernel, yuvconv_generic_kernel);
  EXPECT_EQ(c.unit().in_kind, 10);
  EXPECT_EQ(c.unit().out_kind, 7);
  EXPECT_EQ(mode, 3);
  EXPECT_EQ(c.unit().picture_flags, 0x100u);
  // The same input and options with the NEON flag in the unit: the choice follows cpu_flags, which
  // makes this check work on machines of any kind.
  Converter neon(CPU_FEATURE_NEON);
  ASSERT_EQ(neon.configure(rgb32(64, 32), in, &o), 0);
  EXPECT_EQ(neon.unit().kernel, yuvconv_yuv420_to_rgb32_fast);
  // Without NEON the same pair takes the fixed-matrix kernel.
  ASSERT_EQ(c.configure(rgb32(64, 32), in, &o), 0);
  EXPECT_EQ(c.unit().kernel, yuvconv_yuv420_to_xrgb32);
}

TEST(YuvConvSetup, RefusedPairs) {
  Converter c;
  const YuvImageFormat rgb_in = rgb24(8, 8);
  // The four accepted container sizes. The 8-bit case uses 3:3:2 masks and the others 5:6:5,
  // whatever their size. The pitch of eight pixels is bits * 8 / 8 bytes.
  for (int bits : {8, 16, 24, 32}) {
    const YuvImageFormat out = rgb(bits, bits == 8 ? 0xE0 : 0xF800, bits == 8 ? 0x1C : 0x7E0, bits == 8 ? 3 : 0x1F, 8,
                                   8, bits * 8 / 8);
    EXPECT_EQ(c.configure(out, rgb_in), 0) << bits;
  }
  // The masks are well formed; it is the 12-bit container that no writer handles.
  EXPECT_EQ(c.configure(rgb(12, 0xF00, 0xF0, 0xF, 8, 8, 16), rgb_in), YUVCONV_ERR_NO_KERNEL);
  // Packed YUV to YUV has no reader: refused rather than configured.
  EXPECT_EQ(c.configure(image(YUVFMT_I420, 8, 8, 8), image(0, 8, 8, 16, C("UYVY"))), YUVCONV_ERR_NO_KERNEL);
  // A refused configure must clear the kernel and not keep the one from the accepted pairs above,
  // or the next convert would run it on formats it was not chosen for.
  EXPECT_EQ(c.unit().kernel, nullptr);
  // An 8-bit palette has no default colours.
  EXPECT_EQ(c.configure(rgb24(8, 8), image(YUVFMT_PALETTE, 8, 8, 8, 0, 8)), YUVCONV_ERR_NO_KERNEL);
  EXPECT_EQ(yuvconv_configure(nullptr, &rgb_in, &rgb_in, nullptr, nullptr), YUVCONV_ERR_NO_CONVERTER);
  // A later convert through the refused unit does nothing.
  Picture dst = allocate(image(YUVFMT_I420, 8, 8, 8), 7), src = allocate(image(0, 8, 8, 16, C("UYVY")));
  // A unit without a kernel makes convert return 0, not an error. Callers learn of the refusal
  // from configure only.
  EXPECT_EQ(c.convert(dst, src), 0);
  EXPECT_EQ(dst.plane[0][0], 7);
}

// An allocator that counts and can be told to fail.
struct CountingAllocator : H264DecAllocator {
  int allocs = 0, frees = 0;
  // A request of exactly this many bytes fails. No request made here has a size that reads as -1,
  // so the default lets everything through.
  int fail_at_size = -1;
  CountingAllocator() {
    alloc = [](H264DecAllocator* self, size_t n) -> void* {
      auto* a = static_cast<CountingAllocator*>(self);
      // A refused request is not counted, so allocs == frees stays a valid test for leaks after a
      // failure.
      if (int(n) == a->fail_at_size) return nullptr;
      ++a->allocs;
      return std::malloc(n);
    };
    free = [](H264DecAllocator* self, void* p) {
      // Freeing null is allowed and must not count, since no allocation matches it.
      if (p) ++static_cast<CountingAllocator*>(self)->frees;
      std::free(p);
    };
    // Left uncounted: resizing a block does not change how many blocks are live.
    realloc = [](H264DecAllocator*, void* p, size_t n) { return std::realloc(p, n); };
  }
};

TEST(YuvConvSetup, CacheKeepsTablesAndRedoesOnChange) {
  CountingAllocator a;
  YuvConverter* conv = yuvconv_create(0, &a);
  const YuvImageFormat in = image(YUVFMT_I420, 16, 16, 16), out = image(YUVFMT_I420, 16, 16, 16);
  YuvConvOptions o = options();
  // Contrast other than zero makes the planar copy need an adjustment table, and that table is the
  // cached object this test watches.
  o.contrast = 10;
  ASSERT_EQ(yuvconv_configure(conv, &out, &in, &o, nullptr), 0);
  EXPECT_EQ(conv->unit[0].kernel, yuvconv_yuv_adjust_copy);
  const uint8_t* table = conv->unit[0].table;
  ASSERT_NE(table, nullptr);
  // The count is checked along with the pointer, because a table freed and allocated again could
  // come back at the same address.
  const int allocs = a.allocs;
  ASSERT_EQ(yuvconv_configure(conv, &out, &in, &o, nullptr), 0);
  EXPECT_EQ(conv->unit[0].table, table);
  EXPECT_EQ(a.allocs, allocs);
  o.brightness = 5;
  // Changing the brightness makes the table stale. Exactly one more free is expected: the old
  // table goes, and nothing else is released with it.
  const int frees = a.frees;
  ASSERT_EQ(yuvconv_configure(conv, &out, &in, &o, nullptr), 0);
  EXPECT_EQ(a.frees, frees + 1);
  // NULL options are the defaults.
  ASSERT_EQ(yuvconv_configure(conv, &lvalue(rgb24(16, 16)), &in, nullptr, nullptr), 0);
  // A plain copy of the unit. Its table pointer is no longer reliable after the next configure, so
  // only the vectors and the kernel are compared.
  YuvConvUnit with_null = conv->unit[0];
  YuvConvOptions d = options();
  ASSERT_EQ(yuvconv_configure(conv, &lvalue(rgb24(16, 16)), &in, &d, nullptr), 0);
  EXPECT_EQ(std::memcmp(with_null.coef, conv->unit[0].coef, sizeof with_null.coef), 0);
  EXPECT_EQ(with_null.kernel, conv->unit[0].kernel);
  yuvconv_destroy(conv);
  // Checked after the destroy, so it covers every table from the four set-ups above as well as
  // what the creation allocated.
  EXPECT_EQ(a.allocs, a.frees);
}

TEST(YuvConvSetup, FailedPaletteCubeIsAnError) {
  CountingAllocator a;
  // 16384 is 16 * 16 * 16 entries of 4 bytes, the colour cube of a palettised output, so this
  // picks out that allocation and lets the converter itself be created.
  a.fail_at_size = 16384;
  YuvConverter* conv = yuvconv_create(0, &a);
  const YuvImageFormat pal = image(YUVFMT_PALETTE, 16, 16, 2, 0, 1);
  EXPECT_EQ(yuvconv_configure(conv, &pal, &lvalue(rgb24(16, 16)), nullptr, nullptr), YUVCONV_ERR_NO_KERNEL);
  // The same formats again, now with memory available: the failed attempt must not be remembered
  // as a finished configuration.
  a.fail_at_size = -1;
  EXPECT_EQ(yuvconv_configure(conv, &pal, &lvalue(rgb24(16, 16)), nullptr, nullptr), 0);
  yuvconv_destroy(conv);
  EXPECT_EQ(a.allocs, a.frees);
}

// --- Geometry ------------------------------------------------------------------

TEST(YuvConvSizes, FitsInputToOutput) {
  Converter c;
  const YuvImageFormat in = image(YUVFMT_I420, 128, 128, 128);
  struct Case {
    int32_t scale;
    int32_t flags;
    YuvConvRect out, in, want_out, want_in;
  } cases[] = {
      {0x10000, 0, {0, 0, 100, 75}, {0, 0, 100, 75}, {0, 0, 100, 74}, {0, 0, 100, 75}},
      {0x20000, 0, {0, 0, 100, 100}, {0, 0, 64, 64}, {0, 0, 100, 100}, {6, 6, 50, 50}},
      // A smaller input is centred in the output.
      {0x10000, 0, {0, 0, 100, 100}, {0, 0, 60, 40}, {20, 30, 60, 40}, {0, 0, 60, 40}},
      // Trimming at step 8 first takes 2 off each input extent.
      {0x20000, YUVCONV_OPT_TRIM, {0, 0, 200, 200}, {0, 0, 64, 64}, {38, 38, 124, 124}, {0, 0, 62, 62}},
  };
  // The trimmed case works out as 64 - 2 = 62 input pixels, 124 at scale 2, and an output margin
  // of (200 - 124) / 2 = 38.
  for (const Case& k : cases) {
    YuvConvOptions o = options(k.flags);
    o.scale_x = o.scale_y = k.scale;
    ASSERT_EQ(c.configure(rgb24(256, 256), in, &o), 0);
    // Copies, because yuvconv_set_sizes rewrites both rectangles in place and the case table
    // should keep its input.
    YuvConvRect a = k.out, b = k.in;
    yuvconv_set_sizes(c.conv, &a, &b);
    EXPECT_EQ(std::memcmp(&a, &k.want_out, sizeof a), 0) << a.x << "," << a.y << " " << a.width << "x" << a.height;
    EXPECT_EQ(std::memcmp(&b, &k.want_in, sizeof b), 0) << b.x << "," << b.y << " " << b.width << "x" << b.height;
  }
}

// Records the calls a kernel receives.
struct Call {
  int64_t dst_offset;
  int32_t width;
};
// Globals, since a kernel is a plain function pointer and has no room for a test's own state. Each
// test has to clear the list and set the base before converting.
std::vector<Call> g_calls;
const uint8_t* g_dst_base;
void recordingKernel(const YuvConvUnit*, const YuvConvPlanes* dst, const YuvConvPlanes*, int32_t, int32_t,
                     int32_t width, int32_t, int32_t) {
  // The destination is kept as an offset from the start of the picture, so the expectations do not
  // depend on where the buffer was allocated.
  g_calls.push_back({dst->plane[0] - g_dst_base, width});
}

TEST(YuvConvStripes, OrderAndWidths) {
  const YuvImageFormat in = image(YUVFMT_I420, 70, 8, 72), out = rgb32(70, 8);
  for (bool from_end : {false, true}) {
    Converter c;
    // Stripes without transposing: the stripes bit inverts the rule; the
    // bottom-up bit then selects the order (mirror off equals it or not).
    YuvConvOptions o = options(YUVCONV_OPT_STRIPES | (from_end ? 0 : YUVCONV_OPT_BOTTOM_UP_OUT));
    ASSERT_EQ(c.configure(out, in, &o), 0);
    EXPECT_TRUE(c.unit().stripes);
    EXPECT_EQ(c.unit().stripes_from_end, from_end);
    c.fullSizes();
    // Replaced after configure and the sizes, so the stripe decision under test is still the
    // set-up's own; only the drawing is taken away.
    c.unit().kernel = recordingKernel;
    Picture dst = allocate(out), src = allocate(in);
    g_calls.clear();
    g_dst_base = dst.plane[0].data();
    ASSERT_EQ(c.convert(dst, src), 0);
    // Has to be an ASSERT: the loop below indexes three entries.
    ASSERT_EQ(g_calls.size(), 3u);
    // A width of 70 splits into 32 + 32 + 6. From the end, the stripes keep their places and only
    // the order turns round, so the narrow one at pixel 64 comes first. Offsets are in bytes, four
    // to a pixel.
    const int32_t want_w[2][3] = {{32, 32, 6}, {6, 32, 32}};
    const int64_t want_px[2][3] = {{0, 32, 64}, {64, 32, 0}};
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(g_calls[size_t(i)].width, want_w[from_end][i]);
      EXPECT_EQ(g_calls[size_t(i)].dst_offset, 4 * want_px[from_end][i]);
    }
  }
}

// Striped conversion writes what one whole call writes.
TEST(YuvConvStripes, StripedEqualsWhole) {
  const struct {
    const char* name;
    YuvImageFormat in, out;
    int32_t orientation, scale;
  } cases[] = {
      {"transposed 4:2:0, odd pitch", image(YUVFMT_I420, 100, 70, 100), image(YUVFMT_I420, 70, 100, 75), 1, 0x10000},
      {"transposed 4:1:0", image(0, 96, 64, 96, C("YUV9")), image(0, 64, 96, 68, C("YUV9")), 1, 0x10000},
      {"mirrored rgb", image(YUVFMT_I420, 100, 8, 100), rgb24(100, 8), 2, 0x10000},
      {"4:1:0 at step 11", image(0, 148, 8, 148, C("YUV9")), rgb24(100, 8), 0, 0x18000},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    Picture src = allocate(k.in);
    // Each plane gets its own seed, so chroma planes that were swapped would not compare equal.
    for (int p = 0; p < 3; ++p)
      if (!src.plane[p].empty()) scramble(src.plane[p], 40 + p);
    std::vector<uint8_t> outs[2];
    for (int striped = 0; striped < 2; ++striped) {
      Converter c;
      // The option inverts the default, and the default is stripes when the orientation transposes
      // (bit 0 set). For orientation 1 the striped run therefore needs no flag and the whole run
      // needs it; for orientations 0 and 2 it is the other way round. The check of unit().stripes
      // below confirms the outcome.
      YuvConvOptions o = options((striped == 1) == bool(k.orientation & 1) ? 0 : YUVCONV_OPT_STRIPES);
      o.orientation = k.orientation;
      o.scale_x = o.scale_y = k.scale;
      ASSERT_EQ(c.configure(k.out, k.in, &o), 0);
      EXPECT_EQ(c.unit().stripes, striped == 1);
      YuvConvRect a{0, 0, k.out.width, k.out.height}, b{0, 0, k.in.width, k.in.height};
      yuvconv_set_sizes(c.conv, &a, &b);
      // A new destination for each run, so the second cannot pass on bytes left by the first.
      Picture dst = allocate(k.out);
      ASSERT_EQ(c.convert(dst, src), 0);
      outs[striped] = dst.plane[0];
    }
    EXPECT_EQ(outs[0], outs[1]);
  }
}

TEST(YuvConvConvert, RefusesWhatDoesNotFit) {
  const YuvImageFormat in = image(YUVFMT_I420, 16, 16, 16), out = rgb24(16, 16);
  Converter c;
  ASSERT_EQ(c.configure(out, in), 0);
  Picture dst = allocate(out), src = allocate(in);
  YuvConvPlanes d = dst.planes(), s = src.planes();
  // No rectangles set yet: nothing to do.
  EXPECT_EQ(yuvconv_convert(c.conv, &d, &s, nullptr, -1, -1), 0);
  // Starting at 4 with a width of 16, the rectangle ends at 20 in a picture 16 wide.
  YuvConvRect a{0, 0, 16, 16}, b{4, 4, 16, 16};  // input rectangle runs off the picture
  yuvconv_set_sizes(c.conv, &a, &b);
  // yuvconv_set_sizes would fit the rectangle to the picture, and it has changed b. The bad values
  // are set again and written straight into the converter, so that the check in convert itself is
  // what meets them.
  b = {4, 4, 16, 16};
  c.conv->in_rect = b;
  EXPECT_EQ(yuvconv_convert(c.conv, &d, &s, nullptr, -1, -1), YUVCONV_ERR_BOUNDS);
  c.fullSizes();
  // A row of 16 pixels at 24 bits is 48 bytes, more than the overriding output pitch of 8.
  EXPECT_EQ(yuvconv_convert(c.conv, &d, &s, nullptr, 8, -1), YUVCONV_ERR_BOUNDS);  // pitch below a row
  // A planar input needs all three pointers; one missing chroma plane is enough for a refusal.
  YuvConvPlanes missing = s;
  missing.plane[2] = nullptr;
  EXPECT_EQ(yuvconv_convert(c.conv, &d, &missing, nullptr, -1, -1), YUVCONV_ERR_BOUNDS);
  // The same converter and buffers succeed again, so the refusals left nothing behind.
  EXPECT_EQ(yuvconv_convert(c.conv, &d, &s, nullptr, -1, -1), 0);
}

TEST(YuvConvConvert, AlternativeSourceUnit) {
  const YuvImageFormat in = image(YUVFMT_I420, 8, 8, 8), out = rgb24(8, 8);
  Converter c;
  YuvConvOptions o = options(YUVCONV_OPT_ALT_SOURCE);
  ASSERT_EQ(c.configure(out, in, &o), 0);
  c.fullSizes();
  // Static, because the replacement kernels must not capture anything to be usable as function
  // pointers, and a lambda can name a static local without capturing it.
  static int which = -1;
  static int32_t offset = 0;
  c.conv->unit[0].kernel = [](const YuvConvUnit*, const YuvConvPlanes*, const YuvConvPlanes*, int32_t, int32_t,
                              int32_t, int32_t, int32_t off) { which = 0, offset = off; };
  c.conv->unit[1].kernel = [](const YuvConvUnit*, const YuvConvPlanes*, const YuvConvPlanes*, int32_t, int32_t,
                              int32_t, int32_t, int32_t off) { which = 1, offset = off; };
  Picture dst = allocate(out), src = allocate(in);
  YuvConvPlanes d = dst.planes(), s = src.planes();
  // The argument is present but points to a null picture, which counts as no alternative: unit 0
  // has to run.
  uint8_t* none = nullptr;
  ASSERT_EQ(yuvconv_convert(c.conv, &d, &s, &none, -1, -1), 0);
  EXPECT_EQ(which, 0);
  // The alternative lies 24 bytes into the luma plane, the start of row 3 at a pitch of 8. Unit 1
  // has to run and receive that distance as its last argument.
  uint8_t* alt = src.plane[0].data() + 24;
  ASSERT_EQ(yuvconv_convert(c.conv, &d, &s, &alt, -1, -1), 0);
  EXPECT_EQ(which, 1);
  EXPECT_EQ(offset, 24);
}

// --- Coefficients --------------------------------------------------------------

TEST(YuvConvCoef, NeutralValuesAndGains) {
  // One step either side of neutral gives 252 and 260, four below and four above 256, and -128
  // switches the signal off completely.
  EXPECT_EQ(yuvconv_gain(-1), 252);
  EXPECT_EQ(yuvconv_gain(1), 260);
  EXPECT_EQ(yuvconv_gain(-128), 0);
  // Division by 256 to the nearest, halves away from zero: -384 / 256 = -1.5 becomes -2 and 128 /
  // 256 = 0.5 becomes 1. A plain arithmetic shift would turn -127 into -1.
  for (auto [p, r] : {std::pair<int64_t, int64_t>{-127, 0}, {-128, -1}, {127, 0}, {128, 1}, {-384, -2}})
    EXPECT_EQ(yuvconv_round8(p), r) << p;
  Converter c;
  ASSERT_EQ(c.configure(rgb24(8, 8), image(YUVFMT_I420, 8, 8, 8)), 0);
  // A reference, so the checks after the second configure see the new values.
  const YuvConvUnit& u = c.unit();
  // The scalar coefficients are the fixed-matrix kernel's 13-bit factors times 8: 76608 = 8 * 9576
  // and 104984 = 8 * 13123. FixedAndNeonRgb32NearTheStandard uses those factors.
  EXPECT_EQ(u.y_gain, 76608);
  EXPECT_EQ(u.v_to_r, 104984);
  EXPECT_EQ(u.u_to_g, -25744);
  EXPECT_EQ(u.v_to_g, -53488);
  EXPECT_EQ(u.u_to_b, 132728);
  // The offsets fold the sample biases into one constant per channel. For red that is -16 * 76608
  // - 128 * 104984 = -1225728 - 13437952 = -14663680.
  EXPECT_EQ(u.r_offset, -14663680);
  EXPECT_EQ(u.g_offset, 8915968);
  EXPECT_EQ(u.b_offset, -18214912);
  // Neutral options need no adjustment table.
  EXPECT_EQ(u.table, nullptr);
  // The vector form uses 13 fraction bits, 9535 / 8192 = 1.164 being the luma gain, and offsets
  // scaled by 128: -2048 is -16 * 128 and -16384 is -128 * 128.
  const int16_t want[8] = {9535, -2048, 16523, -3211, -16384, 13074, -6660, -16384};
  const int at[8] = {YUVCONV_COEF_Y_GAIN, YUVCONV_COEF_Y_OFFSET, YUVCONV_COEF_U_TO_B, YUVCONV_COEF_U_TO_G,
                     YUVCONV_COEF_U_OFFSET, YUVCONV_COEF_V_TO_R, YUVCONV_COEF_V_TO_G, YUVCONV_COEF_V_OFFSET};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(u.coef[at[i]], want[i]) << i;
  // Full-range input to video-range YUV output.
  ASSERT_EQ(c.configure(image(YUVFMT_I420, 8, 8, 8), image(YUVFMT_I420 | YUVFMT_FULL_RANGE, 8, 8, 8)), 0);
  // For YUV output the same slots carry an offset and a gain with 11 fraction bits. 1759 / 2048 is
  // 219 / 255 for luma and 1799 / 2048 is 224 / 255 for chroma; the U_TO_B and V_TO_R slots hold
  // the gains of U and V.
  EXPECT_EQ(u.coef[YUVCONV_COEF_Y_OFFSET], 16);
  EXPECT_EQ(u.coef[YUVCONV_COEF_Y_GAIN], 1759);
  EXPECT_EQ(u.coef[YUVCONV_COEF_U_OFFSET], 16);
  EXPECT_EQ(u.coef[YUVCONV_COEF_U_TO_B], 1799);
  EXPECT_EQ(u.coef[YUVCONV_COEF_V_TO_R], 1799);
}

TEST(YuvConvCoef, AdjustTable) {
  Converter c;
  YuvConvUnit& u = c.unit();
  YuvConvOptions o = options();
  o.brightness = 10;
  // The table builder is called without a configure, so the two fields it needs are filled in by
  // hand.
  u.options = o;
  u.allocator = &ScreenH264_allocator;
  // With brightness alone the table is built only when the second argument asks for it.
  yuvconv_build_adjust_table(&u, false);
  EXPECT_EQ(u.table, nullptr);
  yuvconv_build_adjust_table(&u, true);
  ASSERT_NE(u.table, nullptr);
  // Three tables of 256 entries follow one another: Y, U, V. Brightness moves luma only and
  // saturates, so entry 250 gives 255 and not 260, while both chroma parts stay the identity.
  for (int k = 0; k < 256; ++k) {
    EXPECT_EQ(u.table[k], std::min(k + 10, 255));
    EXPECT_EQ(u.table[256 + k], k);
    EXPECT_EQ(u.table[512 + k], k);
  }
  // Released by hand and set to null, so that the next non-null pointer proves a new table and the
  // destructor does not free the old one again.
  ScreenH264_allocator.free(&ScreenH264_allocator, u.table);
  u.table = nullptr;
  u.options = options();
  // The lowest contrast removes the signal and leaves mid-grey 128 for every input. This time the
  // table is built even though the argument is false.
  u.options.contrast = -128;
  yuvconv_build_adjust_table(&u, false);
  ASSERT_NE(u.table, nullptr);
  for (int k = 0; k < 256; ++k) EXPECT_EQ(u.table[k], 128);
  yuvconv_compute_coefficients(&u);
  EXPECT_EQ(u.y_gain, 0);
}

TEST(YuvConvCoef, PaletteCubeAndDither) {
  Converter c;
  ASSERT_EQ(c.configure(image(YUVFMT_PALETTE, 16, 1, 2, 0, 1), rgb24(16, 1)), 0);
  const uint8_t* cube = c.unit().table;
  ASSERT_NE(cube, nullptr);
  // The index is three 4-bit levels, most significant first, with four bytes to an entry. Levels
  // advance by 32 and wrap: index 11 is 11 * 32 + 16 = 368, and index 12 would be 400, which less
  // 512 is -112. Sums that fall below black thus still find an entry.
  EXPECT_EQ(cube[4 * ((12 * 16 + 12) * 16 + 12)], 0);   // levels -112
  EXPECT_EQ(cube[4 * ((11 * 16 + 11) * 16 + 11)], 1);   // levels 368
  const uint16_t row8[8] = {0, 128, 32, 160, 8, 136, 40, 168};
  // Table n serves n + 1 dropped bits: table 7 has values up to 8 bits wide, table 0 only 0 and 1,
  // and table 1 the values 0 to 3 that YuvToYuvDepthAndRange writes out.
  for (int i = 0; i < 8; ++i) EXPECT_EQ(yuvconv_dither_tables[7][0][i], row8[i]);
  EXPECT_EQ(yuvconv_dither_tables[0][0][0], 0);
  EXPECT_EQ(yuvconv_dither_tables[0][0][1], 1);
  EXPECT_EQ(yuvconv_dither_tables[0][1][0], 1);
  EXPECT_EQ(yuvconv_dither_tables[1][1][0], 3);
}

// --- Special kernels ------------------------------------------------------------

TEST(YuvConvKernels, UyvyPacking) {
  const YuvImageFormat in = image(YUVFMT_I420, 2, 2, 2), out = image(0, 2, 2, 4, C("UYVY"));
  struct Case {
    int32_t brightness;
    uint8_t y[4];
    uint8_t want[8];
  } cases[] = {
      {0, {10, 20, 30, 40}, {100, 10, 200, 20, 100, 30, 200, 40}},
      {250, {10, 20, 30, 40}, {100, 255, 200, 255, 100, 255, 200, 255}},
      {-20, {10, 20, 30, 40}, {100, 0, 200, 0, 100, 10, 200, 20}},
  };
  for (const Case& k : cases) {
    // The packing kernels are chosen only with the NEON flag; UyvyAndNv12EqualFfmpeg runs the same
    // pair without it.
    Converter c(CPU_FEATURE_NEON);
    YuvConvOptions o = options();
    o.brightness = k.brightness;
    ASSERT_EQ(c.configure(out, in, &o), 0);
    // The sign of the brightness alone selects among three kernels, so each case here runs
    // different code.
    EXPECT_EQ(c.unit().kernel, k.brightness > 0   ? yuvconv_i420_to_uyvy_brighter
                               : k.brightness < 0 ? yuvconv_i420_to_uyvy_darker
                                                  : yuvconv_i420_to_uyvy);
    c.fullSizes();
    Picture src = allocate(in), dst = allocate(out);
    std::memcpy(src.plane[0].data(), k.y, 4);
    src.plane[1][0] = 100, src.plane[2][0] = 200;
    ASSERT_EQ(c.convert(dst, src), 0);
    EXPECT_EQ(std::vector<uint8_t>(dst.plane[0].begin(), dst.plane[0].end()), std::vector<uint8_t>(k.want, k.want + 8));
  }
}

TEST(YuvConvKernels, Uyvy444TakesEvenColumn) {
  const YuvImageFormat in = image(YUVFMT_I444, 4, 1, 4), out = image(0, 4, 1, 8, C("UYVY"));
  Converter c(CPU_FEATURE_NEON);
  ASSERT_EQ(c.configure(out, in), 0);
  EXPECT_EQ(c.unit().kernel, yuvconv_i444_to_uyvy);
  YuvConvRect a{0, 0, 4, 2}, b{0, 0, 4, 2};
  // The sizes are first set for two rows and then overwritten with one, because yuvconv_set_sizes
  // rounds heights to even and the picture has a single row.
  yuvconv_set_sizes(c.conv, &a, &b);
  c.conv->out_rect = {0, 0, 4, 1}, c.conv->in_rect = {0, 0, 4, 1};
  Picture src = allocate(in), dst = allocate(out);
  const uint8_t u[4] = {1, 2, 3, 4}, v[4] = {5, 6, 7, 8};
  std::memcpy(src.plane[1].data(), u, 4), std::memcpy(src.plane[2].data(), v, 4);
  ASSERT_EQ(c.convert(dst, src), 0);
  // U comes from columns 0 and 2 (1 and 3) and V likewise (5 and 7). An average of neighbouring
  // columns would have given other values.
  EXPECT_EQ(dst.plane[0][0], 1);
  EXPECT_EQ(dst.plane[0][2], 5);
  EXPECT_EQ(dst.plane[0][4], 3);
  EXPECT_EQ(dst.plane[0][6], 7);
}

TEST(YuvConvKernels, NeonRgbArithmetic) {
  // Twelve pixels are more than the eight the kernel needs at least and not a multiple of eight,
  // so the end of the row is covered too.
  const YuvImageFormat in = image(YUVFMT_I420, 12, 2, 12), out = rgb32(12, 2);
  Converter c(CPU_FEATURE_NEON);
  ASSERT_EQ(c.configure(out, in), 0);
  ASSERT_EQ(c.unit().kernel, yuvconv_yuv420_to_rgb32_fast);
  c.fullSizes();
  // White is 254 here and not 255: (235 - 16) * 9535 = 2088165, and shifted right by 13 that is
  // 254. The fourth byte is written as 0.
  for (auto [y, want] : {std::pair<uint8_t, uint32_t>{16, 0}, {235, 0x00FEFEFE}}) {
    // The destination has one row more than the conversion, filled with 0xAA as a guard against
    // writes beyond the second row.
    Picture src = allocate(in, 128), dst = allocate(rgb32(12, 3), 0xAA);
    std::fill(src.plane[0].begin(), src.plane[0].end(), y);
    ASSERT_EQ(c.convert(dst, src), 0);
    for (int i = 0; i < 24; ++i) {
      uint32_t px;
      std::memcpy(&px, dst.plane[0].data() + 4 * i, 4);
      EXPECT_EQ(px, want) << i;
    }
    for (size_t i = 96; i < dst.plane[0].size(); ++i) ASSERT_EQ(dst.plane[0][i], 0xAA);  // row 2 untouched
  }
}

TEST(YuvConvKernels, FixedRgbFormulaAndScaling) {
  const YuvImageFormat in = image(YUVFMT_I420, 8, 8, 8);
  Converter c;
  // Luma 235 gives 219 * 9576 / 8192 = 255 after truncation, 240 has to be clamped to the same
  // value, and 16 is black. The fourth byte is 0xFF in this kernel.
  for (auto [y, want] : {std::pair<uint8_t, uint32_t>{235, 0xFFFFFFFF}, {240, 0xFFFFFFFF}, {16, 0xFF000000}}) {
    ASSERT_EQ(c.configure(rgb32(8, 8), in), 0);
    ASSERT_EQ(c.unit().kernel, yuvconv_yuv420_to_xrgb32);
    c.fullSizes();
    Picture src = allocate(in, 128), dst = allocate(rgb32(8, 8));
    std::fill(src.plane[0].begin(), src.plane[0].end(), y);
    ASSERT_EQ(c.convert(dst, src), 0);
    uint32_t px;
    // Byte 20 is pixel 5 of the first row; the picture is uniform, so one pixel stands for it.
    std::memcpy(&px, dst.plane[0].data() + 20, 4);
    EXPECT_EQ(px, want);
  }
  // Step 8: each source column fills two pixels, each source row two rows.
  YuvConvOptions o = options();
  o.scale_x = o.scale_y = 0x20000;
  const YuvImageFormat out = rgb32(16, 16);
  ASSERT_EQ(c.configure(out, in, &o), 0);
  ASSERT_EQ(c.unit().step_x, 8);
  YuvConvRect a{0, 0, 16, 16}, b{0, 0, 8, 8};
  yuvconv_set_sizes(c.conv, &a, &b);
  Picture src = allocate(in), dst = allocate(out);
  scramble(src.plane[0], 1), scramble(src.plane[1], 2), scramble(src.plane[2], 3);
  ASSERT_EQ(c.convert(dst, src), 0);
  const uint8_t* p = dst.plane[0].data();
  // Neighbouring pixels have to match in every row, and each odd row has to repeat the one above
  // it in full, 64 bytes.
  for (int r = 0; r < 16; ++r)
    for (int x = 0; x < 16; x += 2) {
      EXPECT_EQ(std::memcmp(p + r * 64 + 4 * x, p + r * 64 + 4 * x + 4, 4), 0);
      if (r & 1) {
        EXPECT_EQ(std::memcmp(p + r * 64, p + (r - 1) * 64, 64), 0);
      }
    }
  // The two kernels round and use their matrices differently, so they are held to a distance of 3
  // and not to equality.
  auto [special, generic] = specialAndGeneric(c, out, src);
  EXPECT_LE(maxDiff(special.plane[0], generic.plane[0], 32), 3);
}

TEST(YuvConvKernels, HighBitDepthDitherAndFields) {
  const YuvImageFormat in = image(YUVFMT_I010, 8, 4, 16), out = rgb32(8, 4);
  Converter c;
  YuvConvOptions o = options(YUVCONV_OPT_DITHER);
  o.contrast = 0;
  ASSERT_EQ(c.configure(out, in, &o), 0);
  ASSERT_EQ(c.unit().kernel, yuvconv_yuv420p10_to_xrgb32);
  c.fullSizes();
  Picture src = allocate(in), dst = allocate(out);
  // 1022 at column 1 of row 0 dithers (D = 2) past 1023: 255.
  for (size_t i = 0; i < src.plane[0].size(); i += 2) src.plane[0][i] = 1022 & 0xFF, src.plane[0][i + 1] = 1022 >> 8;
  for (int p = 1; p < 3; ++p)
    for (size_t i = 0; i < src.plane[p].size(); i += 2) src.plane[p][i] = 0, src.plane[p][i + 1] = 2;  // 512
  ASSERT_EQ(c.convert(dst, src), 0);
  auto [special, generic] = specialAndGeneric(c, out, src);
  EXPECT_EQ(special.plane[0], generic.plane[0]);
  // Field mode, top field: row 1 the mean of rows 0 and 2, row 3 a copy of row 2.
  std::vector<uint8_t> noise(src.plane[0].size());
  for (int p = 0; p < 3; ++p) {
    scramble(src.plane[p], 7 + p);
    // Keeps the top byte to two bits, so every random sample is a valid 10-bit value of at most
    // 1023.
    for (size_t i = 1; i < src.plane[p].size(); i += 2) src.plane[p][i] &= 3;
  }
  // Without YUVCONV_PIC_BOTTOM the top field is meant: rows 0 and 2 are converted and rows 1 and 3
  // rebuilt from them.
  yuvconv_set_picture_flags(c.conv, YUVCONV_PIC_INTERLACED | YUVCONV_PIC_FIELDS);
  auto [fs, fg] = specialAndGeneric(c, out, src);
  EXPECT_EQ(fs.plane[0], fg.plane[0]);
  const uint8_t* d = fs.plane[0].data();
  for (int i = 0; i < 32; ++i) {
    if (i % 4 == 3) continue;
    // A row is 32 bytes. The mean rounds up, and row 3 is a copy because the field has no row
    // below it to average with.
    EXPECT_EQ(d[32 + i], (d[i] + d[64 + i] + 1) >> 1) << i;
    EXPECT_EQ(d[96 + i], d[64 + i]);
  }
  // Runs 10-bit, 9-bit and 16-bit input in turn, selected by 0, 1 and 2. The 16-bit format has no
  // flag and goes by its code.
  for (int depth_flag : {0, 1, 2}) {
    const uint64_t flag = depth_flag == 0 ? 0 : depth_flag == 1 ? YUVFMT_I009 : 0;
    const YuvImageFormat f = depth_flag == 2 ? image(0, 8, 4, 16, C("I016")) : image(flag ? flag : YUVFMT_I010, 8, 4, 16);
    ASSERT_EQ(c.configure(out, f, &o), 0);
    c.fullSizes();
    Picture s = allocate(f);
    for (int p = 0; p < 3; ++p) scramble(s.plane[p], 11 + p);
    if (depth_flag != 2)
      for (int p = 0; p < 3; ++p)
        for (size_t i = 1; i < s.plane[p].size(); i += 2) s.plane[p][i] &= depth_flag == 1 ? 1 : 3;
    auto [a, b] = specialAndGeneric(c, out, s);
    EXPECT_EQ(a.plane[0], b.plane[0]) << depth_flag;
  }
}

TEST(YuvConvKernels, SemiPlanarOrder) {
  const YuvImageFormat in = image(YUVFMT_I420, 4, 2, 4);
  Picture src = allocate(in);
  // A 4x2 picture has two chroma samples per plane in a single row, so these two assignments are
  // the complete chroma.
  src.plane[1] = {1, 2}, src.plane[2] = {5, 6};
  for (uint32_t code : {C("NV12"), C("NV21")}) {
    const YuvImageFormat out = image(0, 4, 2, 4, code);
    Converter c;
    ASSERT_EQ(c.configure(out, in), 0);
    ASSERT_EQ(c.unit().kernel, yuvconv_yuv420_to_semiplanar);
    c.fullSizes();
    Picture dst = allocate(out);
    ASSERT_EQ(c.convert(dst, src), 0);
    // A format given by code keeps everything in buffer 0; the chroma starts after 4 * 2 = 8 luma
    // bytes.
    const std::vector<uint8_t> chroma(dst.plane[0].begin() + 8, dst.plane[0].end());
    const std::vector<uint8_t> want = code == C("NV12") ? std::vector<uint8_t>{1, 5, 2, 6} : std::vector<uint8_t>{5, 1, 6, 2};
    EXPECT_EQ(chroma, want);
  }
}

TEST(YuvConvKernels, ScalePlaneModes) {
  const uint8_t src[4][4] = {{1, 2, 3, 4}, {5, 6, 7, 8}, {9, 10, 11, 12}, {13, 14, 15, 16}};
  uint8_t dst[4][8] = {};
  // The source column is x * 8 / 16, so outputs 0 and 1 both read column 0, and rows behave alike.
  // Four output rows therefore read just the first two source rows.
  yuvconv_scale_plane(&src[0][0], &dst[0][0], 8, 4, 4, 8, 8, 8, nullptr);
  const uint8_t want8[4][8] = {{1, 1, 2, 2, 3, 3, 4, 4}, {1, 1, 2, 2, 3, 3, 4, 4}, {5, 5, 6, 6, 7, 7, 8, 8},
                               {5, 5, 6, 6, 7, 7, 8, 8}};
  EXPECT_EQ(std::memcmp(dst, want8, sizeof dst), 0);
  uint8_t half[2][2] = {};
  // Step 32 advances two source samples for each output one. Samples are picked and not averaged:
  // the mean of the first 2x2 block would be 3, not 1.
  yuvconv_scale_plane(&src[0][0], &half[0][0], 2, 2, 4, 2, 32, 32, nullptr);
  EXPECT_EQ(half[0][0], 1);
  EXPECT_EQ(half[0][1], 3);
  EXPECT_EQ(half[1][0], 9);
  EXPECT_EQ(half[1][1], 11);
}

// Every special kernel against the generic kernel on inputs both take.
TEST(YuvConvEquivalence, SpecialKernelsMatchGeneric) {
  struct Case {
    const char* name;
    YuvImageFormat in, out;
    uint32_t cpu;
    int32_t brightness, scale;
    YuvConvRowKernel want;
    int tolerance;  // colour channels of RGB outputs; 0: every byte equal
    bool pair_rows = false;  // chroma rows in equal pairs (no vertical averaging to tell)
  } cases[] = {
      {"i420-uyvy", image(YUVFMT_I420, 32, 16, 32), image(0, 32, 16, 64, C("UYVY")), CPU_FEATURE_NEON, 0, 0x10000,
       yuvconv_i420_to_uyvy, 0},
      {"imc4-uyvy-brighter", image(YUVFMT_IMC4, 32, 16, 48), image(0, 32, 16, 64, C("UYVY")), CPU_FEATURE_NEON, 30,
       0x10000, yuvconv_imc4_to_uyvy_brighter, 0},
      {"yv16-uyvy-darker", image(0, 32, 16, 32, C("YV16")), image(0, 32, 16, 64, C("UYVY")), CPU_FEATURE_NEON, -30,
       0x10000, yuvconv_yv16_to_uyvy_darker, 0},
      {"i420-nv12", image(YUVFMT_I420, 32, 16, 32), image(0, 32, 16, 32, C("NV12")), 0, 0, 0x10000,
       yuvconv_yuv420_to_semiplanar, 0},
      {"i444-nv21", image(YUVFMT_I444, 32, 16, 32), image(0, 32, 16, 32, C("NV21")), 0, 0, 0x10000,
       yuvconv_yuv444_to_semiplanar, 0, true},
      {"yv16-nv12", image(YUVFMT_YV16, 32, 16, 32), image(0, 32, 16, 32, C("NV12")), 0, 0, 0x10000,
       yuvconv_yuv422_to_semiplanar, 0, true},
      {"i420-imc4-copy", image(YUVFMT_I420, 32, 16, 32), image(YUVFMT_IMC4, 32, 16, 32), 0, 12, 0x10000,
       yuvconv_yuv_adjust_copy, 0},
      {"i420-half", image(YUVFMT_I420, 32, 16, 32), image(YUVFMT_I420, 16, 8, 16), 0, 0, 0x8000,
       yuvconv_yuv_scaled_copy, 0},
      {"i420-double", image(YUVFMT_I420, 16, 8, 16), image(YUVFMT_I420, 32, 16, 32), 0, 0, 0x20000,
       yuvconv_yuv_scaled_copy, 0},
      // Different matrices and truncation: close, not equal.
      {"i420-rgb32-neon", image(YUVFMT_I420, 32, 16, 32), rgb32(32, 16), CPU_FEATURE_NEON, 0, 0x10000,
       yuvconv_yuv420_to_rgb32_fast, 2},
      {"i420-rgb565-neon", image(YUVFMT_I420, 32, 16, 32), rgb(16, 0xF800, 0x7E0, 0x1F, 32, 16, 64), CPU_FEATURE_NEON,
       0, 0x10000, yuvconv_yuv420_to_rgb16_fast, 1},
      {"i420-rgb565", image(YUVFMT_I420, 32, 16, 32), rgb(16, 0xF800, 0x7E0, 0x1F, 32, 16, 64), 0, 0, 0x10000,
       yuvconv_yuv420_to_rgb565, 1},
      {"i420-xrgb32", image(YUVFMT_I420, 32, 16, 32), rgb32(32, 16), 0, 0, 0x10000, yuvconv_yuv420_to_xrgb32, 3},
  };
  for (Case& k : cases) {
    SCOPED_TRACE(k.name);
    Converter c(k.cpu);
    YuvConvOptions o = options();
    o.brightness = k.brightness;
    o.scale_x = o.scale_y = k.scale;
    ASSERT_EQ(c.configure(k.out, k.in, &o), 0);
    // Makes sure the intended special kernel was chosen; otherwise the comparison below would set
    // the generic kernel against itself.
    EXPECT_EQ(c.unit().kernel, k.want);
    YuvConvRect a{0, 0, k.out.width, k.out.height}, b{0, 0, k.in.width, k.in.height};
    yuvconv_set_sizes(c.conv, &a, &b);
    Picture src = allocate(k.in);
    for (int p = 0; p < 3; ++p)
      if (!src.plane[p].empty()) scramble(src.plane[p], 100 + p);
    // The generic kernel averages two chroma rows when it reduces them, where these special
    // kernels take one. Each odd row is made a copy of the row before it, and as (a + a + 1) >> 1
    // = a, both ways give the same value.
    if (k.pair_rows) {
      // The chroma pitch is the luma pitch shifted as the set-up determined, so the row copies
      // land on real rows of the layout.
      const int64_t cp = k.in.pitch >> c.unit().in_pitch_shift;
      for (int p = 1; p < 3; ++p)
        for (size_t r = 1; r * cp < src.plane[p].size(); r += 2)
          std::memcpy(&src.plane[p][r * size_t(cp)], &src.plane[p][(r - 1) * size_t(cp)], size_t(cp));
    }
    auto [special, generic] = specialAndGeneric(c, k.out, src);
    for (int p = 0; p < 3; ++p) {
      // For a tolerance of 0 the whole buffers are compared, sizes included; otherwise only the
      // colour channels count, read at the configured pixel size.
      if (k.tolerance == 0) {
        EXPECT_EQ(special.plane[p], generic.plane[p]) << p;
      } else {
        EXPECT_LE(maxDiff(special.plane[p], generic.plane[p], c.unit().out_bits), k.tolerance) << p;
      }
    }
  }
}

// Converts src with the portable loops and at every SIMD level the CPU has,
// and asks that each level writes the portable bytes into every plane.
void expectLevelsGiveThePortableBytes(Converter& c, const YuvImageFormat& out, Picture& src) {
  // The level in force on entry is both the highest one tested and the one restored at the end.
  const int top = yuvconv_simd_level();
  yuvconv_set_simd(0);
  // Both destinations start from the same 0x5A, so bytes that a level writes outside the picture,
  // into the padding of a row for instance, show up as a difference.
  Picture portable = allocate(out, 0x5A);
  ASSERT_EQ(c.convert(portable, src), 0);
  for (int level = 1; level <= top; ++level) {
    SCOPED_TRACE(testing::Message() << "level " << level);
    Picture simd = allocate(out, 0x5A);
    // The call returns the level it set. Comparing that with the request rules out a silent fall
    // back to another level, which would pass without testing anything.
    ASSERT_EQ(yuvconv_set_simd(level), level);
    ASSERT_EQ(c.convert(simd, src), 0);
    for (int p = 0; p < 3; ++p) ASSERT_EQ(simd.plane[p], portable.plane[p]) << "plane " << p;
  }
  yuvconv_set_simd(top);
}

// A kernel chosen outside its bounds hands the call to the generic kernel.
// The SIMD row loops against the portable ones they stand in for: every
// output byte (rows' padding included) the same, over widths around the
// loops' pass sizes and their tails, chroma layouts, both pixel sizes and
// adjustments that move the coefficients and offsets.
TEST(YuvConvSimd, SimdLoopsGiveThePortableBytes) {
  // Every x86-64 machine we build on has at least SSSE3: no loops to compare
  // means the dispatch (or PORTIVO_H264_PORTABLE) turned them off.
  ASSERT_TRUE(yuvconv_simd_enabled()) << "the SIMD loops are off on this machine";
  struct Input {
    const char* name;
    uint64_t flags;
    // Bytes added to the pitch beyond the picture width, so the padded layout also has gaps
    // between its rows.
    int pitch_extra;
  };
  const Input inputs[] = {{"I420", YUVFMT_I420, 0}, {"IMC4 padded", YUVFMT_IMC4 | YUVFMT_PADDED, 64},
                          {"I444", YUVFMT_I444, 0}};
  struct Adjust {
    int32_t brightness, contrast, saturation;
  };
  // From neutral to both ends of contrast and saturation. The extremes push intermediate sums
  // towards the limits of 16 bits, where saturating vector arithmetic could part from the scalar
  // loops.
  const Adjust adjusts[] = {{0, 0, 0}, {40, 9000, -7000}, {-90, -20000, 25000}, {0, 32767, 32767},
                            {-128, -32767, -32767}};
  // Runs on through all the combinations, so each one gets different picture data and still the
  // same data in every run.
  uint32_t seed = 7;
  for (const Input& in_kind : inputs)
    for (int bits : {24, 32})
      for (int32_t w : {1, 2, 7, 15, 16, 17, 18, 31, 32, 33, 47, 48, 64, 80, 250, 258, 513, 1920})
        for (const Adjust& a : adjusts) {
          SCOPED_TRACE(testing::Message() << in_kind.name << " to " << bits << " bits, width " << w << ", adjust "
                                          << a.brightness << "/" << a.contrast << "/" << a.saturation);
          const int32_t h = 6;
          // An odd width is rounded up for the pitch, so that half of it still holds the (w + 1) /
          // 2 chroma samples of a row: width 7 gets pitch 8 and 4 chroma bytes.
          const YuvImageFormat in = image(in_kind.flags, w, h, ((w + 1) & ~1) + in_kind.pitch_extra);
          const YuvImageFormat out = bits == 24 ? rgb24(w, h) : rgb32(w, h);
          YuvConvOptions o = options(YUVCONV_OPT_FIELDS);
          o.brightness = a.brightness, o.contrast = a.contrast, o.saturation = a.saturation;
          Converter c;
          if (c.configure(out, in, &o) != 0) continue;  // no kernel for the pair
          c.fullSizes();
          Picture src = allocate(in);
          for (int i = 0; i < 3; ++i) scramble(src.plane[i], seed += 11);
          expectLevelsGiveThePortableBytes(c, out, src);
          // An ASSERT inside the helper leaves only the helper. Without this check the loop would
          // go on and repeat the failure for all the remaining combinations.
          if (HasFatalFailure()) return;
          // A special kernel took the pair (32-bit RGB): the generic one's loops too.
          if (c.unit().kernel != yuvconv_generic_kernel) {
            GenericKernel generic(c);
            expectLevelsGiveThePortableBytes(c, out, src);
            if (HasFatalFailure()) return;
          }
        }
}

TEST(YuvConvSimd, DepthRowsGiveThePortableBytes) {
  ASSERT_TRUE(yuvconv_simd_enabled()) << "the SIMD loops are off on this machine";
  const struct {
    const char* name;
    uint64_t flags;
    uint32_t code;
  } inputs[] = {{"I010", YUVFMT_I010, 0}, {"I009", YUVFMT_I009, 0}, {"I016", 0, C("I016")},
                {"IX10", YUVFMT_IX10, 0}, {"IX09", YUVFMT_IX09, 0}};
  uint32_t seed = 3;
  // The widths lie just below, at and just above multiples of 16 and 32, so both full vector
  // passes and the remaining samples are covered; 1920 is a long row.
  for (const auto& in_kind : inputs)
    for (int32_t w : {2, 14, 16, 18, 30, 32, 34, 62, 64, 66, 96, 250, 1920})
      for (int32_t h : {6, 7}) {
        SCOPED_TRACE(testing::Message() << in_kind.name << " " << w << "x" << h);
        // Two bytes to a sample, and 32 bytes of padding after each luma row.
        const YuvImageFormat in = image(in_kind.flags, w, h, 2 * w + 32, in_kind.code);
        const YuvImageFormat out = image(YUVFMT_I420, w, h, w);
        Converter c;
        const YuvConvOptions o = options();
        ASSERT_EQ(c.configure(out, in, &o), 0);
        c.fullSizes();
        // All sixteen bits random: what lies outside the mask must not count.
        Picture src = allocate(in);
        for (int i = 0; i < 3; ++i)
          if (!src.plane[i].empty()) scramble(src.plane[i], seed += 13);
        expectLevelsGiveThePortableBytes(c, out, src);
        if (HasFatalFailure()) return;
      }
}

TEST(YuvConvEquivalence, FallbackOutsideKernelBounds) {
  const struct {
    YuvImageFormat in, out;
    uint32_t cpu;
    YuvConvRect rect;
  } cases[] = {
      // UYVY with an odd row count (the 4:2:0 kernels take two rows a pass).
      {image(YUVFMT_I420, 8, 8, 8), image(0, 8, 8, 16, C("UYVY")), CPU_FEATURE_NEON, {0, 0, 8, 3}},
      // NEON RGB narrower than 8.
      {image(YUVFMT_I420, 8, 8, 8), rgb32(8, 8), CPU_FEATURE_NEON, {0, 0, 6, 8}},
      // High bit depth, width not a multiple of 4.
      {image(YUVFMT_I010, 8, 8, 16), rgb32(8, 8), 0, {0, 0, 6, 8}},
  };
  for (const auto& k : cases) {
    Converter c(k.cpu);
    // The set-up looks at formats and not at sizes, so it still chooses a special kernel here;
    // whether that kernel can do the rectangle is settled at the call.
    ASSERT_EQ(c.configure(k.out, k.in), 0);
    ASSERT_NE(c.unit().kernel, yuvconv_generic_kernel);
    EXPECT_FALSE(yuvconv_kernel_takes(&c.unit(), c.unit().kernel, k.out.pitch, k.in.pitch, k.rect.width,
                                      k.rect.height));
    // Written directly, since yuvconv_set_sizes would round the odd row count that the first case
    // is about.
    c.conv->out_rect = c.conv->in_rect = k.rect;
    Picture src = allocate(k.in);
    for (int p = 0; p < 3; ++p)
      if (!src.plane[p].empty()) scramble(src.plane[p], 5 + p);
    if (k.in.pixel.format_flags & YUVFMT_I010)
      for (int p = 0; p < 3; ++p)
        for (size_t i = 1; i < src.plane[p].size(); i += 2) src.plane[p][i] &= 3;
    // Equal output shows that the chosen kernel passed the whole call on instead of converting the
    // part it could manage.
    auto [special, generic] = specialAndGeneric(c, k.out, src);
    EXPECT_EQ(special.plane[0], generic.plane[0]);
  }
  // The fast RGB kernel never sees a bottom-up source.
  Converter c(CPU_FEATURE_NEON);
  YuvConvOptions o = options(YUVCONV_OPT_FLIP_BY_INPUT);
  o.orientation = 4;
  ASSERT_EQ(c.configure(rgb32(16, 8), image(YUVFMT_I420, 16, 8, 16), &o), 0);
  EXPECT_TRUE(c.unit().in_bottom_up);
  // Width, height and output pitch are all acceptable to this kernel; it is the negative source
  // pitch of a bottom-up picture that makes it decline.
  EXPECT_FALSE(yuvconv_kernel_takes(&c.unit(), c.unit().kernel, 64, -16, 16, 8));
}

// --- Generic kernel edge cases ----------------------------------------------------

TEST(YuvConvGeneric, PaletteAndRgbEdges) {
  // 1-bit palettised input 0x80, 0x00: pixel 0 entry 1, pixels 1..15 entry 0.
  {
    Converter c;
    const YuvImageFormat in = image(YUVFMT_PALETTE, 16, 2, 2, 0, 1), out = rgb24(16, 2);
    ASSERT_EQ(c.configure(out, in), 0);
    c.fullSizes();
    Picture src = allocate(in), dst = allocate(out);
    // Two rows of two bytes. The highest bit of a byte is the leftmost pixel, so 0x80 sets pixel 0
    // alone.
    src.plane[0] = {0x80, 0x00, 0x80, 0x00};
    ASSERT_EQ(c.convert(dst, src), 0);
    // The default colours of a 1-bit palette are black for entry 0 and white for entry 1. Bytes 3
    // to 47 are the other fifteen pixels of the row.
    EXPECT_EQ(dst.plane[0][0], 255);
    for (int i = 3; i < 48; ++i) EXPECT_EQ(dst.plane[0][size_t(i)], 0) << i;
  }
  // 5:6:5 output of constant R = 7 with dithering: fields 1,1,1,0,1,1,1,1.
  {
    Converter c;
    const YuvImageFormat in = rgb24(16, 1), out = rgb(16, 0xF800, 0x7E0, 0x1F, 16, 1, 32);
    YuvConvOptions o = options(YUVCONV_OPT_DITHER);
    ASSERT_EQ(c.configure(out, in, &o), 0);
    c.conv->out_rect = c.conv->in_rect = {0, 0, 16, 1};
    Picture src = allocate(in), dst = allocate(out);
    // Byte 2 of each pixel is red. Reducing 8 bits to 5 drops three, and (7 + d) >> 3 is 1 for
    // each dither value d from 1 to 7 and 0 only for d = 0, which falls on every eighth pixel.
    for (int x = 0; x < 16; ++x) src.plane[0][size_t(3 * x + 2)] = 7;
    ASSERT_EQ(c.convert(dst, src), 0);
    const int want[8] = {1, 1, 1, 0, 1, 1, 1, 1};
    for (int x = 0; x < 16; ++x) EXPECT_EQ((dst.plane[0][size_t(2 * x + 1)] >> 3), want[x % 8]) << x;
  }
  // RGB 5:6:5 0xF800 reads as R 248; 32-bit output has its top byte set, then inverted.
  {
    Converter c;
    YuvImageFormat out = rgb32(1, 1);
    out.pixel.format_flags |= YUVFMT_INVERT;
    const YuvImageFormat in = rgb(16, 0xF800, 0x7E0, 0x1F, 2, 2, 4);
    ASSERT_EQ(c.configure(out, in), 0);
    c.conv->out_rect = c.conv->in_rect = {0, 0, 1, 1};
    Picture src = allocate(in), dst = allocate(out);
    // 0xF800, low byte first. The five red bits, 31, are moved up to 31 << 3 = 248 without
    // repeating the high bits below, so full red does not reach 255.
    src.plane[0][0] = 0x00, src.plane[0][1] = 0xF8;
    ASSERT_EQ(c.convert(dst, src), 0);
    uint32_t px;
    std::memcpy(&px, dst.plane[0].data(), 4);
    // The inversion comes last and covers all four bytes: 0xFFF80000 becomes 0x0007FFFF, so the
    // top byte ends as 0.
    EXPECT_EQ(px, ~uint32_t(0xFFF80000));
  }
  // White RGB to planar YUV: Y 234, U = V = 128; 4:2:0 chroma from the bottom-right pixel.
  {
    Converter c;
    const YuvImageFormat in = rgb24(2, 2), out = image(YUVFMT_I420, 2, 2, 2);
    ASSERT_EQ(c.configure(out, in), 0);
    c.fullSizes();
    Picture src = allocate(in, 255), dst = allocate(out);
    ASSERT_EQ(c.convert(dst, src), 0);
    EXPECT_EQ(dst.plane[0][0], 234);
    EXPECT_EQ(dst.plane[1][0], 128);
    EXPECT_EQ(dst.plane[2][0], 128);
    std::fill(src.plane[0].begin(), src.plane[0].end(), 0);
    // The rows start at 0 and 8 and the buffer has 14 bytes, so size - 3 = 11 is the blue byte of
    // the second pixel in the second row.
    src.plane[0][size_t(src.plane[0].size() - 3)] = 255;  // bottom-right pixel blue (B is the low byte)
    ASSERT_EQ(c.convert(dst, src), 0);
    // 3596 * 255 / 8192 truncates to 111, giving U = 239. An average over the four pixels would
    // move U by only about a quarter of that.
    EXPECT_EQ(dst.plane[1][0], 128 + 3596 * 255 / 8192);
  }
}

TEST(YuvConvGeneric, YuvToYuvDepthAndRange) {
  // Full range 255 to video range: 16 + 219 = 235; U 128 stays.
  Converter c;
  const YuvImageFormat in = image(YUVFMT_I444 | YUVFMT_FULL_RANGE, 4, 4, 4), out = image(0, 4, 4, 8, C("UYVY"));
  ASSERT_EQ(c.configure(out, in), 0);
  EXPECT_EQ(c.unit().kernel, yuvconv_generic_kernel);
  c.fullSizes();
  Picture src = allocate(in, 128), dst = allocate(out);
  // Luma becomes 16 + (255 * 1759 >> 11) = 16 + 219 = 235, and chroma 16 + (128 * 1799 >> 11) = 16
  // + 112 = 128, so neutral chroma survives the change of range.
  std::fill(src.plane[0].begin(), src.plane[0].end(), 255);
  ASSERT_EQ(c.convert(dst, src), 0);
  EXPECT_EQ(dst.plane[0][1], 235);
  EXPECT_EQ(dst.plane[0][0], 128);
  // 10-bit planar to 8-bit planar with dither: the 2-bit matrix, clamped at 255.
  Converter d;
  const YuvImageFormat in10 = image(YUVFMT_I010, 4, 2, 8), out8 = image(YUVFMT_IMC4, 4, 2, 4);
  YuvConvOptions o = options(YUVCONV_OPT_DITHER);
  ASSERT_EQ(d.configure(out8, in10, &o), 0);
  d.fullSizes();
  Picture s = allocate(in10), t = allocate(out8);
  for (size_t i = 0; i < s.plane[0].size(); i += 2) s.plane[0][i] = 1022 & 0xFF, s.plane[0][i + 1] = 3;
  ASSERT_EQ(d.convert(t, s), 0);
  // The first two rows of the 2-bit matrix. 1022 + 2 and 1022 + 3 both shift down to 256, one more
  // than a byte can hold, so without the clamp those samples would wrap to 0.
  const int dm[2][4] = {{0, 2, 0, 2}, {3, 1, 3, 1}};
  for (int r = 0; r < 2; ++r)
    for (int x = 0; x < 4; ++x) EXPECT_EQ(t.plane[0][size_t(r * 4 + x)], std::min(255, (1022 + dm[r][x]) >> 2));
}

// Deep and 4:4:4 planar pictures to 8-bit planar (the session's I420 of
// such pictures): every sample against the generic kernel's formulas,
// with odd sizes, averaged chroma rows, offsets and gains, fields.
TEST(YuvConvGeneric, DeepPlanarToEightBitPlanar) {
  struct Case {
    const char* name;
    YuvImageFormat in;
    uint64_t out_flags;
    int bits;  // significant bits of the input samples
    int32_t contrast;
    uint32_t picture_flags;
  };
  const uint32_t top = YUVCONV_PIC_INTERLACED | YUVCONV_PIC_FIELDS;
  const Case cases[] = {
      {"10-bit 4:2:0", image(YUVFMT_I010, 38, 22, 80), YUVFMT_I420, 10, 0, 0},
      {"10-bit 4:2:0, odd sizes", image(YUVFMT_I010, 37, 21, 80), YUVFMT_I420, 10, 0, 0},
      {"9-bit 4:2:0", image(YUVFMT_I009, 38, 22, 76), YUVFMT_I420, 9, 0, 0},
      {"16-bit 4:2:0", image(0, 38, 22, 76, C("I016")), YUVFMT_I420, 16, 0, 0},
      {"10-bit 4:4:4, odd sizes", image(YUVFMT_IX10, 37, 21, 74), YUVFMT_I420, 10, 0, 0},
      {"8-bit 4:4:4", image(YUVFMT_I444, 38, 22, 40), YUVFMT_I420, 8, 0, 0},
      {"10-bit 4:2:0 to IMC4", image(YUVFMT_I010, 38, 22, 76), YUVFMT_IMC4, 10, 0, 0},
      {"10-bit 4:2:0, contrast", image(YUVFMT_I010, 38, 22, 76), YUVFMT_I420, 10, 9000, 0},
      {"10-bit 4:2:0, full range in", image(YUVFMT_I010 | YUVFMT_FULL_RANGE, 38, 22, 76), YUVFMT_I420, 10, 0, 0},
      {"10-bit 4:2:0, top field", image(YUVFMT_I010, 38, 24, 76), YUVFMT_I420, 10, 0, top},
      {"10-bit 4:4:4, bottom field", image(YUVFMT_IX10, 38, 24, 76), YUVFMT_I420, 10, 0, top | YUVCONV_PIC_BOTTOM},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    // Six bytes of padding per luma row keep pitch and width apart, so a mix-up of the two in the
    // converter cannot pass.
    const YuvImageFormat out = image(k.out_flags, k.in.width, k.in.height, k.in.width + 6);
    YuvConvOptions o = options(YUVCONV_OPT_FIELDS);
    o.contrast = k.contrast;
    Converter c;
    ASSERT_EQ(c.configure(out, k.in, &o), 0);
    ASSERT_EQ(c.unit().kernel, yuvconv_generic_kernel);
    c.fullSizes();
    yuvconv_set_picture_flags(c.conv, k.picture_flags);
    Picture src = allocate(k.in), dst = allocate(out, 0x5A);
    const bool deep = k.bits > 8;
    for (int p = 0; p < 3; ++p) {
      scramble(src.plane[p], 31 + p);
      // Clears what lies above the significant bits: 10-bit samples keep the mask 3 in their high
      // byte, 9-bit ones keep 1.
      if (deep && k.bits < 16)
        for (size_t i = 1; i < src.plane[p].size(); i += 2) src.plane[p][i] &= uint8_t((1 << (k.bits - 8)) - 1);
    }
    ASSERT_EQ(c.convert(dst, src), 0);
    const YuvConvUnit& u = c.unit();
    const int16_t* q = u.coef;
    // The converter keeps to whole chroma samples: an odd last column or row is left.
    const int32_t w = c.conv->out_rect.width, h = c.conv->out_rect.height;
    // At most one column and one row may be dropped. Without this check a converter that shrank
    // the rectangle to nothing would pass the loops below.
    ASSERT_GE(w, k.in.width - 1);
    ASSERT_GE(h, k.in.height - 1);
    // In these cases the input either halves its chroma in both directions (4:2:0) or in neither
    // (4:4:4), so the two names are opposites.
    const bool sub444 = u.in_sub_x == 0, sub420 = u.in_sub_y == 1;
    // Where each plane's rows lie, as the converter addresses them.
    YuvConvPlanes sb = src.planes(), db = dst.planes(), so{}, dor{};
    yuvconv_fmt_plane_origin(&k.in.pixel, k.in.height, k.in.pitch, &sb, 0, 0, &so);
    yuvconv_fmt_plane_origin(&out.pixel, out.height, out.pitch, &db, 0, 0, &dor);
    const int64_t icp = yuvconv_chroma_pitch(k.in.pitch, u.in_pitch_shift),
                  ocp = yuvconv_chroma_pitch(out.pitch, u.out_pitch_shift);
    // Rows are counted in pitches, in bytes, and columns in samples. Deep samples are put together
    // from two bytes, low byte first.
    auto sample = [&](int plane, int64_t row, int64_t col) -> int {
      const uint8_t* b = so.plane[plane] + row * (plane ? icp : k.in.pitch);
      return deep ? (b[2 * col] | b[2 * col + 1] << 8) : b[col];
    };
    auto written = [&](int plane, int64_t row, int64_t col) -> int {
      return dor.plane[plane][row * (plane ? ocp : out.pitch) + col];
    };
    // The gain has 11 fraction bits, so 2048 leaves a sample unchanged. Offset and gain come from
    // the unit's own vector, which means this test checks how they are applied; their values are
    // checked under the coefficient tests.
    auto adjust = [&](int v, int off, int gain) { return std::clamp(off + ((v * gain) >> 11), 0, 255); };
    const int shift = k.bits - 8;
    // Field pictures convert their field's rows and rebuild the others.
    const bool field = k.picture_flags != 0, bottom = k.picture_flags & YUVCONV_PIC_BOTTOM;
    // A field has every second row. For the bottom field, field row 2 is picture row 2 * 2 + 1 =
    // 5.
    const int parity = bottom ? 1 : 0, frows = field ? h / 2 : h;
    for (int fr = 0; fr < frows; ++fr) {
      const int r = field ? 2 * fr + parity : fr;
      for (int x = 0; x < w; ++x)
        ASSERT_EQ(written(0, r, x),
                  adjust(std::min(sample(0, r, x) >> shift, 255), q[YUVCONV_COEF_Y_OFFSET], q[YUVCONV_COEF_Y_GAIN]))
            << "luma " << x << "," << r;
      // Chroma rows of the field: field row fr's chroma comes from field
      // chroma row fr >> in_sub_y, averaged with the next when the output
      // halves the rows and the input does not.
      if (fr % 2) continue;
      // Only even field rows get here, one for each output chroma row. With 4:4:4 input, chroma
      // rows fr and fr + 1 are the pair to be averaged.
      const int fcrow = sub420 ? fr / 2 : fr;
      const int fcrows = sub420 ? (frows + 1) / 2 : frows;
      // On the last row of an odd count there is no row below; the sample is then averaged with
      // itself and keeps its value.
      const bool below = sub420 ? false : fcrow + 1 < fcrows;
      const int crow_in = field ? 2 * fcrow + parity : fcrow;
      // The next row of the same field is two picture rows down, so the fields are never mixed. In
      // the bottom field, field row 2 averages rows 5 and 7 into output chroma row 2 * 1 + 1 = 3.
      const int crow_below = field ? crow_in + 2 : crow_in + 1;
      const int crow_out = field ? 2 * (fr / 2) + parity : fr / 2;
      for (int cx = 0; cx < (w + 1) / 2; ++cx) {
        // Horizontally there is no averaging: 4:4:4 chroma is taken from the even columns.
        const int col = sub444 ? 2 * cx : cx;
        for (int p = 1; p < 3; ++p) {
          int s = sample(p, crow_in, col);
          // The average is formed at full depth, before the shift to 8 bits; the other order would
          // round differently.
          if (!sub420) s = (s + sample(p, below ? crow_below : crow_in, col) + 1) >> 1;
          const int off = q[p == 1 ? YUVCONV_COEF_U_OFFSET : YUVCONV_COEF_V_OFFSET];
          const int gain = q[p == 1 ? YUVCONV_COEF_U_TO_B : YUVCONV_COEF_V_TO_R];
          ASSERT_EQ(written(p, crow_out, cx), adjust(std::min(s >> shift, 255), off, gain))
              << "plane " << p << " " << cx << "," << crow_out;
        }
      }
    }
  }
}

// --- Whole pictures from ffmpeg ------------------------------------------------------

class YuvConvFfmpeg : public ::testing::Test {
 protected:
  static constexpr int W = 320, H = 240;
  testsupport::TempDir tmp;

  std::vector<uint8_t> ffmpeg(const std::string& args, const std::string& name) {
    const std::string path = (tmp / name).string();
    int status = 0;
    h264test::runProgram("ffmpeg -nostdin -hide_banner -loglevel error " + args + " -f rawvideo -y " + path +
                             " 2>&1",
                         &status);
    // An EXPECT, because a function that returns a value cannot use ASSERT; callers check the size
    // of the result where it matters.
    EXPECT_EQ(status, 0) << "ffmpeg " << args;
    return h264test::readFile(path);
  }
  // Besides returning the picture, this leaves it as in.yuv for repack to read. Each call writes
  // that file anew.
  std::vector<uint8_t> pattern() {
    return ffmpeg("-f lavfi -i testsrc2=size=" + std::to_string(W) + "x" + std::to_string(H) +
                      ":rate=1 -frames:v 1 -pix_fmt yuv420p",
                  "in.yuv");
  }
  // Converts whatever in.yuv holds at the moment, so pattern() has to have run before.
  std::vector<uint8_t> repack(const std::string& pix_fmt) {
    return ffmpeg("-f rawvideo -pix_fmt yuv420p -s " + std::to_string(W) + "x" + std::to_string(H) + " -i " +
                      (tmp / "in.yuv").string() + " -pix_fmt " + pix_fmt,
                  "out." + pix_fmt);
  }
  // The decoder's layout: three planes of one pitch (chroma rows pitch apart).
  Picture asDecoderPicture(const std::vector<uint8_t>& yuv, int pitch) {
    Picture p;
    p.plane[0].assign(size_t(pitch * (H + 16)), 0);
    p.plane[1].assign(size_t(pitch * (H / 2 + 8)), 0);
    p.plane[2].assign(size_t(pitch * (H / 2 + 8)), 0);
    for (int r = 0; r < H; ++r) std::memcpy(&p.plane[0][size_t(r * pitch)], &yuv[size_t(r * W)], W);
    for (int r = 0; r < H / 2; ++r) {
      std::memcpy(&p.plane[1][size_t(r * pitch)], &yuv[size_t(W * H + r * W / 2)], W / 2);
      std::memcpy(&p.plane[2][size_t(r * pitch)], &yuv[size_t(W * H * 5 / 4 + r * W / 2)], W / 2);
    }
    return p;
  }
  Picture asI420(const std::vector<uint8_t>& yuv) {
    Picture p;
    p.plane[0].assign(yuv.begin(), yuv.begin() + W * H);
    p.plane[1].assign(yuv.begin() + W * H, yuv.begin() + W * H * 5 / 4);
    p.plane[2].assign(yuv.begin() + W * H * 5 / 4, yuv.end());
    return p;
  }
};

// The generic kernel's integer conversion, written out here from its formulas.
void integerRgb(int Y, int U, int V, const int16_t m[8], int out[3]) {
  // The offsets are scaled by 128 to match samples shifted left by 7. With 13-bit factors and a
  // shift by 16, the sums keep 7 + 13 - 16 = 4 fraction bits, which the final shift removes.
  const int lg = m[0], lo = m[1] * 128, vr = m[2], vg = m[3], vo = m[4] * 128, ub = m[5], ug = m[6], uo = m[7] * 128;
  const int yt = ((Y << 7) + lo) * lg >> 16;
  const int u = (U << 7) + uo, v = (V << 7) + vo;
  // Each product is shifted down on its own before the sum. Adding first and shifting once would
  // change the last bit now and then, and the callers ask for exact equality.
  out[0] = std::clamp((yt + ((v * vr) >> 16)) >> 4, 0, 255);
  out[1] = std::clamp((yt + ((v * vg) >> 16) + ((u * ug) >> 16)) >> 4, 0, 255);
  out[2] = std::clamp((yt + ((u * ub) >> 16)) >> 4, 0, 255);
}

// The standard's matrix in double precision (video range).
void exactRgb(int Y, int U, int V, bool bt709, double out[3]) {
  // The two weights define the whole matrix: BT.601 gets 2 * (1 - 0.299) = 1.402 as its factor
  // from Cr to red. Luma spans 219 steps and chroma 224 in video range.
  const double kr = bt709 ? 0.2126 : 0.299, kb = bt709 ? 0.0722 : 0.114, kg = 1 - kr - kb;
  const double y = (Y - 16) * 255.0 / 219, pb = (U - 128) * 255.0 / 224, pr = (V - 128) * 255.0 / 224;
  out[0] = y + 2 * (1 - kr) * pr;
  out[1] = y - 2 * (1 - kb) * kb / kg * pb - 2 * (1 - kr) * kr / kg * pr;
  out[2] = y + 2 * (1 - kb) * pb;
  for (int i = 0; i < 3; ++i) out[i] = std::clamp(std::round(out[i]), 0.0, 255.0);
}

TEST_F(YuvConvFfmpeg, DecoderPictureToRgb24And32) {
  const std::vector<uint8_t> yuv = pattern();
  ASSERT_EQ(yuv.size(), size_t(W * H * 3 / 2));
  const int pitch = W + 64;
  Picture src = asDecoderPicture(yuv, pitch);
  for (bool bt709 : {false, true}) {
    SCOPED_TRACE(bt709 ? "BT.709" : "BT.601");
    const uint64_t flags = YUVFMT_IMC4 | YUVFMT_PADDED | (bt709 ? YUVFMT_BT709 : 0);
    const YuvImageFormat in = image(flags, W, H, pitch);
    // Entry 0 is BT.601 and entry 1 BT.709, both for video range; DecoderPicturesToRgb24 shows the
    // full range entries.
    const int16_t* m = yuvconv_matrix_table[bt709 ? 1 : 0];
    for (int bpp : {3, 4}) {
      // 24-bit: the session glue's generic conversion; 32-bit: the same
      // kernel by forcing it (the set-up picks the fixed BT.601 kernel).
      Converter c;
      const YuvImageFormat out = bpp == 3 ? rgb24(W, H) : rgb32(W, H);
      YuvConvOptions o = options(YUVCONV_OPT_FIELDS);
      ASSERT_EQ(c.configure(out, in, &o), 0);
      c.fullSizes();
      // Changing the kernel alone is not enough: the vectors were prepared for the special one, so
      // they are computed again for the generic kernel before converting.
      if (bpp == 4) {
        c.unit().kernel = yuvconv_generic_kernel;
        yuvconv_compute_coef_vectors(&c.unit(), c.unit().coef);
      }
      Picture dst = allocate(out);
      ASSERT_EQ(c.convert(dst, src), 0);
      int worst = 0, mismatches = 0;
      for (int r = 0; r < H; ++r)
        for (int x = 0; x < W; ++x) {
          // Each chroma sample serves a 2x2 block as it is, without interpolation: r / 2 and x / 2
          // pick it.
          const int Y = yuv[size_t(r * W + x)], U = yuv[size_t(W * H + (r / 2) * (W / 2) + x / 2)],
                    V = yuv[size_t(W * H * 5 / 4 + (r / 2) * (W / 2) + x / 2)];
          int want[3];
          double exact[3];
          integerRgb(Y, U, V, m, want);
          exactRgb(Y, U, V, bt709, exact);
          const uint8_t* px = &dst.plane[0][size_t(r * out.pitch + bpp * x)];
          const int got[3] = {px[2], px[1], px[0]};
          for (int i = 0; i < 3; ++i) {
            // Counted here and checked once per picture, so a wrong matrix gives a single failure
            // and not one for each of 76800 pixels.
            if (got[i] != want[i]) ++mismatches;
            worst = std::max(worst, std::abs(got[i] - int(exact[i])));
          }
          if (bpp == 4) {
            ASSERT_EQ(px[3], 0xFF);
          }
        }
      // Two separate demands: bit for bit the integer formula, and no channel more than 2 from the
      // exact matrix. The second would catch an error that formula and kernel share.
      EXPECT_EQ(mismatches, 0);
      EXPECT_LE(worst, 2);
    }
  }
}

TEST_F(YuvConvFfmpeg, FixedAndNeonRgb32NearTheStandard) {
  const std::vector<uint8_t> yuv = pattern();
  Picture src = asI420(yuv);
  const YuvImageFormat in = image(YUVFMT_I420, W, H, W), out = rgb32(W, H);
  for (uint32_t cpu : {0u, uint32_t(CPU_FEATURE_NEON)}) {
    Converter c(cpu);
    ASSERT_EQ(c.configure(out, in), 0);
    EXPECT_EQ(c.unit().kernel, cpu ? yuvconv_yuv420_to_rgb32_fast : yuvconv_yuv420_to_xrgb32);
    c.fullSizes();
    Picture dst = allocate(out);
    ASSERT_EQ(c.convert(dst, src), 0);
    int worst = 0;
    for (int r = 0; r < H; ++r)
      for (int x = 0; x < W; ++x) {
        const int Y = yuv[size_t(r * W + x)], U = yuv[size_t(W * H + (r / 2) * (W / 2) + x / 2)],
                  V = yuv[size_t(W * H * 5 / 4 + (r / 2) * (W / 2) + x / 2)];
        double exact[3];
        exactRgb(Y, U, V, false, exact);
        const uint8_t* px = &dst.plane[0][size_t(r * out.pitch + 4 * x)];
        // Their own integer formulas, exactly.
        int want[3];
        if (cpu) {
          // The NEON formula rounds down with a shift and the fixed one below truncates with a
          // division. These differ only for negative values, which the clamp turns into 0, so the
          // factors are what sets the two results apart: 9535 against 9576 for luma.
          const int yv = (Y - 16) * 9535, u = U - 128, v = V - 128;
          want[0] = std::clamp((yv + v * 13074) >> 13, 0, 255);
          want[1] = std::clamp((yv - u * 3211 - v * 6660) >> 13, 0, 255);
          want[2] = std::clamp((yv + u * 16523) >> 13, 0, 255);
        } else {
          const int t = Y * 9576 - 16 * 9576;
          want[0] = std::clamp((t + 13123 * (V - 128)) / 8192, 0, 255);
          want[1] = std::clamp((t - 6686 * (V - 128) - 3218 * (U - 128)) / 8192, 0, 255);
          want[2] = std::clamp((t + 16591 * (U - 128)) / 8192, 0, 255);
        }
        ASSERT_EQ(px[2], want[0]);
        ASSERT_EQ(px[1], want[1]);
        ASSERT_EQ(px[0], want[2]);
        // The pixel is stored blue first, hence the reversed index; the exact values come in the
        // order red, green, blue.
        for (int i = 0; i < 3; ++i) worst = std::max(worst, std::abs(int(px[2 - i]) - int(exact[i])));
      }
    EXPECT_LE(worst, 2) << cpu;
  }
}

// ffmpeg resamples 4:2:0 chroma vertically on its way to 4:2:2, where the
// UYVY kernels repeat each chroma row: the 4:2:0 comparison takes a picture
// whose chroma rows are all alike (no filter can tell them apart), the 4:2:2
// and NV12 ones the whole pattern.
TEST_F(YuvConvFfmpeg, UyvyAndNv12EqualFfmpeg) {
  std::vector<uint8_t> yuv = pattern();
  // Copies the first chroma row over all the others in U and then in V.
  for (size_t base : {size_t(W * H), size_t(W * H * 5 / 4)})
    for (int r = 1; r < H / 2; ++r) std::memcpy(&yuv[base + size_t(r * W / 2)], &yuv[base], W / 2);
  {
    const std::string path = (tmp / "in.yuv").string();
    // Puts the flattened picture in place of in.yuv, so that repack gives ffmpeg the same samples
    // the converter gets.
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(yuv.data(), 1, yuv.size(), f);
    std::fclose(f);
  }
  Picture flat = asI420(yuv);
  const YuvImageFormat in = image(YUVFMT_I420, W, H, W);
  // Has to stay between the rewriting above and the later pattern() call, which restores the
  // unflattened file.
  const std::vector<uint8_t> uyvy = repack("uyvy422");
  const YuvImageFormat out_uyvy = image(0, W, H, 2 * W, C("UYVY"));
  // The fast kernel (NEON set-up), the plain set-up (generic) and the generic kernel.
  for (uint32_t cpu : {uint32_t(CPU_FEATURE_NEON), 0u}) {
    Converter c(cpu);
    ASSERT_EQ(c.configure(out_uyvy, in), 0);
    c.fullSizes();
    auto [special, generic] = specialAndGeneric(c, out_uyvy, flat);
    EXPECT_EQ(special.plane[0], uyvy) << cpu;
    EXPECT_EQ(generic.plane[0], uyvy) << cpu;
  }
  // 4:2:2 planar to UYVY, the whole pattern.
  const std::vector<uint8_t> yuv422 =
      ffmpeg("-f lavfi -i testsrc2=size=" + std::to_string(W) + "x" + std::to_string(H) +
                 ":rate=1 -frames:v 1 -pix_fmt yuv422p",
             "in422.yuv");
  ASSERT_EQ(yuv422.size(), size_t(W * H * 2));
  const std::vector<uint8_t> uyvy422 =
      ffmpeg("-f rawvideo -pix_fmt yuv422p -s " + std::to_string(W) + "x" + std::to_string(H) + " -i " +
                 (tmp / "in422.yuv").string() + " -pix_fmt uyvy422",
             "out422.uyvy");
  Picture p422;
  p422.plane[0].assign(yuv422.begin(), yuv422.begin() + W * H);
  p422.plane[1].assign(yuv422.begin() + W * H, yuv422.begin() + W * H * 3 / 2);
  p422.plane[2].assign(yuv422.begin() + W * H * 3 / 2, yuv422.end());
  // In 4:2:2 each row has chroma of its own, so no vertical filter is involved and the real
  // pattern can be compared byte for byte.
  for (uint32_t cpu : {uint32_t(CPU_FEATURE_NEON), 0u}) {
    Converter c(cpu);
    ASSERT_EQ(c.configure(out_uyvy, image(YUVFMT_YV16, W, H, W)), 0);
    if (cpu) {
      EXPECT_EQ(c.unit().kernel, yuvconv_yv16_to_uyvy);
    }
    c.fullSizes();
    auto [special, generic] = specialAndGeneric(c, out_uyvy, p422);
    EXPECT_EQ(special.plane[0], uyvy422) << cpu;
    EXPECT_EQ(generic.plane[0], uyvy422) << cpu;
  }
  // NV12 from the whole 4:2:0 pattern.
  const std::vector<uint8_t> full = pattern();
  Picture src = asI420(full);
  const std::vector<uint8_t> nv12 = repack("nv12");
  const YuvImageFormat out_nv12 = image(0, W, H, W, C("NV12"));
  Converter c;
  ASSERT_EQ(c.configure(out_nv12, in), 0);
  EXPECT_EQ(c.unit().kernel, yuvconv_yuv420_to_semiplanar);
  c.fullSizes();
  auto [special, generic] = specialAndGeneric(c, out_nv12, src);
  EXPECT_EQ(special.plane[0], nv12);
  EXPECT_EQ(generic.plane[0], nv12);
}

// The session's road: our decoder's pictures of a --no-deblock stream, its
// output-format record as the input format, 24-bit RGB out, the picture
// flags of each picture, every pixel by the integer formula of its planes.
TEST(YuvConvDecoded, DecoderPicturesToRgb24) {
  const std::vector<uint8_t> bytes = h264test::stream("cavlc_intra");
  ASSERT_FALSE(bytes.empty());
  H264Decoder dec{};
  ASSERT_EQ(h264d_open(&dec, 0, &ScreenH264_allocator, 0, nullptr, nullptr), H264D_OK);
  YuvConverter* conv = yuvconv_create(0, &ScreenH264_allocator);
  ASSERT_NE(conv, nullptr);
  int pictures = 0;
  // One decode call, followed by the conversion of the picture if one came out. It returns the
  // decoder's result so the loops below can tell when nothing more follows. The checks inside are
  // EXPECTs, because ASSERT cannot be used in a lambda that returns a value.
  auto step = [&](const uint8_t* data, uint32_t len) {
    H264DecOutPicture pic{};
    H264DecPictureInfo info{};
    const int32_t rc = h264d_decode(&dec, data, len, nullptr, &pic, nullptr, &info, H264D_DECODE_AU_END);
    if (rc != H264D_OK || !pic.luma) return rc;
    H264DecOutputFormat f{};
    // The format is asked for and the converter configured again with every picture, so a change
    // within the stream would be followed.
    h264d_get_output_format(&dec, &f);
    const YuvImageFormat in = yuvconv_image_format(f), out = rgb24(f.width, f.height);
    YuvConvOptions o = options(YUVCONV_OPT_FIELDS);
    EXPECT_EQ(yuvconv_configure(conv, &out, &in, &o, nullptr), 0);
    EXPECT_EQ(conv->unit[0].kernel, yuvconv_generic_kernel);
    YuvConvRect a{0, 0, f.width, f.height}, b{0, 0, f.width, f.height};
    yuvconv_set_sizes(conv, &a, &b);
    yuvconv_set_picture_flags(conv, info.flags);
    Picture dst = allocate(out);
    // The source planes are the decoder's own memory and not a copy, so the picture is converted
    // and checked before the next decode call.
    YuvConvPlanes d = dst.planes(), s{{pic.luma, pic.cb, pic.cr}};
    EXPECT_EQ(yuvconv_convert(conv, &d, &s, nullptr, -1, -1), 0);
    // The table is indexed by 2 for full range plus 1 for BT.709.
    const int16_t* m = yuvconv_matrix_table[(f.format_flags & YUVFMT_FULL_RANGE ? 2 : 0) + (f.format_flags & YUVFMT_BT709 ? 1 : 0)];
    int mismatches = 0;
    for (int r = 0; r < a.height; ++r)
      for (int x = 0; x < a.width; ++x) {
        int want[3];
        // The decoder's chroma rows are a full luma pitch apart, so the same pitch serves all
        // three planes.
        integerRgb(pic.luma[r * f.pitch + x], pic.cb[(r / 2) * f.pitch + x / 2], pic.cr[(r / 2) * f.pitch + x / 2], m,
                   want);
        const uint8_t* px = &dst.plane[0][size_t(r * out.pitch + 3 * x)];
        mismatches += px[2] != want[0] || px[1] != want[1] || px[0] != want[2];
      }
    EXPECT_EQ(mismatches, 0) << pictures;
    ++pictures;
    return rc;
  };
  // The whole stream goes in with one call. Calls without data then work through what is still
  // buffered, until in_read reaches in_end, and after that the last loop drains pictures held back
  // until the decoder returns something other than H264D_OK.
  step(bytes.data(), uint32_t(bytes.size()));
  while (dec.in_read < dec.in_end) step(nullptr, 0);
  while (step(nullptr, 0) == H264D_OK) {
  }
  // Without this, a decoder that gave no pictures at all would pass, as the checks sit inside
  // step.
  EXPECT_GT(pictures, 0);
  yuvconv_destroy(conv);
  h264d_close(&dec);
}

}  // namespace
