#include "smartcard/ui/smart_card_ui.h"

#include <atomic>
#include <condition_variable>

#include "platform/localized_strings.h"
#include "platform/main_loop.h"
#include "smartcard/card/bai_smart_card.h"
#include "smartcard/card/pkcs11_interceptor.h"
#include "smartcard/diva/diva_log.h"
#include "smartcard/ui/overlay_pin_view.h"
#include "smartcard/ui/overlay_progress_view.h"

using platform::ui::Font;

namespace {
std::string L(const std::string& english) {
  return platform::LocalizedStrings::main().localizedString(english, "", "ZoxSdk_Localizable");
}
bool visibleState(int32_t s) { return s >= 1 && s <= 11; }
constexpr const char* kDecide = "-[SmartCardUI checkState]";
}  // namespace

namespace {
std::atomic<SmartCardUI*> gShared{nullptr};
}  // namespace

SmartCardUI& SmartCardUI::sharedUI() {
  static SmartCardUI* shared = [] {
    auto* ui = new SmartCardUI([](SmartCardObserver* observer, PinSink sink) {
      return std::make_unique<BAISmartCard>(observer, std::move(sink));
    });
    gShared = ui;
    return ui;
  }();
  return *shared;
}

void SmartCardUI::endSharedWaitsForExit() {
  if (SmartCardUI* ui = gShared.load()) ui->endWaitsForExit();
}

void SmartCardUI::endWaitsForExit() {
  ending_ = true;
  std::vector<std::shared_ptr<SmartCardUI_Request>> ended;
  {
    std::lock_guard lk(mu_);
    ended.swap(waitingRequests_);
    internalCheckRequests();
  }
  SmartCardState state = readerState();
  for (const auto& r : ended)
    if (r->doneBlock) r->doneBlock(state, std::nullopt);
}

SmartCardUI::SmartCardUI(const HardwareFactory& factory) {
  hardwareObserver_.addObserverUsingBlock(
      [this](const SmartCardState& s, const std::optional<base::Error>& e) { updateSmartcardState(s, e); });
  smartcardHW_ = factory(&hardwareObserver_, [this](const base::SecretString& pin) { setPin(pin); });
}

SmartCardUI::~SmartCardUI() {
  *alive_ = false;
  // The card logic reports here until it has ended.
  smartcardHW_.reset();
  stateSwitchingQueue_.sync([] {});
  wipePin();
}

void SmartCardUI::onMain(std::function<void()> task, uint64_t delayMs) {
  std::weak_ptr<bool> alive = alive_;
  auto run = [alive, task = std::move(task)] {
    auto a = alive.lock();
    if (a && *a) task();
  };
  if (delayMs == 0)
    platform::MainLoop::main().post(std::move(run));
  else
    platform::MainLoop::main().addTimer(delayMs, std::move(run));
}

void SmartCardUI::settle() {
  // A decision may queue a delayed one that fell due, which joins the queue
  // behind the first wait: two rounds see it run.
  for (int i = 0; i < 3; ++i) stateSwitchingQueue_.sync([] {});
}

// Requests.

std::shared_ptr<SmartCardUI_Request> SmartCardUI::logOnSmartcardWithCertLabel(
    const std::string& label, const std::optional<SmartCardPkcs11::Attributes>& attrs, bool allowCancel,
    SmartCardDoneBlock whenDone) {
  if (!whenDone) return nullptr;
  auto r = std::make_shared<SmartCardUI_Request>();
  r->doLogon = true;
  r->certLabel = label;
  r->x509SearchAttributes = attrs;
  r->allowCancel = allowCancel;
  r->doneBlock = std::move(whenDone);
  internalAddRequest(r);
  checkState();
  return r;
}

std::shared_ptr<SmartCardUI_Request> SmartCardUI::logOffSmartCardWhenDone(SmartCardDoneBlock whenDone) {
  if (!whenDone) return nullptr;
  auto r = std::make_shared<SmartCardUI_Request>();
  r->doLogoff = true;
  r->doneBlock = std::move(whenDone);
  internalAddRequest(r);
  checkState();
  return r;
}

namespace {
struct Waiter {
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  SmartCardState state{kSmartcardReaderUnknownState};
  std::optional<base::Error> error;
  SmartCardDoneBlock block() {
    return [this](const SmartCardState& s, const std::optional<base::Error>& e) {
      std::lock_guard lk(mu);
      state = s;
      error = e;
      done = true;
      cv.notify_all();
    };
  }
  SmartCardState wait(std::optional<base::Error>* out) {
    auto& main = platform::MainLoop::main();
    if (main.isLoopThread()) {
      // The answer comes on the main loop: keep serving it meanwhile.
      constexpr uint64_t kYearsMs = 10ull * 365 * 24 * 3600 * 1000;
      main.runUntil(
          [&] {
            std::lock_guard lk(mu);
            return done;
          },
          kYearsMs);
    }
    std::unique_lock lk(mu);
    cv.wait(lk, [&] { return done; });  // the user decides how long
    if (out && error) *out = error;
    return state;
  }
};
}  // namespace

SmartCardState SmartCardUI::logOnSmartcardWithCertLabel(
    const std::string& label, const std::optional<SmartCardPkcs11::Attributes>& attrs, bool allowCancel,
    std::optional<base::Error>* error) {
  auto w = std::make_shared<Waiter>();
  logOnSmartcardWithCertLabel(
      label, attrs, allowCancel,
      [w](const SmartCardState& s, const std::optional<base::Error>& e) { w->block()(s, e); });
  return w->wait(error);
}

SmartCardState SmartCardUI::logOffSmartcard(std::optional<base::Error>* error) {
  auto w = std::make_shared<Waiter>();
  logOffSmartCardWhenDone(
      [w](const SmartCardState& s, const std::optional<base::Error>& e) { w->block()(s, e); });
  return w->wait(error);
}

void SmartCardUI::internalAddRequest(std::shared_ptr<SmartCardUI_Request> r) {
  if (!r) return;
  if (ending_) {
    if (r->doneBlock) r->doneBlock(readerState(), std::nullopt);
    return;
  }
  std::lock_guard lk(mu_);
  waitingRequests_.push_back(std::move(r));
  internalCheckRequests();
}

bool SmartCardUI::internalRemoveRequest(const std::shared_ptr<SmartCardUI_Request>& r) {
  std::lock_guard lk(mu_);
  auto it = std::find(waitingRequests_.begin(), waitingRequests_.end(), r);
  if (it == waitingRequests_.end()) return false;
  waitingRequests_.erase(it);
  internalCheckRequests();
  return true;
}

void SmartCardUI::internalCheckRequests() {
  std::lock_guard lk(mu_);
  bool logon = false, noCancel = false, logoff = false;
  for (const auto& r : waitingRequests_) {
    if (r->doLogon) {
      logon = true;
      noCancel = noCancel || !r->allowCancel;
    }
    if (r->doLogoff) {
      logoff = true;
      break;
    }
  }
  hasLogonRequests_ = logon;
  hasLogonRequestsWithoutCancel_ = noCancel;
  hasLogoffRequests_ = logoff;
  // The views follow the new cancel rights. They show the state they
  // reached, not the latest: that one's switch is still queued, and showing
  // it now would have the queued switches rebuild the screen under a finger.
  onMain([this] { switchUiFrom(shownUiState_, shownUiState_); });
}

void SmartCardUI::internalCancelRequest(const std::shared_ptr<SmartCardUI_Request>& r, bool thenCheckState) {
  if (!internalRemoveRequest(r)) return;
  SmartCardState state = readerState();
  auto block = r->doneBlock;
  onMain([block, state] { block(state, std::nullopt); });
  if (thenCheckState) checkState();
}

std::vector<std::shared_ptr<SmartCardUI_Request>> SmartCardUI::internalCopyOfRequests() const {
  std::lock_guard lk(mu_);
  return waitingRequests_;
}

void SmartCardUI::cancel() {
  for (const auto& r : internalCopyOfRequests()) internalCancelRequest(r, true);
}

void SmartCardUI::cancelRequest(const std::shared_ptr<SmartCardUI_Request>& r) {
  internalCancelRequest(r, true);
}

bool SmartCardUI::hasLogonRequests() const {
  std::lock_guard lk(mu_);
  return hasLogonRequests_;
}
bool SmartCardUI::hasLogonRequestsWithoutCancel() const {
  std::lock_guard lk(mu_);
  return hasLogonRequestsWithoutCancel_;
}
bool SmartCardUI::hasLogoffRequests() const {
  std::lock_guard lk(mu_);
  return hasLogoffRequests_;
}

// Observers.

std::shared_ptr<SmartCardUI_Observer> SmartCardUI::addObserverOfKind(int32_t kind, SmartCardDoneBlock block) {
  if (!block) return nullptr;
  auto o = std::make_shared<SmartCardUI_Observer>();
  o->kind = kind;
  o->notificationBlock = std::move(block);
  std::lock_guard lk(mu_);
  observers_.push_back(o);
  return o;
}

void SmartCardUI::removeObserver(const std::shared_ptr<SmartCardUI_Observer>& token) {
  std::lock_guard lk(mu_);
  observers_.erase(std::remove(observers_.begin(), observers_.end(), token), observers_.end());
}

void SmartCardUI::notifyObserversOfKind(int32_t kind) {
  std::vector<std::shared_ptr<SmartCardUI_Observer>> copy;
  {
    std::lock_guard lk(mu_);
    copy = observers_;
  }
  SmartCardState state = readerState();
  for (const auto& o : copy)
    if (o->kind == kind) o->notificationBlock(state, std::nullopt);
}

// The PIN.

void SmartCardUI::setPin(const base::SecretString& pin) {
  std::lock_guard lk(pinMu_);
  pin_ = pin;
}

std::optional<base::SecretString> SmartCardUI::getPin() const {
  std::lock_guard lk(pinMu_);
  if (!pin_ || pin_->empty()) return std::nullopt;
  return pin_;
}

void SmartCardUI::wipePin() {
  std::lock_guard lk(pinMu_);
  pin_.reset();  // the secret wipes itself
}

SmartCardState SmartCardUI::readerState() const {
  std::lock_guard lk(mu_);
  return readerState_;
}

// Decisions.

void SmartCardUI::checkState() {
  stateSwitchingQueue_.async([this] { decide(); });
}

void SmartCardUI::decide() {
  auto requests = internalCopyOfRequests();
  DIVA_LOG(kDivaLogDetail, kDecide, "UI state %d, %zu requests", static_cast<int>(uiState_.load()),
           requests.size());
  if (requests.empty()) {
    setUiState(readerState().state() == kSmartcardReaderWithAuthenticatedCard ? kSmartCardUIState_LoggedIn
                                                                              : kSmartCardUIState_NotActive);
    return;
  }
  size_t lastLogoff = requests.size();
  for (size_t i = 0; i < requests.size(); ++i)
    if (requests[i]->doLogoff) lastLogoff = i;
  int32_t ui = uiState_;
  if (lastLogoff < requests.size()) {
    if (ui == kSmartCardUIState_NotActive) {
      for (size_t i = 0; i <= lastLogoff; ++i) internalCancelRequest(requests[i], i == lastLogoff);
    } else if (ui != kSmartCardUIState_LoggingOff) {
      smartcardHW_->resetEverything();
      setUiState(kSmartCardUIState_LoggingOff);
    }
    return;
  }
  if (ui == kSmartCardUIState_NotActive || ui == kSmartCardUIState_WaitingForReader) {
    smartcardHW_->connectReaders();
    if (uiState_ == kSmartCardUIState_NotActive) {
      setUiState(kSmartCardUIState_CheckingWithoutUI);
      stateSwitchingQueue_.after(20000, [this] {
        if (uiState_ == kSmartCardUIState_CheckingWithoutUI) setUiState(kSmartCardUIState_WaitingForReader);
      });
    }
  } else if (ui == kSmartCardUIState_LoggedIn) {
    for (const auto& r : requests) internalCancelRequest(r, false);
    checkState();
  }
}

void SmartCardUI::setUiState(int32_t state) {
  int32_t old = uiState_.exchange(state);
  if (old == state) return;
  DIVA_LOG(kDivaLogDetail, "-[SmartCardUI setUiState:]", "%d -> %d", static_cast<int>(old),
           static_cast<int>(state));
  onMain([this, old, state] { switchUiFrom(old, state); });
}

void SmartCardUI::updateSmartcardState(const SmartCardState& state, const std::optional<base::Error>&) {
  int32_t s = state.state();
  if (uiState_ == kSmartCardUIState_LoggedIn &&
      (s == kSmartcardReaderUnknownState || s == kSmartcardReaderPresent ||
       s == kSmartcardReaderWithoutCard)) {
    // The card or reader went while logged on: the PIN goes with it.
    wipePin();
    {
      std::lock_guard lk(mu_);
      readerState_ = state;
    }
    notifyObserversOfKind(kSmartCardUIObserver_CardRemoved);
  }
  stateSwitchingQueue_.async([this, state] { handleReport(state); });
}

void SmartCardUI::handleReport(const SmartCardState& state) {
  SmartCardState old = readerState();
  int32_t oldTries = old.numberOfPinPromptsLeft();
  {
    std::lock_guard lk(mu_);
    readerState_ = state;
  }
  int32_t S = state.state(), P = state.numberOfPinPromptsLeft();
  // Only a known 0 makes a correct card a blocked one.
  if (S == kSmartcardReaderWithCorrectCard && P == 0) S = kSmartcardReaderWithBlockedCard;
  int32_t ui = uiState_;
  if (ui == kSmartCardUIState_NotActive) return;
  if (ui == kSmartCardUIState_LoggingOff) {
    if (S == kSmartcardReaderUnknownState) {
      wipePin();
      setUiState(kSmartCardUIState_NotActive);
      notifyObserversOfKind(kSmartCardUIObserver_Logoff);
    }
    return;
  }
  if (ui == kSmartCardUIState_LoggedIn) {
    if (S != kSmartcardReaderWithAuthenticatedCard) setUiState(kSmartCardUIState_NotActive);
    return;
  }
  switch (S) {
    case kSmartcardReaderUnknownState:
      setUiState(kSmartCardUIState_WaitingForReader);
      onMain([this] { smartcardHW_->connectReaders(); }, 4000);
      break;
    case kSmartcardReaderWithoutCard:
      if (ui == kSmartCardUIState_CheckingWithoutUI) {
        stateSwitchingQueue_.after(200, [this] {
          if (readerState().state() == kSmartcardReaderWithoutCard)
            setUiState(kSmartCardUIState_WaitingForCard);
        });
      } else {
        setUiState(kSmartCardUIState_WaitingForCard);
      }
      break;
    case kSmartcardReaderWithBadCard:
      setUiState(kSmartCardUIState_BadCard);
      break;
    case kSmartcardReaderWithValidCard: {
      std::string label;
      std::optional<SmartCardPkcs11::Attributes> attrs;
      bool taken = false;
      for (const auto& r : internalCopyOfRequests()) {
        if (!r->doLogon || r->certLabel.empty()) continue;
        bool hasAttrs = r->x509SearchAttributes && !r->x509SearchAttributes->empty();
        bool takenHasAttrs = attrs && !attrs->empty();
        if (!taken || (!takenHasAttrs && hasAttrs)) {
          label = r->certLabel;
          attrs = r->x509SearchAttributes;
          taken = true;
        }
      }
      if (!taken) {
        label = L("Identity");
        attrs.reset();
      }
      if (ui != kSmartCardUIState_CheckingWithoutUI) setUiState(kSmartCardUIState_CheckingCard);
      smartcardHW_->checkCard(label, attrs);
      break;
    }
    case kSmartcardReaderWithCorrectCard: {
      bool fewer = old.state() == kSmartcardReaderWithCorrectCard && P < oldTries;
      // With the tries unknown a wrong PIN shows as the same state again:
      // the check that was running tells it.
      bool wrongUnknown = ui == kSmartCardUIState_CheckingPin && P < 0;
      if (fewer || wrongUnknown)
        setUiState(P == 0 ? kSmartCardUIState_BlockedCard : kSmartCardUIState_WrongPin);
      else
        setUiState(kSmartCardUIState_EnterPin);
      break;
    }
    case kSmartcardReaderWithIncorrectCard:
      setUiState(kSmartCardUIState_WrongCard);
      break;
    case kSmartcardReaderWithAuthenticatedCard:
      setUiState(kSmartCardUIState_LoggedIn);
      onMain([this] {
        if (pinView_) pinView_->wipePin();
      });
      notifyObserversOfKind(kSmartCardUIObserver_Logon);
      break;
    case kSmartcardReaderWithBlockedCard:
      setUiState(kSmartCardUIState_BlockedCard);
      break;
    default:
      break;
  }
}

// Views (main loop).

void SmartCardUI::switchUiFrom(int32_t from, int32_t to) {
  shownUiState_ = to;
  visible_ = visibleState(to);
  if (!visible_) {
    setProgressViewHidden();
    setDisplayViewHidden(true);
    setPinViewHidden(true);
    checkState();
    return;
  }
  bool cancelOK = !hasLogonRequestsWithoutCancel();
  int32_t tries = readerState().numberOfPinPromptsLeft();
  auto cancelAll = [this] { cancel(); };
  auto toCard = [this] { setUiState(kSmartCardUIState_WaitingForCard); };
  if (to == kSmartCardUIState_CheckingWithoutUI) {
    setProgressViewVisibleAfterDelay(1.0);
    setDisplayViewHidden(true);
    setPinViewHidden(true);
    return;
  }
  if (to == kSmartCardUIState_CheckingCard)
    setProgressViewVisibleAfterDelay(0.25);
  else
    setProgressViewHidden();
  setDisplayViewHidden(true);
  setPinViewHidden(false);
  OrvOverlayPinView& v = *pinView_;
  int32_t shown = to == kSmartCardUIState_EnterPin && tries == 0 ? kSmartCardUIState_BlockedCard : to;
  switch (shown) {
    case kSmartCardUIState_WaitingForReader:
      // No reader can be seen without the module: say that, not "connect".
      if (auto problem = SmartCardType::moduleProblem()) {
        OrvOverlayPinView::Prompt p = v.connectReader;
        v.connectReader.noCancelMessage = L("The smart-card module cannot be used.");
        v.connectReader.noCancelDetails = v.connectReader.cancelDetails = *problem;
        v.showConnectReaderWithCancel(cancelOK, cancelAll);
        v.connectReader = p;
      } else {
        v.showConnectReaderWithCancel(cancelOK, cancelAll);
      }
      break;
    case kSmartCardUIState_WaitingForCard:
    case kSmartCardUIState_CheckingCard:
      v.showInsertCardWithCancel(cancelOK, cancelAll);
      break;
    case kSmartCardUIState_BadCard:
      v.showBadCardWithCancel(cancelOK, toCard);
      break;
    case kSmartCardUIState_WrongCard:
      v.showWrongCardWithCancel(cancelOK, toCard);
      break;
    case kSmartCardUIState_BlockedCard:
      v.showBlockedCardWithCancel(cancelOK, toCard);
      break;
    case kSmartCardUIState_EnterPin:
      v.showPINEntryWithCancel(cancelOK, tries, from != kSmartCardUIState_EnterPin);
      v.setOkAction([this](OrvOverlayView&) {
        smartcardHW_->authCard(pinView_->pinString());
        setUiState(kSmartCardUIState_CheckingPin);
      });
      v.setCancelAction([cancelAll](OrvOverlayView&) { cancelAll(); });
      break;
    case kSmartCardUIState_CheckingPin:
      v.showCheckingPINWithCancel(cancelOK, tries);
      v.setOkAction({});
      v.setCancelAction([cancelAll](OrvOverlayView&) { cancelAll(); });
      break;
    case kSmartCardUIState_WrongPin:
      v.showWrongPINAlertWithAttempts(tries);
      v.setOkAction([this](OrvOverlayView&) { setUiState(kSmartCardUIState_EnterPin); });
      v.setCancelAction({});
      break;
    default:
      break;
  }
  v.layoutIfNeeded();
}

void SmartCardUI::setProgressViewVisibleAfterDelay(double seconds) {
  if (!progressView_) {
    progressView_ = std::make_shared<OrvOverlayProgressView>();
    progressView_->addToOverlayWindow();
  }
  progressView_->setMessage(L("Please wait..."));
  progressView_->setDelayUntilShown(seconds);
  progressView_->setMinimumShowTime(0.25);
  progressView_->showAnimated(true, true);
}

void SmartCardUI::setProgressViewHidden() {
  if (progressView_) progressView_->hideAnimated(true);
}

void SmartCardUI::setDisplayViewHidden(bool hidden) {
  if (hidden) {
    if (displayView_) displayView_->hideAnimated(true);
    return;
  }
  if (!displayView_) {
    displayView_ = std::make_shared<OrvOverlayDisplayView>();
    displayView_->addToOverlayWindow();
  }
  displayView_->showAnimated(true, false);
}

void SmartCardUI::setPinViewHidden(bool hidden) {
  if (hidden) {
    if (!pinView_) return;
    pinView_->hideAnimated(true);
    pinView_->wipePin();
    pinView_->removeFromOverlayWindow();
    pinView_.reset();
    return;
  }
  if (!pinView_) {
    pinView_ = std::make_shared<OrvOverlayPinView>();
    pinView_->addToOverlayWindow();
    configurePinView(*pinView_);
  }
  pinView_->showAnimated(true, false);
  pinView_->becomeFirstResponder();
}

void SmartCardUI::configurePinView(OrvOverlayPinView& v) {
  v.setMaximumBoxSize({270, 999999});
  v.setMessageFont(Font::boldSystem(17));
  v.setDetailsFont(Font::system(14));
  v.defaultButtonFont = Font::boldSystem(17);
  v.otherButtonFont = Font::system(17);
  v.connectReader = {L("Connect Smart Card"), L("Please connect your smart card reader to sign on."),
                     L("Please connect your smart card reader to continue."), L("Cancel")};
  v.insertCard = {L("Insert Smart Card"), L("Please insert your smart card to sign on."),
                  L("Please insert your smart card to continue."), L("Cancel")};
  std::string bad = L("Your smart card is not recognized. Please insert a valid smart card.");
  v.badCard = {"", bad, bad, L("OK")};
  std::string wrong = L("Your smart card does not have a valid certificate.");
  v.wrongCard = {"", wrong, wrong, L("OK")};
  std::string blocked =
      L("Your smart card is blocked.\n\nAsk the card issuer to unblock your smart card before signing on.");
  v.blockedCard = {"", blocked, blocked, L("OK")};
  v.enterPINMessageString = v.checkingPINMessageString = L("Enter Smart Card PIN");
  v.enterPINattemptsFormatString = L("%d attempts remaining.");
  v.enterPINoneAttemptString = L("1 attempt remaining.");
  v.enterPINAttemptsForMessage = 2;
  v.enterPINPlaceHolderString = L("Smart card PIN");
  v.wrongPINalertMessageString = L("Your PIN is incorrect. Please try again.");
  v.setSpinnerPositionLeftOfOK();
  v.cancelButtonTitleString = L("Cancel");
  v.okButtonTitleString = L("OK");
  v.cardBlockedString = L("Your smart card is blocked.");
  v.cardBlockedHelpString = L("Ask the card issuer to unblock your smart card before signing on.");
}
