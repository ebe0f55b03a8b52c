#pragma once
// Store-editor tests: a key window with a root navigation screen, a manual
// clock, the editor opened as its openers open it, a recording delegate, and
// the device, soft-token and fingerprint answers scripted per test.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/store_editor/edit_store_controller.h"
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
