#pragma once
// A stand-in for the protocol chain beneath the winstation driver, for fuzz
// targets that open the driver: a write is freed at once, no data ever
// waits, and the chain reports a TCP connection's sizes.
#include <cstdint>

#include "runtime/driver/driver_calls.h"
#include "wd/wdrxp/wd.h"

namespace fuzzsupport {

class WdChain {
 public:
  // The chain's link, for WdOpenBlock::protocolStack; it must outlive the open driver.
  static DllLink link() {
    DllLink l{};
    l.ProcCount = 9;
    l.pProcedures = procs;
    l.pData = &data;
    return l;
  }
  // Loads the driver into `driver` and opens it over `lower` (a link()); the
  // open driver, or none when the open fails.
  static WdData* open(DllLink* driver, DllLink* lower) {
    *driver = DllLink{};
    if (WdLoad(driver, nullptr) != 0) return nullptr;
    WdData* wd = Wd_instance();
    WdOpenBlock block{};
    block.protocolStack = lower;
    block.headerSize = 2;
    uint16_t length = kWdOpenBlockLength;
    return WdOpen(wd, &block, &length) == 0 ? wd : nullptr;
  }

 private:
  static int32_t none(void*, void*, void*) { return 0; }
  static int32_t noData(void*, void*, void*) { return 21; }
  static int32_t write(void*, void* a, void*) {
    OutBuf* b = *static_cast<OutBuf**>(a);
    up.pOutBufFree(up.pContext, b);
    return 0;
  }
  static int32_t query(void*, void* a, void*) {
    auto* i = static_cast<PdInformation*>(a);
    if (i->InfoClass == 17 && i->pData && i->DataLength >= 6) {
      auto* w = static_cast<uint16_t*>(i->pData);
      w[0] = 1460, w[1] = 6, w[2] = 6;
    }
    return 0;
  }
  static int32_t set(void*, void* a, void*) {
    auto* i = static_cast<PdInformation*>(a);
    if (i->InfoClass == 2 && i->pData) up = *static_cast<PdCallUp*>(i->pData);
    return 0;
  }
  static inline PdCallUp up{};
  static inline DllProc procs[9] = {none, none, none, none, none, noData, write, query, set};
  static inline int data = 0;
};

}  // namespace fuzzsupport
