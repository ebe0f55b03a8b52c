// Host bytes on the SSPI driver with a layer that always continues. The
// input is pieces {u8 kind, u16 length, bytes}: an even kind hands the bytes
// to the write hook, an odd one runs the poll.
#include <cstdint>
#include <vector>

#include "channels/sspi/sspi.h"
#include "channels/vd/vd_frame.h"

namespace {

int32_t ok(void*, uint16_t) { return 0; }
int32_t header(void*, uint16_t, uint16_t) { return 0; }
int32_t append(void*, const uint8_t*, uint16_t) { return 0; }
int32_t writeOut(void*) { return 0; }
int wdContext;
VdWriteHookProc gHook = nullptr;

int32_t wdQuery(void*, void* a, void*) {
  auto* info = static_cast<WdInformation*>(a);
  if (info->infoClass != 33) return 1043;
  static_cast<VdChannelQuery*>(info->buffer)->number = 17;
  return 0;
}
int32_t wdSet(void*, void* a, void*) {
  auto* h = static_cast<VdWriteHookRecord*>(static_cast<WdInformation*>(a)->buffer);
  gHook = h->hook;
  h->wdContext = &wdContext;
  h->outBufReserve = ok;
  h->outBufAppend = append;
  h->outBufWrite = writeOut;
  h->appendVdHeader = header;
  h->maxOutBufSize = 2048;
  return 0;
}
int32_t none(void*, void*, void*) { return 0; }
DllProc wdProcs[8] = {none, none, none, none, none, none, wdQuery, wdSet};

class Layer : public SspiHostLayer {
 public:
  bool isEnabled() override { return true; }
  int isAvailable() override { return 1; }
  int init() override { return 1; }
  uint32_t getToken(const std::string&, const std::vector<uint8_t>& input, std::vector<uint8_t>* out) override {
    out->assign(input.begin(), input.end());
    if (out->empty()) out->push_back(1);
    return input.size() % 2;
  }
  std::vector<std::string> resolve(const std::string& host) override { return {host}; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static DllLink link{}, wdLink{};
  static Layer layer;
  Sspi_setHostLayer(&layer);
  wdLink.ProcCount = 8;
  wdLink.pProcedures = wdProcs;
  SspiVdLoad(&link, nullptr);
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
      if (gHook) gHook(link.pData, reinterpret_cast<void*>(uintptr_t(17)), piece.data(), uint16_t(n));
    } else {
      ModuleCall(&link, 5, nullptr, nullptr);
    }
  }
  ModuleCall(&link, 3, nullptr, nullptr);
  Sspi_setHostLayer(nullptr);
  return 0;
}
