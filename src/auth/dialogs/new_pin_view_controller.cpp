#include "auth/dialogs/new_pin_view_controller.h"

#include "base/secure.h"

std::shared_ptr<NewPinViewController> NewPinViewController::requestNewPinWithTitle(
    const std::string& title, const std::string& message, Fields fields, const std::string& cancelButtonTitle,
    const std::string& okButtonTitle) {
  auto vc = std::make_shared<NewPinViewController>();
  present(vc, title, message, std::move(fields), cancelButtonTitle, okButtonTitle, {}, nullptr);
  return vc;
}

std::optional<std::string> NewPinViewController::getTextFieldValue(const std::string& name) {
  std::optional<std::string> value;
  for (size_t i = 0; i < fields().size(); ++i) {
    if (fields()[i]->name != name) continue;
    auto* tf = textFieldAt(i);
    value = tf ? tf->text() : fields()[i]->text;
  }
  return value;
}

bool NewPinViewController::matchPin() {
  auto pin = getTextFieldValue(kNewPinField), again = getTextFieldValue(kVerifyPinField);
  bool same = pin && again && *pin == *again;
  if (pin) base::secureWipe(*pin);
  if (again) base::secureWipe(*again);
  return same;
}

bool NewPinViewController::okButtonWithValidInput() {
  if (!requireAllRowsFilled()) return false;
  if (!matchPin()) {
    showInputAlert("NextTokenPINsNotMatch");
    return false;
  }
  acceptInput();
  return true;
}
