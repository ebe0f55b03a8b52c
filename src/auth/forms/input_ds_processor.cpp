#include "auth/forms/input_ds_processor.h"

#include <algorithm>

namespace {

using Requirement = KQAuthUIRequirement;

bool isHeaderLikeLabel(int32_t type) {
  return type == kKQLabelHeading || type == kKQLabelInformation || type == kKQLabelError ||
         type == kKQLabelConfirmation;
}

int32_t inputKind(const Requirement& r) {
  auto in = r.inputField();
  return in ? in->inputFieldType() : kKQInputNone;
}

// What a requirement yields by its label type and input kind.
struct Plan {
  bool label = false;
  bool input = false;
};

Plan planFor(const Requirement& r) {
  auto label = r.label();
  auto in = r.inputField();
  int32_t type = label ? label->labelType() : kKQLabelNone;
  int32_t kind = inputKind(r);
  bool fieldKind = in && (kind == kKQInputText || kind == kKQInputComboBox || kind == kKQInputButton);
  if (type == kKQLabelNone) return {false, fieldKind};
  if (type == kKQLabelPlain) {
    if (!in) return {true, false};
    return fieldKind ? Plan{true, true} : Plan{};
  }
  if (isHeaderLikeLabel(type)) return {true, false};
  return {};  // warning, image
}

class Builder {
 public:
  Builder(const std::vector<std::string>& highlights, std::shared_ptr<const KQAuthUIError>* error)
      : highlights_(highlights), error_(error) {}

  // None when the label gives no element; the reason may be an error.
  std::shared_ptr<KQAuthUILabelElement> label(const Requirement& r) {
    auto label = r.label();
    auto data = label->data();
    bool plain = label->labelType() == kKQLabelPlain;
    bool text = data && !data->content().empty() && data->type() == KQAuthUILabelData::kTypeUtf8Text;
    if (!text) {
      if (plain && data) fail(2, "Label with binary data are not supported");
      return nullptr;
    }
    auto e = std::make_shared<KQAuthUILabelElement>();
    identify(*e, r);
    e->labelType = label->labelType();
    e->labelImage = label->labelImage();
    e->labelText.assign(data->content().begin(), data->content().end());
    e->highlighted = plain && std::find(highlights_.begin(), highlights_.end(), e->credentialID) != highlights_.end();
    return e;
  }

  std::shared_ptr<KQAuthUIInputElement> input(const Requirement& r) {
    auto in = r.inputField();
    std::string assistive = in->assistiveText().value_or("");
    switch (in->inputFieldType()) {
      case kKQInputText: {
        auto tf = in->as<KQAuthUITextField>();
        if (!tf) return fail(1, "Invalid or incomplete Text field");
        auto e = std::make_shared<KQAuthUITextFieldElement>();
        identify(*e, r);
        e->assistiveText = assistive;
        e->initialString = tf->initialValue().value_or("");
        e->constraintString = tf->constraints().value_or("");
        e->readOnly = tf->readonly();
        e->password = tf->secret();
        return e;
      }
      case kKQInputComboBox: {
        auto cb = in->as<KQAuthUIComboBox>();
        if (!cb) return fail(1, "Invalid or incomplete Combobox field");
        auto e = std::make_shared<KQAuthUIComboBoxElement>();
        identify(*e, r);
        e->assistiveText = assistive;
        e->displayValueList = cb->displayValues();
        e->initialValue = cb->initialSelection();
        return e;
      }
      case kKQInputButton: {
        auto b = in->as<KQAuthUIButton>();
        if (!b) return fail(1, "Invalid or incomplete Button field");
        auto e = std::make_shared<KQAuthUIButtonElement>();
        identify(*e, r);
        e->assistiveText = assistive;
        e->labelString = b->label();
        return e;
      }
      default:
        return nullptr;
    }
  }

 private:
  static void identify(KQAuthUIElement& e, const Requirement& r) {
    e.credentialID = r.credential()->credentialID().value_or("");
    e.credentialType = r.credential()->credentialType();
  }
  std::nullptr_t fail(int32_t code, const std::string& text) {
    if (error_) *error_ = KQAuthUIInputDSProcessor::getUIErrorOfType(code, text);
    return nullptr;
  }
  const std::vector<std::string>& highlights_;
  std::shared_ptr<const KQAuthUIError>* error_;
};

}  // namespace

std::shared_ptr<const KQAuthUIError> KQAuthUIInputDSProcessor::getUIErrorOfType(int32_t code,
                                                                                const std::string& description) {
  return KQAuthUIError::initWithErrorType(code, description);
}

std::vector<std::string> KQAuthUIInputDSProcessor::getHighLightFieldListFromRequirements(
    const KQRequirementList& requirements) {
  std::vector<std::string> list;
  for (const auto& r : requirements)
    if (auto label = r->label(); label && label->highlightFields())
      list.insert(list.end(), label->highlightFields()->begin(), label->highlightFields()->end());
  return list;
}

bool KQAuthUIInputDSProcessor::isAnAlertView(const KQRequirementList& requirements) {
  bool alert = false;
  int plainLabels = 0;
  for (const auto& r : requirements) {
    bool hasLabel = r->label() != nullptr, hasInput = r->inputField() != nullptr;
    if (hasLabel && hasInput) return false;
    if (hasInput) {
      if (r->inputField()->inputFieldType() != kKQInputButton) return false;
      alert = plainLabels == 1;
    } else if (hasLabel && r->label()->labelType() == kKQLabelPlain) {
      ++plainLabels;
    }
  }
  return alert;
}

KQAuthUIElementGroups KQAuthUIInputDSProcessor::generateViewElementsFromInputDS(
    const KQRequirementList& requirements, std::shared_ptr<const KQAuthUIError>* error) {
  if (error) error->reset();
  std::vector<std::string> highlights = getHighLightFieldListFromRequirements(requirements);
  Builder build(highlights, error);
  bool alert = isAnAlertView(requirements);
  KQAuthUIElementGroups groups;
  auto& custom = groups.custom->customViewElements;
  auto& nonCustom = groups.nonCustom->nonCustomViewElements;

  for (const auto& r : requirements) {
    Plan plan = planFor(*r);
    std::shared_ptr<KQAuthUILabelElement> label = plan.label ? build.label(*r) : nullptr;
    // A label that gives no element leaves its input as if there were none.
    if (plan.label && !label) {
      auto in = r->inputField();
      int32_t kind = inputKind(*r);
      plan.input = in && (kind == kKQInputText || kind == kKQInputComboBox || kind == kKQInputButton);
    }
    std::shared_ptr<KQAuthUIInputElement> input = plan.input ? build.input(*r) : nullptr;

    if (alert) {
      if (label) nonCustom.push_back(label);
      else if (input) nonCustom.push_back(input);
      continue;
    }
    if (input && input->uiElementType == kKQElementButton) {
      nonCustom.push_back(input);
    } else if (input) {
      if (label) {
        auto combined = std::make_shared<KQAuthUICombinedFieldElement>();
        combined->labelFieldElement = label;
        combined->inputFieldElement = input;
        custom.push_back(combined);
      } else {
        custom.push_back(input);
      }
    } else if (label) {
      bool barLabel = label->labelType == kKQLabelError || label->labelType == kKQLabelConfirmation;
      (barLabel ? nonCustom : custom).push_back(label);
    }
  }
  return groups;
}
