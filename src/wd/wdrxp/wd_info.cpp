// The winstation driver's query- and set-information classes: the engine
// core's and the channel drivers' whole interface to the driver.

#include <strings.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>

#include "base/bytes.h"
#include "base/secure.h"
#include "runtime/driver/engine_calls.h"
#include "runtime/driver/status.h"
#include "runtime/log/trace.h"
#include "runtime/time.h"
#include "transport/cgp/cgp_core.h"
#include "transport/cgp/cgp_socket.h"
#include "transport/socket_stack.h"
#include "transport/td.h"
#include "transport/tls/ssl_socket.h"
#include "wd/wdrxp/wd.h"

namespace {

WdInfoState gInfo;
std::atomic<void (*)(uint8_t)> gSetEmulFlag{nullptr}, gNotifyEmulInfo{nullptr};
std::atomic<bool> gKeyboardFocus{false};
uint32_t gPutAsideCursor = 0;  // one process-wide slot, as the engine expects

constexpr uint16_t kGraphicsChannel = 9;
constexpr uint16_t kNoChannel = 0xFFFF;
constexpr int32_t kControlPassOn = 2104;

void copyText(char* out, size_t size, const char* in) {
  if (!size) return;
  size_t n = in ? strnlen(in, size - 1) : 0;
  if (n) std::memcpy(out, in, n);
  std::memset(out + n, 0, size - n);
}

int32_t callVdSet(WdData* wd, uint16_t channel, uint32_t infoClass, void* data, uint32_t length) {
  VdInformation info{infoClass, data, length, 0};
  uint16_t size = kVdSetBlockLength;
  return WdCallVd(wd, channel, kWdSetInformation, &info, &size);
}

int32_t callVdQuery(WdData* wd, uint16_t channel, uint32_t infoClass, void* data, uint32_t length) {
  VdInformation info{infoClass, data, length, 0};
  uint16_t size = kVdQueryBlockLength;
  return WdCallVd(wd, channel, kWdQueryInformation, &info, &size);
}

bool connected(const WdData* wd) { return wd->flags & WDF_CONNECTED; }

// An exact 8-byte name match among the assigned channels; kNoChannel when absent.
uint16_t channelByExactName(const WdData* wd, const char* name) {
  for (uint16_t i = 0; wd->assigned && i < wd->assignedCount; ++i)
    if (std::strncmp(wd->assigned[i].name, name, 8) == 0) return wd->assigned[i].number;
  return kNoChannel;
}

// {u16 size >= 8, u16 count != 0, u32 value}
bool enableRecord(const WdInformation* info, uint32_t* value) {
  auto* b = static_cast<uint8_t*>(info->buffer);
  if (!b || info->length < 8) return false;
  if (base::loadLe16(b) < 8 || base::loadLe16(b + 2) == 0) return false;
  if (value) *value = base::loadLe32(b + 4);
  return true;
}

int32_t appendVdHeaderEntry(void* wd, uint16_t channel, uint16_t dataLength) {
  return AppendVdHeader(static_cast<WdData*>(wd), channel, dataLength);
}

int32_t queueWriteEntry(void* wd, uint16_t channel, const void* sections, uint16_t count, int moreFollows) {
  return QueueVirtualWrite(wd, channel, static_cast<const VwSection*>(sections), count, moreFollows);
}

int32_t writeHook(WdData* wd, WdInformation* info) {
  auto* h = static_cast<VdWriteHook*>(info->buffer);
  if (!h || info->length < offsetof(VdWriteHook, pQueueVirtualWrite)) return CLIENT_ERROR_BAD_PARAMETER;
  if (h->Type >= kWdChannels) {
    AE_TRACE("WD", "WdSetInformation: write hook for channel %u refused", unsigned(h->Type));
    return CLIENT_ERROR_BAD_PARAMETER;
  }
  gInfo.channels[h->Type] = {h->pVdData, h->pProc};
  h->pWdData = wd;
  h->pOutBufReserve = &OutBufReserve;
  h->pOutBufAppend = &OutBufAppend;
  h->pOutBufWrite = &OutBufWrite;
  h->pAppendVdHeader = &appendVdHeaderEntry;
  h->MaxVirtualWriteSize = wd->BufferLength;
  if (info->length >= kVdWriteHookQueueLength) h->pQueueVirtualWrite = &queueWriteEntry;
  AE_TRACE("WD", "WdSetInformation: write hook on channel %u", unsigned(h->Type));
  return 0;
}

int32_t queryChannelInfo(WdData* wd, WdInformation* info) {
  info->returnedLength = kWdChannelInfoLength;
  auto* r = static_cast<WdChannelInfoRecord*>(info->buffer);
  if (!r || info->length < kWdChannelInfoLength) return CLIENT_ERROR_BUFFER_TOO_SMALL;
  if (!r->valid) return CLIENT_ERROR_BAD_PARAMETER;
  auto dataRoom = [](uint16_t n) { return n < 5 ? uint16_t(0) : uint16_t(n - 4); };
  switch (r->kind) {
    case 1:
      r->value = wd->assignedCount;
      return 0;
    case 2:
      if (!wd->assigned || r->value >= wd->assignedCount) return CLIENT_ERROR_BAD_PARAMETER;
      std::memcpy(r->name, wd->assigned[r->value].name, 8);
      r->number = wd->assigned[r->value].number;
      return 0;
    case 3: {
      char name[9] = {};
      std::memcpy(name, r->name, 8);
      for (uint16_t i = 0; wd->assigned && i < wd->assignedCount; ++i) {
        if (strncasecmp(wd->assigned[i].name, name, 8) != 0) continue;
        r->number = wd->assigned[i].number;
        return 0;
      }
      return CLIENT_ERROR_BAD_PARAMETER;
    }
    case 4:
      for (uint16_t i = 0; wd->assigned && i < wd->assignedCount; ++i) {
        if (wd->assigned[i].number != r->number) continue;
        std::memcpy(r->name, wd->assigned[i].name, 8);
        return 0;
      }
      return CLIENT_ERROR_BAD_PARAMETER;
    case 5:
      r->value = kWdChannels;
      return 0;
    case 6:
      r->value = dataRoom(wd->hostMaxDataSize);
      return 0;
    case 7:
      r->value = dataRoom(wd->BufferLength);
      return 0;
    default:
      return CLIENT_ERROR_BAD_PARAMETER;
  }
}

int32_t queryInfoData(WdData* wd, WdInformation* info) {
  auto* b = static_cast<uint8_t*>(info->buffer);
  info->returnedLength = 8;
  if (!b || info->length < 8) return CLIENT_ERROR_BUFFER_TOO_SMALL;
  for (const WdClientData& e : gInfo.clientData) {
    if (std::memcmp(e.token, b, 8) != 0) continue;
    info->returnedLength = uint16_t(8 + e.data.size());
    if (info->length < info->returnedLength) return CLIENT_ERROR_BUFFER_TOO_SMALL;
    if (!e.data.empty()) std::memcpy(b + 8, e.data.data(), e.data.size());
    return 0;
  }
  return CLIENT_ERROR;
}

int32_t queryGatewayAddress(WdData* wd, WdInformation* info) {
  auto* b = static_cast<uint8_t*>(info->buffer);
  info->returnedLength = 0;
  if (!b) return 0;
  if (info->length >= 4) std::memset(b, 0, std::min<uint16_t>(info->length, 4 + 65));
  char proxyHost[256] = {};
  bool tls = Eng_calls().getProfileBool("Server", "SSLEnable", 0);
  Eng_calls().getProfileString("Server", "SSLProxyHost", "*", proxyHost, sizeof proxyHost);
  bool inUse = tls && std::strcmp(proxyHost, "*") != 0;
  if (!inUse || !gInfo.tlsGatewayHost[0]) return 0;
  if (info->length > 64 + 4) {
    base::storeLe32(b, gInfo.tlsGatewayPort);
    copyText(reinterpret_cast<char*>(b + 4), 65, gInfo.tlsGatewayHost);
    info->returnedLength = uint16_t(std::strlen(gInfo.tlsGatewayHost) + 5);
  }
  return 0;
}

int32_t queryReconnectInfo(WdData* wd, WdInformation* info) {
  auto* r = static_cast<WdReconnectInfo*>(info->buffer);
  if (!r) return CLIENT_ERROR_BAD_PARAMETER;
  uint32_t need = uint32_t(kWdReconnectInfoFixed) + gInfo.cookie.size();
  info->returnedLength = uint16_t(need);
  if (info->length < need) return CLIENT_ERROR_BUFFER_TOO_SMALL;
  std::memset(r, 0, kWdReconnectInfoFixed);
  if (!gInfo.haveResolved) return 0;
  r->valid = 1;
  copyText(r->hostName, sizeof r->hostName, gInfo.resolvedHost);
  std::memcpy(r->serverAddress, gInfo.resolvedAddress, sizeof r->serverAddress);
  copyText(r->clientName, sizeof r->clientName, gInfo.resolvedClient);
  copyText(r->intermediateAddress, sizeof r->intermediateAddress, gInfo.resolvedIntermediate);
  r->port = gInfo.resolvedPort;
  copyText(r->tlsGatewayHost, sizeof r->tlsGatewayHost, gInfo.tlsGatewayHost);
  r->tlsGatewayPort = gInfo.tlsGatewayPort;
  r->cookieLength = uint16_t(gInfo.cookie.size());
  if (!gInfo.cookie.empty()) std::memcpy(WdReconnectCookie(r), gInfo.cookie.data(), gInfo.cookie.size());
  return 0;
}

int32_t setReconnectInfo(WdData* wd, WdInformation* info) {
  auto* r = static_cast<WdReconnectInfo*>(info->buffer);
  if (!r || info->length < kWdReconnectInfoFixed || info->length < kWdReconnectInfoFixed + r->cookieLength ||
      r->cookieLength > kWdMaxCookie)
    return CLIENT_ERROR_BAD_PARAMETER;
  TdConnAddressBlock a{};
  a.one = 1;
  copyText(a.address.serverName, sizeof a.address.serverName, std::string(r->hostName, strnlen(r->hostName, 64)).c_str());
  std::memcpy(a.address.address, r->serverAddress, sizeof a.address.address);
  copyText(a.address.clientName, sizeof a.address.clientName,
           std::string(r->intermediateAddress, strnlen(r->intermediateAddress, 20)).c_str());
  copyText(a.connectedName, sizeof a.connectedName, std::string(r->clientName, strnlen(r->clientName, 64)).c_str());
  a.connectedPort = r->port;
  int32_t rc = WdChainSet(wd, 29, &a, sizeof a);
  if (rc != 0) return rc;
  if (r->tlsGatewayHost[0]) {
    std::string host(r->tlsGatewayHost, strnlen(r->tlsGatewayHost, 64));
    copyText(gInfo.tlsGatewayHost, sizeof gInfo.tlsGatewayHost, host.c_str());
    gInfo.tlsGatewayPort = r->tlsGatewayPort;
    SSLSetGateway(host.c_str(), r->tlsGatewayPort, kSslGatewayConfigured);
  }
  CGP_SetServerPort(r->cgpServerPort);
  const uint8_t* cookie = WdReconnectCookie(r);
  try {
    gInfo.cookie.assign(cookie, cookie + r->cookieLength);
  } catch (const std::bad_alloc&) {
    gInfo.cookie.clear();
    return CLIENT_ERROR_NO_MEMORY;
  }
  return 0;
}

// A redraw rectangle list kept as the pending region.
int32_t setRedraw(WdData* wd, WdInformation* info) {
  RxpEmulState* e = wd->emul;
  auto* region = static_cast<WdRedrawRegion*>(info->buffer);
  if (!connected(wd)) {
    gInfo.redraw.clear();
    e->state &= ~uint32_t(EMS_REDRAW);
    return 0;
  }
  if (wd->hostVersion > 2) {
    if (region && region->rects && region->count)
      gInfo.redraw.insert(gInfo.redraw.end(), region->rects, region->rects + region->count);
    if (!gInfo.redraw.empty()) e->state |= EMS_REDRAW;
  } else {
    gInfo.redraw.clear();
    e->state &= ~uint32_t(EMS_REDRAW);
    WdInformation focus{5, nullptr, 0, 0};
    uint16_t size = kWdInfoBlockLength;
    if (wd->hostVersion < 2) WdSetInformation(wd, &focus, &size);
    focus.infoClass = 6;
    WdSetInformation(wd, &focus, &size);
  }
  e->state &= ~uint32_t(EMS_LED_SENT);
  return 0;
}

int32_t setCursor(WdData* wd, WdInformation* info) {
  if (!info->buffer || info->length < 4) return CLIENT_ERROR_BAD_PARAMETER;
  uint32_t v;
  std::memcpy(&v, info->buffer, 4);
  if (v) {
    gInfo.cursor = v;
  } else if (gInfo.cursor) {
    gPutAsideCursor = gInfo.cursor;
    gInfo.cursor = 0;
  } else {
    gInfo.cursor = gPutAsideCursor;
  }
  uint32_t current = gInfo.cursor;
  uint16_t seamless = wd->emul->seamlessChannel;
  if (seamless != kNoChannel && callVdSet(wd, seamless, 23, &current, 4) == 0) return 0;
  if (wd->statusContext) Eng_calls().setInformation(wd->statusContext, 30, &current, 4);
  return 0;
}

int32_t setDesktopInfo(WdData* wd, WdInformation* info) {
  if (!info->buffer || info->length < 16) return CLIENT_ERROR_BAD_PARAMETER;
  if (std::memcmp(gInfo.desktopInfo, info->buffer, 16) == 0) return 0;
  std::memcpy(gInfo.desktopInfo, info->buffer, 16);
  WdStatus(wd, 40);
  if (wd->emul->seamlessChannel != kNoChannel) callVdSet(wd, wd->emul->seamlessChannel, 8, gInfo.desktopInfo, 16);
  return 0;
}

int32_t controlRequest42(WdData* wd, WdInformation* info) {
  uint32_t kind = 0;
  if (info->buffer && info->length >= 4) std::memcpy(&kind, info->buffer, 4);
  if (kind == 21 || kind == 10) {
    uint16_t ctl = channelByExactName(wd, "ORVCTL ");
    if (ctl != kNoChannel) {
      int32_t rc = callVdSet(wd, ctl, 20, info->buffer, info->length);
      if (rc != kControlPassOn) return rc;
    }
  }
  if (wd->emul->seamlessChannel == kNoChannel) return CLIENT_ERROR;
  return callVdSet(wd, wd->emul->seamlessChannel, 20, info->buffer, info->length);
}

int32_t controlRequest55(WdData* wd, WdInformation* info) {
  uint16_t ctl = channelByExactName(wd, "ORVCTL ");
  int32_t rc = CLIENT_ERROR;
  if (ctl != kNoChannel) {
    rc = callVdSet(wd, ctl, 26, info->buffer, info->length);
    if (rc != kControlPassOn) return rc;
  }
  if (wd->emul->seamlessChannel == kNoChannel) return ctl != kNoChannel ? kControlPassOn : CLIENT_ERROR;
  return callVdSet(wd, wd->emul->seamlessChannel, 26, info->buffer, info->length);
}

int32_t addHook(std::vector<WdHookRecord>& list, WdInformation* info) {
  auto* h = static_cast<WdHookRecord*>(info->buffer);
  if (!h || info->length < sizeof(WdHookRecord) || !h->procedure) return CLIENT_ERROR;
  WdHookRecord r{h->procedure, h->argument, ++gInfo.nextHookHandle};
  list.push_back(r);
  h->handle = r.handle;
  return 0;
}

int32_t removeHook(std::vector<WdHookRecord>& list, WdInformation* info) {
  auto* h = static_cast<WdHookRecord*>(info->buffer);
  if (!h || info->length < sizeof(WdHookRecord)) return CLIENT_ERROR;
  uintptr_t handle = reinterpret_cast<uintptr_t>(h->procedure);
  auto it = std::find_if(list.begin(), list.end(), [&](const WdHookRecord& r) { return r.handle == handle; });
  if (it == list.end()) {
    h->argument = reinterpret_cast<void*>(uintptr_t(1));
    return CLIENT_ERROR;
  }
  list.erase(it);
  h->argument = nullptr;
  return 0;
}

// Runs the hooks over one key record; a hook that answers 1 replaces it
// with the record it points `out` at (which may hold more codes).
void runHooks(const std::vector<WdHookRecord>& list, std::vector<uint8_t>& event, uint16_t& repeat, size_t unit) {
  for (const WdHookRecord& h : list) {
    WdKeyRecord record{uint16_t(event.size() / unit), event.data(), repeat};
    WdKeyRecord* replacement = nullptr;
    auto proc = reinterpret_cast<WdInputHookProc>(h.procedure);
    if (proc(h.argument, &replacement, &record) != 1 || !replacement || !replacement->codes) continue;
    size_t bytes = size_t(replacement->count) * unit;
    if (bytes == 0 || bytes > 0xFFFF) continue;
    const auto* codes = static_cast<const uint8_t*>(replacement->codes);
    event.assign(codes, codes + bytes);
    repeat = replacement->repeat;
  }
}

int32_t keyInput(WdData* wd, WdInformation* info, uint16_t mode, bool unicode) {
  RxpEmulState* e = wd->emul;
  auto* k = static_cast<WdKeyRecord*>(info->buffer);
  if (!k || !(wd->flags & WDF_KEYBOARD) || !connected(wd) || e->keyboardMode != mode) return 0;
  uint32_t bytes = uint32_t(k->count) * (unicode ? 3 : 1);
  if (!k->codes || bytes == 0 || bytes > 0xFFFF) return 0;
  const auto* codes = static_cast<const uint8_t*>(k->codes);
  WdTrackLockKeys(wd, codes, unicode);
  std::vector<uint8_t> event(codes, codes + bytes);
  uint16_t repeat = k->repeat;
  runHooks(unicode ? gInfo.unicodeHooks : gInfo.scanHooks, event, repeat, unicode ? 3 : 1);
  return KbdWrite(wd, event.data(), uint16_t(event.size()), repeat);
}

}  // namespace

WdInfoState* Wd_info() { return &gInfo; }

void Wd_setKeyboardFocus(bool focused) { gKeyboardFocus = focused; }
bool Wd_keyboardFocus() { return gKeyboardFocus.load(); }

void WdInfoOpen(WdData* wd) {
  WdInfoClose(wd);
  gInfo.keyboardChannel = gInfo.keyboardTarget = kWdCommandStream;
}

void WdInfoClose(WdData*) {
  base::secureWipe(gInfo.queuedCredentials.data(), gInfo.queuedCredentials.size());
  gInfo = WdInfoState{};
  gInfo.keyboardChannel = gInfo.keyboardTarget = kWdCommandStream;
}

void WdTrackLockKeys(WdData* wd, const uint8_t* event, bool unicode) {
  RxpEmulState* e = wd->emul;
  uint8_t bit = 0;
  bool release;
  if (unicode) {
    release = event[0] & 0x1;
    if ((event[0] & 0x2) && event[2] == 0) bit = event[1] == 10 ? 0x40 : event[1] == 37 ? 0x20 : event[1] == 21 ? 0x10 : 0;
  } else {
    release = event[0] & 0x80;
    uint8_t sc = event[0] & 0x7F;
    bit = sc == 0x3A ? 0x40 : sc == 0x45 ? 0x20 : sc == 0x46 ? 0x10 : 0;
  }
  if (bit) {
    if (release) {
      gInfo.lockHeld &= uint8_t(~bit);
      e->state &= ~uint32_t(EMS_LED_SENT);
    } else if (!(gInfo.lockHeld & bit)) {
      gInfo.shiftState ^= bit;
      gInfo.lockHeld |= bit;
    }
    return;
  }
  if (release || (e->state & EMS_LED_SENT)) return;
  if (OutBufReserve(wd, 2) == 0 && RxpSetLed(wd) == 0) OutBufWrite(wd);
  e->state |= EMS_LED_SENT;
}

int32_t WdQueryInformation(WdData* wd, WdInformation* info, uint16_t* length) {
  if (!info) return CLIENT_ERROR_NULL_MEM_POINTER;
  auto* b = static_cast<uint8_t*>(info->buffer);
  int32_t rc = 0;
  switch (info->infoClass) {
    case 0:
    case 1:
      info->returnedLength = 0;
      break;
    case 2:
      rc = WdChainQuery(wd, 1, info->buffer, info->length);
      break;
    case 15:
      rc = WdChainQuery(wd, 16, info->buffer, info->length);
      break;
    case 16:
      info->returnedLength = 4;
      if (!b || info->length < 4) {
        rc = CLIENT_ERROR_BUFFER_TOO_SMALL;
        break;
      }
      base::storeLe16(b, wd->hostMaxDataSize);
      base::storeLe16(b + 2, wd->BufferLength);
      break;
    case 24:
      if (!b || info->length < 1) {
        rc = CLIENT_ERROR_BUFFER_TOO_SMALL;
        break;
      }
      b[0] = wd->protocolVersion;
      info->returnedLength = 1;
      break;
    case 32:
      rc = WdChainQuery(wd, 24, info->buffer, info->length);
      break;
    case 33: {
      auto* rec = static_cast<WdChannelQuery*>(info->buffer);
      if (!rec || !rec->name) {
        rc = CLIENT_ERROR_NULL_MEM_POINTER;
        break;
      }
      if (!ReservedVirtualChannel(wd, rec->name, &rec->number)) AssignVirtualChannel(wd, rec->name, &rec->number);
      if (!wd->assigned) rc = CLIENT_ERROR_NO_MEMORY;
      else if (rec->number < 0) rc = CLIENT_ERROR_OUT_OF_VC;
      else rc = EmulQueryInformation(wd, info);
      break;
    }
    case 35:
      rc = queryInfoData(wd, info);
      break;
    case 58:
      rc = queryChannelInfo(wd, info);
      break;
    case 62:
      info->returnedLength = 4;
      if (!b || info->length < 4) {
        rc = CLIENT_ERROR_BUFFER_TOO_SMALL;
        break;
      }
      base::storeLe32(b, wd->encryptedCredentials);
      break;
    case 66:
      rc = queryGatewayAddress(wd, info);
      break;
    case 67: {
      CgpSecurityTicket ticket{0, info->length, nullptr};
      // The session-reliability layer answers 1 when it had a ticket to hand out.
      int got = Cgp_CheckOutTicket(&ticket, b, info->length);
      info->returnedLength = got ? ticket.usTicketDataLength : 0;
      rc = got ? (ticket.usTicketDataLength > info->length ? CLIENT_ERROR_BUFFER_TOO_SMALL : 0) : CLIENT_ERROR;
      break;
    }
    default:
      rc = EmulQueryInformation(wd, info);
      break;
  }
  AE_TRACE("WD", "WdQueryInformation: class %u, rc %d", unsigned(info->infoClass), int(rc));
  return rc;
}

int32_t EmulQueryInformation(WdData* wd, WdInformation* info) {
  RxpEmulState* e = wd->emul;
  auto* b = static_cast<uint8_t*>(info->buffer);
  info->returnedLength = 0;
  if (!e) return CLIENT_ERROR;
  auto u32Answer = [&](uint32_t v) -> int32_t {
    if (!b || info->length < 4) return CLIENT_ERROR_BUFFER_TOO_SMALL;
    base::storeLe32(b, v);
    info->returnedLength = 4;
    return 0;
  };
  switch (info->infoClass) {
    case 29: {
      uint32_t v = (e->state & (EMS_HOST_TERMINATE_1 | EMS_TERMINATE)) ? 1 : 0;
      if (b && info->length >= 4) return u32Answer(v);
      if (b && info->length == 1) {
        b[0] = uint8_t(v);
        info->returnedLength = 1;
        return 0;
      }
      // 0, 2 or 3 bytes hold no answer.
      return CLIENT_ERROR_BUFFER_TOO_SMALL;
    }
    case 33: {
      auto* rec = static_cast<WdChannelQuery*>(info->buffer);
      if (info->length < 8 || !rec || !rec->name) return 0;
      if (std::strcmp(rec->name, "ORVTWI") == 0) e->seamlessChannel = uint16_t(rec->number);
      if (std::strcmp(rec->name, "DUZERU ") == 0) e->textEchoChannel = uint16_t(rec->number);
      return 0;
    }
    case 39:
      if (!b || info->length < 2) return CLIENT_ERROR_BUFFER_TOO_SMALL;
      base::storeLe16(b, wd->productId);
      info->returnedLength = 2;
      return 0;
    case 41:
      if (!b || info->length < 16) return CLIENT_ERROR_BUFFER_TOO_SMALL;
      std::memcpy(b, gInfo.desktopInfo, 16);
      info->returnedLength = 16;
      return 0;
    case 43: {
      if (e->seamlessChannel == kNoChannel) return CLIENT_ERROR;
      return callVdQuery(wd, e->seamlessChannel, 21, info->buffer, info->length);
    }
    case 48:
      return QueryChannelMonitor(wd, b, info->length, &info->returnedLength);
    case 59: {
      // The channel monitor's last round trip, smoothed round trip and
      // deviation, behind a caller's non-zero valid word.
      if (!b || info->length < 20) return CLIENT_ERROR_BUFFER_TOO_SMALL;
      if (base::loadLe32(b + 4) == 0) return CLIENT_ERROR_BAD_PARAMETER;
      const ChannelMonitorState* cm = wd->monitor;
      base::storeLe32(b + 8, cm ? cm->lastRoundTrip : 0);
      base::storeLe32(b + 12, cm ? cm->smoothed : 0);
      base::storeLe32(b + 16, cm ? cm->deviation : 0);
      info->returnedLength = 20;
      return 0;
    }
    case 51:
      return u32Answer((e->state & 0x2) ? 0 : 1);
    case 53: {
      if (!b || info->length < 16) return CLIENT_ERROR_BUFFER_TOO_SMALL;
      uint8_t block[8];
      uint16_t len = sizeof block;
      uint32_t seamless = GetCapabilityBlock(wd->hostCaps, 3, block, &len) && len >= 5 && (block[4] & 1) ? 1 : 0;
      base::storeLe32(b, seamless);
      base::storeLe32(b + 4, 0);
      base::storeLe32(b + 8, gInfo.seamlessWords[0]);
      base::storeLe32(b + 12, gInfo.seamlessWords[1]);
      info->returnedLength = 16;
      return 0;
    }
    case 54:
      if (!b || info->length < 2) return CLIENT_ERROR_BUFFER_TOO_SMALL;
      base::storeLe16(b, e->serverCodePage);
      info->returnedLength = 2;
      return 0;
    case 56:
      return queryReconnectInfo(wd, info);
    case 57:
      return u32Answer(GetCapabilityBlock(wd->hostCaps, 11, nullptr, nullptr) ? 1 : 0);
    case 60:
    case 61: {
      if (!enableRecord(info, nullptr)) return CLIENT_ERROR_BAD_PARAMETER;
      uint16_t flag = info->infoClass == 60 ? WDF_KEYBOARD : WDF_MOUSE;
      base::storeLe32(b + 4, (wd->flags & flag) ? 1 : 0);
      return 0;
    }
    case kWdHostWords:
      if (!b || info->length < 12) return CLIENT_ERROR_BUFFER_TOO_SMALL;
      for (int i = 0; i < 3; ++i) base::storeLe32(b + 4 * i, wd->hostWords[i]);
      info->returnedLength = 12;
      return 0;
    case 64: {
      uint8_t block[8];
      uint16_t len = sizeof block;
      uint32_t version = GetCapabilityBlock(wd->hostCaps, 20, block, &len) && len >= 6 ? base::loadLe16(block + 4) : 0;
      return u32Answer(version);
    }
    default:
      return 0;
  }
}

int32_t WdSetInformation(WdData* wd, WdInformation* info, uint16_t* length) {
  if (!info) return CLIENT_ERROR_NULL_MEM_POINTER;
  int32_t chainClass = -1;
  switch (info->infoClass) {
    case 3: chainClass = 3; break;
    case 4: chainClass = 4; break;
    case 5: chainClass = 6; break;
    case 6: chainClass = 7; break;
    case 7: chainClass = 9; break;
    case 8: chainClass = 10; break;
    case 11: chainClass = 12; break;
    case 12: chainClass = 13; break;
    case 13: chainClass = 14; break;
    case 14: chainClass = 15; break;
    default: break;
  }
  int32_t rc;
  if (info->infoClass == 68) {
    CgpSecurityTicket ticket{0, info->length, static_cast<const uint8_t*>(info->buffer)};
    rc = Cgp_CheckInTicket(&ticket) ? 0 : CLIENT_ERROR;
  } else {
    rc = EmulSetInformation(wd, info);
    if (rc == 0 && chainClass >= 0) rc = WdChainSet(wd, uint32_t(chainClass), info->buffer, info->length);
  }
  AE_TRACE("WD", "WdSetInformation: class %u, rc %d", unsigned(info->infoClass), int(rc));
  return rc;
}

void Wd_setEmulInfoHooks(const WdEmulInfoHooks* hooks) {
  gSetEmulFlag = hooks ? hooks->setEmulFlag : nullptr;
  gNotifyEmulInfo = hooks ? hooks->notifyEmulInfo : nullptr;
}

int32_t EmulSetInformation(WdData* wd, WdInformation* info) {
  RxpEmulState* e = wd->emul;
  if (!e) return CLIENT_ERROR;
  switch (info->infoClass) {
    case 4:
      e->state |= EMS_TERMINATE;
      return 0;
    case 5:
      wd->flags &= uint16_t(~WDF_FOCUS);
      e->kbdQueue.clear();
      e->mouseBacklog.clear();
      if (connected(wd)) e->state |= EMS_STOP_REQUEST;
      else wd->stopDeadline = Time_getMilliseconds();
      Wd_setKeyboardFocus(false);
      return 0;
    case 6:
      wd->flags |= WDF_FOCUS;
      Eng_calls().setKeyboardMode(e->keyboardMode);
      e->state = (e->state | EMS_REDISPLAY) & ~uint32_t(EMS_LED_SENT);
      Wd_setKeyboardFocus(true);
      return 0;
    case 9:
      e->vdLinks = static_cast<DllLink**>(info->buffer);
      return 0;
    case 10:
      return writeHook(wd, info);
    case 17: {
      auto* k = static_cast<WdKeyRecord*>(info->buffer);
      if (!k || !k->codes || !(wd->flags & WDF_KEYBOARD) || !(wd->flags & (WDF_TTY | WDF_CONNECTED)) ||
          e->keyboardMode != 1)
        return 0;
      return KbdWrite(wd, static_cast<const uint8_t*>(k->codes), k->count, k->repeat);
    }
    case 18:
      return keyInput(wd, info, 0, false);
    case 19:  // mouse records: the channel monitor's latency check, then the mouse writer
      return WdMouseInfo(wd, static_cast<const WdMouseRecord*>(info->buffer));
    case 37:
      return keyInput(wd, info, 3, true);
    case 20:
    case 21:
    case 23:
    case 25:
    case 26: {
      static const struct {
        uint32_t from, to;
      } kMap[] = {{20, 8}, {21, 9}, {23, 11}, {25, 12}, {26, 13}};
      uint32_t to = 0;
      for (const auto& m : kMap)
        if (m.from == info->infoClass) to = m.to;
      if (info->infoClass == 20 && e->seamlessChannel != kNoChannel)
        callVdSet(wd, e->seamlessChannel, 8, info->buffer, info->length);
      int32_t rc = callVdSet(wd, kGraphicsChannel, to, info->buffer, info->length);
      // The engine's window set-up fails the connect on any error; a session
      // without a graphics channel driver goes on without one.
      if (rc == CLIENT_ERROR_VD_NOT_FOUND) {
        AE_TRACE("WD", "WdSetInformation: class %u: no graphics channel driver", unsigned(info->infoClass));
        return 0;
      }
      return rc;
    }
    case 22:
      return setRedraw(wd, info);
    case 27:
      Wd_setKeyboardFocus(false);
      callVdSet(wd, kGraphicsChannel, 14, info->buffer, info->length);
      if (e->textEchoChannel != kNoChannel) callVdSet(wd, e->textEchoChannel, 14, info->buffer, info->length);
      return 0;
    case 28:
      if (info->buffer && info->length >= 2) std::memcpy(&wd->productId, info->buffer, 2);
      return 0;
    case 30:
    case 31:
      if (!connected(wd)) return CLIENT_ERROR_NOT_CONNECTED;
      e->state &= ~uint32_t(EMS_SOFTKBD_SHOWN | EMS_SOFTKBD_HIDDEN);
      e->state |= info->infoClass == 30 ? EMS_SOFTKBD_SHOWN : EMS_SOFTKBD_HIDDEN;
      return 0;
    case 34: {
      // The buffer is ours from here on, whatever happens to it.
      auto* data = static_cast<uint8_t*>(info->buffer);
      if (!data) return 0;
      int32_t rc = 0;
      // Kept from INIT_CONNECT on: a channel answers the host's first
      // commands before the poll reports the session connected, and those
      // answers must not be lost.
      if ((wd->flags & (WDF_CONNECTED | WDF_INIT_CONNECT)) && wd->hostVersion > 2 && info->length) {
        try {
          gInfo.cacheCommands.emplace_back(data, data + info->length);
          e->state |= EMS_CACHE_COMMANDS;
        } catch (const std::bad_alloc&) {
          rc = CLIENT_ERROR_NO_MEMORY;
        }
      }
      std::free(data);
      info->buffer = nullptr;
      return rc;
    }
    case 36:
      Wd_setKeyboardFocus(true);
      e->state &= ~uint32_t(EMS_LED_SENT);
      if (e->textEchoChannel != kNoChannel) callVdSet(wd, e->textEchoChannel, 22, info->buffer, info->length);
      return 0;
    case 40:
      e->state |= EMS_REPORT_1103;
      return 0;
    case 41:
      return setDesktopInfo(wd, info);
    case 42:
      return controlRequest42(wd, info);
    case 44:
      return addHook(gInfo.unicodeHooks, info);
    case 45:
      return removeHook(gInfo.unicodeHooks, info);
    case 46:
      return addHook(gInfo.scanHooks, info);
    case 47:
      return removeHook(gInfo.scanHooks, info);
    case 49: {
      // The channel monitor keeps the listener, pings for it and calls it
      // with the round trip.
      if (!info->buffer || info->length < sizeof(PingListenerRecord)) return CLIENT_ERROR;
      return AddPingListener(wd, static_cast<const PingListenerRecord*>(info->buffer));
    }
    case 50:
      return setCursor(wd, info);
    case 53:
      if (!info->buffer || info->length < 16) return CLIENT_ERROR;
      gInfo.seamlessWords[0] = base::loadLe32(static_cast<uint8_t*>(info->buffer) + 8);
      gInfo.seamlessWords[1] = base::loadLe32(static_cast<uint8_t*>(info->buffer) + 12);
      return 0;
    case 55:
      return controlRequest55(wd, info);
    case 56:
      return setReconnectInfo(wd, info);
    case 60:
    case 61: {
      uint32_t v = 0;
      if (!enableRecord(info, &v)) return CLIENT_ERROR_BAD_PARAMETER;
      uint16_t flag = info->infoClass == 60 ? WDF_KEYBOARD : WDF_MOUSE;
      if (v == 1) wd->flags |= flag;
      else wd->flags &= uint16_t(~flag);
      return 0;
    }
    case 65: {
      auto* r = static_cast<WdInputRouting*>(info->buffer);
      if (!r || info->length < sizeof(WdInputRouting)) return CLIENT_ERROR_BAD_PARAMETER;
      if (r->flags & 0x1) gInfo.keyboardChannel = r->channel;
      if (r->flags & 0x2) gInfo.keyboardTarget = r->channel;
      if (auto set = gSetEmulFlag.load()) set(r->channel != 32 ? 1 : 0);
      if (auto notify = gNotifyEmulInfo.load()) {
        if (r->flags & 0x10) notify(1);
        if (r->flags & 0x20) notify(0);
      }
      AE_TRACE("WD", "WdSetInformation: input routing channel %u flags 0x%x", unsigned(r->channel), unsigned(r->flags));
      return 0;
    }
    default:
      return 0;
  }
}
