/*
 * Lays out document tiles on a horizontally paged grid and keeps just those near the visible page
 * in the view tree. A rebuild, from viewDidLoad or reloadData, detaches the tiles, sizes the
 * container and the scroll content to the page count, and attaches the tiles around the current
 * page. Scrolling then moves that window through attachTilesNear, with attachedPage_ recording
 * where it stands. Row and column counts follow the status bar orientation at each call, so a
 * rebuild is needed after a rotation.
 */
#include "app/documents/jx_doc_list_scroll_view_controller.h"

#include <algorithm>
#include <cmath>

#include "app/documents/docs_screens.h"
#include "app/documents/jx_data_view_controller.h"
#include "platform/device_environment.h"

namespace ui = platform::ui;

namespace {
constexpr const char* kTag = "JXDocListScrollViewController";
}

void JXDoclistScrollView::touchesBegan(const std::vector<ui::Touch>& t) {
  if (controller) controller->touchesBeganOnGrid();
}

JXDocListScrollViewController::JXDocListScrollViewController(const ui::Rect& frame) : frame_(frame) {
  scrollView = std::make_shared<JXDoclistScrollView>(frame);
  scrollView->setPagingEnabled(true);
  // Named for assistive tools and drives, which page it by that name.
  scrollView->setAccessibilityLabel("Documents grid");
}

JXDocListScrollViewController::~JXDocListScrollViewController() {
  if (scrollView) scrollView->setDelegate(nullptr);
}

void JXDocListScrollViewController::loadView() {
  // After default construction there is no scroll view yet, so one is made here from frame_.
  if (!scrollView) {
    scrollView = std::make_shared<JXDoclistScrollView>(frame_);
    scrollView->setPagingEnabled(true);
  }
  scrollView->controller = this;
  setView(scrollView);
}

void JXDocListScrollViewController::viewDidLoad() {
  dataViewContainer = std::make_shared<ui::View>(scrollView->frame());
  // The first scroll comes before the delegate is set, so it does not reach scrollViewDidScroll
  // while the container is still outside the scroll view.
  scrollToPage(0);
  scrollView->setDelegate(this);
  scrollView->addSubview(dataViewContainer);
  layoutFavoriteViews();
}

bool JXDocListScrollViewController::isPortrait() {
  return !platform::isLandscape(platform::DeviceEnvironment::current().statusBarOrientation());
}

int JXDocListScrollViewController::columnCount() const { return isPortrait() ? 4 : 5; }

int JXDocListScrollViewController::rowCount() const {
  return 3 + (isPortrait() ? 1 : 0) + (displayingRootLevelFolders ? 1 : 0);
}

int JXDocListScrollViewController::pageCount() const {
  if (rowCount() == 0 || columnCount() == 0) {
    DOCS_LOG(kTag, 6, "Row or Column count not set.");
    return 0;
  }
  const int n = int(dataSource.size());
  // Without this return an empty list would count one page, since (0 - 1) / 16 truncates to 0.
  // With 16 items per page, 16 items give 1 page and 17 give 2.
  if (n == 0) return 0;
  // Every item has its page, however many there are.
  return (n - 1) / itemsPerPage() + 1;
}

// The page changes when half of the next one is in view. At a width of 1024, offset 500 is still
// page 0 and offset 512 is already page 1.
int JXDocListScrollViewController::pageInScrollview(const ui::ScrollView& s) const {
  const double w = s.frame().size.width;
  if (w <= 0) return 0;
  // A bounce far left of the first page is still the first page.
  return std::max(0, int(std::floor((s.contentOffset().x - w / 2) / w)) + 1);
}

int JXDocListScrollViewController::currentVisiblePage() const {
  return scrollView ? pageInScrollview(*scrollView) : 0;
}

ui::Point JXDocListScrollViewController::scrollOffsetForPage(int page) const {
  return {(scrollView ? scrollView->frame().size.width : 0) * page, 0};
}

// The first tile's size stands for all of them, so the grid's cells are uniform.
ui::Size JXDocListScrollViewController::sizeOfContentItemView() const {
  return dataSource.empty() ? ui::Size{} : dataSource.front()->view().frame().size;
}

ui::Point JXDocListScrollViewController::centerAppView(ui::View&, const ui::View& container, int i) const {
  const int C = columnCount(), R = rowCount();
  if (R == 0 || C == 0) {
    DOCS_LOG(kTag, 6, "Row or Column count not set.");
    return {};
  }
  const ui::Size item = sizeOfContentItemView();
  const double W = container.frame().size.width;
  const double cw = item.width + horizontalItemlSpacing, rh = item.height + verticalItemSpacing;
  // Tiles fill a row from the left, then the next row, then the next page. With 4 rows and 4
  // columns, index 21 falls on page 1, row 1, column 1.
  const int p = i / (R * C), r = (i / C) % R, c = i % C;
  // One container spans all the pages, so x includes the widths of the pages before this one, and
  // the columns are centred within their own page.
  double x = std::trunc(p * W) + (W - cw * C) / 2 + (c + 0.5) * cw;
  double y = (r + 0.5) * rh;
  // Just the first page is centred. Two tiles in a 4 by 4 grid use one row, so they move down by
  // 1.5 row heights and right by one column width.
  if (shouldCenterContent && p == 0) {
    const int m = std::min(int(dataSource.size()), R * C);
    const int used = (m - 1) / C + 1;
    y += (R - used) * rh / 2;
    if (m < C) x += (C - m) * cw / 2;
  }
  return {x, y};
}

void JXDocListScrollViewController::scrollToPage(int page) {
  if (scrollView) scrollView->setContentOffset(scrollOffsetForPage(page), false);
}

void JXDocListScrollViewController::layoutFavoriteViews() {
  // A reload before the view is loaded does nothing; viewDidLoad runs the layout later.
  if (!isViewLoaded() || !dataViewContainer) return;
  // The loop walks a copy, so taking views out of the container cannot disturb it.
  for (auto v : std::vector<std::shared_ptr<ui::View>>(dataViewContainer->subviews())) v->removeFromSuperview();
  if (auto* sup = scrollView->superview()) {
    scrollView->setFrame({scrollView->frame().origin, sup->bounds().size});
  }
  // Keeps the page across rebuilds; a partly scrolled grid snaps to one.
  scrollView->setContentOffset(scrollOffsetForPage(currentVisiblePage()), false);
  const double W = scrollView->frame().size.width * pageCount(), H = scrollView->frame().size.height;
  dataViewContainer->setFrame({dataViewContainer->frame().origin, {W, H}});
  scrollView->setContentSize({W, H});
  // A folder of thousands keeps only the tiles near the page shown.
  attachedPage_ = -1;
  attachTilesNear(currentVisiblePage());
  if (delegate) delegate->numberOfPagesInDocScrollView(*this);
  scrollView->setNeedsLayout();
}

void JXDocListScrollViewController::attachTilesNear(int page) {
  if (!dataViewContainer || dataSource.empty() || itemsPerPage() <= 0) return;
  const size_t per = size_t(itemsPerPage());
  // Gives the half-open index range of a page and its two neighbours, cut to the list. With 16 per
  // page and enough items, page 0 gives 0 to 32 and page 2 gives 16 to 64.
  auto range = [&](int p) {
    size_t first = size_t(std::max(0, p - 1)) * per;
    size_t end = std::min(dataSource.size(), size_t(p + 2) * per);
    return std::pair{std::min(first, dataSource.size()), end};
  };
  auto [first, end] = range(page);
  if (attachedPage_ >= 0) {
    auto [oldFirst, oldEnd] = range(attachedPage_);
    for (size_t i = oldFirst; i < oldEnd; ++i)
      if ((i < first || i >= end) && dataSource[i]->isViewLoaded()) dataSource[i]->view().removeFromSuperview();
  }
  for (size_t i = first; i < end; ++i) {
    auto& tile = dataSource[i]->view();
    // The tag is the index in dataSource plus kFirstTag, so index 5 has tag 15.
    tile.setTag(kFirstTag + int(i));
    tile.setCenter(centerAppView(tile, *scrollView, int(i)));
    if (tile.superview() != dataViewContainer.get()) dataViewContainer->addSubview(dataSource[i]->viewPtr());
  }
  attachedPage_ = page;
}

bool JXDocListScrollViewController::tileAttached(size_t index) const {
  return index < dataSource.size() && dataSource[index]->isViewLoaded() && dataViewContainer &&
         dataSource[index]->view().superview() == dataViewContainer.get();
}

void JXDocListScrollViewController::scrollViewDidScroll(ui::ScrollView& s) {
  const int page = pageInScrollview(s);
  // Tiles are moved just when the page changes, while the delegate hears the page on every scroll
  // callback, repeats included.
  if (page != attachedPage_) attachTilesNear(page);
  if (delegate) delegate->docListScrollViewDidScrollToPage(unsigned(page));
}

void JXDocListScrollViewController::touchesBeganOnGrid() {
  if (delegate) delegate->didTouchOnScrollviewOffContent();
}
