#include "wd/pd/pd_frame.h"

#include <cstring>

#include "runtime/driver/driver_calls.h"
#include "runtime/driver/status.h"
#include "runtime/log/trace.h"

namespace {

PdInstance* P(void* d) { return static_cast<PdInstance*>(d); }

int32_t pdCancelWrite(PdInstance* pd) {
  pd->flags &= uint8_t(~kPdOpen);
  pd->status = 0;
  PdInformation info{5, nullptr, 0, 0};
  uint16_t size = sizeof info;
  return PdCallLower(pd, kPdProcSetInformation, &info, &size);
}

// Call-up routines handed to the driver below; each reaches the layer above.
int32_t upOutBufAlloc(void* context, OutBuf** out) {
  PdInstance* pd = P(context);
  if (!pd->up.pOutBufAlloc) return CLIENT_ERROR;
  int32_t rc = pd->up.pOutBufAlloc(pd->up.pContext, out);
  if (rc == 0 && out && *out) {
    // Room for this driver's header in front of what the lower driver writes.
    OutBuf* b = *out;
    if (b->pBuffer - b->pMemory >= pd->OutHeader) b->pBuffer -= pd->OutHeader;
    b->MaxByteCount = uint16_t(b->MaxByteCount + pd->OutHeader + pd->OutBufTrailer);
  }
  return rc;
}
void upOutBufError(void* context, OutBuf* b) {
  PdInstance* pd = P(context);
  if (pd->up.pOutBufError) pd->up.pOutBufError(pd->up.pContext, b);
}
void upOutBufFree(void* context, OutBuf* b) {
  PdInstance* pd = P(context);
  if (pd->up.pOutBufFree) pd->up.pOutBufFree(pd->up.pContext, b);
}
int32_t upProcessInput(void* context, const uint8_t* data, uint16_t count) {
  PdInstance* pd = P(context);
  return pd->kind->deviceProcessInput(pd, data, count);
}
int32_t upSetInfo(void* context, uint32_t infoClass, void* data, uint16_t length) {
  PdInstance* pd = P(context);
  AE_TRACE("PD", "OutSetInfo: SetInfoClass %u", unsigned(infoClass));
  return pd->up.pSetInfo ? pd->up.pSetInfo(pd->up.pContext, infoClass, data, length) : 0;
}
int32_t upQueryInfo(void* context, uint32_t infoClass, void* data, uint16_t length) {
  PdInstance* pd = P(context);
  AE_TRACE("PD", "OutQueryInfo: QueryInfoClass %u", unsigned(infoClass));
  return pd->up.pQueryInfo ? pd->up.pQueryInfo(pd->up.pContext, infoClass, data, length) : 0;
}

int32_t pdLoadEntry(void*, void*, void*) { return 0; }  // loading goes through the driver table

int32_t pdUnload(void* d, void* l, void*) {
  PdInstance* pd = P(d);
  auto* link = static_cast<DllLink*>(l);
  if (pd && link) {
    *link = pd->savedLower;
    std::memset(&pd->savedLower, 0, sizeof pd->savedLower);
  }
  return 0;
}

int32_t pdOpen(void* d, void* a, void* s) {
  PdInstance* pd = P(d);
  const PdDriverKind* kind = pd->kind;
  DllLink lower = pd->savedLower;
  std::memset(pd, 0, sizeof *pd);
  pd->kind = kind;
  pd->savedLower = lower;
  uint16_t params[3] = {};
  PdInformation q{17, params, sizeof params, 0};
  uint16_t qsize = sizeof q;
  int32_t rc = PdCallLower(pd, kPdProcQueryInformation, &q, &qsize);
  if (rc != 0) return rc;
  pd->OutBufLength = params[0];
  pd->OutBufCountHost = params[1];
  pd->OutBufCountClient = params[2];
  pd->pdClass = kind->pdClass;
  if (auto* size = static_cast<uint16_t*>(s)) *size = kPdOpenBlockLength;
  if (auto* open = static_cast<PdOpenBlock*>(a)) {
    open->headerSize = kind->outHeader;
    open->trailerSize = kind->outTrailer;
    open->paramSize = 0;
    open->flags = uint16_t(open->flags & ~0x3u);
  }
  if (kind->createState) {
    rc = kind->createState(pd);
    if (rc != 0) return rc;
  }
  pd->OutHeader = kind->outHeader;
  pd->OutBufTrailer = kind->outTrailer;
  pd->flags |= kPdOpen;
  if (kind->readyAtOpen) pd->flags |= kPdReady;
  pd->status = 0;
  return 0;
}

int32_t pdClose(void* d, void*, void*) {
  PdInstance* pd = P(d);
  pdCancelWrite(pd);
  if (pd->kind->freeState) pd->kind->freeState(pd);
  pd->state = nullptr;
  return 0;
}

int32_t pdInfo(void* d, void* a, void* s) {
  PdInstance* pd = P(d);
  auto* req = static_cast<ModuleInfoRequest*>(a);
  uint8_t version = 0;
  if (pd->up.pQueryInfo) {
    int32_t rc = upQueryInfo(pd, 0, &version, 1);
    if (rc != 0) return rc;
  }
  if (auto* size = static_cast<uint16_t*>(s)) *size = sizeof(ModuleInfoRequest);
  if (!req) return CLIENT_ERROR_BUFFER_TOO_SMALL;
  uint16_t need = pd->kind->recordSize;
  if (!req->block || req->length < need) {
    req->length = need;
    return CLIENT_ERROR_BUFFER_TOO_SMALL;
  }
  req->length = need;
  uint8_t* b = req->block;
  b[0] = uint8_t(need);
  b[1] = uint8_t(need >> 8);
  b[3] = 4;
  b[4] = pd->kind->versionLow;
  b[5] = pd->kind->versionHigh;
  if (version != 0) {
    std::memset(b + 19, 0, 9);
    std::memcpy(b + 19, pd->kind->hostModuleName, std::min<size_t>(8, std::strlen(pd->kind->hostModuleName)));
  } else {
    // A host that names no protocol version never gets this driver's transformation.
    pd->passThrough = true;
  }
  b[36] = uint8_t(pd->pdClass);
  return 0;
}

int32_t pdPoll(void* d, void* a, void* s) {
  PdInstance* pd = P(d);
  if (!(pd->flags & kPdOpen)) return pd->status;
  if ((pd->flags & kPdLowerConnected) && (pd->flags & kPdReady) && !(pd->flags & kPdConnectedReported)) {
    pd->flags &= uint8_t(~kPdReady);
    pd->flags |= kPdConnectedReported;
    return CLIENT_STATUS_CONNECTED;
  }
  int32_t rc = PdCallLower(pd, DLLxPOLL, a, s);
  if (rc == CLIENT_STATUS_CONNECTED) {
    pd->flags |= kPdLowerConnected;
    return 0;
  }
  return rc;
}

int32_t pdWrite(void* d, void* a, void* s) {
  PdInstance* pd = P(d);
  if (auto* size = static_cast<uint16_t*>(s)) *size = sizeof(OutBuf*);
  OutBuf* b = a ? *static_cast<OutBuf**>(a) : nullptr;
  if (!b) return PdWriteLower(pd, nullptr);
  if (!(pd->flags & kPdOpen)) {
    PdReturnBuffer(pd, b);
    return pd->status;
  }
  return pd->kind->deviceWrite(pd, b);
}

int32_t pdQuery(void* d, void* a, void* s) {
  PdInstance* pd = P(d);
  if (auto* size = static_cast<uint16_t*>(s)) *size = sizeof(PdInformation);
  uint16_t size = sizeof(PdInformation);
  return PdCallLower(pd, kPdProcQueryInformation, a, &size);
}

int32_t pdSet(void* d, void* a, void* s) {
  PdInstance* pd = P(d);
  auto* info = static_cast<PdInformation*>(a);
  if (auto* size = static_cast<uint16_t*>(s)) *size = sizeof(PdInformation);
  if (!info) return 0;
  PdCallUp mine{};
  PdInformation passed = *info;
  switch (info->InfoClass) {
    case 2: {
      if (info->DataLength != 28 && info->DataLength != sizeof(PdCallUp)) return kPdBadCallUpLength;
      auto* up = static_cast<PdCallUp*>(info->pData);
      if (!up || !up->pContext) {
        pd->up = PdCallUp{};
        break;
      }
      pd->up = *up;
      mine = PdCallUp{pd, upOutBufAlloc, upOutBufError, upOutBufFree, upProcessInput, upSetInfo, upQueryInfo};
      passed.pData = &mine;
      break;
    }
    case 5:
      pdCancelWrite(pd);
      return 0;
    case 18:
      if (info->pData && info->DataLength >= 9 && static_cast<const uint8_t*>(info->pData)[8] == pd->pdClass)
        pd->flags |= kPdHostInitialised;
      break;
    case 19:
      pd->flags = uint8_t((pd->flags & (kPdOpen | kPdHostDetected | 0x80)) | kPdReady);
      break;
    case 20:
      pd->flags |= kPdHostDetected;
      break;
    case 22:
      if (pd->flags & kPdHostInitialised) pd->flags |= kPdEnabled;
      break;
    case 27:
      pd->OutBufLength = 530;
      break;
    default:
      break;
  }
  if (pd->kind->setInformation) pd->kind->setInformation(pd, info);
  uint16_t size = sizeof(PdInformation);
  return PdCallLower(pd, kPdProcSetInformation, &passed, &size);
}

DllProc gPdProcedures[9] = {pdLoadEntry, pdUnload, pdOpen, pdClose, pdInfo, pdPoll, pdWrite, pdQuery, pdSet};

}  // namespace

int32_t PdFrameLoad(DllLink* link, PdInstance* instance, const PdDriverKind* kind) {
  if (!link || !link->pData) return kPdNoLowerDriver;
  std::memset(instance, 0, sizeof *instance);
  instance->kind = kind;
  instance->savedLower = *link;
  link->ProcCount = 9;
  link->pProcedures = gPdProcedures;
  link->pData = instance;
  return 0;
}

int32_t PdCallLower(PdInstance* pd, uint16_t proc, void* arg1, void* arg2) {
  DllLink& l = pd->savedLower;
  if (!l.pProcedures || proc >= l.ProcCount || !l.pProcedures[proc]) return CLIENT_ERROR_NO_PROCEDURE;
  return l.pProcedures[proc](l.pData, arg1, arg2);
}

int32_t PdWriteLower(PdInstance* pd, OutBuf* buffer) {
  OutBuf* b = buffer;
  uint16_t size = sizeof(OutBuf*);
  return PdCallLower(pd, kPdProcWrite, &b, &size);
}

void PdReturnBuffer(PdInstance* pd, OutBuf* buffer) {
  if (buffer && pd->up.pOutBufError) pd->up.pOutBufError(pd->up.pContext, buffer);
}

int32_t PdInputUp(PdInstance* pd, const uint8_t* data, uint16_t count) {
  return pd->up.pProcessInput ? pd->up.pProcessInput(pd->up.pContext, data, count) : 0;
}
