#pragma once
// Shares a folder: invite people of the address book (read or read-write,
// a message), one at a time from the last typed address to the first; or
// manage who has access (a rights switch and a delete button per member;
// an admin or owner is marked "*" and cannot be changed).

#include <memory>
#include <string>
#include <vector>

#include "app/documents/docs_share_sheet.h"
#include "documents/model/qzm_caches.h"

class ManageSharedFolders : public DocsShareSheet, public platform::ui::AlertViewDelegate {
 public:
  static constexpr const char* kLayout = "ManageSharedFolders";
  explicit ManageSharedFolders(const std::string& nibName = kLayout);

  std::shared_ptr<platform::ui::Button> doneButton, cancelButton;
  std::shared_ptr<platform::ui::SegmentedControl> modeControl, accessControl, accessEditControl;
  std::shared_ptr<platform::ui::TableViewCell> cellAccess, cellTo, cellMessage, cellAccessEdit;
  std::shared_ptr<platform::ui::TextView> toView;

  std::vector<std::shared_ptr<StowboxAccount>> allAccounts;
  std::vector<std::shared_ptr<platform::ui::View>> editElements;
  int tag = 0;
  std::string inviteList;
  bool inviteReadWrite = false, sendAll = false, globalTemporayDisable = true, globalFailure = false;

  void done();
  void modeChange();
  void rightsChanged(platform::ui::SegmentedControl& control);
  void deleteUser(int index);
  void modeInvite();
  // The first failing part's message; empty when every part passes.
  std::string verifyEmails(const std::string& list);
  std::shared_ptr<StowboxAccount> getUserAccount(const std::string& address);
  void sendNextInvite();
  std::string extractOneEmailAddress();
  void updateView();
  void didSelectSearchItem(const AutoContactsEntry& entry) override;

  bool respondsToNodeKind(int kind) const override;
  bool respondsToModelKind(int) const override { return false; }
  void nodeChanged(int kind, const StowboxNodeRef& n) override;

  void textViewDidChange(platform::ui::TextView& v) override;
  void clickedButtonAtIndex(platform::ui::AlertView& a, int index) override;

  int numberOfSections(platform::ui::TableView&) override { return mode == 0 ? 3 : 1; }
  int numberOfRows(platform::ui::TableView&, int) override;
  std::shared_ptr<platform::ui::TableViewCell> cellForRow(platform::ui::TableView& t, platform::ui::IndexPath ip) override;
  double heightForRow(platform::ui::TableView&, platform::ui::IndexPath ip) override;

  void loadView() override;
  void viewDidLoad() override;
  void viewDidAppear(bool animated) override;
  void viewDidDisappear(bool animated) override;

 private:
  void assembleTableElements();
  std::shared_ptr<platform::ui::View> getView(const StowboxAccount& a, int index);
  void handleUpdatePermissionsComplete(const StowboxNodeRef& n);
  void handleAddUserToPermissionsComplete(const StowboxNodeRef& n);
  void handleRemoveUserFromPermissionsComplete(const StowboxNodeRef& n);
  std::string messageText() const;
};
