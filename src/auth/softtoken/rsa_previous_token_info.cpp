/*
 * Keeps one passcode and its time behind a mutex and answers whether a given passcode repeats it
 * too soon.
 */
#include "auth/softtoken/rsa_previous_token_info.h"

#include <openssl/crypto.h>

#include "platform/clock.h"

RSAPreviousTokenInfo& RSAPreviousTokenInfo::sharedInstance() {
  static RSAPreviousTokenInfo* shared = new RSAPreviousTokenInfo();  // lives for the process
  return *shared;
}

void RSAPreviousTokenInfo::updateRSATokenInfo(const std::optional<base::SecretString>& passcode) {
  std::lock_guard lk(mu_);
  passcode_ = passcode;
  if (passcode)
    timeStamp_ = platform::clock().monotonicNs();
  else
    timeStamp_.reset();
}

bool RSAPreviousTokenInfo::isPasscodePreviouslyUsed(const base::SecretString& passcode) const {
  std::lock_guard lk(mu_);
  if (!passcode_ || !timeStamp_) return false;
  const std::string& kept = passcode_->reveal();
  const std::string& given = passcode.reveal();
  // CRYPTO_memcmp reads one length from both buffers, so unequal sizes are refused first.
  if (kept.size() != given.size() || CRYPTO_memcmp(kept.data(), given.data(), kept.size()) != 0) return false;
  uint64_t now = platform::clock().monotonicNs();
  // The first test keeps the unsigned subtraction from wrapping; the window is 60,000 × 1,000,000
  // = 60 billion nanoseconds, and an age of exactly that counts as unused.
  return now >= *timeStamp_ && now - *timeStamp_ < kReuseWindowMs * 1'000'000;
}

std::optional<base::SecretString> RSAPreviousTokenInfo::passcode() const {
  std::lock_guard lk(mu_);
  return passcode_;
}

std::optional<uint64_t> RSAPreviousTokenInfo::timeStamp() const {
  std::lock_guard lk(mu_);
  return timeStamp_;
}
