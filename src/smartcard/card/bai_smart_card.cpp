/*
 * Takes a smart card from reader detection to an authenticated private key and publishes each step
 * to the observer as a SmartCardState. Public calls, reader reports and card reports are all
 * posted to hardwareQueue_, and the internal methods share the session, certificate, key and
 * engine there without a lock; only the published state has a mutex. connectReaders starts the
 * reader watch, an attached reader starts a card monitor, checkCard stores the matching
 * certificate and key label, and authCard uses both, so it has to follow checkCard. Losing the
 * card or the reader ends in stopUsingCard, which drops everything derived from the card.
 */
#include "smartcard/card/bai_smart_card.h"

#include <any>
#include <vector>

#include "smartcard/diva/diva_log.h"

std::optional<int32_t> SmartCardObserver::addObserverUsingBlock(Block block) {
  if (!block) return std::nullopt;
  std::lock_guard lk(mu_);
  // The counter is not wound back by removeObserver, so a removed id is not handed out again to a
  // later observer.
  int32_t id = ++nextObserverId_;
  mutableObservers_[id] = std::move(block);
  return id;
}

void SmartCardObserver::removeObserver(int32_t id) {
  std::lock_guard lk(mu_);
  mutableObservers_.erase(id);
}

void SmartCardObserver::reportHardwareState(const SmartCardState& state) {
  std::vector<Block> blocks;
  {
    std::lock_guard lk(mu_);
    // The blocks are copied so they run without the lock and may add or remove observers
    // themselves; one removed during a report can still be called from this copy.
    for (const auto& [id, b] : mutableObservers_) blocks.push_back(b);
  }
  for (const auto& b : blocks) b(state, std::nullopt);
}

namespace {
constexpr const char* kCardPrefix = "-[BAISmartCard ";
std::string method(const char* name) { return std::string(kCardPrefix) + name + "]"; }
}  // namespace

#define CARD_LOG(NAME, ...) DIVA_LOG(kDivaLogDetail, method(NAME).c_str(), __VA_ARGS__)

BAISmartCard::BAISmartCard(SmartCardObserver* observer, PinSink pinSink,
                           std::vector<std::string> readerPatterns)
    : cardObserver_(observer), pinSink_(std::move(pinSink)), patterns_(std::move(readerPatterns)) {}

BAISmartCard::~BAISmartCard() {
  // The threads that post here end before the queue does.
  hardwareQueue_.sync([this] {
    // stopUsingCard publishes nothing, unlike stopUsingReader, so this teardown sends the observer
    // no state.
    stopUsingCard();
    if (wiredCardMonitor_) wiredCardMonitor_->stopMonitoring();
    wiredCardMonitor_.reset();
    if (pcsc_) pcsc_->stop({});
    pcsc_.reset();
  });
}

void BAISmartCard::connectReaders() {
  hardwareQueue_.async([this] { internalConnectReaders(); });
}
void BAISmartCard::checkCard(const std::string& label,
                             const std::optional<SmartCardPkcs11::Attributes>& attrs) {
  // Label and attributes are captured by value because the caller's references may be gone when
  // the job runs.
  hardwareQueue_.async([this, label, attrs] { internalCheckCard(label, attrs); });
}
void BAISmartCard::authCard(const base::SecretString& pin) {
  hardwareQueue_.async([this, pin] { internalAuthCard(pin); });
}
void BAISmartCard::unauthCard() {
  hardwareQueue_.async([this] { internalUnauthCard(); });
}
void BAISmartCard::resetEverything() {
  hardwareQueue_.async([this] { internalResetEverything(); });
}

SmartCardState BAISmartCard::currentState() const {
  std::lock_guard lk(stateMu_);
  return currentState_;
}

void BAISmartCard::updateState(int32_t value) {
  // The state is built from the members as they are now, so callers must set or clear cert_,
  // privKey_ and numOfAttemptsLeft_ before calling.
  SmartCardState s(value, cert_, privKey_, numOfAttemptsLeft_);
  CARD_LOG("updateState:", "%s", s.description());
  {
    std::lock_guard lk(stateMu_);
    // Stored before the observer is told and unlocked again, so an observer that calls
    // currentState() gets the new state and does not deadlock.
    currentState_ = s;
  }
  if (cardObserver_) cardObserver_->reportHardwareState(s);
}

int32_t BAISmartCard::resolveReaderCardState() const {
  // A missing reader outranks the card flag: even with cardInserted_ still true the result is the
  // unknown state.
  if (!readerConnected_) return kSmartcardReaderUnknownState;
  return cardInserted_ ? kSmartcardReaderWithValidCard : kSmartcardReaderWithoutCard;
}

void BAISmartCard::startReaderLayer() {
  // Reports come on the watch's thread and are handled on the queue.
  pcsc_->startWithUSB(
      [this](bool connected) { hardwareQueue_.async([this, connected] { updateReaderState(connected); }); },
      {});
}

void BAISmartCard::internalConnectReaders() {
  if (pcsc_ && pcsc_->running()) {
    // A reader whose presence thread ended on an error gets a new one.
    if (readerConnected_ && (!wiredCardMonitor_ || wiredCardMonitor_->threadStoppedPolling())) startMonitor();
    // Sent even when nothing changed, so each request gets an answer. After a monitor restart
    // cardInserted_ is false, and the answer is "without card" until the new monitor reports.
    updateState(resolveReaderCardState());
    return;
  }
  if (pcsc_) {
    // The service went away (its readers with it): look for it again; while
    // it is not back the UI hears "no reader" and asks again later.
    startReaderLayer();
    if (!pcsc_->running()) updateState(resolveReaderCardState());
    return;
  }
  pcsc_ = std::make_unique<BAISCardPCSC>(patterns_);
  startReaderLayer();
  // No PC/SC service: no report would follow, so the UI hears "no reader"
  // now (and offers its Cancel) rather than after its own wait.
  if (!pcsc_->running()) updateState(resolveReaderCardState());
}

void BAISmartCard::updateReaderState(bool connected) {
  CARD_LOG("updateReaderState:", "USB reader connnection state: %s",
           connected ? "connected" : "disconnected");
  if (!pcsc_) return;  // a report that crossed a reader stop
  // Set before any state is resolved, because resolveReaderCardState reads it.
  readerConnected_ = connected;
  if (connected) {
    updateState(kSmartcardReaderPresent);
    // A monitor whose thread has ended (its reader went) watches nothing:
    // a reader attached again gets a new one.
    if (!wiredCardMonitor_ || wiredCardMonitor_->threadStoppedPolling()) startMonitor();
    updateState(resolveReaderCardState());
  } else {
    updateState(resolveReaderCardState());
    stopUsingCard();
  }
}

void BAISmartCard::startMonitor() {
  if (wiredCardMonitor_) wiredCardMonitor_->stopMonitoring();
  wiredCardMonitor_ = std::make_unique<BAIWiredCard>();
  cardInserted_ = false;
  // Reports are queued, so one from an old monitor can run after its successor has started. The
  // number exposes it: if monitor 3 queued "present" and this line then makes the generation 4,
  // updateCardState(true, 3) returns without effect.
  uint64_t generation = ++monitorGeneration_;
  wiredCardMonitor_->startMonitoring(
      [this, generation](bool present) {
        hardwareQueue_.async([this, present, generation] { updateCardState(present, generation); });
      },
      [this, generation] { hardwareQueue_.async([this, generation] { readerError(generation); }); });
}

// The presence thread ended on a reader error: no card can be seen, so the
// UI hears "no reader" and asks again (connectReaders starts a new thread).
void BAISmartCard::readerError(uint64_t monitor) {
  if (monitor != monitorGeneration_ || !readerConnected_) return;
  CARD_LOG("readerError:", "Card state monitoring ended with a reader error");
  cardInserted_ = false;
  // Given directly, because readerConnected_ is still true and resolveReaderCardState would answer
  // "without card". That flag is left alone so that the next connectReaders starts a new monitor.
  updateState(kSmartcardReaderUnknownState);
  stopUsingCard();
}

void BAISmartCard::updateCardState(bool present, uint64_t monitor) {
  if (monitor != monitorGeneration_ || !wiredCardMonitor_) return;  // from a monitor that was stopped
  CARD_LOG("updateCardState:", "Card state: %s", present ? "inserted" : "removed");
  // A repeated "present" must not publish again: with an authenticated card it would replace that
  // state with the plain "valid card" one.
  bool changed = present != cardInserted_ || currentState().state() == kSmartcardReaderPresent;
  cardInserted_ = present;
  if (changed) updateState(resolveReaderCardState());
  // Runs on each removal report, changed or not; without a card the session, certificate, key and
  // engine are of no use.
  if (!present) stopUsingCard();
}

bool BAISmartCard::establishPkcs11Session() {
  if (pkcs11_) return true;
  // A failed attempt leaves pkcs11_ null, so the next call tries again.
  pkcs11_ = SmartCardPkcs11::createWithOpenSession();
  return pkcs11_ != nullptr;
}

void BAISmartCard::destroyPkcs11Session() {
  if (pkcs11_) pkcs11_->terminateSession();
  pkcs11_.reset();
}

void BAISmartCard::internalCheckCard(const std::string& label,
                                     const std::optional<SmartCardPkcs11::Attributes>& attrs) {
  const char* fn = "internalCheckCard:x509SearchAttrs:";
  if (!pcsc_ || !establishPkcs11Session()) {
    CARD_LOG(fn, "%s", !pcsc_ ? "PCSC is not running" : "Failed to create PKCS11 session.");
    // Published before the teardown, so with a card inserted the observer hears "valid card" first
    // and then, from stopUsingReader, the unknown state. The next connectReaders builds the watch
    // anew.
    updateState(resolveReaderCardState());
    stopUsingCard();
    stopUsingReader();
    return;
  }
  // Read before the search so that both outcomes below publish the current count.
  numOfAttemptsLeft_ = pkcs11_->getNumberOfPinAttemptsLeft(nullptr);
  std::shared_ptr<X509Wrapper> found;
  std::string keyLabel;
  bool ok = pkcs11_->findCertificateWithLabel(label, attrs ? &*attrs : nullptr, &found, &keyLabel);
  CARD_LOG(fn, "Number of pin prompts left for the card: %d", numOfAttemptsLeft_);
  if (ok && found) {
    // Certificate and label are kept for internalAuthCard, which asks the engine for the key with
    // them.
    cert_ = found;
    privateKeyLabel_ = keyLabel;
    CARD_LOG(fn, "Certificate for label %s found", label.c_str());
    updateState(kSmartcardReaderWithCorrectCard);
  } else {
    CARD_LOG(fn, "Certificate for label %s not found", label.c_str());
    updateState(kSmartcardReaderWithIncorrectCard);
  }
}

bool BAISmartCard::checkPin(const base::SecretString& pin, std::optional<base::Error>* error) {
  if (!establishPkcs11Session()) {
    CARD_LOG("checkPin:error:", "Failed to create PKCS11 session for pin check.");
    updateState(resolveReaderCardState());
    stopUsingCard();
    stopUsingReader();
    return false;
  }
  bool ok = pkcs11_->checkPin(pin.reveal(), error);
  CARD_LOG("checkPin:error:", "%s", ok ? "Pin check succeeded." : "Pin check failed.");
  return ok;
}

void BAISmartCard::internalAuthCard(const base::SecretString& pin) {
  const char* fn = "internalAuthCard:";
  std::optional<base::Error> error;
  if (checkPin(pin, &error)) {
    // The sink gets the pin only after the card has accepted it.
    if (pinSink_) pinSink_(pin);
    CARD_LOG(fn, "Closing down PKCS11 session before starting engine");
    // The session is closed before the engine starts; establishPkcs11Session opens another when
    // one is next needed.
    destroyPkcs11Session();
    if (!engine_) engine_ = std::make_unique<SmartCardEngine>();
    if (engine_->running() || engine_->start()) {
      // The pin goes in once the engine runs and before the key is requested.
      engine_->setPin(pin.reveal());
      auto key =
          engine_->getPrivateKeyRefWithLabel(privateKeyLabel_, cert_ ? cert_->rawPtr() : nullptr, &error);
      if (key) {
        privKey_ = key;
        updateState(kSmartcardReaderWithAuthenticatedCard);
        return;
      }
    }
  }
  if (!error) {
    CARD_LOG(fn, "Unexpected error getting private key access.");
  } else if (error->domain == kCkrErrorDomain && error->code == 160) {
    // The count is replaced only if the error carries an int; otherwise the one from the last
    // check stands. With 2 left the state is "correct card", with 0 it is "blocked". The
    // certificate and label survive a rejected pin, so authCard can be repeated without another
    // checkCard.
    auto it = error->userInfo.find("numberOfAttempts");
    if (it != error->userInfo.end() && it->second.type() == typeid(int))
      numOfAttemptsLeft_ = std::any_cast<int>(it->second);
    // Only a known 0 is a blocked card; -1 is "not told".
    updateState(numOfAttemptsLeft_ == 0 ? kSmartcardReaderWithBlockedCard : kSmartcardReaderWithCorrectCard);
    return;
  } else {
    CARD_LOG(fn, "Unexpected error result from getting private key access.");
  }
  updateState(kSmartcardReaderWithCorrectCard);
}

void BAISmartCard::internalUnauthCard() {
  CARD_LOG("internalUnauthCard", "Started card logging off...");
  // Only the certificate, key and label go; the engine, monitor and reader watch stay up. A new
  // checkCard is needed before the next authCard.
  releaseCertAndPrivKey();
  CARD_LOG("internalUnauthCard", "Card is in logged off state.");
  updateState(resolveReaderCardState());
}

void BAISmartCard::internalResetEverything() {
  stopUsingCard();
  stopUsingReader();
}

void BAISmartCard::releaseCertAndPrivKey() {
  // The data is released explicitly because resetting a shared pointer frees nothing while another
  // holder remains.
  if (cert_) cert_->releaseSSLData();
  if (privKey_) privKey_->releaseSSLData();
  cert_.reset();
  privKey_.reset();
  privateKeyLabel_.clear();
}

void BAISmartCard::stopUsingCard() {
  CARD_LOG("stopUsingCard", "Started card resources cleanup...");
  destroyPkcs11Session();
  // The key came from the engine, so it is released before the engine stops.
  releaseCertAndPrivKey();
  if (engine_) engine_->stop();
  engine_.reset();
  CARD_LOG("stopUsingCard", "Card resources cleanup finished");
}

void BAISmartCard::stopUsingReader() {
  CARD_LOG("stopUsingReader", "Started reader resources cleanup...");
  if (wiredCardMonitor_) {
    wiredCardMonitor_->stopMonitoring();
    wiredCardMonitor_.reset();
    // Makes reports the stopped monitor has already queued out of date.
    ++monitorGeneration_;
    cardInserted_ = false;
  }
  if (pcsc_) {
    // The stop is synchronous: the watch is joined and nothing waits for a
    // report from another thread.
    pcsc_->stop([] {});
    CARD_LOG("stopUsingReader", "Received PCSC stop notification. Stopped using reader.");
    // A null pcsc_ is what makes updateReaderState ignore reader reports still waiting in the
    // queue.
    pcsc_.reset();
    // Cleared first so that the state published next is "no reader".
    readerConnected_ = false;
    updateState(resolveReaderCardState());
  }
  CARD_LOG("stopUsingReader", "Reader resources cleanup finished");
}
