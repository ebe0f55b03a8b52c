// The built application started as an application: on an empty home, with a
// drive script, with a URL; and the drive-script reader.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <set>
#include <thread>

#include <sys/stat.h>

#include "app/drive_script.h"
#include "platform/image.h"
#include "app_run.h"
#include "support/temp_dir.h"
#include "testhost_lib.h"

namespace {

using apptest::AppRun;

AppRun runApp(const testsupport::TempDir& dir, const std::string& args) {
  return apptest::runAppIn(dir, args, true);
}

// The offset 9 is the length of "startup: ", so "startup: 27 user activity" yields "27 user
// activity". A line with nothing after the prefix is harmless, since indexing a string at its size
// gives a null character, which is no digit. An empty result is how the tests below tell that a
// run was refused before it started.
std::vector<std::string> startupSteps(const AppRun& r) {
  std::vector<std::string> out;
  for (const auto& l : r.lines)
    if (l.rfind("startup: ", 0) == 0 && std::isdigit(static_cast<unsigned char>(l[9]))) out.push_back(l.substr(9));
  return out;
}

TEST(PortivoiPadApp, OnAnEmptyHomeItStartsAndComesToRest) {
  testsupport::TempDir dir;
  AppRun r = runApp(dir, "--timeout 60");
  EXPECT_EQ(r.status, 0) << r.all;
  auto steps = startupSteps(r);
  // An assertion that stops the test, because front() and back() on an empty vector are undefined.
  // The steps are numbered from 1, so a step added to the start changes this count, the last
  // step's text and the count in the unknown-scheme URL test.
  ASSERT_EQ(steps.size(), 27u) << r.all;
  EXPECT_EQ(steps.front(), "1 settings store of the session SDK");
  EXPECT_EQ(steps.back(), "27 user activity");
  // No store: the welcome is on top of the launch pad.
  EXPECT_NE(r.all.find("\nscreen: FirstTimeUserExperience\n"), std::string::npos) << r.all;
  EXPECT_EQ(r.lines.back(), "PortivoiPad: the application is idle");
  EXPECT_TRUE(std::filesystem::exists(dir / "home" / "Library" / "RSA" / "Counter"));
}

TEST(PortivoiPadApp, AScriptsSnapshotIsWrittenAndABadLineExitsSeven) {
  testsupport::TempDir dir;
  dir.write("good.drive", "# the start screen\nsnapshot start.png\nwait \"nothing here\" 0.1\n");
  std::filesystem::create_directories(dir / "shots");
  AppRun r = runApp(dir, "--drive good.drive --screens shots");
  // The snapshot is taken; the wait for what is not there fails the run.
  EXPECT_EQ(r.status, 7) << r.all;
  std::string why;
  auto image = platform::Image::load(dir / "shots" / "start.png", &why);
  // Stops here on a failed load, since the next check reads through the image.
  ASSERT_TRUE(image) << why << "\n" << r.all;
  EXPECT_GT(image->width, 0);
  EXPECT_NE(r.lines.back().find("drive line 3"), std::string::npos) << r.all;

  // The tap after quit names nothing that exists and would fail with 7 if it ran, so status 0
  // shows that quit ends the script there. Without --screens the snapshot lands in the run's own
  // directory.
  dir.write("quit.drive", "snapshot a.png\nquit\ntap Never\n");
  AppRun q = runApp(dir, "--drive quit.drive");
  EXPECT_EQ(q.status, 0) << q.all;
  EXPECT_TRUE(std::filesystem::exists(dir / "a.png"));

  // The first line is valid and the fault is on the second, so a reader that ran steps as it
  // parsed them would have started the application before finding it.
  dir.write("bad.drive", "snapshot start.png\nfly away\n");
  AppRun b = runApp(dir, "--drive bad.drive");
  EXPECT_EQ(b.status, 7) << b.all;
  EXPECT_NE(b.all.find("line 2: no step \"fly\""), std::string::npos) << b.all;
  EXPECT_TRUE(startupSteps(b).empty()) << "a bad script is refused before the start";
}

TEST(PortivoiPadApp, ADriveThatCannotBeReadIsRefused) {
  testsupport::TempDir dir;
  // A directory under a script's name exists and yet cannot be read as a file, which is a
  // different refusal from a missing one.
  std::filesystem::create_directories(dir / "folder.drive");
  dir.write("empty.drive", "");
  dir.write("comments.drive", "# nothing to do\n");
  // The texts are searched for as parts of the output, so the missing file's entry fixes only the
  // start of its message and leaves the reason after it open.
  const std::pair<const char*, const char*> cases[] = {
      {"folder.drive", "cannot read the drive script folder.drive: it is not a file"},
      {"missing.drive", "cannot read the drive script missing.drive"},
      {"empty.drive", "the drive script empty.drive cannot be run: it has no steps"},
      {"comments.drive", "the drive script comments.drive cannot be run: it has no steps"},
  };
  for (auto [script, text] : cases) {
    SCOPED_TRACE(script);
    AppRun r = runApp(dir, std::string("--drive ") + script);
    EXPECT_EQ(r.status, 7) << r.all;
    EXPECT_NE(r.all.find(text), std::string::npos) << r.all;
    EXPECT_TRUE(startupSteps(r).empty()) << r.all;
  }
}

// A drive with a launch file runs in the session the file opens; a session
// still open when the drive ends is ended (the host sees the client go),
// and a failed step is the run's status. Without a drive, a session the
// host never ends is ended at --timeout.
TEST(PortivoiPadApp, ADriveWithALaunchFileRunsInItsSessionAndEndsIt) {
  // In the first case status 11 arrives, the wait gives up after 0.1 s and the run exits 7. In the
  // second, quit leaves with the session open and the run exits 0. In the third no drive is given,
  // the 10 s timeout ends the session and the run exits 6.
  const struct {
    const char* script;  // none: the launch file alone, bounded by --timeout
    int status;
    const char* last;
  } cases[] = {
      {"session 11 30\nwait \"nothing here\" 0.1\n", 7, "drive line 2"},
      {"session 11 30\nsnapshot up.png\nquit\n", 0, "ended"},
      {nullptr, 6, "the session did not end within 10 s; ending it"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script ? c.script : "no drive");
    testsupport::TempDir dir;
    testhost::TestHost host;
    ASSERT_TRUE(host.listen()) << host.error();
    // Written by the host's thread and read here only after the join, which is what makes a plain
    // bool enough. It stays false if the host fails to accept or to finish the handshake, so those
    // failures show up in the check too.
    bool left = false;
    std::thread peer([&] {
      testhost::HostOptions o;
      o.timeoutMs = 30000;
      if (!host.accept(o) || !host.handshake(o)) return;
      // Nothing more is asked: only the client's end closes the session.
      testhost::ClientCommand command;
      // Commands are read and dropped until a read fails. That happens both when the client closes
      // and when 30 s pass without a command, so the host's error text has to tell the two apart.
      while (host.readClientCommand(&command, 30000)) {
      }
      // The client went, not the host's patience.
      left = host.error().find("the client closed the connection") != std::string::npos;
    });
    if (c.script) dir.write("session.drive", c.script);
    // The port comes from the listening host, so this file can be written only after listen() has
    // succeeded.
    auto file = dir.write("session.rxp", "[ApplicationServers]\r\nDesktop=\r\n\r\n[Desktop]\r\nAddress=127.0.0.1:" +
                                             std::to_string(host.port()) +
                                             "\r\nDesiredColor=8\r\nTransportDriver=TCP/IP\r\nWinStationDriver=RXP 3.0\r\n\r\n"
                                             "[RIVorovu]\r\nScreenPercent=100\r\nDesiredHRES=1024\r\nDesiredVRES=768\r\n");
    // The 10 s must stay well below the host's 30 s read limit. With a longer timeout the host
    // could give up first, and the check that the client left would fail.
    AppRun r = runApp(dir, (c.script ? "--drive session.drive --timeout 60 " : "--timeout 10 ") + file.string());
    // The join has to come before the checks, as they read both the flag and the host's error text
    // that the thread writes.
    peer.join();
    EXPECT_TRUE(left) << host.error() << r.all;
    EXPECT_EQ(r.status, c.status) << r.all;
    // Status 11 shows that the session really opened and status 7 that it was ended, in every
    // case, including the one whose drive failed.
    EXPECT_NE(r.all.find("\nsession: 11 "), std::string::npos) << r.all;
    EXPECT_NE(r.all.find("\nsession: 7 "), std::string::npos) << r.all;
    EXPECT_NE(r.all.find(c.last), std::string::npos) << r.all;
  }
  testsupport::TempDir dir;
  // The script itself is valid, so the refusals below come from the combination of arguments: a
  // drive with both the account editor and a launch file, and a drive with a URL.
  dir.write("any.drive", "quit\n");
  for (const char* args : {"--add-account --drive any.drive session.rxp", "--drive any.drive portivo-nothing://x"}) {
    AppRun r = runApp(dir, args);
    EXPECT_EQ(r.status, 2) << args << "\n" << r.all;
    EXPECT_TRUE(startupSteps(r).empty()) << r.all;
  }
}

// Folders under the data root are the owner's alone, also those made
// before the program ran.
TEST(PrivateFolders, LogFoldersAndAPreMadeCachesFolderAre0700) {
  testsupport::TempDir dir;
  // These folders are made here and then set to 0755 explicitly, because the mode they get on
  // creation depends on the umask. Under a strict umask they would already be 0700 and the test
  // would prove nothing.
  std::filesystem::create_directories(dir / "home" / "Library" / "Caches");
  std::filesystem::create_directories(dir / "home" / "Library" / "Private" / "OrvaneLogs" / "Diagnostics");
  for (auto p : {"home/Library/Caches", "home/Library/Private/OrvaneLogs", "home/Library/Private/OrvaneLogs/Diagnostics"})
    ASSERT_EQ(::chmod((dir / p).c_str(), 0755), 0);
  AppRun r = runApp(dir, "--timeout 60");
  EXPECT_EQ(r.status, 0) << r.all;
  // The last of the four paths is not made by the test, so it also checks a folder that the run
  // creates. The stat below fails the test if the run did not make it.
  for (auto p : {"home/Library/Caches", "home/Library/Private/OrvaneLogs", "home/Library/Private/OrvaneLogs/Diagnostics",
                 "home/Library/Private/OrvaneLogs/VaRodiv"}) {
    SCOPED_TRACE(p);
    struct stat st {};
    ASSERT_EQ(::stat((dir / p).c_str(), &st), 0);
    // The mask drops the file type bits that st_mode also carries and leaves the permissions
    // alone.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
  }
}

TEST(PortivoiPadApp, AddAccountOpensTheEditorForANewStoreFirst) {
  testsupport::TempDir dir;
  // The wait gives the editor up to 10 s to show its field before the text is typed, and it counts
  // as one of the 3 steps reported at the end.
  dir.write("editor.drive", "wait Address 10\ntype Address store.example.com\nsnapshot editor.png\n");
  std::filesystem::create_directories(dir / "shots");
  AppRun r = runApp(dir, "--add-account --drive editor.drive --screens shots");
  EXPECT_EQ(r.status, 0) << r.all;
  EXPECT_EQ(r.lines.back(), "PortivoiPad: the drive ran 3 steps") << r.all;
  EXPECT_TRUE(std::filesystem::exists(dir / "shots" / "editor.png"));
  // The account editor and a launch file exclude each other, which is a usage error (2) and not a
  // failed drive (7).
  AppRun bad = runApp(dir, "--add-account launch.rxp");
  EXPECT_EQ(bad.status, 2) << bad.all;
}

TEST(PortivoiPadApp, AUrlThatStartsNothingExitsFive) {
  testsupport::TempDir dir;
  AppRun r = runApp(dir, "portivo-nothing://launchapp?name=x");
  EXPECT_EQ(r.status, 5) << r.all;
  // Unlike a bad drive script, a URL of an unknown scheme does not stop the start: all 27 steps
  // run and only then does the exit status tell that nothing was started.
  EXPECT_EQ(startupSteps(r).size(), 27u) << r.all;
}

// A URL of our own scheme is a command: it runs a second after the start,
// and the application rests only after it ran. One that no one knows
// started nothing.
TEST(PortivoiPadApp, AUrlOfOurSchemeReachesTheLauncher) {
  testsupport::TempDir dir;
  AppRun r = runApp(dir, "ridavozizurov://NoSuchCommand?p=x");
  EXPECT_EQ(r.status, 5) << r.all;
  // Guards the indexing below: with fewer than 3 lines the unsigned subtraction would wrap round
  // to a huge index.
  ASSERT_GE(r.lines.size(), 3u) << r.all;
  // The command is reported in lower case although the URL spells it NoSuchCommand, so the
  // expected text must be lower case as well.
  EXPECT_EQ(r.lines[r.lines.size() - 3], "url: unknown command nosuchcommand") << r.all;
  EXPECT_EQ(r.lines[r.lines.size() - 2], "PortivoiPad: the application is idle") << r.all;
  EXPECT_EQ(r.lines.back(), "PortivoiPad: the URL started nothing: it names no known command") << r.all;
}

TEST(DriveScript, ReadsItsStepsAndRefusesWhatIsNoStep) {
  std::string why;
  // The input mixes line ends and holds a comment and a blank line, which make no steps. The 15
  // lines therefore give 13 steps, and the indexes below count steps and not lines.
  auto steps = parseDriveScript(
      "# comment\r\n\ntap \"Add Account\"\ntype Address \"https://demo.test/\"\nalert OK\nwait Desktop 2.5\n"
      "snapshot start.png\nopen portivo://x\nkeyboard up 3\nsettle\nsettle 2\nquit\ntapat 512 300.5 3\ntapat 0 7\n"
      "mouse connected 20\n",
      &why);
  ASSERT_TRUE(steps) << why;
  ASSERT_EQ(steps->size(), 13u);
  EXPECT_EQ((*steps)[0].args, (std::vector<std::string>{"Add Account"}));
  EXPECT_EQ((*steps)[0].line, 3);
  EXPECT_EQ((*steps)[1].args, (std::vector<std::string>{"Address", "https://demo.test/"}));
  EXPECT_EQ((*steps)[3].kind, DriveStep::Kind::Wait);
  EXPECT_DOUBLE_EQ((*steps)[3].seconds, 2.5);
  // The trailing number has moved into seconds and is no longer among the arguments, so a step's
  // args hold just its words.
  EXPECT_EQ((*steps)[3].args, (std::vector<std::string>{"Desktop"}));
  EXPECT_EQ((*steps)[6].kind, DriveStep::Kind::Keyboard);
  EXPECT_EQ((*steps)[6].args, (std::vector<std::string>{"up"}));
  EXPECT_DOUBLE_EQ((*steps)[6].seconds, 3);
  EXPECT_EQ((*steps)[7].kind, DriveStep::Kind::Settle);
  EXPECT_TRUE((*steps)[7].args.empty());
  EXPECT_DOUBLE_EQ((*steps)[8].seconds, 2);
  EXPECT_EQ((*steps)[9].kind, DriveStep::Kind::Quit);
  EXPECT_EQ((*steps)[10].kind, DriveStep::Kind::TapAt);
  EXPECT_DOUBLE_EQ((*steps)[10].x, 512);
  EXPECT_DOUBLE_EQ((*steps)[10].y, 300.5);
  EXPECT_EQ((*steps)[10].fingers, 3);
  // The finger count is optional: "tapat 0 7" leaves it out and gets 1. The same line shows that 0
  // is a valid coordinate.
  EXPECT_EQ((*steps)[11].fingers, 1);
  EXPECT_EQ((*steps)[12].kind, DriveStep::Kind::Mouse);
  EXPECT_EQ((*steps)[12].args, (std::vector<std::string>{"connected"}));
  EXPECT_DOUBLE_EQ((*steps)[12].seconds, 20);

  struct Bad {
    // These are C strings, so a text with an embedded null cannot be listed here; it is built by
    // hand after the loop.
    const char* text;
    const char* why;
  } bad[] = {
      {"jump", "line 1: no step \"jump\""},
      {"tap", "line 1: wrong number of words for tap"},
      {"type Address", "line 1: wrong number of words for type"},
      {"tap \"open", "line 1: a quote is not closed"},
      {"tap \"a\"b", "line 1: a quoted word runs into the next"},
      {"tap a\"b\"", "line 1: a quote inside a word"},
      {"tap \"a\\n\"", "line 1: only \\\" and \\\\ are escapes"},
      {"\nwait X 0", "line 2: wait takes seconds above 0 and up to 3600, not \"0\""},
      {"wait X 1e9", "line 1: wait takes seconds above 0 and up to 3600, not \"1e9\""},
      {"wait X nan", "line 1: wait takes seconds above 0 and up to 3600, not \"nan\""},
      {"snapshot ../up.png", "line 1: a snapshot is a file name ending in .png, without folders"},
      {"snapshot /tmp/x.png", "line 1: a snapshot is a file name ending in .png, without folders"},
      {"snapshot shot.jpg", "line 1: a snapshot is a file name ending in .png, without folders"},
      {"quit now", "line 1: wrong number of words for quit"},
      {"keyboard sideways", "line 1: keyboard takes up or down, not \"sideways\""},
      {"keyboard", "line 1: wrong number of words for keyboard"},
      {"mouse here", "line 1: mouse takes connected or gone, not \"here\""},
      {"mouse connected 0", "line 1: mouse takes seconds above 0 and up to 3600, not \"0\""},
      {"settle 0", "line 1: settle takes seconds above 0 and up to 3600, not \"0\""},
      {"settle 1 2", "line 1: wrong number of words for settle"},
      {"tapat 10", "line 1: wrong number of words for tapat"},
      {"tapat 10 20 3 4", "line 1: wrong number of words for tapat"},
      {"tapat -1 20", "line 1: tapat takes a window point of two numbers from 0, not \"-1 20\""},
      {"tapat 10 nan", "line 1: tapat takes a window point of two numbers from 0, not \"10 nan\""},
      {"tapat x 20", "line 1: tapat takes a window point of two numbers from 0, not \"x 20\""},
      {"tapat 10 20 0", "line 1: tapat takes 1 to 5 fingers, not \"0\""},
      {"tapat 10 20 6", "line 1: tapat takes 1 to 5 fingers, not \"6\""},
      {"tapat 10 20 2.5", "line 1: tapat takes 1 to 5 fingers, not \"2.5\""},
  };
  for (const auto& b : bad) {
    std::string w;
    EXPECT_FALSE(parseDriveScript(b.text, &w)) << b.text;
    EXPECT_EQ(w, b.why) << b.text;
  }
  // The null is appended on its own because a literal passed as a C string would end at it, and
  // the parser would see a valid "tap a".
  std::string nul = "tap a";
  nul += '\0';
  EXPECT_FALSE(parseDriveScript(nul, &why));
  // A long text typed (a pasted token, a long address) fits on one line.
  std::string longType = "type Address \"" + std::string(17000 - 15, 'x') + "\"";
  // The 15 bytes taken off are the 14 of the words and the opening quote plus 1 for the closing
  // quote, so the line lands exactly on the limit.
  ASSERT_EQ(longType.size(), 17000u);
  EXPECT_TRUE(parseDriveScript(longType, &why)) << why;
  // One byte over the limit. The text is no known step either, yet the message is about its
  // length, so the length has to be judged before the words.
  EXPECT_FALSE(parseDriveScript(std::string(17001, 'x'), &why));
  EXPECT_EQ(why, "line 1: longer than 17000 bytes");
}

}  // namespace

#include "platform/clock.h"
#include "platform/main_loop.h"
#include "platform/ui/alert.h"
#include "platform/ui/controllers.h"
#include "platform/ui/scroll.h"
#include "platform/ui/text.h"

namespace {

namespace ui = platform::ui;

// A field at the top left that a drive finds by its placeholder.
std::shared_ptr<ui::TextField> topField(const std::string& placeholder) {
  auto f = std::make_shared<ui::TextField>();
  f->setFrame({{20, 20}, {300, 40}});
  f->setPlaceholder(placeholder);
  return f;
}

// A button that a drive finds by its title (an empty one by nothing).
std::shared_ptr<ui::Button> button(const std::string& title, ui::Point at, std::function<void()> action) {
  auto b = std::make_shared<ui::Button>();
  b->setFrame({at, {200, 44}});
  b->setTitle(title);
  if (!title.empty()) b->setAccessibilityLabel(title);
  // The button keeps the action, so whatever the action captures by reference, or the object
  // behind a captured this, must live as long as the button can be tapped.
  b->addTarget([action = std::move(action)](ui::Control&) { action(); }, ui::kEventTouchUpInside);
  return b;
}

void show(ui::Window& window, std::shared_ptr<ui::ViewController> root) {
  window.setRootViewController(std::move(root));
  window.makeKeyAndVisible();
  // Lays the views out at once, since the tests hand the window to a drive right after this and
  // its steps look for views by where they are.
  window.layoutPass();
}

// A screen with a field and a button that shows an alert.
struct AlertScreen {
  ui::Window window{{1024, 768}};
  std::shared_ptr<ui::ViewController> root = std::make_shared<ui::ViewController>();
  // Not owned: the root's view holds the field, so the pointer is good for as long as the screen
  // exists.
  ui::TextField* field = nullptr;
  // Kept as a member because the alert has to outlive the button action that shows it, and so that
  // the test can dismiss it afterwards.
  std::unique_ptr<ui::AlertView> alert;
  std::string answered;
  AlertScreen() {
    auto f = topField("Address");
    field = f.get();
    root->view().addSubview(f);
    // The action captures this, so a screen must stay where it was built; a copy would still have
    // a button that acts on the first object. The same holds for the other screens here.
    root->view().addSubview(button("Ask", {20, 100}, [this] {
      alert = std::make_unique<ui::AlertView>("Sure?", "", nullptr, "Cancel", std::vector<std::string>{"OK"});
      alert->show();
    }));
    show(window, root);
  }
};

TEST(DriveScript, AnAlertLeftUnansweredExitsSevenAndAnAnsweredOneDoesNot) {
  testsupport::TempDir dir;
  struct Case {
    const char* script;
    int exitCode;
    const char* messageHas;
  } cases[] = {
      {"type Address demo.test\ntap Ask\nalert OK\n", 0, "ran 3 steps"},
      {"tap Ask\n", 7, "ended with an alert awaiting an answer: \"Sure?\""},
      {"tap Ask\ntap Ask\n", 7, "drive line 2 (tap Ask) failed: an alert awaits an answer"},
      // A snapshot shows the alert and answers nothing.
      {"tap Ask\nsnapshot asked.png\nalert OK\n", 0, "ran 3 steps"},
      {"alert OK\n", 7, "no alert is shown"},
      {"tap Ask\nalert Maybe\n", 7, "the alert has no button \"Maybe\""},
      {"type Nowhere x\n", 7, "no field \"Nowhere\" takes text"},
  };
  // Each case gets a screen of its own, so text typed or an alert left open in one cannot decide
  // the next.
  for (const auto& c : cases) {
    AlertScreen screen;
    auto steps = parseDriveScript(c.script);
    ASSERT_TRUE(steps) << c.script;
    DriveResult r = runDriveScript(*steps, screen.window, dir.path(), nullptr);
    EXPECT_EQ(r.exitCode, c.exitCode) << c.script << r.message;
    EXPECT_NE(r.message.find(c.messageHas), std::string::npos) << c.script << r.message;
    // Only a passing script that begins with a type step has filled the field. The step that types
    // into Nowhere is left out by its exit code.
    if (c.exitCode == 0 && std::string(c.script).rfind("type", 0) == 0) { EXPECT_EQ(screen.field->text(), "demo.test"); }
    // The failing cases can leave their alert up. It is dismissed without animation, and pending
    // work on the main loop, which all cases share, is run before the screen is destroyed.
    if (screen.alert && screen.alert->isVisible()) screen.alert->dismissWithClickedButtonIndex(0, false);
    platform::MainLoop::main().runPending();
  }
}

// A navigation screen with a Next button and a row whose label names its
// field.
struct RowScreen {
  ui::Window window{{1024, 768}};
  // Members are initialised in the order they are declared, so this must stay above nav, whose
  // initialiser reads it.
  std::shared_ptr<ui::ViewController> screen = std::make_shared<ui::ViewController>();
  std::shared_ptr<ui::NavigationController> nav = std::make_shared<ui::NavigationController>(screen);
  ui::TextField* field = nullptr;
  int nexts = 0;
  RowScreen() {
    auto cell = std::make_shared<ui::TableViewCell>(ui::CellStyle::Default, "row");
    cell->setFrame({{0, 100}, {600, 44}});
    cell->textLabel().setText("User Name");
    // The field gets neither a placeholder nor a label of its own, so "User Name" on the row is
    // the only name by which a drive can find it. Its frame is relative to the cell.
    auto f = std::make_shared<ui::TextField>();
    f->setFrame({{200, 2}, {300, 40}});
    field = f.get();
    cell->contentView().addSubview(f);
    screen->view().addSubview(cell);
    screen->navigationItem().setRightBarButtonItem(std::make_shared<ui::BarButtonItem>(
        "Next", ui::BarButtonStyle::Bordered, [this](ui::BarButtonItem&) { ++nexts; }));
    // The window shows the navigation controller and not the plain screen, as the Next button
    // belongs to the navigation bar.
    show(window, nav);
  }
};

TEST(DriveScript, ARowsLabelNamesItsFieldAndATitledBarButtonIsTapped) {
  testsupport::TempDir dir;
  RowScreen screen;
  // The last step names nothing on the screen, so the run must fail with 7 while the effects of
  // the two steps before it remain.
  auto steps = parseDriveScript("type \"User Name\" alice\ntap Next\ntap Later\n");
  ASSERT_TRUE(steps);
  DriveResult r = runDriveScript(*steps, screen.window, dir.path(), nullptr);
  EXPECT_EQ(screen.field->text(), "alice");
  EXPECT_EQ(screen.nexts, 1);
  EXPECT_EQ(r.exitCode, 7);
  EXPECT_NE(r.message.find("nothing labelled \"Later\" to tap"), std::string::npos) << r.message;
}

TEST(DriveScript, TextForASecureFieldIsNeverPrinted) {
  testsupport::TempDir dir;
  ui::Window window{{1024, 768}};
  auto root = std::make_shared<ui::ViewController>();
  auto name = topField("Name");
  auto secret = topField("Password");
  // topField places every field at the same spot, so the second one is moved down; left there it
  // would lie over the first.
  secret->setFrame({{20, 80}, {300, 40}});
  secret->setSecureTextEntry(true);
  root->view().addSubview(name);
  root->view().addSubview(secret);
  show(window, root);
  // The second step succeeds on a secure field and the third finds no field at all. In both cases
  // the text must stay out of the output, as a step without a field cannot be known to be
  // harmless.
  auto steps = parseDriveScript("type Name alice\ntype Password hunter2\ntype Nowhere other-secret\n");
  ASSERT_TRUE(steps);
  char* printed = nullptr;
  size_t size = 0;
  FILE* out = open_memstream(&printed, &size);
  ASSERT_TRUE(out);
  DriveResult r = runDriveScript(*steps, window, dir.path(), out);
  // The stream has to be closed before the buffer is used: open_memstream brings the pointer and
  // the size up to date only on a flush or close. The buffer then belongs to the caller, hence the
  // free below.
  std::fclose(out);
  std::string text(printed, size);
  std::free(printed);
  EXPECT_EQ(secret->text(), "hunter2");
  EXPECT_EQ(r.exitCode, 7);
  // The field is named, what went into it is not; nor is the text of a step
  // that found no field.
  EXPECT_NE(text.find("drive: type Name alice"), std::string::npos) << text;
  EXPECT_NE(text.find("drive: type \"Password\""), std::string::npos) << text;
  // The result's message is searched as well as the printed lines, because a failed step is
  // described there and could carry its text.
  for (const std::string& shown : {text, r.message}) {
    EXPECT_EQ(shown.find("hunter2"), std::string::npos) << shown;
    EXPECT_EQ(shown.find("other-secret"), std::string::npos) << shown;
  }
}

// A screen whose "Log On" blocks in a loop of its own until the field reads
// "ok", as a logon waits for its form; a caption under a button of its own
// container, as a tile's; and a caption under an overlay.
struct BlockingScreen {
  ui::Window window{{1024, 768}};
  std::shared_ptr<ui::ViewController> root = std::make_shared<ui::ViewController>();
  ui::TextField* field = nullptr;
  int tileTaps = 0;
  // Takes what the blocking loop returned, so it tells whether the field read "ok" in time or the
  // 10 s ran out.
  bool answered = false;
  BlockingScreen() {
    auto f = topField("Answer");
    field = f.get();
    root->view().addSubview(f);
    root->view().addSubview(button("Log On", {20, 100}, [this] {
      // This blocks inside the tap that called it. The text it waits for comes from a later step
      // of the same drive, so the drive has to go on from within this nested loop or the wait can
      // only time out.
      answered = platform::MainLoop::main().runUntil([this] { return field->text() == "ok"; }, 10000);
    }));
    // The tile: a caption and, over it, the tile's button.
    auto tile = std::make_shared<ui::View>(ui::Rect{400, 100, 120, 120});
    auto caption = std::make_shared<ui::Label>();
    caption->setFrame({{0, 90}, {120, 20}});
    caption->setText("Desktop");
    tile->addSubview(caption);
    auto over = button("", {0, 0}, [this] { ++tileTaps; });
    // Covers the whole 120 by 120 tile, and so the caption at heights 90 to 110 too. It is added
    // after the caption and lies in front, and having no title it can be reached by a drive only
    // through that caption.
    over->setFrame({{0, 0}, {120, 120}});
    tile->addSubview(over);
    root->view().addSubview(tile);
    // A caption an overlay covers.
    auto under = std::make_shared<ui::Label>();
    under->setFrame({{600, 400}, {200, 20}});
    under->setText("Covered");
    root->view().addSubview(under);
    // Spans 550 to 850 across and 350 to 470 down, which takes in the whole caption at 600 to 800
    // and 400 to 420. It has to be added after the caption to lie in front of it.
    auto overlay = std::make_shared<ui::View>(ui::Rect{550, 350, 300, 120});
    overlay->setBackgroundColor(ui::Color::black());
    root->view().addSubview(overlay);
    show(window, root);
  }
};

TEST(DriveScript, StepsGoOnWhileAnActionWaitsInALoopOfItsOwn) {
  testsupport::TempDir dir;
  BlockingScreen screen;
  // The tap enters the blocking loop, the next two steps run inside it, and typing "ok" lets the
  // action return. The last two steps then show that the drive carries on as usual.
  auto steps = parseDriveScript("tap \"Log On\"\nwait Answer 2\ntype Answer ok\nwait Desktop 2\ntap Desktop\n");
  ASSERT_TRUE(steps);
  DriveResult r = runDriveScript(*steps, screen.window, dir.path(), nullptr);
  EXPECT_EQ(r.exitCode, 0) << r.message;
  EXPECT_TRUE(screen.answered);
  // The caption's own tile button takes the tap.
  EXPECT_EQ(screen.tileTaps, 1);

  // A drive that ends while the action still waits tells at once; once the
  // hook has answered the action, the run returns.
  BlockingScreen again;
  steps = parseDriveScript("tap \"Log On\"\nwait Nowhere 0.2\n");
  ASSERT_TRUE(steps);
  int told = 0;
  DriveHooks hooks;
  // Called while the tap's action is still blocked. Filling in the field here releases it; without
  // that, runDriveScript could not return until the action's own 10 s had passed.
  hooks.endedInsideAction = [&](const DriveResult& inside) {
    ++told;
    EXPECT_EQ(inside.exitCode, 7);
    again.field->setText("ok");
  };
  r = runDriveScript(*steps, again.window, dir.path(), nullptr, hooks);
  EXPECT_EQ(told, 1);
  // The action did finish in the end, but the returned result is still the failure the hook was
  // told about.
  EXPECT_EQ(r.exitCode, 7);
  EXPECT_NE(r.message.find("\"Nowhere\" did not show"), std::string::npos) << r.message;
}

TEST(DriveScript, ACoveredViewNeitherShowsNorTakesATap) {
  testsupport::TempDir dir;
  struct Case {
    const char* script;
    const char* messageHas;
  } cases[] = {
      {"wait Covered 0.2\n", "\"Covered\" did not show"},
      {"tap Covered\n", "\"Covered\" is covered"},
  };
  // The same covered caption fails in two ways: a wait treats it as not shown and runs out of
  // time, while a tap reports that it is covered rather than missing.
  for (const auto& c : cases) {
    BlockingScreen screen;
    auto steps = parseDriveScript(c.script);
    ASSERT_TRUE(steps);
    DriveResult r = runDriveScript(*steps, screen.window, dir.path(), nullptr);
    EXPECT_EQ(r.exitCode, 7) << c.script;
    EXPECT_NE(r.message.find(c.messageHas), std::string::npos) << c.script << r.message;
  }
}

TEST(DriveScript, SessionStepsWaitForTheReportedStatusAndTheDriveHasABound) {
  testsupport::TempDir dir;
  BlockingScreen screen;
  std::set<int> reported;
  DriveHooks hooks;
  // Answers from the set at the time of asking, so a status that was reported earlier still
  // counts. Both the hook and the timer refer to the local set, which outlives every run in this
  // test.
  hooks.sessionReported = [&](int status) { return reported.count(status) > 0; };
  // The status arrives while the step waits.
  platform::MainLoop::main().addTimer(100, [&] { reported.insert(2); });
  struct Case {
    const char* script;
    // Without the hook a session step has no one to ask and fails, even though status 2 has been
    // reported by the time that case runs.
    bool hooked;
    // In seconds, with 0 for no bound: the first case passes with 0 although its status arrives
    // only after 100 ms. In the last case 0.3 cuts short a wait of 30 s, and the message names the
    // drive's bound and not the wait.
    double bound;
    int exitCode;
    const char* messageHas;
  } cases[] = {
      {"session 2 5\n", true, 0, 0, "ran 1 steps"},
      {"session 7 0.2\n", true, 0, 7, "the session did not report status 7"},
      {"session 2\n", false, 0, 7, "no session is watched"},
      {"wait Nowhere 30\n", true, 0.3, 7, "the drive did not end within 0.3 s"},
  };
  for (const auto& c : cases) {
    auto steps = parseDriveScript(c.script);
    ASSERT_TRUE(steps) << c.script;
    DriveHooks h = c.hooked ? hooks : DriveHooks{};
    h.timeoutSeconds = c.bound;
    DriveResult r = runDriveScript(*steps, screen.window, dir.path(), nullptr, h);
    EXPECT_EQ(r.exitCode, c.exitCode) << c.script << r.message;
    EXPECT_NE(r.message.find(c.messageHas), std::string::npos) << c.script << r.message;
  }
  std::string why;
  EXPECT_FALSE(parseDriveScript("session x", &why));
  EXPECT_EQ(why, "line 1: session takes a status number, not \"x\"");
  EXPECT_FALSE(parseDriveScript("session 2 0", &why));
  EXPECT_EQ(why, "line 1: session takes seconds above 0 and up to 3600, not \"0\"");
}

// The bound counts from the program's start when given: a drive that starts
// after its program's time is spent ends at once, not a whole bound later.
TEST(DriveScript, TheBoundCountsFromTheProgramsStart) {
  testsupport::TempDir dir;
  BlockingScreen screen;
  auto steps = parseDriveScript("wait Nowhere 60\n");
  ASSERT_TRUE(steps);
  DriveHooks h;
  h.timeoutSeconds = 30;
  const uint64_t now = platform::clock().monotonicMs();
  // Puts the start 100 s back, well past the 30 s bound: a clock at 250000 gives 150000. If the
  // clock has not yet reached 100 s, the unsigned subtraction would wrap round, so 1 is used
  // instead.
  h.startedMs = now > 100'000 ? now - 100'000 : 1;
  auto before = std::chrono::steady_clock::now();
  DriveResult r = runDriveScript(*steps, screen.window, dir.path(), nullptr, h);
  EXPECT_EQ(r.exitCode, 7) << r.message;
  EXPECT_NE(r.message.find("the drive did not end within 30 s"), std::string::npos) << r.message;
  // The 20 s lie below both the 30 s bound and the 60 s wait, so the check passes only if the time
  // before the drive was counted.
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(20)) << "the bound counted from the drive";
}

}  // namespace

namespace {

TEST(DriveScript, PressStepsReadTheirKeysAndGoThroughTheWindowsKeyCommands) {
  struct Good {
    const char* keys;
    std::string key;
    unsigned modifiers;
  } good[] = {
      {"Control+c", "c", ui::kModifierControl},
      {"Shift+Control+a", "a", ui::kModifierShift | ui::kModifierControl},
      {"Shift+Option", "", ui::kModifierShift | ui::kModifierAlternate},
      {"Shift+Tab", "Tab", ui::kModifierShift},
      {"Escape", "Escape", 0},
      {"Alt+Space", " ", ui::kModifierAlternate},
      {"CapsLock+ß", "ß", ui::kModifierCapsLock},
      {"Shift++", "+", ui::kModifierShift},
      {"+", "+", 0},
  };
  // The table covers the less obvious readings: modifiers alone leave the key empty, Option and
  // Alt give the same modifier, Space becomes a blank, and a plus in the last place is the key
  // itself, as in "Shift++".
  for (const auto& g : good) {
    std::string why;
    auto steps = parseDriveScript(std::string("press \"") + g.keys + "\"\n", &why);
    ASSERT_TRUE(steps) << g.keys << ": " << why;
    EXPECT_EQ((*steps)[0].kind, DriveStep::Kind::Press);
    EXPECT_EQ((*steps)[0].key, g.key) << g.keys;
    EXPECT_EQ((*steps)[0].modifiers, g.modifiers) << g.keys;
  }
  // In turn: no key after the plus, a modifier after the key, a modifier given twice, a key of two
  // characters, an unknown modifier, two keys, and nothing at all.
  for (const char* bad : {"Control+", "c+Control", "Control+Control+c", "Control+cd", "Hyper+c", "a+b", "\"\""}) {
    std::string why;
    EXPECT_FALSE(parseDriveScript(std::string("press ") + bad + "\n", &why)) << bad;
    EXPECT_NE(why.find("press takes modifiers and one key joined by +"), std::string::npos) << bad << ": " << why;
  }

  // The window's commands take the press with the hardware keyboard attached; one nobody takes fails.
  testsupport::TempDir dir;
  ui::Window window{{1024, 768}};
  auto root = std::make_shared<ui::ViewController>();
  std::vector<std::string> pressed;
  // Registered for Control and c alone. The handler notes the modifiers it is handed and whether
  // the window counts a hardware keyboard as attached at that moment.
  root->keyCommands().push_back({"c", ui::kModifierControl, "", [&](const ui::KeyCommand& c) {
                                   pressed.push_back("c " + std::to_string(c.modifierFlags) + " " +
                                                     (window.hardwareKeyboardAttached() ? "attached" : "none"));
                                 }});
  show(window, root);
  auto steps = parseDriveScript("press Control+c\npress CapsLock+Control+c\npress Option+x\n");
  ASSERT_TRUE(steps);
  DriveResult r = runDriveScript(*steps, window, dir.path(), nullptr);
  // Control alone is 2 and Caps Lock adds 16, which makes 18. The second press still reaches the
  // command, so Caps Lock does not count when commands are matched, but the handler sees it in the
  // flags.
  EXPECT_EQ(pressed, (std::vector<std::string>{"c 2 attached", "c 18 attached"}));
  EXPECT_EQ(r.exitCode, 7);
  EXPECT_NE(r.message.find("no command or field took Option+x"), std::string::npos) << r.message;
}

}  // namespace
