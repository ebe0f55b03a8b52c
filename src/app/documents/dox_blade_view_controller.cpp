/*
 * Lists the account's shared folders and turns taps into model calls whose results come back
 * through listener callbacks. A refresh shows the folders the model already has, asks for new
 * ones, and rebuilds the rows when modelChanged reports the end. A tapped row is kept in
 * navigationElement and synced; nodeChanged then queues completeNavigation, which posts the
 * notification to open it. The second class is the tab's root screen and pushes this table onto
 * its navigation controller.
 */
#include "app/documents/dox_blade_view_controller.h"

#include <algorithm>

#include "app/controls/loading_view.h"
#include "app/tabmanager/tab_manager_view_controller.h"
#include "documents/docs_manager.h"
#include "documents/model/dox_utility.h"
#include "documents/model/stowbox_folder.h"

namespace ui = platform::ui;
using docs::text;

namespace {
constexpr const char* kTag = "DOXBladeViewController";
}

DOXBladeViewController::DOXBladeViewController(const std::string&) {
  navigationItem().title = text("DOXBlade_Title");
}

DOXBladeViewController::~DOXBladeViewController() {
  if (tableView) {
    tableView->setDataSource(nullptr);
    tableView->setTableDelegate(nullptr);
  }
  // A raw pointer, so here it is followed only if it still equals the current model; a model
  // replaced since then is left alone.
  if (listeningTo_ && listeningTo_ == docs::currentModel()) listeningTo_->removeListener(this);
}

void DOXBladeViewController::loadView() {
  tableView = std::make_shared<ui::TableView>();
  tableView->setFrame({0, 0, 320, 700});
  tableView->setRowHeight(55);
  setView(tableView);
}

void DOXBladeViewController::viewDidLoad() {
  tableView->setDataSource(this);
  tableView->setTableDelegate(this);
  addSelftoModelListenersList();
  observers_.add(docs::kRefreshDocsBlade, [this] { queueRefreshView(); });
  observers_.add(docs::kDocStoreLoginSuccessful, [this] { addSelftoModelListenersList(); });
}

void DOXBladeViewController::viewWillAppear(bool) { navigationItem().hidesBackButton = true; }

// Called on load and again after a successful login, since there may be no model yet on load. A
// call with the model already listened to adds nothing, so events are not delivered twice.
void DOXBladeViewController::addSelftoModelListenersList() {
  auto* m = docs::currentModel();
  if (!m) return;
  if (listeningTo_ && listeningTo_ != m) listeningTo_->removeListener(this);
  if (listeningTo_ != m) m->addListener(this);
  listeningTo_ = m;
}

// A request made while a refresh runs is dropped. modelChanged clears the flag on success and
// failure alike, so a failed refresh does not block the next one.
void DOXBladeViewController::queueRefreshView() {
  if (refreshInProgress) return;
  later_.async([this] { refreshView(); });
}

void DOXBladeViewController::rebuildSharedFolders() {
  auto* m = docs::currentModel();
  sharedFolders = m ? m->GetSharedFolders() : std::vector<StowboxSharedFolderRef>{};
  // By name, ignoring case (all rows are folders).
  std::stable_sort(sharedFolders.begin(), sharedFolders.end(), [](const auto& a, const auto& b) {
    // "alpha" comes before "Beta", which a plain comparison would turn round. The stable sort
    // keeps names that differ only in case in the model's order.
    return docs::lower(a->name) < docs::lower(b->name);
  });
}

void DOXBladeViewController::refreshView() {
  auto* m = docs::currentModel();
  if (!m) return;
  refreshInProgress = true;
  m->touchSharedFoldersLastViewedDate();
  rebuildSharedFolders();
  later_.async([this] { tableView->reloadData(); });
  startActivityIndicator();
  m->RefreshSharedAndFavoriteFolders();
}

void DOXBladeViewController::modelChanged(int kind, const StowboxErrorRef& status) {
  if (kind != docs::kModelSharedFoldersComplete) return;
  refreshInProgress = false;
  stopActivityIndicator();
  if (status && status->errorKind() != 0) return;
  rebuildSharedFolders();
  later_.async([this] { tableView->reloadData(); });
}

std::string DOXBladeViewController::getFolderIconName(const StowboxSharedFolder& f) const {
  auto* m = docs::currentModel();
  // A folder added exactly at the last look still counts as new, and so does every folder while
  // there is no model. With a last look at 1000, an addDate of 999 gives the folder's own icon,
  // 1000 a "new" one chosen by isReadWrite.
  if (m && f.addDate < m->getSharedFoldersLastViewedDate()) return f.iconName();
  return f.isReadWrite ? "icon_BlueRead-WriteFolder_NEW.png" : "icon_BlueReadFolder_NEW.png";
}

std::shared_ptr<const platform::Image> DOXBladeViewController::getFolderIcon(const StowboxSharedFolder& f) const {
  return docs::image(getFolderIconName(f));
}

std::shared_ptr<ui::TableViewCell> DOXBladeViewController::cellForRow(ui::TableView& t, ui::IndexPath ip) {
  auto c = t.dequeueReusableCell("Cell");
  if (!c) c = std::make_shared<ui::TableViewCell>(ui::CellStyle::Default, "Cell");
  // sharedFolders is replaced at once but the table reloads later, so it can still ask for a row
  // that a shorter list no longer has.
  if (ip.row < 0 || size_t(ip.row) >= sharedFolders.size()) return c;
  const auto& f = *sharedFolders[size_t(ip.row)];
  c->textLabel().setText(f.name);
  c->textLabel().setFont(ui::Font::system(14));
  if (auto icon = getFolderIcon(f)) c->imageView().setImage(std::make_shared<platform::Image>(DOXUtility_scaledImage(*icon, 40, 40)));
  else c->imageView().setImage(nullptr);
  auto* m = docs::currentModel();
  const bool favourite = m && m->getFromFavoriteFolders(f.node);
  auto b = std::make_shared<ui::Button>(ui::ButtonType::Custom);
  b->setFrame({0, 0, 55, 55});
  b->setImage(docs::image(favourite ? "icon_checkmark" : "icon_plus"));
  b->setTitle(favourite ? "\u2713" : "+");
  b->setTitleColor(favourite ? ui::Color::green() : ui::Color::tint());
  b->setFont(ui::Font::boldSystem(26));
  b->setAccessibilityLabel(std::string(favourite ? "Favourite " : "Add ") + f.name);
  b->setTag(ip.row);
  b->addTarget([this](ui::Control& s) { addFolderToFavorites(static_cast<ui::Button&>(s)); }, ui::kEventTouchUpInside);
  c->setAccessoryView(b);
  return c;
}

void DOXBladeViewController::addFolderToFavorites(ui::Button& button) {
  const int tag = button.tag();
  auto* m = docs::currentModel();
  if (!m || tag < 0 || size_t(tag) >= sharedFolders.size()) return;
  auto e = m->resolve(sharedFolders[size_t(tag)]->node);
  if (!e) return;
  // This button only adds: a folder that is already a favourite stays one. A null result or an
  // error of kind 0 counts as success.
  if (!e->isFavorite()) {
    auto r = m->subscribeFolder(e);
    if (r && r->errorKind() != 0) {
      DOCS_LOG(kTag, 2, "ERROR. Show alert. error: %s.", r->errorText().c_str());
      alert_ = docs::showErrorAlert(r);
    } else {
      platform::NotificationCenter::defaultCenter().post(docs::kBladeToggledFavorite, &button);
    }
  }
  tableView->reloadData();
}

void DOXBladeViewController::didSelectRow(ui::TableView& t, ui::IndexPath ip) {
  t.deselectRow(ip, false);
  if (ip.row < 0 || size_t(ip.row) >= sharedFolders.size()) return;
  // Held until completeNavigation, because nodeChanged compares incoming nodes with it. Tapping
  // another row replaces it, and late events of the first folder are then ignored.
  navigationElement = docs::resolveAs<StowboxSystemElementFolder>(sharedFolders[size_t(ip.row)]->node);
  if (!navigationElement) return;
  DOCS_LOG(kTag, 6, "Syncing new navigation node %s.", navigationElement->displayName.c_str());
  startActivityIndicator();
  navigationElement->sync();
}

bool DOXBladeViewController::respondsToNodeKind(int kind) const {
  return kind == docs::kBatchFinish || kind == docs::kSyncComplete;
}

void DOXBladeViewController::nodeChanged(int kind, const StowboxNodeRef& node) {
  if (!navigationElement || !docs::sameNode(node, navigationElement->node())) return;
  StowboxErrorRef err = kind == docs::kSyncComplete ? node->lastError : nullptr;
  later_.async([this, err] { completeNavigation(err); });
}

void DOXBladeViewController::completeNavigation(const StowboxErrorRef& error) {
  stopActivityIndicator();
  // A finished batch and the finished sync can both queue a completion. The first to run clears
  // navigationElement, so the second ends here and nothing is posted twice.
  if (!navigationElement) return;
  if (error && error->errorKind() != 0) {
    DOCS_LOG(kTag, 2, "ERROR. Show alert. error: %s.", error->errorText().c_str());
    alert_ = docs::showErrorAlert(error);
  } else {
    // Set before posting, so that whoever handles the notification and reads qzMRUNode, as
    // FolderInfoView::updateView does, finds the new folder.
    if (auto* m = docs::currentModel()) m->userModel().qzMRUNode = navigationElement->node();
    platform::NotificationCenter::defaultCenter().post(navigationElement->isFavorite() ? docs::kNavigateIntoFolder
                                                                                         : docs::kBrowseSharedDocs);
  }
  navigationElement.reset();
}

void DOXBladeViewController::startActivityIndicator() {
  // One loading view serves a refresh and the opening of a row; a second start keeps the one
  // already shown.
  if (!loadingView) loadingView = LoadingView::initLoadingViewInView(&view(), text("EditStoreLoadingStoreKey"));
}

void DOXBladeViewController::stopActivityIndicator() {
  if (loadingView) loadingView->removeView();
  loadingView.reset();
}

void DOXBaseViewController::install() {
  tabManagerRoots().makeDocsViewController = [] { return std::make_shared<DOXBaseViewController>(); };
}

void DOXBaseViewController::loadView() {
  auto v = std::make_shared<ui::View>(ui::Rect{0, 0, 320, 700});
  v->setBackgroundColor(ui::Color::white());
  setView(v);
  toolBar = std::make_shared<ui::Toolbar>(ui::Rect{0, 0, 320, 44});
  v->addSubview(toolBar);
}

void DOXBaseViewController::viewDidLoad() {
  // The view loads while the tab's navigation controller sets its screens:
  // push once that has ended.
  later_.async([this] { createFolderViewController(); });
}

void DOXBaseViewController::viewDidAppear(bool) {
  if (!blade) createFolderViewController();
}

void DOXBaseViewController::createFolderViewController() {
  auto* nav = navigationController();
  // Both the deferred call from viewDidLoad and viewDidAppear lead here, in either order. The
  // parent check keeps the later one from pushing a second blade, and without a navigation
  // controller nothing is made, so a later call can try again.
  if (!nav || (blade && blade->parent())) return;
  blade = std::make_shared<DOXBladeViewController>(DOXBladeViewController::kLayout);
  nav->pushViewController(blade, false);
}
