// Small services of the echo: the log-font receive list the host fills by
// index, one-shot and repeating timers over the engine's group 1, and the
// font record's copy.

#include <cstdlib>
#include <cstring>

#include "channels/zlc/zlc.h"
#include "runtime/log/trace.h"

// Holds an array of log-font records addressed by index and a linked list of running timers. This
// variable is the wanted number of font entries; it is read when the array is built, so a later
// change takes effect at the next build, while gListCount keeps the size really allocated. The
// array is built on first use if nobody built it before. A timer's list entry is also the data its
// callback receives, which ties the entry's lifetime to the timer's.
uint16_t g_zlLFCache = 0;

namespace {

constexpr int kTraceZlc = 0x800;
void trace(const char* text) { RXP_TRACE(kTraceZlc, 1, "%s", text); }

ZlcLogFontEntry* gList = nullptr;
uint32_t gListCount = 0;

bool ensureList() {
  if (gList) return true;
  trace("logfont cache pointer is NULL, initialising!");
  // ZLInitialiseLogFontRxList refuses a size of 0, so a default is put in place before it is
  // called.
  if (g_zlLFCache == 0) {
    trace("Setting g_zlLFCache to 50 for compatibility");
    g_zlLFCache = 50;
  }
  return ZLInitialiseLogFontRxList() == 1;
}

bool indexInRange(uint32_t index) {
  // The bound is the allocated count, not g_zlLFCache, which may have changed since: with 50
  // entries index 49 passes and 50 is refused.
  if (gList && index < gListCount) return true;
  RXP_TRACE(kTraceZlc, 1, "bIndex == %d,cachesize=%d or cachepointer=0x%x", int(index), int(gListCount),
            unsigned(uintptr_t(gList)));
  return false;
}

struct ZlcTimerEntry {
  TimerHandle timer;
  ZlcTimerProcedure procedure;
  void* userData;
  uint32_t period;
  uint32_t repeating;
  ZlcTimerEntry* next;
};
ZlcTimerEntry* gTimers = nullptr;

// Walks the links rather than the entries, so removing the head needs no special case. The entry
// is not freed here.
bool unlink(ZlcTimerEntry* entry) {
  for (ZlcTimerEntry** p = &gTimers; *p; p = &(*p)->next)
    if (*p == entry) {
      *p = entry->next;
      return true;
    }
  return false;
}

void ZlcTimerProc(void* data, EngineTimer*) {
  auto* entry = static_cast<ZlcTimerEntry*>(data);
  bool found = false;
  // The pointer is only compared until it is found in the list, so an entry that was already
  // removed is never read.
  for (ZlcTimerEntry* e = gTimers; e; e = e->next) found = found || e == entry;
  if (!found) {
    trace("Didn't find timer entry in ZlcTimerProc");
    return;
  }
  if (entry->repeating) {
    // Enabled again before the procedure runs, because the procedure may kill its own timer and
    // free the entry; nothing of the entry is touched after the call.
    Tmr_setEnabled(entry->timer, 1);
    trace("Calling timerproc");
    entry->procedure(entry->userData, entry->timer, 0);
    trace("Through timerproc");
    return;
  }
  // The entry is gone before the procedure runs: a kill of its own handle
  // from inside finds nothing.
  trace("About to destroy timer");
  TimerHandle handle = entry->timer;
  ZlcTimerProcedure procedure = entry->procedure;
  void* user = entry->userData;
  Tmr_destroy(&entry->timer);
  unlink(entry);
  std::free(entry);
  if (!procedure) {
    trace("TimerProc was NULL in ZlcTimerProc");
    return;
  }
  trace("Calling timerproc");
  procedure(user, handle, 0);
  trace("Returned from timerproc");
}

}  // namespace

// ------------------------------------------------------------ log fonts

int ZLInitialiseLogFontRxList() {
  // A rebuild discards the stored fonts, and pointers handed out by ZLGetLogFontFromRxList become
  // invalid.
  std::free(gList);
  gList = nullptr;
  gListCount = 0;
  if (g_zlLFCache == 0) {
    trace("Cache size is 0!");
    return 0;
  }
  gList = static_cast<ZlcLogFontEntry*>(std::calloc(g_zlLFCache, sizeof(ZlcLogFontEntry)));
  if (!gList) {
    trace("host_calloc returned error allocating logfont cache");
    return 0;
  }
  gListCount = g_zlLFCache;
  return 1;
}

int ZLAddLogFontToRxList(const uint8_t* logFont, uint32_t index) {
  if (!logFont || !ensureList() || !indexInRange(index)) return 0;
  ZlcCopyLogFont(logFont, gList[index].logFont);
  return 1;
}

ZlcLogFontEntry* ZLGetLogFontFromRxList(uint32_t index) {
  if (!ensureList() || !indexInRange(index)) return nullptr;
  // The caller gets a pointer into the array, not a copy. A slot that was never filled comes back
  // as zeros rather than as null.
  ++gList[index].useCount;
  return &gList[index];
}

void ZLCompleteLogFontCache() {
  std::free(gList);
  gList = nullptr;
  gListCount = 0;
}

uint32_t ZLLogFontListCount() { return gList ? gListCount : 0; }

// ------------------------------------------------------------ timers

TimerHandle ZlcSetTimer(uint32_t periodMs, ZlcTimerProcedure procedure, void* userData, uint32_t repeating) {
  trace("ZlcSetTimer Entry");
  if (!procedure) {
    trace("NULL TIMER PROC PASSED INTO ZLCSETTIMER");
    return nullptr;
  }
  auto* entry = static_cast<ZlcTimerEntry*>(std::calloc(1, sizeof(ZlcTimerEntry)));
  if (!entry) {
    trace("Error allocating memory for new timer entry");
    return nullptr;
  }
  *entry = {nullptr, procedure, userData, periodMs, repeating, nullptr};
  RXP_TRACE(kTraceZlc, 2, "Creating timer, passing 0x%X as subscriber data", unsigned(uintptr_t(entry)));
  if (Tmr_create(1, periodMs, entry, ZlcTimerProc, &entry->timer) != 0 || !entry->timer) {
    trace("Error creating timer in ZlcSetTimer");
    std::free(entry);
    return nullptr;
  }
  if (Tmr_setEnabled(entry->timer, 1) != 0) {
    trace("Error enabling timer in ZlcSetTimer");
    // A timer nobody owns any more would fire into freed memory.
    Tmr_destroy(&entry->timer);
    std::free(entry);
    return nullptr;
  }
  // Linked only after creation and enabling have both succeeded, which is why the failure paths
  // above free the entry without unlinking it.
  entry->next = gTimers;
  gTimers = entry;
  return entry->timer;
}

// Answers 0 when the timer was found and removed, and -1 for a null or unknown handle, including
// that of a one-shot whose procedure is already running.
int32_t ZlcKillTimer(TimerHandle timer) {
  trace("ZlcKillTimer Entry");
  if (!timer) {
    trace("NULL timer handle is invalid in ZlcKillTimer");
    return -1;
  }
  for (ZlcTimerEntry* e = gTimers; e; e = e->next)
    if (e->timer == timer) {
      unlink(e);
      Tmr_destroy(&e->timer);
      std::free(e);
      return 0;
    }
  return -1;
}

void ZlcFreeTimerList() {
  while (gTimers) {
    ZlcTimerEntry* next = gTimers->next;
    std::free(gTimers);
    gTimers = next;
  }
}

size_t ZlcTimerCount() {
  size_t n = 0;
  for (ZlcTimerEntry* e = gTimers; e; e = e->next) ++n;
  return n;
}

// ------------------------------------------------------------ record copies

void ZlcCopyLogFont(const uint8_t* s, uint8_t* d) {
  // Little-endian in and out: the record is copied as it lies.
  if (s != d) std::memcpy(d, s, kZlcLogFontSize);
}
