// The echo engine: the input-processor registry, start and stop of one
// processor at a time, the keyboard hooks of the winstation driver, the
// keystroke hook lists, pings, focus and input-language changes.

#include <cstdlib>
#include <cstring>

#include "base/bytes.h"
#include "channels/zlc/zlc.h"
#include "channels/zlc/zlc_graph.h"
#include "engine/core/engine_object.h"
#include "engine/core/keyboard.h"
#include "engine/core/request_layer.h"
#include "font/zl_engine.h"
#include "runtime/library_registry.h"
#include "runtime/log/trace.h"

struct ZlcHookNode {
  ZlcHookProc procedure;
  void* userData;
  ZlcHookNode* previous;
  ZlcHookNode* next;
};

namespace {

constexpr int kTraceZlc = 0x800;
constexpr uint32_t kHookTypes = 3;
void trace(const char* text) { RXP_TRACE(kTraceZlc, 1, "%s", text); }

struct ZlcInputProcessorState {
  void* context;
  uint32_t active;
  uint8_t providerId;
  uint32_t layoutHandle;
  uint32_t layoutId;
  const ZlcIpProcTable* procs;
};

struct ZlcInputProcessorRow {
  uint32_t ipId;
  ZlcIpLoadProc load;
  ZlcIpUnloadProc unload;
  ZlcInputProcessorState* state;
};

ZlcInputProcessorRow gRows[3] = {{0, ZLCIPLoad_Generic1, ZLCIPUnload_Generic1, nullptr},
                                 {0, ZLCIPLoad_Generic2, ZLCIPUnload_Generic2, nullptr},
                                 {0, ZLCIPLoad_Edit, ZLCIPUnload_Edit, nullptr}};

// Rows 64-70, 26, 21, ... hold 0xFF: no key.
struct SpecialKey {
  uint8_t kind;
  uint16_t first, second;
};
const SpecialKey kSpecialKeys[71] = {
    {0, 0x1B, 0},   {0, 0x08, 0},   {0, 0x09, 0},   {0, 0x0D, 0},   {0, 0x11, 0},    {0, 0xFF, 0},
    {0, 0xFF, 0},   {1, 0x2A, 0},   {0, 0xA4, 0},   {1, 0x20, 0},   {0, 0xFF, 0},    {0, 0x70, 0},
    {0, 0x71, 0},   {0, 0x72, 0},   {0, 0x73, 0},   {0, 0x74, 0},   {0, 0x75, 0},    {0, 0x76, 0},
    {0, 0x77, 0},   {0, 0x78, 0},   {0, 0x79, 0},   {0, 0xFF, 0},   {2, 0x24, '7'},  {2, 0x26, '8'},
    {2, 0x21, '9'}, {2, 0x25, '4'}, {2, 0xFF, '5'}, {2, 0x27, '6'}, {2, 0x23, '1'},  {2, 0x28, '2'},
    {2, 0x22, '3'}, {2, 0x2D, '0'}, {1, 0x2D, 0},   {1, 0x2B, 0},   {2, 0x2E, 0x2E}, {0, 0x7A, 0},
    {0, 0x7B, 0},   {0, 0x90, 0},   {0, 0x7C, 0},   {0, 0x7D, 0},   {0, 0x7E, 0},    {0, 0x7F, 0},
    {0, 0x80, 0},   {0, 0x81, 0},   {0, 0x82, 0},   {0, 0x83, 0},   {0, 0x84, 0},    {0, 0x85, 0},
    {0, 0x86, 0},   {0, 0x87, 0},   {0, 0x0D, 0},   {0, 0x11, 0},   {1, 0x2F, 0},    {0, 0xA5, 0},
    {0, 0x2D, 0},   {0, 0x24, 0},   {0, 0x21, 0},   {0, 0x2E, 0},   {0, 0x23, 0},    {0, 0x22, 0},
    {0, 0x26, 0},   {0, 0x25, 0},   {0, 0x28, 0},   {0, 0x27, 0},   {0, 0xFF, 0},    {0, 0xFF, 0},
    {0, 0xFF, 0},   {0, 0xFF, 0},   {0, 0xFF, 0},   {0, 0xFF, 0},   {0, 0xFF, 0}};

struct EngineState {
  int32_t activeRow = -1;
  ZlcHookNode* hooks[kHookTypes] = {};
  bool lastWasPress = false;
  uint8_t lastVirtualKey = 0;
  uint8_t replacementCodes[4] = {};
  WdKeyRecord replacement{};
  uint32_t numLock = 0;
  uint32_t highlight = 0;
  bool renderModesSetUp = false;
  int32_t windowCallback = 0;
  uintptr_t scanHook = 0, unicodeHook = 0;
  uint32_t firstLayoutId = 0;
  uint32_t pingSequence = 0;
  bool hotKeyAttached = false;
} gE;

bool unicodeMode() {
  uint16_t mode = 0;
  return KbdGetMode(&mode) == 0 && mode == 3;
}

ZlcInputProcessorState* activeState() {
  if (gE.activeRow < 0 || gE.activeRow > 2) return nullptr;
  return gRows[gE.activeRow].state;
}

void stdHook(ZlcInputProcessorState* s, uint32_t event, const void* data) {
  if (s && s->procs && s->procs->stdHook) s->procs->stdHook(s->context, event, data);
}

void applyStickyKeys(uint32_t handle) {
  uint8_t keys[3] = {};
  ZLC_GetStickyKeyStates(keys);
  if (const OrvFontTable* f = zlcFont()) f->setActiveKbdLayout(handle, keys[1] != 0, keys[0] != 0, keys[2] != 0);
}

// A layout handle for the processor, asking the host for one the client lacks.
bool loadLayout(ZlcInputProcessorState* s, uint32_t* word) {
  const OrvFontTable* f = zlcFont();
  *word = 1;
  uint32_t handle = f ? f->getKbdLayoutHandle(s->layoutId, word) : 0;
  if (!handle) {
    *word = 0;
    return false;
  }
  s->layoutHandle = handle;
  applyStickyKeys(handle);
  return true;
}

void suspend() {
  ZlcReportStatus(kZlcStatusSuspend);
  Zlc_oweResume();
}

bool clientLayoutMatches(uint32_t layoutId) {
  uint32_t client = 0;
  if (RXPEngQueryInformation(static_cast<RXPEngSession*>(Zlc_engineHandle()), 36, &client, 4) != 0)
    return false;
  if (client == 0) client = gE.firstLayoutId;
  return client == layoutId;
}

uintptr_t registerWdHook(uint32_t infoClass, WdInputHookProc proc) {
  WdHookRecord r{reinterpret_cast<void*>(proc), nullptr, 0};
  if (VdWdSet(&gZlcDriverRecord, infoClass, &r, uint16_t(sizeof r)) != 0) return 0;
  return r.handle;
}

bool unregisterWdHook(uint32_t infoClass, uintptr_t handle) {
  WdHookRecord r{reinterpret_cast<void*>(handle), reinterpret_cast<void*>(uintptr_t(1)), 0};
  return VdWdSet(&gZlcDriverRecord, infoClass, &r, uint16_t(sizeof r)) == 0 && r.argument == nullptr;
}

// Hot key 9 of the engine calls the toggle.
void attachHotKey() {
  auto* session = static_cast<RXPEngSession*>(Zlc_engineHandle());
  HotkeyEntry entry{};
  entry.index = 9;
  if (RXPEngQueryInformation(session, 33, &entry, sizeof entry) != 0) return;
  if (entry.dataLength) {
    // Ask again for a copy of the entry's data so that writing it back keeps it.
    uint16_t want = entry.dataLength;
    entry = HotkeyEntry{};
    entry.index = 9;
    entry.dataLength = want;
    if (RXPEngQueryInformation(session, 33, &entry, sizeof entry) != 0) return;
  }
  entry.callback = ToggleZlMode;
  int32_t rc = RXPEngSetInformation(session, 33, &entry, sizeof entry);
  std::free(entry.data);
  gE.hotKeyAttached = rc == 0;
}

int32_t stopActive(const uint8_t* payload, uint16_t length, bool checkProvider) {
  ZlcInputProcessorState* s = activeState();
  if (gE.activeRow < 0) return 0;
  if (s) {
    if (checkProvider && (!payload || length < 1 || payload[0] != s->providerId)) {
      RXP_TRACE(kTraceZlc, 1, "ZlcStopInputProcessor - wrong ProviderID, expected:%i, Actual:%i",
                int(s->providerId), payload && length ? int(payload[0]) : -1);
      return -1;
    }
    if (s->procs->stop) s->procs->stop(s->context, payload, length);
    s->active = 0;
    if (s->layoutHandle) {
      if (const OrvFontTable* f = zlcFont()) f->unloadKbdLayout(s->layoutHandle);
      s->layoutHandle = 0;
    }
  }
  gE.activeRow = -1;
  trace("STOPPING IP");
  return 0;
}

// One scan code: -1 not echoed, 0 echoed, 1 echoed and an auto-repeat.
int32_t scanCode(uint8_t code) {
  ZlcInputProcessorState* s = activeState();
  if (!s || !s->layoutId) {
    trace(gE.activeRow < 0 ? "No active IP in ZlcScanCode"
          : !s             ? "Data structure corrupt in ZlcScanCode"
                           : "Invalid keyboard handle in ZlcScanCode");
    gE.lastWasPress = false;
    return -1;
  }
  const OrvFontTable* f = zlcFont();
  if (!s->layoutHandle) {
    uint32_t word = 1;
    if (!loadLayout(s, &word)) {
      RXP_TRACE(kTraceZlc, 1, "ZlcScanCode - ZLGetKbdLayoutHandle failed, KbdID=%x, code=%i",
                unsigned(s->layoutId), f ? int(f->takeKbdPendingValue()) : 0);
      gE.lastWasPress = false;
      return -1;
    }
    stdHook(s, 4, &word);
  }
  uint8_t vk = 0;
  uint16_t units[2] = {};
  uint32_t down = 0;
  int32_t n = f ? f->convertScanCodeToUnicode(code, &vk, units, &down) : -1;
  if (n < 0 || !down) {
    if (n >= 0) trace("This is a keyup event!");
    gE.lastWasPress = false;
    return -1;
  }
  bool repeat = gE.lastWasPress && gE.lastVirtualKey == vk;
  if (repeat) trace("vk is same as last, auto repeat situation");
  gE.lastWasPress = true;
  gE.lastVirtualKey = vk;
  int32_t r;
  if (n >= 2) {
    ZlcKeyEvent first{1, units[0], vk, 0};
    ZlcCallHooks(&first);
    ZlcKeyEvent second{1, units[1], vk, 0};
    r = ZlcCallHooks(&second);
  } else {
    ZlcKeyEvent e{uint32_t(n), units[0], vk, 0};
    r = ZlcCallHooks(&e);
  }
  if (r != 0) {
    gE.lastWasPress = false;
    return r;
  }
  return repeat ? 1 : 0;
}

void unicodeEntry(uint8_t flags, uint16_t code) {
  if (flags & 1) return;
  if (!activeState()) {
    trace(gE.activeRow < 0 ? "No active IP in ZlcUnicodeCode" : "Data structure corrupt in ZlcUnicodeCode");
    return;
  }
  if (flags & 2) {
    if (code > 70) return;
    const SpecialKey& k = kSpecialKeys[code];
    ZlcKeyEvent e{};
    uint16_t value;
    if (k.kind == 0) {
      value = k.first;
      e = {0, 0, value, 0};
    } else if (k.kind == 1) {
      value = k.first;
      e = {1, value, 0, 0};
    } else if (gE.numLock) {
      value = k.second;
      e = {1, value, 0, 0};
    } else {
      value = k.first;
      e = {0, 0, value, 0};
    }
    if (value != 0xFF) ZlcCallHooks(&e);
    return;
  }
  ZlcKeyEvent e{1, code, 0, 0};
  ZlcCallHooks(&e);
}

}  // namespace

bool Zlc_hotKeyAttached() { return gE.hotKeyAttached; }

int32_t ZlcEngineStart() {
  trace("Entering ZlcEngineStart");
  for (auto& row : gRows) {
    if (!row.load || row.state) continue;
    ZlcIpInitData init{32, 1, 0, 0, 0, 0, 0, 0, 1000, nullptr};
    const ZlcIpProcTable* table = nullptr;
    row.load(&init, &table);
    RXP_TRACE(kTraceZlc, 1, "Activating Input Processor ID: %i", int(init.ipId));
    if (init.ipId == 0 || !table) continue;
    row.ipId = init.ipId;
    row.state = static_cast<ZlcInputProcessorState*>(std::calloc(1, sizeof(ZlcInputProcessorState)));
    if (!row.state) {
      row.ipId = 0;
      return 0;
    }
    row.state->context = init.context;
    row.state->procs = table;
  }
  ZlcFreeTimerList();
  for (auto& h : gE.hooks) h = nullptr;
  ZLInitialiseLogFontRxList();
  if (unicodeMode()) {
    gE.unicodeHook = registerWdHook(44, WdUnicodeHook);
    if (!gE.unicodeHook) trace("Error registering Unicode hook with WD");
  } else {
    gE.scanHook = registerWdHook(46, WdScanCodeHook);
    if (!gE.scanHook) trace("Error registering scan code hook with WD in VDZLC::DriverOpen");
  }
  attachHotKey();
  return 1;
}

int32_t ZlcEngineStop() {
  trace("ZlcEngineStop Entry");
  if (gE.renderModesSetUp) {
    SRCCDisableMode(SRCC_MODE_LVB);
    SRCCDisableMode(SRCC_MODE_INPUT);
    SRCCUnregisterWindowSizeChangeCallback(gE.windowCallback);
    gE.renderModesSetUp = false;
  }
  for (auto& row : gRows) {
    if (row.ipId && row.unload && row.state) row.unload(row.state->context);
    std::free(row.state);
    row.state = nullptr;
    row.ipId = 0;
  }
  gE.activeRow = -1;
  for (auto& head : gE.hooks)
    while (head) {
      ZlcHookNode* next = head->next;
      std::free(head);
      head = next;
    }
  if (gE.scanHook) unregisterWdHook(47, gE.scanHook);
  if (gE.unicodeHook) unregisterWdHook(45, gE.unicodeHook);
  gE.scanHook = gE.unicodeHook = 0;
  Caret_freeAll();
  gE.hotKeyAttached = false;
  ZLCompleteLogFontCache();
  ZlcReportStatus(kZlcStatusSuspend);
  gE.lastWasPress = false;
  gE.pingSequence = 0;
  return 0;
}

int32_t ZlcStartInputProcessor(const uint8_t* p, uint16_t n) {
  trace("ZlcStartInputProcessor - Entering");
  if (!p || n < 24) return -1;
  uint8_t provider = p[0];
  uint16_t ipId = base::loadLe16(p + 2);
  uint32_t layoutId = base::loadLe32(p + 16);
  uint32_t modes = 0;
  SRCCQueryMode(&modes);
  if (ipId != 6 && (modes & SRCC_MODE_SCALING)) {
    suspend();
    return -1;
  }
  bool unicode = unicodeMode();
  if (unicode) {
    if (!gE.firstLayoutId) gE.firstLayoutId = layoutId;
    if (!clientLayoutMatches(layoutId)) {
      suspend();
      return -1;
    }
  }
  if (!gE.renderModesSetUp) {
    if (SRCCEnableMode(SRCC_MODE_USER | SRCC_MODE_LVB) != 0 && ipId != 6) {
      suspend();
      return -1;
    }
    SRCCEnableMode(SRCC_MODE_INPUT);
    SRCCRegisterWindowSizeChangeCallback(ZLC_MainWindowSizeChanged, nullptr, &gE.windowCallback);
    gE.renderModesSetUp = true;
  }
  Zlc_resume();
  if (unicode) {
    uint8_t leds = 0;
    KbdGetLeds(&leds);
    gE.numLock = (leds & 0x20) ? 1 : 0;
  }
  if (ZlcInputProcessorState* s = activeState()) {
    trace("ZlcStartInputProcessor - stopping previous IP");
    if (s->procs->stop) s->procs->stop(s->context, nullptr, 0);
    s->active = 0;
  }
  gE.activeRow = -1;
  for (int i = 0; i < 3; ++i) {
    ZlcInputProcessorRow& row = gRows[i];
    if (row.ipId != ipId || !row.state || !row.state->procs->start) continue;
    ZlcInputProcessorState* s = row.state;
    trace("ZlcStartInputProcessor - starting new IP");
    // The processor reads its own fields; one shorter than it reads refuses.
    if (s->procs->start(s->context, p, n) != 0) return -1;
    s->providerId = provider;
    s->active = 1;
    if (!unicode) {
      s->layoutId = layoutId;
      if (s->layoutHandle) {
        if (const OrvFontTable* f = zlcFont()) f->unloadKbdLayout(s->layoutHandle);
        s->layoutHandle = 0;
      }
      uint32_t word = 1;
      if (loadLayout(s, &word)) stdHook(s, 4, &word);
    }
    gE.activeRow = i;
    return 0;
  }
  RXP_TRACE(kTraceZlc, 1, "Failed to find Input Processor ID: looking for: %i", int(ipId));
  return -1;
}

int32_t ZlcStopInputProcessor(const uint8_t* p, uint16_t n) {
  trace("ZlcStopInputProcessor - Entering");
  return stopActive(p, n, true);
}

int32_t ZlcStopAllPacket(const uint8_t* p, uint16_t n) { return stopActive(p, n, false); }

int32_t ZlcDataPacket(const uint8_t* p, uint16_t n) {
  if (gE.activeRow < 0) return -1;
  ZlcInputProcessorState* s = activeState();
  if (!s) {
    gE.activeRow = -1;
    return -1;
  }
  if (!p || n < 1 || p[0] != s->providerId) return -1;
  RXP_TRACE(kTraceZlc, 2, "ZlcDataPacket Call link %d", int(gE.activeRow));
  if (s->procs->data) s->procs->data(s->context, p, n);
  trace("ZlcDataPacket Exit");
  return 0;
}

int32_t ZlcLogFontPacket(const uint8_t* p, uint16_t n) {
  if (!p || n < 8) return -1;
  uint16_t index = base::loadLe16(p + 4);
  uint8_t record[kZlcLogFontSize];
  if (p[1]) {
    uint16_t at = base::loadLe16(p + 6);
    // The record must lie inside the payload.
    if (uint32_t(at) + kZlcLogFontSize > n) {
      RXP_TRACE(kTraceZlc, 1, "Log font at %u runs past the %u-byte packet, refused", unsigned(at),
                unsigned(n));
      return -1;
    }
    ZlcCopyLogFont(p + at, record);
    if (!ZLAddLogFontToRxList(record, index)) return -1;
  } else {
    ZlcLogFontEntry* e = ZLGetLogFontFromRxList(index);
    if (!e) return -1;
    ZlcCopyLogFont(e->logFont, record);
  }
  if (gE.activeRow < 0) return -1;
  ZlcInputProcessorState* s = activeState();
  if (!s) {
    gE.activeRow = -1;
    return -1;
  }
  if (p[0] != s->providerId) return -1;
  trace("ZlcLogFontPacket    Calling IP hook function");
  stdHook(s, 1, record);
  return 0;
}

uint32_t ZlcPing(uint8_t kind) {
  trace("ZlcPing Entry");
  if (gE.activeRow < 0) {
    trace("Invalid IP in ZlcPing");
    return 0;
  }
  ZlcInputProcessorState* s = activeState();
  if (!s) {
    trace("Data structure corruption in ZlcPing");
    return 0;
  }
  RXP_TRACE(kTraceZlc, 2, "Sending synchronous ping, ProviderID=%i", int(s->providerId));
  gE.pingSequence = gE.pingSequence >= 255 ? 1 : gE.pingSequence + 1;
  uint8_t packet[4] = {s->providerId, kind, 0, 0};
  ZLCAddPacket(ZLC_PACKET_PING, packet, 4);
  return gE.pingSequence;
}

int32_t ZlcPingAck(const uint8_t* p, uint16_t n) {
  if (gE.activeRow < 0) {
    trace("IP is wrong");
    return -1;
  }
  ZlcInputProcessorState* s = activeState();
  if (!s) {
    trace("Corrupt IP table");
    gE.activeRow = -1;
    return -1;
  }
  if (!p || n < 2 || p[0] != s->providerId) {
    trace("Provider ID is invalid");
    return -1;
  }
  uint8_t kind = p[1];
  stdHook(s, 0, &kind);
  return 0;
}

int32_t ZLC_ChangeInputLocale(const uint8_t* p, uint16_t n) {
  if (gE.activeRow < 0) {
    trace("No active IP in ZLC_ChangeInputLocale");
    return -1;
  }
  ZlcInputProcessorState* s = activeState();
  if (!s) {
    trace("Data structure corrupt in ZLC_ChangeInputLocale");
    return -1;
  }
  if (!p || n < 8) return -1;
  s->layoutId = base::loadLe32(p);
  uint32_t word = 0;
  if (!unicodeMode()) {
    if (s->layoutHandle) {
      trace("There is a currently loaded keyboard table");
      if (const OrvFontTable* f = zlcFont()) f->unloadKbdLayout(s->layoutHandle);
      s->layoutHandle = 0;
    }
    if (!loadLayout(s, &word)) {
      trace("Keyboard layout table wasn't present on the client");
      return -1;
    }
    trace("Loaded keyboard table on first attempt");
  } else if (!clientLayoutMatches(s->layoutId)) {
    suspend();
    if (s->procs->stop) s->procs->stop(s->context, nullptr, 0);
    s->active = 0;
    gE.activeRow = -1;
    return -1;
  }
  uint32_t locale = base::loadLe32(p + 4);
  stdHook(s, 4, &word);
  stdHook(s, 5, &locale);
  return 0;
}

int32_t ZLCOnLostFocus() {
  if (gE.activeRow < 0) {
    trace("Invalid IP in ZLCOnLostFocus");
    return 0;
  }
  ZlcInputProcessorState* s = activeState();
  if (!s) {
    trace("Apparent data structure corruption in ZLCOnLostFocus");
    return 0;
  }
  stdHook(s, 3, nullptr);
  return 1;
}

int32_t ZLCOnGotFocus() {
  trace("ZLCOnGotFocus Entry");
  if (gE.activeRow < 0) {
    trace("Invalid IP in ZLCOnGotFocus");
    return 0;
  }
  ZlcInputProcessorState* s = activeState();
  if (!s) {
    trace("Apparent data structure corruption in ZLCOnGotFocus");
    return 0;
  }
  if (!unicodeMode()) {
    if (!s->layoutHandle) {
      trace("Keyboard layout is invalid in ZLCOnGotFocus");
      return 0;
    }
    applyStickyKeys(s->layoutHandle);
  }
  stdHook(s, 2, nullptr);
  return 1;
}

void ZLC_MainWindowSizeChanged(uint32_t modes, void*) {
  if (!(modes & SRCC_MODE_SCALING)) return;
  ZlcInputProcessorState* s = activeState();
  if (s && gRows[gE.activeRow].ipId != 6) {
    if (s->procs->stop) s->procs->stop(s->context, nullptr, 0);
    s->active = 0;
  }
  suspend();
}

int32_t WdScanCodeHook(void*, void* out, const void* record) {
  trace("WdScanCodeHook Entry");
  const auto* r = static_cast<const WdKeyRecord*>(record);
  if (!r) {
    trace("Scan code packet is NULL in WdScanCodeHook");
    return 2;
  }
  if (!r->codes) {
    trace("pSC->pScanCodes is NULL in WdScanCodeHook");
    return 2;
  }
  // Scan codes themselves never reach the trace: they may be a password.
  RXP_TRACE(kTraceZlc, 2, "NumScanCodes = %d. Repeat = %d", int(r->count), int(r->repeat));
  if (r->count < 1 || r->count > 2 || r->repeat == 0) return 2;
  const auto* codes = static_cast<const uint8_t*>(r->codes);
  bool repeated = false;
  for (uint16_t k = 0; k < r->repeat; ++k)
    for (uint16_t i = 0; i < r->count; ++i) repeated = scanCode(codes[i]) == 1 || repeated;
  if (!repeated || !out) return 2;
  uint8_t* c = gE.replacementCodes;
  if (r->count == 1) {
    c[0] = uint8_t(codes[0] - 0x80);
    c[1] = codes[0];
    gE.replacement.count = 2;
  } else {
    c[0] = codes[0];
    c[1] = uint8_t(codes[1] - 0x80);
    c[2] = codes[0];
    c[3] = codes[1];
    gE.replacement.count = 4;
  }
  gE.replacement.codes = c;
  gE.replacement.repeat = r->repeat;
  *static_cast<WdKeyRecord**>(out) = &gE.replacement;
  return 1;
}

int32_t WdUnicodeHook(void*, void*, const void* record) {
  trace("WdUnicodeHook Entry");
  const auto* r = static_cast<const WdKeyRecord*>(record);
  if (!r || !r->codes) {
    trace("Unicode packet is NULL in WdUnicodeHook");
    return 0;
  }
  if (gE.activeRow < 0) {
    trace("No active IP in WdUnicodeHook");
    return 0;
  }
  if (!activeState()) {
    trace("Data structure corrupt in WdUnicodeHook");
    return 0;
  }
  const auto* e = static_cast<const uint8_t*>(r->codes);
  for (uint16_t k = 0; k < r->repeat; ++k)
    for (uint16_t i = 0; i < r->count; ++i) unicodeEntry(e[3 * i], base::loadLe16(e + 3 * i + 1));
  return 0;
}

ZlcHookNode* ZlcRegisterHook(uint32_t type, ZlcHookProc procedure, void* userData) {
  trace("ZlcRegisterHook Entry");
  if (type >= kHookTypes) {
    trace("Hook type isn't valid in ZlcRegisterHook");
    return nullptr;
  }
  auto* node = static_cast<ZlcHookNode*>(std::calloc(1, sizeof(ZlcHookNode)));
  if (!node) {
    trace("host_calloc returned error code in ZlcRegisterHook");
    return nullptr;
  }
  node->procedure = procedure;
  node->userData = userData;
  ZlcHookNode** p = &gE.hooks[type];
  ZlcHookNode* last = nullptr;
  while (*p) {
    last = *p;
    p = &(*p)->next;
  }
  node->previous = last;
  *p = node;
  return node;
}

ZlcHookNode* zlFindHookByHandle(uint32_t type, ZlcHookNode* handle) {
  if (type >= kHookTypes) {
    trace("Hook type was invalid in zlFindHookByHandle");
    return nullptr;
  }
  for (ZlcHookNode* n = gE.hooks[type]; n; n = n->next)
    if (n == handle) return n;
  return nullptr;
}

int32_t ZlcUnregisterHook(uint32_t type, ZlcHookNode* handle) {
  if (type >= kHookTypes) {
    trace("Hook type invalid in ZlcUnregisterHook");
    return -1;
  }
  ZlcHookNode* n = zlFindHookByHandle(type, handle);
  if (!n) {
    trace("zlFindHookByHandleInternal returned error in ZlcUnregisterHook");
    return -1;
  }
  if (n->previous)
    n->previous->next = n->next;
  else
    gE.hooks[type] = n->next;
  if (n->next) n->next->previous = n->previous;
  std::free(n);
  return 0;
}

int32_t ZlcCallHooks(const ZlcKeyEvent* event) {
  trace("ZlcCallHooks Entry");
  if (!gE.hooks[1]) return -1;
  for (ZlcHookNode* n = gE.hooks[1]; n; n = n->next) {
    if (!n->procedure) continue;
    if (n->procedure(n->userData, event, sizeof(ZlcKeyEvent)) != 0) return -1;
  }
  return 0;
}

void ZlcToggleNumLock() { gE.numLock ^= 1; }

int ZLC_GetStickyKeyStates(uint8_t* keys) {
  if (!keys) {
    trace("NULL IN parameter to ZLC_GetStickyKeyStates");
    return 0;
  }
  uint8_t bits = 0;
  if (Wnd_getKeyboardState(&bits) != 0) return 0;
  keys[0] = (bits >> 1) & 1;
  keys[1] = bits & 1;
  keys[2] = (bits >> 2) & 1;
  return 1;
}

int32_t ZlcSendHotKeyHiliteStatus() {
  gE.highlight ^= 1;
  return 0;
}
bool ZlcHotKeyHighlight() { return gE.highlight != 0; }

ZlcEngineView Zlc_engineView() {
  ZlcEngineView v{};
  v.activeRow = gE.activeRow;
  if (ZlcInputProcessorState* s = activeState()) {
    v.activeIpId = gRows[gE.activeRow].ipId;
    v.providerId = s->providerId;
    v.layoutHandle = s->layoutHandle;
    v.layoutId = s->layoutId;
  }
  v.numLock = gE.numLock;
  v.pingSequence = gE.pingSequence;
  v.renderModesSetUp = gE.renderModesSetUp;
  v.scanHookHandle = gE.scanHook;
  v.unicodeHookHandle = gE.unicodeHook;
  for (ZlcHookNode* n = gE.hooks[1]; n; n = n->next) ++v.hooks;
  return v;
}

void Zlc_setRegistryRow(int row, ZlcIpLoadProc load, ZlcIpUnloadProc unload) {
  if (row < 0 || row > 2) return;
  gRows[row].load = load;
  gRows[row].unload = unload;
}

void Zlc_resetRegistry() {
  gRows[0] = {0, ZLCIPLoad_Generic1, ZLCIPUnload_Generic1, nullptr};
  gRows[1] = {0, ZLCIPLoad_Generic2, ZLCIPUnload_Generic2, nullptr};
  gRows[2] = {0, ZLCIPLoad_Edit, ZLCIPUnload_Edit, nullptr};
  gE = EngineState{};
}

void* Zlc_generic1Context() {
  for (auto& row : gRows)
    if (row.ipId == kGeneric1Id && row.state) return row.state->context;
  return nullptr;
}
