#pragma once
// The documents search over the launch pad: the model searches the
// account, the rows are grouped by extension (duplicates in one folder
// dropped, the latest kept), and choosing a row climbs the chain of
// parents until the target lies under a favourite or the user's root, then
// records it as the open folder and posts the navigation.

#include <memory>
#include <string>
#include <vector>

#include "app/documents/docs_screens.h"
#include "platform/ui/controllers.h"
#include "platform/ui/scroll.h"
#include "platform/ui/search.h"

class LoadingView;

class SearchControllerDelegate {
 public:
  virtual ~SearchControllerDelegate() = default;
  virtual void setupFolderInfoViewAfterSearch() {}
  virtual void setSearchElementForView(const StowboxElementRef& element) {}
};

class SearchController : public platform::ui::ViewController,
                         public platform::ui::TableViewDataSource,
                         public platform::ui::TableViewDelegate,
                         public platform::ui::AlertViewDelegate,
                         public DOXFileModelListener {
 public:
  static constexpr const char* kLayout = "SearchController";
  explicit SearchController(const std::string& nibName = kLayout);
  ~SearchController() override;

  std::shared_ptr<platform::ui::SearchBar> searchBarUI;
  std::shared_ptr<platform::ui::TableView> resultsTableView;
  std::shared_ptr<platform::ui::ActivityIndicatorView> activityIndicator;
  std::vector<StowboxElementRef> searchData, searchResults;
  std::vector<bool> colorToExtension, addIcon;
  StowboxElementRef searchSelection, searchSelectionFolder, folderBeingSynched;
  std::shared_ptr<LoadingView> parentFolderLoadingView;
  bool closeNow = false;
  SearchControllerDelegate* delegate = nullptr;

  // An element's extension: after the last "." (the whole name without
  // one), "none" when shorter than 2 characters.
  static std::string extensionOf(const std::string& displayName);
  // Rows grouped by extension in order of first appearance, duplicates
  // removed; the flags of each row.
  static std::vector<StowboxElementRef> sortResults(const std::vector<StowboxElementRef>& data);
  static void removeDuplicates(std::vector<StowboxElementRef>& rows);
  static void rowFlags(const std::vector<StowboxElementRef>& rows, std::vector<bool>& shaded, std::vector<bool>& icon);

  void startSearching();
  void processSearchComplete(const StowboxErrorRef& error);
  bool isElementInFavorites(const StowboxElementRef& element, bool* favoriteStatus);
  void navigateToSearchResult();
  void processSyncComplete(const StowboxErrorRef& error);
  void close();
  void dismiss();
  void handleTapGesture();
  void deviceWiped();
  void setSearchBarWidth();

  bool respondsToNodeKind(int kind) const override { return kind == docs::kBatchFinish || kind == docs::kSyncComplete; }
  bool respondsToModelKind(int kind) const override { return kind == docs::kModelSearchComplete; }
  void nodeChanged(int kind, const StowboxNodeRef& node) override;
  void modelChanged(int kind, const StowboxErrorRef& status) override;
  void clickedButtonAtIndex(platform::ui::AlertView& a, int index) override;

  int numberOfRows(platform::ui::TableView&, int) override;
  std::shared_ptr<platform::ui::TableViewCell> cellForRow(platform::ui::TableView& t, platform::ui::IndexPath ip) override;
  double heightForRow(platform::ui::TableView&, platform::ui::IndexPath) override { return 50; }
  void didSelectRow(platform::ui::TableView& t, platform::ui::IndexPath ip) override;

  void loadView() override;
  void viewDidLoad() override;
  void viewDidAppear(bool animated) override;
  void viewDidDisappear(bool animated) override;

 private:
  void startActivityIndicator();
  void stopActivityIndicator();
  void showError(const StowboxErrorRef& e);
  void syncElement(const StowboxElementRef& e);
  StowboxElementRef newFolderFor(const StowboxNodeRef& parent);
  bool listening_ = false;
  std::shared_ptr<platform::ui::AlertView> alert_;
  controls::Deferred later_;
  controls::Observers observers_;
};
