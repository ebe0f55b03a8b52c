// The engine's main road with recording test drivers in the driver table:
// launch file -> configuration -> driver-stack assembly -> connect -> poll
// -> session end -> shutdown.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <sys/wait.h>
#include <vector>

#include "app/launch_runner.h"
#include "engine/core/driver_sections.h"
#include "engine/core/engine_object.h"
#include "engine/core/ncs.h"
#include "engine/core/platform_object.h"
#include "engine/core/request_layer.h"
#include "support/source_dir.h"
#include "support/temp_dir.h"

namespace {

std::mutex gMu;
std::vector<std::string> gEvents;  // "load X", "unload X", "open X", "poll"
std::atomic<int> gPolls{0};
int gPollsBeforeEnd = 3;

void record(const std::string& e) {
  std::lock_guard<std::mutex> lk(gMu);
  gEvents.push_back(e);
}

int32_t ok(void*, void*, void*) { return 0; }

// Each driver keeps the link it was loaded over (the driver beneath it in a
// protocol stack) and gives it back when unloaded.
template <int N>
struct Driver {
  static const char* name;
  static DllLink below;
  static int32_t unload(void*, void* link, void*) {
    record(std::string("unload ") + name);
    *static_cast<DllLink*>(link) = below;
    return 0;
  }
  static int32_t open(void*, void* block, void*) {
    record(std::string("open ") + name);
    return 0;
  }
  static DllProc procs[9];
  static int32_t load(DllLink* link, void*) {
    record(std::string("load ") + name);
    below = *link;
    link->ProcCount = 9;
    link->pProcedures = procs;
    link->pData = nullptr;
    return 0;
  }
};
template <int N> DllLink Driver<N>::below{};
template <int N> DllProc Driver<N>::procs[9] = {ok, &Driver<N>::unload, &Driver<N>::open, ok, ok, ok, ok, ok, ok};

using Td = Driver<0>;
using RFrame = Driver<1>;
using Encrypt = Driver<2>;
using Ui = Driver<3>;
template <> const char* Driver<0>::name = "TCP";
template <> const char* Driver<1>::name = "RFrame";
template <> const char* Driver<2>::name = "Encrypt";
template <> const char* Driver<3>::name = "UI";

// Winstation driver: opens with 16 channels, polls 1 (connected), 0 a few
// times, then 2.
int32_t wdOpen(void*, void* block, void*) {
  record("open RXP 3.0");
  static_cast<WdOpenBlock*>(block)->maxVirtualChannels = 16;
  return 0;
}
int32_t wdUnload(void*, void*, void*) {
  record("unload RXP 3.0");
  return 0;
}
// A script driver: opens over the winstation driver, runs for two polls,
// then ends with its error 7 and the record it keeps for it.
struct Script {
  bool run = false;        // the winstation driver's polls drive it
  bool loaded = false, running = false, refused = true;
  std::string file;
  DllLink* wdLink = nullptr;
  uint16_t openSize = 0;
  int polls = 0;
  bool closed = false, unloaded = false;
  int32_t firstRc = -1, secondRc = -1;
  EngLastError first{}, second{};
} gScript;
int32_t sdOpenProc(void*, void* block, void* size) {
  auto* b = static_cast<SdOpenBlock*>(block);
  gScript.file = b->scriptFile;
  gScript.wdLink = b->wdLink;
  gScript.openSize = *static_cast<uint16_t*>(size);
  return 0;
}
int32_t sdPollProc(void*, void*, void*) { return ++gScript.polls < 3 ? 0 : 7; }
int32_t sdQueryProc(void*, void* a1, void*) {
  auto* rec = static_cast<WdLastErrorRecord*>(static_cast<WdInformation*>(a1)->buffer);
  std::memcpy(rec->driverName, "SCRIPT", 6);
  std::strcpy(rec->message, "line 3: no prompt");
  return 0;
}
int32_t sdCloseProc(void*, void*, void*) {
  gScript.closed = true;
  return 0;
}
int32_t sdUnloadProc(void*, void*, void*) {
  gScript.unloaded = true;
  return 0;
}
DllProc gSdProcs[7] = {ok, sdUnloadProc, sdOpenProc, sdCloseProc, ok, sdPollProc, sdQueryProc};
int32_t sdLoadProc(DllLink* link, void*) {
  link->ProcCount = 7;
  link->pProcedures = gSdProcs;
  return 0;
}

// Drivers are found by name only while the stack is assembled: the script
// is loaded when the winstation driver is told to connect.
void scriptLoad() {
  gScript.refused = !sdLoad("logon.scr", "NOSUCH");
  gScript.loaded = gScript.running = sdLoad("logon.scr", "SCRIPT");
}

// On the engine queue, inside the winstation driver's poll.
void scriptStep() {
  if (!gScript.running) return;
  gScript.running = sdPoll();
  if (gScript.running) return;
  gScript.firstRc = wdLastError(&gScript.first, sizeof gScript.first);
  gScript.secondRc = wdLastError(&gScript.second, sizeof gScript.second);
  sdUnload();
}

int32_t wdPoll(void*, void*, void*) {
  int n = ++gPolls;
  // The first pass reports the session negotiated, as a real driver does.
  if (gScript.run) {
    scriptStep();
    return n == 1 ? 1 : 0;
  }
  if (n == 1) return 1;
  return n > gPollsBeforeEnd ? 2 : 0;
}
int32_t wdSetInfo(void*, void* a1, void*) {
  if (gScript.run && static_cast<WdInformation*>(a1)->infoClass == 3) scriptLoad();
  return 0;
}
DllProc gWdProcs[8] = {ok, wdUnload, wdOpen, ok, ok, wdPoll, ok, wdSetInfo};
int32_t wdLoad(DllLink* link, void*) {
  record("load RXP 3.0");
  link->ProcCount = 8;
  link->pProcedures = gWdProcs;
  return 0;
}

// Channel drivers take the channel they are told to.
template <int Channel>
struct Vd {
  static const char* name;
  static int32_t open(void*, void* block, void*) {
    static_cast<VdOpenBlock*>(block)->channelMask = 1u << Channel;
    return 0;
  }
  static int32_t unload(void*, void*, void*) {
    record(std::string("unload ") + name);
    return 0;
  }
  static DllProc procs[8];
  static int32_t load(DllLink* link, void*) {
    record(std::string("load ") + name);
    link->ProcCount = 8;
    link->pProcedures = procs;
    return 0;
  }
};
template <int C> DllProc Vd<C>::procs[8] = {ok, &Vd<C>::unload, &Vd<C>::open, ok, ok, ok, ok, ok};
template <> const char* Vd<1>::name = "Tenvex3.0";
template <> const char* Vd<2>::name = "Clipboard";

const DriverTableEntry kTable[] = {{"TCP", &Td::load, 0},           {"RFrame", &RFrame::load, 0},
                                   {"Encrypt", &Encrypt::load, 0},  {"RXP 3.0", &wdLoad, 0},
                                   {"Tenvex3.0", &Vd<1>::load, 0},  {"Clipboard", &Vd<2>::load, 0},
                                   {nullptr, nullptr, 0}};
const DriverTableEntry kScriptTable[] = {{"TCP", &Td::load, 0},          {"RFrame", &RFrame::load, 0},
                                         {"Encrypt", &Encrypt::load, 0}, {"RXP 3.0", &wdLoad, 0},
                                         {"SCRIPT", &sdLoadProc, 0},     {nullptr, nullptr, 0}};
const DriverTableEntry kNoTransportTable[] = {{"RFrame", &RFrame::load, 0}, {"RXP 3.0", &wdLoad, 0},
                                              {nullptr, nullptr, 0}};

const char* kLaunchFile =
    "[ApplicationServers]\r\n"
    "Desktop=\r\n"
    "\r\n"
    "[Desktop]\r\n"
    "Address=127.0.0.1:1494\r\n"
    "ClientAudio=Off\r\n"
    "\r\n"
    "[RIVorovu]\r\n"
    "DesiredHRES=800\r\n"
    "DesiredVRES=600\r\n";

std::vector<std::string> events() {
  std::lock_guard<std::mutex> lk(gMu);
  return gEvents;
}

size_t indexOf(const std::vector<std::string>& v, const std::string& e) {
  auto it = std::find(v.begin(), v.end(), e);
  return it == v.end() ? size_t(-1) : size_t(it - v.begin());
}

std::vector<std::string> only(const std::vector<std::string>& v, const std::string& prefix) {
  std::vector<std::string> out;
  for (const auto& e : v)
    if (e.rfind(prefix, 0) == 0) out.push_back(e.substr(prefix.size()));
  return out;
}

class MainRoad : public testsupport::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    gEvents.clear();
    gPolls = 0;
    gScript = Script{};
  }
  void TearDown() override {
    Eng_setDriverTable(nullptr);
    Eng_setMainLoad(nullptr);
    TempDirTest::TearDown();
  }
};

TEST_F(MainRoad, FullRoadLoadsConnectsPollsAndUnloadsInReverse) {
  Eng_setDriverTable(kTable);
  Eng_setMainLoad(&Ui::load);
  LaunchRunOptions options;
  options.sessionTimeoutMs = 20000;
  LaunchRunResult r = RunLaunchText(kLaunchFile, nullptr, options);
  ASSERT_EQ(r.loadStatus, 0) << r.message;
  EXPECT_EQ(r.exitCode, 0) << r.message;
  EXPECT_EQ(r.message, "PortivoiPad: the session with 127.0.0.1:1494 ended");

  std::vector<std::string> ev = events();
  // Loading: the engine's own module, the transport, the protocol drivers of
  // ProtocolSupport that the transport section enables, the winstation
  // driver, then the enabled channels in list order.
  EXPECT_EQ(only(ev, "load "),
            (std::vector<std::string>{"UI", "TCP", "RFrame", "Encrypt", "RXP 3.0", "Tenvex3.0", "Clipboard"}));
  // Every load is paired with exactly one unload.
  auto loads = only(ev, "load "), unloads = only(ev, "unload ");
  std::sort(loads.begin(), loads.end());
  std::sort(unloads.begin(), unloads.end());
  EXPECT_EQ(loads, unloads);
  // Unloading runs the stack top down: channels, winstation driver, the
  // protocol stack from its top to the transport, then the engine module.
  size_t wd = indexOf(ev, "unload RXP 3.0");
  EXPECT_LT(indexOf(ev, "unload Tenvex3.0"), wd);
  EXPECT_LT(indexOf(ev, "unload Clipboard"), wd);
  EXPECT_LT(wd, indexOf(ev, "unload Encrypt"));
  EXPECT_LT(indexOf(ev, "unload Encrypt"), indexOf(ev, "unload RFrame"));
  EXPECT_LT(indexOf(ev, "unload RFrame"), indexOf(ev, "unload TCP"));
  EXPECT_LT(indexOf(ev, "unload TCP"), indexOf(ev, "unload UI"));
  // Polling went on until the winstation driver answered 2.
  EXPECT_GT(gPolls.load(), gPollsBeforeEnd);

  // The steps name what was traced on the way.
  auto has = [&](const std::string& s) { return std::find(r.steps.begin(), r.steps.end(), s) != r.steps.end(); };
  for (const char* s : {"load transport TCP: 0", "load PD RFrame: 0", "load PD Encrypt: 0", "skip PD Compress (disabled)",
                        "load WD RXP 3.0: 0", "load VD Tenvex3.0: 0", "skip VD ClientAudio (disabled)", "connect: 0",
                        "session 800x600, colour code 6", "engine shut down"})
    EXPECT_TRUE(has(s)) << s;
  EXPECT_TRUE(std::any_of(r.steps.begin(), r.steps.end(),
                          [](const std::string& s) { return s.rfind("session ended", 0) == 0; }));
  // Channels the table does not hold fail and are passed over.
  EXPECT_TRUE(has("load VD ClientDrive: 1107"));
  EXPECT_TRUE(r.errorDialogs.empty());
  // The platform libraries came up in order and went down in reverse.
  EXPECT_EQ(Platform_libraryEvents(),
            (std::vector<std::string>{"load ORVOS", "load Thrd", "load ORVGRAPH", "load ORVFILE", "load ORVSCA",
                                      "unload ORVSCA", "unload ORVFILE", "unload ORVGRAPH", "unload Thrd",
                                      "unload ORVOS"}));
  EXPECT_FALSE(Eng_hasFlag(ENG_FLAG_CONNECTED));
  EXPECT_EQ(NCS_GetHandlingConnection(), 0);
}

TEST_F(MainRoad, ScriptDriverRunsInThePollAndItsErrorEndsTheSession) {
  Eng_setDriverTable(kScriptTable);
  Eng_setMainLoad(&Ui::load);
  gScript.run = true;
  LaunchRunOptions options;
  options.sessionTimeoutMs = 20000;
  LaunchRunResult r = RunLaunchText(kLaunchFile, nullptr, options);
  ASSERT_EQ(r.loadStatus, 0) << r.message;
  EXPECT_TRUE(gScript.refused);  // no such driver in the table
  ASSERT_TRUE(gScript.loaded);
  EXPECT_EQ(gScript.file, "logon.scr");
  EXPECT_NE(gScript.wdLink, nullptr);
  EXPECT_EQ(gScript.openSize, sizeof(SdOpenBlock));
  EXPECT_EQ(gScript.polls, 3);
  // The script's error is reported once; then the winstation driver answers.
  EXPECT_EQ(gScript.firstRc, 0);
  EXPECT_STREQ(gScript.first.driverName, "SCRIPT");
  EXPECT_EQ(gScript.first.errorCode, 7u);
  EXPECT_STREQ(gScript.first.message, "line 3: no prompt");
  EXPECT_EQ(gScript.secondRc, 0);
  EXPECT_STREQ(gScript.second.driverName, "");
  EXPECT_TRUE(gScript.closed);
  EXPECT_TRUE(gScript.unloaded);
  // 1030 reached the user interface (error 51 with the server) and polling stopped.
  EXPECT_EQ(r.errorDialogs, (std::vector<int>{51}));
  EXPECT_TRUE(std::any_of(r.steps.begin(), r.steps.end(),
                          [](const std::string& s) { return s.rfind("session ended", 0) == 0; }));
}

TEST_F(MainRoad, MissingTransportGives1020AndUnloadsWhatWasLoaded) {
  Eng_setDriverTable(kNoTransportTable);
  Eng_setMainLoad(&Ui::load);
  LaunchRunResult r = RunLaunchText(kLaunchFile, nullptr);
  EXPECT_EQ(r.loadStatus, 1020);
  EXPECT_EQ(r.exitCode, 3);
  EXPECT_EQ(r.errorDialogs, (std::vector<int>{1}));
  EXPECT_EQ(r.message,
            "PortivoiPad: the session could not start: the transport driver \"TCP\" could not be loaded "
            "(error 1107: the driver is not built into this program)");
  std::vector<std::string> ev = events();
  // Nothing after the transport was tried, and the engine module went away.
  EXPECT_EQ(only(ev, "load "), (std::vector<std::string>{"UI"}));
  EXPECT_EQ(only(ev, "unload "), (std::vector<std::string>{"UI"}));
  EXPECT_EQ(NCS_GetHandlingConnection(), 0);
}

TEST_F(MainRoad, FilesThatCannotBeUsedEndWithAClearMessage) {
  struct Case {
    const char* what;
    std::string path;
    std::string message;
  } cases[] = {
      {"missing", (tmp / "nope.rxp").string(), "cannot read launch file"},
      {"no client section", tmp.write("plain.rxp", "[ApplicationServers]\nDesktop=\n").string(),
       "not a launch file: it has no [RIVorovu] section"},
  };
  for (const auto& c : cases) {
    LaunchRunResult r = RunLaunchFile(c.path, nullptr);
    EXPECT_EQ(r.exitCode, 1) << c.what;
    EXPECT_NE(r.message.find(c.message), std::string::npos) << c.what << ": " << r.message;
  }
}

#ifdef PORTIVO_APP_BINARY
std::string runApp(const std::string& args, int* status) {
  std::string cmd = std::string(PORTIVO_APP_BINARY) + " " + args + " 2>&1";
  FILE* p = popen(cmd.c_str(), "r");
  std::string out;
  char buf[512];
  while (p && fgets(buf, sizeof buf, p)) out += buf;
  int rc = p ? pclose(p) : -1;
  *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  return out;
}

TEST_F(MainRoad, AppRunsTheSampleAndExitsNamingWhatFailed) {
  int status = 0;
  std::string out = runApp(testsupport::sourcePath("samples/desktop.rxp").string(), &status);
  EXPECT_NE(status, 0) << out;
  EXPECT_NE(out.find("status: configuration read"), std::string::npos) << out;
  EXPECT_NE(out.find("status: load transport TCP: "), std::string::npos) << out;
  // With the transport still a placeholder the transport is named; with it
  // built, the failed connection is.
  bool missingTransport = out.find("the transport driver \"TCP\" could not be loaded") != std::string::npos;
  bool failedConnect = out.find("PortivoiPad: the connection to 127.0.0.1:1494 failed") != std::string::npos;
  EXPECT_TRUE(missingTransport != failedConnect) << out;
  EXPECT_EQ(status, missingTransport ? 3 : 4) << out;
  EXPECT_EQ(out.find("LeakSanitizer"), std::string::npos) << out;
}

TEST_F(MainRoad, AppUsageAndOptions) {
  struct Case {
    const char* args;
    int status;
    const char* text;
  } cases[] = {
      {"--help", 0, "Usage: PortivoiPad [OPTIONS] [FILE]"},
      {"--version", 0, "PortivoiPad "},
      {"--version", 0, "\nZoxSdk Version 1.0.0, Build 200\n"},
      {"--frobnicate", 2, "unknown option --frobnicate"},
      {"a.rxp b.rxp", 2, "one launch file at a time"},
  };
  for (const auto& c : cases) {
    int status = -1;
    std::string out = runApp(c.args, &status);
    EXPECT_EQ(status, c.status) << c.args << "\n" << out;
    EXPECT_NE(out.find(c.text), std::string::npos) << c.args << "\n" << out;
  }
}
#endif

}  // namespace
