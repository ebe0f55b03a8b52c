#include "platform/camera_device.h"

#include <gtest/gtest.h>

#include <fstream>

#include "platform/host_prefs.h"
#include "support/temp_dir.h"

namespace platform {
namespace {

void writeBytes(const std::filesystem::path& p, const std::vector<uint8_t>& bytes) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), long(bytes.size()));
}

std::vector<uint8_t> picture(int width) {
  Image image(width, 4);
  return image.encodePng();
}

class CameraDeviceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    HostPrefs::standard().setString(CameraDevice::kFolderKey, dir.path().string());
    CameraDevice::rewind();
  }
  void TearDown() override { HostPrefs::standard().remove(CameraDevice::kFolderKey); }
  testsupport::TempDir dir;
};

// Each camera's pictures in name order and round again, its movies apart;
// a camera without files is not there, a file that is no picture is
// refused with why, and files of other kinds are not the camera's.
TEST_F(CameraDeviceTest, PicturesInNameOrderMoviesApartAndBadFiles) {
  writeBytes(dir / "rear" / "b.png", picture(2));
  writeBytes(dir / "rear" / "a.PNG", picture(1));
  writeBytes(dir / "rear" / "notes.txt", {'x'});
  writeBytes(dir / "rear" / "clip.mp4", {0, 0, 0, 8, 'f', 't', 'y', 'p'});
  EXPECT_TRUE(CameraDevice::available(CameraPosition::Rear));
  EXPECT_FALSE(CameraDevice::available(CameraPosition::Front));
  std::vector<int> widths;
  for (int i = 0; i < 3; ++i) {
    auto shot = CameraDevice::takePicture(CameraPosition::Rear);
    ASSERT_TRUE(shot);
    widths.push_back(shot->image->width);
    EXPECT_TRUE(shot->exif.empty()) << "a PNG carries none";
  }
  EXPECT_EQ(widths, (std::vector<int>{1, 2, 1}));
  EXPECT_EQ(CameraDevice::recordMovie(CameraPosition::Rear), dir / "rear" / "clip.mp4");
  EXPECT_FALSE(CameraDevice::recordMovie(CameraPosition::Front));
  std::string why;
  EXPECT_FALSE(CameraDevice::takePicture(CameraPosition::Front, &why));
  EXPECT_EQ(why, "the camera has no picture");

  writeBytes(dir / "front" / "broken.jpg", {0xFF, 0xD8, 0xFF});
  EXPECT_TRUE(CameraDevice::available(CameraPosition::Front));
  why.clear();
  EXPECT_FALSE(CameraDevice::takePicture(CameraPosition::Front, &why));
  EXPECT_FALSE(why.empty());
  HostPrefs::standard().remove(CameraDevice::kFolderKey);
  EXPECT_FALSE(CameraDevice::available(CameraPosition::Rear)) << "no folder, no camera";
}

// The EXIF segment found among a JPEG's segments and put back first; what
// is no JPEG, a segment past the end, or an APP1 of another kind gives none.
TEST(CameraExif, SegmentsFoundAndPutBack) {
  const std::vector<uint8_t> exif = {'E', 'x', 'i', 'f', 0, 0, 'M', 'M', 0, 42, 0, 0, 0, 8};
  auto segment = [](uint8_t marker, const std::vector<uint8_t>& body) {
    std::vector<uint8_t> s = {0xFF, marker, uint8_t((body.size() + 2) >> 8), uint8_t(body.size() + 2)};
    s.insert(s.end(), body.begin(), body.end());
    return s;
  };
  auto cat = [](std::initializer_list<std::vector<uint8_t>> parts) {
    std::vector<uint8_t> out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
  };
  const std::vector<uint8_t> soi = {0xFF, 0xD8}, sos = {0xFF, 0xDA, 0, 2, 1, 2, 3};
  struct Case {
    const char* name;
    std::vector<uint8_t> file;
    bool found;
  } cases[] = {
      {"after a JFIF segment", cat({soi, segment(0xE0, {'J', 'F', 'I', 'F', 0}), segment(0xE1, exif), sos}), true},
      {"an XMP APP1 only", cat({soi, segment(0xE1, {'h', 't', 't', 'p'}), sos}), false},
      {"past the start of scan", cat({soi, sos, segment(0xE1, exif)}), false},
      {"a length past the end", cat({soi, {0xFF, 0xE1, 0x40, 0}, exif}), false},
      {"no JPEG", cat({{0x89, 'P', 'N', 'G'}, segment(0xE1, exif)}), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(jpegExifBlock(c.file), c.found ? exif : std::vector<uint8_t>{});
  }
  std::vector<uint8_t> plain = cat({soi, sos});
  std::vector<uint8_t> tagged = jpegWithExif(plain, exif);
  EXPECT_EQ(tagged, cat({soi, segment(0xE1, exif), sos}));
  EXPECT_EQ(jpegExifBlock(tagged), exif);
  EXPECT_EQ(jpegWithExif(plain, {}), plain);
  EXPECT_EQ(jpegWithExif(plain, std::vector<uint8_t>(0x10000, 1)), plain) << "too long for a segment";
  // A block libexif cannot make sense of gives no values.
  EXPECT_TRUE(readExifValues({'E', 'x', 'i', 'f', 0, 0, 1, 2, 3}).values.empty());
}

}  // namespace
}  // namespace platform
