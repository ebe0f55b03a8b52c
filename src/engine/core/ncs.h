#pragma once
// The host side of the engine's start and end: the connection state, the
// three configuration pseudo-files, the entry points that load and end a
// connection (NCS_*), the driver-stack assembly (NCSbind_*), the engine's
// configuration lookups (EngGetProfile*) and the session size.

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "runtime/driver/status.h"
#include "runtime/module.h"

struct RXPEngSession;
struct TAbstractTimer;

// What the session SDK's bridge and screen tell the engine; every method has
// the answer of a bridge that knows nothing. Non-owning; installed by the
// embedder (the launch runner, tests).
class EngineBridge {
 public:
  virtual ~EngineBridge() = default;
  // The current application may share its session (seamless mode).
  virtual bool canShareSession() { return false; }
  // The SDK's resolution setting; a width of -1 means "not set", -2 "the screen".
  virtual void resolution(int32_t* width, int32_t* height) { *width = *height = -1; }
  // The session screen's resolution for the current orientation.
  virtual void screenResolution(int32_t* width, int32_t* height) { *width = 1024, *height = 768; }
  // The main display's rectangle.
  virtual void displaySize(int32_t* width, int32_t* height) { *width = 1024, *height = 768; }
  // Plug-in virtual channels written on the host side.
  virtual void loadAndOpenPluginChannels() {}
  virtual void flushSurface() {}
  // The session view that backs the engine window; null when there is none.
  virtual void* sessionView() { return nullptr; }
  // The engine window backed by nativeView turned visible at that size.
  virtual void showSessionView(void* /*nativeView*/, int32_t /*width*/, int32_t /*height*/) {}
  virtual bool useLocalProxy() { return false; }
  // A host message waits on a generic channel (status 55).
  virtual void genericChannelData() {}
};
void Eng_setBridge(EngineBridge* bridge);
EngineBridge& Eng_bridge();
// Called on the main thread each time the display timer comes to rest (the
// screen has been handed everything drawn so far), with the host pings the
// session had taken by then; null to remove it.
void Eng_setOnScreenAtRest(std::function<void(uint32_t hostPings)> observer);

// --- Connection state ------------------------------------------------------

struct NcsConnectionState {
  // Joins a poll thread that has finished and was never joined (a session
  // the host ended while nothing stopped the engine), so the exit does not
  // abort on a joinable thread.
  ~NcsConnectionState();
  std::atomic<int> clientQuitting{0};
  std::atomic<int> handlingConnection{0};
  std::atomic<int> sessionEnded{0};
  std::atomic<int> failureReported{0};
  char connectionFileName[1024] = {};
  char moduleFileName[1024] = {};
  char configFileName[1024] = {};
  char statusText[256] = {};
  char serverText[256] = {};
  std::thread pollThread;
  std::atomic<int> pollThreadRunning{0};
  // How the connection's session went: the status that ended polling, and
  // whether the winstation driver ever reported the session connected.
  std::atomic<int32_t> lastPollStatus{0};
  std::atomic<int> negotiated{0};
  // The drivers' own account of a failed connect (their last-error record).
  uint32_t lastErrorCode = 0;
  char lastErrorText[256] = {};
  TAbstractTimer* idleTimer = nullptr;
  TAbstractTimer* flushTimer = nullptr;
  uint64_t lastFlushMs = 0;
  bool flushedOnce = false;
  bool started = false;
  // Set while the engine of this connection is loaded and not yet shut down.
  bool engineUp = false;
  // What the last NCS_Load answered (0 connected, 1020 assembly failed, else
  // the connect status); the closing line of a run is made from it.
  std::atomic<int32_t> lastLoadStatus{0};
};
NcsConnectionState& NCS_state();

// The connection configuration record (what the bootstrap and the assembly
// keep; the driver sections live in Eng_config()).
struct NcsConnectionConfig {
  std::vector<std::string> parameters;  // launch parameters; nothing fills them
  uint16_t productCode = 0;
  uint32_t clientId = 0;
  int32_t fullScreen = 0;
  int32_t screenPercent = 0;
  uint32_t hostWords[3] = {};
  bool hostWordsCopied = false;
  int32_t euksUse = 0;
  // The count word RxpInitQueryOption tests: set when the launch file names
  // a "LongCommandLine".
  int32_t longCommandLineCount = 0;
};
NcsConnectionConfig& NCS_config();

// --- Pseudo-files ------------------------------------------------------------

// The launch file's lines, served as "_Connection_". Copies them.
// The most a launch file may hold; whoever hands one to the engine refuses a
// larger one ("The connection file is too large.").
constexpr size_t kNcsMaxLaunchFileBytes = size_t(8) << 20;
void NCS_setConnectionLines(const std::vector<std::string>& lines);
const char* const* Profile_getConnectionLines();
const char* const* Profile_getModuleLines();
const char* const* Profile_getConfigLines();

// --- Entry points ------------------------------------------------------------

int32_t NCS_Main_Start();
int32_t StartBuiltinConnection();
// 16-bit status: 0 connected, 1020 assembly failed, else the connect status.
uint16_t NCS_Load(const char* connectionFileName);
int32_t NCS_OpenConnectionAndDocument(const char* connectionFileName);
void NCS_SetHandlingConnection(int flag);
int NCS_GetHandlingConnection();
void NCS_SetClientQuitting();
int NCS_GetClientQuitting();
void NCSPollInit(RXPEngSession* engine, void* transportSocket);
void NCS_PollThreadMain();
void NCS_Term();
void NCS_Quit();
void NCS_getConfigName(char* buffer);
void NCS_getModuleName(char* buffer);
void NCS_getConnectionName(char* buffer);
// Waits for the poll thread when called from another thread (tests, the runner).
void NCS_joinPollThread();
// A poll thread was started and not yet joined: the engine of the session
// still waits for its stop, even when the session has already ended.
bool NCS_pollThreadUnjoined();

int32_t PlatAppMainStart();
// Until the client quits: yields, and ends a session that has ended.
void PlatAppMainRun();
int32_t PlatAppMainExit();
int Mac_startRepeatingTimer(double periodSeconds);
void PlatIdleTimerProc(TAbstractTimer* timer, void* user);
void PlatFlushTimerProc(TAbstractTimer* timer, void* user);
// How often the flush timer flushed (tests).
uint64_t NCS_flushCount();

// --- Assembly ------------------------------------------------------------------

int32_t NCSbind_start();
int32_t NCSbind_connect();
void NCSbind_finish(int32_t connectStatus);
void NCSshutdown();
RXPEngSession* NCS_engineSession();

struct SessionSizeRecord {
  int32_t seamlessMode;
  int32_t fullScreen;
  int32_t fixedSize;
  int32_t percentMode;
  int32_t width;
  int32_t height;
  int32_t percent;
};
void ReadDisplayConfig(SessionSizeRecord* out);
// The session size for a screen percentage of the 1024 x 768 reference.
void NCS_sizeFromPercent(int32_t percent, int32_t* width, int32_t* height);
// The session size and colour codes the last assembly decided.
struct NcsSessionDecision {
  int32_t width = 0, height = 0;
  uint32_t colourCode = 0;
};
const NcsSessionDecision& NCS_sessionDecision();

// --- Configuration lookups -----------------------------------------------------

int EngProfile_setCombinedBuffer(const char* buffer, size_t length);
void EngProfile_setFallbackSection(const char* sectionText);
void EngProfile_freeCombinedBuffer();
int EngGetProfileString(const char* section, const char* key, const char* defaultValue, char* buffer, int size);
int32_t EngGetProfileInt(const char* section, const char* key, int32_t defaultValue);
long EngGetProfileLong(const char* section, const char* key, long defaultValue);
int EngGetProfileBool(const char* section, const char* key, int defaultValue);

struct EngProfileTable {
  decltype(&EngProfile_setCombinedBuffer) setCombinedBuffer;
  decltype(&EngProfile_setFallbackSection) setFallbackSection;
  decltype(&EngGetProfileString) getString;
  decltype(&EngGetProfileInt) getInt;
  decltype(&EngGetProfileLong) getLong;
  decltype(&EngGetProfileBool) getBool;
  decltype(&EngProfile_freeCombinedBuffer) freeCombinedBuffer;
};
void EngProfile_getTable(const EngProfileTable** out);
