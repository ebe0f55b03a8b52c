#pragma once
// The wait indicator (white text on a dark box, a large spinner) and its
// light sibling with black text, no spinner and the base's buttons under
// the text. Both show a message line and a details text.

#include <memory>
#include <string>

#include "smartcard/ui/overlay_view.h"

class OrvOverlayProgressView : public OrvOverlayView {
 public:
  OrvOverlayProgressView();

  void setMessage(const std::string& m);
  void setDetails(const std::string& d);
  const std::string& message() const { return message_; }
  const std::string& details() const { return details_; }
  void setMessageFont(platform::ui::Font f);
  void setDetailsFont(platform::ui::Font f);
  platform::ui::Font messageFont() const { return messageFont_; }
  platform::ui::Font detailsFont() const { return detailsFont_; }
  void setPadding(double p) {
    padding_ = p;
    setNeedsLayout();
  }
  double padding() const { return padding_; }
  void setDisplaySpinner(bool on);
  bool displaySpinner() const { return indicator_ != nullptr; }
  platform::ui::Label* messageLabel() const { return messageLabel_.get(); }
  platform::ui::Label* detailsLabel() const { return detailsLabel_.get(); }
  platform::ui::ActivityIndicatorView* indicator() const { return indicator_.get(); }

  void layoutSubviews() override;

 protected:
  // What the display view changes.
  explicit OrvOverlayProgressView(bool display);

 private:
  void rebuild(std::shared_ptr<platform::ui::Label>& label, const std::string& text, platform::ui::Font f);

  const bool display_;
  std::shared_ptr<platform::ui::Label> messageLabel_, detailsLabel_;
  double padding_ = 4;
  platform::ui::Color textColor_;
  std::shared_ptr<platform::ui::ActivityIndicatorView> indicator_;
  std::string message_, details_;
  platform::ui::Font messageFont_ = platform::ui::Font::boldSystem(16);
  platform::ui::Font detailsFont_ = platform::ui::Font::boldSystem(12);
};

class OrvOverlayDisplayView : public OrvOverlayProgressView {
 public:
  OrvOverlayDisplayView() : OrvOverlayProgressView(true) {}
};
