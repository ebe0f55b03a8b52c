#pragma once
// openal-soft's wave-file backend as the sound device of a test.

#include <stdlib.h>

#include <algorithm>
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

}  // namespace
