/*
 * Repeats a main-loop tick into a target, which answers by calling back with its PIN, and keeps
 * the resulting passcode and seconds texts in two public fields.
 */
#include "auth/softtoken/rsa_passcode_timer.h"

#include "auth/softtoken/rsa_soft_token_helper.h"
#include "platform/localized_strings.h"

void RSAPasscodeTimer::launchCodeTimer(Target* target) {
  dismissTimer();
  // The callback holds raw pointers to both objects, so it must be cancelled before either goes.
  codeTimer_ = platform::MainLoop::main().addTimer(
      kPeriodMs, [this, target] { target->handleCodeTimer(*this); }, kPeriodMs);
}

void RSAPasscodeTimer::handleCodeTimer(const base::SecretString& pin) {
  base::SecretString passcode(std::string("--------"));
  uint32_t secs = 0;
  if (RSASoftTokenHelper::getRSAPasscode(pin, passcode, secs)) {
    rsaPasscode = formatPasscode(passcode.reveal());
    rsaPasscodeSecsRemaining = secondsRemainingText(secs);
  } else {
    rsaPasscode = RSASoftTokenHelper::kPasscodePlaceholder;
    rsaPasscodeSecsRemaining.clear();
  }
}

void RSAPasscodeTimer::dismissTimer() {
  if (codeTimer_ == 0) return;
  platform::MainLoop::main().cancelTimer(codeTimer_);
  codeTimer_ = 0;
}

std::string RSAPasscodeTimer::formatPasscode(const std::string& passcode) {
  if (passcode.size() <= 4) return passcode;
  // For example, 12345678 becomes 1234 5678, while 1234 has already been returned unchanged.
  return passcode.substr(0, 4) + " " + passcode.substr(4);
}

std::string RSAPasscodeTimer::secondsRemainingText(uint32_t secs) {
  return fillPlaceholder(platform::localizedString("RSASecsRemaining"), std::to_string(secs));
}
