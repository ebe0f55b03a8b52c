#pragma once
// Scroll views (content size and offset, insets, zoom, paging, drags with a
// target offset the delegate may move), pull-to-refresh, table views and
// collection views with a flow layout or a layout object of the caller's.
//
// Drag order: will-begin-dragging, did-scroll per step, will-end-dragging
// (with a target offset the delegate may change — snapping), did-end-
// dragging(decelerate), then, when the target differs from where the drag
// left off, the deceleration on the loop's clock and did-end-decelerating.

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/controls.h"

namespace platform::ui {

class ScrollView;

class ScrollViewDelegate {
 public:
  ScrollViewDelegate() = default;
  // A copy is another delegate with a lifetime of its own.
  ScrollViewDelegate(const ScrollViewDelegate&) {}
  ScrollViewDelegate& operator=(const ScrollViewDelegate&) { return *this; }
  virtual ~ScrollViewDelegate() = default;
  // Expires with the delegate: a scroll view's delayed calls (the end of a
  // glide or an animation) find out whether the delegate is still there,
  // as the device's weak delegate reference does.
  std::weak_ptr<void> delegateLifetime() const { return lifetime_; }
  virtual void scrollViewDidScroll(ScrollView& s) {}
  virtual void scrollViewDidZoom(ScrollView& s) {}
  virtual void scrollViewWillBeginDragging(ScrollView& s) {}
  virtual void scrollViewWillEndDragging(ScrollView& s, Point velocity, Point& targetContentOffset) {}
  virtual void scrollViewDidEndDragging(ScrollView& s, bool willDecelerate) {}
  virtual void scrollViewDidEndDecelerating(ScrollView& s) {}
  virtual void scrollViewDidEndScrollingAnimation(ScrollView& s) {}
  virtual View* viewForZooming(ScrollView& s) { return nullptr; }
  virtual void scrollViewWillBeginZooming(ScrollView& s, View* v) {}
  virtual void scrollViewDidEndZooming(ScrollView& s, View* v, double scale) {}

 private:
  std::shared_ptr<char> lifetime_ = std::make_shared<char>();
};

class RefreshControl : public Control {
 public:
  RefreshControl() { setFrame({0, -60, 320, 60}); }
  bool isRefreshing() const { return refreshing_; }
  void beginRefreshing() { refreshing_ = true; }
  void endRefreshing() { refreshing_ = false; }
  // How far the content has to be pulled down to start a refresh.
  static constexpr double kPullDistance = 60;
  // A pull past the distance: starts refreshing and sends value-changed.
  void userPulled() {
    if (refreshing_ || !enabled()) return;
    refreshing_ = true;
    sendActions(kEventValueChanged);
  }
  void draw(Painter& p) const override;

 private:
  bool refreshing_ = false;
};

class ScrollView : public View {
 public:
  using View::View;
  Size contentSize() const { return contentSize_; }
  void setContentSize(Size s) { contentSize_ = s; }
  Point contentOffset() const { return bounds().origin; }
  // Tells the delegate (did-scroll) and stops a glide after a drag; animated
  // moves end with did-end-scrolling-animation after the loop's clock has
  // moved on.
  void setContentOffset(Point p, bool animated = false);
  EdgeInsets contentInset() const { return inset_; }
  void setContentInset(EdgeInsets i) { inset_ = i; }
  EdgeInsets scrollIndicatorInsets() const { return indicatorInset_; }
  void setScrollIndicatorInsets(EdgeInsets i) { indicatorInset_ = i; }
  bool scrollEnabled() const { return scrollEnabled_; }
  void setScrollEnabled(bool e) { scrollEnabled_ = e; }
  bool pagingEnabled() const { return paging_; }
  void setPagingEnabled(bool p) { paging_ = p; }
  bool bounces() const { return bounces_; }
  void setBounces(bool b) { bounces_ = b; }
  bool isDragging() const { return dragging_; }
  bool isDecelerating() const { return decelerating_; }
  ScrollViewDelegate* delegate() const { return delegate_; }
  void setDelegate(ScrollViewDelegate* d) {
    delegate_ = d;
    delegateLifetime_ = d ? d->delegateLifetime() : std::weak_ptr<void>();
  }

  double zoomScale() const { return zoom_; }
  void setZoomScale(double z, bool animated = false);
  double minimumZoomScale() const { return minZoom_; }
  double maximumZoomScale() const { return maxZoom_; }
  void setMinimumZoomScale(double z) { minZoom_ = z; }
  void setMaximumZoomScale(double z) { maxZoom_ = z; }

  // The offsets a drag may reach (insets included).
  Point minContentOffset() const;
  Point maxContentOffset() const;
  Point clampedOffset(Point p) const;
  void scrollRectToVisible(const Rect& r, bool animated);

  // A user's drag of the content by (dx, dy) over steps, released with the
  // given velocity in points per second.
  void userDrag(double dx, double dy, int steps = 4, Point releaseVelocity = {});
  // A user's pinch to a zoom scale: will-begin, did-zoom, did-end.
  void userZoom(double scale);

  RefreshControl* refreshControl() const { return refresh_.get(); }
  void setRefreshControl(std::shared_ptr<RefreshControl> r);

 protected:
  virtual void didScroll() {}

 private:
  void moveTo(Point p);
  Size contentSize_;
  EdgeInsets inset_, indicatorInset_;
  bool scrollEnabled_ = true, paging_ = false, bounces_ = true;
  bool dragging_ = false, decelerating_ = false;
  uint64_t decelerations_ = 0;  // a glide moves only while it is the latest change
  ScrollViewDelegate* delegate_ = nullptr;
  std::weak_ptr<void> delegateLifetime_;
  // The delegate for a delayed call: none once it has gone.
  ScrollViewDelegate* liveDelegate() const { return delegateLifetime_.expired() ? nullptr : delegate_; }
  double zoom_ = 1, minZoom_ = 1, maxZoom_ = 1;
  std::optional<Size> zoomBase_;
  std::shared_ptr<RefreshControl> refresh_;
};

struct IndexPath {
  int section = 0;
  int row = 0;  // the item of a collection view
  bool operator==(const IndexPath&) const = default;
  auto operator<=>(const IndexPath&) const = default;
};

enum class TableViewStyle { Plain, Grouped };
enum class CellStyle { Default, Value1, Value2, Subtitle };
enum class AccessoryType { None, DisclosureIndicator, DetailDisclosureButton, Checkmark, DetailButton };
enum class EditingStyle { None, Delete, Insert };
enum class CellSelectionStyle { None, Blue, Gray, Default };
enum class ScrollPosition { None, Top, Middle, Bottom };

class TableViewCell : public View {
 public:
  explicit TableViewCell(CellStyle style = CellStyle::Default, std::string reuseIdentifier = {});
  CellStyle style() const { return style_; }
  const std::string& reuseIdentifier() const { return reuseId_; }
  View& contentView() { return *content_; }
  Label& textLabel() { return *text_; }
  Label& detailTextLabel() { return *detail_; }
  ImageView& imageView() { return *image_; }
  AccessoryType accessoryType() const { return accessory_; }
  void setAccessoryType(AccessoryType a) { accessory_ = a; }
  std::shared_ptr<View> accessoryView() const { return accessoryView_; }
  void setAccessoryView(std::shared_ptr<View> v);
  CellSelectionStyle selectionStyle() const { return selectionStyle_; }
  void setSelectionStyle(CellSelectionStyle s) { selectionStyle_ = s; }
  bool selected() const { return selected_; }
  virtual void setSelected(bool s, bool animated = false) { selected_ = s; }
  bool highlighted() const { return highlighted_; }
  void setHighlighted(bool h) { highlighted_ = h; }
  bool isEditing() const { return editing_; }
  void setEditing(bool e) { editing_ = e; }
  // Called before the cell is handed out again by dequeue.
  virtual void prepareForReuse();
  void layoutSubviews() override;
  // Where a touch presses the drawn detail button, in the cell's own
  // coordinates; empty when the cell draws none. A touch there goes to the
  // delegate's accessoryButtonTapped, not to the row.
  Rect detailButtonRect() const;
  void touchesEnded(const std::vector<Touch>& t) override;
  std::string accessibilityLabel() const override;
  void draw(Painter& p) const override;

 private:
  friend class TableView;
  CellStyle style_;
  std::string reuseId_;
  std::shared_ptr<View> content_;
  std::shared_ptr<Label> text_, detail_;
  std::shared_ptr<ImageView> image_;
  AccessoryType accessory_ = AccessoryType::None;
  std::shared_ptr<View> accessoryView_;
  CellSelectionStyle selectionStyle_ = CellSelectionStyle::Default;
  bool selected_ = false, highlighted_ = false, editing_ = false;
  class TableView* table_ = nullptr;
  IndexPath path_;
};

class TableView;

class TableViewDataSource {
 public:
  virtual ~TableViewDataSource() = default;
  virtual int numberOfSections(TableView& t) { return 1; }
  virtual int numberOfRows(TableView& t, int section) = 0;
  virtual std::shared_ptr<TableViewCell> cellForRow(TableView& t, IndexPath ip) = 0;
  virtual std::string titleForHeader(TableView& t, int section) { return {}; }
  virtual std::string titleForFooter(TableView& t, int section) { return {}; }
  virtual bool canEditRow(TableView& t, IndexPath ip) { return true; }
  virtual void commitEditingStyle(TableView& t, EditingStyle style, IndexPath ip) {}
};

class TableViewDelegate : public ScrollViewDelegate {
 public:
  virtual double heightForRow(TableView& t, IndexPath ip);
  virtual double heightForHeader(TableView& t, int section);
  virtual double heightForFooter(TableView& t, int section);
  // A view shown in place of the section's header title, or null.
  virtual std::shared_ptr<View> viewForHeader(TableView& t, int section) { return nullptr; }
  // A view shown in the section's footer space (heightForFooter high), or null.
  virtual std::shared_ptr<View> viewForFooter(TableView& t, int section) { return nullptr; }
  // Answer another path to select that one, nullopt to select none.
  virtual std::optional<IndexPath> willSelectRow(TableView& t, IndexPath ip) { return ip; }
  virtual void didSelectRow(TableView& t, IndexPath ip) {}
  virtual std::optional<IndexPath> willDeselectRow(TableView& t, IndexPath ip) { return ip; }
  virtual void didDeselectRow(TableView& t, IndexPath ip) {}
  virtual EditingStyle editingStyleForRow(TableView& t, IndexPath ip) { return EditingStyle::Delete; }
  virtual void accessoryButtonTapped(TableView& t, IndexPath ip) {}
  virtual void willDisplayCell(TableView& t, TableViewCell& c, IndexPath ip) {}
};

class TableView : public ScrollView {
 public:
  explicit TableView(TableViewStyle style = TableViewStyle::Plain);
  TableViewStyle style() const { return style_; }
  TableViewDataSource* dataSource() const { return dataSource_; }
  void setDataSource(TableViewDataSource* d) { dataSource_ = d; }
  TableViewDelegate* tableDelegate() const { return tableDelegate_; }
  void setTableDelegate(TableViewDelegate* d);
  double rowHeight() const { return rowHeight_; }
  void setRowHeight(double h) { rowHeight_ = h; }
  std::shared_ptr<View> tableHeaderView() const { return headerView_; }
  void setTableHeaderView(std::shared_ptr<View> v);
  std::shared_ptr<View> tableFooterView() const { return footerView_; }
  void setTableFooterView(std::shared_ptr<View> v);

  // Asks the data source for every row again; the selection is cleared.
  void reloadData();
  // A cell from the pool of cells that the last reload let go, or null.
  std::shared_ptr<TableViewCell> dequeueReusableCell(const std::string& identifier);
  int numberOfSections() const { return int(sections_.size()); }
  int numberOfRows(int section) const;
  TableViewCell* cellForRow(IndexPath ip) const;
  std::optional<IndexPath> indexPathForCell(const TableViewCell* c) const;
  std::optional<IndexPath> indexPathForRowAtPoint(Point p) const;
  Rect rectForRow(IndexPath ip) const;
  Rect rectForHeader(int section) const;
  // The section's footer view (viewForFooter), or null.
  View* footerViewForSection(int section) const;
  std::vector<TableViewCell*> visibleCells() const;
  std::string headerTitle(int section) const;
  void insertRows(const std::vector<IndexPath>& ips, bool animated) { reloadData(); }
  void deleteRows(const std::vector<IndexPath>& ips, bool animated) { reloadData(); }
  void reloadRows(const std::vector<IndexPath>& ips, bool animated) { reloadData(); }

  // Programmatic selection asks no delegate.
  void selectRow(std::optional<IndexPath> ip, bool animated, ScrollPosition pos);
  void deselectRow(IndexPath ip, bool animated);
  std::optional<IndexPath> indexPathForSelectedRow() const;
  std::vector<IndexPath> indexPathsForSelectedRows() const;
  bool allowsSelection() const { return allowsSelection_; }
  void setAllowsSelection(bool a) { allowsSelection_ = a; }
  bool allowsMultipleSelection() const { return multiple_; }
  void setAllowsMultipleSelection(bool m) { multiple_ = m; }
  void scrollToRow(IndexPath ip, ScrollPosition pos, bool animated);

  bool isEditing() const { return editing_; }
  void setEditing(bool e, bool animated = false);

  // A user's tap on a row: will-select, deselect of the old row (will/did),
  // select, did-select. False when nothing was selected.
  bool userSelectRow(IndexPath ip);
  // A user's swipe-to-delete (or the edit control) and its confirm button.
  bool userCommitEditing(IndexPath ip);
  void userTapAccessory(IndexPath ip);
  // A user's pull-down that starts the refresh control.
  void userPullToRefresh();

  void layoutSubviews() override;
  void draw(Painter& p) const override;

 private:
  struct Section {
    std::string header, footer;
    std::shared_ptr<View> headerView, footerView;
    double headerY = 0, headerH = 0, footerH = 0;
    std::vector<std::shared_ptr<TableViewCell>> cells;
  };
  void placeCells();
  TableViewStyle style_;
  TableViewDataSource* dataSource_ = nullptr;
  TableViewDelegate* tableDelegate_ = nullptr;
  double rowHeight_ = 44;
  std::shared_ptr<View> headerView_, footerView_;
  std::vector<Section> sections_;
  std::multimap<std::string, std::shared_ptr<TableViewCell>> reusePool_;
  std::vector<IndexPath> selected_;
  bool allowsSelection_ = true, multiple_ = false, editing_ = false;
  bool loaded_ = false;
};

class CollectionViewCell : public View {
 public:
  CollectionViewCell();
  View& contentView() { return *content_; }
  bool selected() const { return selected_; }
  virtual void setSelected(bool s) { selected_ = s; }
  bool highlighted() const { return highlighted_; }
  void setHighlighted(bool h) { highlighted_ = h; }
  std::shared_ptr<View> backgroundView() const { return background_; }
  void setBackgroundView(std::shared_ptr<View> v);
  std::shared_ptr<View> selectedBackgroundView() const { return selectedBackground_; }
  void setSelectedBackgroundView(std::shared_ptr<View> v) { selectedBackground_ = std::move(v); }
  virtual void prepareForReuse() {}
  void layoutSubviews() override;
  void touchesEnded(const std::vector<Touch>& t) override;

 private:
  friend class CollectionView;
  std::shared_ptr<View> content_, background_, selectedBackground_;
  bool selected_ = false, highlighted_ = false;
  class CollectionView* collection_ = nullptr;
  IndexPath path_;
};

enum class ScrollDirection { Vertical, Horizontal };

struct FlowLayout {
  Size itemSize{50, 50};
  double minimumLineSpacing = 10;
  double minimumInteritemSpacing = 10;
  EdgeInsets sectionInset;
  ScrollDirection scrollDirection = ScrollDirection::Vertical;
  Size headerReferenceSize;
};

class CollectionView;

// Where a layout object puts one item.
struct CollectionViewLayoutAttributes {
  IndexPath indexPath;
  Point center;
  Size size;
  Rect frame() const { return {center.x - size.width / 2, center.y - size.height / 2, size.width, size.height}; }
};

// A layout of the caller's in place of the flow layout. Each layout pass of
// its collection view runs prepareLayout, then places the cells by the
// attributes and sets the content size; a scroll asks whether the new
// bounds invalidate the layout.
class CollectionViewLayout {
 public:
  virtual ~CollectionViewLayout() = default;
  CollectionView* collectionView() const { return collection_; }
  virtual void prepareLayout() {}
  virtual Size collectionViewContentSize() = 0;
  virtual std::vector<CollectionViewLayoutAttributes> layoutAttributesForElementsInRect(const Rect& r) = 0;
  virtual bool shouldInvalidateLayoutForBoundsChange(const Rect& newBounds) { return false; }
  // Marks the collection view for a layout pass.
  virtual void invalidateLayout();

 private:
  friend class CollectionView;
  CollectionView* collection_ = nullptr;
};

class CollectionViewDataSource {
 public:
  virtual ~CollectionViewDataSource() = default;
  virtual int numberOfSections(CollectionView& c) { return 1; }
  virtual int numberOfItems(CollectionView& c, int section) = 0;
  virtual std::shared_ptr<CollectionViewCell> cellForItem(CollectionView& c, IndexPath ip) = 0;
};

class CollectionViewDelegate : public ScrollViewDelegate {
 public:
  virtual bool shouldSelectItem(CollectionView& c, IndexPath ip) { return true; }
  virtual void didSelectItem(CollectionView& c, IndexPath ip) {}
  virtual void didDeselectItem(CollectionView& c, IndexPath ip) {}
  virtual bool shouldHighlightItem(CollectionView& c, IndexPath ip) { return true; }
  // Flow-layout questions; nullopt keeps the layout's own value.
  virtual std::optional<Size> sizeForItem(CollectionView& c, IndexPath ip) { return std::nullopt; }
  virtual std::optional<EdgeInsets> insetForSection(CollectionView& c, int section) { return std::nullopt; }
};

class CollectionView : public ScrollView {
 public:
  explicit CollectionView(FlowLayout layout = {}) : layout_(layout) {}
  // Placed by the layout object instead of the flow layout.
  explicit CollectionView(std::shared_ptr<CollectionViewLayout> layout);
  ~CollectionView() override;
  FlowLayout& layout() { return layout_; }
  CollectionViewLayout* collectionViewLayout() const { return custom_.get(); }
  // Behind every cell, filling the visible bounds (it does not scroll).
  std::shared_ptr<View> backgroundView() const { return background_; }
  void setBackgroundView(std::shared_ptr<View> v);
  void setLayout(FlowLayout l) { layout_ = l; setNeedsLayout(); }
  CollectionViewDataSource* dataSource() const { return dataSource_; }
  void setDataSource(CollectionViewDataSource* d) { dataSource_ = d; }
  CollectionViewDelegate* collectionDelegate() const { return collectionDelegate_; }
  void setCollectionDelegate(CollectionViewDelegate* d);
  void reloadData();
  std::shared_ptr<CollectionViewCell> dequeueReusableCell(const std::string& identifier);
  // Cells handed out by cellForItem are kept under this identifier.
  void registerReuseIdentifier(CollectionViewCell* c, const std::string& id) { reuseIds_[c] = id; }
  int numberOfSections() const { return int(sections_.size()); }
  int numberOfItems(int section) const;
  CollectionViewCell* cellForItem(IndexPath ip) const;
  std::optional<IndexPath> indexPathForCell(const CollectionViewCell* c) const;
  std::optional<IndexPath> indexPathForItemAtPoint(Point p) const;
  Rect frameForItem(IndexPath ip) const;
  std::vector<IndexPath> indexPathsForVisibleItems() const;
  std::vector<IndexPath> indexPathsForSelectedItems() const;
  void selectItem(std::optional<IndexPath> ip, bool animated, ScrollPosition pos);
  void deselectItem(IndexPath ip, bool animated);
  bool allowsMultipleSelection() const { return multiple_; }
  void setAllowsMultipleSelection(bool m) { multiple_ = m; }
  void scrollToItem(IndexPath ip, ScrollPosition pos, bool animated);
  // Drags of a paging collection snap to whole pages of the bounds.
  bool userSelectItem(IndexPath ip);
  void layoutSubviews() override;

 protected:
  void didScroll() override;

 private:
  void placeCells();
  void placeByLayoutObject();
  FlowLayout layout_;
  std::shared_ptr<CollectionViewLayout> custom_;
  std::shared_ptr<View> background_;
  CollectionViewDataSource* dataSource_ = nullptr;
  CollectionViewDelegate* collectionDelegate_ = nullptr;
  std::vector<std::vector<std::shared_ptr<CollectionViewCell>>> sections_;
  std::map<const CollectionViewCell*, std::string> reuseIds_;
  std::multimap<std::string, std::shared_ptr<CollectionViewCell>> reusePool_;
  std::vector<IndexPath> selected_;
  bool multiple_ = false;
  bool loaded_ = false;
};

}  // namespace platform::ui
