/*
 * Declares three screens that hold a node reference and resolve it when they need data, rather
 * than keeping the element. The folder panel starts to listen to the model on its first updateView
 * for an account folder; the menu passes its node on to the information sheet.
 */
#pragma once
// The launch pad's panel of the open folder (its top-folder tile leads
// back up; name, rights, last change and size; send, share and back), the
// item menu of a file (one section per entry, an information button) and
// the short information sheet the menu flips to.

#include <memory>
#include <string>

#include "app/controls/owned_callbacks.h"
#include "app/documents/docs_screens.h"
#include "platform/ui/controllers.h"
#include "platform/ui/scroll.h"

class JXDataViewController;

class FolderInfoView : public platform::ui::ViewController, public DOXFileModelListener {
 public:
  static constexpr const char* kLayout = "FolderInfoView";
  static constexpr double kWidth = 320, kHeight = 230;
  explicit FolderInfoView(const std::string& nibName = kLayout) {}
  ~FolderInfoView() override;

  // The open folder's own record (size, last change) came in.
  bool respondsToNodeKind(int kind) const override { return kind == 4; }
  // Model-wide events are declined, as the panel follows a single folder.
  bool respondsToModelKind(int) const override { return false; }
  void nodeChanged(int kind, const StowboxNodeRef& node) override;

  // Null until the first updateView and replaced by each one, so do not keep a pointer to it
  // across that call.
  std::shared_ptr<JXDataViewController> topFolder;
  std::shared_ptr<platform::ui::Label> folderName, accessRights, lastModifiedBy, lastModifiedTime, folderSize;
  std::shared_ptr<platform::ui::ImageView> backgroundView;
  std::shared_ptr<platform::ui::Button> sendButton, shareButton, backButton;

  // 0 shows the open folder with send and share, 1 the same without share, 2 the downloads. It
  // loads the view itself, so it may be called before the panel is on screen.
  void updateView(int viewType);
  void sendFile();
  void shareFolder();
  void navigateBack();

  void loadView() override;

 private:
  void updateViewforOfflineDocs();
  void updateDetails();
  void setDetailsHidden(bool hidden);
  // Not owned; the destructor compares it with the current model before using it.
  StowboxModel* listeningTo_ = nullptr;
  controls::Deferred later_;
};

class MenuViewController : public platform::ui::ViewController,
                           public platform::ui::TableViewDataSource,
                           public platform::ui::TableViewDelegate {
 public:
  static constexpr const char* kLayout = "MenuViewController";
  MenuViewController(const std::string& nibName, ContextMenuItems options, StowboxNodeRef node);
  ~MenuViewController() override;

  std::shared_ptr<platform::ui::TableView> tableMenuView;
  ContextMenuItems menuItems;
  StowboxNodeRef myNode;
  // Not owned, and may be null: a choice then runs its action and closes nothing.
  platform::ui::PopoverController* popover = nullptr;

  void showMiniInfo();
  void loadView() override;
  void viewDidLoad() override;

  int numberOfSections(platform::ui::TableView&) override { return int(menuItems.size()); }
  int numberOfRows(platform::ui::TableView&, int) override { return 1; }
  std::shared_ptr<platform::ui::TableViewCell> cellForRow(platform::ui::TableView& t, platform::ui::IndexPath ip) override;
  // Each entry is a section of its own, so this one point sets neighbouring entries apart.
  double heightForHeader(platform::ui::TableView&, int) override { return 1; }
  double heightForRow(platform::ui::TableView&, platform::ui::IndexPath) override { return 55; }
  void didSelectRow(platform::ui::TableView& t, platform::ui::IndexPath ip) override;

 private:
  controls::Deferred later_;
};

class MiniInfoViewController : public platform::ui::ViewController {
 public:
  static constexpr const char* kLayout = "MiniInfoViewController";
  MiniInfoViewController(const std::string& nibName, StowboxNodeRef node) : myNode(std::move(node)) {}
  // Resolved once, in viewDidLoad; changes to the file after that do not reach the labels.
  StowboxNodeRef myNode;
  std::shared_ptr<platform::ui::Label> filename, lastModifiedBy, lastModifiedDate, lastModifiedTime, size;
  std::shared_ptr<platform::ui::ScrollView> scrollView;
  void handleBack();
  void loadView() override;
  void viewDidLoad() override;
};
