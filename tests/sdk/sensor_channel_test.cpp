// The sensor channel with its location glue: the driver on a recording
// winstation driver, the glue on the main loop with a manual clock, fixes
// and placemarks from the platform's location stand-ins.

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include "base/bytes.h"
#include "channels/sensor/sensor.h"
#include "channels/vd/vd_frame.h"
#include "engine/core/message_loop.h"
#include "engine/core/status.h"
#include "platform/clock.h"
#include "platform/host_prefs.h"
#include "platform/location.h"
#include "platform/main_loop.h"
#include "sdk/sensor/orv_sens_vc_glue.h"
#include "sdk/zox_sdk_manager.h"
#include "sensor_host.h"
#include "support/gpsd_replay.h"
#include "support/peer.h"
#include "support/recording_winstation.h"
#include "support/temp_dir.h"

namespace {

namespace th = testhost::sensor;
using th::Bytes;
using platform::LocationAuthorization;

using recording_wd::gWd;

// Drives the sensor driver as a host would: packets go in through the channel hook, and answers
// are cut out of the byte stream the driver writes. Location work runs on the main loop, so the
// helpers pump the loop after each arrival and clock step, and a manual clock makes the one-second
// timers exact. The fixture loads, opens and binds the driver before each test and checks at the
// end that the close released the glue. Reading the answers also empties the stream, so each check
// sees only what came since the last one.
const platform::LocationFix kFix{52.5, 13.25, 34.7, 5, -1};
// An 8-byte packet: the size, the command in byte 2 and a little-endian value in bytes 4 and 5.
// small(5, 3) gives {8, 0, 5, 0, 3, 0, 0, 0}.
Bytes small(uint16_t command, uint16_t a) { return {8, 0, uint8_t(command), 0, uint8_t(a), uint8_t(a >> 8), 0, 0}; }

class SensorChannel : public ::testing::Test {
 protected:
  void SetUp() override {
    // The manual clock goes in before the driver and the glue exist, so no timer starts on real
    // time.
    platform::setClock(&clock_);
    // Assigning a fresh value also drops the stream and the hook of the previous test.
    gWd = {.name = "ORVSENS", .number = 21};
    platform::LocationProvider::shared().reset();
    ZoxSdkManager::sharedInstance().setIsLocationServiceEnabled(true);
    Sens_setHostCallouts(&SensorGlue_callouts());
    recording_wd::attach(wdLink);
    ASSERT_EQ(SensVdLoad(&link, nullptr), 0);
    VdOpenBlock block{};
    block.winstation = &wdLink;
    uint16_t size = 0;
    ASSERT_EQ(ModuleCall(&link, 2, &block, &size), 0);
    // Offers the pairs {1, 1} and {2, 5}; the 20-byte answer repeats both. Checking it through
    // sent() leaves the stream empty for the test.
    arrive(th::BindRequest({{1, 1}, {2, 5}}));
    const Bytes bindAnswer = {20, 0, 2, 0, 4, 0, 2, 0, 6, 0, 1, 0, 1, 0, 6, 0, 2, 0, 5, 0};
    EXPECT_EQ(sent(), std::vector<Bytes>{bindAnswer});
  }
  void TearDown() override {
    // Procedure 3 closes the driver, but the glue is released on the main loop, so the loop has to
    // run before the check.
    ModuleCall(&link, 3, nullptr, nullptr);
    run();
    EXPECT_EQ(MainThreadHelper::glue(), nullptr) << "released at the close";
    Sens_setHostCallouts(nullptr);
    platform::LocationProvider::shared().reset();
    // clock_ is a member of this fixture, so the platform must stop using it before it is
    // destroyed.
    platform::setClock(nullptr);
  }
  void arrive(const Bytes& b) {
    // Calls the hook found in the recorder directly, with the channel number 21 passed as a
    // pointer-sized value.
    gWd.hook(link.pData, reinterpret_cast<void*>(uintptr_t(21)), b.data(), uint16_t(b.size()));
    run();
  }
  void run() {
    // Several passes, so that work queued by one main-loop step is served as well, up to a chain
    // of four.
    for (int i = 0; i < 4; ++i) platform::MainLoop::main().runPending();
  }
  void advance(uint64_t ms) {
    // Moves in steps of 100 ms and pumps after each, so a timer set again inside a step can fire
    // within the same call. Times are rounded up to a whole step: 1050 gives 11 steps, or 1100 ms.
    for (uint64_t t = 0; t < ms; t += 100) {
      clock_.advanceMs(100);
      run();
    }
  }
  std::vector<Bytes> sent() {
    // Calls the driver once before the stream is read, so packets it hands over during that call
    // are included.
    ModuleCall(&link, 5, nullptr, nullptr);
    std::vector<Bytes> packets;
    size_t at = 0;
    while (at + 4 <= gWd.stream.size()) {
      uint16_t size = base::loadLe16(gWd.stream.data() + at);
      EXPECT_GE(size, 4);
      // Sizes count their own header, so less than 4 is malformed, and a size of 0 would keep this
      // loop in place forever. The check after the loop reports bytes left over.
      if (size < 4 || at + size > gWd.stream.size()) break;
      packets.emplace_back(gWd.stream.begin() + long(at), gWd.stream.begin() + long(at + size));
      at += size;
    }
    EXPECT_EQ(at, gWd.stream.size());
    // Emptied so that the next call returns new packets only.
    gWd.stream.clear();
    return packets;
  }
  // Bound and committed, a fix delivered, permission granted.
  void permitted() {
    // Leaves the channel with a known fix and permission given. The {5, 3} answer is consumed
    // here, so a test that calls this starts with nothing pending.
    arrive(th::BindCommit());
    platform::LocationProvider::shared().deliver(kFix);
    platform::LocationProvider::shared().setAuthorization(LocationAuthorization::AuthorizedAlways);
    arrive(th::LocationRequest(1));
    OrvSensVcGlue* g = MainThreadHelper::glue();
    ASSERT_NE(g, nullptr);
    ASSERT_NE(g->alertForApplicationAccess, nullptr);
    // The first other button is the accepting one; the cancel button refuses, as the permission
    // test shows.
    g->alertForApplicationAccess->pressButton(g->alertForApplicationAccess->firstOtherButtonIndex());
    run();
    ASSERT_EQ(sent(), std::vector<Bytes>{small(5, 3)});
  }
  platform::ManualClock clock_{1'000'000'000'000};
  DllLink link{}, wdLink{};
};

TEST_F(SensorChannel, AFixIsSentAsTheFortyFiveByteRecord) {
  permitted();
  arrive(th::Packet(6));
  auto packets = sent();
  ASSERT_EQ(packets.size(), 1u);
  th::Location l;
  ASSERT_TRUE(th::ReadLocation(packets[0], &l));
  EXPECT_EQ(l.latitude, 52.5);
  EXPECT_EQ(l.longitude, 13.25);
  // The fix has 34.7, and the fraction is cut off rather than rounded to 35.
  EXPECT_EQ(l.altitude, 34u) << "whole metres";
  EXPECT_EQ(l.horizontalAccuracy, 5);
  // The fix carries -1 as its vertical accuracy, and the record sends 0 for it.
  EXPECT_EQ(l.verticalAccuracy, 0) << "no vertical fix";
  EXPECT_EQ(l.accuracy, 3);
  // A 6-byte command 6 does nothing; a negative altitude goes as 0.
  arrive(th::Packet(6, {0, 0}));
  EXPECT_TRUE(sent().empty());
  platform::LocationProvider::shared().deliver({1, 2, -20, 7, 3});
  arrive(th::SetAccuracy(2));
  // The same fix is delivered again after the mode change, so the one reported below arrived under
  // mode 2.
  platform::LocationProvider::shared().deliver({1, 2, -20, 7, 3});
  run();
  arrive(th::Packet(6));
  packets = sent();
  ASSERT_EQ(packets.size(), 1u);
  ASSERT_TRUE(th::ReadLocation(packets[0], &l));
  EXPECT_EQ(l.altitude, 0u);
  EXPECT_EQ(l.verticalAccuracy, 3);
  EXPECT_EQ(l.accuracy, 4) << "accuracy mode 2";
}

// NMEA with its checksum.
std::string nmea(const std::string& body) {
  // The checksum is the exclusive or of the characters between the dollar sign and the star,
  // written as two hex digits. For the body AB it is 0x41 ^ 0x42 = 0x03, which gives $AB*03. The
  // tail needs 6 bytes with its terminator, so the buffer of 8 is enough.
  uint8_t sum = 0;
  for (char c : body) sum ^= uint8_t(c);
  char tail[8];
  std::snprintf(tail, sizeof tail, "*%02X\r\n", sum);
  return "$" + body + tail;
}

// gpsd replays a 3D fix at 52°30' N, 13°15' E, 34.7 m above the sea
// on 127.0.0.1; the location stand-in reads it there, and
// command 6 sends it as the 45-byte record.
TEST_F(SensorChannel, AGpsdFixIsSentAsTheFortyFiveByteRecord) {
  PORTIVO_REQUIRE_PROGRAM("gpsd");
  testsupport::TempDir dir;
  {
    // The inner block closes the file, so the whole log is on disk before gpsd opens it.
    std::ofstream log(dir / "fix.nmea", std::ios::binary);
    log << nmea("GPRMC,120000.00,A,5230.0000,N,01315.0000,E,0.0,0.0,201226,,,A")
        << nmea("GPGGA,120000.00,5230.0000,N,01315.0000,E,1,08,0.9,34.7,M,0.0,M,,")
        << nmea("GPGSA,A,3,01,02,03,04,05,06,07,08,,,,,1.5,0.9,1.2");
  }
  uint16_t port = testsupport::reservedLoopbackPort();
  testsupport::GpsdReplay gps;
  ASSERT_EQ(gps.start(port, dir / "fix.nmea"), "");
  // Must be set before the glue starts asking for locations. These preferences are process-wide,
  // so the key is removed again below.
  platform::HostPrefs::standard().setString(platform::LocationProvider::kGpsdKey, "127.0.0.1:" + std::to_string(port));
  arrive(th::BindCommit());
  platform::LocationProvider::shared().setAuthorization(LocationAuthorization::AuthorizedAlways);
  arrive(th::LocationRequest(1));
  OrvSensVcGlue* g = MainThreadHelper::glue();
  ASSERT_NE(g, nullptr);
  ASSERT_NE(g->alertForApplicationAccess, nullptr);
  g->alertForApplicationAccess->pressButton(g->alertForApplicationAccess->firstOtherButtonIndex());
  run();
  ASSERT_EQ(sent(), std::vector<Bytes>{small(5, 3)});
  // Until gpsd's first fix has come, the glue asks again every second.
  arrive(th::Packet(6));
  std::vector<Bytes> packets;
  // Two clocks run here: gpsd needs real time, up to 600 x 50 ms = 30 seconds, while the manual
  // clock jumps a second per round so that the glue's next request is due each time.
  for (int i = 0; i < 600 && packets.empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    clock_.advanceMs(1000);
    run();
    packets = sent();
  }
  // The clean-up stands before the assertion, because a failed ASSERT leaves the test at once.
  platform::LocationProvider::shared().stopUpdatingLocation();
  platform::HostPrefs::standard().remove(platform::LocationProvider::kGpsdKey);
  ASSERT_EQ(packets.size(), 1u) << gps.output();
  th::Location l;
  ASSERT_TRUE(th::ReadLocation(packets[0], &l));
  // NMEA writes degrees and minutes together: 5230.0000 is 52 + 30 / 60 = 52.5, and 01315.0000 is
  // 13 + 15 / 60 = 13.25.
  EXPECT_DOUBLE_EQ(l.latitude, 52.5);
  EXPECT_DOUBLE_EQ(l.longitude, 13.25);
  EXPECT_EQ(l.altitude, 34u) << "whole metres above the sea";
  // The accuracy is gpsd's own estimate, so only its sign is checked.
  EXPECT_GT(l.horizontalAccuracy, 0);
}

TEST_F(SensorChannel, IntervalsInWholeSecondsAndUnchangedFixesOnlyOnRequest) {
  permitted();
  // Milliseconds are cut to whole seconds: 1500 becomes 1, and 999 further down becomes 0, which
  // turns the periodic send off.
  arrive(th::SetInterval(1, 1500));
  EXPECT_EQ(MainThreadHelper::glue()->locationInterval, 1u);
  EXPECT_EQ(sent().size(), 1u) << "the first periodic send";
  advance(1000);
  EXPECT_TRUE(sent().empty()) << "unchanged: not sent again by the timer";
  arrive(th::Packet(6));
  EXPECT_EQ(sent().size(), 1u) << "but by command 6";
  platform::LocationProvider::shared().deliver({52.6, 13.25, 34, 5, -1});
  run();
  advance(1000);
  EXPECT_EQ(sent().size(), 1u) << "a new fix goes at the next tick";
  arrive(th::SetInterval(1, 999));
  EXPECT_EQ(MainThreadHelper::glue()->locationInterval, 0u);
  // A new fix is waiting, so the silence below comes from the interval of 0 and not from an
  // unchanged position.
  platform::LocationProvider::shared().deliver({52.7, 13.25, 34, 5, -1});
  run();
  advance(3000);
  EXPECT_TRUE(sent().empty()) << "off";
}

TEST_F(SensorChannel, PermissionAcceptDenyAndPolicy) {
  struct Case {
    const char* name;
    bool policy;
    LocationAuthorization authorization;
    bool accept;
    std::vector<Bytes> answers;
    bool settingsAlert;
  } cases[] = {
      {"accepted", true, LocationAuthorization::AuthorizedAlways, true, {small(5, 3)}, false},
      {"refused", true, LocationAuthorization::AuthorizedAlways, false, {small(5, 0)}, false},
      {"accepted while the device denies: the settings alert", true, LocationAuthorization::Denied, true, {small(5, 0)}, true},
      {"policy off: no alert", false, LocationAuthorization::AuthorizedAlways, true, {small(5, 0)}, false},
  };
  // One commit serves all the rows; they share a single glue, so each row sets the policy and the
  // authorization afresh.
  arrive(th::BindCommit());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ZoxSdkManager::sharedInstance().setIsLocationServiceEnabled(c.policy);
    platform::LocationProvider::shared().setAuthorization(c.authorization);
    OrvSensVcGlue* g = MainThreadHelper::glue();
    // Cleared so that a pointer found after the request belongs to an alert of this row; with the
    // policy off it must stay null.
    g->alertForApplicationAccess.reset();
    arrive(th::LocationRequest(2));
    if (c.policy) {
      ASSERT_NE(g->alertForApplicationAccess, nullptr);
      EXPECT_TRUE(g->alertForApplicationAccess->isVisible());
      EXPECT_TRUE(sent().empty()) << "nothing before the user answers";
      auto& a = *g->alertForApplicationAccess;
      a.pressButton(c.accept ? a.firstOtherButtonIndex() : a.cancelButtonIndex());
      run();
      if (c.settingsAlert) {
        ASSERT_NE(g->alertForGeneralSettings, nullptr);
        // The refusal is held back until the settings alert has been dismissed as well.
        EXPECT_TRUE(sent().empty());
        g->alertForGeneralSettings->pressButton(0);
        run();
      }
    } else {
      EXPECT_EQ(g->alertForApplicationAccess, nullptr);
    }
    EXPECT_EQ(sent(), c.answers);
  }
  // Flags without bits 0 and 1: not permitted at once.
  arrive(th::LocationRequest(4));
  EXPECT_EQ(sent(), std::vector<Bytes>{small(5, 0)});
  // Not determined: the device is asked, and the flow runs again a second later.
  ZoxSdkManager::sharedInstance().setIsLocationServiceEnabled(true);
  platform::LocationProvider::shared().setAuthorization(LocationAuthorization::NotDetermined);
  MainThreadHelper::glue()->alertForApplicationAccess.reset();
  // Requests are compared with a count taken just before, since earlier steps may have added some.
  int before = platform::LocationProvider::shared().authorizationRequests();
  arrive(th::LocationRequest(1));
  EXPECT_EQ(platform::LocationProvider::shared().authorizationRequests(), before + 1);
  EXPECT_EQ(MainThreadHelper::glue()->alertForApplicationAccess, nullptr);
  // The user's answer (the setting stands for it) comes with the next
  // request a second later; the alert a second after that.
  platform::HostPrefs::standard().setString(platform::LocationProvider::kAuthorizationKey, "always");
  advance(1000);
  EXPECT_EQ(platform::LocationProvider::shared().authorization(), LocationAuthorization::AuthorizedAlways);
  EXPECT_EQ(MainThreadHelper::glue()->alertForApplicationAccess, nullptr);
  // The retry now finds the authorization granted and goes on to the access alert.
  advance(1000);
  EXPECT_NE(MainThreadHelper::glue()->alertForApplicationAccess, nullptr);
  // Removed from the process-wide preferences so that later tests do not start out authorized.
  platform::HostPrefs::standard().remove(platform::LocationProvider::kAuthorizationKey);
}

TEST_F(SensorChannel, AddressesFromThePlacemarkTable) {
  platform::Geocoder::setPlacemarks({{{52.5, 13.25}, {"", "", "", "Germany", "", ""}},
                                     {{40, -3}, {"12", "Calle Mayor", "Madrid", "Spain", "28013", "Madrid"}}});
  permitted();
  // The answer has six pairs of text length and offset from the start of the packet, beginning at
  // byte 4. Germany is the fourth text: 7 letters at offset 29, after 28 bytes of header and a
  // zero byte, so the packet is 29 + 7 = 36 bytes long.
  arrive(th::Packet(8));
  auto packets = sent();
  ASSERT_EQ(packets.size(), 1u);
  // A country only: its pair {7, 29}, every other pair 0.
  EXPECT_EQ(packets[0], Bytes({36, 0, 9, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 7, 0, 29, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                               0, 'G', 'e', 'r', 'm', 'a', 'n', 'y'}));
  arrive(th::Packet(8));
  EXPECT_EQ(sent().size(), 1u) << "the same address again when asked once";
  // Matches the second row of the table, whose six texts are all filled in.
  platform::LocationProvider::shared().deliver({40, -3, 600, 10, 10});
  arrive(th::Packet(8));
  packets = sent();
  ASSERT_EQ(packets.size(), 1u);
  std::vector<std::string> texts;
  ASSERT_TRUE(th::ReadAddress(packets[0], &texts));
  EXPECT_EQ(texts, (std::vector<std::string>{"12", "Calle Mayor", "Madrid", "Spain", "28013", "Madrid"}));
  // Anywhere else: the 29-byte failure record.
  platform::LocationProvider::shared().deliver({10, 10, 0, 10, 10});
  arrive(th::Packet(8));
  packets = sent();
  ASSERT_EQ(packets.size(), 1u);
  // The same 28-byte header and zero byte with no text after them, so every pair is 0 and the size
  // is just 29.
  Bytes failure(29, 0);
  failure[0] = 29;
  failure[2] = 9;
  EXPECT_EQ(packets[0], failure);
}

TEST_F(SensorChannel, StateQueries) {
  struct Case {
    // The state reported for each type before the host has committed or the user has answered.
    // Type 1 starts at 2 here and is 4 once permitted.
    uint16_t type, state;
  } before[] = {{1, 2}, {2, 2}, {3, 8}, {5, 8}, {10, 8}, {11, 0}, {12, 0}, {0, 0}};
  for (const Case& c : before) {
    arrive(th::StateQuery(c.type));
    // The answer repeats the type in byte 4 and puts the state in byte 6.
    const Bytes answer = {8, 0, 11, 0, uint8_t(c.type), 0, uint8_t(c.state), 0};
    EXPECT_EQ(sent(), std::vector<Bytes>{answer}) << c.type;
  }
  permitted();
  arrive(th::StateQuery(1));
  const Bytes running = {8, 0, 11, 0, 1, 0, 4, 0};
  EXPECT_EQ(sent(), std::vector<Bytes>{running}) << "running once permitted";
  // A provider failure is seen through type 2, which goes from 2 to 1.
  platform::LocationProvider::shared().fail();
  run();
  arrive(th::StateQuery(2));
  const Bytes failed = {8, 0, 11, 0, 2, 0, 1, 0};
  EXPECT_EQ(sent(), std::vector<Bytes>{failed}) << "failed";
  // An unknown command ends the arrival: the query after it is not answered.
  Bytes both = th::Packet(99);
  // Type 5 is answered when it arrives alone, as in the table above, so the silence shows that the
  // rest of this arrival was dropped.
  Bytes query = th::StateQuery(5);
  both.insert(both.end(), query.begin(), query.end());
  arrive(both);
  EXPECT_TRUE(sent().empty());
}

TEST_F(SensorChannel, TheCloseNeverWaitsOnAMainThreadThatWaitsOnTheEngine) {
  arrive(th::BindCommit());
  ASSERT_NE(MainThreadHelper::glue(), nullptr);
  // Stands for a main thread that is blocked waiting on the engine.
  IncrementMainThreadEngineWaiters();
  // The engine's close from its own thread returns although the main loop
  // serves nothing; the stop and release wait on the loop.
  std::thread engine([] { SensorGlue_callouts().close(); });
  // The join holds up the very thread that would run the main loop. If the close waited for the
  // loop, neither side could go on and the test would hang here.
  engine.join();
  // Still there: the close has only queued the release, which happens when the loop runs below.
  EXPECT_NE(MainThreadHelper::glue(), nullptr);
  DecrementMainThreadEngineWaiters();
  run();
  EXPECT_EQ(MainThreadHelper::glue(), nullptr);
}

}  // namespace
