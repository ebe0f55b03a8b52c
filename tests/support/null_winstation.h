#pragma once
// A winstation driver that keeps nothing, for fuzz targets, benches and
// tests that drive a channel driver without looking at what it writes: it
// answers the channel-number query, takes the driver's write hook and gives
// it buffer calls that write nowhere (or the caller's own), refusing every
// third reservation when asked to. Header-only and free of the test
// framework, so that the bench and fuzz builds can use it too.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "channels/vd/vd_frame.h"
#include "runtime/module.h"

namespace null_wd {

struct Options {
  uint16_t (*number)(const char* name) = nullptr;  // class 33's answer; none: refused
  bool refuseEveryThirdReserve = false;
  uint16_t maxOutBufSize = 0;   // 0: as the driver set it
  int32_t otherQueries = 1043;  // every other query class's answer
  // The output procedures handed over; a null one is the one that writes
  // nowhere. Without outBuf none are handed over (a driver that writes
  // through queueWrite only).
  bool outBuf = true;
  int32_t (*reserve)(void* wd, uint16_t byteCount) = nullptr;
  int32_t (*append)(void* wd, const uint8_t* bytes, uint16_t length) = nullptr;
  int32_t (*writeOut)(void* wd) = nullptr;
  int32_t (*queueWrite)(void* wd, uint16_t channel, const void* sections, uint16_t count, int more) = nullptr;
};

// Every name gets channel N.
template <uint16_t N>
uint16_t channel(const char*) {
  return N;
}

inline Options gOptions;
inline unsigned gReserves = 0;
inline int gContext;
inline VdWriteHookProc gHook = nullptr;

inline int32_t reserve(void*, uint16_t) {
  return gOptions.refuseEveryThirdReserve && ++gReserves % 3 == 0 ? 1028 : 0;
}
inline int32_t header(void*, uint16_t, uint16_t) { return 0; }
inline int32_t append(void*, const uint8_t*, uint16_t) { return 0; }
inline int32_t writeOut(void*) { return 0; }

inline int32_t query(void*, void* a, void*) {
  auto* info = static_cast<WdInformation*>(a);
  if (info->infoClass != 33) return gOptions.otherQueries;
  if (!gOptions.number) return 1043;
  auto* q = static_cast<VdChannelQuery*>(info->buffer);
  q->number = gOptions.number(q->name);
  return 0;
}
inline int32_t set(void*, void* a, void*) {
  auto* info = static_cast<WdInformation*>(a);
  if (info->infoClass != 10) return 0;
  auto* h = static_cast<VdWriteHookRecord*>(info->buffer);
  gHook = h->hook;
  h->wdContext = &gContext;
  if (gOptions.outBuf) {
    h->outBufReserve = gOptions.reserve ? gOptions.reserve : reserve;
    h->outBufAppend = gOptions.append ? gOptions.append : append;
    h->outBufWrite = gOptions.writeOut ? gOptions.writeOut : writeOut;
    h->appendVdHeader = header;
  }
  if (gOptions.queueWrite) h->queueWrite = gOptions.queueWrite;
  if (gOptions.maxOutBufSize) h->maxOutBufSize = gOptions.maxOutBufSize;
  return 0;
}
inline int32_t none(void*, void*, void*) { return 0; }

// The driver's link, made once with `options`.
inline DllLink* link(const Options& options) {
  static DllProc procs[8] = {none, none, none, none, none, none, query, set};
  static DllLink wd{};
  gOptions = options;
  wd.ProcCount = 8;
  wd.pProcedures = procs;
  return &wd;
}

// Loads a driver and opens it on this winstation driver, as the engine does.
inline void open(DllLink& driver, int32_t (*load)(DllLink*, void*), const Options& options,
                 int32_t (*status)(void*, int32_t) = nullptr) {
  load(&driver, nullptr);
  VdOpenBlock block{};
  block.winstation = link(options);
  block.statusProc = status;
  uint16_t openSize = 0;
  ModuleCall(&driver, 2, &block, &openSize);
}

// Hands host bytes for channel `channel` to the driver's write hook.
inline void deliver(DllLink& driver, uint16_t channel, uint8_t* bytes, uint16_t size) {
  if (gHook) gHook(driver.pData, reinterpret_cast<void*>(uintptr_t(channel)), bytes, size);
}

// Walks the input as pieces {u8 kind, u16 length (little-endian), bytes}; a
// length past the end takes what is left.
template <class F>
void forEachPiece(const uint8_t* data, size_t size, F&& f) {
  size_t at = 0;
  while (at + 3 <= size) {
    uint8_t kind = data[at];
    size_t n = size_t(data[at + 1] | data[at + 2] << 8);
    at += 3;
    if (n > size - at) n = size - at;
    std::vector<uint8_t> piece(data + at, data + at + n);
    at += n;
    f(kind, piece);
  }
}

}  // namespace null_wd
