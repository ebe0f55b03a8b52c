/*
 * Keeps the audio mask in an atomic, pushes it to two named channels through the shared channel
 * controller, and copies the smart-card interface's PIN for the key store. Both setters store the
 * granted mask, but only the reset also sends it and clears the requesting flag.
 */
#include "sdk/plugins/vc_security.h"

#include <cstdlib>
#include <cstring>

#include "sdk/plugins/rxp_configuration.h"
#include "sdk/plugins/vc_controller.h"
#include "smartcard/ui/smart_card_ui.h"

RXPVirtualChannelSecurityController::RXPVirtualChannelSecurityController()
    : audioAccessMask_(uint32_t(RXPConfiguration::sharedConfiguration().intForKey("AudioSecurityPermission",
                                                                                    int(kDefaultMask)))) {}

void RXPVirtualChannelSecurityController::requestAudioSecurityAccess() { audioAccessMask_ = kGrantedMask; }

void RXPVirtualChannelSecurityController::resetAudioSecurityAccess() {
  audioAccessMask_ = kGrantedMask;
  notifyAudioSecurityAccessChange();
}

void RXPVirtualChannelSecurityController::notifyAudioSecurityAccessChange() {
  // One snapshot, so both channels get the same value even if another thread changes the mask
  // between the two sends.
  uint32_t mask = audioAccessMask_;
  RXPVirtualChannelController& c = RXPVirtualChannelController::sharedController();
  for (const char* name : {"ORVCAM ", "DADAZ  "})
    c.setInformationAndChannelNamed(&mask, sizeof mask, kMaskInformationClass, name);
  requestingAudioAccess_ = false;
}

int SmartCardKeystorePasswordCb(char** out, void*) {
  std::optional<base::SecretString> pin = SmartCardUI::sharedUI().getPin();
  // *out stays untouched here, so a 0 result alone does not mean a PIN was handed over.
  if (!out || !pin || pin->reveal().empty()) return 0;
  const std::string& text = pin->reveal();  // the PIN is kept as UTF-8
  auto* copy = static_cast<char*>(std::malloc(text.size() + 1));
  if (!copy) return 1;
  std::memcpy(copy, text.data(), text.size());
  copy[text.size()] = 0;
  *out = copy;
  return 0;
}
