#pragma once
// The advanced edition: server-made web forms that carry hidden state values.
// Each step reads those values from the page it got and posts them back
// with the user's input; after the credentials the gateway may ask for the
// next token code, a PIN type and a new PIN, or a new password. Once its
// three session cookies are set, the gateway session is opened and the link
// to the agent-service configuration is read from its list of web sites.

#include <string>

#include "store/gateway/keystal.h"

class KeystalAdvanced : public Keystal {
 public:
  using Keystal::Keystal;
  static constexpr const char* kSuffixURL = "/OrvaneLogonPoint/iPhone";

  std::optional<std::string> loginToKQWithAddress(const std::string& address, const std::string& user,
                                                  const Secret& password, const Secret& passcode) override;

  enum FormType { kFormNone = 0, kFormNewPin = 1, kFormNextToken = 2, kFormChangePassword = 3 };

  // The home path for an address (baseURLString set to match), or none.
  std::optional<std::string> resolveOrvaneHomePath(const std::string& address);
  // All five hidden values read from the page.
  bool parseHiddenVariablesFromHtml(const std::string& page);
  void resetAllhiddenVariables();
  // The form's post target, always starting with "/"; empty without one.
  static std::string getFormPostTarget(const std::string& formTag);
  static std::optional<std::string> extractLinkFromHtml(const std::string& page, const std::string& linkID);
  std::string buildHiddenFormInputString() const;
  base::SecretString buildLoginString() const;
  // Reads the form's kind from the page, refreshing the hidden values it
  // meets on the way; none sets result 3.
  FormType determineResponseType(const std::string& page);

  std::string logonSessionIdCookie, logonSessionIndexCookie, masterOrvPsKeyCookie, masterSessionIdCookie,
      orvGatewayTicketCookie;
  std::string orvMac, orvVs0, orvVsc, eventValidation, viewState;

 protected:
  void checkLoginResult() override { Keystal::checkLoginResult(); }

 private:
  void performLogin(const std::string& homePath);
  // One round; yes to go round again.
  bool loginRound(const std::string& homePath, std::unique_ptr<AsyncHTTP>& last);
  void coreLogin();
  bool handleKqaeFormInput(const std::string& homePath, AsyncHTTP& http);
  bool sendChoosePinTypeRequest(const std::string& homePath);
  bool handleNewPinRequest(const std::string& homePath);
  bool handleNextTokencodeRequest(const std::string& homePath);
  bool getNextTokencodeAfterPinChangedSuccessfully();
  bool isPinChangedSuccessfullyPage(const std::string& page);
  void populateCookies(const AsyncHTTP& http);
  bool hasSessionCookies() const;
  std::string* hiddenField(const std::string& name);
};
