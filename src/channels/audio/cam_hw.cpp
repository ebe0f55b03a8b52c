// The audio output module: relay queue, decoding, and the render callback
// over platform::AudioOutput.

#include "channels/audio/cam_hw.h"

#include <cctype>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "base/bytes.h"
#include "channels/audio/cam_convert.h"
#include "channels/audio/cam_trace.h"
#include "engine/core/ncs.h"
#include "engine/core/status.h"
#include "platform/audio_output.h"
#include "runtime/event_source.h"
#include "runtime/sync.h"

namespace {

// Turns written data items into sound: a write takes a QueueItem from the free list, decodes coded
// audio into it and links it at the tail, and the render callback copies frames from the head on
// the output's thread. Both sides share gHw; the relay lock guards the free list and the queue,
// the converter lock guards the codec stream, and the code here does not hold both at once. Module
// open creates the locks and the pool, so it comes before device open, and a write needs an open
// device. Sound starts only after a poll has seen a queued item.
struct QueueItem {
  QueueItem* next = nullptr;
  CamDataItem* item = nullptr;
  // Owned by the queue item and kept when the item returns to the free list, so a later write can
  // reuse the allocation. Pool teardown frees it.
  uint8_t* decoded = nullptr;  // PCM made from the item, when it is coded
  uint32_t decodedCapacity = 0;
  uint32_t decodedLength = 0;
  // True means the decoded buffer has nothing to play: while it is being filled, after a failed
  // decode, and once played. A completed decode sets it false. PCM writes leave it true because
  // they play straight from the data item.
  bool decodedDone = false;
  uint32_t rendered = 0;  // bytes of the current source already played
};

struct Module {
  SyncHandle relayLock = nullptr;
  SyncHandle converterLock = nullptr;
  bool locks = false;
  QueueItem* freeList = nullptr;
  QueueItem* head = nullptr;
  QueueItem* tail = nullptr;
  // Set and cleared by the poll. While it is false the render callback gives silence, even with
  // items on the queue.
  std::atomic<bool> pulling{false};
  std::atomic<uint32_t> queued{0};  // items on the relay queue; changed under the relay lock
  std::unique_ptr<platform::AudioOutput> unit;
  // Tag of the format the caller asked for, which differs from the PCM the output plays when the
  // audio is coded. decodeInto picks its decoder by it.
  uint16_t sourceTag = 0;
  uint16_t channels = 0;
  uint32_t bytesPerFrame = 1;
  uint16_t bitsPerSample = 16;
  uint16_t blockAlign = 0;
  uint16_t samplesPerBlock = 0;
  CamConverterNode* converter = nullptr;
  AudConverterStream* stream = nullptr;
  // True when writes must decode first. The render callback then plays only decoded buffers and
  // counts an item without one as empty, so coded bytes never reach the output as samples.
  bool decodedOutput = false;
  uint16_t maxDataSize = 0;
};
Module gHw;

// Positional: the entries must keep the member order of HALaudHWTable, and their number must match
// the ProcCount that HALaudHWModuleLoad reports.
const HALaudHWTable kTable = {
    HALaudHWModuleLoad,           HALaudHWModuleUnload,         HALaudHWModuleOpen, HALaudHWModuleClose,
    HALaudHWModuleInfo,           HALaudHWModulePoll,           HALaudHWDeviceOpen, HALaudHWDeviceClose,
    HALaudHWDeviceGetInformation, HALaudHWDeviceSetInformation, HALaudHWDeviceRead, HALaudHWDeviceWrite,
    HALaudHWDeviceIOCTL,          HALaudHWDeviceLastError,      HALaudHWDevicePurge};

void lockRelay() {
  if (int rc = Sync_enterCriticalSection(gHw.relayLock, 1))
    CAM_TRACE(kCamTraceError, "_LockRelayQueue: ERROR: from Sync_enterCriticalSection: %u.", unsigned(rc));
}
void unlockRelay() {
  if (int rc = Sync_leaveCriticalSection(gHw.relayLock))
    CAM_TRACE(kCamTraceError, "_UnlockRelayQueue: ERROR: from Sync_leaveCriticalSection: %u.", unsigned(rc));
}
void lockConverter() {
  if (int rc = Sync_enterCriticalSection(gHw.converterLock, 1))
    CAM_TRACE(kCamTraceError, "_LockConverter: ERROR: from Sync_enterCriticalSection: %u.", unsigned(rc));
}
void unlockConverter() {
  if (int rc = Sync_leaveCriticalSection(gHw.converterLock))
    CAM_TRACE(kCamTraceError, "_UnlockConverter: ERROR: from Sync_leaveCriticalSection: %u.", unsigned(rc));
}

// Free list; callers hold the relay lock.
void releaseQueueItem(QueueItem* q) {
  if (!q) {
    CAM_TRACE(kCamTraceError, "ReleaseQueueItem: invalid pointer");
    return;
  }
  // The decoded buffer and its capacity stay with the queue item for reuse. The data item is only
  // forgotten here, since the queue does not own it; setting its done flag is up to the caller.
  q->item = nullptr;
  q->rendered = 0;
  q->next = gHw.freeList;
  gHw.freeList = q;
}

// The output's user pointer is unused because the render state lives in gHw.
void renderThunk(void*, uint8_t* bytes, uint32_t frames) { HALaudHWRender(bytes, frames); }

bool playableRate(uint32_t r) {
  return r == 8000 || r == 11025 || r == 16000 || r == 22050 || r == 44100 || r == 48000;
}

}  // namespace

// The setting may come with a launch file: only a PCM name, with plain
// arguments ("default", "hw:1,0", "plughw:CARD=PCH,DEV=0"), is taken. ALSA
// reads a name with quotes, paths or a "file" or "tee" plugin as a file to
// write, or a command to run; such a name gives "default".
bool CamPcmNameAllowed(const std::string& name) {
  if (name.empty() || name.size() > 64) return false;
  // Without a colon substr takes the whole name as the base. "hw:1,0" splits into base "hw" and
  // arguments "1,0"; a second colon lands in the arguments and is refused there.
  size_t colon = name.find(':');
  std::string base = name.substr(0, colon);
  auto plain = [](char c, bool args) {
    // The cast matters: isalnum has undefined behaviour for a negative char.
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-' || c == '.' ||
           (args && (c == ',' || c == '='));
  };
  for (char c : base)
    if (!plain(c, false)) return false;
  if (colon != std::string::npos)
    for (char c : name.substr(colon + 1))
      if (!plain(c, true)) return false;
  return !base.empty() && base != "file" && base != "tee";
}

namespace {

// Opens the output for a PCM format and records its tag and channel count. Callers with coded
// audio pass the PCM they decode to, and put their own source tag in place afterwards.
int32_t openSoundPlayer(const CamFormatInfo* f) {
  int32_t rc = 0;
  if (!gHw.unit) {
    char setting[272] = {};
    // A limit of 271 leaves the last of the 272 zeroed bytes as terminator.
    EngGetProfileString("ClientAudio", "PcmDevice", "default", setting, 271);
    std::string device = setting;
    if (!CamPcmNameAllowed(device)) {
      CAM_TRACE(kCamTraceError, "OpenSoundPlayer: PCM name refused, playing on \"default\"");
      device = "default";
    }
    platform::AudioFormat format{f->nSamplesPerSec, f->nChannels, f->wBitsPerSample};
    std::string why;
    // The queue's state is read by the first render: reset it before.
    lockRelay();
    gHw.bytesPerFrame = format.bytesPerFrame();
    gHw.bitsPerSample = f->wBitsPerSample;
    unlockRelay();
    gHw.unit = platform::AudioOutput::open(device, format, renderThunk, nullptr, &why);
    if (!gHw.unit) {
      CAM_TRACE(kCamTraceError, "_OpenAudioUnitSoundPlayer: ERROR: %s", why.c_str());
      rc = int32_t(AUDHW_ERROR_INSUFFICIENT_RESOURCES);
    }
  }
  gHw.sourceTag = f->wFormatTag;
  gHw.channels = f->nChannels;
  CAM_TRACE(kCamTraceInfo, "OpenSoundPlayer: opened %i channel, %i bit PCM, %i samples/second.",
            int(f->nChannels), int(f->wBitsPerSample), int(f->nSamplesPerSec));
  return rc;
}

int32_t openPcm(const CamFormatInfo* f, uint32_t flags) {
  if (f->wFormatTag != AUDHW_FORMAT_LINEAR_PCM) {
    CAM_TRACE(kCamTraceError, "OpenPCMOutDevice: unknown format tag %d.", int(f->wFormatTag));
    return int32_t(AUDHW_ERROR_INVALID_PARAMETER);
  }
  if (f->nChannels != 1 && f->nChannels != 2) {
    CAM_TRACE(kCamTraceError, "OpenPCMOutDevice: Return AUDHW_ERROR_INVALID_PARAMETER.");
    return int32_t(AUDHW_ERROR_INVALID_PARAMETER);
  }
  if (f->wBitsPerSample != 8 && f->wBitsPerSample != 16) {
    CAM_TRACE(kCamTraceError, "OpenPCMOutDevice: Return AUDHW_ERROR_INVALID_PARAMETER 3.");
    return int32_t(AUDHW_ERROR_INVALID_PARAMETER);
  }
  if (!playableRate(f->nSamplesPerSec)) {
    CAM_TRACE(kCamTraceError, "OpenPCMOutDevice: Return AUDHW_ERROR_INVALID_PARAMETER 4.");
    return int32_t(AUDHW_ERROR_INVALID_PARAMETER);
  }
  // A query stops here, after the format checks and before the test for an open device, so asking
  // about a format works while another one is playing.
  if (flags & 1) return 0;
  if (gHw.unit) {
    CAM_TRACE(kCamTraceError, "OpenPCMOutDevice: ERROR: Audio device already open.");
    return int32_t(AUDHW_ERROR_OPEN_FAILED);
  }
  return openSoundPlayer(f);
}

// Checks the coded format, then opens the output for 8-bit PCM with the same rate and channels,
// which is what the block decoders produce.
int32_t openAdpcm(const CamFormatInfo* f, uint32_t flags) {
  if (f->nChannels != 1 && f->nChannels != 2) {
    CAM_TRACE(kCamTraceError, "OpenADPCMOutDevice: ERROR: Return AUDHW_ERROR_INVALID_PARAMETER.");
    return int32_t(AUDHW_ERROR_INVALID_PARAMETER);
  }
  if (f->wBitsPerSample != 2) {
    CAM_TRACE(kCamTraceError, "OpenADPCMOutDevice: ERROR: Return AUDHW_ERROR_INVALID_PARAMETER 3.");
    return int32_t(AUDHW_ERROR_INVALID_PARAMETER);
  }
  if (!playableRate(f->nSamplesPerSec)) {
    CAM_TRACE(kCamTraceError, "OpenADPCMOutDevice: ERROR: Return AUDHW_ERROR_INVALID_PARAMETER 4.");
    return int32_t(AUDHW_ERROR_INVALID_PARAMETER);
  }
  if (flags & 1) {
    CAM_TRACE(kCamTraceFlow,
              "OpenADPCMOutDevice: This is a query.  Return Success.  We can handle the requested format.");
    return 0;
  }
  if (gHw.unit) {
    CAM_TRACE(kCamTraceError, "OpenADPCMOutDevice: ERROR: Audio device already open 2.");
    return int32_t(AUDHW_ERROR_OPEN_FAILED);
  }
  CamFormatInfo pcm{};
  pcm.wFormatTag = AUDHW_FORMAT_LINEAR_PCM;
  pcm.nChannels = f->nChannels;
  pcm.nSamplesPerSec = f->nSamplesPerSec;
  pcm.wBitsPerSample = 8;
  pcm.nBlockAlign = f->nChannels;
  // One byte per sample: 22050 Hz stereo gives 44100 bytes per second and a block align of 2.
  pcm.nAvgBytesPerSec = f->nSamplesPerSec * f->nChannels;
  int32_t rc = openSoundPlayer(&pcm);
  if (rc != 0) {
    CAM_TRACE(kCamTraceError, "OpenADPCMOutDevice: ERROR from OpenSoundPlayer 2.  nRc: %d.", int(rc));
    return rc;
  }
  // Must follow openSoundPlayer, which has just stored the PCM tag. The block sizes come from the
  // coded format because decodeInto cuts the input by them.
  gHw.sourceTag = AUDHW_FORMAT_ORV_ADPCM;
  gHw.blockAlign = f->nBlockAlign;
  gHw.samplesPerBlock = CamSamplesPerBlock(*f);
  gHw.decodedOutput = true;
  return 0;
}

// The converter lookup fills in the PCM format that the codec will deliver, and openPcm checks and
// opens that one. A query therefore also fails when no converter takes the format, and it returns
// before a codec stream is made.
int32_t openConverted(const CamFormatInfo* f, uint32_t flags) {
  CamFormatInfo pcm{};
  CamConverterNode* node = CamConverterFindForFormat(f, &pcm, 0);
  if (!node) return int32_t(AUDHW_ERROR_OPEN_FAILED);
  int32_t rc = openPcm(&pcm, flags);
  if ((flags & 1) || rc != 0) return rc;
  lockConverter();
  AudConverterStream* stream = nullptr;
  rc = node->link.pProcedures->openStream(f, &pcm, 0, &stream);
  if (rc == 0) {
    gHw.converter = node;
    gHw.stream = stream;
    // Replaces the PCM tag left by openPcm, so that writes go through the converter.
    gHw.sourceTag = f->wFormatTag;
    gHw.decodedOutput = true;
  }
  unlockConverter();
  return rc;
}

constexpr int kMaxConvertRounds = 64;

// Grows the decoded buffer to `bytes`, keeping what it holds.
bool growDecoded(QueueItem* q, uint32_t bytes) {
  auto* grown = new (std::nothrow) uint8_t[bytes];
  if (!grown) return false;
  // Only decodedLength bytes are copied, as the rest of the old buffer holds no audio yet. When
  // the allocation fails the old buffer is left as it was.
  if (q->decodedLength) std::memcpy(grown, q->decoded, q->decodedLength);
  delete[] q->decoded;
  q->decoded = grown;
  q->decodedCapacity = bytes;
  return true;
}

// Makes sure the queue item's decoded buffer holds `bytes`.
bool reserveDecoded(QueueItem* q, uint32_t bytes) {
  // Unlike growDecoded this drops the old content, so it is for the start of a decode. After a
  // failed allocation the capacity is 0, which matches the null buffer.
  if (q->decoded && q->decodedCapacity >= bytes) return true;
  delete[] q->decoded;
  q->decoded = new (std::nothrow) uint8_t[bytes];
  q->decodedCapacity = q->decoded ? bytes : 0;
  return q->decoded != nullptr;
}

// Fills the decoded buffer from the data item. The queue item is on neither the free list nor the
// relay queue at this point, so it can be written without the relay lock. Returns 0 or an AUDHW
// error, on which the caller gives the queue item back.
int32_t decodeInto(QueueItem* q, CamDataItem* item) {
  if (gHw.sourceTag == AUDHW_FORMAT_ORV_VORBIS || gHw.sourceTag == AUDHW_FORMAT_ORV_SPEEX) {
    int32_t rc = 0;
    lockConverter();
    // With no converter stream the result is still 0 and decodedDone stays true: the item is
    // queued with nothing to play, and the render callback marks it done as soon as it reaches it.
    if (gHw.converter && gHw.stream) {
      const AudConverterProcs* p = gHw.converter->link.pProcedures;
      uint32_t in = item->length, out = 0;
      // Asks the codec how much output this input may give. The answer is capped before anything
      // is allocated, and it is also the room offered in each round below.
      if (p->getSize(gHw.stream, item->buffer, &in, &out, 0) != 0)
        rc = int32_t(AUDHW_ERROR_WRITE_FAILED);
      else if (out > kCvtMaxOutput)
        rc = int32_t(AUDHW_ERROR_BUFFER_PREPARE);
      else if (!reserveDecoded(q, out ? out : 1))
        rc = int32_t(AUDHW_ERROR_NO_MEMORY);
      else {
        q->decodedLength = 0;
        q->decodedDone = true;
        // A full output may leave audio in the codec: convert again, without
        // input, into more room until an output comes back short.
        const uint8_t* input = item->buffer;
        uint32_t inLength = item->length;
        for (int round = 0; rc == 0 && round < kMaxConvertRounds; ++round) {
          // Each round needs room for a full output after what is already held. With out = 4096
          // the first round fits the reserved buffer; if it fills it, the second grows the buffer
          // to 8192 and writes at offset 4096.
          if (q->decodedCapacity - q->decodedLength < out && !growDecoded(q, q->decodedLength + out)) {
            rc = int32_t(AUDHW_ERROR_NO_MEMORY);
            break;
          }
          uint32_t outLength = out;
          if (p->convert(gHw.stream, input, &inLength, q->decoded + q->decodedLength, &outLength) != 0) {
            rc = int32_t(AUDHW_ERROR_WRITE_FAILED);
            break;
          }
          q->decodedLength += outLength;
          // An output with fewer than 4 bytes left over counts as full. With out = 4096, a result
          // of 4094 leads to another round and 4000 ends the loop. When out is 0 full and short
          // look alike, so one round has to do.
          if (out == 0 || out - outLength >= 4) break;
          input = nullptr;
          inLength = 0;
        }
        // Reached with rc 0 also when the round limit ends the loop; what was decoded up to then
        // is played.
        if (rc == 0) q->decodedDone = false;
      }
    }
    unlockConverter();
    return rc;
  }
  if (gHw.sourceTag == AUDHW_FORMAT_ORV_ADPCM) {
    // A byte of 2-bit codes holds four samples and each becomes one output byte, so 1000 bytes of
    // input need up to 4000. The decoders get this capacity as their limit.
    uint32_t capacity = 4u * gHw.maxDataSize;
    if (!reserveDecoded(q, capacity ? capacity : 1)) return int32_t(AUDHW_ERROR_NO_MEMORY);
    q->decodedDone = true;
    int32_t n = gHw.channels == 2 ? ADPCMtoPCM8STER(item->buffer, item->length, gHw.blockAlign,
                                                    gHw.samplesPerBlock, q->decoded, capacity)
                                  : ADPCMtoPCM8MONO(item->buffer, item->length, gHw.blockAlign,
                                                    gHw.samplesPerBlock, q->decoded, capacity);
    if (gHw.channels == 2)
      CAM_TRACE(kCamTraceFlow, "HALaudHWDeviceWrite: numChannels: %d.", int(gHw.channels));
    else
      CAM_TRACE(kCamTraceFlow, "HALaudHWDeviceWrite: numChannels: 1.");
    // A block with a bad step index gives -1. The item is then queued with length 0 instead of
    // failing the write, so it makes no sound but is still marked done in its turn.
    q->decodedLength = n < 0 ? 0 : uint32_t(n);
    q->decodedDone = false;
  }
  return 0;
}

}  // namespace

int32_t HALaudHWModuleLoad(HALaudHWLink* link) {
  if (!link) return CLIENT_ERROR_NULL_MEM_POINTER;
  link->ProcCount = 15;
  link->pProcedures = &kTable;
  link->pData = &gHw;
  return 0;
}

int32_t HALaudHWModuleUnload(void*, HALaudHWLink* link) {
  if (link) *link = HALaudHWLink{};
  return 0;
}

int32_t HALaudHWModuleOpen(HALaudHWOpenRecord* open) {
  if (!open) return CLIENT_ERROR_NULL_MEM_POINTER;
  // The locks are made once and outlive a failed open. If the second cannot be created the first
  // is destroyed, so that a later open starts from nothing.
  if (!gHw.locks) {
    int rc = Sync_create(1, &gHw.relayLock);
    if (rc == 0) {
      rc = Sync_create(1, &gHw.converterLock);
      if (rc != 0) Sync_destroy(gHw.relayLock);
    }
    if (rc != 0) {
      CAM_TRACE(kCamTraceError, "HALaudHWModuleOpen: ERROR: Initializing critical section. uRc: %u.",
                unsigned(rc));
      return CLIENT_ERROR_NO_MEMORY;
    }
    gHw.locks = true;
  }
  gHw.maxDataSize = open->maxDataSize;
  CAM_TRACE(kCamTraceInfo, "HALaudHWModuleOpen: preallocating %u buffers for queue pool",
            unsigned(open->numDataBuffers));
  for (unsigned i = 0; i < open->numDataBuffers; ++i) {
    // Allocated before the lock is taken, which keeps allocation out of the time the lock is held.
    auto* q = new (std::nothrow) QueueItem;
    lockRelay();
    if (!q) {
      CAM_TRACE(kCamTraceError, "AllocateQueueItem: ERROR allocating queue item");
      // One failed allocation empties the whole free list, so the module is not left with a partly
      // filled pool.
      while (QueueItem* f = gHw.freeList) {
        gHw.freeList = f->next;
        delete[] f->decoded;
        delete f;
      }
      unlockRelay();
      return int32_t(AUDHW_ERROR_NO_MEMORY);
    }
    q->next = gHw.freeList;
    gHw.freeList = q;
    unlockRelay();
  }
  // No audio session to set up here: the output opens with the device.
  LoadConverterModules(open);
  return 0;
}

// The order matters. The purge needs the output still open, and it moves queued items to the free
// list, where the loop below frees them. Closing the device then stops the render thread, so
// nothing uses the queue or the locks when they go.
int32_t HALaudHWModuleClose() {
  HALaudHWDevicePurge(0);
  HALaudHWDeviceClose(0);
  if (gHw.locks) {
    lockRelay();
    while (QueueItem* q = gHw.freeList) {
      gHw.freeList = q->next;
      delete[] q->decoded;
      delete q;
    }
    unlockRelay();
    if (int rc = Sync_destroy(gHw.relayLock))
      CAM_TRACE(kCamTraceError, "HALaudHWModuleClose. ERROR: From Sync_Destroy: %u.", unsigned(rc));
    Sync_destroy(gHw.converterLock);
    gHw.relayLock = gHw.converterLock = nullptr;
    gHw.locks = false;
  }
  return 0;
}

int32_t HALaudHWModuleInfo(void*, ModuleInfoRequest* info) {
  if (!info) return CLIENT_ERROR_NULL_MEM_POINTER;
  // A caller with a short buffer gets the needed size in length: passing 20 returns the error with
  // length set to 36. This test comes before the one for a null block, so the size can be asked
  // for without a buffer.
  if (info->length <= 35) {
    info->length = 36;
    CAM_TRACE(kCamTraceError, "HALaudHWModuleInfo: Buffer too small");
    return CLIENT_ERROR_BUFFER_TOO_SMALL;
  }
  if (!info->block) return CLIENT_ERROR_NULL_MEM_POINTER;
  std::memset(info->block, 0, 36);
  base::storeLe16(info->block, 36);
  info->block[3] = 3;
  info->block[4] = 1;
  info->block[5] = 1;
  info->length = 36;
  return 0;
}

// Switches pulling on when items are waiting and off when the queue has run dry. After a dry spell
// the next item stays silent until a poll runs; if new items arrive before a poll notices the gap,
// playback just continues.
int32_t HALaudHWModulePoll(const uint32_t*) {
  // The count is read without the lock: a poll that just misses an item
  // starts pulling at the next one, as it would have taking the lock first.
  bool queued = gHw.queued.load(std::memory_order_acquire) != 0;
  if (!gHw.pulling && queued) {
    gHw.pulling = true;
    CAM_TRACE(kCamTraceFlow, "HALaudHWModulePoll: Start pulling audio data from the relay queue.");
  } else if (gHw.pulling && !queued) {
    gHw.pulling = false;
    CAM_TRACE(kCamTraceFlow, "HALaudHWModulePoll: Stop pulling audio data from the relay queue.");
  }
  return 0;
}

// Routes by type, direction and format tag. Input and MIDI are refused, and neither the handle nor
// its pointer is used, as the module has a single output.
int32_t HALaudHWDeviceOpen(uint32_t type, uint32_t readWrite, const CamFormatInfo* f, uint32_t flags,
                           uint16_t*) {
  if (type == 0 && readWrite == 0) {
    CAM_TRACE(kCamTraceError, "OpenPCMInDevice: Entry.");
    return int32_t(AUDHW_ERROR_NOT_IMPLEMENTED);
  }
  if (type == 1) {
    if (readWrite)
      CAM_TRACE(kCamTraceError, "OpenMidiOutDevice: Entry.");
    else
      CAM_TRACE(kCamTraceError, "OpenMidiInDevice: Entry.");
    return int32_t(AUDHW_ERROR_INVALID_PARAMETER);
  }
  if (type != 0) {
    CAM_TRACE(kCamTraceError, "HALaudHWDeviceOpen: Unknown iType = %d", int(type));
    return int32_t(AUDHW_ERROR_INVALID_PARAMETER);
  }
  // The openers take the locks, so a device open before a successful module open is turned away.
  if (!f || !gHw.locks) return int32_t(AUDHW_ERROR_INVALID_PARAMETER);
  switch (f->wFormatTag) {
    case AUDHW_FORMAT_LINEAR_PCM: {
      int32_t rc = openPcm(f, flags);
      if (rc == 0 && !(flags & 1)) gHw.decodedOutput = false;
      return rc;
    }
    case AUDHW_FORMAT_ORV_ADPCM:
      return openAdpcm(f, flags);
    case AUDHW_FORMAT_ORV_VORBIS:
    case AUDHW_FORMAT_ORV_SPEEX:
      return openConverted(f, flags);
    default:
      CAM_TRACE(kCamTraceError, "OpenADPCMOutDevice: unknown format tag %d.", int(f->wFormatTag));
      return int32_t(AUDHW_ERROR_INVALID_PARAMETER);
  }
}

int32_t HALaudHWDeviceClose(uint16_t) {
  if (gHw.unit) {
    CAM_TRACE(kCamTraceInfo, "_CloseAudioUnitSoundPlayer: Close the AudioUnit device.");
    // Comes before the codec stream is closed. Holding the relay lock here could deadlock: the
    // render callback may be waiting for it while this thread waits for the callback to end.
    gHw.unit.reset();  // joins the render thread: no lock is held here
  }
  if (!gHw.locks) return 0;
  lockConverter();
  if (gHw.converter && gHw.stream) gHw.converter->link.pProcedures->closeStream(gHw.stream);
  gHw.converter = nullptr;
  gHw.stream = nullptr;
  gHw.decodedOutput = false;
  unlockConverter();
  return 0;
}

// Only tells whether the class is known, 0 to 6; nothing is read or filled in.
int32_t HALaudHWDeviceGetInformation(uint16_t, uint32_t infoClass) {
  return infoClass <= 6 ? 0 : int32_t(AUDHW_ERROR_INVALID_PARAMETER);
}

int32_t HALaudHWDeviceSetInformation(uint16_t, uint32_t infoClass) {
  return (infoClass == 0 || infoClass == 1 || infoClass == 4 || infoClass == 5)
             ? 0
             : int32_t(AUDHW_ERROR_INVALID_PARAMETER);
}

int32_t HALaudHWDeviceRead(uint16_t, CamDataItem*) {
  CAM_TRACE(kCamTraceError, "Not Implemented");
  return int32_t(AUDHW_ERROR_NOT_IMPLEMENTED);
}

int32_t HALaudHWDeviceIOCTL(uint16_t, uint32_t, void*) {
  CAM_TRACE(kCamTraceError, "Not implemented");
  return int32_t(AUDHW_ERROR_NOT_IMPLEMENTED);
}

int32_t HALaudHWDeviceLastError(uint16_t, uint32_t code, char* text) {
  const char* t = "Unknown error";
  switch (code) {
    case 0x80000000:
      t = "Invalid parameter";
      break;
    case 0x80000001:
      t = "Memory allocation failed";
      break;
    case 0x80000002:
      t = "Memory lock failed";
      break;
    case 0x80000003:
      t = "Memory buffer prepare failed";
      break;
    case 0x80000004:
      t = "Feature not implemented";
      break;
    case 0x80000005:
      t = "Invalid handle";
      break;
    case 0x80000006:
      t = "Maximum number of devices already reached";
      break;
    case 0x80000007:
      t = "Sound output device already playing";
      break;
    case 0x80000008:
      t = "No audio data";
      break;
    case 0x80000009:
      t = "Invalid data";
      break;
    case 0x8000000A:
      t = "Insufficient resources";
      break;
    case 0x8000000D:
      t = "Failed to open audio device";
      break;
    case 0x80000010:
      t = "Failed to write to audio device";
      break;
    case 0x80000016:
      t = "Failed to reset audio device";
      break;
    default:
      break;
  }
  // At most 256 bytes are written, terminator included. An unknown code still gives a text and a
  // result of 0, and a null text is skipped.
  if (text) std::snprintf(text, 256, "%s", t);
  return 0;
}

// Queues the data item without copying PCM, so its buffer must stay valid until done is set to 1
// by the render callback or a purge. Coded audio is decoded between two short holds of the relay
// lock, so the render callback does not wait for a codec.
int32_t HALaudHWDeviceWrite(uint16_t, CamDataItem* item) {
  if (!gHw.unit) {
    CAM_TRACE(kCamTraceError, "HALaudHWDeviceWrite: invalid SoundChannel handle");
    return int32_t(AUDHW_ERROR_INVALID_HANDLE);
  }
  lockRelay();
  QueueItem* q = gHw.freeList;
  if (q) gHw.freeList = q->next;
  // PCM is played as it stands: it goes on the queue under the same lock.
  if (q && !gHw.decodedOutput) {
    q->next = nullptr;
    q->item = item;
    q->rendered = 0;
    q->decodedLength = 0;
    q->decodedDone = true;
    // Cleared before the item is linked. Afterwards the render callback could already have set it
    // to 1, and clearing it then would lose that signal.
    item->done.store(0, std::memory_order_release);
    if (gHw.tail)
      gHw.tail->next = q;
    else
      gHw.head = q;
    gHw.tail = q;
    gHw.queued.fetch_add(1, std::memory_order_release);
    unlockRelay();
    CAM_TRACE(kCamTraceFlow, "HALaudHWDeviceWrite: appending data item to queue");
    return 0;
  }
  unlockRelay();
  if (!q) {
    CAM_TRACE(kCamTraceError,
              "HALaudHWDeviceWrite: ERROR: No relay queue buffers available 2.  Ignoring this audio data.");
    return int32_t(AUDHW_ERROR_NO_MEMORY);
  }
  q->next = nullptr;
  q->item = item;
  q->rendered = 0;
  q->decodedLength = 0;
  q->decodedDone = true;
  // On failure the queue item returns to the pool and the data item's done flag is left untouched;
  // the caller learns of it from the return code alone.
  if (int32_t rc = decodeInto(q, item)) {
    lockRelay();
    releaseQueueItem(q);
    unlockRelay();
    return rc;
  }
  item->done.store(0, std::memory_order_release);
  lockRelay();
  if (!gHw.tail) {
    CAM_TRACE(kCamTraceFlow, "HALaudHWDeviceWrite: placing first data item on queue");
    gHw.head = q;
  } else {
    CAM_TRACE(kCamTraceFlow, "HALaudHWDeviceWrite: appending data item to queue");
    gHw.tail->next = q;
  }
  gHw.tail = q;
  gHw.queued.fetch_add(1, std::memory_order_release);
  unlockRelay();
  return 0;
}

// Drops everything queued and marks each data item done, so its holder gets it back unplayed.
// Pulling is left alone; the next poll turns it off if the queue is still empty.
int32_t HALaudHWDevicePurge(uint16_t handle) {
  if (!gHw.unit) {
    CAM_TRACE(kCamTraceError, "HALaudHWDevicePurge: Invalid AudioQueue device handle");
    return int32_t(AUDHW_ERROR_INVALID_HANDLE);
  }
  lockRelay();
  while (QueueItem* q = gHw.head) {
    gHw.head = q->next;
    if (q->item) q->item->done.store(1, std::memory_order_release);
    releaseQueueItem(q);
  }
  gHw.tail = nullptr;
  gHw.queued.store(0, std::memory_order_release);
  unlockRelay();
  CAM_TRACE(kCamTraceFlow, "HALaudHWDevicePurge: emptied queue for device %u", unsigned(handle));
  return 0;
}

// Runs on the output's thread and holds the relay lock while it fills the buffer. One call may
// span several items: for 441 frames with 300 left in the head item, it copies 300, retires that
// item and takes 141 from the next.
void HALaudHWRender(uint8_t* out, uint32_t frames) {
  if (!gHw.locks) return;
  lockRelay();
  const uint32_t frameBytes = gHw.bytesPerFrame ? gHw.bytesPerFrame : 1;
  bool finished = false;
  while (frames) {
    QueueItem* q = gHw.head;
    if (!q || !gHw.pulling) {
      // Unsigned 8-bit samples rest at 0x80, 16-bit ones at 0. The whole remainder is filled, so
      // the loop ends here.
      std::memset(out, gHw.bitsPerSample == 8 ? 0x80 : 0, size_t(frames) * frameBytes);
      break;
    }
    bool decoded = gHw.decodedOutput && q->decoded && !q->decodedDone;
    const uint8_t* source = decoded ? q->decoded : q->item->buffer;
    uint32_t length = decoded ? q->decodedLength : (gHw.decodedOutput ? 0 : q->item->length);
    // Whole frames only: with 4-byte frames, 10 bytes left give 2 frames, and the last 2 bytes are
    // dropped with the item. The min keeps the subtraction from wrapping below zero.
    uint32_t available = (length - std::min(length, q->rendered)) / frameBytes;
    uint32_t n = std::min(available, frames);
    std::memcpy(out, source + q->rendered, size_t(n) * frameBytes);
    q->rendered += n * frameBytes;
    out += size_t(n) * frameBytes;
    frames -= n;
    // True as well when nothing was available, so an empty item is retired without using up frames
    // and the loop moves on.
    if (n == available) {
      q->decodedDone = true;
      // The samples are already copied out. The data item is not touched after this, because its
      // holder may reuse it once done reads 1.
      q->item->done.store(1, std::memory_order_release);
      gHw.head = q->next;
      if (!gHw.head) gHw.tail = nullptr;
      gHw.queued.fetch_sub(1, std::memory_order_release);
      releaseQueueItem(q);
      finished = true;
    }
  }
  unlockRelay();
  // A played item is acknowledged by the poll: an idle session wakes for it.
  if (finished) Thrd_requestPoll();
}
