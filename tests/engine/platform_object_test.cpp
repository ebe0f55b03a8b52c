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
#include "engine/core/monitor_layout.h"
#include "engine/core/ncs.h"
#include "engine/core/platform_object.h"
#include "engine/core/request_layer.h"
#include "engine/runtime/host_helpers.h"
#include "engine/runtime/library_registry.h"
#include "engine_fakes.h"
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
    // The smart-card access layer is not linked into the engine's tests.
    EXPECT_FALSE(registered("ORVSCA"));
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
  std::vector<uint8_t> bytes;  // mouse: x, y (little-endian 16 bits); Unicode: the 3-byte record
};
std::vector<Delivered> gWdSets;
int32_t wdSet(void*, void* a1, void*) {
  auto* info = static_cast<WdInformation*>(a1);
  Delivered d{info->infoClass, {}};
  if (info->infoClass == 19) {
    auto* m = static_cast<WdMouseRecord*>(info->buffer);
    const auto* r = static_cast<const MouseRecord*>(m->records);
    for (uint16_t i = 0; i < m->count; ++i)
      d.bytes.insert(d.bytes.end(), {uint8_t(r[i].x), uint8_t(r[i].x >> 8), uint8_t(r[i].y), uint8_t(r[i].y >> 8)});
  } else if (info->infoClass == 37) {
    auto* k = static_cast<WdKeyRecord*>(info->buffer);
    const auto* b = static_cast<const uint8_t*>(k->codes);
    d.bytes.assign(b, b + 3);
    d.bytes.push_back(uint8_t(k->count));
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
  std::vector<uint8_t> mouse(uint16_t x, uint16_t y, uint8_t flags) {
    MouseRecord r{x, y, flags};
    WindowEvent e{kWindowEventMouse, 1, reinterpret_cast<uintptr_t>(&r), 0};
    gWdSets.clear();
    WindowDeliver(session, &e);
    if (gWdSets.empty()) return {};
    EXPECT_EQ(gWdSets.back().infoClass, 19u);
    return gWdSets.back().bytes;
  }
  enginetest::ViewBridge bridge;
  char name[21] = "win";
  RXPEngSession* session = nullptr;
};

TEST_F(PlatformWindowDelivery, PointerPositionsBecomeFractionsOfTheWindow) {
  // (0, 0) is 1; the middle of 1024 x 768 is 32769 on both axes.
  EXPECT_EQ(mouse(0, 0, 1), (std::vector<uint8_t>{1, 0, 1, 0}));
  EXPECT_EQ(mouse(512, 384, 0), (std::vector<uint8_t>{0x01, 0x80, 0x01, 0x80}));
  // The move that echoes the position the engine set is swallowed once.
  Window_setEnginePointer(session->window, 100, 200);
  EXPECT_TRUE(mouse(100, 200, 1).empty());
  EXPECT_FALSE(mouse(100, 200, 1).empty());
  // A click there is not a move: delivered, and the remembered position is forgotten.
  Window_setEnginePointer(session->window, 100, 200);
  EXPECT_FALSE(mouse(100, 200, 0).empty());
  EXPECT_FALSE(mouse(100, 200, 1).empty());
  EXPECT_EQ(gHookCalls, 6);
}

TEST_F(PlatformWindowDelivery, KeysAndActivationReachTheDriverAndEveryHook) {
  // A Unicode character: key state, low and high byte; the count from the count word.
  WindowEvent u{kWindowEventUnicode, 1u | (0x5u << 16), 0x20AC | (1u << 16), 0};
  WindowDeliver(session, &u);
  ASSERT_EQ(gWdSets.size(), 1u);
  EXPECT_EQ(gWdSets[0].infoClass, 37u);
  EXPECT_EQ(gWdSets[0].bytes, (std::vector<uint8_t>{0x05, 0xAC, 0x20, 1}));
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
  EXPECT_EQ(gHookCalls, 6);
}

}  // namespace
