// The launch pad grid's layout for 100, 1,000 and 10,000 tiles against the
// 16.7 ms frame budget: the attributes alone, and the layout pass a scroll
// step costs (the grid asks to be laid out again on every bounds change:
// preparation, every item's attributes, every cell's frame), beside the
// toolkit's flow layout placing the same cells in one pass. "frame_pct"
// is the share of one 16.7 ms frame a run takes.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <vector>

#include "app/launchpad/jx_app_list_scroll_view_controller.h"
#include "platform/ui/scroll.h"

namespace {

namespace ui = platform::ui;
constexpr double kFrameBudgetSeconds = 16.7e-3;

struct Counts : JXAppListScrollViewDelegate {
  unsigned columnCountForScrollViewController(JXAppListScrollViewController&) override { return 5; }
  unsigned rowCountForScrollViewController(JXAppListScrollViewController&) override { return 4; }
};

// The grid as the launch pad builds it, with n placeholder tiles of 120 x 140.
struct Grid {
  explicit Grid(size_t n) : grid(std::make_shared<JXAppListScrollViewController>(ui::Rect{0, 0, 1024, 660})) {
    for (size_t i = 0; i < n; ++i) {
      auto vc = std::make_shared<ui::ViewController>();
      vc->setView(std::make_shared<ui::View>(ui::Rect{0, 0, 120, 140}));
      tiles->push_back(vc);
    }
    grid->setDelegate(&counts);
    grid->setDataSource(tiles);
    grid->view().setFrame({0, 0, 1024, 660});
    grid->reloadData();
    grid->view().layoutIfNeeded();
  }
  ~Grid() { grid->setDelegate(nullptr); }
  Counts counts;
  std::shared_ptr<JXAppListScrollViewController::TileList> tiles =
      std::make_shared<JXAppListScrollViewController::TileList>();
  std::shared_ptr<JXAppListScrollViewController> grid;
};

// The loop's own wall time per run, as a percentage of the frame budget.
struct FrameShare {
  explicit FrameShare(benchmark::State& s) : state(s) {}
  ~FrameShare() {
    std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    if (state.iterations() > 0)
      state.counters["frame_pct"] = took.count() / double(state.iterations()) / kFrameBudgetSeconds * 100;
    state.SetItemsProcessed(int64_t(state.iterations()) * state.range(0));
  }
  benchmark::State& state;
  std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
};

void BM_PagedAttributes(benchmark::State& state) {
  Grid g(size_t(state.range(0)));
  auto& layout = g.grid->layout();
  FrameShare share(state);
  for (auto _ : state) {
    auto attrs = layout.layoutAttributesForElementsInRect({0, 0, 1024, 660});
    benchmark::DoNotOptimize(attrs.data());
  }
}

void BM_PagedScrollStep(benchmark::State& state) {
  Grid g(size_t(state.range(0)));
  auto& cv = g.grid->collectionView();
  double x = 0;
  FrameShare share(state);
  for (auto _ : state) {
    x = x >= 1024 ? 0 : x + 16;
    cv.setContentOffset({x, 0});
    cv.layoutIfNeeded();
  }
}

struct FlowCells : ui::CollectionViewDataSource {
  int n = 0;
  int numberOfItems(ui::CollectionView&, int) override { return n; }
  std::shared_ptr<ui::CollectionViewCell> cellForItem(ui::CollectionView&, ui::IndexPath) override {
    return std::make_shared<ui::CollectionViewCell>();
  }
};

void BM_FlowLayoutPass(benchmark::State& state) {
  ui::FlowLayout flow;
  flow.itemSize = {120, 140};
  flow.scrollDirection = ui::ScrollDirection::Horizontal;
  auto cv = std::make_shared<ui::CollectionView>(flow);
  cv->setFrame({0, 0, 1024, 660});
  FlowCells cells;
  cells.n = int(state.range(0));
  cv->setDataSource(&cells);
  cv->reloadData();
  FrameShare share(state);
  for (auto _ : state) {
    cv->setNeedsLayout();
    cv->layoutIfNeeded();
  }
}

BENCHMARK(BM_PagedAttributes)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PagedScrollStep)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FlowLayoutPass)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);

}  // namespace
