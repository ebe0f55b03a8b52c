/*
 * Both setters clamp the current page to the page count, so draw can compare it with each dot's
 * index without checks of its own.
 */
#include "app/launchpad/jx_page_control.h"

#include <algorithm>

using namespace platform::ui;

JXPageControl::JXPageControl(const Rect& frame) : View(frame) { setBackgroundColor(Color::clear()); }

void JXPageControl::setNumberOfPages(long n) {
  pages_ = std::max(n, 0L);
  // A current page of -1 left by an empty count returns to 0 once there are pages.
  current_ = std::min(std::max(current_, 0L), pages_ - 1);
}

void JXPageControl::setCurrentPage(long p) { current_ = std::min(std::max(p, 0L), pages_ - 1); }

void JXPageControl::draw(Painter& p) const {
  if (pages_ < 2) return;
  Rect b = bounds();
  const double pitch = kDotDiameter + kDotSpacing;
  // Three pages are 3 * 5.5 + 2 * 7 = 30.5 wide, so the first dot starts 15.25 left of the middle.
  double left = b.midX() - (pages_ * kDotDiameter + (pages_ - 1) * kDotSpacing) / 2;
  double top = b.midY() - kDotDiameter / 2;
  for (long i = 0; i < pages_; ++i)
    p.fillRect({left + i * pitch, top, kDotDiameter, kDotDiameter}, i == current_ ? currentColor_ : otherColor_,
               kDotDiameter / 2);
}
