// Stand-ins for drivers whose areas are not built yet. Each fills the link
// with a table whose every entry fails with 1107 and itself fails with 1107,
// so nothing can mistake a missing driver for a working one. A driver's own
// area deletes its line here when it lands.

#include "engine/runtime/driver_table.h"

namespace {

int32_t notBuilt(void*, void*, void*) { return MODULE_NOT_FOUND; }

DllProc gNotBuiltTable[9] = {notBuilt, notBuilt, notBuilt, notBuilt, notBuilt,
                             notBuilt, notBuilt, notBuilt, notBuilt};

int32_t placeholderLoad(DllLink* link, uint16_t procCount) {
  link->ProcCount = procCount;
  link->pProcedures = gNotBuiltTable;
  link->pData = nullptr;
  return MODULE_NOT_FOUND;
}

}  // namespace

int32_t SensVdLoad(DllLink* link, void*) { return placeholderLoad(link, 8); }
