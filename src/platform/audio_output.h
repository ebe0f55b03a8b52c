#pragma once
// Sound output over ALSA: one PCM stream whose render callback is asked for
// a period at a time on a named thread of its own. The thread never
// allocates; where the device does not block (ALSA's "null" and what sits
// on it, such as a "file" PCM) it keeps time by the platform clock, so
// audio leaves no faster than it plays.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace platform {

struct AudioFormat {
  uint32_t sampleRate = 0;
  uint16_t channels = 0;
  uint16_t bitsPerSample = 0;  // 8 (unsigned) or 16 (signed, little-endian)
  uint32_t bytesPerFrame() const { return uint32_t(channels) * (bitsPerSample / 8u); }
};

class AudioOutput {
 public:
  // Fills `bytes` with `frames` frames; runs on the output's thread.
  using RenderCallback = void (*)(void* user, uint8_t* bytes, uint32_t frames);

  // Opens and starts the ALSA PCM `device`; null with *error set when the
  // device or the format cannot be had.
  static std::unique_ptr<AudioOutput> open(const std::string& device, const AudioFormat& format,
                                           RenderCallback render, void* user, std::string* error);
  ~AudioOutput();  // stops, plays out what was rendered, closes
  AudioOutput(const AudioOutput&) = delete;
  AudioOutput& operator=(const AudioOutput&) = delete;

  const AudioFormat& format() const { return format_; }
  uint32_t periodFrames() const { return periodFrames_; }
  // Frames handed to the device so far.
  uint64_t framesWritten() const { return written_.load(); }

 private:
  AudioOutput() = default;
  void run();

  void* pcm_ = nullptr;  // snd_pcm_t
  AudioFormat format_;
  RenderCallback render_ = nullptr;
  void* user_ = nullptr;
  uint32_t periodFrames_ = 0;
  uint32_t bufferFrames_ = 0;
  std::vector<uint8_t> period_;
  std::atomic<bool> stop_{false};
  std::atomic<uint64_t> written_{0};
  std::mutex mu_;
  std::condition_variable cv_;
  std::thread thread_;
};

}  // namespace platform
