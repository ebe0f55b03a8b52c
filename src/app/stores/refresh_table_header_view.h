#pragma once
// The pull-to-refresh header above the store's application list: a strip
// of the list's own colour above the table's top that says what releasing
// does (numbered states, as the list drives them) and when the list was
// last brought up to date. Main thread.

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "platform/ui/controls.h"

class RefreshTableHeaderView : public platform::ui::View {
 public:
  enum State : int { kPulling = 0, kNormal = 1, kLoading = 2 };
  static constexpr double kHeight = 120;
  static constexpr double kWidthTablet = 680;
  static constexpr double kWidthPhone = 320;
  static platform::ui::Color backgroundColour() { return platform::ui::Color::rgb(226, 231, 237); }

  // Framed above the table's top: x 0, y -120, the device's width, 120 high.
  explicit RefreshTableHeaderView(bool tablet);

  State state() const { return state_; }
  void setState(State s);
  // Stamps the current time as the last update.
  void refreshLastUpdatedDate();
  const std::optional<std::chrono::system_clock::time_point>& lastUpdated() const { return lastUpdated_; }
  const platform::ui::Label& statusLabel() const { return *status_; }
  const platform::ui::Label& dateLabel() const { return *date_; }
  void layoutSubviews() override;
  void draw(platform::ui::Painter& p) const override;

 private:
  State state_ = kNormal;
  std::optional<std::chrono::system_clock::time_point> lastUpdated_;
  std::shared_ptr<platform::ui::Label> status_, date_;
  std::shared_ptr<platform::ui::ActivityIndicatorView> spinner_;
};
