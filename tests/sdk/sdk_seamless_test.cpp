// The session screen's seamless books, the window records' host requests
// and the seamless callouts with their host-string conversion.
#include <gtest/gtest.h>

#include <optional>

#include "channels/twi/twi_screen.h"
#include "platform/clock.h"
#include "platform/notification_center.h"
#include "sdk/screen/preview_processor.h"
#include "sdk/seamless_callouts.h"
#include "seamless_support.h"

namespace {

using namespace seamless_test;

class SdkSeamless : public SeamlessTest {};

TEST_F(SdkSeamless, NineDifferencePreviewsApplyAndTheTenthIsRefused) {
  process(1);
  AppWindowInfoPtr w = window(1, 0x50);
  ASSERT_TRUE(w);
  PreviewProcessor& p = *screen->previewProcessor();
  Bytes full = countingBitmap(2, 1, 1);
  // A full preview in pieces keeps the reference picture.
  p.addMobilityPreviewData(0x50, 0, 0, {}, false);
  p.setPreviewBitmap_AfterDecompression(w, full, false);
  Bytes diff = bitmap(2, 1, {1, 1, 1, 255, 2, 2, 2, 255});
  for (int i = 1; i <= 9; ++i) {
    SCOPED_TRACE(i);
    auto before = w->previewImage();
    p.setPreviewBitmap_AfterDecompression(w, diff, true);
    EXPECT_NE(w->previewImage(), before);
  }
  EXPECT_TRUE(previews.empty());
  auto ninth = w->previewImage();
  p.setPreviewBitmap_AfterDecompression(w, diff, true);
  EXPECT_EQ(w->previewImage(), ninth);
  EXPECT_EQ(w->previewDiffCount, 10);
  EXPECT_EQ(previews, (std::vector<std::pair<uint32_t, uint16_t>>{{0x50, 0}}));
  drainPreviews();
  EXPECT_TRUE(p.previewData(0x50)->currentPreviewData.empty());
  // A full preview starts the count again.
  p.setPreviewBitmap_AfterDecompression(w, full, false);
  EXPECT_EQ(w->previewDiffCount, 0);
}

TEST_F(SdkSeamless, TheSwipeRefreshAsksOncePer30SecondsAndStopsASecondLater) {
  platform::ManualClock clock;
  platform::setClock(&clock);
  auto w = std::make_shared<AppWindowInfo>();
  w->hostID = 0x77;
  using Requests = std::vector<std::pair<uint32_t, uint16_t>>;
  w->swipeToUpdatePreview();
  EXPECT_EQ(previews, (Requests{{0x77, 1}}));
  clock.advanceMs(999);
  platform::MainLoop::main().runPending();
  EXPECT_EQ(previews.size(), 1u);
  clock.advanceMs(1);
  platform::MainLoop::main().runPending();
  EXPECT_EQ(previews, (Requests{{0x77, 1}, {0x77, 0}}));
  // Within 30 s of the stamp nothing goes, though no preview came.
  clock.advanceMs(29000);
  w->swipeToUpdatePreview();
  platform::MainLoop::main().runPending();
  EXPECT_EQ(previews.size(), 2u);
  clock.advanceMs(1000);
  w->swipeToUpdatePreview();
  clock.advanceMs(1000);
  platform::MainLoop::main().runPending();
  EXPECT_EQ(previews, (Requests{{0x77, 1}, {0x77, 0}, {0x77, 1}, {0x77, 0}}));
  platform::setClock(nullptr);
}

TEST_F(SdkSeamless, ProcessesGetTheirRecordsRefinedNamesAndPrimaryState) {
  struct Case {
    const char* name;
    const char* path;
    uint16_t flags;
    std::optional<std::string> refined;    // in sharedAppsInSession
    std::optional<std::string> record;     // processName of the record, none without one
    bool primary;
  } cases[] = {
      {"Office#Writer", "C:\\Apps\\writer.exe", 0, "Writer", "Writer", true},
      {"#Wr", "C:\\Apps\\writer.exe", 0, "Wr", "Wr", true},
      {"#W", "C:\\Apps\\writer.exe", 0, std::nullopt, "writer.exe", true},
      {"#W", "", 0, std::nullopt, "Application", true},
      {"Writer", "C:\\Apps\\writer.exe", 0, std::nullopt, std::nullopt, true},
      {"#Tool", "C:\\Apps\\tool.exe", 0x0800, "Tool", "Tool", false},
      {"", "C:\\WINDOWS\\SYSTEM32\\LOGONUI.EXE", 0x0800, std::nullopt, std::nullopt, true},
  };
  uint32_t pid = 100;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + c.path);
    ++pid;
    process(pid, c.name, c.path, c.flags);
    const SeamlessBooks& b = screen->seamlessBooks();
    auto shared = b.sharedAppsInSession.find(pid);
    EXPECT_EQ(shared == b.sharedAppsInSession.end() ? std::nullopt : std::optional(shared->second), c.refined);
    auto rec = screen->applicationHostProcessIDsDict.find(std::to_string(pid));
    EXPECT_EQ(rec == screen->applicationHostProcessIDsDict.end() ? std::nullopt : std::optional(rec->second.processName),
              c.record);
    EXPECT_EQ(b.primaryProcesses.count(pid) == 1, c.primary);
  }
  EXPECT_EQ(screen->seamlessBooks().processNameAndAppNameDict.at("WRITER.EXE"), "Wr");
  // A process without a refined name keeps its record when it ends.
  screen->removeSharedApplicationWithProcessID(103);
  EXPECT_TRUE(screen->applicationHostProcessIDsDict.count("103"));
  screen->removeSharedApplicationWithProcessID(101);
  EXPECT_FALSE(screen->applicationHostProcessIDsDict.count("101"));
  EXPECT_FALSE(screen->seamlessBooks().primaryProcesses.count(101));
}

TEST_F(SdkSeamless, RemoteDesktopLaunchesAreAnnouncedAndTheShellStartsMobileWindows) {
  int announced = 0;
  auto token = platform::NotificationCenter::defaultCenter().addObserver(
      "ZOXNot_RDPLaunched", [&](const platform::Notification&) { ++announced; });
  process(1, "#Remote", "C:\\Windows\\System32\\MSTSC.EXE");
  EXPECT_EQ(announced, 1);
  platform::NotificationCenter::defaultCenter().removeObserver(token);
  platform::ManualClock clock;
  platform::setClock(&clock);
  process(2, "#rxpshell.exe", "C:\\Apps\\rxpshell.exe");
  platform::MainLoop::main().runPending();
  EXPECT_TRUE(mobile.empty());
  clock.advanceMs(1000);
  platform::MainLoop::main().runPending();
  EXPECT_EQ(mobile, (std::vector<uint32_t>{0}));  // the "mobileWindow" setting is off
  platform::setClock(nullptr);
}

TEST_F(SdkSeamless, APublishedApplicationHandsOverToTheNextShellProcess) {
  const SeamlessBooks& b = screen->seamlessBooks();
  process(10, "#Docs", "C:\\Windows\\explorer.exe");
  EXPECT_EQ(b.winExplorerAppsInSession.at("Docs"), 0);
  screen->removeSharedApplicationWithProcessID(10);
  EXPECT_EQ(b.winExplorerAppsInSession.at("Docs"), 1);
  EXPECT_TRUE(b.sharedAppsInSession.empty());
  process(11, "", "C:\\Windows\\explorer.exe");
  EXPECT_EQ(b.sharedAppsInSession.at(11), "Docs");
  EXPECT_TRUE(b.winExplorerAppsInSession.empty());
}

TEST_F(SdkSeamless, WindowsBelongInTheAppSwitcherByTheirStyles) {
  struct Case {
    const char* what;
    uint32_t style, exStyle;
    bool primaryProcess;
    bool shown;
  } cases[] = {
      {"a visible window", 0x10CF0000, 0, true, true},
      {"an invisible window", 0x00CF0000, 0, true, false},
      {"a pop-up with one caption bit", 0x90800000, 0, true, false},
      {"a pop-up with its caption", 0x90C00000, 0, true, true},
      {"a tool window", 0x10CF0000, 0x80, true, false},
      {"a modal dialog", 0x10C80000 | 0x00400000, 0x1, true, true},
      {"a window of a process that is not primary", 0x10CF0000, 0, false, false},
  };
  uint32_t id = 0x100;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ++id;
    process(id, "#App" + std::to_string(id), "C:\\a.exe", c.primaryProcess ? 0 : 0x0800);
    EXPECT_EQ(window(id, id, "T", c.style, c.exStyle) != nullptr, c.shown);
    EXPECT_TRUE(screen->seamlessBooks().allWindows.count(id));
  }
}

TEST_F(SdkSeamless, AModalDialogRestoresTheClosingEntryOfItsProcess) {
  process(5);
  AppWindowInfoPtr w = window(5, 0x60, "Letter");
  ASSERT_TRUE(w);
  // The user closed it in the app switcher: it waits for the host.
  SeamlessBooks& b = screen->seamlessBooks();
  {
    std::lock_guard<std::mutex> l(b.displayWindowsLock);
    b.allDisplayWindowsDict.erase(0x60);
  }
  b.closingAppsDictionary[0x60] = w;
  // The application asks "save?" instead of closing.
  EXPECT_EQ(window(5, 0x61, "Save?", 0x10C80000 | 0x00400000, 0x1), nullptr);
  EXPECT_EQ(screen->getAppWindowInfo(0x60), w);
  EXPECT_TRUE(b.closingAppsDictionary.empty());
}

TEST_F(SdkSeamless, EmptyTitlesTakeTheProcessNameAndTheTrayIsNeverListed) {
  process(3, "#Mail", "C:\\mail.exe");
  EXPECT_EQ(window(3, 0x70, "")->windowName(), "Mail");
  screen->serverSupportsNewTWICommands = false;
  screen->addApplicationWindowName("Shell_TrayWnd", 0x71);
  screen->addApplicationWindowName("Inbox", 0x72);
  EXPECT_EQ(screen->getApplicationHostAndWindowNames(), (std::map<uint32_t, std::string>{{0x72, "Inbox"}}));
}

TEST(SdkSeamlessNames, ShortAppNames) {
  struct Case {
    const char* name;
    std::optional<std::string> expected;
  } cases[] = {
      {"Writer", "Writer"}, {"Farm:Writer", "Writer"}, {"Farm:Wr", "Wr"}, {"Farm:W", std::nullopt},
      {"Farm:", std::nullopt}, {"a:b:cd", "b:cd"}, {"Farm:\xC3\xA9\xC3\xA9", "\xC3\xA9\xC3\xA9"},
      {"Farm:\xC3\xA9", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(SessionViewController::shortAppName(c.name), c.expected);
  }
}

TEST_F(SdkSeamless, BringToFrontPicksTheLastUsedWindowOfTheApplication) {
  process(1, "#Writer", "C:\\w.exe");
  AppWindowInfoPtr a = window(1, 0x10), b = window(1, 0x11);
  a->setLastAccessTime(200);
  b->setLastAccessTime(100);
  screen->bringToFrontApplicationWithName("Writer");
  // The window brought to front counts as used now.
  EXPECT_GT(a->lastAccessTime(), 200);
  b->setLastAccessTime(a->lastAccessTime() + 1);
  screen->bringToFrontApplicationWithName("writer");  // contained, case aside
  screen->bringToFrontApplicationWithName("Calc");
  EXPECT_EQ(focused, (std::vector<uint32_t>{0x10, 0x11}));
  EXPECT_EQ(screen->seamlessBooks().mostRecentApp, b);
  // An older server: the first window of the title.
  screen->serverSupportsNewTWICommands = false;
  screen->addApplicationWindowName("Report - Editor", 0x21);
  screen->addApplicationWindowName("Report - Editor", 0x22);
  screen->bringToFrontApplicationWithName("Report - Editor");
  EXPECT_EQ(focused.back(), 0x21u);
}

TEST_F(SdkSeamless, TheSwipeIsEnabledAtThreeWindowsKeptAtOneAndOffAtNone) {
  screen->isTWIModeOn = true;
  process(1);
  const SeamlessBooks& b = screen->seamlessBooks();
  EXPECT_FALSE(b.leftEdgeSwipe->enabled());
  for (uint32_t id : {1u, 2u, 3u}) window(1, id);
  EXPECT_TRUE(b.leftEdgeSwipe->enabled());
  EXPECT_EQ(b.appSwitchDisplayNumber, 3);
  screen->removeApplicationWindowWithHostID(1);
  screen->removeApplicationWindowWithHostID(2);
  EXPECT_TRUE(b.leftEdgeSwipe->enabled());
  EXPECT_EQ(b.appSwitchDisplayNumber, 1);
  screen->removeApplicationWindowWithHostID(3);
  EXPECT_FALSE(b.leftEdgeSwipe->enabled());
  EXPECT_EQ(b.appSwitchDisplayNumber, 0);
}

TEST_F(SdkSeamless, RunningStateFollowsTheSharedApplications) {
  EXPECT_FALSE(screen->runningStateForApplicationWithName(std::nullopt));
  screen->appName = "Farm:Calc";
  EXPECT_TRUE(screen->runningStateForApplicationWithName("Calc"));
  app().setCurrentAppCanShareSession(true);
  process(1, "#Writer");
  EXPECT_TRUE(screen->runningStateForApplicationWithName("Writer"));
  EXPECT_FALSE(screen->runningStateForApplicationWithName("writer"));
  app().setCurrentAppCanShareSession(false);
  EXPECT_FALSE(screen->runningStateForApplicationWithName("Calc"));  // the server reports processes
}

// The callouts: the legacy window list and title changes, then the
// extended protocol's records.
TEST_F(SdkSeamless, LegacyWindowsAndTitleChangesThroughTheCallouts) {
  auto run = [] { platform::MainLoop::main().runPending(); };
  Mac_twiCreatePlatformWindow(0x1, 0, std::string(), 1252, 0x10CF0000, 0, 0);
  Mac_twiCreatePlatformWindow(0x2, 0, std::string("\x81", 1), 1252, 0x10CF0000, 0, 0);  // not CP1252
  Mac_twiCreatePlatformWindow(0x3, 0, std::string("Caf\xE9"), 1252, 0x10CF0000, 0, 0);
  run();
  EXPECT_EQ(screen->getApplicationHostAndWindowNames(), (std::map<uint32_t, std::string>{{0x3, "Caf\xC3\xA9"}}));
  EXPECT_EQ(windowAlreadyExists(0x3), 1);
  EXPECT_EQ(windowAlreadyExists(0x4), 0);
  Mac_twiChangeWindowName(0x3, std::string("\x81", 1), 1252);  // unconvertible: nothing
  Mac_twiChangeWindowName(0x3, std::nullopt, 1252);
  run();
  EXPECT_EQ(screen->getApplicationHostAndWindowNames().at(0x3), "Caf\xC3\xA9");
  Mac_twiChangeWindowName(0x3, std::string("Menu"), 1252);
  run();
  EXPECT_EQ(screen->getApplicationHostAndWindowNames().at(0x3), "Menu");
  Mac_twiDeletePlatformWindow(0x3);
  run();
  EXPECT_TRUE(screen->getApplicationHostAndWindowNames().empty());

  // A process report switches to the extended protocol at once.
  Mac_twiCreateProcess(9, std::string("Editor"), std::string("C:\\ed.exe"), std::string("#Editor"), 1252, 0);
  EXPECT_EQ(windowAlreadyExists(0x3), 0);
  Mac_twiCreatePlatformWindow(0x5, 9, std::string("Draft"), 1252, 0x10CF0000, 0, 0);
  Mac_twiChangeWindowName(0x99, std::string("Ghost"), 1252);  // unknown: nothing
  Mac_twiChangeWindowName(0x5, std::string("Final"), 1252);
  Mac_twiChangeWindow(0x5, 0x2, 0x10CF0001, 0x8, 3);
  run();
  AppWindowInfoPtr r = screen->getAppWindowInfo(0x5);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->windowName(), "Final");
  EXPECT_EQ(r->winStyle, 0x10CF0001u);
  EXPECT_EQ(r->exWinStyle, 0u);  // its bit was not in the mask
  EXPECT_EQ(r->extraFlags, 3);
  EXPECT_EQ(screen->getAppWindowInfo(0x99), nullptr);
  // Deleting the window removes its record, its preview entry too.
  Mac_AddPreviewDataToMap(0x5, 100, 0, 0, nullptr, 0);
  drainPreviews();
  EXPECT_TRUE(Mac_IsPreviewBeingDefragmented(0x5));
  Mac_twiDeletePlatformWindow(0x5);
  run();
  drainPreviews();
  EXPECT_EQ(screen->getAppWindowInfo(0x5), nullptr);
  EXPECT_FALSE(screen->seamlessBooks().allWindows.count(0x5));
  EXPECT_FALSE(Mac_IsPreviewBeingDefragmented(0x5));
  EXPECT_EQ(screen->previewProcessor()->previewData(0x5), nullptr);
}

TEST(SdkSeamlessCodePages, HostStringsConvertAsPythonsCodecsDo) {
  // Expected texts from python3: bytes.decode("cpNNN").encode("utf-8");
  // nullopt where Python raises UnicodeDecodeError.
  struct Case {
    uint32_t codePage;
    std::string bytes;
    std::optional<std::string> utf8;
  } cases[] = {
      {1252, "\x43\x61\x66\xE9\x20\x80", "\x43\x61\x66\xC3\xA9\x20\xE2\x82\xAC"},
      {932, "\x93\xFA\x96\x7B\x8C\xEA\x83\x65\x83\x4C\x83\x58\x83\x67",
       "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\xE3\x83\x86\xE3\x82\xAD\xE3\x82\xB9\xE3\x83\x88"},
      {936, "\xD6\xD0\xCE\xC4\xB4\xB0\xBF\xDA", "\xE4\xB8\xAD\xE6\x96\x87\xE7\xAA\x97\xE5\x8F\xA3"},
      {949, "\xC7\xD1\xB1\xB9\xBE\xEE", "\xED\x95\x9C\xEA\xB5\xAD\xEC\x96\xB4"},
      {950, "\xC1\x63\xC5\xE9\xA4\xA4\xA4\xE5", "\xE7\xB9\x81\xE9\xAB\x94\xE4\xB8\xAD\xE6\x96\x87"},
      {1252, "\x81", std::nullopt},
      {932, "\x82", std::nullopt},
      {932, "\x85\x40", std::nullopt},
      {936, "\xFF", std::nullopt},
      {949, "\xB0", std::nullopt},
      {950, "\x81\x20", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.codePage) + " " + std::to_string(c.bytes.size()) + " bytes");
    EXPECT_EQ(Seamless_convertHostString(c.bytes, c.codePage), c.utf8);
  }
  EXPECT_EQ(Seamless_convertHostString(std::nullopt, 1252), std::nullopt);
}

}  // namespace

namespace {

using namespace seamless_test;

TEST_F(SdkSeamless, AnOlderServersWindowListFocusesTheChosenWindow) {
  platform::ui::View anchor;
  anchor.setFrame({{0, 0}, {80, 40}});
  screen->addApplicationWindowName("Report", 0x31);
  screen->addApplicationWindowName("Budget", 0x32);
  screen->showAppSwitcherActionSheet(&anchor);
  auto sheet = screen->seamlessBooks().windowListSheet;
  ASSERT_TRUE(sheet);
  EXPECT_EQ(sheet->tag(), 5001);
  EXPECT_EQ(sheet->title(), "Switch to");
  ASSERT_EQ(sheet->numberOfButtons(), 3);
  EXPECT_EQ(sheet->buttonTitleAtIndex(1), "Budget");
  EXPECT_EQ(sheet->cancelButtonIndex(), 2);
  sheet->pressButton(1);
  sheet->tapOutside();
  EXPECT_EQ(focused, (std::vector<uint32_t>{0x32}));

  screen->removeApplicationWindowNameWithHostID(0x31);
  screen->removeApplicationWindowNameWithHostID(0x32);
  screen->showAppSwitcherActionSheet(&anchor);
  EXPECT_EQ(screen->seamlessBooks().windowListSheet->title(), "No windows to switch to");
  EXPECT_EQ(screen->seamlessBooks().windowListSheet->numberOfButtons(), 1);
}

}  // namespace
