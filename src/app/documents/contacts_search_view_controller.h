#pragma once
// Completes the address being typed (the text after the last ";" or ",")
// from the account's address book: a person matches when "name=email"
// holds the term, ignoring case. At most one scan runs at a time, off the
// main thread, and a new one starts at most once per 0.5 s.

#include <memory>
#include <string>
#include <vector>

#include "app/documents/docs_screens.h"
#include "platform/main_loop.h"
#include "platform/ui/controllers.h"
#include "platform/ui/scroll.h"

class AutoContactsEntry {
 public:
  std::string name, email;
};

class ContactsSearchDelegate {
 public:
  virtual ~ContactsSearchDelegate() = default;
  virtual void didSelectSearchItem(const AutoContactsEntry& entry) = 0;
};

class ContactsSearchViewController : public platform::ui::ViewController,
                                     public platform::ui::TableViewDataSource,
                                     public platform::ui::TableViewDelegate {
 public:
  static constexpr const char* kLayout = "ContactsSearchViewController";
  static constexpr uint64_t kThrottleMs = 500;
  explicit ContactsSearchViewController(const std::string& nibName = kLayout);
  ~ContactsSearchViewController() override;

  std::shared_ptr<platform::ui::TableView> tableView;
  ContactsSearchDelegate* delegate = nullptr;
  std::vector<AutoContactsEntry> searchResults;
  std::string savedSearchString, currentSearchString;
  bool isSearching = false;
  std::optional<platform::MainLoop::TimerId> timer;
  // Scans started so far (each once per search).
  int scansStarted = 0;

  bool searchFor(const std::string& text);
  // The entries of an address book for a typed text, in its order.
  static std::vector<AutoContactsEntry> matches(const std::vector<std::pair<std::string, std::string>>& book,
                                                const std::string& typed);
  // The recipient text after choosing email while typed was in the field.
  static std::string completedText(const std::string& typed, const std::string& email);

  int numberOfRows(platform::ui::TableView&, int) override;
  std::shared_ptr<platform::ui::TableViewCell> cellForRow(platform::ui::TableView& t, platform::ui::IndexPath ip) override;
  double heightForRow(platform::ui::TableView&, platform::ui::IndexPath) override { return 60; }
  void didSelectRow(platform::ui::TableView& t, platform::ui::IndexPath ip) override;
  void loadView() override;
  void viewDidLoad() override;

 private:
  void startSearch(const std::string& text);
  void timeout();
  void updateTable();
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// The address typed in `field` (a view of `host`) became `text`: unless it
// is `previous` (then kept as the new one), the search popover under the
// field shows, made when none shows, and searches it. Typing goes on in the
// field under the popover.
void ContactsSearchFieldChanged(platform::ui::ViewController& host, platform::ui::View& field, const std::string& text,
                                std::string& previous, std::shared_ptr<ContactsSearchViewController>& search,
                                std::shared_ptr<platform::ui::PopoverController>& popover,
                                ContactsSearchDelegate* delegate, platform::ui::PopoverControllerDelegate* popoverDelegate);
