#pragma once
// The new-PIN form: the request dialog asking for the new PIN and the same
// PIN again (rows "NewPIN" and "VerPIN"). OK is accepted only when every row
// is filled in and the two PINs are equal; nothing is asked of the PIN's
// length or characters.

#include <memory>
#include <optional>
#include <string>

#include "auth/dialogs/request_view_controller.h"

class NewPinViewController : public RequestViewController {
 public:
  static constexpr const char* kNewPinField = "NewPIN";
  static constexpr const char* kVerifyPinField = "VerPIN";

  // Presented and not yet answered; the caller waits with display().
  static std::shared_ptr<NewPinViewController> requestNewPinWithTitle(const std::string& title,
                                                                      const std::string& message, Fields fields,
                                                                      const std::string& cancelButtonTitle,
                                                                      const std::string& okButtonTitle);

  bool okButtonWithValidInput() override;
  // The two PINs are equal, character for character.
  bool matchPin();
  // The text in the field of the last row with that name; none without one.
  std::optional<std::string> getTextFieldValue(const std::string& name);
};
