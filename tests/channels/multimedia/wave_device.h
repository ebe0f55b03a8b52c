#pragma once
// openal-soft's wave-file backend as the sound device of a test.

#include <stdlib.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "support/temp_dir.h"

namespace {

// openal-soft writing its mix to out.wav at the sources' rate, nothing
// added on the way (no dither, no limiter, plain speakers).
struct WaveDevice {
  testsupport::TempDir dir;
  std::string wav = (dir / "out.wav").string();
  explicit WaveDevice(int rate) {
    auto conf = dir.write("alsoft.conf", "[general]\ndrivers = wave\nfrequency = " + std::to_string(rate) +
                                             "\nchannels = stereo\nsample-type = int16\ndither = false\n"
                                             "output-limiter = false\nhrtf = false\nstereo-mode = speakers\n"
                                             "[wave]\nfile = " + wav + "\n");
    ::setenv("ALSOFT_CONF", conf.c_str(), 1);
    ::setenv("ALSOFT_DRIVERS", "wave", 1);
  }
  // The 16-bit samples of the file's data chunk.
  std::vector<int16_t> samples() const {
    std::string bytes = testsupport::TempDir::read(wav);
    std::vector<int16_t> out;
    size_t at = 12;
    while (at + 8 <= bytes.size()) {
      auto* p = reinterpret_cast<const uint8_t*>(bytes.data() + at);
      uint32_t size = base::loadLe32(p + 4);
      if (std::string(bytes.data() + at, 4) == "data") {
        size = uint32_t(std::min<size_t>(size, bytes.size() - at - 8));
        for (size_t i = 0; i + 1 < size; i += 2) out.push_back(int16_t(base::loadLe16(p + 8 + i)));
        break;
      }
      at += 8 + size;
    }
    return out;
  }
};

// A tone's frequency from its rising zero crossings: the period is the
// median gap between them, so a buffer that came late leaves a gap of
// silence, not a slower tone. Periods are whole samples (100.2 for 440 Hz
// at 44.1 kHz): the mean of those near the median. 0 with too few.
inline double toneHz(const std::vector<int16_t>& mono, int rate, size_t* periodsUsed = nullptr) {
  std::vector<size_t> crossings;
  for (size_t i = 1; i < mono.size(); ++i)
    if (mono[i - 1] < 0 && mono[i] >= 0 && std::abs(mono[i] - mono[i - 1]) > 50) crossings.push_back(i);
  if (periodsUsed) *periodsUsed = 0;
  if (crossings.size() < 3) return 0;
  std::vector<double> periods;
  for (size_t i = 1; i < crossings.size(); ++i) periods.push_back(double(crossings[i] - crossings[i - 1]));
  std::vector<double> sorted = periods;
  std::nth_element(sorted.begin(), sorted.begin() + long(sorted.size() / 2), sorted.end());
  double median = sorted[sorted.size() / 2], sum = 0;
  size_t near = 0;
  for (double p : periods)
    if (std::abs(p - median) <= 1.5) sum += p, ++near;
  if (periodsUsed) *periodsUsed = near;
  return near ? rate / (sum / double(near)) : 0;
}

// The runs of at least minSamples near-silent samples between the first
// and the last sound (the gaps a late buffer leaves in a steady tone), and
// how many samples of sound lie there besides them: a buffer dropped
// shortens the sound, one that came late does not.
struct Silences {
  size_t gaps = 0, longest = 0, sound = 0;
};
inline Silences silencesOf(const std::vector<int16_t>& mono, size_t minSamples) {
  auto loud = [](int16_t v) { return std::abs(int(v)) >= 50; };
  size_t first = 0, last = mono.size();
  while (first < mono.size() && !loud(mono[first])) ++first;
  while (last > first && !loud(mono[last - 1])) --last;
  Silences out;
  size_t run = 0, silent = 0;
  for (size_t i = first; i < last; ++i) {
    if (!loud(mono[i])) {
      ++run;
      continue;
    }
    if (run >= minSamples) ++out.gaps, silent += run;
    out.longest = std::max(out.longest, run);
    run = 0;
  }
  out.sound = last - first - silent;
  return out;
}

// The left channel of interleaved stereo.
inline std::vector<int16_t> leftOf(const std::vector<int16_t>& stereo) {
  std::vector<int16_t> left;
  for (size_t i = 0; i + 1 < stereo.size(); i += 2) left.push_back(stereo[i]);
  return left;
}

}  // namespace
