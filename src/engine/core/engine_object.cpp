#include "engine/core/engine_object.h"

#include <cassert>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "engine/core/cfg_ini_load.h"
#include "engine/core/driver_sections.h"
#include "engine/core/driver_table.h"
#include "engine/core/host_glue.h"
#include "engine/core/keyboard.h"
#include "engine/core/message_loop.h"
#include "engine/core/monitor_layout.h"
#include "engine/core/ncs.h"
#include "engine/core/platform_object.h"
#include "engine/core/render_requests.h"
#include "engine/core/request_layer.h"
#include "engine/core/status.h"
#include "engine/core/ui_module.h"
#include "graphics/render_hooks/render_hooks.h"
#include "platform/clock.h"
#include "runtime/config/ini.h"
#include "runtime/driver/code_page.h"
#include "runtime/library_registry.h"
#include "runtime/log/trace.h"
#include "runtime/path.h"
#include "runtime/driver/engine_calls.h"

namespace {

RXPEngState gState;
std::atomic<const EngWindowHooks*> gWindowHooks{nullptr};
DllLoadProc gMainLoad = nullptr;
// The keyboard module's table, from its loader at engine load.
const KeyboardProcs* gKeyboard = nullptr;
const DriverTableEntry* gDriverTable = nullptr;

void freeHotkeys(RXPEngSession* s) {
  if (!s->pHotkeyTable) return;
  for (uint16_t i = 0; i < s->hotkeyCapacity; ++i) std::free(s->pHotkeyTable[i].data);
  std::free(s->pHotkeyTable);
  s->pHotkeyTable = nullptr;
  s->hotkeyCount = s->hotkeyCapacity = 0;
}

HotkeyEntry* newTable(uint16_t capacity) {
  auto* t = static_cast<HotkeyEntry*>(std::calloc(capacity ? capacity : 1, sizeof(HotkeyEntry)));
  if (!t) {
    std::fprintf(stderr, "assertion failed: pRXPEng->pHotkeyTable\n");
    std::abort();
  }
  return t;
}

void* copyData(const void* data, uint16_t length) {
  if (!length || !data) return nullptr;
  void* p = std::malloc(length);
  if (!p) std::abort();
  std::memcpy(p, data, length);
  return p;
}

int32_t wRegisterHotkey(RXPEngSession* s, const HotkeyEntry* block, uint32_t length) {
  uint32_t count = length / kHotkeyEntrySize;
  uint32_t capacity = count + length / (2 * kHotkeyEntrySize);
  if (s->pHotkeyTable && capacity > s->hotkeyCapacity) {
    // A larger block than the table holds: grow, never write past it.
    HotkeyEntry* t = newTable(uint16_t(capacity));
    std::memcpy(t, s->pHotkeyTable, sizeof(HotkeyEntry) * s->hotkeyCapacity);
    std::free(s->pHotkeyTable);
    s->pHotkeyTable = t;
  }
  if (!s->pHotkeyTable) s->pHotkeyTable = newTable(uint16_t(capacity));
  if (capacity > s->hotkeyCapacity) s->hotkeyCapacity = uint16_t(capacity);
  s->hotkeyCount = uint16_t(count);
  for (uint32_t i = 0; i < count; ++i) {
    HotkeyEntry& d = s->pHotkeyTable[i];
    const HotkeyEntry& src = block[i];
    d.index = uint16_t(i);
    d.scanCode = src.scanCode;
    d.shiftState = src.shiftState;
    d.dataLength = src.dataLength;
    d.extra = src.extra;
    d.value = src.value;
    d.value32 = src.value32;
    d.callback = src.callback;
    if (src.dataLength == 0) {
      std::free(d.data);
      d.data = nullptr;
    } else if (!d.data) {
      d.data = copyData(src.data, src.dataLength);
    }
  }
  return 0;
}

int32_t queryHotkey(RXPEngSession* s, HotkeyEntry* rec) {
  if (!rec || rec->index >= s->hotkeyCount) return CLIENT_ERROR_INDEX_RANGE;
  const HotkeyEntry& e = s->pHotkeyTable[rec->index];
  uint16_t want = rec->dataLength;
  bool copy = want != 0 && want >= e.dataLength && rec->data == nullptr;
  rec->scanCode = e.scanCode;
  rec->shiftState = e.shiftState;
  rec->extra = e.extra;
  rec->value = e.value;
  rec->value32 = e.value32;
  rec->callback = e.callback;
  if (copy) {
    rec->data = std::calloc(want, 1);
    if (rec->data && e.data) std::memcpy(rec->data, e.data, e.dataLength);
  } else {
    rec->data = nullptr;
  }
  rec->dataLength = e.dataLength;
  return 0;
}

int32_t putWord(void* buffer, uint32_t length, uint64_t value) {
  if (!buffer) return CLIENT_ERROR_NULL_MEM_POINTER;
  if (length < 4) return CLIENT_ERROR_BUFFER_TOO_SMALL;
  uint32_t w = uint32_t(value);
  std::memcpy(buffer, &w, 4);
  return 0;
}

int32_t putPointer(void* buffer, uint32_t length, const void* p) {
  if (!buffer) return CLIENT_ERROR_NULL_MEM_POINTER;
  if (length < sizeof(void*)) return CLIENT_ERROR_BUFFER_TOO_SMALL;
  std::memcpy(buffer, &p, sizeof p);
  return 0;
}

uint32_t firstWord(const void* buffer) {
  uint32_t w = 0;
  if (buffer) std::memcpy(&w, buffer, 4);
  return w;
}

// Set class 34: the pointer position as fractions (16.16) of the window.
int32_t setPointerPosition(RXPEngSession* s, const uint32_t* fraction) {
  auto* w = s ? static_cast<EngineWindow*>(s->window) : nullptr;
  auto* rec = w ? static_cast<WindowUserRecord*>(w->userData) : nullptr;
  if (!rec || !fraction) return 1000;
  uint32_t x = (uint32_t(rec->width) * fraction[0]) >> 16;
  uint32_t y = (uint32_t(rec->height) * fraction[1]) >> 16;
  RenderHookView view = Eng_renderHookView();
  if (view.scaling && view.sourceWidth && view.sourceHeight && view.scaledWidth && view.scaledHeight) {
    x = uint32_t(uint64_t(x) * view.sourceWidth / view.scaledWidth);
    y = uint32_t(uint64_t(y) * view.sourceHeight / view.scaledHeight);
  }
  int32_t px = int32_t(x) - view.viewX, py = int32_t(y) - view.viewY;
  Wnd_update(nullptr, 0, w);
  Window_setEnginePointer(w, px, py);
  return 0;
}

}  // namespace

RXPEngState& Eng_state() { return gState; }
void Eng_setFlag(uint16_t f) { gState.flags.fetch_or(f); }
void Eng_clearFlag(uint16_t f) { gState.flags.fetch_and(uint16_t(~f)); }
void Eng_setWindowHooks(const EngWindowHooks* hooks) { gWindowHooks = hooks; }
void Eng_setMainLoad(DllLoadProc load) { gMainLoad = load; }
void Eng_setDriverTable(const DriverTableEntry* table) { gDriverTable = table; }
const DriverTableEntry* Eng_driverTable() { return gDriverTable; }

void Eng_windowCloseDown(RXPEngSession* session) {
  const EngWindowHooks* h = gWindowHooks.load();
  if (session && session->window && h && h->closeDown) h->closeDown(session->window);
}

int Eng_configString(const char* section, const char* key, const char* def, char* buffer, int size) {
  const std::vector<char>& c = Eng_config().combined;
  if (!def) def = "";
  if (c.size() > 1) {
    if (const char* entries = CfgFindSection(c.data() + 1, c.size() - 1, section)) {
      // The section ends at an empty string or at the next header.
      std::string text;
      for (const char* p = entries; *p && *p != '['; p += std::strlen(p) + 1) {
        text += p;
        text += '\0';
      }
      text += '\0';
      text += '\0';
      if (bFindProfileEntryOffset(text.c_str(), key) >= 0)
        return bGetPrivateProfileString(text.c_str(), key, def, buffer, size);
    }
    if (std::strcmp(section, "Server") == 0) return Eng_configString("RIVorovu", key, def, buffer, size);
  }
  std::strncpy(buffer, def, size_t(size) - 1);
  buffer[size - 1] = '\0';
  return int(std::strlen(buffer));
}

void RXPEng_ResetToInitialState() {
  RXPEngState& e = gState;
  e.pollingActive = 0;
  e.pollStarted = 0;
  e.flags = 0;
  e.wdReady = 0;
  e.stopRequest = 0;
  e.engineBusy = 0;
  e.graceDeadline = 0;
  e.noGrace = 0;
  e.srDisconnected = 0;
  std::memset(e.clientName, 0, sizeof e.clientName);
  std::memset(e.secondName, 0, sizeof e.secondName);
  e.version = 0;
  e.twiRead = false;
  ResetMainThreadEngineWaiters();
}

const KeyboardProcs* Eng_keyboardProcs() { return gKeyboard; }

int32_t srvRXPEngLoad() {
  KbdLoad(&gKeyboard);
  const ModuleProcTable* table = nullptr;
  ModuleInit(&gState.engineLink, &table, gMainLoad ? gMainLoad : &MainLoad,
             gDriverTable ? gDriverTable : StaticDriverTable());
  LibRegistry_register("ORVMODULE", 1, table, nullptr);
  // The engine directory: the platform's module name without its last component.
  uint8_t info[264] = {};
  gState.engineDirectory.clear();
  if (VpLib_queryInformation(Eng_platformObject(), 3, info) == 0) {
    char path[kPathBuffer];
    info[sizeof info - 1] = 0;
    if (Path_initFromNative(path, reinterpret_cast<const char*>(info + 8)) == 0 && Path_truncate(path, 1) == 0)
      gState.engineDirectory = path;
  }
  Eng_registerRenderCallbacks();
  return 0;
}
int32_t srvRXPEngUnload() {
  ModuleTerm();
  for (const char* n : {"ORVMODULE", "VP.LIB.SUBLST", "ORVMEMINI", "ORVASOCK", "ORVVIO", "ORVLOG", "ORVENG",
                        "ORVWND", "ORVKBD"})
    LibRegistry_unregister(n);
  IniFile_unload();
  KbdUnload();
  gKeyboard = nullptr;
  return 0;
}

int32_t srvRXPEngOpen(EngineOpenBlock* block, RXPEngSession** out) {
  gState.current = nullptr;
  auto* s = new (std::nothrow) RXPEngSession{};
  if (!s) {
    AE_TRACE("RXP_ENG", "ERROR: No memory.");
    return CLIENT_ERROR_NO_MEMORY;
  }
  if (block) {
    gState.version = block->version;
    if (block->clientName)
      for (int i = 0; i < 20 && block->clientName[i]; ++i)
        if (block->clientName[i] == '#') block->clientName[i] = '~';
    std::strncpy(gState.clientName, block->clientName ? block->clientName : "", 20);
    std::strncpy(gState.secondName, block->secondName ? block->secondName : "", 20);
    gState.uiStatus = block->uiStatus;
    gState.perPass = block->perPass;
  }
  s->queryWord43 = 1;
  s->queryWord44 = 0;
  gState.current = s;
  if (out) *out = s;
  return 0;
}

int32_t srvRXPEngClose(RXPEngSession* s) {
  Eng_config().combined.clear();
  if (!s) return 0;
  const EngWindowHooks* h = gWindowHooks.load();
  if (s->window && h) {
    if (h->closeDown) h->closeDown(s->window);
    if (h->destroy) h->destroy(s->window);
  }
  freeHotkeys(s);
  if (gState.current == s) gState.current = nullptr;
  delete s;
  return 0;
}

int32_t srvRXPEngInitSession(RXPEngSession* s, const SessionInitBlock* block) {
  if (!s || !block) return CLIENT_ERROR_NULL_MEM_POINTER;
  s->init = *block;
  const EngWindowHooks* h = gWindowHooks.load();
  s->window = h && h->create ? h->create(block, s) : nullptr;
  if (!s->window) return CLIENT_ERROR_NO_MEMORY;
  const char* section = block->wdSection;
  uint16_t len = 4;
  int32_t rc = ModuleCall(&gState.engineLink, DLLxOPEN, &section, &len);
  if (rc != 0) {
    AE_TRACE("RXP_ENG", "ERROR: (%d) opening Exe - aborting.", int(rc));
    return rc;
  }
  Eng_setFlag(ENG_FLAG_UI_OPENED);
  char device[61];
  Eng_configString("Transport", "DeviceName", "", device, sizeof device);
  gState.deviceNameFlag = device[0] != '\0';
  return 0;
}

int32_t srvRXPEngLoadWd(RXPEngSession* s, DriverRequest* r) {
  StackSizeRecord* stack = &Eng_stackSize();
  uint16_t channels = 0;
  int32_t rc = LoadWd(s, r->section, r->moduleName, gState.engineDirectory.c_str(), &gState.wdLink, nullptr,
                      &gState.pdLink, stack, &channels, gState.deviceNameFlag);
  if (rc == 0) {
    gState.vdLinks = static_cast<DllLink**>(std::calloc(channels ? channels : 1, sizeof(DllLink*)));
    if (!gState.vdLinks) {
      AE_TRACE("RXP_ENG", "ERROR: No memory 2.");
      rc = CLIENT_ERROR_NO_MEMORY;
    } else {
      gState.vdCount = channels;
      Eng_setFlag(ENG_FLAG_WD_LOADED);
      gState.wdReady = 1;
      uint16_t product = 1;
      rc = wdSetProductID(&product, 2);
    }
  }
  r->resultFlag = rc != 0;
  return rc;
}

int32_t srvRXPEngLoadPd(RXPEngSession*, DriverRequest* r) {
  int32_t rc = LoadPd(r->section, r->moduleName, gState.engineDirectory.c_str(), nullptr, &gState.pdLink,
                      &Eng_stackSize());
  Eng_setFlag(ENG_FLAG_PD_LOADED);
  r->resultFlag = rc != 0;
  return rc;
}

int32_t srvRXPEngLoadVd(RXPEngSession* s, DriverRequest* r) {
  uint32_t last = 0;
  int32_t rc = LoadVd(s, r->section, r->moduleName, gState.engineDirectory.c_str(), &gState.wdLink,
                      gState.vdLinks, gState.vdCount, &last);
  Eng_setFlag(ENG_FLAG_VD_LOADED);
  r->resultFlag = int32_t(last);
  return rc;
}

namespace {
struct DeferredOpen {
  uint16_t ownChannel;
  std::function<uint32_t()> open;
};
bool gDeferring = false;
std::vector<DeferredOpen> gDeferred;
}  // namespace

bool Eng_deferChannelOpen(uint16_t ownChannel, std::function<uint32_t()> open) {
  if (!gDeferring || !open) return false;
  gDeferred.push_back({ownChannel, std::move(open)});
  return true;
}

void Eng_beginDeferredChannels() {
  gDeferred.clear();
  gDeferring = true;
}

void Eng_openDeferredChannels() {
  gDeferring = false;
  std::vector<DeferredOpen> due = std::move(gDeferred);
  gDeferred.clear();
  for (DeferredOpen& d : due) {
    uint32_t mask = d.open();
    DllLink* owner = gState.vdLinks && d.ownChannel < gState.vdCount ? gState.vdLinks[d.ownChannel] : nullptr;
    for (uint32_t n = 0; owner && n < gState.vdCount && n < 32; ++n) {
      if (!(mask & (1u << n)) || gState.vdLinks[n]) continue;
      gState.vdLinks[n] = owner;
      AE_TRACE("RXP_ENG", "Channel %d allocated after the drivers by VD ModuleName: %s.", int(n), owner->ModuleName);
    }
  }
}

int32_t srvRXPEngUnloadDrivers(RXPEngSession* s) {
  if (gState.flags.load() & (ENG_FLAG_WD_LOADED | ENG_FLAG_PD_LOADED | ENG_FLAG_VD_LOADED)) {
    wdDisconnect();
    wdDestroyWindow(s ? s->window : nullptr);
    Eng_clearFlag(ENG_FLAG_UI_OPENED | ENG_FLAG_WD_LOADED | ENG_FLAG_PD_LOADED | ENG_FLAG_VD_LOADED);
    UnloadDrivers(&gState.wdLink, nullptr, &gState.pdLink, gState.vdLinks, gState.vdCount);
    std::memset(&gState.wdLink, 0, sizeof gState.wdLink);
    std::memset(&gState.pdLink, 0, sizeof gState.pdLink);
    std::free(gState.vdLinks);
    gState.vdLinks = nullptr;
    gState.vdCount = 0;
    Eng_stackSize() = StackSizeRecord{};
  }
  Eng_clearAddressesSent();
  gState.wdReady = 0;
  return 0;
}

int32_t srvRXPEngConnect(RXPEngSession* s) {
  wdVdAddress();
  int32_t rc = wdConnect(s ? s->window : nullptr);
  if (rc != 0) AE_TRACE("RXP_ENG", "ERROR: from wdConnect. rc: %d.", int(rc));
  return rc;
}

int32_t srvRXPEngDisconnect(RXPEngSession*) {
  // Raised for good: from here the session's engine threads no longer wait
  // for the interface; the next load resets it.
  IncrementMainThreadEngineWaiters();
  RequestStopPolling(1);
  int32_t rc = wdDisconnect();
  StopPolling();
  RequestStopPolling(0);
  EngineHost* host = Eng_host();
  platform::Clock& clock = platform::clock();
  for (int i = 0; host && !host->hasSessionEnded(); ++i) {
    if (i == 15000) {
      host->tellSessionCouldNotConnect();
      break;
    }
    uint64_t start = clock.monotonicNs();
    while (clock.monotonicNs() - start < 1'000'000) std::this_thread::sleep_for(std::chrono::microseconds(50));
  }
  if (host) host->tellSessionEnded();
  return rc;
}

int32_t RXPEngRegisterHkey(RXPEngSession* s, HotkeyEntry* entry) {
  if (!s || !entry) return 0;
  uint16_t index = s->hotkeyCount;
  for (uint16_t i = 0; i < s->hotkeyCount; ++i) {
    if (s->pHotkeyTable[i].scanCode == entry->scanCode && s->pHotkeyTable[i].shiftState == entry->shiftState) {
      index = i;
      break;
    }
  }
  entry->index = index;
  bool added = index == s->hotkeyCount;
  if (added) ++s->hotkeyCount;
  if (!s->pHotkeyTable || s->hotkeyCount > s->hotkeyCapacity) {
    uint16_t capacity = uint16_t(s->hotkeyCount + s->hotkeyCount / 2);
    if (capacity < s->hotkeyCount) capacity = s->hotkeyCount;
    HotkeyEntry* t = newTable(capacity);
    if (s->pHotkeyTable) {
      for (uint16_t i = 0; i + 1 < s->hotkeyCount && i < s->hotkeyCapacity; ++i) {
        t[i] = s->pHotkeyTable[i];
        t[i].data = copyData(s->pHotkeyTable[i].data, s->pHotkeyTable[i].dataLength);
      }
      for (uint16_t i = 0; i < s->hotkeyCapacity; ++i) std::free(s->pHotkeyTable[i].data);
      std::free(s->pHotkeyTable);
    }
    s->pHotkeyTable = t;
    s->hotkeyCapacity = capacity;
  }
  HotkeyEntry& d = s->pHotkeyTable[index];
  // A new entry keeps its key so that a later registration finds it.
  if (added) {
    d.index = index;
    d.scanCode = entry->scanCode;
    d.shiftState = entry->shiftState;
  }
  std::free(d.data);
  d.data = nullptr;
  d.dataLength = entry->dataLength;
  d.extra = entry->extra;
  d.value = entry->value;
  d.value32 = entry->value32;
  d.callback = entry->callback;
  if (entry->dataLength) d.data = copyData(entry->data, entry->dataLength);
  return 0;
}

int32_t srvRXPEngSetInformation(RXPEngSession* s, uint32_t c, void* buffer, uint32_t length) {
  switch (c) {
    case 1: return wdAddReadHook(buffer);
    case 2: return wdRemoveReadHook();
    case 5: return wdSetFocus();
    case 6: return wdKillFocus();
    case 8: return vdInfo(static_cast<VdInfoRecord*>(buffer), 1);
    case 10:
      if (!s || !buffer) return CLIENT_ERROR_NULL_MEM_POINTER;
      return wRegisterHotkey(s, static_cast<const HotkeyEntry*>(buffer), length);
    case 11: return wdPnLogoff();
    case 12:
      if (s) s->ownerContext = buffer;
      return 0;
    case 13: return 0;
    case 7:
      return SRCCRedrawRegion(static_cast<GraphRegion*>(buffer));
    case 21:
      return SetGraphParams(static_cast<const GraphParams*>(buffer));
    case 28:
      // The screen device context the graphics channel made (query class 28
      // reads it back); the render hooks take the first one.
      if (s) s->screenContext = buffer && length >= sizeof(void*) ? *static_cast<void**>(buffer) : nullptr;
      if (s && s->screenContext) SRCCSetScreenDC(static_cast<HGDC>(s->screenContext));
      return 0;
    case 30: {
      // The session cursor: a handle, or none to clear it.
      intptr_t value = 0;
      if (buffer && length >= sizeof(void*)) std::memcpy(&value, buffer, sizeof value);
      else if (buffer) value = intptr_t(firstWord(buffer));
      return Wnd_setProperty(s ? static_cast<EngineWindow*>(s->window) : nullptr, value);
    }
    case 34:
      if (length < 8) return CLIENT_ERROR_BAD_CLASS;
      return setPointerPosition(s, static_cast<const uint32_t*>(buffer));
    case 40: return Eng_setReconnectInfo(static_cast<const EngReconnectInfo*>(buffer));
    case 14: return wdSetInfoPassthru(30);
    case 15: return wdSetInfoPassthru(31);
    case 31: {
      if (!buffer) return CLIENT_ERROR_NULL_MEM_POINTER;
      const auto* r = static_cast<const WdKeyRecord*>(buffer);
      wdScanCode(r->codes, r->count, r->repeat);
      return 0;
    }
    case 32: {
      if (!buffer) return CLIENT_ERROR_NULL_MEM_POINTER;
      struct UnicodeInput {
        uint16_t count;
        uint8_t keyState;
        uint16_t character;
        uint16_t repeat;
      };
      const auto* r = static_cast<const UnicodeInput*>(buffer);
      uint8_t rec[3] = {r->keyState, uint8_t(r->character & 0xFF), uint8_t(r->character >> 8)};
      wdUnicodeCode(rec, r->count, r->repeat);
      return 0;
    }
    case 33: return RXPEngRegisterHkey(s, static_cast<HotkeyEntry*>(buffer));
    case 42:
      if (s) {
        s->frameBufferLimit = firstWord(buffer);
        MonitorLayout_setFitParameters(s->frameBufferLimit, s->init.requestedFormat, int(s->colourReduction));
      }
      return 0;
    case 44:
      if (length > 4) return CLIENT_ERROR_BAD_CLASS;
      if (s) s->queryWord44 = firstWord(buffer);
      return 0;
    case 45:
      if (s) s->colourReduction = firstWord(buffer);
      return 0;
    case 46: return length == 56 ? vdSetDisplayCaps(buffer) : CLIENT_ERROR_BAD_PARAMETER;
    case 47: {
      if (length != 4) return CLIENT_ERROR_BAD_PARAMETER;
      if (!firstWord(buffer)) return 0;
      MonitorLayout layout;
      uint8_t preferred = uint8_t(EngGetProfileInt("RIVorovu", "PreferredLaunchMonitor", 255));
      if (MonitorLayout_build(&layout, preferred, nullptr)) {
        std::vector<uint8_t> bytes = layout.bytes();
        SetTWMonitorLayout(bytes.data(), uint32_t(bytes.size()));
      }
      return 0;
    }
    case 48:
      if (!buffer || !length) return CLIENT_ERROR_BAD_PARAMETER;
      SetTWMonitorLayout(buffer, length);
      return 0;
    default:
      // Class 40 (reconnect information) is not built yet.
      return CLIENT_ERROR_BAD_CLASS;
  }
}

int32_t srvRXPEngQueryInformation(RXPEngSession* s, uint32_t c, void* buffer, uint32_t length) {
  auto needSession = [&](auto fn) -> int32_t {
    if (!s) {
      putWord(buffer, length, 0);
      return CLIENT_ERROR_BAD_CLASS;
    }
    return fn();
  };
  switch (c) {
    case 0: return wdLastError(static_cast<EngLastError*>(buffer), length);
    case 3: return vdTenvexCache(buffer, length);
    case 4: return needSession([&] { return putPointer(buffer, length, s->window); });
    case 8: return vdInfo(static_cast<VdInfoRecord*>(buffer), 0);
    case 12: return needSession([&] { return putPointer(buffer, length, s->ownerContext); });
    case 17: return wdGetServerName(static_cast<char*>(buffer), uint16_t(length));
    case 18: return wdGetDomainName(static_cast<char*>(buffer), uint16_t(length));
    case 19: return wdGetUserName(static_cast<char*>(buffer), uint16_t(length));
    case 20: return wdGetDesktopInfo(buffer, uint16_t(length));
    case 21: GetGraphParams(static_cast<GraphParams*>(buffer)); return 0;
    case 22: GetScaleStatus(static_cast<uint32_t*>(buffer)); return 0;
    case 23: GetAdjustedParams(static_cast<AdjustedParams*>(buffer)); return 0;
    case 24:
      if (length < sizeof(SessionInitBlock)) return CLIENT_ERROR_BUFFER_TOO_SMALL;
      if (!s) return CLIENT_ERROR_BAD_CLASS;
      std::memcpy(buffer, &s->init, sizeof s->init);
      return 0;
    case 25: return wdGetIOStatus(buffer, uint16_t(length));
    case 26: return needSession([&] { return putPointer(buffer, length, s->eventHooks); });
    case 27: return putWord(buffer, length, 0);
    case 28: return needSession([&] { return putPointer(buffer, length, s->screenContext); });
    case 33:
      if (!s) return CLIENT_ERROR_BAD_CLASS;
      return queryHotkey(s, static_cast<HotkeyEntry*>(buffer));
    case 35:
      if (!buffer || gState.engineDirectory.size() + 1 > length) return CLIENT_ERROR_BUFFER_TOO_SMALL;
      std::memcpy(buffer, gState.engineDirectory.c_str(), gState.engineDirectory.size() + 1);
      return 0;
    case 36: return needSession([&] { return putWord(buffer, length, Eng_keyboardLayout()); });
    case 37: return wdFullScreenMode(static_cast<uint32_t*>(buffer));
    case 38: return putWord(buffer, length, uint32_t(IsTwiModeEnabled()));
    case 40: return Eng_queryReconnectInfo(static_cast<EngReconnectAnswer*>(buffer));
    case 43: return buffer && s ? (std::memcpy(buffer, &s->queryWord43, 4), 0) : CLIENT_ERROR_NULL_MEM_POINTER;
    case 44: return buffer && s ? (std::memcpy(buffer, &s->queryWord44, 4), 0) : CLIENT_ERROR_NULL_MEM_POINTER;
    case 46: return length >= 56 ? vdGetDisplayCaps(buffer) : CLIENT_ERROR_BUFFER_TOO_SMALL;
    case 49: return needSession([&] { return putWord(buffer, length, uint32_t(NCS_config().fullScreen)); });
    default: return CLIENT_ERROR_BAD_CLASS;
  }
}

int IsTwiModeEnabled() {
  if (!gState.twiRead) {
    gState.twiRead = true;
    SessionSizeRecord display{};
    ReadDisplayConfig(&display);
    gState.twiMode = display.seamlessMode;
  }
  return gState.twiMode;
}

bool Eng_runHotkeyCallback(uint32_t index, bool pressed) {
  RXPEngSession* s = gState.current;
  if (!s || !s->pHotkeyTable || index >= s->hotkeyCount || !s->pHotkeyTable[index].callback) return false;
  if (pressed) s->pHotkeyTable[index].callback();
  return true;
}

#define RXP_PUBLIC(name, params, args)                          \
  int32_t RXPEng##name params {                                 \
    AE_TRACE("RXP_ENG", "RXPEng" #name ": Entry.");             \
    int32_t rc = srvRXPEng##name args;                          \
    AE_TRACE("RXP_ENG", "RXPEng" #name ": Exit. rc(%d)", int(rc)); \
    return rc;                                                  \
  }

RXP_PUBLIC(Load, (), ())
RXP_PUBLIC(Unload, (), ())
RXP_PUBLIC(Open, (EngineOpenBlock * b, RXPEngSession** o), (b, o))
RXP_PUBLIC(Close, (RXPEngSession * s), (s))
RXP_PUBLIC(InitSession, (RXPEngSession * s, const SessionInitBlock* b), (s, b))
RXP_PUBLIC(LoadWd, (RXPEngSession * s, DriverRequest* r), (s, r))
RXP_PUBLIC(LoadPd, (RXPEngSession * s, DriverRequest* r), (s, r))
RXP_PUBLIC(LoadVd, (RXPEngSession * s, DriverRequest* r), (s, r))
RXP_PUBLIC(UnloadDrivers, (RXPEngSession * s), (s))
RXP_PUBLIC(Connect, (RXPEngSession * s), (s))
RXP_PUBLIC(Disconnect, (RXPEngSession * s), (s))
RXP_PUBLIC(SetInformation, (RXPEngSession * s, uint32_t c, void* b, uint32_t l), (s, c, b, l))
RXP_PUBLIC(QueryInformation, (RXPEngSession * s, uint32_t c, void* b, uint32_t l), (s, c, b, l))

int32_t EngLoad() { return RXPEngLoad(); }

namespace {
// The winstation driver sets and queries the session it was opened with.
const bool kEngineCallsInstalled = [] {
  EngineCalls& c = Eng_calls();
  c.setInformation = [](void* engine, uint32_t infoClass, void* buffer, uint32_t length) {
    return srvRXPEngSetInformation(static_cast<RXPEngSession*>(engine), infoClass, buffer, length);
  };
  c.queryInformation = [](void* engine, uint32_t infoClass, void* buffer, uint32_t length) {
    return srvRXPEngQueryInformation(static_cast<RXPEngSession*>(engine), infoClass, buffer, length);
  };
  return true;
}();
}  // namespace
