// The platform object: its libraries' load and unload order, the registry
// entries they leave, the OS services record, the information classes, the
// internal window and the window-event hook list.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/core/engine_object.h"
#include "engine/core/host_glue.h"
#include "engine/core/monitor_layout.h"
#include "engine/core/ncs.h"
#include "engine/core/platform_object.h"
#include "engine/runtime/host_helpers.h"
#include "engine/runtime/library_registry.h"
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

  class Bridge : public EngineBridge {
   public:
    void* sessionView() override { return &view_; }

   private:
    int view_ = 0;
  } bridge;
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

}  // namespace
