#pragma once
// The last passcode a logon sent and when, so that the same passcode is not
// sent twice within a minute (the server would refuse it). Kept in memory
// only; one shared instance. Callable from any thread.

#include <cstdint>
#include <mutex>
#include <optional>

#include "base/secure.h"

class RSAPreviousTokenInfo {
 public:
  static constexpr uint64_t kReuseWindowMs = 60'000;

  static RSAPreviousTokenInfo& sharedInstance();
  RSAPreviousTokenInfo(const RSAPreviousTokenInfo&) = delete;
  RSAPreviousTokenInfo& operator=(const RSAPreviousTokenInfo&) = delete;

  // Remembers the passcode and the time now; none forgets both.
  void updateRSATokenInfo(const std::optional<base::SecretString>& passcode);
  // Yes only for the remembered passcode, character for character, less
  // than 60 seconds after it was remembered.
  bool isPasscodePreviouslyUsed(const base::SecretString& passcode) const;
  std::optional<base::SecretString> passcode() const;
  // Monotonic nanoseconds of platform::clock() when it was remembered.
  std::optional<uint64_t> timeStamp() const;

 private:
  RSAPreviousTokenInfo() = default;
  mutable std::mutex mu_;
  std::optional<base::SecretString> passcode_;
  std::optional<uint64_t> timeStamp_;
};
