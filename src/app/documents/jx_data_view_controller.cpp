/*
 * Draws one grid tile and turns its taps, menu choices and alert answers into work on the element
 * behind myNode. Most of that work ends elsewhere: a request goes to the element, its outcome
 * comes back through nodeChanged, and the handlers there are queued on later_ so they run after
 * the notification has returned. Navigation parks its target in myNavigationNode until a sync or
 * batch notice for that node arrives. Alerts share one slot and one callback, so a flag set before
 * the alert is shown tells clickedButtonAtIndex which question was answered. Notices arrive only
 * between tileShown and tileHidden.
 */
#include "app/documents/jx_data_view_controller.h"

#include <algorithm>

#include "app/controls/loading_view.h"
#include "app/documents/folder_info_view.h"
#include "app/documents/send_file_view_controller.h"
#include "documents/docs_manager.h"
#include "documents/model/stowbox_file.h"
#include "documents/model/stowbox_folder.h"
#include "platform/application.h"
#include "platform/pasteboard.h"
#include "platform/ui/animation.h"
#include "platform/ui/gestures.h"
#include "sdk/zox_sdk_session.h"
#include "sdk/zox_sdk_settings.h"
#include "store/store.h"
#include "store/store_manager.h"

namespace ui = platform::ui;
using docs::text;

namespace {
constexpr const char* kTag = "JXDataViewController";

// Null without a model, so callers must cope with having no root to go to.
StowboxNodeRef userRoot() {
  auto* m = docs::currentModel();
  return m ? m->userModel().qzUserRootNode : nullptr;
}

// Without a model, or before a current folder has been recorded, the answer is true: the grid
// counts as standing at the root. deleteFavorite then offers to remove a favourite rather than to
// delete a file.
bool atUserRoot() {
  auto* m = docs::currentModel();
  return !m || !m->userModel().qzMRUNode || docs::sameNode(m->userModel().qzMRUNode, m->userModel().qzUserRootNode);
}
}  // namespace

// The first argument is ignored, since loadView builds the view in code. The extension list
// decides which files get the preview entry in the menu; it is compared without regard to case and
// holds double extensions such as "key.zip" too.
JXDataViewController::JXDataViewController(const std::string&, StowboxNodeRef currentFolderNode)
    : myNode(std::move(currentFolderNode)),
      validFileExtensions{"xls",  "xlsx",    "doc",         "docx",      "ppt",      "pptx",    "mp3",    "mp4",
                          "wav",  "rtf",     "pdf",         "key",       "txt",      "png",     "jpg",    "gif",
                          "key.zip", "numbers.zip", "pages.zip", "rtfd.zip", "numbers", "pages", "html", "mov"} {}

JXDataViewController::~JXDataViewController() {
  // The grid may keep the view a while after the tile has gone.
  if (isViewLoaded())
    if (auto* w = dynamic_cast<docs::WindowWatchView*>(&view())) w->onWindow = nullptr;
  if (jxDataAlertView) jxDataAlertView->setDelegate(nullptr);
  // The model was given a bare pointer to this tile, so a tile destroyed while still shown has to
  // take itself off the list.
  if (listening_)
    if (auto* m = docs::currentModel()) m->removeListener(this);
  if (myPopoverController) myPopoverController->setDelegate(nullptr);
  if (thumbnailFetcher_) thumbnailFetcher_->cancel();
}

void JXDataViewController::loadView() {
  auto v = std::make_shared<docs::WindowWatchView>(ui::Rect{0, 0, kWidth, kHeight});
  // The closure holds a bare this, which is why the destructor clears onWindow on a view that may
  // outlive the tile.
  v->onWindow = [this](bool in) { in ? tileShown() : tileHidden(); };
  setView(v);
}

void JXDataViewController::viewDidLoad() {
  auto& v = view();
  dataFrameView = std::make_shared<ui::ImageView>(docs::image("tile_frame.png"));
  dataFrameView->setFrame({10, 0, 100, 100});
  dataFrameView->setBorderWidth(1);
  dataFrameView->setBorderColor(ui::Color::rgb(90, 90, 90));
  dataFrameView->setCornerRadius(8);
  v.addSubview(dataFrameView);
  dataIcon = std::make_shared<ui::ImageView>();
  dataIcon->setFrame({28, 18, 64, 64});
  dataIcon->setContentMode(ui::ContentMode::ScaleAspectFit);
  v.addSubview(dataIcon);
  dataTitle = std::make_shared<ui::Label>(ui::Rect{0, 102, kWidth, 22});
  dataTitle->setFont(ui::Font::boldSystem(13));
  dataTitle->setTextColor(ui::Color::white());
  dataTitle->setTextAlignment(ui::TextAlignment::Center);
  dataTitle->setAdjustsFontSizeToFitWidth(true);
  dataTitle->setMinimumScaleFactor(0.6);
  v.addSubview(dataTitle);
  dataProgress = std::make_shared<ui::ProgressView>(ui::Rect{20, 88, 80, 6});
  dataProgress->setHidden(true);
  v.addSubview(dataProgress);
  deleteFavoriteButton = std::make_shared<ui::Button>(ui::ButtonType::Custom);
  deleteFavoriteButton->setFrame({0, 0, 30, 30});
  deleteFavoriteButton->setImage(docs::image("icon_drpdwn_close.png"));
  deleteFavoriteButton->setAccessibilityLabel("Delete");
  deleteFavoriteButton->setBackgroundColor(ui::Color::rgb(200, 40, 40));
  deleteFavoriteButton->setCornerRadius(15);
  deleteFavoriteButton->setHidden(true);
  deleteFavoriteButton->addTarget([this](ui::Control&) { deleteFavorite(); }, ui::kEventTouchUpInside);
  v.addSubview(deleteFavoriteButton);
  // The tap and the long press; the delete button takes its own touches.
  auto tap = std::make_shared<ui::TapGestureRecognizer>([this](ui::GestureRecognizer& g) {
    if (g.state() == ui::GestureState::Ended) launchSessionFromAppView();
  });
  v.addGestureRecognizer(tap);
  auto hold = std::make_shared<ui::LongPressGestureRecognizer>([this](ui::GestureRecognizer& g) {
    // Began fires while the finger is still down, so removal mode starts during the press and not
    // on release.
    if (g.state() == ui::GestureState::Began) longPressed();
  });
  v.addGestureRecognizer(hold);
  // A long press is no tap.
  tap->requireGestureRecognizerToFail(hold.get());
  observers_.add(platform::kApplicationDidEnterBackgroundNotification, [this] { enteredBackground(); });
  setViewProperties();
}

void JXDataViewController::updateView() {
  // Asking for the view first makes sure the labels and icons that setViewProperties writes to
  // exist.
  view();
  setViewProperties();
  view().setNeedsLayout();
}

void JXDataViewController::setViewProperties() {
  // A refresh also ends the tile's own removal state, so taps work again afterwards.
  isWiggling = false;
  if (isDownloadDocsFolder) {
    dataTitle->setText("Downloads");
    dataIcon->setImage(docs::image("icon_download.png"));
    auto f = dataIcon->frame();
    dataIcon->setFrame({f.origin.x + 1, f.origin.y - 3, 41, 54});
    dataIcon->setAlpha(0.6);
    return;
  }
  auto e = docs::resolve(myNode);
  if (!e) return;
  dataTitle->setText(e->displayName);
  // Either source may say it is a folder: the resolved element or the type of the node itself.
  if (e->isFolder || (myNode && myNode->type() == StowboxNode::kFolder)) {
    setIcon(docs::elementIcon(*e), true, "");
    if (isTopFolder) dataFrameView->setHidden(true);
    return;
  }
  std::shared_ptr<const platform::Image> icon;
  if (const auto& store = DocsManager::sharedDocsManager().currentDocsStore())
    icon = store->getQuorAppIcon(e->extension);
  // The service's own id of the file (the node's is its stream's).
  auto file = std::dynamic_pointer_cast<StowboxSystemElementFile>(e);
  const std::string fileID = file ? file->latestFileID : std::string();
  if (thumbnail_ && thumbnailFileID_ == fileID) icon = thumbnail_;
  // The icon is chosen in order: a fetched thumbnail, the store's icon for the extension, then the
  // general element icon. If all three are missing, setIcon draws a plate instead.
  setIcon(icon ? icon : docs::elementIcon(*e), false, e->extension);
  if (!fileID.empty()) fetchThumbnail(fileID, e->extension);
  if (e->isOffline) {
    dataFrameView->setHidden(true);
    // The offline frame is made once and reused, laid exactly over the ordinary frame that was
    // just hidden.
    if (!offlineFrameView) {
      offlineFrameView = std::make_shared<ui::ImageView>(docs::image("dwnlded_frame.png"));
      offlineFrameView->setFrame(dataFrameView->frame());
      offlineFrameView->setBorderWidth(2);
      offlineFrameView->setBorderColor(ui::Color::tint());
      offlineFrameView->setCornerRadius(8);
      view().addSubview(offlineFrameView);
    }
  }
}

void JXDataViewController::setIcon(std::shared_ptr<const platform::Image> icon, bool folder,
                                   const std::string& extension) {
  dataIcon->setImage(icon);
  // The mark label is created on first use and lives inside the icon view, so it moves with the
  // icon.
  if (!iconMark_) {
    iconMark_ = std::make_shared<ui::Label>(dataIcon->bounds());
    iconMark_->setTextAlignment(ui::TextAlignment::Center);
    iconMark_->setFont(ui::Font::boldSystem(14));
    iconMark_->setTextColor(ui::Color::white());
    iconMark_->setAdjustsFontSizeToFitWidth(true);
    iconMark_->setMinimumScaleFactor(0.5);
    dataIcon->addSubview(iconMark_);
  }
  // Picture and mark exclude each other: with an image the label is hidden and the plate's colour
  // and round corners are taken away, so nothing shows through transparent parts.
  iconMark_->setHidden(icon != nullptr);
  dataIcon->setCornerRadius(icon ? 0 : 8);
  if (icon) {
    dataIcon->setBackgroundColor(std::nullopt);
    return;
  }
  dataIcon->setBackgroundColor(folder ? ui::Color::rgb(222, 160, 50) : ui::Color::rgb(60, 120, 200));
  std::string mark = folder ? std::string("DIR") : extension;
  // The cast matters because toupper is undefined for negative char values, which bytes outside
  // ASCII can be. An extension "pdf" gives the mark "PDF", a folder gives "DIR" and a file without
  // extension gives "FILE".
  for (auto& c : mark) c = char(std::toupper(static_cast<unsigned char>(c)));
  iconMark_->setText(mark.empty() ? "FILE" : mark);
}

void JXDataViewController::fetchThumbnail(const std::string& fileID, const std::string& extension) {
  std::string ext = extension;
  for (auto& c : ext) c = char(std::tolower(static_cast<unsigned char>(c)));
  static const char* const kImageTypes[] = {"png", "jpg", "jpeg", "gif", "bmp", "tif", "tiff"};
  // Other file types keep their type icon and cause no request. The comparison uses the lowered
  // copy, so "JPG" passes as "jpg".
  if (std::find(std::begin(kImageTypes), std::end(kImageTypes), ext) == std::end(kImageTypes)) return;
  // One ask per file: a tile without a picture keeps its plate.
  if (qz::QZThumbnailFetcher::getThumbnailHost().empty() || thumbnailFileID_ == fileID) return;
  // The logged-on user of the service (its authid and subdomain).
  auto user = QZCSharedData::sharedInstance().getQZUser();
  // This check comes before the file id is recorded, so a tile refreshed before logon is finished
  // can still ask on a later refresh.
  if (!user || !docs::currentModel()) return;
  // Recorded before the fetcher is built, because the constructor may already report back; from
  // here on a repeated call for the same id returns early.
  thumbnailFileID_ = fileID;
  const auto side = float(dataIcon->frame().size.width);
  thumbnailFetcher_ = std::make_unique<qz::QZThumbnailFetcher>(fileID, side, side, user, this);
  // An invalid user was told at once, and the fetcher already dropped.
  if (thumbnailFetcher_ && thumbnailFetcher_->isPrepared()) thumbnailFetcher_->start();
}

void JXDataViewController::QZThumbnailFetcherFinishedWithUIImageResult(qz::QZThumbnailFetcher*,
                                                                      const std::optional<platform::Image>& image) {
  // Called from within the constructor too: the fetcher is released later.
  later_.async([this] { thumbnailFetcher_.reset(); });
  // No picture leaves the plate as it is. The id stays recorded, so the same file is not asked for
  // again by this tile.
  if (!image) return;
  thumbnail_ = std::make_shared<const platform::Image>(*image);
  // The empty extension does no harm here: with an image present setIcon never reads it.
  if (isViewLoaded()) setIcon(thumbnail_, false, "");
}

void JXDataViewController::tileShown() {
  // Both the holder and viewDidAppear may report the tile as shown; the flag keeps it from being
  // registered twice. Without a model the flag stays false, so a later call tries again.
  if (listening_) return;
  if (auto* m = docs::currentModel()) {
    DOCS_LOG(kTag, 6, "addListener, node %s.)", myNode ? myNode->ID().c_str() : "(null)");
    m->addListener(this);
    listening_ = true;
  }
  // Progress notices sent while the tile was hidden were missed, so the bar is brought up to date
  // from the element.
  initializeDownloadProgressView();
}

void JXDataViewController::tileHidden() {
  // The popover and the loading overlay go before the listening check, so they are cleared even
  // when the tile never managed to register.
  if (myPopoverController) myPopoverController->dismiss(false);
  stopActivityIndicator();
  if (!listening_) return;
  DOCS_LOG(kTag, 6, "removeListener, node %s.)", myNode ? myNode->ID().c_str() : "(null)");
  if (auto* m = docs::currentModel()) m->removeListener(this);
  listening_ = false;
}

void JXDataViewController::viewDidAppear(bool) { tileShown(); }
void JXDataViewController::viewWillDisappear(bool) {
  if (myPopoverController) myPopoverController->dismiss(false);
}
void JXDataViewController::viewDidDisappear(bool) { tileHidden(); }

void JXDataViewController::initializeDownloadProgressView() {
  if (!dataProgress) return;
  auto f = docs::resolveAs<StowboxSystemElementFile>(myNode);
  if (!f) return;
  // Hidden first, then shown again for a non-zero value: a file that has not begun downloading has
  // no bar, while one partly loaded shows its share at once.
  dataProgress->setHidden(true);
  if (f->percentDownloaded != 0) {
    dataProgress->setHidden(false);
    dataProgress->setProgress(f->percentDownloaded);
  }
}

void JXDataViewController::launchSessionFromAppView() {
  // In removal mode a tap on the tile must not open anything; the delete button has its own
  // target.
  if (isWiggling) return;
  if (isDownloadDocsFolder) {
    platform::NotificationCenter::defaultCenter().post(docs::kToggleDocsView);
    return;
  }
  // A missing node takes this path as well. Its element does not resolve, so the menu comes up
  // without entries.
  if (!myNode || myNode->type() != StowboxNode::kFolder) {
    showMenu();
    return;
  }
  // Forgetting the previous target means a late notice for an earlier navigation no longer
  // completes anything.
  myNavigationNode.reset();
  auto* m = docs::currentModel();
  auto e = docs::resolve(myNode);
  StowboxNodeRef target;
  // The top folder's tile leads upwards and the other folder tiles lead into themselves. The user
  // root has nothing above it, and in view type 1 a shared folder is treated as the top as well,
  // so both taps end here.
  if (isTopFolder) {
    if (myNode->isUserRoot() || docs::sameNode(myNode, userRoot())) return;
    if (viewType == 1 && m && m->getFromSharedFolders(myNode)) return;
    // A favourite leads back to the root, where favourites are listed, and not to its real parent.
    // An ordinary folder goes up one level, and a missing parent falls through to the root below.
    if (e) target = e->isFavorite() ? userRoot() : e->parent();
  } else if (e) {
    target = myNode;
  }
  if (!target) target = userRoot();
  myNavigationNode = target;
  auto t = docs::resolve(target);
  if (!t) {
    DOCS_LOG(kTag, 6, "BUGBUG new navigation node %s not found in element table!)",
             target ? target->ID().c_str() : "(null)");
    return;
  }
  DOCS_LOG(kTag, 6, "Syncing new navigation node %s.", t->displayName.c_str());
  // The overlay stays up until completeNavigation runs. The sync reports through nodeChanged with
  // the node stored in myNavigationNode, so that member has to be set before this point.
  startActivityIndicator();
  if (auto f = std::dynamic_pointer_cast<StowboxSystemElementFolder>(t)) f->sync();
  else if (auto f = std::dynamic_pointer_cast<StowboxSystemElementFile>(t)) f->sync();
}

// The current folder is stored before the notice goes out, so receivers that read it see the new
// one.
void JXDataViewController::setMRUAndPost(const StowboxNodeRef& target, const char* notification) {
  if (auto* m = docs::currentModel()) m->userModel().qzMRUNode = target;
  platform::NotificationCenter::defaultCenter().post(notification);
}

// Ends a navigation in one of four ways: an error alert, a plain switch to the root, a slide for
// going up a level, or the grid's own animation for going into a folder. The loading overlay is
// taken down in each.
void JXDataViewController::completeNavigation(const StowboxErrorRef& error) {
  // Copied because myNavigationNode is cleared at the end of this method, while the slide below
  // needs the target only when it finishes.
  const StowboxNodeRef target = myNavigationNode;
  if (error && error->errorKind() != 0) {
    // Set before the alert appears, since clickedButtonAtIndex reads it to know that OK closes a
    // failed navigation.
    navigationErrorAlert = true;
    showTileError(error, true);
    stopActivityIndicator();
  } else if (isTopFolder && docs::sameNode(target, userRoot())) {
    stopActivityIndicator();
    setMRUAndPost(target, docs::kNavigateIntoFolder);
  } else if (isTopFolder) {
    stopActivityIndicator();
    auto v = viewPtr();
    // The resting frame is remembered, then the tile starts transparent at the left edge: one that
    // rests at x = 140 slides from 0 to 140 while it fades in over 0.4 seconds.
    const ui::Rect f = v->frame();
    v->setAlpha(0);
    v->setFrame({0, f.origin.y, f.size.width, f.size.height});
    // The strong reference keeps the tile alive until the animation has ended, because the folder
    // change is posted from its completion.
    auto keep = std::static_pointer_cast<JXDataViewController>(shared_from_this());
    ui::Animator::animate(
        0.4,
        [v, f] {
          v->setFrame(f);
          v->setAlpha(1);
        },
        [keep, target](bool) { keep->setMRUAndPost(target, docs::kNavigateIntoFolder); });
  } else {
    stopActivityIndicator();
    if (auto* m = docs::currentModel()) m->userModel().qzMRUNode = target;
    platform::NotificationCenter::defaultCenter().post(docs::kClearUIElements);
    // The tile passes itself along with the notice, and the current folder has already been set.
    platform::NotificationCenter::defaultCenter().post(docs::kAnimateNavigatingIntoFolder, this);
  }
  // Clearing the target makes this run the last for the navigation: the second of the batch and
  // sync notices finds nothing to match.
  myNavigationNode.reset();
}

void JXDataViewController::startActivityIndicator() {
  auto* host = docs::overlayHost();
  // One overlay at a time: a second start while the loading view is up does nothing, and neither
  // does a start without a host.
  if (!host || folderLoadingView) return;
  // The clear view reaches a million points past the host's origin on each side, so it covers the
  // host whatever its size.
  overlayView = std::make_shared<ui::View>(ui::Rect{-1e6, -1e6, 2e6, 2e6});
  overlayView->setBackgroundColor(ui::Color::clear());
  host->addSubview(overlayView);
  folderLoadingView = LoadingView::initLoadingViewInView(host, text("EditStoreLoadingStoreKey"));
}

// May be called with nothing showing, which completeNavigation, tileHidden and enteredBackground
// rely on.
void JXDataViewController::stopActivityIndicator() {
  if (overlayView) overlayView->removeFromSuperview();
  if (folderLoadingView) folderLoadingView->removeView();
  overlayView.reset();
  folderLoadingView.reset();
}

bool JXDataViewController::canEditInQuorApp() {
  auto e = docs::resolve(myNode);
  auto store = StoreManager::sharedStoreManager().lastUsedStore();
  if (!e || !store || !store->fileTypeAssociation) return false;
  // The association table is keyed with the leading dot, so the extension "docx" is looked up as
  // ".docx".
  return store->fileTypeAssociation->count("." + e->extension) > 0;
}

ContextMenuItems JXDataViewController::assembleContextMenu() {
  ContextMenuItems items;
  auto e = docs::resolve(myNode);
  if (!e) return items;
  auto add = [&](int32_t tag, const char* key) {
    ContextMenuItem i;
    i.tag = tag;
    i.text = text(key);
    // The menu's actions hold the tile weakly: a menu that outlives its tile does nothing, and the
    // tile and its popover do not keep each other alive.
    std::weak_ptr<ViewController> self = weak_from_this();
    i.action = [self](const StowboxNodeRef&, const ContextMenuItem& item) {
      if (auto s = self.lock()) static_cast<JXDataViewController&>(*s).didSelectMenuItem(item.tag);
    };
    items.push_back(std::move(i));
  };
  for (const auto& x : validFileExtensions)
    if (docs::equalsIgnoringCase(x, e->extension)) {
      add(0, "FilePreviewKey");
      // Stops at the first match so the preview entry is added once.
      break;
    }
  if (canEditInQuorApp() && viewType != 2) add(1, "OpenWithQuorappKey");
  if (viewType != 2) add(2, "SendFileKey");
  if (viewType != 2) add(5, "CopyFileURLKey");
  // Saving offline belongs to view type 0 and removing to view type 2, and both use tag 3.
  // didSelectMenuItem tells them apart by the element's offline state. A PDF in view type 0 that
  // is not offline and has no associated app gets preview, send, copy link and save, in that
  // order.
  if (viewType == 0 && !e->isOffline) add(3, "SaveOfflineKey");
  if (viewType == 2 && e->isOffline) add(3, "RemoveOfflineKey");
  return items;
}

void JXDataViewController::showMenu() {
  auto items = assembleContextMenu();
  auto menu = std::make_shared<MenuViewController>(MenuViewController::kLayout, items, myNode);
  auto nav = std::make_shared<ui::NavigationController>(menu);
  nav->setToolbarHidden(false);
  nav->setNavigationBarHidden(true);
  myPopoverController = std::make_shared<ui::PopoverController>(nav);
  myPopoverController->setDelegate(this);
  menu->popover = myPopoverController.get();
  // Each entry is allowed 55 points, plus one further row: four entries give a height of 275.
  myPopoverController->setPopoverContentSize({250, 55.0 * double(items.size() + 1)});
  myPopoverController->presentFromRect(view().bounds(), &view(), ui::kArrowAny, true);
  nav->layoutContent();
}

void JXDataViewController::didSelectMenuItem(int32_t tag) {
  auto e = docs::resolve(myNode);
  switch (tag) {
    case 0: {
      previewController = std::make_shared<PreviewController>(PreviewController::kLayout, myNode);
      previewController->delegate = this;
      previewController->setModalPresentationStyle(ui::ModalPresentationStyle::FullScreen);
      if (auto* root = docs::rootController()) root->presentViewController(previewController, true);
      if (myPopoverController) myPopoverController->dismiss(true);
      break;
    }
    case 1:
      // Set before the call because downloadFile reads it to choose the kind of download, and
      // processDownloadComplete reads it later to launch the app.
      appLaunchPending = true;
      downloadFile();
      break;
    case 2: {
      auto s = std::make_shared<SendFileViewController>(SendFileViewController::kLayout);
      s->node = myNode;
      s->setModalPresentationStyle(ui::ModalPresentationStyle::FormSheet);
      if (myPopoverController) myPopoverController->dismiss(true);
      presentViewController(s, true);
      break;
    }
    case 3:
      if (e && e->isOffline) {
        removeOfflineAlert = true;
        showTileAlert(text("RemoveDocFromOffline_Title"), text("RemoveDocFromOffline_Text"), text("RemoveButtonText"),
                      text("Cancel"));
      } else {
        downloadFile();
      }
      break;
    case 4:
      deleteFavorite();
      break;
    case 5:
      // Only starts the request. The link arrives as kPublicLinkComplete, and
      // handleDownloadLinkComplete puts it on the pasteboard.
      if (e) e->requestPublicDownloadLink(true, false, -1);
      break;
    default:
      break;
  }
}

void JXDataViewController::downloadFile() {
  auto f = docs::resolveAs<StowboxSystemElementFile>(myNode);
  // The element clears its download error while a download runs.
  if (!f || !f->downloadError) return;
  // Opening in an app needs just the file's contents, while the menu's save entry sets the offline
  // state.
  if (appLaunchPending) f->download();
  else f->setOfflineState(true);
}

void JXDataViewController::launchQuorAppSession() {
  if (isWiggling) return;
  // Cleared on entry, so a later download of this file refreshes the tile instead of launching the
  // app again.
  appLaunchPending = false;
  if (ZoxSdkSettings::sharedInstance().clientDrive()) {
    if (!delegate) return;
    delegate->editDocumentClicked(*this);
    platform::NotificationCenter::defaultCenter().post(docs::kWillLaunchApp);
    // The session screen's own notice: nothing posts the bare name.
    observers_.remove(ZOXNot_SessionViewDidDisappear);
    observers_.add(ZOXNot_SessionViewDidDisappear, [this] { uploadFile(); });
  } else {
    showTileAlert(text("SessionSharingWarning"), text("EnableSharedDocuments"), text("OK"), "");
  }
}

void JXDataViewController::uploadFile() {
  // The observer goes before the upload starts: later sessions opened from other tiles must not
  // upload this file.
  observers_.remove(ZOXNot_SessionViewDidDisappear);
  if (auto f = docs::resolveAs<StowboxSystemElementFile>(myNode)) f->upload();
}

void JXDataViewController::setPreviewToNil() { previewController.reset(); }

// Must list the same kinds that nodeChanged handles; a kind added there needs adding here too.
bool JXDataViewController::respondsToNodeKind(int kind) const {
  using namespace docs;
  return kind == kBatchFinish || kind == kSyncComplete || kind == kDownloadProgress || kind == kDownloadComplete ||
         kind == kDeleted || kind == kPublicLinkComplete;
}

void JXDataViewController::nodeChanged(int kind, const StowboxNodeRef& node) {
  using namespace docs;
  if (kind == kBatchFinish || kind == kSyncComplete) {
    // Navigation notices are matched against the target, not myNode, because the top folder's tile
    // waits for its parent or the root.
    if (!myNavigationNode || !sameNode(node, myNavigationNode)) return;
    // Only a sync carries an error to look at; a finished batch counts as success. The error is
    // read now, before the queued call runs.
    StowboxErrorRef err = kind == kSyncComplete ? node->lastError : nullptr;
    // The batch and the sync both end a navigation: the first one does.
    later_.async([this, err, node] {
      // Checked again when the queued call runs, since the other notice may have completed this
      // navigation or a new tap changed the target.
      if (myNavigationNode && sameNode(node, myNavigationNode)) completeNavigation(err);
    });
    return;
  }
  if (!sameNode(node, myNode)) return;
  switch (kind) {
    case kDownloadProgress:
      if (auto f = resolveAs<StowboxSystemElementFile>(myNode); f && dataProgress) {
        dataProgress->setHidden(false);
        dataProgress->setProgress(f->percentDownloaded);
      }
      break;
    case kDownloadComplete:
      later_.after(100, [this, node] { processDownloadComplete(node); });
      break;
    case kPublicLinkComplete:
      later_.after(100, [this, node] { handleDownloadLinkComplete(node); });
      break;
    case kDeleted:
      later_.after(100, [this, node] { processNodeDeleted(node); });
      break;
    default:
      break;
  }
}

void JXDataViewController::processDownloadComplete(const StowboxNodeRef& node) {
  if (dataProgress) dataProgress->setHidden(true);
  // The preview open on this file tells its download's failure itself: one
  // failure, one alert.
  if (previewController && node->lastError && node->lastError->errorKind() != 0) return;
  if (node->lastError && node->lastError->errorKind() != 0) {
    showTileError(node->lastError, false);
    return;
  }
  // Without a pending launch the tile is redrawn, which is how a file just saved offline gets its
  // offline frame.
  if (appLaunchPending) launchQuorAppSession();
  else updateView();
}

void JXDataViewController::handleDownloadLinkComplete(const StowboxNodeRef& node) {
  if (node->lastError && node->lastError->errorKind() != 0) {
    showTileError(node->lastError, false);
    return;
  }
  // A success without a link leaves the pasteboard untouched.
  if (auto e = docs::resolve(myNode); e && e->publicDownloadLink)
    platform::Pasteboard::general()->setString(*e->publicDownloadLink);
}

void JXDataViewController::processNodeDeleted(const StowboxNodeRef& node) {
  if (node->lastError && node->lastError->errorKind() != 0) {
    showTileError(node->lastError, false);
    return;
  }
  // The element is purged before the delegate hears of the deletion, so a grid rebuilt in answer
  // no longer finds it.
  if (auto e = docs::resolve(myNode)) e->purge();
  // The delegate may let go of this tile during the call; the captured reference keeps it alive
  // until the call returns.
  auto keep = std::static_pointer_cast<JXDataViewController>(shared_from_this());
  later_.async([keep] {
    if (keep->delegate) keep->delegate->deleteFavoriteForDataViewController(keep.get());
  });
}

void JXDataViewController::longPressed() {
  if (isWiggling) return;
  // The tile does not start removal mode by itself: it asks the delegate, and startWiggleAnimation
  // is a separate call.
  if (delegate) delegate->startWiggleAnimationForAppViewRemoval();
}

void JXDataViewController::startWiggleAnimation() {
  if (isWiggling) return;
  view();
  bool show = true;
  // Away from the root, folders get no delete button, matching the delete branch of
  // clickedButtonAtIndex, which removes files only. At the root the Downloads tile and the element
  // marked isMyDocs are the ones without it.
  if (!atUserRoot()) {
    auto e = docs::resolve(myNode);
    show = !(e && e->isFolder) && !(myNode && myNode->type() == StowboxNode::kFolder && e);
  } else if (isDownloadDocsFolder) {
    show = false;
  } else if (auto e = docs::resolve(myNode); e && e->isMyDocs) {
    show = false;
  }
  deleteFavoriteButton->setHidden(!show);
  isWiggling = true;
}

void JXDataViewController::stopWiggleAnimation() {
  view();
  deleteFavoriteButton->setHidden(true);
  isWiggling = false;
}

// The order of the tests decides what is at stake. View type 2 drops the offline copy even at the
// root, then the root drops a favourite, and anywhere else the file itself is deleted.
void JXDataViewController::deleteFavorite() {
  if (viewType == 2) {
    removeOfflineAlert = true;
    showTileAlert(text("RemoveDocFromOffline_Title"), text("RemoveDocFromOffline_Text"), text("RemoveButtonText"),
                  text("Cancel"));
  } else if (atUserRoot()) {
    removeFavoriteAlert = true;
    std::string msg = text("DOX_RemoveFavorite_Text");
    // The text has a placeholder for the name: "Remove %@?" on a tile titled "Reports" would
    // become "Remove Reports?". A text without the placeholder is shown unchanged.
    if (auto at = msg.find("%@"); at != std::string::npos) msg.replace(at, 2, dataTitle ? dataTitle->text() : "");
    showTileAlert(text("DOX_RemoveFavorite_Title"), msg, text("RemoveButtonText"), text("Cancel"));
  } else {
    fileDeleteAlert = true;
    showTileAlert(text("DOX_PermanentDeleteTitle"), text("DOX_CannotBeUnDone"), text("OkButtonText"), text("Cancel"));
  }
}

// With an empty cancel text there is a single button, still at index 0. A caller that needs the
// answer sets its flag before calling.
void JXDataViewController::showTileAlert(const std::string& title, const std::string& message,
                                         const std::string& confirm, const std::string& cancel) {
  DOCS_LOG(kTag, 4, "Display alert. message: %s.", message.c_str());
  dropAlert();
  // The first button (index 0) confirms.
  jxDataAlertView = std::make_shared<ui::AlertView>(title, message, this, "",
                                                    cancel.empty() ? std::vector<std::string>{confirm}
                                                                   : std::vector<std::string>{confirm, cancel});
  jxDataAlertView->show();
}

// Only a failed navigation asks to be told of the tap. The other errors pass no delegate, so
// closing them triggers nothing in the tile.
void JXDataViewController::showTileError(const StowboxErrorRef& e, bool asDelegate) {
  DOCS_LOG(kTag, 4, "Display alert. message: %s.", e ? e->errorText().c_str() : "");
  dropAlert();
  jxDataAlertView = std::make_shared<ui::AlertView>(e ? e->errorTitle() : "", e ? e->errorText() : "",
                                                    asDelegate ? this : nullptr, "",
                                                    std::vector<std::string>{text("OK")});
  jxDataAlertView->show();
}

void JXDataViewController::dropAlert() {
  if (!jxDataAlertView) return;
  // The delegate is detached before the dismissal, so closing the alert from here cannot come back
  // as an answer.
  jxDataAlertView->setDelegate(nullptr);
  if (jxDataAlertView->isVisible()) jxDataAlertView->dismissWithClickedButtonIndex(-1, false);
  jxDataAlertView.reset();
}

void JXDataViewController::clickedButtonAtIndex(ui::AlertView& a, int index) {
  DOCS_LOG(kTag, 5, "Clicked %s button.", a.buttonTitleAtIndex(index).c_str());
  const bool confirmed = index == 0;
  auto e = docs::resolve(myNode);
  // Held for the whole method and by the queued calls, because a delegate acting on an answer may
  // release the tile.
  auto keep = std::static_pointer_cast<JXDataViewController>(shared_from_this());
  // Each flag is cleared whether the user confirmed or cancelled, so a cancelled question cannot
  // be taken as the subject of the next alert.
  if (removeOfflineAlert) {
    removeOfflineAlert = false;
    if (confirmed) {
      if (auto f = std::dynamic_pointer_cast<StowboxSystemElementFile>(e); f && f->isOffline) {
        f->setOfflineState(false);
        // Queued so that the delegate acts after this alert callback has returned.
        later_.async([keep] {
          if (keep->delegate) keep->delegate->deleteFavoriteForDataViewController(nullptr);
        });
      }
    }
  } else if (fileDeleteAlert) {
    fileDeleteAlert = false;
    if (confirmed) {
      deleteFavoriteButton->setHidden(true);
      // The tile stays until kDeleted arrives; processNodeDeleted then purges the element, or
      // shows the error if the deletion failed.
      if (auto f = std::dynamic_pointer_cast<StowboxSystemElementFile>(e)) f->remove();
    }
  } else if (removeFavoriteAlert) {
    removeFavoriteAlert = false;
    if (confirmed && e) {
      auto* m = docs::currentModel();
      // Without a model a not-logged-in error stands in for the result, so the user gets a message
      // instead of silence.
      auto r = m ? m->unsubscribeFolder(e) : StowboxError::createWithKind(StowboxError::kNotLoggedIn);
      if (r && r->errorKind() != 0) {
        later_.async([keep, r] { keep->showTileError(r, false); });
      } else {
        later_.async([keep] {
          if (keep->delegate) keep->delegate->deleteFavoriteForDataViewController(nullptr);
        });
      }
    }
  } else if (navigationErrorAlert) {
    navigationErrorAlert = false;
    // After a failed navigation view type 0 falls back to the user root; the other views stay
    // where they are.
    if (viewType == 0) setMRUAndPost(userRoot(), docs::kNavigateIntoFolder);
    myNavigationNode.reset();
  }
  a.setDelegate(nullptr);
  if (jxDataAlertView.get() == &a) later_.async([keep] { keep->jxDataAlertView.reset(); });
}

void JXDataViewController::enteredBackground() {
  // What the shown alert would confirm is abandoned, then or later.
  dropAlert();
  // The flags must go together with the alert: one left set would give its meaning to the next
  // alert that reports to this tile.
  removeOfflineAlert = fileDeleteAlert = removeFavoriteAlert = navigationErrorAlert = false;
  stopActivityIndicator();
}
