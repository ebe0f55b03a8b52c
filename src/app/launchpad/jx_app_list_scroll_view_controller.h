#pragma once
// The launch pad's paged grid: a collection view laid out by
// PagedScrollLayout whose cells host the views of the owner's tile
// controllers, with a background view that reports touches off the tiles.

#include <memory>
#include <vector>

#include "app/launchpad/paged_scroll_layout.h"
#include "platform/ui/controllers.h"
#include "platform/ui/gestures.h"
#include "platform/ui/scroll.h"

class JXAppListScrollViewController;

// Every operation is optional, the two counts included: the grid sends only
// what answers() admits, and takes an unanswered count as 0.
class JXAppListScrollViewDelegate {
 public:
  enum class Operation { ColumnCount, RowCount, DidScrollToPage, NumberOfPages, DidTouchOffContent };
  virtual ~JXAppListScrollViewDelegate() = default;
  virtual bool answers(Operation) const { return true; }
  virtual unsigned columnCountForScrollViewController(JXAppListScrollViewController& grid) { return 0; }
  virtual unsigned rowCountForScrollViewController(JXAppListScrollViewController& grid) { return 0; }
  // Sent on every scroll movement: the same page comes again and again.
  virtual void appListScrollViewDidScrollToPage(unsigned page) {}
  // After each layout preparation, for the owner's page dots.
  virtual void numberOfPagesInScrollView(JXAppListScrollViewController& grid) {}
  virtual void didTouchOnScrollviewOffContent() {}
};

// One cell: the tile view it hosts sits in its content view.
class UICollectionViewCellContainer : public platform::ui::CollectionViewCell {
 public:
  static constexpr const char* kReuseIdentifier = "UICollectionViewCellContainer";
  std::shared_ptr<platform::ui::View> contents() const { return contents_; }
  // Adds the view to the content view; earlier contents stay until reuse.
  void setContents(std::shared_ptr<platform::ui::View> v);
  void prepareForReuse() override;

 private:
  std::shared_ptr<platform::ui::View> contents_;
};

// Recognised the moment a touch begins, after every other recogniser
// seeing the touch has failed.
class TouchRecognizer : public platform::ui::GestureRecognizer {
 public:
  using GestureRecognizer::GestureRecognizer;
  bool shouldRequireFailureOf(platform::ui::GestureRecognizer&) override { return true; }

 protected:
  void began(const platform::ui::Touch&) override { setState(platform::ui::GestureState::Ended); }
};

class JXAppListScrollViewController : public platform::ui::ViewController,
                                      public platform::ui::CollectionViewDataSource,
                                      public platform::ui::CollectionViewDelegate,
                                      public PagedScrollLayoutDelegate {
 public:
  using Point = platform::ui::Point;
  using Size = platform::ui::Size;
  using Rect = platform::ui::Rect;
  // The tile controllers, shared with the owner, who changes the list and
  // then calls reloadData. Each is asked only for its view.
  using TileList = std::vector<std::shared_ptr<platform::ui::ViewController>>;

  // The frame sizes nothing: the owner places the grid's view.
  explicit JXAppListScrollViewController(const Rect& scrollViewFrame);
  ~JXAppListScrollViewController() override;

  std::shared_ptr<TileList> dataSource() const { return tiles_; }
  void setDataSource(std::shared_ptr<TileList> tiles) { tiles_ = std::move(tiles); }
  JXAppListScrollViewDelegate* delegate() const { return delegate_; }
  void setDelegate(JXAppListScrollViewDelegate* d) { delegate_ = d; }

  platform::ui::CollectionView& collectionView();
  PagedScrollLayout& layout() { return *layout_; }

  void reloadData();
  unsigned rowCount();
  unsigned columnCount();
  unsigned pageCount() const { return layout_->pageCount(); }
  // The first tile's frame size, taken for all; zero with no tiles.
  Size sizeOfContentItemView();
  unsigned pageInScrollview(const platform::ui::ScrollView& s) const;
  unsigned currentVisiblePage();
  Point scrollOffsetForPage(unsigned page);
  void scrollToPage(unsigned page);
  void backgroundTouched();

  // Collection view.
  int numberOfItems(platform::ui::CollectionView& c, int section) override;
  std::shared_ptr<platform::ui::CollectionViewCell> cellForItem(platform::ui::CollectionView& c,
                                                                platform::ui::IndexPath ip) override;
  void scrollViewDidScroll(platform::ui::ScrollView& s) override;
  // Layout.
  void prepareLayout(const Rect& bounds) override;

  void loadView() override;
  void viewDidLoad() override;

 private:
  bool answers(JXAppListScrollViewDelegate::Operation op) const { return delegate_ && delegate_->answers(op); }
  std::shared_ptr<PagedScrollLayout> layout_;
  std::shared_ptr<TileList> tiles_;
  JXAppListScrollViewDelegate* delegate_ = nullptr;
};
