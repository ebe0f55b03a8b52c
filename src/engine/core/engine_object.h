#pragma once
// The engine object: the module-wide engine state, the session object, and
// the operations through which the driver-stack assembly and the session
// screen drive a connection. Every operation has a server form (srvRXPEng*)
// that does the work and a public form (RXPEng*) that traces entry and exit.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "engine/core/driver_table.h"
#include "runtime/module.h"
#include "runtime/timer.h"

enum : uint16_t {
  ENG_FLAG_UI_OPENED = 0x1,
  ENG_FLAG_WD_LOADED = 0x2,
  ENG_FLAG_PD_LOADED = 0x4,
  ENG_FLAG_VD_LOADED = 0x8,
  ENG_FLAG_CONNECTED = 0x10,
  ENG_FLAG_FOCUSED = 0x20,
  ENG_FLAG_WINDOW_INIT = 0x40,
};

struct HotkeyEntry {
  uint16_t index;
  uint16_t scanCode;
  uint16_t shiftState;
  void* data;
  uint16_t dataLength;
  uint16_t extra;
  uint16_t value;
  uint32_t value32;
  // Called on the engine's thread when the hot key is pressed; null: the
  // keyboard layer's own action.
  void (*callback)();
};
// Size of one entry in a registration block, as callers count it.
constexpr uint32_t kHotkeyEntrySize = 24;

// The session-initialisation block as the assembly fills it.
struct SessionInitBlock {
  uint32_t one;
  const char* wdSection;
  uint32_t width;
  uint32_t height;
  uint32_t widthBound;
  uint32_t heightBound;
  uint32_t requestedFormat;
  uint32_t displayFormat;
  uint32_t createFlags;
  uint32_t requestedWidth;
  uint32_t requestedHeight;
};

struct RXPEngSession {
  void* window;
  void* ownerContext;
  TimerHandle pollTimer;
  std::atomic<int32_t> lastPollStatus;
  int32_t slowPoll;
  // The poll timer sleeps until a check of the drivers comes due (the last
  // idle poll's earliest report, kEventSourceNoWait: none) or work comes.
  int32_t idleWait;
  uint32_t idleDueTick;
  void* eventHooks;
  SessionInitBlock init;
  HotkeyEntry* pHotkeyTable;
  uint16_t hotkeyCount;
  void* screenContext;
  uint16_t hotkeyCapacity;
  uint32_t queryWord43;
  uint32_t queryWord44;
  uint32_t colourReduction;
  uint32_t frameBufferLimit;
};

using UiStatusProc = int32_t (*)(void* session, int32_t status, void* reserved);
using PerPassHook = void (*)();

struct EngineOpenBlock {
  uint32_t version;
  UiStatusProc uiStatus;
  char* clientName;  // '#' is replaced by '~' in place
  PerPassHook perPass;
  const char* secondName;
};

struct DriverRequest {
  int32_t resultFlag;
  const char* moduleName;
  const char* section;
};

// Window services of the engine's internal window; the window layer installs
// them. Without them session initialisation fails with 1001.
struct EngWindowHooks {
  void* (*create)(const SessionInitBlock* block, RXPEngSession* session);
  void (*destroy)(void* window);
  // Frees the window's per-session user record at close-down.
  void (*closeDown)(void* window);
};
void Eng_setWindowHooks(const EngWindowHooks* hooks);
void Eng_windowCloseDown(RXPEngSession* session);

struct RXPEngState {
  std::atomic<uint16_t> flags{0};
  std::atomic<uint8_t> wdReady{0};
  std::atomic<int32_t> pollingActive{0};
  std::atomic<uint8_t> pollStarted{0};
  std::atomic<int32_t> stopRequest{0};
  std::atomic<uint8_t> engineBusy{0};
  uint32_t graceDeadline = 0;
  std::atomic<uint8_t> noGrace{0};
  std::atomic<uint8_t> srDisconnected{0};
  int32_t mainThreadWaiters = 0;  // under GetEngineWaitersLock() (message_loop.h)
  uint32_t version = 0;
  char clientName[21] = {};
  char secondName[21] = {};
  std::string engineDirectory;
  RXPEngSession* current = nullptr;
  UiStatusProc uiStatus = nullptr;
  PerPassHook perPass = nullptr;
  int terminalConnection = 0;
  int deviceNameFlag = 0;
  DllLink engineLink{};
  DllLink wdLink{};
  DllLink pdLink{};
  DllLink** vdLinks = nullptr;
  uint32_t vdCount = 0;
  uint32_t idlePollDelay = 1;
  int twiMode = 0;
  bool twiRead = false;
};

RXPEngState& Eng_state();
inline bool Eng_hasFlag(uint16_t f) { return (Eng_state().flags.load() & f) != 0; }
void Eng_setFlag(uint16_t f);
void Eng_clearFlag(uint16_t f);

int32_t srvRXPEngLoad();
int32_t RXPEngLoad();
// The load's third name; nothing in this system calls it by that name.
int32_t EngLoad();
struct KeyboardProcs;
// The keyboard module's table while the engine is loaded, else null.
const KeyboardProcs* Eng_keyboardProcs();
int32_t srvRXPEngUnload();
int32_t RXPEngUnload();
int32_t srvRXPEngOpen(EngineOpenBlock* block, RXPEngSession** out);
int32_t RXPEngOpen(EngineOpenBlock* block, RXPEngSession** out);
int32_t srvRXPEngClose(RXPEngSession* session);
int32_t RXPEngClose(RXPEngSession* session);
int32_t srvRXPEngInitSession(RXPEngSession* session, const SessionInitBlock* block);
int32_t RXPEngInitSession(RXPEngSession* session, const SessionInitBlock* block);
int32_t srvRXPEngLoadWd(RXPEngSession* session, DriverRequest* request);
int32_t RXPEngLoadWd(RXPEngSession* session, DriverRequest* request);
int32_t srvRXPEngLoadPd(RXPEngSession* session, DriverRequest* request);
int32_t RXPEngLoadPd(RXPEngSession* session, DriverRequest* request);
int32_t srvRXPEngLoadVd(RXPEngSession* session, DriverRequest* request);
int32_t RXPEngLoadVd(RXPEngSession* session, DriverRequest* request);
// Channels a driver opens only once every virtual driver has taken its own
// (the configured generic channels), so that a long list never leaves a
// built-in driver without a number. `open` answers the mask of the channels
// it opened; they are the driver's that owns `ownChannel`. False when no
// drivers are being loaded (the caller opens them at once).
bool Eng_deferChannelOpen(uint16_t ownChannel, std::function<uint32_t()> open);
// The load's start (deferral on) and, after the last driver, the deferred
// opens in the order they were asked for (deferral off).
void Eng_beginDeferredChannels();
void Eng_openDeferredChannels();
int32_t srvRXPEngUnloadDrivers(RXPEngSession* session);
int32_t RXPEngUnloadDrivers(RXPEngSession* session);
int32_t srvRXPEngConnect(RXPEngSession* session);
int32_t RXPEngConnect(RXPEngSession* session);
int32_t srvRXPEngDisconnect(RXPEngSession* session);
int32_t RXPEngDisconnect(RXPEngSession* session);
int32_t RXPEngRegisterHkey(RXPEngSession* session, HotkeyEntry* entry);
int32_t srvRXPEngSetInformation(RXPEngSession* session, uint32_t infoClass, void* buffer, uint32_t length);
int32_t RXPEngSetInformation(RXPEngSession* session, uint32_t infoClass, void* buffer, uint32_t length);
int32_t srvRXPEngQueryInformation(RXPEngSession* session, uint32_t infoClass, void* buffer, uint32_t length);
int32_t RXPEngQueryInformation(RXPEngSession* session, uint32_t infoClass, void* buffer, uint32_t length);
void RXPEng_ResetToInitialState();
int IsTwiModeEnabled();
// The callback of hot-key entry `index` of the current session takes the key:
// run on the press, the release only swallowed. False when it has none.
bool Eng_runHotkeyCallback(uint32_t index, bool pressed);

// A key of the session's combined configuration; a key missing from
// "Server" is looked up in "RIVorovu". Returns the stored length.
int Eng_configString(const char* section, const char* key, const char* def, char* buffer, int size);

// The engine's own module load procedure; the user-interface module replaces
// the placeholder through Eng_setMainLoad.
void Eng_setMainLoad(DllLoadProc load);
// The driver table the loader searches; null means the static table. Tests
// hand in a copy that holds their recording drivers.
void Eng_setDriverTable(const DriverTableEntry* table);
// The table handed in last; null when none was.
const DriverTableEntry* Eng_driverTable();
