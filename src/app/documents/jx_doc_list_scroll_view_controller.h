#pragma once
// The launch pad's paged grid of document tiles: pages of rows × columns
// (4 columns in portrait, 5 in landscape; 3 rows, one more in portrait and
// one more at the root level), as many pages as the items need, scrolling
// one frame width at a time; the first page may be centred when it is not
// full.

#include <memory>
#include <vector>

#include "platform/ui/controllers.h"
#include "platform/ui/scroll.h"

class JXDataViewController;
class JXDocListScrollViewController;

class JXDocListScrollViewDelegate {
 public:
  virtual ~JXDocListScrollViewDelegate() = default;
  virtual void docListScrollViewDidScrollToPage(unsigned page) {}
  virtual void numberOfPagesInDocScrollView(JXDocListScrollViewController& grid) {}
  virtual void didTouchOnScrollviewOffContent() {}
};

// Passes every touch to the grid controller before scrolling.
class JXDoclistScrollView : public platform::ui::ScrollView {
 public:
  using ScrollView::ScrollView;
  JXDocListScrollViewController* controller = nullptr;
  void touchesBegan(const std::vector<platform::ui::Touch>& t) override;
  void touchesMoved(const std::vector<platform::ui::Touch>& t) override {}
  void touchesEnded(const std::vector<platform::ui::Touch>& t) override {}
  void touchesCancelled(const std::vector<platform::ui::Touch>& t) override {}
};

class JXDocListScrollViewController : public platform::ui::ViewController, public platform::ui::ScrollViewDelegate {
 public:
  static constexpr int kFirstTag = 10;
  JXDocListScrollViewController() = default;
  explicit JXDocListScrollViewController(const platform::ui::Rect& frame);
  ~JXDocListScrollViewController() override;

  std::shared_ptr<JXDoclistScrollView> scrollView;
  std::shared_ptr<platform::ui::View> dataViewContainer;
  std::vector<std::shared_ptr<JXDataViewController>> dataSource;
  JXDocListScrollViewDelegate* delegate = nullptr;
  bool shouldCenterContent = false;
  bool displayingRootLevelFolders = false;
  float verticalItemSpacing = 0, horizontalItemlSpacing = 0;

  void reloadData() { layoutFavoriteViews(); }
  int rowCount() const;
  int columnCount() const;
  int itemsPerPage() const { return rowCount() * columnCount(); }
  int pageCount() const;
  int currentVisiblePage() const;
  int pageInScrollview(const platform::ui::ScrollView& s) const;
  platform::ui::Point scrollOffsetForPage(int page) const;
  platform::ui::Size sizeOfContentItemView() const;
  platform::ui::Point centerAppView(platform::ui::View& tile, const platform::ui::View& container, int index) const;
  static bool isPortrait();
  void scrollToPage(int page);
  void touchesBeganOnGrid();
  // The tiles on the grid now: those of the visible page and its
  // neighbours; the others are placed when their page comes near.
  bool tileAttached(size_t index) const;

  void loadView() override;
  void viewDidLoad() override;
  void scrollViewDidScroll(platform::ui::ScrollView& s) override;

 private:
  void layoutFavoriteViews();
  void attachTilesNear(int page);
  int attachedPage_ = -1;
  platform::ui::Rect frame_{0, 0, 1024, 680};
};
