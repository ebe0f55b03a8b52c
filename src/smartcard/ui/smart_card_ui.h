#pragma once
// The one card log-on user interface. Callers queue log-on and log-off
// requests; the serial queue "smartcardUIStateSwitching" decides from the
// queue and from the card logic's reports which UI state holds, and the
// main loop shows the overlays of that state. Each request is answered once
// through its done block (on the main loop). The PIN the card accepted is
// kept for the session, as a secret, and wiped at log-off and when the
// card goes.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/secure.h"
#include "platform/serial_queue.h"
#include "smartcard/card/scard_state_protocol.h"

class OrvOverlayPinView;
class OrvOverlayProgressView;
class OrvOverlayDisplayView;

enum SmartCardUIState : int32_t {
  kSmartCardUIState_NotActive = 0,
  kSmartCardUIState_CheckingWithoutUI = 1,
  kSmartCardUIState_WaitingForReader = 2,
  kSmartCardUIState_WaitingForCard = 3,
  kSmartCardUIState_CheckingCard = 4,
  kSmartCardUIState_BadCard = 5,
  kSmartCardUIState_WrongCard = 6,
  kSmartCardUIState_BlockedCard = 7,
  kSmartCardUIState_EnterPin = 8,
  kSmartCardUIState_CheckingPin = 9,
  kSmartCardUIState_WrongPin = 10,
  kSmartCardUIState_Reserved = 11,
  kSmartCardUIState_LoggedIn = 12,
  kSmartCardUIState_LoggingOff = 13,
};

enum : int32_t {
  kSmartCardUIObserver_Logon = 1,
  kSmartCardUIObserver_Logoff = 2,
  kSmartCardUIObserver_CardRemoved = 3,
};

using SmartCardDoneBlock = std::function<void(const SmartCardState&, const std::optional<base::Error>&)>;

struct SmartCardUI_Request {
  bool doLogon = false;
  bool doLogoff = false;
  bool allowCancel = false;
  std::string certLabel;
  std::optional<SmartCardPkcs11::Attributes> x509SearchAttributes;
  SmartCardDoneBlock doneBlock;
};

struct SmartCardUI_Observer {
  int32_t kind = 0;
  SmartCardDoneBlock notificationBlock;
};

class SmartCardUI {
 public:
  using PinSink = std::function<void(const base::SecretString&)>;
  using HardwareFactory = std::function<std::unique_ptr<SCardStateProtocol>(SmartCardObserver*, PinSink)>;

  // Made on first use, over the card hardware logic; lives for the process.
  static SmartCardUI& sharedUI();
  // A UI over another card logic (tests script one).
  explicit SmartCardUI(const HardwareFactory& factory);
  ~SmartCardUI();
  SmartCardUI(const SmartCardUI&) = delete;
  SmartCardUI& operator=(const SmartCardUI&) = delete;

  // Null (nothing queued) without a done block.
  std::shared_ptr<SmartCardUI_Request> logOnSmartcardWithCertLabel(
      const std::string& label, const std::optional<SmartCardPkcs11::Attributes>& attrs, bool allowCancel,
      SmartCardDoneBlock whenDone);
  std::shared_ptr<SmartCardUI_Request> logOffSmartCardWhenDone(SmartCardDoneBlock whenDone);
  // Blocking forms: wait for the answer; never on the main thread.
  SmartCardState logOnSmartcardWithCertLabel(const std::string& label,
                                             const std::optional<SmartCardPkcs11::Attributes>& attrs,
                                             bool allowCancel, std::optional<base::Error>* error);
  SmartCardState logOffSmartcard(std::optional<base::Error>* error);

  std::shared_ptr<SmartCardUI_Observer> addObserverOfKind(int32_t kind, SmartCardDoneBlock block);
  std::shared_ptr<SmartCardUI_Observer> addLogonObserverUsingBlock(SmartCardDoneBlock b) {
    return addObserverOfKind(kSmartCardUIObserver_Logon, std::move(b));
  }
  std::shared_ptr<SmartCardUI_Observer> addLogoffObserverUsingBlock(SmartCardDoneBlock b) {
    return addObserverOfKind(kSmartCardUIObserver_Logoff, std::move(b));
  }
  std::shared_ptr<SmartCardUI_Observer> addCardRemovedObserverUsingBlock(SmartCardDoneBlock b) {
    return addObserverOfKind(kSmartCardUIObserver_CardRemoved, std::move(b));
  }
  void removeObserver(const std::shared_ptr<SmartCardUI_Observer>& token);

  void cancel();
  void cancelRequest(const std::shared_ptr<SmartCardUI_Request>& request);
  // The process ends: every waiting request is answered now, as cancelled,
  // on the calling thread (the main loop may serve nothing more), and later
  // ones are answered so at once. Blocking log-ons on other threads return,
  // so their queues can end.
  void endWaitsForExit();
  // The same for the shared UI, when it was made.
  static void endSharedWaitsForExit();

  // The PIN of the session: set by the card logic after a good check.
  void setPin(const base::SecretString& pin);
  std::optional<base::SecretString> getPin() const;

  // The card logic's reports.
  void updateSmartcardState(const SmartCardState& state, const std::optional<base::Error>& error);

  SmartCardState readerState() const;
  int32_t uiState() const { return uiState_.load(); }
  bool isVisible() const { return visible_.load(); }
  bool hasLogonRequests() const;
  bool hasLogonRequestsWithoutCancel() const;
  bool hasLogoffRequests() const;
  void setFullScreen(bool f) { fullScreen_ = f; }
  bool fullScreen() const { return fullScreen_; }

  // Main thread: the views now shown (tests, drive scripts).
  OrvOverlayPinView* pinView() const { return pinView_.get(); }
  OrvOverlayProgressView* progressView() const { return progressView_.get(); }
  // Waits until the decisions queued so far, and those they queued, ran.
  void settle();

 private:
  void checkState();
  void decide();
  void setUiState(int32_t state);
  void switchUiFrom(int32_t from, int32_t to);
  void handleReport(const SmartCardState& state);
  void internalAddRequest(std::shared_ptr<SmartCardUI_Request> r);
  bool internalRemoveRequest(const std::shared_ptr<SmartCardUI_Request>& r);
  void internalCancelRequest(const std::shared_ptr<SmartCardUI_Request>& r, bool thenCheckState);
  void internalCheckRequests();
  std::vector<std::shared_ptr<SmartCardUI_Request>> internalCopyOfRequests() const;
  void notifyObserversOfKind(int32_t kind);
  void wipePin();
  // Runs on the main loop while this object lives.
  void onMain(std::function<void()> task, uint64_t delayMs = 0);
  std::atomic<bool> ending_{false};

  void setProgressViewVisibleAfterDelay(double seconds);
  void setProgressViewHidden();
  void setDisplayViewHidden(bool hidden);
  void setPinViewHidden(bool hidden);
  void configurePinView(OrvOverlayPinView& v);

  std::atomic<int32_t> uiState_{kSmartCardUIState_NotActive};
  int32_t shownUiState_ = kSmartCardUIState_NotActive;  // main loop: what the views show
  mutable std::recursive_mutex mu_;
  std::vector<std::shared_ptr<SmartCardUI_Request>> waitingRequests_;
  std::vector<std::shared_ptr<SmartCardUI_Observer>> observers_;
  bool hasLogonRequests_ = false, hasLogonRequestsWithoutCancel_ = false, hasLogoffRequests_ = false;
  SmartCardState readerState_{kSmartcardReaderUnknownState};
  mutable std::mutex pinMu_;
  std::optional<base::SecretString> pin_;
  std::atomic<bool> fullScreen_{false};
  std::atomic<bool> visible_{false};
  std::shared_ptr<OrvOverlayProgressView> progressView_;
  std::shared_ptr<OrvOverlayDisplayView> displayView_;
  std::shared_ptr<OrvOverlayPinView> pinView_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  SmartCardObserver hardwareObserver_;
  std::unique_ptr<SCardStateProtocol> smartcardHW_;
  // Last, so it ends first: its remaining decisions still see the members.
  platform::SerialQueue stateSwitchingQueue_{"smartcardUIStateSwitching"};
};
