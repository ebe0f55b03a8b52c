#pragma once
// The client audio channel "ClientAudio" on the virtual channel "ORVCAM ":
// the driver, its command and data pools, the wire protocol and the device
// loop with its credits. One channel per process; everything here runs on
// the engine's thread except the done flags, which the render thread sets.

#include <atomic>
#include <cstdint>
#include <deque>
#include <vector>

#include "channels/audio/cam_format.h"
#include "channels/vd/vd_frame.h"
#include "runtime/module.h"

// ------------------------------------------------------------ pools

struct CamDataItem {
  uint8_t* buffer = nullptr;  // maximum data size bytes
  uint16_t length = 0;
  std::atomic<uint32_t> done{0};  // 1 once the output module played it
  CamDataItem* next = nullptr;
  uint32_t hwWord = 0;
};

enum : uint32_t {
  CAM_CMD_OPEN = 0,
  CAM_CMD_CLOSE = 1,
  CAM_CMD_WRITE = 2,
  CAM_CMD_RESET_ACK = 3,
  CAM_CMD_CAPINFO = 4
};
constexpr uint32_t kCamOpenPlayback = 0x1;
constexpr uint32_t kCamOpenCloseQueued = 0x2;

struct CamCommand {
  uint32_t type = 0;
  uint32_t deviceIndex = 0;
  uint32_t flags = 0;  // a capability request: its FORMAT_ID count
  CamFormatInfo format{};
  CamDataItem* dataItem = nullptr;
  uint32_t timestamp = 0;
  CamCommand* next = nullptr;
  CamCommand* previous = nullptr;
};

struct CamQueue {
  CamCommand* head = nullptr;
  CamCommand* tail = nullptr;
};

constexpr int32_t kCamPoolEmpty = 1028;
constexpr int32_t kCamQueueEmpty = 1536;

int32_t AllocateDataItem(CamDataItem** out);
void DeallocateDataItem(CamDataItem* item);
void DeallocateAllDataItems();
int32_t AllocateCommand(CamCommand** out);
void DeallocateCommand(CamCommand* command);
void DeallocateAllCommands();
int32_t GetFreeCommand(CamCommand** out);
int32_t ReleaseCommand(CamCommand* command);
int32_t GetFreeDataItem(CamDataItem** out);
int32_t ReleaseDataItem(CamDataItem* item);
int32_t Queue_AppendCommand(CamQueue* queue, CamCommand* command);
int32_t Queue_PushCommand(CamQueue* queue, CamCommand* command);
int32_t Queue_PopCommand(CamQueue* queue, CamCommand** out);

// ------------------------------------------------------------ device

enum : uint32_t {
  CAM_STATE_CLOSED = 0,
  CAM_STATE_OPEN_WRITE = 1,
  CAM_STATE_WRITING = 2,
  CAM_STATE_ERROR = 3
};
enum : int32_t {
  COMMAND_PROCESSED = 0,
  DATA_PROCESSED = 1,
  COMMAND_BLOCKED = 2,
  COMMAND_DELAYED = 3,
  COMMAND_ERROR = 4,
  COMMAND_DROP = 5,
  DEVICE_ERROR = 6,
};

struct CamDevice {
  uint32_t index = 0;
  uint16_t hwHandle = 0;
  CamQueue ready;
  CamQueue data;
  uint32_t state = CAM_STATE_CLOSED;
  uint16_t readyCount = 0;
  uint16_t dataCount = 0;
};

enum : uint32_t { CAM_PROTO_UNINITIALIZED = 0, CAM_PROTO_INITIALIZED = 1, CAM_PROTO_RESET_PENDING = 2 };

// Host packet codes and client replies.
enum : uint8_t {
  CAM_INIT = 0,
  CAM_OPEN = 1,
  CAM_CLOSE = 2,
  CAM_WRITE = 3,
  CAM_RESET_ACK = 4,
  CAM_REQUEST_CAPINFO = 5,
  CAM_RESOURCE_ACK = 0x80,
  CAM_RESET = 0x81,
  CAM_CAPINFO = 0x82,
};
enum : uint8_t {
  kCamResetBadDevice = 2,
  kCamResetNoCommand = 4,
  kCamResetNoDataItem = 5,
  kCamResetBadPacket = 6,
  kCamResetDeviceState = 7,
  kCamResetBadFormat = 8,
  kCamResetHardware = 255,
};

struct CamSettings {
  uint16_t commandAckThresh = 1;
  uint16_t dataAckThresh = 1;
  uint16_t ackDelayThresh = 50;
  uint16_t playbackDelayThresh = 0;
  uint16_t audioBandwidthLimit = 0;
  uint16_t numDataBuffers = 64;
  int16_t maxDataBufferSize = 2048;
  uint16_t numCommandBuffers = 64;
};

// The driver data of the link record.
struct CamInstance {
  uint32_t ChannelMask = 0;
  DllLink* winstation = nullptr;
  int32_t LastError = 0;
  void* privateData = nullptr;
};

// The process-wide channel state.
struct CamChannel {
  uint16_t channel = 0;
  VdDriverRecord wdRecord{};  // for VdCallWd: carries the WD link
  void* wdData = nullptr;
  int32_t (*outBufReserve)(void*, uint16_t) = nullptr;
  int32_t (*outBufAppend)(void*, const uint8_t*, uint16_t) = nullptr;
  int32_t (*outBufWrite)(void*) = nullptr;
  int32_t (*appendVdHeader)(void*, uint16_t, uint16_t) = nullptr;
  uint16_t maxDataSize = 0;
  const struct HALaudHWTable* hw = nullptr;  // the output module's procedures
  bool hwLoaded = false;
  CamSettings settings;
  bool protocolActive = false;
  uint32_t protocolState = CAM_PROTO_UNINITIALIZED;
  CamDevice device;
  uint16_t pendingCommandCredits = 0;
  uint16_t pendingDataCredits = 0;
  uint32_t lastAckTime = 0;
  CamCommand* freeCommands = nullptr;
  uint16_t freeCommandCount = 0;
  CamDataItem* freeDataItems = nullptr;
  uint16_t freeDataItemCount = 0;
  std::deque<std::vector<uint8_t>> deferred;
};

extern CamChannel gCamChannel;
inline CamChannel& Cam_channel() { return gCamChannel; }
extern CamInstance gCamInstance;

// ------------------------------------------------------------ driver

// The static driver table's entry.
int32_t CAMLoad(DllLink* link, void*);
int32_t CAMUnload(void* data, void* link, void*);
int32_t CAMOpen(void* data, void* open, void* size);
int32_t CAMClose(void* data, void*, void*);
int32_t CAMInfo(void* data, void* info, void* size);
int32_t CamDriverPoll(void* data, void* poll, void* size);
int32_t CAMQueryInformation(void* data, void* query, void*);
int32_t CAMSetInformation(void* data, void* set, void*);
int32_t CamDataArrival(void* data, void* channel, const uint8_t* bytes, uint16_t length);

constexpr uint16_t kCamInfoSize = 51;

// What the channel asks the session SDK; the SDK installs them. Without
// them audio counts as switched off and the application as inactive.
struct CamHostQueries {
  int32_t (*isAudioStreamEnabled)();
  int32_t (*isActiveApp)();
};
void Cam_setHostQueries(const CamHostQueries* queries);
int32_t Cam_isAudioStreamEnabled();
int32_t Cam_isActiveApp();

// ------------------------------------------------------------ wire

uint16_t CamWireDataReceive(const uint8_t* data, uint16_t length);
void ProtocolError(uint8_t reason);
int32_t VCWrite(const uint8_t* packet, uint16_t size);
int32_t CamQueueDeferred(const uint8_t* packet, uint16_t size);
void CamProcessDeferred();
void SendResourceAck(uint16_t resource, uint16_t count);
void SendReset(uint8_t device, uint8_t reason);
void SendCapabilityInfo(uint8_t device, uint16_t count, const FORMAT_ID* list);

// ------------------------------------------------------------ device loop

int32_t CamPoll(const uint32_t* now);
int32_t ProcessCommand(CamDevice* device, CamCommand* command);
void FreeFinishedBuffers(CamDevice* device, bool* released);
void MatchCloseWithOpen(CamDevice* device);
void ProcessFlowControl(uint32_t now);
void HandleCapInfoRequest(CamCommand* command);
bool CheckBandwidthLimit(const CamFormatInfo* format);

// Back to the state before the first load (tests and the fuzz target).
void Cam_resetForTest();
