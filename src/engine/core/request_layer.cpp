#include "engine/core/request_layer.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>

#include "engine/core/engine_object.h"
#include "engine/core/message_loop.h"
#include "engine/core/status.h"
#include "runtime/driver/driver_calls.h"
#include "runtime/log/trace.h"
#include "runtime/driver/engine_calls.h"

namespace {

constexpr int kResult = 0x10000;
constexpr int kEntry = 0x20000;
constexpr int kPing = 0x80000;

std::atomic<bool> gAddressesSent{false};
// The script driver and the last error it left.
DllLink gSdLink{};
WdLastErrorRecord gKeptError{};
bool gKeptErrorValid = false;
std::atomic<bool> gDisplayChangeAllowed{false};

RXPEngState& E() { return Eng_state(); }

uint16_t vcBytes() { return uint16_t(sizeof(DllLink*) * E().vdCount); }

int32_t callWd(uint16_t proc, uint32_t infoClass, void* buffer, uint16_t length, uint16_t* returned = nullptr) {
  WdInformation block{infoClass, buffer, length, 0};
  uint16_t size = kWdInfoBlockLength;
  int32_t rc = ModuleCall(&E().wdLink, proc, &block, &size);
  if (returned) *returned = block.returnedLength;
  return rc;
}

// The common request: WD loaded, one call, trace the result unchanged.
int32_t wdRequest(const char* name, uint16_t proc, uint32_t infoClass, void* buffer, uint16_t length) {
  if (!Eng_hasFlag(ENG_FLAG_WD_LOADED)) {
    RXP_TRACE(kTraceEngine, kTraceError, "WENG: %s: Error wd not loaded", name);
    return CLIENT_ERROR_WD_NOT_LOADED;
  }
  int32_t rc = callWd(proc, infoClass, buffer, length);
  if (rc != 0)
    RXP_TRACE(kTraceEngine, kTraceError, "WENG: %s: Error (%d) from %s class %u", name, int(rc),
              proc == kWdQueryInformation ? "WdQueryInfo" : "WdSetInfo", unsigned(infoClass));
  RXP_TRACE(kTraceEngine, kResult, "WENG: %s: rc(%d)", name, int(rc));
  return rc;
}

int32_t wdQuery(const char* name, uint32_t c, void* b, uint16_t l) { return wdRequest(name, kWdQueryInformation, c, b, l); }
int32_t wdSet(const char* name, uint32_t c, void* b, uint16_t l) { return wdRequest(name, kWdSetInformation, c, b, l); }

int32_t wdConnectedRequest(const char* name, uint16_t proc, uint32_t c, void* b, uint16_t l) {
  if (!Eng_hasFlag(ENG_FLAG_WD_LOADED)) return wdRequest(name, proc, c, b, l);
  if (!Eng_hasFlag(ENG_FLAG_CONNECTED)) {
    RXP_TRACE(kTraceEngine, kTraceError, "WENG: %s: ERROR - not connected", name);
    return CLIENT_ERROR_NOT_CONNECTED;
  }
  return wdRequest(name, proc, c, b, l);
}

int32_t vdRequest(const char* name, uint16_t proc, uint32_t infoClass, void* buffer, uint32_t length) {
  if (!Eng_hasFlag(ENG_FLAG_VD_LOADED)) {
    RXP_TRACE(kTraceEngine, kTraceError, "WENG: %s: Error vd not loaded", name);
    return CLIENT_ERROR_VD_NOT_LOADED;
  }
  if (!E().vdLinks || E().vdCount <= kTenvexChannel || !E().vdLinks[kTenvexChannel])
    return CLIENT_ERROR_VD_NOT_FOUND;
  VdInformation block{infoClass, buffer, length, 0};
  uint16_t size = proc == kWdQueryInformation ? kVdQueryBlockLength : kVdSetBlockLength;
  int32_t rc = ModuleCall(E().vdLinks[kTenvexChannel], proc, &block, &size);
  if (rc != 0)
    RXP_TRACE(kTraceEngine, kTraceError, "WENG: %s: Error (%d) from %s class %u", name, int(rc),
              proc == kWdQueryInformation ? "VdQueryInfo" : "VdSetInfo", unsigned(infoClass));
  RXP_TRACE(kTraceEngine, kResult, "WENG: %s: rc(%d)", name, int(rc));
  return rc;
}

// Keystrokes are never traced: only the count and repeat are recorded.
int32_t inputRequest(const char* name, uint32_t infoClass, const void* codes, uint16_t count, uint16_t repeat) {
  RXP_TRACE(kTraceEngine, kEntry, "WENG: %s: count(%d) repeat(%d)", name, int(count), int(repeat));
  if (!Eng_hasFlag(ENG_FLAG_WD_LOADED) || !Eng_hasFlag(ENG_FLAG_CONNECTED)) return 0;
  WdKeyRecord record{count, codes, repeat};
  return callWd(kWdSetInformation, infoClass, &record, kWdInfoBlockLength);
}

}  // namespace

void Eng_clearAddressesSent() { gAddressesSent = false; }
void Eng_setDisplayChangeAllowed(bool allowed) { gDisplayChangeAllowed = allowed; }

int32_t EngWdQueryInformation(WdInformation* block, uint16_t* size) {
  if (!Eng_hasFlag(ENG_FLAG_WD_LOADED)) return CLIENT_ERROR_WD_NOT_LOADED;
  return ModuleCall(&E().wdLink, kWdQueryInformation, block, size);
}

int32_t wdSetProductID(void* b, uint16_t l) { return wdSet("wdSetProductID", 28, b, l); }
int32_t wdGetSeamlessInfo(void* b, uint16_t l) { return wdQuery("wdGetSeamlessInfo", 53, b, l); }
int32_t wdSetRedraw(const WdRedrawRegion* region) {
  return wdSet("wdSetRedraw", 22, const_cast<WdRedrawRegion*>(region), uint16_t(sizeof *region));
}
int32_t wdSetInfoPassthru(uint32_t c) {
  RXP_TRACE(kTraceEngine, kResult, "WENG: wdSetInfoPassthru: Wd set info class %d", int(c));
  return wdSet("wdSetInfoPassthru", c, nullptr, 0);
}

int32_t wdSetFocus() {
  if (!Eng_hasFlag(ENG_FLAG_WD_LOADED)) return wdSet("wdSetFocus", 6, nullptr, 0);
  if (Eng_hasFlag(ENG_FLAG_FOCUSED)) {
    RXP_TRACE(kTraceEngine, kResult, "WENG: wdSetFocus: WARNING - already has focus");
    return 0;
  }
  int32_t rc = wdSet("wdSetFocus", 6, nullptr, 0);
  RXP_TRACE(kTraceEngine, kResult, "WENG: wdSetFocus: Setting WdFocus rc(%d)", int(rc));
  if (rc == 0) Eng_setFlag(ENG_FLAG_FOCUSED);
  return rc;
}

int32_t wdKillFocus() {
  if (!Eng_hasFlag(ENG_FLAG_WD_LOADED)) return wdSet("wdKillFocus", 5, nullptr, 0);
  if (!Eng_hasFlag(ENG_FLAG_FOCUSED)) {
    RXP_TRACE(kTraceEngine, kResult, "WENG: wdKillFocus: WARNING - doesn't have focus");
    return 0;
  }
  int32_t rc = wdSet("wdKillFocus", 5, nullptr, 0);
  RXP_TRACE(kTraceEngine, kResult, "WENG: wdKillFocus: Killing WdFocus rc(%d)", int(rc));
  if (rc == 0) Eng_clearFlag(ENG_FLAG_FOCUSED);
  return rc;
}

int32_t wdWindowSwitch() { return wdSet("wdWindowSwitch", 36, nullptr, 0); }
int32_t wdInactivate() {
  if (!Eng_hasFlag(ENG_FLAG_WD_LOADED)) return 0;
  return wdSet("wdInactivate", 27, nullptr, 0);
}

int32_t wdVdAddress() {
  if (!Eng_hasFlag(ENG_FLAG_WD_LOADED)) return wdSet("wdVdAddress", 9, nullptr, 0);
  if (gAddressesSent) return 0;
  int32_t rc = wdSet("wdVdAddress", 9, E().vdLinks, vcBytes());
  if (rc == 0) gAddressesSent = true;
  return rc;
}

int32_t wdInitWindow(void* window) {
  if (Eng_hasFlag(ENG_FLAG_WINDOW_INIT)) {
    RXP_TRACE(kTraceEngine, kTraceError, "WENG: wdInitWindow: Error already initialized");
    return CLIENT_ERROR_ALREADY_CONNECTED;
  }
  int32_t rc = wdSet("wdInitWindow", 20, &window, sizeof(void*));
  if (rc == 0) Eng_setFlag(ENG_FLAG_WINDOW_INIT);
  return rc;
}

int32_t wdDestroyWindow(void* window) {
  if (!Eng_hasFlag(ENG_FLAG_WINDOW_INIT)) {
    RXP_TRACE(kTraceEngine, kTraceError, "WENG: wdDestroyWindow: Error window not initialized");
    return CLIENT_ERROR_NOT_CONNECTED;
  }
  int32_t rc = wdSet("wdDestroyWindow", 21, &window, sizeof(void*));
  if (rc == 0) Eng_clearFlag(ENG_FLAG_WINDOW_INIT);
  return rc;
}

int32_t wdConnect(void* window) {
  if (!Eng_hasFlag(ENG_FLAG_WD_LOADED)) {
    RXP_TRACE(kTraceEngine, kTraceError, "WENG: wdConnect: ERROR - wd not loaded");
    return CLIENT_ERROR_WD_NOT_LOADED;
  }
  if (Eng_hasFlag(ENG_FLAG_CONNECTED)) {
    RXP_TRACE(kTraceEngine, kTraceError, "WENG: wdConnect: ERROR - already connected");
    return CLIENT_ERROR_ALREADY_CONNECTED;
  }
  if (int32_t rc = wdInitWindow(window)) return rc;
  RXP_TRACE(kTraceEngine, kTraceError, "Call WdSetInformation:WdConnect to start connecting.");
  // The flag is set while the driver connects: it may report statuses then.
  Eng_setFlag(ENG_FLAG_CONNECTED);
  int32_t rc = callWd(kWdSetInformation, 3, nullptr, vcBytes());
  if (rc != 0) {
    Eng_clearFlag(ENG_FLAG_CONNECTED);
    RXP_TRACE(kTraceEngine, kTraceError, "WENG: wdConnect: Error (%d) from WdSetInfo-WdConnect", int(rc));
  }
  RXP_TRACE(kTraceEngine, kResult, "WENG: wdConnect: rc(%d)", int(rc));
  return rc;
}

int32_t wdDisconnect() {
  AE_TRACE("RXP_ENG", "wdDisconnect: Entry.");
  if (!Eng_hasFlag(ENG_FLAG_WD_LOADED)) {
    AE_TRACE("RXP_ENG", "wdDisconnect: ERROR: WD not loaded.");
    RXP_TRACE(kTraceEngine, kTraceError, "WENG: wdDisconnect: ERROR - wd not loaded");
    return CLIENT_ERROR_WD_NOT_LOADED;
  }
  if (!Eng_hasFlag(ENG_FLAG_CONNECTED)) {
    AE_TRACE("RXP_ENG", "wdDisconnect: ERROR: Not connected.");
    RXP_TRACE(kTraceEngine, kTraceError, "WENG: wdDisconnect: ERROR - not connected");
    return CLIENT_ERROR_NOT_CONNECTED;
  }
  wdKillFocus();
  int32_t rc = callWd(kWdSetInformation, 4, nullptr, vcBytes());
  if (rc == 0) {
    Eng_clearFlag(ENG_FLAG_CONNECTED);
  } else {
    AE_TRACE("RXP_ENG", "wdDisconnect: ERROR: From WdSetInformation: %d.", int(rc));
    RXP_TRACE(kTraceEngine, kTraceError, "WENG: wdDisconnect: Error (%d) from WdSetInfo-WdDisconnect", int(rc));
  }
  RXP_TRACE(kTraceEngine, kResult, "WENG: wdDisconnect: rc(%d)", int(rc));
  return rc;
}

int32_t wdCharCode(const void* c, uint16_t n, uint16_t r) { return inputRequest("wdCharCode", 17, c, n, r); }
int32_t wdScanCode(const void* c, uint16_t n, uint16_t r) { return inputRequest("wdScanCode", 18, c, n, r); }
int32_t wdUnicodeCode(const void* c, uint16_t n, uint16_t r) { return inputRequest("wdUnicodeCode", 37, c, n, r); }
int32_t wdMouseData(const void* records, uint16_t count) {
  RXP_TRACE(kTraceEngine, kEntry, "WENG: wdMouseData: count(%d)", int(count));
  if (!Eng_hasFlag(ENG_FLAG_WD_LOADED) || !Eng_hasFlag(ENG_FLAG_CONNECTED)) return 0;
  WdMouseRecord record{count, records};
  return callWd(kWdSetInformation, 19, &record, 8);
}

int32_t wdAddReadHook(void* hook) { return wdSet("wdAddReadHook", 11, hook, sizeof(void*)); }
int32_t wdRemoveReadHook() { return wdSet("wdRemoveReadHook", 12, nullptr, 0); }

int32_t wdLastError(EngLastError* out, uint32_t) {
  if (!Eng_hasFlag(ENG_FLAG_WD_LOADED)) return CLIENT_ERROR_WD_NOT_LOADED;
  if (!out) return CLIENT_ERROR_NULL_MEM_POINTER;
  WdLastErrorRecord rec{};
  if (gKeptErrorValid) {
    // The script driver's error is reported once.
    rec = gKeptError;
    gKeptErrorValid = false;
  } else {
    WdInformation block{2, &rec, uint16_t(sizeof rec), 0};
    uint16_t size = kWdInfoBlockLength;
    int32_t rc = EngWdQueryInformation(&block, &size);
    if (rc != 0) {
      RXP_TRACE(kTraceEngine, kTraceError, "WENG: wdLastError: Error (%d) from WdQueryInfo-WdLastError", int(rc));
      return rc;
    }
  }
  std::memset(out, 0, sizeof *out);
  std::memcpy(out->driverName, rec.driverName, 12);
  out->errorCode = rec.errorCode;
  std::memcpy(out->message, rec.message, 255);
  return 0;
}

int32_t vdTenvexCache(void* b, uint32_t l) { return vdRequest("vdTenvexCache", kWdQueryInformation, 4, b, l); }
int32_t vdGetDisplayCaps(void* r) { return vdRequest("vdGetDisplayCaps", kWdQueryInformation, 31, r, 56); }
int32_t vdSetDisplayCaps(void* r) {
  if (Eng_hasFlag(ENG_FLAG_VD_LOADED) && !gDisplayChangeAllowed) return CLIENT_ERROR_UNSUPPORTED;
  return vdRequest("vdSetDisplayCaps", kWdSetInformation, 31, r, 56);
}
int32_t SetTWMonitorLayout(void* b, uint32_t l) { return vdRequest("SetTWMonitorLayout", kWdSetInformation, 32, b, l); }

int32_t wdGetIOStatus(void* record, uint16_t length) {
  if (record && length >= 4) {
    std::memset(record, 0, length);
    uint32_t v = 28;
    std::memcpy(record, &v, 4);
  }
  return wdQuery("wdGetIOStatus", 32, record, length);
}
int32_t wdPnLogoff() { return wdConnectedRequest("wdPnLogoff", kWdSetInformation, 38, nullptr, 0); }
int32_t wdHostVersionInit(void* b, uint16_t l) { return wdQuery("wdHostVersionInit", 24, b, l); }
int32_t wdGetDesktopInfo(void* b, uint16_t l) { return wdQuery("wdGetDesktopInfo", 41, b, l); }
int32_t wdFullScreenMode(uint32_t* out) { return wdConnectedRequest("wdFullScreenMode", kWdQueryInformation, 51, out, 4); }
int32_t wdFullScreenPaint() { return wdConnectedRequest("wdFullScreenPaint", kWdSetInformation, 52, nullptr, 0); }
int32_t wdGetTerminateInfo(uint32_t* out) {
  return wdConnectedRequest("wdGetTerminateInfo", kWdQueryInformation, 29, out, 4);
}
int32_t wdSetInfo42(void* b, uint16_t l) { return wdSet("wdSetInfo42", 42, b, l); }
int32_t wdSetInfo63(void* b, uint16_t l) { return wdSet("wdSetInfo63", 63, b, l); }

int32_t vdInfo(VdInfoRecord* record, int set) {
  if (!record) return CLIENT_ERROR_NULL_MEM_POINTER;
  if (record->channel == kWdChannel) {
    WdInformation block{record->infoClass, record->data, uint16_t(record->length), 0};
    uint16_t size = kWdInfoBlockLength;
    if (set) {
      if (!Eng_hasFlag(ENG_FLAG_WD_LOADED)) return CLIENT_ERROR_WD_NOT_LOADED;
      return ModuleCall(&E().wdLink, kWdSetInformation, &block, &size);
    }
    block.returnedLength = block.length;
    return EngWdQueryInformation(&block, &size);
  }
  uint32_t ch = record->channel;
  if (!E().vdLinks || ch >= E().vdCount || !E().vdLinks[ch]) {
    RXP_TRACE(kTraceEngine, kTraceError, "YVEngx.Exe  vdInfo: VD channel (%u) not found", unsigned(ch));
    return CLIENT_ERROR_VD_NOT_FOUND;
  }
  DllLink* link = E().vdLinks[ch];
  uint16_t proc = set ? kWdSetInformation : kWdQueryInformation;
  if (proc >= link->ProcCount) {
    RXP_TRACE(kTraceEngine, kTraceError, "YVEngx.Exe  vdInfo: Procedure not found in VD (channel %u)", unsigned(ch));
    return CLIENT_ERROR_NO_PROCEDURE;
  }
  if (!link->pProcedures || !link->pProcedures[proc]) {
    RXP_TRACE(kTraceEngine, kTraceError, "YVEngx.Exe  vdInfo: Procedure not found in VD (channel %u)", unsigned(ch));
    return CLIENT_ERROR_VD_NOT_FOUND;
  }
  VdInformation block{record->infoClass, record->data, record->length, 0};
  uint16_t size = set ? kVdSetBlockLength : kVdQueryBlockLength;
  return link->pProcedures[proc](link->pData, &block, &size);
}

int32_t WdGetInfoForId(const char id[8], char* out, uint16_t length, uint16_t* outLength) {
  if (!Eng_hasFlag(ENG_FLAG_WD_LOADED)) return CLIENT_ERROR_WD_NOT_LOADED;
  auto* buf = static_cast<uint8_t*>(std::calloc(size_t(length) + 8, 1));
  if (!buf) return CLIENT_ERROR_NO_MEMORY;
  if (out) std::memset(out, 0, length);
  std::memcpy(buf, id, 8);
  uint16_t returned = 0;
  int32_t rc = callWd(kWdQueryInformation, 35, buf, uint16_t(length + 8), &returned);
  uint16_t valueLength = uint16_t(returned - 8);
  if (outLength) *outLength = valueLength;
  // The driver's returned length is outside input: never copy past either buffer.
  if (rc == 0 && returned > 8 && out) std::memcpy(out, buf + 8, valueLength < length ? valueLength : length);
  std::free(buf);
  return rc;
}

namespace {
int32_t nameQuery(const char* id, char* out, uint16_t length) {
  uint16_t n = 0;
  int32_t rc = WdGetInfoForId(id, out, length, &n);
  if (rc != 0 && out && length) out[0] = '\0';
  if (out && length) out[length - 1] = '\0';
  return rc;
}
}  // namespace

int32_t wdGetServerName(char* out, uint16_t length) { return nameQuery("ORVSRVR", out, length); }
int32_t wdGetDomainName(char* out, uint16_t length) { return nameQuery("ORVDOMN", out, length); }
int32_t wdGetUserName(char* out, uint16_t length) { return nameQuery("ORVUSRN", out, length); }

int AddPingListener(void* callback, void* context) {
  if (!Eng_hasFlag(ENG_FLAG_WD_LOADED)) {
    RXP_TRACE(kTraceEngine, kTraceError, "WENG: AddPingListener: Error wd not loaded");
    return 0;
  }
  if (!callback) return 0;
  struct PingListener {
    void* callback;
    void* context;
    uint32_t one;
  } record{callback, context, 1};
  int32_t rc = callWd(kWdSetInformation, 49, &record, 12);
  if (rc != 0) RXP_TRACE(kTraceEngine, kPing, "AddPingListener: error setting cookie");
  return rc == 0;
}

// ============================================================ reconnect information

namespace {

void copyText(char* dst, size_t size, const char* src) {
  size_t n = strnlen(src, size);
  if (n >= size) n = size - 1;
  std::memcpy(dst, src, n);
  dst[n] = '\0';
}

// A fixed field of the driver's record (not always terminated) into a text.
template <size_t D, size_t S>
void copyField(char (&dst)[D], const char (&src)[S]) {
  size_t n = std::min(strnlen(src, S), D - 1);
  std::memcpy(dst, src, n);
  dst[n] = '\0';
}

}  // namespace

int32_t wdGetReconnectInfo(WdReconnectInfo** out) {
  if (!out) return CLIENT_ERROR_BAD_PARAMETER;
  *out = nullptr;
  if (!Eng_hasFlag(ENG_FLAG_WD_LOADED)) {
    RXP_TRACE(kTraceEngine, kTraceError, "WENG: wdGetReconnectInfo: Error wd not loaded");
    return CLIENT_ERROR_WD_NOT_LOADED;
  }
  uint16_t length = kWdReconnectInfoFixed;
  auto* buffer = static_cast<uint8_t*>(std::calloc(1, length));
  if (!buffer) return CLIENT_ERROR_NO_MEMORY;
  uint16_t returned = 0;
  int32_t rc = callWd(kWdQueryInformation, 56, buffer, length, &returned);
  if (rc == CLIENT_ERROR_BUFFER_TOO_SMALL && returned > length) {
    // Room for the cookie: grow once to what the driver asked for.
    auto* grown = static_cast<uint8_t*>(std::realloc(buffer, returned));
    if (!grown) {
      std::free(buffer);
      return CLIENT_ERROR_NO_MEMORY;
    }
    buffer = grown;
    length = returned;
    std::memset(buffer, 0, length);
    rc = callWd(kWdQueryInformation, 56, buffer, length, &returned);
  }
  RXP_TRACE(kTraceEngine, kPing, "WENG: wdGetReconnectInfo: rc(%d)", int(rc));
  if (rc != 0) {
    std::free(buffer);
    return rc;
  }
  *out = reinterpret_cast<WdReconnectInfo*>(buffer);
  return 0;
}

int32_t Eng_queryReconnectInfo(EngReconnectAnswer* a) {
  if (!a) return CLIENT_ERROR_BAD_PARAMETER;
  const uint16_t space = a->cookieLength;
  a->valid = 0;
  WdReconnectInfo* r = nullptr;
  int32_t rc = wdGetReconnectInfo(&r);
  if (rc != 0) {
    RXP_TRACE(kTraceEngine, kTraceError, "YVEReconnectInfo: error retrieving reconnect info: %d (0x%X)", int(rc),
              unsigned(rc));
    return rc;
  }
  if (space < r->cookieLength || (r->cookieLength && !a->cookie)) {
    a->cookieLength = r->cookieLength;
    std::free(r);
    RXP_TRACE(kTraceEngine, kTraceError, "YVEReconnectInfo: no space for cookie");
    return CLIENT_ERROR_BUFFER_TOO_SMALL;
  }
  // The cookie is a session credential: only its length is traced.
  RXP_TRACE(kTraceEngine, kPing,
            "YVEReconnectInfo: got resolved address\n   Name = %.64s\n   ClientName = %.20s\n   cbCookie = %u",
            r->hostName, r->clientName, unsigned(r->cookieLength));
  a->valid = r->valid;
  if (r->valid) {
    copyField(a->hostName, r->hostName);
    if (a->serverAddress) std::memcpy(a->serverAddress, r->serverAddress, sizeof r->serverAddress);
    copyField(a->clientName, r->clientName);
    copyField(a->intermediateAddress, r->intermediateAddress);
    a->port = r->port;
    copyField(a->tlsGatewayHost, r->tlsGatewayHost);
    a->tlsGatewayPort = r->tlsGatewayPort;
    a->cgpServerPort = r->cgpServerPort;
  }
  a->cookieLength = r->cookieLength;
  if (r->cookieLength) std::memcpy(a->cookie, WdReconnectCookie(r), r->cookieLength);
  std::free(r);
  return 0;
}

int32_t Eng_setReconnectInfo(const EngReconnectInfo* r) {
  if (!r) return CLIENT_ERROR_BAD_PARAMETER;
  int32_t rc = wdSetReconnectInfo(r);
  if (rc != 0)
    RXP_TRACE(kTraceEngine, kTraceError, "YVEReconnectInfo: error setting reconnect info: %d (0x%X)", int(rc),
              unsigned(rc));
  return rc;
}

int32_t wdSetReconnectInfo(const EngReconnectInfo* r) {
  if (!r) return CLIENT_ERROR_BAD_PARAMETER;
  if (r->cookieLength && !r->cookie) return CLIENT_ERROR_BAD_PARAMETER;
  uint32_t length = uint32_t(kWdReconnectInfoFixed) + r->cookieLength;
  if (length > UINT16_MAX) return CLIENT_ERROR_BAD_PARAMETER;
  auto* buffer = static_cast<uint8_t*>(std::calloc(1, length));
  if (!buffer) {
    RXP_TRACE(kTraceEngine, kTraceError, "wdSetCookie: error allocating memory");
    return CLIENT_ERROR_NO_MEMORY;
  }
  auto* w = reinterpret_cast<WdReconnectInfo*>(buffer);
  w->valid = r->valid;
  copyText(w->hostName, sizeof w->hostName, r->hostName);
  if (r->serverAddress) std::memcpy(w->serverAddress, r->serverAddress, sizeof w->serverAddress);
  copyText(w->clientName, sizeof w->clientName, r->clientName);
  copyText(w->intermediateAddress, sizeof w->intermediateAddress, r->intermediateAddress);
  w->port = r->port;
  copyText(w->tlsGatewayHost, sizeof w->tlsGatewayHost, r->tlsGatewayHost);
  w->tlsGatewayPort = r->tlsGatewayPort;
  w->cgpServerPort = r->cgpServerPort;
  // The whole cookie: a cut one would not resume the session.
  w->cookieLength = r->cookieLength;
  if (r->cookieLength) std::memcpy(WdReconnectCookie(w), r->cookie, r->cookieLength);
  int32_t rc = wdSet("wdSetReconnectInfo", 56, buffer, uint16_t(length));
  // The cookie resumes a session: its length is traced, never its bytes.
  if (rc == 0) RXP_TRACE(kTraceEngine, kPing, "wdSetCookie: set cookie (%u bytes)", unsigned(r->cookieLength));
  else RXP_TRACE(kTraceEngine, kPing, "wdSetCookie: error setting cookie Error = %d", int(rc));
  std::free(buffer);
  return rc;
}

// ============================================================ script driver

bool sdLoad(const char* scriptFile, const char* driverName) {
  constexpr int kScript = 2;
  RXP_TRACE(kTraceEngine, kScript, "sdLoad: pScriptFile %s, pScriptDriver %s", scriptFile ? scriptFile : "",
            driverName ? driverName : "");
  if (!driverName) return false;
  int32_t rc = ModuleLoad(driverName, &gSdLink);
  RXP_TRACE(kTraceEngine, kScript, "sdLoad: ModuleLoad %s, rc=%u", driverName, unsigned(rc));
  if (rc != 0) return false;
  SdOpenBlock open{scriptFile, &E().wdLink};
  uint16_t size = sizeof open;
  rc = ModuleCall(&gSdLink, DLLxOPEN, &open, &size);
  RXP_TRACE(kTraceEngine, kScript, "sdLoad: ModuleCall DLL$OPEN, rc=%u", unsigned(rc));
  if (rc == 0) return true;
  ModuleUnload(&gSdLink);
  gSdLink = DllLink{};
  return false;
}

bool sdPoll() {
  if (!gSdLink.pProcedures) return false;
  uint16_t size = 4;
  int32_t rc = ModuleCall(&gSdLink, DLLxPOLL, nullptr, &size);
  if (rc == 0) return true;
  if (rc == 1 || rc < 0) return false;
  // The script ended with an error: keep its record for wdLastError.
  gKeptError = WdLastErrorRecord{};
  gKeptError.errorCode = uint32_t(rc);
  gKeptErrorValid = false;
  WdInformation block{2, &gKeptError, uint16_t(sizeof gKeptError), 0};
  size = kWdInfoBlockLength;
  int32_t q = ModuleCall(&gSdLink, kWdQueryInformation, &block, &size);
  if (q == 0) gKeptErrorValid = true;
  else RXP_TRACE(kTraceEngine, 2, "WENG: sdPoll: Error (%d) from SdLastError", int(q));
  StatusMsgProc(E().current, CLIENT_ERROR_SCRIPT);
  StopPolling();
  return false;
}

void sdUnload() {
  if (!gSdLink.pProcedures) return;
  uint16_t size = 4;
  int32_t rc = ModuleCall(&gSdLink, DLLxCLOSE, nullptr, &size);
  RXP_TRACE(kTraceEngine, 2, "sdUnload: ModuleCall DLL$CLOSE, rc=%u", unsigned(rc));
  rc = ModuleUnload(&gSdLink);
  RXP_TRACE(kTraceEngine, 2, "sdUnload: ModuleUnload, rc=%u", unsigned(rc));
  gSdLink = DllLink{};
}

namespace {
// The code pages ask the winstation driver for the host's.
const bool kEngineCallsInstalled = [] {
  EngineCalls& c = Eng_calls();
  c.serverCodePage = []() -> uint16_t {
    uint16_t answer = 0;
    WdInformation block{54, &answer, 2, 0};
    uint16_t size = kWdInfoBlockLength;
    return EngWdQueryInformation(&block, &size) == 0 ? answer : 0;
  };
  return true;
}();
}  // namespace
