// Host bytes and reader requests on the control driver. The input is pieces
// {u8 kind, u16 length, bytes}: kind 0 control-channel data (the packet
// walk), 1 data on the generic channel "ABC", 2 a class-27 query, 3 a
// class-27 set, 4 a class-7 reset, 5 a poll, 6 an engine launch request
// (set class 20); through a winstation driver that keeps nothing.
#include <cstdint>
#include <cstring>
#include <vector>

#include "channels/ctl/ctl.h"
#include "channels/vd/vd_frame.h"
#include "engine/core/ncs.h"

namespace {

int32_t reserve(void*, uint16_t) { return 0; }
int32_t header(void*, uint16_t, uint16_t) { return 0; }
int32_t append(void*, const uint8_t*, uint16_t) { return 0; }
int32_t writeOut(void*) { return 0; }
int wdContext;
VdWriteHookProc gHook = nullptr;

int32_t wdQuery(void*, void* a, void*) {
  auto* info = static_cast<WdInformation*>(a);
  if (info->infoClass == 33) {
    auto* q = static_cast<VdChannelQuery*>(info->buffer);
    q->number = std::strcmp(q->name, "ABC") == 0 ? 4 : 3;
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
  }
  return 0;
}
int32_t none(void*, void*, void*) { return 0; }
DllProc wdProcs[8] = {none, none, none, none, none, none, wdQuery, wdSet};
int32_t status(void*, int32_t) { return 0; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static DllLink link{}, wdLink{};
  static const char kKeys[] = "VirtualChannels=ABC\0InitialProgram=#Editor\0LongCommandLine=x\0";
  EngProfile_setFallbackSection(kKeys);
  wdLink.ProcCount = 8;
  wdLink.pProcedures = wdProcs;
  CtlVdLoad(&link, nullptr);
  VdOpenBlock block{};
  block.winstation = &wdLink;
  block.statusProc = status;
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
    switch (kind % 7) {
      case 0:
      case 1:
        if (gHook) gHook(link.pData, reinterpret_cast<void*>(uintptr_t(kind % 7 == 0 ? 3 : 4)), piece.data(), uint16_t(n));
        break;
      case 2:
      case 3:
      case 4:
      case 6: {
        static const uint32_t kClasses[] = {27, 27, 7, 0, 20};
        VdInformation info{kClasses[kind % 7 - 2], piece.empty() ? nullptr : piece.data(), uint32_t(n), 0};
        ModuleCall(&link, kind % 7 == 2 ? 6 : 7, &info, nullptr);
        break;
      }
      case 5:
        ModuleCall(&link, 5, nullptr, nullptr);
        break;
    }
  }
  ModuleCall(&link, 3, nullptr, nullptr);
  EngProfile_setFallbackSection(nullptr);
  return 0;
}
