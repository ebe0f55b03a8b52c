#pragma once
// The catalogue of one store (JXApplicationServices): a flat list of every
// application sorted by name, the hierarchical list of folders and
// applications, the level the launch pad shows, the recents and look-ups by
// name. A rebuild (parseAppTree, also from an inter-app refresh on another
// thread) builds its lists aside and swaps them in under the catalogue's
// lock; every reader takes the same lock and gets a copy of the list.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "store/catalogue/jx_application.h"
#include "store/store_links.h"

class MorvathAppTreeNode;

class JXApplicationServices : public StoreCatalogue {
 public:
  using List = JXApplication::List;
  static constexpr const char* kCategoriesAllKey = "StoreToolbarCategoriesAll";
  static constexpr const char* kFeaturedCategory = "Featured";

  // A new catalogue for the store (not owned: the store owns its catalogue).
  static std::shared_ptr<JXApplicationServices> applicationServicesForStore(Store* store);
  // For the store manager's active store.
  static std::shared_ptr<JXApplicationServices> applicationServicesForActiveStore();
  explicit JXApplicationServices(Store* store);
  // Installs the factory into the store's links.
  static void install();

  // --- StoreCatalogue
  void setStore(Store* store) override;
  void storeWillBeDestroyed(Store* store) override;
  // Rebuilds from the store's own tree (the argument without a store).
  void parseAppTree(const std::shared_ptr<platform::Archivable>& appTree) override;
  Applications fullAppList() const override;
  // The top level as one list (a folder's description carries its children).
  std::vector<Applications> fullHierarchicalAppList() const override;

  Store* store() const;
  // Copies under the lock; none before the first rebuild.
  std::optional<List> fullApps() const;
  std::optional<List> fullHierarchicalApps() const;

  // Fetches the tree from the store and rebuilds; NO when none came (the
  // lists stay).
  bool updateAppListRequestedInBackground(bool ipcRequest) override;
  void removeAllApps() override;

  JXApplication::Ptr applicationForUniqueName(const std::string& name) const;
  // Matches the text after the last "." of the unique name (all of it
  // without a dot).
  JXApplication::Ptr applicationForFriendlyName(const std::string& name) const;
  List recentAppList() const;
  std::vector<std::string> categoryList() const;
  std::string currentCategoryName() const;
  size_t currentCategoryLevel() const;
  std::vector<std::string> filterNameList() const;
  std::string filterCategory() const;
  void resetFilters();

  List descendCategoryLevelToItem(const std::string& folderName);
  List ascendCategoryLevels(size_t count);
  List ascendToRootCategroyLevel() { return ascendCategoryLevels(currentCategoryLevel()); }
  List applistForCategoryList() const;
  void updateAppsAndCategories();

  List combinedListForCurrentLevel() const;
  List appListForCurrentLevel() const;
  List categoryListForCurrentLevel() const;

  std::string description() const;

  // The description's split into short description and keyword.
  struct DescriptionParts {
    std::string shortDescription, keyword;
  };
  static DescriptionParts parseDescription(const std::string& text);

 private:
  void addStoreItems(List& list, const std::shared_ptr<MorvathAppTreeNode>& node, const std::string& category,
                     const std::string& storeName);
  void addStoreHierarchicalItems(List& list, const std::shared_ptr<MorvathAppTreeNode>& node,
                                 const std::string& category, const std::string& storeName);
  void setAppInfo(JXApplication& item, const std::shared_ptr<MorvathAppResource>& resource,
                  const std::string& storeName);
  void resetFiltersLocked();
  void updateLocked();
  std::string storeNameLocked() const;

  mutable std::recursive_mutex mu_;
  Store* store_ = nullptr;
  std::optional<List> fullAppList_, fullHierarchicalAppList_;
  std::vector<std::string> filterNameList_;
  std::string filterCategory_;
  List combined_, apps_, categories_;
};
