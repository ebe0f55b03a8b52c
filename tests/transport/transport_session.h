#pragma once
// The "TCP" transport driver loaded, opened and connected with a table of
// settings, the way the engine drives it, for tests of what sits beneath it.

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>

#include "engine/core/driver_sections.h"
#include "profile_map.h"
#include "runtime/driver/driver_calls.h"
#include "runtime/module.h"
#include "transport/td.h"

namespace tdtest {

using Settings = std::map<std::pair<std::string, std::string>, std::string>;

class TransportSession {
 public:
  ~TransportSession() { close(); }

  // Loads and opens the driver with these settings, then connects (set
  // information class 3); returns the connect's result.
  int32_t connect(Settings settings) {
    install(std::move(settings));
    EXPECT_EQ(TdLoad(&link, nullptr), 0);
    td = static_cast<TdData*>(link.pData);
    PdOpenBlock block{};
    uint16_t size = sizeof block;
    EXPECT_EQ(ModuleCall(&link, DLLxOPEN, &block, &size), 0);
    PdInformation info{3, nullptr, 0, 0};
    size = sizeof info;
    return ModuleCall(&link, kTdProcSetInfo, &info, &size);
  }

  // Disconnects (class 4), closes and unloads; safe to call twice.
  void close() {
    if (!td) return;
    PdInformation info{4, nullptr, 0, 0};
    uint16_t size = sizeof info;
    ModuleCall(&link, kTdProcSetInfo, &info, &size);
    size = 0;
    ModuleCall(&link, DLLxCLOSE, nullptr, &size);
    ModuleCall(&link, DLLxUNLOAD, &link, &size);
    link = DllLink{};
    td = nullptr;
  }

  DllLink link{};
  TdData* td = nullptr;
};

// An engine module of five empty procedures, for ModuleInit in tests.
inline int32_t emptyEngineLoad(DllLink* link, void*) {
  static DllProc procs[5] = {};
  link->ProcCount = 5;
  link->pProcedures = procs;
  return 0;
}

}  // namespace tdtest
