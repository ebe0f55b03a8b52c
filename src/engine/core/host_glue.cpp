#include "engine/core/host_glue.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>
#include <string>

#include "engine/core/display.h"
#include "engine/core/engine_object.h"
#include "engine/core/keyboard.h"
#include "engine/core/ncs.h"
#include "engine/core/platform_object.h"
#include "engine/core/render_requests.h"
#include "engine/core/request_layer.h"
#include "engine/core/session_sharing.h"
#include "engine/core/status.h"
#include "graphics/cursor.h"
#include "graphics/render_hooks/render_hooks.h"
#include "graphics/screen.h"
#include "runtime/host_helpers.h"
#include "runtime/log/orv_log.h"
#include "runtime/log/trace.h"
#include "runtime/time.h"
#include "runtime/driver/engine_calls.h"

#define GLUE_LOG(level, format, ...) \
  OrvLog("ZoxSdkEngineWindow", level, 1, __FILE__, __func__, __LINE__, format __VA_OPT__(, ) __VA_ARGS__)

// The TLS layer's flag; weak so that the engine links without the transports.
int SSLEnabled() __attribute__((weak));

namespace {

constexpr int kTraceGlue = 0x4;

std::atomic<uint32_t> gShowRequests{0};
std::atomic<void*> gSessionController{nullptr};
std::atomic<bool> gUdtInUse{false};

int32_t answer5() { return 5; }
int32_t answer0() { return 0; }
int32_t answer0Word(uint32_t* word) {
  if (word) *word = 0;
  return 0;
}
int32_t keyboardState(uint8_t* state) {
  // No keyboard layer here: no key is down.
  if (state) std::memset(state, 0, 256);
  return 0;
}

void copyCut(char* dst, size_t size, const std::string& s) {
  if (!dst || size == 0) return;
  size_t n = s.size() < size - 1 ? s.size() : size - 1;
  std::memcpy(dst, s.data(), n);
  dst[n] = '\0';
}

uint32_t readWord(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }
uint16_t readHalf(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }

// Unicode keyboard input when the host offers extended Unicode keyboard
// version 2 or more (the winstation driver's class 64) and the
// configuration's UseEUKS allows it; asked at each desktop information and
// again when a seamless session has logged in.
void switchEuksIfOffered() {
  uint32_t version = 0;
  WdInformation query{64, &version, sizeof version, 0};
  uint16_t size = kWdInfoBlockLength;
  if (EngWdQueryInformation(&query, &size) != 0) return;
  if (version >= 2 && NCS_config().euksUse > 1) {
    RXP_TRACE(kTraceGlue, 1, "EUKS version %u: Unicode keyboard input on.", unsigned(version));
    Kbd_setUnicodeSession(true);
  }
}

// The host's words from the init handshake, once per connection (the
// configuration record is cleared for each connection).
void copyHostWordsOnce() {
  NcsConnectionConfig& config = NCS_config();
  if (config.hostWordsCopied) return;
  uint8_t words[12] = {};
  WdInformation query{kWdHostWords, words, sizeof words, 0};
  uint16_t size = kWdInfoBlockLength;
  if (EngWdQueryInformation(&query, &size) != 0) return;
  for (int i = 0; i < 3; ++i) config.hostWords[i] = readWord(words + 4 * i);
  config.hostWordsCopied = true;
  RXP_TRACE(kTraceGlue, 1, "Host words %08x %08x %08x.", unsigned(config.hostWords[0]), unsigned(config.hostWords[1]),
            unsigned(config.hostWords[2]));
}

void newDesktopInfo(RXPEngSession* session, EngineWindow* w) {
  uint8_t info[16] = {};
  if (RXPEngQueryInformation(session, 20, info, sizeof info) != 0) return;
  uint32_t width = readWord(info + 4), height = readWord(info + 8);
  uint16_t depth = readHalf(info + 12);
  uint16_t flags = readHalf(info + 14);
  Eng_setDisplayChangeAllowed(flags & 1);
  if (w && w->userData) {
    auto* rec = static_cast<WindowUserRecord*>(w->userData);
    rec->width = int32_t(width);
    rec->height = int32_t(height);
  }
  GLUE_LOG(4, "Session width: %u. height: %u.", unsigned(width), unsigned(height));
  SRCCSetSessionWndSize(int32_t(width), int32_t(height));
  Wnd_setSize(w, int32_t(width), int32_t(height));
  if (w) {
    // The screen glue's sizes; a view that has not reported its own shows
    // the whole session, also when the host starts again at another size
    // (the mouse beyond the old size would be dropped).
    bool whole = !w->visibleWidth || !w->visibleHeight ||
                 (w->viewWidth == w->sessionWidth && w->viewHeight == w->sessionHeight);
    w->sessionWidth = w->desktopWidth = int32_t(width);
    w->sessionHeight = w->desktopHeight = int32_t(height);
    if (whole) {
      w->visibleWidth = w->drawingWidth = w->viewWidth = int32_t(width);
      w->visibleHeight = w->drawingHeight = w->viewHeight = int32_t(height);
    }
  }
  int bits = depth;
  if (depth == 24 || depth == 32) bits = 32;
  else if (depth != 4 && depth != 8 && depth != 16) {
    ErrorDialog(5, 1, nullptr, nullptr);
    bits = 0;
  }
  RXP_TRACE(kTraceGlue, 1, "Drawing context depth %d.", bits);
  if (GA_MacAPI_InitialiseGDC(w, bits) != 0) ErrorDialog(6, 1, nullptr, nullptr);
  // The view shows the new (black) surface at the next flush.
  Wnd_queueRefresh(GShortRect{0, 0, int16_t(height > 32767 ? 32767 : height), int16_t(width > 32767 ? 32767 : width)});
  if (w && !w->firstDesktopInfo) {
    RXP_TRACE(kTraceGlue, 1, "Set gotFirstDesktopInfo.");
    w->firstDesktopInfo = 1;
    if (w->initialShowRequested) {
      RXP_TRACE(kTraceGlue, 1, "Call Wnd_setVisible TRUE.");
      Wnd_setVisible(w, 1);
      Wnd_checkHandle(w);
    }
  }
  copyHostWordsOnce();
  switchEuksIfOffered();
}

}  // namespace

// ============================================================ window

int32_t Wnd_create(void* parent, const WndCreateRecord* record, uint32_t, void* callerData, WndDeliverProc callback,
                   uint32_t, EngineWindow** out) {
  if (parent) return 2;
  void* view = Eng_bridge().sessionView();
  if (!view) return 3;
  auto* w = new (std::nothrow) EngineWindow{};
  if (!w) return 3;
  w->nativeView = view;
  w->callback = callback;
  w->callerData = callerData;
  int32_t width = record ? record->width : 0, height = record ? record->height : 0;
  w->requestedWidth = w->currentWidth = w->savedWidth = width;
  w->requestedHeight = w->currentHeight = w->savedHeight = height;
  Wnd_setCurrent(w);
  if (out) *out = w;
  return 0;
}

int32_t Wnd_setUserData(EngineWindow* w, void* data) {
  if (!w) return 2;
  w->userData = data;
  return 0;
}
void* Wnd_getUserData(EngineWindow* w) { return w ? w->userData : nullptr; }

int32_t Wnd_setVisible(EngineWindow* w, int32_t visible) {
  GLUE_LOG(5, "mac_wndapi:Wnd_setVisible: Entry. fVisible: %d.", int(visible));
  if (!w || !w->nativeView) return 5;
  if ((w->visible != 0) == (visible != 0)) return 0;
  w->visible = visible != 0;
  if (!visible) return 0;
  w->currentWidth = w->savedWidth = w->requestedWidth;
  w->currentHeight = w->savedHeight = w->requestedHeight;
  w->x = w->y = 0;
  w->reserved2[0] = w->reserved2[1] = 0;
  GLUE_LOG(4, "Set window visible. Width: %d. Height: %d.", int(w->currentWidth),
               int(w->currentHeight));
  ++gShowRequests;
  Eng_bridge().showSessionView(w->nativeView, w->currentWidth, w->currentHeight);
  return 0;
}

int32_t Wnd_setSize(EngineWindow* w, int32_t width, int32_t height) {
  if (!w) return 2;
  w->requestedWidth = w->currentWidth = w->savedWidth = width;
  w->requestedHeight = w->currentHeight = w->savedHeight = height;
  return 0;
}

int32_t Wnd_getSize(EngineWindow* w, int32_t* width, int32_t* height) {
  if (!w) return 2;
  if (width) *width = w->savedWidth;
  if (height) *height = w->savedHeight;
  return 0;
}

int32_t Wnd_setPosition(EngineWindow* w, int32_t x, int32_t y) {
  if (!w) return 2;
  w->x = x;
  w->y = y;
  return 0;
}

int32_t Wnd_getRect(EngineWindow* w, int32_t* rect, int32_t count, int32_t* number) {
  if (count <= 0) return 2;
  if (!w || !rect) return 2;
  rect[0] = w->x;
  rect[1] = w->y;
  rect[2] = w->currentWidth;
  rect[3] = w->currentHeight;
  if (number) *number = 1;
  return 0;
}

int32_t Wnd_initialize() { return 0; }

int32_t Wnd_setProperty(EngineWindow* w, intptr_t value) {
  if (!w && value) return 2;
  uint32_t rc = Cursor_setFlag(value ? 1 : 0);
  return rc == 0 ? 0 : int32_t(rc) == kGraphErrMemory ? 3 : 5;
}

int32_t Wnd_update(void*, int32_t value, EngineWindow*) { return value; }
int32_t Wnd_checkHandle(EngineWindow* w) { return w && w->nativeView ? 0 : 2; }

int32_t Wnd_destroy(EngineWindow** holder) {
  if (!holder || !*holder) return 0;
  EngineWindow* w = *holder;
  // Frees the drawing context's back buffer with the record.
  Wnd_free(w);
  *holder = nullptr;
  return 0;
}

void Wnd_invalidateRect(EngineWindow* w, int32_t x, int32_t y, int32_t width, int32_t height) {
  if (!w || width <= 0 || height <= 0) return;
  if (w->updateCount < EngineWindow::kWndMaxUpdateRects) {
    int32_t* r = w->updateRects[w->updateCount];
    r[0] = x;
    r[1] = y;
    r[2] = width;
    r[3] = height;
  }
  if (w->updateCount <= EngineWindow::kWndMaxUpdateRects) ++w->updateCount;
}

int32_t Wnd_getUpdateRects(EngineWindow* w, int32_t (*rects)[4], uint32_t capacity, uint32_t* count) {
  if (!w || !count) return 2;
  *count = w->updateCount;
  if (w->updateCount > capacity) return 4;
  for (uint32_t i = 0; i < w->updateCount; ++i) std::memcpy(rects[i], w->updateRects[i], sizeof rects[i]);
  w->updateCount = 0;
  return 0;
}

int32_t Wnd_invalidateAll(EngineWindow* w) {
  // The engine session the window delivers to.
  if (!w || !w->callerData) return -50;
  GraphRect r{w->originX, w->originY, w->originX + w->viewWidth, w->originY + w->viewHeight};
  GraphRegion region = nullptr;
  if (Region_create(1, &r, &region) != kGraphOk || !region) return -108;
  int32_t rc = RXPEngSetInformation(static_cast<RXPEngSession*>(w->callerData), 7, &region, 4);
  if (region) Region_destroy(&region);  // the render hooks take it when they redraw it
  return rc == 0 ? 0 : -50;
}

uint32_t Wnd_showRequests() { return gShowRequests.load(); }

const EngineWindowProcs* Wnd_getProcs() {
  static const EngineWindowProcs procs = {Wnd_create,     Wnd_setUserData, Wnd_getUserData, answer5,
                                          Wnd_setVisible, Wnd_setSize,     Wnd_getSize,     Wnd_setPosition,
                                          answer0,        Wnd_getRect,     answer0Word,     Wnd_initialize,
                                          answer0,        keyboardState,   answer5,         Wnd_setProperty,
                                          Wnd_update,     Wnd_checkHandle, Wnd_destroy};
  return &procs;
}

// ============================================================ status

int32_t FakeUIStatusMsg(void* engine, int32_t message, void* parameter) {
  RXP_TRACE(kTraceGlue, 1, "Entry. iMessage: %d. iParam: %d.", int(message), int(intptr_t(parameter)));
  if (!engine) return 0;
  auto* session = static_cast<RXPEngSession*>(engine);
  auto* w = static_cast<EngineWindow*>(session->window);
  switch (message) {
    case CLIENT_STATUS_CONNECTION_BROKEN_HOST:
      RXP_TRACE(kTraceGlue, 1, "Connection broken by the host.");
      break;
    case CLIENT_STATUS_NEWDESKTOPINFO:
      newDesktopInfo(session, w);
      break;
    case 15:
      // The title is the session screen's; only the flag is kept here.
      if (w) w->tlsInUse = SSLEnabled && SSLEnabled() ? 1 : 0;
      break;
    case 35:
    case 36:
      SeamlessSessionJoined(message == 35);
      break;
    case 52:
      SetSeamlessLoggedIn();
      switchEuksIfOffered();
      break;
    case 55:
      Eng_bridge().genericChannelData();
      break;
    case 41: {
      uint8_t info[40];
      RXPEngQueryInformation(session, 21, info, sizeof info);
      break;
    }
    case CLIENT_STATUS_MAINWNDHIDE:
      if (w && w->firstDesktopInfo) Wnd_setVisible(w, 0);
      else if (w) w->initialShowRequested = 0;
      break;
    case CLIENT_STATUS_MAINWNDSHOW:
      if (w && w->firstDesktopInfo) {
        RXP_TRACE(kTraceGlue, 1, "Show the main window.");
        Wnd_setVisible(w, 1);
      } else if (w) {
        RXP_TRACE(kTraceGlue, 1, "Set initialShowWindow.");
        w->initialShowRequested = 1;
      }
      break;
    case 45: case 47:
      RXP_TRACE(kTraceGlue, 1, "ZLC enabled");
      if (w) w->localTextEcho = 1;
      break;
    case 46: case 48:
      RXP_TRACE(kTraceGlue, 1, "ZLC disabled");
      if (w) w->localTextEcho = 0;
      break;
    case 1030:
      ErrorDialog(51, 1, NCS_state().serverText, nullptr);
      break;
    default:
      break;
  }
  return 0;
}

// ============================================================ proxy

int32_t Proxy_getCredentials(void*) { return -128; }

void Proxy_getSystemHttpProxy(char* host, size_t hostSize, uint16_t* port, int32_t* type) {
  if (host && hostSize) host[0] = '\0';
  if (port) *port = 0;
  if (type) *type = kProxyTypeNone;
  const char* noProxy = std::getenv("no_proxy");
  if (noProxy && std::strcmp(noProxy, "*") == 0) return;
  const char* value = std::getenv("http_proxy");
  if (!value || !*value) value = std::getenv("https_proxy");
  if (!value || !*value) return;
  std::string v = value;
  if (auto s = v.find("://"); s != std::string::npos) v.erase(0, s + 3);
  if (auto at = v.rfind('@'); at != std::string::npos) v.erase(0, at + 1);  // credentials are not ours to use
  if (auto slash = v.find('/'); slash != std::string::npos) v.resize(slash);
  std::string h = v;
  long p = 0;
  if (auto colon = v.rfind(':'); colon != std::string::npos && v.find(']') == std::string::npos) {
    h = v.substr(0, colon);
    char* end = nullptr;
    p = std::strtol(v.c_str() + colon + 1, &end, 10);
    if (!end || *end || p <= 0 || p > 65535) return;
  } else {
    p = 80;
  }
  if (h.empty() || h.size() > 255) return;
  size_t cap = hostSize < 256 ? hostSize : 256;
  copyCut(host, cap, h);
  if (port) *port = uint16_t(p);
  if (type) *type = kProxyTypeHttp;
}

int32_t Proxy_applyLocalSystemProxy(SystemProxyRecord* record) {
  if (!Eng_bridge().useLocalProxy()) return 8;
  char host[256];
  uint16_t port = 0;
  int32_t type = kProxyTypeNone;
  Proxy_getSystemHttpProxy(host, sizeof host, &port, &type);
  if (host[0] && type != kProxyTypeNone) {
    if (record) {
      record->type = type;
      copyCut(record->host, sizeof record->host, host);
      record->port = port;
    }
    return 0;
  }
  if (record) *record = SystemProxyRecord{kProxyTypeNone, {}, 0};
  return 8;
}

// ============================================================ identity

void GetDefaultClientName(char* buffer, size_t size, void*, int asUtf8) {
  if (!buffer || size == 0) return;
  char name[256];
  Host_getHostName(name);
  if (!name[0]) Host_getUserName(name, asUtf8);
  if (!name[0]) Host_getLocalizedString(name, "DefaultClientName", sizeof name);
  copyCut(buffer, size, name);
}

void Host_getAppVersionText(char* buffer, size_t size, int asUtf8) {
  if (!buffer || size == 0) return;
  char v[256];
  Host_getAppVersion(v, sizeof v, asUtf8);
  copyCut(buffer, size < 256 ? size : 256, v);
}

uint32_t Host_getClientBuild() { return 800; }

uint32_t ClientIdFromTime(double seconds) {
  double t = std::fabs(seconds);
  double i = std::floor(t);
  double f = t - i;
  uint64_t c = uint64_t(f * 65536.0 * 65535.0);
  uint64_t whole = uint64_t(i);
  uint32_t id = uint32_t(c) ^ uint32_t(c >> 32) ^ uint32_t(whole);
  return id ? id : 1;
}

uint32_t GetClientId() {
  int32_t stored = 0;
  if (Pref_getAppInteger("OrvaneID", &stored, nullptr) && stored != 0) return uint32_t(stored);
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  // The reference date of the host's absolute time: 2001-01-01.
  double seconds = double(ts.tv_sec - 978307200) + double(ts.tv_nsec) / 1e9;
  uint32_t id = ClientIdFromTime(seconds);
  Pref_setAppInteger("OrvaneID", int32_t(id), nullptr);
  return id;
}

int32_t HostGetEmulInfo(void*, uint32_t* outWord) {
  if (outWord) *outWord = 0;
  return 0;
}

void ConnectionFailure(const char* text, int* onceFlag) {
  if (!text || !onceFlag || *onceFlag) return;
  *onceFlag = 1;
  RXP_TRACE(kTraceGlue, kTraceError, "ERROR: Connection failure: %s.", text);
}

void Engine_setSessionController(void* controller) { gSessionController = controller; }
void* Engine_getSessionController() { return gSessionController.load(); }
void Engine_setUdtInUse(bool inUse) { gUdtInUse = inUse; }
bool Engine_isUdtInUse() { return gUdtInUse.load(); }
uint32_t Time_getEngineTicks() { return Time_getMilliseconds(); }
int32_t Host_beepStub() { return 0; }

// ============================================================ printing

int GetWindowsPrinterName(char* buffer, int size) {
  return EngGetProfileString("ClientPrinterQueue", "WindowsPrinter", "", buffer, size);
}
void* host_SplPrinterNameHook(void* value) { return value; }
void* host_CpmServerHook(void* value) { return value; }
int32_t host_EnumMetafileFormats(MetafileFormat*, int32_t) { return 0; }
int32_t host_ActiveMetafileDrivers(const MetafileFormat*, int32_t) { return 0; }

int32_t host_CpmEnumPrinters(uint32_t, const char*, uint32_t, void*, uint32_t, uint32_t* sizeNeeded,
                             uint32_t* recordCount) {
  if (sizeNeeded) *sizeNeeded = 0;
  if (recordCount) *recordCount = 0;
  return 1;
}

int32_t host_CpmOpenPrinter(const char*, void**, const CpmPrinterDefaults*) { return 0; }

int32_t host_CpmOpenPrinterEx(CpmPrinterContext* context, uint32_t, const CpmDocumentInfo*) {
  if (context) context->handle = nullptr;
  return 0;
}

int32_t host_CpmWritePrinter(void*, const void*, uint32_t, uint32_t* written) {
  if (written) *written = 0;
  return 0;
}

int32_t host_CpmClosePrinter(void*, int32_t) { return 0; }

namespace {
// The transport and the winstation driver reach the host glue.
const bool kEngineCallsInstalled = [] {
  EngineCalls& c = Eng_calls();
  c.defaultClientName = GetDefaultClientName;
  c.clientId = GetClientId;
  c.beep = Host_beepStub;
  c.connectionFailure = ConnectionFailure;
  c.setUdtInUse = Engine_setUdtInUse;
  c.proxyCredentials = Proxy_getCredentials;
  c.applyLocalSystemProxy = Proxy_applyLocalSystemProxy;
  return true;
}();
}  // namespace
