#pragma once
// The engine's module table for fuzz targets that load drivers by name
// ("NRUDP", "NRHTTP"): set up once, with an engine module of five empty
// procedures.
#include <cstdlib>

#include "engine/core/driver_table.h"
#include "runtime/module.h"

namespace fuzzsupport {

inline int32_t emptyEngineLoad(DllLink* link, void*) {
  static DllProc procs[5] = {};
  link->ProcCount = 5;
  link->pProcedures = procs;
  return 0;
}

inline void initEngineModulesOnce() {
  static bool done = [] {
    DllLink exe{};
    const ModuleProcTable* procs = nullptr;
    if (ModuleInit(&exe, &procs, emptyEngineLoad, StaticDriverTable()) != 0) std::abort();
    return true;
  }();
  (void)done;
}

}  // namespace fuzzsupport
