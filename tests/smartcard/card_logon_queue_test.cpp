// The card UI's log-on queue over a scripted card logic: the test plays the
// logic's reports, a TestDriver types the PIN and presses the buttons, and
// the clock is a ManualClock. Screens of the prompts are checked against
// goldens.

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "platform/clock.h"
#include "platform/main_loop.h"
#include "platform/serial_queue.h"
#include "platform/ui/test_driver.h"
#include "platform/host_prefs.h"
#include "smartcard/card/pkcs11_interceptor.h"
#include "smartcard/ui/overlay_pin_view.h"
#include "smartcard/ui/overlay_progress_view.h"
#include "smartcard/ui/smart_card_ui.h"
#include "support/golden.h"

using namespace platform::ui;

namespace {

class ScriptedCard : public SCardStateProtocol {
 public:
  ScriptedCard(SmartCardObserver* observer, SmartCardUI::PinSink sink)
      : observer_(observer), sink_(std::move(sink)) {}
  void connectReaders() override { note("connect"); }
  void checkCard(const std::string& label, const std::optional<SmartCardPkcs11::Attributes>& attrs) override {
    note("check " + label + (attrs && !attrs->empty() ? " with attributes" : ""));
  }
  void authCard(const base::SecretString& pin) override { note("auth " + pin.reveal()); }
  void unauthCard() override { note("unauth"); }
  void resetEverything() override { note("reset"); }
  SmartCardState currentState() const override { return SmartCardState(last_); }

  // What the logic publishes, on the test's thread.
  void report(int32_t state, int32_t tries = -1) {
    last_ = state;
    observer_->reportHardwareState(SmartCardState(state, nullptr, nullptr, tries));
  }
  void acceptPin(const std::string& pin) { sink_(base::SecretString(pin)); }
  std::vector<std::string> calls() {
    std::lock_guard lk(mu_);
    return calls_;
  }

 private:
  void note(const std::string& c) {
    std::lock_guard lk(mu_);
    calls_.push_back(c);
  }
  SmartCardObserver* observer_;
  SmartCardUI::PinSink sink_;
  std::mutex mu_;
  std::vector<std::string> calls_;
  int32_t last_ = 0;
};

using Calls = std::vector<std::string>;

class CardLogonQueue : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::MainLoop::main();
    platform::setClock(&clock);
    // A light application screen under the dimmed overlay window.
    window.setBackgroundColor(Color::groupBackground());
    window.makeKeyAndVisible();
    OrvOverlayView::setHostWindow(&window);
    ui = std::make_unique<SmartCardUI>([this](SmartCardObserver* o, SmartCardUI::PinSink sink) {
      auto c = std::make_unique<ScriptedCard>(o, std::move(sink));
      card = c.get();
      return c;
    });
    ui->addLogonObserverUsingBlock(
        [this](const SmartCardState&, const std::optional<base::Error>&) { ++logons; });
    ui->addLogoffObserverUsingBlock(
        [this](const SmartCardState&, const std::optional<base::Error>&) { ++logoffs; });
    ui->addCardRemovedObserverUsingBlock(
        [this](const SmartCardState&, const std::optional<base::Error>&) { ++removals; });
  }
  void TearDown() override {
    ui.reset();
    driver.runPending();
    OrvOverlayView::setHostWindow(nullptr);
    platform::setClock(nullptr);
  }
  // Decisions, then the views they asked for, until both are still.
  void settle() {
    for (int i = 0; i < 3; ++i) {
      ui->settle();
      driver.runPending();
    }
  }
  void report(int32_t state, int32_t tries = -1) {
    card->report(state, tries);
    settle();
  }
  void advance(uint64_t ms) {
    driver.advance(ms);
    settle();
  }
  SmartCardDoneBlock keep(std::vector<int32_t>* into) {
    return [into](const SmartCardState& s, const std::optional<base::Error>& e) {
      EXPECT_FALSE(e);
      into->push_back(s.state());
    };
  }
  OrvOverlayPinView& pin() {
    EXPECT_TRUE(ui->pinView());
    return *ui->pinView();
  }
  bool shown(const std::string& text) { return driver.findShownByLabel(text) != nullptr; }
  void typeAndOk(const std::string& digits) {
    ASSERT_TRUE(driver.type(pin().pinEntry(), digits));
    ASSERT_TRUE(driver.tap(pin().okButton()));
    settle();
  }
  void snapshot(const std::string& name) {
    advance(400);  // past the fade
    testsupport::expectSnapshotMatchesGolden(window, "tests/smartcard/golden/" + name + ".png");
  }

  platform::ManualClock clock;
  Window window{{1024, 768}};
  TestDriver driver{window, &clock};
  std::unique_ptr<SmartCardUI> ui;
  ScriptedCard* card = nullptr;
  int logons = 0, logoffs = 0, removals = 0;
};

TEST_F(CardLogonQueue, TwoLogOnsShareOnePinEntryAndThePinLastsTheSession) {
  EXPECT_EQ(ui->logOnSmartcardWithCertLabel("Identity", std::nullopt, true, SmartCardDoneBlock{}), nullptr);
  EXPECT_EQ(ui->logOffSmartCardWhenDone(SmartCardDoneBlock{}), nullptr);
  std::vector<int32_t> first, second, off;
  ui->logOnSmartcardWithCertLabel("Identity", std::nullopt, true, keep(&first));
  ui->logOnSmartcardWithCertLabel(
      "Identity", SmartCardPkcs11::Attributes{{kSubjectCommonNameKey, "Card Holder"}}, true, keep(&second));
  settle();
  EXPECT_EQ(card->calls(), Calls{"connect"});
  EXPECT_EQ(ui->uiState(), kSmartCardUIState_CheckingWithoutUI);
  advance(1000);
  ASSERT_TRUE(ui->progressView());
  EXPECT_TRUE(ui->progressView()->isShown());
  snapshot("progress");

  report(kSmartcardReaderPresent);
  report(kSmartcardReaderWithoutCard);
  EXPECT_EQ(ui->uiState(), kSmartCardUIState_CheckingWithoutUI);
  advance(200);
  EXPECT_EQ(ui->uiState(), kSmartCardUIState_WaitingForCard);
  EXPECT_TRUE(shown("Please insert your smart card to continue."));
  snapshot("insert_card");

  // The second request's attributes choose the certificate.
  report(kSmartcardReaderWithValidCard);
  EXPECT_EQ(ui->uiState(), kSmartCardUIState_CheckingCard);
  EXPECT_EQ(card->calls().back(), "check Identity with attributes");
  report(kSmartcardReaderWithCorrectCard, 3);
  EXPECT_EQ(ui->uiState(), kSmartCardUIState_EnterPin);
  EXPECT_TRUE(shown("Enter Smart Card PIN"));
  EXPECT_EQ(pin().details(), "");

  typeAndOk("1111");
  EXPECT_EQ(card->calls().back(), "auth 1111");
  EXPECT_EQ(ui->uiState(), kSmartCardUIState_CheckingPin);
  EXPECT_TRUE(pin().buttonsDisabled());
  report(kSmartcardReaderWithCorrectCard, 2);
  EXPECT_EQ(ui->uiState(), kSmartCardUIState_WrongPin);
  EXPECT_EQ(pin().details(), "Your PIN is incorrect. Please try again.\n\n2 attempts remaining.");
  snapshot("wrong_pin");
  ASSERT_TRUE(driver.tap(pin().okButton()));
  settle();
  EXPECT_EQ(ui->uiState(), kSmartCardUIState_EnterPin);
  EXPECT_EQ(pin().pinEntry()->text(), "");  // cleared for the next try
  EXPECT_EQ(pin().details(), "2 attempts remaining.");
  snapshot("pin_entry");

  typeAndOk("1234");
  card->acceptPin("1234");
  report(kSmartcardReaderWithAuthenticatedCard, 2);
  EXPECT_EQ(ui->uiState(), kSmartCardUIState_LoggedIn);
  EXPECT_EQ(first, std::vector<int32_t>{12});
  EXPECT_EQ(second, std::vector<int32_t>{12});
  EXPECT_EQ(logons, 1);
  EXPECT_FALSE(ui->isVisible());
  EXPECT_EQ(ui->pinView(), nullptr);
  // One card check and one accepted PIN for both.
  Calls calls = card->calls();
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "check Identity with attributes"), 1);

  // Logged on: a new log-on completes at once, without a view; the PIN stays.
  std::vector<int32_t> third;
  ui->logOnSmartcardWithCertLabel("Identity", std::nullopt, true, keep(&third));
  settle();
  EXPECT_EQ(third, std::vector<int32_t>{12});
  EXPECT_EQ(ui->pinView(), nullptr);
  ASSERT_TRUE(ui->getPin());
  EXPECT_EQ(ui->getPin()->reveal(), "1234");

  // Log-off: the card is reset; its report ends it and wipes the PIN.
  ui->logOffSmartCardWhenDone(keep(&off));
  settle();
  EXPECT_EQ(card->calls().back(), "reset");
  EXPECT_EQ(ui->uiState(), kSmartCardUIState_LoggingOff);
  report(kSmartcardReaderUnknownState);
  EXPECT_EQ(ui->uiState(), kSmartCardUIState_NotActive);
  EXPECT_EQ(off, std::vector<int32_t>{0});
  EXPECT_EQ(logoffs, 1);
  EXPECT_FALSE(ui->getPin());
}

TEST_F(CardLogonQueue, LogOffDuringPinEntryEndsEveryRequest) {
  std::vector<int32_t> on, off;
  ui->logOnSmartcardWithCertLabel("", std::nullopt, false, keep(&on));
  settle();
  report(kSmartcardReaderPresent);
  report(kSmartcardReaderWithValidCard);
  // Still the first check: no prompt, and with no label the default one.
  EXPECT_EQ(ui->uiState(), kSmartCardUIState_CheckingWithoutUI);
  EXPECT_EQ(card->calls().back(), "check Identity");
  // Tries unknown: PIN entry, not the blocked card; no cancel offered.
  report(kSmartcardReaderWithCorrectCard, -1);
  EXPECT_EQ(ui->uiState(), kSmartCardUIState_EnterPin);
  EXPECT_TRUE(pin().displayPinEntry());
  EXPECT_EQ(pin().cancelButton(), nullptr);
  ASSERT_TRUE(driver.type(pin().pinEntry(), "12"));

  ui->logOffSmartCardWhenDone(keep(&off));
  settle();
  EXPECT_EQ(ui->uiState(), kSmartCardUIState_LoggingOff);
  EXPECT_EQ(ui->pinView(), nullptr);
  EXPECT_TRUE(on.empty());
  report(kSmartcardReaderUnknownState);
  EXPECT_EQ(on, std::vector<int32_t>{0});
  EXPECT_EQ(off, std::vector<int32_t>{0});
  EXPECT_EQ(logoffs, 1);
  EXPECT_EQ(logons, 0);
}

TEST_F(CardLogonQueue, NoReaderForTwentySecondsAskedForAndLookedForAgain) {
  std::vector<int32_t> on;
  ui->logOnSmartcardWithCertLabel("Identity", std::nullopt, true, keep(&on));
  settle();
  advance(19990);
  EXPECT_EQ(ui->uiState(), kSmartCardUIState_CheckingWithoutUI);
  advance(10);
  EXPECT_EQ(ui->uiState(), kSmartCardUIState_WaitingForReader);
  EXPECT_TRUE(shown("Please connect your smart card reader to continue."));
  snapshot("connect_reader");

  // A reader that went: the prompt stays, readers are looked for 4 s later.
  report(kSmartcardReaderUnknownState);
  EXPECT_EQ(card->calls(), Calls{"connect"});
  advance(4000);
  EXPECT_EQ(card->calls(), (Calls{"connect", "connect"}));
  // The card blocked: its message; OK goes back to the card prompt.
  report(kSmartcardReaderWithBlockedCard);
  EXPECT_EQ(ui->uiState(), kSmartCardUIState_BlockedCard);
  snapshot("blocked_card");
  ASSERT_TRUE(driver.tap(pin().cancelButton()));
  settle();
  EXPECT_EQ(ui->uiState(), kSmartCardUIState_WaitingForCard);
  // Cancel: the request ends with the state at hand.
  ASSERT_TRUE(driver.tap(pin().cancelButton()));
  settle();
  EXPECT_EQ(on, std::vector<int32_t>{kSmartcardReaderWithBlockedCard});
  EXPECT_EQ(ui->uiState(), kSmartCardUIState_NotActive);
}

// The decisions ran ahead of the main loop: the first screen shown is not
// rebuilt by the switches still queued, so a Cancel begun on it ends the log-on.
TEST_F(CardLogonQueue, ACancelOnTheFirstScreenShownEndsTheLogOn) {
  std::vector<int32_t> on;
  ui->logOnSmartcardWithCertLabel("Identity", std::nullopt, true, keep(&on));
  ui->settle();
  card->report(kSmartcardReaderUnknownState);
  ui->settle();
  ASSERT_EQ(ui->uiState(), kSmartCardUIState_WaitingForReader);
  bool tapped = false;
  // One queued task at a time; the tap's own touch steps run the rest.
  platform::MainLoop::main().runUntil(
      [&] {
        if (!tapped && ui->pinView() && ui->pinView()->cancelButton())
          tapped = driver.tap(ui->pinView()->cancelButton());
        return false;
      },
      0);
  settle();
  EXPECT_TRUE(tapped);
  EXPECT_EQ(on, std::vector<int32_t>{kSmartcardReaderUnknownState});
  EXPECT_FALSE(ui->hasLogonRequests());
  EXPECT_EQ(ui->uiState(), kSmartCardUIState_NotActive);
}

TEST_F(CardLogonQueue, RemovalAfterLogOnTellsTheObserversAndWipesThePin) {
  std::vector<int32_t> on;
  ui->logOnSmartcardWithCertLabel("Identity", std::nullopt, true, keep(&on));
  settle();
  report(kSmartcardReaderPresent);
  report(kSmartcardReaderWithValidCard);
  report(kSmartcardReaderWithCorrectCard, 3);
  typeAndOk("1234");
  card->acceptPin("1234");
  report(kSmartcardReaderWithAuthenticatedCard, 3);
  ASSERT_EQ(on, std::vector<int32_t>{12});
  ASSERT_TRUE(ui->getPin());

  report(kSmartcardReaderWithoutCard);
  EXPECT_EQ(removals, 1);
  EXPECT_EQ(ui->uiState(), kSmartCardUIState_NotActive);
  EXPECT_FALSE(ui->getPin());
  report(kSmartcardReaderWithoutCard);
  EXPECT_EQ(removals, 1);
}

}  // namespace

namespace {

// The blocking form on the main thread serves the main loop while it
// waits; another thread cancels once the request is being worked on.
TEST_F(CardLogonQueue, BlockingLogOnOnTheMainThreadKeepsTheLoopServing) {
  std::thread other([this] {
    for (int i = 0; i < 3000 && ui->uiState() != kSmartCardUIState_CheckingWithoutUI; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    card->report(kSmartcardReaderWithoutCard);
    ui->settle();
    ui->cancel();
  });
  std::optional<base::Error> error;
  SmartCardState s = ui->logOnSmartcardWithCertLabel("Identity", std::nullopt, true, &error);
  other.join();
  EXPECT_EQ(s.state(), kSmartcardReaderWithoutCard);
  EXPECT_FALSE(error);
}

// The program quits with a log-on waiting for its PIN on a worker queue: the
// log-on ends as cancelled on the quitting thread, the queue ends, and a
// log-on asked for after that is answered at once.
using CardLogonExit = CardLogonQueue;

TEST_F(CardLogonExit, AWaitingLogOnEndsAsCancelledAndItsQueueEnds) {
  std::atomic<int32_t> state{-1};
  {
    platform::SerialQueue worker("card-logon");
    worker.async([&] {
      std::optional<base::Error> error;
      state = ui->logOnSmartcardWithCertLabel("Identity", std::nullopt, true, &error).state();
    });
    for (int i = 0; i < 3000 && !ui->hasLogonRequests(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ASSERT_TRUE(ui->hasLogonRequests());
    settle();
    report(kSmartcardReaderPresent);
    report(kSmartcardReaderWithValidCard);
    report(kSmartcardReaderWithCorrectCard, 3);
    ASSERT_TRUE(ui->pinView());  // the card screen is up
    ui->endWaitsForExit();
  }  // the queue's end waits for its task
  EXPECT_NE(state.load(), -1);
  EXPECT_NE(state.load(), kSmartcardReaderWithAuthenticatedCard);
  EXPECT_FALSE(ui->hasLogonRequests());
  std::optional<base::Error> error;
  EXPECT_NE(ui->logOnSmartcardWithCertLabel("Identity", std::nullopt, true, &error).state(),
            kSmartcardReaderWithAuthenticatedCard);
}

// A module that does not load: the card screen names the setting and the
// file, and says nothing of connecting a reader.
using CardModuleText = CardLogonQueue;

TEST_F(CardModuleText, AModuleThatDoesNotLoadIsNamedOnTheCardScreen) {
  const std::string missing = "/nonexistent/portivo-card-module.so";
  platform::HostPrefs::standard().setString(kSmartCardModuleSetting, missing);
  EXPECT_EQ(SmartCardType::pkcs11FunctionList(), nullptr);
  auto problem = SmartCardType::moduleProblem();
  ASSERT_TRUE(problem);
  EXPECT_NE(problem->find("SmartCardPkcs11Module"), std::string::npos) << *problem;
  EXPECT_NE(problem->find(missing), std::string::npos) << *problem;
  std::vector<int32_t> on;
  ui->logOnSmartcardWithCertLabel("Identity", std::nullopt, true, keep(&on));
  settle();
  advance(20000);
  EXPECT_EQ(ui->uiState(), kSmartCardUIState_WaitingForReader);
  EXPECT_TRUE(shown(*problem));
  EXPECT_FALSE(shown("Please connect your smart card reader to continue."));
  ASSERT_TRUE(driver.tap(pin().cancelButton()));
  settle();
  EXPECT_EQ(on.size(), 1u);
  platform::HostPrefs::standard().remove(kSmartCardModuleSetting);
}

}  // namespace
