#pragma once
// Keeps the token screen's passcode fresh: a repeating one-second timer on
// the main loop that calls its target, which fetches the passcode for its
// PIN through handleCodeTimer. Main thread only; the timer stops when the
// object goes.

#include <cstdint>
#include <string>

#include "base/secure.h"
#include "platform/main_loop.h"

class RSAPasscodeTimer {
 public:
  static constexpr uint64_t kPeriodMs = 1000;

  class Target {
   public:
    virtual ~Target() = default;
    virtual void handleCodeTimer(RSAPasscodeTimer& timer) = 0;
  };

  RSAPasscodeTimer() = default;
  ~RSAPasscodeTimer() { dismissTimer(); }
  RSAPasscodeTimer(const RSAPasscodeTimer&) = delete;
  RSAPasscodeTimer& operator=(const RSAPasscodeTimer&) = delete;

  // Starts the timer (a running one is replaced); the target must outlive it
  // or dismiss it first.
  void launchCodeTimer(Target* target);
  // Fetches the current passcode: on success the formatted passcode and the
  // "RSASecsRemaining" text, on failure the placeholder and no text.
  void handleCodeTimer(const base::SecretString& pin);
  void dismissTimer();
  bool isRunning() const { return codeTimer_ != 0; }

  // The first four characters, a blank, then the rest; shorter passcodes
  // as they are.
  static std::string formatPasscode(const std::string& passcode);
  // The "RSASecsRemaining" text for a number of seconds.
  static std::string secondsRemainingText(uint32_t secs);

  std::string rsaPasscode;
  std::string rsaPasscodeSecsRemaining;

 private:
  platform::MainLoop::TimerId codeTimer_ = 0;
};
