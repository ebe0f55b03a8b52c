#pragma once
// The change-password form of an expired store password: the user name, the
// old password, the new one and its confirmation. OK checks them in order
// and shows what is wrong in red under the table; display() blocks its
// caller until the user saved (3, passwordNew set) or cancelled (2). The
// form lives on the main thread; display may be called from any thread.
// Every password it held is wiped when it goes away.

#include <array>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

#include "platform/ui/controllers.h"
#include "platform/ui/scroll.h"
#include "platform/ui/text.h"

class RequestPasswordViewController : public platform::ui::ViewController,
                                      public platform::ui::TableViewDataSource,
                                      public platform::ui::TableViewDelegate,
                                      public platform::ui::TextFieldDelegate {
 public:
  static constexpr int kOpen = 1, kCancelled = 2, kSaved = 3;
  static constexpr int kLabelTag = 100, kUserFieldTag = 200, kPasswordFieldTagBase = 201;

  // Dismisses what the application's root presents, then presents the form
  // from the root (both animated).
  static std::shared_ptr<RequestPasswordViewController> requestNewPasswordForUser(const std::string& user,
                                                                                  const std::string& oldPassword);
  RequestPasswordViewController();
  ~RequestPasswordViewController() override;

  int display();
  int completion() const { return completion_; }
  // The accepted new password; empty unless display() gave 3.
  const std::string& passwordNew() const { return passwordNew_; }
  const std::string& user() const { return user_; }
  void save();
  void cancel();
  // Password row r (0 old, 1 new, 2 confirmation).
  platform::ui::TextField* textFieldForRow(int r);
  std::string textFieldContentsForRow(int r);
  // The red message under the table, or null.
  platform::ui::Label* errorLabel() const { return errorLabel_.get(); }
  platform::ui::BarButtonItem* verifySaveButton() const { return verifySaveButton_.get(); }
  platform::ui::BarButtonItem* cancelBarButton() const { return cancelButton_.get(); }
  platform::ui::TableView& tableView();

  void loadView() override;
  void viewDidLoad() override;
  void viewDidAppear(bool animated) override;
  int numberOfSections(platform::ui::TableView& t) override { return 2; }
  int numberOfRows(platform::ui::TableView& t, int section) override;
  std::shared_ptr<platform::ui::TableViewCell> cellForRow(platform::ui::TableView& t,
                                                          platform::ui::IndexPath ip) override;
  std::string titleForHeader(platform::ui::TableView& t, int section) override;
  bool canEditRow(platform::ui::TableView& t, platform::ui::IndexPath ip) override { return true; }
  bool textFieldShouldReturn(platform::ui::TextField& f) override;

 private:
  void createCellDataArrays();
  void showError(const std::string& key);
  void setCompletion(int value);

  std::array<std::string, 4> fields_, fieldDescriptions_;
  std::array<std::shared_ptr<platform::ui::TableViewCell>, 4> topCells_;
  std::string user_, passwordOld_, passwordNew_;
  std::shared_ptr<platform::ui::BarButtonItem> verifySaveButton_, cancelButton_;
  std::shared_ptr<platform::ui::TableView> table_;
  std::shared_ptr<platform::ui::Label> errorLabel_;
  std::atomic<int> completion_{kOpen};
  std::mutex mu_;
  std::condition_variable cv_;
};
