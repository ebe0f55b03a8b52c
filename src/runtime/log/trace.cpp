/*
 * Packs trace records from many threads into a ring of equal memory segments and hands finished
 * segments to a sink. A writer reserves units with an atomic add on one shared counter, copies its
 * record in and, on reaching the segment's threshold, marks it ready, calls the waker and moves
 * the stream to a free segment. Ae_Trace_StartBuffer() must come first, as records are dropped
 * without it. At shutdown Ae_Trace_MarkTerminating() stops new records, Ae_Trace_MarkAllReady()
 * and Ae_Trace_WriteReadySegments() bring out the rest, and Ae_Trace_StopBuffer() frees the
 * memory. Message points register their strings once, then write a short id with packed arguments.
 */
#include "runtime/log/trace.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <mutex>
#include <new>
#include <thread>

#include "base/bytes.h"
#include "platform/clock.h"
#include "runtime/log/trace_buffer.h"

// Set by Ae_Trace_StartBuffer() and cleared by Ae_Trace_StopBuffer(). The functions below do not
// read it; they test g.initialised and g.terminating.
std::atomic<bool> gAeTraceEnabled{false};

namespace {

// Stream counter: absolute unit index in the low 32 bits, segment index in
// bits 32..39, switch epoch in bits 40..63. The epoch lets a writer whose
// reservation predates a segment's reuse notice it and back off.
constexpr uint64_t kUnitMask = 0xFFFFFFFFull;
inline uint32_t cUnit(uint64_t c) { return uint32_t(c & kUnitMask); }
inline uint32_t cSeg(uint64_t c) { return uint32_t((c >> 32) & 0xFF); }
inline uint32_t cEpoch(uint64_t c) { return uint32_t(c >> 40); }
// Epoch 2, segment 1, unit 1000 gives 0x201000003E8. With all three in one word, a single
// fetch_add on the counter returns a unit range together with the segment and epoch it belongs to.
inline uint64_t cMake(uint32_t epoch, uint32_t seg, uint32_t unit) {
  return (uint64_t(epoch & 0xFFFFFF) << 40) | (uint64_t(seg & 0xFF) << 32) | unit;
}

// The limits are plain fields because Ae_Trace_StartBuffer() sets them before it publishes
// g.initialised; after that they are only read.
struct alignas(64) Segment {
  uint32_t first = 0;
  uint32_t defLimit = 0;  // last unit a definition may use (the segment's end)
  uint32_t ordLimit = 0;  // last unit any other record may use
  uint32_t threshold = 0;
  uint32_t flushTime = 0;
  // Goes from free to filling in switchSegment(), then to ready or full by a writer or a flush
  // call, then to writing and back to free in writeReadyLocked(). Writers may still copy into a
  // ready segment, but not into a full, writing or free one.
  std::atomic<uint32_t> state{kSegFree};
  std::atomic<uint32_t> lost{0};
  std::atomic<uint32_t> epoch{0};
  // Its own cache line: every record adds and subtracts here, while state
  // and epoch are only read.
  alignas(64) std::atomic<uint32_t> writers{0};
  // One past the last reserved unit, fixed when the counter leaves the segment.
  std::atomic<uint32_t> closedEnd{0};
};

struct TraceState {
  alignas(64) std::atomic<uint64_t> counter{0};
  alignas(64) std::atomic<bool> initialised{false};
  std::atomic<bool> terminating{false};
  AeTraceBufferSettings settings;
  uint8_t* buffer = nullptr;
  uint32_t unitsPerSegment = 0;
  Segment segs[kAeTraceSegments];
  // Guards the move to another segment and the reading of extents. Where both locks are needed,
  // flushLock is taken first; the opposite order could deadlock.
  std::mutex switchLock;
  std::mutex flushLock;
  std::atomic<void (*)()> waker{nullptr};
  std::atomic_flag regLock = ATOMIC_FLAG_INIT;
  // Message ids start above the catalogue range and are not reset when a buffer is started again.
  std::atomic<uint32_t> nextId{kAeTraceCatalogueLines};
};

TraceState g;

inline uint64_t nowTick() { return platform::clock().monotonicNs(); }

// A refused reservation leaves a hole, because the counter has already moved past it. Units
// stamped as filler beforehand keep old records from showing through such holes when the segment
// is written out.
void fillFiller(uint8_t* p, uint32_t units) {
  for (uint32_t i = 0; i < units; ++i) {
    uint8_t* u = p + size_t(i) * kAeTraceUnit;
    std::memset(u, 0, kAeTraceUnit);
    base::storeLe16(u, kAeRecFiller);
  }
}

// Runs the waker on the calling thread, which is often one that is just writing a record, so a
// slow waker delays the logging code.
void wake() {
  if (auto w = g.waker.load(std::memory_order_acquire)) w();
}

void countLost(Segment& s) {
  uint32_t v = s.lost.load(std::memory_order_relaxed);
  // Saturates: a wrapped count would report almost nothing lost.
  while (v != UINT32_MAX && !s.lost.compare_exchange_weak(v, v + 1, std::memory_order_relaxed)) {
  }
}

// Succeeds for one thread per transition, so callers that wake on success do so once per state
// change rather than once per record.
bool casState(Segment& s, uint32_t from, uint32_t to) {
  return s.state.compare_exchange_strong(from, to, std::memory_order_seq_cst);
}

// Under the switch lock: one past the last unit reserved in segment i.
uint32_t extentLocked(uint32_t i) {
  Segment& s = g.segs[i];
  uint64_t c = g.counter.load(std::memory_order_acquire);
  if (cSeg(c) == i && cEpoch(c) == s.epoch.load(std::memory_order_acquire)) {
    uint32_t u = cUnit(c);
    // Refused reservations push the counter beyond the segment, so the value is clamped. With
    // first 1000 and defLimit 1999, a counter unit of 2040 yields 2000.
    return u > s.defLimit + 1 ? s.defLimit + 1 : (u < s.first ? s.first : u);
  }
  return s.closedEnd.load(std::memory_order_acquire);
}

uint32_t extentOf(uint32_t i) {
  std::lock_guard<std::mutex> lk(g.switchLock);
  return extentLocked(i);
}

// Fixes the extent of the segment a counter value points into.
void closeSegment(uint64_t c) {
  uint32_t seg = cSeg(c);
  if (seg >= kAeTraceSegments) return;
  Segment& o = g.segs[seg];
  // When the stream re-enters the segment it was already in, the epoch has moved on, and the old
  // end must not overwrite the new closedEnd.
  if (o.epoch.load() != cEpoch(c)) return;
  uint32_t unit = cUnit(c);
  o.closedEnd.store(unit > o.defLimit + 1 ? o.defLimit + 1 : unit, std::memory_order_release);
}

// Moves the stream to a free segment. Returns a unit index when the caller should try its
// reservation again, or -1 when tracing is stopping or, without noLoss, when no segment is free.
int64_t switchSegment() {
  std::unique_lock<std::mutex> lk(g.switchLock);
  for (;;) {
    if (!g.initialised.load() || g.terminating.load()) return -1;
    uint64_t c = g.counter.load(std::memory_order_acquire);
    uint32_t seg = cSeg(c), ep = cEpoch(c), unit = cUnit(c);
    bool curValid = seg < kAeTraceSegments && g.segs[seg].epoch.load() == ep;
    if (curValid && g.segs[seg].state.load() == kSegFilling && unit <= g.segs[seg].ordLimit) {
      return unit;  // someone else switched already: try again
    }
    // k runs up to the full segment count, so the current segment is tried last. It can be reused
    // once it has been flushed, with a new epoch to tell its two uses apart.
    for (uint32_t k = 1; k <= kAeTraceSegments; ++k) {
      uint32_t j = (seg + k) % kAeTraceSegments;
      Segment& n = g.segs[j];
      if (n.state.load() != kSegFree) continue;
      uint32_t newEp = (ep + 1) & 0xFFFFFF;
      fillFiller(g.buffer + size_t(n.first) * kAeTraceUnit, g.unitsPerSegment);
      n.closedEnd.store(n.first, std::memory_order_relaxed);
      // The epoch is stored before the state. A late writer loads them in the opposite order, so
      // if it sees the new filling state it also sees the new epoch and backs off; otherwise it
      // could write over new records.
      n.epoch.store(newEp, std::memory_order_seq_cst);
      n.state.store(kSegFilling, std::memory_order_seq_cst);
      // Exchange, not store: reservations made since the load above still
      // belong to the old segment and must count in its extent.
      uint64_t old = g.counter.exchange(cMake(newEp, j, n.first), std::memory_order_seq_cst);
      closeSegment(old);
      return n.first;
    }
    if (!g.settings.noLoss) {
      // Park the counter at the segment's end so that dropped reservations
      // cannot run the unit index into the segment bits.
      if (curValid) {
        uint64_t old = g.counter.exchange(cMake(ep, seg, g.segs[seg].defLimit + 1), std::memory_order_seq_cst);
        closeSegment(old);
      }
      return -1;
    }
    // The flush pass takes this lock in extentOf() before it can free a segment, so sleeping with
    // the lock held would block the very thing being waited for.
    lk.unlock();
    wake();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    lk.lock();
  }
}

// Reserves `units` units and lets fill() write them. isDef: a definition
// record (may use the units kept free at each segment's end).
template <typename Fill>
void reserveAndWrite(uint32_t units, bool isDef, Fill&& fill) {
  if (!g.initialised.load(std::memory_order_acquire) || g.terminating.load(std::memory_order_acquire)) return;
  // Segments are all the same size, so segment 0 stands for each. With 1000 units per segment and
  // 200 kept back, a definition may take 1000 units and any other record 800.
  uint32_t room = isDef ? g.unitsPerSegment : g.segs[0].ordLimit - g.segs[0].first + 1;
  if (units > room) {
    // Can never fit any segment: count it instead of switching forever.
    uint32_t seg = cSeg(g.counter.load());
    countLost(g.segs[seg < kAeTraceSegments ? seg : 0]);
    return;
  }
  for (int attempt = 0;; ++attempt) {
    // The add comes before any check, so even a reservation that is refused below uses up its
    // units.
    uint64_t c = g.counter.fetch_add(units, std::memory_order_acq_rel);
    uint32_t seg = cSeg(c), ep = cEpoch(c), first = cUnit(c);
    if (seg >= kAeTraceSegments) return;  // cannot happen: the counter is always stored in range
    Segment& s = g.segs[seg];
    uint32_t last = first + units - 1;
    // The sum can pass 32 bits, which would make last look small enough to fit.
    bool wrapped = last < first;
    // Announce the writer first, then read the state. writeReadyLocked() does the reverse: it sets
    // the writing state, then reads the count. With sequential consistency, at least one side sees
    // the other, so a segment is not read during a copy.
    s.writers.fetch_add(1, std::memory_order_seq_cst);
    uint32_t st = s.state.load(std::memory_order_seq_cst);
    bool sameEpoch = s.epoch.load(std::memory_order_seq_cst) == ep;
    uint32_t limit = isDef ? s.defLimit : s.ordLimit;
    if (sameEpoch && !wrapped && (st == kSegFilling || st == kSegReady) && last <= limit) {
      fill(g.buffer + size_t(first) * kAeTraceUnit);
      s.writers.fetch_sub(1, std::memory_order_release);
      // True for the record that covers the threshold unit. As reservations do not overlap, one
      // record at most does so each time a segment is filled.
      bool crosses = units == 1 ? first == s.threshold : (first <= s.threshold && last >= s.threshold);
      if (crosses) {
        if (casState(s, kSegFilling, kSegReady)) wake();
        switchSegment();
      }
      return;
    }
    // The count must drop before switchSegment() is called. Under noLoss that call can wait for a
    // flush, and the flush waits for this count to reach zero.
    s.writers.fetch_sub(1, std::memory_order_release);
    if (sameEpoch) {
      // Past defLimit nothing more fits, so the segment is full. Past ordLimit alone it becomes
      // ready, and definitions already reserved there can still be copied. With limits 1799 and
      // 1999, five units at 1797 end at 1801: refused for an ordinary record, accepted for a
      // definition.
      if (wrapped || last > s.defLimit) {
        if (casState(s, kSegFilling, kSegFull) || casState(s, kSegReady, kSegFull)) wake();
      } else if (!isDef && last > s.ordLimit) {
        if (casState(s, kSegFilling, kSegReady)) wake();
      }
    }
    // Without noLoss a record gets two tries, one before and one after a switch, and is then
    // counted as lost. With noLoss it goes on until it fits or switchSegment() returns -1.
    if (attempt >= 1 && !g.settings.noLoss) {
      countLost(s);
      return;
    }
    if (switchSegment() < 0) {
      countLost(s);
      return;
    }
  }
}

// The top bit of the id marks a record with this header, as opposed to the one-unit form of
// Ae_Trace_Event(). len counts payload bytes without padding. The time is taken after the
// reservation, so records from different threads may stand slightly out of time order.
void writeHeader(uint8_t* p, uint16_t id, uint16_t word, uint16_t len, uint16_t type) {
  base::storeLe16(p, uint16_t(id | 0x8000));
  base::storeLe16(p + 2, word);
  base::storeLe16(p + 4, len);
  base::storeLe16(p + 6, type);
  base::storeLe64(p + 8, nowTick());
}

void writeRaw(uint16_t id, uint16_t word, const void* a, uint32_t alen, const void* b, uint32_t blen) {
  // The header's length field is 16 bits: longer payloads are cut to fit.
  if (alen > 0xFFFF) alen = 0xFFFF;
  // The first block has priority: with alen 65000 and blen 1000, the second is cut to 535 bytes.
  if (blen > 0xFFFF - alen) blen = 0xFFFF - alen;
  uint32_t len = alen + blen;
  // Payload rounded up to whole units; the header takes one more. An empty payload leaves the
  // header alone.
  uint32_t n = (len + kAeTraceUnit - 1) / kAeTraceUnit;
  reserveAndWrite(n + 1, id == kAeRecDefinition, [&](uint8_t* p) {
    writeHeader(p, id, word, uint16_t(len), kAePayloadRaw);
    if (alen) std::memcpy(p + kAeTraceUnit, a, alen);
    if (blen) std::memcpy(p + kAeTraceUnit + alen, b, blen);
    uint32_t pad = n * kAeTraceUnit - len;
    if (pad) std::memset(p + kAeTraceUnit + len, 0, pad);
  });
}

// Writes each string with its NUL, then one more NUL to close the list. "ab" followed by a null
// pointer takes 3 + 1 + 1 = 5 bytes, which is the length in the header. Strings after the
// sixteenth are left out.
void writeStringList(uint16_t id, uint16_t word, const char* const* strs, uint32_t count) {
  size_t lens[16];
  uint32_t total = 1;
  if (count > 16) count = 16;
  for (uint32_t i = 0; i < count; ++i) {
    lens[i] = strs[i] ? strnlen(strs[i], 65534) : 0;
    if (total + lens[i] + 1 > 0xFFFF) lens[i] = 0xFFFF - total - 1;
    total += uint32_t(lens[i]) + 1;
  }
  uint32_t n = (total + kAeTraceUnit - 1) / kAeTraceUnit;
  reserveAndWrite(n + 1, id == kAeRecDefinition, [&](uint8_t* p) {
    writeHeader(p, id, word, uint16_t(total), kAePayloadStringList);
    uint8_t* q = p + kAeTraceUnit;
    for (uint32_t i = 0; i < count; ++i) {
      if (lens[i]) std::memcpy(q, strs[i], lens[i]);
      q += lens[i];
      *q++ = 0;
    }
    *q++ = 0;
    std::memset(q, 0, n * kAeTraceUnit - total);
  });
}

// The stored length leaves out any terminator, unlike in a string list. A payload that exactly
// fills its units has no zero after it, so a reader must go by the length.
void writeString(uint16_t id, uint16_t word, const char* s) {
  uint32_t len = s ? uint32_t(strnlen(s, 65534)) : 0;
  uint32_t n = (len + kAeTraceUnit - 1) / kAeTraceUnit;
  reserveAndWrite(n + 1, id == kAeRecDefinition, [&](uint8_t* p) {
    writeHeader(p, id, word, uint16_t(len), kAePayloadString);
    if (len) std::memcpy(p + kAeTraceUnit, s, len);
    std::memset(p + kAeTraceUnit + len, 0, n * kAeTraceUnit - len);
  });
}

constexpr size_t kPackBytes = 4095;

// Packs the arguments back to back with no type marks, so they can be decoded only with the format
// text. The masks must match what the caller passed: va_arg with a wrong type would misread that
// argument and those after it. An argument that does not fit ends the packing, and the record is
// written with those before it.
void messageV(uint16_t id, uint16_t word, uint16_t count, uint32_t smask, uint32_t wmask, uint32_t m64,
              uint32_t fmask, va_list ap) {
  if (!g.settings.vaLogging || !g.initialised.load(std::memory_order_acquire) ||
      g.terminating.load(std::memory_order_acquire))
    return;
  uint8_t buf[kPackBytes];
  size_t used = 0;
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t bit = i < 32 ? (1u << i) : 0;
    // Tested first because Ae_Trace_AnalyzeFormat() sets the 64-bit mask for floating-point
    // conversions too, and a double must not be fetched as an integer.
    if (fmask & bit) {
      double d = va_arg(ap, double);
      if (used + 8 > kPackBytes) break;
      uint64_t raw;
      std::memcpy(&raw, &d, 8);
      base::storeLe64(buf + used, raw);
      used += 8;
    } else if (smask & bit) {
      const char* s = va_arg(ap, const char*);
      // A null pointer packs as a single NUL, so the arguments after it stay decodable. Longer
      // strings are cut to 255 characters and a NUL.
      size_t n = s ? strnlen(s, 65534) + 1 : 1;
      if (n > 256) n = 256;
      if (used + n > kPackBytes) break;
      if (s) std::memcpy(buf + used, s, n);
      buf[used + n - 1] = 0;
      used += n;
    } else if (wmask & bit) {
      const uint32_t* w = va_arg(ap, const uint32_t*);
      size_t n = 4;
      if (w) {
        size_t len = 0;
        while (len < 16383 && w[len]) ++len;
        n = (len + 1) * 4;
        // 512 bytes hold 127 four-byte characters and the terminator.
        if (n > 512) n = 512;
      }
      if (used + n > kPackBytes) break;
      if (w) std::memcpy(buf + used, w, n);
      // The whole last character, so that a cut string still ends in NUL.
      std::memset(buf + used + n - 4, 0, 4);
      used += n;
    } else if (m64 & bit) {
      unsigned long long v = va_arg(ap, unsigned long long);
      if (used + 8 > kPackBytes) break;
      base::storeLe64(buf + used, v);
      used += 8;
    } else {
      unsigned int v = va_arg(ap, unsigned int);
      if (used + 4 > kPackBytes) break;
      base::storeLe32(buf + used, v);
      used += 4;
    }
  }
  writeRaw(id, word, buf, uint32_t(used), nullptr, 0);
}

}  // namespace

// Returns a pointer into the given path, not a copy, so it lives as long as the path does. A slash
// is looked for only when there is no backslash; null gives an empty string.
const char* Ae_Trace_BaseName(const char* path) {
  if (!path) return "";
  if (const char* b = std::strrchr(path, '\\')) return b + 1;
  if (const char* s = std::strrchr(path, '/')) return s + 1;
  return path;
}

// Counts the conversions and sets one bit per conversion in the mask for its kind. "%s took %lld
// us, %g%%" returns 3 with string mask 1, 64-bit mask 6 and float mask 4; plain 32-bit values set
// no bit.
uint16_t Ae_Trace_AnalyzeFormat(const char* format, uint32_t* stringMask, uint32_t* wideMask, uint32_t* wide64Mask,
                                uint32_t* floatMask) {
  uint32_t sm = 0, wm = 0, m64 = 0, fm = 0;
  uint32_t index = 0;
  const char* p = format ? format : "";
  while (*p) {
    if (*p != '%') {
      ++p;
      continue;
    }
    if (p[1] == '%') {
      p += 2;
      continue;
    }
    const char* start = p + 1;
    const char* q = start;
    // Steps over flags, width, precision and length letters until a conversion letter ends the
    // item.
    for (; *q; ++q) {
      char c = *q;
      char prev = q > start ? q[-1] : '%';
      uint32_t bit = index < 32 ? (1u << index) : 0;
      bool ended = true;
      switch (c) {
        case 'e': case 'f': case 'g': case 'E': case 'G':
          // Always a double once passed through "...": packed as 8 bytes.
          fm |= bit;
          m64 |= bit;
          break;
        case 's': case 'S':
          if (prev == 'w' || prev == 'l') wm |= bit; else sm |= bit;
          break;
        case 'd': case 'i': case 'o': case 'u': case 'x': case 'X': {
          size_t n = size_t(q - start);
          if ((n == 2 && std::strncmp(start, "ll", 2) == 0) || (n == 3 && std::strncmp(start, "I64", 3) == 0))
            m64 |= bit;
          break;
        }
        case 'p': case 'n':
          // Pointer-sized on this build.
          m64 |= bit;
          break;
        case 'c': case 'C':
          break;
        default:
          ended = false;
      }
      if (ended) break;
    }
    // The text ended inside a conversion, as in "50%", so it is not counted.
    if (!*q) break;
    ++index;
    p = q + 1;
  }
  if (stringMask) *stringMask = sm;
  if (wideMask) *wideMask = wm;
  if (wide64Mask) *wide64Mask = m64;
  if (floatMask) *floatMask = fm;
  return uint16_t(index > 0xFFFF ? 0xFFFF : index);
}

// Returns 0 when tracing is not accepting records or the ids have run out. The definition record
// does not contain the id it defines, so only its order among definitions links the two; regLock
// keeps writing and numbering in step.
uint16_t Ae_Trace_RegisterMessage(const char* component, const char* file, const char* lineText,
                                  const char* function, const char* format) {
  if (!g.initialised.load(std::memory_order_acquire) || g.terminating.load(std::memory_order_acquire)) return 0;
  while (g.regLock.test_and_set(std::memory_order_acquire)) {
    std::this_thread::sleep_for(std::chrono::nanoseconds(0));
  }
  uint16_t id = 0;
  uint32_t next = g.nextId.load(std::memory_order_relaxed);
  // Past 0x7FFF an id would collide with the header bit: refuse, so the point
  // stays silent instead of writing records under a wrong id.
  if (next <= kAeTraceMaxMessageId) {
    // The function goes before the line text here, unlike in the parameter list.
    const char* strs[5] = {component, file, function, lineText, format};
    writeStringList(kAeRecDefinition, 0, strs, 5);
    id = uint16_t(next);
    g.nextId.store(next + 1, std::memory_order_relaxed);
  }
  g.regLock.clear(std::memory_order_release);
  return id;
}

// The parameter called reserved is used as the floating-point mask.
void Ae_Trace_Message(uint16_t messageId, uint16_t word, uint16_t conversions, uint32_t stringMask,
                      uint32_t wideMask, uint32_t wide64Mask, uint32_t reserved, ...) {
  va_list ap;
  va_start(ap, reserved);
  messageV(messageId, word, conversions, stringMask, wideMask, wide64Mask, reserved, ap);
  va_end(ap);
}

void Ae_Trace_Point(VaRodivPoint* point, const char* component, const char* file, int line, const char* function,
                    const char* format, ...) {
  uint16_t id = point->messageId.load(std::memory_order_acquire);
  if (id == 0) {
    char lineText[16];
    std::snprintf(lineText, sizeof lineText, "%d", line);
    uint32_t sm, wm, m64, fm;
    uint16_t n = Ae_Trace_AnalyzeFormat(format, &sm, &wm, &m64, &fm);
    id = Ae_Trace_RegisterMessage(component, Ae_Trace_BaseName(file), lineText, function, format);
    // The point keeps id 0, so the next call tries to register again.
    if (id == 0) return;
    point->conversions.store(n, std::memory_order_relaxed);
    point->stringMask.store(sm, std::memory_order_relaxed);
    point->wideMask.store(wm, std::memory_order_relaxed);
    point->wide64Mask.store(m64, std::memory_order_relaxed);
    point->floatMask.store(fm, std::memory_order_relaxed);
    // Stored last, with release: a thread that loads a non-zero id with acquire also sees the
    // count and masks stored above.
    point->messageId.store(id, std::memory_order_release);
  }
  va_list ap;
  va_start(ap, format);
  messageV(id, 0, point->conversions.load(std::memory_order_relaxed),
           point->stringMask.load(std::memory_order_relaxed), point->wideMask.load(std::memory_order_relaxed),
           point->wide64Mask.load(std::memory_order_relaxed), point->floatMask.load(std::memory_order_relaxed), ap);
  va_end(ap);
}

// One unit holds the whole record, with the value where other records keep length and type. It is
// reserved like a definition, so it may use the units kept back at a segment's end.
void Ae_Trace_Event(uint16_t catalogueId, uint16_t word, uint32_t value) {
  reserveAndWrite(1, true, [&](uint8_t* p) {
    base::storeLe16(p, uint16_t(catalogueId & 0x7FFF));
    base::storeLe16(p + 2, word);
    base::storeLe32(p + 4, value);
    base::storeLe64(p + 8, nowTick());
  });
}

void Ae_Trace_Data(uint16_t recordId, uint16_t word, uint32_t len1, const void* buf1, uint32_t len2,
                   const void* buf2) {
  writeRaw(recordId, word, buf1, buf1 ? len1 : 0, buf2, buf2 ? len2 : 0);
}

// countOrLength is ignored for a string, is the number of strings for a list, and is a byte count
// otherwise. Any other payload type is stored as raw.
void Ae_Trace_WriteRecord(uint16_t recordId, uint16_t word, uint32_t countOrLength, uint16_t payloadType,
                          const void* data) {
  switch (payloadType) {
    case kAePayloadString:
      writeString(recordId, word, static_cast<const char*>(data));
      break;
    case kAePayloadStringList:
      writeStringList(recordId, word, static_cast<const char* const*>(data), countOrLength);
      break;
    default:
      writeRaw(recordId, word, data, data ? countOrLength : 0, nullptr, 0);
  }
}

// ---- buffer and segments ----

bool Ae_Trace_StartBuffer(const AeTraceBufferSettings& in) {
  if (g.initialised.load() || g.terminating.load()) return false;
  AeTraceBufferSettings s = in;
  if (s.bufferSize < 10240 || s.bufferSize > 1024000000) s.bufferSize = 1000000;
  if (s.flushPercent < 1 || s.flushPercent > 100) s.flushPercent = 70;
  uint32_t bytes = s.bufferSize / kAeTraceUnit * kAeTraceUnit;
  uint8_t* buf = static_cast<uint8_t*>(std::malloc(bytes));
  if (!buf) return false;
  uint32_t S = (bytes / kAeTraceSegments) / kAeTraceUnit;
  fillFiller(buf, bytes / kAeTraceUnit);
  g.settings = s;
  g.buffer = buf;
  g.unitsPerSegment = S;
  // Units kept for definitions at each segment's end; small buffers keep a
  // quarter so that ordinary records still fit.
  uint32_t reserve = S / 4 < 200 ? S / 4 : 200;
  // With 1000 units per segment and 70 percent, segment 1 has first 1000, threshold 1699, ordLimit
  // 1799 and defLimit 1999.
  for (uint32_t i = 0; i < kAeTraceSegments; ++i) {
    Segment& seg = g.segs[i];
    seg.first = i * S;
    seg.defLimit = (i + 1) * S - 1;
    seg.ordLimit = (i + 1) * S - 1 - reserve;
    seg.threshold = i * S + uint32_t(uint64_t(s.flushPercent) * S / 100) - 1;
    seg.state.store(kSegFree);
    seg.lost.store(0);
    seg.writers.store(0);
    seg.epoch.store(0);
    seg.closedEnd.store(seg.first);
    seg.flushTime = 0;
  }
  // The counter points at segment 0, which is still free, so the first record is refused there and
  // enters the next segment through switchSegment() with epoch 1.
  g.counter.store(0);
  g.terminating.store(false);
  // The release store publishes the buffer, settings and limits to writers that load the flag with
  // acquire.
  g.initialised.store(true, std::memory_order_release);
  gAeTraceEnabled.store(true);
  return true;
}

// New records are refused from here on and noLoss waits come to an end, but flushing still works.
// A closing record must therefore be written before this call.
void Ae_Trace_MarkTerminating() { g.terminating.store(true, std::memory_order_release); }

bool Ae_Trace_IsAccepting() { return g.initialised.load() && !g.terminating.load(); }

// Frees the buffer without passing it to a sink, so records not yet flushed are discarded.
void Ae_Trace_StopBuffer() {
  gAeTraceEnabled.store(false);
  g.terminating.store(true);
  std::lock_guard<std::mutex> fl(g.flushLock);
  std::lock_guard<std::mutex> sl(g.switchLock);
  for (auto& s : g.segs)
    while (s.writers.load() != 0) std::this_thread::yield();
  std::free(g.buffer);
  g.buffer = nullptr;
  g.unitsPerSegment = 0;
  // Cleared before terminating; in the other order Ae_Trace_IsAccepting() would briefly return
  // true with the buffer already gone.
  g.initialised.store(false);
  g.terminating.store(false);
}

void Ae_Trace_SetFlushWaker(void (*waker)()) { g.waker.store(waker, std::memory_order_release); }

namespace {

// The caller holds flushLock, so one pass runs at a time.
void writeReadyLocked(const AeTraceSegmentSink& sink) {
  if (!g.buffer) return;
  // Oldest first, by the epoch each segment took when the stream entered it:
  // once the stream wraps the ring, index order is not the stream's, and the
  // file would end with older records than its last (the shutdown record).
  uint32_t order[kAeTraceSegments], epoch[kAeTraceSegments], age[kAeTraceSegments];
  for (uint32_t i = 0; i < kAeTraceSegments; ++i) epoch[i] = g.segs[i].epoch.load(std::memory_order_seq_cst);
  // A switch stores the new segment's epoch before the counter's: read after
  // them, the counter is at most one epoch behind.
  const uint32_t next = cEpoch(g.counter.load(std::memory_order_seq_cst)) + 1;
  for (uint32_t i = 0; i < kAeTraceSegments; ++i) {
    order[i] = i;
    // With the counter at epoch 5, next is 6, and epochs 3, 4 and 5 get ages 3, 2 and 1. The mask
    // keeps this right across the 24-bit wrap: at counter epoch 0, epoch 0xFFFFFF has age 2 and
    // epoch 0 has age 1.
    age[i] = (next - epoch[i]) & 0xFFFFFF;
  }
  std::sort(order, order + kAeTraceSegments, [&](uint32_t a, uint32_t b) { return age[a] > age[b]; });
  for (uint32_t i : order) {
    Segment& s = g.segs[i];
    uint32_t st = s.state.load();
    if (st != kSegReady && st != kSegFull) continue;
    // Taken up again since the epochs were read: newer than all here, so it
    // waits for the next pass.
    if (s.epoch.load(std::memory_order_seq_cst) != epoch[i]) continue;
    if (!casState(s, st, kSegWriting)) continue;
    // Every writer that got past the state check finishes its copy before
    // the segment is read: writing it earlier would tear records.
    while (s.writers.load(std::memory_order_seq_cst) != 0) std::this_thread::sleep_for(std::chrono::microseconds(100));
    uint32_t end = extentOf(i);
    uint32_t lost = s.lost.exchange(0);
    // A segment with losses but no records still reaches the sink, with zero units, so the count
    // is reported.
    if (end > s.first || lost) {
      if (sink) sink(g.buffer + size_t(s.first) * kAeTraceUnit, end - s.first, lost);
    }
    s.flushTime = uint32_t(platform::clock().monotonicMs());
    // Must come after the sink returns, since a free segment may be refilled at once by
    // switchSegment().
    s.state.store(kSegFree, std::memory_order_seq_cst);
  }
}

}  // namespace

void Ae_Trace_WriteReadySegments(const AeTraceSegmentSink& sink) {
  std::lock_guard<std::mutex> fl(g.flushLock);
  writeReadyLocked(sink);
}

// Also brings out a segment that has not reached its threshold. The counter stays where it is; the
// next reservation finds the segment no longer writable and switches.
void Ae_Trace_FlushCurrentSegment(const AeTraceSegmentSink& sink) {
  std::lock_guard<std::mutex> fl(g.flushLock);
  if (!g.initialised.load() || !g.buffer) return;
  uint64_t c = g.counter.load();
  uint32_t seg = cSeg(c);
  if (seg < kAeTraceSegments && extentOf(seg) > g.segs[seg].first) casState(g.segs[seg], kSegFilling, kSegReady);
  writeReadyLocked(sink);
}

// Only marks segments that hold records or losses; a following Ae_Trace_WriteReadySegments()
// passes them on.
void Ae_Trace_MarkAllReady() {
  if (!g.buffer) return;
  for (uint32_t i = 0; i < kAeTraceSegments; ++i)
    if (extentOf(i) > g.segs[i].first || g.segs[i].lost.load()) casState(g.segs[i], kSegFilling, kSegReady);
}

// The exchange resets each count, so a loss is reported either here or to a sink, not twice. The
// 64-bit sum is clamped because single counts can already be at the 32-bit maximum.
uint32_t Ae_Trace_TakeLostCounts() {
  std::lock_guard<std::mutex> fl(g.flushLock);
  uint64_t total = 0;
  for (auto& s : g.segs) total += s.lost.exchange(0);
  return total > UINT32_MAX ? UINT32_MAX : uint32_t(total);
}

int64_t Ae_Trace_SwitchSegment() { return switchSegment(); }

uint32_t Ae_Trace_UnitsPerSegment() { return g.unitsPerSegment; }
uint32_t Ae_Trace_SegmentState(uint32_t index) {
  return index < kAeTraceSegments ? g.segs[index].state.load() : kSegFree;
}
uint32_t Ae_Trace_SegmentFlushThreshold(uint32_t index) {
  return index < kAeTraceSegments ? g.segs[index].threshold : 0;
}
uint16_t Ae_Trace_NextMessageId() { return uint16_t(g.nextId.load()); }
