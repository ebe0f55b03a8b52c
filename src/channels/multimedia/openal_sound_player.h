#pragma once
// A small PCM player over OpenAL: one source fed from a ring of 64 queued
// buffers. The movie player's sound plays through it
// (OpenALSoundPlayer_installMovieOutput).

#include <cstddef>
#include <cstdint>

#include "platform/ui/movie_pipeline.h"

struct OpenALBufferRing {
  uint32_t names[64] = {};
  uint32_t inUse[64] = {};
  uint32_t count = 64;
  uint32_t reclaimIndex = 0;
  uint32_t fillIndex = 0;
};

struct OpenALSoundPlayer {
  uint32_t source = 0;
  OpenALBufferRing* ring = nullptr;
  void* context = nullptr;  // ALCcontext
  void* device = nullptr;   // ALCdevice
  int32_t format = 0;       // AL_FORMAT_*
  int32_t rate = 0;
  bool ownedRecord = false;  // open allocated the record
};

// The player (record given or allocated), or null: 8 or 16 bits, 1 or 2
// channels; anything else, or an OpenAL failure, releases what this call made.
OpenALSoundPlayer* OpenALSoundPlayer_open(OpenALSoundPlayer* player, int channels, int bitsPerSample, int sampleRate);
// 1 when queued, 0 when the ring is full or OpenAL refused.
int OpenALSoundPlayer_queueBuffer(OpenALSoundPlayer* player, const void* data, size_t bytes);
void OpenALSoundPlayer_play(OpenALSoundPlayer* player);
int OpenALSoundPlayer_queuedCount(uint32_t source);
// The new reclaim index, or -1 without a usable player.
int OpenALSoundPlayer_reclaimProcessed(OpenALSoundPlayer* player);
// Plays out what is queued, then releases everything; a record that open
// allocated is freed too.
void OpenALSoundPlayer_close(OpenALSoundPlayer* player);

// The movie player's sound (16-bit PCM from its pipeline): one player for
// the process, opened again when the format changes.
void OpenALSoundPlayer_playMovieSound(const platform::ui::MovieAudio& audio);
// Plays out what the movie queued and closes its player (the next sound
// opens it again).
void OpenALSoundPlayer_closeMovieSound();
// Makes the movie player's sound output this player; once per process.
void OpenALSoundPlayer_installMovieOutput();
