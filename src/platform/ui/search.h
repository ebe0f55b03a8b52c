#pragma once
// A search bar and the controller that runs a search with it: the bar's
// text field begins editing → the controller becomes active (will-present,
// the results controller's view laid over the host view below the bar,
// did-present); every edit asks the results updater again; the bar's
// Cancel (or setActive(false)) clears the text and ends it (will-dismiss,
// the results view removed, did-dismiss). Main thread.

#include <memory>
#include <string>

#include "platform/ui/controllers.h"
#include "platform/ui/text.h"

namespace platform::ui {

class SearchController;

class SearchResultsUpdating {
 public:
  virtual ~SearchResultsUpdating() = default;
  virtual void updateSearchResultsForSearchController(SearchController& s) = 0;
};

class SearchControllerDelegate {
 public:
  virtual ~SearchControllerDelegate() = default;
  virtual void willPresentSearchController(SearchController& s) {}
  virtual void didPresentSearchController(SearchController& s) {}
  virtual void willDismissSearchController(SearchController& s) {}
  virtual void didDismissSearchController(SearchController& s) {}
};

// A text field with a Cancel button beside it while a search runs.
class SearchBar : public View {
 public:
  static constexpr double kHeight = 44;
  SearchBar();
  TextField& textField() { return *field_; }
  Button& cancelButton() { return *cancel_; }
  const std::string& text() const { return field_->text(); }
  void setText(std::string t) { field_->setText(std::move(t)); }
  void setShowsCancelButton(bool shows);
  void layoutSubviews() override;

 private:
  std::shared_ptr<TextField> field_;
  std::shared_ptr<Button> cancel_;
};

class SearchController {
 public:
  explicit SearchController(std::shared_ptr<ViewController> resultsController);
  ~SearchController();
  SearchController(const SearchController&) = delete;
  SearchController& operator=(const SearchController&) = delete;

  SearchBar& searchBar() { return *bar_; }
  std::shared_ptr<SearchBar> searchBarPtr() const { return bar_; }
  ViewController* searchResultsController() const { return results_.get(); }
  SearchResultsUpdating* searchResultsUpdater() const { return updater_; }
  void setSearchResultsUpdater(SearchResultsUpdating* u) { updater_ = u; }
  SearchControllerDelegate* delegate() const { return delegate_; }
  void setDelegate(SearchControllerDelegate* d) { delegate_ = d; }
  // The view the results are laid over (not owned; the screen's own view).
  void setHostView(View* host) { host_ = host; }

  bool isActive() const { return active_; }
  void setActive(bool active);

 private:
  std::shared_ptr<SearchBar> bar_;
  std::shared_ptr<ViewController> results_;
  SearchResultsUpdating* updater_ = nullptr;
  SearchControllerDelegate* delegate_ = nullptr;
  View* host_ = nullptr;
  bool active_ = false;
  bool changing_ = false;
};

}  // namespace platform::ui
