#pragma once
// The server's login-form description read into the model of
// login_form_model.h. The root may have any name; only direct children are
// read, by element name, the first of a name where one is expected. Missing
// elements leave texts absent, numbers 0 and flags false; nothing but a
// document that is not XML fails.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "auth/token/login_form_model.h"
#include "base/error.h"

class CommonFormsParser {
 public:
  // None, with the XML reader's error, only for data that is not well-formed XML.
  static std::shared_ptr<const CommonFormsParser> initWithXMLData(const std::vector<uint8_t>& data,
                                                                  std::optional<base::Error>* parseError);

  // One "Requirement" element as text; none when it is not XML or refused.
  static std::shared_ptr<KQAuthUIRequirement> generateUIRequirementFromXMLString(const std::string& text);
  // Some requirement's credential identifier equals id, letter case ignored.
  static bool isCredElementPresentInRequirements(const KQRequirementList& requirements, const std::string& id);

  // The form's texts, compared without regard to case.
  bool isSuccessStatus() const;
  bool isSuccessResult() const;
  bool isMoreInfoResult() const;
  bool isFailedResult() const;
  bool isCancelledResult() const;
  bool isUpdateCredentialResult() const;
  // "username", "password" and "loginBtn" all present.
  bool isLoginForm() const;
  // "failureMessageConfirmBtn" present.
  bool isFailureMessageForm() const;

  const KQText& status() const { return status_; }
  const KQText& result() const { return result_; }
  const KQText& stateContext() const { return stateContext_; }
  const KQText& logMessage() const { return logMessage_; }
  const KQText& postBackURL() const { return postBackURL_; }
  const KQText& cancelPostBackURL() const { return cancelPostBackURL_; }
  const KQText& cancelButtonText() const { return cancelButtonText_; }
  std::shared_ptr<const KQAuthUIRequirements> authenticationRequirements() const { return requirements_; }

 private:
  bool hasCredential(const char* id) const;

  KQText status_, result_, stateContext_, logMessage_, postBackURL_, cancelPostBackURL_, cancelButtonText_;
  std::shared_ptr<const KQAuthUIRequirements> requirements_;
};

// The platform's reading of a text as a flag and as an integer, as the forms
// use them: after blanks, a sign and leading zeros, "Y", "y", "T", "t" or a
// digit 1 to 9 is true; the leading decimal digits give the number (0 when
// there are none, saturated at the 32-bit limits).
bool formsBoolValue(const KQText& text);
int32_t formsIntValue(const KQText& text);
