/*
 * Shows a file in a web view after having its element download it, and offers a menu to send it,
 * copy its link or keep it offline. Appearing registers the screen with the model and starts the
 * download; nodeChanged then turns progress and results into changes on the screen. The file is
 * looked up again from fileNode at each step, because it can vanish from the model in between.
 * closePreview is the common way out, and it ends with the delegate giving up its hold on this
 * object.
 */
#include "app/documents/preview_controller.h"

#include "app/documents/folder_info_view.h"
#include "app/documents/send_file_view_controller.h"
#include "base/percent.h"
#include "documents/model/stowbox_file.h"
#include "platform/pasteboard.h"

namespace ui = platform::ui;
using docs::text;

namespace {
constexpr const char* kTag = "PreviewController";

// A file URL of an absolute path, its bytes percent-encoded where a URL
// needs it.
std::string fileUrl(const std::string& path) { return "file://" + base::percentEscape(path, "/-_.~"); }
}  // namespace

PreviewController::PreviewController(const std::string&, StowboxNodeRef currentFileNode)
    : fileNode(std::move(currentFileNode)) {
  observers_.add(docs::kDeviceWiped, [this] { closePreview(); });
}

// The alert, web view and popover are shared objects that can outlive this screen, so their
// pointers back to it are cleared. The model is left here too, in case viewDidDisappear did not
// run.
PreviewController::~PreviewController() {
  if (alert_) alert_->setDelegate(nullptr);
  if (listening_)
    if (auto* m = docs::currentModel()) m->removeListener(this);
  if (webView) webView->setDelegate(nullptr);
  if (myPopoverController) myPopoverController->setDelegate(nullptr);
}

void PreviewController::loadView() {
  auto v = std::make_shared<ui::View>(ui::Rect{0, 0, 1024, 768});
  v->setBackgroundColor(ui::Color::rgb(30, 30, 34));
  setView(v);
  toolbar = std::make_shared<ui::Toolbar>(ui::Rect{0, 0, 1024, 44});
  toolbar->setBarTintColor(ui::Color::rgb(50, 50, 56));
  closeButton = std::make_shared<ui::BarButtonItem>(text("CloseButtonKey"), ui::BarButtonStyle::Bordered,
                                                    [this](ui::BarButtonItem&) { closePreview(); });
  menuButton = std::make_shared<ui::BarButtonItem>(ui::BarButtonSystemItem::Action,
                                                   [this](ui::BarButtonItem&) { showMenu(); });
  toolbar->setItems({closeButton, ui::BarButtonItem::flexibleSpace(), menuButton});
  v->addSubview(toolbar);
  previewTitle = std::make_shared<ui::Label>(ui::Rect{212, 10, 600, 24});
  previewTitle->setTextAlignment(ui::TextAlignment::Center);
  previewTitle->setTextColor(ui::Color::white());
  previewTitle->setFont(ui::Font::boldSystem(17));
  v->addSubview(previewTitle);
  webView = std::make_shared<ui::WebView>();
  webView->setFrame({0, 44, 1024, 724});
  webView->setBackgroundColor(ui::Color::white());
  // The copy is the service's file: it runs no script and reaches no other file.
  webView->javaScriptEnabled = false;
  // Drawn by the web engine where there is a display.
  webView->setLoadsPages(true);
  v->addSubview(webView);
  busyView = std::make_shared<ui::View>(ui::Rect{0, 44, 1024, 724});
  busyView->setBackgroundColor(ui::Color::rgb(30, 30, 34));
  busyView->setHidden(true);
  v->addSubview(busyView);
  downloadProgress = std::make_shared<ui::ProgressView>(ui::Rect{312, 380, 400, 8});
  downloadProgress->setHidden(true);
  v->addSubview(downloadProgress);
}

void PreviewController::viewDidLoad() {
  webView->setDelegate(this);
  webView->loadRequest({"about:blank"});
}

void PreviewController::viewDidAppear(bool) {
  auto* m = docs::currentModel();
  if (!m) return;
  DOCS_LOG(kTag, 6, "%s addListener, node %s)", __func__, fileNode ? fileNode->ID().c_str() : "(null)");
  // The flag prevents a second registration when the screen appears again without having
  // disappeared.
  if (!listening_) m->addListener(this);
  listening_ = true;
  if (auto f = docs::resolveAs<StowboxSystemElementFile>(fileNode)) {
    previewTitle->setText(f->displayName);
    // Called after the listener is added, so that progress and completion reach nodeChanged.
    f->download();
  }
}

void PreviewController::viewDidDisappear(bool) {
  clearWebView();
  webView->setDelegate(nullptr);
  DOCS_LOG(kTag, 6, "%s removeListener, node %s)", __func__, fileNode ? fileNode->ID().c_str() : "(null)");
  if (listening_)
    if (auto* m = docs::currentModel()) m->removeListener(this);
  listening_ = false;
}

// Stops the current load and replaces the page with a blank one, so the file is no longer on
// display. The permitted file URL is dropped as well, and showFile sets it again.
void PreviewController::clearWebView() {
  if (!webView) return;
  webView->stopLoading();
  webView->onlyFileUrl.clear();
  webView->loadRequest({"about:blank"});
}

bool PreviewController::respondsToNodeKind(int kind) const {
  return kind == docs::kDownloadProgress || kind == docs::kDownloadComplete || kind == docs::kPublicLinkComplete;
}

void PreviewController::nodeChanged(int kind, const StowboxNodeRef& node) {
  if (!docs::sameNode(node, fileNode)) return;
  if (kind == docs::kDownloadProgress) {
    // The web view is covered and hidden while data arrives; showFile brings it back.
    busyView->setHidden(false);
    downloadProgress->setHidden(false);
    webView->setHidden(true);
    if (auto f = docs::resolveAs<StowboxSystemElementFile>(fileNode)) downloadProgress->setProgress(f->percentDownloaded);
  } else if (kind == docs::kDownloadComplete) {
    // Put off so that the work, which may remove the element or open an alert, runs after the
    // notifying call has returned.
    later_.after(100, [this, node] { processDownloadComplete(node); });
  } else if (kind == docs::kPublicLinkComplete) {
    later_.after(100, [this, node] { handleDownloadLinkComplete(node); });
  }
}

void PreviewController::processDownloadComplete(const StowboxNodeRef& node) {
  // An error object of kind 0 means success, so it is treated as no error from here on.
  StowboxErrorRef e = node->lastError && node->lastError->errorKind() != 0 ? node->lastError : nullptr;
  const bool notFound = e && e->errorKind() == StowboxError::kItemNotFound;
  downloadProgress->setHidden(true);
  auto f = docs::resolveAs<StowboxSystemElementFile>(fileNode);
  // The branch is for a file that still exists. A lack of space raises the alert even if an older
  // copy is there. Another error shows the older copy without an alert, or the alert if there is
  // no copy.
  if (f && !notFound) {
    fileAbsolutePath = f->localFilePath();
    const bool shown = f->isDownloaded && fileAbsolutePath;
    if (e && e->errorKind() == StowboxError::kDownloadNotEnoughSpace) {
      showError(e);
    } else if (e) {
      // An older, whole copy is shown anyway.
      if (shown) showFile();
      else showError(e);
    } else if (shown) {
      showFile();
    }
    return;
  }
  // The item is gone on the service, or from the model.
  if (!notFound) e = StowboxError::createWithKind(StowboxError::kItemNotFound);
  if (auto* m = docs::currentModel()) m->removeElementByNode(fileNode);
  // The error is not null here: it is either the service's own not-found error or the one made
  // above for an element missing from the model. showError reads it without a check.
  showError(e);
  // Closing is put off, so this handler finishes before the delegate can drop the screen.
  later_.after(100, [this] { closePreview(); });
}

void PreviewController::showError(const StowboxErrorRef& e) {
  DOCS_LOG(kTag, 2, "Show alert. error: %s.", e->errorText().c_str());
  alert_ = docs::showErrorAlert(e);
}

// Needs fileAbsolutePath to be set, which the caller has checked through its shown flag.
void PreviewController::showFile() {
  busyView->setHidden(true);
  webView->setHidden(false);
  const std::string url = fileUrl(*fileAbsolutePath);
  // Set before the request, so the limit is in place when loading starts.
  webView->onlyFileUrl = url;
  webView->loadRequest({url});
}

// Ends what menu item 5 began: the link goes to the pasteboard. If the request failed, the
// pasteboard keeps its content and no alert is shown.
void PreviewController::handleDownloadLinkComplete(const StowboxNodeRef& node) {
  if (node->lastError && node->lastError->errorKind() != 0) return;
  if (auto e = docs::resolve(fileNode); e && e->publicDownloadLink)
    platform::Pasteboard::general()->setString(*e->publicDownloadLink);
}

// The tags, not the positions, tie an item to its case in didSelectMenuItem, so items can be
// reordered or left out. An element missing from the model gives an empty menu.
ContextMenuItems PreviewController::assembleMenu() {
  ContextMenuItems items;
  auto e = docs::resolve(fileNode);
  if (!e) return items;
  auto add = [&](int32_t tag, const char* key) {
    ContextMenuItem i;
    i.tag = tag;
    i.text = text(key);
    // The action holds a weak pointer, so a menu that is still around neither keeps this screen
    // alive nor calls it after its end.
    std::weak_ptr<ViewController> self = weak_from_this();
    i.action = [self](const StowboxNodeRef&, const ContextMenuItem& item) {
      if (auto s = self.lock()) static_cast<PreviewController&>(*s).didSelectMenuItem(item.tag);
    };
    items.push_back(std::move(i));
  };
  if (delegate && delegate->canEditInQuorApp()) add(1, "OpenWithQuorappKey");
  add(2, "SendFileKey");
  add(5, "CopyFileURLKey");
  if (!e->isOffline) add(3, "SaveOfflineKey");
  return items;
}

void PreviewController::showMenu() {
  auto items = assembleMenu();
  auto menu = std::make_shared<MenuViewController>(MenuViewController::kLayout, items, fileNode);
  auto nav = std::make_shared<ui::NavigationController>(menu);
  nav->setToolbarHidden(false);
  nav->setNavigationBarHidden(true);
  myPopoverController = std::make_shared<ui::PopoverController>(nav);
  myPopoverController->setDelegate(this);
  // A plain pointer; myPopoverController is what keeps the popover alive for the menu.
  menu->popover = myPopoverController.get();
  // The height allows 55 per item and one more 55 on top, so four items give 275.
  myPopoverController->setPopoverContentSize({250, 55.0 * double(items.size() + 1)});
  myPopoverController->presentFromBarButtonItem(*menuButton, ui::kArrowAny, true);
  nav->layoutContent();
}

void PreviewController::didSelectMenuItem(int32_t tag) {
  // May be null if the element has gone; the offline and link cases then do nothing.
  auto e = docs::resolve(fileNode);
  switch (tag) {
    case 1:
      // The session is launched before closing, because closePreview ends with the delegate
      // dropping this screen.
      if (delegate) delegate->launchQuorAppSession();
      closePreview();
      break;
    case 2: {
      auto s = std::make_shared<SendFileViewController>(SendFileViewController::kLayout);
      s->node = fileNode;
      s->setModalPresentationStyle(ui::ModalPresentationStyle::FormSheet);
      presentViewController(s, true);
      break;
    }
    case 3:
      if (auto f = std::dynamic_pointer_cast<StowboxSystemElementFile>(e)) f->setOfflineState(true);
      break;
    case 5:
      // The result arrives later as kPublicLinkComplete, and handleDownloadLinkComplete copies the
      // link.
      if (e) e->requestPublicDownloadLink(true, false, -1);
      break;
    default:
      break;
  }
}

void PreviewController::closePreview() {
  // The Close button's enabled state doubles as the closed flag. Close, a device wipe, a missing
  // file and the menu can all lead here, and a second call does nothing, as does one made before
  // loadView.
  if (!closeButton || !closeButton->enabled()) return;
  closeButton->setEnabled(false);
  clearWebView();
  // Dismisses what the root controller presents, such as the send sheet, so that it does not stay
  // behind.
  if (auto* root = docs::rootController(); root && root->presentedViewController())
    root->dismissViewController(true);
  if (myPopoverController) myPopoverController->dismiss(true);
  view().setHidden(true);
  // The delegate drops its hold last: keep this screen until the call returns.
  auto keep = shared_from_this();
  if (delegate) delegate->setPreviewToNil();
}
