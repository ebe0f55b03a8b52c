#pragma once
// The model of a server's login-form description: requirements, each a
// credential with an optional label and input, and the user's answers.
// Objects are built once and shared; a parsed tree is held through pointers
// to const. The two settable fields (a label's image, a text field's
// initial value) are set only through non-const access, which only the
// owner of a tree it built itself has. A constructor answers none where the
// object is refused.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/secure.h"
#include "platform/image.h"
#include "platform/url_loading.h"

using KQText = std::optional<std::string>;
using KQData = std::optional<std::vector<uint8_t>>;

enum KQAuthUILabelType : int32_t {
  kKQLabelNone = 0,
  kKQLabelPlain = 1,
  kKQLabelHeading = 2,
  kKQLabelInformation = 3,
  kKQLabelWarning = 4,
  kKQLabelError = 5,
  kKQLabelConfirmation = 6,
  kKQLabelImage = 7,
};

enum KQAuthUIInputFieldType : int32_t {
  kKQInputNone = 0,
  kKQInputText = 1,
  kKQInputRadioButton = 2,
  kKQInputComboBox = 3,
  kKQInputMultiComboBox = 4,
  kKQInputButton = 5,
  kKQInputCheckBox = 6,
};

class KQAuthUICredential {
 public:
  static std::shared_ptr<KQAuthUICredential> initWithCredentialID(const KQText& credentialID, const KQText& saveID,
                                                                  int32_t credentialType, const KQData& extraData);
  const KQText& credentialID() const { return credentialID_; }
  const KQText& saveID() const { return saveID_; }
  int32_t credentialType() const { return credentialType_; }
  const KQData& other() const { return other_; }

 private:
  KQText credentialID_, saveID_;
  int32_t credentialType_ = 0;
  KQData other_;
};

class KQAuthUILabelData {
 public:
  static constexpr int32_t kTypeUtf8Text = 1;
  static std::shared_ptr<KQAuthUILabelData> initLabelDataWithType(int32_t type, std::vector<uint8_t> content);
  int32_t type() const { return type_; }
  const std::vector<uint8_t>& content() const { return content_; }

 private:
  int32_t type_ = kTypeUtf8Text;
  std::vector<uint8_t> content_;
};

class KQAuthUILabel {
 public:
  using Fields = std::optional<std::vector<std::string>>;
  // None for a label type outside 0 to 7.
  static std::shared_ptr<KQAuthUILabel> initWithLabelType(int32_t labelType,
                                                          std::shared_ptr<const KQAuthUILabelData> labelData,
                                                          const Fields& highlightedFields, const KQData& extraData);
  // Exact names ("heading"); unknown ones give 0.
  static int32_t labelTypeEnumFromString(const KQText& name);

  const Fields& highlightFields() const { return highlightFields_; }
  const std::shared_ptr<const KQAuthUILabelData>& data() const { return data_; }
  int32_t labelType() const { return labelType_; }
  const std::shared_ptr<const platform::Image>& labelImage() const { return labelImage_; }
  void setLabelImage(std::shared_ptr<const platform::Image> image) { labelImage_ = std::move(image); }
  const KQData& other() const { return other_; }

 private:
  Fields highlightFields_;
  std::shared_ptr<const KQAuthUILabelData> data_;
  int32_t labelType_ = 0;
  std::shared_ptr<const platform::Image> labelImage_;
  KQData other_;
};

// The marker every kind of input conforms to.
class KQAuthUIInputFieldProtocol {
 public:
  virtual ~KQAuthUIInputFieldProtocol() = default;
};

class KQAuthUITextField : public KQAuthUIInputFieldProtocol {
 public:
  static std::shared_ptr<KQAuthUITextField> initWithConstraints(const KQText& constraints, const KQText& initialValue,
                                                                bool isSecretField, bool isReadonlyField);
  bool secret() const { return secret_; }
  bool readonly() const { return readonly_; }
  const KQText& initialValue() const { return initialValue_; }
  void setInitialValue(const KQText& value) { initialValue_ = value; }
  const KQText& constraints() const { return constraints_; }

 private:
  bool secret_ = false, readonly_ = false;
  KQText initialValue_, constraints_;
};

class KQAuthUIDisplayValue {
 public:
  virtual ~KQAuthUIDisplayValue() = default;
  // None when either text is missing.
  static std::shared_ptr<KQAuthUIDisplayValue> initWithDisplayString(const KQText& display, const KQText& value);
  const std::string& display() const { return display_; }
  const std::string& value() const { return value_; }

 protected:
  std::string display_, value_;
};

class KQAuthUIDisplayValueSelect : public KQAuthUIDisplayValue {
 public:
  static std::shared_ptr<KQAuthUIDisplayValueSelect> initWithDisplayString(const KQText& display, const KQText& value,
                                                                           bool isSelected);
  bool selected() const { return selected_; }

 private:
  bool selected_ = false;
};

using KQDisplayValues = std::vector<std::shared_ptr<const KQAuthUIDisplayValue>>;
using KQDisplayValueSelects = std::vector<std::shared_ptr<const KQAuthUIDisplayValueSelect>>;

class KQAuthUIRadioButton : public KQAuthUIInputFieldProtocol {
 public:
  // None without a list.
  static std::shared_ptr<KQAuthUIRadioButton> initWithDisplayValueList(const std::optional<KQDisplayValues>& list,
                                                                       const KQText& initialSelection);
  const KQText& initialSelection() const { return initialSelection_; }
  const KQDisplayValues& displayValueList() const { return list_; }

 private:
  KQText initialSelection_;
  KQDisplayValues list_;
};

class KQAuthUIComboBox : public KQAuthUIInputFieldProtocol {
 public:
  static std::shared_ptr<KQAuthUIComboBox> initWithDisplayValueList(const std::optional<KQDisplayValues>& list,
                                                                    const KQText& initialSelection);
  const KQText& initialSelection() const { return initialSelection_; }
  const KQDisplayValues& displayValues() const { return list_; }

 private:
  KQText initialSelection_;
  KQDisplayValues list_;
};

class KQAuthUIMultiComboBox : public KQAuthUIInputFieldProtocol {
 public:
  static std::shared_ptr<KQAuthUIMultiComboBox> initWithDisplayValueList(
      const std::optional<KQDisplayValueSelects>& list);
  const KQDisplayValueSelects& displayValueList() const { return list_; }

 private:
  KQDisplayValueSelects list_;
};

class KQAuthUIButton : public KQAuthUIInputFieldProtocol {
 public:
  // None without a label.
  static std::shared_ptr<KQAuthUIButton> initWithButtonLabel(const KQText& label);
  const std::string& label() const { return label_; }

 private:
  std::string label_;
};

class KQAuthUICheckBox : public KQAuthUIInputFieldProtocol {
 public:
  static std::shared_ptr<KQAuthUICheckBox> initWithSelectionState(bool initialValue);
  bool initialValue() const { return initialValue_; }

 private:
  bool initialValue_ = false;
};

class KQAuthUIInputField {
 public:
  static std::shared_ptr<KQAuthUIInputField> initWithInputFieldType(
      int32_t inputFieldType, std::shared_ptr<KQAuthUIInputFieldProtocol> inputField, const KQText& assistiveText);
  const KQText& assistiveText() const { return assistiveText_; }
  int32_t inputFieldType() const { return inputFieldType_; }
  // The kind object, none for type 0 or a refused kind.
  std::shared_ptr<const KQAuthUIInputFieldProtocol> inputField() const { return inputField_; }
  const std::shared_ptr<KQAuthUIInputFieldProtocol>& inputField() { return inputField_; }
  // The kind object as one kind, none when it is another.
  template <typename T>
  std::shared_ptr<const T> as() const {
    return std::dynamic_pointer_cast<const T>(inputField_);
  }
  template <typename T>
  std::shared_ptr<T> as() {
    return std::dynamic_pointer_cast<T>(inputField_);
  }

 private:
  KQText assistiveText_;
  int32_t inputFieldType_ = 0;
  std::shared_ptr<KQAuthUIInputFieldProtocol> inputField_;
};

class KQAuthUIRequirement {
 public:
  // None without a credential.
  static std::shared_ptr<KQAuthUIRequirement> initWithCredential(std::shared_ptr<KQAuthUICredential> credential,
                                                                 std::shared_ptr<KQAuthUILabel> label,
                                                                 std::shared_ptr<KQAuthUIInputField> input,
                                                                 const KQData& extraData);
  std::shared_ptr<const KQAuthUICredential> credential() const { return credential_; }
  std::shared_ptr<const KQAuthUILabel> label() const { return label_; }
  const std::shared_ptr<KQAuthUILabel>& label() { return label_; }
  std::shared_ptr<const KQAuthUIInputField> inputField() const { return input_; }
  const std::shared_ptr<KQAuthUIInputField>& inputField() { return input_; }
  const KQData& other() const { return other_; }

 private:
  std::shared_ptr<KQAuthUICredential> credential_;
  std::shared_ptr<KQAuthUILabel> label_;
  std::shared_ptr<KQAuthUIInputField> input_;
  KQData other_;
};

using KQRequirementList = std::vector<std::shared_ptr<const KQAuthUIRequirement>>;

class KQAuthUIRequirements {
 public:
  // None without a list; an empty list is allowed.
  static std::shared_ptr<KQAuthUIRequirements> initWithRequirementList(const std::optional<KQRequirementList>& list,
                                                                       const KQText& cancelButtonLabel,
                                                                       uint32_t timeout);
  const KQRequirementList& authenticationRequirements() const { return list_; }
  const KQText& cancelButtonText() const { return cancelButtonText_; }
  uint32_t timeoutInSeconds() const { return timeoutInSeconds_; }

 private:
  KQRequirementList list_;
  KQText cancelButtonText_;
  uint32_t timeoutInSeconds_ = 0;
};

// One answer: what the user gave (a password too, so it wipes itself) and
// the credential type of the requirement answered.
class KQAuthUIUserInput {
 public:
  static std::shared_ptr<KQAuthUIUserInput> initWithUserInput(base::SecretString userInput, int32_t credentialType);
  const base::SecretString& userInput() const { return userInput_; }
  int32_t credentialType() const { return credentialType_; }

 private:
  base::SecretString userInput_;
  int32_t credentialType_ = 0;
};

using KQAnswerMap = std::map<std::string, std::shared_ptr<const KQAuthUIUserInput>>;

class KQAuthUIAuthenticationData {
 public:
  static std::shared_ptr<KQAuthUIAuthenticationData> initWithAuthData(KQAnswerMap data);
  const KQAnswerMap& authenticationData() const { return data_; }
  // The legacy-gateway bridge's answer: the gateway logon's last response
  // (its "urlResponse" entry); none from a form.
  const std::shared_ptr<const platform::UrlResponse>& urlResponse() const { return urlResponse_; }
  void setUrlResponse(std::shared_ptr<const platform::UrlResponse> response) { urlResponse_ = std::move(response); }

 private:
  KQAnswerMap data_;
  std::shared_ptr<const platform::UrlResponse> urlResponse_;
};

class KQAuthUIError {
 public:
  static std::shared_ptr<KQAuthUIError> initWithErrorType(int32_t errorCode, const std::string& errorDescription);
  int32_t errorCode() const { return errorCode_; }
  const std::string& errorLog() const { return errorLog_; }

 private:
  int32_t errorCode_ = 0;
  std::string errorLog_;
};
