#pragma once
// The launch pad's grid layout: pages of rowCount x colCount tiles side by
// side, equal gaps between tiles and at the page's edges, and a lone short
// first page centred. Every item's attributes are built on every request.

#include <vector>

#include "platform/ui/scroll.h"

class PagedScrollLayoutDelegate {
 public:
  virtual ~PagedScrollLayoutDelegate() = default;
  // Sent from prepareLayout with the bounds about to be laid out, so that
  // the owner can push the counts and the cell size in.
  virtual void prepareLayout(const platform::ui::Rect& bounds) = 0;
};

class PagedScrollLayout : public platform::ui::CollectionViewLayout {
 public:
  using Point = platform::ui::Point;
  using Size = platform::ui::Size;
  using Rect = platform::ui::Rect;

  unsigned rowCount() const { return rows_; }
  void setRowCount(unsigned r);
  unsigned colCount() const { return cols_; }
  void setColCount(unsigned c);
  Size cellSize() const { return cellSize_; }
  // Invalidates only when the size changes.
  void setCellSize(Size s);
  double horizontalItemSpacing() const { return hSpacing_; }
  void setHorizontalItemSpacing(double s);
  double verticalItemSpacing() const { return vSpacing_; }
  void setVerticalItemSpacing(double s);

  // Computed on every call from the collection view's data source.
  unsigned totalItems() const;
  unsigned pageCount() const;

  PagedScrollLayoutDelegate* delegate() const { return delegate_; }
  void setDelegate(PagedScrollLayoutDelegate* d) { delegate_ = d; }

  void prepareLayout() override;
  Size collectionViewContentSize() override;
  std::vector<platform::ui::CollectionViewLayoutAttributes> layoutAttributesForElementsInRect(const Rect& r) override;
  bool shouldInvalidateLayoutForBoundsChange(const Rect&) override { return true; }
  void invalidateLayout() override;

  // The centre of item index's tile; the view is not consulted.
  Point centerAppView(const platform::ui::View* view, unsigned index) const;
  void updateIconSpacing();

 private:
  Point center(unsigned index, unsigned total, unsigned pages) const;
  unsigned pagesFor(unsigned total) const;
  unsigned rows_ = 0, cols_ = 0;
  Size cellSize_;
  double hSpacing_ = 0, vSpacing_ = 0;
  PagedScrollLayoutDelegate* delegate_ = nullptr;
  Rect lastRect_;
  bool invalidated_ = true;
};
