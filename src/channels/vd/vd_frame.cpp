// The shared frame of the virtual-channel drivers.

#include "channels/vd/vd_frame.h"

#include <cstring>

#include "base/bytes.h"
#include "engine/core/status.h"
#include "runtime/event_source.h"
#include "runtime/log/trace.h"

namespace {

constexpr int kTraceVd = 0x40;

VdDriverRecord* R(void* d) { return static_cast<VdDriverRecord*>(d); }

int32_t frameLoad(void* d, void* link, void*) {
  // Load is reached through the table only when a caller already holds it.
  auto* l = static_cast<DllLink*>(link);
  if (!l) return CLIENT_ERROR_NULL_MEM_POINTER;
  return VdFrameLoad(l, R(d));
}

int32_t frameUnload(void*, void* link, void*) {
  if (auto* l = static_cast<DllLink*>(link)) {
    l->ProcCount = 0;
    l->pProcedures = nullptr;
    l->pData = nullptr;
  }
  return 0;
}

int32_t frameOpen(void* d, void* a, void* s) {
  VdDriverRecord* r = R(d);
  auto* open = static_cast<VdOpenBlock*>(a);
  if (!r || !open) return CLIENT_ERROR_NULL_MEM_POINTER;
  r->engineProc = open->pollProc;
  r->statusProc = open->statusProc;
  r->engineHandle = open->engine;
  r->channelMask = 0;
  r->winstation = open->winstation;
  r->lastError = 0;
  r->instance = nullptr;
  if (auto* size = static_cast<uint16_t*>(s)) *size = kVdOpenBlockLength;
  int32_t rc = r->ops && r->ops->open ? r->ops->open(r, open) : 0;
  r->channelMask = open->channelMask;
  RXP_TRACE(kTraceVd, 1, "VdOpen: rc=%u", unsigned(rc));
  return rc;
}

int32_t frameClose(void* d, void*, void*) {
  VdDriverRecord* r = R(d);
  if (!r) return CLIENT_ERROR_NULL_MEM_POINTER;
  int32_t rc = r->ops && r->ops->close ? r->ops->close(r) : 0;
  RXP_TRACE(kTraceVd, 1, "VdClose: rc=%u", unsigned(rc));
  return rc;
}

int32_t frameInfo(void* d, void* a, void* s) {
  if (auto* size = static_cast<uint16_t*>(s)) *size = sizeof(ModuleInfoRequest);
  VdDriverRecord* r = R(d);
  auto* request = static_cast<ModuleInfoRequest*>(a);
  if (!r || !request) return CLIENT_ERROR_NULL_MEM_POINTER;
  return r->ops && r->ops->info ? r->ops->info(r, request) : 0;
}

int32_t framePoll(void* d, void* a, void* s) {
  VdDriverRecord* r = R(d);
  if (!r || !r->ops || !r->ops->poll) return CLIENT_STATUS_NO_DATA;
  return r->ops->poll(r, a, s);
}

int32_t frameQuery(void* d, void* a, void*) {
  VdDriverRecord* r = R(d);
  auto* info = static_cast<VdInformation*>(a);
  if (!r || !info) return CLIENT_ERROR_NULL_MEM_POINTER;
  int32_t rc = 0;
  if (info->VdInformationClass == 0) {
    if (!info->buffer || info->length < kVdLastErrorSize) {
      rc = CLIENT_ERROR_BUFFER_TOO_SMALL;
    } else {
      auto* b = static_cast<uint8_t*>(info->buffer);
      std::memset(b, 0, kVdLastErrorSize);
      base::storeLe32(b, r->lastError);
      info->returnedLength = kVdLastErrorSize;
    }
  } else if (r->ops && r->ops->query) {
    rc = r->ops->query(r, info);
  }
  RXP_TRACE(kTraceVd, 1, "VdQueryInformation(%u): rc=0x%x", unsigned(info->VdInformationClass), unsigned(rc));
  return rc;
}

int32_t frameSet(void* d, void* a, void*) {
  VdDriverRecord* r = R(d);
  auto* info = static_cast<VdInformation*>(a);
  if (!r || !info) return CLIENT_ERROR_NULL_MEM_POINTER;
  int32_t rc = r->ops && r->ops->set ? r->ops->set(r, info) : 0;
  RXP_TRACE(kTraceVd, 1, "VdSetInformation(%u): rc=0x%x", unsigned(info->VdInformationClass), unsigned(rc));
  return rc;
}

}  // namespace

DllProc const kVdFrameProcedures[8] = {frameLoad, frameUnload, frameOpen,  frameClose,
                                       frameInfo, framePoll,   frameQuery, frameSet};

int32_t VdFrameLoad(DllLink* link, VdDriverRecord* record) {
  if (!link || !record) return CLIENT_ERROR_NULL_MEM_POINTER;
  link->ProcCount = 8;
  link->pProcedures = const_cast<DllProc*>(kVdFrameProcedures);
  link->pData = record;
  record->libraryWord = link->LibMgrWord;
  return 0;
}

int32_t VdCallWd(VdDriverRecord* record, uint16_t proc, WdInformation* block, uint16_t* size) {
  // A driver opened without a winstation link must fail, not crash.
  DllLink* wd = record ? record->winstation : nullptr;
  if (!wd || !wd->pProcedures || proc >= wd->ProcCount || !wd->pProcedures[proc]) return CLIENT_ERROR_WD_NOT_LOADED;
  return wd->pProcedures[proc](wd->pData, block, size);
}

int32_t VdWdQuery(VdDriverRecord* record, uint32_t infoClass, void* buffer, uint16_t length) {
  WdInformation block{infoClass, buffer, length, 0};
  uint16_t size = kWdInfoBlockLength;
  return VdCallWd(record, kWdQueryInformation, &block, &size);
}

int32_t VdWdSet(VdDriverRecord* record, uint32_t infoClass, void* buffer, uint16_t length) {
  WdInformation block{infoClass, buffer, length, 0};
  uint16_t size = kWdInfoBlockLength;
  return VdCallWd(record, kWdSetInformation, &block, &size);
}

int32_t VdOpenChannel(VdDriverRecord* record, VdOpenBlock* open, const char* name, VdWriteHookProc hook,
                      VdWriteHookRecord* out) {
  VdChannelQuery query{name, -1};
  int32_t rc = VdWdQuery(record, 33, &query, sizeof query);
  if (rc == 0 && (query.number < 0 || query.number >= 32)) rc = CLIENT_ERROR_OUT_OF_VC;
  if (rc != 0) {
    RXP_TRACE(kTraceVd, kTraceError, "VdOpenChannel: no channel for %s, rc=%u", name, unsigned(rc));
    return rc;
  }
  open->channelMask |= 1u << unsigned(query.number);
  VdWriteHookRecord hookRecord{};
  hookRecord.channel = uint16_t(query.number);
  hookRecord.driverRecord = record;
  hookRecord.hook = hook;
  rc = VdWdSet(record, 10, &hookRecord, sizeof hookRecord);
  if (rc != 0) open->channelMask &= ~(1u << unsigned(query.number));
  if (out) *out = hookRecord;
  return rc;
}

void VdWriteModuleHeader(uint8_t* block, uint16_t byteCount, uint8_t lowVersion, uint8_t highVersion,
                         const char* hostModuleName, uint32_t channelMask) {
  base::storeLe16(block, byteCount);
  block[3] = kVdModuleClass;
  block[4] = lowVersion;
  block[5] = highVersion;
  std::memset(block + 19, 0, 9);
  if (hostModuleName) std::memcpy(block + 19, hostModuleName, strnlen(hostModuleName, 8));
  base::storeLe32(block + 36, channelMask);
  std::memset(block + 40, 0, 8);
}

int32_t VdWriteStaged(const VdWriteHookRecord& hook, const uint8_t* staging, uint16_t& pending) {
  if (!hook.outBufReserve || !hook.appendVdHeader || !hook.outBufAppend || !hook.outBufWrite)
    return CLIENT_STATUS_NO_DATA;
  if (hook.outBufReserve(hook.wdContext, pending) != 0) {
    Thrd_pollDueIn(1);  // no room in the output: the next tick
    return CLIENT_STATUS_NO_DATA;
  }
  if (int32_t rc = hook.appendVdHeader(hook.wdContext, hook.channel, pending); rc != 0) return rc;
  if (int32_t rc = hook.outBufAppend(hook.wdContext, staging, pending); rc != 0) return rc;
  if (int32_t rc = hook.outBufWrite(hook.wdContext); rc != 0) return rc;
  pending = 0;
  return 0;
}
