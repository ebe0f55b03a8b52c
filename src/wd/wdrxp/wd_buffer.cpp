// Output buffers, virtual writes in two silos, the priority-ordered send
// queue and the paced sender.

#include <sched.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "runtime/driver/status.h"
#include "runtime/log/trace.h"
#include "runtime/time.h"
#include "wd/wdrxp/wd.h"

namespace {

constexpr uint16_t kReducerRingSize = 2048;
constexpr uint16_t kClientDriveChannel = 10;

std::atomic_flag gSending = ATOMIC_FLAG_INIT;
std::atomic<bool> gYieldWhenDone{false};

WdData* W(void* d) { return static_cast<WdData*>(d); }

bool sendable(WdOutput* o) { return o->front && o->front != o->current; }

void flushTimerTick(void* user, EngineTimer*);

bool claimSilo(WdSilo* s, uint16_t n, uint16_t* offset) {
  uint32_t need = uint32_t(n) + 4;
  AE_TRACE("WD", "Head = %d, Tail = %d, length = %d\n", int(s->head), int(s->tail), int(n));
  uint32_t h = s->head;
  if (s->head >= s->tail) {
    if (uint32_t(s->size) - s->head >= need) {
      *offset = s->head;
      s->allocCount++;
      s->head = uint16_t(s->head + need);
      return true;
    }
    h = 0;
  }
  if (need < uint32_t(s->tail) - h) {
    *offset = uint16_t(h);
    s->allocCount++;
    s->head = uint16_t(h + need);
    return true;
  }
  AE_TRACE("WD", "PrepareVirtualWrite5: Not enough memory\n");
  return false;
}

void restructure(VirtualWriteRecord* r) {
  r->partlySent = 0;
  if (r->sendPtr < r->area + 4) {
    AE_TRACE("WD", "RESTRUCTURE AS ORIGINAL");
    uint16_t v = uint16_t(r->dataLength + 1);
    r->area[0] = 0x31, r->area[1] = uint8_t(v), r->area[2] = uint8_t(v >> 8), r->area[3] = r->channel;
    r->sendPtr = r->area;
    r->bytesToSend = uint16_t(r->dataLength + 4);
  } else {
    AE_TRACE("WD", "RESTRUCTURE AS RESUME");
    uint16_t m = uint16_t(r->area + 4 + r->dataLength - r->resumePtr);
    uint8_t* h = r->resumePtr - 4;
    uint16_t v = uint16_t(m + 1);
    h[0] = 0x43, h[1] = uint8_t(v), h[2] = uint8_t(v >> 8), h[3] = r->channel;
    r->sendPtr = h;
    r->bytesToSend = uint16_t(m + 4);
  }
}

void releaseFront(WdOutput* o) {
  VirtualWriteRecord* r = o->front;
  std::memset(r->area + 4, 0, r->dataLength);
  o->chanBytes[r->channel] -= r->capacity;
  o->queuedBytes -= r->capacity;
  o->chanRecords[r->channel]--;
  o->queuedRecords--;
  WdSilo& s = o->silo[r->priority];
  if (--s.allocCount == 0) s.head = s.tail = 0;
  else s.tail = uint16_t(r->siloOffset + r->capacity + 4);
  o->front = r->back;
  if (o->front) o->front->front = nullptr;
  else o->back = nullptr;
  std::memset(r, 0, sizeof *r);
  r->front = o->freeRecords;
  o->freeRecords = r;
}

void copyToRing(WdRing& ring, const uint8_t* src, uint32_t n) {
  for (uint32_t i = 0; i < n; ++i) ring.memory[(ring.WR + i) & ring.mask] = src[i];
  ring.WR += n;
}

void noteUrgency(WdOutput* o, uint16_t priority) {
  if (!o->prioritiesInUse) return;
  if (o->mostUrgent == 0xFFFF) o->mostUrgent = priority;
  else if (o->lowerIsUrgent) o->mostUrgent = std::min(o->mostUrgent, priority);
  else o->mostUrgent = std::max(o->mostUrgent, priority);
}

}  // namespace

int32_t OutBufPoolAlloc(WdData* wd, uint16_t count, uint16_t length) {
  WdOutput* o = wd->out;
  uint16_t n = uint32_t(count) * length < 4000 ? uint16_t(count + 1) : count;
  if (length == o->bufLength && n == o->poolCount) return 0;
  AE_TRACE("WD", "OutBufPoolAlloc: count %u, length %u", unsigned(count), unsigned(length));
  OutBufPoolFree(wd);
  if (length < o->outHeader + o->outTrailer) return CLIENT_ERROR_BUFFER_TOO_SMALL;
  o->poolCount = n;
  o->bufLength = length;
  o->bodyLength = uint16_t(length - o->outHeader - o->outTrailer);
  if (o->bodyLength > o->bodyShrink) o->bodyLength = uint16_t(o->bodyLength - o->bodyShrink);
  o->freeCount = n;
  for (uint16_t i = 0; i < n; ++i) {
    auto* b = static_cast<OutBuf*>(std::calloc(1, sizeof(OutBuf)));
    if (b) b->pMemory = static_cast<uint8_t*>(std::calloc(1, length));
    if (b && o->outParam) b->pParam = std::calloc(1, o->outParam);
    if (!b || !b->pMemory || (o->outParam && !b->pParam)) {
      if (b) {
        std::free(b->pMemory);
        std::free(b->pParam);
        std::free(b);
      }
      OutBufPoolFree(wd);
      return CLIENT_ERROR_NO_MEMORY;
    }
    o->pool.push_back(b);
    b->pLink = o->freeList;
    o->freeList = b;
  }
  return 0;
}

void OutBufPoolFree(WdData* wd) {
  WdOutput* o = wd->out;
  for (OutBuf* b : o->pool) {
    std::free(b->pMemory);
    std::free(b->pParam);
    std::free(b);
  }
  o->pool.clear();
  o->freeList = nullptr;
  o->poolCount = o->bufLength = o->freeCount = 0;
}

int32_t OutBufAlloc(void* d, OutBuf** out) {
  WdOutput* o = W(d)->out;
  OutBuf* b = o->freeList;
  if (!b) {
    AE_TRACE("WD", "OutBufAlloc: none available");
    return kWdNoOutBuf;
  }
  o->freeList = b->pLink;
  o->freeCount--;
  b->pLink = nullptr;
  if (b->pParam) std::memset(b->pParam, 0, o->outParam);
  b->pBuffer = b->pMemory + o->outHeader;
  b->MaxByteCount = o->bodyLength;
  b->ByteCount = 0;
  b->Word32 = 0;
  b->Word16 = 0;
  b->Flags = uint8_t((b->Flags & ~0x7) | 0x4);
  b->Spare[0] = b->Spare[1] = 0;
  *out = b;
  return 0;
}

void OutBufFree(void* d, OutBuf* buffer) {
  WdOutput* o = W(d)->out;
  if (!buffer) return;
  for (OutBuf* b = o->freeList; b; b = b->pLink)
    if (b == buffer) return;
  // Only buffers of this pool go back into it.
  if (std::find(o->pool.begin(), o->pool.end(), buffer) == o->pool.end()) return;
  buffer->pLink = o->freeList;
  o->freeList = buffer;
  o->freeCount++;
}

int32_t WdBufferOpen(WdData* wd, uint16_t stagingLength, uint16_t bufferLength) {
  WdOutput* o = wd->out;
  uint32_t s = std::max<uint32_t>(uint32_t(stagingLength) + 2000, 24000);
  if (s > 0xFFFF) s = 0xFFFF;
  for (auto& silo : o->silo) {
    silo = WdSilo{0, 0, uint16_t(s), 0, static_cast<uint8_t*>(std::calloc(1, s))};
    if (!silo.memory) {
      WdBufferClose(wd);
      return CLIENT_ERROR_NO_MEMORY;
    }
  }
  o->ring.memory = static_cast<uint8_t*>(std::calloc(1, kReducerRingSize));
  if (!o->ring.memory) {
    WdBufferClose(wd);
    return CLIENT_ERROR_NO_MEMORY;
  }
  o->ring.size = kReducerRingSize;
  o->ring.mask = kReducerRingSize - 1;
  o->ring.WB = o->ring.WR = 0;
  o->ring.WL = kReducerRingSize;
  std::memset(o->records, 0, sizeof o->records);
  o->freeRecords = nullptr;
  for (int i = kVwRecords - 1; i >= 0; --i) {
    o->records[i].front = o->freeRecords;
    o->freeRecords = &o->records[i];
  }
  o->front = o->back = o->current = nullptr;
  o->queuedBytes = 0;
  o->queuedRecords = 0;
  o->queuedBytesLimit = 2 * s;
  for (int c = 0; c <= 32; ++c) {
    o->chanBytes[c] = 0;
    o->chanRecords[c] = 0;
    o->chanByteLimit[c] = s - 1000;
    o->chanRecordLimit[c] = kVwChannelRecordLimit;
    o->chanPriority[c] = c == kClientDriveChannel ? 1 : 0;
  }
  o->stagingLength = stagingLength;
  o->maxVwSize = wd->BufferLength;
  o->fairA = 0;
  o->fairB = 1;
  o->blockedMask = 0;
  o->pendingCount = 0;
  o->mostUrgent = o->lastTold = 0xFFFF;
  (void)bufferLength;
  if (Tmr_create(1, 30, wd, &flushTimerTick, &o->flushTimer) != 0) o->flushTimer = nullptr;
  if (o->flushTimer) Tmr_setEnabled(o->flushTimer, 0);
  o->flushRunning = false;
  o->open = true;
  return 0;
}

void WdBufferClose(WdData* wd) {
  WdOutput* o = wd->out;
  if (!o) return;
  WdCompressionFree(wd);  // gives the driver's own ring back first
  if (o->flushTimer) {
    Tmr_setEnabled(o->flushTimer, 0);
    Tmr_destroy(&o->flushTimer);
  }
  for (int i = 0; i < o->pendingCount; ++i) OutBufFree(wd, o->pending[i]);
  o->pendingCount = 0;
  for (auto& silo : o->silo) {
    std::free(silo.memory);
    silo = WdSilo{};
  }
  std::free(o->ring.memory);
  o->ring = WdRing{};
  o->front = o->back = o->current = nullptr;
  o->open = false;
}

bool PrepareVirtualWrite(WdData* wd, uint16_t n, uint16_t c) {
  WdOutput* o = wd->out;
  AE_TRACE("WD", "PrepareVirtualWrite: %d bytes, channel %d\n", int(n), int(c));
  if (!o->open || c > 32) return false;
  if (o->chanRecords[c] + 1 > o->chanRecordLimit[c]) {
    AE_TRACE("WD", "PrepareVirtualWrite1: %d > %d\n", int(o->chanRecords[c] + 1), int(o->chanRecordLimit[c]));
    return false;
  }
  if (o->chanBytes[c] + n > o->chanByteLimit[c]) {
    AE_TRACE("WD", "PrepareVirtualWrite2: %d > %d\n", int(o->chanBytes[c] + n), int(o->chanByteLimit[c]));
    return false;
  }
  if (o->queuedRecords + 1 > kVwRecords) {
    AE_TRACE("WD", "PrepareVirtualWrite3: %d > %d\n", int(o->queuedRecords + 1), int(kVwRecords));
    return false;
  }
  if (o->queuedBytes + n > o->queuedBytesLimit) {
    AE_TRACE("WD", "PrepareVirtualWrite4: %d > %d\n", int(o->queuedBytes + n), int(o->queuedBytesLimit));
    return false;
  }
  uint8_t prio = o->chanPriority[c];
  uint16_t offset = 0;
  if (!o->freeRecords || !claimSilo(&o->silo[prio], n, &offset)) return false;
  VirtualWriteRecord* r = o->freeRecords;
  o->freeRecords = r->front;
  std::memset(r, 0, sizeof *r);
  r->channel = uint8_t(c);
  r->priority = prio;
  r->capacity = n;
  r->siloOffset = offset;
  r->area = o->silo[prio].memory + offset;
  r->resumePtr = r->area + 4;
  r->sendPtr = r->area + 4;

  // Insert from the back: behind the last record it does not overtake.
  VirtualWriteRecord* after = o->back;
  while (after) {
    if (!after->partlySent) {
      if (prio >= after->priority) break;
      after = after->front;
      continue;
    }
    if (prio >= after->priority || after->bytesToSend < o->restructureMinimum || !o->packetTiming) break;
    restructure(after);
    if (wd->timing) wd->timing->interrupt = true;  // the host drops the cut command
    after = nullptr;  // the new record goes before it, at the front
    break;
  }
  if (after) {
    r->front = after;
    r->back = after->back;
    if (after->back) after->back->front = r;
    else o->back = r;
    after->back = r;
  } else {
    r->front = nullptr;
    r->back = o->front;
    if (o->front) o->front->front = r;
    else o->back = r;
    o->front = r;
  }
  o->current = r;
  o->chanRecords[c]++;
  o->queuedRecords++;
  o->chanBytes[c] += n;
  o->queuedBytes += n;
  for (VirtualWriteRecord* b = r->back; b; b = b->back) b->inRing = 0;
  AE_TRACE("WD", "PrepareVirtualWrite: SUCCESS\n");
  return true;
}

void FinalizeCurrentVirtualWrite(WdData* wd) {
  WdOutput* o = wd->out;
  VirtualWriteRecord* w = o->current;
  if (!w) return;
  uint16_t L = w->dataLength;
  uint8_t* D = w->area + 4;
  AE_TRACE("WD", "Finalize VW. channel: %u. nrOfDataBytes: %u.", unsigned(w->channel), unsigned(L));
  if (w->channel == kWdCommandStream) {
    w->sendPtr = D;
    w->bytesToSend = L;
  } else if (L == 1) {
    D[-2] = 0x2F, D[-1] = w->channel;
    w->sendPtr = D - 2;
    w->bytesToSend = 3;
  } else if (L < 255) {
    D[-3] = 0x30, D[-2] = uint8_t(L + 1), D[-1] = w->channel;
    w->sendPtr = D - 3;
    w->bytesToSend = uint16_t(L + 3);
  } else {
    uint16_t v = uint16_t(L + 1);
    D[-4] = 0x31, D[-3] = uint8_t(v), D[-2] = uint8_t(v >> 8), D[-1] = w->channel;
    w->sendPtr = D - 4;
    w->bytesToSend = uint16_t(L + 4);
  }
  w->resumePtr = D;
  o->current = nullptr;
}

int32_t OutBufReserveBody(WdData* wd, uint16_t byteCount) {
  WdOutput* o = wd->out;
  if (o->current) {
    AE_TRACE("WD", "OutBufReserve ABNORMAL: Previous output not finished properly");
    FinalizeCurrentVirtualWrite(wd);
  }
  uint32_t allowed = 0;
  WdChainQuery(wd, 21, &allowed, sizeof allowed);
  if (allowed) return int32_t(allowed);
  if (PrepareVirtualWrite(wd, byteCount, kWdCommandStream)) return 0;
  if (int32_t rc = SendSomeData(wd)) return rc;
  if (PrepareVirtualWrite(wd, byteCount, kWdCommandStream)) return 0;
  return kWdNoOutBuf;
}

int32_t OutBufReserve(void* d, uint16_t byteCount) { return OutBufReserveBody(W(d), std::max<uint16_t>(byteCount, 2048)); }

int32_t OutBufSpecialReserve(WdData* wd, uint16_t extra, uint16_t byteCount) {
  WdOutput* o = wd->out;
  if (o->current) {
    AE_TRACE("WD", "OutBufSpecialReserve Unfinished write");
    FinalizeCurrentVirtualWrite(wd);
  }
  VirtualWriteRecord* b = o->back;
  if (b && !b->partlySent && b->channel == kWdCommandStream && uint32_t(b->dataLength) + extra < b->capacity) {
    b->inRing = 0;
    o->current = b;
    return 0;
  }
  return OutBufReserveBody(wd, byteCount);
}

int32_t OutBufAppend(void* d, const uint8_t* bytes, uint16_t length) {
  WdData* wd = W(d);
  WdOutput* o = wd->out;
  if (!bytes || length == 0) return 0;
  if (!o->current) {
    AE_TRACE("WD", "OutBufAppend ABNORMAL: Output not started properly (no OutBufReserve)");
    for (int guard = 0; guard < 64 && !PrepareVirtualWrite(wd, 2048, kWdCommandStream); ++guard) {
      uint16_t len = 0;
      if (int32_t rc = MakeOnePacket(wd, &len)) return rc;
      if (int32_t rc = SendPendingPackets(wd)) return rc;
    }
    if (!o->current) return CLIENT_ERROR;
  }
  VirtualWriteRecord* w = o->current;
  if (uint32_t(w->dataLength) + length > w->capacity) {
    AE_TRACE("WD", "OutBufAppend FAILURE, nodb = %d, bc = %d, l = %d", int(w->dataLength), int(w->capacity),
             int(length));
    return CLIENT_ERROR;
  }
  std::memcpy(w->area + 4 + w->dataLength, bytes, length);
  w->dataLength = uint16_t(w->dataLength + length);
  return 0;
}

int32_t OutBufWrite(void* d) {
  WdData* wd = W(d);
  FinalizeCurrentVirtualWrite(wd);
  int32_t rc = SendSomeData(wd);
  wd->out->kbdHoldDuration = 0;
  return rc == 0 || rc == kWdNoOutBuf ? 0 : rc;
}

int32_t QueueVirtualWrite(void* d, uint16_t c, const VwSection* sections, uint16_t count, int moreFollows) {
  WdData* wd = W(d);
  WdOutput* o = wd->out;
  if (c >= kWdChannels) return CLIENT_ERROR;
  uint32_t n = 0;
  for (uint16_t i = 0; i < count; ++i) n += sections[i].length & 0xFFFF;
  AE_TRACE("WD", "QueueVirtualWrite for channel %d, length = %lu, mask = %llu, priority = %d", int(c),
           (unsigned long)n, (unsigned long long)o->blockedMask, int(o->chanPriority[c]));
  if (n > o->maxVwSize || n > 0xFFFF) return CLIENT_ERROR;
  uint32_t others = o->blockedMask & ~(1u << c);
  if (others) {
    uint32_t a = o->fairA, b = o->fairB;
    o->fairA = b;
    o->fairB = a + b;
    uint32_t k = 1 + uint32_t(__builtin_popcount(others)) + (o->chanPriority[c] != 0 ? 1 : 0);
    if ((o->fairB & 0xFF) >= 240 / k) return kWdNoOutBuf;
  }
  if (o->current) {
    AE_TRACE("WD", "QueueVirtualWrite ABNORMAL Previous output not finished properly");
    FinalizeCurrentVirtualWrite(wd);
  }
  if (!PrepareVirtualWrite(wd, uint16_t(n), c)) {
    int32_t rc = SendSomeData(wd);
    if (rc == kWdNoOutBuf) {
      o->blockedMask |= 1u << c;
      return rc;
    }
    if (rc != 0) {
      o->blockedMask &= ~(1u << c);
      return rc;
    }
    if (!PrepareVirtualWrite(wd, uint16_t(n), c)) {
      o->blockedMask |= 1u << c;
      return kWdNoOutBuf;
    }
  }
  o->blockedMask &= ~(1u << c);
  for (uint16_t i = 0; i < count; ++i) OutBufAppend(wd, sections[i].data, uint16_t(sections[i].length));
  FinalizeCurrentVirtualWrite(wd);
  noteUrgency(o, o->sessionPriority[c]);
  o->kbdHoldDuration = 0;
  if (!moreFollows) {
    int32_t rc = SendSomeData(wd);
    if (rc != 0 && rc != kWdNoOutBuf) return rc;
  } else if (!o->flushRunning && o->flushTimer) {
    Tmr_setEnabled(o->flushTimer, 1);
    o->flushRunning = true;
  }
  return 0;
}

bool WdOutputPending(WdData* wd) { return wd->out && (sendable(wd->out) || wd->out->current); }

bool DataToSendExceeds(WdData* wd, uint32_t limit) {
  uint32_t total = 0;
  for (VirtualWriteRecord* r = wd->out->front; r && r != wd->out->current; r = r->back) total += r->bytesToSend;
  AE_TRACE("WD", "Total data found = %u", total);
  return total > limit;
}

int32_t SendSomeData(WdData* wd) {
  WdOutput* o = wd->out;
  if (gSending.test_and_set()) {
    AE_TRACE("WD", "%s: Some other thread is sending data. yieldWhenDone: %d", "int SendSomeData(PWD)",
             int(gYieldWhenDone.load()));
    gYieldWhenDone = true;
    while (gSending.test_and_set()) sched_yield();
  }
  uint32_t now = Time_getMilliseconds();
  o->now = now;
  uint32_t backlog = o->nextFree - now;
  uint32_t p = backlog <= o->pipeline ? backlog : 0;
  AE_TRACE("WD", "Session pipeline = %lu, Original backlog = %lu", (unsigned long)p, (unsigned long)o->pipeline);
  int32_t result = 0;
  bool made = false;
  if (p > 40 || !sendable(o)) {
    result = kWdNoOutBuf;
  } else {
    PacketTimingState* pt = wd->timing;
    const bool timing = pt && pt->on;
    for (int i = 0;; ++i) {
      uint32_t refused = 0;
      WdChainQuery(wd, 21, &refused, sizeof refused);
      // A back-to-back pair needs room for both packets and what the chain copies.
      int need = 1;
      if (i == 0 && timing && o->poolCount >= 16 && pt->sinceMark > kBackToBackBytes) {
        need = 2;
        if (o->fOutBufFrame) {
          AE_TRACE("WD", "SendSomeData: Add extra becuase of pWd->fOutBufFrame");
          ++need;
        }
        if (o->fOutBufCopy) {
          AE_TRACE("WD", "SendSomeData: Add extra becuase of pWd->fOutBufCopy");
          ++need;
        }
      }
      int usable = o->freeCount;
      if (o->fOutBufFrame) usable /= 2;
      if (o->fOutBufCopy) usable -= 1;
      if (refused || usable < need) {
        if (refused) AE_TRACE("WD", "SendSomeData: PDRELI SAYS NO");
        result = made ? SendPendingPackets(wd) : kWdNoOutBuf;
        break;
      }
      uint16_t len = 0;
      int32_t rc = MakeOnePacket(wd, &len);
      if (rc != 0) {
        SendPendingPackets(wd);
        result = rc;
        break;
      }
      made = true;
      // With timing on one packet waits, so that its flags can tell of the next.
      if (!timing || o->pendingCount >= 2) {
        rc = SendPendingPackets(wd);
        if (rc != 0) {
          result = rc;
          break;
        }
      }
      if (timing) {
        p += PacketSendTime(wd, len);
        o->nextFree = now + p;
        o->pipeline = p;
        bool more;
        if (pt->hostReports < 10) more = i == 0;
        else if (p < 160) more = true;
        else more = i == 0 && pt->sinceMark > kBackToBackBytes && DataToSendExceeds(wd, 4u * o->bufLength);
        if (!more) {
          result = SendPendingPackets(wd);
          break;
        }
      }
      if (!sendable(o)) {
        result = SendPendingPackets(wd);
        break;
      }
    }
  }
  gSending.clear();
  if (gYieldWhenDone.exchange(false)) {
    AE_TRACE("WD", "%s: Done sending data. Main thread needs to send, yielding...", "int SendSomeData(PWD)");
    sched_yield();
  }
  return result;
}

int32_t MakeOnePacket(WdData* wd, uint16_t* outLength) {
  WdOutput* o = wd->out;
  if (!o->ring.memory && !WdV3OutputActive(wd)) return CLIENT_STATUS_CONNECTION_BROKEN_HOST;
  // Never more than two wait; checked before anything leaves the queue, so
  // a full pipeline loses no bytes.
  if (o->pendingCount >= 2) return kWdNoOutBuf;
  OutBuf* b = nullptr;
  if (int32_t rc = OutBufAlloc(wd, &b)) return rc;
  o->prio0Bytes = o->otherBytes = 0;
  uint16_t origMax = b->MaxByteCount;
  uint16_t M = b->MaxByteCount;
  uint16_t ptHeader = PacketTimingWriteHeader(wd, b, &M);  // the body starts behind the timing header
  WdRing& ring = o->ring;
  uint32_t n = 0, P = 0;
  bool v3 = WdV3OutputActive(wd);
  if (v3) {
    // Version 3 takes the queued writes themselves, not the ring.
    P = WdFillPacketV3(wd, b->pBuffer, M, &n);
    b->ByteCount = uint16_t(P);
  } else if (ring.WR != ring.WL) {
    uint32_t room = ring.WL - ring.WR;
    for (VirtualWriteRecord* r = o->front; r && r != o->current && room > 0; r = r->back) {
      if (r->inRing) {
        ring.WR += r->bytesToSend;
        room -= std::min<uint32_t>(room, r->bytesToSend);
        continue;
      }
      if (r->bytesToSend <= room) {
        copyToRing(ring, r->sendPtr, r->bytesToSend);
        room -= r->bytesToSend;
        r->inRing = 1;
      } else {
        copyToRing(ring, r->sendPtr, room);
        room = 0;
      }
    }
  }
  if (!v3 && wd->reducerActive) {
    uint32_t before = ring.WB;
    P = WdReduceRing(wd, b->pBuffer, M);
    b->ByteCount = uint16_t(P);
    n = ring.WB - before;
    ring.WR = ring.WB;
  } else if (!v3) {
    n = std::min<uint32_t>(ring.WR - ring.WB, M);
    for (uint32_t i = 0; i < n; ++i) b->pBuffer[i] = ring.memory[(ring.WB + i) & ring.mask];
    b->ByteCount = uint16_t(n);
    ring.WB += n;
    ring.WL += n;
    ring.WR = ring.WB;
    P = n;
  }
  uint32_t C = n, total = n;
  while (o->front && o->front != o->current && (C > 0 || o->front->bytesToSend == 0)) {
    VirtualWriteRecord* r = o->front;
    if (C < r->bytesToSend) {
      r->bytesToSend = uint16_t(r->bytesToSend - C);
      r->sendPtr += C;
      r->partlySent = 1;
      r->resumePtr = std::max(r->resumePtr, r->sendPtr);
      (r->priority == 0 ? o->prio0Bytes : o->otherBytes) += total ? P * C / total : 0;
      break;
    }
    (r->priority == 0 ? o->prio0Bytes : o->otherBytes) += total ? P * r->bytesToSend / total : 0;
    C -= r->bytesToSend;
    releaseFront(o);
  }
  AE_TRACE("WD", "MakeOnePacket: packet length = %d, max = %d, orig max = %d", int(b->ByteCount), int(M), int(origMax));
  b->MaxByteCount = origMax;
  PacketTimingFinishPacket(wd, b, ptHeader);
  *outLength = b->ByteCount;
  o->pending[o->pendingCount++] = b;
  return 0;
}

int32_t SendPendingPackets(WdData* wd) {
  WdOutput* o = wd->out;
  if (o->pendingCount == 0) return 0;
  DoPacketTimingOutputs(wd);  // completes the timing headers of the pending packets
  AE_TRACE("WD", "Send %d packets\n", int(o->pendingCount));
  for (uint16_t i = 0; i < o->pendingCount; ++i) {
    if (o->prioritiesInUse && o->mostUrgent != 0xFFFF && o->mostUrgent != o->lastTold) {
      uint8_t v[2] = {uint8_t(o->mostUrgent), uint8_t(o->mostUrgent >> 8)};
      WdChainSet(wd, 28, v, 2);
      o->lastTold = o->mostUrgent;
      o->mostUrgent = 0xFFFF;
    }
    OutBuf* b = o->pending[i];
    o->pending[i] = nullptr;
    uint16_t size = sizeof(OutBuf*);
    int32_t rc = WdCallPd(wd, kPdProcWrite, &b, &size);
    if (rc != 0) {
      for (uint16_t j = uint16_t(i + 1); j < o->pendingCount; ++j) {
        OutBufFree(wd, o->pending[j]);
        o->pending[j] = nullptr;
      }
      o->pendingCount = 0;
      return rc;
    }
  }
  o->pendingCount = 0;
  return 0;
}

int32_t SendNopPacket(WdData* wd) {
  if (OutBufReserveBody(wd, 8) != 0) return 0;
  const uint8_t nop[3] = {0x3F, 0x01, 0x04};
  OutBufAppend(wd, nop, 3);
  return OutBufWrite(wd);
}

namespace {

void flushTimerTick(void* user, EngineTimer*) {
  WdData* wd = W(user);
  WdOutput* o = wd->out;
  if (!o) return;
  if (WdOutputPending(wd) && (wd->flags & WDF_CONNECTED)) {
    uint32_t now = Time_getMilliseconds();
    if (o->kbdHoldDuration && now - o->kbdHoldStart < o->kbdHoldDuration) return;
    o->kbdHoldDuration = 0;
    FinalizeCurrentVirtualWrite(wd);
    int32_t rc = SendSomeData(wd);
    if (rc == kWdNoOutBuf) AE_TRACE("WD", "FlushTimerTick: Flushing is blocked");
    else if (rc == 0) AE_TRACE("WD", "FlushTimerTick: Flushing was OK");
    else {
      AE_TRACE("WD", "FlushTimerTick: Flushing had error");
      Tmr_setEnabled(o->flushTimer, 0);
      o->flushRunning = false;
      return;
    }
  }
  if (!(WdOutputPending(wd) && (wd->flags & WDF_CONNECTED))) {
    Tmr_setEnabled(o->flushTimer, 0);
    o->flushRunning = false;
  }
}

}  // namespace
