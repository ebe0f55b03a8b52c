#include "auth/token/login_form_model.h"

#include <map>

std::shared_ptr<KQAuthUICredential> KQAuthUICredential::initWithCredentialID(const KQText& credentialID,
                                                                         const KQText& saveID,
                                                                         int32_t credentialType,
                                                                         const KQData& extraData) {
  auto c = std::make_shared<KQAuthUICredential>();
  c->credentialID_ = credentialID;
  c->saveID_ = saveID;
  c->credentialType_ = credentialType;
  c->other_ = extraData;
  return c;
}

std::shared_ptr<KQAuthUILabelData> KQAuthUILabelData::initLabelDataWithType(int32_t type,
                                                                          std::vector<uint8_t> content) {
  auto d = std::make_shared<KQAuthUILabelData>();
  d->type_ = type;
  d->content_ = std::move(content);
  return d;
}

std::shared_ptr<KQAuthUILabel> KQAuthUILabel::initWithLabelType(int32_t labelType,
                                                              std::shared_ptr<const KQAuthUILabelData> labelData,
                                                              const Fields& highlightedFields,
                                                              const KQData& extraData) {
  if (labelType < kKQLabelNone || labelType > kKQLabelImage) return nullptr;
  auto l = std::make_shared<KQAuthUILabel>();
  l->labelType_ = labelType;
  l->data_ = std::move(labelData);
  l->highlightFields_ = highlightedFields;
  l->other_ = extraData;
  return l;
}

int32_t KQAuthUILabel::labelTypeEnumFromString(const KQText& name) {
  static const std::map<std::string, int32_t> kTypes = {
      {"none", kKQLabelNone},       {"plain", kKQLabelPlain},         {"heading", kKQLabelHeading},
      {"information", kKQLabelInformation}, {"warning", kKQLabelWarning}, {"error", kKQLabelError},
      {"confirmation", kKQLabelConfirmation}, {"image", kKQLabelImage},
  };
  if (!name) return kKQLabelNone;
  auto it = kTypes.find(*name);
  return it == kTypes.end() ? kKQLabelNone : it->second;
}

std::shared_ptr<KQAuthUITextField> KQAuthUITextField::initWithConstraints(const KQText& constraints,
                                                                        const KQText& initialValue,
                                                                        bool isSecretField, bool isReadonlyField) {
  auto t = std::make_shared<KQAuthUITextField>();
  t->constraints_ = constraints;
  t->initialValue_ = initialValue;
  t->secret_ = isSecretField;
  t->readonly_ = isReadonlyField;
  return t;
}

std::shared_ptr<KQAuthUIDisplayValue> KQAuthUIDisplayValue::initWithDisplayString(const KQText& display,
                                                                                const KQText& value) {
  if (!display || !value) return nullptr;
  auto d = std::make_shared<KQAuthUIDisplayValue>();
  d->display_ = *display;
  d->value_ = *value;
  return d;
}

std::shared_ptr<KQAuthUIDisplayValueSelect> KQAuthUIDisplayValueSelect::initWithDisplayString(const KQText& display,
                                                                                            const KQText& value,
                                                                                            bool isSelected) {
  if (!display || !value) return nullptr;
  auto d = std::make_shared<KQAuthUIDisplayValueSelect>();
  d->display_ = *display;
  d->value_ = *value;
  d->selected_ = isSelected;
  return d;
}

std::shared_ptr<KQAuthUIRadioButton> KQAuthUIRadioButton::initWithDisplayValueList(
    const std::optional<KQDisplayValues>& list, const KQText& initialSelection) {
  if (!list) return nullptr;
  auto r = std::make_shared<KQAuthUIRadioButton>();
  r->list_ = *list;
  r->initialSelection_ = initialSelection;
  return r;
}

std::shared_ptr<KQAuthUIComboBox> KQAuthUIComboBox::initWithDisplayValueList(const std::optional<KQDisplayValues>& list,
                                                                           const KQText& initialSelection) {
  if (!list) return nullptr;
  auto c = std::make_shared<KQAuthUIComboBox>();
  c->list_ = *list;
  c->initialSelection_ = initialSelection;
  return c;
}

std::shared_ptr<KQAuthUIMultiComboBox> KQAuthUIMultiComboBox::initWithDisplayValueList(
    const std::optional<KQDisplayValueSelects>& list) {
  if (!list) return nullptr;
  auto c = std::make_shared<KQAuthUIMultiComboBox>();
  c->list_ = *list;
  return c;
}

std::shared_ptr<KQAuthUIButton> KQAuthUIButton::initWithButtonLabel(const KQText& label) {
  if (!label) return nullptr;
  auto b = std::make_shared<KQAuthUIButton>();
  b->label_ = *label;
  return b;
}

std::shared_ptr<KQAuthUICheckBox> KQAuthUICheckBox::initWithSelectionState(bool initialValue) {
  auto c = std::make_shared<KQAuthUICheckBox>();
  c->initialValue_ = initialValue;
  return c;
}

std::shared_ptr<KQAuthUIInputField> KQAuthUIInputField::initWithInputFieldType(
    int32_t inputFieldType, std::shared_ptr<KQAuthUIInputFieldProtocol> inputField, const KQText& assistiveText) {
  auto f = std::make_shared<KQAuthUIInputField>();
  f->inputFieldType_ = inputFieldType;
  f->inputField_ = std::move(inputField);
  f->assistiveText_ = assistiveText;
  return f;
}

std::shared_ptr<KQAuthUIRequirement> KQAuthUIRequirement::initWithCredential(
    std::shared_ptr<KQAuthUICredential> credential, std::shared_ptr<KQAuthUILabel> label,
    std::shared_ptr<KQAuthUIInputField> input, const KQData& extraData) {
  if (!credential) return nullptr;
  auto r = std::make_shared<KQAuthUIRequirement>();
  r->credential_ = std::move(credential);
  r->label_ = std::move(label);
  r->input_ = std::move(input);
  r->other_ = extraData;
  return r;
}

std::shared_ptr<KQAuthUIRequirements> KQAuthUIRequirements::initWithRequirementList(
    const std::optional<KQRequirementList>& list, const KQText& cancelButtonLabel, uint32_t timeout) {
  if (!list) return nullptr;
  auto r = std::make_shared<KQAuthUIRequirements>();
  r->list_ = *list;
  r->cancelButtonText_ = cancelButtonLabel;
  r->timeoutInSeconds_ = timeout;
  return r;
}

std::shared_ptr<KQAuthUIUserInput> KQAuthUIUserInput::initWithUserInput(base::SecretString userInput,
                                                                      int32_t credentialType) {
  auto u = std::make_shared<KQAuthUIUserInput>();
  u->userInput_ = std::move(userInput);
  u->credentialType_ = credentialType;
  return u;
}

std::shared_ptr<KQAuthUIAuthenticationData> KQAuthUIAuthenticationData::initWithAuthData(KQAnswerMap data) {
  auto d = std::make_shared<KQAuthUIAuthenticationData>();
  d->data_ = std::move(data);
  return d;
}

std::shared_ptr<KQAuthUIError> KQAuthUIError::initWithErrorType(int32_t errorCode, const std::string& errorDescription) {
  auto e = std::make_shared<KQAuthUIError>();
  e->errorCode_ = errorCode;
  e->errorLog_ = errorDescription;
  return e;
}
