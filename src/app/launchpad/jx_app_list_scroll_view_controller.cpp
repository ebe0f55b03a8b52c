/*
 * Hosts the owner's tile views in a horizontally paged collection view and passes scrolling and
 * off-tile touches back to the owner. The controller is at once data source, collection delegate
 * and layout delegate. A reload re-reads the tile list and invalidates the layout; layout
 * preparation then pulls the row count, column count and cell size through here into
 * PagedScrollLayout. Messages to the owner go through answers(), so without a delegate they are
 * simply not sent.
 */
#include "app/launchpad/jx_app_list_scroll_view_controller.h"

#include <cmath>

#include "app/app_log.h"

using namespace platform::ui;
using Op = JXAppListScrollViewDelegate::Operation;

void UICollectionViewCellContainer::setContents(std::shared_ptr<View> v) {
  // The copy comes first because the move below empties v; a null v is recorded but adds no
  // subview.
  contents_ = v;
  if (v) contentView().addSubview(std::move(v));
}

void UICollectionViewCellContainer::prepareForReuse() {
  auto& content = contentView();
  while (!content.subviews().empty()) content.subviews().front()->removeFromSuperview();
  APP_LOG(6, "prepare for reuse!!");
}

JXAppListScrollViewController::JXAppListScrollViewController(const Rect&)
    : layout_(std::make_shared<PagedScrollLayout>()) {
  layout_->setDelegate(this);
}

JXAppListScrollViewController::~JXAppListScrollViewController() {
  delegate_ = nullptr;
  // The collection view was given this same layout and may keep it past this controller, so the
  // layout's raw pointer back must be cleared.
  layout_->setDelegate(nullptr);
}

void JXAppListScrollViewController::loadView() { setView(std::make_shared<CollectionView>(layout_)); }

CollectionView& JXAppListScrollViewController::collectionView() { return static_cast<CollectionView&>(view()); }

void JXAppListScrollViewController::viewDidLoad() {
  auto& cv = collectionView();
  scrollToPage(0);
  cv.setCollectionDelegate(this);
  cv.setDataSource(this);
  cv.setBackgroundColor(Color::clear());
  cv.setPagingEnabled(true);
  auto background = std::make_shared<View>();
  background->setBackgroundColor(Color::clear());
  auto touch = std::make_shared<TouchRecognizer>([this](GestureRecognizer&) { backgroundTouched(); });
  touch->delaysTouchesBegan = true;
  background->addGestureRecognizer(touch);
  cv.setBackgroundView(background);
}

void JXAppListScrollViewController::reloadData() {
  collectionView().reloadData();
  layout_->invalidateLayout();
}

unsigned JXAppListScrollViewController::rowCount() {
  return answers(Op::RowCount) ? delegate_->rowCountForScrollViewController(*this) : 0;
}

unsigned JXAppListScrollViewController::columnCount() {
  return answers(Op::ColumnCount) ? delegate_->columnCountForScrollViewController(*this) : 0;
}

Size JXAppListScrollViewController::sizeOfContentItemView() {
  if (!tiles_ || tiles_->empty() || !tiles_->front()) return {};
  return tiles_->front()->view().frame().size;
}

unsigned JXAppListScrollViewController::pageInScrollview(const ScrollView& s) const {
  double W = s.frame().size.width;
  // A view with no width yet would divide by zero below, so it reports page 0.
  if (!(W > 0)) return 0;
  // Rounds to the nearest page, half way going up: with W = 320, offset 150 gives floor(-0.03) + 1
  // = 0 and offset 160 gives floor(0) + 1 = 1.
  double page = std::floor((s.contentOffset().x - W / 2) / W) + 1;
  // A bounce far left of the first page is still the first page.
  return page > 0 ? unsigned(page) : 0;
}

unsigned JXAppListScrollViewController::currentVisiblePage() { return pageInScrollview(collectionView()); }

Point JXAppListScrollViewController::scrollOffsetForPage(unsigned page) {
  return {page * collectionView().frame().size.width, 0};
}

void JXAppListScrollViewController::scrollToPage(unsigned page) {
  collectionView().setContentOffset(scrollOffsetForPage(page), true);
}

void JXAppListScrollViewController::backgroundTouched() {
  if (answers(Op::DidTouchOffContent)) delegate_->didTouchOnScrollviewOffContent();
}

int JXAppListScrollViewController::numberOfItems(CollectionView&, int) { return tiles_ ? int(tiles_->size()) : 0; }

std::shared_ptr<CollectionViewCell> JXAppListScrollViewController::cellForItem(CollectionView& c, IndexPath ip) {
  auto cell = std::dynamic_pointer_cast<UICollectionViewCellContainer>(
      c.dequeueReusableCell(UICollectionViewCellContainer::kReuseIdentifier));
  if (!cell) cell = std::make_shared<UICollectionViewCellContainer>();
  c.registerReuseIdentifier(cell.get(), UICollectionViewCellContainer::kReuseIdentifier);
  // The row is not range-checked: numberOfItems gives 0 without a list, and a changed list needs
  // reloadData before cells are asked for again.
  auto& tile = (*tiles_)[size_t(ip.row)];
  if (tile) {
    auto v = tile->viewPtr();
    v->setTag(ip.row + 10);
    cell->setContents(std::move(v));
  }
  return cell;
}

void JXAppListScrollViewController::scrollViewDidScroll(ScrollView& s) {
  if (answers(Op::DidScrollToPage)) delegate_->appListScrollViewDidScrollToPage(pageInScrollview(s));
}

void JXAppListScrollViewController::prepareLayout(const Rect&) {
  // The counts and size must reach the layout before the owner is told, since the owner may read
  // pageCount(), which the layout supplies.
  layout_->setRowCount(rowCount());
  layout_->setColCount(columnCount());
  layout_->setCellSize(sizeOfContentItemView());
  if (answers(Op::NumberOfPages)) delegate_->numberOfPagesInScrollView(*this);
}
