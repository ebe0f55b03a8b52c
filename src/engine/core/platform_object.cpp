#include "engine/core/platform_object.h"

#include <cstdlib>
#include <cstring>

#include "base/bytes.h"
#include "engine/core/display.h"
#include "engine/core/engine_object.h"
#include "engine/core/host_glue.h"
#include "engine/core/message_loop.h"
#include "engine/core/monitor_layout.h"
#include "engine/core/ncs.h"
#include "engine/core/render_requests.h"
#include "engine/core/request_layer.h"
#include "engine/core/status.h"
#include "graphics/cursor.h"
#include "graphics/graph.h"
#include "graphics/render_hooks/render_hooks.h"
#include "graphics/screen.h"
#include "runtime/driver/code_page.h"
#include "runtime/hooks.h"
#include "runtime/host_helpers.h"
#include "runtime/host_timezone.h"
#include "runtime/library_registry.h"
#include "runtime/log/trace.h"
#include "runtime/path.h"
#include "runtime/time.h"
#include "runtime/driver/engine_calls.h"

// The smart-card access layer; weak so that the engine links without it.
int32_t SCA_Load() __attribute__((weak));
int32_t SCA_Unload() __attribute__((weak));

namespace {

constexpr int kTracePlatformObject = 0x8;

PlatformObject gObject{};
PlatformObject* gHandle = nullptr;
PlatformObject* gEngineObject = nullptr;
int gUsers = 0;
std::vector<std::string> gEvents;
size_t gLoaded = 0;
OsServicesRecord gOs{};

const VpProcTable kVpTable = {VpLib_getHandle,   nullptr, VpLib_setInformation, VpLib_queryInformation,
                              VpLib_setExitCode, VpLib_getExitCode};

bool accepted(uint32_t c) { return (c >= 1 && c <= 1998) || (c >= 2001 && c <= 2998); }

void localTime(void* out) { Host_getLocalTime(static_cast<HostTime*>(out)); }
void localDate(void* out) { Host_getLocalDate(static_cast<HostDate*>(out)); }
int32_t answer0() { return 0; }
int32_t answer3() { return 3; }

// The OS services layer fills its words when the registry announces it.
int32_t osNotify(int32_t event) {
  if (event == 1) OsLib_initTable(&gOs.words);
  return 0;
}

// Writes text into the caller's buffer (cut to fit) and its length; 1 when
// there was any.
int32_t answerText(const char* text, char* buffer, uint32_t size, uint32_t* outLength) {
  size_t n = buffer && size ? strnlen(text, size - 1) : 0;
  if (buffer && size) {
    std::memcpy(buffer, text, n);
    buffer[n] = '\0';
  }
  if (outLength) *outLength = uint32_t(n);
  return n ? 1 : 0;
}

int32_t osClientName(char* buffer, uint32_t size, uint32_t* outLength) {
  char name[256];
  GetDefaultClientName(name, sizeof name, nullptr, 1);
  return answerText(name, buffer, size, outLength);
}

int32_t osLoginName(char* buffer, uint32_t size, uint32_t* outLength) {
  char name[256];
  Host_getUserName(name, 1);
  return answerText(name, buffer, size, outLength);
}

int32_t loadThreads() { return Thrd_load(); }
int32_t unloadThreads() { return Thrd_unload(); }
// What the display code borrows of the graphics layer.
const DisplayGraphicsHooks kDisplayGraphics = {
    [](EngineWindow* w) { GA_MacAPI_ReleaseBackBuffer(w); },
    [](EngineWindow* w, PalRect* out) {
      GShortRect r{};
      GA_MacAPI_GetSessionWindowRect(&r, w);
      *out = PalRect{r.top, r.left, r.bottom, r.right};
    },
    [] {
      Cursor_noop();
      Cursor_toggleCacheFlag();
    }};

int32_t loadGraphics() {
  Display_setGraphicsHooks(&kDisplayGraphics);
  return int32_t(Graph_Load());
}
int32_t unloadGraphics() {
  Display_setGraphicsHooks(nullptr);
  return int32_t(Graph_Unload());
}
// The smart-card access layer registers "ORVSCA" when it is linked in.
int32_t loadSmartCard() { return SCA_Load ? SCA_Load() : kPlatformLibraryAbsent; }
int32_t unloadSmartCard() { return SCA_Unload ? SCA_Unload() : kPlatformLibraryAbsent; }

// Loaded in this order, each once; unloaded in reverse.
const PlatformLibrary kLibraries[] = {
    {"ORVOS", &OsLib_register, &OsLib_unregister},  {"Thrd", &loadThreads, &unloadThreads},
    {"ORVGRAPH", &loadGraphics, &unloadGraphics},   {"ORVFILE", &FileApi_register, &FileApi_unregister},
    {"ORVSCA", &loadSmartCard, &unloadSmartCard},
};

struct HookNode {
  WindowHookProc proc;
  void* userData;
  HookNode* next;
};

}  // namespace

struct HookList {
  HookNode* first;
};

// ============================================================ platform object

int32_t VpLib_getHandle(PlatformObject** out) {
  if (out) *out = gHandle;
  return 0;
}

int32_t VpLib_setInformation(PlatformObject* object, uint32_t c, void* record) {
  if (!accepted(c)) return 3;
  if (c == 2) {
    if (!object || !record) return 3;
    std::memcpy(object->arguments, record, sizeof object->arguments);
    return 0;
  }
  return Platform_setInformation(c, record);
}

int32_t VpLib_queryInformation(PlatformObject* object, uint32_t c, void* record) {
  if (!accepted(c)) return 3;
  if (c == 2) {
    if (!object || !record) return 3;
    std::memcpy(record, object->arguments, sizeof object->arguments);
    return 0;
  }
  return Platform_queryInformation(c, record);
}

int32_t VpLib_setExitCode(PlatformObject* object, int32_t code) {
  if (!object) return 1;
  object->exitCode = code;
  return 0;
}

int32_t VpLib_getExitCode(PlatformObject* object, int32_t* record) {
  if (!object || !record) return 1;
  record[1] = object->exitCode;
  return 0;
}

const std::vector<std::string>& Platform_libraryEvents() { return gEvents; }

// Results are traced, not examined: a library that fails leaves the others.
int32_t VpLoadModules() {
  if (gLoaded != 0) return 0;
  for (const auto& lib : kLibraries) {
    int32_t rc = lib.load();
    gEvents.push_back(std::string("load ") + lib.name);
    if (rc == kPlatformLibraryAbsent) RXP_TRACE(kTracePlatformObject, 1, "Platform library %s not linked.", lib.name);
    else if (rc != 0) RXP_TRACE(kTracePlatformObject, -1, "ERROR: loading platform library %s: %d.", lib.name, int(rc));
    ++gLoaded;
  }
  return 0;
}

int32_t VpUnloadModules() {
  while (gLoaded > 0) {
    const PlatformLibrary& lib = kLibraries[--gLoaded];
    int32_t rc = lib.unload();
    gEvents.push_back(std::string("unload ") + lib.name);
    if (rc != 0 && rc != kPlatformLibraryAbsent)
      RXP_TRACE(kTracePlatformObject, -1, "ERROR: unloading platform library %s: %d.", lib.name, int(rc));
  }
  return 0;
}

int32_t Platform_init() {
  gObject = PlatformObject{};
  LibRegistry_register("ORVVP", 1, &kVpTable, nullptr);
  PlatformUnloadHook(0);
  VpLoadModules();
  gHandle = &gObject;
  return 0;
}

int32_t Platform_exit() {
  VpUnloadModules();
  PlatformUnloadHook(0);
  LibRegistry_unregister("ORVLOG");
  LibRegistry_unregister("ORVBINI");
  LibRegistry_unregister("ORVVP");
  gHandle = nullptr;
  return 0;
}

int32_t Platform_acquire(PlatformObject** out) {
  if (gUsers++ == 0) Platform_init();
  if (out) *out = gHandle;
  return 0;
}

int32_t Platform_release(PlatformObject** inOut) {
  if (gUsers > 0 && --gUsers == 0) Platform_exit();
  if (inOut) *inOut = nullptr;
  return 0;
}

PlatformObject* StartEngineMain(int32_t a, int32_t b) {
  PlatformObject* object = nullptr;
  Platform_acquire(&object);
  int32_t args[2] = {a, b};
  VpLib_setInformation(object, 2, args);
  AppMainStart(object);
  return object;
}

int32_t StopEngineMain(PlatformObject* object, int32_t exitCode) {
  AppMainExit(object, exitCode);
  int32_t record[2] = {};
  VpLib_getExitCode(object, record);
  Platform_release(&object);
  gEngineObject = nullptr;
  return 0;
}

void AppMainStart(PlatformObject* object) {
  gEngineObject = object;
  // After the platform libraries: the hooks take the place of "ORVGRAPH".
  SRCC_GAI_HookLoad();
}
void AppMainExit(PlatformObject* object, int32_t exitCode) { VpLib_setExitCode(object, exitCode); }

int32_t AppMain(PlatformObject* object) {
  AppMainStart(object);
  int32_t status = -108;
  if (PlatAppMainStart() == 0) {
    PlatAppMainRun();
    status = 0;
  }
  AppMainExit(object, status);
  return status;
}

PlatformObject* Eng_platformObject() { return gEngineObject; }

// ============================================================ OS services

int32_t OsLib_register() {
  gOs = OsServicesRecord{};
  gOs.version1 = 0xFF000000u;
  gOs.version2 = 0x10000u;
  gOs.localTime = &localTime;
  gOs.localDate = &localDate;
  gOs.sleepMs = &Time_sleepMilliseconds;
  gOs.tick = &Host_getTickCount;
  gOs.getTimeZoneInfo = &Host_getTimeZoneInfo;
  gOs.answer0 = &answer0;
  gOs.answer3 = &answer3;
  gOs.initQueryOption = &RxpInitQueryOption;
  gOs.monitorLayout = &MonitorLayout_build;
  return LibRegistry_register("ORVOS", 1, &gOs, &osNotify);
}

int32_t OsLib_unregister() { return LibRegistry_unregister("ORVOS"); }
uint32_t OsLib_getWord() { return gOs.words.procedureCount; }
uint32_t OsLib_getResourceFlag() { return gOs.words.resourceFlag; }

void OsLib_initTable(OsServicesWords* record) {
  if (!record) return;
  *record = OsServicesWords{};
  record->procedureCount = 5;
  record->clientName = &osClientName;
  record->loginName = &osLoginName;
}

void* OsLib_getHandle() { return &gOs; }

int32_t OsLib_queryInformation(void* handle, uint32_t infoClass, void* buffer, uint32_t length) {
  if (handle != &gOs || !buffer) return CLIENT_ERROR_BAD_PARAMETER;
  if (infoClass != kOsInfoCodePage || length < 2) return CLIENT_ERROR_BAD_PARAMETER;
  uint16_t cp = LocaleQueryClientCodePage();
  if (cp == 0) cp = kOsCodePageUnknown;
  std::memcpy(buffer, &cp, 2);
  return 0;
}

int32_t OsLib_setInformation(void* handle, uint32_t infoClass, const void* buffer, uint32_t length) {
  if (handle != &gOs || !buffer) return CLIENT_ERROR_BAD_PARAMETER;
  if (infoClass != kOsInfoServerCodePage || length < 2) return CLIENT_ERROR_BAD_PARAMETER;
  std::memcpy(&gOs.serverCodePage, buffer, 2);
  return 0;
}

int32_t RxpInitQueryOption(uint32_t* out) {
  if (out) *out = NCS_config().longCommandLineCount > 0 ? 1 : 0;
  return 0;
}

// ============================================================ window

namespace {

// The internal window reaches the window services through the window
// library's table.
const EngineWindowProcs& wnd() { return *Wnd_getProcs(); }

void windowCloseDown(void* window) {
  auto* rec = static_cast<WindowUserRecord*>(wnd().getUserData(static_cast<EngineWindow*>(window)));
  if (rec) {
    std::free(rec->privateBlock);
    rec->privateBlock = nullptr;
  }
}

void windowDestroy(void* window) {
  auto* w = static_cast<EngineWindow*>(window);
  auto* rec = static_cast<WindowUserRecord*>(wnd().getUserData(w));
  if (rec) {
    std::free(rec->privateBlock);
    std::free(rec);
  }
  if (w && w->callerData) {
    auto* session = static_cast<RXPEngSession*>(w->callerData);
    HookList* list = static_cast<HookList*>(session->eventHooks);
    HookList_getTable()->destroy(&list);
    session->eventHooks = nullptr;
  }
  wnd().destroy(&w);
}

const EngWindowHooks kWindowHooks = {&CreateIntWindow, &windowDestroy, &windowCloseDown};

// The window's update rectangles {x, y, width, height}, in view
// coordinates, become a region of the session that the render hooks redraw.
void redrawPainted(EngineWindow* window) {
  int32_t small[16][4];
  std::vector<int32_t> large;
  int32_t (*rects)[4] = small;
  uint32_t count = 0;
  int32_t rc = Wnd_getUpdateRects(window, small, 16, &count);
  if (rc == 4 && count <= 64) {
    large.resize(size_t(count) * 4);
    rects = reinterpret_cast<int32_t (*)[4]>(large.data());
    rc = Wnd_getUpdateRects(window, rects, count, &count);
  }
  if (rc == 0 && count == 0) return;
  int32_t whole[1][4] = {{0, 0, window ? window->currentWidth : 0, window ? window->currentHeight : 0}};
  if (rc != 0) {
    // Too many to list: the whole view, which covers them all.
    if (window) window->updateCount = 0;
    rects = whole;
    count = 1;
  }
  RenderHookView v = Eng_renderHookView();
  std::vector<GraphRect> screen;
  for (uint32_t i = 0; i < count; ++i) {
    int64_t x = rects[i][0], y = rects[i][1], w = rects[i][2], h = rects[i][3];
    if (v.scaling && v.sourceWidth && v.sourceHeight) {
      int64_t sx = v.scaledWidth, sy = v.scaledHeight, ux = v.sourceWidth, uy = v.sourceHeight;
      screen.push_back({int32_t(x * sx / ux + v.viewX - 1), int32_t(y * sy / uy + v.viewY - 1),
                        int32_t(v.viewX + x * sx / ux + w * sx / ux), int32_t(v.viewY + y * sy / uy + h * sy / uy)});
    } else {
      screen.push_back({int32_t(x + v.viewX), int32_t(y + v.viewY), int32_t(x + v.viewX + w), int32_t(y + v.viewY + h)});
    }
  }
  GraphRegion region = nullptr;
  if (screen.size() > UINT32_MAX) return;
  if (Region_create(uint32_t(screen.size()), screen.data(), &region) != kGraphOk || !region) return;
  SRCCRedrawRegion(&region);
  if (region) Region_destroy(&region);
}

}  // namespace

void Platform_installWindowHooks() { Eng_setWindowHooks(&kWindowHooks); }

void* CreateIntWindow(const SessionInitBlock* block, RXPEngSession* session) {
  if (!block) return nullptr;
  void* priv = std::calloc(1, 32);
  if (!priv) return nullptr;
  uint32_t width = block->widthBound, height = block->heightBound;
  if (width == 0 || width > block->requestedWidth) width = block->requestedWidth;
  if (height == 0 || height > block->requestedHeight) height = block->requestedHeight;
  WndCreateRecord rect{int32_t(width), int32_t(height)};
  EngineWindow* w = nullptr;
  if (wnd().create(nullptr, &rect, block->createFlags, session, &WindowDeliver, 1, &w) != 0) {
    std::free(priv);
    RXP_TRACE(kTracePlatformObject, 1, "RAdor.Exe: InitIntInstance - window can not be initialized");
    return nullptr;
  }
  auto* rec = static_cast<WindowUserRecord*>(std::calloc(1, sizeof(WindowUserRecord)));
  if (!rec) {
    std::free(priv);
    wnd().destroy(&w);
    RXP_TRACE(kTracePlatformObject, 1, "RAdor.Exe: InitIntInstance - window can not be initialized");
    return nullptr;
  }
  rec->privateBlock = priv;
  rec->width = int32_t(width);
  rec->height = int32_t(height);
  rec->lastX = rec->lastY = -1;
  wnd().setUserData(w, rec);
  if (session && !session->eventHooks) {
    HookList* list = nullptr;
    if (HookList_getTable()->create(&list) == 0) session->eventHooks = list;
  }
  return w;
}

void Window_setEnginePointer(void* window, int32_t x, int32_t y) {
  auto* rec = static_cast<WindowUserRecord*>(wnd().getUserData(static_cast<EngineWindow*>(window)));
  if (rec) {
    rec->lastX = x;
    rec->lastY = y;
  }
}

void WindowDeliver(void* sessionArg, const void* eventArg) {
  auto* session = static_cast<RXPEngSession*>(sessionArg);
  const auto* ev = static_cast<const WindowEvent*>(eventArg);
  if (!ev) return;
  RXP_TRACE(kTracePlatformObject, 1, "WindowDeliver: Window event: %u. Thread ID: %x.", unsigned(ev->type), 0u);
  const uint16_t count = WindowEvent_count(*ev);
  auto* window = session ? static_cast<EngineWindow*>(session->window) : nullptr;
  switch (ev->type) {
    case kWindowEventMouse: {
      auto* rec = static_cast<WindowUserRecord*>(Wnd_getUserData(window));
      const MousePointRecord* records = WindowEvent_mouseRecords(*ev);
      if (!rec || !records || count == 0) break;
      if (records[0].buttonCode == kMouseMove && records[0].x == rec->lastX && records[0].y == rec->lastY) {
        rec->lastX = rec->lastY = -1;
        break;
      }
      if (rec->lastX != -1 || rec->lastY != -1) rec->lastX = rec->lastY = -1;
      if (rec->width == 0 || rec->height == 0) break;
      RenderHookView view = Eng_renderHookView();
      // The winstation driver reads 8-byte records; the caller's stay as they are.
      std::vector<uint8_t> wire;
      wire.reserve(size_t(count) * kMousePointWireSize);
      base::ByteWriter out(wire);
      for (uint16_t i = 0; i < count; ++i) {
        int32_t x = records[i].x, y = records[i].y;
        if (view.scaling && view.sourceWidth && view.sourceHeight && SRCCAdjustMouseCoordinates(&x, &y) == 0) {
          if (x > rec->width) x = rec->width;
          if (y > rec->height) y = rec->height;
        }
        // The absolute form the winstation driver takes (1 .. 65536 across).
        out.le16(uint16_t((uint32_t(view.viewX + x) * 65536u) / uint32_t(rec->width) + 1));
        out.le16(uint16_t((uint32_t(view.viewY + y) * 65536u) / uint32_t(rec->height) + 1));
        out.u8(records[i].buttonCode);
        out.u8(records[i].buttonFlags);
        out.le16(uint16_t(records[i].value));
      }
      wdMouseData(wire.data(), count);
      break;
    }
    case kWindowEventScanCodes:
      wdScanCode(reinterpret_cast<const void*>(ev->data), count, ev->repeat);
      break;
    case kWindowEventCharacters:
      wdCharCode(reinterpret_cast<const void*>(ev->data), count, ev->repeat);
      break;
    case kWindowEventUnicode: {
      // One key; a count above one stands for that many of it, as the
      // driver reads count records.
      const uint16_t ch = WindowEvent_character(*ev);
      const uint8_t key[3] = {WindowEvent_keyState(*ev), uint8_t(ch & 0xFF), uint8_t(ch >> 8)};
      std::vector<uint8_t> records;
      records.reserve(size_t(count) * 3);
      for (uint16_t i = 0; i < count; ++i) records.insert(records.end(), key, key + 3);
      if (count) wdUnicodeCode(records.data(), count, WindowEvent_unicodeRepeat(*ev));
      break;
    }
    case kWindowEventActivation:
      if (ev->data == 3) wdInactivate();
      else if (ev->data == 2) wdWindowSwitch();
      break;
    case kWindowEventPaint: {
      uint32_t full = 0;
      if (wdFullScreenMode(&full) == 0 && full) wdFullScreenPaint();
      else redrawPainted(window);
      break;
    }
    default:
      break;
  }
  if (session) HookList_getTable()->deliver(static_cast<HookList*>(session->eventHooks), ev);
}

// ============================================================ hook list

int32_t HookList_create(HookList** out) {
  if (!out) return 1;
  *out = static_cast<HookList*>(std::calloc(1, sizeof(HookList)));
  return *out ? 0 : 1;
}

int32_t HookList_add(HookList* list, WindowHookProc proc, void* userData) {
  if (!list) return 1;
  auto* n = static_cast<HookNode*>(std::malloc(sizeof(HookNode)));
  if (!n) return 1;
  *n = {proc, userData, list->first};
  list->first = n;
  return 0;
}

int32_t HookList_remove(HookList* list, WindowHookProc proc) {
  if (!list) return 2;
  for (HookNode** pp = &list->first; *pp; pp = &(*pp)->next) {
    if ((*pp)->proc == proc) {
      HookNode* n = *pp;
      *pp = n->next;
      std::free(n);
      return 0;
    }
  }
  return 2;
}

int32_t HookList_deliver(HookList* list, const WindowEvent* event) {
  if (!list) return 0;
  for (HookNode* n = list->first; n; n = n->next)
    if (n->proc) n->proc(n->userData, event);
  return 0;
}

int32_t HookList_destroy(HookList** inOut) {
  if (!inOut || !*inOut) return 0;
  for (HookNode* n = (*inOut)->first; n;) {
    HookNode* next = n->next;
    std::free(n);
    n = next;
  }
  std::free(*inOut);
  *inOut = nullptr;
  return 0;
}

const HookListProcs* HookList_getTable() {
  static const HookListProcs kProcs{&HookList_create, &HookList_add, &HookList_remove, &HookList_deliver,
                                    &HookList_destroy};
  return &kProcs;
}

namespace {
// The winstation driver asks the OS services and the init option.
const bool kEngineCallsInstalled = [] {
  EngineCalls& c = Eng_calls();
  c.osHandle = OsLib_getHandle;
  c.osQueryInformation = OsLib_queryInformation;
  c.osSetInformation = OsLib_setInformation;
  c.initQueryOption = RxpInitQueryOption;
  return true;
}();
}  // namespace
