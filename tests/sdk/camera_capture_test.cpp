// The camera and capture screens on a shown session screen: pictures kept
// under Documents by id, captures with their thumbnails and metadata, and
// a movie made by ffmpeg at test time, each reported to the host.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "platform/camera_device.h"
#include "platform/host_paths.h"
#include "platform/host_prefs.h"
#include "platform/image.h"
#include "platform/movie_boxes.h"
#include "platform/ui/media_views.h"
#include "platform/ui/controls.h"
#include "sdk/device_requests.h"
#include "sdk/screen/device/camera_screens.h"
#include "sdk/screen/device/device_answerers.h"
#include "sdk/screen/session_device_requests.h"
#include "shown_screen.h"
#include "support/peer.h"
#include "support/pki.h"
#include "base/gcc_false_positive.h"

namespace {

using platform::UserInterfaceIdiom;
using shown_screen::events;
namespace fs = std::filesystem;

std::string hex(uint32_t v) {
  char b[16];
  std::snprintf(b, sizeof b, "0x%x", v);
  return b;
}
std::string text(const char* s) { return s ? s : "-"; }

// A 640 x 480 picture with a gradient, so that scaling shows.
std::shared_ptr<platform::Image> picture() {
  auto image = std::make_shared<platform::Image>(640, 480);
  for (int y = 0; y < 480; ++y)
    for (int x = 0; x < 640; ++x) {
      uint8_t* p = &image->rgba[(size_t(y) * 640 + size_t(x)) * 4];
      p[0] = uint8_t(x / 3), p[1] = uint8_t(y / 2), p[2] = 90, p[3] = 255;
    }
  return image;
}

class CameraCapture : public shown_screen::ShownScreenTest {
 protected:
  void SetUp() override {
    ShownScreenTest::SetUp();
    MobileDevice_setUi(&device_ui::DeviceUi::shared());
    platform::DeviceEnvironment::current().setCameraAvailable(true);
    MPVCSenders& m = MPVC_senders();
    m.cameraPictureTaken = [](uint32_t r, uint32_t id, uint16_t f, uint32_t size, const char* path) {
      events().push_back("taken " + hex(r) + " " + std::to_string(id) + " " + std::to_string(f) + " " +
                         std::to_string(size) + " " + text(path));
    };
    m.cameraPictureRemoved = [](uint32_t r, uint32_t id) {
      events().push_back("removed " + hex(r) + " " + std::to_string(id));
    };
    m.pictureCaptured = [](uint32_t r, uint64_t id, uint32_t size, uint16_t q, uint16_t cam, uint32_t w, uint32_t h,
                           const char* pic, const char* thumb, const char* meta) {
      events().push_back("captured " + hex(r) + " " + std::to_string(id) + " " + std::to_string(size) + " q" +
                         std::to_string(q) + " cam" + std::to_string(cam) + " " + std::to_string(w) + "x" +
                         std::to_string(h) + " " + text(pic) + " " + text(thumb) + " " + text(meta));
    };
    m.videoCaptured = [](uint32_t r, uint64_t id, uint32_t size, uint16_t q, uint16_t cam, uint32_t w, uint32_t h,
                         uint32_t secs, const char* path) {
      events().push_back("video " + hex(r) + " " + std::to_string(id) + " " + std::to_string(size) + " q" +
                         std::to_string(q) + " cam" + std::to_string(cam) + " " + std::to_string(w) + "x" +
                         std::to_string(h) + " " + std::to_string(secs) + "s " + text(path));
    };
  }
  void TearDown() override {
    MobileDevice_setUi(nullptr);
    platform::DeviceEnvironment::current().setCameraAvailable(false);
    platform::DeviceEnvironment::current().setFrontCameraAvailable(false);
    ShownScreenTest::TearDown();
  }
  SessionViewController& shown() {
    SessionViewController& s = screen(UserInterfaceIdiom::Pad, 1);
    host_->window->addSubview(s.viewPtr());
    host_->window->layoutPass();
    fs::create_directories(platform::HostPaths::documents());
    events().clear();
    return s;
  }
  void run() {
    for (int i = 0; i < 4; ++i) platform::MainLoop::main().runPending();
  }
  platform::ui::ImagePickerController& picker(SessionViewController& s) {
    return *s.deviceRequests().imagePickerController;
  }
};

TEST_F(CameraCapture, PictureSevenAsPngIsFoundAndRemoved) {
  SessionViewController& s = shown();
  fs::path file = platform::HostPaths::documents() / "7.PNG";
  showDeviceCamera(7, 2);
  run();
  ASSERT_TRUE(s.deviceRequests().imagePickerController);
  picker(s).takePicture(picture());
  run();
  ASSERT_TRUE(fs::exists(file));
  uint32_t size = uint32_t(fs::file_size(file));
  EXPECT_EQ(events(), std::vector<std::string>{"taken 0x20000 7 2 " + std::to_string(size) + " " + file.string()});
  auto decoded = platform::Image::load(file);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->width, 640);
  std::ifstream in(file, std::ios::binary);
  char magic[4] = {};
  in.read(magic, 4);
  EXPECT_EQ(std::string(magic + 1, 3), "PNG");

  char name[100] = {};
  EXPECT_EQ(getPictureFilename(7, name, sizeof name), 0x20000u);
  EXPECT_EQ(std::string(name), file.string());
  int16_t state = 0;
  int32_t bytes = 0;
  EXPECT_EQ(GetPictureState(7, &state, &bytes), 0x20000u);
  EXPECT_EQ(state, 1);
  EXPECT_EQ(uint32_t(bytes), size);
  events().clear();
  RemoveCapturedPicture(7);
  RemoveCapturedPicture(7);
  EXPECT_EQ(events(), (std::vector<std::string>{"removed 0x0 7", "removed 0x20007 7"}));
  EXPECT_FALSE(fs::exists(file));
  EXPECT_EQ(getPictureFilename(7, name, sizeof name), 0x20009u);
  EXPECT_EQ(GetPictureState(7, &state, &bytes), 0x20009u);

  // JPEG by name, whatever its case; a cancelled picture.
  events().clear();
  showDeviceCamera(8, 1);
  run();
  picker(s).takePicture(picture());
  run();
  EXPECT_TRUE(fs::exists(platform::HostPaths::documents() / "8.JPEG"));
  EXPECT_EQ(events().size(), 1u);
  EXPECT_EQ(events()[0].rfind("taken 0x20000 8 1 ", 0), 0u) << events()[0];
  events().clear();
  showDeviceCamera(9, 1);
  run();
  picker(s).cancel();
  run();
  EXPECT_EQ(events(), std::vector<std::string>{"taken 0x20006 9 0 0 -"});
}

TEST_F(CameraCapture, CapturedPicturesThumbnailsAndMetadata) {
  SessionViewController& s = shown();
  fs::path docs = platform::HostPaths::documents();
  struct Case {
    const char* name;
    uint64_t id;
    int16_t quality, encoding;
    int32_t width, height;
    int16_t thumbType, thumbWidth, thumbHeight;
    int reportedQuality, pictureWidth, pictureHeight, thumbW, thumbH;
    const char* ext;
  } cases[] = {
      {"1a2b.png with a 64 x 48 thumbnail, quality 95", 0x1A2B, 95, 2, 0, 0, 5, 64, 48, 100, 640, 480, 64, 48, "png"},
      {"quality 0, scaled, no thumbnail", 0x10, 0, 2, 320, 320, 0, 0, 0, 100, 426, 320, 0, 0, "png"},
      {"a JPEG at 50 with a square thumbnail", 0xABC, 50, 1, 0, 0, 2, 0, 0, 50, 640, 480, 133, 100, "jpeg"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    events().clear();
    CapturePictureRequestZtbV2(c.id, c.quality, c.encoding, 0, c.width, c.height, c.thumbType, c.thumbWidth,
                               c.thumbHeight);
    run();
    ASSERT_TRUE(s.deviceRequests().imagePickerController);
    picker(s).takePicture(picture());
    run();
    char idText[24];
    std::snprintf(idText, sizeof idText, "%llx", static_cast<unsigned long long>(c.id));
    std::string id = idText;
    fs::path pic = docs / (id + "." + c.ext), thumb = docs / (id + "_thumbnail." + c.ext),
             meta = docs / (id + "_metadata.txt");
    ASSERT_TRUE(fs::exists(pic));
    uint32_t size = uint32_t(fs::file_size(pic));
    std::string hostThumb = c.thumbType ? "/ztb/storage/" + id + "_thumbnail." + c.ext : "-";
    EXPECT_EQ(events(), std::vector<std::string>{"captured 0x140000 " + std::to_string(c.id) + " " +
                                                 std::to_string(size) + " q" + std::to_string(c.reportedQuality) +
                                                 " cam0 " + std::to_string(c.pictureWidth) + "x" +
                                                 std::to_string(c.pictureHeight) + " /ztb/storage/" + id + "." +
                                                 c.ext + " " + hostThumb + " /ztb/storage/" + id + "_metadata.txt"});
    auto decoded = platform::Image::load(pic);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->width, c.pictureWidth);
    EXPECT_EQ(decoded->height, c.pictureHeight);
    EXPECT_EQ(fs::exists(thumb), c.thumbType != 0);
    uint32_t thumbSize = 0;
    if (c.thumbType) {
      auto t = platform::Image::load(thumb);
      ASSERT_TRUE(t);
      EXPECT_EQ(t->width, c.thumbW);
      EXPECT_EQ(t->height, c.thumbH);
      thumbSize = uint32_t(fs::file_size(thumb));
    }
    std::ifstream in(meta, std::ios::binary);
    std::stringstream got;
    got << in.rdbuf();
    std::string ext = c.ext;
    EXPECT_EQ(got.str(), "File name       : " + id + "." + ext + "\r\nFile size       : " + std::to_string(size) +
                             " Bytes\r\nMIME type       : image/" + ext + "\r\nImage size      : " +
                             std::to_string(c.pictureWidth) + " x " + std::to_string(c.pictureHeight) +
                             "\r\nCamera make     : (null)\r\nCamera model    : (null)\r\nImage timestamp : "
                             "(null)\r\nExposure time   : (null)\r\nAperture        : (null)\r\nFocal length    : "
                             "(null) mm (35 mm equivalent: (null) mm)\r\nFlash           : (null)\r\nThumbnail       : "
                             "image/" + ext + " " + std::to_string(thumbSize) + " Bytes\r\n");
    // The capture's own files go with its removal.
    CaptureRemoveRequest(c.id);
    run();
    EXPECT_FALSE(fs::exists(pic));
    EXPECT_FALSE(fs::exists(meta));
  }
  events().clear();
  CapturePictureRequestZtbV2(5, 50, 1, 0, 0, 0, 0, 0, 0);
  run();
  picker(s).cancel();
  run();
  EXPECT_EQ(events(), std::vector<std::string>{"captured 0x140006 5 0 q0 cam0 0x0 - - -"});
}

// The rear camera's picture, written with EXIF by exiftool: the screen's
// shutter takes it, the JPEG capture keeps its EXIF, and each metadata line
// says what exiftool reads from the capture. The front camera has nothing,
// so a request for it is dropped.
TEST_F(CameraCapture, TheCamerasPictureKeepsItsExifAsExiftoolReadsIt) {
  PORTIVO_REQUIRE_PROGRAM("exiftool");
  platform::DeviceEnvironment::current().setCameraAvailable(false);
  SessionViewController& s = shown();
  fs::path folder = platform::HostPaths::temporary() / "camera";
  fs::create_directories(folder / "rear");
  fs::path shot = folder / "rear" / "a.jpg";
  {
    auto jpeg = picture()->encodeJpeg(90);
    std::ofstream(shot, std::ios::binary).write(reinterpret_cast<const char*>(jpeg.data()), long(jpeg.size()));
  }
  std::string out;
  ASSERT_EQ(testsupport::runCommand("exiftool -q -overwrite_original -Make=Maker -Model='Model 7' "
                                    "'-DateTimeOriginal=2026:12:20 03:04:05' -ExposureTime=1/125 -ApertureValue=2.8 "
                                    "-FocalLength=4.15 -FocalLengthIn35mmFormat=29 '-ExifIFD:Flash#=16' -ISO=125 "
                                    "-ExifImageWidth=640 -ExifImageHeight=480 " + shot.string(), &out),
            0)
      << out;
  platform::HostPrefs::standard().setString(platform::CameraDevice::kFolderKey, folder.string());
  platform::CameraDevice::rewind();
  EXPECT_TRUE(platform::DeviceEnvironment::current().cameraAvailable());
  EXPECT_FALSE(platform::DeviceEnvironment::current().frontCameraAvailable());

  CapturePictureRequestZtbV2(0x1a2c, 80, 2, 1, 0, 0, 0, 0, 0);
  run();
  EXPECT_FALSE(s.deviceRequests().imagePickerController) << "no front camera";
  CapturePictureRequestZtbV2(0x1a2c, 80, 1, 0, 0, 0, 0, 0, 0);
  run();
  ASSERT_TRUE(s.deviceRequests().imagePickerController);
  // The camera screen's shutter, pressed as a person would (the screen is
  // not shown on this test's window; the drive on the road taps it there).
  platform::ui::Button* shutter = nullptr;
  for (const auto& v : picker(s).view().subviews())
    if (auto* b = dynamic_cast<platform::ui::Button*>(v.get()); b && b->currentTitle() == "Take Picture") shutter = b;
  ASSERT_NE(shutter, nullptr);
  shutter->sendActions(platform::ui::kEventTouchUpInside);
  run();
  // The picker gone, the session's own end is no longer held off.
  EXPECT_FALSE(s.keepSessionActiveOnViewDisappear);
  fs::path captured = platform::HostPaths::documents() / "1a2c.jpeg";
  ASSERT_TRUE(fs::exists(captured));
  std::ifstream in(platform::HostPaths::documents() / "1a2c_metadata.txt", std::ios::binary);
  std::stringstream got;
  got << in.rdbuf();
  std::map<std::string, std::string> lines;
  std::string line;
  while (std::getline(got, line)) {
    ASSERT_FALSE(line.empty());
    ASSERT_EQ(line.back(), '\r');
    line.pop_back();
    auto colon = line.find(" : ");
    ASSERT_NE(colon, std::string::npos) << line;
    std::string key = line.substr(0, colon);
    while (!key.empty() && key.back() == ' ') key.pop_back();
    lines[key] = line.substr(colon + 3);
  }
  auto exiftool = [&](const std::string& tag) {
    std::string v;
    EXPECT_EQ(testsupport::runCommand("exiftool -n -s3 -" + tag + " " + captured.string(), &v), 0) << tag;
    while (!v.empty() && (v.back() == '\n' || v.back() == '\r')) v.pop_back();
    return v;
  };
  EXPECT_EQ(lines["Camera make"], exiftool("Make"));
  EXPECT_EQ(lines["Camera model"], exiftool("Model"));
  EXPECT_EQ(lines["Image timestamp"], exiftool("DateTimeOriginal"));
  EXPECT_EQ(lines["Exposure time"], exiftool("ExposureTime"));
  EXPECT_EQ(lines["Focal length"], exiftool("FocalLength") + " mm (35 mm equivalent: " +
                                       exiftool("FocalLengthIn35mmFormat") + " mm)");
  EXPECT_EQ(lines["Flash"], exiftool("Flash"));
  EXPECT_EQ(lines["ISO speed"], exiftool("ISO"));
  EXPECT_EQ(lines["Image size"], exiftool("ExifImageWidth") + " x " + exiftool("ExifImageHeight"));
  // The APEX value as stored; exiftool gives the f-number it stands for.
  double apex = std::stod(lines["Aperture"]);
  EXPECT_NEAR(std::pow(2.0, apex / 2), std::stod(exiftool("ApertureValue")), 1e-6);
  EXPECT_EQ(lines["Camera make"], "Maker");
  EXPECT_EQ(lines["Exposure time"], "0.008");
  platform::HostPrefs::standard().remove(platform::CameraDevice::kFolderKey);
}

TEST_F(CameraCapture, AMovieOfTwoPointNineSecondsReportsTwo) {
  PORTIVO_REQUIRE_PROGRAM("ffmpeg");
  PORTIVO_REQUIRE_PROGRAM("ffprobe");
  SessionViewController& s = shown();
  fs::path movie = platform::HostPaths::temporary() / "clip.mp4";
  fs::create_directories(movie.parent_path());
  std::string out;
  ASSERT_EQ(testsupport::runCommand("ffmpeg -v error -f lavfi -i testsrc=size=320x240:rate=10 -t 2.9 -c:v mpeg4 -y " +
                                        movie.string(), &out),
            0)
      << out;
  ASSERT_EQ(testsupport::runCommand("ffprobe -v error -select_streams v:0 -show_entries stream=width,height -of csv=p=0 " +
                                        movie.string(), &out),
            0);
  std::string probed = out.substr(0, out.find_first_of("\r\n"));
  CaptureVideoRequest(0x2C, 60, 0, 0, 0, 0, 5);
  run();
  ASSERT_TRUE(s.deviceRequests().imagePickerController);
  picker(s).takeMovie("file://" + movie.string());
  run();
  fs::path stored = platform::HostPaths::documents() / "2c.mp4";
  ASSERT_TRUE(fs::exists(stored));
  EXPECT_EQ(fs::file_size(stored), fs::file_size(movie));
  std::string size = probed;
  size[size.find(',')] = 'x';
  EXPECT_EQ(events(), std::vector<std::string>{"video 0x140000 44 " + std::to_string(fs::file_size(movie)) +
                                               " q0 cam0 " + size + " 2s /ztb/storage/2c.mp4"});
  auto facts = platform::readMovieFile(stored);
  ASSERT_TRUE(facts);
  EXPECT_EQ(facts->seconds(), 2u);
}

PORTIVO_GCC_STRING_FALSE_POSITIVE_BEGIN
TEST_F(CameraCapture, MovieBoxesOfBothVersionsAndBadOnes) {
  auto box = [](const char* type, std::vector<uint8_t> body) {
    std::vector<uint8_t> b = {0, 0, 0, 0, uint8_t(type[0]), uint8_t(type[1]), uint8_t(type[2]), uint8_t(type[3])};
    b.insert(b.end(), body.begin(), body.end());
    uint32_t n = uint32_t(b.size());
    b[0] = uint8_t(n >> 24), b[1] = uint8_t(n >> 16), b[2] = uint8_t(n >> 8), b[3] = uint8_t(n);
    return b;
  };
  auto be32 = [](uint32_t v) { return std::vector<uint8_t>{uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)}; };
  auto cat = [](std::initializer_list<std::vector<uint8_t>> parts) {
    std::vector<uint8_t> out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
  };
  std::vector<uint8_t> mvhd0 = cat({{0, 0, 0, 0}, be32(0), be32(0), be32(600), be32(1799), std::vector<uint8_t>(80, 0)});
  std::vector<uint8_t> tkhd0 = cat({{0, 0, 0, 3}, std::vector<uint8_t>(72, 0), be32(320u << 16), be32(240u << 16)});
  std::vector<uint8_t> good = cat({box("ftyp", {'i', 's', 'o', 'm'}), box("moov", cat({box("mvhd", mvhd0), box("trak", box("tkhd", tkhd0))}))});
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    bool ok;
    uint64_t seconds;
    uint32_t width;
  } cases[] = {
      {"version 0", good, true, 2, 320},
      {"no movie box", box("ftyp", {1, 2, 3, 4}), false, 0, 0},
      {"a movie header cut short", box("moov", box("mvhd", {0, 0, 0, 0, 1})), false, 0, 0},
      {"a child past its parent", cat({{0, 0, 0, 20, 'm', 'o', 'o', 'v'}, {0, 0, 0, 99, 'm', 'v', 'h', 'd'}, {0, 0, 0, 0}}), false, 0, 0},
      {"no time scale", box("moov", box("mvhd", cat({{0, 0, 0, 0}, be32(0), be32(0), be32(0), be32(5)}))), true, 0, 0},
      {"empty", {}, false, 0, 0},
  };
  for (const Case& c : cases) {
    std::string error;
    auto facts = platform::readMovieBoxes(c.bytes, &error);
    ASSERT_EQ(facts.has_value(), c.ok) << c.name << " " << error;
    if (!facts) {
      EXPECT_FALSE(error.empty()) << c.name;
      continue;
    }
    EXPECT_EQ(facts->seconds(), c.seconds) << c.name;
    EXPECT_EQ(facts->width, c.width) << c.name;
  }
}
PORTIVO_GCC_STRING_FALSE_POSITIVE_END

}  // namespace
