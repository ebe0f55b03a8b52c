/*
 * Lays a search bar and a result table over another view, hands the query to the document model
 * and turns the answer into grouped, shaded rows. The model's answers arrive through modelChanged
 * and nodeChanged, which pass the work on through later_. Choosing a row sets searchSelection and
 * searchSelectionFolder; navigateToSearchResult then climbs the parents, and where one is not
 * loaded, folderBeingSynched names the folder being waited for. Its kBatchFinish starts the climb
 * again from the selection. searchResults, colorToExtension and addIcon run in parallel by row and
 * must be rebuilt together.
 */
#include "app/documents/search_controller.h"

#include "app/controls/loading_view.h"
#include "documents/model/stowbox_file.h"
#include "documents/model/stowbox_folder.h"
#include "platform/device_environment.h"
#include "platform/ui/gestures.h"

namespace ui = platform::ui;
using docs::text;

namespace {
constexpr const char* kTag = "SearchController";

// A missing parent or an empty ID counts as different, so rows whose folder is unknown are never
// merged as duplicates.
bool sameParent(const StowboxElementRef& a, const StowboxElementRef& b) {
  return a->parent() && b->parent() && !a->parent()->ID().empty() && a->parent()->ID() == b->parent()->ID();
}
}  // namespace

// The wipe is observed from construction on, so it can arrive before the view exists; deviceWiped
// checks for that.
SearchController::SearchController(const std::string&) {
  observers_.add(docs::kDeviceWiped, [this] { deviceWiped(); });
}

// The window view, the table and the alert point back to this object and can be held elsewhere, so
// each is detached first. Before loadView there is no table to detach, hence the check.
SearchController::~SearchController() {
  if (isViewLoaded()) {
    if (auto* w = dynamic_cast<docs::WindowWatchView*>(&view())) w->onWindow = nullptr;
    resultsTableView->setDataSource(nullptr);
    resultsTableView->setTableDelegate(nullptr);
  }
  if (alert_) alert_->setDelegate(nullptr);
  if (listening_)
    if (auto* m = docs::currentModel()) m->removeListener(this);
}

void SearchController::loadView() {
  // The window callback stands in for the appearance calls: the model listener is attached when
  // the view enters a window and removed when it leaves.
  auto v = std::make_shared<docs::WindowWatchView>(ui::Rect{0, 0, 1024, 768});
  // Laid over the launch pad's view rather than presented.
  v->onWindow = [this](bool in) { in ? viewDidAppear(false) : viewDidDisappear(false); };
  setView(v);
  searchBarUI = std::make_shared<ui::SearchBar>();
  searchBarUI->setFrame({0, 0, 400, ui::SearchBar::kHeight});
  searchBarUI->setShowsCancelButton(true);
  searchBarUI->textField().setAccessibilityLabel("Search");
  searchBarUI->textField().addTarget([this](ui::Control&) { startSearching(); }, ui::kEventEditingDidEndOnExit);
  searchBarUI->cancelButton().addTarget([this](ui::Control&) { close(); }, ui::kEventTouchUpInside);
  v->addSubview(searchBarUI);
  activityIndicator = std::make_shared<ui::ActivityIndicatorView>(ui::Rect{0, 0, 30, 30});
  activityIndicator->setHidden(true);  // shown while it turns
  activityIndicator->setColor(ui::Color::white());
  v->addSubview(activityIndicator);
  resultsTableView = std::make_shared<ui::TableView>();
  resultsTableView->setHidden(true);
  v->addSubview(resultsTableView);
}

void SearchController::viewDidLoad() {
  resultsTableView->setDataSource(this);
  resultsTableView->setTableDelegate(this);
  auto tap = std::make_shared<ui::TapGestureRecognizer>([this](ui::GestureRecognizer& g) {
    if (g.state() == ui::GestureState::Ended) handleTapGesture();
  });
  // Touches still reach the rows and buttons underneath, so one tap on a row both schedules a
  // close and selects the row; didSelectRow then calls the close off.
  tap->cancelsTouchesInView = false;
  view().addGestureRecognizer(tap);
  closeNow = false;
  observers_.add(platform::kDeviceOrientationDidChangeNotification, [this] { setSearchBarWidth(); });
  setSearchBarWidth();
}

void SearchController::setSearchBarWidth() {
  ui::Size s{1024, 768};
  if (auto* w = ui::Window::keyWindow()) s = w->bounds().size;
  const bool portrait = !platform::isLandscape(platform::DeviceEnvironment::current().statusBarOrientation());
  // The sides are swapped when the window's size disagrees with the orientation: portrait with
  // 1024 x 768 gives 768 x 1024.
  if (portrait != (s.height >= s.width)) std::swap(s.width, s.height);
  auto& v = view();
  v.setFrame({0, 0, s.width, s.height});
  v.setBackgroundColor(ui::Color::rgb(0, 0, 0, 77));
  const double barH = searchBarUI->frame().size.height;
  const double barW = searchBarUI->frame().size.width;
  searchBarUI->setCenter({s.width / 2, barH / 2 + 50});
  searchBarUI->setBackgroundColor(ui::Color::clear());
  // Uses the bar's frame after it was centred above. At a width of 1024 a bar of 400 ends at 712,
  // so the indicator's centre is at 727.
  activityIndicator->setCenter({searchBarUI->frame().maxX() + 15, barH / 2 + 50});
  const double top = barH + 50;
  // At a height of 768 the table gets 768 - (2 * 76 + 40) = 576 points; the bar's height moves
  // only its top.
  resultsTableView->setFrame({0, top, s.width, s.height - (2 * std::floor(s.height * 0.1) + 40)});
  resultsTableView->setBackgroundColor(ui::Color::clear());
  (void)barW;
}

// The flag prevents a second registration. With no current model it stays false, so the next
// appearance tries again.
void SearchController::viewDidAppear(bool) {
  DOCS_LOG(kTag, 6, "Call addListener).");
  if (auto* m = docs::currentModel(); m && !listening_) {
    m->addListener(this);
    listening_ = true;
  }
}

void SearchController::viewDidDisappear(bool) {
  DOCS_LOG(kTag, 6, "Call removeListener).");
  if (listening_)
    if (auto* m = docs::currentModel()) m->removeListener(this);
  listening_ = false;
}

// Blank input starts no search, and surrounding spaces are cut before the model sees the text.
void SearchController::startSearching() {
  const std::string t = docs::trim(searchBarUI->text());
  if (!t.empty()) {
    // Turns until processSearchComplete stops it, on success and on error alike.
    activityIndicator->startAnimating();
    searchBarUI->textField().resignFirstResponder();
    if (auto* m = docs::currentModel()) m->SearchStowbox(t);
  }
  // Usable with the keyboard down.
  searchBarUI->cancelButton().setEnabled(true);
}

void SearchController::modelChanged(int kind, const StowboxErrorRef& status) {
  if (kind != docs::kModelSearchComplete) return;
  // The status is captured by value so that it is still held when the deferred work runs.
  later_.async([this, status] { processSearchComplete(status); });
}

void SearchController::nodeChanged(int kind, const StowboxNodeRef& node) {
  // Only the folder being waited for matters; with none set, every notice is dropped.
  if (!folderBeingSynched || !docs::sameNode(node, folderBeingSynched->node())) return;
  // A finished batch may have supplied the missing parent, so navigation is tried again. The other
  // kind let through by respondsToNodeKind only ends the wait and reports an error.
  if (kind == docs::kBatchFinish) {
    later_.async([this] {
      stopActivityIndicator();
      navigateToSearchResult();
    });
  } else {
    // Read now, because the node's lastError could change before the deferred work runs.
    StowboxErrorRef e = node->lastError;
    later_.async([this, e] { processSyncComplete(e); });
  }
}

void SearchController::showError(const StowboxErrorRef& e) {
  DOCS_LOG(kTag, 2, "Show alert. error: %s.", e->errorText().c_str());
  // With this object as delegate, a button press in the alert closes the whole search. The alert
  // is kept so that the destructor can detach it.
  alert_ = docs::showErrorAlert(e, this);
}

// "report.pdf" gives "pdf", "README" gives "README", and both "a.c" and "notes." give "none". The
// result is therefore never empty, which rowFlags relies on.
std::string SearchController::extensionOf(const std::string& name) {
  auto dot = name.rfind('.');
  std::string ext = dot == std::string::npos ? name : name.substr(dot + 1);
  return ext.size() < 2 ? std::string("none") : ext;
}

// Inserts each element into rows that are already grouped. The input b.pdf, a.txt, A.pdf ends as
// A.pdf, b.pdf, a.txt: the last one finds the pdf group at row 0 and sorts before b.pdf. Equal
// names keep their input order.
std::vector<StowboxElementRef> SearchController::sortResults(const std::vector<StowboxElementRef>& data) {
  std::vector<StowboxElementRef> rows;
  for (const auto& e : data) {
    const std::string ext = docs::lower(extensionOf(e->displayName));
    // Inside its group, by name ascending ignoring case; a new group at the end.
    size_t at = rows.size();
    bool inGroup = false;
    for (size_t i = 0; i < rows.size(); ++i) {
      if (docs::lower(extensionOf(rows[i]->displayName)) != ext) {
        // Groups are contiguous, so the first other extension after a match marks the group's end,
        // and the element goes there.
        if (inGroup) {
          at = i;
          break;
        }
        continue;
      }
      inGroup = true;
      at = i + 1;
      if (docs::lower(e->displayName) < docs::lower(rows[i]->displayName)) {
        at = i;
        break;
      }
    }
    rows.insert(rows.begin() + std::ptrdiff_t(at), e);
  }
  removeDuplicates(rows);
  return rows;
}

// Compares each row with all later ones. Replacing row i in place keeps the sorting intact,
// because both names are equal apart from case.
void SearchController::removeDuplicates(std::vector<StowboxElementRef>& rows) {
  for (size_t i = 0; i < rows.size(); ++i) {
    for (size_t j = i + 1; j < rows.size();) {
      if (docs::equalsIgnoringCase(rows[i]->displayName, rows[j]->displayName) && sameParent(rows[i], rows[j])) {
        // The latest stays; on equal dates the higher row.
        if (rows[j]->creationDate > rows[i]->creationDate) rows[i] = rows[j];
        // j stays where it is, since the next row has just moved into its place.
        rows.erase(rows.begin() + std::ptrdiff_t(j));
      } else {
        ++j;
      }
    }
  }
}

// Needs rows already grouped by extension. The shade flips at the start of each group, so the
// first group is unshaded: pdf, pdf, txt gives shaded false, false, true and icon true, false,
// true.
void SearchController::rowFlags(const std::vector<StowboxElementRef>& rows, std::vector<bool>& shaded,
                                std::vector<bool>& icon) {
  shaded.clear();
  icon.clear();
  std::string previous;
  bool shade = true;
  for (const auto& e : rows) {
    const std::string ext = extensionOf(e->displayName);
    if (!docs::equalsIgnoringCase(ext, previous)) {
      shade = !shade;
      icon.push_back(true);
      previous = ext;
    } else {
      icon.push_back(false);
    }
    shaded.push_back(shade);
  }
}

void SearchController::processSearchComplete(const StowboxErrorRef& error) {
  // On an error the previous rows stay in place; kind 0 counts as success.
  if (error && error->errorKind() != 0) {
    activityIndicator->stopAnimating();
    showError(error);
    return;
  }
  // Nodes the model cannot resolve to an element are left out of the results.
  searchData.clear();
  if (auto* m = docs::currentModel())
    for (const auto& n : m->GetSearchResults())
      if (auto e = m->resolve(n)) searchData.push_back(e);
  searchResults = sortResults(searchData);
  // Must follow the sorting and precede the reload, because cellForRow reads the flags by row
  // index.
  rowFlags(searchResults, colorToExtension, addIcon);
  activityIndicator->stopAnimating();
  resultsTableView->reloadData();
  // Shown even without hits, so that the "no match" row can appear.
  resultsTableView->setHidden(false);
}

// An empty result still takes one row, which cellForRow fills with the "no match" text.
int SearchController::numberOfRows(ui::TableView&, int) {
  return searchResults.empty() ? 1 : int(searchResults.size());
}

// Cells are reused, so both branches set text, image and background; otherwise a row could show
// what its cell held before.
std::shared_ptr<ui::TableViewCell> SearchController::cellForRow(ui::TableView& t, ui::IndexPath ip) {
  auto c = t.dequeueReusableCell("Cell");
  if (!c) c = std::make_shared<ui::TableViewCell>(ui::CellStyle::Subtitle, "Cell");
  c->textLabel().setFont(ui::Font::boldSystem(15));
  c->textLabel().setTextColor(ui::Color::black());
  c->textLabel().setBackgroundColor(ui::Color::clear());
  if (searchResults.empty()) {
    c->textLabel().setText(text("NoMatchKey"));
    c->imageView().setImage(nullptr);
    c->setBackgroundColor(ui::Color::white());
    return c;
  }
  const size_t i = size_t(ip.row);
  const auto& e = searchResults[i];
  c->textLabel().setText(e->displayName);
  c->imageView().setImage(addIcon[i] ? docs::elementIcon(*e) : docs::image("blank.png"));
  c->setBackgroundColor(colorToExtension[i] ? ui::Color::rgb(230, 230, 230) : ui::Color::white());
  return c;
}

// Makes a folder element from the parent's ID alone and adds it to the model. The parent must not
// be null, which both callers check; without a model the result is null.
StowboxElementRef SearchController::newFolderFor(const StowboxNodeRef& parent) {
  auto* m = docs::currentModel();
  if (!m) return nullptr;
  auto folder = StowboxSystemElementFolder::initWithNode(StowboxNode::initWithID(parent->ID(), StowboxNode::kFolder), m);
  m->addElement(folder);
  return folder;
}

void SearchController::syncElement(const StowboxElementRef& e) {
  if (auto f = std::dynamic_pointer_cast<StowboxSystemElementFolder>(e)) f->sync();
  else if (auto f = std::dynamic_pointer_cast<StowboxSystemElementFile>(e)) f->sync();
}

void SearchController::didSelectRow(ui::TableView&, ui::IndexPath ip) {
  // Also rejects a tap on the "no match" row, which has no element behind it.
  if (searchResults.empty() || ip.row < 0 || size_t(ip.row) >= searchResults.size()) return;
  // Calls off the close that handleTapGesture may have scheduled for this same tap.
  closeNow = false;
  searchSelection = searchResults[size_t(ip.row)];
  if (!searchSelection->isFolder) {
    // A file is shown inside its parent, so the parent is the folder to open; a folder is its own
    // destination.
    searchSelectionFolder = docs::resolve(searchSelection->parent());
    if (!searchSelectionFolder) {
      DOCS_LOG(kTag, 6, "No parent is present for selected element %s: creating and synching now.",
               searchSelection->displayName.c_str());
      if (!searchSelection->parent()) return;
      startActivityIndicator();
      searchSelectionFolder = folderBeingSynched = newFolderFor(searchSelection->parent());
      return;
    }
  } else {
    searchSelectionFolder = searchSelection;
    navigateToSearchResult();
  }
  DOCS_LOG(kTag, 6, "Synching search destinaton folder %s now.", searchSelectionFolder->displayName.c_str());
  startActivityIndicator();
  // Set before the sync starts, because nodeChanged drops notices for any other node.
  folderBeingSynched = searchSelectionFolder;
  syncElement(folderBeingSynched);
}

// Climbs the parents by recursion. True means the question is settled and favoriteStatus is
// written; false leaves it untouched and, if there is a model, means a folder load is being waited
// for. A file in folder A inside favourite B goes file, A, B and yields true.
bool SearchController::isElementInFavorites(const StowboxElementRef& element, bool* favoriteStatus) {
  DOCS_LOG(kTag, 6, "Checking element %s.", element->displayName.c_str());
  auto* m = docs::currentModel();
  if (!m) return false;
  // Directly under the user's root nothing higher can decide, so the element's own flag does.
  if (docs::sameNode(element->parent(), m->userModel().qzUserRootNode)) {
    *favoriteStatus = element->isFavorite();
    return true;
  }
  // A favourite folder makes everything below it count as favourite, so the climb stops here.
  if (element->isFolder && element->isFavorite()) {
    *favoriteStatus = true;
    return true;
  }
  if (element->parent()) {
    if (auto p = m->resolve(element->parent())) return isElementInFavorites(p, favoriteStatus);
    DOCS_LOG(kTag, 6, "Creating new folder element for %s.", element->parent()->ID().c_str());
    startActivityIndicator();
    folderBeingSynched = newFolderFor(element->parent());
    return false;
  }
  // Without a parent the climb cannot go on, so the element itself is synced to obtain one.
  DOCS_LOG(kTag, 6, "Updating (full sync) sparse folder to get valid parent %s.", element->displayName.c_str());
  startActivityIndicator();
  folderBeingSynched = element;
  syncElement(element);
  return false;
}

// Can run several times for one selection, once for each folder that had to be loaded; until the
// climb is settled it returns without side effects on the open folder.
void SearchController::navigateToSearchResult() {
  if (!searchSelection || !searchSelectionFolder) return;
  bool favourite = false;
  if (!isElementInFavorites(searchSelection, &favourite)) return;
  // The open folder and the element to show are set before the post, so that observers of the
  // notification find them in place.
  if (auto* m = docs::currentModel()) m->userModel().qzMRUNode = searchSelectionFolder->node();
  if (delegate) delegate->setSearchElementForView(searchSelection->isFile ? searchSelection : nullptr);
  platform::NotificationCenter::defaultCenter().post(favourite ? docs::kNavigateIntoFolder : docs::kBrowseSharedDocs);
  folderBeingSynched.reset();
  close();
}

// Success needs nothing more here, as navigation waits for kBatchFinish.
void SearchController::processSyncComplete(const StowboxErrorRef& error) {
  stopActivityIndicator();
  if (error && error->errorKind() != 0) showError(error);
}

void SearchController::startActivityIndicator() {
  parentFolderLoadingView.reset();
  parentFolderLoadingView = LoadingView::initLoadingViewInView(&view(), text("EditStoreLoadingStoreKey"));
}

// Does nothing when no loading view is up, so every completion path may call it.
void SearchController::stopActivityIndicator() {
  if (parentFolderLoadingView) parentFolderLoadingView->removeView();
  parentFolderLoadingView.reset();
}

void SearchController::clickedButtonAtIndex(ui::AlertView& a, int index) {
  DOCS_LOG(kTag, 5, "Clicked %s button.", a.buttonTitleAtIndex(index).c_str());
  close();
}

// Hides the results at once and leaves the rest to dismiss 100 ms later.
void SearchController::close() {
  resultsTableView->setHidden(true);
  later_.after(100, [this] { dismiss(); });
}

// Serves both a presented controller and one whose view was merely added on top. The local
// reference keeps the object alive if removing the view or calling the delegate drops the last
// owner.
void SearchController::dismiss() {
  auto keep = shared_from_this();
  if (presentingViewController()) dismissViewController(true);
  view().removeFromSuperview();
  if (delegate) delegate->setupFolderInfoViewAfterSearch();
}

// The 200 ms leave time for didSelectRow to clear closeNow; a tap that selects nothing leaves it
// set and closes the search.
void SearchController::handleTapGesture() {
  closeNow = true;
  later_.after(200, [this] {
    if (closeNow) close();
  });
}

// Takes the screen down at once, without close's delay or animation. It cannot go through close,
// which needs the table, because the view may not be loaded yet.
void SearchController::deviceWiped() {
  auto keep = shared_from_this();
  if (presentingViewController()) dismissViewController(false);
  if (isViewLoaded()) view().removeFromSuperview();
  if (delegate) delegate->setupFolderInfoViewAfterSearch();
}
