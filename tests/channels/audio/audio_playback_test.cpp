// Each format the host sends reaches the default PCM (a file here) as the
// tone it was made from: the channel, the output module, the converters
// and the ALSA output together.

#include <thread>

#include "audio_fixture.h"

namespace camtest {
namespace {

using namespace testhost::audio;

struct Format {
  const char* name;
  const char* make;  // shell command writing $OUT from $WAV (empty: the WAV itself)
  uint32_t rate;
  int channels;
  bool adpcm;
};
// The test's name in listings, not its bytes.
void PrintTo(const Format& f, std::ostream* os) { *os << f.name; }

class AudioChannelPlays : public CamTest, public ::testing::WithParamInterface<Format> {};

// Sends the clip as credits allow and polls until every buffer is back.
void play(CamTest& t, const Clip& clip, const std::function<void(const Bytes&)>& arrive,
          const std::function<void()>& poll) {
  int commands = 64, data = 64;
  auto take = [&] {
    for (const Bytes& p : gWd.packets) {
      std::vector<Reply> r;
      ASSERT_TRUE(parseReplies(p, &r));
      for (const Reply& x : r) {
        ASSERT_EQ(x.code, 0x80) << "the client reset: " << int(x.device) << "/" << int(x.reason);
        (x.resource == 1 ? commands : data) += x.count;
      }
    }
    gWd.packets.clear();
  };
  std::vector<Bytes> packets{openPacket(clip.iFormat, clip.subFormat, clip.parameter)};
  for (const Bytes& w : clip.writes) packets.push_back(writePacket(w));
  packets.push_back(closePacket());
  for (const Bytes& p : packets) {
    bool variable = p[0] == 3;
    for (int i = 0; i < 20000 && (commands < 1 || (variable && data < 1)); ++i) {
      poll();
      take();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    arrive(p);
    --commands;
    if (variable) --data;
    take();
  }
  for (int i = 0; i < 20000 && (commands < 64 || data < 64); ++i) {
    poll();
    take();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(commands, 64);
  EXPECT_EQ(data, 64);
  (void)t;
}

TEST_P(AudioChannelPlays, TheToneReachesTheFilePcm) {
  const Format& f = GetParam();
  PORTIVO_REQUIRE_PROGRAM("sox");
  std::filesystem::path wav = pcm.dir() / "tone.wav", coded = pcm.dir() / "tone.coded";
  ASSERT_EQ(run("sox -n -r " + std::to_string(f.rate) + " -b 16 -c " + std::to_string(f.channels) + " '" +
                wav.string() + "' synth 2.0 sine 440 && echo ok"),
            "ok\n");
  std::string source = wav.string();
  if (*f.make) {
    std::string cmd = std::string("WAV='") + wav.string() + "'; OUT='" + coded.string() + "'; " + f.make;
    run(cmd);
    ASSERT_TRUE(std::filesystem::exists(coded)) << cmd;
    source = coded.string();
  }
  Clip clip;
  std::string why;
  ASSERT_TRUE(LoadClip(source, f.adpcm, &clip, &why)) << why;
  ASSERT_EQ(open(), 0);
  init();
  uint32_t now = 0;
  play(
      *this, clip, [&](const Bytes& b) { arrive(b); }, [&] { poll(now += 1); });
  ModuleCall(&link, DLLxCLOSE, nullptr, nullptr);
  opened = false;
  Tone t = measure(pcm.file());
  EXPECT_NEAR(t.seconds, 2.0, 0.08) << f.name;
  EXPECT_NEAR(t.frequency, 440, 12) << f.name;
}

INSTANTIATE_TEST_SUITE_P(
    EachFormat, AudioChannelPlays,
    ::testing::Values(Format{"Pcm16Stereo22050", "", 22050, 2, false},
                      Format{"Pcm16Mono8000", "", 8000, 1, false}, Format{"Adpcm22050", "", 22050, 1, true},
                      Format{"AdpcmStereo11025", "", 11025, 2, true},
                      Format{"Vorbis", "oggenc -Q -q 2 -o \"$OUT\" \"$WAV\"", 44100, 2, false},
                      Format{"Speex", "speexenc --quality 7 \"$WAV\" \"$OUT\" 2>/dev/null", 8000, 1, false}),
    [](const ::testing::TestParamInfo<Format>& i) { return std::string(i.param.name); });

}  // namespace
}  // namespace camtest
