#pragma once
// Store-editor tests: a key window with a root navigation screen, a manual
// clock, the editor opened as its openers open it, a recording delegate, and
// the device, soft-token and fingerprint answers scripted per test.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/store_editor/edit_store_controller.h"
#include "app/store_editor/edit_store_services.h"
#include "base/error.h"
#include "platform/clock.h"
#include "platform/notification_center.h"
#include "platform/ui/controllers.h"
#include "platform/ui/test_driver.h"
#include "store/store.h"
#include "support/temp_dir.h"

struct RecordingDelegate : EditStoreControllerDelegate {
  struct Call {
    bool saved = false;
    const void* editor = nullptr;
    std::shared_ptr<Store> store;
  };
  std::vector<Call> calls;
  void EditStoreControllerStoreSaved(const void* c, const std::shared_ptr<Store>& s) override {
    calls.push_back({true, c, s});
  }
  void EditStoreControllerEditStoreCancelled(const void* c, const std::shared_ptr<Store>& s) override {
    calls.push_back({false, c, s});
  }
};

// How an opener sets the editor up.
struct Opening {
  std::shared_ptr<Store> store;
  bool newStore = false, editMode = false, duplicateMode = false, addFromUrlMode = false, manualSetup = false,
       bazarraCertWarning = false;
  std::string title;
  int style = 0;  // 0: presented in its own navigation controller; 1: pushed onto the root
  bool withDelegate = true;
};

// What the editor's verifier answers, and what the editor asked of it. No
// test reaches a real server through the editor unless it puts the real
// verifier back.
struct ScriptedVerification {
  int32_t type = 9;  // FAILED
  std::optional<std::string> httpUrl = std::string("https://store.example.com");
  std::optional<std::string> document;
  std::optional<base::Error> createError;
  std::vector<std::string> urls;
  std::vector<std::optional<std::string>> hiddenNames;
  int runs = 0;
  std::thread::id runThread;
};

// The accounts service's answer, and how it was asked.
struct ScriptedAccounts {
  std::optional<std::vector<AccountDiscoveryData>> stores;
  std::optional<base::Error> error;
  int calls = 0;
  int32_t type = 0;
  bool hidden = false, smartCard = false;
  std::thread::id thread;
};

// The card log-on's answer (none: logged on) and its calls.
struct ScriptedCardLogon {
  std::optional<base::Error> result = base::Error("com.orvane.diva", 1, "no card");
  int calls = 0;
  std::string server;
};

// The store manager's activation of a saved store: its answer, what it was
// asked, and what happens while it runs (a user's Cancel, say).
struct ScriptedActivation {
  bool result = true;
  int calls = 0;
  std::vector<std::string> names;
  std::function<void(const std::shared_ptr<Store>&)> during;
  // The store's logoff, and whether the store is still logged on after it.
  int logouts = 0;
  bool logoutKeepsLoggedOn = false;
};

class EditorTest : public testsupport::TempDirTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Switches the device (window size too) before an editor opens.
  void usePhone();
  // Opens the editor and lets its appearance end.
  EditStoreController& open(const Opening& o);
  // What the store-manager edit opener sets for a listed store.
  EditStoreController& openForEditing(const std::shared_ptr<Store>& s);
  EditStoreController& openNew();
  void settle();
  // The identifiers of every row the table shows, by section.
  std::vector<std::vector<int>> shownRows();
  // The row showing an identifier (first match); fails the test when none.
  platform::ui::IndexPath rowOf(int identifier);
  platform::ui::TableViewCell* cellOf(int identifier);
  platform::ui::Switch* switchOf(int identifier);
  platform::ui::TextField& field(int identifier);
  bool tapRow(int identifier);
  // The editor's navigation stack.
  platform::ui::NavigationController* editorNav();
  std::string alertTitle() const;
  std::string alertMessage() const;

  // A listed store reached through the gateway (password authentication).
  static std::shared_ptr<Store> gatewayStore(const std::string& name = "Work");
  static std::shared_ptr<StoreGateway> gateway(const std::string& name, const std::string& location, int32_t type,
                                               int32_t auth, bool isDefault = false);
  // Fingerprint answers: a usable reader, or the error the query hands back.
  static void scriptFingerprint(bool capable, const std::optional<base::Error>& error = std::nullopt);

  // Runs the main loop (stepping the clock) until cond holds; false after
  // a few seconds of real time.
  bool waitFor(const std::function<bool()>& cond);
  // A discovered store for the accounts scripts.
  static AccountDiscoveryData discovered(const std::string& name, const std::string& storeId);

  ScriptedVerification verification;
  ScriptedAccounts accounts;
  ScriptedCardLogon cardLogon;
  ScriptedActivation activation;
  std::vector<std::optional<std::string>> gcrFiles;
  std::vector<std::pair<bool, bool>> serviceRecordStarts;
  std::vector<std::shared_ptr<Store>> accountImports;
  std::vector<std::string> openedURLs;

  platform::ManualClock clock;
  platform::ui::Window window{{1024, 768}};
  std::shared_ptr<platform::ui::NavigationController> root;
  platform::ui::TestDriver driver{window, &clock};
  std::shared_ptr<EditStoreController> editor;
  RecordingDelegate delegate;
  bool softTokenInstalled = false;
  std::vector<std::string> notes;  // the editor's notifications, in order

 private:
  std::function<bool()> savedSoftTokenLink_;
  std::vector<platform::NotificationCenter::Token> tokens_;
};

std::string loc(const std::string& key);
