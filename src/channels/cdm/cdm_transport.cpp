// The client-drive reply transport: one reply assembled at a time, then kept
// length-prefixed in the reply ring until the poll hands it on.

#include <algorithm>
#include <cstring>
#include <new>

#include "channels/cdm/cdm_types.h"
#include "channels/cdm/cdm_vd.h"
#include "runtime/log/trace.h"

namespace {
constexpr int32_t kNoMemory = 1001;
constexpr int32_t kNoData = 21;
constexpr int32_t kWdNoOutBuf = 1016;
constexpr int32_t kPollBusy = 30;
constexpr int32_t kNoWriter = 1000;
}

int32_t RingBufCreate(CdmRing* ring, uint32_t capacity) {
  try {
    // Equal indexes mean an empty ring, so one cell has to stay unused; hence one cell more than
    // the capacity.
    ring->storage.assign(size_t(capacity) + 1, 0);
  } catch (const std::bad_alloc&) {
    ring->storage.clear();
    return kNoMemory;
  }
  ring->head = ring->tail = 0;
  RXP_TRACE(kTraceCdm, 1, "RingBuf of %d bytes created", int(capacity));
  return 0;
}

int32_t RingBufWrite(CdmRing* ring, const uint8_t* bytes, uint16_t count) {
  uint32_t size = uint32_t(ring->storage.size());
  if (size == 0) return kCdmSendRingFull;
  uint32_t free = ring->head < ring->tail ? ring->tail - ring->head : size - ring->head + ring->tail;
  // With equal indexes the whole array is free. The >= leaves at least one cell over, because
  // filling it would bring head onto tail and the ring would read as empty. In an empty ring of 11
  // cells, 8 bytes and their 2 length bytes fit (10 < 11), while 9 bytes do not.
  if (uint32_t(count) + 2 >= free) {
    RXP_TRACE(kTraceCdm, 1, "CDM: RingBuf OverFlow ByteCount %d, TotalCount %d", int(count), int(size));
    return kCdmSendRingFull;
  }
  uint8_t* s = ring->storage.data();
  uint32_t at = ring->head;
  if (at == size - 1) RXP_TRACE(kTraceCdm, 1, "1 byte at end! Tail %d, Head %d", int(ring->tail), int(ring->head));
  s[at] = uint8_t(count);
  at = (at + 1) % size;
  s[at] = uint8_t(count >> 8);
  at = (at + 1) % size;
  // The part that does not fit before the end goes on at cell 0. With 11 cells and at = 9, a
  // 5-byte reply puts 2 bytes in cells 9 and 10 and 3 in cells 0 to 2, and head becomes 3.
  uint32_t first = std::min<uint32_t>(count, size - at);
  if (first) std::memcpy(s + at, bytes, first);
  if (count > first) std::memcpy(s, bytes + first, count - first);
  ring->head = (at + count) % size;
  return 0;
}

bool RingBufPeek(const CdmRing* ring, uint16_t* outLength) {
  // The storage test also keeps the modulo below from dividing by zero.
  if (ring->head == ring->tail || ring->storage.empty()) return false;
  uint32_t size = uint32_t(ring->storage.size());
  const uint8_t* s = ring->storage.data();
  *outLength = uint16_t(s[ring->tail] | s[(ring->tail + 1) % size] << 8);
  return true;
}

int32_t RingBufSend(CdmRing* ring, CdmQueueWrite queueWrite, void* wd, uint16_t channel) {
  uint32_t size = uint32_t(ring->storage.size());
  uint16_t length = 0;
  while (RingBufPeek(ring, &length)) {
    uint32_t start = ring->tail;
    uint32_t at = (ring->tail + 2) % size;
    uint32_t contiguous = at < ring->head ? ring->head - at : size - at;
    CdmSection sections[2];
    uint16_t count = 1;
    uint32_t first = std::min<uint32_t>(length, contiguous);
    sections[0] = {first, ring->storage.data() + at};
    if (length > first) {
      sections[1] = {length - first, ring->storage.data()};
      count = 2;
    }
    // Tail moves on before the write so that the peek can tell whether another record follows. The
    // sections now point at cells that count as free: a RingBufWrite made before queueWrite has
    // taken the bytes could overwrite them.
    ring->tail = (at + length) % size;
    uint16_t next = 0;
    int more = RingBufPeek(ring, &next) ? 1 : 0;
    int32_t rc = queueWrite ? queueWrite(wd, channel, sections, count, more) : kNoWriter;
    RXP_TRACE(kTraceCdm, 1, "VDCDM: QueueVirtualWrite rc = %d", int(rc));
    if (rc != 0) {
      ring->tail = start;
      return rc == kWdNoOutBuf ? kPollBusy : rc;
    }
  }
  return kNoData;
}

// State becomes 1 last, once ring and buffer both exist, because CdmTransportSendData takes
// nothing before that. If the buffer cannot be allocated, the ring's memory is given back.
int32_t SetupTransport(CdmTransport* transport, uint32_t ringCapacity, uint32_t bufferLength) {
  RXP_TRACE(kTraceCdm, 1, "SetupTransport: TotalByteCount %u, MaxByteCount %u", unsigned(ringCapacity),
            unsigned(bufferLength));
  int32_t rc = RingBufCreate(&transport->ring, ringCapacity);
  if (rc == 0) {
    try {
      transport->buffer.assign(bufferLength, 0);
    } catch (const std::bad_alloc&) {
      transport->ring.storage.clear();
      transport->ring.storage.shrink_to_fit();
      rc = kNoMemory;
    }
  }
  if (rc == 0) {
    transport->capacity = bufferLength;
    transport->byteCount = 0;
    transport->state = 1;
  }
  RXP_TRACE(kTraceCdm, 1, "SetupTransport: rc=%u", unsigned(rc));
  return rc;
}

// Collects the pieces of a reply in the buffer; the call with final set moves them into the ring
// as one record, which a later RingBufSend hands on. CdmTransportPatch16 can therefore correct a
// reply only before that call.
int32_t CdmTransportSendData(CdmTransport* transport, const uint8_t* bytes, uint32_t length, int final) {
  if (!transport || transport->state != 1) {
    RXP_TRACE(kTraceCdm, 1, "CdmTransportSendData Not Connected!");
    return kCdmSendNotConnected;
  }
  // The 64-bit sum cannot wrap. With 4990 of 5000 bytes assembled, 10 more fit; 11 discard the
  // pieces gathered so far, and the next call starts a new reply.
  if (uint64_t(transport->byteCount) + length > transport->capacity) {
    RXP_TRACE(kTraceCdm, 1, "VDCDM: Transport buffer overflow, %u+%u > %u", unsigned(transport->byteCount),
              unsigned(length), unsigned(transport->capacity));
    transport->byteCount = 0;
    return kCdmSendOverflow;
  }
  if (length) std::memcpy(transport->buffer.data() + transport->byteCount, bytes, length);
  transport->byteCount += length;
  // Only the size: a reply carries the user's file data.
  RXP_TRACE(kTraceCdm, 1, "CdmTransportSendData: %u bytes, %u assembled", unsigned(length),
            unsigned(transport->byteCount));
  if (!final) {
    RXP_TRACE(kTraceCdm, 1, "CdmTransportSendData, delay send");
    return kCdmSendOk;
  }
  // The record length has 16 bits. cdmOpen sizes the buffer from a uint16_t, so the cast loses
  // nothing there.
  int32_t rc = RingBufWrite(&transport->ring, transport->buffer.data(), uint16_t(transport->byteCount));
  transport->byteCount = 0;
  if (rc != 0) {
    RXP_TRACE(kTraceCdm, 1, "CdmTransportSendData, %u", 1028u);
    return kCdmSendRingFull;
  }
  return kCdmSendOk;
}

// With 10 bytes assembled and back = 4, bytes 6 and 7 change. A back below 2 would reach past the
// end.
bool CdmTransportPatch16(CdmTransport* transport, uint32_t back, uint16_t value) {
  if (!transport || back < 2 || back > transport->byteCount) return false;
  uint8_t* p = transport->buffer.data() + transport->byteCount - back;
  p[0] = uint8_t(value);
  p[1] = uint8_t(value >> 8);
  return true;
}
