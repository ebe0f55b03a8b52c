// The launch pad's documents tab: opening the documents account, the three
// views (store, shared, offline) and their toggle, the tiles of a folder and
// of the offline files, the view set-ups, search paging, opening a document
// with the application its type is associated with, removal of a documents
// favourite and the two small animations. Main thread only.
#include <algorithm>
#include <cmath>

#include "app/app_log.h"
#include "app/controls/loading_view.h"
#include "app/documents/folder_info_view.h"
#include "app/launchpad/jx_launch_pad_view_controller.h"
#include "documents/docs_manager.h"
#include "documents/model/dox_utility.h"
#include "documents/model/stowbox_file.h"
#include "documents/model/stowbox_folder.h"
#include "platform/localized_strings.h"
#include "platform/main_loop.h"
#include "platform/ui/animation.h"
#include "store/catalogue/jx_application_services.h"
#include "store/store.h"
#include "store/store_manager.h"

namespace ui = platform::ui;

namespace {

// Length of the flight handed to followPath; favoriteFlightPoint itself works on a time from 0 to
// 1.
constexpr double kFavoriteFlightS = 0.8;

std::string text(const std::string& key) { return platform::localizedString(key); }

// Asked for again on each use instead of being cached, and it may be null, which accountLoggedOn
// and model both check.
std::shared_ptr<DocsStore> currentAccount() { return DocsManager::sharedDocsManager().currentDocsStore(); }

bool accountLoggedOn() {
  auto a = currentAccount();
  return a && a->isLoggedIn();
}

// The pointer is borrowed from the account, which owns the model. Callers fetch it per call, check
// it for null where there may be no account, and do not keep it.
StowboxModel* model() {
  auto a = currentAccount();
  return a ? a->stowboxModel.get() : nullptr;
}

// Whether the current folder is the user's root (or there is no model).
bool atUserRoot() {
  auto* m = model();
  if (!m) return true;
  auto& u = m->userModel();
  // A model without a current node counts as being at the root too. sameNode also catches a
  // current node that equals the root node without reporting itself as the root.
  return !u.qzMRUNode || u.qzMRUNode->isUserRoot() || docs::sameNode(u.qzMRUNode, u.qzUserRootNode);
}

// Changes only the model's current folder. Nothing on screen moves until the caller refreshes the
// view or posts kNavigateIntoFolder.
void resetToUserRoot() {
  if (auto* m = model()) m->userModel().qzMRUNode = m->userModel().qzUserRootNode;
}

}  // namespace

// --- opening the account

void JXLaunchPadViewController::openDocs() {
  if (DocsStore::containsStowboxApp()) {
    APP_LOG(6, "Put up loading view.");
    // The overlay goes over the navigation's visible controller if there is one, otherwise over
    // this controller's own view.
    ui::View* host = &view();
    if (appDelegate && appDelegate->nav() && appDelegate->nav()->visibleViewController())
      host = &appDelegate->nav()->visibleViewController()->view();
    docsLoadingView = LoadingView::initLoadingViewInView(host, text("EditStoreLoadingStoreKey"));
    docsLoadingView->setBackgroundColor(ui::Color::rgb(0, 0, 0, 128));
  }
  // The overlay lasts exactly as long as this call: it is put up before it and removed right after
  // it returns.
  DocsManager::sharedDocsManager().openDocs(docsStore);
  if (docsLoadingView) {
    APP_LOG(6, "Remove loading view.");
    docsLoadingView->removeView();
  }
  docsLoadingView.reset();
}

// --- views

void JXLaunchPadViewController::navigateIntoFolder(const StowboxNodeRef& node) {
  // The old page index belonged to another folder, so the dots go back to the first page before
  // the tiles change. The view type then picks the refresh; the offline list takes no node, as it
  // does not depend on a folder.
  pageControl->setCurrentPage(0);
  if (docsViewType == 2) displayOfflineDocuments();
  else if (docsViewType == 1) updateStoreSharedDocuments(node);
  else updateStoreDocuments(node);
}

// The node argument is ignored: the folder shown is the model's qzMRUNode, so to show another
// folder, set that before calling. The view type becomes 0 even if nobody is logged on.
void JXLaunchPadViewController::refreshStoreDocuments(const StowboxNodeRef&, bool hideBlade) {
  docsViewType = 0;
  if (!accountLoggedOn()) {
    // Without a logged-on account noAppsView is laid over the content and the tile list stays as
    // it was; the next refresh with an account takes the cover away.
    noAppsView->setFrame(contentView->bounds());
    contentView->addSubview(noAppsView);
    return;
  }
  noAppsView->removeFromSuperview();
  auto* m = model();
  // A current folder that no longer resolves would give an empty grid, so the root is shown
  // instead.
  if (!m->resolve(m->userModel().qzMRUNode)) resetToUserRoot();
  if (folderInfoView) folderInfoView->updateView(0);
  createDataViewControllersFromFavoritesList(m->userModel().qzMRUNode, 0);
  docScrollViewController->dataSource = *dataViewControllerList;
  // Done before reloadData, so that the root-level flag and the container's frame are already set
  // when the grid reloads.
  setupDocsViewForBeltNavigation(hideBlade);
  docScrollViewController->reloadData();
  if (searchElement) {
    std::weak_ptr<bool> alive = alive_;
    // Posted so that the jump to the found page runs after this refresh has finished. The task
    // holds a bare this, so it first checks through the weak alive_ flag that the controller still
    // exists.
    platform::MainLoop::main().post([this, alive] {
      if (auto a = alive.lock(); a && *a) setPageForSearchElement();
    });
  }
  updateRunninngStateForRecents();
}

// The node is ignored here as well in favour of the model's current folder. There is no login
// check: without a model the tile list comes out empty and the grid is reloaded with nothing.
void JXLaunchPadViewController::updateStoreSharedDocuments(const StowboxNodeRef&) {
  docsViewType = 1;
  setupDocsViewForBladeNavigation();
  if (folderInfoView) folderInfoView->updateView(1);
  auto* m = model();
  createDataViewControllersFromFavoritesList(m ? m->userModel().qzMRUNode : nullptr, 1);
  docScrollViewController->dataSource = *dataViewControllerList;
  docScrollViewController->reloadData();
  if (searchElement) {
    std::weak_ptr<bool> alive = alive_;
    platform::MainLoop::main().post([this, alive] {
      if (auto a = alive.lock(); a && *a) setPageForSearchElement();
    });
  }
  updateRunninngStateForRecents();
}

// Does not set docsViewType; toggleDocsView does that after the call. The set-up and the panel
// update come before the login check, so the offline layout is applied even when noAppsView then
// covers it.
void JXLaunchPadViewController::displayOfflineDocuments() {
  setupDocsViewForOfflineDocuments();
  if (folderInfoView) folderInfoView->updateView(2);
  if (!accountLoggedOn()) {
    noAppsView->setFrame(contentView->bounds());
    contentView->addSubview(noAppsView);
    return;
  }
  noAppsView->removeFromSuperview();
  createDataViewControllersFromOfflineCollection();
  docScrollViewController->dataSource = *dataViewControllerList;
  docScrollViewController->reloadData();
  updateRunninngStateForRecents();
}

// toggleOnStore_ is true while the store view is the one to leave. It flips at the end, so
// successive calls alternate between the store and the offline files.
void JXLaunchPadViewController::toggleDocsView() {
  if (toggleOnStore_) {
    // Read before the offline tiles replace the store's in the same grid; the other branch scrolls
    // back to this page.
    currentDocScrollViewPage = unsigned(docScrollViewController->currentVisiblePage());
    displayOfflineDocuments();
    docsViewType = 2;
  } else {
    updateStoreDocuments(nullptr);
    if (currentDocScrollViewPage != 0) docScrollViewController->scrollToPage(int(currentDocScrollViewPage));
    docsViewType = 0;
  }
  toggleOnStore_ = !toggleOnStore_;
}

void JXLaunchPadViewController::navigateToDocsHomeScreen() {
  if (!tabManagerViewController || tabManagerViewController->currentTab() != tabmanager::kDataTab) return;
  docsViewType = 0;
  // The reset has to precede the post, so that an observer reading the current folder already
  // finds the root.
  resetToUserRoot();
  platform::NotificationCenter::defaultCenter().post(docs::kNavigateIntoFolder);
}

void JXLaunchPadViewController::closeDocsViewForBladeNavigation() {
  resetToUserRoot();
  updateStoreDocuments(nullptr);
}

// --- tiles

void JXLaunchPadViewController::createDataViewControllersFromFavoritesList(const StowboxNodeRef& node, int viewType) {
  auto* m = model();
  if (!dataViewControllerList) dataViewControllerList = std::make_shared<std::vector<std::shared_ptr<JXDataViewController>>>();
  // Cleared before the model check, so that a missing model leaves an empty list and not the tiles
  // of an earlier folder.
  dataViewControllerList->clear();
  if (!m) return;
  m->addRootViewListenerIfNeeded(this);
  // Remembers the model the listener was added to, since the current account may be a different
  // one later.
  listenedModel_ = currentAccount()->stowboxModel;
  auto& list = *dataViewControllerList;
  std::vector<StowboxNodeRef> items;
  // At the root the entries are favourite folders (view type 0) or shared folders (view type 1);
  // for any other node they are the folder's own children.
  const bool isRoot = node && node == m->userModel().qzUserRootNode;
  if (isRoot) {
    std::vector<StowboxSharedFolderRef> folders;
    if (viewType == 1) folders = m->GetSharedFolders();
    if (viewType == 0) {
      folders = m->GetFavoriteFolders();
      // The downloads tile stands for no node, so its myNode is null and code walking the tiles
      // must check for that. It goes in before the others and takes no part in the sort, which
      // keeps it at index 0.
      auto downloads = std::make_shared<JXDataViewController>(JXDataViewController::kLayout, nullptr);
      downloads->viewType = 0;
      downloads->isDownloadDocsFolder = true;
      downloads->delegate = this;
      list.push_back(downloads);
    }
    for (auto& f : folders)
      if (f && f->node) items.push_back(f->node);
  } else if (auto e = m->resolve(node); e && e->numChildren > 0) {
    if (auto folder = std::dynamic_pointer_cast<StowboxSystemElementFolder>(e))
      items = folder->getChildren().value_or(std::vector<StowboxNodeRef>{});
  }
  items = DOXUtility_sortedNodes(3, true, items, m);
  const bool nodeIsUserRoot = node && node->isUserRoot();
  for (auto& item : items) {
    auto e = m->resolve(item);
    if (!e) continue;
    // Below the root each child that resolves gets a tile. In the root an item needs to be the
    // user's own folder or a favourite: one with isMyDocs and isFavorite both false is skipped.
    if (!(e->isMyDocs || !nodeIsUserRoot || e->isFavorite())) continue;
    auto tile = std::make_shared<JXDataViewController>(JXDataViewController::kLayout, e->node());
    tile->delegate = this;
    tile->viewType = viewType;
    // The user's own folder right after the downloads tile; first when
    // there is no first entry yet.
    if (e->isMyDocs && !list.empty()) list.insert(list.begin() + 1, tile);
    else if (e->isMyDocs) list.insert(list.begin(), tile);
    else list.push_back(tile);
  }
  m->saveToArchive(true);
}

void JXLaunchPadViewController::createDataViewControllersFromOfflineCollection() {
  auto* m = model();
  if (!dataViewControllerList) dataViewControllerList = std::make_shared<std::vector<std::shared_ptr<JXDataViewController>>>();
  dataViewControllerList->clear();
  if (!m) return;
  m->addRootViewListenerIfNeeded(this);
  listenedModel_ = currentAccount()->stowboxModel;
  // The files come from the model as a whole, not from the current folder. A node that no longer
  // resolves gets no tile.
  for (auto& node : DOXUtility_sortedNodes(3, true, m->GetOfflineFiles(), m)) {
    auto e = m->resolve(node);
    if (!e) continue;
    auto tile = std::make_shared<JXDataViewController>(JXDataViewController::kLayout, e->node());
    tile->delegate = this;
    tile->viewType = 2;
    dataViewControllerList->push_back(tile);
  }
}

// --- view set-ups

void JXLaunchPadViewController::setupDocsViewForBeltNavigation(bool hideBlade) {
  changeStoreButton->setHidden(true);
  // Being logged out counts as root level: the folder panel is hidden and the blade button shown.
  // In a subfolder it is the other way round.
  bool rootLevel = !accountLoggedOn() || atUserRoot();
  docScrollViewController->displayingRootLevelFolders = rootLevel;
  if (folderInfoView) folderInfoView->view().setHidden(rootLevel);
  bladeButton->setHidden(!rootLevel);
  // Must follow the change to the panel's hidden flag, because the frame is worked out from it.
  adjustDocsViewFrame();
  scrollViewController->view().setHidden(true);
  docScrollViewController->view().setHidden(false);
  topBarView->setImage(docs::image("topbar_q9.png"));
  settingsButton->setHidden(false);
  closeButton->setHidden(true);
  switcherControl->setHidden(false);
  searchDocsButton->setImage(docs::image("icon_magglass.png"));
  searchDocsButton->setHidden(false);
  if (hideBlade && tabManagerViewController) tabManagerViewController->hideBladeView();
}

// The panel is shown whatever the current folder is, even the root. The close button replaces the
// settings, search and switcher controls; setupDocsViewForBeltNavigation puts those four back.
void JXLaunchPadViewController::setupDocsViewForBladeNavigation() {
  changeStoreButton->setHidden(true);
  docScrollViewController->displayingRootLevelFolders = false;
  if (folderInfoView) folderInfoView->view().setHidden(false);
  adjustDocsViewFrame();
  scrollViewController->view().setHidden(true);
  docScrollViewController->view().setHidden(false);
  backgroundView->setImage(docs::image("Background_1024x768.png"));
  topBarView->setImage(docs::image("glass-fiber_header.png"));
  settingsButton->setHidden(true);
  searchDocsButton->setHidden(true);
  switcherControl->setHidden(true);
  closeButton->setHidden(false);
  if (tabManagerViewController) tabManagerViewController->hideBladeView();
}

// Leaves the top bar's image and the settings and close buttons as the previous view had them.
void JXLaunchPadViewController::setupDocsViewForOfflineDocuments() {
  changeStoreButton->setHidden(true);
  if (folderInfoView) folderInfoView->view().setHidden(false);
  docScrollViewController->displayingRootLevelFolders = false;
  scrollViewController->view().setHidden(true);
  docScrollViewController->view().setHidden(false);
  bladeButton->setHidden(true);
  adjustDocsViewFrame();
  switcherControl->setHidden(false);
  searchDocsButton->setHidden(true);
}

void JXLaunchPadViewController::adjustDocsViewFrame() {
  if (!docScrollViewController || !docScrollViewController->dataViewContainer) return;
  // The frame is derived from scrollViewBase and not from the container's present frame, so
  // repeated calls do not push the grid further down.
  auto base = scrollViewBase->frame();
  auto& container = *docScrollViewController->dataViewContainer;
  if (!folderInfoView || folderInfoView->view().hidden()) {
    container.setFrame(base);
    return;
  }
  // The grid starts below the panel: its first row is not under it.
  double h = std::trunc(folderInfoView->view().frame().size.height);
  // For a base at (0, 44) of 1024 by 700 and a panel 120.6 high, h is 120 and the grid lies at
  // (10, 164) with 1024 by 580. Its bottom edge stays at 744.
  container.setFrame({base.origin.x + 10, base.origin.y + h, base.size.width, base.size.height - h});
}

// --- search

void JXLaunchPadViewController::showSearchView() {
  searchViewController = std::make_shared<SearchController>(SearchController::kLayout);
  searchViewController->delegate = this;
  view().addSubview(searchViewController->viewPtr());
  // The panel stays hidden while the search is up; setupFolderInfoViewAfterSearch decides whether
  // it comes back.
  if (folderInfoView) folderInfoView->view().setHidden(true);
}

void JXLaunchPadViewController::setupFolderInfoViewAfterSearch() {
  if (!folderInfoView) return;
  // Same rule as in setupDocsViewForBeltNavigation: no panel when logged out or at the root.
  folderInfoView->view().setHidden(!accountLoggedOn() || atUserRoot());
}

void JXLaunchPadViewController::setPageForSearchElement() {
  // With zero items per page there is nothing to divide by. searchElement is kept in that case, so
  // a later refresh can try again.
  if (!searchElement || docScrollViewController->itemsPerPage() == 0) return;
  auto* m = model();
  auto parent = m ? std::dynamic_pointer_cast<StowboxSystemElementFolder>(m->resolve(searchElement->parent())) : nullptr;
  if (parent) {
    auto children = parent->numChildren > 0 ? parent->getChildren() : std::nullopt;
    if (children && !children->empty()) {
      auto at = std::find_if(children->begin(), children->end(),
                             [&](const StowboxNodeRef& n) { return docs::sameNode(n, searchElement->node()); });
      if (at == children->end()) {
        // An element its parent no longer lists is dropped, or each later refresh would look for
        // it again.
        searchElement.reset();
        return;
      }
      // Whole-number division: index 13 with 12 items per page gives page 1, the second one.
      auto page = unsigned((at - children->begin()) / docScrollViewController->itemsPerPage());
      currentDocScrollViewPage = page;
      docScrollViewController->scrollToPage(int(page));
      // Has to run before the reset below, since it compares the tiles with searchElement.
      highlightSearchElement();
    }
  }
  searchElement.reset();
}

// Goes further than its name: the tile that matches the found element is launched, as if opened
// from the grid.
void JXLaunchPadViewController::highlightSearchElement() {
  if (!searchElement || !dataViewControllerList) return;
  // Works on a copy of the list, so that a refresh set off by a launch cannot clear the vector
  // while it is being walked.
  auto tiles = *dataViewControllerList;
  for (auto& tile : tiles)
    if (tile->myNode && docs::sameNode(tile->myNode, searchElement->node())) tile->launchSessionFromAppView();
}

// --- opening a document

void JXLaunchPadViewController::presentPreLaunchWithDataViewController(JXDataViewController& tile) {
  // Goes from the tile's node to its extension, from there to an application name in the last used
  // store's associations, and then to that application in the store's catalogue. A gap anywhere in
  // this chain ends the call with nothing opened.
  auto* m = model();
  auto e = m ? m->resolve(tile.myNode) : nullptr;
  if (!e) return;
  auto store = StoreManager::sharedStoreManager().lastUsedStore();
  if (!store || !store->fileTypeAssociation) return;
  // The association keys carry the leading dot: the extension "doc" is looked up as ".doc".
  auto entry = store->fileTypeAssociation->find("." + e->extension);
  if (entry == store->fileTypeAssociation->end()) return;
  // get_if gives null if the association holds something other than a string.
  auto* appName = std::get_if<std::string>(&entry->second.v);
  if (!appName) return;
  std::shared_ptr<JXApplication> app;
  // The first application whose friendly name equals the associated name exactly is taken; a list
  // that is not available counts as empty.
  if (auto catalogue = std::dynamic_pointer_cast<JXApplicationServices>(store->applicationServices))
    for (auto& a : catalogue->fullApps().value_or(JXApplication::List{}))
      if (a && a->friendlyAppName() == *appName) {
        app = a;
        break;
      }
  if (!app) {
    APP_LOG(4, "No application \"%s\" in the catalogue for \".%s\": nothing opened.", appName->c_str(),
            e->extension.c_str());
    return;
  }
  auto file = std::dynamic_pointer_cast<StowboxSystemElementFile>(e);
  modalAppLaunchController =
      JXModalAppLaunchViewController::initWithNibName(JXModalAppLaunchViewController::kLayoutTablet, app, false);
  modalAppLaunchController->delegate = this;
  // Only a file element has a path to pass on; for any other element the command line stays unset.
  modalAppLaunchController->commandLineParameter = file ? file->localFilePath() : std::nullopt;
  modalAppLaunchController->doxLaunch = true;
  APP_LOG(6, "presentPreLaunchWithDataViewController: Show session launching view.");
  ui::View& tileView = tile.view();
  ui::View* from = docScrollViewController->scrollView ? docScrollViewController->scrollView.get() : tileView.superview();
  auto rect = from ? from->convertRect(tileView.frame(), &view()) : tileView.frame();
  // A frame is expressed in its superview's coordinates. If the tile sits in a view other than the
  // scroll view, the conversion has to start from that view, so the first result is replaced.
  if (from && tileView.superview() && tileView.superview() != from)
    rect = tileView.superview()->convertRect(tileView.frame(), &view());
  modalAppLaunchController->showSessionLaunchingViewFromRect(rect, &view());
}

// --- removal of a documents favourite

void JXLaunchPadViewController::deleteFavoriteForDataViewController(JXDataViewController* tile) {
  if (!tile) return;
  // Read before the removal, because a refresh set off by the post below can empty the tile list
  // and with it release this tile.
  bool wiggling = tile->isWiggling;
  if (auto* m = model()) m->removeElementByNode(tile->myNode);
  platform::NotificationCenter::defaultCenter().post(docs::kNavigateIntoFolder);
  int pages = docScrollViewController->pageCount();
  // When the last page has lost its only tile, step back one: page 2 with two pages left is past
  // index 1, so it becomes 1. One step is enough, since one element is removed at a time.
  if (pages > 0 && int(currentDocScrollViewPage) > pages - 1) --currentDocScrollViewPage;
  docScrollViewController->scrollToPage(int(currentDocScrollViewPage));
  if (wiggling) {
    // Removal mode carries on after the refresh: the flag is cleared and the animation started
    // again, as the tiles may be new ones.
    applicationsWigglingForRemoval = false;
    startWiggleAnimationForAppViewRemoval();
  }
}

// --- model callback and page dots

void JXLaunchPadViewController::modelChanged(int kind, const StowboxErrorRef& status) {
  if (kind == docs::kModelSharedFoldersComplete) modelSharedAndFavoriteFolderUpdateComplete(status);
}

void JXLaunchPadViewController::modelSharedAndFavoriteFolderUpdateComplete(const StowboxErrorRef& status) {
  // No status at all, or one of error kind 0, counts as success.
  if (status && status->errorKind() != 0) return;
  // A model update must not replace another tab's content, or the shared or offline view, with the
  // store view.
  if (!tabManagerViewController || tabManagerViewController->currentTab() != tabmanager::kDataTab || docsViewType != 0)
    return;
  std::weak_ptr<bool> alive = alive_;
  // Rebuilding the tiles calls back into the model, to add the listener and to save, so it waits
  // until the model's own callback has returned.
  platform::MainLoop::main().post([this, alive] {
    if (auto a = alive.lock(); a && *a) updateStoreDocumentsKeepingBlade(nullptr);
  });
}

void JXLaunchPadViewController::numberOfPagesInDocScrollView(JXDocListScrollViewController& grid) {
  pageControl->setNumberOfPages(unsigned(grid.pageCount()));
}

void JXLaunchPadViewController::docListScrollViewDidScrollToPage(unsigned page) {
  pageControl->setCurrentPage(page);
  // Read back from the control to get the clamped value: with three pages, page 5 is kept as 2.
  // The page count therefore has to be set before this runs.
  currentDocScrollViewPage = pageControl->currentPage();
}

// --- animations

ui::Point JXLaunchPadViewController::favoriteFlightPoint(ui::Point start, double buttonRowY, double t) {
  // A quadratic Bezier curve; clamping t keeps the image from passing either end. With buttonRowY
  // 100 and a start of (6, 109) the control point is (90, 30), and t = 0.5 weighs the three points
  // 0.25, 0.5 and 0.25, which gives (174.5, 138.25).
  t = std::clamp(t, 0.0, 1.0);
  ui::Point control{90, buttonRowY - 70}, end{512, 384};
  double a = (1 - t) * (1 - t), b = 2 * (1 - t) * t, c = t * t;
  return {a * start.x + b * control.x + c * end.x, a * start.y + b * control.y + c * end.y};
}

void JXLaunchPadViewController::doAnimationForAddingFavorite(const platform::Notification& n) {
  // The sender arrives as an untyped pointer and the cast checks nothing, so the notification must
  // be posted with a ui::View.
  auto* star = static_cast<const ui::View*>(n.sender);
  if (star && star->superview()) {
    double rowY = star->superview()->frame().origin.y;
    auto image = docs::image("folder");
    auto iv = std::make_shared<ui::ImageView>(image);
    ui::Point start{6, 9 + rowY};
    ui::Size size = image ? ui::Size{double(image->width), double(image->height)} : ui::Size{46, 46};
    iv->setFrame({start.x, start.y, size.width, size.height});
    view().addSubview(iv);
    // start and rowY are captured by value, because the path function is still needed after this
    // method has returned.
    followPath(iv, kFavoriteFlightS, [start, rowY](double t) { return favoriteFlightPoint(start, rowY, t); });
  }
  // Stands outside the branch above: the store view is refreshed even when there is no star to
  // start the flight from.
  std::weak_ptr<bool> alive = alive_;
  platform::MainLoop::main().post([this, alive] {
    if (auto a = alive.lock(); a && *a) updateStoreDocumentsKeepingBlade(nullptr);
  });
}

void JXLaunchPadViewController::doAnimationForNavigatingIntoFolder(const platform::Notification& n) {
  // Also an unchecked cast: this notification's sender has to be the JXDataViewController itself.
  auto* tile = static_cast<JXDataViewController*>(const_cast<void*>(n.sender));
  // Captures nothing, so the model and its current folder are looked up when it runs, which may be
  // after the animation, and not when the animation starts.
  auto finish = [] {
    auto* m = model();
    platform::NotificationCenter::defaultCenter().post(docs::kNavigateIntoFolder,
                                                       m ? m->userModel().qzMRUNode.get() : nullptr);
  };
  // Without a loaded tile or a panel there is nothing to animate, but the navigation must still
  // take place.
  if (!tile || !tile->isViewLoaded() || !folderInfoView) {
    finish();
    return;
  }
  const bool panelHidden = folderInfoView->view().hidden();
  const double topBar = topBarView->frame().size.height;
  auto tf = tile->view().frame();
  auto iv = std::make_shared<ui::ImageView>(tile->dataIcon ? tile->dataIcon->image() : nullptr);
  // For a tile at (20, 10) and a top bar 44 high, the icon starts at (65, 99) with the panel
  // hidden; with a panel 120 high showing, it starts at (65, 130).
  iv->setFrame({tf.origin.x + 45, tf.origin.y + (panelHidden ? topBar + 45 : folderInfoView->view().frame().size.height),
                46, 46});
  view().addSubview(iv);
  std::shared_ptr<ui::ImageView> top =
      folderInfoView->topFolder && folderInfoView->topFolder->isViewLoaded() ? folderInfoView->topFolder->dataIcon : nullptr;
  // The icon of the folder shown so far slides to the left edge and fades, making room for the one
  // flying in.
  if (top) {
    ui::Animator::animate(0.2, [top] {
      auto f = top->frame();
      top->setFrame({0, f.origin.y, f.size.width, f.size.height});
      top->setAlpha(0);
    });
  }
  // With no top folder the target is worked out from a 46 by 46 square at the origin: under a top
  // bar 44 high the icon lands at (100, 89).
  ui::Rect topFrame = top ? top->frame() : ui::Rect{0, 0, 46, 46};
  ui::Animator::animate(
      0.5,
      [iv, top, topFrame, topBar] {
        iv->setFrame({topFrame.origin.x + 100, topFrame.origin.y + topBar + 45, 46, 46});
        if (top) {
          auto f = top->frame();
          top->setFrame({0, f.origin.y, f.size.width, f.size.height});
        }
      },
      [iv, finish](bool) {
        // The notification goes out before the icon is removed, so observers can put the new
        // folder in place while the icon is still there. The captured pointer keeps the icon alive
        // until then.
        finish();
        iv->removeFromSuperview();
      });
}
