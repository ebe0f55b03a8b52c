#pragma once
// The winstation driver "RXP 3.0": its instance record, the emulation state,
// and the entry points of its module frame, handshake, input parser, packet
// writer, poll and output buffers.

#include <atomic>
#include <cstdint>
#include <functional>
#include <vector>

#include "engine/driver_calls.h"
#include "engine/module.h"
#include "engine/driver_sections.h"
#include "engine/request_layer.h"
#include "engine/timer.h"
#include "wd/compress/ring.h"

int32_t WdLoad(DllLink* link, void* zero);

constexpr uint16_t kWdChannels = 32;

// Statuses of this driver that the engine's list does not name.
constexpr int32_t kWdStopAcknowledged = 18;
constexpr int32_t kWdOutputPending = 30;
constexpr int32_t kWdBeep = 31;
constexpr int32_t kWdKeyboardNotOpen = 1015;
constexpr int32_t kWdNoOutBuf = 1016;
constexpr int32_t kWdHostUnsuited = 1076;
constexpr int32_t kWdRequested1103 = 1103;
constexpr uint16_t kWdCommandStream = 32;
constexpr uint8_t kRxpDetect[6] = {0x7F, 0x7F, 0x52, 0x58, 0x50, 0x00};

// WdData flags.
enum : uint16_t {
  WDF_FOCUS = 0x0001,
  WDF_TTY = 0x0002,
  WDF_CONNECTED = 0x0004,
  WDF_STOP_OK = 0x0020,
  WDF_TRANSPORT_CONNECTED = 0x0040,
  WDF_INIT_CONNECT = 0x0080,
  WDF_BEEP = 0x0100,
  WDF_INIT_REQUEST_SEEN = 0x0400,
  WDF_KEYBOARD = 0x0800,
  WDF_MOUSE = 0x1000,
};

// RxpEmulState flags.
enum : uint32_t {
  EMS_STOP_REQUEST = 0x4,
  EMS_REDISPLAY = 0x8,
  EMS_TERMINATE = 0x10,
  EMS_TERMINATE_ACK = 0x20,
  EMS_HOST_TERMINATE_1 = 0x40,
  EMS_DETECTED = 0x80,
  EMS_REDRAW = 0x200,
  EMS_SESSION_OVER = 0x400,
  EMS_CONNECT_TTY = 0x1000,
  EMS_SOFTKBD_SHOWN = 0x2000,
  EMS_SOFTKBD_HIDDEN = 0x4000,
  EMS_OLD_HOST = 0x8000,
  EMS_CACHE_COMMANDS = 0x10000,
  EMS_LED_SENT = 0x20000,
  EMS_REPORT_1103 = 0x1000000,
};

struct CapabilityList {
  std::vector<uint8_t> blocks;  // blocks back to back
  uint16_t count = 0;
};

struct WdModuleEntry {
  DllLink link;
  char name[kModuleNameMax + 1];
  uint16_t date, time;
  uint32_t size;
};

struct WdChannelEntry {
  char name[8];
  uint16_t number;
};

struct RxpEmulState {
  uint32_t state;
  std::vector<WdModuleEntry> modules;
  uint16_t pendingModules;
  bool moduleListHeld;
  uint32_t clientId;
  uint16_t keyboardMode;
  uint16_t detectMatching, detectIndex;
  uint32_t detectDeadline;  // 0: none
  std::vector<uint8_t> kbdQueue;
  DllLink** vdLinks;
  uint32_t connectTtyDelay;
  uint16_t keyboardTimer;
  uint16_t serverCodePage;
  uint16_t seamlessChannel, textEchoChannel;
  // Parser.
  uint16_t parseState, command, expected;
};

struct VirtualWriteRecord {
  uint8_t channel;
  uint8_t priority;
  uint8_t partlySent;
  uint8_t inRing;
  uint8_t marker;
  uint16_t dataLength;
  uint16_t capacity;
  uint16_t bytesToSend;
  uint8_t* sendPtr;
  uint8_t* resumePtr;
  uint8_t* area;
  VirtualWriteRecord* front;
  VirtualWriteRecord* back;
  uint16_t siloOffset;
};

struct WdSilo {
  uint16_t head, tail, size, allocCount;
  uint8_t* memory;
};

constexpr uint16_t kVwRecords = 50;
constexpr uint16_t kVwChannelRecordLimit = 25;

struct WdOutput {
  // Pool.
  OutBuf* freeList = nullptr;
  std::vector<OutBuf*> pool;
  uint16_t poolCount = 0, bufLength = 0, bodyLength = 0, freeCount = 0;
  uint16_t outHeader = 0, outTrailer = 0, outParam = 0, countHost = 0;
  bool fOutBufFrame = false, fOutBufCopy = false;
  // Virtual writes.
  VirtualWriteRecord records[kVwRecords];
  VirtualWriteRecord* freeRecords = nullptr;
  VirtualWriteRecord *front = nullptr, *back = nullptr, *current = nullptr;
  WdSilo silo[2] = {};
  uint32_t queuedBytes = 0, queuedBytesLimit = 0;
  uint16_t queuedRecords = 0;
  uint32_t chanBytes[33] = {}, chanByteLimit[33] = {};
  uint16_t chanRecords[33] = {}, chanRecordLimit[33] = {};
  uint8_t chanPriority[33] = {};
  uint16_t restructureMinimum = 64;
  uint16_t maxVwSize = 0, stagingLength = 0;
  WdRing ring;
  OutBuf* pending[2] = {};
  uint16_t pendingCount = 0;
  uint32_t prio0Bytes = 0, otherBytes = 0;
  uint32_t blockedMask = 0, fairA = 0, fairB = 1;
  // Priorities told by the host.
  uint16_t sessionPriority[32] = {};
  bool lowerIsUrgent = false, prioritiesInUse = false;
  uint16_t mostUrgent = 0xFFFF, lastTold = 0xFFFF;
  TimerHandle flushTimer = nullptr;
  bool flushRunning = false;
  uint32_t kbdHoldStart = 0, kbdHoldDuration = 0;
  uint32_t nextFree = 0, pipeline = 0, now = 0;
  bool packetTiming = false;  // the packet-timing header is not sent by this client yet
  bool reliablePd = false;
  bool open = false;
};

struct WdData {
  DllLink* link;
  DllLink* lower;
  void* engineConfig;
  uint16_t config[3];
  uint16_t BufferLength;
  uint32_t XmsReserve, LowMemReserve;
  uint16_t outBufLength, outBufCountHost, outBufCountClient;
  uint8_t* inputBuffer;
  uint16_t inputLength;
  uint16_t flags;
  uint32_t stopDeadline;
  RxpEmulState* emul;
  uint8_t initConnectReceived;
  uint8_t hostVersion;
  uint8_t protocolVersion;
  // Compression as negotiated (version and powers; 0 power: off).
  uint8_t compressVersion, powerHostToClient, powerClientToHost;
  bool expanderActive, reducerActive;
  bool highThroughput;
  uint32_t htSupportMask;
  uint16_t htMaxPacket, htLineLoading;
  bool hostBigBuffers;
  uint16_t hostRedrawFlags;
  CapabilityList* hostCaps;
  CapabilityList* ownCaps;
  int32_t (*statusProc)(void* session, int32_t status);
  void* statusContext;
  uint32_t inPoll;
  uint16_t hostMaxDataSize;
  uint16_t productId;
  bool addressFetched;
  bool firstPollDone;
  bool inputCorrupt;  // the host's stream broke the command format; the poll ends the session
  uint32_t encryptedCredentials;
  WdChannelEntry* assigned;
  uint16_t assignedCount;
  WdOutput* out;
  PdCallUp callbacks;
};

WdData* Wd_instance();
// Sees every dispatched host command (the trace and tests use it).
using WdCommandObserver = std::function<void(uint8_t command, const uint8_t* data, uint16_t length)>;
void Wd_setCommandObserver(WdCommandObserver observer);

// Module frame.
int32_t WdOpen(WdData* wd, WdOpenBlock* open, uint16_t* length);
int32_t WdClose(WdData* wd);
int32_t EmulInfo(WdData* wd, ModuleInfoRequest* request, uint16_t* length);
int32_t WdQueryInformation(WdData* wd, WdInformation* info, uint16_t* length);
int32_t WdSetInformation(WdData* wd, WdInformation* info, uint16_t* length);
int32_t WdCallPd(WdData* wd, uint16_t proc, void* params, uint16_t* length);
int32_t WdChainQuery(WdData* wd, uint32_t infoClass, void* data, uint16_t length);
int32_t WdChainSet(WdData* wd, uint32_t infoClass, void* data, uint16_t length);
int32_t WdCallVd(WdData* wd, uint16_t channel, uint16_t proc, void* params, uint16_t* length);
int ReservedVirtualChannel(WdData* wd, const char* name, int16_t* number);
int AssignVirtualChannel(WdData* wd, const char* name, int16_t* number);
void WdStatus(WdData* wd, int32_t code);

// Handshake.
int32_t RxpInitRequest(WdData* wd, const uint8_t* data, uint16_t length);
int32_t RxpInitConnect(WdData* wd, const uint8_t* data, uint16_t length);
int32_t RxpTerminate(WdData* wd, const uint8_t* data, uint16_t length);
int32_t SendAllInitResponse(WdData* wd);
void WdEndSession(WdData* wd);
void WdResetCompressionState();
// Compression is negotiated off until the coders are wired in: the seam
// where ActivateExpansion/ActivateReduction will start them.
bool WdCompressionAvailable();

// Host command handlers: simple commands and virtual-channel packets
// (wd_commands.cpp), cookie and credentials (wd_cookie.cpp), mouse
// (wd_mouse.cpp), channel monitor (wd_monitor.cpp).
int32_t RxpCallback(WdData* wd, const uint8_t* data, uint16_t length);
int32_t RxpStopOk(WdData* wd, const uint8_t* data, uint16_t length);
int32_t RxpBeep(WdData* wd, const uint8_t* data, uint16_t length);
int32_t RxpVirtualWrite(WdData* wd, const uint8_t* data, uint16_t length);
int32_t RxpSetGraphics(WdData* wd, const uint8_t* data, uint16_t length);
int32_t RxpChangeLed(WdData* wd, const uint8_t* data, uint16_t length);
int32_t RxpVirtualFlush(WdData* wd, const uint8_t* data, uint16_t length);
int32_t RxpClientData(WdData* wd, const uint8_t* data, uint16_t length);
int32_t RxpCookie(WdData* wd, const uint8_t* data, uint16_t length);
int32_t RxpSendCreds(WdData* wd, const uint8_t* data, uint16_t length);
int32_t RxpSetMousePosition(WdData* wd, const uint8_t* data, uint16_t length);
int32_t RxpSetMouseAttribute(WdData* wd, const uint8_t* data, uint16_t length);
int32_t RxpChannelMonitor(WdData* wd, const uint8_t* data, uint16_t length);

// Capability lists.
int32_t ReadCapabilityList(CapabilityList** out, const uint8_t* wire, uint16_t length);
int GetCapabilityBlock(const CapabilityList* list, uint16_t id, uint8_t* out, uint16_t* length);
void AddCapabilityBlock(CapabilityList* list, uint16_t id, const uint8_t* data, uint16_t dataLength);
uint16_t CapabilityListToSend(const CapabilityList* list, uint8_t* out, uint16_t maxBlocks, uint16_t maxBytes);
int32_t ConstructWdCapabilities(WdData* wd);
void FreeCapabilityList(CapabilityList** list);

// Input.
int32_t EmulProcessInput(void* wd, const uint8_t* data, uint16_t length);
int32_t ReallyEmulProcessInput(WdData* wd, const uint8_t* data, uint16_t length);
bool CheckForRxpDetect(WdData* wd, const uint8_t* data, uint16_t length);

// Packet output.
int32_t AppendRXPPacket(WdData* wd, uint8_t command, const uint8_t* params, uint16_t length);
int32_t AppendVdHeader(WdData* wd, uint16_t channel, uint16_t dataLength);
int32_t WdSendPacket(WdData* wd, uint8_t command, const uint8_t* params, uint16_t length);
int32_t WdSendDetectString(WdData* wd);
int32_t KbdWrite(WdData* wd, const uint8_t* bytes, uint16_t length, uint16_t repeat);

// Poll.
int32_t WdPoll(WdData* wd, uint32_t* time, void* argument);
int32_t WdPollPass(WdData* wd, uint32_t* time, void* argument);
// How often the poll reported CLIENT_STATUS_CONNECTED, and its last result
// (process-wide; the trace and tests read them).
uint32_t Wd_connectedReportCount();
int32_t Wd_lastPollStatus();
int32_t EmulPoll(WdData* wd, uint32_t time);

// Output buffers and virtual writes.
struct VwSection {
  uint32_t length;
  const uint8_t* data;
};
int32_t WdBufferOpen(WdData* wd, uint16_t stagingLength, uint16_t bufferLength);
void WdBufferClose(WdData* wd);
int32_t OutBufPoolAlloc(WdData* wd, uint16_t count, uint16_t length);
void OutBufPoolFree(WdData* wd);
int32_t OutBufAlloc(void* wd, OutBuf** out);
void OutBufFree(void* wd, OutBuf* buffer);
int32_t OutBufReserve(void* wd, uint16_t byteCount);
int32_t OutBufReserveBody(WdData* wd, uint16_t byteCount);
int32_t OutBufSpecialReserve(WdData* wd, uint16_t extra, uint16_t byteCount);
int32_t OutBufAppend(void* wd, const uint8_t* bytes, uint16_t length);
int32_t OutBufWrite(void* wd);
int32_t QueueVirtualWrite(void* wd, uint16_t channel, const VwSection* sections, uint16_t count, int moreFollows);
bool PrepareVirtualWrite(WdData* wd, uint16_t length, uint16_t channel);
void FinalizeCurrentVirtualWrite(WdData* wd);
int32_t SendSomeData(WdData* wd);
int32_t MakeOnePacket(WdData* wd, uint16_t* outLength);
int32_t SendPendingPackets(WdData* wd);
int32_t SendNopPacket(WdData* wd);
bool WdOutputPending(WdData* wd);
