#include "auth/token/common_forms_parser.h"

#include <strings.h>

#include <cctype>
#include <climits>

#include "auth/token/ds_util.h"
#include "auth/token/xml_support.h"

namespace {

using token_xml::children;
using token_xml::firstChild;

bool sameText(const KQText& text, const char* word) { return text && strcasecmp(text->c_str(), word) == 0; }

// elementContentWithName:parentElement:
KQText elementContentWithName(const char* name, const xmlNode* parent) {
  const xmlNode* n = firstChild(parent, name);
  if (!n) return std::nullopt;
  return token_xml::content(n);
}

std::shared_ptr<KQAuthUICredential> credentials(const xmlNode* element) {
  if (!element) return nullptr;
  auto type = elementContentWithName("Type", element);
  return KQAuthUICredential::initWithCredentialID(elementContentWithName("ID", element),
                                                  elementContentWithName("SaveID", element),
                                                  type ? DSUtil::credentailTypeEnumWithString(*type) : 0,
                                                  std::nullopt);
}

std::shared_ptr<KQAuthUILabel> uiLabel(const xmlNode* element) {
  if (!element) return nullptr;
  KQAuthUILabel::Fields highlight;
  if (const xmlNode* fields = firstChild(element, "HighlightFields")) {
    highlight.emplace();
    for (auto* id : children(fields, "CredentialID")) highlight->push_back(token_xml::content(id));
  }
  std::shared_ptr<KQAuthUILabelData> data;
  if (auto text = elementContentWithName("Text", element))
    data = KQAuthUILabelData::initLabelDataWithType(KQAuthUILabelData::kTypeUtf8Text,
                                                    std::vector<uint8_t>(text->begin(), text->end()));
  return KQAuthUILabel::initWithLabelType(KQAuthUILabel::labelTypeEnumFromString(elementContentWithName("Type", element)),
                                          data, highlight, std::nullopt);
}

std::shared_ptr<KQAuthUITextField> textInputField(const xmlNode* element) {
  return KQAuthUITextField::initWithConstraints(
      elementContentWithName("Constraint", element), elementContentWithName("InitialValue", element),
      formsBoolValue(elementContentWithName("Secret", element)),
      formsBoolValue(elementContentWithName("ReadOnly", element)));
}

// The entries of "DisplayValues"; none without one or without any
// "DisplayValue" in it. Entries lacking a text are left out.
std::optional<KQDisplayValues> displayValues(const xmlNode* element) {
  const xmlNode* list = firstChild(element, "DisplayValues");
  auto entries = children(list, "DisplayValue");
  if (entries.empty()) return std::nullopt;
  KQDisplayValues out;
  for (auto* e : entries)
    if (auto v = KQAuthUIDisplayValue::initWithDisplayString(elementContentWithName("Display", e),
                                                             elementContentWithName("Value", e)))
      out.push_back(std::move(v));
  return out;
}

std::shared_ptr<KQAuthUIRadioButton> radioInputField(const xmlNode* element) {
  return KQAuthUIRadioButton::initWithDisplayValueList(displayValues(element),
                                                       elementContentWithName("InitialSelection", element));
}

std::shared_ptr<KQAuthUIComboBox> comboInputField(const xmlNode* element) {
  return KQAuthUIComboBox::initWithDisplayValueList(displayValues(element),
                                                    elementContentWithName("InitialSelection", element));
}

// No element selects the multi-select kind; kept for the model's sake.
[[maybe_unused]] std::shared_ptr<KQAuthUIMultiComboBox> multiComboInputField(const xmlNode* element) {
  const xmlNode* list = firstChild(element, "DisplayValues");
  auto entries = children(list, "DisplayValue");
  if (entries.empty()) return nullptr;
  KQDisplayValueSelects out;
  for (auto* e : entries)
    if (auto v = KQAuthUIDisplayValueSelect::initWithDisplayString(
            elementContentWithName("Display", e), elementContentWithName("Value", e),
            formsBoolValue(elementContentWithName("Select", e))))
      out.push_back(std::move(v));
  return KQAuthUIMultiComboBox::initWithDisplayValueList(out);
}

std::shared_ptr<KQAuthUICheckBox> checkBoxInputField(const xmlNode* element) {
  return KQAuthUICheckBox::initWithSelectionState(formsBoolValue(elementContentWithName("InitialValue", element)));
}

std::shared_ptr<KQAuthUIInputField> uiInputField(const xmlNode* element) {
  if (!element) return nullptr;
  auto assistive = elementContentWithName("AssistiveText", element);
  // The first kind present in this order decides, not the document's order.
  if (const xmlNode* e = firstChild(element, "Text"))
    return KQAuthUIInputField::initWithInputFieldType(kKQInputText, textInputField(e), assistive);
  if (const xmlNode* e = firstChild(element, "RadioButton"))
    return KQAuthUIInputField::initWithInputFieldType(kKQInputRadioButton, radioInputField(e), assistive);
  if (const xmlNode* e = firstChild(element, "ComboBox"))
    return KQAuthUIInputField::initWithInputFieldType(kKQInputComboBox, comboInputField(e), assistive);
  if (auto label = elementContentWithName("Button", element))
    return KQAuthUIInputField::initWithInputFieldType(kKQInputButton, KQAuthUIButton::initWithButtonLabel(label),
                                                      assistive);
  if (const xmlNode* e = firstChild(element, "CheckBox"))
    return KQAuthUIInputField::initWithInputFieldType(kKQInputCheckBox, checkBoxInputField(e), assistive);
  return KQAuthUIInputField::initWithInputFieldType(kKQInputNone, nullptr, assistive);
}

std::shared_ptr<KQAuthUIRequirement> generateUIRequirementFromXMLElement(const xmlNode* element) {
  return KQAuthUIRequirement::initWithCredential(credentials(firstChild(element, "Credential")),
                                                 uiLabel(firstChild(element, "Label")),
                                                 uiInputField(firstChild(element, "Input")), std::nullopt);
}

// Blanks, a sign, then what the caller reads.
size_t numberStart(const std::string& s, bool* negative) {
  size_t i = 0;
  while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
  *negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) *negative = s[i++] == '-';
  return i;
}

}  // namespace

bool formsBoolValue(const KQText& text) {
  if (!text) return false;
  bool negative;
  size_t i = numberStart(*text, &negative);
  while (i < text->size() && (*text)[i] == '0') ++i;
  if (i >= text->size()) return false;
  char c = (*text)[i];
  return c == 'Y' || c == 'y' || c == 'T' || c == 't' || (c >= '1' && c <= '9');
}

int32_t formsIntValue(const KQText& text) {
  if (!text) return 0;
  bool negative;
  size_t i = numberStart(*text, &negative);
  int64_t value = 0;
  for (; i < text->size() && std::isdigit(static_cast<unsigned char>((*text)[i])); ++i) {
    value = value * 10 + ((*text)[i] - '0');
    if (value > int64_t(INT_MAX) + 1) value = int64_t(INT_MAX) + 1;
  }
  if (negative) value = -value;
  if (value > INT_MAX) value = INT_MAX;
  return int32_t(value);
}

std::shared_ptr<const CommonFormsParser> CommonFormsParser::initWithXMLData(const std::vector<uint8_t>& data,
                                                                            std::optional<base::Error>* parseError) {
  auto doc = token_xml::parse(data, parseError);
  if (!doc) return nullptr;
  auto p = std::make_shared<CommonFormsParser>();
  const xmlNode* root = xmlDocGetRootElement(doc.get());
  p->status_ = elementContentWithName("Status", root);
  p->result_ = elementContentWithName("Result", root);
  p->stateContext_ = elementContentWithName("StateContext", root);
  p->logMessage_ = elementContentWithName("LogMessage", root);
  const xmlNode* auth = firstChild(root, "AuthenticationRequirements");
  if (!auth) return p;
  p->postBackURL_ = elementContentWithName("PostBack", auth);
  p->cancelPostBackURL_ = elementContentWithName("CancelPostBack", auth);
  p->cancelButtonText_ = elementContentWithName("CancelButtonText", auth);
  const xmlNode* reqs = firstChild(auth, "Requirements");
  if (!reqs) return p;
  // A negative time-out would read as a huge unsigned one: none instead.
  int32_t timeout = formsIntValue(elementContentWithName("Timeout", reqs));
  KQRequirementList list;
  for (auto* r : children(reqs, "Requirement"))
    if (auto requirement = generateUIRequirementFromXMLElement(r)) list.push_back(std::move(requirement));
  p->requirements_ = KQAuthUIRequirements::initWithRequirementList(list, p->cancelButtonText_,
                                                                   timeout < 0 ? 0u : uint32_t(timeout));
  return p;
}

std::shared_ptr<KQAuthUIRequirement> CommonFormsParser::generateUIRequirementFromXMLString(const std::string& text) {
  auto doc = token_xml::parse(text, nullptr);
  if (!doc) return nullptr;
  return generateUIRequirementFromXMLElement(xmlDocGetRootElement(doc.get()));
}

bool CommonFormsParser::isCredElementPresentInRequirements(const KQRequirementList& requirements,
                                                           const std::string& id) {
  for (auto& r : requirements) {
    auto c = r ? r->credential() : nullptr;
    if (c && sameText(c->credentialID(), id.c_str())) return true;
  }
  return false;
}

bool CommonFormsParser::hasCredential(const char* id) const {
  return requirements_ && isCredElementPresentInRequirements(requirements_->authenticationRequirements(), id);
}

bool CommonFormsParser::isSuccessStatus() const { return sameText(status_, "success"); }
bool CommonFormsParser::isSuccessResult() const { return sameText(result_, "success"); }
bool CommonFormsParser::isMoreInfoResult() const { return sameText(result_, "more-info"); }
bool CommonFormsParser::isFailedResult() const { return sameText(result_, "fail"); }
bool CommonFormsParser::isCancelledResult() const { return sameText(result_, "cancelled"); }
bool CommonFormsParser::isUpdateCredentialResult() const { return sameText(result_, "update-credentials"); }
bool CommonFormsParser::isLoginForm() const {
  return hasCredential("username") && hasCredential("password") && hasCredential("loginBtn");
}
bool CommonFormsParser::isFailureMessageForm() const { return hasCredential("failureMessageConfirmBtn"); }
