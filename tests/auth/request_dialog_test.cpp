#include <gtest/gtest.h>
#include <sys/resource.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "auth/dialogs/dialog_host.h"
#include "auth/dialogs/request_view_controller.h"
#include "dialog_fixture.h"
#include "platform/device_environment.h"
#include "platform/host_paths.h"
#include "platform/localized_strings.h"
#include "platform/main_loop.h"
#include "platform/real_deadline.h"
#include "platform/notification_center.h"
#include "platform/serial_queue.h"
#include "runtime/log/orv_log.h"
#include "support/golden.h"
#include "base/gcc_false_positive.h"

using namespace platform::ui;
using Fields = RequestViewController::Fields;

namespace {

std::shared_ptr<RequestField> row(const std::string& name, const std::string& placeHolder,
                                  const std::string& text = "", bool secure = false, bool enabled = true) {
  auto f = RequestField::fieldDefault();
  f->name = name;
  f->placeHolder = placeHolder;
  f->text = text;
  f->secureEntry = secure;
  f->enabledEntry = enabled;
  return f;
}

Fields logonRows() { return {row("User", "User name"), row("Pass", "Password", "", true)}; }

std::shared_ptr<RequestViewController> request(Fields fields) {
  return RequestViewController::requestWithTitle("Log On", "Enter your credentials", std::move(fields), "Cancel",
                                                 "Log On");
}

enum class Caller { Main, Thread, Queue };
const char* name(Caller c) { return c == Caller::Main ? "main" : c == Caller::Thread ? "thread" : "queue"; }

class RequestDialog : public DialogTest {
 protected:
  TextField* field(int i) { return driver.findByTagAs<TextField>(RequestViewController::kFieldTagBase + i); }

  // Creates the request and waits in display() on the caller while the main
  // thread plays the person once the dialog is on screen. Returns display's
  // answer; the dialog stays in *out.
  int runRequest(Caller caller, const std::function<std::shared_ptr<RequestViewController>()>& make,
                 const std::function<void(RequestViewController&)>& person,
                 std::shared_ptr<RequestViewController>* out) {
    auto play = [&](RequestViewController& vc) {
      settle();  // the presentation ends
      person(vc);
      settle();  // the dismissal ends
    };
    if (caller == Caller::Main) {
      auto vc = make();
      *out = vc;
      platform::MainLoop::main().post([&] { play(*vc); });
      return vc->display();
    }
    std::atomic<bool> made{false};
    std::atomic<int> answer{-100};
    std::shared_ptr<RequestViewController> vc;
    auto work = [&] {
      vc = make();
      made = true;
      answer = vc->display();
      platform::MainLoop::main().wake();
    };
    std::unique_ptr<std::thread> thread;
    std::unique_ptr<platform::SerialQueue> queue;
    if (caller == Caller::Thread) {
      thread = std::make_unique<std::thread>(work);
    } else {
      queue = std::make_unique<platform::SerialQueue>("request-test");
      queue->async(work);
    }
    platform::runUntilReal(platform::MainLoop::main(), [&] { return made.load(); }, 60'000);
    play(*vc);
    platform::runUntilReal(platform::MainLoop::main(), [&] { return answer != -100; }, 60'000);
    if (thread) thread->join();
    queue.reset();
    *out = vc;
    return answer;
  }
};

TEST_F(RequestDialog, DisplayReturnsTheAnswerOnEveryCaller) {
  for (Caller caller : {Caller::Main, Caller::Thread, Caller::Queue}) {
    SCOPED_TRACE(name(caller));
    std::shared_ptr<RequestViewController> vc;
    int answer = runRequest(
        caller, [] { return request(logonRows()); },
        [&](RequestViewController& r) {
          EXPECT_TRUE(driver.type(field(0), "alice"));
          EXPECT_TRUE(driver.type(field(1), "s3cret"));
          EXPECT_TRUE(driver.tapItem(*r.okButton()));
        },
        &vc);
    EXPECT_EQ(answer, RequestViewController::kAccepted);
    EXPECT_FALSE(vc->didCancel());
    EXPECT_EQ(vc->fields()[0]->text, "alice");
    EXPECT_EQ(vc->fieldValueForName("Pass"), "s3cret");
    EXPECT_EQ(window.topViewController(), root.get());

    answer = runRequest(
        caller, [] { return request(logonRows()); },
        [&](RequestViewController& r) {
          EXPECT_TRUE(driver.type(field(0), "bob"));
          EXPECT_TRUE(driver.tapItem(*r.cancelBarButton()));
        },
        &vc);
    EXPECT_EQ(answer, RequestViewController::kCancelled);
    EXPECT_TRUE(vc->didCancel());
    // What was typed stays readable after Cancel.
    EXPECT_EQ(vc->fieldValueForName("User"), "bob");
    EXPECT_EQ(vc->fieldValueForIndex(1), "");
  }
}

TEST_F(RequestDialog, NoRowsAcceptsAtOnceInTheDoneStyle) {
  std::shared_ptr<RequestViewController> vc;
  int answer = runRequest(
      Caller::Main, [] { return request({}); },
      [&](RequestViewController& r) {
        EXPECT_EQ(r.okButton()->style(), BarButtonStyle::Done);
        EXPECT_TRUE(driver.tapItem(*r.okButton()));
        EXPECT_EQ(driver.visibleAlert(), nullptr);
      },
      &vc);
  EXPECT_EQ(answer, RequestViewController::kAccepted);
}

TEST_F(RequestDialog, AnEmptyRowRefusesOk) {
  struct Case {
    const char* what;
    Fields fields;
  } cases[] = {
      {"empty row", {row("User", "User name", "alice"), row("Domain", "Domain")}},
      // A disabled row counts like the others, filled or not.
      {"empty disabled row", {row("User", "User name", "alice", false, false), row("Domain", "Domain", "", false, false)}},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto vc = request(c.fields);
    settle();
    EXPECT_EQ(vc->okButton()->style(), BarButtonStyle::Plain);
    for (int attempt = 0; attempt < 2; ++attempt) {
      EXPECT_TRUE(driver.tapItem(*vc->okButton()));
      AlertView* alert = driver.visibleAlert();
      ASSERT_NE(alert, nullptr);
      EXPECT_EQ(alert->title(), platform::localizedString("ProfilenameErrorTitleKey"));
      EXPECT_EQ(alert->message().rfind(platform::localizedString("RequiredFieldAlertMessageKey"), 0), 0u);
      EXPECT_EQ(vc->completion(), RequestViewController::kOpen);
      EXPECT_TRUE(driver.chooseAlertButton(platform::localizedString("RequiredFieldErrorButtonTitleKey")));
      EXPECT_EQ(driver.visibleAlert(), nullptr);
      EXPECT_TRUE(vc->isAppeared());
    }
    EXPECT_TRUE(driver.tapItem(*vc->cancelBarButton()));
    settle();
  }
  // Filling the last row turns OK to the Done style; a prefilled disabled row
  // counts as filled.
  auto vc = request({row("User", "User name", "alice", false, false), row("Domain", "Domain")});
  settle();
  EXPECT_TRUE(driver.type(field(1), "corp"));
  EXPECT_EQ(vc->okButton()->style(), BarButtonStyle::Done);
  EXPECT_TRUE(driver.tapItem(*vc->okButton()));
  EXPECT_EQ(vc->completion(), RequestViewController::kAccepted);
}

PORTIVO_GCC_STRING_FALSE_POSITIVE_BEGIN
TEST_F(RequestDialog, InsertionsStopAt256Characters) {
  auto vc = request({row("Token", "Token")});
  settle();
  TextField* f = field(0);
  ASSERT_TRUE(driver.type(f, std::string(255, 'a')));
  EXPECT_TRUE(driver.type(f, "b"));  // the 256th
  EXPECT_FALSE(driver.type(f, "c"));
  EXPECT_EQ(f->text(), std::string(255, 'a') + "b");
  // Typing over a selected character and deleting still work.
  f->setSelectedRange({10, 1});
  EXPECT_TRUE(f->insertText("Z"));
  EXPECT_EQ(utf8Length(f->text()), 256u);
  EXPECT_EQ(f->text()[10], 'Z');
  EXPECT_TRUE(driver.deleteBackward());
  EXPECT_EQ(utf8Length(f->text()), 255u);
}
PORTIVO_GCC_STRING_FALSE_POSITIVE_END

TEST_F(RequestDialog, KeyboardGoesToTheNamedRowElseTheFirst) {
  struct Case {
    const char* name;
    int tag;
  } cases[] = {{"Pass", 201}, {"Domain", 202}, {"Nobody", 200}, {"", 200}};
  // Named after presenting (on the main thread, before it appeared) or in
  // the presenting call itself, as a worker must.
  for (bool atPresent : {false, true})
    for (auto& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (atPresent ? " at present" : " after"));
      Fields rows{row("User", "User name"), row("Pass", "Password", "", true), row("Domain", "Domain")};
      auto vc = atPresent ? RequestViewController::requestWithTitle("Log On", "msg", rows, "Cancel", "Log On", {},
                                                                    nullptr, c.name)
                          : request(rows);
      if (!atPresent) vc->setFirstResponderFieldName(c.name);
      settle();
      EXPECT_EQ(window.firstResponder(), driver.findByTag(c.tag));
      EXPECT_TRUE(driver.tapItem(*vc->cancelBarButton()));
      settle();
    }
}

TEST_F(RequestDialog, ReturnMovesOnAndGoOnTheLastPlaceholderAccepts) {
  // The last two rows share the last row's placeholder: both count as last.
  auto rows = [] { return Fields{row("User", "User name", "u"), row("NewPIN", "PIN", "1"), row("VerPIN", "PIN", "1")}; };
  struct Case {
    int returnOn;
    ReturnKeyType key;
    int completion;
    int focusAfter;  // tag, or 0 for none
  } cases[] = {
      {0, ReturnKeyType::Next, RequestViewController::kOpen, 201},
      {1, ReturnKeyType::Go, RequestViewController::kAccepted, 0},
      {2, ReturnKeyType::Go, RequestViewController::kAccepted, 0},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.returnOn);
    auto vc = request(rows());
    settle();
    ASSERT_TRUE(driver.tap(field(c.returnOn)));
    EXPECT_EQ(field(c.returnOn)->traits().returnKeyType, c.key);
    driver.pressReturn();
    EXPECT_EQ(vc->completion(), c.completion);
    EXPECT_EQ(window.firstResponder(), c.focusAfter ? driver.findByTag(c.focusAfter) : nullptr);
    if (c.completion == RequestViewController::kOpen) driver.tapItem(*vc->cancelBarButton());
    settle();
  }
  // Go on a last row while another is empty: the required-field alert, and
  // the request stays open.
  auto vc = request({row("User", "User name"), row("Pass", "Password", "x", true)});
  settle();
  ASSERT_TRUE(driver.tap(field(1)));
  driver.pressReturn();
  EXPECT_NE(driver.visibleAlert(), nullptr);
  EXPECT_EQ(vc->completion(), RequestViewController::kOpen);
  driver.chooseAlertButton(0);
  driver.tapItem(*vc->cancelBarButton());
}

TEST_F(RequestDialog, PostsItsNotificationsInOrderAndMissesReadEmpty) {
  std::vector<std::string> seen;
  auto& center = platform::NotificationCenter::defaultCenter();
  std::vector<platform::NotificationCenter::Token> tokens;
  for (const char* n : {RequestViewController::kWillAppearNotification,
                        RequestViewController::kWillDisappearNotification,
                        RequestViewController::kDidDisappearNotification})
    tokens.push_back(center.addObserver(n, [&](const platform::Notification& note) { seen.push_back(note.name); }));
  std::shared_ptr<RequestViewController> vc;
  runRequest(
      Caller::Main, [] { return request(logonRows()); },
      [&](RequestViewController& r) {
        EXPECT_EQ(seen, std::vector<std::string>{RequestViewController::kWillAppearNotification});
        driver.tapItem(*r.cancelBarButton());
      },
      &vc);
  for (auto t : tokens) center.removeObserver(t);
  EXPECT_EQ(seen, (std::vector<std::string>{RequestViewController::kWillAppearNotification,
                                            RequestViewController::kWillDisappearNotification,
                                            RequestViewController::kDidDisappearNotification}));
  EXPECT_EQ(vc->fieldValueForName("Nobody"), "");
  EXPECT_EQ(vc->fieldValueForIndex(vc->fields().size()), "");
  EXPECT_EQ(vc->fieldTagForName("Pass"), 201);
  EXPECT_EQ(vc->fieldTagForName("Nobody"), 0);
}

TEST_F(RequestDialog, SecureRowsAreMaskedNeverLoggedAndWipedWhenGone) {
  OrvLogSetLoggingMode(1);
  OrvLogSetLogLevel(15);
  Fields rows = {row("User", "User name"), row("Pass", "Password", "prefilled-secret", true)};
  auto pass = rows[1];
  std::shared_ptr<RequestViewController> vc;
  runRequest(
      Caller::Main, [&] { return request(rows); },
      [&](RequestViewController& r) {
        ASSERT_TRUE(driver.tap(field(1)));
        field(1)->setSelectedRange({0, utf8Length(field(1)->text())});
        EXPECT_TRUE(driver.type(field(1), "typed-secret"));
        EXPECT_TRUE(driver.type(field(0), "alice"));
        EXPECT_TRUE(driver.tapItem(*r.okButton()));
      },
      &vc);
  EXPECT_EQ(pass->text, "typed-secret");
  EXPECT_EQ(pass->description().find("secret"), std::string::npos);
  EXPECT_NE(rows[0]->description().find("alice"), std::string::npos);
  OrvLogFlush();
  std::string logs;
  for (const auto& e : std::filesystem::directory_iterator(platform::HostPaths::privateFiles() / "OrvaneLogs" /
                                                           "Diagnostics")) {
    std::ifstream in(e.path());
    logs += std::string(std::istreambuf_iterator<char>(in), {});
  }
  EXPECT_NE(logs.find("Call stack:"), std::string::npos);
  EXPECT_NE(logs.find("Password"), std::string::npos);  // the entry lines were written
  EXPECT_EQ(logs.find("secret"), std::string::npos);

  vc.reset();
  driver.runPending();
  EXPECT_EQ(pass->text, "");
  EXPECT_EQ(rows[0]->text, "alice");
}

TEST_F(RequestDialog, HeaderAndRowFramesFollowTheDeviceAndTheHost) {
  bool launching = false;
  setDialogHost({[&]() -> ViewController* { return root.get(); }, [&] { return launching; }});
  struct Case {
    bool pad, launch;
    Rect label, field;
  } cases[] = {
      {true, false, {10, 12, 120, 20}, {140, 14, 313, 20}},
      {true, true, {9, 10, 115, 20}, {130, 12, 185, 20}},
      {false, false, {9, 10, 115, 20}, {130, 12, 170, 20}},
  };
  auto& device = platform::DeviceEnvironment::current();
  for (auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.pad) + std::to_string(c.launch));
    device.setIdiom(c.pad ? platform::UserInterfaceIdiom::Pad : platform::UserInterfaceIdiom::Phone);
    launching = c.launch;
    auto vc = RequestViewController::requestWithTitle("Log On", "msg", logonRows(), "Cancel", "OK", "Payroll");
    settle();
    EXPECT_EQ(field(0)->frame(), c.field);
    EXPECT_EQ(field(0)->superview()->viewWithTag(RequestViewController::kLabelTag)->frame(), c.label);
    EXPECT_EQ(vc->tableView().rectForHeader(0).size.height, 64);
    EXPECT_EQ(vc->navigationController()->presentingViewController(), root.get());
    driver.tapItem(*vc->cancelBarButton());
    settle();
  }
  device.setIdiom(platform::UserInterfaceIdiom::Pad);
  setDialogHost({});
}

TEST_F(RequestDialog, WithoutAScreenItCountsAsCancelled) {
  setDialogHost({[]() -> ViewController* { return nullptr; }, {}});
  auto vc = request(logonRows());
  EXPECT_EQ(vc->display(), RequestViewController::kCancelled);
  setDialogHost({});
}

TEST_F(RequestDialog, SnapshotWithApplicationHeaderAndThreeRows) {
  platform::Image icon(48, 48);
  for (int y = 0; y < 48; ++y)
    for (int x = 0; x < 48; ++x) {
      uint8_t* p = icon.pixel(x, y);
      p[0] = uint8_t(40 + x * 3), p[1] = 110, p[2] = uint8_t(200 - y * 2), p[3] = 255;
    }
  auto vc = RequestViewController::requestWithTitle(
      "Log On", "Enter your credentials", {row("User", "User name"), row("Pass", "Password", "", true), row("Domain", "Domain", "CORP", false, false)},
      "Cancel", "Log On", "Payroll", std::make_shared<platform::Image>(icon));
  settle();
  driver.type(field(0), "alice");
  driver.type(field(1), "s3cret");
  field(1)->resignFirstResponder();
  settle();
  testsupport::expectSnapshotMatchesGolden(window, "tests/auth/golden/request_dialog_app_header.png");
  driver.tapItem(*vc->cancelBarButton());
}

class RequestDialogRealTime : public ::testing::Test {
 protected:
  void SetUp() override {
    window.setRootViewController(std::make_shared<NavigationController>(std::make_shared<ViewController>()));
    window.makeKeyAndVisible();
  }
  Window window{{1024, 768}};
};

double cpuMs(const rusage& r) {
  return (r.ru_utime.tv_sec + r.ru_stime.tv_sec) * 1e3 + (r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e3;
}

TEST_F(RequestDialogRealTime, AWorkerParkedInDisplayStaysParked) {
  auto& loop = platform::MainLoop::main();
  std::shared_ptr<RequestViewController> vc;
  std::atomic<bool> made{false}, done{false};
  std::atomic<double> parkedCpuMs{-1};
  std::atomic<int> answer{0};
  std::thread worker([&] {
    vc = request(logonRows());
    made = true;
    rusage before{}, after{};
    getrusage(RUSAGE_THREAD, &before);
    answer = vc->display();
    getrusage(RUSAGE_THREAD, &after);
    parkedCpuMs = cpuMs(after) - cpuMs(before);
    done = true;
    loop.wake();
  });
  ASSERT_TRUE(loop.runUntil([&] { return made && vc->isAppeared(); }, 5000));

  // For a second the main loop serves its timers and a third thread's syncs.
  int ticks = 0;
  auto timer = loop.addTimer(10, [&] { ++ticks; }, 10);
  std::atomic<int> syncs{0};
  std::atomic<bool> stop{false};
  std::thread third([&] {
    while (!stop) {
      loop.sync([&] { ++syncs; });
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
  loop.runUntil([] { return false; }, 1000);
  stop = true;
  loop.runUntil([&] { return false; }, 20);
  third.join();
  loop.cancelTimer(timer);
  EXPECT_FALSE(done);
  EXPECT_GE(ticks, 50);
  EXPECT_GE(syncs, 50);

  ASSERT_TRUE(vc->cancelBarButton()->tap());
  ASSERT_TRUE(loop.runUntil([&] { return done.load(); }, 5000));
  worker.join();
  EXPECT_EQ(answer, RequestViewController::kCancelled);
  EXPECT_LT(parkedCpuMs, 50.0);
}

}  // namespace
