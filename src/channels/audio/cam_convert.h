#pragma once
// Converter modules: Speex and Vorbis to 16-bit PCM (and back), found by a
// format pair through the converter list.

#include <cstdint>

#include "channels/audio/cam_format.h"
#include "runtime/driver/driver_calls.h"

struct AudConverterStream;
struct AudConverterLink;
struct HALaudHWOpenRecord;

struct AudConverterProcs {
  int32_t (*load)(AudConverterLink* link);
  int32_t (*unload)(AudConverterLink* link);
  int32_t (*open)(void*);
  int32_t (*close)(void*);
  int32_t (*info)(ModuleInfoRequest* info);
  int32_t (*poll)(void*);
  int32_t (*suggestFormat)(const CamFormatInfo* source, CamFormatInfo* destination, uint32_t flags);
  int32_t (*openStream)(const CamFormatInfo* source, const CamFormatInfo* destination, int checkOnly,
                        AudConverterStream** out);
  int32_t (*closeStream)(AudConverterStream* stream);
  // Mode 0: the output an input of *inputSize bytes may give; with the
  // input's bytes at hand (input not null) that bound is exact per frame.
  // Mode 1: *inputSize becomes one PCM frame of the encoder.
  int32_t (*getSize)(AudConverterStream* stream, const uint8_t* input, uint32_t* inputSize,
                     uint32_t* outputSize, int mode);
  // *outputLength: the capacity in, the bytes produced out.
  int32_t (*convert)(AudConverterStream* stream, const uint8_t* input, uint32_t* inputLength, uint8_t* output,
                     uint32_t* outputLength);
};

struct AudConverterLink {
  uint16_t ProcCount = 0;
  const AudConverterProcs* pProcedures = nullptr;
  void* pData = nullptr;
};

struct CamConverterNode {
  CamConverterNode* next = nullptr;
  AudConverterLink link;
};

constexpr uint32_t kCvtTagFixed = 0x10000;
constexpr uint32_t kCvtChannelsFixed = 0x20000;
constexpr uint32_t kCvtRateFixed = 0x40000;
constexpr uint32_t kCvtBitsFixed = 0x80000;
constexpr uint32_t kCvtAllFixed = 0xF0000;
constexpr int32_t kCvtRefused = 512;
constexpr int32_t kCvtStreamRefused = 8;

// The largest output one convert call gives: the decoded buffer with its
// 20-byte header must fit a u16.
constexpr uint32_t kCvtMaxOutput = 65514;

int32_t LoadConverterModules(const HALaudHWOpenRecord* open);
CamConverterNode* CamConverterFindForFormat(const CamFormatInfo* source, CamFormatInfo* destination,
                                            uint32_t flags);
CamConverterNode* CamConverterList();

int32_t VorbisConverterModuleLoad(AudConverterLink* link);
int32_t SpeexConverterModuleLoad(AudConverterLink* link);

// Empties the list (tests).
void CamConverter_resetForTest();
