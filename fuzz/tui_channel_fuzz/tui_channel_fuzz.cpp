// Host bytes on the transparent-UI driver. The input is pieces {u8 kind, u16
// length, bytes}: an even kind hands the bytes to the driver's write hook,
// an odd one runs the poll;
// through a winstation driver that refuses every third reservation.
#include <cstdint>
#include <vector>

#include "channels/tui/tui.h"
#include "channels/vd/vd_frame.h"

namespace {

unsigned gReserves = 0;
int32_t reserve(void*, uint16_t) { return ++gReserves % 3 == 0 ? 1028 : 0; }
int32_t header(void*, uint16_t, uint16_t) { return 0; }
int32_t append(void*, const uint8_t*, uint16_t) { return 0; }
int32_t writeOut(void*) { return 0; }
int wdContext;
VdWriteHookProc gHook = nullptr;

int32_t wdQuery(void*, void* a, void*) {
  auto* info = static_cast<WdInformation*>(a);
  if (info->infoClass == 33) {
    static_cast<VdChannelQuery*>(info->buffer)->number = 12;
    return 0;
  }
  return 1043;
}
int32_t wdSet(void*, void* a, void*) {
  auto* info = static_cast<WdInformation*>(a);
  if (info->infoClass == 10) {
    auto* h = static_cast<VdWriteHookRecord*>(info->buffer);
    gHook = h->hook;
    h->wdContext = &wdContext;
    h->outBufReserve = reserve;
    h->outBufAppend = append;
    h->outBufWrite = writeOut;
    h->appendVdHeader = header;
    h->maxOutBufSize = 2048;
  }
  return 0;
}
int32_t none(void*, void*, void*) { return 0; }
DllProc wdProcs[8] = {none, none, none, none, none, none, wdQuery, wdSet};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static DllLink link{}, wdLink{};
  wdLink.ProcCount = 8;
  wdLink.pProcedures = wdProcs;
  TuiVdLoad(&link, nullptr);
  VdOpenBlock block{};
  block.winstation = &wdLink;
  uint16_t openSize = 0;
  ModuleCall(&link, 2, &block, &openSize);
  size_t at = 0;
  while (at + 3 <= size) {
    uint8_t kind = data[at];
    size_t n = size_t(data[at + 1] | data[at + 2] << 8);
    at += 3;
    if (n > size - at) n = size - at;
    std::vector<uint8_t> piece(data + at, data + at + n);
    at += n;
    if (kind % 2 == 0) {
      if (gHook) gHook(link.pData, reinterpret_cast<void*>(uintptr_t(12)), piece.data(), uint16_t(n));
    } else {
      ModuleCall(&link, 5, nullptr, nullptr);
    }
  }
  ModuleCall(&link, 3, nullptr, nullptr);
  return 0;
}
