// ALSA playback with a pull thread.

#include "platform/audio_output.h"

#include <alsa/asoundlib.h>

#include "platform/clock.h"
#include "platform/thread.h"

namespace platform {

namespace {
// Microseconds, a request only: the buffer and period sizes the device settled on are read back
// after setup.
constexpr unsigned kLatencyUs = 100000;
snd_pcm_t* P(void* p) { return static_cast<snd_pcm_t*>(p); }
}  // namespace

std::unique_ptr<AudioOutput> AudioOutput::open(const std::string& device, const AudioFormat& format,
                                               RenderCallback render, void* user, std::string* error) {
  auto fail = [&](const std::string& what, int rc) {
    if (error) *error = what + ": " + snd_strerror(rc);
    return nullptr;
  };
  if (!render || format.sampleRate == 0 || format.channels == 0 ||
      (format.bitsPerSample != 8 && format.bitsPerSample != 16)) {
    if (error) *error = "unsupported audio format";
    return nullptr;
  }
  snd_pcm_t* pcm = nullptr;
  if (int rc = snd_pcm_open(&pcm, device.c_str(), SND_PCM_STREAM_PLAYBACK, 0); rc < 0)
    return fail("cannot open PCM \"" + device + "\"", rc);
  snd_pcm_format_t f = format.bitsPerSample == 8 ? SND_PCM_FORMAT_U8 : SND_PCM_FORMAT_S16_LE;
  // The 1 lets ALSA resample in software when the hardware lacks this rate.
  if (int rc = snd_pcm_set_params(pcm, f, SND_PCM_ACCESS_RW_INTERLEAVED, format.channels, format.sampleRate,
                                  1, kLatencyUs);
      rc < 0) {
    snd_pcm_close(pcm);
    return fail("cannot set the PCM's format", rc);
  }
  snd_pcm_uframes_t buffer = 0, period = 0;
  if (int rc = snd_pcm_get_params(pcm, &buffer, &period); rc < 0 || period == 0) {
    snd_pcm_close(pcm);
    // A zero period can come with rc 0, which would read as success in the error text, so -EINVAL
    // stands in.
    return fail("cannot read the PCM's period", rc < 0 ? rc : -EINVAL);
  }
  std::unique_ptr<AudioOutput> out(new AudioOutput);
  out->pcm_ = pcm;
  out->format_ = format;
  out->render_ = render;
  out->user_ = user;
  out->periodFrames_ = uint32_t(period);
  out->bufferFrames_ = uint32_t(buffer);
  // One period, reused for each render: 1024 frames of 16-bit stereo take 4096 bytes.
  out->period_.assign(size_t(period) * format.bytesPerFrame(), 0);
  // Started last, because run() reads the fields above without a lock.
  out->thread_ = std::thread([o = out.get()] { o->run(); });
  return out;
}

AudioOutput::~AudioOutput() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    // Set under mu_ although atomic: otherwise the notify could fall between the waiter's check of
    // stop_ and its sleep, and be lost.
    stop_ = true;
  }
  cv_.notify_all();
  // Joined before the drain and close, since run() uses the PCM until it returns.
  if (thread_.joinable()) thread_.join();
  if (pcm_) {
    snd_pcm_drain(P(pcm_));
    snd_pcm_close(P(pcm_));
  }
}

void AudioOutput::run() {
  setCurrentThreadName("audio-render");
  const Clock& clock = platform::clock();
  const uint64_t start = clock.monotonicNs();
  const uint32_t frameBytes = format_.bytesPerFrame();
  const uint64_t rate = format_.sampleRate;
  while (!stop_.load()) {
    render_(user_, period_.data(), periodFrames_);
    uint32_t left = periodFrames_;
    const uint8_t* at = period_.data();
    while (left && !stop_.load()) {
      snd_pcm_sframes_t n = snd_pcm_writei(P(pcm_), at, left);
      if (n < 0) {
        // After an underrun or a suspend the same frames are tried again, as at and left have not
        // moved; an error that cannot be recovered ends the thread.
        if (snd_pcm_recover(P(pcm_), int(n), 1) < 0) return;
        continue;
      }
      // A write may take fewer frames than asked; the loop offers the rest.
      left -= uint32_t(n);
      at += size_t(n) * frameBytes;
      written_ += uint64_t(n);
    }
    // A device that blocks is already at its pace; one that does not is held
    // to the clock, one buffer ahead at most.
    uint64_t ahead = written_.load() > bufferFrames_ ? written_.load() - bufferFrames_ : 0;
    // At 48000 Hz with a 4800-frame buffer, 9600 frames written put ahead at 4800, so the next
    // render is due 100 ms after start.
    uint64_t due = start + ahead * 1'000'000'000ull / rate;
    std::unique_lock<std::mutex> lock(mu_);
    clock.waitUntil(cv_, lock, due, [this] { return stop_.load(); });
  }
}

}  // namespace platform
