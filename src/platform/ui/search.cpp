#include "platform/ui/search.h"

namespace platform::ui {

namespace {
constexpr double kCancelWidth = 70;
constexpr double kMargin = 8;
}  // namespace

SearchBar::SearchBar() {
  setFrame({0, 0, 320, kHeight});
  setBackgroundColor(Color::rgb(201, 201, 206));
  field_ = std::make_shared<TextField>();
  field_->setBackgroundColor(Color::white());
  field_->setCornerRadius(5);
  field_->setAccessibilityIdentifier("SearchField");
  addSubview(field_);
  cancel_ = std::make_shared<Button>(ButtonType::System);
  cancel_->setTitle("Cancel");
  cancel_->setHidden(true);
  addSubview(cancel_);
}

void SearchBar::setShowsCancelButton(bool shows) {
  cancel_->setHidden(!shows);
  setNeedsLayout();
  layoutIfNeeded();
}

void SearchBar::layoutSubviews() {
  Size s = bounds().size;
  double right = cancel_->hidden() ? 0 : kCancelWidth;
  field_->setFrame({kMargin, 7, std::max(0.0, s.width - 2 * kMargin - right), s.height - 14});
  cancel_->setFrame({s.width - kCancelWidth, 0, kCancelWidth, s.height});
}

SearchController::SearchController(std::shared_ptr<ViewController> resultsController)
    : bar_(std::make_shared<SearchBar>()), results_(std::move(resultsController)) {
  bar_->textField().addTarget([this](Control&) { setActive(true); }, kEventEditingDidBegin);
  bar_->textField().addTarget(
      [this](Control&) {
        if (active_ && updater_) updater_->updateSearchResultsForSearchController(*this);
      },
      kEventEditingChanged);
  bar_->cancelButton().addTarget([this](Control&) { setActive(false); }, kEventTouchUpInside);
}

SearchController::~SearchController() {
  if (results_ && results_->isViewLoaded()) results_->view().removeFromSuperview();
}

void SearchController::setActive(bool active) {
  if (active == active_ || changing_) return;
  changing_ = true;
  if (active) {
    if (delegate_) delegate_->willPresentSearchController(*this);
    active_ = true;
    bar_->setShowsCancelButton(true);
    if (results_ && host_) {
      Size s = host_->bounds().size;
      results_->view().setFrame({0, SearchBar::kHeight, s.width, std::max(0.0, s.height - SearchBar::kHeight)});
      host_->addSubview(results_->viewPtr());
    }
    if (updater_) updater_->updateSearchResultsForSearchController(*this);
    if (delegate_) delegate_->didPresentSearchController(*this);
  } else {
    if (delegate_) delegate_->willDismissSearchController(*this);
    active_ = false;
    bar_->setText("");
    bar_->textField().resignFirstResponder();
    bar_->setShowsCancelButton(false);
    if (results_ && results_->isViewLoaded()) results_->view().removeFromSuperview();
    if (delegate_) delegate_->didDismissSearchController(*this);
  }
  changing_ = false;
}

}  // namespace platform::ui
