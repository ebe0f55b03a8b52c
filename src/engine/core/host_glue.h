#pragma once
// The hooks the engine core needs of its host: the user-interface status
// procedure, the engine window API, proxy and identity sources, and stubs.

#include <cstddef>
#include <cstdint>

#include "graphics/screen_window.h"
#include "runtime/driver/engine_calls.h"

// --- Engine window -------------------------------------------------------------

using WndDeliverProc = void (*)(void* callerData, const void* event);

// The engine window: one record per session window, created by Wnd_create.
// The window API, the display and pointer code read and write it; the view,
// the screen device context and the sizes are the screen glue's part of it
// (ScreenWindow, graphics layer).
struct EngineWindow : ScreenWindow {
  WndDeliverProc callback = nullptr;
  void* callerData = nullptr;
  int32_t reserved = 0;
  int32_t requestedWidth = 0, requestedHeight = 0;
  int32_t currentWidth = 0, currentHeight = 0;
  int32_t savedWidth = 0, savedHeight = 0;
  int32_t x = 0, y = 0;
  int32_t reserved2[2] = {};
  int32_t firstDesktopInfo = 0;
  int32_t initialShowRequested = 0;
  int32_t localTextEcho = 0;
  int32_t tlsInUse = 0;
  void* userData = nullptr;  // the engine handle
  // Pointer and display code.
  int32_t desktopWidth = 0, desktopHeight = 0;
  int32_t viewWidth = 0, viewHeight = 0;
  int32_t originX = 0, originY = 0;
  int32_t scrollX = 0, scrollY = 0;
  int32_t extendedMode = 0;
  int32_t secure = 0;
  // Rectangles {x, y, width, height} of the view that a paint event is to
  // redraw; more than kWndMaxUpdateRects is "the whole view".
  static constexpr uint32_t kWndMaxUpdateRects = 64;
  uint32_t updateCount = 0;
  int32_t updateRects[kWndMaxUpdateRects][4] = {};
};

struct WndCreateRecord {
  int32_t width;
  int32_t height;
};

int32_t Wnd_create(void* parent, const WndCreateRecord* record, uint32_t reserved, void* callerData,
                   WndDeliverProc callback, uint32_t reserved2, EngineWindow** out);
int32_t Wnd_setUserData(EngineWindow* w, void* data);
void* Wnd_getUserData(EngineWindow* w);
int32_t Wnd_setVisible(EngineWindow* w, int32_t visible);
int32_t Wnd_setSize(EngineWindow* w, int32_t width, int32_t height);
int32_t Wnd_getSize(EngineWindow* w, int32_t* width, int32_t* height);
int32_t Wnd_setPosition(EngineWindow* w, int32_t x, int32_t y);
int32_t Wnd_getRect(EngineWindow* w, int32_t* rect, int32_t count, int32_t* number);
int32_t Wnd_initialize();
int32_t Wnd_setProperty(EngineWindow* w, intptr_t value);
int32_t Wnd_update(void* reserved, int32_t value, EngineWindow* w);
int32_t Wnd_checkHandle(EngineWindow* w);
int32_t Wnd_destroy(EngineWindow** holder);
// The session view marks a rectangle of the view to be painted; the next
// paint event redraws the marked ones.
void Wnd_invalidateRect(EngineWindow* w, int32_t x, int32_t y, int32_t width, int32_t height);
// Copies up to `capacity` update rectangles and clears them; 4 (and the
// count in *count) when there are more than `capacity`.
int32_t Wnd_getUpdateRects(EngineWindow* w, int32_t (*rects)[4], uint32_t capacity, uint32_t* count);
// Asks the host to repaint the whole view (set class 7): 0, -50 without an
// engine handle, -108 when the region cannot be made.
int32_t Wnd_invalidateAll(EngineWindow* w);
// The engine's current window (the last one created).
// How often the session view was asked to show (tests).
uint32_t Wnd_showRequests();

// The window procedure table, in slot order; unsupported slots answer 5.
struct EngineWindowProcs {
  decltype(&Wnd_create) create;
  decltype(&Wnd_setUserData) setUserData;
  decltype(&Wnd_getUserData) getUserData;
  int32_t (*unsupported3)();
  decltype(&Wnd_setVisible) setVisible;
  decltype(&Wnd_setSize) setSize;
  decltype(&Wnd_getSize) getSize;
  decltype(&Wnd_setPosition) setPosition;
  int32_t (*noop8)();
  decltype(&Wnd_getRect) getRect;
  int32_t (*noop10)(uint32_t* word);
  decltype(&Wnd_initialize) initialize;
  int32_t (*noop12)();
  int32_t (*getKeyboardState)(uint8_t* state);
  int32_t (*unsupported14)();
  decltype(&Wnd_setProperty) setProperty;
  decltype(&Wnd_update) update;
  decltype(&Wnd_checkHandle) checkHandle;
  decltype(&Wnd_destroy) destroy;
};
const EngineWindowProcs* Wnd_getProcs();

// --- Status procedure ----------------------------------------------------------

int32_t FakeUIStatusMsg(void* engine, int32_t message, void* parameter);

// --- Proxy, identity, small hooks ----------------------------------------------

int32_t Proxy_getCredentials(void* proxyRecord);
// From http_proxy (https_proxy when it is unset), unless no_proxy is "*".
void Proxy_getSystemHttpProxy(char* host, size_t hostSize, uint16_t* port, int32_t* type);
// 0 when the record was filled with the system proxy, else 8 (record reset
// to type 1 when the local-proxy setting is on).
int32_t Proxy_applyLocalSystemProxy(SystemProxyRecord* record);

void GetDefaultClientName(char* buffer, size_t size, void* reserved, int asUtf8);
void Host_getAppVersionText(char* buffer, size_t size, int asUtf8);
uint32_t Host_getClientBuild();
uint32_t GetClientId();
// The id made from a time in seconds (never 0).
uint32_t ClientIdFromTime(double seconds);
int32_t HostGetEmulInfo(void* reserved, uint32_t* outWord);
void ConnectionFailure(const char* text, int* onceFlag);
void Engine_setSessionController(void* controller);
void* Engine_getSessionController();
void Engine_setUdtInUse(bool inUse);
bool Engine_isUdtInUse();
uint32_t Time_getEngineTicks();
int32_t Host_beepStub();

// Printing hooks of the client-printing channel. This platform has no
// printers: enumeration succeeds with none, opening a printer fails.
struct CpmPrinterDefaults {
  const char* dataType;
  void* deviceMode;
  uint32_t desiredAccess;
};
struct CpmDocumentInfo {
  const char* documentName;
  const char* outputFile;
  const char* dataType;
};
struct CpmPrinterContext {
  void* handle;
};
struct MetafileFormat {
  char formatName[32];
  char driverName[32];
  uint8_t flags;
};
int GetWindowsPrinterName(char* buffer, int size);
void* host_SplPrinterNameHook(void* value);
void* host_CpmServerHook(void* value);
// Entries filled (at most 5); none here.
int32_t host_EnumMetafileFormats(MetafileFormat* list, int32_t maximum);
int32_t host_ActiveMetafileDrivers(const MetafileFormat* list, int32_t count);
// Non-zero on success; records of six string references follow in buffer.
int32_t host_CpmEnumPrinters(uint32_t flags, const char* name, uint32_t level, void* buffer, uint32_t bufferSize,
                             uint32_t* sizeNeeded, uint32_t* recordCount);
int32_t host_CpmOpenPrinter(const char* printerName, void** handle, const CpmPrinterDefaults* defaults);
// The print job number, 0 on failure.
int32_t host_CpmOpenPrinterEx(CpmPrinterContext* context, uint32_t level, const CpmDocumentInfo* document);
int32_t host_CpmWritePrinter(void* handle, const void* data, uint32_t length, uint32_t* written);
int32_t host_CpmClosePrinter(void* handle, int32_t job);
