#pragma once
// The page dots under the launch pad's grids: a centred row of filled
// circles, the current page's in its own colour; nothing below two pages.

#include "platform/ui/view.h"

class JXPageControl;

class JXPageControlDelegate {
 public:
  virtual ~JXPageControlDelegate() = default;
  virtual void pageControlPageDidChange(JXPageControl& control) {}
};

class JXPageControl : public platform::ui::View {
 public:
  static constexpr double kDotDiameter = 5.5;
  static constexpr double kDotSpacing = 7;

  explicit JXPageControl(const platform::ui::Rect& frame = {});
  long numberOfPages() const { return pages_; }
  // Never below 0; the current page is pulled back inside the new count
  // (to -1 with no pages, which draws nothing).
  void setNumberOfPages(long n);
  long currentPage() const { return current_; }
  // Clamped to 0 ... numberOfPages - 1.
  void setCurrentPage(long p);
  platform::ui::Color dotColorCurrentPage() const { return currentColor_; }
  void setDotColorCurrentPage(platform::ui::Color c) { currentColor_ = c; }
  platform::ui::Color dotColorOtherPage() const { return otherColor_; }
  void setDotColorOtherPage(platform::ui::Color c) { otherColor_ = c; }
  // Kept for the owner; the control itself never calls it.
  JXPageControlDelegate* delegate() const { return delegate_; }
  void setDelegate(JXPageControlDelegate* d) { delegate_ = d; }

  void draw(platform::ui::Painter& p) const override;

 private:
  long pages_ = 0, current_ = 0;
  platform::ui::Color currentColor_ = platform::ui::Color::black();
  platform::ui::Color otherColor_ = platform::ui::Color::lightGray();
  JXPageControlDelegate* delegate_ = nullptr;
};
