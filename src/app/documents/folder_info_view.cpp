/*
 * Fills the launch pad's folder panel, a file's item menu and its information sheet. updateView
 * builds a fresh topFolder tile from the model's qzMRUNode, fills the labels with what is known,
 * then asks for the folder's own record; nodeChanged has them filled again when that arrives. The
 * panel's buttons pass the tile's node to modal sheets or call the tile itself. The menu runs a
 * chosen action through later_ and pushes the information sheet onto its own navigation
 * controller, from which handleBack pops it.
 */
#include "app/documents/folder_info_view.h"

#include "app/documents/jx_data_view_controller.h"
#include "documents/model/stowbox_folder.h"
#include "app/documents/manage_shared_folders.h"
#include "app/documents/send_file_view_controller.h"
#include "documents/model/dox_utility.h"
#include "platform/ui/font.h"

namespace ui = platform::ui;
using docs::text;

namespace {
constexpr const char* kTag = "FolderInfoView";

std::shared_ptr<ui::Label> label(ui::View& parent, ui::Rect r, ui::Font f) {
  auto l = std::make_shared<ui::Label>(r);
  l->setFont(f);
  l->setTextColor(ui::Color::white());
  parent.addSubview(l);
  return l;
}

std::shared_ptr<ui::Button> button(ui::View& parent, ui::Rect r, const std::string& title,
                                   std::function<void()> action) {
  auto b = std::make_shared<ui::Button>(ui::ButtonType::Custom);
  b->setFrame(r);
  b->setTitle(title);
  b->setTitleColor(ui::Color::white());
  b->setFont(ui::Font::boldSystem(14));
  b->setBackgroundColor(ui::Color::rgb(60, 60, 66));
  b->setCornerRadius(6);
  b->addTarget([action = std::move(action)](ui::Control&) { action(); }, ui::kEventTouchUpInside);
  parent.addSubview(b);
  return b;
}
}  // namespace

void FolderInfoView::loadView() {
  auto v = std::make_shared<ui::View>(ui::Rect{0, 0, kWidth, kHeight});
  v->setBackgroundColor(ui::Color::rgb(34, 34, 38));
  setView(v);
  backgroundView = std::make_shared<ui::ImageView>(docs::image("notched_screen.png"));
  backgroundView->setFrame(v->bounds());
  v->addSubview(backgroundView);
  folderName = label(*v, {10, 10, 200, 24}, ui::Font::boldSystem(18));
  accessRights = label(*v, {210, 10, 200, 24}, ui::Font::system(14));
  lastModifiedBy = label(*v, {10, 176, 300, 16}, ui::Font::system(12));
  lastModifiedTime = label(*v, {10, 192, 300, 16}, ui::Font::system(12));
  folderSize = label(*v, {10, 208, 300, 16}, ui::Font::system(12));
  // A long date shrinks to fit the 300 points, down to 0.7 of its font size: from 12 points to 8.4
  // at the least.
  lastModifiedTime->setAdjustsFontSizeToFitWidth(true);
  lastModifiedTime->setMinimumScaleFactor(0.7);
  backButton = button(*v, {10, 60, 60, 30}, text("BackButtonKey"), [this] { navigateBack(); });
  sendButton = button(*v, {250, 60, 60, 30}, text("SendKeyTitleKey"), [this] { sendFile(); });
  shareButton = button(*v, {250, 100, 60, 30}, text("ShareKeyTitleKey"), [this] { shareFolder(); });
}

void FolderInfoView::setDetailsHidden(bool hidden) {
  for (auto* l : {accessRights.get(), lastModifiedBy.get(), lastModifiedTime.get(), folderSize.get()})
    l->setHidden(hidden);
}

// The tile is thrown away and built again on each call, so nothing of the last folder or view type
// remains in it. The labels and buttons are kept and set anew.
void FolderInfoView::updateView(int type) {
  DOCS_LOG(kTag, 6, "Entry.");
  // Asking for the view loads it if need be; the labels and buttons used below exist only after
  // loadView.
  view();
  // The isViewLoaded test avoids loading a tile's view merely to take it out again.
  if (topFolder && topFolder->isViewLoaded()) topFolder->view().removeFromSuperview();
  topFolder.reset();
  if (type == 2) {
    updateViewforOfflineDocs();
    return;
  }
  auto* m = docs::currentModel();
  topFolder = std::make_shared<JXDataViewController>(JXDataViewController::kLayout,
                                                     m ? m->userModel().qzMRUNode : nullptr);
  topFolder->isTopFolder = true;
  topFolder->viewType = type;
  topFolder->view().setCenter({160, 115});
  topFolder->updateView();
  if (auto e = docs::resolve(topFolder->myNode)) {
    if (type == 0) {
      sendButton->setImage(docs::image("btn_send_folder.png"));
      shareButton->setHidden(false);
      sendButton->setHidden(false);
      backButton->setEnabled(e->parent() != nullptr);
    } else if (type == 1) {
      sendButton->setImage(docs::image("btn_sendfolder_blade.png"));
      shareButton->setHidden(true);
      sendButton->setHidden(false);
      // In this view a shared folder is the top, so back is off there even if the folder has a
      // parent. In a subfolder of it, which is not itself among the shared folders, back is on.
      backButton->setEnabled(e->parent() != nullptr && !(m && m->getFromSharedFolders(e->node())));
    }
    // Undoes the hiding done for the downloads. It has to come before updateDetails, which hides
    // the date line again when no date is known.
    if (type == 0 || type == 1) setDetailsHidden(false);
  }
  topFolder->dataTitle->setHidden(true);
  view().addSubview(topFolder->viewPtr());
  updateDetails();
  // A listing gives no folder its size: the folder's own record does.
  if (m && listeningTo_ != m) {
    if (listeningTo_ && listeningTo_ == docs::currentModel()) listeningTo_->removeListener(this);
    m->addListener(this);
    listeningTo_ = m;
  }
  // Asked for last, with the listener and the tile in place, so that nodeChanged can match the
  // answer to topFolder's node. Until then the labels show what updateDetails found above.
  if (auto f = docs::resolveAs<StowboxSystemElementFolder>(topFolder->myNode)) f->refreshInfo();
}

FolderInfoView::~FolderInfoView() {
  if (listeningTo_ && listeningTo_ == docs::currentModel()) listeningTo_->removeListener(this);
}

// A late record of a folder that has been left is dropped here. The deferred call reads topFolder
// again, so it fills in the folder shown at that time.
void FolderInfoView::nodeChanged(int, const StowboxNodeRef& node) {
  if (!topFolder || !docs::sameNode(node, topFolder->myNode)) return;
  later_.async([this] { updateDetails(); });
}

// The downloads have no node in the account: the tile gets a null one, the name is fixed, and
// sending, sharing and the detail lines are hidden. No listener is added and no record is asked
// for.
void FolderInfoView::updateViewforOfflineDocs() {
  topFolder = std::make_shared<JXDataViewController>(JXDataViewController::kLayout, nullptr);
  topFolder->viewType = 2;
  topFolder->isDownloadDocsFolder = true;
  topFolder->isTopFolder = true;
  topFolder->view().setCenter({160, 115});
  topFolder->updateView();
  shareButton->setHidden(true);
  sendButton->setHidden(true);
  backButton->setEnabled(true);
  folderName->setText("Downloads");
  topFolder->dataTitle->setHidden(true);
  view().addSubview(topFolder->viewPtr());
  setDetailsHidden(true);
}

void FolderInfoView::updateDetails() {
  auto e = topFolder ? docs::resolve(topFolder->myNode) : nullptr;
  if (!e) return;
  accessRights->setText("(" + text(e->isUploadable ? "ReadWrite" : "ReadOnlyKey") + ")");
  folderName->setText(e->displayName);
  // The rights follow the name, 10 points after its text.
  const double w = ui::textWidth(e->displayName, folderName->font());
  auto f = accessRights->frame();
  // The name starts at x = 10, so a name 85 points wide puts the rights at 10 + 85 + 10 = 105.
  // Only x changes, which lets this run again for every new name.
  accessRights->setFrame({folderName->frame().origin.x + w + 10, f.origin.y, f.size.width, f.size.height});
  lastModifiedBy->setText(text("LastModifiedBy") + " " + e->author);
  // No date known (the epoch): no line, rather than January 1, 1970.
  lastModifiedTime->setText(e->modificationDate > 0 ? DOXUtility_lastModifiedText(e->modificationDate) : "");
  lastModifiedTime->setHidden(e->modificationDate <= 0);
  folderSize->setText(text("FileSize") + " " + DOXUtility_sizeString(e->size));
}

void FolderInfoView::sendFile() {
  if (!topFolder) return;
  auto s = std::make_shared<SendFileViewController>(SendFileViewController::kLayout);
  // The sheet gets its node before it is presented, so the node is there when its view loads.
  // shareFolder keeps the same order.
  s->node = topFolder->myNode;
  s->setModalPresentationStyle(ui::ModalPresentationStyle::FormSheet);
  presentViewController(s, true);
}

void FolderInfoView::shareFolder() {
  if (!topFolder) return;
  auto s = std::make_shared<ManageSharedFolders>(ManageSharedFolders::kLayout);
  s->node = topFolder->myNode;
  s->setModalPresentationStyle(ui::ModalPresentationStyle::FormSheet);
  presentViewController(s, true);
}

void FolderInfoView::navigateBack() {
  if (topFolder) topFolder->launchSessionFromAppView();
}

MenuViewController::MenuViewController(const std::string&, ContextMenuItems options, StowboxNodeRef node)
    : menuItems(std::move(options)), myNode(std::move(node)) {}

MenuViewController::~MenuViewController() {
  // The table is shared and may outlive the menu, so it must not keep pointers to it.
  if (tableMenuView) {
    tableMenuView->setDataSource(nullptr);
    tableMenuView->setTableDelegate(nullptr);
  }
}

void MenuViewController::loadView() {
  tableMenuView = std::make_shared<ui::TableView>();
  tableMenuView->setFrame({0, 0, 250, 300});
  tableMenuView->setBackgroundColor(ui::Color::black());
  setView(tableMenuView);
}

void MenuViewController::viewDidLoad() {
  tableMenuView->setDataSource(this);
  tableMenuView->setTableDelegate(this);
  auto info = std::make_shared<ui::BarButtonItem>("i", ui::BarButtonStyle::Plain,
                                                  [this](ui::BarButtonItem&) { showMiniInfo(); });
  toolbarItems() = {ui::BarButtonItem::flexibleSpace(), info};
  tableMenuView->reloadData();
}

std::shared_ptr<ui::TableViewCell> MenuViewController::cellForRow(ui::TableView& t, ui::IndexPath ip) {
  auto c = t.dequeueReusableCell("CellRootNavigate");
  if (!c) c = std::make_shared<ui::TableViewCell>(ui::CellStyle::Default, "CellRootNavigate");
  // The section is the index into menuItems and the row is always 0: the third entry is section 2,
  // row 0.
  const auto& item = menuItems[size_t(ip.section)];
  c->textLabel().setFont(ui::Font::boldSystem(20));
  c->textLabel().setTextAlignment(ui::TextAlignment::Center);
  c->textLabel().setText(item.text);
  c->imageView().setImage(item.icon);
  return c;
}

void MenuViewController::didSelectRow(ui::TableView&, ui::IndexPath ip) {
  if (ip.section < 0 || size_t(ip.section) >= menuItems.size()) return;
  // Entry and node are copied into the deferred call, which then reads no member of the menu. An
  // entry without an action just closes the popover.
  const ContextMenuItem item = menuItems[size_t(ip.section)];
  if (item.action) {
    auto node = myNode;
    // Delivered after the selection returns.
    later_.async([item, node] { item.action(node, item); });
  }
  if (popover && popover->isPopoverVisible()) popover->dismiss(true);
}

void MenuViewController::showMiniInfo() {
  auto info = std::make_shared<MiniInfoViewController>(MiniInfoViewController::kLayout, myNode);
  // Without a navigation controller the new sheet is simply dropped. Neither this push nor the pop
  // in handleBack is animated.
  if (auto* n = navigationController()) n->pushViewController(info, false);
}

void MiniInfoViewController::loadView() {
  scrollView = std::make_shared<ui::ScrollView>(ui::Rect{0, 0, 250, 300});
  scrollView->setBackgroundColor(ui::Color::rgb(40, 40, 44));
  setView(scrollView);
  double y = 10;
  // The order of this list is the order on screen. Labels start at y = 10 and follow every 30
  // points: the fifth begins at 10 + 4 * 30 = 130 and ends at 152, within the 300 points of the
  // view. The loop takes pointers to the members because it creates the labels as well.
  for (auto* l : {&filename, &lastModifiedBy, &lastModifiedDate, &lastModifiedTime, &size}) {
    *l = std::make_shared<ui::Label>(ui::Rect{10, y, 230, 22});
    (*l)->setTextColor(ui::Color::white());
    (*l)->setFont(l == &filename ? ui::Font::boldSystem(16) : ui::Font::system(14));
    scrollView->addSubview(*l);
    y += 30;
  }
}

void MiniInfoViewController::viewDidLoad() {
  scrollView->setContentSize({view().frame().size.width, 300});
  auto back = std::make_shared<ui::BarButtonItem>(text("DismissHelpTitleKey"), ui::BarButtonStyle::Bordered,
                                                  [this](ui::BarButtonItem&) { handleBack(); });
  toolbarItems() = {ui::BarButtonItem::flexibleSpace(), back};
  // The back button is already set by now, so a node that does not resolve leaves empty labels but
  // a sheet that can still be closed.
  auto e = docs::resolve(myNode);
  if (!e) return;
  filename->setText(e->displayName);
  lastModifiedBy->setText(e->author);
  lastModifiedDate->setText(DOXUtility_fullDateText(e->modificationDate));
  lastModifiedTime->setText(DOXUtility_longTimeText(e->modificationDate));
  size->setText(DOXUtility_sizeString(e->size));
}

void MiniInfoViewController::handleBack() {
  if (auto* n = navigationController()) n->popViewController(false);
}
