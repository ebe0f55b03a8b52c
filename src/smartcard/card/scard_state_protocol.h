#pragma once
// How the card UI drives the card hardware logic, and the list of listeners
// the logic publishes its states to. Every operation of the protocol is
// asynchronous; its answers are the states published afterwards.

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "base/error.h"
#include "base/secure.h"
#include "smartcard/card/smart_card_state.h"
#include "smartcard/card/smartcard_pkcs11.h"

class SmartCardObserver {
 public:
  using Block = std::function<void(const SmartCardState&, const std::optional<base::Error>&)>;
  // The new id (the first is 1); none for an empty block.
  std::optional<int32_t> addObserverUsingBlock(Block block);
  void removeObserver(int32_t id);
  // Calls every block outside the lock, on the calling thread.
  void reportHardwareState(const SmartCardState& state);

 private:
  std::mutex mu_;
  std::map<int32_t, Block> mutableObservers_;
  int32_t nextObserverId_ = 0;
};

class SCardStateProtocol {
 public:
  virtual ~SCardStateProtocol() = default;
  virtual void connectReaders() = 0;
  virtual void checkCard(const std::string& label,
                         const std::optional<SmartCardPkcs11::Attributes>& x509SearchAttrs) = 0;
  virtual void authCard(const base::SecretString& pin) = 0;
  virtual void unauthCard() = 0;
  virtual void resetEverything() = 0;
  virtual SmartCardState currentState() const = 0;
};
