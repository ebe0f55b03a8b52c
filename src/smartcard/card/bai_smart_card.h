#pragma once
// The card hardware logic: follows reader attachment and card presence,
// examines the card for the log-on certificate, checks the PIN, loads the
// card key and releases all of it when the card or reader goes or the UI
// resets. Every operation and every reader and card report runs on the
// serial queue "smartcardHardwareLogic", so no report waits on a lock a
// stop holds; each change is published to the observer on that queue.

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/serial_queue.h"
#include "smartcard/card/bai_scard_pcsc.h"
#include "smartcard/card/bai_wired_card.h"
#include "smartcard/card/scard_state_protocol.h"
#include "smartcard/card/smart_card_engine.h"

class BAISmartCard final : public SCardStateProtocol {
 public:
  // Where a PIN the card accepted goes (the card UI keeps it).
  using PinSink = std::function<void(const base::SecretString&)>;

  BAISmartCard(SmartCardObserver* observer, PinSink pinSink,
               std::vector<std::string> readerPatterns = BAISCardPCSC::configuredPatterns());
  ~BAISmartCard() override;

  void connectReaders() override;
  void checkCard(const std::string& label,
                 const std::optional<SmartCardPkcs11::Attributes>& x509SearchAttrs) override;
  void authCard(const base::SecretString& pin) override;
  void unauthCard() override;
  void resetEverything() override;
  SmartCardState currentState() const override;

  // Waits until the queue has run what was queued before (tests).
  void drain() {
    hardwareQueue_.sync([] {});
  }

 private:
  void internalConnectReaders();
  void internalCheckCard(const std::string& label, const std::optional<SmartCardPkcs11::Attributes>& attrs);
  void internalAuthCard(const base::SecretString& pin);
  void internalUnauthCard();
  void internalResetEverything();
  void updateReaderState(bool connected);
  void updateCardState(bool present, uint64_t monitor);
  void readerError(uint64_t monitor);
  void startMonitor();
  void updateState(int32_t value);
  int32_t resolveReaderCardState() const;
  bool checkPin(const base::SecretString& pin, std::optional<base::Error>* error);
  bool establishPkcs11Session();
  void destroyPkcs11Session();
  void stopUsingCard();
  void releaseCertAndPrivKey();
  void stopUsingReader();
  void startReaderLayer();

  SmartCardObserver* cardObserver_;
  PinSink pinSink_;
  const std::vector<std::string> patterns_;
  std::unique_ptr<BAISCardPCSC> pcsc_;
  std::unique_ptr<SmartCardEngine> engine_;
  std::unique_ptr<SmartCardPkcs11> pkcs11_;
  std::unique_ptr<BAIWiredCard> wiredCardMonitor_;
  uint64_t monitorGeneration_ = 0;
  bool readerConnected_ = false;
  bool cardInserted_ = false;
  std::shared_ptr<X509Wrapper> cert_;
  std::string privateKeyLabel_;
  std::shared_ptr<PrivKeyWrapper> privKey_;
  int32_t numOfAttemptsLeft_ = -1;
  mutable std::mutex stateMu_;
  SmartCardState currentState_{kSmartcardReaderUnknownState};
  // Last, so it goes first: its remaining tasks still see the members.
  platform::SerialQueue hardwareQueue_{"smartcardHardwareLogic"};
};
