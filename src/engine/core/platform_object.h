#pragma once
// The engine's application layer: the platform object ("ORVVP") and the
// platform libraries it loads in order and unloads in reverse, the OS
// services record ("ORVOS"), the engine's internal window with its input
// delivery, and the window-event hook list ("VP.LIB.SUBLST").

#include <cstdint>
#include <string>
#include <vector>

#include "engine/core/window_event.h"
#include "runtime/driver/engine_calls.h"

struct RXPEngSession;
struct SessionInitBlock;
struct ClientTimeZoneInfo;

struct PlatformObject {
  int32_t exitCode;
  int32_t arguments[2];
};

struct VpProcTable {
  int32_t (*getHandle)(PlatformObject** out);
  void* empty;
  int32_t (*setInformation)(PlatformObject* object, uint32_t infoClass, void* record);
  int32_t (*queryInformation)(PlatformObject* object, uint32_t infoClass, void* record);
  int32_t (*setExitCode)(PlatformObject* object, int32_t code);
  int32_t (*getExitCode)(PlatformObject* object, int32_t* record);
};

int32_t VpLib_getHandle(PlatformObject** out);
int32_t VpLib_setInformation(PlatformObject* object, uint32_t infoClass, void* record);
int32_t VpLib_queryInformation(PlatformObject* object, uint32_t infoClass, void* record);
int32_t VpLib_setExitCode(PlatformObject* object, int32_t code);
int32_t VpLib_getExitCode(PlatformObject* object, int32_t* record);

// A platform library: Platform_init loads the OS services, the thread
// library, graphics, the file API and smart-card access in that order, each
// once; Platform_exit unloads them in reverse.
struct PlatformLibrary {
  const char* name;
  int32_t (*load)();
  int32_t (*unload)();
};
// What a library that is not linked in answers.
constexpr int32_t kPlatformLibraryAbsent = -1;
// "load NAME" / "unload NAME" in the order they happened, for tests to watch.
const std::vector<std::string>& Platform_libraryEvents();

int32_t Platform_init();
int32_t Platform_exit();
int32_t Platform_acquire(PlatformObject** out);
int32_t Platform_release(PlatformObject** inOut);
int32_t VpLoadModules();
int32_t VpUnloadModules();

PlatformObject* StartEngineMain(int32_t argument1, int32_t argument2);
int32_t StopEngineMain(PlatformObject* object, int32_t exitCode);
void AppMainStart(PlatformObject* object);
void AppMainExit(PlatformObject* object, int32_t exitCode);
// The engine's own application loop; the session SDK starts and stops the
// engine with StartEngineMain and StopEngineMain instead.
int32_t AppMain(PlatformObject* object);
PlatformObject* Eng_platformObject();

// --- OS services ------------------------------------------------------------

struct MonitorLayout;
struct MonitorRect;

// Client name and login name into the caller's buffer: 1 when not empty.
using OsTextProc = int32_t (*)(char* buffer, uint32_t size, uint32_t* outLength);
// The part that OsLib_initTable fills when the registry announces "ORVOS".
struct OsServicesWords {
  uint32_t procedureCount;
  OsTextProc clientName;
  OsTextProc loginName;
  uint32_t resourceFlag;  // set: no local frame buffer
  uint32_t reserved[3];
};
struct OsServicesRecord {
  uint32_t version1;
  uint32_t version2;
  OsServicesWords words;
  void (*localTime)(void* out);
  void (*localDate)(void* out);
  uint32_t (*sleepMs)(uint32_t ms);
  uint32_t (*tick)();
  int32_t (*getTimeZoneInfo)(ClientTimeZoneInfo* out);
  int32_t (*answer0)();
  int32_t (*answer3)();
  int32_t (*initQueryOption)(uint32_t* out);
  uint32_t (*monitorLayout)(MonitorLayout* out, uint8_t preferred, const MonitorRect* clip);
  uint16_t serverCodePage;  // the one the winstation driver handed over (set class 5)
};
void OsLib_initTable(OsServicesWords* record);
int32_t OsLib_register();
int32_t OsLib_unregister();
uint32_t OsLib_getWord();
uint32_t OsLib_getResourceFlag();
int32_t RxpInitQueryOption(uint32_t* out);
void* OsLib_getHandle();
int32_t OsLib_queryInformation(void* handle, uint32_t infoClass, void* buffer, uint32_t length);
int32_t OsLib_setInformation(void* handle, uint32_t infoClass, const void* buffer, uint32_t length);

// --- Internal window ----------------------------------------------------------

struct WindowUserRecord {
  void* privateBlock;  // 32 bytes
  int32_t width;
  int32_t height;
  int32_t lastX;  // last engine-set pointer position, -1 when none
  int32_t lastY;
};

void* CreateIntWindow(const SessionInitBlock* block, RXPEngSession* session);
void WindowDeliver(void* session, const void* event);
// Installs the internal window as the engine's window services.
void Platform_installWindowHooks();
// Remembers the pointer position the engine set (the next equal move is swallowed).
void Window_setEnginePointer(void* window, int32_t x, int32_t y);

// --- Hook list ------------------------------------------------------------------

using WindowHookProc = void (*)(void* userData, const WindowEvent* event);
struct HookList;
int32_t HookList_create(HookList** out);
int32_t HookList_add(HookList* list, WindowHookProc proc, void* userData);
int32_t HookList_remove(HookList* list, WindowHookProc proc);
int32_t HookList_deliver(HookList* list, const WindowEvent* event);
// The list's five procedures, in this order; the window layer calls the list
// through them.
struct HookListProcs {
  int32_t (*create)(HookList** out);
  int32_t (*add)(HookList* list, WindowHookProc proc, void* userData);
  int32_t (*remove)(HookList* list, WindowHookProc proc);
  int32_t (*deliver)(HookList* list, const WindowEvent* event);
  int32_t (*destroy)(HookList** inOut);
};
int32_t HookList_destroy(HookList** inOut);
const HookListProcs* HookList_getTable();
