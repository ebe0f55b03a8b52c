#pragma once
// Sends a file or folder to people by mail through the service, or copies a
// public download link of it: recipients (completed from the address
// book), subject, message and the options (a copy to me, notify on
// download, track users, at most 1–10 or unlimited downloads).

#include <memory>
#include <string>

#include "app/documents/docs_share_sheet.h"
#include "platform/ui/controllers.h"
#include "platform/ui/scroll.h"
#include "platform/ui/text.h"

class DropDownListDelegate {
 public:
  virtual ~DropDownListDelegate() = default;
  virtual void didSelectDropdownItem(int row) = 0;
};

// The maximum-downloads list: "Unlimited", then 1 to 10.
class DropDownListController : public platform::ui::ViewController,
                               public platform::ui::TableViewDataSource,
                               public platform::ui::TableViewDelegate {
 public:
  static constexpr const char* kLayout = "DropDownListController";
  explicit DropDownListController(const std::string& nibName = kLayout) {}
  ~DropDownListController() override;
  std::shared_ptr<platform::ui::TableView> tableView;
  int selection = 0;
  platform::ui::PopoverController* popover = nullptr;
  DropDownListDelegate* delegate = nullptr;
  int numberOfRows(platform::ui::TableView&, int) override { return 11; }
  std::shared_ptr<platform::ui::TableViewCell> cellForRow(platform::ui::TableView& t, platform::ui::IndexPath ip) override;
  double heightForRow(platform::ui::TableView&, platform::ui::IndexPath) override { return 43; }
  void didSelectRow(platform::ui::TableView& t, platform::ui::IndexPath ip) override;
  void loadView() override;
  void viewDidAppear(bool animated) override;
};

class SendFileViewController : public DocsShareSheet, public DropDownListDelegate {
 public:
  static constexpr const char* kLayout = "SendFileViewController";
  explicit SendFileViewController(const std::string& nibName = kLayout);

  std::shared_ptr<platform::ui::Label> titleText;
  std::shared_ptr<platform::ui::SegmentedControl> segmentedControl;
  std::shared_ptr<platform::ui::Button> sendCopy, closeButton;
  std::shared_ptr<platform::ui::TableViewCell> cellTo, cellSubject, cellMessage, cellCopy, cellNotify, cellTrack;
  std::shared_ptr<platform::ui::TextField> toField, subjectField;
  std::shared_ptr<platform::ui::Switch> copySwitch, notifySwitch, trackSwitch;

  int maximumDownloads = 0;
  std::string defaultSubject, errorTitle;
  std::shared_ptr<DropDownListController> dropListController;

  void done();
  void modeChange();
  void eMailEdited();
  void sendFile();
  void copyLink();
  void showDropDownList(const platform::ui::Rect& cellFrame);
  void didSelectSearchItem(const AutoContactsEntry& entry) override;
  void didSelectDropdownItem(int row) override;

  bool respondsToNodeKind(int kind) const override {
    return kind == docs::kSendToUsersComplete || kind == docs::kPublicLinkComplete;
  }
  bool respondsToModelKind(int) const override { return false; }
  void nodeChanged(int kind, const StowboxNodeRef& n) override;

  int numberOfSections(platform::ui::TableView&) override { return mode == 0 ? 4 : 1; }
  int numberOfRows(platform::ui::TableView&, int section) override;
  std::shared_ptr<platform::ui::TableViewCell> cellForRow(platform::ui::TableView& t, platform::ui::IndexPath ip) override;
  double heightForRow(platform::ui::TableView&, platform::ui::IndexPath ip) override;
  void didSelectRow(platform::ui::TableView& t, platform::ui::IndexPath ip) override;

  void loadView() override;
  void viewDidLoad() override;
  void viewDidAppear(bool animated) override;
  void viewDidDisappear(bool animated) override;

 private:
  void handleComplete(const StowboxNodeRef& n, bool link);
  std::shared_ptr<platform::ui::TableViewCell> downloadsCell();
};
