#pragma once
// The standard edition: the credentials posted as one explicit form to the
// gateway's root, success told by two session cookies, and the next-token
// and new-PIN pages the gateway may answer with. The configuration URL is
// built from the address, not read from the gateway.

#include <string>

#include "store/gateway/keystal.h"

class KeystalStandard : public Keystal {
 public:
  using Keystal::Keystal;

  std::optional<std::string> loginToKQWithAddress(const std::string& address, const std::string& user,
                                                  const Secret& password, const Secret& passcode) override;

  enum ResponseType { kResponseNone = 0, kResponseNewPin = 1, kResponseNextToken = 2 };
  static bool isPreAuthPage(const std::string& page);
  static ResponseType determineResponseTypeForHTML(const std::string& page);
  static bool isPinChangedSuccessfullyPage(const std::string& page);
  // The credentials body (typed values escaped).
  base::SecretString authenticationString() const;

  std::string lume6_cookie, lume6_user_session;

 protected:
  void checkLoginResult() override { Keystal::checkLoginResult(); }

 private:
  std::string commonLoginToKQWithAddress(const std::string& address);
  void performAuthentication();
  void populateCookies(const AsyncHTTP& http);
  void clearCookies();
  bool processServerChallenge(const AsyncHTTP& http);
  bool handleNextTokencodeRequest();
  bool handleNewPinRequest();
  bool nextTokencodeAfterPinChangedSuccessfully();
  base::SecretString buildNextTokencode() const;
  static base::SecretString buildNewPin(const base::SecretString& pin);
};
