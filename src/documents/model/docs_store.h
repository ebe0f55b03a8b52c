#pragma once
// One documents account: how it logs on (single sign-on with a SAML token
// from the store's token service, or user name and password), its keychain
// key, the token's expiry, the document-type icons of the store's
// applications, and its documents model. The SAML token and the store's
// long-term authorization live in the secret store, never in the account
// file. Main thread only; the logon waits for the network.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/image.h"
#include "platform/keyed_archive.h"

class AuthManagerClient;
class StowboxModel;

class DocsStore : public platform::Archivable, public std::enable_shared_from_this<DocsStore> {
 public:
  static constexpr const char* kClassName = "DocsStore";
  // Days of validity below which a SAML token is renewed.
  static constexpr int64_t kRenewWithinSeconds = 13 * 86400;

  DocsStore();
  ~DocsStore() override;

  std::string archiveClassName() const override { return kClassName; }
  void encode(platform::KeyedArchiver& a) const override;
  static void registerArchiveClass();
  // The account of an archive ("List"); none when it does not decode.
  static std::shared_ptr<DocsStore> fromArchiveBytes(const std::vector<uint8_t>& bytes);

  bool login() { return authenticateToStowbox(); }
  bool authenticateToStowbox();
  bool isLoggedIn() const;
  // The store manager's last used store offers a file-sharing service.
  static bool containsStowboxApp();
  std::optional<std::string> getSAMLToken();
  // The store's answer ("dox:Result"): the subdomain and the first token
  // with its expiry; none for text that is not XML or a "failed" status.
  struct TokenAnswer {
    std::optional<std::string> subDomain, token;
    std::optional<int64_t> expiry;
  };
  static std::optional<TokenAnswer> readTokenAnswer(const std::vector<uint8_t>& body);
  // The token's Conditions NotOnOrAfter (Unix seconds); none when it has none
  // or the token does not decode.
  static std::optional<int64_t> decodeExpiryFromSAMLToken(const std::string& token);
  std::optional<std::string> passwordForUser(const std::optional<std::string>& account) const;
  std::optional<std::string> newKeyforPassword();
  // One of the subdomains; none when there are none or all were declined.
  std::optional<std::string> chooseSubdomain(const std::vector<std::string>& subdomains);
  void addDocIcons();
  std::shared_ptr<const platform::Image> getQuorAppIcon(const std::string& extension) const;
  bool restoreByUserID();
  bool saveByUserID();
  void checkForUserWipe();

  // The secrets of the account, in memory; the manager keeps them in the
  // secret store beside the account file.
  void saveSecrets() const;
  void loadSecrets();
  static void removeSecrets();

  static void showAlert(const std::string& title, const std::string& message);
  // Blocks until answered; true when the cancel button was pressed.
  static bool GAlertWithExtraButton(const std::string& title, const std::string& message,
                                    const std::string& cancelTitle, const std::string& otherTitle);

  std::string user, userID, password, KeyforPassword;
  bool usingSSO = true;
  std::shared_ptr<StowboxModel> stowboxModel;
  std::map<std::string, std::shared_ptr<const platform::Image>> docsIcons;
  bool ignoreCertErrors = false;
  bool purgePending = false;
  std::shared_ptr<AuthManagerClient> authClient;
  std::optional<int64_t> samlExpiryDate;  // Unix seconds
  std::string bazarraToken;

  // The manager's current account, which the model reads when it logs on
  // again (kept here so that the model need not reach up to the manager).
  static std::shared_ptr<DocsStore>& current();
};
using DocsStoreRef = std::shared_ptr<DocsStore>;
