// The smart-card channel's driver procedures, its sender and its events.

#include <cstring>

#include "base/bytes.h"
#include "channels/smartcard/vdscard/scard_vd.h"
#include "engine/core/ncs.h"
#include "engine/core/status.h"
#include "runtime/log/trace.h"

#define SCVD_TRACE(level, format, ...) \
  RXP_TRACE(0x40000, level, "VDSCARD: " format __VA_OPT__(, ) __VA_ARGS__)
#define SCVD_INFO(format, ...) SCVD_TRACE(4, format __VA_OPT__(, ) __VA_ARGS__)
#define SCVD_ERROR(format, ...) SCVD_TRACE(-1, format __VA_OPT__(, ) __VA_ARGS__)

namespace {

constexpr uint16_t kInfoSize = 52;
const ScardHostQueries* gQueries = nullptr;
VdDriverRecord gRecord{};
SCardVDInst* gInst = nullptr;

bool allowed() {
  if (!gQueries) return false;
  if (gQueries->isCurrentStoreUsingSmartCard && gQueries->isCurrentStoreUsingSmartCard()) return true;
  return gQueries->useSmartCardInsideSession && gQueries->useSmartCardInsideSession();
}

void destroyInstance(SCardVDInst* inst) {
  if (!inst) return;
  if (inst->monitorContext) SCA_ReleaseContext(&inst->monitorContext);
  if (inst->readersTimer) Tmr_destroy(&inst->readersTimer);
  if (inst->resMngrTimer) Tmr_destroy(&inst->resMngrTimer);
  delete inst;
}

int32_t openFailed(SCardVDInst* inst, int32_t rc) {
  SCVD_ERROR("(Cleanup) DriverOpen failed. rc = 0x%lx", long(rc));
  destroyInstance(inst);
  return rc;
}

int32_t readerSnapshot(SCardVDInst* inst) {
  uint32_t size = 0;
  uint32_t rc = SCA_ListReaders(inst->monitorContext, nullptr, nullptr, &size);
  if (rc != 0 && rc != SCA_E_NO_READERS_AVAILABLE) {
    SCVD_ERROR("Could not list smart card readers but not because there might not be any readers");
    return CLIENT_ERROR_NO_MEMORY;
  }
  if (rc == SCA_E_NO_READERS_AVAILABLE || size == 0) return 0;
  inst->readerNames.assign(size + 2, 0);  // two spare zeros end the multi-string whatever comes back
  rc = SCA_ListReaders(inst->monitorContext, nullptr, inst->readerNames.data(), &size);
  if (rc != 0 || size == 0) {
    SCVD_ERROR("Could not list smart card readers");
    inst->readerNames.clear();
    return CLIENT_ERROR_NO_MEMORY;
  }
  SCVD_INFO("The VD will monitor the following smart card reader(s):");
  for (size_t at = 0; at < size && inst->readerNames[at];) {
    const char* name = inst->readerNames.data() + at;
    size_t n = strnlen(name, size - at);
    SCA_READER_STATE r{};
    r.pReaderName = name;
    r.ReaderNameByteCount = uint32_t(n + 1);
    inst->readers.push_back(r);
    SCVD_INFO("%s", name);
    at += n + 1;
  }
  if (inst->readers.empty()) {
    SCVD_ERROR("Could not calculate the number of smart card readers");
    return CLIENT_ERROR;
  }
  return 0;
}

int32_t driverOpen(VdDriverRecord* record, VdOpenBlock* open) {
  if (!allowed()) {
    SCVD_INFO("Not a smart card store.  Return.");
    return CLIENT_ERROR_VD_NOT_LOADED;
  }
  open->channelMask = 0;
  record->instance = nullptr;
  VdWriteHookRecord hook{};
  int32_t rc = VdOpenChannel(record, open, "VOZOVOR", SCardRXPDataArrival, &hook);
  if (rc != 0) {
    SCVD_ERROR("SCardOpenVirtualChannel returned error(%d)", int(rc));
    return rc;
  }
  SCVD_INFO("Registered");
  auto* inst = new SCardVDInst;
  inst->wd = hook;
  inst->maxWrite = uint16_t(hook.maxOutBufSize - 1);
  inst->channel = hook.channel;
  if (inst->maxWrite <= 8) {
    SCVD_ERROR("SCardVDInst initialization failed. rc(%d)", int(CLIENT_ERROR_NO_MEMORY));
    return openFailed(inst, CLIENT_ERROR_NO_MEMORY);
  }
  inst->reply.assign(inst->maxWrite - 4u, 0);
  SCVD_INFO("Input/Output buffers initialized");
  SCA_CAPABILITY cap{SCA_CAPABILITY_TYPE_NATIVE_OS_SCARD_SUPPORT, &inst->nativeSupport, 4};
  uint32_t capRc = SCA_GetCapability(&cap);
  if (capRc == 0) {
    cap = SCA_CAPABILITY{SCA_CAPABILITY_TYPE_STRING_ENCODING, inst->encoding, 8};
    capRc = SCA_GetCapability(&cap);
  }
  if (capRc != 0) {
    SCVD_ERROR("Could not query for a SCA capability");
    SCVD_ERROR("VD Capability initialization failed. rc(%d)", int(CLIENT_ERROR));
    return openFailed(inst, CLIENT_ERROR);
  }
  if (!inst->nativeSupport) {
    SCVD_ERROR("There is no native operating system smart card support");
    return openFailed(inst, SCVD_NO_NATIVE_SUPPORT);
  }
  if (SCA_EstablishContext(2, nullptr, nullptr, &inst->monitorContext) != 0) {
    SCVD_ERROR("Could not establish the smart card resource manager context of system scope, that is to be used to monitor readers");
    inst->monitorContext = 0;
    return openFailed(inst, CLIENT_ERROR_NO_MEMORY);
  }
  if ((rc = readerSnapshot(inst)) != 0) return openFailed(inst, rc);
  if (!inst->readers.empty()) {
    long period = EngGetProfileLong("RIVorovu", "ReadersStatusPollPeriod", 5000);
    if (Tmr_create(1, uint32_t(period > 0 ? period : 5000), inst, SCVD_TimerQueryEvent_ReadersStatus,
                   &inst->readersTimer) != 0) {
      SCVD_ERROR("Could not create the timer responsible for polling for a change in the smart card readers' status");
      return openFailed(inst, CLIENT_ERROR_NO_MEMORY);
    }
  }
  long period = EngGetProfileLong("RIVorovu", "ResMngrRunningPollPeriod", 10000);
  if (Tmr_create(1, uint32_t(period > 0 ? period : 10000), inst, SCVD_TimerQueryEvent_ResMngrRunning,
                 &inst->resMngrTimer) != 0) {
    SCVD_ERROR("Could not create the timer responsible for polling for a restart of the Smart Card Resource Manager");
    return openFailed(inst, CLIENT_ERROR_NO_MEMORY);
  }
  record->instance = inst;
  gInst = inst;
  return 0;
}

int32_t driverClose(VdDriverRecord* record) {
  if (!record || !record->instance) return CLIENT_ERROR_BAD_PARAMETER;
  auto* inst = static_cast<SCardVDInst*>(record->instance);
  SCVD_ReleaseHostHandles(inst);
  int32_t rc = 0;
  if (inst->monitorContext && SCA_ReleaseContext(&inst->monitorContext) != 0) {
    SCVD_ERROR("Could not release the handle for the smart card resource manager context of system scope used to monitor readers");
    rc = SCVD_PROTOCOL_ERROR;
  }
  inst->monitorContext = 0;
  if (inst->readersTimer && Tmr_destroy(&inst->readersTimer) != 0) rc = SCVD_PROTOCOL_ERROR;
  if (inst->resMngrTimer && Tmr_destroy(&inst->resMngrTimer) != 0) rc = SCVD_PROTOCOL_ERROR;
  inst->readersTimer = inst->resMngrTimer = nullptr;
  delete inst;
  record->instance = nullptr;
  gInst = nullptr;
  if (rc) SCVD_ERROR("DriverClose failed. rc = 0x%lx", long(rc));
  return rc;
}

int32_t driverInfo(VdDriverRecord* record, ModuleInfoRequest* request) {
  uint16_t have = request->length;
  request->length = kInfoSize;
  if (!request->block || have < kInfoSize) return CLIENT_ERROR_BUFFER_TOO_SMALL;
  VdWriteModuleHeader(request->block, kInfoSize, 1, 1, nullptr, record->channelMask);
  auto* inst = static_cast<SCardVDInst*>(record->instance);
  base::storeLe16(request->block + 48, inst ? inst->maxWrite : 0);
  return 0;
}

int32_t driverPoll(VdDriverRecord* record, void*, void*) {
  auto* inst = record ? static_cast<SCardVDInst*>(record->instance) : nullptr;
  if (!inst) return CLIENT_ERROR_BAD_PARAMETER;
  if (inst->fatalError) {
    SCVD_ERROR("A fatal error has been previously registered");
    return inst->fatalError;
  }
  int32_t rc = SCVD_QueryAndDispatchC2HCommand(inst);
  if (rc != 0 && rc != SCVD_NOTHING_TO_DO && rc != SCVD_NO_OUTBUF) {
    SCVD_ERROR("Error in sending C2H data");
    SCVD_ERROR("DriverPoll failed. rc = 0x%lx", long(rc));
    inst->fatalError = rc;
  }
  return rc;
}

int32_t driverQuery(VdDriverRecord*, VdInformation*) { return 0; }
int32_t driverSet(VdDriverRecord*, VdInformation*) { return 0; }

const VdDriverOps kScardOps{driverOpen, driverClose, driverInfo, driverPoll, driverQuery, driverSet};

// One virtual write of the buffer's next piece.
int32_t wireSendNextCmd(SCardVDInst* inst) {
  if (inst->replyLength == 0 || inst->replyLength > inst->replyCapacity() || inst->replySent > inst->replyLength) {
    SCVD_ERROR("Invalid parameter");
    return CLIENT_ERROR_BAD_PARAMETER;
  }
  uint32_t piece = std::min<uint32_t>(inst->replyLength - inst->replySent, inst->maxWrite - 4u);
  const VdWriteHookRecord& wd = inst->wd;
  if (wd.outBufReserve(wd.wdContext, uint16_t(piece + 4)) != 0) {
    SCVD_INFO("Could not reserve output buffer of %d bytes", int(piece + 4));
    return SCVD_NO_OUTBUF;
  }
  if (wd.appendVdHeader(wd.wdContext, inst->channel, uint16_t(piece)) != 0) {
    SCVD_ERROR("Could not append the RXP Virtual Write Header to the output buffer");
    return SCVD_PROTOCOL_ERROR;
  }
  if (wd.outBufAppend(wd.wdContext, inst->reply.data() + inst->replySent, uint16_t(piece)) != 0) {
    SCVD_ERROR("Could not append %d bytes to the output buffer", int(piece));
    return SCVD_PROTOCOL_ERROR;
  }
  if (wd.outBufWrite(wd.wdContext) != 0) {
    SCVD_ERROR("Could not write the output buffer of %d bytes", int(piece));
    return SCVD_PROTOCOL_ERROR;
  }
  SCVD_INFO("A single command of %d bytes has been successfully sent on the wire", int(piece));
  inst->replySent += piece;
  if (inst->replySent == inst->replyLength) inst->replyLength = inst->replySent = 0;
  return 0;
}

int32_t sendSync(SCardVDInst* inst) {
  if (inst->state == SCVD_STATE_CMD_UNBOUND || !(inst->flags & kScvdReplyPending)) {
    SCVD_ERROR("VD State Machine Protocol error");
    return SCVD_PROTOCOL_ERROR;
  }
  int32_t rc = wireSendNextCmd(inst);
  if (rc == 0) {
    SCVD_INFO("All currently available synchronous-reply data has been sent");
    inst->flags &= uint8_t(~kScvdReplyPending);
  } else if (rc != SCVD_NO_OUTBUF) {
    SCVD_ERROR("Error in sending a protocolbuffer on the wire");
  }
  return rc;
}

int32_t sendAsync(SCardVDInst* inst) {
  if (inst->state != SCVD_STATE_CMD_READY || (inst->flags & kScvdReplyPending) || !(inst->flags & kScvdNotifyPending) ||
      !(inst->flags & (kScvdReadersEvent | kScvdResMngrEvent))) {
    SCVD_ERROR("VD State Machine Protocol error");
    return SCVD_PROTOCOL_ERROR;
  }
  if (inst->flags & kScvdResMngrEvent) {
    if (inst->replyCapacity() < 4) return SCVD_PROTOCOL_ERROR;
    uint8_t* r = inst->reply.data();
    base::storeLe16(r, 4);
    r[2] = 0x83;
    r[3] = 0;
    inst->replyLength = 4;
    inst->replySent = 0;
    int32_t rc = wireSendNextCmd(inst);
    if (rc == SCVD_NO_OUTBUF) {
      inst->replyLength = inst->replySent = 0;
      return rc;
    }
    if (rc != 0) return rc;
    SCVD_INFO("The asynchronous notification command for the resource-manager-restart event was successfully sent");
    inst->flags &= uint8_t(~kScvdResMngrEvent);
  }
  int32_t result = 0;
  if (inst->flags & kScvdReadersEvent) {
    int32_t rc = SCVD_BuildReadersStatus(inst);
    if (rc == 0) rc = wireSendNextCmd(inst);
    if (rc == SCVD_NO_OUTBUF) {
      inst->replyLength = inst->replySent = 0;
      result = rc;
    } else if (rc != 0) {
      return rc;
    } else {
      SCVD_INFO("The asynchronous notification command for the smart-card-readers'-status-change event was successfully sent");
      inst->flags &= uint8_t(~kScvdReadersEvent);
    }
  }
  if (!(inst->flags & (kScvdReadersEvent | kScvdResMngrEvent))) inst->flags &= uint8_t(~kScvdNotifyPending);
  return result;
}

void recordFatal(SCardVDInst* inst, int32_t rc) {
  if (rc) inst->fatalError = rc;
}

// Runs one request whose bytes stay with the caller.
int32_t dispatchBorrowed(SCardVDInst* inst, const uint8_t* data, uint32_t length) {
  inst->request = data;
  inst->requestLength = length;
  int32_t rc = SCVD_DispatchH2CCommand(inst);
  inst->request = nullptr;
  inst->requestLength = 0;
  return rc;
}

}  // namespace

void Scard_setHostQueries(const ScardHostQueries* queries) { gQueries = queries; }
SCardVDInst* Scard_instance() { return gInst; }

int32_t SCardVdLoad(DllLink* link, void*) {
  gRecord.ops = &kScardOps;
  return VdFrameLoad(link, &gRecord);
}

int32_t SCardRXPDataArrival(void* driverRecord, void*, const uint8_t* data, uint16_t length) {
  auto* record = static_cast<VdDriverRecord*>(driverRecord);
  auto* inst = record ? static_cast<SCardVDInst*>(record->instance) : nullptr;
  int32_t rc = 0;
  if (!inst || !data) {
    rc = CLIENT_ERROR_BAD_PARAMETER;
  } else if (length < 4 || length > inst->maxWrite - 4u) {
    SCVD_ERROR("Invalid parameter");
    rc = CLIENT_ERROR_BAD_PARAMETER;
  } else if ((inst->flags & kScvdReplyPending) && data[2] >= 5) {
    // Held until the waiting reply has left; the poll dispatches it.
    if (inst->held.size() >= kScvdMaxHeldRequests) {
      SCVD_ERROR("VD State Machine Protocol error");
      rc = SCVD_PROTOCOL_ERROR;
    } else {
      inst->held.emplace_back(data, data + length);
    }
  } else {
    rc = dispatchBorrowed(inst, data, length);
    if (rc) SCVD_ERROR("Could not dispatch H2C command");
  }
  if (rc) {
    SCVD_ERROR("SCVD_RXPDataArrival failed");
    if (inst) recordFatal(inst, rc);
  }
  return rc;
}

int32_t SCVD_QueryAndDispatchC2HCommand(SCardVDInst* inst) {
  int32_t result = SCVD_NOTHING_TO_DO;
  for (;;) {
    if (inst->flags & kScvdReplyPending) {
      int32_t rc = sendSync(inst);
      if (rc == SCVD_NO_OUTBUF) return rc;
      if (rc != 0) {
        SCVD_ERROR("Error in sending C2H synchronous reply");
        return rc;
      }
      result = 0;
    }
    // A request held behind that reply runs now; its reply goes next.
    if (inst->held.empty()) break;
    std::vector<uint8_t> next = std::move(inst->held.front());
    inst->held.pop_front();
    if (int32_t rc = dispatchBorrowed(inst, next.data(), uint32_t(next.size()))) return rc;
  }
  if (inst->flags & kScvdNotifyPending) {
    int32_t rc = sendAsync(inst);
    if (rc != 0 && rc != SCVD_NO_OUTBUF) SCVD_ERROR("Error in sending C2H asynchronous notification(s)");
    return rc;
  }
  return result;
}

int32_t SCVD_BuildReadersStatus(SCardVDInst* inst) {
  uint8_t* r = inst->reply.data();
  uint32_t capacity = inst->replyCapacity();
  if (capacity < 8) return SCVD_PROTOCOL_ERROR;
  uint32_t at = 8;
  uint8_t count = 0;
  for (const SCA_READER_STATE& s : inst->readers) {
    if (!(s.EventState & SCARD_STATE_CHANGED)) continue;
    uint32_t name = s.pReaderName ? uint32_t(strnlen(s.pReaderName, 0xFFFF)) + 1 : 1;
    uint32_t atr = std::min<uint32_t>(s.ATRByteCount, kScaAtrSize);
    uint32_t size = 16 + ((name + atr + 3) & ~3u);
    if (size > 0xFFFF || at + size > capacity || count == 0xFF) {
      SCVD_ERROR("Insufficient RXP buffer for non-extendible command");
      return SCVD_PROTOCOL_ERROR;
    }
    uint8_t* e = r + at;
    std::memset(e, 0, size);
    base::storeLe16(e, uint16_t(size));
    base::storeLe16(e + 2, 16);
    base::storeLe16(e + 4, uint16_t(name));
    base::storeLe16(e + 6, uint16_t(atr ? 16 + name : 0));
    e[8] = uint8_t(atr);
    base::storeLe32(e + 12, s.EventState);
    if (s.pReaderName) std::memcpy(e + 16, s.pReaderName, name - 1);
    std::memcpy(e + 16 + name, s.ATR, atr);
    at += size;
    ++count;
  }
  base::storeLe16(r, uint16_t(at));
  r[2] = 0x82;
  r[3] = 0;
  base::storeLe16(r + 4, 8);
  r[6] = count;
  r[7] = 0;
  inst->replyLength = at;
  inst->replySent = 0;
  return 0;
}

int32_t SCVD_QueryAndQueueEvent_ReadersStatus(SCardVDInst* inst) {
  if (inst->readers.empty() || !inst->monitorContext) {
    SCVD_ERROR("Invalid parameter");
    return CLIENT_ERROR_BAD_PARAMETER;
  }
  if (inst->state != SCVD_STATE_CMD_READY) {
    SCVD_ERROR("VD State Machine Protocol error");
    return SCVD_PROTOCOL_ERROR;
  }
  if (inst->flags & kScvdReadersEvent) return 0;
  uint32_t rc = SCA_GetStatusChange(inst->monitorContext, 0, inst->readers.data(), uint32_t(inst->readers.size()));
  if (rc == SCA_E_TIMEOUT) return 0;
  if (rc != 0) {
    SCVD_ERROR("SCVD_QueryAndQueueEvent_ReadersStatus: An error has occurred such that the requested event can no longer be generated, e.g., the Smart Card Resource Manager is no longer available and/or no smart card readers are available any more, etc. No further querying for this event should be done");
    return SCVD_NO_LONGER_QUERYABLE;
  }
  bool any = false;
  SCVD_INFO("SCVD_QueryAndQueueEvent_ReadersStatus: the following smart card reader(s) has (have) undergone a status change:");
  for (SCA_READER_STATE& s : inst->readers) {
    if (!(s.EventState & SCARD_STATE_CHANGED)) continue;
    s.CurrentState = s.EventState & ~uint32_t(SCARD_STATE_CHANGED);
    SCVD_INFO("%s", s.pReaderName ? s.pReaderName : "");
    any = true;
  }
  // No record changed: nothing to report (the 0x82 message needs one).
  if (!any) return 0;
  inst->flags |= kScvdNotifyPending | kScvdReadersEvent;
  SCVD_INFO("SCVD_QueryAndQueueEvent_ReadersStatus: The event has been queued for sending");
  return 0;
}

int32_t SCVD_QueryAndQueueEvent_ResMngrRunning(SCardVDInst* inst) {
  if (inst->state != SCVD_STATE_CMD_READY) {
    SCVD_ERROR("VD State Machine Protocol error");
    return SCVD_PROTOCOL_ERROR;
  }
  if (inst->flags & kScvdResMngrEvent) return 0;
  uint32_t probe = 0;
  if (SCA_EstablishContext(2, nullptr, nullptr, &probe) != 0) return SCVD_NOTHING_TO_DO;
  if (SCA_ReleaseContext(&probe) != 0) return SCVD_NOTHING_TO_DO;
  SCVD_INFO("SCVD_QueryAndQueueEvent_ResMngrRunning: The Smart Card Resource Manager is running");
  inst->flags |= kScvdNotifyPending | kScvdResMngrEvent;
  SCVD_INFO("SCVD_QueryAndQueueEvent_ResMngrRunning: The event has been queued for sending");
  return 0;
}

void SCVD_TimerQueryEvent_ReadersStatus(void* user, EngineTimer*) {
  auto* inst = static_cast<SCardVDInst*>(user);
  int32_t rc = SCVD_QueryAndQueueEvent_ReadersStatus(inst);
  if (rc == 0) return;
  int off = Tmr_setEnabled(inst->readersTimer, 0);
  if (off != 0 && off != 2) {
    SCVD_ERROR("Could not shut down the poll-based event 'generation' for a smart card readers' status change");
    recordFatal(inst, SCVD_PROTOCOL_ERROR);
    return;
  }
  inst->readersTimerActive = 0;
  SCVD_INFO("SCVD_TimerQueryEvent_ReadersStatus: Shut down the poll-based event 'generation' for a smart card readers' status change");
  if (inst->monitorContext) SCA_ReleaseContext(&inst->monitorContext);
  inst->monitorContext = 0;
  if (rc == SCVD_NO_LONGER_QUERYABLE) return;
  SCVD_ERROR("Fatal error in poll-based event 'generation'");
  SCVD_ERROR("SCVD_TimerQueryEvent_ReadersStatus failed");
  recordFatal(inst, rc);
}

void SCVD_TimerQueryEvent_ResMngrRunning(void* user, EngineTimer*) {
  auto* inst = static_cast<SCardVDInst*>(user);
  int32_t rc = SCVD_QueryAndQueueEvent_ResMngrRunning(inst);
  if (rc == SCVD_NOTHING_TO_DO) return;
  int off = Tmr_setEnabled(inst->resMngrTimer, 0);
  if (off != 0 && off != 2) {
    SCVD_ERROR("Could not shut down the poll-based event 'generation' for a restart of the Smart Card Resource Manager");
    recordFatal(inst, SCVD_PROTOCOL_ERROR);
    return;
  }
  inst->resMngrTimerActive = 0;
  SCVD_INFO("SCVD_TimerQueryEvent_ResMngrRunning: Shut down the poll-based event 'generation' for a restart of the Smart Card Resource Manager");
  if (rc != 0) {
    SCVD_ERROR("Fatal error in poll-based event 'generation'");
    SCVD_ERROR("SCVD_TimerQueryEvent_ResMngrRunning failed");
    recordFatal(inst, rc);
    return;
  }
  if (inst->readers.empty() || inst->readersTimerActive) return;
  if (!inst->monitorContext && SCA_EstablishContext(2, nullptr, nullptr, &inst->monitorContext) != 0) {
    inst->monitorContext = 0;
    return;
  }
  if (Tmr_setEnabled(inst->readersTimer, 1) != 0) {
    SCVD_ERROR("Could not restart the poll-based event 'generation' for a smart card readers' status change");
    recordFatal(inst, SCVD_PROTOCOL_ERROR);
    return;
  }
  inst->readersTimerActive = 1;
  SCVD_INFO("SCVD_TimerQueryEvent_ResMngrRunning: Restarted the poll-based event 'generation' for a smart card readers' status change");
}

void SCVD_ReleaseHostHandles(SCardVDInst* inst) {
  for (uint32_t card : inst->transactions) SCA_EndTransaction(card, 0);
  inst->transactions.clear();
  for (auto& [card, context] : inst->hostCards) {
    uint32_t h = card;
    SCA_Disconnect(&h, 0);
  }
  inst->hostCards.clear();
  for (uint32_t context : inst->hostContexts) {
    uint32_t h = context;
    SCA_ReleaseContext(&h);
  }
  inst->hostContexts.clear();
}
