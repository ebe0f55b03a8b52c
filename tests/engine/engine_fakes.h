#pragma once
// Small stand-ins the engine's tests share: a bridge with a session view and
// the procedures of a winstation driver that opens with 16 channels.

#include <gtest/gtest.h>

#include <cstdint>

#include "engine/core/driver_sections.h"
#include "engine/core/engine_object.h"
#include "engine/core/ncs.h"
#include "runtime/module.h"

namespace enginetest {

class ViewBridge : public EngineBridge {
 public:
  void* sessionView() override { return &view_; }

 private:
  int view_ = 0;
};

inline int32_t DriverOk(void*, void*, void*) { return 0; }
inline int32_t WdOpen16(void*, void* block, void*) {
  static_cast<WdOpenBlock*>(block)->maxVirtualChannels = 16;
  return 0;
}

// A winstation driver "RXP 3.0" whose query and set procedures are the
// test's; `table` is a driver table holding it alone.
template <DllProc Query, DllProc Set>
struct FakeWd {
  static inline DllProc procs[8] = {DriverOk, DriverOk, WdOpen16, DriverOk, DriverOk, DriverOk, Query, Set};
  static int32_t load(DllLink* link, void*) {
    link->ProcCount = 8;
    link->pProcedures = procs;
    return 0;
  }
  static inline const DriverTableEntry table[] = {{"RXP 3.0", &load, 0}, {nullptr, nullptr, 0}};
};

// A reset engine, loaded and opened over `table`, with its winstation driver loaded.
inline void OpenEngineWithWd(const DriverTableEntry* table, char* clientName, RXPEngSession** session) {
  RXPEng_ResetToInitialState();
  Eng_setDriverTable(table);
  ASSERT_EQ(RXPEngLoad(), 0);
  EngineOpenBlock open{1, nullptr, clientName, nullptr, ""};
  ASSERT_EQ(RXPEngOpen(&open, session), 0);
  DriverRequest wd{0, "RXP 3.0", "\0"};
  ASSERT_EQ(RXPEngLoadWd(*session, &wd), 0);
}

}  // namespace enginetest
