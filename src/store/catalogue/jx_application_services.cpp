/*
 * Turns a store's resource tree into a flat and a hierarchical list of items and keeps a path of
 * folder names that selects one level of the hierarchy. A rebuild walks the tree into local lists,
 * installs them under mu_, returns the path to the top and recomputes the level. Descending and
 * ascending change the path and recompute too. The three lists of the current level are results of
 * updateLocked, so a change to the path or the hierarchy shows in them after that call. Methods
 * ending in Locked expect mu_ to be held by the caller.
 */
#include "store/catalogue/jx_application_services.h"

#include <algorithm>

#include "base/ascii.h"
#include "platform/localized_strings.h"
#include "store/apps/morvath_app_tree_node.h"
#include "store/store.h"
#include "store/store_log.h"
#include "store/store_manager.h"

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

std::string trimmed(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && isBlank(s[b])) ++b;
  while (e > b && isBlank(s[e - 1])) --e;
  return std::string(s.substr(b, e - b));
}

using Node = std::shared_ptr<MorvathAppTreeNode>;

bool hasChildren(const Node& n) { return n && n->myChildren() != nullptr; }

// Compares bytes, so upper case sorts before lower: "Zoo" comes before "apple". Equal names keep
// their tree order, and items without a name sort first. Entries must not be null.
void sortByFriendlyName(JXApplication::List& list) {
  std::stable_sort(list.begin(), list.end(),
                   [](const auto& a, const auto& b) { return a->friendlyAppName() < b->friendlyAppName(); });
}

std::string categoriesAll() {
  return platform::LocalizedStrings::main().localizedString(JXApplicationServices::kCategoriesAllKey);
}

}  // namespace

std::shared_ptr<JXApplicationServices> JXApplicationServices::applicationServicesForStore(Store* store) {
  return std::make_shared<JXApplicationServices>(store);
}

std::shared_ptr<JXApplicationServices> JXApplicationServices::applicationServicesForActiveStore() {
  return applicationServicesForStore(StoreManager::sharedStoreManager().activeStore().get());
}

// No tree is read here: both full lists stay none and the level's lists empty until parseAppTree
// runs.
JXApplicationServices::JXApplicationServices(Store* store) : store_(store) { updateAppsAndCategories(); }

void JXApplicationServices::install() {
  storeLinks().makeApplicationServices = [](Store& store) { return applicationServicesForStore(&store); };
}

void JXApplicationServices::setStore(Store* store) {
  std::lock_guard lock(mu_);
  store_ = store;
}

// The store is held by a bare pointer, so it has to be dropped before the store goes. The
// comparison keeps a notice from a former store from detaching one set since.
void JXApplicationServices::storeWillBeDestroyed(Store* store) {
  std::lock_guard lock(mu_);
  if (store_ == store) store_ = nullptr;
}

Store* JXApplicationServices::store() const {
  std::lock_guard lock(mu_);
  return store_;
}

std::string JXApplicationServices::storeNameLocked() const {
  return store_ && store_->name ? *store_->name : std::string();
}

StoreCatalogue::Applications JXApplicationServices::fullAppList() const {
  std::lock_guard lock(mu_);
  if (!fullAppList_) return {};
  return {fullAppList_->begin(), fullAppList_->end()};
}

std::vector<StoreCatalogue::Applications> JXApplicationServices::fullHierarchicalAppList() const {
  std::lock_guard lock(mu_);
  if (!fullHierarchicalAppList_) return {};
  // After a rebuild the answer has one entry even when the top level is empty; before it, none.
  return {Applications(fullHierarchicalAppList_->begin(), fullHierarchicalAppList_->end())};
}

std::optional<JXApplication::List> JXApplicationServices::fullApps() const {
  std::lock_guard lock(mu_);
  return fullAppList_;
}

std::optional<JXApplication::List> JXApplicationServices::fullHierarchicalApps() const {
  std::lock_guard lock(mu_);
  return fullHierarchicalAppList_;
}

// --- building

JXApplicationServices::DescriptionParts JXApplicationServices::parseDescription(const std::string& text) {
  DescriptionParts parts;
  if (text.empty()) return parts;
  // The offset found in the lowered copy is used on the original, so lowering must keep byte
  // positions. "Text editor Keyword: notes" has its marker at 12, giving "Text editor" and
  // "notes".
  size_t marker = base::toLowerAscii(text).find("keyword");
  if (marker == std::string::npos) {
    // Without the marker the whole text is kept as it is, untrimmed.
    parts.shortDescription = text;
    return parts;
  }
  parts.shortDescription = trimmed(std::string_view(text).substr(0, marker));
  size_t colon = text.find(':');
  // The keyword is taken when the whole text has exactly one colon. With none or several it stays
  // empty, while the short description is still cut at the marker.
  if (colon != std::string::npos && text.find(':', colon + 1) == std::string::npos)
    parts.keyword = trimmed(std::string_view(text).substr(colon + 1));
  return parts;
}

void JXApplicationServices::setAppInfo(JXApplication& item, const std::shared_ptr<MorvathAppResource>& resource,
                                       const std::string& storeName) {
  auto parts = parseDescription(resource->description.value_or(""));
  item.shortDescription = std::move(parts.shortDescription);
  item.keyword = std::move(parts.keyword);
  item.storeName = storeName;
  item.resource = resource;
}

void JXApplicationServices::addStoreItems(List& list, const Node& node, const std::string& category,
                                          const std::string& storeName) {
  if (!node) return;
  // A children list takes precedence over a resource, so a node with both counts as a folder. The
  // recursion passes down just the nearest folder name: an application under Office, then Tools,
  // gets the category "Tools". A node with neither adds nothing.
  if (hasChildren(node)) {
    std::string folder = trimmed(node->myName().value_or(""));
    for (auto& child : *node->myChildren()) addStoreItems(list, child, folder, storeName);
  } else if (node->myAppResource) {
    auto item = JXApplication::application();
    item->category = category;
    setAppInfo(*item, node->myAppResource, storeName);
    list.push_back(std::move(item));
  }
}

void JXApplicationServices::addStoreHierarchicalItems(List& list, const Node& node, const std::string& category,
                                                      const std::string& storeName) {
  if (!node) return;
  if (hasChildren(node)) {
    auto folder = JXApplication::application();
    folder->storeName = storeName;
    folder->category = trimmed(node->myName().value_or(""));
    // The list must exist before the recursion below, which fills it through a reference. That
    // reference lives in the folder item, so growth of the outer list does not move it.
    folder->children.emplace();
    list.push_back(folder);
    for (auto& child : *node->myChildren()) addStoreHierarchicalItems(*folder->children, child, folder->category, storeName);
  } else if (node->myAppResource) {
    // This is a different item from the one in the flat list, with its own appUUID and running
    // flag; the two share the resource.
    auto item = JXApplication::application();
    item->category = category;
    setAppInfo(*item, node->myAppResource, storeName);
    list.push_back(std::move(item));
  }
}

void JXApplicationServices::parseAppTree(const std::shared_ptr<platform::Archivable>& appTree) {
  Store* store;
  std::string storeName;
  {
    std::lock_guard lock(mu_);
    store = store_;
    storeName = storeNameLocked();
  }
  // With a store set, the argument is ignored, so a caller with a new tree must put it in the
  // store first. A missing tree, or one of another class, leaves both lists empty and still
  // replaces the old ones.
  auto tree = std::dynamic_pointer_cast<MorvathAppTreeNode>(store ? store->appTree : appTree);

  // Built aside, so readers never see a half-made list.
  List flat, hierarchical;
  if (hasChildren(tree))
    for (auto& child : *tree->myChildren()) {
      addStoreItems(flat, child, "", storeName);
      addStoreHierarchicalItems(hierarchical, child, "", storeName);
    }
  sortByFriendlyName(flat);

  std::lock_guard lock(mu_);
  // Marking the flat items is enough: the flag lives in the resource, which the hierarchical items
  // share.
  if (store && store->recents)
    for (auto& item : flat)
      if (std::find(store->recents->begin(), store->recents->end(), item->uniqueAppName()) != store->recents->end())
        item->setRecent(true);
  fullAppList_ = std::move(flat);
  fullHierarchicalAppList_ = std::move(hierarchical);
  // The path is cleared before the level is recomputed, because its folder names belong to the
  // previous hierarchy.
  resetFiltersLocked();
  updateLocked();
  STORE_LOG(6, "Return store: %s. fullAppList.count: %lu. fullHierarchicalAppList.count: %lu.", storeName.c_str(),
            (unsigned long)fullAppList_->size(), (unsigned long)fullHierarchicalAppList_->size());
}

bool JXApplicationServices::updateAppListRequestedInBackground(bool ipcRequest) {
  Store* s = store();
  if (!s) {
    STORE_LOG(2, "ERROR: No appTree.");
    return false;
  }
  auto service = s->storeService();
  std::shared_ptr<MorvathAppTreeNode> tree;
  if (service) {
    s->setConfigURL(service->createConfigUriFromHost(s->address, s->storeType() == kStoreTypeClassicGateway));
    tree = service->retrieveAppTree(*s, ipcRequest);
  }
  // A failed refresh has told why; the catalogue shown before stays.
  if (!tree) {
    STORE_LOG(2, "ERROR: No appTree; the previous catalogue is kept.");
    return false;
  }
  // Set before parseAppTree, which reads the store's tree rather than its argument.
  s->appTree = tree;
  if (!hasChildren(tree)) {
    STORE_LOG(2, "ERROR: No appTree.");
    return false;
  }
  parseAppTree(tree);
  s->saveStore();
  return true;
}

void JXApplicationServices::removeAllApps() {
  std::lock_guard lock(mu_);
  // The list is emptied, not reset, so fullApps() then answers an empty list instead of none. The
  // hierarchy and the current level are left alone.
  if (fullAppList_) fullAppList_->clear();
}

// --- look-ups

JXApplication::Ptr JXApplicationServices::applicationForUniqueName(const std::string& name) const {
  std::lock_guard lock(mu_);
  if (fullAppList_)
    for (auto& item : *fullAppList_)
      if (item->uniqueAppName() == name) return item;
  return nullptr;
}

JXApplication::Ptr JXApplicationServices::applicationForFriendlyName(const std::string& name) const {
  std::lock_guard lock(mu_);
  if (fullAppList_)
    for (auto& item : *fullAppList_) {
      // For the unique name "Farm.Notepad" the compared text is "Notepad". When several items
      // match, the first in friendly-name order is answered.
      std::string unique = item->uniqueAppName();
      size_t dot = unique.rfind('.');
      if ((dot == std::string::npos ? unique : unique.substr(dot + 1)) == name) return item;
    }
  return nullptr;
}

JXApplication::List JXApplicationServices::recentAppList() const {
  std::lock_guard lock(mu_);
  List out;
  if (fullAppList_)
    for (auto& item : *fullAppList_)
      if (item->isRecent() && !base::equalsIgnoringCase(item->category, kFeaturedCategory)) out.push_back(item);
  return out;
}

std::vector<std::string> JXApplicationServices::categoryList() const {
  std::lock_guard lock(mu_);
  std::vector<std::string> out;
  if (fullAppList_)
    for (auto& item : *fullAppList_)
      if (!item->category.empty()) out.push_back(item->category);
  // unique drops adjacent duplicates, so the sort has to come first. A folder that holds just
  // subfolders does not appear, since the names come from applications.
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

std::string JXApplicationServices::currentCategoryName() const {
  std::lock_guard lock(mu_);
  // At the top level the path is empty and the store's name stands in for the folder.
  if (!filterNameList_.empty() && !filterNameList_.back().empty()) return filterNameList_.back();
  return storeNameLocked();
}

size_t JXApplicationServices::currentCategoryLevel() const {
  std::lock_guard lock(mu_);
  return filterNameList_.size();
}

std::vector<std::string> JXApplicationServices::filterNameList() const {
  std::lock_guard lock(mu_);
  return filterNameList_;
}

std::string JXApplicationServices::filterCategory() const {
  std::lock_guard lock(mu_);
  return filterCategory_;
}

void JXApplicationServices::resetFilters() {
  std::lock_guard lock(mu_);
  resetFiltersLocked();
}

// Leaves the current level's lists as they were; a caller that wants the top level shown must
// recompute afterwards.
void JXApplicationServices::resetFiltersLocked() {
  filterCategory_ = categoriesAll();
  filterNameList_.clear();
}

// --- levels

JXApplication::List JXApplicationServices::descendCategoryLevelToItem(const std::string& folderName) {
  std::lock_guard lock(mu_);
  // Searches the folders of the current level, so a path is entered one folder at a time. An
  // unknown name leaves the path alone and answers the level already shown.
  bool found = std::any_of(categories_.begin(), categories_.end(),
                           [&](const auto& item) { return item->category == folderName; });
  if (found)
    filterNameList_.push_back(folderName);
  else
    STORE_LOG(6, "descend Category Item Not Found");
  updateLocked();
  return combined_;
}

JXApplication::List JXApplicationServices::ascendCategoryLevels(size_t count) {
  std::lock_guard lock(mu_);
  // A count beyond the depth changes nothing: at depth 2, a count of 2 reaches the top and a count
  // of 3 stays put.
  if (filterNameList_.size() >= count) filterNameList_.resize(filterNameList_.size() - count);
  updateLocked();
  return combined_;
}

JXApplication::List JXApplicationServices::applistForCategoryList() const {
  std::lock_guard lock(mu_);
  if (!fullHierarchicalAppList_) return {};
  const List* level = &*fullHierarchicalAppList_;
  // Follows the path from the top without reordering anything. A name that is not found, or that
  // leads to an item without a children list, gives an empty list.
  for (auto& name : filterNameList_) {
    auto it = std::find_if(level->begin(), level->end(), [&](const auto& item) { return item->category == name; });
    if (it == level->end()) return {};
    if (!(*it)->children) return {};
    level = &*(*it)->children;
  }
  return *level;
}

void JXApplicationServices::updateAppsAndCategories() {
  std::lock_guard lock(mu_);
  updateLocked();
}

// Walks the path by pointer into the stored hierarchy, not a copy, so that the sorted order can be
// written back below. A path that breaks off leaves all three lists empty.
void JXApplicationServices::updateLocked() {
  List* level = fullHierarchicalAppList_ ? &*fullHierarchicalAppList_ : nullptr;
  for (auto& name : filterNameList_) {
    if (!level) break;
    JXApplication* match = nullptr;
    for (auto& item : *level)
      if (item->category == name) match = item.get();
    // An application of that folder shadows a same-named subfolder: it has
    // no children, so the level is empty.
    if (match) level = match->children ? &*match->children : nullptr;
  }
  categories_.clear();
  apps_.clear();
  // A folder with an empty children list is no category here: it goes to apps_, where its empty
  // friendly name sorts it to the front.
  if (level)
    for (auto& item : *level) (item->isCategory() ? categories_ : apps_).push_back(item);
  std::stable_sort(categories_.begin(), categories_.end(),
                   [](const auto& a, const auto& b) { return a->category < b->category; });
  sortByFriendlyName(apps_);
  combined_ = apps_;
  combined_.insert(combined_.end(), categories_.begin(), categories_.end());
  // Writes the same items back in display order, applications before folders, so the hierarchy
  // keeps that order for later reads. Levels not yet visited remain in tree order.
  if (level) *level = combined_;
  STORE_LOG(6, "fullHierarchicalAppList.count: %lu.",
            (unsigned long)(fullHierarchicalAppList_ ? fullHierarchicalAppList_->size() : 0));
}

JXApplication::List JXApplicationServices::combinedListForCurrentLevel() const {
  std::lock_guard lock(mu_);
  return combined_;
}

JXApplication::List JXApplicationServices::appListForCurrentLevel() const {
  std::lock_guard lock(mu_);
  return apps_;
}

JXApplication::List JXApplicationServices::categoryListForCurrentLevel() const {
  std::lock_guard lock(mu_);
  return categories_;
}

std::string JXApplicationServices::description() const {
  std::lock_guard lock(mu_);
  std::string names = "(";
  // A path of Office and Tools prints as "(Office, Tools)", and the top level as "()".
  for (size_t i = 0; i < filterNameList_.size(); ++i) names += (i ? ", " : "") + filterNameList_[i];
  names += ")";
  std::string d = "\nJXApplicationServices\n";
  d += "filterNameList:       " + names + "\n";
  d += "filterCategory:       " + filterCategory_ + "\n";
  // The lock is recursive: the getters answer under the lock held here.
  d += "currentCategoryName:  " + currentCategoryName() + "\n";
  d += "currentCategoryLevel: " + std::to_string(currentCategoryLevel()) + "\n";
  return d;
}
