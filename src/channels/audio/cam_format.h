#pragma once
// Audio formats of the client audio channel: the host's 4-byte FORMAT_ID,
// the format record everything below the parser works with, and the 2-bit
// ORV ADPCM primitives with the block decoders built on them.

#include <cstddef>
#include <cstdint>

enum : uint16_t {
  AUDHW_FORMAT_LINEAR_PCM = 1,
  AUDHW_FORMAT_ORV_ADPCM = 2,
  AUDHW_FORMAT_ORV_VORBIS = 3,
  AUDHW_FORMAT_ORV_SPEEX = 4,
};

struct FORMAT_ID {
  uint16_t iFormat;
  uint16_t wSubFormat;
};

// Modelled on a wave-format description; extra holds wSamplesPerBlock (u16
// little-endian) for ORV ADPCM and the quality byte for Speex and Vorbis.
struct CamFormatInfo {
  uint16_t wFormatTag;
  uint16_t nChannels;
  uint32_t nSamplesPerSec;
  uint32_t nAvgBytesPerSec;
  uint16_t nBlockAlign;
  uint16_t wBitsPerSample;
  uint16_t cbSize;
  uint8_t extra[16];
};

constexpr int32_t kCamInvalidParameter = 1043;

// 0, or 1043 for a format this channel does not know.
int32_t FormatToFormatInfo(FORMAT_ID id, uint32_t parameter, CamFormatInfo* out);
int32_t PcmSubFormatToFormatInfo(uint16_t subFormat, uint32_t parameter, CamFormatInfo* out);
int32_t OrvADPCMSubFormatToFormatInfo(uint16_t subFormat, uint32_t parameter, CamFormatInfo* out);
int32_t SpeexSubFormatToFormatInfo(uint16_t subFormat, uint32_t parameter, CamFormatInfo* out);
int32_t VorbisSubFormatToFormatInfo(uint16_t subFormat, uint32_t parameter, CamFormatInfo* out);

uint16_t CamSamplesPerBlock(const CamFormatInfo& f);

// Byte rates of the Vorbis quality rows 0..10; -1 for a nibble without a row.
int32_t VorbisQualityBytesPerSecond(uint8_t quality, uint16_t channels);

// The 89-entry IMA step table.
extern const int16_t kAdpcmStepTable[89];
int32_t AdpcmNextSample(uint8_t code, int32_t predictor, int32_t step);
int32_t AdpcmNextIndex(uint8_t code, int32_t stepIndex);
bool AdpcmIndexValid(int32_t stepIndex);

// ORV ADPCM to unsigned 8-bit PCM, a block of `blockAlign` bytes at a time
// (a trailing partial block is ignored). Each block yields at most
// `samplesPerBlock` sample frames (1 + what its codes hold, whichever is
// less). Returns the bytes written, never more than `capacity`; -1 when a
// block carries a step index outside the table (nothing counts then).
int32_t ADPCMtoPCM8MONO(const uint8_t* in, size_t length, uint16_t blockAlign, uint16_t samplesPerBlock,
                        uint8_t* out, size_t capacity);
int32_t ADPCMtoPCM8STER(const uint8_t* in, size_t length, uint16_t blockAlign, uint16_t samplesPerBlock,
                        uint8_t* out, size_t capacity);
