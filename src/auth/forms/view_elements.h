#pragma once
// What the renderer makes of a login form's requirements: view elements
// (labels, text fields, combo boxes, buttons, and a label joined to its
// field), the two groups they are sorted into, and the data the page and
// the alert keep for choice lists and buttons.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "auth/token/login_form_model.h"
#include "platform/image.h"

enum KQAuthUIElementType : int32_t {
  kKQElementLabel = 0,
  kKQElementTextField = 1,
  kKQElementComboBox = 2,
  kKQElementButton = 3,
  kKQElementCombinedField = 4,
};

class KQAuthUIElement {
 public:
  explicit KQAuthUIElement(int32_t type) : uiElementType(type) {}
  virtual ~KQAuthUIElement() = default;
  int32_t uiElementType;
  int32_t credentialType = 0;
  std::string credentialID;
};

class KQAuthUILabelElement : public KQAuthUIElement {
 public:
  KQAuthUILabelElement() : KQAuthUIElement(kKQElementLabel) {}
  int32_t labelType = kKQLabelNone;
  std::string labelText;
  std::shared_ptr<const platform::Image> labelImage;
  bool highlighted = false;
  bool isHighLighted() const { return highlighted; }
};

class KQAuthUIInputElement : public KQAuthUIElement {
 public:
  using KQAuthUIElement::KQAuthUIElement;
  std::string assistiveText;
};

class KQAuthUITextFieldElement : public KQAuthUIInputElement {
 public:
  KQAuthUITextFieldElement() : KQAuthUIInputElement(kKQElementTextField) {}
  bool password = false;
  bool readOnly = false;
  std::string initialString;
  std::string constraintString;
  bool isAPasswordField() const { return password; }
  bool isAReadOnlyField() const { return readOnly; }
};

class KQAuthUIComboBoxElement : public KQAuthUIInputElement {
 public:
  KQAuthUIComboBoxElement() : KQAuthUIInputElement(kKQElementComboBox) {}
  KQDisplayValues displayValueList;
  KQText initialValue;
};

class KQAuthUIButtonElement : public KQAuthUIInputElement {
 public:
  KQAuthUIButtonElement() : KQAuthUIInputElement(kKQElementButton) {}
  std::string labelString;
};

// A label and the field it stands beside; no credential of its own.
class KQAuthUICombinedFieldElement : public KQAuthUIElement {
 public:
  KQAuthUICombinedFieldElement() : KQAuthUIElement(kKQElementCombinedField) {}
  std::shared_ptr<KQAuthUILabelElement> labelFieldElement;
  std::shared_ptr<KQAuthUIInputElement> inputFieldElement;
};

using KQElementList = std::vector<std::shared_ptr<KQAuthUIElement>>;

class KQAuthUICustomViewElements {
 public:
  KQElementList customViewElements;
};

class KQAuthUINonCustomViewElements {
 public:
  KQElementList nonCustomViewElements;
};

// The processor's answer: the custom group first, then the non-custom one.
struct KQAuthUIElementGroups {
  std::shared_ptr<KQAuthUICustomViewElements> custom = std::make_shared<KQAuthUICustomViewElements>();
  std::shared_ptr<KQAuthUINonCustomViewElements> nonCustom = std::make_shared<KQAuthUINonCustomViewElements>();
};

// One choice list of the page, shown in its own table section.
class KQAuthUIComboBoxData {
 public:
  uint32_t indexNumber = 0;
  std::string credentialID;
  int32_t credentialType = 0;
  KQDisplayValues displayValues;
  // None until an entry is chosen when the form preselects none.
  KQText selectedValue;
};

class UIButtonData {
 public:
  std::string buttonTitle;
  std::string credentialID;
  int32_t credentialType = 0;
};

// An answer map of one entry.
KQAnswerMap singleAnswer(const std::string& credentialID, const std::string& value, int32_t credentialType);
