// The OpenAL sound player over openal-soft's wave-file backend: what is
// queued comes out in the file sample for sample; the ring of 64 buffers
// refuses a 65th; formats it cannot play fail the open; a movie's sound
// that ran dry is not played again when it closes.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "base/bytes.h"
#include "channels/multimedia/openal_sound_player.h"
#include "platform/ui/movie_pipeline.h"
#include "support/temp_dir.h"
#include "wave_device.h"

namespace {

TEST(OpenAlPlayer, TheWaveBackendWritesTheQueuedPcmUnchanged) {
  WaveDevice device(22050);
  OpenALSoundPlayer record;
  OpenALSoundPlayer* p = OpenALSoundPlayer_open(&record, 2, 16, 22050);
  ASSERT_EQ(p, &record);
  // Ten buffers of a left tone and a different right one.
  std::vector<int16_t> queued;
  for (int b = 0; b < 10; ++b) {
    std::vector<int16_t> pcm(2 * 1024);
    for (size_t i = 0; i < 1024; ++i) {
      double t = double(b * 1024 + int(i)) / 22050.0;
      pcm[2 * i] = int16_t(std::lround(9000 * std::sin(2 * M_PI * 440 * t)) | 1);
      pcm[2 * i + 1] = int16_t(std::lround(5000 * std::sin(2 * M_PI * 660 * t)) | 1);
    }
    ASSERT_EQ(OpenALSoundPlayer_queueBuffer(p, pcm.data(), pcm.size() * 2), 1);
    queued.insert(queued.end(), pcm.begin(), pcm.end());
  }
  EXPECT_EQ(OpenALSoundPlayer_queuedCount(p->source), 10);
  OpenALSoundPlayer_play(p);
  OpenALSoundPlayer_close(p);
  EXPECT_EQ(record.source, 0u);
  EXPECT_EQ(record.ring, nullptr);
  auto out = device.samples();
  size_t first = 0;
  while (first < out.size() && out[first] == 0) ++first;
  first &= ~size_t(1);
  ASSERT_GE(out.size() - first, queued.size()) << "the whole stream was played";
  size_t differ = 0;
  for (size_t i = 0; i < queued.size(); ++i) differ += out[first + i] != queued[i];
  EXPECT_EQ(differ, 0u);
}

// The movie's end reaches the close late (a loaded machine): its sound has
// run dry by then, and the close plays what the source still holds from
// the start of its queue once more unless that came back first.
TEST(OpenAlPlayer, AMovieSoundThatRanDryIsNotPlayedAgainOnClose) {
  WaveDevice device(22050);
  std::vector<int16_t> pcm(2 * 1024);
  for (size_t i = 0; i < 1024; ++i)
    pcm[2 * i] = pcm[2 * i + 1] = int16_t(std::lround(9000 * std::sin(2 * M_PI * 441 * double(i) / 22050)) | 1);
  for (int b = 0; b < 10; ++b) OpenALSoundPlayer_playMovieSound({pcm.data(), 1024, 2, 22050});
  // Played out: the file holds the ten buffers and a second of silence.
  const uintmax_t wanted = 44 + uintmax_t(10 * 1024 + 22050) * 4;
  std::error_code ec;
  for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
       std::filesystem::file_size(device.wav, ec) < wanted && std::chrono::steady_clock::now() < until;)
    std::this_thread::yield();
  ASSERT_GE(std::filesystem::file_size(device.wav, ec), wanted) << "the device wrote no second of sound";
  OpenALSoundPlayer_closeMovieSound();
  Silences s = silencesOf(leftOf(device.samples()), 5);
  EXPECT_NEAR(double(s.sound), 10 * 1024.0, 16.0) << s.gaps << " gaps, the longest " << s.longest;
}

TEST(OpenAlPlayer, TheRingHoldsSixtyFourAndOddFormatsFail) {
  WaveDevice device(22050);
  OpenALSoundPlayer* p = OpenALSoundPlayer_open(nullptr, 1, 8, 8000);
  ASSERT_NE(p, nullptr);
  std::vector<uint8_t> pcm(256, 128);
  for (int i = 0; i < 64; ++i) ASSERT_EQ(OpenALSoundPlayer_queueBuffer(p, pcm.data(), pcm.size()), 1) << i;
  EXPECT_EQ(OpenALSoundPlayer_queueBuffer(p, pcm.data(), pcm.size()), 0) << "a 65th before any came back";
  EXPECT_EQ(OpenALSoundPlayer_queueBuffer(p, nullptr, 4), 0);
  EXPECT_EQ(OpenALSoundPlayer_reclaimProcessed(nullptr), -1);
  OpenALSoundPlayer_close(p);
  for (auto [channels, bits] : {std::pair{2, 24}, {3, 16}, {1, 32}, {0, 8}}) {
    OpenALSoundPlayer record;
    EXPECT_EQ(OpenALSoundPlayer_open(&record, channels, bits, 22050), nullptr) << channels << " x " << bits;
    EXPECT_EQ(record.device, nullptr);
  }
}

}  // namespace
