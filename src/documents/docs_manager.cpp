#include "documents/docs_manager.h"

#include "auth/dialogs/galert_view.h"
#include "auth/keychain/jx_keychain_interface.h"
#include "documents/model/dox_utility.h"
#include "documents/model/stowbox_model.h"
#include "platform/atomic_file.h"
#include "platform/host_paths.h"
#include "platform/host_prefs.h"
#include "platform/localized_strings.h"
#include "platform/main_loop.h"
#include "platform/notification_center.h"
#include "platform/private_files.h"
#include "runtime/log/orv_log.h"

namespace {

void logAt(int level, const char* function, const std::string& line) {
  if (OrvLogGetLogLevel() >= level) OrvLog("DocsManager", level, 2, __FILE__, function, __LINE__, "%@", line.c_str());
}

std::string L(const char* key) { return platform::LocalizedStrings::main().localizedString(key); }

}  // namespace

// A setting of the standard preferences, off unless set.
bool DOXUtility_isDocsFeatureEnabled() {
  return platform::HostPrefs::standard().boolean(docs::kDocsFeatureEnabledKey, false);
}

DocsManager& DocsManager::sharedDocsManager() {
  static DocsManager m;
  return m;
}

std::string DocsManager::DocsStoreFilePath() {
  return (platform::HostPaths::library() / "DocsStore" / "List").string();
}

bool DocsManager::setActiveDocsStore(const DocsStoreRef& store) {
  if (!store || !store->login()) return false;
  if (checkForWipe()) return false;
  setCurrentDocsStore(store);
  store->addDocIcons();
  writeDocsStore(store);
  if (store->stowboxModel) {
    auto keychain = JXKeychainInterface::keychainInterface();
    keychain->addPassword(base::SecretString(store->stowboxModel->userModel().qzPassword), store->KeyforPassword, false);
  }
  return true;
}

DocsStoreRef DocsManager::readDocsStore() {
  auto bytes = platform::readFile(DocsStoreFilePath());
  if (!bytes) return nullptr;
  auto store = DocsStore::fromArchiveBytes(*bytes);
  if (!store) {
    logAt(2, __func__, "ERROR: " + DocsStoreFilePath() + " does not decode.");
    DOXUtility_setAsideDamagedFile(DocsStoreFilePath(), "the documents account");
    return nullptr;
  }
  store->restoreByUserID();
  store->loadSecrets();
  return store;
}

bool DocsManager::writeDocsStore(const DocsStoreRef& store) {
  if (!store) return false;
  std::filesystem::path file = DocsStoreFilePath();
  bool written = false;
  if (!platform::makePrivateDirectories(file.parent_path())) {
    logAt(2, __func__, "ERROR: cannot create " + file.parent_path().string() + ".");
  } else {
    auto bytes = platform::KeyedArchiver::archive(platform::ArchiveValue(std::shared_ptr<platform::Archivable>(store)));
    std::string error = platform::writeFileAtomically(file, bytes, 0600);
    if (!error.empty()) logAt(2, __func__, "ERROR: " + error + ".");
    written = error.empty();
  }
  store->saveSecrets();
  store->saveByUserID();
  return written;
}

bool DocsManager::checkForWipe() {
  auto current = currentDocsStore();
  if (!current || !current->stowboxModel) return false;
  // The busy overlay of the original is the application's; the check waits here.
  auto answer = current->stowboxModel->WipeIfRequired();
  if (!answer || answer->errorKind() != StowboxError::kDeviceHasBeenWiped) return false;
  current->stowboxModel->logoutFromService();
  current->stowboxModel.reset();
  setCurrentDocsStore(nullptr);
  logAt(4, __func__, "Display alert. message: " + answer->errorText() + ".");
  auto alert = std::make_shared<GAlertView>(answer->errorTitle(), answer->errorText(), GAlertView::Fields{},
                                            std::string(), L("OK"));
  alert->showUntilDismissed();
  platform::NotificationCenter::defaultCenter().post(docs::kNewUserSignupCancel, this);
  return true;
}

void DocsManager::scheduleCheckForWipe() {
  platform::MainLoop::main().addTimer(kWipeCheckDelayMs, [] { DocsManager::sharedDocsManager().checkForWipe(); });
}

bool DocsManager::openDocs(DocsStoreRef& holder) {
  auto& center = platform::NotificationCenter::defaultCenter();
  if (!holder) holder = std::make_shared<DocsStore>();
  if (!DocsStore::containsStowboxApp()) {
    center.post(docs::kDocStoreLoginNotSuccessful);
    return false;
  }
  holder->usingSSO = true;
  if (setActiveDocsStore(holder)) {
    center.post(docs::kDocStoreLoginSuccessful);
    return true;
  }
  if (auto current = currentDocsStore()) current->usingSSO = false;
  center.post(docs::kDocStoreLoginNotSuccessful);
  return false;
}

bool DocsManager::logOnWithPassword(DocsStoreRef& holder, const std::string& user, const std::string& password) {
  if (!holder) holder = std::make_shared<DocsStore>();
  holder->user = user;
  holder->password = password;
  holder->usingSSO = false;
  return setActiveDocsStore(holder);
}
