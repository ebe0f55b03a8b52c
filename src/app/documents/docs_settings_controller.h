#pragma once
// The documents account's user name (an e-mail address) and password: a
// save checks both and logs on through the documents manager, which makes
// the account current; the launch pad then hears that the documents are
// ready. The password field is secure and its text never logged.

#include <memory>
#include <string>

#include "documents/model/docs_store.h"
#include "app/documents/docs_screens.h"
#include "platform/ui/controllers.h"
#include "platform/ui/scroll.h"

class EditStoreAttributeCell;
class LoadingView;

class DocsSettingsController : public platform::ui::ViewController,
                               public platform::ui::TableViewDataSource,
                               public platform::ui::TableViewDelegate {
 public:
  static constexpr const char* kTitleKey = "DOX_DocsAccountsTitleKey";
  explicit DocsSettingsController(bool presentedModally);
  ~DocsSettingsController() override;
  // The screen in its navigation controller, as the advanced settings show it.
  static std::shared_ptr<platform::ui::NavigationController> presentable();

  DocsStoreRef docsStore;
  std::shared_ptr<platform::ui::BarButtonItem> saveButton, cancelButton;
  bool presentedModally = false;
  std::shared_ptr<EditStoreAttributeCell> userCell, passwordCell;
  std::shared_ptr<platform::ui::TableView> tableView;
  std::shared_ptr<LoadingView> loadingView;

  EditStoreAttributeCell& docsCellForCellIdentifier(int identifier);
  void save();
  void cancel();
  bool loginToDocs();
  void updateUsernameCell();
  void updatePasswordCell();

  int numberOfRows(platform::ui::TableView&, int) override { return 2; }
  std::shared_ptr<platform::ui::TableViewCell> cellForRow(platform::ui::TableView& t, platform::ui::IndexPath ip) override;

  void loadView() override;
  void viewDidLoad() override;

 private:
  void dismissScreen(bool animated);
  std::shared_ptr<platform::ui::AlertView> alert_;
  controls::Observers observers_;
};
