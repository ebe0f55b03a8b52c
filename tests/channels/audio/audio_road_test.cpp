// The built application plays the host's sound: PortivoiPad with
// samples/audio.rxp against the test host's "audio-tone" scenario puts the
// tone into the default PCM (a file here) and ends with 0.

#include <sys/wait.h>

#include <fstream>
#include <regex>
#include <thread>

#include "audio_fixture.h"
#include "support/source_dir.h"

namespace camtest {
namespace {

TEST(AudioRoad, TheSampleSessionPutsTheToneIntoThePcm) {
  PORTIVO_REQUIRE_PROGRAM("sox");
  FilePcm pcm;
  auto tone = pcm.dir() / "tone.wav";
  ASSERT_EQ(run("sox -n -r 22050 -b 16 -c 1 '" + tone.string() + "' synth 2.0 sine 440 && echo ok"), "ok\n");
  setenv("PORTIVO_TESTHOST_AUDIO", tone.c_str(), 1);
  testhost::TestHost host;
  ASSERT_TRUE(host.listen()) << host.error();
  const testhost::Scenario* scenario = testhost::FindScenario("audio-tone");
  ASSERT_NE(scenario, nullptr);
  bool played = false;
  std::thread peer([&] {
    testhost::HostOptions o;
    o.timeoutMs = 30000;
    played = host.accept(o) && (*scenario)(host, o);
  });
  std::string sample = testsupport::TempDir::read(testsupport::sourcePath("samples/audio.rxp"));
  sample = std::regex_replace(sample, std::regex("127\\.0\\.0\\.1:1494"),
                              "127.0.0.1:" + std::to_string(host.port()));
  auto launch = pcm.dir().write("audio.rxp", sample);
  std::string out = run(std::string(PORTIVO_APP_BINARY) + " '" + launch.string() + "'; echo \"exit $?\"");
  peer.join();
  std::string log;
  for (const auto& l : host.log()) log += l + "\n";
  EXPECT_TRUE(played) << host.error() << "\n" << log;
  EXPECT_NE(log.find("audio: INIT returned 64+64 credits"), std::string::npos) << log;
  EXPECT_NE(out.find("exit 0"), std::string::npos) << out;
  EXPECT_EQ(out.find("alert: "), std::string::npos) << out;
  Tone t = measure(pcm.file());
  EXPECT_NEAR(t.seconds, 2.0, 0.05);
  EXPECT_NEAR(t.frequency, 440, 10);
}

}  // namespace
}  // namespace camtest
