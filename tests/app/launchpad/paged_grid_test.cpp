// The launch pad's paged grid driven as the launch pad drives it: a grid
// controller fed placeholder tile controllers, a delegate answering the
// counts, in a key window; the page dots drawn through a recording painter
// and through the snapshot renderer.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/app_log.h"
#include "app/launchpad/jx_app_list_scroll_view_controller.h"
#include "app/launchpad/jx_page_control.h"
#include "app_log_lines.h"
#include "platform/clock.h"
#include "platform/host_paths.h"
#include "platform/ui/controllers.h"
#include "runtime/log/orv_log.h"
#include "support/golden.h"
#include "support/temp_dir.h"

namespace ui = platform::ui;
using Op = JXAppListScrollViewDelegate::Operation;

namespace {

struct GridDelegate : JXAppListScrollViewDelegate {
  unsigned rows = 4, cols = 4;
  bool answersCounts = true;
  std::vector<unsigned> pages;
  int pageCountCalls = 0, offContentTouches = 0;
  JXPageControl* dots = nullptr;
  bool answers(Operation op) const override {
    return answersCounts || (op != Operation::RowCount && op != Operation::ColumnCount);
  }
  unsigned columnCountForScrollViewController(JXAppListScrollViewController&) override { return cols; }
  unsigned rowCountForScrollViewController(JXAppListScrollViewController&) override { return rows; }
  void appListScrollViewDidScrollToPage(unsigned page) override {
    pages.push_back(page);
    if (dots) dots->setCurrentPage(long(page));
  }
  void numberOfPagesInScrollView(JXAppListScrollViewController& g) override {
    ++pageCountCalls;
    if (dots) dots->setNumberOfPages(long(g.pageCount()));
  }
  void didTouchOnScrollviewOffContent() override { ++offContentTouches; }
};

// A placeholder tile: a coloured square with a name.
std::shared_ptr<ui::ViewController> tile(int i, ui::Size size) {
  auto vc = std::make_shared<ui::ViewController>();
  auto v = std::make_shared<ui::View>(ui::Rect{0, 0, size.width, size.height});
  v->setBackgroundColor(ui::Color::rgb(uint8_t(40 + (i * 37) % 180), uint8_t(90 + (i * 53) % 140), 200));
  v->setCornerRadius(14);
  auto name = std::make_shared<ui::Label>(ui::Rect{0, size.height - 26, size.width, 20});
  name->setText("App " + std::to_string(i + 1));
  name->setTextAlignment(ui::TextAlignment::Center);
  name->setTextColor(ui::Color::white());
  v->addSubview(name);
  vc->setView(v);
  return vc;
}

struct Root : ui::ViewController {};

class PagedGrid : public testsupport::TempDirTest {
 protected:
  // W 1000, H 700, tiles 100 x 100: with 4 x 4 the gaps are hs 120, vs 60,
  // so unshifted centres sit at x 170 + 220c and y 140 + 160r.
  void SetUp() override {
    TempDirTest::SetUp();
    platform::setClock(&clock);
    root = std::make_shared<Root>();
    root->view().setFrame({0, 0, 1024, 768});
    grid = std::make_shared<JXAppListScrollViewController>(ui::Rect{0, 0, 1000, 700});
    grid->setDelegate(&delegate);
    grid->setDataSource(tiles);
    grid->view().setFrame({0, 0, 1000, 700});
    root->view().addSubview(grid->viewPtr());
    window.setRootViewController(root);
    window.makeKeyAndVisible();
  }
  void TearDown() override {
    grid->setDelegate(nullptr);
    platform::setClock(nullptr);
    TempDirTest::TearDown();
  }
  void fill(unsigned n, ui::Size size = {100, 100}) {
    tiles->clear();
    for (unsigned i = 0; i < n; ++i) tiles->push_back(tile(int(i), size));
    grid->reloadData();
    window.layoutPass();
  }
  ui::Point centreOf(unsigned i) { return grid->collectionView().frameForItem({0, int(i)}).center(); }
  static int logCount(const std::string& text) { return launchpadtest::logCount(text); }
  static void logEverything() { launchpadtest::logEverything(); }

  platform::ManualClock clock;
  ui::Window window{{1024, 768}};
  std::shared_ptr<Root> root;
  std::shared_ptr<JXAppListScrollViewController> grid;
  std::shared_ptr<JXAppListScrollViewController::TileList> tiles =
      std::make_shared<JXAppListScrollViewController::TileList>();
  GridDelegate delegate;
};

TEST_F(PagedGrid, TileCentresFollowThePageRules) {
  struct Case {
    const char* what;
    unsigned rows, tiles;
    std::vector<std::pair<unsigned, ui::Point>> centres;
    unsigned pages;
  } cases[] = {
      {"a lone short page is centred both ways", 4, 3, {{0, {280, 380}}, {1, {500, 380}}, {2, {720, 380}}}, 1},
      {"two full rows of four move down by h + vs", 4, 8, {{0, {170, 300}}, {3, {830, 300}}, {4, {170, 460}},
                                                          {7, {830, 460}}}, 1},
      {"a full first row keeps its columns, the rows still move", 4, 6, {{0, {170, 300}}, {4, {170, 460}},
                                                                        {5, {390, 460}}}, 1},
      {"the last row of a page is not moved", 4, 13, {{0, {170, 140}}, {12, {170, 620}}}, 1},
      {"a second page's single tile is not shifted", 4, 17, {{0, {170, 140}}, {15, {830, 620}},
                                                            {16, {1170, 140}}}, 2},
      // R = 1: vs 300, y = 300 + (100 + 300) / 2, and no centring of the row.
      {"a single row is never centred", 1, 2, {{0, {170, 500}}, {1, {390, 500}}}, 1},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    delegate.rows = c.rows;
    fill(c.tiles);
    EXPECT_EQ(grid->pageCount(), c.pages);
    EXPECT_EQ(grid->layout().horizontalItemSpacing(), 120);
    EXPECT_EQ(grid->collectionView().contentSize(), (ui::Size{1000.0 * c.pages, 700}));
    for (auto& [i, want] : c.centres) {
      EXPECT_EQ(centreOf(i), want) << "tile " << i;
      EXPECT_EQ(grid->layout().centerAppView(nullptr, i), want) << "tile " << i;
    }
  }
}

TEST_F(PagedGrid, TilesLandInTheirCellsTaggedAndReusedAfterTheOwnerChangesTheList) {
  fill(5);
  for (unsigned i = 0; i < 5; ++i) {
    auto& v = (*tiles)[i]->view();
    EXPECT_EQ(v.tag(), int(i) + 10);
    auto* cell = dynamic_cast<UICollectionViewCellContainer*>(grid->collectionView().cellForItem({0, int(i)}));
    ASSERT_NE(cell, nullptr);
    EXPECT_EQ(cell->contents().get(), &v);
    EXPECT_EQ(v.superview(), &cell->contentView());
    EXPECT_EQ(cell->frame().size, (ui::Size{100, 100}));
  }
  logEverything();
  // The owner drops the first tile and reloads: the cells come back from the
  // reuse pool, each holding only its new tile.
  auto first = (*tiles)[0];
  tiles->erase(tiles->begin());
  grid->reloadData();
  window.layoutPass();
  EXPECT_EQ(logCount("prepare for reuse!!"), 4);
  for (unsigned i = 0; i < 4; ++i) {
    auto* cell = dynamic_cast<UICollectionViewCellContainer*>(grid->collectionView().cellForItem({0, int(i)}));
    ASSERT_NE(cell, nullptr);
    EXPECT_EQ(cell->contentView().subviews().size(), 1u);
    EXPECT_EQ(cell->contents(), (*tiles)[i]->viewPtr());
    EXPECT_EQ((*tiles)[i]->view().tag(), int(i) + 10);
  }
  EXPECT_EQ(first->view().superview(), nullptr) << "the dropped tile left its cell";
  EXPECT_EQ(grid->collectionView().numberOfItems(0), 4);
}

TEST_F(PagedGrid, NoCountsMeanZeroCentresAndALogLinePerTile) {
  struct Case {
    const char* what;
    unsigned rows, cols;
    bool answers;
  } cases[] = {
      {"0 rows", 0, 4, true},
      {"0 columns", 4, 0, true},
      {"a delegate that does not answer the counts", 4, 4, false},
  };
  logEverything();
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    delegate.rows = c.rows;
    delegate.cols = c.cols;
    delegate.answersCounts = c.answers;
    fill(3);
    EXPECT_EQ(grid->rowCount() * grid->columnCount(), 0u);
    EXPECT_EQ(grid->pageCount(), 0u);
    EXPECT_EQ(grid->collectionView().contentSize().width, 0);
    int before = logCount("Row or Column count not set.");
    auto attrs = grid->layout().layoutAttributesForElementsInRect({});
    EXPECT_EQ(logCount("Row or Column count not set."), before + 3);
    ASSERT_EQ(attrs.size(), 3u);
    for (auto& a : attrs) EXPECT_EQ(a.center, (ui::Point{0, 0}));
  }
}

TEST_F(PagedGrid, AnEmptyGridHasNoPagesNoWidthAndNoAttributes) {
  fill(0);
  EXPECT_EQ(grid->sizeOfContentItemView(), (ui::Size{0, 0}));
  EXPECT_EQ(grid->pageCount(), 0u);
  EXPECT_EQ(grid->collectionView().contentSize(), (ui::Size{0, 700}));
  EXPECT_TRUE(grid->layout().layoutAttributesForElementsInRect({0, 0, 1000, 700}).empty());
}

TEST_F(PagedGrid, LayoutIsPreparedAgainOnlyWhenSomethingChanged) {
  fill(17);
  int calls = delegate.pageCountCalls;
  EXPECT_GT(calls, 0) << "the owner hears the page count after each preparation";
  grid->layout().prepareLayout();
  EXPECT_EQ(delegate.pageCountCalls, calls) << "same bounds, nothing invalidated";
  grid->layout().invalidateLayout();
  grid->layout().prepareLayout();
  EXPECT_EQ(delegate.pageCountCalls, calls + 1);
  delegate.cols = 5;  // the owner's rule changes: the next preparation picks it up
  grid->reloadData();
  window.layoutPass();
  EXPECT_EQ(grid->layout().colCount(), 5u);
  EXPECT_EQ(grid->layout().horizontalItemSpacing(), 500.0 / 6);
}

TEST_F(PagedGrid, HalfAPageTurnsThePage) {
  fill(40);  // 3 pages
  struct {
    double offset;
    unsigned page;
  } cases[] = {{400, 0}, {499, 0}, {500, 1}, {1400, 1}, {1500, 2}, {0, 0}, {-300, 0}, {-900, 0}};
  for (auto& c : cases) {
    SCOPED_TRACE(c.offset);
    delegate.pages.clear();
    grid->collectionView().setContentOffset({c.offset, 0});
    EXPECT_EQ(grid->currentVisiblePage(), c.page);
    ASSERT_FALSE(delegate.pages.empty()) << "every scroll movement reports the page";
    EXPECT_EQ(delegate.pages.back(), c.page);
  }
  ui::ScrollView collapsed;  // no width yet: the first page, not a division by zero
  collapsed.setContentOffset({300, 0});
  EXPECT_EQ(grid->pageInScrollview(collapsed), 0u);
  EXPECT_EQ(grid->scrollOffsetForPage(2), (ui::Point{2000, 0}));
  grid->scrollToPage(1);
  EXPECT_EQ(grid->collectionView().contentOffset(), (ui::Point{1000, 0}));
  EXPECT_EQ(grid->currentVisiblePage(), 1u);
  // Tiles of the second page sit one frame width to the right.
  EXPECT_EQ(centreOf(16), (ui::Point{1170, 140}));
}

TEST_F(PagedGrid, ATouchOffTheTilesReachesTheOwnerATouchOnATileDoesNot) {
  fill(3);
  auto touch = [&](ui::Point at, int id) {
    window.sendTouches({{id, at, ui::TouchPhase::Began}});
    window.sendTouches({{id, at, ui::TouchPhase::Ended}});
  };
  touch({500, 380}, 1);  // the middle tile
  EXPECT_EQ(delegate.offContentTouches, 0);
  touch({40, 40}, 2);  // background
  EXPECT_EQ(delegate.offContentTouches, 1);
  grid->collectionView().setContentOffset({0, 0});
  touch({900, 650}, 3);
  EXPECT_EQ(delegate.offContentTouches, 2);
}

// Records what a view draws.
struct RecordingPainter : ui::Painter {
  struct Fill {
    ui::Rect rect;
    ui::Color color;
    double radius;
  };
  std::vector<Fill> fills;
  void fillRect(const ui::Rect& r, ui::Color c, double radius) override { fills.push_back({r, c, radius}); }
  void strokeRect(const ui::Rect&, ui::Color, double, double) override {}
  void drawText(const ui::Rect&, const std::string&, const ui::Font&, ui::Color, ui::TextAlignment, int, bool) override {}
  void drawImage(const ui::Rect&, const platform::Image&) override {}
};

TEST_F(PagedGrid, PageDotsClampTheirPageAndSitAroundTheMiddle) {
  JXPageControl dots({0, 0, 200, 20});
  EXPECT_EQ(dots.backgroundColor(), ui::Color::clear());
  dots.setNumberOfPages(3);
  struct {
    long set, stored;
  } pages[] = {{7, 2}, {-4, 0}, {1, 1}, {2, 2}};
  for (auto& c : pages) {
    dots.setCurrentPage(c.set);
    EXPECT_EQ(dots.currentPage(), c.stored) << "set " << c.set;
  }
  dots.setCurrentPage(1);
  dots.setDotColorCurrentPage(ui::Color::tint());
  RecordingPainter p;
  dots.draw(p);
  ASSERT_EQ(p.fills.size(), 3u);
  const double midX = 100, lefts[] = {midX - 15.25, midX - 2.75, midX + 9.75};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_DOUBLE_EQ(p.fills[i].rect.minX(), lefts[i]);
    EXPECT_DOUBLE_EQ(p.fills[i].rect.minY(), 10 - 2.75);
    EXPECT_EQ(p.fills[i].rect.size, (ui::Size{5.5, 5.5}));
    EXPECT_EQ(p.fills[i].radius, 2.75) << "a filled circle";
    EXPECT_EQ(p.fills[i].color, i == 1 ? ui::Color::tint() : ui::Color::lightGray());
  }

  dots.setCurrentPage(2);
  dots.setNumberOfPages(1);
  EXPECT_EQ(dots.currentPage(), 0);
  RecordingPainter one;
  dots.draw(one);
  EXPECT_TRUE(one.fills.empty()) << "a single page draws nothing";
  dots.setNumberOfPages(-5);
  EXPECT_EQ(dots.numberOfPages(), 0);
  EXPECT_EQ(dots.currentPage(), -1);
  dots.setCurrentPage(3);
  EXPECT_EQ(dots.currentPage(), -1);
}

TEST_F(PagedGrid, AGridPageWithItsDots) {
  auto dots = std::make_shared<JXPageControl>(ui::Rect{0, 700, 1000, 40});
  dots->setDotColorCurrentPage(ui::Color::tint());
  dots->setDotColorOtherPage(ui::Color::gray());
  root->view().setBackgroundColor(ui::Color::groupBackground());
  root->view().addSubview(dots);
  delegate.dots = dots.get();
  delegate.rows = 3;
  fill(17, {120, 120});  // 3 x 4 per page: two pages
  EXPECT_EQ(dots->numberOfPages(), 2);
  EXPECT_EQ(dots->currentPage(), 0);
  testsupport::expectSnapshotMatchesGolden(window, "tests/app/golden/paged_grid_page.png");
}

}  // namespace
