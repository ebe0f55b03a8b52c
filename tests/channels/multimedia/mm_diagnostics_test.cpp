// The multimedia diagnostics overlay and the player screens: counters and
// pending frames, the CPU sampler on a /proc/stat fixture, the memory and
// console texts, touches through the overlay, and snapshots of each screen
// (written to PORTIVO_SNAPSHOT_DIR when it is set, for a person to look at).

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "channels/multimedia/diagnostics_view_controller.h"
#include "channels/multimedia/media_player_screens.h"
#include "platform/main_loop.h"
#include "platform/ui/snapshot.h"
#include "support/temp_dir.h"

namespace {

namespace ui = platform::ui;

// A journal file of entries {pid, message} made by systemd-journal-remote.
std::filesystem::path journalOf(const testsupport::TempDir& dir, const std::vector<std::pair<int, std::string>>& entries) {
  std::ostringstream o;
  // Each entry is stamped one microsecond after the last, so order is kept while the console's
  // millisecond text still reads 1700000000.000.
  uint64_t usec = 1700000000000000, mono = 1000;
  // In the export format a text field ends at the line feed and a blank line ends the entry, so
  // messages passed in must not contain line feeds.
  for (const auto& [pid, message] : entries)
    o << "__REALTIME_TIMESTAMP=" << usec++ << "\n__MONOTONIC_TIMESTAMP=" << mono++
      << "\n_BOOT_ID=0123456789abcdef0123456789abcdef\nSYSLOG_IDENTIFIER=channels_multimedia_tests\nPRIORITY=6\n"
      << "MESSAGE=" << message << "\n_PID=" << pid << "\n\n";
  auto in = dir.write("in.export", o.str());
  auto journal = dir / "console.journal";
  std::string cmd = "/lib/systemd/systemd-journal-remote --output=" + journal.string() + " " + in.string() + " 2>&1";
  EXPECT_EQ(std::system(cmd.c_str()), 0) << "systemd-journal-remote (scripts/install-deps)";
  return journal;
}

// Puts the view controller on a parent view and feeds it a private stat file. The directory is
// declared first and therefore removed last, after the controller that reads from it. The main
// loop is shared by the whole process, so work queued by one test has to be run before the next.
struct Overlay {
  testsupport::TempDir dir;
  std::shared_ptr<DiagnosticsViewController> vc;
  platform::MainLoop& loop = platform::MainLoop::main();
  explicit Overlay(const std::string& stat = "cpu  1 0 1 2\ncpu0 1 0 0 1\ncpu1 0 0 1 1\n") {
    // Must come before the controller is made, because its sampler takes its first reading, the
    // baseline, straight away.
    CPUUsage::setStatFileForTesting(dir.write("stat", stat));
    vc = std::make_shared<DiagnosticsViewController>();
    vc->parentView = std::make_shared<ui::View>(ui::Rect{0, 0, 760, 600});
    vc->parentView->setBackgroundColor(ui::Color::rgb(40, 90, 140));
    vc->parentView->addSubview(vc->viewPtr());
    // The once-a-second sampler ran at once; the test sets the figures itself.
    vc->tearDownSystemActivityTimer();
    loop.runPending();
  }
  // Stops the sampler and runs what is still queued while the controller is alive, then resets the
  // stat path before its directory disappears.
  ~Overlay() {
    vc->tearDownSystemActivityTimer();
    loop.runPending();
    CPUUsage::setStatFileForTesting({});
  }
  // An unknown label name throws from at() and so fails the test rather than comparing with an
  // empty text.
  std::string text(const std::string& name) { return vc->labels.at(name)->text(); }
  void shoot(ui::View& v, const std::string& name) {
    // Without the variable the image lands in the temporary directory and goes with it.
    // writeSnapshot returns an empty string on success, otherwise the text shown in the failure.
    const char* out = std::getenv("PORTIVO_SNAPSHOT_DIR");
    auto file = out ? std::filesystem::path(out) / name : dir / name;
    EXPECT_EQ(ui::writeSnapshot(v, file), "") << file;
  }
};

TEST(MmDiagnostics, CountersPendingFramesAndErrors) {
  Overlay o;
  // The third context is not added to the overlay; it is there to show that removing it changes no
  // figure.
  DiagStreamContext video{1, 1}, audio{1, 2}, never{9, 9};
  o.vc->addStream(video, 0);
  o.vc->addStream(audio, 1);
  o.vc->updateReceivedFramesCount(10, video);
  o.vc->updateAckedId(7, video);
  o.vc->updateReceivedFramesCount(4, audio);
  o.vc->updateAckedId(1, audio);
  o.vc->removeStream(never);  // logged, nothing changes
  o.vc->updateDroppedFramesCount(2);
  o.vc->updateTsCount(5);
  o.vc->updateMemoryUse(5242880);
  o.vc->addError("decoder stalled");
  o.vc->didReceiveMemoryWarning();
  // The labels are read after the loop has run the queued updates.
  o.loop.runPending();
  // Pending is frames received less the last acknowledged id: 10 - 7 for video and 4 - 1 for
  // audio. The memory warning counts as an error of its own, hence 2, and 5242880 / 1048576 gives
  // 5.00 MB.
  const std::pair<const char*, const char*> shown[] = {
      {"videoStreams", "1"}, {"audioStreams", "1"}, {"videoPending", "3"}, {"audioPending", "3"},
      {"dropped", "2"},      {"ts", "5"},           {"errors", "2"},       {"memory", "5.00 MB"},
      {"lastError", "memory warning received"}};
  for (auto [name, text] : shown) EXPECT_EQ(o.text(name), text) << name;
  EXPECT_EQ(o.vc->errorText->text(), "decoder stalled\nmemory warning received\n");
  o.vc->removeStream(video);
  o.loop.runPending();
  EXPECT_EQ(o.text("videoStreams"), "0");
  EXPECT_EQ(o.vc->streams.size(), 2u) << "the entry stays";
  // Clears the counters and the last error, but leaves the memory text alone.
  o.vc->resetStats();
  o.loop.runPending();
  for (const char* name : {"videoStreams", "audioStreams", "videoPending", "errors", "ts"}) EXPECT_EQ(o.text(name), "0");
  EXPECT_EQ(o.text("memory"), "5.00 MB") << "the memory figure is not a counter";
  EXPECT_EQ(o.text("lastError"), "");
}

TEST(MmDiagnostics, TheSamplerReadsFiftyPercentFromTwoCores) {
  testsupport::TempDir dir;
  auto stat = dir.write("stat", "cpu  100 5 50 1000\ncpu0 50 5 25 500\ncpu1 50 0 25 500\nintr 1\n");
  CPUUsage::setStatFileForTesting(stat);
  auto u = CPUUsage::create();
  ASSERT_NE(u, nullptr);
  EXPECT_EQ(u->numberOfCores(), 2u);
  // The first update only sets the baseline; usage is worked out from the difference to the next
  // one.
  u->update();
  // A second later: core 0 busy all the time (user 60, system 40), core 1 idle.
  dir.write("stat", "cpu  200 5 90 1100\ncpu0 110 9 65 500\ncpu1 50 0 25 600\n");
  u->update();
  // Core 0 gained 60 user, 40 system and no idle ticks. It also gained 4 nice ticks, which are
  // left out: 60 / 100 gives 0.6, where 60 / 104 would not.
  EXPECT_FLOAT_EQ(u->coreUsageData()[0].totalUsage, 1.0f);
  EXPECT_FLOAT_EQ(u->coreUsageData()[0].userModeUsage, 0.6f);
  EXPECT_FLOAT_EQ(u->coreUsageData()[1].totalUsage, 0.0f);
  // The total comes from the core lines: 1.0 and 0.0 average to 0.5. The summary line would give
  // 140 / 240 instead.
  EXPECT_FLOAT_EQ(u->cpuUsageData().totalUsage, 0.5f);
  EXPECT_FLOAT_EQ(u->cpuUsageData().systemModeUsage, 0.2f);
  // The overlay shows it.
  Overlay o("cpu  0 0 0 0\ncpu0 0 0 0 0\ncpu1 0 0 0 0\n");
  dir.write("stat2", "cpu  0 0 0 0\ncpu0 30 0 0 0\ncpu1 0 0 0 30\n");
  CPUUsage::setStatFileForTesting(dir / "stat2");
  o.vc->updateCPUUsage();
  o.loop.runPending();
  EXPECT_EQ(o.text("cpu"), "50.00 %");
  // A core more than at the start: no figure, the sample is dropped.
  dir.write("stat2", "cpu0 1 0 0 0\ncpu1 1 0 0 0\ncpu2 1 0 0 0\n");
  u->update();
  // The previous figure remains in place after the dropped sample.
  EXPECT_FLOAT_EQ(u->cpuUsageData().totalUsage, 0.5f);
  CPUUsage::setStatFileForTesting({});
}

TEST(MmDiagnostics, ConsoleLinesAreCutWithTheirLineFeed) {
  platform::SystemJournal::Entry e{1700000000.25, "PortivoiPad", "42", "6", std::string(2000, 'x')};
  std::string line = SystemConsoleViewController::consoleLine(e);
  // A line is at most 1023 bytes including its line feed, so the long message is cut before the
  // line feed and not after it.
  EXPECT_EQ(line.size(), 1023u);
  EXPECT_EQ(line.back(), '\n');
  e.message = "short";
  EXPECT_EQ(SystemConsoleViewController::consoleLine(e), "1700000000.250 | PortivoiPad | 42 | 6 | short\n");
  // This process's entries from the journal, nobody else's.
  testsupport::TempDir dir;
  // The filter goes by process id, so the second entry carries a different one while sharing the
  // identifier.
  int me = ::getpid();
  SystemConsoleViewController::setJournalFileForTesting(
      journalOf(dir, {{me, "first"}, {me + 1, "someone else's"}, {me, std::string(1500, 'y')}}));
  std::string text = SystemConsoleViewController::readConsoleLogs();
  // rfind with position 0 tests for a prefix: the first line has to open the text.
  EXPECT_EQ(text.rfind("1700000000.000 | channels_multimedia_tests | " + std::to_string(me) + " | 6 | first\n", 0), 0u)
      << text;
  EXPECT_EQ(text.find("someone else's"), std::string::npos);
  // The first line is 58 characters plus the digits of the process id. The 1500-character message
  // fills its line to the limit of 1023.
  EXPECT_EQ(text.size(), 58 + std::to_string(me).size() + 1023);
  // A journal that cannot be read gives no text.
  SystemConsoleViewController::setJournalFileForTesting(dir / "none.journal");
  EXPECT_EQ(SystemConsoleViewController::readConsoleLogs(), "");
  SystemConsoleViewController::setJournalFileForTesting({});
}

TEST(MmDiagnostics, TheScreensAsAPersonSeesThem) {
  Overlay o;
  o.vc->addStream({1, 1}, 0);
  o.vc->updateReceivedFramesCount(120, {1, 1});
  o.vc->updateAckedId(100, {1, 1});
  o.vc->updateMemoryUse(48u << 20);
  o.vc->addError("segment 7 written late");
  o.vc->updateLastMediaURL("http://localhost:4321/quava_1_0_AbCdEf/1_.m3u8");
  o.loop.runPending();
  // Touches pass through the overlay except on its buttons.
  auto& overlay = o.vc->view();
  // The first point is bare overlay and the second lies on a button, so only the second is
  // claimed.
  EXPECT_FALSE(overlay.pointInside({20, 20}));
  EXPECT_TRUE(overlay.pointInside({360, 20}));
  o.shoot(*o.vc->parentView, "mm-diagnostics-overlay.png");
  o.vc->viewErrorsButtonHandler();
  o.shoot(*o.vc->parentView, "mm-diagnostics-errors.png");
  EXPECT_NE(o.vc->errorsViewController, nullptr);
  // Done has to take the list off the parent view, leaving the overlay as its one subview.
  o.vc->errorsViewController->doneButtonHandler();
  EXPECT_EQ(o.vc->parentView->subviews().size(), 1u) << "only the error list went";
  // Set before the console is opened, and reset once it has been closed, because the setting is
  // shared by the process.
  SystemConsoleViewController::setJournalFileForTesting(
      journalOf(o.dir, {{::getpid(), "session started"}, {::getpid(), "multimedia channel opened"}}));
  o.vc->viewConsoleButtonHandler();
  o.shoot(*o.vc->parentView, "mm-diagnostics-console.png");
  o.vc->systemConsoleViewController->doneButtonHandler();
  SystemConsoleViewController::setJournalFileForTesting({});
  o.vc->playLatestButtonHandler();
  auto& player = *o.vc->mediaPlayerViewController;
  EXPECT_EQ(player.urlLabel->text(), "http://localhost:4321/quava_1_0_AbCdEf/1_.m3u8");
  EXPECT_EQ(player.moviePlayer->contentUrl(), player.url);
  // The player is handed the URL and prepared once, but not started.
  EXPECT_EQ(player.moviePlayer->preparedCount(), 1);
  EXPECT_FALSE(player.moviePlayer->isPlaying()) << "the screen never starts playback";
  o.shoot(*o.vc->parentView, "mm-diagnostics-player.png");
  player.doneButtonHandler();
  o.vc->notImplementedButtonHandler();
  EXPECT_EQ(o.vc->popupViewController->view().frame().origin.x, 100);
  o.vc->popupViewController->onDoneButton();
  // The console, player and popup have each removed themselves by now, so the overlay is alone
  // again.
  EXPECT_EQ(o.vc->parentView->subviews().size(), 1u);
}

TEST(MmDiagnostics, ThePlayerBorderFramesAndLetsTouchesThrough) {
  // The view is 40 high. At a width of 20 the top and bottom bands meet, rows 0 to 19 and 20 to
  // 39, so the centre at row 20 is covered; at 3 only the edges are, and at 0 nothing is drawn. A
  // width of 25, where the bands overlap, must still paint normally.
  const struct {
    float border;
    bool centreYellow, edgeYellow;
  } cases[] = {{0, false, false}, {3, false, true}, {20, true, true}, {25, true, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.border);
    auto root = std::make_shared<ui::View>(ui::Rect{0, 0, 100, 40});
    root->setBackgroundColor(ui::Color::black());
    auto border = std::make_shared<QuavaPlayerBorderView>(ui::Rect{0, 0, 100, 40});
    border->borderWidth = c.border;
    root->addSubview(border);
    // Touches in the middle go through even where the border covers it.
    EXPECT_FALSE(border->pointInside({50, 20}));
    platform::Image img = ui::renderSnapshot(*root);
    auto yellow = [&](int x, int y) {
      const uint8_t* p = img.pixel(x, y);
      // Thresholds rather than exact values, so a slightly different shade still counts as yellow.
      return p[0] > 200 && p[1] > 200 && p[2] < 60;
    };
    EXPECT_EQ(yellow(50, 20), c.centreYellow);
    EXPECT_EQ(yellow(1, 20), c.edgeYellow);
    EXPECT_EQ(yellow(50, 39), c.edgeYellow);
  }
}

}  // namespace
