// The built application against the test host's "mobile-device" scenario:
// the mobile-device channel's bind, device facts, orientations, phone and
// text requests without a number, the event filter and a combo box, every
// answer checked by the host byte for byte; the screen as shown at the end
// carries the combo box. Then drives in the session of the launch file, on
// a tablet and on a phone.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>

#include "mpvc_host.h"
#include "platform/image.h"
#include "road_checks.h"
#include "support/gpsd_replay.h"
#include "support/peer.h"
#include "support/source_dir.h"
#include "support/temp_dir.h"
#include "testhost_lib.h"

namespace {

std::vector<std::string> runApp(const std::string& args, int* status) {
  std::string cmd = std::string(PORTIVO_APP_BINARY) + " " + args + " 2>/dev/null";
  FILE* p = popen(cmd.c_str(), "r");
  std::vector<std::string> lines;
  char buf[2048];
  while (p && fgets(buf, sizeof buf, p)) {
    std::string l = buf;
    if (!l.empty() && l.back() == '\n') l.pop_back();
    lines.push_back(l);
  }
  int rc = p ? pclose(p) : -1;
  *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  return lines;
}

// NMEA with its checksum.
std::string nmea(const std::string& body) {
  uint8_t sum = 0;
  for (char c : body) sum ^= uint8_t(c);
  char tail[8];
  std::snprintf(tail, sizeof tail, "*%02X\r\n", sum);
  return "$" + body + tail;
}

std::string launchFile(uint16_t port) {
  return "[ApplicationServers]\r\nDesktop=\r\n\r\n[Desktop]\r\nAddress=127.0.0.1:" + std::to_string(port) +
         "\r\nDesiredColor=8\r\nTransportDriver=TCP/IP\r\nWinStationDriver=RXP 3.0\r\n\r\n"
         "[RIVorovu]\r\nScreenPercent=100\r\nDesiredHRES=1024\r\nDesiredVRES=768\r\n";
}

TEST(DeviceRoad, TheMobileDeviceChannelAnswersTheHost) {
  testsupport::TempDir dir;
  testhost::TestHost host;
  ASSERT_TRUE(host.listen()) << host.error();
  bool played = false;
  std::thread peer([&] {
    testhost::HostOptions o;
    o.timeoutMs = 30000;
    played = host.accept(o) && testhost::mpvc::PlayMobileDevice(host, o, false);
  });
  auto file = dir.write("desktop.rxp", launchFile(host.port()));
  auto screen = dir / "screen.png";
  int status = -1;
  auto lines = runApp(file.string() + " --screen " + screen.string(), &status);
  peer.join();
  std::string log, out;
  for (const auto& l : host.log()) log += l + "\n";
  for (const auto& l : lines) out += l + "\n";
  EXPECT_TRUE(played) << host.error() << "\n" << log << out;
  for (const char* step : {"bind response (a tablet's blocks 1 and 21) checked", "device string 3 checked",
                           "device string 5 (the MAC address is not shared) checked", "device flag 4115 on a tablet checked",
                           "supported orientations checked", "phone call without a number checked",
                           "text message without a number checked", "event filter checked", "combo box shown checked",
                           "combo box visible checked"})
    EXPECT_NE(log.find(std::string("mobile-device: ") + step), std::string::npos) << step << "\n" << log;
  for (const char* step : {"bind response", "state of type 5", "state of type 12", "location state before permission",
                           "location request without the permission flow"})
    EXPECT_NE(log.find(std::string("sensor: ") + step + " checked"), std::string::npos) << step << "\n" << log;
  EXPECT_EQ(status, 0) << out;
  ASSERT_TRUE(std::filesystem::exists(screen)) << out;
  if (const char* keep = std::getenv("PORTIVO_KEEP_SCREEN")) std::filesystem::copy_file(screen, keep,
      std::filesystem::copy_options::overwrite_existing);
}

// gpsd reports a fix for each of the replay's first sentences, before it has
// learnt where a cycle ends: those carry no height. Waits until one has it,
// so that the session's one location is a whole fix however soon it asks.
bool gpsdHasAWholeFix(uint16_t port) {
  int fd = testsupport::connectToLoopback(port);
  if (fd < 0) return false;
  timeval guard{30, 0};  // a gpsd that never answers is a failure, not a hang
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &guard, sizeof guard);
  const std::string watch = "?WATCH={\"enable\":true,\"json\":true};\n";
  bool whole = false;
  if (::send(fd, watch.data(), watch.size(), MSG_NOSIGNAL) != ssize_t(watch.size())) {
    ::close(fd);
    return false;
  }
  std::string pending;
  char b[4096];
  for (ssize_t n; !whole && (n = ::recv(fd, b, sizeof b, 0)) > 0;) {
    pending.append(b, size_t(n));
    for (size_t nl; !whole && (nl = pending.find('\n')) != std::string::npos; pending.erase(0, nl + 1)) {
      const std::string line = pending.substr(0, nl);
      whole = line.find("\"class\":\"TPV\"") != std::string::npos && line.find("\"mode\":3") != std::string::npos &&
              line.find("\"altMSL\"") != std::string::npos;
    }
  }
  ::close(fd);
  return whole;
}

// The rear camera's one picture, a gradient in JPEG, cut to `keep` of its
// bytes (1: whole).
void writeRearPicture(const testsupport::TempDir& dir, int width, int height, double keep = 1) {
  std::filesystem::create_directories(dir / "camera" / "rear");
  platform::Image picture(width, height);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      uint8_t* p = picture.pixel(x, y);
      p[0] = uint8_t(x * 213 / width), p[1] = uint8_t(y * 240 / height), p[2] = 90, p[3] = 255;
    }
  auto jpeg = picture.encodeJpeg(90);
  jpeg.resize(size_t(double(jpeg.size()) * keep));
  std::ofstream(dir / "camera" / "rear" / "shot.jpg", std::ios::binary)
      .write(reinterpret_cast<const char*>(jpeg.data()), long(jpeg.size()));
}

// The device's preferences, owner-only as the application keeps them.
void writePrefs(const testsupport::TempDir& dir, const nlohmann::json& prefs) {
  std::filesystem::create_directories(dir / "home" / "Library" / "Preferences");
  dir.write("home/Library/Preferences/com.orvane.portivo.json", prefs.dump());
  std::filesystem::permissions(dir / "home" / "Library" / "Preferences" / "com.orvane.portivo.json",
                               std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

// A drive of samples/ in the session of a launch file on the host's
// "mobile-device" scenario, as scripts/run plays it: the host's picker
// answered through the screen, a picture from the camera folder's rear
// camera, and the location after the permission alert's OK, the fix from
// gpsd. The host checks every answer; the drive's pictures show
// the picker, the camera screen and the alert.
struct DrivenRun {
  const char* drive;
  const char* idiomArgs;
  // The session's resolution setting (0: the device's own).
  int resolution;
  std::vector<const char*> hostSteps;
  std::vector<const char*> pictures;
};

void playDriven(const DrivenRun& run) {
  testsupport::TempDir dir;
  testhost::TestHost host;
  ASSERT_TRUE(host.listen()) << host.error();
  auto file = dir.write("desktop.rxp", launchFile(host.port()));

  // The rear camera's one picture, the fix, and the device's answer to the
  // authorization question.
  writeRearPicture(dir, 640, 480);
  // The fix comes from gpsd, which replays it on 127.0.0.1.
  PORTIVO_REQUIRE_PROGRAM("gpsd");
  dir.write("fix.nmea", nmea("GPRMC,120000.00,A,5230.0000,N,01315.0000,E,0.0,0.0,201226,,,A") +
                            nmea("GPGGA,120000.00,5230.0000,N,01315.0000,E,1,08,0.9,34.7,M,0.0,M,,") +
                            nmea("GPGSA,A,3,01,02,03,04,05,06,07,08,,,,,1.5,0.9,1.2"));
  uint16_t gpsPort = testsupport::reservedLoopbackPort();
  testsupport::GpsdReplay gps;
  ASSERT_EQ(gps.start(gpsPort, dir / "fix.nmea"), "");
  ASSERT_TRUE(gpsdHasAWholeFix(gpsPort));
  nlohmann::json prefs = {{"CameraFolder", (dir / "camera").string()},
                          {"LocationGpsd", "127.0.0.1:" + std::to_string(gpsPort)},
                          {"LocationAuthorization", "always"}};
  if (run.resolution) prefs["settings_resolution"] = run.resolution;
  writePrefs(dir, prefs);

  bool played = false;
  std::thread peer([&] {
    testhost::HostOptions o;
    o.timeoutMs = 60000;
    played = host.accept(o) && testhost::mpvc::PlayMobileDevice(host, o, true);
  });
  auto r = apptest::runAppIn(dir, std::string(run.idiomArgs) + "--drive " +
                                      testsupport::sourcePath(std::string("samples/") + run.drive).string() +
                                      " --timeout 150 " + file.string(),
                             true);
  if (!played) {
    int fd = testsupport::connectToLoopback(host.port());
    if (fd >= 0) ::close(fd);
  }
  peer.join();
  std::string log;
  for (const auto& l : host.log()) log += l + "\n";
  EXPECT_TRUE(played) << host.error() << "\n" << log << r.all;
  ASSERT_EQ(r.status, 0) << r.all;
  for (const char* step : run.hostSteps) EXPECT_NE(log.find(step), std::string::npos) << step << "\n" << log;
  for (const char* step : {"sensor: permission granted checked", "sensor: location after permission checked",
                           "mobile-device: picture capture checked"})
    EXPECT_NE(log.find(step), std::string::npos) << step << "\n" << log;
  // The capture is where the host was told, with its thumbnail.
  auto documents = dir / "home" / "Documents";
  EXPECT_TRUE(std::filesystem::exists(documents / "1a2b.png")) << r.all;
  auto thumb = platform::Image::load(documents / "1a2b_thumbnail.png");
  ASSERT_TRUE(thumb);
  EXPECT_EQ(thumb->width, 64);
  EXPECT_EQ(thumb->height, 48);
  for (const char* name : run.pictures) {
    auto shot = platform::Image::load(dir / name);
    ASSERT_TRUE(shot) << name;
    EXPECT_TRUE(apptest::notOneColour(*shot)) << name;
    if (const char* keep = std::getenv("PORTIVO_KEEP_SCREENS"))
      std::filesystem::copy_file(dir / name, std::filesystem::path(keep) / name,
                                 std::filesystem::copy_options::overwrite_existing);
  }
}

TEST(DeviceRoad, TheDriveChoosesTakesAPictureAndGrantsTheLocation) {
  playDriven({"mobile-device.drive",
              "",
              0,
              {"mobile-device: bind response (a tablet's blocks 1 and 21) checked",
               "mobile-device: device flag 4115 on a tablet checked", "mobile-device: combo box shown checked",
               "mobile-device: combo box choice of Blue checked"},
              {"combo-box.png", "camera.png", "permission-alert.png"}});
}

TEST(DeviceRoad, OnAPhoneTheHostsPickerIsThePhonesAndItsDoneKeepsTheChoice) {
  playDriven({"mobile-device-phone.drive",
              "--idiom phone ",
              1,
              {"mobile-device: bind response (a phone's blocks 1, 11 and 21) checked",
               "mobile-device: device flag 4115 on a phone checked", "mobile-device: phone picker shown checked",
               "mobile-device: phone picker choice of Blue checked"},
              {"phone-picker.png", "phone-camera.png", "phone-permission-alert.png"}});
}

// A camera picture that cannot be read (a JPEG cut short): the screen says
// why, the host gets its answers (no picture file; the capture cancelled)
// instead of waiting, and the program ends by itself.
TEST(CameraBadPicture, ATruncatedJpegIsAnsweredAndShownNotLeftWaiting) {
  testsupport::TempDir dir;
  testhost::TestHost host;
  ASSERT_TRUE(host.listen()) << host.error();
  auto file = dir.write("desktop.rxp", launchFile(host.port()));
  writeRearPicture(dir, 320, 240, 0.5);
  writePrefs(dir, {{"CameraFolder", (dir / "camera").string()}});
  auto drive = dir.write("bad-picture.drive",
                         "session 2 60\n"
                         "wait \"Take Picture\" 30\n"
                         "tap \"Take Picture\"\n"
                         "wait \"The picture could not be taken: JPEG: JPEG data is truncated or corrupt.\" 30\n"
                         "snapshot bad-picture.png\n"
                         "alert \"OK\"\n"
                         "wait \"Take Picture\" 30\n"
                         "tap \"Take Picture\"\n"
                         "wait \"Camera\" 30\n"
                         "alert \"OK\"\n"
                         "session 7 60\n");
  bool played = false;
  uint32_t pictureStatus = 0, captureStatus = 0;
  std::thread peer([&] {
    testhost::HostOptions o;
    o.timeoutMs = 60000;
    played = host.accept(o) && testhost::mpvc::PlayBadPicture(host, o, &pictureStatus, &captureStatus);
  });
  auto r = apptest::runAppIn(dir, "--drive " + drive.string() + " --timeout 120 " + file.string(), true);
  if (!played) {
    int fd = testsupport::connectToLoopback(host.port());
    if (fd >= 0) ::close(fd);
  }
  peer.join();
  std::string log;
  for (const auto& l : host.log()) log += l + "\n";
  EXPECT_TRUE(played) << host.error() << "\n" << log << r.all;
  EXPECT_EQ(r.status, 0) << r.all;
  EXPECT_EQ(pictureStatus, 0x20009u) << log;
  EXPECT_EQ(captureStatus, 0x140006u) << log;
  auto shot = platform::Image::load(dir / "bad-picture.png");
  ASSERT_TRUE(shot) << r.all;
  EXPECT_TRUE(apptest::notOneColour(*shot));
  EXPECT_FALSE(std::filesystem::exists(dir / "home" / "Documents" / "7.JPEG"));
}

}  // namespace
