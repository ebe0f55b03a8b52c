#pragma once
// Single sign-on between this application and its managed apps over URL
// schemes: requests to "ridavozizurov", answers and launches to the app's
// own scheme, each "scheme://command?name=value&..." with escaped values.
// One shared object plays both halves: the answering one (this
// application) and the requesting one a managed app runs. It also writes
// and reads each store's shared pasteboard: the store dictionary, keyed
// archived under "OrvSSOData", encrypted under the store's key, as the one
// item of type "OrvSSO" on the pasteboard named by the store id.

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "ipc/policy_checker.h"
#include "platform/keyed_archive.h"

namespace ipc {

inline constexpr const char* kRequestScheme = "ridavozizurov";
inline constexpr const char* kWorkloftScheme = "com.orvane.workloft";
inline constexpr const char* kSSOPasteboardType = "OrvSSO";
inline constexpr const char* kSSOArchiveKey = "OrvSSOData";
// logonResult when an answer's nonce is not the one sent.
inline constexpr int32_t kNonceMismatch = 3;

class OrvSingleSignOn {
 public:
  static OrvSingleSignOn& sharedOrvSingleSignOn();
  // A fresh object as init makes it (tests: a restart).
  static void resetForTesting();

  // --- escaping and parsing
  // Percent-encodes every byte but A-Z a-z 0-9 - _ . ! ~ * ' ( ), upper-case hex.
  static std::string escapedString(const std::optional<std::string>& text);
  // Decodes each %XX once into its byte (NUL included); a % not followed by
  // two hex digits stays as it is.
  static std::string unescapedString(const std::string& text);
  // The query's name=value pairs, unescaped; a later name wins; an item
  // without "=" is a name with an empty value.
  static std::map<std::string, std::string> parseUrl(const std::string& url);
  static std::optional<Policies> policiesFromBase64String(const std::string& base64) {
    return ipc::policiesFromBase64String(base64);
  }

  // --- state
  std::string appName() const;
  std::string appId() const;
  std::string urlScheme() const;
  std::optional<std::string> storeId() const;
  std::optional<std::string> encryptionKey() const;
  std::string nonce() const;
  int32_t logonResult() const { return logonResult_; }
  std::string command() const;
  bool firstTimeInitComplete() const { return firstTimeInitComplete_; }

  bool openURL(const std::string& url);
  bool canOpenURL(const std::string& url);
  bool isPortivoInstalled() { return canOpenURL(std::string(kRequestScheme) + "://"); }
  bool isWorkloftInstalled() { return canOpenURL(std::string(kWorkloftScheme) + "://"); }
  bool isFirstTimeLaunch() const;

  std::optional<std::string> getValueFromKCForKey(const std::string& item);
  void setStoreId(const std::string& storeId);
  void setEncryptionKey(const std::string& key);
  void setFirstTimeInitComplete(bool complete);
  void setKeyAndStore(const std::string& key, const std::string& store);
  std::string generateNonce();

  // --- the requesting half (a managed app)
  bool doInitialKeyExchange();
  bool requestLogon() { return requestLogonWithReauth(false, false); }
  bool requestLogonWithReauth(bool reauth, bool enumerate);
  bool requestUpgrade();
  bool requestOfflineChallenge();
  bool handleUrlInWrappedApp(const std::string& url);

  // --- the answering half. An answer goes only to the scheme of the
  // managed app the request named (by "appid", or for a logon by a store
  // that offers the app of that scheme): a request that names another
  // scheme gets nothing.
  bool sendKeyExchangeResponse(const std::string& scheme, const std::optional<std::string>& store,
                               const std::optional<std::string>& key, const std::string& nonce, int32_t result,
                               const std::string& appId);
  bool sendLogonResponse(const std::string& scheme, int32_t result, const std::string& nonce,
                         const std::optional<std::string>& store);
  bool sendOfflineChallengeResponse(const std::string& scheme, int32_t result, const std::string& nonce,
                                    const std::optional<std::string>& store, const std::string& appId);
  bool sendUpgradeResponse(const std::string& scheme, const std::string& result, const std::string& nonce);
  bool sendInitialAppLaunch(const std::string& scheme, const std::optional<std::string>& store,
                            const std::optional<std::string>& key);
  bool sendAppLaunch(const std::string& scheme);

  // --- the store's shared pasteboard
  bool saveDataToPasteboard(const std::vector<uint8_t>& bytes);
  bool saveDictionaryToPasteboard(const nlohmann::ordered_json& dictionary);
  std::optional<std::vector<uint8_t>> getDataFromPasteboard();
  std::optional<platform::ArchiveDictionary> getDictionaryFromPasteboard();
  bool wipePasteboard(const std::optional<std::string>& name);
  bool wipePasteboard() { return wipePasteboard(storeId()); }
  std::optional<platform::ArchiveDictionary> getAppSettingsById(const std::string& appId);
  std::optional<platform::ArchiveDictionary> getAppSettingsByName(const std::string& appName);
  std::optional<platform::ArchiveDictionary> getAppSettings() { return getAppSettingsById(appId()); }
  std::optional<Policies> getAppPolicies(const platform::ArchiveDictionary& appEntry);

  // Serialises a store's update (store id, key, save) against another's.
  std::recursive_mutex& updateLock() { return updateMu_; }

  OrvSingleSignOn();

 private:
  bool sendRequest(const std::string& command, const std::string& query);
  bool sendAnswer(const std::string& scheme, const std::string& url);
  bool reacquire(const char* who);
  std::optional<platform::ArchiveDictionary> appSettingsWhere(const char* field, const std::string& value);

  mutable std::mutex mu_;
  std::recursive_mutex updateMu_;
  std::string appName_, appId_, urlScheme_, nonce_, command_;
  std::optional<std::string> storeId_, encryptionKey_;
  std::atomic<bool> firstTimeInitComplete_{false};
  std::atomic<int32_t> logonResult_{0};
};

// The archive value of a store dictionary: texts, numbers, objects, arrays;
// a null is the archive's null.
platform::ArchiveValue archiveValueOfJson(const nlohmann::ordered_json& value);

}  // namespace ipc
