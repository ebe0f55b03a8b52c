// The handshake: INIT_REQUEST, the init responses of every module,
// INIT_CONNECT, the host's TERMINATE and the end of a session.

#include <strings.h>

#include <cstdlib>
#include <cstring>

#include "base/bytes.h"
#include "runtime/driver/engine_calls.h"
#include "runtime/driver/status.h"
#include "runtime/log/trace.h"
#include "wd/wdrxp/wd.h"

namespace {


// Powers remembered from INIT_CONNECT for later connections.
uint8_t gRememberedHostToClient = 0;
uint8_t gRememberedClientToHost = 0;

uint8_t limitPower(int power, int maximum, int minimum) {
  if (power > maximum) power = maximum;
  return power < minimum ? 0 : uint8_t(power);
}

void applyHostCapabilities(WdData* wd) {
  CapabilityList* caps = wd->hostCaps;
  uint8_t b[32];
  uint16_t len;
  wd->hostBigBuffers = GetCapabilityBlock(caps, 1, nullptr, nullptr) != 0;
  wd->compressVersion = 1;
  len = sizeof b;
  if (GetCapabilityBlock(caps, 2, b, &len) && len >= 6) {
    uint16_t f = base::loadLe16(b + 4);
    wd->compressVersion = (f & 0xC) ? 3 : (f & 0x2) ? 2 : 1;
  }
  len = sizeof b;
  if (GetCapabilityBlock(caps, 7, b, &len) && len >= 6) wd->hostRedrawFlags = base::loadLe16(b + 4);
  len = sizeof b;
  if (GetCapabilityBlock(caps, 16, b, &len) && len >= 12) {
    wd->highThroughput = true;
    wd->htSupportMask = base::loadLe32(b + 4);
    uint16_t maxPacket = base::loadLe16(b + 8);
    if (maxPacket >= 1 && maxPacket < 200) maxPacket = 200;
    uint16_t loading = base::loadLe16(b + 10);
    if (loading >= 1 && loading < 20) loading = 20;
    if (loading > 500) loading = 500;
    wd->htMaxPacket = maxPacket;
    wd->htLineLoading = loading;
  }
  wd->encryptedCredentials = GetCapabilityBlock(caps, 18, nullptr, nullptr) ? 1 : 0;
  // Kept here: the host's final list at INIT_CONNECT replaces this one.
  wd->hostWords[0] = wd->hostWords[1] = wd->hostWords[2] = 0;
  len = sizeof b;
  if (GetCapabilityBlock(caps, 13, b, &len) && len >= 10) {
    wd->hostWords[0] = uint32_t(base::loadLe16(b + 4)) | uint32_t(base::loadLe16(b + 6)) << 16;
    wd->hostWords[1] = base::loadLe16(b + 8);
  }
  // The extended Unicode keyboard only where the engine allows it.
  wd->extendedKeyboard = false;
  len = sizeof b;
  uint32_t allowed = 0;
  if (GetCapabilityBlock(caps, 20, b, &len) && len >= 8 && Eng_calls().initQueryOption(&allowed) == 0 && allowed) {
    wd->extendedKeyboard = true;
    wd->extendedKeyboardVersion = base::loadLe16(b + 4);
    wd->extendedKeyboardMode = base::loadLe16(b + 6);
  }
}

void chooseCompression(WdData* wd) {
  wd->powerHostToClient = wd->powerClientToHost = 0;
  if (!Eng_calls().getProfileBool("Server", "Compress", 1) || wd->protocolVersion <= 4) return;
  int h2c, c2h, maxH, maxC, minimum;
  if (wd->compressVersion == 1) {
    h2c = Eng_calls().getProfileInt("RIVorovu", "ServerToClientPowerOf2", 15);
    c2h = Eng_calls().getProfileInt("RIVorovu", "ClientToServerPowerOf2", 12);
    maxH = maxC = 15;
    minimum = 10;
  } else {
    int persistent = Eng_calls().getProfileBool("Tenvex3.0", "PersistentCacheEnabled", 0);
    if (Eng_calls().getProfileBool("Server", "MaximumCompression", persistent)) {
      h2c = Eng_calls().getProfileInt("RIVorovu", "ServerToClientMaximumPowerOf2", 19);
      c2h = Eng_calls().getProfileInt("RIVorovu", "ClientToServerMaximumPowerOf2", 16);
    } else {
      h2c = Eng_calls().getProfileInt("RIVorovu", "ServerToClientNormalPowerOf2", 18);
      c2h = Eng_calls().getProfileInt("RIVorovu", "ClientToServerNormalPowerOf2", 16);
    }
    maxH = 21;
    maxC = 19;
    minimum = 11;
  }
  uint8_t ph = limitPower(h2c, maxH, minimum);
  uint8_t pc = limitPower(c2h, maxC, minimum);
  if (!ph) pc = 0;
  WdCompressionPrepare(wd, &ph, &pc);
  if (ph && pc) WdChainSet(wd, 26, nullptr, 0);
  wd->powerHostToClient = ph;
  wd->powerClientToHost = pc;
}

bool copyModuleList(WdData* wd) {
  uint16_t bytes = 0;
  ModuleEnum(nullptr, 0, &bytes);
  if (bytes == 0 || bytes == 0xFFFF) return false;
  std::vector<uint8_t> raw(bytes);
  if (ModuleEnum(raw.data(), bytes, &bytes) != 0) return false;
  size_t n = bytes / sizeof(LoadedModuleRecord);
  wd->emul->modules.clear();
  for (size_t i = 0; i < n; ++i) {
    LoadedModuleRecord rec;
    std::memcpy(&rec, raw.data() + i * sizeof rec, sizeof rec);
    WdModuleEntry e{};
    e.link = rec.link;
    std::memcpy(e.name, rec.link.ModuleName, sizeof e.name);
    e.name[kModuleNameMax] = '\0';
    e.date = rec.link.ModuleDate;
    e.time = rec.link.ModuleTime;
    e.size = rec.link.ModuleSize;
    wd->emul->modules.push_back(e);
  }
  wd->emul->pendingModules = uint16_t(n);
  wd->emul->moduleListHeld = true;
  return n > 0;
}

}  // namespace

bool WdCompressionAvailable() { return true; }

void WdResetCompressionState() { gRememberedHostToClient = gRememberedClientToHost = 0; }

int32_t RxpInitRequest(WdData* wd, const uint8_t* data, uint16_t length) {
  RxpEmulState* e = wd->emul;
  e->state &= ~uint32_t(EMS_LED_SENT | EMS_REDRAW);
  if (e->moduleListHeld) {
    AE_TRACE("WD", "RxpInitRequest: responses still pending, ignored");
    return 0;
  }
  bool renegotiate = false;
  if (length > 0) {
    wd->protocolVersion = data[0];
    if (wd->flags & WDF_INIT_REQUEST_SEEN) renegotiate = true;
    else wd->flags |= WDF_INIT_REQUEST_SEEN;
  }
  AE_TRACE("WD", "RxpInitRequest: protocol version %d", int(wd->protocolVersion));
  if (renegotiate) WdCompressionReset(wd);
  if (!renegotiate) {
    FreeCapabilityList(&wd->hostCaps);
    wd->highThroughput = false;
    wd->encryptedCredentials = 0;
    if (wd->protocolVersion >= 7 && length > 1) {
      if (ReadCapabilityList(&wd->hostCaps, data + 1, uint16_t(length - 1)) != 0)
        AE_TRACE("WD", "RxpInitRequest: host capability list refused");
      applyHostCapabilities(wd);
      WdTimingInitRequest(wd);  // extended mouse, channel monitoring offered
    } else {
      wd->compressVersion = 1;
    }
    if (wd->protocolVersion > 5) {
      e->keyboardMode = 3;
      // The engine's stored client strings go to the host as UTF-16.
      Eng_calls().setHostTakesUnicodeNames(GetCapabilityBlock(wd->hostCaps, 9, nullptr, nullptr) != 0);
      Eng_calls().switchUiToUnicode();
      WdStatus(wd, 49);
    }
    uint32_t mask = wd->highThroughput ? wd->htSupportMask : 0;
    if (wd->highThroughput) {
      WdChainSet(wd, 30, &mask, 4);
      uint16_t bl2 = uint16_t(Eng_calls().getProfileInt("RXP 3.0", "BufferLength2", 5000));
      if (auto* nb = static_cast<uint8_t*>(std::realloc(wd->inputBuffer, bl2))) {
        wd->inputBuffer = nb;
        wd->BufferLength = bl2;
        wd->out->maxVwSize = bl2;
      }
    }
    for (uint16_t c = 0; c < kWdChannels; ++c) {
      WdInformation info{29, &mask, 4, 0};
      uint16_t size = kWdInfoBlockLength;
      WdCallVd(wd, c, 7, &info, &size);
    }
    if (!wd->hostBigBuffers && wd->outBufLength > 546) WdChainSet(wd, 27, nullptr, 0);
    uint16_t params[3] = {};
    if (WdChainQuery(wd, 17, params, sizeof params) == 0 &&
        (params[0] != wd->outBufLength || params[2] != wd->outBufCountClient)) {
      wd->outBufLength = params[0];
      wd->outBufCountHost = params[1];
      wd->outBufCountClient = params[2];
      OutBufPoolAlloc(wd, wd->outBufCountClient, wd->outBufLength);
    }
    chooseCompression(wd);
    uint8_t graphics[280] = {};
    WdInformation info{4, graphics, sizeof graphics, 0};
    uint16_t size = kWdInfoBlockLength;
    WdCallVd(wd, 9, 7, &info, &size);
  }
  e->detectDeadline = 0;
  if (!copyModuleList(wd)) {
    e->pendingModules = 0;
    e->moduleListHeld = false;
  }
  return 0;
}

int32_t SendAllInitResponse(WdData* wd) {
  RxpEmulState* e = wd->emul;
  uint16_t count = e->pendingModules;
  e->pendingModules = 0;
  // Plug-in records follow the built-in ones. A channel that gives none is
  // not counted, so the last record sent still says no module follows.
  std::vector<std::vector<uint8_t>> plugins;
  const WdPluginChannelHooks* hooks = Wd_pluginChannelHooks();
  if (hooks && hooks->numberOfChannels && hooks->nextChannelId && hooks->getInfoPacket) {
    uint32_t n = hooks->numberOfChannels();
    int32_t id = -1;
    for (uint32_t walked = 0; walked < n && hooks->nextChannelId(&id); ++walked) {
      void* handle = nullptr;
      uint32_t length = 0;
      if (hooks->getInfoPacket(id, uint32_t(count + n - 1 - walked), &handle, &length) != 0) continue;
      if (length >= 36 && length <= 0xFFFF && hooks->copyInfoPacket) {
        std::vector<uint8_t> rec(length);
        hooks->copyInfoPacket(handle, rec.data(), length);
        plugins.push_back(std::move(rec));
      }
      if (hooks->releaseInfoPacket) hooks->releaseInfoPacket(&handle);
    }
  }
  count = uint16_t(count + plugins.size());
  std::vector<uint8_t> all;
  all.reserve(2048);
  uint16_t remaining = count;
  for (size_t i = e->modules.size(); i-- > 0;) {
    WdModuleEntry& m = e->modules[i];
    --remaining;
    if (m.link.ProcCount <= DLLxINFO || !m.link.pProcedures || !m.link.pProcedures[DLLxINFO]) continue;
    ModuleInfoRequest probe{nullptr, 0};
    uint16_t len = sizeof probe;
    if (m.link.pProcedures[DLLxINFO](m.link.pData, &probe, &len) != CLIENT_ERROR_BUFFER_TOO_SMALL || probe.length < 36)
      continue;
    std::vector<uint8_t> rec(probe.length, 0);
    ModuleInfoRequest fill{rec.data(), probe.length};
    len = sizeof fill;
    if (m.link.pProcedures[DLLxINFO](m.link.pData, &fill, &len) != 0) continue;
    base::storeLe16(rec.data(), uint16_t(rec.size()));
    rec[2] = uint8_t(remaining);
    std::memset(rec.data() + 6, 0, 13);
    std::memcpy(rec.data() + 6, m.name, strnlen(m.name, 12));
    base::storeLe16(rec.data() + 28, m.date);
    base::storeLe16(rec.data() + 30, m.time);
    for (int k = 0; k < 4; ++k) rec[32 + k] = uint8_t(m.size >> (8 * k));
    if (strncasecmp(m.name, "PDRELI", 6) == 0) wd->out->reliablePd = true;
    size_t at = all.size();
    all.resize(at + 3 + rec.size());
    all[at] = 0x01;
    base::storeLe16(&all[at + 1], uint16_t(rec.size()));
    std::memcpy(&all[at + 3], rec.data(), rec.size());
  }
  for (std::vector<uint8_t>& rec : plugins) {
    rec[2] = uint8_t(--remaining);
    size_t at = all.size();
    all.resize(at + 3 + rec.size());
    all[at] = 0x01;
    base::storeLe16(&all[at + 1], uint16_t(rec.size()));
    std::memcpy(&all[at + 3], rec.data(), rec.size());
  }
  AE_TRACE("WD", "SendAllInitResponse: %u bytes", unsigned(all.size()));
  if (all.empty() || all.size() > 0xFFFF) return all.empty() ? 0 : CLIENT_ERROR_NO_MEMORY;
  int32_t rc = OutBufReserveBody(wd, uint16_t(all.size()));
  if (rc != 0) return rc;
  rc = OutBufAppend(wd, all.data(), uint16_t(all.size()));
  int32_t wrc = OutBufWrite(wd);
  return rc ? rc : wrc;
}

int32_t RxpInitConnect(WdData* wd, const uint8_t* data, uint16_t length) {
  if (length < 8) {
    AE_TRACE("WD", "RxpInitConnect: record too short (%u)", unsigned(length));
    return 0;
  }
  uint8_t more = data[2];
  uint8_t cls = data[3];
  if (cls == 4 && length >= 12) {
    uint8_t head[12];
    std::memcpy(head, data, 12);
    WdChainSet(wd, 18, head, 12);
  } else if (cls == 2) {
    wd->hostMaxDataSize = length >= 10 ? base::loadLe16(data + 8) : 0;
    uint16_t hostFlags = length >= 26 ? base::loadLe16(data + 24) : 0;
    if (data[6] < 5 || !(hostFlags & 1)) wd->emul->state |= EMS_OLD_HOST;
    wd->initConnectReceived = 1;
    wd->hostVersion = data[6];
    AE_TRACE("WD", "WD: VersionL(%d) VersionH(%d)", int(data[4]), int(data[5]));
    if (wd->hostVersion >= 9) {
      if (length >= 38) wd->emul->serverCodePage = base::loadLe16(data + 36);
    } else {
      // Older hosts do not tell: the device's code page stands in.
      uint16_t cp = 0;
      void* os = Eng_calls().osHandle();
      Eng_calls().osQueryInformation(os, kOsInfoCodePage, &cp, 2);
      if (cp == kOsCodePageUnknown) WdStatus(wd, 51);  // the engine is told the code page is unknown
      wd->emul->serverCodePage = cp;
    }
    Eng_calls().osSetInformation(Eng_calls().osHandle(), kOsInfoServerCodePage, &wd->emul->serverCodePage, 2);
    if (wd->hostVersion >= 6 && length >= 28) {
      if (data[26]) gRememberedClientToHost = data[26];
      if (data[27]) gRememberedHostToClient = data[27];
    }
    uint16_t capOffset = length >= 36 ? base::loadLe16(data + 34) : 0;
    if (wd->hostVersion >= 8 && capOffset && capOffset < length) {
      FreeCapabilityList(&wd->hostCaps);
      FreeCapabilityList(&wd->ownCaps);
      if (ReadCapabilityList(&wd->hostCaps, data + capOffset, uint16_t(length - capOffset)) == 0) {
        uint8_t b[64];
        uint16_t len = sizeof b;
        if (GetCapabilityBlock(wd->hostCaps, 5, b, &len) && len >= 12) {
          uint32_t tableAt = base::loadLe32(b + 4);
          uint32_t word = base::loadLe32(b + 8);
          uint16_t entries = uint16_t(word & 0xFFFF);
          if (tableAt >= 12 && tableAt <= len && entries <= len - tableAt) {
            WdOutput* o = wd->out;
            o->lowerIsUrgent = (word >> 16) != 0;
            for (uint16_t c = 0; c < entries && c < 32; ++c) o->sessionPriority[c] = b[tableAt + c];
            o->prioritiesInUse = true;
          }
        }
      }
    }
  }
  if (more) return 0;
  const uint8_t response[2] = {0x00, 0x00};
  WdSendPacket(wd, 0x04, response, 2);
  WdChainSet(wd, 22, nullptr, 0);
  wd->flags |= WDF_INIT_CONNECT;
  if (Eng_calls().getProfileBool("Server", "Compress", 1))
    WdCompressionActivate(wd, gRememberedHostToClient, gRememberedClientToHost);
  WdTimingInitConnect(wd);  // final channel-monitor block; packet timing from the next packet on
  return 0;
}

int32_t RxpTerminate(WdData* wd, const uint8_t* data, uint16_t length) {
  uint8_t code = length ? data[0] : 0;
  AE_TRACE("WD", "RxpTerminate: code %d", int(code));
  if (code == 2) return 0;
  if (code == 1) wd->emul->state |= EMS_HOST_TERMINATE_1;
  if (wd->hostVersion <= 3) WdEndSession(wd);
  else wd->emul->state |= EMS_TERMINATE_ACK;
  return 0;
}

void WdEndSession(WdData* wd) {
  AE_TRACE("WD", "WdEndSession");
  if (wd->emul->state & EMS_HOST_TERMINATE_1) wd->emul->state |= EMS_SESSION_OVER;
  wd->flags &= uint16_t(~(WDF_TTY | WDF_CONNECTED | WDF_TRANSPORT_CONNECTED | WDF_INIT_CONNECT));
  WdChainSet(wd, 19, nullptr, 0);
  wd->expanderActive = wd->reducerActive = false;
  PacketTimingStop(wd);
  for (uint16_t c = 0; c < kWdChannels; ++c) {
    WdInformation info{6, nullptr, 0, 0};
    uint16_t size = kWdInfoBlockLength;
    WdCallVd(wd, c, 7, &info, &size);
  }
}
