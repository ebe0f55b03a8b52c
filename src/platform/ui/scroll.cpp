/*
 * Implements a scrolling view and the two list views built on it, one laying out rows in sections
 * and one placing items in lines or by a layout object. The scroll position is the origin of the
 * view's bounds; moves go through moveTo, which tells the view itself and then its delegate. Both
 * list views build all cells in reloadData, keep them in sections_ and position them in
 * placeCells, which also sets the content size that limits scrolling. Cells hold a plain back
 * pointer to their list and report touches to its user... methods, which apply the selection rules
 * and call the delegates. The user... methods carry out a whole gesture in one call, while the end
 * of a glide or animation arrives later from a main loop timer.
 */
#include "platform/ui/scroll.h"

#include <algorithm>
#include <cmath>

#include "platform/main_loop.h"
#include "platform/ui/controllers.h"
#include "platform/ui/font.h"

namespace platform::ui {

// ---- ScrollView

Point ScrollView::minContentOffset() const { return {-inset_.left, -inset_.top}; }

// Never goes below minContentOffset, even for content smaller than the view: with no insets,
// content 200 high in a view 480 high gives max(0, -280) = 0. Content 1000 high with a bottom
// inset of 20 gives 540.
Point ScrollView::maxContentOffset() const {
  Size b = bounds().size;
  return {std::max(-inset_.left, contentSize_.width + inset_.right - b.width),
          std::max(-inset_.top, contentSize_.height + inset_.bottom - b.height)};
}

// std::clamp needs lo <= hi on both axes, which the std::max calls in maxContentOffset provide.
Point ScrollView::clampedOffset(Point p) const {
  Point lo = minContentOffset(), hi = maxContentOffset();
  return {std::clamp(p.x, lo.x, hi.x), std::clamp(p.y, lo.y, hi.y)};
}

// Single point through which the offset changes here. An unchanged offset returns early, so
// neither didScroll nor the delegate hears of a move that did not happen. The point is not
// clamped; callers do that where they want it.
void ScrollView::moveTo(Point p) {
  if (p == contentOffset()) return;
  setBounds({p, bounds().size});
  didScroll();
  if (delegate_) delegate_->scrollViewDidScroll(*this);
}

// Takes the offset as given, without clamping. The move happens at once even when animated; the
// flag only adds a delegate call after kTransitionMs.
void ScrollView::setContentOffset(Point p, bool animated) {
  // Makes the number held by a pending glide stale, so its timer will not move the view away from
  // the offset set here.
  ++decelerations_;
  moveTo(p);
  if (animated) {
    // The timer's copy keeps the view alive until it fires. shared_from_this requires that the
    // view is already owned by a shared_ptr.
    auto self = std::static_pointer_cast<ScrollView>(shared_from_this());
    MainLoop::main().addTimer(kTransitionMs, [self] {
      if (auto* d = self->liveDelegate()) d->scrollViewDidEndScrollingAnimation(*self);
    });
  }
}

// Moves as little as needed on each axis, and not at all where the rectangle is already in view.
// With 0 to 480 showing, a row from 500 to 544 gives 544 - 480 = 64.
void ScrollView::scrollRectToVisible(const Rect& r, bool animated) {
  Rect vis = bounds();
  Point o = vis.origin;
  // The near edge is tested first, so a rectangle that sticks out on both sides is lined up by its
  // left or top edge.
  if (r.minX() < vis.minX()) o.x = r.minX();
  else if (r.maxX() > vis.maxX()) o.x = r.maxX() - vis.size.width;
  if (r.minY() < vis.minY()) o.y = r.minY();
  else if (r.maxY() > vis.maxY()) o.y = r.maxY() - vis.size.height;
  setContentOffset(clampedOffset(o), animated);
}

// The scale is limited to minZoom_ to maxZoom_ before it is compared, so asking for more than the
// maximum while already there changes nothing and calls no scrollViewDidZoom. Without a view to
// zoom, the scale is still stored and reported.
void ScrollView::setZoomScale(double z, bool) {
  z = std::clamp(z, minZoom_, maxZoom_);
  View* target = delegate_ ? delegate_->viewForZooming(*this) : nullptr;
  if (z == zoom_) return;
  if (target) {
    // Remembers the target's size at scale 1 and computes later sizes from it, so rounding does
    // not build up over many zooms. A view 300 wide at zoom 1.5 has a base of 200 and becomes 400
    // wide at zoom 2.
    if (!zoomBase_) zoomBase_ = Size{target->frame().size.width / zoom_, target->frame().size.height / zoom_};
    Size s{zoomBase_->width * z, zoomBase_->height * z};
    target->setFrame({target->frame().origin, s});
    contentSize_ = s;
  }
  zoom_ = z;
  if (delegate_) delegate_->scrollViewDidZoom(*this);
}

// Plays a whole pinch: begin, change, end. The end call reports zoom_, the limited value, rather
// than the scale asked for.
void ScrollView::userZoom(double scale) {
  if (!delegate_ || !delegate_->viewForZooming(*this)) return;
  delegate_->scrollViewWillBeginZooming(*this, delegate_->viewForZooming(*this));
  setZoomScale(scale);
  // Checked again because the callbacks just made may have cleared the delegate.
  if (delegate_) delegate_->scrollViewDidEndZooming(*this, delegate_->viewForZooming(*this), zoom_);
}

// Plays a whole drag in one call: begin, the moves, the choice of a resting point, release, then a
// glide if the view is not yet at rest. The callbacks run in that order, and only the glide is
// left to a timer. dx and dy are finger movement, so the offset moves the opposite way.
void ScrollView::userDrag(double dx, double dy, int steps, Point velocity) {
  if (!scrollEnabled_) return;
  steps = std::max(1, steps);
  dragging_ = true;
  // A new drag stops a glide that is still waiting for its timer.
  ++decelerations_;
  if (delegate_) delegate_->scrollViewWillBeginDragging(*this);
  Point start = contentOffset();
  // Dragging the content down moves the offset up.
  Point end{start.x - dx, start.y - dy};
  Point lo = minContentOffset();
  // Judged from the requested end point, not the offset reached, so a pull still counts when
  // bounces_ is off and the moves are clamped.
  bool pulledForRefresh = refresh_ && end.y <= lo.y - RefreshControl::kPullDistance;
  for (int i = 1; i <= steps; ++i) {
    // Each point is computed from the start, not from the previous one, so the last step lands on
    // the full distance without summed rounding.
    Point p{start.x - dx * i / steps, start.y - dy * i / steps};
    moveTo(bounces_ ? p : clampedOffset(p));
  }
  // After a pull past an edge this is the nearest allowed offset, so the glide brings the content
  // back.
  Point target = clampedOffset(contentOffset());
  if (paging_) {
    Size b = bounds().size;
    // Picks the page to rest on, at most one away from the page where the drag began. With pages
    // 320 wide, a drag from 320 to 500 has moved 0.56 of a page, so it goes from page 1 to page 2,
    // offset 640. A shorter drag turns the page only if its speed is above 300; otherwise it
    // returns to the starting page.
    auto page = [](double off, double size, double v, double startOff) {
      // Avoids dividing by zero while the view has no size.
      if (size <= 0) return off;
      double base = std::round(startOff / size);
      double moved = (off - startOff) / size;
      double n = base + (moved > 0.5 || v > 300 ? 1 : moved < -0.5 || v < -300 ? -1 : 0);
      return n * size;
    };
    target = clampedOffset({page(contentOffset().x, b.width, -velocity.x, start.x),
                            page(contentOffset().y, b.height, -velocity.y, start.y)});
  }
  // Turned from finger direction into offset direction, as was done for the paging choice.
  Point vel{-velocity.x, -velocity.y};
  if (delegate_) delegate_->scrollViewWillEndDragging(*this, vel, target);
  dragging_ = false;
  if (pulledForRefresh) refresh_->userPulled();
  // A view already at its resting point gets no timer and no scrollViewDidEndDecelerating; the
  // flag tells the delegate which case it is.
  bool decelerate = !(target == contentOffset());
  if (delegate_) delegate_->scrollViewDidEndDragging(*this, decelerate);
  if (pulledForRefresh && refresh_->isRefreshing()) target = {target.x, lo.y};
  if (!decelerate) return;
  decelerating_ = true;
  auto self = std::static_pointer_cast<ScrollView>(shared_from_this());
  // Taken after the release callbacks, so only changes made from here on stop this glide.
  uint64_t run = ++decelerations_;
  MainLoop::main().addTimer(kTransitionMs, [self, target, run] {
    // An offset set meanwhile (by code, or a new drag) stopped the glide.
    if (run == self->decelerations_) self->moveTo(target);
    // Runs even if the glide was stopped, so a delegate that was told to expect deceleration still
    // hears that it ended.
    self->decelerating_ = false;
    if (auto* d = self->liveDelegate()) d->scrollViewDidEndDecelerating(*self);
  });
}

// The control sits just above the content, from -kPullDistance to 0, so it comes into view only
// when the offset goes above the top. Passing null just removes the old one.
void ScrollView::setRefreshControl(std::shared_ptr<RefreshControl> r) {
  if (refresh_) refresh_->removeFromSuperview();
  refresh_ = std::move(r);
  if (refresh_) {
    refresh_->setFrame({0, -RefreshControl::kPullDistance, bounds().size.width, RefreshControl::kPullDistance});
    addSubview(refresh_);
  }
}

void RefreshControl::draw(Painter& p) const {
  if (refreshing_) p.strokeRect({bounds().midX() - 10, bounds().midY() - 10, 20, 20}, Color::gray(), 2, 10);
}

// ---- TableViewCell

TableViewCell::TableViewCell(CellStyle style, std::string reuseIdentifier)
    : style_(style), reuseId_(std::move(reuseIdentifier)) {
  setFrame({0, 0, 320, 44});
  setBackgroundColor(Color::white());
  content_ = std::make_shared<View>();
  text_ = std::make_shared<Label>();
  detail_ = std::make_shared<Label>();
  image_ = std::make_shared<ImageView>();
  detail_->setTextColor(style == CellStyle::Value1 ? Color::gray() : Color::rgb(80, 80, 80));
  detail_->setFont(Font::system(style == CellStyle::Subtitle ? 12 : 17));
  if (style == CellStyle::Value1) detail_->setTextAlignment(TextAlignment::Right);
  // All three go into content_, not the cell, so they shift together when layoutSubviews makes
  // room for the editing mark.
  content_->addSubview(image_);
  content_->addSubview(text_);
  content_->addSubview(detail_);
  addSubview(content_);
}

// The old view is detached before its pointer is replaced. Null is accepted and gives the space
// back at the next layout.
void TableViewCell::setAccessoryView(std::shared_ptr<View> v) {
  if (accessoryView_) accessoryView_->removeFromSuperview();
  accessoryView_ = std::move(v);
  if (accessoryView_) addSubview(accessoryView_);
  setNeedsLayout();
}

// Clears what a previous row left in text, image, accessory type and flags. The accessory view,
// fonts and colors stay as they were.
void TableViewCell::prepareForReuse() {
  text_->setText("");
  detail_->setText("");
  image_->setImage(nullptr);
  accessory_ = AccessoryType::None;
  selected_ = highlighted_ = false;
}

// Works inward from both ends: the accessory fixes the right edge of content_, editing the left,
// and the image then decides where the text starts. Children of content_ use its own coordinates,
// so x does not include the editing shift.
void TableViewCell::layoutSubviews() {
  Rect b = bounds();
  double right = b.size.width;
  // A custom view wins over the built-in accessory. In a cell 320 wide, a view 50 wide starts at
  // 255 and content ends at 247.
  if (accessoryView_) {
    Size s = accessoryView_->frame().size;
    accessoryView_->setFrame({b.size.width - 15 - s.width, (b.size.height - s.height) / 2, s.width, s.height});
    right = accessoryView_->frame().minX() - 8;
  } else if (accessory_ != AccessoryType::None) {
    // Leaves free the strip in which draw paints the accessory, which also starts 33 from the
    // right edge.
    right = b.size.width - 33;
  }
  // The mark that draw paints while editing covers 8 to 30, so content starting at 38 clears it by
  // 8.
  double left = editing_ ? 38 : 0;
  content_->setFrame({left, 0, right - left, b.size.height});
  double x = 15;
  if (auto img = image_->image()) {
    // Shrinks a tall image to leave 4 above and below but never enlarges a small one. In a row 44
    // high, a 100 by 50 image becomes 72 by 36 and the text starts at 15 + 72 + 15 = 102.
    double s = std::min(double(img->height), b.size.height - 8);
    image_->setFrame({15, (b.size.height - s) / 2, s * img->width / std::max(1, img->height), s});
    x = image_->frame().maxX() + 15;
  } else {
    image_->setFrame({});
  }
  double w = content_->frame().size.width - x - 8;
  switch (style_) {
    case CellStyle::Subtitle:
      text_->setFrame({x, 4, w, 22});
      detail_->setFrame({x, 26, w, 16});
      break;
    case CellStyle::Value1:
      text_->setFrame({x, 0, w / 2, b.size.height});
      detail_->setFrame({x + w / 2, 0, w / 2, b.size.height});
      break;
    case CellStyle::Value2:
      text_->setFrame({x, 0, 90, b.size.height});
      detail_->setFrame({x + 96, 0, w - 96, b.size.height});
      break;
    default:
      text_->setFrame({x, 0, w, b.size.height});
      detail_->setFrame({});
      break;
  }
}

// Uses the same accessory conditions as layoutSubviews: a custom view hides the built-in button.
// For a cell 320 wide the area runs from 275 to 319, around the button drawn between 287 and 307.
Rect TableViewCell::detailButtonRect() const {
  if (accessoryView_ || (accessory_ != AccessoryType::DetailButton && accessory_ != AccessoryType::DetailDisclosureButton))
    return {};
  Rect b = bounds();
  // The drawn button is 20 points wide; a finger gets the usual 44.
  return {b.size.width - 45, 0, 44, b.size.height};
}

// Only the first touch counts, and lifting the finger outside the cell does nothing. table_ is
// null for a cell that a reload has taken out of its table.
void TableViewCell::touchesEnded(const std::vector<Touch>& t) {
  if (!table_ || t.empty()) return;
  Point p = fromWindow(t.front().location);
  if (!bounds().contains(p)) return;
  if (detailButtonRect().contains(p))
    table_->userTapAccessory(path_);
  else
    table_->userSelectRow(path_);
}

// A label set on the view itself takes priority; otherwise the two texts are joined, as in "Name,
// Value".
std::string TableViewCell::accessibilityLabel() const {
  auto own = View::accessibilityLabel();
  if (!own.empty()) return own;
  return detail_->text().empty() ? text_->text() : text_->text() + ", " + detail_->text();
}

void TableViewCell::draw(Painter& p) const {
  Rect b = bounds();
  if ((selected_ || highlighted_) && selectionStyle_ != CellSelectionStyle::None)
    p.fillRect(b, Color::rgb(217, 217, 217));
  p.fillRect({15, b.maxY() - 1, b.size.width - 15, 1}, Color::rgb(200, 199, 204));
  Rect acc{b.size.width - 33, 0, 20, b.size.height};
  switch (accessory_) {
    case AccessoryType::DisclosureIndicator:
      p.drawText(acc, "\u203a", Font::system(24), Color::rgb(199, 199, 204), TextAlignment::Center);
      break;
    case AccessoryType::Checkmark:
      p.drawText(acc, "\u2713", Font::system(17), Color::tint(), TextAlignment::Center);
      break;
    case AccessoryType::DetailButton:
    case AccessoryType::DetailDisclosureButton:
      p.strokeRect({acc.midX() - 10, acc.midY() - 10, 20, 20}, Color::tint(), 1, 10);
      p.drawText(acc, "i", Font::system(13), Color::tint(), TextAlignment::Center);
      break;
    case AccessoryType::None:
      break;
  }
  if (editing_) p.fillRect({8, b.midY() - 11, 22, 22}, Color::red(), 11);
}

// ---- TableView

double TableViewDelegate::heightForRow(TableView& t, IndexPath) { return t.rowHeight(); }
// A titled header gets 28. Without a title, a grouped table keeps a gap of 18 and a plain one uses
// no space.
double TableViewDelegate::heightForHeader(TableView& t, int section) {
  return t.headerTitle(section).empty() ? (t.style() == TableViewStyle::Grouped ? 18 : 0) : 28;
}
double TableViewDelegate::heightForFooter(TableView& t, int) { return t.style() == TableViewStyle::Grouped ? 18 : 0; }

TableView::TableView(TableViewStyle style) : style_(style) {
  setBackgroundColor(style == TableViewStyle::Grouped ? Color::groupBackground() : Color::white());
}

// Keeps the pointer twice: typed for the row calls here, and in the base class for the scroll
// calls. Setting only one would lose half the callbacks.
void TableView::setTableDelegate(TableViewDelegate* d) {
  tableDelegate_ = d;
  setDelegate(d);
}

void TableView::setTableHeaderView(std::shared_ptr<View> v) {
  if (headerView_) headerView_->removeFromSuperview();
  headerView_ = std::move(v);
  if (headerView_) addSubview(headerView_);
  // Before the first load there is nothing to place; the first layout runs reloadData, which
  // places the header too.
  if (loaded_) placeCells();
}

void TableView::setTableFooterView(std::shared_ptr<View> v) {
  if (footerView_) footerView_->removeFromSuperview();
  footerView_ = std::move(v);
  if (footerView_) addSubview(footerView_);
  if (loaded_) placeCells();
}

// Rebuilds everything: old cells move to the pool, the data source is asked again, and what it did
// not reuse is dropped. The selection is lost. A cell is built for each row, whether in view or
// not.
void TableView::reloadData() {
  // Set before anything else so that a layout during the reload runs placeCells instead of
  // starting a second reload.
  loaded_ = true;
  for (auto& s : sections_)
    for (auto& c : s.cells) {
      c->removeFromSuperview();
      // A detached cell that someone still holds no longer sends touches here, and
      // indexPathForCell no longer finds it.
      c->table_ = nullptr;
      if (!c->reuseIdentifier().empty()) reusePool_.emplace(c->reuseIdentifier(), c);
    }
  for (auto& s : sections_) {
    if (s.headerView) s.headerView->removeFromSuperview();
    if (s.footerView) s.footerView->removeFromSuperview();
  }
  sections_.clear();
  selected_.clear();
  if (!dataSource_) return;
  // A negative count is treated as zero.
  int n = std::max(0, dataSource_->numberOfSections(*this));
  for (int s = 0; s < n; ++s) {
    Section sec;
    sec.header = dataSource_->titleForHeader(*this, s);
    sec.footer = dataSource_->titleForFooter(*this, s);
    if (tableDelegate_) {
      sec.headerView = tableDelegate_->viewForHeader(*this, s);
      sec.footerView = tableDelegate_->viewForFooter(*this, s);
    }
    // All sections exist before the first cell is requested, so a data source that asks for header
    // titles or section numbers meanwhile gets valid answers.
    sections_.push_back(sec);
  }
  for (int s = 0; s < n; ++s) {
    int rows = std::max(0, dataSource_->numberOfRows(*this, s));
    for (int r = 0; r < rows; ++r) {
      auto cell = dataSource_->cellForRow(*this, {s, r});
      if (!cell) cell = std::make_shared<TableViewCell>();
      cell->table_ = this;
      cell->path_ = {s, r};
      cell->setEditing(editing_);
      sections_[size_t(s)].cells.push_back(cell);
    }
  }
  // The pool lives only for the length of a reload, so dequeueReusableCell finds old cells only
  // when called from cellForRow.
  reusePool_.clear();
  placeCells();
}

// Returns null when no old cell has this identifier; the cell is out of the pool once returned, so
// two rows cannot receive the same one.
std::shared_ptr<TableViewCell> TableView::dequeueReusableCell(const std::string& identifier) {
  auto it = reusePool_.find(identifier);
  if (it == reusePool_.end()) return nullptr;
  auto c = it->second;
  reusePool_.erase(it);
  c->prepareForReuse();
  return c;
}

// Stacks header, sections and footer from top to bottom, with y as the running edge. A plain table
// with one titled section and three rows of 44 has its header at 0, rows at 28, 72 and 116, and a
// content height of 160. Runs again at each layout, so heights are asked for anew.
void TableView::placeCells() {
  double w = bounds().size.width;
  double y = 0;
  if (headerView_) {
    headerView_->setFrame({0, 0, w, headerView_->frame().size.height});
    y = headerView_->frame().size.height;
  }
  // Without a delegate, a plain TableViewDelegate supplies the default heights, so the loop needs
  // no null checks for them.
  TableViewDelegate fallback;
  TableViewDelegate& d = tableDelegate_ ? *tableDelegate_ : fallback;
  for (size_t s = 0; s < sections_.size(); ++s) {
    auto& sec = sections_[s];
    // Kept for rectForHeader and for draw, which paints titles that have no view of their own.
    sec.headerY = y;
    sec.headerH = d.heightForHeader(*this, int(s));
    if (sec.headerView) {
      sec.headerView->setFrame({0, y, w, sec.headerH});
      if (sec.headerView->superview() != this) addSubview(sec.headerView);
    }
    y += sec.headerH;
    for (size_t r = 0; r < sec.cells.size(); ++r) {
      auto& c = sec.cells[r];
      double h = d.heightForRow(*this, {int(s), int(r)});
      c->setFrame({0, y, w, h});
      if (c->superview() != this) {
        // Put at the back so that section headers and footers stay above the cells. The delegate
        // hears of a cell only when it is added, not at every later layout.
        insertSubview(c, 0);
        if (tableDelegate_) tableDelegate_->willDisplayCell(*this, *c, {int(s), int(r)});
      }
      c->layoutSubviews();
      y += h;
    }
    sec.footerH = d.heightForFooter(*this, int(s));
    if (sec.footerView) {
      sec.footerView->setFrame({0, y, w, sec.footerH});
      if (sec.footerView->superview() != this) addSubview(sec.footerView);
    }
    y += sec.footerH;
  }
  if (footerView_) {
    footerView_->setFrame({0, y, w, footerView_->frame().size.height});
    y += footerView_->frame().size.height;
  }
  setContentSize({w, y});
}

void TableView::layoutSubviews() {
  if (!loaded_) reloadData();
  else placeCells();
}

// An unknown section has zero rows. The sign is tested before the cast, since a negative number
// would turn into a huge index.
int TableView::numberOfRows(int section) const {
  return section >= 0 && size_t(section) < sections_.size() ? int(sections_[size_t(section)].cells.size()) : 0;
}

TableViewCell* TableView::cellForRow(IndexPath ip) const {
  if (ip.row < 0 || ip.row >= numberOfRows(ip.section)) return nullptr;
  return sections_[size_t(ip.section)].cells[size_t(ip.row)].get();
}

std::optional<IndexPath> TableView::indexPathForCell(const TableViewCell* c) const {
  if (c && c->table_ == this) return c->path_;
  return std::nullopt;
}

// The point is in content coordinates, like the cell frames. A point on a header, a footer or a
// gap gives nullopt.
std::optional<IndexPath> TableView::indexPathForRowAtPoint(Point p) const {
  for (auto& sec : sections_)
    for (auto& c : sec.cells)
      if (c->frame().contains(p)) return c->path_;
  return std::nullopt;
}

Rect TableView::rectForRow(IndexPath ip) const {
  auto* c = cellForRow(ip);
  return c ? c->frame() : Rect{};
}

Rect TableView::rectForHeader(int section) const {
  if (section < 0 || size_t(section) >= sections_.size()) return {};
  auto& s = sections_[size_t(section)];
  return {0, s.headerY, bounds().size.width, s.headerH};
}

View* TableView::footerViewForSection(int section) const {
  if (section < 0 || size_t(section) >= sections_.size()) return nullptr;
  return sections_[size_t(section)].footerView.get();
}

// The pointers stay owned by sections_, so they are good only until the next reload unless the
// caller holds the cells too.
std::vector<TableViewCell*> TableView::visibleCells() const {
  std::vector<TableViewCell*> out;
  Rect vis = bounds();
  for (auto& sec : sections_)
    for (auto& c : sec.cells)
      if (!c->frame().intersection(vis).empty()) out.push_back(c.get());
  return out;
}

std::string TableView::headerTitle(int section) const {
  return section >= 0 && size_t(section) < sections_.size() ? sections_[size_t(section)].header : "";
}

// Selection by code: unlike userSelectRow, it asks and tells the delegate nothing. With single
// selection, nullopt clears the selection; with multiple selection it changes nothing.
void TableView::selectRow(std::optional<IndexPath> ip, bool animated, ScrollPosition pos) {
  if (!multiple_)
    for (auto& old : std::vector<IndexPath>(selected_)) deselectRow(old, false);
  if (!ip || !cellForRow(*ip)) return;
  if (std::find(selected_.begin(), selected_.end(), *ip) == selected_.end()) selected_.push_back(*ip);
  cellForRow(*ip)->setSelected(true, animated);
  if (pos != ScrollPosition::None) scrollToRow(*ip, pos, animated);
}

void TableView::deselectRow(IndexPath ip, bool animated) {
  std::erase(selected_, ip);
  if (auto* c = cellForRow(ip)) c->setSelected(false, animated);
}

std::optional<IndexPath> TableView::indexPathForSelectedRow() const {
  if (selected_.empty()) return std::nullopt;
  return selected_.front();
}

std::vector<IndexPath> TableView::indexPathsForSelectedRows() const { return selected_; }

// Top, Middle and Bottom set where the row lands, limited to the scroll range; None scrolls only
// if the row is not fully in view. For a row from 1000 to 1044 in a view 480 high, Middle gives
// 1022 - 240 = 782.
void TableView::scrollToRow(IndexPath ip, ScrollPosition pos, bool animated) {
  Rect r = rectForRow(ip);
  double h = bounds().size.height;
  double y = contentOffset().y;
  switch (pos) {
    case ScrollPosition::Top: y = r.minY(); break;
    case ScrollPosition::Middle: y = r.midY() - h / 2; break;
    case ScrollPosition::Bottom: y = r.maxY() - h; break;
    case ScrollPosition::None: scrollRectToVisible(r, animated); return;
  }
  setContentOffset(clampedOffset({contentOffset().x, y}), animated);
}

// Cells are laid out at once, as content_ has to shift for the editing mark.
void TableView::setEditing(bool e, bool) {
  editing_ = e;
  for (auto& sec : sections_)
    for (auto& c : sec.cells) {
      c->setEditing(e);
      c->layoutSubviews();
    }
}

// Selection by touch, with the delegate able to refuse or redirect it. Returns true only if
// something was selected or deselected. While editing, taps count even if allowsSelection_ is off.
bool TableView::userSelectRow(IndexPath ip) {
  if (!cellForRow(ip) || (!allowsSelection_ && !editing_)) return false;
  // With multiple selection, tapping a selected row turns it off.
  if (multiple_ && std::find(selected_.begin(), selected_.end(), ip) != selected_.end()) {
    auto d = tableDelegate_ ? tableDelegate_->willDeselectRow(*this, ip) : std::optional<IndexPath>(ip);
    if (!d) return false;
    deselectRow(*d, false);
    if (tableDelegate_) tableDelegate_->didDeselectRow(*this, *d);
    return true;
  }
  // The delegate may answer with another row, so the rest works on target, which is checked again
  // because it can be any path.
  auto target = tableDelegate_ ? tableDelegate_->willSelectRow(*this, ip) : std::optional<IndexPath>(ip);
  if (!target || !cellForRow(*target)) return false;
  if (!multiple_) {
    for (auto& old : std::vector<IndexPath>(selected_)) {
      if (old == *target) continue;
      auto d = tableDelegate_ ? tableDelegate_->willDeselectRow(*this, old) : std::optional<IndexPath>(old);
      // A refusal leaves the old row selected next to the new one.
      if (!d) continue;
      deselectRow(*d, false);
      if (tableDelegate_) tableDelegate_->didDeselectRow(*this, *d);
    }
  }
  if (std::find(selected_.begin(), selected_.end(), *target) == selected_.end()) selected_.push_back(*target);
  cellForRow(*target)->setSelected(true, false);
  if (tableDelegate_) tableDelegate_->didSelectRow(*this, *target);
  return true;
}

// Passes the edit on to the data source and changes no rows itself; true means that it was handed
// over. Without a delegate the style is Delete.
bool TableView::userCommitEditing(IndexPath ip) {
  if (!cellForRow(ip) || !dataSource_ || !dataSource_->canEditRow(*this, ip)) return false;
  EditingStyle s = tableDelegate_ ? tableDelegate_->editingStyleForRow(*this, ip) : EditingStyle::Delete;
  if (s == EditingStyle::None) return false;
  dataSource_->commitEditingStyle(*this, s, ip);
  return true;
}

void TableView::userTapAccessory(IndexPath ip) {
  if (tableDelegate_ && cellForRow(ip)) tableDelegate_->accessoryButtonTapped(*this, ip);
}

// Whatever the current offset, this distance ends 20 beyond the refresh threshold: the offset
// cancels out, leaving the minimum minus kPullDistance minus 20.
void TableView::userPullToRefresh() { userDrag(0, RefreshControl::kPullDistance + 20 + contentOffset().y - minContentOffset().y); }

void TableView::draw(Painter& p) const {
  for (size_t s = 0; s < sections_.size(); ++s) {
    auto& sec = sections_[s];
    // Sections with their own header view are left to that view, and a title with no height is not
    // drawn.
    if (sec.header.empty() || sec.headerH <= 0 || sec.headerView) continue;
    Rect r{15, sec.headerY, bounds().size.width - 30, sec.headerH};
    if (style_ == TableViewStyle::Plain) p.fillRect({0, sec.headerY, bounds().size.width, sec.headerH}, Color::rgb(247, 247, 247));
    p.drawText(r, sec.header, Font::system(13), Color::rgb(109, 109, 114),
               TextAlignment::Left);
  }
}

// ---- CollectionView

CollectionViewCell::CollectionViewCell() {
  content_ = std::make_shared<View>();
  addSubview(content_);
}

void CollectionViewCell::setBackgroundView(std::shared_ptr<View> v) {
  if (background_) background_->removeFromSuperview();
  background_ = std::move(v);
  // Index 0 keeps the background behind content_.
  if (background_) insertSubview(background_, 0);
}

void CollectionViewCell::layoutSubviews() {
  content_->setFrame(bounds());
  if (background_) background_->setFrame(bounds());
}

void CollectionViewCell::touchesEnded(const std::vector<Touch>& t) {
  if (collection_ && !t.empty() && bounds().contains(fromWindow(t.front().location))) collection_->userSelectItem(path_);
}

// Only marks the collection view for layout; the layout object is asked for positions when that
// layout runs. Does nothing once the collection view is gone.
void CollectionViewLayout::invalidateLayout() {
  if (collection_) collection_->setNeedsLayout();
}

CollectionView::CollectionView(std::shared_ptr<CollectionViewLayout> layout) : custom_(std::move(layout)) {
  if (custom_) custom_->collection_ = this;
}

CollectionView::~CollectionView() {
  // The layout object is shared and can outlive this view. The comparison leaves the pointer alone
  // if another collection view has taken the layout over.
  if (custom_ && custom_->collection_ == this) custom_->collection_ = nullptr;
}

void CollectionView::setBackgroundView(std::shared_ptr<View> v) {
  if (background_) background_->removeFromSuperview();
  background_ = std::move(v);
  if (background_) {
    background_->setFrame(bounds());
    insertSubview(background_, 0);
  }
}

// Called from moveTo after each change of offset. As bounds starts at the offset, resetting the
// background's frame keeps it still on screen while the items move.
void CollectionView::didScroll() {
  if (background_) background_->setFrame(bounds());
  if (custom_ && custom_->shouldInvalidateLayoutForBoundsChange(bounds())) custom_->invalidateLayout();
}

// prepareLayout comes first so the layout object can work out its positions before it is queried.
// Only items reported for the visible bounds get a new frame; others keep the one they had.
void CollectionView::placeByLayoutObject() {
  custom_->prepareLayout();
  for (auto& a : custom_->layoutAttributesForElementsInRect(bounds())) {
    auto* c = cellForItem(a.indexPath);
    // Attributes for an item that does not exist are skipped.
    if (!c) continue;
    c->setFrame(a.frame());
    c->layoutSubviews();
  }
  for (auto& sec : sections_)
    for (auto& c : sec)
      if (c->superview() != this) addSubview(c);
  setContentSize(custom_->collectionViewContentSize());
}

void CollectionView::setCollectionDelegate(CollectionViewDelegate* d) {
  collectionDelegate_ = d;
  setDelegate(d);
}

// Follows the same steps as the table's reload, but finds a cell's reuse identifier in reuseIds_,
// keyed by the cell's address. Cells without an entry there are not pooled.
void CollectionView::reloadData() {
  loaded_ = true;
  for (auto& sec : sections_)
    for (auto& c : sec) {
      c->removeFromSuperview();
      c->collection_ = nullptr;
      auto id = reuseIds_.find(c.get());
      if (id != reuseIds_.end()) reusePool_.emplace(id->second, c);
    }
  sections_.clear();
  selected_.clear();
  if (!dataSource_) return;
  int n = std::max(0, dataSource_->numberOfSections(*this));
  sections_.resize(size_t(n));
  for (int s = 0; s < n; ++s) {
    int items = std::max(0, dataSource_->numberOfItems(*this, s));
    for (int i = 0; i < items; ++i) {
      auto c = dataSource_->cellForItem(*this, {s, i});
      if (!c) c = std::make_shared<CollectionViewCell>();
      c->collection_ = this;
      c->path_ = {s, i};
      sections_[size_t(s)].push_back(c);
    }
  }
  // Forget cells left in the pool before they go (their addresses may come back).
  std::erase_if(reuseIds_, [this](auto& kv) { return kv.first->collection_ != this; });
  // Has to come after the entries are erased: that test reads collection_ through bare pointers,
  // and the pool may hold the last reference to those cells.
  reusePool_.clear();
  placeCells();
}

std::shared_ptr<CollectionViewCell> CollectionView::dequeueReusableCell(const std::string& identifier) {
  auto it = reusePool_.find(identifier);
  if (it == reusePool_.end()) return nullptr;
  auto c = it->second;
  reusePool_.erase(it);
  c->prepareForReuse();
  c->setSelected(false);
  return c;
}

// Fills lines across the view and stacks them along the scroll axis, unless a layout object takes
// over. cross is the position within the line, lineExtent the largest item in it. In a view 320
// wide with insets of 10 and items of 100 spaced by 10, items start at 10 and 120; a third at 230
// would end at 330, past the limit of 310, so it wraps.
void CollectionView::placeCells() {
  if (background_) background_->setFrame(bounds());
  if (custom_) {
    placeByLayoutObject();
    return;
  }
  Size b = bounds().size;
  bool vertical = layout_.scrollDirection == ScrollDirection::Vertical;
  double along = 0;  // position along the scroll axis
  double extentAcross = 0;
  for (size_t s = 0; s < sections_.size(); ++s) {
    EdgeInsets in = layout_.sectionInset;
    if (collectionDelegate_)
      if (auto o = collectionDelegate_->insetForSection(*this, int(s))) in = *o;
    // Header space and insets are added for each section, even one without items.
    along += vertical ? layout_.headerReferenceSize.height : layout_.headerReferenceSize.width;
    along += vertical ? in.top : in.left;
    double limit = vertical ? b.width - in.right : b.height - in.bottom;
    double cross = vertical ? in.left : in.top;
    double lineExtent = 0;
    for (size_t i = 0; i < sections_[s].size(); ++i) {
      Size sz = layout_.itemSize;
      if (collectionDelegate_)
        if (auto o = collectionDelegate_->sizeForItem(*this, {int(s), int(i)})) sz = *o;
      double itemCross = vertical ? sz.width : sz.height;
      double itemAlong = vertical ? sz.height : sz.width;
      double start = vertical ? in.left : in.top;
      // The first test lets an item that is too wide stay at the start of its line; without it,
      // such an item would first add an empty line.
      if (cross > start && cross + itemCross > limit) {
        along += lineExtent + layout_.minimumLineSpacing;
        cross = start;
        lineExtent = 0;
      }
      auto& c = sections_[s][i];
      c->setFrame(vertical ? Rect{cross, along, sz.width, sz.height} : Rect{along, cross, sz.width, sz.height});
      if (c->superview() != this) addSubview(c);
      c->layoutSubviews();
      cross += itemCross + layout_.minimumInteritemSpacing;
      lineExtent = std::max(lineExtent, itemAlong);
      extentAcross = std::max(extentAcross, cross);
    }
    // Closes the last line, which no wrap has counted yet. Two lines of 50 with spacing 10 after a
    // top inset of 10 start at 10 and 70 and, with a bottom inset of 10, end at 130.
    along += lineExtent + (vertical ? in.bottom : in.right);
  }
  // The size across equals that of the view, so without insets the content scrolls along one axis
  // only.
  setContentSize(vertical ? Size{b.width, along} : Size{along, b.height});
}

void CollectionView::layoutSubviews() {
  if (!loaded_) reloadData();
  else placeCells();
}

int CollectionView::numberOfItems(int section) const {
  return section >= 0 && size_t(section) < sections_.size() ? int(sections_[size_t(section)].size()) : 0;
}

CollectionViewCell* CollectionView::cellForItem(IndexPath ip) const {
  if (ip.row < 0 || ip.row >= numberOfItems(ip.section)) return nullptr;
  return sections_[size_t(ip.section)][size_t(ip.row)].get();
}

std::optional<IndexPath> CollectionView::indexPathForCell(const CollectionViewCell* c) const {
  if (c && c->collection_ == this) return c->path_;
  return std::nullopt;
}

std::optional<IndexPath> CollectionView::indexPathForItemAtPoint(Point p) const {
  for (auto& sec : sections_)
    for (auto& c : sec)
      if (c->frame().contains(p)) return c->path_;
  return std::nullopt;
}

Rect CollectionView::frameForItem(IndexPath ip) const {
  auto* c = cellForItem(ip);
  return c ? c->frame() : Rect{};
}

std::vector<IndexPath> CollectionView::indexPathsForVisibleItems() const {
  std::vector<IndexPath> out;
  for (auto& sec : sections_)
    for (auto& c : sec)
      if (!c->frame().intersection(bounds()).empty()) out.push_back(c->path_);
  return out;
}

std::vector<IndexPath> CollectionView::indexPathsForSelectedItems() const { return selected_; }

// Selection by code, without delegate calls. nullopt clears a single selection but leaves a
// multiple one as it is.
void CollectionView::selectItem(std::optional<IndexPath> ip, bool animated, ScrollPosition pos) {
  if (!multiple_)
    for (auto& old : std::vector<IndexPath>(selected_)) deselectItem(old, false);
  if (!ip || !cellForItem(*ip)) return;
  if (std::find(selected_.begin(), selected_.end(), *ip) == selected_.end()) selected_.push_back(*ip);
  cellForItem(*ip)->setSelected(true);
  if (pos != ScrollPosition::None) scrollToItem(*ip, pos, animated);
}

void CollectionView::deselectItem(IndexPath ip, bool) {
  std::erase(selected_, ip);
  if (auto* c = cellForItem(ip)) c->setSelected(false);
}

// Top and Bottom mean the near and far end of the scroll axis, so left and right when scrolling
// sideways. In a view 320 wide, Bottom for an item from 500 to 600 gives 600 - 320 = 280. The
// other axis keeps its offset.
void CollectionView::scrollToItem(IndexPath ip, ScrollPosition pos, bool animated) {
  Rect r = frameForItem(ip);
  Size b = bounds().size;
  bool vertical = layout_.scrollDirection == ScrollDirection::Vertical;
  double start = vertical ? r.minY() : r.minX(), end = vertical ? r.maxY() : r.maxX();
  double size = vertical ? b.height : b.width;
  double cur = vertical ? contentOffset().y : contentOffset().x;
  double o = cur;
  switch (pos) {
    case ScrollPosition::Top: o = start; break;
    case ScrollPosition::Middle: o = (start + end) / 2 - size / 2; break;
    case ScrollPosition::Bottom: o = end - size; break;
    case ScrollPosition::None: scrollRectToVisible(r, animated); return;
  }
  setContentOffset(clampedOffset(vertical ? Point{contentOffset().x, o} : Point{o, contentOffset().y}), animated);
}

// Selection by touch. Unlike the table, a second tap does not deselect with multiple selection,
// and the delegate cannot keep an old item selected. Tapping a selected item again still reports
// didSelectItem.
bool CollectionView::userSelectItem(IndexPath ip) {
  if (!cellForItem(ip)) return false;
  if (collectionDelegate_ && !collectionDelegate_->shouldSelectItem(*this, ip)) return false;
  if (!multiple_)
    for (auto& old : std::vector<IndexPath>(selected_)) {
      if (old == ip) continue;
      deselectItem(old, false);
      if (collectionDelegate_) collectionDelegate_->didDeselectItem(*this, old);
    }
  if (std::find(selected_.begin(), selected_.end(), ip) == selected_.end()) selected_.push_back(ip);
  cellForItem(ip)->setSelected(true);
  if (collectionDelegate_) collectionDelegate_->didSelectItem(*this, ip);
  return true;
}

}  // namespace platform::ui
