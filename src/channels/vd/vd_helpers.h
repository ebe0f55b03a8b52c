#pragma once
// The small helpers a channel driver carries for its dealings with the
// winstation driver: its channel by name, its write hook, the largest packet
// it may write, output reservations, the virtual-channel acknowledgement and
// one framed poll that drains a byte queue into the channel. Each driver
// keeps its own VdChannelHelpers (its own kept hook values and cached size).

#include <cstdint>
#include <mutex>
#include <vector>

#include "base/bytes.h"
#include "channels/vd/vd_frame.h"
#include "engine/core/status.h"
#include "engine/core/ring_buffer.h"

struct VdChannelHelpers {
  // How this driver's copy behaves.
  uint8_t headerSize = 4;         // subtracted from the winstation's largest write
  bool clampReserve = false;      // mode-1 reservations first lowered to the largest packet
  bool keepHookEveryOpen = false; // else the first success is kept for the process
  // Kept from the write hook.
  bool hookKept = false;
  void* wd = nullptr;
  int32_t (*outBufReserve)(void* wd, uint16_t byteCount) = nullptr;
  int32_t (*outBufAppend)(void* wd, const uint8_t* bytes, uint16_t length) = nullptr;
  int32_t (*outBufWrite)(void* wd) = nullptr;
  int32_t (*appendVdHeader)(void* wd, uint16_t channel, uint16_t dataLength) = nullptr;
  uint16_t maxWriteSize = 0;  // the winstation's buffer length, from the hook
  // 0 until the winstation driver has told it.
  uint16_t largestPacket = 0;
};

constexpr uint16_t kVdDefaultLargestPacket = 2044;
constexpr uint16_t kVdHelperMaxNameLength = 7;

// Channel number by name (query class 33). Names over 7 characters fail with
// 1043 before the winstation driver is asked; 0xFFFF fails with 1000. A number
// below 32 sets its bit in the open block's mask.
int32_t VdHelperOpenChannel(VdDriverRecord* record, VdOpenBlock* open, const char* name, uint16_t* channelOut);
// Open steps of a driver with one channel: the mask cleared, the channel by
// name, no instance, the write hook kept in `h`.
int32_t VdHelperOpenAndHook(VdChannelHelpers* h, VdDriverRecord* record, VdOpenBlock* open, const char* name,
                            uint16_t* channelOut, VdWriteHookProc hook);
// Set class 10 with the driver's record as pVdData; on success keeps the
// winstation's data and output procedures (see keepHookEveryOpen).
int32_t VdHelperRegisterHook(VdChannelHelpers* h, VdDriverRecord* record, uint16_t channel, VdWriteHookProc hook);
// The cached largest packet (query class 16 less the header), or 2,044 while
// unknown; a failed or too small answer is asked again next time.
uint16_t VdHelperLargestPacket(VdChannelHelpers* h, VdDriverRecord* record, int32_t* status = nullptr);
// OutBufReserve; mode 1 halves a refused size while it is above 255.
// Returns the size reserved, 0 when none.
uint16_t VdHelperReserve(VdChannelHelpers* h, uint16_t wanted, int mode);
// The winstation command {50, channel, count lo, count hi}, no channel header.
int32_t VdHelperAcknowledge(VdChannelHelpers* h, uint16_t channel, uint16_t byteCount);

// A driver's outgoing queue and its transmit buffer.
struct VdFramedQueue {
  RingBuffer* ring = nullptr;
  uint8_t* transmit = nullptr;
  uint16_t transmitSize = 0;
  uint16_t pending = 0;  // bytes of the transmit buffer still to write
  uint16_t offset = 0;   // next of them
  // Packets that count their header in a u16 size at their start go out one
  // per write where the reservation allows; otherwise the queue is a stream.
  bool sizedPackets = false;
  uint32_t packetLeft = 0;  // bytes of the current sized packet not yet written
  // The reservation also covers the winstation's virtual-write header (2, 3
  // or 4 bytes by size); a smaller grant writes what fits beside it.
  bool reserveWithVdHeader = false;
};

// Creates the ring and a transmit buffer of `transmitSize`; frees whatever the
// queue held before (a second bind request).
int32_t VdFramedQueueCreate(VdFramedQueue* q, uint32_t ringSize, uint16_t transmitSize);
void VdFramedQueueDestroy(VdFramedQueue* q);
// Queues `length` bytes whole, or 1028 when they do not fit (1011 without a queue).
int32_t VdFramedQueueWrite(VdFramedQueue* q, const uint8_t* bytes, uint32_t length);
// Drains the queue into `channel` while reservations succeed: 21 when nothing
// was written, 0 after a write, or a failing output procedure's status (the
// unwritten bytes stay pending). Never appends past the transmit buffer.
int32_t VdFramedPoll(VdChannelHelpers* h, VdFramedQueue* q, uint16_t channel);

// A one-channel driver whose queue other threads write too: its record,
// the channel, the framed queue and the lock every use of the queue takes,
// the open record (for the largest packet) and the driver's helpers.
struct VdLockedChannel {
  VdDriverRecord record{};
  uint16_t channel = 0;
  VdFramedQueue queue;
  std::mutex lock;
  VdDriverRecord* openRecord = nullptr;
  VdChannelHelpers helpers;
};

// Fills the link with the frame and the driver's procedures `ops`.
int32_t VdLockedLoad(VdLockedChannel* c, DllLink* link, const VdDriverOps* ops);

// VdHelperOpenAndHook on the channel `name`; the record is kept on success.
int32_t VdLockedOpen(VdLockedChannel* c, VdDriverRecord* record, VdOpenBlock* open, const char* name,
                     VdWriteHookProc hook);
// Frees the queue and forgets the open record.
void VdLockedClose(VdLockedChannel* c);
// The bind's queue of sized packets: `ringSize` bytes and a transmit buffer
// of the largest packet; a second bind replaces the first.
int32_t VdLockedQueueCreate(VdLockedChannel* c, uint32_t ringSize);
void VdLockedQueueDestroy(VdLockedChannel* c);
int32_t VdLockedQueueWrite(VdLockedChannel* c, const uint8_t* bytes, uint32_t length);
// VdFramedPoll under the lock.
int32_t VdLockedPoll(VdLockedChannel* c);

// Walks host bytes made of records that start with their own u16 size
// (header included): each whole record goes to `each` as a copy of its own,
// which may keep a pointer past the host's buffer. A record smaller than
// `minSize` or running past the end stops the walk with
// CLIENT_ERROR_BAD_PARAMETER; a nonzero answer of `each` stops it with that.
template <class Each>
int32_t VdForEachSizedRecord(const uint8_t* data, uint32_t length, uint16_t minSize, Each&& each) {
  uint32_t at = 0;
  while (length - at >= minSize) {
    uint16_t size = base::loadLe16(data + at);
    if (size < minSize || size > length - at) return CLIENT_ERROR_BAD_PARAMETER;
    std::vector<uint8_t> copy(data + at, data + at + size);
    if (int32_t rc = each(copy.data(), size); rc != 0) return rc;
    at += size;
  }
  return 0;
}

// The module-information answer of a driver with nothing past the header:
// 48 bytes of class 3, versions 0 to `highVersion`, the open channel's mask.
int32_t VdHelperModuleInfo(VdDriverRecord* record, ModuleInfoRequest* request, uint8_t highVersion);
// The query classes such a driver answers: 27 with 0, 100 with "Success!",
// 200 with an empty text; any other is a bad parameter.
int32_t VdHelperQuery(VdInformation* info);

// The procedures of a driver on the channel C: open by Name with the hook
// Arrival, close, the module information of versions 0 to HighVersion, the
// poll, VdHelperQuery and a set that takes anything. A driver that does more
// on one of them puts its own procedure in its table.
template <VdLockedChannel& C, const char* Name, VdWriteHookProc Arrival, uint8_t HighVersion>
struct VdLockedDriver {
  static int32_t open(VdDriverRecord* record, VdOpenBlock* block) {
    return VdLockedOpen(&C, record, block, Name, Arrival);
  }
  static int32_t close(VdDriverRecord*) {
    VdLockedClose(&C);
    return 0;
  }
  static int32_t info(VdDriverRecord* record, ModuleInfoRequest* request) {
    return VdHelperModuleInfo(record, request, HighVersion);
  }
  static int32_t poll(VdDriverRecord*, void*, void*) { return VdLockedPoll(&C); }
  static int32_t query(VdDriverRecord*, VdInformation* info) { return VdHelperQuery(info); }
  static int32_t set(VdDriverRecord*, VdInformation*) { return 0; }
  static constexpr VdDriverOps kOps = {open, close, info, poll, query, set};
};
