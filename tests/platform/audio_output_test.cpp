// The ALSA output against a "file" PCM over "null", which never blocks: what
// the callback renders reaches the file, and the clock holds the pace.

#include "platform/audio_output.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <thread>

#include "platform/clock.h"
#include "support/temp_dir.h"

namespace {

struct Counter {
  std::atomic<uint64_t> frames{0};
  // Wraps from 65535 to 0. The final comparison casts its index to 16 bits too, so the pattern
  // still matches in longer runs.
  uint16_t next = 0;
};

// Writes a rising count as 16-bit mono samples, two bytes a frame with the low byte first: a count
// of 0x0102 becomes 02 01. A lost, repeated or reordered frame therefore shows in the file.
void render(void* user, uint8_t* bytes, uint32_t frames) {
  auto* c = static_cast<Counter*>(user);
  for (uint32_t i = 0; i < frames; ++i, ++c->next) {
    bytes[2 * i] = uint8_t(c->next);
    bytes[2 * i + 1] = uint8_t(c->next >> 8);
  }
  c->frames += frames;
}

class AudioOutputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir.write(".asoundrc", "pcm.!default {\n  type file\n  slave.pcm \"null\"\n  file \"" +
                               (dir / "out.raw").string() + "\"\n  format \"raw\"\n}\n");
    // ALSA finds .asoundrc through HOME, so this has to be set before a test opens "default".
    setenv("HOME", dir.path().c_str(), 1);
  }
  testsupport::TempDir dir;
};

template <typename Pred>
bool eventually(Pred p) {
  // Polls about once a millisecond for some five seconds, then gives the condition one last try.
  for (int i = 0; i < 5000; ++i) {
    if (p()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return p();
}

using AudioOutput = AudioOutputTest;

TEST_F(AudioOutput, KeepsTimeByTheClockWhereTheDeviceDoesNotBlock) {
  platform::ManualClock clock(1'000'000'000);
  platform::setClock(&clock);
  Counter counter;
  std::string why;
  auto out = platform::AudioOutput::open("default", {8000, 1, 16}, render, &counter, &why);
  ASSERT_TRUE(out) << why;
  ASSERT_GT(out->periodFrames(), 0u);
  // Without time passing the thread fills one buffer and a period, no more.
  ASSERT_TRUE(eventually([&] { return out->framesWritten() >= 800; }));
  // Real time passes here while the manual clock stands still, which gives the output's thread the
  // chance to write too much if the clock did not hold it.
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  uint64_t held = out->framesWritten();
  EXPECT_LE(held, 800u + 2 * out->periodFrames());
  clock.advanceMs(1000);
  // One second at 8000 frames a second is 8000 frames. The checks allow one period less and two
  // more, since frames are written in periods.
  ASSERT_TRUE(eventually([&] { return out->framesWritten() >= held + 8000 - out->periodFrames(); }));
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_LE(out->framesWritten(), held + 8000 + 2 * out->periodFrames());
  // The output goes first: after this the counter and the file no longer change, and the clock can
  // be taken away.
  out.reset();
  platform::setClock(nullptr);
  // Every rendered frame reached the file, in order.
  std::ifstream f(dir / "out.raw", std::ios::binary);
  std::vector<uint8_t> raw((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  ASSERT_EQ(raw.size(), counter.frames * 2);
  for (size_t i = 0; i < raw.size() / 2; ++i)
    ASSERT_EQ(uint16_t(raw[2 * i] | raw[2 * i + 1] << 8), uint16_t(i)) << i;
}

TEST_F(AudioOutput, RefusesWhatItCannotOpen) {
  Counter counter;
  std::string why;
  EXPECT_FALSE(platform::AudioOutput::open("no_such_pcm", {8000, 1, 16}, render, &counter, &why));
  EXPECT_NE(why.find("no_such_pcm"), std::string::npos) << why;
  EXPECT_FALSE(platform::AudioOutput::open("default", {8000, 1, 24}, render, &counter, &why));
  // A missing callback is refused at opening, just like the unknown PCM and the 24-bit format
  // above.
  EXPECT_FALSE(platform::AudioOutput::open("default", {8000, 1, 16}, nullptr, &counter, &why));
}

}  // namespace
