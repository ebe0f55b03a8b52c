#include "channels/multimedia/openal_sound_player.h"

#include <AL/al.h>
#include <AL/alc.h>

#include <mutex>

#include "channels/multimedia/quava_log.h"
#include "runtime/time.h"

namespace {

int32_t formatOf(int channels, int bits) {
  if (bits == 8 && channels == 1) return AL_FORMAT_MONO8;
  if (bits == 8 && channels == 2) return AL_FORMAT_STEREO8;
  if (bits == 16 && channels == 1) return AL_FORMAT_MONO16;
  if (bits == 16 && channels == 2) return AL_FORMAT_STEREO16;
  return 0;
}

// Everything open made, in reverse.
void release(OpenALSoundPlayer* p, bool buffers) {
  if (p->source) alDeleteSources(1, &p->source);
  p->source = 0;
  if (p->ring) {
    if (buffers) alDeleteBuffers(ALsizei(p->ring->count), p->ring->names);
    delete p->ring;
    p->ring = nullptr;
  }
  if (p->context) {
    alcMakeContextCurrent(nullptr);
    alcDestroyContext(static_cast<ALCcontext*>(p->context));
    p->context = nullptr;
  }
  if (p->device) {
    alcCloseDevice(static_cast<ALCdevice*>(p->device));
    p->device = nullptr;
  }
}

}  // namespace

OpenALSoundPlayer* OpenALSoundPlayer_open(OpenALSoundPlayer* player, int channels, int bits, int rate) {
  const bool owned = player == nullptr;
  int32_t format = formatOf(channels, bits);
  if (!format || rate <= 0) return nullptr;
  OpenALSoundPlayer* p = owned ? new OpenALSoundPlayer : player;
  *p = OpenALSoundPlayer{};
  p->ownedRecord = owned;
  auto fail = [&](bool buffers) -> OpenALSoundPlayer* {
    release(p, buffers);
    if (owned) delete p;
    return nullptr;
  };
  alGetError();
  ALCdevice* device = alcOpenDevice(nullptr);
  if (!device) return fail(false);
  p->device = device;
  ALCcontext* context = alcCreateContext(device, nullptr);
  if (!context || !alcMakeContextCurrent(context)) {
    if (context) alcDestroyContext(context);
    return fail(false);
  }
  p->context = context;
  alGetError();
  p->ring = new OpenALBufferRing;
  alGenBuffers(ALsizei(p->ring->count), p->ring->names);
  if (alGetError() != AL_NO_ERROR) return fail(false);
  const ALfloat zero[3] = {0, 0, 0};
  const ALfloat orientation[6] = {0, 0, -1, 0, 1, 0};
  alListenerf(AL_GAIN, 1.0f);
  alListenerfv(AL_POSITION, zero);
  alListenerfv(AL_VELOCITY, zero);
  alListenerfv(AL_ORIENTATION, orientation);
  alGenSources(1, &p->source);
  if (alGetError() != AL_NO_ERROR) {
    p->source = 0;
    return fail(true);
  }
  const ALfloat direction[3] = {0, 0, -1};
  alSourcef(p->source, AL_PITCH, 1.0f);
  alSourcef(p->source, AL_GAIN, 1.0f);
  alSourcefv(p->source, AL_POSITION, zero);
  alSourcefv(p->source, AL_VELOCITY, zero);
  alSourcefv(p->source, AL_DIRECTION, direction);
  alSourcei(p->source, AL_LOOPING, AL_FALSE);
  if (alGetError() != AL_NO_ERROR) return fail(true);
  p->rate = rate;
  p->format = format;
  return p;
}

int OpenALSoundPlayer_queueBuffer(OpenALSoundPlayer* p, const void* data, size_t bytes) {
  if (!p || !data || !p->ring) return 0;
  OpenALBufferRing& r = *p->ring;
  if (r.inUse[r.fillIndex]) return 0;  // every buffer waits to be played
  uint32_t i = r.fillIndex;
  r.fillIndex = (r.fillIndex + 1) % r.count;
  r.inUse[i] = 1;
  alGetError();
  alBufferData(r.names[i], p->format, data, ALsizei(bytes), p->rate);
  if (alGetError() != AL_NO_ERROR) return 0;
  alSourceQueueBuffers(p->source, 1, &r.names[i]);
  return alGetError() == AL_NO_ERROR ? 1 : 0;
}

int OpenALSoundPlayer_queuedCount(uint32_t source) {
  ALint n = 0;
  alGetError();
  alGetSourcei(source, AL_BUFFERS_QUEUED, &n);
  return alGetError() == AL_NO_ERROR ? int(n) : 0;
}

void OpenALSoundPlayer_play(OpenALSoundPlayer* p) {
  if (!p || !p->source) return;
  ALint state = 0;
  alGetSourcei(p->source, AL_SOURCE_STATE, &state);
  if (OpenALSoundPlayer_queuedCount(p->source) > 0 && state != AL_PLAYING) alSourcePlayv(1, &p->source);
}

int OpenALSoundPlayer_reclaimProcessed(OpenALSoundPlayer* p) {
  if (!p || !p->ring || !p->source) return -1;
  OpenALBufferRing& r = *p->ring;
  ALint processed = 0;
  alGetSourcei(p->source, AL_BUFFERS_PROCESSED, &processed);
  for (ALint k = 0; k < processed; ++k) {
    ALuint name = r.names[r.reclaimIndex];
    alSourceUnqueueBuffers(p->source, 1, &name);
    r.inUse[r.reclaimIndex] = 0;
    r.reclaimIndex = (r.reclaimIndex + 1) % r.count;
  }
  return int(r.reclaimIndex);
}

void OpenALSoundPlayer_close(OpenALSoundPlayer* p) {
  if (!p) return;
  if (p->source) {
    OpenALSoundPlayer_play(p);
    // Drains what is queued: up to 200 rounds, each a millisecond shorter.
    for (uint32_t round = 0; round < 200 && OpenALSoundPlayer_queuedCount(p->source) > 0; ++round) {
      Time_sleepMilliseconds(200 - round);
      OpenALSoundPlayer_reclaimProcessed(p);
    }
  }
  release(p, true);
  if (p->ownedRecord) delete p;
}

namespace {
struct MovieSound {
  std::mutex mu;
  OpenALSoundPlayer* player = nullptr;
  int channels = 0, rate = 0;
  bool failed = false;  // this format could not be opened: not tried again
  // Frames queued since the output last stood still.
  size_t waiting = 0;
};
MovieSound& movieSound() {
  static auto* s = new MovieSound;  // fed until the process ends
  return *s;
}

// A source that ran dry has played all it holds; started again, it would
// play that once more from the queue's head. Every buffer comes back.
void reclaimPlayedOut(MovieSound& s) {
  ALint state = 0;
  alGetSourcei(s.player->source, AL_SOURCE_STATE, &state);
  if (state != AL_STOPPED || s.waiting) return;  // playing, or holding buffers not started yet
  OpenALBufferRing& r = *s.player->ring;
  while (r.inUse[r.reclaimIndex]) {
    ALuint name = r.names[r.reclaimIndex];
    alSourceUnqueueBuffers(s.player->source, 1, &name);
    r.inUse[r.reclaimIndex] = 0;
    r.reclaimIndex = (r.reclaimIndex + 1) % r.count;
  }
}
}  // namespace

void OpenALSoundPlayer_playMovieSound(const platform::ui::MovieAudio& a) {
  MovieSound& s = movieSound();
  std::lock_guard<std::mutex> lk(s.mu);
  if (a.channels != s.channels || a.rate != s.rate) {
    if (s.player) OpenALSoundPlayer_close(s.player);
    s.player = OpenALSoundPlayer_open(nullptr, a.channels, 16, a.rate);
    s.channels = a.channels;
    s.rate = a.rate;
    s.failed = !s.player;
    s.waiting = 0;
    if (s.failed)
      QuavaTrace("%s: no sound output for %d channels at %d Hz; the movie plays silent", "OpenALSoundPlayer_playMovieSound",
                 a.channels, a.rate);
  }
  if (!s.player) return;
  reclaimPlayedOut(s);
  OpenALSoundPlayer_reclaimProcessed(s.player);
  // A full ring drops the buffer: the picture's clock does not wait for sound.
  if (!OpenALSoundPlayer_queueBuffer(s.player, a.samples, a.frames * size_t(a.channels) * 2)) return;
  // Standing still (not started, or run dry), the output starts again only
  // with the lead the pipeline gives it: started on every buffer, it would
  // play each one alone and fall silent between them.
  ALint state = 0;
  alGetSourcei(s.player->source, AL_SOURCE_STATE, &state);
  if (state == AL_PLAYING) {
    s.waiting = 0;
    return;
  }
  s.waiting += a.frames;
  if (s.waiting * 1'000'000'000ull >= uint64_t(a.rate) * platform::ui::kMovieSoundLeadNs) {
    OpenALSoundPlayer_play(s.player);
    s.waiting = 0;
  }
}

void OpenALSoundPlayer_closeMovieSound() {
  MovieSound& s = movieSound();
  std::lock_guard<std::mutex> lk(s.mu);
  if (s.player) {
    reclaimPlayedOut(s);  // the close plays what is left, not the movie's end again
    OpenALSoundPlayer_close(s.player);
  }
  s.player = nullptr;
  s.channels = s.rate = 0;
  s.waiting = 0;
}

void OpenALSoundPlayer_installMovieOutput() {
  static std::once_flag once;
  std::call_once(once, [] { platform::ui::setMovieAudioOutput(OpenALSoundPlayer_playMovieSound); });
}
