#pragma once
// One file full screen: the element downloads it, a progress bar shows
// meanwhile, then the local copy shows in a web view that runs no script
// and reaches no other file. A menu offers the file's actions; a remote
// wipe closes the preview.

#include <memory>
#include <optional>
#include <string>

#include "app/documents/docs_screens.h"
#include "platform/ui/controllers.h"
#include "platform/ui/web_view.h"

class PreviewControllerDelegate {
 public:
  virtual ~PreviewControllerDelegate() = default;
  virtual void setPreviewToNil() = 0;
  virtual void launchQuorAppSession() = 0;
  virtual bool canEditInQuorApp() = 0;
};

class PreviewController : public platform::ui::ViewController,
                          public DOXFileModelListener,
                          public platform::ui::WebViewDelegate,
                          public platform::ui::PopoverControllerDelegate {
 public:
  static constexpr const char* kLayout = "PreviewController";
  PreviewController(const std::string& nibName, StowboxNodeRef currentFileNode);
  ~PreviewController() override;

  std::shared_ptr<platform::ui::WebView> webView;
  std::shared_ptr<platform::ui::BarButtonItem> closeButton, menuButton;
  std::shared_ptr<platform::ui::Toolbar> toolbar;
  std::shared_ptr<platform::ui::Label> previewTitle;
  std::shared_ptr<platform::ui::View> busyView;
  std::shared_ptr<platform::ui::ProgressView> downloadProgress;
  StowboxNodeRef fileNode;
  std::optional<std::string> fileAbsolutePath;
  std::shared_ptr<platform::ui::PopoverController> myPopoverController;
  PreviewControllerDelegate* delegate = nullptr;

  void closePreview();
  void showMenu();
  void didSelectMenuItem(int32_t tag);
  ContextMenuItems assembleMenu();

  bool respondsToNodeKind(int kind) const override;
  bool respondsToModelKind(int) const override { return false; }
  void nodeChanged(int kind, const StowboxNodeRef& node) override;

  void loadView() override;
  void viewDidLoad() override;
  void viewDidAppear(bool animated) override;
  void viewDidDisappear(bool animated) override;

 private:
  void processDownloadComplete(const StowboxNodeRef& node);
  void handleDownloadLinkComplete(const StowboxNodeRef& node);
  void showFile();
  void showError(const StowboxErrorRef& e);
  void clearWebView();
  bool listening_ = false;
  std::shared_ptr<platform::ui::AlertView> alert_;
  controls::Deferred later_;
  controls::Observers observers_;
};
