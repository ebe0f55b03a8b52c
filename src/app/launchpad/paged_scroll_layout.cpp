/*
 * Turns an item's index into a tile centre on a horizontally paged grid. Changed counts, sizes or
 * gaps mark the layout invalid; prepareLayout then lets the delegate push in its values and works
 * out the gaps from the bounds. The centres read those stored gaps, so they are right only after
 * that pass. Item and page counts are not stored but asked of the data source.
 */
#include "app/launchpad/paged_scroll_layout.h"

#include <algorithm>
#include <cmath>

#include "app/app_log.h"

using platform::ui::CollectionViewLayoutAttributes;

void PagedScrollLayout::setRowCount(unsigned r) {
  rows_ = r;
  invalidateLayout();
}

void PagedScrollLayout::setColCount(unsigned c) {
  cols_ = c;
  invalidateLayout();
}

void PagedScrollLayout::setCellSize(Size s) {
  if (s == cellSize_) return;
  cellSize_ = s;
  invalidateLayout();
}

void PagedScrollLayout::setHorizontalItemSpacing(double s) {
  hSpacing_ = s;
  invalidateLayout();
}

void PagedScrollLayout::setVerticalItemSpacing(double s) {
  vSpacing_ = s;
  invalidateLayout();
}

void PagedScrollLayout::invalidateLayout() {
  // Set before the base call, so that a prepareLayout following from it finds the flag up.
  invalidated_ = true;
  CollectionViewLayout::invalidateLayout();
}

unsigned PagedScrollLayout::totalItems() const {
  auto* c = collectionView();
  if (!c || !c->dataSource()) return 0;
  // Only section 0 is counted, and a negative answer becomes 0 before the unsigned conversion
  // could make it huge.
  return unsigned(std::max(0, c->dataSource()->numberOfItems(*c, 0)));
}

unsigned PagedScrollLayout::pagesFor(unsigned total) const {
  if (rows_ == 0 || cols_ == 0) return 0;
  // 13 items on a 3 by 4 grid give ceil(13 / 12) = 2 pages, and 0 items give 0.
  return unsigned(std::ceil(double(total) / (double(rows_) * double(cols_))));
}

unsigned PagedScrollLayout::pageCount() const { return pagesFor(totalItems()); }

void PagedScrollLayout::prepareLayout() {
  auto* c = collectionView();
  if (!c) return;
  bool zeroCell = cellSize_.width == 0 && cellSize_.height == 0;
  if (!invalidated_ && !zeroCell && c->bounds() == lastRect_) return;
  lastRect_ = c->bounds();
  if (delegate_) delegate_->prepareLayout(lastRect_);
  updateIconSpacing();
  // Cleared last because the delegate's setters raise the flag again; cleared earlier, it would
  // force another full pass next time.
  invalidated_ = false;
}

void PagedScrollLayout::updateIconSpacing() {
  auto* c = collectionView();
  if (!c) return;
  Size b = c->bounds().size;
  // A width of 1000 with 4 columns of 200 leaves 200 for 5 gaps, 40 each. This overwrites gaps set
  // through the setters.
  double C = cols_, R = rows_;
  // Not clamped: tiles wider than the page give negative gaps.
  hSpacing_ = (b.width - C * cellSize_.width) / (C + 1);
  vSpacing_ = (b.height - R * cellSize_.height) / (R + 1);
}

platform::ui::Size PagedScrollLayout::collectionViewContentSize() {
  auto* c = collectionView();
  if (!c) return {};
  Size f = c->frame().size;
  return {pageCount() * f.width, f.height};
}

platform::ui::Point PagedScrollLayout::centerAppView(const platform::ui::View*, unsigned index) const {
  unsigned total = totalItems();
  return center(index, total, pagesFor(total));
}

platform::ui::Point PagedScrollLayout::center(unsigned i, unsigned N, unsigned pages) const {
  if (cols_ == 0 || rows_ == 0) {
    APP_LOG(6, "Row or Column count not set.");
    return {};
  }
  auto* cv = collectionView();
  Size f = cv ? cv->frame().size : Size{};
  const double W = f.width, H = f.height;
  const double w = cellSize_.width, h = cellSize_.height;
  const double hs = hSpacing_, vs = vSpacing_;
  const unsigned R = rows_, C = cols_, perPage = R * C;
  // On a 3 by 4 grid item 14 lands on page 1, row (14 / 4) % 3 = 0, column 2.
  unsigned p = i / perPage, r = (i / C) % R, c = i % C;
  double mx = (W - C * w - (C - 1.0) * hs) / 2;
  double my = (H - R * h - (R - 1.0) * vs) / 2;
  double x = mx + std::trunc(p * W) + (c + 0.5) * w + c * hs;
  double y = my + (r + 0.5) * (h + vs);
  // One page in all also means N is at least 1, so the subtraction below cannot wrap.
  if (p == 0 && pages == 1 && r + 1 < R) {
    // 5 items on 3 rows of 4 end in row 1, so the tiles move down by half of the one empty row.
    unsigned last = (std::min(N, perPage) - 1) / C;
    y += (h + vs) * double(R - 1 - last) / 2;
    // Only a first row that is not full shifts: 2 items in 4 columns move right by one column
    // step.
    if (r == 0 && c + 1 < C) x += (w + hs) * double(C - std::min(N, C)) / 2;
  }
  return {x, y};
}

std::vector<CollectionViewLayoutAttributes> PagedScrollLayout::layoutAttributesForElementsInRect(const Rect&) {
  unsigned N = totalItems(), pages = pagesFor(N);
  std::vector<CollectionViewLayoutAttributes> out;
  out.reserve(N);
  for (unsigned i = 0; i < N; ++i) out.push_back({{0, int(i)}, center(i, N, pages), cellSize_});
  return out;
}
