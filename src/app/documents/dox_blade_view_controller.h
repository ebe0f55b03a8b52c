#pragma once
// The documents tab of the side panel: its root screen pushes the blade, a
// table of the account's shared folders. A row's button adds the folder to
// the favourites; a row opens the folder in the launch pad's grid after
// its sync. "New" folders (added since the last look) show their own
// images.

#include <memory>
#include <vector>

#include "app/documents/docs_screens.h"
#include "documents/model/qzm_caches.h"
#include "platform/ui/controllers.h"
#include "platform/ui/scroll.h"

class LoadingView;
class StowboxSystemElementFolder;

class DOXBladeViewController : public platform::ui::ViewController,
                               public platform::ui::TableViewDataSource,
                               public platform::ui::TableViewDelegate,
                               public DOXFileModelListener {
 public:
  static constexpr const char* kLayout = "DOXBladeViewController";
  explicit DOXBladeViewController(const std::string& nibName = kLayout);
  ~DOXBladeViewController() override;

  std::shared_ptr<platform::ui::TableView> tableView;
  std::vector<StowboxSharedFolderRef> sharedFolders;
  std::shared_ptr<StowboxSystemElementFolder> navigationElement;
  bool refreshInProgress = false;
  std::shared_ptr<LoadingView> loadingView;

  void queueRefreshView();
  void refreshView();
  void addSelftoModelListenersList();
  void addFolderToFavorites(platform::ui::Button& button);
  std::shared_ptr<const platform::Image> getFolderIcon(const StowboxSharedFolder& folder) const;
  // The image's name: a folder added since the last look shows a "new" one.
  std::string getFolderIconName(const StowboxSharedFolder& folder) const;
  void completeNavigation(const StowboxErrorRef& error);

  bool respondsToNodeKind(int kind) const override;
  bool respondsToModelKind(int kind) const override { return kind == docs::kModelSharedFoldersComplete; }
  void nodeChanged(int kind, const StowboxNodeRef& node) override;
  void modelChanged(int kind, const StowboxErrorRef& status) override;

  int numberOfRows(platform::ui::TableView&, int) override { return int(sharedFolders.size()); }
  std::shared_ptr<platform::ui::TableViewCell> cellForRow(platform::ui::TableView& t, platform::ui::IndexPath ip) override;
  void didSelectRow(platform::ui::TableView& t, platform::ui::IndexPath ip) override;

  void loadView() override;
  void viewDidLoad() override;
  void viewWillAppear(bool animated) override;

 private:
  void rebuildSharedFolders();
  void startActivityIndicator();
  void stopActivityIndicator();
  StowboxModel* listeningTo_ = nullptr;
  std::shared_ptr<platform::ui::AlertView> alert_;
  controls::Deferred later_;
  controls::Observers observers_;
};

class DOXBaseViewController : public platform::ui::ViewController {
 public:
  DOXBaseViewController() = default;
  // Makes the tab manager's documents tab show this screen.
  static void install();
  std::shared_ptr<platform::ui::Toolbar> toolBar;
  std::shared_ptr<DOXBladeViewController> blade;
  void createFolderViewController();
  void loadView() override;
  void viewDidLoad() override;
  void viewDidAppear(bool animated) override;

 private:
  controls::Deferred later_;
};
