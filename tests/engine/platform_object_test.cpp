// The platform object: its libraries' load and unload order, the registry
// entries they leave, the OS services record, the information classes, the
// internal window and the window-event hook list.

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/core/driver_sections.h"
#include "engine/core/engine_object.h"
#include "engine/core/host_glue.h"
#include "engine/core/keyboard.h"
#include "engine/core/monitor_layout.h"
#include "engine/core/mouse.h"
#include "engine/core/ncs.h"
#include "engine/core/platform_object.h"
#include "engine/core/request_layer.h"
#include "engine_fakes.h"
#include "runtime/host_helpers.h"
#include "runtime/library_registry.h"
#include "support/temp_dir.h"

namespace {

bool registered(const char* name) { return LibRegistry_find(name, nullptr) == 0; }

std::vector<std::string> eventsSince(size_t from) {
  const auto& all = Platform_libraryEvents();
  return {all.begin() + std::ptrdiff_t(from), all.end()};
}

class PlatformObjectTest : public testsupport::TempDirTest {
 protected:
  void TearDown() override {
    MonitorLayout_setSource(nullptr);
    Eng_setBridge(nullptr);
    TempDirTest::TearDown();
  }
};

TEST_F(PlatformObjectTest, LibrariesLoadInOrderAndUnloadInReverseEachOncePerStart) {
  // Names the engine's end unregisters though nothing of ours registers them.
  static const int dummy = 0;
  LibRegistry_register("ORVLOG", 0, &dummy, nullptr);
  LibRegistry_register("ORVBINI", 0, &dummy, nullptr);

  const std::vector<std::string> up = {"load ORVOS", "load Thrd", "load ORVGRAPH", "load ORVFILE", "load ORVSCA"};
  const std::vector<std::string> down = {"unload ORVSCA", "unload ORVFILE", "unload ORVGRAPH", "unload Thrd",
                                         "unload ORVOS"};
  for (int run = 0; run < 2; ++run) {
    size_t mark = Platform_libraryEvents().size();
    PlatformObject* object = StartEngineMain(7, 9);
    ASSERT_NE(object, nullptr);
    EXPECT_EQ(Eng_platformObject(), object);
    EXPECT_EQ(eventsSince(mark), up);
    for (const char* n : {"ORVVP", "ORVOS", "ORVGRAPH", "ORVFILE"}) EXPECT_TRUE(registered(n)) << n;
    // The smart-card channel of the static table brings the access layer.
    EXPECT_TRUE(registered("ORVSCA"));
    // A second user shares the object and loads nothing again.
    PlatformObject* again = nullptr;
    Platform_acquire(&again);
    EXPECT_EQ(again, object);
    EXPECT_EQ(eventsSince(mark).size(), up.size());
    Platform_release(&again);
    EXPECT_EQ(again, nullptr);

    EXPECT_EQ(StopEngineMain(object, 3), 0);
    std::vector<std::string> expected = up;
    expected.insert(expected.end(), down.begin(), down.end());
    EXPECT_EQ(eventsSince(mark), expected);
    for (const char* n : {"ORVVP", "ORVOS", "ORVGRAPH", "ORVFILE", "ORVLOG", "ORVBINI"})
      EXPECT_FALSE(registered(n)) << n;
    EXPECT_EQ(Eng_platformObject(), nullptr);
  }
}

TEST_F(PlatformObjectTest, InformationClassesAndExitCode) {
  PlatformObject* object = StartEngineMain(7, 9);
  int32_t args[2] = {};
  ASSERT_EQ(VpLib_queryInformation(object, 2, args), 0);
  EXPECT_EQ(args[0], 7);
  EXPECT_EQ(args[1], 9);
  // Class 4: the session code page as a 16-bit word.
  uint16_t codePage = 0;
  EXPECT_EQ(VpLib_queryInformation(object, 4, &codePage), 0);
  EXPECT_NE(codePage, 0);
  struct Case {
    uint32_t infoClass;
    int32_t set, query;
  } cases[] = {{0, 3, 3}, {1999, 3, 3}, {2000, 3, 3}, {2999, 3, 3}, {1998, 0, 3}, {2001, 0, 3}};
  uint8_t buf[300] = {};
  for (const auto& c : cases) {
    EXPECT_EQ(VpLib_setInformation(object, c.infoClass, buf), c.set) << c.infoClass;
    EXPECT_EQ(VpLib_queryInformation(object, c.infoClass, buf), c.query) << c.infoClass;
  }
  EXPECT_EQ(VpLib_setExitCode(nullptr, 1), 1);
  int32_t record[2] = {0, 0};
  EXPECT_EQ(VpLib_getExitCode(object, nullptr), 1);
  AppMainExit(object, 42);
  ASSERT_EQ(VpLib_getExitCode(object, record), 0);
  EXPECT_EQ(record[1], 42);
  StopEngineMain(object, 0);
}

TEST_F(PlatformObjectTest, OsServicesRecordIsFilledWhenRegistered) {
  MonitorSource two{{{{0, 0, 768, 1024}, {0, 0, 768, 1024}}, {{0, 1024, 768, 2048}, {0, 1024, 768, 2048}}}};
  MonitorLayout_setSource(&two);
  PlatformObject* object = StartEngineMain(0, 0);
  const void* table = nullptr;
  ASSERT_EQ(LibRegistry_get("ORVOS", nullptr, &table, nullptr), 0);
  const auto* os = static_cast<const OsServicesRecord*>(table);
  EXPECT_EQ(os->version1, 0xFF000000u);
  EXPECT_EQ(os->version2, 0x10000u);
  EXPECT_EQ(os->words.procedureCount, 5u);
  EXPECT_EQ(OsLib_getWord(), 5u);
  EXPECT_EQ(OsLib_getResourceFlag(), 0u);

  // Client name and login name: the texts, their lengths, 1 when not empty.
  char want[256];
  GetDefaultClientName(want, sizeof want, nullptr, 1);
  char got[256] = {};
  uint32_t len = 0;
  ASSERT_NE(os->words.clientName, nullptr);
  EXPECT_EQ(os->words.clientName(got, sizeof got, &len), want[0] ? 1 : 0);
  EXPECT_STREQ(got, want);
  EXPECT_EQ(len, std::strlen(want));
  char small[4] = {};
  os->words.clientName(small, sizeof small, &len);
  EXPECT_EQ(len, std::min<size_t>(3, std::strlen(want)));
  Host_getUserName(want, 1);
  ASSERT_NE(os->words.loginName, nullptr);
  EXPECT_EQ(os->words.loginName(got, sizeof got, &len), want[0] ? 1 : 0);
  EXPECT_STREQ(got, want);

  // The monitor-layout slot builds the layout of the displays.
  ASSERT_NE(os->monitorLayout, nullptr);
  MonitorLayout layout, direct;
  uint32_t size = os->monitorLayout(&layout, 255, nullptr);
  EXPECT_EQ(size, 40u);
  EXPECT_EQ(size, MonitorLayout_build(&direct, 255, nullptr));
  EXPECT_EQ(layout.bytes(), direct.bytes());
  // The clock procedures are the engine's.
  EXPECT_EQ(os->answer0(), 0);
  EXPECT_EQ(os->answer3(), 3);
  uint32_t option = 7;
  EXPECT_EQ(os->initQueryOption(&option), 0);
  EXPECT_EQ(option, 0u);
  StopEngineMain(object, 0);
  EXPECT_FALSE(registered("ORVOS"));
}

// A window without the session view is refused; with it the internal window
// is sized from the initialisation block and carries its user record.
TEST_F(PlatformObjectTest, InternalWindowAndItsUserRecord) {
  RXPEngSession session{};
  SessionInitBlock block{};
  block.widthBound = 8000;
  block.heightBound = 6000;
  block.requestedWidth = 1024;
  block.requestedHeight = 768;
  EXPECT_EQ(CreateIntWindow(&block, &session), nullptr);  // no session view yet

  enginetest::ViewBridge bridge;
  Eng_setBridge(&bridge);
  void* window = CreateIntWindow(&block, &session);
  ASSERT_NE(window, nullptr);
  auto* rec = static_cast<WindowUserRecord*>(Wnd_getUserData(static_cast<EngineWindow*>(window)));
  ASSERT_NE(rec, nullptr);
  EXPECT_NE(rec->privateBlock, nullptr);
  // Bounds larger than the requested size give the requested size.
  EXPECT_EQ(rec->width, 1024);
  EXPECT_EQ(rec->height, 768);
  EXPECT_EQ(rec->lastX, -1);
  EXPECT_EQ(rec->lastY, -1);
  EXPECT_NE(session.eventHooks, nullptr);
  Wnd_destroy(reinterpret_cast<EngineWindow**>(&window));
  std::free(rec->privateBlock);
  std::free(rec);
  auto* list = static_cast<HookList*>(session.eventHooks);
  HookList_destroy(&list);
}

std::vector<std::string> gDelivered;
void hookA(void* user, const WindowEvent* e) {
  gDelivered.push_back(std::string("A") + static_cast<const char*>(user) + std::to_string(e->type));
}
void hookB(void* user, const WindowEvent* e) {
  gDelivered.push_back(std::string("B") + static_cast<const char*>(user) + std::to_string(e->type));
}

TEST_F(PlatformObjectTest, HookListDeliversNewestFirstAndRemovesByProcedure) {
  HookList* list = nullptr;
  ASSERT_EQ(HookList_create(nullptr), 1);
  ASSERT_EQ(HookList_create(&list), 0);
  char a[] = "a", b[] = "b";
  ASSERT_EQ(HookList_add(list, hookA, a), 0);
  ASSERT_EQ(HookList_add(list, hookB, b), 0);
  WindowEvent e{kWindowEventPaint, 0, 0, 0};
  gDelivered.clear();
  HookList_deliver(list, &e);
  EXPECT_EQ(gDelivered, (std::vector<std::string>{"Bb6", "Aa6"}));
  EXPECT_EQ(HookList_remove(list, hookA), 0);
  EXPECT_EQ(HookList_remove(list, hookA), 2);
  gDelivered.clear();
  HookList_deliver(list, &e);
  EXPECT_EQ(gDelivered, (std::vector<std::string>{"Bb6"}));
  EXPECT_EQ(HookList_destroy(&list), 0);
  EXPECT_EQ(list, nullptr);
  EXPECT_EQ(HookList_add(nullptr, hookA, a), 1);
  EXPECT_EQ(HookList_remove(nullptr, hookA), 2);
}


// Input delivery of the internal window to a recording winstation driver.
struct Delivered {
  uint32_t infoClass;
  std::vector<uint8_t> bytes;  // mouse: the 8-byte records; Unicode: the 3-byte records
  uint16_t count = 0;
  uint16_t repeat = 0;
};
std::vector<Delivered> gWdSets;
int32_t wdSet(void*, void* a1, void*) {
  auto* info = static_cast<WdInformation*>(a1);
  Delivered d{info->infoClass, {}};
  if (info->infoClass == 19) {
    auto* m = static_cast<WdMouseRecord*>(info->buffer);
    const auto* b = static_cast<const uint8_t*>(m->records);
    d.bytes.assign(b, b + size_t(m->count) * 8);
    d.count = m->count;
  } else if (info->infoClass == 37) {
    auto* k = static_cast<WdKeyRecord*>(info->buffer);
    const auto* b = static_cast<const uint8_t*>(k->codes);
    d.bytes.assign(b, b + size_t(k->count) * 3);
    d.count = k->count;
    d.repeat = k->repeat;
  }
  gWdSets.push_back(d);
  return 0;
}
using Wd = enginetest::FakeWd<enginetest::DriverOk, wdSet>;

int gHookCalls = 0;
void countHook(void*, const WindowEvent*) { ++gHookCalls; }

class PlatformWindowDelivery : public testsupport::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    gWdSets.clear();
    gHookCalls = 0;
    Eng_setBridge(&bridge);
    ASSERT_NO_FATAL_FAILURE(enginetest::OpenEngineWithWd(Wd::table, name, &session));
    SessionInitBlock block{};
    block.widthBound = 8000;
    block.heightBound = 6000;
    block.requestedWidth = 1024;
    block.requestedHeight = 768;
    session->window = CreateIntWindow(&block, session);
    ASSERT_NE(session->window, nullptr);
    ASSERT_EQ(RXPEngConnect(session), 0);
    ASSERT_EQ(HookList_add(static_cast<HookList*>(session->eventHooks), countHook, nullptr), 0);
    gWdSets.clear();
  }
  void TearDown() override {
    RXPEngUnloadDrivers(session);
    auto* w = static_cast<EngineWindow*>(session->window);
    auto* rec = static_cast<WindowUserRecord*>(Wnd_getUserData(w));
    std::free(rec->privateBlock);
    std::free(rec);
    Wnd_destroy(&w);
    session->window = nullptr;
    auto* list = static_cast<HookList*>(session->eventHooks);
    HookList_destroy(&list);
    session->eventHooks = nullptr;
    RXPEngClose(session);
    RXPEngUnload();
    Eng_setDriverTable(nullptr);
    Eng_setBridge(nullptr);
    TempDirTest::TearDown();
  }
  std::vector<uint8_t> mouse(uint16_t x, uint16_t y, uint8_t code) {
    MousePointRecord r{x, y, code, 0, 0};
    WindowEvent e = WindowEvent_mouse(&r, 1);
    gWdSets.clear();
    WindowDeliver(session, &e);
    if (gWdSets.empty()) return {};
    EXPECT_EQ(gWdSets.back().infoClass, 19u);
    EXPECT_EQ(gWdSets.back().count, 1);
    return gWdSets.back().bytes;
  }
  EngineWindow* window() { return static_cast<EngineWindow*>(session->window); }
  enginetest::ViewBridge bridge;
  char name[21] = "win";
  RXPEngSession* session = nullptr;
};

TEST_F(PlatformWindowDelivery, PointerPositionsBecomeFractionsOfTheWindow) {
  // (0, 0) is 1; the middle of 1024 x 768 is 32769 on both axes. Each
  // record is x, y (little-endian), button code, button flags, value.
  EXPECT_EQ(mouse(0, 0, kMouseMove), (std::vector<uint8_t>{1, 0, 1, 0, 0x01, 0, 0, 0}));
  EXPECT_EQ(mouse(512, 384, 0x02), (std::vector<uint8_t>{0x01, 0x80, 0x01, 0x80, 0x02, 0, 0, 0}));
  // The move that echoes the position the engine set is swallowed once.
  Window_setEnginePointer(session->window, 100, 200);
  EXPECT_TRUE(mouse(100, 200, kMouseMove).empty());
  EXPECT_FALSE(mouse(100, 200, kMouseMove).empty());
  // A click there is not a move: delivered, and the remembered position is forgotten.
  Window_setEnginePointer(session->window, 100, 200);
  EXPECT_FALSE(mouse(100, 200, 0x04).empty());
  EXPECT_FALSE(mouse(100, 200, kMouseMove).empty());
  EXPECT_EQ(gHookCalls, 6);
}

TEST_F(PlatformWindowDelivery, SeveralRecordsKeepTheirCodesFlagsAndValues) {
  const MousePointRecord records[3] = {{0, 0, 0x82, 0, 0}, {1023, 767, 0x10, 1, 0}, {512, 0, 0x20, 1, -240}};
  WindowEvent e = WindowEvent_mouse(records, 3);
  WindowDeliver(session, &e);
  ASSERT_EQ(gWdSets.size(), 1u);
  EXPECT_EQ(gWdSets[0].count, 3);
  // 1023 of 1024 is 65473 (0xFFC1); 767 of 768 is 65451 (0xFFAB); -240 is 0xFF10.
  EXPECT_EQ(gWdSets[0].bytes, (std::vector<uint8_t>{1, 0, 1, 0, 0x82, 0, 0, 0,                    //
                                                    0xC1, 0xFF, 0xAB, 0xFF, 0x10, 1, 0, 0,        //
                                                    0x01, 0x80, 1, 0, 0x20, 1, 0x10, 0xFF}));
  // The caller's records are left in its own coordinates (the hooks see them so).
  EXPECT_EQ(records[1].x, 1023);
  EXPECT_EQ(records[2].value, -240);
}

// The mouse and keyboard layers hand the internal window their events; the
// winstation driver gets the mouse records and the Unicode-mode keys.
TEST_F(PlatformWindowDelivery, TheMouseAndKeyboardLayersReachTheDriverThroughTheWindow) {
  ASSERT_EQ(Wnd_getCurrent(), window());
  window()->desktopWidth = 1024;
  window()->desktopHeight = 768;
  Mouse_resetState();
  const uint32_t middle = (512u << 16) | 384u;
  PALMouseButton(nullptr, middle, 1, 1.0, 0);
  PALMouseButton(nullptr, middle, 0, 1.1, 0);
  PAL_ReportMouseMovement(nullptr, 0, 0);
  ASSERT_EQ(PAL_SendMouseInput(nullptr, 5000, -3, kWheelButtonCode, 1, 120), 0);  // clamped to (1023, 0)
  std::vector<std::vector<uint8_t>> mice;
  for (const Delivered& d : gWdSets) {
    EXPECT_EQ(d.infoClass, 19u);
    EXPECT_EQ(d.count, 1);
    mice.push_back(d.bytes);
  }
  EXPECT_EQ(mice, (std::vector<std::vector<uint8_t>>{{0x01, 0x80, 0x01, 0x80, 0x02, 0, 0, 0},
                                                     {0x01, 0x80, 0x01, 0x80, 0x04, 0, 0, 0},
                                                     {0x01, 0, 0x01, 0, 0x01, 0, 0, 0},
                                                     {0xC1, 0xFF, 0x01, 0, 0x20, 1, 120, 0}}));

  gWdSets.clear();
  Kbd_resetState();
  ASSERT_EQ(KbdSetMode(3), 0);
  Kbd_setUnicodeSession(true);
  PALKbdUnicodeKey(window(), 'h', 4, 0, 1);
  PALKbdUnicodeKey(window(), 'h', 4, 0, 0);
  PALKbdUnicodeKey(window(), 'A', 0, kModShift, 1);  // Shift's key id goes first
  PALKbdSendUnicodeKey(window(), 0xE9, 1, 0);
  PAL_SendKeyboardInput(window(), kKeyIsKeyId | kKeyRelease, 3, 1, 2, 0);
  std::vector<std::vector<uint8_t>> keys;
  std::vector<uint16_t> repeats;
  for (const Delivered& d : gWdSets) {
    EXPECT_EQ(d.infoClass, 37u);
    EXPECT_EQ(d.count, 1);
    keys.push_back(d.bytes);
    repeats.push_back(d.repeat);
  }
  EXPECT_EQ(keys, (std::vector<std::vector<uint8_t>>{
                      {0x00, 'h', 0}, {0x01, 'h', 0}, {0x02, 5, 0}, {0x00, 'A', 0}, {0x04, 0xE9, 0}, {0x03, 3, 0}}));
  EXPECT_EQ(repeats, (std::vector<uint16_t>{1, 1, 1, 1, 1, 2}));
  // Every event also went to the hooks.
  EXPECT_EQ(gHookCalls, 10);
  Kbd_setUnicodeSession(false);
}

TEST_F(PlatformWindowDelivery, KeysAndActivationReachTheDriverAndEveryHook) {
  // A Unicode character: key state, low and high byte; the count from the count word.
  WindowEvent u{kWindowEventUnicode, 1u | (0x5u << 16), 0x20AC | (1u << 16), 0};
  WindowDeliver(session, &u);
  ASSERT_EQ(gWdSets.size(), 1u);
  EXPECT_EQ(gWdSets[0].infoClass, 37u);
  EXPECT_EQ(gWdSets[0].bytes, (std::vector<uint8_t>{0x05, 0xAC, 0x20}));
  EXPECT_EQ(gWdSets[0].count, 1);
  EXPECT_EQ(gWdSets[0].repeat, 1);
  // The builder packs the same words; a count of two is two such records.
  gWdSets.clear();
  WindowEvent twice = WindowEvent_unicode(0x01, 'h', 2, 3);
  EXPECT_EQ(twice.countWord, 2u | (0x1u << 16));
  EXPECT_EQ(twice.data, uintptr_t('h') | (uintptr_t(3) << 16));
  WindowDeliver(session, &twice);
  ASSERT_EQ(gWdSets.size(), 1u);
  EXPECT_EQ(gWdSets[0].bytes, (std::vector<uint8_t>{0x01, 'h', 0, 0x01, 'h', 0}));
  EXPECT_EQ(gWdSets[0].count, 2);
  EXPECT_EQ(gWdSets[0].repeat, 3);
  const uint8_t codes[2] = {0x1E, 0x9E};
  WindowEvent scan{kWindowEventScanCodes, 2, reinterpret_cast<uintptr_t>(codes), 1};
  WindowEvent chars{kWindowEventCharacters, 2, reinterpret_cast<uintptr_t>(codes), 1};
  WindowEvent inactive{kWindowEventActivation, 0, 3, 0};
  WindowEvent switched{kWindowEventActivation, 0, 2, 0};
  WindowEvent other{kWindowEventActivation, 0, 1, 0};
  gWdSets.clear();
  for (const WindowEvent* e : {&scan, &chars, &inactive, &switched, &other}) WindowDeliver(session, e);
  std::vector<uint32_t> classes;
  for (const auto& d : gWdSets) classes.push_back(d.infoClass);
  EXPECT_EQ(classes, (std::vector<uint32_t>{18, 17, 27, 36}));
  EXPECT_EQ(gHookCalls, 7);
}

}  // namespace

namespace {

TEST_F(PlatformObjectTest, HookListTableHoldsTheFiveProceduresInOrder) {
  const HookListProcs* t = HookList_getTable();
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->create, &HookList_create);
  EXPECT_EQ(t->add, &HookList_add);
  EXPECT_EQ(t->remove, &HookList_remove);
  EXPECT_EQ(t->deliver, &HookList_deliver);
  EXPECT_EQ(t->destroy, &HookList_destroy);
  EXPECT_EQ(HookList_getTable(), t);
}

// Every library the platform start and the engine load register is found by
// name while they are up ("ORVSCA" and "ORVFONT" come with the smart-card
// layer and the font channel, neither linked here).
TEST_F(PlatformObjectTest, LibraryRegistryHoldsEveryLibraryTheEngineRegisters) {
  PlatformObject* object = StartEngineMain(0, 0);
  ASSERT_NE(object, nullptr);
  ASSERT_EQ(RXPEngLoad(), 0);
  for (const char* n : {"ORVMODULE", "ORVVP", "ORVOS", "ORVGRAPH", "ORVFILE", "orvmodule"}) {
    const void* table = nullptr;
    EXPECT_EQ(LibRegistry_get(n, nullptr, &table, nullptr), 0) << n;
    EXPECT_NE(table, nullptr) << n;
  }
  // Names the engine's end unregisters that nothing here registers.
  for (const char* n : {"ORVWND", "VP.LIB.SUBLST", "ORVKBD", "ORVMEMINI", "ORVASOCK", "ORVVIO", "ORVENG"})
    EXPECT_FALSE(registered(n)) << n;
  ASSERT_EQ(RXPEngUnload(), 0);
  EXPECT_FALSE(registered("ORVMODULE"));
  EXPECT_TRUE(registered("ORVVP"));
  EXPECT_EQ(StopEngineMain(object, 0), 0);
  EXPECT_FALSE(registered("ORVVP"));
}

// The engine's own application loop: nothing calls it in the product, but
// run it yields until the client quits and keeps the status as exit code.
TEST_F(PlatformObjectTest, AppMainRunsTheLoopUntilTheClientQuits) {
  PlatformObject* object = StartEngineMain(0, 0);
  ASSERT_NE(object, nullptr);
  NCS_SetClientQuitting();
  EXPECT_EQ(AppMain(object), 0);
  EXPECT_EQ(Eng_platformObject(), object);
  int32_t record[2] = {-1, -1};
  ASSERT_EQ(VpLib_getExitCode(object, record), 0);
  EXPECT_EQ(record[1], 0);
  PlatAppMainExit();
  EXPECT_EQ(StopEngineMain(object, 0), 0);
}

}  // namespace
