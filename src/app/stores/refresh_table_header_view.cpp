/*
 * Draws the strip above the application list that tells the user what a pull will do. It decides
 * nothing itself: the owner drives the text and spinner through setState, and stamps the date
 * separately with refreshLastUpdatedDate. Until that first stamp the date line has no text.
 */
#include "app/stores/refresh_table_header_view.h"

#include <ctime>

#include "platform/clock.h"
#include "platform/localized_strings.h"

namespace ui = platform::ui;

namespace {

const char* keyForState(RefreshTableHeaderView::State s) {
  switch (s) {
    case RefreshTableHeaderView::kPulling:
      return "RefreshHeaderReleaseKey";
    case RefreshTableHeaderView::kLoading:
      return "RefreshHeaderLoadingKey";
    case RefreshTableHeaderView::kNormal:
      break;
  }
  // Reached for kNormal and for any number outside the enum, so an unexpected state still gets a
  // text.
  return "RefreshHeaderPullKey";
}

}  // namespace

RefreshTableHeaderView::RefreshTableHeaderView(bool tablet)
    : View(ui::Rect{0, -kHeight, tablet ? kWidthTablet : kWidthPhone, kHeight}) {
  setBackgroundColor(backgroundColour());
  status_ = std::make_shared<ui::Label>();
  status_->setFont(ui::Font::boldSystem(13));
  status_->setTextColor(ui::Color::rgb(87, 108, 137));
  status_->setTextAlignment(ui::TextAlignment::Center);
  addSubview(status_);
  date_ = std::make_shared<ui::Label>();
  date_->setFont(ui::Font::system(12));
  date_->setTextColor(ui::Color::rgb(87, 108, 137));
  date_->setTextAlignment(ui::TextAlignment::Center);
  addSubview(date_);
  spinner_ = std::make_shared<ui::ActivityIndicatorView>();
  addSubview(spinner_);
  // Comes last because setState writes to the label and the spinner created above.
  setState(kNormal);
}

void RefreshTableHeaderView::setState(State s) {
  state_ = s;
  status_->setText(platform::localizedString(keyForState(s)));
  if (s == kLoading)
    spinner_->startAnimating();
  else
    spinner_->stopAnimating();
}

void RefreshTableHeaderView::refreshLastUpdatedDate() {
  lastUpdated_ = platform::clock().wallTime();
  std::time_t t = std::chrono::system_clock::to_time_t(*lastUpdated_);
  std::tm local{};
  localtime_r(&t, &local);
  char stamp[64];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M", &local);
  date_->setText(platform::localizedString("RefreshHeaderLastUpdatedKey") + " " + stamp);
}

void RefreshTableHeaderView::layoutSubviews() {
  // With a height of 120 the status spans y 72 to 92, the date 90 to 108 and the spinner 80 to
  // 100; only the texts' width follows the bounds.
  double w = bounds().size.width;
  // The texts sit at the strip's bottom, the part a pull shows first.
  status_->setFrame({0, kHeight - 48, w, 20});
  date_->setFrame({0, kHeight - 30, w, 18});
  spinner_->setFrame({25, kHeight - 40, 20, 20});
}

void RefreshTableHeaderView::draw(ui::Painter& p) const {
  // A line one point high at y 119, the strip's last row, which touches the table's top because
  // the frame ends at y 0.
  p.fillRect({0, kHeight - 1, bounds().size.width, 1}, ui::Color::rgb(190, 197, 206));
}
