// Loading the layer: the registry entry "ORVSCA", the call table and the
// operations this platform does not provide.

#include "channels/smartcard/sca/sca.h"
#include "channels/smartcard/sca/sca_trace.h"
#include "runtime/library_registry.h"

namespace {
// Publishes the access layer under the registry name "ORVSCA" and fills one process-wide call
// table that the operations reach through Sca_callTable(). SCA_Load registers the export table
// first and fills the call table second, so a failed registration leaves the call table as it was.
// The available mark set there is what SCA_REQUIRE_TABLE tests before an operation uses a slot.
// SCA_Unload withdraws only the registry entry.
ScaCallTable gCallTable{};

// Drops the signature so that functions of different types fit one array. Whoever takes an entry
// out must cast it back to its real type before calling it.
template <class F>
ScaProc proc(F f) {
  return reinterpret_cast<ScaProc>(f);
}
}  // namespace

ScaCallTable& Sca_callTable() { return gCallTable; }

uint32_t SCA_ControlAdapter(uint32_t hSCContext, uint32_t ControlCode, const void* pInBuffer,
                            uint32_t InBufferByteCount, void* pOutBuffer, uint32_t,
                            uint32_t* pOutBufferByteCount) {
  return SCA_Control(hSCContext, ControlCode, pInBuffer, InBufferByteCount, pOutBuffer, pOutBufferByteCount);
}

// Entries carry no names, only positions, so inserting or reordering one changes what every later
// index means.
const ScaExportTable kScaExportTable = {{
    proc(SCA_GetCapability),       proc(SCA_SetCapability),         proc(SCA_EstablishContext),
    proc(SCA_ReleaseContext),      proc(SCA_GetProviderId),         proc(SCA_ListCardTypes),
    proc(SCA_ListInterfaces),      proc(SCA_ListReaderGroups),      proc(SCA_ListReaders),
    proc(SCA_GetStatusChange),     proc(SCA_LocateCards),           proc(SCA_Connect),
    proc(SCA_Reconnect),           proc(SCA_Disconnect),            proc(SCA_Status),
    proc(SCA_BeginTransaction),    proc(SCA_EndTransaction),        proc(SCA_CancelTransaction),
    proc(SCA_Transmit),            proc(SCA_ControlAdapter),        proc(SCA_GetReaderCapabilities),
    proc(SCA_SetReaderCapabilities), proc(SCA_IsValidRMContext),    proc(SCA_GetCardTypeProviderName),
    proc(SCA_SetCardTypeProviderName),
}};

int32_t SCA_Load() {
  RXP_TRACE(kTraceScaLoad, kScaInfo, "SCA: SCA_Load: Entry");
  if (LibRegistry_register("ORVSCA", 0, &kScaExportTable, nullptr) != LIBREG_OK) {
    RXP_TRACE(kTraceScaLoad, kScaError, "SCA: Insufficient memory to register Call Table");
    RXP_TRACE(kTraceScaLoad, kScaError, "SCA: SCA_Load failed. rc = 0x%lx", scaHex(SCA_E_NO_MEMORY));
    return int32_t(SCA_E_NO_MEMORY);
  }
  SCA_InitCallTable(&gCallTable);
  // establishContext serves as the probe: a table without it counts as no smart card support.
  if (gCallTable.establishContext) {
    gCallTable.available = 1;
    gCallTable.reserved = 0;
    gCallTable.getCardTypeProviderNameSupported = 0;
    gCallTable.setCardTypeProviderNameSupported = 0;
  } else {
    // Loading still succeeds here; operations that require the table then answer
    // SCA_E_INVALID_VALUE.
    gCallTable.available = 0;
  }
  RXP_TRACE(kTraceScaLoad, kScaInfo, "SCA: SCA_Load: Exit");
  return 0;
}

int32_t SCA_Unload() {
  RXP_TRACE(kTraceScaLoad, kScaInfo, "SCA: SCA_Unload: Entry");
  if (LibRegistry_unregister("ORVSCA") != LIBREG_OK) {
    RXP_TRACE(kTraceScaLoad, kScaError, "SCA: Could not unregister Call Table");
    RXP_TRACE(kTraceScaLoad, kScaError, "SCA: SCA_Unload failed. rc = 0x%lx", scaHex(SCA_E_INVALID_VALUE));
    return int32_t(SCA_E_INVALID_VALUE);
  }
  // The call table stays: callers that hold the operations keep working.
  RXP_TRACE(kTraceScaLoad, kScaInfo, "SCA: SCA_Unload: Exit");
  return 0;
}

// The ellipsis accepts whatever arguments a caller passes, and none of them is read.
uint32_t SCA_CancelTransaction(...) { return SCA_NOT_PROVIDED; }
uint32_t SCA_IsValidRMContext(...) { return SCA_NOT_PROVIDED; }
uint32_t SCA_GetCardTypeProviderName(...) { return SCA_NOT_PROVIDED; }
uint32_t SCA_SetCardTypeProviderName(...) { return SCA_NOT_PROVIDED; }
