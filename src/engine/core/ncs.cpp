/*
 * Runs a client connection from its configuration to the shutdown of its engine. NCS_Load resets
 * the connection state, reads the configuration and has the bind step build the driver stack;
 * after a successful connect a poll thread runs the message loop. When that loop returns, the
 * thread sets the session-ended flag and wakes the main loop, where NCS_Term joins it and takes
 * the stack down. Two main-thread timers poll the clipboard and flush the surface meanwhile,
 * resting when there is nothing to do. Drivers read their settings through the profile lookups,
 * which use the combined buffer or, when that is empty, the current fallback section.
 */
#include "engine/core/ncs.h"

#include <strings.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "engine/core/display.h"
#include "engine/core/driver_sections.h"
#include "engine/core/driver_table.h"
#include "engine/core/engine_object.h"
#include "engine/core/host_glue.h"
#include "engine/core/keyboard.h"
#include "engine/core/message_loop.h"
#include "engine/core/request_layer.h"
#include "engine/core/status.h"
#include "graphics/screen.h"
#include "platform/device_environment.h"
#include "platform/main_loop.h"
#include "platform/main_loop_idle.h"
#include "platform/thread.h"
#include "runtime/activity.h"
#include "runtime/config/ini.h"
#include "runtime/config/section.h"
#include "runtime/hooks.h"
#include "runtime/log/trace.h"
#include "runtime/thread.h"
#include "runtime/time.h"
#include "runtime/driver/engine_calls.h"

// Hot keys of the user-interface module, the transport's server address
// text: from their areas when linked.
int32_t RegisterHotKeys(HotkeyEntry* block, uint32_t length) __attribute__((weak));
// A weak function without a linked definition has a null address, so both are tested before they
// are called.
const char* Td_serverAddressText(const void* transportInstance) __attribute__((weak));

namespace {

constexpr int kTraceNcs = 0x1;
constexpr int kTraceBind = 0x2;
// The display's colour-depth code (24 bits and more).
constexpr uint32_t kDisplayColourCode = 7;

EngineBridge gDefaultBridge;
// Not owned: the installer keeps the bridge alive while it is set. Null selects the default
// bridge.
std::atomic<EngineBridge*> gBridge{nullptr};

NcsConnectionState gState;
NcsConnectionConfig gConfig;

// The pointer list points into these strings and must be rebuilt whenever they change. It starts
// as a lone null, which is an empty file.
std::vector<std::string> gConnectionLines;
std::vector<const char*> gConnectionPointers{nullptr};

// One string per line, ended by the null pointer. The VirtualDriver entry is two adjacent literals
// that join into one line; a comma between them would cut the driver list in two.
const char* const kModuleLines[] = {
    "; Built-in module settings of the engine.",
    "; Sections name the drivers the engine can load and their defaults;",
    "; a launch file's entries come first.",
    ";",
    "; Keys and values keep their spelling; the reader trims blanks.",
    ";",
    ";",
    "[RIVorovu]",
    "ISVersion = 800",
    "[TransportDriver]",
    "TCP/IP=",
    "[RXP 3.0]",
    "VirtualDriver = Tenvex3.0, ClientDrive, ClientAudio, ClientPrinter, Clipboard, ClientManagement, "
    "ClientComm, ZL_FONT, ZLC, TWI, RXPCTL, MPVC, MTVC, Smartcard, SSPI, Sensor, TUI, Multimedia, LGP",
    "TUI=On",
    "Tenvex3.0 = On",
    "Clipboard = On",
    "ClientDrive = On",
    "ClientPrinter = On",
    "ClientAudio = On",
    "ClientManagement = On",
    "ClientComm = On",
    "ZLC = On",
    "ZL_FONT = On",
    "TWI = On",
    "RXPCTL = On",
    "MPVC = On",
    "MTVC = On",
    "Smartcard =  ON",
    "SSPI=On",
    "Sensor = On",
    "Multimedia=On",
    "LGP=On",
    "[TCP/IP]",
    "ProtocolSupport = RFrame, Encrypt, Compress",
    "TCPNoDelay=on",
    "RFrame = On",
    "Encrypt = On",
    "Compress = Off",
    "OutBufLength\t= 1460",
    "OutBufCountHost = 10",
    "RXPPortNumber=",
    "NameResolver=NRUDP",
    "NameResolverWeb=NRHTTP",
    "TcpBrowserAddress=",
    "HttpBrowserAddress=",
    "[RFrame]",
    "[RXPCTL]",
    "[MPVC]",
    "[MTVC]",
    "[EncryptionLevelSession]",
    "Basic=Encrypt",
    "RC5 (128 bit - Login Only)=EncRC5",
    "RC5 (40 bit)=EncRC5",
    "MS6 (69 ylw)=EncRC5",
    "RC5 (128 bit)=EncRC5",
    "[Encrypt]",
    "[EncRC5]",
    "[Compress]",
    "[Tenvex3.0]",
    "[ClientDrive]",
    "[ClientPrinter]",
    "[ClientAudio]",
    "[ClientManagement]",
    "[Clipboard]",
    "[ClientComm]",
    "CommPollSize=On",
    "[ZLC]",
    "[ZL_FONT]",
    "[TWI]",
    "[Smartcard]",
    "[SSPI]",
    "[Sensor]",
    "[Multimedia]",
    "[LGP]",
    "[TUI]",
    "[KeyboardLayout]",
    "(User Profile)=0x00000000",
    "Belgian Dutch=0x00000813",
    "Belgian French=0x0000080C",
    "Brazilian (ABNT)=0x00000416",
    "British=0x00000809",
    "Bulgarian=0x00000402",
    "Canadian English (Multilingual)=0x00001009",
    "Canadian French=0x00000C0C",
    "Canadian French (Multilingual)=0x00010C0C",
    "Croatian=0x0000041A",
    "Czech=0x00000405",
    "Danish=0x00000406",
    "Dutch=0x00000413",
    "Finnish=0x0000040B",
    "French=0x0000040C",
    "German=0x00000407",
    "Greek=0x00000408",
    "Hungarian=0x0000040E",
    "Icelandic=0x0000040F",
    "Italian=0x00000410",
    "Italian (142)=0x00010410",
    "Japanese (JIS)=0xe0010411",
    "Japanese MS-IME2000=0xe0010411",
    "Korean=0xe0010412",
    "Latin American=0x0000080A",
    "Norwegian=0x00000414",
    "Polish (Programmers)=0x00000415",
    "Polish (214)=0x00010415",
    "Portuguese=0x00000816",
    "Romanian=0x00000418",
    "Russian=0x00000419",
    "Slovak=0x0000041B",
    "Slovenian=0x00000424",
    "Spanish=0x0000040A",
    "Spanish variation=0x0001040A",
    "Swedish=0x0000041D",
    "Swiss French=0x0000100C",
    "Swiss German=0x00000807",
    "Turkish (F)=0x0001041F",
    "Turkish (Q)=0x0000041F",
    "US=0x00000409",
    "US-Dvorak=0x00010409",
    "US-International=0x00020409",
    "[KeyboardType]",
    "(Default)=0x00000000",
    "101 Keyboard (Japanese)=0x000c0007",
    "106 Keyboard (Japanese)=0x020c0007",
    ";Japanese NEC PC-9800=0x0d010007",
    ";Japanese NEC PC-9800 (Windows 95)=0x0d020007",
    ";Japanese NEC PC-9800 (106)=0x0d030007",
    ";Japanese AX=0x01000007",
    ";Japanese 101 (Toshiba)=0x12000007",
    ";Japanese 106 (Toshiba)=0x12010007",
    ";Japanese IBM 5576-002=0x00020007",
    ";Japanese IBM 5576-003=0x00030007",
    ";Japanese Fujitsu FMV=0x00040007",
    "[Hotkey Shift States]",
    "(none)=0",
    "Control=0x9000",
    "Shift=0x2200",
    "Option=0x4800",
    "Command=0x0100",
    "[Hotkey Keys]",
    "(none)=0",
    "Key0=0x1d",
    "Key1=0x12",
    "Key2=0x13",
    "Key3=0x14",
    "Key4=0x15",
    "Key5=0x17",
    "Key6=0x16",
    "Key7=0x1a",
    "Key8=0x1c",
    "Key9=0x19",
    "Esc=0x35",
    "Keypad_minus=0x4e",
    "Keypad_plus=0x45",
    "Keypad_star=0x43",
    "tab=0x30",
    "F1=0x7a",
    "F2=0x78",
    "F3=0x63",
    "F4=0x76",
    "F5=0x60",
    "F6=0x61",
    "F7=0x62",
    "F8=0x64",
    "F9=0x65",
    "F10=0x6d",
    "F11=0x67",
    "F12=0x6f",
    nullptr,
};

// Same form as the module lines: a bracketed line opens a section, the entries after it belong to
// it, and the null pointer ends the list.
const char* const kConfigLines[] = {
    "; Built-in client settings of the engine.",
    "; The launch file's own entries win over these.",
    ";",
    ";",
    ";",
    ";",
    ";",
    "[RIVorovu]",
    "DrivePathC=",
    "DriveEnabledC=Yes",
    "DriveReadAccessC=0",
    "DriveWriteAccessC=0",
    "DrivePathB=",
    "DriveEnabledB=Yes",
    "DriveReadAccessB=0",
    "DriveWriteAccessB=1",
    "DrivePathA=",
    "DriveEnabledA=Yes",
    "DriveReadAccessA=0",
    "DriveWriteAccessA=0",
    "ClientDrive=On",
    "ClientPrinter=On",
    "ISVersion = 200",
    "BrowserProtocol=HTTPonTCP",
    "BrowserTimeout=1500",
    "DisableSound=False",
    "DisableClientAutoQuit=False",
    "UpdatesAllowed=True",
    "MaximumCompression=On",
    "KeyboardTimer=0",
    "MouseTimer=0",
    "MouseDoubleClickTimer=0",
    "KeyboardLayout=(User Profile)",
    "KeyboardType=(Default)",
    "UseKotoeriShortcuts=False",
    "[Tenvex3.0]",
    "DesiredColor=4",
    "PersistentCacheEnabled=Off",
    nullptr,
};

// Names must match exactly, case included; null tells the reader that the name is not one of the
// built-in files.
const char* const* pseudoFileLines(const char* name) {
  if (std::strcmp(name, kConnectionFile) == 0) return Profile_getConnectionLines();
  if (std::strcmp(name, kModuleFile) == 0) return Profile_getModuleLines();
  if (std::strcmp(name, kConfigFile) == 0) return Profile_getConfigLines();
  return nullptr;
}

// --- assembly state ---
RXPEngSession* gSession = nullptr;
DllLink gTransport{};
bool gTransportLoaded = false;
std::vector<DriverTableEntry> gTableCopy;
// Size and colour code settled by the last bind step, kept for NCS_sessionDecision.
NcsSessionDecision gDecision;

// --- profile state ---
std::vector<char> gCombined;  // the sections, after the leading NUL
CfgSectionIndex gCombinedIndex;  // built with gCombined
// Read only while the combined buffer is empty. The flag beside it tells an empty section from
// none at all.
std::string gFallback;
bool gHaveFallback = false;

// The size must be at least 1. The result is terminated even when cut: a 4-byte field given
// "abcdef" holds "abc" and a NUL. A null source gives an empty field.
void copyBounded(char* dst, size_t size, const char* src) {
  const char* from = src ? src : "";
  const size_t n = strnlen(from, size - 1);
  std::memcpy(dst, from, n);
  std::memset(dst + n, 0, size - n);  // the whole field, as strncpy left it
}

// A missing record or missing entries become an empty list, so the readers below get a valid
// pointer either way.
const char* entriesOf(const SectionRecord* s) { return s && s->entries ? s->entries : "\0"; }

// The working copy of the driver table: its own name buffers, so that it
// can be dropped when the assembly is done.
void buildTableCopy(const DriverTableEntry* source) {
  // The names come from strdup and are released with free, so a copy left by an earlier connection
  // is given back before the new one is made.
  for (auto& e : gTableCopy) std::free(const_cast<char*>(e.name));
  gTableCopy.clear();
  for (const DriverTableEntry* e = source; e && e->name; ++e)
    gTableCopy.push_back({strdup(e->name), e->load, e->reserved});
  // The entry with a null name ends a table walk, and it keeps data() pointing at a valid entry
  // even when the source table is empty.
  gTableCopy.push_back({nullptr, nullptr, 0});
}

void freeTableCopy() {
  // The loader keeps pointing at the array until the engine unloads: leave
  // it empty rather than freed, so a late lookup finds nothing.
  for (auto& e : gTableCopy) {
    // Nulling each name makes a second call harmless; both the finish step and the shutdown come
    // through here.
    std::free(const_cast<char*>(e.name));
    e = {nullptr, nullptr, 0};
  }
}

// The section reader's errors go to the engine's error dialog.
void iniErrorDialog(int error, unsigned options, const char* text1, const char* text2) {
  ErrorDialog(error, options, text1, text2);
}

void tellSessionEnded() {
  if (EngineHost* h = Eng_host()) h->tellSessionEnded();
}

void reportStatus(const char* server, int32_t status) {
  copyBounded(gState.serverText, sizeof gState.serverText, server);
  UiStatusStub(7, nullptr);
  if (status == 0) {
    Eng_setFlag(ENG_FLAG_CONNECTED);
  } else {
    // The flag has to be set before NCS_Term, which then leaves the engine up. NCSbind_finish
    // still has work to do and calls NCSshutdown itself.
    gState.failureReported = 1;
    Eng_clearFlag(ENG_FLAG_CONNECTED);
    NCS_Term();
  }
  UiStatusStub(9, nullptr);
}

// A driver whose open failed stays in the link and hides the one beneath
// it: unload it and give the link back as it was.
void dropFailedDriver(DllLink* link, const DllLink& before) {
  // The link changed only if the failed driver got into it. An unchanged procedure table belongs
  // to the driver beneath, which must stay loaded.
  if (link->pProcedures && link->pProcedures != before.pProcedures) ModuleUnload(link);
  *link = before;
}

// Walks NUL-separated entries until an empty one or the next section header. For "Tenvex3.0 = On"
// the key "tenvex3.0" matches whatever its case, and the result points at " On", blank included;
// the caller trims it. Lines without an equals sign are passed over and the first match wins.
const char* findEntry(const char* entries, const char* key) {
  size_t klen = std::strlen(key);
  for (const char* p = entries; *p && *p != '['; p += std::strlen(p) + 1) {
    const char* eq = std::strchr(p, '=');
    if (!eq) continue;
    const char* kb = p;
    const char* ke = eq;
    while (kb < ke && (*kb == ' ' || *kb == '\t')) ++kb;
    while (ke > kb && (ke[-1] == ' ' || ke[-1] == '\t')) --ke;
    if (size_t(ke - kb) == klen && strncasecmp(kb, key, klen) == 0) return eq + 1;
  }
  return nullptr;
}

}  // namespace

// ============================================================ bridge, steps

void Eng_setBridge(EngineBridge* bridge) { gBridge = bridge; }
EngineBridge& Eng_bridge() {
  EngineBridge* b = gBridge.load();
  return b ? *b : gDefaultBridge;
}

NcsConnectionState& NCS_state() { return gState; }
NcsConnectionConfig& NCS_config() { return gConfig; }
RXPEngSession* NCS_engineSession() { return gSession; }
const NcsSessionDecision& NCS_sessionDecision() { return gDecision; }

// ============================================================ pseudo-files

void NCS_setConnectionLines(const std::vector<std::string>& lines) {
  // The strings are put in place before the pointers are taken from them. Pointers handed out
  // earlier must not be kept across this call.
  gConnectionLines = lines;
  gConnectionPointers.clear();
  for (const auto& l : gConnectionLines) gConnectionPointers.push_back(l.c_str());
  gConnectionPointers.push_back(nullptr);
  FlushLineCache(kConnectionFile);
  Profile_setPseudoFileProvider(&pseudoFileLines);
}

const char* const* Profile_getConnectionLines() { return gConnectionPointers.data(); }
const char* const* Profile_getModuleLines() { return kModuleLines; }
const char* const* Profile_getConfigLines() { return kConfigLines; }

// ============================================================ entry points

int32_t NCS_Main_Start() {
  // The run's first step: what comes after it is the engine's own start.
  NCS_reportStep("engine start");
  gState.clientQuitting = 0;
  gState.handlingConnection = 0;
  gState.sessionEnded = 0;
  gState.failureReported = 0;
  std::memset(gState.connectionFileName, 0, sizeof gState.connectionFileName);
  std::memset(gState.statusText, 0, sizeof gState.statusText);
  std::memset(gState.serverText, 0, sizeof gState.serverText);
  gState.idleTimer = gState.flushTimer = nullptr;
  gState.lastFlushMs = 0;
  gState.flushedOnce = false;
  // Later runs skip this: the started flag is not cleared with the rest of the state.
  if (!gState.started) {
    gState.started = true;
    NCS_notifyStarted(*NCS_markStarted());
  }
  copyBounded(gState.moduleFileName, sizeof gState.moduleFileName, kModuleFile);
  copyBounded(gState.configFileName, sizeof gState.configFileName, kConfigFile);
  Profile_setPseudoFileProvider(&pseudoFileLines);
  IniFile_setErrorDialog(&iniErrorDialog);
  // The calling thread becomes the main thread unless one has been recorded already.
  if (Mac_ThreadsGetMainThreadID() == pthread_t{}) Mac_ThreadsSaveMainThreadID(pthread_self());
  return 0;
}

int32_t StartBuiltinConnection() { return NCS_Load(kConnectionFile); }

static uint16_t loadConnection(const char* name);

// The status is kept as well as returned, so it can still be read after the load. 0 means
// connected.
uint16_t NCS_Load(const char* name) {
  uint16_t status = loadConnection(name);
  gState.lastLoadStatus = status;
  return status;
}

static uint16_t loadConnection(const char* name) {
  // The name must leave room for its terminating NUL. A refused name leaves the state of the
  // previous connection untouched.
  if (!name || std::strlen(name) >= sizeof gState.connectionFileName) {
    RXP_TRACE(kTraceNcs, kTraceError, "ERROR: connection file name not accepted.");
    return uint16_t(CLIENT_ERROR_BAD_PARAMETER);
  }
  copyBounded(gState.connectionFileName, sizeof gState.connectionFileName, name);
  // Leftovers of the previous connection go first: an old quit, end or failure flag would make the
  // timers and NCS_Term treat the new session as finished.
  gState.clientQuitting = 0;
  gState.sessionEnded = 0;
  gState.failureReported = 0;
  gState.lastPollStatus = 0;
  gState.negotiated = 0;
  gState.lastErrorCode = 0;
  gState.lastErrorText[0] = '\0';
  // Stays set until NCS_Term or its setter clears it; until then NCS_OpenConnectionAndDocument
  // answers -50.
  gState.handlingConnection = 1;
  gState.statusText[0] = '\0';
  gState.serverText[0] = '\0';
  Profile_setPseudoFileProvider(&pseudoFileLines);

  RXPEng_ResetToInitialState();

  // NCS_reloadConfig: a cleared record that keeps its parameter list.
  Eng_freeConfig();
  std::vector<std::string> params = std::move(gConfig.parameters);
  gConfig = NcsConnectionConfig{};
  gConfig.parameters = std::move(params);
  ReadINIConfig();
  NCS_reportStep("configuration read");

  // 0 means that no transport driver could be loaded. NCS_Term has then already run inside the
  // bind step, and what remains is to reset the engine state.
  if (!NCSbind_start()) {
    RXPEng_ResetToInitialState();
    return 1020;
  }
  int32_t status = NCSbind_connect();
  // Called after a failed connect too, because it reports the error and shuts the engine down.
  NCSbind_finish(status);
  return uint16_t(status);
}

int32_t NCS_OpenConnectionAndDocument(const char* name) {
  if (gState.handlingConnection.load()) return -50;
  // NCS_Load carries the parameter list over from the previous connection, so a fresh open has to
  // empty it first.
  gConfig.parameters.clear();
  return NCS_Load(name);
}

void NCS_SetHandlingConnection(int flag) { gState.handlingConnection = flag; }
int NCS_GetHandlingConnection() { return gState.handlingConnection.load(); }
void NCS_SetClientQuitting() {
  // The flag is set before the wake, so the woken loop finds it.
  gState.clientQuitting = 1;
  platform::MainLoop::main().wake();  // a main thread waiting for the end looks again
}
int NCS_GetClientQuitting() { return gState.clientQuitting.load(); }

void NCS_getConfigName(char* buffer) { std::strcpy(buffer, gState.configFileName); }
void NCS_getModuleName(char* buffer) { std::strcpy(buffer, gState.moduleFileName); }
void NCS_getConnectionName(char* buffer) { std::strcpy(buffer, gState.connectionFileName); }

void NCS_PollThreadMain() {
  platform::setCurrentThreadName("NCS_PollThread");
  gState.pollThreadRunning = 1;
  // The session is read once, at the start. Without one the loop is skipped and the session ends
  // at once with status 0.
  RXPEngSession* s = gSession;
  int32_t rc = s ? srvRXPEngMessageLoop(s) : 0;
  RXP_TRACE(kTraceNcs, 1, "Message loop returned %d.", int(rc));
  // The status is stored before the ended flag, so whoever sees the flag can read the status that
  // belongs to it.
  gState.lastPollStatus = rc;
  gState.sessionEnded = 1;
  platform::MainLoop::main().wake();
  NCS_reportStep("session ended (last poll status " + std::to_string(rc) + ")");
  tellSessionEnded();
  // Cleared last, after the host has been told: until then the destructor takes the thread as
  // still polling and does not join it.
  gState.pollThreadRunning = 0;
}

void NCSPollInit(RXPEngSession*, void*) {
  // Assigning to a std::thread that is still joinable terminates the process, so the previous
  // thread is joined first.
  NCS_joinPollThread();
  try {
    // Set before the thread exists, so that an NCS_Term arriving before the thread first runs
    // already sees polling and uses the handshake.
    gState.pollThreadRunning = 1;
    gState.pollThread = std::thread(&NCS_PollThreadMain);
  } catch (const std::system_error&) {
    // std::thread throws when the system cannot start a thread; the flag is taken back, since
    // nothing will run to clear it.
    gState.pollThreadRunning = 0;
    ErrorDialog(1, 1, "Thread Failure", nullptr);
  }
}

void NCS_joinPollThread() {
  // A thread cannot join itself. Called on the poll thread this does nothing, and the thread stays
  // joinable for a later call.
  if (gState.pollThread.joinable() && gState.pollThread.get_id() != std::this_thread::get_id())
    gState.pollThread.join();
}

// Also true for a thread that has finished its work but has not been joined yet.
bool NCS_pollThreadUnjoined() { return gState.pollThread.joinable(); }

NcsConnectionState::~NcsConnectionState() {
  // One still polling would go on using what is being destroyed: that one
  // is left to abort, as before.
  if (pollThread.joinable() && !pollThreadRunning.load() && pollThread.get_id() != std::this_thread::get_id())
    pollThread.join();
}

void NCS_Term() {
  RXP_TRACE(kTraceNcs, 1, "NCS_Term: Entry.");
  // The next connection starts with no modifier believed pressed, and with
  // Unicode keyboard input off until its host offers it.
  PAL_resetModifierState();
  Kbd_setUnicodeSession(false);
  // Without a user-interface module the open flag is never set; the engine
  // of this connection must still be shut down, or its drivers leak.
  if (Eng_hasFlag(ENG_FLAG_UI_OPENED) || gState.engineUp) {
    // After a reported failure the join and the shutdown are left to NCSbind_finish, which is
    // still on the way to its own NCSshutdown call.
    if (!gState.failureReported.load()) {
      if (gState.pollThreadRunning.load() && Eng_onMainThread()) {
        // Polling still runs: stop it through the handshake first.
        RequestStopPolling(1);
        StopPolling();
        RequestStopPolling(0);
      }
      // The join comes before the shutdown, so the message loop no longer uses the session while
      // its drivers are unloaded.
      NCS_joinPollThread();
      NCSshutdown();
    }
    gState.handlingConnection = 0;
  }
  // Cleared even when no engine was up; otherwise PlatAppMainRun would call this again on each
  // turn.
  gState.sessionEnded = 0;
}

void NCS_Quit() {
  // The quit flag goes up first: it ends PlatAppMainRun and turns the idle timer's ticks into
  // no-ops while the engine is taken down.
  NCS_SetClientQuitting();
  NCS_Term();
  Thrd_stopLoop();
}

// ============================================================ timers

namespace {
// Counts the surface flushes made by the flush timer, not its ticks.
uint64_t gFlushes = 0;
}

uint64_t NCS_flushCount() { return gFlushes; }

namespace {
// The two main-thread timers keep their periods only while they have work:
// after kQuietTicks ticks with none a timer rests, and a nudge (on any
// thread) wakes it from the main loop. `parked` is set before the last look
// for work and taken by the nudge, so a nudge that comes between the two is
// never lost.
constexpr int kQuietTicks = 6;
// In seconds. At this period six quiet ticks send the flush timer to rest after about 0.3 s.
constexpr double kFlushPeriod = 0.05;
// The parked flag is atomic because a nudge may take it on another thread.
struct ParkState {
  std::atomic<bool> parked{false};
  int quiet = 0;  // main thread only
};
ParkState gIdlePark, gFlushPark;
// Kept apart from the timer so that a nudge resumes it with the period asked for last.
std::atomic<double> gIdlePeriod{0.017};
// A nudge since the idle tick began its poll: news the poll may have missed
// (the clipboard's), so the timer must not rest on it.
std::atomic<bool> gIdleNews{false};

void nudgeIdleTimer() {
  // The news is stored before the parked flag is taken. In the other order the idle tick could
  // park, look, find nothing and rest although news was on its way.
  gIdleNews.store(true);
  // The exchange lets one nudge of several post the resume; the others find the flag already taken
  // and add nothing to the main loop.
  if (gIdlePark.parked.exchange(false))
    platform::MainLoop::main().post([] {
      // Waking a timer changes nothing on screen: no redraw for it.
      platform::MainLoop_notWork();
      gIdlePark.quiet = 0;
      Mac_resumeTimer(gState.idleTimer, gIdlePeriod.load());
    });
}
void nudgeFlushTimer() {
  // No news flag is needed here, since the rest check asks the window directly for flush work.
  if (gFlushPark.parked.exchange(false))
    platform::MainLoop::main().post([] {
      platform::MainLoop_notWork();
      gFlushPark.quiet = 0;
      Mac_resumeTimer(gState.flushTimer, kFlushPeriod);
    });
}

// One more tick without work: true when the timer went to rest (and has not
// been nudged again since).
bool restWhenQuiet(ParkState& p, TAbstractTimer* timer, bool (*hasWork)()) {
  if (++p.quiet < kQuietTicks) return false;
  p.parked.store(true);
  // Both sides take the flag with an exchange, so one of them wins. If this side does, the timer
  // runs on with a fresh count. If a nudge was quicker, the timer rests here and the resume it
  // posted to the main loop wakes it after this tick.
  if (hasWork() && p.parked.exchange(false)) {
    p.quiet = 0;
    return false;
  }
  Mac_restTimer(timer);
  return true;
}

// The clipboard poll's news and the yield's reason come through nudges.
bool idleHasWork() { return gIdleNews.load(); }
bool flushHasWork() { return Wnd_hasFlushWork(); }

std::function<void(uint32_t)> gOnScreenAtRest;  // main thread only

void reportScreenAtRest() {
  // The count is read at the moment of rest and carried along, so pings taken before the posted
  // task runs are not included.
  const uint32_t pings = Wnd_hostPingsTaken();
  platform::MainLoop::main().post([pings] {
    // Telling of a rest changes nothing on screen.
    platform::MainLoop_notWork();
    // Tested when the task runs, since the observer may have been removed since it was posted.
    if (gOnScreenAtRest) gOnScreenAtRest(pings);
  });
}
}  // namespace

void Eng_setOnScreenAtRest(std::function<void(uint32_t)> observer) { gOnScreenAtRest = std::move(observer); }

void PlatIdleTimerProc(TAbstractTimer* timer, void*) {
  if (gState.sessionEnded.load() || gState.clientQuitting.load()) return;
  // Cleared before the poll, not after it: news that arrives while the poll runs then survives
  // until the rest check.
  gIdleNews.store(false);
  HostClipboardPollLocalChanges();
  PAL_yield();
  // The count goes up on each tick, news or not. Reaching six with news present takes the parked
  // flag back and starts again from 0.
  restWhenQuiet(gIdlePark, timer, &idleHasWork);
}

void PlatFlushTimerProc(TAbstractTimer* timer, void*) {
  // Sampled before the flush below, which may use up the very work that should keep the timer
  // awake.
  const bool work = Wnd_hasFlushWork();
  if (!Display_endOfFrameMode()) Wnd_flushIfDue(95, 0);
  uint64_t now = Time_getMilliseconds();
  if (work) gFlushPark.quiet = 0;
  else if (restWhenQuiet(gFlushPark, timer, &flushHasWork)) return reportScreenAtRest();
  // With ticks at 0, 50 and 100 ms the surface is flushed at 0 and 100, because 50 is below 95; a
  // tick arriving early at 97 would still count. The flushedOnce flag lets the first flush through
  // whatever the clock says.
  if (gState.flushedOnce && now - gState.lastFlushMs < 95) return;
  gState.flushedOnce = true;
  gState.lastFlushMs = now;
  ++gFlushes;
  Eng_bridge().flushSurface();
}

int Mac_startRepeatingTimer(double period) {
  gIdlePeriod.store(period);
  // The timer is the main loop's: a switch asked for on another thread (a
  // drive burst seen by the engine's receive path) is made there, and only
  // while the timer still stands. Made here it freed the timer under a
  // queued nudge.
  platform::MainLoop& main = platform::MainLoop::main();
  if (!main.isLoopThread()) {
    main.post([period] {
      platform::MainLoop_notWork();
      if (gState.idleTimer) Mac_startRepeatingTimer(period);
    });
    // 0 says only that the switch was posted; whether the new timer could be made is not known
    // here.
    return 0;
  }
  gIdlePark.quiet = 0;
  // The new timer starts out running, so no nudge needs to resume it.
  gIdlePark.parked.store(false);
  if (gState.idleTimer) Mac_destroyTimer(&gState.idleTimer);
  gState.idleTimer = Mac_createTimer(period, period, &PlatIdleTimerProc, nullptr);
  return gState.idleTimer ? 0 : -108;
}

int32_t PlatAppMainStart() {
  // The nudges are installed first, so work arriving while the timers are being made is noticed.
  // Call this on the main loop's thread: elsewhere the idle timer would be posted and, with no
  // timer standing yet, not made.
  PAL_setIdleTimerNudge(&nudgeIdleTimer);
  Wnd_setFlushNudge(&nudgeFlushTimer);
  if (Mac_startRepeatingTimer(0.017) != 0) return -108;
  gFlushPark.quiet = 0;
  gFlushPark.parked.store(false);
  if (gState.flushTimer) Mac_destroyTimer(&gState.flushTimer);
  gState.flushTimer = Mac_createTimer(kFlushPeriod, kFlushPeriod, &PlatFlushTimerProc, nullptr);
  return gState.flushTimer ? 0 : -108;
}

void PlatAppMainRun() {
  while (!gState.clientQuitting.load()) {
    Mac_Threads_Yield();
    // The poll thread only raises the flag; the teardown happens here, on the main thread.
    // NCS_Term lowers it again, and the loop goes on to serve the next connection until the client
    // quits.
    if (gState.sessionEnded.load()) NCS_Term();
  }
}

int32_t PlatAppMainExit() {
  // The nudges go before the timers, so that no new resume is asked for while they are destroyed.
  PAL_setIdleTimerNudge(nullptr);
  Wnd_setFlushNudge(nullptr);
  gIdlePark.parked.store(false);
  gFlushPark.parked.store(false);
  if (gState.idleTimer) Mac_destroyTimer(&gState.idleTimer);
  if (gState.flushTimer) Mac_destroyTimer(&gState.flushTimer);
  return 0;
}

// ============================================================ assembly

int32_t NCSbind_start() {
  // Builds the stack bottom up: engine, profile source, session, transport, protocol drivers,
  // winstation driver, virtual channels. Only a transport that fails to load makes it return 0;
  // other failures are traced and the build goes on.
  EngConnectionConfig& ec = Eng_config();
  gConfig.productCode = 83;
  gConfig.clientId = GetClientId();
  gConfig.fullScreen = 0;
  gConfig.screenPercent = 0;

  const DriverTableEntry* source = Eng_driverTable();
  buildTableCopy(source ? source : StaticDriverTable());
  Eng_setDriverTable(gTableCopy.data());
  int32_t rc = RXPEngLoad();
  Eng_reportCallResult("RXPEngLoad", rc);
  // The copy is installed just for the RXPEngLoad call. The former table goes back so that the
  // next connection copies from it and not from the emptied copy.
  Eng_setDriverTable(source);
  // Set whatever the result was, so that NCSshutdown also cleans up after a load that failed.
  gState.engineUp = true;
  if (rc != 0) RXP_TRACE(kTraceBind, kTraceError, "ERROR: RXPEngLoad failed.  ret: %d.", int(rc));
  NCS_reportStep("engine loaded: " + std::to_string(rc));

  // Has to come before the lookups below, which would otherwise see only defaults. If the buffer
  // is refused, the winstation section serves as the source.
  if (!EngProfile_setCombinedBuffer(ec.combined.data(), ec.combined.size())) {
    RXP_TRACE(kTraceBind, 1, "Old style buffered ini.");
    EngProfile_setFallbackSection(ec.winstation ? ec.winstation->entries : nullptr);
  }

  SessionSizeRecord size;
  ReadDisplayConfig(&size);
  int32_t width = size.width, height = size.height;
  // Full screen takes the size from the bridge, percent mode works it out, and a fixed size stays
  // as it was read.
  if (size.fullScreen) {
    Eng_bridge().displaySize(&width, &height);
    gConfig.fullScreen = 1;
  } else if (size.percentMode) {
    NCS_sizeFromPercent(size.percent, &width, &height);
    gConfig.screenPercent = size.percent;
  }
  int32_t desired = EngGetProfileInt("Tenvex3.0", "DesiredColor", 2);
  // A setting of 8 gives code 7 and 4 gives code 6; everything else, the default of 2 included,
  // gives code 4.
  uint32_t colour = desired == 8 ? 7 : desired == 4 ? 6 : 4;
  gDecision = {width, height, colour};
  NCS_reportStep("session " + std::to_string(width) + "x" + std::to_string(height) + ", colour code " +
                 std::to_string(colour));

  char clientName[21] = {};
  EngineOpenBlock open{5, &FakeUIStatusMsg, clientName, nullptr, ""};
  rc = RXPEngOpen(&open, &gSession);
  Eng_reportCallResult("RXPEngOpen", rc);
  if (rc == 0) {
    // The engine reads the block as entries of its own form.
    HotkeyEntry hotkeys[504 / kHotkeyEntrySize] = {};
    // The block is zeroed beforehand and sent at its full length even when no hot-key module is
    // linked.
    if (RegisterHotKeys) RegisterHotKeys(hotkeys, 504);
    rc = RXPEngSetInformation(gSession, 10, hotkeys, 504);
    Eng_reportCallResult("RXPEngSetInformation", rc);
    if (rc == 0) {
      // 8000 and 6000 are the same upper bounds that ReadDisplayConfig holds a fixed size to.
      SessionInitBlock init{1,      entriesOf(ec.winstation), uint32_t(width), uint32_t(height), 8000, 6000,
                            colour, kDisplayColourCode,       0,               uint32_t(width), uint32_t(height)};
      rc = RXPEngInitSession(gSession, &init);
      Eng_reportCallResult("RXPEngInitSession", rc);
      if (rc != 0) RXP_TRACE(kTraceBind, kTraceError, "ERROR: RXPEngInitSession failed.  ret: %d.", int(rc));
      NCS_reportStep("session initialised: " + std::to_string(rc));
    } else {
      RXP_TRACE(kTraceBind, kTraceError, "ERROR: RegisterHotKeys failed.  ret: %d.", int(rc));
    }
  } else {
    RXP_TRACE(kTraceBind, kTraceError, "ERROR: RXPEngOpen failed.  ret: %d.", int(rc));
    NCS_reportStep("engine open: " + std::to_string(rc));
  }

  // Transport driver.
  RXPEngState& es = Eng_state();
  // The link must start out empty: afterwards its procedure pointer is what tells whether a driver
  // got in.
  std::memset(&es.pdLink, 0, sizeof es.pdLink);
  gTransportLoaded = false;
  gTransport = DllLink{};
  const char* tdSection = entriesOf(ec.transport);
  char tdName[32];
  bGetPrivateProfileString(tdSection, "DriverName", "TCP", tdName, sizeof tdName);
  // Repeated before each driver loads, so that without a combined buffer its lookups read its own
  // section and not that of the driver before.
  EngProfile_setFallbackSection(tdSection);
  DriverRequest tdRequest{0, tdName, tdSection};
  rc = RXPEngLoadPd(gSession, &tdRequest);
  Eng_reportCallResult("RXPEngLoadPd", rc);
  NCS_reportStep(std::string("load transport ") + tdName + ": " + std::to_string(rc));
  if (rc != 0) {
    RXP_TRACE(kTraceBind, kTraceError, "ERROR: RXPEngLoadPd failed.  ret: %d.", int(rc));
    // Nothing lies beneath the transport, so the state to give back is an empty link.
    dropFailedDriver(&es.pdLink, DllLink{});
    ErrorDialog(1, 1, nullptr, nullptr);
    tellSessionEnded();
    NCS_Term();
    return 0;
  }
  // Protocol drivers go through the same es.pdLink, so the transport's link is copied while it is
  // still the one in there. The address text and the DLLxINFO call use this copy.
  gTransport = es.pdLink;
  gTransportLoaded = true;

  // Protocol drivers, bottom first.
  for (SectionRecord* pd : ec.protocolDrivers) {
    const char* name = pd->name;
    // The transport's own section decides which protocol drivers load. In the built-in [TCP/IP]
    // lines RFrame and Encrypt are on and Compress is off.
    if (!bGetPrivateProfileBool(tdSection, name, 0)) {
      RXP_TRACE(kTraceBind, 1, "Not loading %s PD - Disabled in Profile", name);
      NCS_reportStep(std::string("skip PD ") + name + " (disabled)");
      continue;
    }
    char module[32];
    // A section may name a module different from itself; without a DriverName entry the section
    // name serves as the module name.
    bGetPrivateProfileString(pd->entries, "DriverName", name, module, sizeof module);
    EngProfile_setFallbackSection(pd->entries);
    // Taken before the load, to put the stack back if this driver fails.
    DllLink below = es.pdLink;
    DriverRequest r{0, module, pd->entries};
    rc = RXPEngLoadPd(gSession, &r);
    Eng_reportCallResult("RXPEngLoadPd", rc);
    NCS_reportStep(std::string("load PD ") + module + ": " + std::to_string(rc));
    if (rc != 0) {
      RXP_TRACE(kTraceBind, kTraceError, "ERROR: RXPEngLoadPd(%s:%s) failed.  ret: %d.", name, module, int(rc));
      dropFailedDriver(&es.pdLink, below);
      if (std::strcmp(name, "Encrypt") == 0 || std::strstr(name, "EncRC5")) ErrorDialog(8, 3, module, nullptr);
    }
  }

  // Winstation driver.
  const char* wdSection = entriesOf(ec.winstation);
  char wdName[32];
  bGetPrivateProfileString(wdSection, "DriverName", "RXP 3.0", wdName, sizeof wdName);
  EngProfile_setFallbackSection(wdSection);
  DriverRequest wdRequest{0, wdName, wdSection};
  DllLink wdBefore{};
  rc = RXPEngLoadWd(gSession, &wdRequest);
  Eng_reportCallResult("RXPEngLoadWd", rc);
  NCS_reportStep(std::string("load WD ") + wdName + ": " + std::to_string(rc));
  if (rc != 0) {
    RXP_TRACE(kTraceBind, kTraceError, "ERROR:  RXPEngLoadWd failed.  ret: %d.", int(rc));
    // A driver that the engine has already flagged as loaded keeps its link even though the call
    // failed.
    if (!Eng_hasFlag(ENG_FLAG_WD_LOADED)) dropFailedDriver(&es.wdLink, wdBefore);
  } else {
    uint16_t product = gConfig.productCode;
    wdSetProductID(&product, 2);
  }

  // Virtual-channel drivers, in list order; channels they defer (generic
  // ones) open after the last driver and the plug-in channels.
  Eng_beginDeferredChannels();
  for (SectionRecord* vd : ec.virtualDrivers) {
    const char* name = vd->name;
    RXP_TRACE(kTraceBind, 1, "Trying to load VD <%s>.", name);
    // Unlike the protocol drivers, these are switched on in the "RXP 3.0" section, read through
    // the profile lookup.
    if (!EngGetProfileBool("RXP 3.0", name, 0)) {
      RXP_TRACE(kTraceBind, 1, "Not loading %s VD - Disabled in Profile", name);
      NCS_reportStep(std::string("skip VD ") + name + " (disabled)");
      continue;
    }
    char module[32];
    bGetPrivateProfileString(vd->entries, "DriverName", name, module, sizeof module);
    EngProfile_setFallbackSection(vd->entries);
    DriverRequest r{0, module, vd->entries};
    rc = RXPEngLoadVd(gSession, &r);
    Eng_reportCallResult("RXPEngLoadVd", rc);
    NCS_reportStep(std::string("load VD ") + module + ": " + std::to_string(rc));
    if (rc != 0) {
      RXP_TRACE(kTraceBind, kTraceError, "ERROR: RXPEngLoadVd failed for section: %s. ret: %d.", name, int(rc));
    } else {
      int channel = r.resultFlag;
      // Used for the trace alone: channel 5 shows as 0x20. Channels from 32 up show as 0.
      unsigned long mask = channel < 32 ? 1ul << channel : 0;
      RXP_TRACE(kTraceBind, 1, "RXPEngLoadVd OK channel = %d, mask = 0x%lx", channel, mask);
    }
  }

  Eng_bridge().loadAndOpenPluginChannels();
  Eng_openDeferredChannels();

  if (gTransportLoaded) {
    const char* server = Td_serverAddressText ? Td_serverAddressText(gTransport.pData) : nullptr;
    char address[256] = {};
    // The transport's own text comes first; if it is absent or empty, the Address entry of its
    // section stands in. The text is copied below while the local buffer still exists.
    if (!server || !*server) {
      bGetPrivateProfileString(tdSection, "Address", "", address, sizeof address);
      server = address;
    }
    copyBounded(gState.statusText, sizeof gState.statusText, server);
    UiStatusStub(6, gState.statusText);
  }
  gConfig.euksUse = EngGetProfileInt("Server", "UseEUKS", 2);
  char longLine[8];
  // Only the presence of a value counts, so 8 bytes are enough: a combined-buffer lookup returns
  // the value's full length even when it does not fit. The result is 1 or 0.
  gConfig.longCommandLineCount = EngGetProfileString("Server", "LongCommandLine", "", longLine, sizeof longLine) > 0;
  RXP_TRACE(kTraceBind, 1, "Exit.  Return TRUE.");
  return 1;
}

int32_t NCSbind_connect() {
  int32_t rc = RXPEngConnect(gSession);
  Eng_reportCallResult("RXPEngConnect", rc);
  NCS_reportStep("connect: " + std::to_string(rc));
  return rc;
}

void NCSbind_finish(int32_t status) {
  // Two values run through this step: status decides between polling and shutdown, while reported
  // is the client code handed to reportStatus and stays 0 after a successful connect.
  int32_t reported = 0;
  if (status != 0) {
    RXP_TRACE(kTraceBind, kTraceError, "ERROR: Failed to connect.  cstatus: %d.", int(status));
    // The error is fetched and copied now, while the drivers are still loaded; the shutdown at the
    // end of this step unloads them.
    EngLastError last{};
    wdLastError(&last, sizeof last);
    RXP_TRACE(kTraceBind, kTraceError, "wdLastError(%d), DriverName(%s)", int(last.errorCode), last.driverName);
    gState.lastErrorCode = last.errorCode;
    copyBounded(gState.lastErrorText, sizeof gState.lastErrorText, last.message);
    reported = CLIENT_STATUS_CONNECTION_BROKEN_HOST;
    // A failure in the Browser driver is reported as broken on the client side, all others as
    // broken on the host side.
    if (std::strcmp(last.driverName, "Browser") == 0) {
      RXP_TRACE(kTraceBind, 1, "Set cstatus: CLIENT_STATUS_CONNECTION_BROKEN_CLIENT.");
      reported = CLIENT_STATUS_CONNECTION_BROKEN_CLIENT;
    }
  } else {
    Eng_setFlag(ENG_FLAG_CONNECTED);
    RXP_TRACE(kTraceBind, 1, "CONNECTED! RXPEngConnect(hRXPEng) OK");
  }

  RXP_TRACE(kTraceBind, 1, "Call TD DLLxINFO.");
  uint8_t info[60] = {};
  struct {
    uint8_t* block;
    uint16_t length;
  } request{info, sizeof info};
  // This is the size of the request record; the info block's own length travels inside it.
  uint16_t length = sizeof request;
  int32_t rc = gTransportLoaded ? ModuleCall(&gTransport, DLLxINFO, &request, &length) : MODULE_NOT_FOUND;
  if (rc == 0) {
    char server[41];
    copyBounded(server, sizeof server, gState.statusText);
    // With a failure code this runs NCS_Term, which leaves the engine standing for the steps
    // below.
    reportStatus(server, reported);
  } else {
    RXP_TRACE(kTraceBind, kTraceError, "ERROR: TD DLLxINFO failed.  ret: %d.", int(rc));
  }

  freeTableCopy();

  if (status == 0) {
    RXP_TRACE(kTraceBind, 1, "We are connected.  Call NCSPollInit. hSocket: %d.", 0);
    // The poll thread starts last, when the connected flag and the status texts are already in
    // place.
    NCSPollInit(gSession, nullptr);
  } else {
    RXP_TRACE(kTraceBind, kTraceError, "ERROR: Not connected.  Call NCSShutdown.");
    NCSshutdown();
  }
}

void NCSshutdown() {
  // More than one path leads here, so the flag makes a second call return at once. It is cleared
  // before the first step, which also stops a call made from within the shutdown.
  if (!gState.engineUp) return;
  gState.engineUp = false;
  RXPEngState& es = Eng_state();
  // The steps undo the build from the connection down to the engine. A failing step is traced and
  // the next one still runs, so one error does not leave the rest loaded.
  int32_t rc = RXPEngDisconnect(gSession);
  Eng_reportCallResult("RXPEngDisconnect", rc);
  if (rc != 0) RXP_TRACE(kTraceBind, kTraceError, "ERROR: RXPEngDisconnect.  ret: %d.", int(rc));
  rc = RXPEngUnloadDrivers(gSession);
  Eng_reportCallResult("RXPEngUnloadDrivers", rc);
  if (rc != 0) RXP_TRACE(kTraceBind, kTraceError, "ERROR: RXPEngUnloadDrivers.  ret: %d.", int(rc));
  // A transport whose stack was never flagged (no protocol driver request
  // reached the engine) is still in the link.
  if (es.pdLink.pProcedures) UnloadPd(&es.pdLink);
  std::memset(&es.pdLink, 0, sizeof es.pdLink);
  RXP_TRACE(kTraceBind, 1, "Unload the UI (DLLxUNLOAD).");
  uint16_t len = 4;
  rc = ModuleCall(&es.engineLink, DLLxUNLOAD, &es.engineLink, &len);
  if (rc != 0) RXP_TRACE(kTraceBind, kTraceError, "ERROR: UI DLLxUNLOAD.  ret: %d.", int(rc));
  rc = RXPEngClose(gSession);
  Eng_reportCallResult("RXPEngClose", rc);
  if (rc != 0) RXP_TRACE(kTraceBind, kTraceError, "ERROR: RXPEngClose.  ret: %d.", int(rc));
  // Cleared as soon as the session is closed, so NCS_engineSession no longer hands out a closed
  // one.
  gSession = nullptr;
  rc = RXPEngUnload();
  Eng_reportCallResult("RXPEngUnload", rc);
  if (rc != 0) RXP_TRACE(kTraceBind, kTraceError, "ERROR: RXPEngUnload.  ret: %d.", int(rc));
  std::memset(&es.engineLink, 0, sizeof es.engineLink);
  Eng_clearFlag(ENG_FLAG_CONNECTED);
  // The saved link would otherwise go on pointing into a driver that is no longer loaded.
  gTransportLoaded = false;
  gTransport = DllLink{};
  freeTableCopy();
  EngProfile_freeCombinedBuffer();
  gHaveFallback = false;
  gFallback.clear();
  // The sections were only needed to build the stack.
  Eng_freeConfig();
  NCS_reportStep("engine shut down");
}

// ============================================================ session size

void NCS_sizeFromPercent(int32_t percent, int32_t* width, int32_t* height) {
  // The percentage is of the area, hence the root: 25 percent gives a factor of 0.5 and a session
  // of 512x384 out of 1024x768.
  double f = std::sqrt(double(percent) / 100.0);
  *width = int32_t(f * 1024);
  *height = int32_t(f * 768);
}

void ReadDisplayConfig(SessionSizeRecord* r) {
  *r = SessionSizeRecord{};
  EngineBridge& bridge = Eng_bridge();
  // Sharing suggests a seamless session, but a full-screen answer further down takes that back.
  if (bridge.canShareSession()) {
    r->seamlessMode = 1;
    r->fullScreen = 0;
  }
  bool pad = platform::DeviceEnvironment::current().isPad();
  bool ignorePercent = false;
  const char* const sections[2] = {"Server", "Tenvex3.0"};
  // "Server" is asked before "Tenvex3.0", and the first section that yields a full, percent or
  // fixed size ends the search. If neither does, 640x480 is used.
  for (int i = 0; i < 2; ++i) {
    const char* s = sections[i];
    bool full = EngGetProfileBool(s, "UseFullScreen", 0) != 0;
    int32_t w = -1, h = -1;
    bridge.resolution(&w, &h);
    // The bridge's resolution wins over the profile; a width still at -1 means it has none to
    // give.
    if (w == -1) {
      w = EngGetProfileInt(s, "DesiredHRES", -1);
      h = EngGetProfileInt(s, "DesiredVRES", -1);
    }
    int32_t percent = -1;
    // A width of -2 asks for the screen's own resolution. The flag outlives this pass, so the
    // second section cannot bring a percentage back.
    if (w == -2) {
      bridge.screenResolution(&w, &h);
      ignorePercent = true;
    } else if (!ignorePercent) {
      percent = EngGetProfileInt(s, "ScreenPercent", -1);
    }
    if (full || (i == 0 && w == INT32_MAX && h == INT32_MAX)) {
      r->fullScreen = 1;
      r->seamlessMode = 0;
      return;
    }
    // A percentage counts from 2 to 100 and not on a pad; otherwise a pixel size is needed, and if
    // either side is missing the next section is tried.
    if (percent < 2 || percent > 100 || pad) {
      if (w == -1 || h == -1) continue;
      r->fixedSize = 1;
      // Each side is clamped separately: 100x9000 becomes 120x6000.
      r->width = w < 120 ? 120 : w > 8000 ? 8000 : w;
      r->height = h < 80 ? 80 : h > 6000 ? 6000 : h;
      return;
    }
    r->percentMode = 1;
    r->percent = percent;
    return;
  }
  r->fixedSize = 1;
  r->width = 640;
  r->height = 480;
}

// ============================================================ lookups

int EngProfile_setCombinedBuffer(const char* buffer, size_t length) {
  // A combined buffer is recognised by its leading NUL. A refused buffer leaves the one set before
  // in use.
  if (!buffer || length < 2 || buffer[0] != '\0') return 0;
  size_t n = CfgCombinedLength(buffer, length);
  if (n < 2) return 0;
  gCombined.assign(buffer + 1, buffer + n);
  // The index is built over the stored copy, after the leading NUL has been dropped, and has to be
  // rebuilt whenever that copy changes.
  gCombinedIndex.build(gCombined.data(), gCombined.size());
  return 1;
}

void EngProfile_setFallbackSection(const char* text) {
  gHaveFallback = text != nullptr;
  gFallback.clear();
  if (text) {
    int n = bGetSectionLength(text);
    gFallback.assign(text, size_t(n));
    // The added NUL, together with the string's own terminator, ends the entries with an empty
    // one. The text is copied, so the caller's section may go away.
    gFallback.push_back('\0');
  }
}

void EngProfile_freeCombinedBuffer() {
  // The index goes before the text it was built over.
  gCombinedIndex.clear();
  gCombined.clear();
  gCombined.shrink_to_fit();
}

int EngGetProfileString(const char* section, const char* key, const char* def, char* buffer, int size) {
  if (!def) def = "";
  if (!buffer || size <= 0 || !section || !key) return 0;
  // The default goes in first, so each miss further down leaves it there.
  copyBounded(buffer, size_t(size), def);
  int result = int(std::strlen(def));
  if (gCombined.empty()) {
    if (!gHaveFallback) return result;
    return bGetPrivateProfileString(gFallback.c_str(), key, def, buffer, size);
  }
  const char* entries = gCombinedIndex.find(section);
  const char* value = entries ? findEntry(entries, key) : nullptr;
  if (!value) {
    // A key missing from "Server" is looked up once more in "RIVorovu". The second call has
    // another section name, so it goes no deeper.
    if (std::strcmp(section, "Server") == 0) return EngGetProfileString("RIVorovu", key, def, buffer, size);
    return result;
  }
  while (*value == ' ' || *value == '\t') ++value;
  std::string v = value;
  while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.pop_back();
  // Keys starting with this word lose one quote at each end after the blanks are trimmed, so
  // blanks inside the quotes stay.
  if (strncasecmp(key, "LongCommandLine", 15) == 0) {
    if (!v.empty() && v.back() == '"') v.pop_back();
    if (!v.empty() && v.front() == '"') v.erase(0, 1);
  }
  // A value that does not fit is not cut: 20 characters for an 8-byte buffer leave the default in
  // place and still return 20. Callers can compare the result with their size.
  if (v.size() + 1 <= size_t(size)) std::memcpy(buffer, v.c_str(), v.size() + 1);
  return int(v.size());
}

int32_t EngGetProfileInt(const char* section, const char* key, int32_t def) {
  char buf[kIniLineBuffer];
  // The empty default makes a length of 0 stand for both a missing key and an empty value, and
  // both give def.
  if (EngGetProfileString(section, key, "", buf, sizeof buf) == 0) return def;
  return ParseIntValue(buf);
}

long EngGetProfileLong(const char* section, const char* key, long def) {
  char buf[kIniLineBuffer];
  if (EngGetProfileString(section, key, "", buf, sizeof buf) == 0) return def;
  // Read as decimal; a value that does not start with a number gives 0, not def.
  return std::strtol(buf, nullptr, 10);
}

int EngGetProfileBool(const char* section, const char* key, int def) {
  char buf[kIniLineBuffer];
  if (EngGetProfileString(section, key, "", buf, sizeof buf) == 0) return def ? 1 : 0;
  // A value that is present but none of these words gives 0, whatever def is.
  return strcasecmp(buf, "on") == 0 || strcasecmp(buf, "yes") == 0 || strcasecmp(buf, "true") == 0;
}

void EngProfile_getTable(const EngProfileTable** out) {
  // One shared table for all callers; the functions must stand in the order of the table's
  // members.
  static const EngProfileTable table = {EngProfile_setCombinedBuffer, EngProfile_setFallbackSection,
                                        EngGetProfileString,          EngGetProfileInt,
                                        EngGetProfileLong,            EngGetProfileBool,
                                        EngProfile_freeCombinedBuffer};
  if (out) *out = &table;
}

namespace {
// The drivers below the core read the connection's configuration here.
const bool kEngineCallsInstalled = [] {
  // Runs during static initialisation. Until a buffer or a fallback section is set, lookups made
  // through these pointers return their defaults.
  EngineCalls& c = Eng_calls();
  c.getProfileString = EngGetProfileString;
  c.getProfileInt = EngGetProfileInt;
  c.getProfileLong = EngGetProfileLong;
  c.getProfileBool = EngGetProfileBool;
  return true;
}();
}  // namespace
