#pragma once
// What the application asks of the documents area: the feature switch (off:
// no documents account logs on and the documents tab stays unused), the one
// documents manager (the current documents account, its account file
// Library/DocsStore/List, making an account current, the remote-wipe
// check) with the side panel's active tab, and the names of the
// notifications the documents screens observe.

#include <memory>
#include <string>

#include "documents/model/docs_store.h"

namespace docs {
inline constexpr const char* kRefreshDocsBlade = "RefreshDocsBlade";
inline constexpr const char* kDocsTabSelected = "DocsTabSelected";
inline constexpr const char* kDocStoreLoginSuccessful = "DocStoreLoginSuccessful";
inline constexpr const char* kDocStoreLoginNotSuccessful = "DocStoreLoginNotSuccessful";
inline constexpr const char* kNewUserSignupCancel = "NewUserSignupCancelNotification";
// The setting that turns the documents area on (a boolean, off by default).
inline constexpr const char* kDocsFeatureEnabledKey = "DOXDocsFeatureEnabled";
}  // namespace docs

bool DOXUtility_isDocsFeatureEnabled();

class DocsManager {
 public:
  static constexpr uint64_t kWipeCheckDelayMs = 1000;
  static DocsManager& sharedDocsManager();
  // The tablet side panel's active tab: 1 applications, 2 settings, 3
  // documents (0 before any). Main thread.
  void setGtabType(int tabType) { gtabType_ = tabType; }
  int gtabType() const { return gtabType_; }

  const DocsStoreRef& currentDocsStore() const { return DocsStore::current(); }
  void setCurrentDocsStore(DocsStoreRef store) { DocsStore::current() = std::move(store); }

  static std::string DocsStoreFilePath();
  // Logs the account on, runs the wipe check of the account current before,
  // makes it current and writes the account file. False when the logon
  // failed or a wipe was ordered.
  bool setActiveDocsStore(const DocsStoreRef& store);
  // The account of the account file with its model and secrets; none when
  // the file is missing or does not decode.
  DocsStoreRef readDocsStore();
  // The account file (0600, atomically) and the account's model; whether
  // the file was written.
  bool writeDocsStore(const DocsStoreRef& store);
  // True when the service ordered a wipe of the current account (which is
  // then dropped, with an alert and "NewUserSignupCancelNotification").
  bool checkForWipe();
  // checkForWipe 1 s later on the main loop.
  void scheduleCheckForWipe();

  // What the store list and the launch pad do to open the documents of the
  // last used store: an account made when holder has none; with a documents
  // address, single sign-on and setActiveDocsStore; "DocStoreLoginSuccessful"
  // or "DocStoreLoginNotSuccessful" (the current account's single sign-on
  // cleared). Answers whether the documents opened.
  bool openDocs(DocsStoreRef& holder);
  // The documents settings' logon by user name and password.
  bool logOnWithPassword(DocsStoreRef& holder, const std::string& user, const std::string& password);

 private:
  int gtabType_ = 0;
};
