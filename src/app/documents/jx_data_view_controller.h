#pragma once
// One tile of the documents grid: a folder, a file or the Downloads tile.
// A tap opens a folder (after its sync), the item menu of a file, or
// toggles the grid to the offline files; a long press starts removal mode,
// whose delete button removes a favourite, an offline copy or a file.

#include <memory>
#include <string>
#include <vector>

#include "app/documents/docs_screens.h"
#include "app/documents/preview_controller.h"
#include "documents/qz/qz_thumbnail.h"
#include "platform/ui/controllers.h"

class JXDataViewController;
class LoadingView;
class MenuViewController;

class JXDataViewControllerDelegate {
 public:
  virtual ~JXDataViewControllerDelegate() = default;
  virtual void deleteFavoriteForDataViewController(JXDataViewController* tile) {}
  virtual void editDocumentClicked(JXDataViewController& tile) {}
  virtual void startWiggleAnimationForAppViewRemoval() {}
};

class JXDataViewController : public platform::ui::ViewController,
                             public DOXFileModelListener,
                             public PreviewControllerDelegate,
                             public platform::ui::AlertViewDelegate,
                             public platform::ui::PopoverControllerDelegate,
                             public qz::QZThumbnailFetcherDelegate {
 public:
  static constexpr const char* kLayout = "JXDataViewController";
  static constexpr double kWidth = 120, kHeight = 130;
  JXDataViewController(const std::string& nibName, StowboxNodeRef currentFolderNode);
  ~JXDataViewController() override;

  // Outlets.
  std::shared_ptr<platform::ui::ImageView> dataIcon, dataFrameView, offlineFrameView;
  std::shared_ptr<platform::ui::Label> dataTitle;
  std::shared_ptr<platform::ui::ProgressView> dataProgress;
  std::shared_ptr<platform::ui::Button> deleteFavoriteButton;

  StowboxNodeRef myNode, myNavigationNode;
  JXDataViewControllerDelegate* delegate = nullptr;
  int32_t viewType = 0;
  bool isTopFolder = false, isDownloadDocsFolder = false, isWiggling = false, appLaunchPending = false;
  std::vector<std::string> validFileExtensions;
  std::shared_ptr<platform::ui::PopoverController> myPopoverController;
  std::shared_ptr<PreviewController> previewController;
  std::shared_ptr<platform::ui::AlertView> jxDataAlertView;
  bool removeOfflineAlert = false, fileDeleteAlert = false, removeFavoriteAlert = false, navigationErrorAlert = false;
  std::shared_ptr<LoadingView> folderLoadingView;
  std::shared_ptr<platform::ui::View> overlayView;

  void updateView();
  void launchSessionFromAppView();
  void deleteFavorite();
  void startWiggleAnimation();
  void stopWiggleAnimation();
  void longPressed();
  ContextMenuItems assembleContextMenu();
  void showMenu();
  void didSelectMenuItem(int32_t tag);
  void downloadFile();
  void uploadFile();
  void completeNavigation(const StowboxErrorRef& error);
  void startActivityIndicator();
  void stopActivityIndicator();
  void enteredBackground();

  // PreviewControllerDelegate.
  void setPreviewToNil() override;
  void launchQuorAppSession() override;
  bool canEditInQuorApp() override;

  // Listener.
  bool respondsToNodeKind(int kind) const override;
  bool respondsToModelKind(int) const override { return false; }
  void nodeChanged(int kind, const StowboxNodeRef& node) override;

  void clickedButtonAtIndex(platform::ui::AlertView& a, int index) override;

  void loadView() override;
  void viewDidLoad() override;
  void viewDidAppear(bool animated) override;
  void viewWillDisappear(bool animated) override;
  void viewDidDisappear(bool animated) override;
  // The tile shows outside containment: its holder (grid or panel) tells
  // it when it comes and goes.
  void tileShown();
  void tileHidden();

 private:
  void setViewProperties();
  // The icon, or without an image a drawn stand-in: a coloured plate with
  // the kind's mark.
  void setIcon(std::shared_ptr<const platform::Image> icon, bool folder, const std::string& extension);
  // An image file's tile asks the service's thumbnail host (a setting) for
  // its picture; the type plate stays until one comes, and without one.
  void fetchThumbnail(const std::string& fileID, const std::string& extension);
  void QZThumbnailFetcherFinishedWithUIImageResult(qz::QZThumbnailFetcher* fetcher,
                                                  const std::optional<platform::Image>& image) override;
  std::unique_ptr<qz::QZThumbnailFetcher> thumbnailFetcher_;
  std::string thumbnailFileID_;
  std::shared_ptr<const platform::Image> thumbnail_;
  std::shared_ptr<platform::ui::Label> iconMark_;
  void initializeDownloadProgressView();
  void processDownloadComplete(const StowboxNodeRef& node);
  void handleDownloadLinkComplete(const StowboxNodeRef& node);
  void processNodeDeleted(const StowboxNodeRef& node);
  void showTileAlert(const std::string& title, const std::string& message, const std::string& confirm,
                     const std::string& cancel);
  void showTileError(const StowboxErrorRef& e, bool asDelegate);
  void dropAlert();
  void setMRUAndPost(const StowboxNodeRef& target, const char* notification);
  bool listening_ = false;
  controls::Deferred later_;
  controls::Observers observers_;
};
