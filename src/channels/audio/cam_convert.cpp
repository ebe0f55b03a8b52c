// The converter list and the Speex and Vorbis converter modules.

#include "channels/audio/cam_convert.h"

#include <cstring>
#include <new>

#include "base/bytes.h"
#include "channels/audio/cam_codecs.h"
#include "channels/audio/cam_hw.h"
#include "channels/audio/cam_trace.h"
#include "engine/core/ncs.h"
#include "engine/core/status.h"
#include "runtime/module.h"

// Offers Speex and Vorbis conversion to and from PCM as two tables of 11 procedures, kept in one
// linked list. LoadConverterModules fills the list from the profile, or with both built-in modules
// when it is still empty, and CamConverterFindForFormat returns the first converter that accepts a
// pair of formats. Its openStream then checks the formats again and creates the stream below,
// getSize tells the caller how large the buffers should be, convert runs the codec, and
// closeStream frees it. A stream owns its codec, a decoder or an encoder depending on the
// direction, and carries its state between convert calls.
struct AudConverterStream {
  CamFormatInfo source{};
  CamFormatInfo destination{};
  uint8_t encode = 0;
  SpeexDecoder* speexDecoder = nullptr;
  SpeexEncoder* speexEncoder = nullptr;
  VorbisDecoder* vorbisDecoder = nullptr;
  VorbisEncoder* vorbisEncoder = nullptr;
  ~AudConverterStream() {
    delete speexDecoder;
    delete speexEncoder;
    delete vorbisDecoder;
    delete vorbisEncoder;
  }
};

namespace {

// New nodes go in at the head, so the converter loaded last is asked first.
CamConverterNode* gList = nullptr;

bool isSpeexRate(uint32_t r) { return r == 8000 || r == 16000; }

// A destination field: a fixed one must already hold `want` (or pass
// `ok`), a free one takes `want`.
template <typename T, typename Ok>
bool field(T& f, bool fixed, T want, Ok ok) {
  // A fixed field is only tested and never changed; a free one cannot fail.
  if (fixed) return ok(f);
  f = want;
  return true;
}
template <typename T>
bool field(T& f, bool fixed, T want) {
  return field(f, fixed, want, [want](T v) { return v == want; });
}

void fillPcm(CamFormatInfo* d) {
  d->cbSize = 0;
  // The earlier fields must be settled before this runs, as both sizes derive from them: 16-bit
  // stereo at 44100 gives a block of 4 bytes and 176400 bytes per second.
  d->nBlockAlign = uint16_t(d->wBitsPerSample * d->nChannels / 8);
  d->nAvgBytesPerSec = d->nSamplesPerSec * d->nBlockAlign;
  std::memset(d->extra, 0, sizeof d->extra);
}

int32_t infoHeader(ModuleInfoRequest* info, uint8_t moduleClass) {
  if (!info || !info->block) return CLIENT_ERROR_NULL_MEM_POINTER;
  if (info->length < 36) {
    // The needed size is handed back with the error, so the caller can come again with a block of
    // 36 bytes.
    info->length = 36;
    CAM_TRACE(kCamTraceFlow, "Buffer too small");
    return CLIENT_ERROR_BUFFER_TOO_SMALL;
  }
  base::storeLe16(info->block, 36);
  info->block[3] = moduleClass;
  info->block[4] = 1;
  info->block[5] = 1;
  info->length = 36;
  return 0;
}

// Opening and closing a module keep no state; what a conversion needs lives in its stream.
int32_t cvtOpen(void*) { return 0; }
int32_t cvtClose(void*) { return 0; }
int32_t cvtPoll(void*) { return CLIENT_STATUS_NO_DATA; }
int32_t cvtInfo(ModuleInfoRequest* info) {
  CAM_TRACE(kCamTraceInfo, "===%s===", __func__);
  return infoHeader(info, 9);
}
int32_t cvtCloseStream(AudConverterStream* stream) {
  // The destructor frees whichever codec the stream holds, and a null stream is harmless to
  // delete.
  delete stream;
  return 0;
}

// ------------------------------------------------------------ Speex

bool speexPcmSource(const CamFormatInfo* s) {
  // The derived sizes must agree with the rate as well: 16000 samples per second need a block of 2
  // and 32000 bytes per second.
  return s->wFormatTag == AUDHW_FORMAT_LINEAR_PCM && s->nChannels == 1 && s->wBitsPerSample == 16 &&
         isSpeexRate(s->nSamplesPerSec) && s->nBlockAlign == 2 && s->nAvgBytesPerSec == 2 * s->nSamplesPerSec;
}

int32_t speexSuggest(const CamFormatInfo* s, CamFormatInfo* d, uint32_t flags) {
  bool tag = flags & kCvtTagFixed, ch = flags & kCvtChannelsFixed, rate = flags & kCvtRateFixed,
       bits = flags & kCvtBitsFixed;
  if (s->wFormatTag == AUDHW_FORMAT_ORV_SPEEX) {
    if (s->nChannels != 1) return kCvtRefused;
    // The checks stop at the first mismatch, so a refusal can leave earlier free fields already
    // written. With a free tag and channels fixed at 2, the tag is 1 by the time the call refuses.
    bool ok = field<uint16_t>(d->wFormatTag, tag, 1) && field<uint16_t>(d->nChannels, ch, 1) &&
              field<uint32_t>(d->nSamplesPerSec, rate, s->nSamplesPerSec, isSpeexRate) &&
              field<uint16_t>(d->wBitsPerSample, bits, 16);
    if (!ok) return kCvtRefused;
    fillPcm(d);
    return 0;
  }
  if (s->wFormatTag == AUDHW_FORMAT_LINEAR_PCM) {
    if (!speexPcmSource(s)) return kCvtRefused;
    bool ok = field<uint16_t>(d->wFormatTag, tag, 4) && field<uint16_t>(d->nChannels, ch, s->nChannels) &&
              field<uint32_t>(d->nSamplesPerSec, rate, 8000, isSpeexRate) &&
              field<uint16_t>(d->wBitsPerSample, bits, 16);
    if (!ok) return kCvtRefused;
    d->nAvgBytesPerSec = 2975;
    d->nBlockAlign = uint16_t(d->wBitsPerSample * d->nChannels / 8);
    return 0;
  }
  return kCvtRefused;
}

int32_t speexOpenStream(const CamFormatInfo* s, const CamFormatInfo* d, int checkOnly,
                        AudConverterStream** out) {
  if (out) *out = nullptr;
  bool decode = s->wFormatTag == AUDHW_FORMAT_ORV_SPEEX;
  // speexSuggest writes derived fields even when all the others are fixed, so it runs on a copy.
  // The stream keeps the format the caller gave.
  CamFormatInfo check = *d;
  if (decode) {
    // speexPcmSource is needed besides speexSuggest, which recomputes the block size and byte rate
    // of its copy and so would not notice wrong ones in the caller's format.
    if (s->nChannels != 1 || !speexPcmSource(d) || speexSuggest(s, &check, kCvtAllFixed) != 0)
      return kCvtStreamRefused;
  } else {
    if (s->wFormatTag != AUDHW_FORMAT_LINEAR_PCM || d->nChannels != 1 ||
        speexSuggest(s, &check, kCvtAllFixed) != 0)
      return kCvtStreamRefused;
  }
  // A mere check ends before anything is allocated. Only in this case may `out` be null, because
  // success below stores through it.
  if (checkOnly) return 0;
  auto* stream = new (std::nothrow) AudConverterStream;
  if (!stream) return kCvtStreamRefused;
  stream->source = *s;
  stream->destination = *d;
  stream->encode = decode ? 0 : 1;
  int32_t rc;
  if (decode) {
    stream->speexDecoder = new (std::nothrow) SpeexDecoder;
    // A failed allocation and a failed start both end as a nonzero rc, and deleting the stream
    // frees a codec that was only partly started.
    rc = stream->speexDecoder ? stream->speexDecoder->start(d->nSamplesPerSec) : 1;
  } else {
    stream->speexEncoder = new (std::nothrow) SpeexEncoder;
    rc = stream->speexEncoder ? stream->speexEncoder->start(d->nSamplesPerSec, 7, 7) : 1;
  }
  if (rc != 0) {
    delete stream;
    return kCvtStreamRefused;
  }
  *out = stream;
  return 0;
}

int32_t speexGetSize(AudConverterStream* stream, const uint8_t* input, uint32_t* inputSize,
                     uint32_t* outputSize, int mode) {
  // Mode 1 proposes an input size, one frame of 16-bit PCM: 320 samples or 640 bytes at 16000, and
  // 160 samples or 320 bytes otherwise. Mode 0 tells the output size for a given input.
  if (mode == 1) {
    if (!stream) return kCvtRefused;
    uint16_t tag = stream->destination.wFormatTag;
    if (tag != 1 && tag != 4) return kCvtRefused;
    *inputSize = stream->destination.nSamplesPerSec == 16000 ? 640 : 320;
    return 0;
  }
  if (mode != 0) return kCvtRefused;
  // Without a stream the question is taken to be about decoding, and the larger frame of 320
  // samples is assumed below.
  uint16_t tag = stream ? stream->source.wFormatTag : uint16_t(AUDHW_FORMAT_ORV_SPEEX);
  if (tag == AUDHW_FORMAT_LINEAR_PCM) {
    *outputSize = *inputSize;
    return 0;
  }
  if (tag != AUDHW_FORMAT_ORV_SPEEX) return kCvtRefused;
  uint32_t frameBytes =
      2u * uint32_t(stream && stream->speexDecoder ? stream->speexDecoder->frameSize() : 320);
  // Every whole frame of the input: a fixed guess overflowed on many small frames.
  uint32_t frames = 0;
  if (input) {
    for (uint32_t at = 0; *inputSize - at >= 2;) {
      uint32_t n = base::loadLe16(input + at);
      // This walks the prefixes just as SpeexDecoder::decode does and must stay in step with it.
      // At 8000, two frames of 20 bytes and then a prefix of 50 with only 10 bytes behind it count
      // as 2 frames, or 640 bytes.
      if (n > *inputSize - at - 2) break;
      at += 2 + n;
      ++frames;
    }
  } else {
    // With no input to look at, each frame is taken as a bare prefix of 2 bytes, the shortest
    // there can be, so 44 bytes count as 22 frames.
    frames = *inputSize / 2;
  }
  *outputSize = frames * frameBytes;
  return 0;
}

int32_t speexConvert(AudConverterStream* stream, const uint8_t* input, uint32_t* inputLength, uint8_t* output,
                     uint32_t* outputLength) {
  if (!stream) return kCvtRefused;
  // On entry outputLength is the capacity in bytes, and on return the bytes written. The codec
  // that is present decides the direction.
  if (stream->speexDecoder) {
    *outputLength =
        stream->speexDecoder->decode(input, *inputLength, reinterpret_cast<int16_t*>(output), *outputLength);
  } else {
    // The PCM input may sit at any address: it is copied to aligned words.
    std::vector<int16_t> pcm(*inputLength / 2);
    // An odd last byte is dropped by the division, and an empty input skips the copy.
    if (!pcm.empty()) std::memcpy(pcm.data(), input, pcm.size() * 2);
    *outputLength = stream->speexEncoder->encode(pcm.data(), uint32_t(pcm.size() * 2), output, *outputLength);
  }
  return 0;
}

// Declared ahead because the table names this function and the function hands out the table.
int32_t speexLoad(AudConverterLink* link);
int32_t speexUnload(AudConverterLink* link) {
  link->ProcCount = 0;
  // CamConverterFindForFormat passes over a node without procedures, so an unloaded link is no
  // longer asked. The Vorbis table uses this function too.
  link->pProcedures = nullptr;
  return 0;
}
int32_t speexOpenTraced(void* a) {
  CAM_TRACE(kCamTraceInfo, "===%s===", __func__);
  return cvtOpen(a);
}
int32_t speexCloseTraced(void* a) {
  CAM_TRACE(kCamTraceInfo, "===%s===", __func__);
  return cvtClose(a);
}

// The entries are matched by position alone, so their order must follow the fields of
// AudConverterProcs, and ProcCount must stay at 11.
const AudConverterProcs kSpeexProcs = {speexLoad,      speexUnload,  speexOpenTraced, speexCloseTraced,
                                       cvtInfo,        cvtPoll,      speexSuggest,    speexOpenStream,
                                       cvtCloseStream, speexGetSize, speexConvert};
int32_t speexLoad(AudConverterLink* link) {
  CAM_TRACE(kCamTraceInfo, "===%s===", __func__);
  link->ProcCount = 11;
  link->pProcedures = &kSpeexProcs;
  return 0;
}

// ------------------------------------------------------------ Vorbis

constexpr uint32_t kVorbisRate = 44100;

bool vorbisPcm(const CamFormatInfo* s) {
  // For stereo this means a block of 4 bytes and 176400 bytes per second; other rates are refused,
  // as nothing here resamples.
  return s->wFormatTag == AUDHW_FORMAT_LINEAR_PCM && (s->nChannels == 1 || s->nChannels == 2) &&
         s->nSamplesPerSec == kVorbisRate && s->wBitsPerSample == 16 && s->nBlockAlign == s->nChannels * 2 &&
         s->nAvgBytesPerSec == uint32_t(s->nBlockAlign) * kVorbisRate;
}
bool vorbisSource(const CamFormatInfo* s) {
  // The extra bytes must be present because vorbisOpenStream reads the encoder quality from the
  // first of them.
  return s->wFormatTag == AUDHW_FORMAT_ORV_VORBIS && (s->nChannels == 1 || s->nChannels == 2) &&
         s->nSamplesPerSec == kVorbisRate && s->wBitsPerSample == 16 && s->cbSize != 0 &&
         s->nBlockAlign == s->nChannels * 2;
}

int32_t vorbisSuggest(const CamFormatInfo* s, CamFormatInfo* d, uint32_t flags) {
  bool tag = flags & kCvtTagFixed, ch = flags & kCvtChannelsFixed, rate = flags & kCvtRateFixed,
       bits = flags & kCvtBitsFixed;
  if (s->wFormatTag == AUDHW_FORMAT_ORV_VORBIS) {
    if (!vorbisSource(s)) return kCvtRefused;
    bool ok = field<uint16_t>(d->wFormatTag, tag, 1) && field<uint16_t>(d->nChannels, ch, s->nChannels) &&
              field<uint32_t>(d->nSamplesPerSec, rate, kVorbisRate) &&
              field<uint16_t>(d->wBitsPerSample, bits, 16);
    if (!ok) return kCvtRefused;
    fillPcm(d);
    return 0;
  }
  if (s->wFormatTag == AUDHW_FORMAT_LINEAR_PCM) {
    if (!vorbisPcm(s)) return kCvtRefused;
    bool ok = field<uint16_t>(d->wFormatTag, tag, 3) && field<uint16_t>(d->nChannels, ch, s->nChannels) &&
              field<uint32_t>(d->nSamplesPerSec, rate, kVorbisRate) &&
              field<uint16_t>(d->wBitsPerSample, bits, 16);
    // The suggestion never fills in cbSize, so for encoding the caller must bring a destination
    // that already has its extra bytes.
    if (!ok || d->cbSize == 0) return kCvtRefused;
    // The byte rate suggested is that of quality 2, whatever quality the extra bytes hold.
    d->nAvgBytesPerSec = uint32_t(VorbisQualityBytesPerSecond(2, d->nChannels));
    d->nBlockAlign = uint16_t(d->nChannels * d->wBitsPerSample / 8);
    return 0;
  }
  return kCvtRefused;
}

int32_t vorbisOpenStream(const CamFormatInfo* s, const CamFormatInfo* d, int checkOnly,
                         AudConverterStream** out) {
  if (out) *out = nullptr;
  bool decode = s->wFormatTag == AUDHW_FORMAT_ORV_VORBIS;
  CamFormatInfo check = *d;
  if (decode) {
    // The PCM side is checked in full here, since vorbisSuggest works out the derived fields of
    // the copy anew and does not compare them.
    if (!vorbisPcm(d) || vorbisSuggest(s, &check, kCvtAllFixed) != 0) return kCvtStreamRefused;
  } else {
    if (s->wFormatTag != AUDHW_FORMAT_LINEAR_PCM || !vorbisSource(d) ||
        vorbisSuggest(s, &check, kCvtAllFixed) != 0)
      return kCvtStreamRefused;
  }
  if (checkOnly) return 0;
  auto* stream = new (std::nothrow) AudConverterStream;
  if (!stream) return kCvtStreamRefused;
  stream->source = *s;
  stream->destination = *d;
  stream->encode = decode ? 0 : 1;
  int32_t rc = 0;
  if (decode) {
    stream->vorbisDecoder = new (std::nothrow) VorbisDecoder;
    if (!stream->vorbisDecoder) rc = 1;
  } else {
    stream->vorbisEncoder = new (std::nothrow) VorbisEncoder;
    uint8_t quality = d->extra[0];
    int32_t rate = VorbisQualityBytesPerSecond(quality, d->nChannels);
    // Quality 5 becomes 0.5 for the library. When the lookup gives a negative rate, 0.2 and 12000
    // bytes per second stand in.
    float value = rate < 0 ? 0.2f : float(quality) / 10.f;
    if (rate < 0) rate = 12000;
    // The encoder gathers about a hundredth of a second's bytes before it closes a page, but at
    // least 400: a rate of 12000 gives 120 and so 400, while 48000 gives 480.
    int32_t threshold = rate / 100 < 400 ? 400 : rate / 100;
    rc =
        stream->vorbisEncoder ? stream->vorbisEncoder->start(threshold, d->nChannels, kVorbisRate, value) : 1;
  }
  if (rc != 0) {
    delete stream;
    return kCvtStreamRefused;
  }
  *out = stream;
  return 0;
}

// One convert call's output; what does not fit waits in the codec for the
// next call (the output module calls again while outputs come back full).
constexpr uint32_t kVorbisDecodeOutput = 24576;

int32_t vorbisGetSize(AudConverterStream* stream, const uint8_t*, uint32_t* inputSize, uint32_t* outputSize,
                      int mode) {
  if (mode == 1) {
    if (!stream) return kCvtRefused;
    uint16_t tag = stream->destination.wFormatTag;
    if (tag != 1 && tag != 3) return kCvtRefused;
    *inputSize = 1764;
    return 0;
  }
  if (mode != 0) return kCvtRefused;
  // As with Speex, a call without a stream is answered for decoding. That size is fixed because
  // the samples held in a compressed input cannot be told from its length.
  uint16_t tag = stream ? stream->source.wFormatTag : uint16_t(AUDHW_FORMAT_ORV_VORBIS);
  if (tag == AUDHW_FORMAT_LINEAR_PCM)
    *outputSize = *inputSize;
  else if (tag == AUDHW_FORMAT_ORV_VORBIS)
    *outputSize = kVorbisDecodeOutput;
  else
    return kCvtRefused;
  return 0;
}

int32_t vorbisConvert(AudConverterStream* stream, const uint8_t* input, uint32_t* inputLength,
                      uint8_t* output, uint32_t* outputLength) {
  if (!stream) return kCvtRefused;
  uint32_t capacity = *outputLength, produced = 0;
  *outputLength = 0;
  if (VorbisDecoder* dec = stream->vorbisDecoder) {
    // No complete page has arrived yet: the input is kept in the decoder, and the call succeeds
    // with an output length of 0.
    if (dec->feed(input, *inputLength) == 1) return 0;
    while (produced < capacity) {
      uint32_t n = 0;
      int32_t rc = dec->decode(output + produced, capacity - produced, &n);
      // The decoder has run dry, or the room left is smaller than one sample frame; in the second
      // case the samples wait for the next call.
      if (rc == 1) break;
      // The output length is still 0 here, so samples decoded earlier in this call are not
      // reported.
      if (rc != 0) return kCvtRefused;
      produced += n;
    }
  } else {
    // All the input goes into the encoder first, and pages are then drawn until the output is full
    // or none is due. An output of 0 bytes is normal while a page is filling.
    stream->vorbisEncoder->write(input, *inputLength);
    while (produced < capacity) {
      uint32_t n = 0;
      if (stream->vorbisEncoder->read(output + produced, capacity - produced, &n) == 1) break;
      produced += n;
    }
  }
  *outputLength = produced;
  return 0;
}

int32_t vorbisLoad(AudConverterLink* link);
int32_t vorbisOpenTraced(void* a) {
  CAM_TRACE(kCamTraceInfo, "===%s===", __func__);
  return cvtOpen(a);
}
int32_t vorbisCloseTraced(void* a) {
  CAM_TRACE(kCamTraceInfo, "===%s===", __func__);
  return cvtClose(a);
}
const AudConverterProcs kVorbisProcs = {vorbisLoad,     speexUnload,   vorbisOpenTraced, vorbisCloseTraced,
                                        cvtInfo,        cvtPoll,       vorbisSuggest,    vorbisOpenStream,
                                        cvtCloseStream, vorbisGetSize, vorbisConvert};
int32_t vorbisLoad(AudConverterLink* link) {
  CAM_TRACE(kCamTraceInfo, "===%s===", __func__);
  link->ProcCount = 11;
  link->pProcedures = &kVorbisProcs;
  return 0;
}

using BuiltinLoad = int32_t (*)(AudConverterLink*);
// Because nodes are added at the head, this order puts Speex before Vorbis in the finished list.
constexpr BuiltinLoad kBuiltins[2] = {VorbisConverterModuleLoad, SpeexConverterModuleLoad};

}  // namespace

int32_t VorbisConverterModuleLoad(AudConverterLink* link) { return vorbisLoad(link); }
int32_t SpeexConverterModuleLoad(AudConverterLink* link) { return speexLoad(link); }

int32_t LoadConverterModules(const HALaudHWOpenRecord* open) {
  char section[272] = {};
  EngGetProfileString("ClientAudio", "ConverterSection", "AudioConverterList", section, 271);
  CAM_TRACE(kCamTraceInfo, "CVT List sect == %s", section);
  // The profile is read in two steps: this section names an entry for each index, from Converter0
  // on, and the entry's own section names the driver. At most 16 are read, and an index that
  // yields no name is skipped but still counts.
  int32_t count = EngGetProfileInt(section, "NumConverters", 0);
  for (int32_t i = 0; i < count && i < 16; ++i) {
    char key[32], entry[272] = {}, driver[65] = {};
    std::snprintf(key, sizeof key, "%s%d", "Converter", int(i));
    EngGetProfileString(section, key, "", entry, 271);
    if (!entry[0]) continue;
    EngGetProfileString(entry, "DriverName", "", driver, 64);
    if (!driver[0]) continue;
    auto* node = new (std::nothrow) CamConverterNode;
    if (!node) {
      CAM_TRACE(kCamTraceError, "Can not create cvtModule");
      return CLIENT_ERROR_NO_MEMORY;
    }
    // A configured converter is a driver of the static table whose link
    // carries the 11 converter procedures.
    DllLink link{};
    int32_t rc = ModuleLoad(driver, &link);
    // The count is checked before the table is cast to AudConverterProcs below; with another
    // count, calls through it could go past its end.
    if (rc == 0 && link.ProcCount != 11) rc = CLIENT_ERROR_BAD_PARAMETER;
    if (rc == 0) {
      // The open record is put into the link before DLLxOPEN, so that the module can find it there
      // when it is opened.
      link.pData = const_cast<HALaudHWOpenRecord*>(open);
      uint16_t length = 4;
      rc = ModuleCall(&link, DLLxOPEN, nullptr, &length);
    }
    if (rc != 0) {
      CAM_TRACE(kCamTraceError, "Module load (%s) failed", driver);
      delete node;
      // The first failing converter ends the whole load, and the built-in ones are then not tried;
      // nodes linked earlier stay in the list.
      return rc;
    }
    node->link.ProcCount = link.ProcCount;
    node->link.pProcedures = reinterpret_cast<const AudConverterProcs*>(link.pProcedures);
    node->link.pData = link.pData;
    node->next = gList;
    gList = node;
    CAM_TRACE(kCamTraceInfo, "Module load (%s) succeeded", driver);
  }
  // The built-in modules serve only when the list is empty, so a single configured converter keeps
  // both of them out.
  if (!gList) {
    for (BuiltinLoad load : kBuiltins) {
      auto* node = new (std::nothrow) CamConverterNode;
      if (!node) {
        CAM_TRACE(kCamTraceError, "Can not create cvtModule");
        return CLIENT_ERROR_NO_MEMORY;
      }
      if (int32_t rc = load(&node->link)) {
        delete node;
        return rc;
      }
      node->next = gList;
      gList = node;
    }
  }
  CAM_TRACE(kCamTraceInfo, "%s : rtnVal = 0x%x", __func__, 0u);
  return 0;
}

CamConverterNode* CamConverterFindForFormat(const CamFormatInfo* source, CamFormatInfo* destination,
                                            uint32_t flags) {
  // The destination is filled in by the converter that accepts it. All candidates get the same
  // structure, so one that refuses may already have changed its free fields. The returned node
  // still belongs to the list.
  for (CamConverterNode* n = gList; n; n = n->next)
    if (n->link.pProcedures && n->link.pProcedures->suggestFormat(source, destination, flags) == 0) return n;
  return nullptr;
}

CamConverterNode* CamConverterList() { return gList; }

void CamConverter_resetForTest() {
  while (CamConverterNode* n = gList) {
    // The head moves on before its node is deleted. Once the list is empty, LoadConverterModules
    // can add the built-in modules again.
    gList = n->next;
    delete n;
  }
}
