// The "ClientAudio" driver: load, open (channel, hook, settings, pools,
// output module), close, module information and the poll.

#include <atomic>
#include <cstring>

#include "base/bytes.h"
#include "channels/audio/cam.h"
#include "channels/audio/cam_hw.h"
#include "channels/audio/cam_trace.h"
#include "engine/core/driver_sections.h"
#include "engine/core/status.h"
#include "runtime/config/ini.h"

// Holds the driver's single instance and channel and exposes the driver as a table of eight
// procedures. Load attaches the hardware module. Open then finds and hooks the virtual channel,
// reads the settings, fills the pools and opens the hardware module, each step using values the
// earlier ones left in the channel. From then on, arriving bytes go to the wire receiver and each
// poll runs CamPoll. Close undoes this in an order that lets the last poll still reach the
// hardware and the host.
CamInstance gCamInstance;
CamChannel gCamChannel;

namespace {

// Another name for the same object, so it stays valid when Cam_resetForTest rebuilds the channel
// in place.
CamChannel& gCam = gCamChannel;
HALaudHWLink gHwLink;
// Only the pointer is stored, so the caller's table must stay alive while it is set.
std::atomic<const CamHostQueries*> gQueries{nullptr};

// Callers pick a procedure by its position, so the order is part of the interface and the length
// must match the ProcCount set in CAMLoad. The lambda adapts CAMLoad, which takes the link as its
// first argument, while the table passes it second.
DllProc const kCamProcedures[8] = {
    [](void*, void* link, void*) { return CAMLoad(static_cast<DllLink*>(link), nullptr); },
    CAMUnload,
    CAMOpen,
    CAMClose,
    CAMInfo,
    CamDriverPoll,
    CAMQueryInformation,
    CAMSetInformation,
};

int32_t hookArrival(void* data, void* channel, const uint8_t* bytes, uint16_t length) {
  return CamDataArrival(data, channel, bytes, length);
}

void freePools() {
  DeallocateAllDataItems();
  DeallocateAllCommands();
}

// Overwrites the device with its queues and releases nothing, so queued commands must already be
// back in the pools, as CamDriverClose leaves them. The hardware table, the settings and
// maxDataSize are kept.
void resetChannelState() {
  CamChannel& c = gCam;
  c.device = CamDevice{};
  c.protocolState = CAM_PROTO_UNINITIALIZED;
  c.pendingCommandCredits = 0;
  c.pendingDataCredits = 0;
  c.lastAckTime = 0;
  c.deferred.clear();
}

// Needs maxDataSize from the write hook, since MaxDataBufferSize can only lower it: 2048 cuts a
// hook size of 4095 to 2048 but leaves 1460 alone. The values are narrowed to 16 bits. A
// MaxDataBufferSize of 40000 turns into -25536 and is ignored.
void readSettings(const char* section) {
  CamSettings& s = gCam.settings;
  const char* t = section ? section : "";
  s.commandAckThresh = uint16_t(bGetPrivateProfileInt(t, "CommandAckThresh", 1));
  s.dataAckThresh = uint16_t(bGetPrivateProfileInt(t, "DataAckThresh", 1));
  s.ackDelayThresh = uint16_t(bGetPrivateProfileInt(t, "AckDelayThresh", 50));
  s.playbackDelayThresh = uint16_t(bGetPrivateProfileInt(t, "PlaybackDelayThresh", 0));
  s.audioBandwidthLimit = uint16_t(bGetPrivateProfileInt(t, "AudioBandwidthLimit", 0));
  s.numDataBuffers = uint16_t(bGetPrivateProfileInt(t, "NumDataBuffers", 64));
  s.maxDataBufferSize = int16_t(bGetPrivateProfileInt(t, "MaxDataBufferSize", 2048));
  s.numCommandBuffers = uint16_t(bGetPrivateProfileInt(t, "NumCommandBuffers", 64));
  // A negative or zero bound would leave items no room at all.
  if (s.maxDataBufferSize > 0 && uint16_t(s.maxDataBufferSize) < gCam.maxDataSize)
    gCam.maxDataSize = uint16_t(s.maxDataBufferSize);
}

// Runs after readSettings, which settles both the counts and the buffer size. On failure the items
// made so far stay in the pools, and CamDriverOpen frees them.
int32_t preallocate() {
  CamChannel& c = gCam;
  CAM_TRACE(kCamTraceInfo, "preallocating %u %u-byte data buffers", unsigned(c.settings.numDataBuffers),
            unsigned(c.maxDataSize));
  for (unsigned i = 0; i < c.settings.numDataBuffers; ++i) {
    CamDataItem* item = nullptr;
    if (int32_t rc = AllocateDataItem(&item)) {
      CAM_TRACE(kCamTraceError, "error allocating audio data item");
      return rc;
    }
    ReleaseDataItem(item);
  }
  CAM_TRACE(kCamTraceInfo, "preallocated %u %u-byte data buffers", unsigned(c.settings.numDataBuffers),
            unsigned(c.maxDataSize));
  CAM_TRACE(kCamTraceInfo, "preallocating %u command buffers", unsigned(c.settings.numCommandBuffers));
  for (unsigned i = 0; i < c.settings.numCommandBuffers; ++i) {
    CamCommand* command = nullptr;
    if (int32_t rc = AllocateCommand(&command)) {
      CAM_TRACE(kCamTraceError, "error allocating command buffer");
      return rc;
    }
    ReleaseCommand(command);
  }
  CAM_TRACE(kCamTraceInfo, "preallocated %u command buffers", unsigned(c.settings.numCommandBuffers));
  return 0;
}

int32_t CamDriverOpen(CamInstance* instance, VdOpenBlock* open) {
  CAM_TRACE(kCamTraceInfo, "===%s===", __func__);
  // Without host queries the answer is -1, so Cam_setHostQueries has to come before the first
  // open.
  if (Cam_isAudioStreamEnabled() != 1) return CLIENT_ERROR_NULL_MEM_POINTER;
  CamChannel& c = gCam;
  c.wdRecord = VdDriverRecord{};
  c.wdRecord.winstation = open->winstation;
  VdChannelQuery query{"ORVCAM ", -1};
  int32_t rc = VdWdQuery(&c.wdRecord, 33, &query, sizeof query);
  if (rc != 0) return rc;
  c.channel = uint16_t(query.number);

  instance->privateData = nullptr;
  VdWriteHookRecord hook{};
  hook.channel = c.channel;
  hook.driverRecord = instance;
  // From here on, arriving bytes reach hookArrival, which passes them to CamDataArrival.
  hook.hook = hookArrival;
  rc = VdWdSet(&c.wdRecord, 10, &hook, sizeof hook);
  CAM_TRACE(kCamTraceInfo, "writehook ch=%u p=%lx rc=%u", unsigned(c.channel),
            (unsigned long)(uintptr_t)instance, unsigned(rc));
  if (rc == 0) {
    c.wdData = hook.wdContext;
    c.outBufReserve = hook.outBufReserve;
    c.outBufAppend = hook.outBufAppend;
    c.outBufWrite = hook.outBufWrite;
    c.appendVdHeader = hook.appendVdHeader;
    // One byte less than the hook's maximum. The test for 0 keeps the subtraction from wrapping to
    // a huge size.
    c.maxDataSize = hook.maxOutBufSize ? uint16_t(hook.maxOutBufSize - 1) : 0;
  } else {
    CAM_TRACE(kCamTraceError, "Could not register to the WD. rc %u, Channel %u", unsigned(rc),
              unsigned(c.channel));
  }
  // The mask has 32 bits, and shifting by 32 or more is undefined, so higher channels get no bit.
  // Channel 5 gives 0x20.
  open->channelMask = c.channel < 32 ? 1u << c.channel : 0;
  CAM_TRACE(kCamTraceInfo, "Channel hooked");

  resetChannelState();
  readSettings(open->section);
  if ((rc = preallocate()) == 0) {
    // The hardware module is given the same buffer count and size that the pools were just filled
    // with.
    HALaudHWOpenRecord record{c.hw, 0, c.settings.numDataBuffers, c.maxDataSize};
    rc = c.hw && c.hw->ModuleOpen ? c.hw->ModuleOpen(&record) : CLIENT_ERROR_NULL_MEM_POINTER;
    if (rc == 0)
      CAM_TRACE(kCamTraceInfo, "Audio hardware module opened");
    else
      CAM_TRACE(kCamTraceError, "Error opening audio hardware module");
  }
  // Covers a failed preallocation as well as a failed module open, so a failed open leaves no
  // pooled buffers behind.
  if (rc != 0) freePools();
  return rc;
}

// The hardware is stopped before the queues are drained, because commands in the data queue hold
// items that were handed to DeviceWrite. With no hardware loaded there are only the pools to free.
int32_t CamDriverClose() {
  CAM_TRACE(kCamTraceInfo, "===%s===", __func__);
  CamChannel& c = gCam;
  if (!c.hwLoaded || !c.hw) {
    freePools();
    return 0;
  }
  if (c.device.state != CAM_STATE_CLOSED) CAM_TRACE(kCamTraceError, "unclosed device at exit");
  c.hw->DevicePurge(0);
  c.hw->DeviceClose(0);
  // Whatever the device still held goes back to the pools before they go.
  CamCommand* command = nullptr;
  while (Queue_PopCommand(&c.device.data, &command) == 0) ReleaseCommand(command);
  while (Queue_PopCommand(&c.device.ready, &command) == 0) ReleaseCommand(command);
  c.device.state = CAM_STATE_CLOSED;
  // A last poll with the largest time makes the acknowledgement delay count as passed, so credits
  // below the thresholds still go out. It must run before protocolActive is cleared, or CamPoll
  // returns at once, and before the module closes, because it polls the hardware.
  uint32_t last = 0xFFFFFFFF;
  CamPoll(&last);
  freePools();
  c.hw->ModuleClose();
  c.protocolActive = false;
  return 0;
}

int32_t CamDriverInfo(CamInstance* instance, ModuleInfoRequest* request) {
  // A short buffer gets the needed length back and its block is not touched, so the caller can
  // retry with enough room.
  if (request->length < kCamInfoSize) {
    CAM_TRACE(kCamTraceError, "Buffer too small (have %d, need %d)", int(request->length), int(kCamInfoSize));
    request->length = kCamInfoSize;
    return CLIENT_ERROR_BUFFER_TOO_SMALL;
  }
  uint8_t* b = request->block;
  uint8_t quota = b[40];  // the flow record's quota is left as the caller gave it
  VdWriteModuleHeader(b, kCamInfoSize, 1, 1, "RXP", instance->ChannelMask);
  b[40] = quota;
  b[41] = 0;
  // Little-endian, and only meaningful after an open, which is when maxDataSize is set.
  base::storeLe16(b + 48, gCam.maxDataSize);
  b[50] = 1;
  request->length = kCamInfoSize;
  CAM_TRACE(kCamTraceInfo, "max data size = %d", int(gCam.maxDataSize));
  return 0;
}

}  // namespace

void Cam_setHostQueries(const CamHostQueries* queries) { gQueries = queries; }
int32_t Cam_isAudioStreamEnabled() {
  // Read once into a local, so the test and the call use the same table even if it is replaced in
  // between.
  const CamHostQueries* q = gQueries;
  return q && q->isAudioStreamEnabled ? q->isAudioStreamEnabled() : -1;
}
int32_t Cam_isActiveApp() {
  const CamHostQueries* q = gQueries;
  return q && q->isActiveApp ? q->isActiveApp() : 0;
}

int32_t CAMLoad(DllLink* link, void*) {
  if (!link) return CLIENT_ERROR_NULL_MEM_POINTER;
  link->ProcCount = 8;
  link->pProcedures = const_cast<DllProc*>(kCamProcedures);
  link->pData = &gCamInstance;
  int32_t rc = HALaudHWModuleLoad(&gHwLink);
  if (rc != 0) {
    CAM_TRACE(kCamTraceError, "failed to load hardware module: %d", int(rc));
    return rc;
  }
  // The hardware table is kept in the channel across open and close, so a reopen needs no new
  // load.
  gCam.hw = gHwLink.pProcedures;
  gCam.hwLoaded = true;
  CAM_TRACE(kCamTraceInfo, "Hardware module loaded");
  return 0;
}

int32_t CAMUnload(void*, void* link, void*) {
  if (auto* l = static_cast<DllLink*>(link)) {
    l->ProcCount = 0;
    l->pProcedures = nullptr;
  }
  return 0;
}

// The instance is reset first, which also clears its LastError, and only then gets its station and
// mask. The mask is copied even when the open fails. The size is optional.
int32_t CAMOpen(void* data, void* openArg, void* size) {
  auto* instance = static_cast<CamInstance*>(data);
  auto* open = static_cast<VdOpenBlock*>(openArg);
  if (!instance || !open) return CLIENT_ERROR_NULL_MEM_POINTER;
  if (auto* s = static_cast<uint16_t*>(size)) *s = kVdOpenBlockLength;
  *instance = CamInstance{};
  instance->winstation = open->winstation;
  int32_t rc = CamDriverOpen(instance, open);
  instance->ChannelMask = open->channelMask;
  CAM_TRACE(kCamTraceInfo, "CAMOpen: rc=%u", unsigned(rc));
  return rc;
}

int32_t CAMClose(void*, void*, void*) {
  int32_t rc = CamDriverClose();
  CAM_TRACE(kCamTraceInfo, "CAMClose: rc=%u", unsigned(rc));
  return rc;
}

int32_t CAMInfo(void* data, void* info, void* size) {
  if (auto* s = static_cast<uint16_t*>(size)) *s = sizeof(ModuleInfoRequest);
  auto* instance = static_cast<CamInstance*>(data);
  auto* request = static_cast<ModuleInfoRequest*>(info);
  if (!instance || !request) return CLIENT_ERROR_NULL_MEM_POINTER;
  return CamDriverInfo(instance, request);
}

int32_t CamDriverPoll(void*, void* poll, void*) {
  // CamPoll reports work as 1, while the driver interface wants 0 for work and a status code for
  // an idle poll.
  return CamPoll(static_cast<const uint32_t*>(poll)) ? 0 : CLIENT_STATUS_NO_DATA;
}

int32_t CAMQueryInformation(void* data, void* query, void*) {
  auto* instance = static_cast<CamInstance*>(data);
  auto* info = static_cast<VdInformation*>(query);
  if (!instance || !info) return CLIENT_ERROR_NULL_MEM_POINTER;
  int32_t rc = 0;
  // Class 0 returns the last error as a little-endian 32-bit value followed by a zero byte. Other
  // classes succeed without changing the record.
  if (info->VdInformationClass == 0) {
    if (!info->buffer || info->length < kVdLastErrorSize) {
      rc = CLIENT_ERROR_BUFFER_TOO_SMALL;
    } else {
      auto* b = static_cast<uint8_t*>(info->buffer);
      base::storeLe32(b, uint32_t(instance->LastError));
      b[4] = 0;
      info->returnedLength = kVdLastErrorSize;
    }
  }
  CAM_TRACE(kCamTraceInfo, "CAMQueryInformation(%u): rc=0x%x", unsigned(info->VdInformationClass),
            unsigned(rc));
  return rc;
}

// Accepts every class, and a null record too, and changes nothing.
int32_t CAMSetInformation(void*, void* set, void*) {
  auto* info = static_cast<VdInformation*>(set);
  CAM_TRACE(kCamTraceInfo, "CAMSetInformation(%u): rc=0x%x", unsigned(info ? info->VdInformationClass : 0),
            0u);
  return 0;
}

int32_t CamDataArrival(void*, void*, const uint8_t* bytes, uint16_t length) {
  return CamWireDataReceive(bytes, length);
}

// Queued commands go back before the pools are freed. The channel is then destroyed and rebuilt at
// the same address, with the hardware table and its loaded flag carried over, because only CAMLoad
// sets them.
void Cam_resetForTest() {
  CamChannel& c = gCam;
  CamCommand* command = nullptr;
  while (Queue_PopCommand(&c.device.data, &command) == 0) ReleaseCommand(command);
  while (Queue_PopCommand(&c.device.ready, &command) == 0) ReleaseCommand(command);
  freePools();
  const HALaudHWTable* hw = c.hw;
  bool loaded = c.hwLoaded;
  gCamChannel.~CamChannel();
  new (&gCamChannel) CamChannel();
  gCam.hw = hw;
  gCam.hwLoaded = loaded;
  gCamInstance = CamInstance{};
}
