#pragma once
// What the two share sheets (sharing a folder; sending a file or copying its
// link) have alike: the table, the spinner, the message with its grey hint,
// the address popover, a model listener only while shown, the dismissal on a
// remote wipe or a close, the popover gone on a turn, and their teardown.

#include <memory>
#include <string>

#include "app/documents/contacts_search_view_controller.h"
#include "app/documents/docs_screens.h"
#include "platform/ui/controllers.h"
#include "platform/ui/scroll.h"
#include "platform/ui/text.h"

class DocsShareSheet : public platform::ui::ViewController,
                       public platform::ui::TableViewDataSource,
                       public platform::ui::TableViewDelegate,
                       public platform::ui::TextViewDelegate,
                       public platform::ui::PopoverControllerDelegate,
                       public DOXFileModelListener,
                       public ContactsSearchDelegate {
 public:
  ~DocsShareSheet() override;

  std::shared_ptr<platform::ui::TableView> tableView;
  std::shared_ptr<platform::ui::ActivityIndicatorView> activity;
  std::shared_ptr<platform::ui::TextView> messageView;

  StowboxNodeRef node;
  int mode = 0;
  bool hasStartedTyping = false;
  std::string previousEmailAddress;
  std::shared_ptr<ContactsSearchViewController> searchController;
  std::shared_ptr<platform::ui::PopoverController> popover;

  // Dismissed, animated, 0.1 s later.
  void close();
  // The message's hint goes when typing starts and comes back when it ends
  // with nothing typed.
  void textViewDidBeginEditing(platform::ui::TextView& v) override;
  void textViewDidEndEditing(platform::ui::TextView& v) override;
  // The table's data source and delegate; a device turn dismisses a shown
  // popover.
  void viewDidLoad() override;

 protected:
  DocsShareSheet();
  void startListening();
  void stopListening();
  void dismissScreen(bool animated);

  std::shared_ptr<platform::ui::AlertView> alert_;
  controls::Deferred later_;
  controls::Observers observers_;

 private:
  bool listening_ = false;
};
