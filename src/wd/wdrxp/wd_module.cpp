// The winstation driver's module frame: load, open, close, its own init
// response record and the numbering of virtual channels.

#include <strings.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "base/bytes.h"
#include "runtime/driver/driver_calls.h"
#include "runtime/driver/engine_calls.h"
#include "runtime/driver/status.h"
#include "runtime/log/trace.h"
#include "runtime/time.h"
#include "wd/wdrxp/wd.h"

namespace {

WdData gWd;
RxpEmulState gEmul;
WdOutput gOut;

struct ReservedName {
  const char* name;
  uint16_t number;
};
const ReservedName kReserved[] = {{"ORVSCRN", 0}, {"ORVLPT1", 1}, {"ORVLPT2", 2},  {"ORVRES3", 3},  {"ORVCPM ", 4},
                                  {"ORVCOM1", 5}, {"ORVCOM2", 6}, {"ORVRES4", 7},  {"ORVCCM ", 8},  {"ORVTW  ", 9},
                                  {"ORVCDM ", 10}, {"ORVPASS", 11}, {"OEMOEM ", 14}, {"OEMOEM2", 16}, {"ORVCLIP", 17},
                                  {"", 0}};

WdData* W(void* d) { return static_cast<WdData*>(d); }

int32_t wdLoadEntry(void*, void* link, void*) { return WdLoad(static_cast<DllLink*>(link), nullptr); }
int32_t wdUnloadEntry(void*, void* l, void*) {
  if (auto* link = static_cast<DllLink*>(l)) {
    link->ProcCount = 0;
    link->pProcedures = nullptr;
    link->pData = nullptr;
  }
  return 0;
}
int32_t wdOpenEntry(void* d, void* a, void* s) {
  return WdOpen(W(d), static_cast<WdOpenBlock*>(a), static_cast<uint16_t*>(s));
}
int32_t wdCloseEntry(void* d, void*, void*) { return WdClose(W(d)); }
int32_t wdInfoEntry(void* d, void* a, void* s) {
  return EmulInfo(W(d), static_cast<ModuleInfoRequest*>(a), static_cast<uint16_t*>(s));
}
int32_t wdPollEntry(void* d, void* a, void* s) { return WdPoll(W(d), static_cast<uint32_t*>(a), s); }
int32_t wdQueryEntry(void* d, void* a, void* s) {
  return WdQueryInformation(W(d), static_cast<WdInformation*>(a), static_cast<uint16_t*>(s));
}
int32_t wdSetEntry(void* d, void* a, void* s) {
  return WdSetInformation(W(d), static_cast<WdInformation*>(a), static_cast<uint16_t*>(s));
}

DllProc gWdProcedures[8] = {wdLoadEntry, wdUnloadEntry, wdOpenEntry, wdCloseEntry,
                            wdInfoEntry, wdPollEntry,   wdQueryEntry, wdSetEntry};

// The call-up record's set and query routines at the top of the chain.
int32_t topSetInfo(void* d, uint32_t infoClass, void*, uint16_t) {
  if (infoClass == 0) W(d)->flags |= WDF_CONNECTED;
  return 0;
}
int32_t topQueryInfo(void* d, uint32_t infoClass, void* data, uint16_t length) {
  if (infoClass == 0 && data && length) *static_cast<uint8_t*>(data) = W(d)->protocolVersion;
  return 0;
}


void freeAll(WdData* wd) {
  std::free(wd->inputBuffer);
  wd->inputBuffer = nullptr;
  if (wd->out) {
    OutBufPoolFree(wd);
    WdBufferClose(wd);
  }
  std::free(wd->assigned);
  wd->assigned = nullptr;
  wd->assignedCount = 0;
  FreeCapabilityList(&wd->hostCaps);
  FreeCapabilityList(&wd->ownCaps);
  WdTimingClose(wd);  // packet timing, channel monitor, mouse
  WdInfoClose(wd);
  if (wd->emul) {
    wd->emul->modules.clear();
    wd->emul->kbdQueue.clear();
  }
}

// A time-out setting in milliseconds (0: no limit). A value that is no
// whole number of them, or is out of range, takes the default, and says so.
uint32_t limitSetting(const char* key, uint32_t fallback) {
  char text[256] = {0};
  if (Eng_calls().getProfileString("Server", key, "", text, sizeof text) == 0) return fallback;
  const char* p = text;
  while (*p == ' ' || *p == '\t') ++p;
  uint64_t value = 0;
  bool ok = *p >= '0' && *p <= '9';
  for (; ok && *p >= '0' && *p <= '9'; ++p) {
    value = value * 10 + uint64_t(*p - '0');
    ok = value <= kWdMaxLimitMs;
  }
  while (ok && (*p == ' ' || *p == '\t' || *p == '\r')) ++p;
  if (ok && *p == '\0') return uint32_t(value);
  NCS_reportStep(std::string(key) + " \"" + text + "\" is not a number of milliseconds from 0 to " +
                 std::to_string(kWdMaxLimitMs) + ": " + std::to_string(fallback) + " is used");
  return fallback;
}

}  // namespace

WdData* Wd_instance() { return &gWd; }

namespace {
std::atomic<const WdPluginChannelHooks*> gPluginHooks{nullptr};
}
void Wd_setPluginChannelHooks(const WdPluginChannelHooks* hooks) { gPluginHooks = hooks; }
const WdPluginChannelHooks* Wd_pluginChannelHooks() { return gPluginHooks.load(); }

int32_t WdLoad(DllLink* link, void*) {
  if (!link) return CLIENT_ERROR_NULL_MEM_POINTER;
  link->ProcCount = 8;
  link->pProcedures = gWdProcedures;
  link->pData = &gWd;
  gWd.link = link;
  gWd.assigned = nullptr;  // forgotten, not freed: a new load starts afresh
  gWd.assignedCount = 0;
  return 0;
}

void WdStatus(WdData* wd, int32_t code) {
  if (wd->statusProc) wd->statusProc(wd->statusContext, code);
}

int32_t WdCallPd(WdData* wd, uint16_t proc, void* params, uint16_t* length) {
  DllLink* l = wd->lower;
  if (!l || !l->pProcedures || proc >= l->ProcCount || !l->pProcedures[proc]) return CLIENT_ERROR_NO_PROCEDURE;
  return l->pProcedures[proc](l->pData, params, length);
}

int32_t WdChainQuery(WdData* wd, uint32_t infoClass, void* data, uint16_t length) {
  PdInformation info{infoClass, data, length, 0};
  uint16_t size = sizeof info;
  return WdCallPd(wd, kPdProcQueryInformation, &info, &size);
}

int32_t WdChainSet(WdData* wd, uint32_t infoClass, void* data, uint16_t length) {
  PdInformation info{infoClass, data, length, 0};
  uint16_t size = sizeof info;
  return WdCallPd(wd, kPdProcSetInformation, &info, &size);
}

int32_t WdCallVd(WdData* wd, uint16_t channel, uint16_t proc, void* params, uint16_t* length) {
  if (channel >= kWdChannels || !wd->emul || !wd->emul->vdLinks) return CLIENT_ERROR_VD_NOT_FOUND;
  DllLink* l = wd->emul->vdLinks[channel];
  if (!l || !l->pProcedures || proc >= l->ProcCount || !l->pProcedures[proc]) return CLIENT_ERROR_VD_NOT_FOUND;
  return l->pProcedures[proc](l->pData, params, length);
}

int32_t WdOpen(WdData* wd, WdOpenBlock* open, uint16_t* length) {
  DllLink* link = wd->link;
  freeAll(wd);
  std::memset(static_cast<void*>(wd), 0, sizeof *wd);
  wd->link = link;
  Wd_clearHostStreamCorrupt();
  if (!open) return CLIENT_ERROR_NULL_MEM_POINTER;
  wd->lower = open->protocolStack;
  wd->engineConfig = open->engine;
  wd->config[0] = open->headerSize;
  wd->config[1] = open->trailerSize;
  wd->config[2] = open->paramSize;
  wd->flags = WDF_KEYBOARD | WDF_MOUSE;
  if (open->flags & 0x1) wd->flags |= 0x0008;
  if (open->flags & 0x2) wd->flags |= 0x0010;
  if (open->flags & 0x4) wd->flags |= 0x0200;
  wd->statusContext = open->engine;
  wd->statusProc = open->statusProc;

  wd->XmsReserve = uint32_t(Eng_calls().getProfileLong("RXP 3.0", "XmsReserve", 0));
  wd->LowMemReserve = uint32_t(Eng_calls().getProfileLong("RXP 3.0", "LowMemReserve", 51200));
  wd->BufferLength = uint16_t(Eng_calls().getProfileInt("RXP 3.0", "BufferLength", 2048));
  if (wd->BufferLength == 0) wd->BufferLength = 2048;
  wd->negotiationLimitMs = limitSetting("HostNegotiationTimeout", kWdDefaultNegotiationMs);
  wd->silenceLimitMs = limitSetting("HostSilenceTimeout", kWdDefaultSilenceMs);
  AE_TRACE("WD", "WdOpen: XmsReserve %u, LowMemReserve %u", unsigned(wd->XmsReserve), unsigned(wd->LowMemReserve));

  uint16_t params[3] = {};
  int32_t rc = WdChainQuery(wd, 17, params, sizeof params);
  if (rc != 0) return rc;
  wd->outBufLength = params[0];
  wd->outBufCountHost = params[1];
  wd->outBufCountClient = params[2];

  gOut = WdOutput{};
  wd->out = &gOut;
  gOut.outHeader = open->headerSize;
  gOut.outTrailer = open->trailerSize;
  gOut.outParam = open->paramSize;
  gOut.fOutBufFrame = open->flags & 0x1;
  gOut.fOutBufCopy = open->flags & 0x2;
  gOut.countHost = wd->outBufCountHost;
  rc = OutBufPoolAlloc(wd, wd->outBufCountClient, wd->outBufLength);
  if (rc != 0) {
    wd->out = nullptr;
    return rc;
  }

  gEmul = RxpEmulState{};
  wd->emul = &gEmul;
  if (length) *length = kWdOpenBlockLength;
  open->maxVirtualChannels = kWdChannels;
  gEmul.seamlessChannel = gEmul.textEchoChannel = 0xFFFF;
  if (Eng_calls().getProfileBool("RIVorovu", "ConnectTTY", 0)) gEmul.state |= EMS_CONNECT_TTY;
  gEmul.connectTtyDelay = uint32_t(Eng_calls().getProfileLong("WinStationDriver", "ConnectTTYDelay", 1000));
  gEmul.keyboardTimer = uint16_t(Eng_calls().getProfileInt("RIVorovu", "KeyboardTimer", 0));
  gEmul.state |= 0x1 | 0x40000;
  gEmul.state &= ~0x80000u;
  gEmul.clientId = Eng_calls().clientId();
  gEmul.keyboardMode = 1;
  WdInfoOpen(wd);

  wd->inputBuffer = static_cast<uint8_t*>(std::malloc(wd->BufferLength));
  if (!wd->inputBuffer) {
    OutBufPoolFree(wd);
    wd->out = nullptr;
    return CLIENT_ERROR_NO_MEMORY;
  }
  wd->callbacks = PdCallUp{wd, &OutBufAlloc, &OutBufFree, &OutBufFree, &EmulProcessInput, &topSetInfo, &topQueryInfo};
  WdChainSet(wd, 2, &wd->callbacks, sizeof wd->callbacks);

  uint16_t bufferLength2 = uint16_t(Eng_calls().getProfileInt("RXP 3.0", "BufferLength2", 5000));
  rc = WdBufferOpen(wd, bufferLength2, wd->outBufLength);
  if (rc != 0) {
    freeAll(wd);
    wd->out = nullptr;
    return rc;
  }
  wd->hostCaps = wd->ownCaps = nullptr;
  WdTimingOpen(wd);  // packet timing, channel monitor, mouse
  return 0;
}

int32_t WdClose(WdData* wd) {
  AE_TRACE("WD", "WdClose: Entry.");
  // Plug-in channels end with the session: nothing of it is left to send.
  if (const WdPluginChannelHooks* plugins = Wd_pluginChannelHooks(); plugins && plugins->sessionEnded)
    plugins->sessionEnded();
  if (wd->lower) {
    WdChainSet(wd, 5, nullptr, 0);
    PdCallUp none{};
    WdChainSet(wd, 2, &none, sizeof none);
  }
  freeAll(wd);
  wd->out = nullptr;
  wd->emul = nullptr;
  wd->lower = nullptr;
  return 0;
}

int32_t EmulInfo(WdData* wd, ModuleInfoRequest* request, uint16_t* length) {
  if (length) *length = sizeof(ModuleInfoRequest);
  if (!request) return CLIENT_ERROR_BUFFER_TOO_SMALL;
  WdTakeLinkOverheads(wd);
  uint16_t caps = 0;
  std::vector<uint8_t> capWire;
  if (wd->protocolVersion >= 7) {
    if (!wd->ownCaps && ConstructWdCapabilities(wd) != 0) return CLIENT_ERROR_NO_MEMORY;
    capWire.resize(4 + wd->ownCaps->blocks.size());
    caps = CapabilityListToSend(wd->ownCaps, capWire.data(), 255, 0);
  }
  uint16_t channels = wd->assignedCount;
  uint32_t size = 88u + 10u * channels + caps;
  uint16_t given = request->length;
  request->length = uint16_t(size);
  if (!request->block || given < size) return CLIENT_ERROR_BUFFER_TOO_SMALL;
  uint8_t* b = request->block;
  std::memset(b + 3, 0, size - 3);
  base::storeLe16(b, uint16_t(size));
  b[3] = 2;
  b[4] = 1;
  b[5] = 9;
  std::memcpy(b + 19, "WDRXP", 6);
  RxpEmulState* e = wd->emul;
  base::storeLe32(b + 36, e ? e->clientId : 0);
  std::time_t t = std::time(nullptr);
  std::tm lt{};
  localtime_r(&t, &lt);
  b[40] = uint8_t(lt.tm_mday);
  b[41] = uint8_t(lt.tm_mon + 1);
  base::storeLe16(b + 42, uint16_t(lt.tm_year + 1900));
  b[44] = uint8_t(lt.tm_hour);
  b[45] = uint8_t(lt.tm_min);
  b[46] = uint8_t(lt.tm_sec);
  uint32_t flags = 0;
  if (e && e->vdLinks && e->vdLinks[9]) flags |= 0x1;
  if (e && (e->state & 0x1)) flags |= 0x2;
  if (e && (e->state & 0x40000)) flags |= 0x4;
  if (e && (e->state & 0x80000)) flags |= 0x8;
  base::storeLe32(b + 48, flags);
  base::storeLe16(b + 56, wd->BufferLength);
  base::storeLe16(b + 58, wd->outBufCountHost);
  base::storeLe16(b + 60, wd->outBufCountClient);
  base::storeLe16(b + 62, 0xFFFF);
  base::storeLe16(b + 64, 0xFFFF);
  base::storeLe16(b + 66, wd->productId);
  base::storeLe16(b + 72, channels);
  base::storeLe16(b + 74, channels ? 88 : 0);
  b[76] = wd->powerClientToHost;
  b[77] = wd->powerHostToClient;
  base::storeLe16(b + 80, wd->compressVersion);
  base::storeLe16(b + 82, caps);
  base::storeLe16(b + 84, wd->protocolVersion >= 7 ? uint16_t(88 + 10 * channels) : 0);
  for (uint16_t i = 0; i < channels; ++i) {
    std::memcpy(b + 88 + 10 * i, wd->assigned[i].name, 8);
    base::storeLe16(b + 88 + 10 * i + 8, wd->assigned[i].number);
  }
  if (caps) std::memcpy(b + 88 + 10 * channels, capWire.data(), caps);
  return 0;
}

namespace {

bool ensureAssigned(WdData* wd) {
  if (!wd->assigned) wd->assigned = static_cast<WdChannelEntry*>(std::calloc(kWdChannels, sizeof(WdChannelEntry)));
  return wd->assigned != nullptr;
}

void appendAssigned(WdData* wd, const char* name, uint16_t number) {
  if (wd->assignedCount >= kWdChannels) return;
  WdChannelEntry& e = wd->assigned[wd->assignedCount++];
  std::memset(e.name, 0, sizeof e.name);
  std::memcpy(e.name, name, strnlen(name, 7));
  e.number = number;
}

}  // namespace

int ReservedVirtualChannel(WdData* wd, const char* name, int16_t* number) {
  *number = -1;
  for (const ReservedName* r = kReserved; r->name[0]; ++r) {
    if (strcasecmp(r->name, name) != 0) continue;
    *number = int16_t(r->number);
    if (ensureAssigned(wd)) appendAssigned(wd, name, r->number);
    return 1;
  }
  return 0;
}

int AssignVirtualChannel(WdData* wd, const char* name, int16_t* number) {
  *number = -1;
  if (std::strlen(name) > 7 || !ensureAssigned(wd) || wd->assignedCount >= kWdChannels) return 0;
  for (uint16_t n = 0; n < kWdChannels; ++n) {
    bool taken = false;
    for (const ReservedName* r = kReserved; r->name[0] && !taken; ++r) taken = r->number == n;
    for (uint16_t i = 0; i < wd->assignedCount && !taken; ++i) taken = wd->assigned[i].number == n;
    if (taken) continue;
    appendAssigned(wd, name, n);
    *number = int16_t(n);
    return 1;
  }
  return 0;
}

// The information classes: wd_info.cpp.
