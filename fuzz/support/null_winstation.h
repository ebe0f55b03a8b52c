#pragma once
// A winstation driver for the channel fuzz targets that keeps nothing: it
// answers the channel-number query, takes the driver's write hook and gives
// it buffer calls that write nowhere, refusing every third reservation when
// asked to.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "channels/vd/vd_frame.h"
#include "runtime/module.h"

namespace null_wd {

struct Options {
  uint16_t (*number)(const char* name) = nullptr;  // class 33's answer
  bool refuseEveryThirdReserve = false;
  uint16_t maxOutBufSize = 0;  // 0: as the driver set it
};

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
  if (info->infoClass != 33 || !gOptions.number) return 1043;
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
  h->outBufReserve = reserve;
  h->outBufAppend = append;
  h->outBufWrite = writeOut;
  h->appendVdHeader = header;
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
