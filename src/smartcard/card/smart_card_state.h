#pragma once
// A snapshot of reader, card and log-on status; never changed after it is
// made. It holds the certificate and key holders, which keep their own
// OpenSSL references.

#include <cstdint>
#include <memory>

#include "smartcard/card/x509_wrapper.h"

enum : int32_t {
  kSmartcardReaderUnknownState = 0,
  kSmartcardReaderPresent = 1,
  kSmartcardReaderWithoutCard = 2,
  kSmartcardReaderWithBadCard = 3,
  kSmartcardReaderWithValidCard = 4,
  kSmartcardReaderWithCorrectCard = 10,
  kSmartcardReaderWithIncorrectCard = 11,
  kSmartcardReaderWithAuthenticatedCard = 12,
  kSmartcardReaderWithBlockedCard = 13,
};

class SmartCardState {
 public:
  explicit SmartCardState(int32_t state) : state_(state) {}
  SmartCardState(int32_t state, std::shared_ptr<X509Wrapper> certificate, std::shared_ptr<PrivKeyWrapper> privateKey,
                 int32_t pinPromptsLeft)
      : state_(state), certificate_(std::move(certificate)), privateKey_(std::move(privateKey)),
        numberOfPinPromptsLeft_(pinPromptsLeft) {}
  // Copies share the certificate and key holders.
  SmartCardState(const SmartCardState&) = default;
  SmartCardState& operator=(const SmartCardState&) = default;

  int32_t state() const { return state_; }
  const std::shared_ptr<X509Wrapper>& certificate() const { return certificate_; }
  const std::shared_ptr<PrivKeyWrapper>& privateKey() const { return privateKey_; }
  int32_t numberOfPinPromptsLeft() const { return numberOfPinPromptsLeft_; }
  // The state's name only, or "<Illegal value>".
  const char* description() const;

 private:
  int32_t state_;
  std::shared_ptr<X509Wrapper> certificate_;
  std::shared_ptr<PrivKeyWrapper> privateKey_;
  int32_t numberOfPinPromptsLeft_ = -1;
};
