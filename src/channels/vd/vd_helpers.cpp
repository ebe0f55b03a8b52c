// The channel-driver helpers over the winstation driver's link and hook.

#include "channels/vd/vd_helpers.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "base/bytes.h"
#include "engine/core/status.h"
#include "runtime/event_source.h"
#include "runtime/log/trace.h"

namespace {
constexpr uint16_t kNoChannel = 0xFFFF;
}  // namespace

int32_t VdHelperOpenChannel(VdDriverRecord* record, VdOpenBlock* open, const char* name, uint16_t* channelOut) {
  if (!name || strnlen(name, kVdHelperMaxNameLength + 1) > kVdHelperMaxNameLength) return CLIENT_ERROR_BAD_PARAMETER;
  VdChannelQuery query{name, -1};
  int32_t rc = VdWdQuery(record, 33, &query, sizeof query);
  if (rc != 0) return rc;
  uint16_t number = uint16_t(query.number);
  if (number == kNoChannel) return CLIENT_ERROR;
  if (channelOut) *channelOut = number;
  if (number < 32 && open) open->channelMask |= 1u << number;
  return 0;
}

int32_t VdHelperOpenAndHook(VdChannelHelpers* h, VdDriverRecord* record, VdOpenBlock* open, const char* name,
                            uint16_t* channelOut, VdWriteHookProc hook) {
  open->channelMask = 0;
  int32_t rc = VdHelperOpenChannel(record, open, name, channelOut);
  if (rc != 0) return rc;
  record->instance = nullptr;
  return VdHelperRegisterHook(h, record, *channelOut, hook);
}

int32_t VdHelperRegisterHook(VdChannelHelpers* h, VdDriverRecord* record, uint16_t channel, VdWriteHookProc hook) {
  VdWriteHookRecord hookRecord{};
  hookRecord.channel = channel;
  hookRecord.driverRecord = record;
  hookRecord.hook = hook;
  int32_t rc = VdWdSet(record, 10, &hookRecord, sizeof hookRecord);
  if (rc != 0 || !h) return rc;
  if (!h->hookKept || h->keepHookEveryOpen) {
    h->wd = hookRecord.wdContext;
    h->outBufReserve = hookRecord.outBufReserve;
    h->outBufAppend = hookRecord.outBufAppend;
    h->outBufWrite = hookRecord.outBufWrite;
    h->appendVdHeader = hookRecord.appendVdHeader;
    h->maxWriteSize = hookRecord.maxOutBufSize;
    h->hookKept = true;
  }
  return 0;
}

uint16_t VdHelperLargestPacket(VdChannelHelpers* h, VdDriverRecord* record, int32_t* status) {
  int32_t rc = 0;
  if (h->largestPacket == 0) {
    uint8_t buffer[4] = {};
    rc = VdWdQuery(record, 16, buffer, sizeof buffer);
    uint16_t size = base::loadLe16(buffer);
    if (rc == 0 && size > h->headerSize) h->largestPacket = uint16_t(size - h->headerSize);
  }
  if (status) *status = rc;
  return h->largestPacket ? h->largestPacket : kVdDefaultLargestPacket;
}

uint16_t VdHelperReserve(VdChannelHelpers* h, uint16_t wanted, int mode) {
  if (!h || !h->outBufReserve) return 0;
  uint16_t size = wanted;
  if (mode == 1 && h->clampReserve && h->largestPacket && h->largestPacket < size) size = h->largestPacket;
  for (;;) {
    if (h->outBufReserve(h->wd, size) == 0) return size;
    if (mode == 0 || size <= 255) return 0;
    size = uint16_t(size / 2);
  }
}

int32_t VdHelperAcknowledge(VdChannelHelpers* h, uint16_t channel, uint16_t byteCount) {
  if (VdHelperReserve(h, 4, 0) != 4) return 0;
  const uint8_t ack[4] = {50, uint8_t(channel), uint8_t(byteCount), uint8_t(byteCount >> 8)};
  int32_t rc = h->outBufAppend ? h->outBufAppend(h->wd, ack, 4) : CLIENT_ERROR_NULL_MEM_POINTER;
  if (rc != 0) return rc;
  return h->outBufWrite ? h->outBufWrite(h->wd) : CLIENT_ERROR_NULL_MEM_POINTER;
}

int32_t VdFramedQueueCreate(VdFramedQueue* q, uint32_t ringSize, uint16_t transmitSize) {
  // A second bind request replaces the first queue and buffer.
  VdFramedQueueDestroy(q);
  auto* transmit = static_cast<uint8_t*>(std::malloc(transmitSize ? transmitSize : 1));
  if (!transmit) return CLIENT_ERROR_NO_MEMORY;
  RingBuffer* ring = nullptr;
  int32_t rc = RingBuffer_create(&ring, ringSize);
  if (rc != 0) {
    std::free(transmit);
    return rc;
  }
  q->ring = ring;
  q->transmit = transmit;
  q->transmitSize = transmitSize;
  return 0;
}

void VdFramedQueueDestroy(VdFramedQueue* q) {
  if (q->ring) RingBuffer_destroy(q->ring);
  std::free(q->transmit);
  bool sized = q->sizedPackets, withHeader = q->reserveWithVdHeader;
  *q = VdFramedQueue{};
  q->sizedPackets = sized;
  q->reserveWithVdHeader = withHeader;
}

int32_t VdFramedQueueWrite(VdFramedQueue* q, const uint8_t* bytes, uint32_t length) {
  if (!q->ring) return CLIENT_ERROR_NULL_MEM_POINTER;
  uint32_t freeBytes = 0;
  RingBuffer_getFree(q->ring, &freeBytes);
  if (freeBytes < length) return CLIENT_ERROR_NO_SPACE;
  int32_t rc = RingBuffer_write(q->ring, bytes, length);
  // Written on any thread: the poll that sends it runs at once.
  if (rc == 0) Thrd_requestPoll();
  return rc;
}

int32_t VdFramedPoll(VdChannelHelpers* h, VdFramedQueue* q, uint16_t channel) {
  int32_t result = CLIENT_STATUS_NO_DATA;
  if (!h->appendVdHeader || !h->outBufAppend || !h->outBufWrite) return result;
  for (;;) {
    if (q->pending == 0) {
      q->offset = 0;
      if (!q->transmit || !q->ring) break;
      uint32_t got = 0;
      if (RingBuffer_read(q->ring, q->transmit, q->transmitSize, &got) != 0 || got == 0) break;
      q->pending = uint16_t(got);
    }
    // One write never goes past the bytes the transmit buffer holds; a sized
    // packet longer than that continues in the next fill.
    uint32_t wanted = q->pending;
    if (q->sizedPackets) {
      if (q->packetLeft == 0 && q->pending >= 2) {
        q->packetLeft = base::loadLe16(q->transmit + q->offset);
        if (q->packetLeft == 0) q->packetLeft = q->pending;  // a malformed size: the rest as it stands
      }
      if (q->packetLeft && q->packetLeft < wanted) wanted = q->packetLeft;
    }
    uint16_t size = 0;
    if (q->reserveWithVdHeader) {
      auto header = [](uint32_t n) -> uint32_t { return n <= 2 ? 2 : n <= 255 ? 3 : 4; };
      uint32_t ask = wanted + header(wanted);
      uint16_t got = VdHelperReserve(h, uint16_t(std::min<uint32_t>(ask, 0xFFFF)), 1);
      if (got == 0) break;
      uint32_t fits = got < ask ? (got > header(got) ? got - header(got) : 0) : wanted;
      if (fits == 0) break;
      size = uint16_t(std::min(fits, wanted));
    } else {
      size = VdHelperReserve(h, uint16_t(wanted), 1);
      if (size == 0) break;
    }
    int32_t rc = h->appendVdHeader(h->wd, channel, size);
    if (rc == 0) rc = h->outBufAppend(h->wd, q->transmit + q->offset, size);
    if (rc == 0) rc = h->outBufWrite(h->wd);
    if (rc != 0) return rc;
    q->pending = uint16_t(q->pending - size);
    q->offset = uint16_t(q->offset + size);
    q->packetLeft = q->packetLeft > size ? q->packetLeft - size : 0;
    result = 0;
  }
  // Bytes left for want of room in the output go on the next tick.
  if (q->pending) Thrd_pollDueIn(1);
  return result;
}

int32_t VdHelperModuleInfo(VdDriverRecord* record, ModuleInfoRequest* request, uint8_t highVersion) {
  uint16_t have = request->length;
  request->length = kVdModuleHeaderSize;
  if (!request->block || have < kVdModuleHeaderSize) return CLIENT_ERROR_BUFFER_TOO_SMALL;
  uint8_t* b = request->block;
  base::storeLe16(b, kVdModuleHeaderSize);
  b[3] = kVdModuleClass;
  b[4] = 0;
  b[5] = highVersion;
  base::storeLe32(b + 36, record->channelMask);
  b[40] = 0;
  b[41] = 0;
  return 0;
}

int32_t VdHelperQuery(VdInformation* info) {
  auto text = [&](const char* t) {
    size_t n = std::strlen(t) + 1;
    if (!info->buffer || info->length < n) return int32_t(CLIENT_ERROR_BUFFER_TOO_SMALL);
    std::memcpy(info->buffer, t, n);
    return int32_t(0);
  };
  switch (info->VdInformationClass) {
    case 27: return 0;
    case 100: return text("Success!");
    case 200: return text("");
    default: return CLIENT_ERROR_BAD_PARAMETER;
  }
}

int32_t VdLockedLoad(VdLockedChannel* c, DllLink* link, const VdDriverOps* ops) {
  c->record.ops = ops;
  return VdFrameLoad(link, &c->record);
}

int32_t VdLockedOpen(VdLockedChannel* c, VdDriverRecord* record, VdOpenBlock* open, const char* name,
                     VdWriteHookProc hook) {
  int32_t rc = VdHelperOpenAndHook(&c->helpers, record, open, name, &c->channel, hook);
  if (rc == 0) c->openRecord = record;
  return rc;
}

void VdLockedClose(VdLockedChannel* c) {
  std::lock_guard<std::mutex> guard(c->lock);
  VdFramedQueueDestroy(&c->queue);
  c->openRecord = nullptr;
}

int32_t VdLockedQueueCreate(VdLockedChannel* c, uint32_t ringSize) {
  uint16_t largest = VdHelperLargestPacket(&c->helpers, c->openRecord);
  std::lock_guard<std::mutex> guard(c->lock);
  c->queue.sizedPackets = true;
  return VdFramedQueueCreate(&c->queue, ringSize, largest);
}

void VdLockedQueueDestroy(VdLockedChannel* c) {
  std::lock_guard<std::mutex> guard(c->lock);
  VdFramedQueueDestroy(&c->queue);
}

int32_t VdLockedQueueWrite(VdLockedChannel* c, const uint8_t* bytes, uint32_t length) {
  std::lock_guard<std::mutex> guard(c->lock);
  return VdFramedQueueWrite(&c->queue, bytes, length);
}

int32_t VdLockedPoll(VdLockedChannel* c) {
  std::lock_guard<std::mutex> guard(c->lock);
  return VdFramedPoll(&c->helpers, &c->queue, c->channel);
}
