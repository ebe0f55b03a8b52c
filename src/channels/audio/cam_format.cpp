// FORMAT_ID to format record, and ORV ADPCM.

#include "channels/audio/cam_format.h"

#include <algorithm>
#include <cstring>

#include "channels/audio/cam_trace.h"

namespace {

// Turns the two-part format ID of the protocol into a full format record and decodes ORV ADPCM to
// 8-bit PCM. FormatToFormatInfo picks one builder by iFormat, and each builder clears the record
// and fills it from the bits of wSubFormat. The ADPCM builder also stores the samples per block in
// the extra bytes, where CamSamplesPerBlock reads them back. The decoder takes block size and
// samples per block as arguments, treats each block on its own and keeps no state between calls.
constexpr uint32_t kPcmRates[4] = {8000, 11025, 22050, 44100};

struct VorbisRow {
  uint32_t mono, stereo;
};
// Average bytes per second, indexed by quality 0 to 10. Quality 5 in stereo is 20000.
constexpr VorbisRow kVorbisRows[11] = {{6000, 8000},   {7500, 10000},  {8750, 12000},  {10000, 14000},
                                       {10750, 16000}, {12000, 20000}, {13750, 24000}, {15000, 28000},
                                       {17500, 32000}, {20000, 40000}, {30000, 62500}};

void clear(CamFormatInfo* out) { std::memset(out, 0, sizeof *out); }

}  // namespace

// The 89 step sizes of IMA ADPCM, rising by about a tenth each time. A valid index is 0 to 88.
const int16_t kAdpcmStepTable[89] = {
    7,    8,     9,     10,    11,    12,    13,    14,    16,    17,    19,    21,    23,    25,   28,
    31,   34,    37,    41,    45,    50,    55,    60,    66,    73,    80,    88,    97,    107,  118,
    130,  143,   157,   173,   190,   209,   230,   253,   279,   307,   337,   371,   408,   449,  494,
    544,  598,   658,   724,   796,   876,   963,   1060,  1166,  1282,  1411,  1552,  1707,  1878, 2066,
    2272, 2499,  2749,  3024,  3327,  3660,  4026,  4428,  4871,  5358,  5894,  6484,  7132,  7845, 8630,
    9493, 10442, 11487, 12635, 13899, 15289, 16818, 18500, 20350, 22385, 24623, 27086, 29794, 32767};

// Returns -1 for a quality without a row, so callers must test the sign before using it as a rate.
// Any channel count other than 1 is read as stereo.
int32_t VorbisQualityBytesPerSecond(uint8_t quality, uint16_t channels) {
  if (quality > 10) return -1;
  return int32_t(channels == 1 ? kVorbisRows[quality].mono : kVorbisRows[quality].stereo);
}

// Bits 0 and 1 pick the rate, 0x10 means stereo and 0x100 means 16-bit; other bits are ignored.
// 0x112 gives 22050 Hz, stereo, 16-bit, a block of 4 bytes and 88200 bytes per second.
int32_t PcmSubFormatToFormatInfo(uint16_t subFormat, uint32_t, CamFormatInfo* out) {
  clear(out);
  out->wFormatTag = AUDHW_FORMAT_LINEAR_PCM;
  out->nSamplesPerSec = kPcmRates[subFormat & 3];
  out->nChannels = (subFormat & 0x10) ? 2 : 1;
  out->wBitsPerSample = (subFormat & 0x100) ? 16 : 8;
  out->nBlockAlign = uint16_t(out->nChannels * (out->wBitsPerSample / 8));
  out->nAvgBytesPerSec = out->nSamplesPerSec * out->nBlockAlign;
  return 0;
}

int32_t OrvADPCMSubFormatToFormatInfo(uint16_t subFormat, uint32_t parameter, CamFormatInfo* out) {
  clear(out);
  CAM_TRACE(kCamTraceFlow, "wSubFormat = %#x, Unrecognised bits = %#x", unsigned(subFormat),
            unsigned(subFormat & ~0x0113u));
  out->nSamplesPerSec = kPcmRates[subFormat & 3];
  out->nChannels = (subFormat & 0x10) ? 2 : 1;
  // On this error the record already holds the rate and channels but no format tag, so it must not
  // be used.
  if (subFormat & 0x100) {
    CAM_TRACE(kCamTraceError, "Error in bits per sample (0x%X)", unsigned(subFormat));
    return kCamInvalidParameter;
  }
  out->wFormatTag = AUDHW_FORMAT_ORV_ADPCM;
  out->wBitsPerSample = 2;
  // A sample takes 2 bits, a quarter of a byte: 11025 Hz mono gives 2756, rounded down.
  out->nAvgBytesPerSec = out->nSamplesPerSec * out->nChannels / 4;
  out->cbSize = 2;
  // The low half of the parameter is the block size and the high half the samples per block. A
  // zero in either selects a default, so a parameter of 0, as HandleCapInfoRequest passes, gives
  // blocks of 128 bytes.
  out->nBlockAlign = uint16_t(parameter & 0xFFFF) ? uint16_t(parameter & 0xFFFF) : 128;
  uint16_t samples = uint16_t(parameter >> 16);
  // Each channel has a 4-byte header that already carries one sample, hence the + 1. With 128
  // bytes, mono gives 124 * 8 / 2 + 1 = 497 and stereo 120 * 8 / 4 + 1 = 241.
  if (!samples)
    samples = uint16_t(uint16_t((out->nBlockAlign - 4 * out->nChannels) * 8) / (2 * out->nChannels) + 1);
  out->extra[0] = uint8_t(samples);
  out->extra[1] = uint8_t(samples >> 8);
  CAM_TRACE(kCamTraceFlow,
            "INTERNAL VERSION: tag %u, channels %u, rate %u, bytes/s %u, align %u, bits %u, samples %u",
            unsigned(out->wFormatTag), unsigned(out->nChannels), unsigned(out->nSamplesPerSec),
            unsigned(out->nAvgBytesPerSec), unsigned(out->nBlockAlign), unsigned(out->wBitsPerSample),
            unsigned(samples));
  return 0;
}

int32_t SpeexSubFormatToFormatInfo(uint16_t subFormat, uint32_t, CamFormatInfo* out) {
  clear(out);
  out->wFormatTag = AUDHW_FORMAT_ORV_SPEEX;
  out->nChannels = 1;
  // Only the value 1 in bits 8 to 11 selects 16000 Hz; every other value falls back to 8000. 0x108
  // is wide with a low nibble of 8 in extra[0].
  bool wide = ((subFormat >> 8) & 0xF) == 1;
  out->nSamplesPerSec = wide ? 16000 : 8000;
  out->nAvgBytesPerSec = wide ? 2975 : 1875;
  out->wBitsPerSample = 16;
  out->nBlockAlign = 2;
  out->cbSize = 1;
  out->extra[0] = uint8_t(subFormat & 0xF);
  return 0;
}

int32_t VorbisSubFormatToFormatInfo(uint16_t subFormat, uint32_t, CamFormatInfo* out) {
  clear(out);
  uint8_t quality = uint8_t(subFormat & 0xF);
  out->wFormatTag = AUDHW_FORMAT_ORV_VORBIS;
  // Here a 1 in the second nibble means mono, while in PCM and ADPCM the 0x10 bit means stereo.
  // 0x15 is mono at 12000 bytes per second, 0x05 stereo at 20000.
  out->nChannels = ((subFormat >> 4) & 0xF) == 1 ? 1 : 2;
  out->nSamplesPerSec = 44100;
  out->wBitsPerSample = 16;
  // Nibbles 11..15 have no row: they take the rate the encoder uses for them.
  int32_t rate = VorbisQualityBytesPerSecond(quality, out->nChannels);
  out->nAvgBytesPerSec = rate < 0 ? 12000 : uint32_t(rate);
  out->nBlockAlign = uint16_t(2 * out->nChannels);
  out->cbSize = 1;
  out->extra[0] = quality;
  return 0;
}

// Only ADPCM uses the parameter. An unknown iFormat leaves the record untouched, so the result
// must be checked before reading it.
int32_t FormatToFormatInfo(FORMAT_ID id, uint32_t parameter, CamFormatInfo* out) {
  CAM_TRACE(kCamTraceFlow, "iFormat field (%#x + %#x)", unsigned(id.iFormat), unsigned(id.wSubFormat));
  switch (id.iFormat) {
    case 1:
      return PcmSubFormatToFormatInfo(id.wSubFormat, parameter, out);
    case 2:
      return OrvADPCMSubFormatToFormatInfo(id.wSubFormat, parameter, out);
    case 4:
      return VorbisSubFormatToFormatInfo(id.wSubFormat, parameter, out);
    case 5:
      return SpeexSubFormatToFormatInfo(id.wSubFormat, parameter, out);
    default:
      CAM_TRACE(kCamTraceError, "unknown iFormat field (%d)", int(id.iFormat));
      return kCamInvalidParameter;
  }
}

uint16_t CamSamplesPerBlock(const CamFormatInfo& f) { return uint16_t(f.extra[0] | f.extra[1] << 8); }

// Bit 0 chooses between half a step and one and a half, bit 1 the sign. From 100 with step 16,
// codes 0 to 3 give 108, 124, 92 and 76. The clamp keeps the sum in the 16-bit range.
int32_t AdpcmNextSample(uint8_t code, int32_t predictor, int32_t step) {
  int32_t diff = (code & 1) ? step + (step >> 1) : step >> 1;
  if (code & 2) diff = -diff;
  return std::clamp(predictor + diff, -32768, 32767);
}

// A small move lowers the step index and a large one raises it, whatever the sign. The clamp keeps
// the index inside the step table.
int32_t AdpcmNextIndex(uint8_t code, int32_t stepIndex) {
  static constexpr int8_t kAdjust[4] = {-1, 1, -1, 1};
  return std::clamp(stepIndex + kAdjust[code & 3], 0, 88);
}

bool AdpcmIndexValid(int32_t stepIndex) { return stepIndex >= 0 && stepIndex < 89; }

namespace {

// Keeps the high byte and shifts it to unsigned: -32768 gives 0, 0 gives 128 and 32767 gives 255.
inline uint8_t pcm8(int32_t sample) { return uint8_t((sample >> 8) + 128); }

struct AdpcmChannel {
  int32_t sample;
  int32_t index;
};

// Four codes of one data byte, lowest bits first; false on a bad index.
inline bool decodeByte(AdpcmChannel& c, uint8_t byte, uint8_t* out, size_t stride, uint32_t count) {
  // The first index comes straight from the block header and can be up to 255, so it is checked
  // before the table is read. One check per byte is enough, because AdpcmNextIndex stays in range.
  if (!AdpcmIndexValid(c.index)) return false;
  for (uint32_t k = 0; k < count; ++k) {
    // The byte 0xE4 holds the codes 0, 1, 2, 3 in that order.
    uint8_t code = uint8_t((byte >> (2 * k)) & 3);
    c.sample = AdpcmNextSample(code, c.sample, kAdpcmStepTable[c.index]);
    c.index = AdpcmNextIndex(code, c.index);
    out[k * stride] = pcm8(c.sample);
  }
  return true;
}

// Returns the bytes produced, or -1 on a bad step index, when part of the output may already be
// written. Only whole blocks are decoded; a shorter tail of the input is ignored.
int32_t decode(const uint8_t* in, size_t length, uint16_t blockAlign, uint16_t samplesPerBlock, uint8_t* out,
               size_t capacity, uint32_t channels) {
  size_t header = 4 * channels;
  // Without this the subtraction below would wrap, and a block size of 0 would never advance the
  // loop.
  if (blockAlign <= header) return 0;
  // Frames a block's codes can hold, bounded by what the host states.
  uint32_t held = uint32_t((blockAlign - header) / channels) * 4 + 1;
  // The stated count can shorten a block but never lengthen it, which keeps the code reads inside
  // the block. A stated 0 means as many frames as fit.
  uint32_t frames = samplesPerBlock ? std::min<uint32_t>(samplesPerBlock, held) : held;
  size_t frameBytes = channels;
  size_t produced = 0;
  for (size_t at = 0; at + blockAlign <= length; at += blockAlign) {
    // A block that does not fit whole is not started, and the blocks before it still count.
    if (capacity - produced < frames * frameBytes) break;
    const uint8_t* b = in + at;
    AdpcmChannel ch[2];
    uint8_t* o = out + produced;
    for (uint32_t c = 0; c < channels; ++c) {
      ch[c].sample = int16_t(uint16_t(b[4 * c] | b[4 * c + 1] << 8));
      ch[c].index = b[4 * c + 2];
      o[c] = pcm8(ch[c].sample);
    }
    // The first frame came from the headers, so the codes supply one fewer.
    uint32_t left = frames - 1;
    const uint8_t* data = b + header;
    uint8_t* w = o + frameBytes;
    while (left) {
      uint32_t n = std::min<uint32_t>(4, left);
      for (uint32_t c = 0; c < channels; ++c)
        if (!decodeByte(ch[c], data[c], w + c, frameBytes, n)) return -1;
      // Code bytes alternate between channels, one byte of four samples each, while the output
      // alternates sample by sample.
      data += channels;
      w += n * frameBytes;
      left -= n;
    }
    produced += frames * frameBytes;
  }
  return int32_t(produced);
}

}  // namespace

// A full 128-byte block gives 497 output bytes.
int32_t ADPCMtoPCM8MONO(const uint8_t* in, size_t length, uint16_t blockAlign, uint16_t samplesPerBlock,
                        uint8_t* out, size_t capacity) {
  return decode(in, length, blockAlign, samplesPerBlock, out, capacity, 1);
}

// Left and right alternate in the output, so a full 128-byte block gives 241 frames, or 482 bytes.
int32_t ADPCMtoPCM8STER(const uint8_t* in, size_t length, uint16_t blockAlign, uint16_t samplesPerBlock,
                        uint8_t* out, size_t capacity) {
  return decode(in, length, blockAlign, samplesPerBlock, out, capacity, 2);
}
