/*
 * Draws and runs a set of touch widgets: labels, images, progress displays, buttons, switches,
 * sliders, segmented selectors and bar items. Touches reach Control, which tracks the highlight,
 * calls tapped() and then runs the registered targets whose event mask matches. Subclasses change
 * their own value first and then send kEventValueChanged, so a target reads the new value. Button
 * picks its text, image and colour from the combined state bits that Control reports. Toolbar
 * hands its items to layoutBarItems and keeps the resulting rectangles, which drawing and hit
 * testing both read, so layout has to run before either.
 */
#include "platform/ui/controls.h"

#include <algorithm>
#include <cmath>

#include "platform/ui/font.h"

namespace platform::ui {

std::string Label::accessibilityLabel() const {
  // A label set on the view itself wins; the displayed text is the fallback.
  auto own = View::accessibilityLabel();
  return own.empty() ? text_ : own;
}

Size Label::sizeThatFits(Size s) const {
  // A one-line label passes 0 instead of the offered width, so its size does not depend on the
  // space available.
  return textSize(text_, font_, lines_ == 1 ? 0 : s.width);
}

// Shrinking applies to one-line labels only. With size 20, a text width of 200, room for 150 and a
// minimum scale of 0.5, the first guess is 20 * 0.75 = 15; half-point steps then go down while the
// text is still too wide, but not below 10.
Font Label::displayedFont() const {
  if (!adjustsFont_ || lines_ != 1 || text_.empty()) return font_;
  double width = textWidth(text_, font_), room = bounds().size.width;
  if (width <= room || width <= 0) return font_;
  Font f = font_;
  f.size = font_.size * std::max(minimumScale_, room / width);
  // Glyph sizes do not scale in proportion: step down until the text fits.
  const double least = font_.size * minimumScale_;
  while (f.size - 0.5 >= std::max(least, 1.0) && textWidth(text_, f) > room) f.size -= 0.5;
  // At the lower limit the text may still be wider than the room.
  return f;
}

void Label::draw(Painter& p) const {
  Color c = enabled_ ? textColor_ : Color::gray();
  p.drawText(bounds(), text_, displayedFont(), c, align_, lines_, underlined_);
}

ImageView::ImageView(std::shared_ptr<const Image> image) : image_(std::move(image)) {
  setUserInteractionEnabled(false);
  // The frame starts at the image's own size, at the origin; without an image it is left alone.
  if (image_) setFrame({0, 0, double(image_->width), double(image_->height)});
}

Size ImageView::sizeThatFits(Size) const {
  return image_ ? Size{double(image_->width), double(image_->height)} : Size{};
}

Rect ImageView::imageRect() const {
  Rect b{0, 0, frame().size.width, frame().size.height};
  if (!image_ || image_->empty()) return b;
  double iw = image_->width, ih = image_->height;
  switch (mode_) {
    case ContentMode::ScaleToFill:
      return b;
    case ContentMode::Center:
      return {(b.size.width - iw) / 2, (b.size.height - ih) / 2, iw, ih};
    case ContentMode::ScaleAspectFit:
    case ContentMode::ScaleAspectFill: {
      double sx = b.size.width / iw, sy = b.size.height / ih;
      // The smaller ratio keeps the whole image visible, the larger one covers the whole view. A
      // 200x100 image in a 100x100 view has ratios 0.5 and 1: fit gives 100x50 at y 25, fill gives
      // 200x100 at x -50, overhanging both sides.
      double s = mode_ == ContentMode::ScaleAspectFit ? std::min(sx, sy) : std::max(sx, sy);
      return {(b.size.width - iw * s) / 2, (b.size.height - ih * s) / 2, iw * s, ih * s};
    }
  }
  return b;
}

void ImageView::draw(Painter& p) const {
  if (image_ && !image_->empty()) p.drawImage(imageRect(), *image_);
}

void ActivityIndicatorView::startAnimating() {
  animating_ = true;
  if (hidesWhenStopped_) setHidden(false);
}

void ActivityIndicatorView::stopAnimating() {
  animating_ = false;
  if (hidesWhenStopped_) setHidden(true);
}

void ActivityIndicatorView::setHidesWhenStopped(bool h) {
  hidesWhenStopped_ = h;
  // Turning the option on hides an idle indicator at once. Turning it off does not show a hidden
  // one again.
  if (h && !animating_) setHidden(true);
}

void ActivityIndicatorView::draw(Painter& p) const {
  Rect b = bounds();
  double d = std::min(b.size.width, b.size.height);
  // A corner radius of half the side turns the centred square into a ring.
  p.strokeRect({b.midX() - d / 2, b.midY() - d / 2, d, d}, color_, 2, d / 2);
}

void ProgressView::draw(Painter& p) const {
  Rect b = bounds();
  double radius = b.size.height / 2;
  p.fillRect(b, track_, radius);
  // Only the drawn fraction is clamped here; progress_ keeps its value.
  double f = std::clamp(double(progress_), 0.0, 1.0);
  if (f > 0) p.fillRect({b.origin.x, b.origin.y, b.size.width * f, b.size.height}, fill_, radius);
}

int Control::addTarget(Action action, unsigned events) {
  // The stored token and the returned one are the same number, since the counter moves on only in
  // the return. Removing a target does not give its number back, so an old token cannot remove a
  // newer target.
  targets_.push_back({nextToken_, events, std::move(action)});
  return nextToken_++;
}

void Control::removeTarget(int token) {
  std::erase_if(targets_, [token](const Target& t) { return t.token == token; });
}

// Targets run in the order they were added, and one registered for several of the sent events runs
// once per call. Because a copy is walked, a target removed by an earlier action still runs in
// this round, and one added meanwhile waits for the next.
void Control::sendActions(unsigned events) {
  auto copy = targets_;  // an action may remove targets
  for (auto& t : copy)
    if ((t.events & events) && t.action) t.action(*this);
}

bool Control::hasActions(unsigned events) const {
  return std::any_of(targets_.begin(), targets_.end(), [events](const Target& t) { return t.events & events; });
}

// The bits combine: a selected control under a finger reports both selected and highlighted.
unsigned Control::state() const {
  unsigned s = kStateNormal;
  if (highlighted_) s |= kStateHighlighted;
  if (!enabled_) s |= kStateDisabled;
  if (selected_) s |= kStateSelected;
  return s;
}

View* Control::hitTest(Point p) {
  // Only a hit on the control itself is dropped when disabled; a hit on one of its subviews is
  // still returned.
  View* hit = View::hitTest(p);
  // A disabled control swallows nothing: the touch goes nowhere.
  if (hit == this && !enabled_) return nullptr;
  return hit;
}

void Control::touchesBegan(const std::vector<Touch>&) {
  if (!enabled_) return;
  highlighted_ = true;
  sendActions(kEventTouchDown);
}

void Control::touchesEnded(const std::vector<Touch>& t) {
  if (!enabled_) return;
  highlighted_ = false;
  // Only the first touch counts, converted from window coordinates. An empty list is treated as a
  // release outside.
  bool inside = !t.empty() && bounds().contains(fromWindow(t.front().location));
  if (inside) {
    // tapped() runs before the touch-up targets, so a Switch has already flipped and sent its
    // value change by the time they are called.
    tapped();
    sendActions(kEventTouchUpInside);
  } else {
    sendActions(kEventTouchUpOutside);
  }
}

void Control::touchesCancelled(const std::vector<Touch>&) {
  highlighted_ = false;
  sendActions(kEventTouchCancel);
}

// For a selected and highlighted state with entries for highlighted and normal only, the exact key
// and the selected bit miss, and the highlighted entry is returned. The normal entry is used only
// when no set bit matches.
template <typename M>
auto Button::lookup(const M& m, unsigned state) -> typename M::mapped_type {
  // The exact state, then disabled, selected, highlighted, then normal.
  if (auto it = m.find(state); it != m.end()) return it->second;
  for (unsigned bit : {unsigned(kStateDisabled), unsigned(kStateSelected), unsigned(kStateHighlighted)})
    if (state & bit)
      if (auto it = m.find(bit); it != m.end()) return it->second;
  if (auto it = m.find(kStateNormal); it != m.end()) return it->second;
  // With no entry at all the result is value-initialised: an empty title or a null image.
  return {};
}

std::string Button::titleForState(unsigned state) const { return lookup(titles_, state); }

Color Button::titleColorForState(unsigned state) const {
  auto it = titleColors_.find(state);
  if (it != titleColors_.end()) return it->second;
  for (unsigned s : {state & kStateDisabled, state & kStateSelected, state & kStateHighlighted}) {
    // A bit absent from the state gives 0 here and must not be looked up as a key.
    if (!s) continue;
    if (auto f = titleColors_.find(s); f != titleColors_.end()) return f->second;
  }
  // This comes before the normal colour on purpose of order: a disabled button without its own
  // colour turns gray even if a normal colour was set. That is why lookup() is not used here.
  if (state & kStateDisabled) return Color::gray();
  if (auto n = titleColors_.find(kStateNormal); n != titleColors_.end()) return n->second;
  return type_ == ButtonType::System ? Color::tint() : Color::white();
}

std::shared_ptr<const Image> Button::imageForState(unsigned state) const { return lookup(images_, state); }

std::string Button::accessibilityLabel() const {
  auto own = View::accessibilityLabel();
  return own.empty() ? currentTitle() : own;
}

// Padding is 16 across and 12 down, plus a gap of 4 beside an image. A 60x20 title with a 24x24
// image gives 60 + 28 + 16 = 104 by 24 + 12 = 36.
Size Button::sizeThatFits(Size) const {
  Size t = textSize(currentTitle(), font_);
  auto img = currentImage();
  double w = t.width + (img ? img->width + 4 : 0) + 16;
  double h = std::max(t.height, img ? double(img->height) : 0.0) + 12;
  return {w, h};
}

void Button::draw(Painter& p) const {
  Rect b = bounds();
  auto img = currentImage();
  std::string title = currentTitle();
  if (img && title.empty()) {
    p.drawImage({b.midX() - img->width / 2.0, b.midY() - img->height / 2.0, double(img->width), double(img->height)},
                *img);
    return;
  }
  double x = b.minX();
  if (img) {
    p.drawImage({x + 4, b.midY() - img->height / 2.0, double(img->width), double(img->height)}, *img);
    // The 8 covers the gap of 4 before the image and 4 after it.
    x += img->width + 8;
  }
  // Drawn after the image and before the title, so the highlight lies over the first and under the
  // second.
  if (highlighted()) p.fillRect(b, Color::rgb(0, 0, 0, 30), cornerRadius());
  p.drawText({x, b.minY(), b.maxX() - x, b.size.height}, title, font_, currentTitleColor(),
             img ? TextAlignment::Left : TextAlignment::Center);
}

void Switch::tapped() {
  // Flips before sending, so targets see the new position.
  on_ = !on_;
  sendActions(kEventValueChanged);
}

void Switch::draw(Painter& p) const {
  Rect b{0, 0, 51, 31};
  p.fillRect(b, on_ ? onTint_ : Color::lightGray(), 15.5);
  // The 27-wide knob keeps a margin of 2 at either end: 22 + 27 = 49 of the 51-wide track.
  p.fillRect({on_ ? 22.0 : 2.0, 2, 27, 27}, Color::white(), 13.5);
}

void Slider::setMinimumValue(float v) {
  min_ = v;
  // Keeps min_ <= max_, which std::clamp in setValue requires. With a range of 0 to 1, a new
  // minimum of 5 moves the maximum to 5 as well, and the value follows to 5.
  if (max_ < min_) max_ = min_;
  setValue(value_);
}

void Slider::setMaximumValue(float v) {
  max_ = v;
  if (min_ > max_) min_ = max_;
  setValue(value_);
}

// Sends no action; value changes are reported by userSlide.
void Slider::setValue(float v, bool) { value_ = std::clamp(v, min_, max_); }

void Slider::userSlide(float to, int steps) {
  if (!enabled()) return;
  steps = std::max(1, steps);
  // The start is saved because value_ changes on each pass. Sliding from 0 to 1 in 4 steps sets
  // 0.25, 0.5, 0.75 and 1.
  float from = value_;
  sendActions(kEventTouchDown);
  for (int i = 1; i <= steps; ++i) {
    setValue(from + (to - from) * float(i) / float(steps));
    // A slider that is not continuous reports only the final step.
    if (continuous_ || i == steps) sendActions(kEventValueChanged);
  }
  sendActions(kEventTouchUpInside);
}

void Slider::draw(Painter& p) const {
  Rect b = bounds();
  // An empty range would divide by zero, so the thumb is put at the left end.
  double frac = max_ > min_ ? (value_ - min_) / (max_ - min_) : 0;
  // The inset of 14, half the thumb, keeps it inside the bounds: at width 128 its centre runs from
  // 14 to 114.
  double x = b.minX() + 14 + (b.size.width - 28) * frac;
  p.fillRect({b.minX() + 2, b.midY() - 1, b.size.width - 4, 2}, Color::lightGray());
  p.fillRect({b.minX() + 2, b.midY() - 1, x - b.minX() - 2, 2}, Color::tint());
  p.fillRect({x - 14, b.midY() - 14, 28, 28}, Color::white(), 14);
  p.strokeRect({x - 14, b.midY() - 14, 28, 28}, Color::lightGray(), 1, 14);
}

SegmentedControl::SegmentedControl(std::vector<std::string> titles) {
  for (auto& t : titles) segments_.push_back({t, nullptr, true});
  // An empty control still gets the width of one segment.
  setFrame({0, 0, 80.0 * double(std::max<size_t>(1, segments_.size())), 29});
}

void SegmentedControl::insertSegment(const std::string& title, size_t index) {
  index = std::min(index, segments_.size());
  segments_.insert(segments_.begin() + long(index), {title, nullptr, true});
  // Keeps the same segment selected after the shift: with 1 selected, an insert at 1 makes it 2.
  if (selected_ >= int(index)) ++selected_;
}

void SegmentedControl::removeAllSegments() {
  segments_.clear();
  selected_ = kNoSegment;
}

std::string SegmentedControl::titleForSegment(size_t i) const { return i < segments_.size() ? segments_[i].title : ""; }

void SegmentedControl::setTitle(const std::string& t, size_t i) {
  if (i < segments_.size()) segments_[i].title = t;
}

void SegmentedControl::setImage(std::shared_ptr<const Image> image, size_t i) {
  if (i < segments_.size()) segments_[i].image = std::move(image);
}

std::shared_ptr<const Image> SegmentedControl::imageForSegment(size_t i) const {
  return i < segments_.size() ? segments_[i].image : nullptr;
}

void SegmentedControl::setEnabledForSegment(bool e, size_t i) {
  if (i < segments_.size()) segments_[i].enabled = e;
}

bool SegmentedControl::isEnabledForSegment(size_t i) const { return i < segments_.size() && segments_[i].enabled; }

void SegmentedControl::setSelectedSegmentIndex(int i) {
  // An index out of range clears the selection. Disabled segments are accepted here and no action
  // is sent, unlike in userSelect.
  selected_ = (i >= 0 && size_t(i) < segments_.size()) ? i : kNoSegment;
}

bool SegmentedControl::userSelect(size_t i) {
  if (!enabled() || !isEnabledForSegment(i)) return false;
  selected_ = int(i);
  sendActions(kEventValueChanged);
  // Cleared only after the targets have run, so they can still read which segment was chosen.
  if (momentary_) selected_ = kNoSegment;
  return true;
}

void SegmentedControl::touchesEnded(const std::vector<Touch>& t) {
  setHighlighted(false);
  if (t.empty() || segments_.empty()) return;
  Point local = fromWindow(t.front().location);
  double w = bounds().size.width / double(segments_.size());
  // Excluding the right edge keeps the index below the segment count, and a zero width returns
  // before the division. At 240 wide with three segments, x = 170 gives 170 / 80, segment 2.
  if (local.x < 0 || local.x >= bounds().size.width) return;
  userSelect(size_t(local.x / w));
}

void SegmentedControl::draw(Painter& p) const {
  Rect b = bounds();
  if (segments_.empty()) return;
  double w = b.size.width / double(segments_.size());
  p.strokeRect(b, tint_, 1, 4);
  // On the selected fill: black on a light tint, else white.
  const bool lightTint = tint_.r * 299 + tint_.g * 587 + tint_.b * 114 > 153000;
  for (size_t i = 0; i < segments_.size(); ++i) {
    Rect s{b.minX() + w * double(i), b.minY(), w, b.size.height};
    bool sel = int(i) == selected_;
    if (sel) p.fillRect(s, tint_);
    if (i > 0) p.fillRect({s.minX(), s.minY(), 1, s.size.height}, tint_);
    // Disabled takes precedence over selected.
    Color c = !segments_[i].enabled ? Color::gray() : sel ? (lightTint ? Color::black() : Color::white()) : tint_;
    if (const auto& image = segments_[i].image; image && !image->empty()) {
      // The image serves as a stencil: its colours are replaced by the segment's colour and its
      // alpha is scaled by that colour's alpha. Working on a copy leaves the shared image
      // unchanged.
      Image shape(image->width, image->height);
      for (size_t k = 0; k + 3 < image->rgba.size(); k += 4) {
        shape.rgba[k] = c.r, shape.rgba[k + 1] = c.g, shape.rgba[k + 2] = c.b;
        shape.rgba[k + 3] = uint8_t(image->rgba[k + 3] * c.a / 255);
      }
      p.drawImage({s.midX() - image->width / 2.0, s.midY() - image->height / 2.0, double(image->width),
                   double(image->height)},
                  shape);
    } else {
      p.drawText(s, segments_[i].title, Font::system(13), c, TextAlignment::Center);
    }
  }
}

BarButtonItem::BarButtonItem(BarButtonSystemItem item, Action action)
    : title_(systemItemTitle(item)), system_(item), action_(std::move(action)) {
  if (item == BarButtonSystemItem::Done) style_ = BarButtonStyle::Done;
}

std::shared_ptr<BarButtonItem> BarButtonItem::flexibleSpace() {
  return std::make_shared<BarButtonItem>(BarButtonSystemItem::FlexibleSpace, Action{});
}

std::shared_ptr<BarButtonItem> BarButtonItem::fixedSpace(double width) {
  auto i = std::make_shared<BarButtonItem>(BarButtonSystemItem::FixedSpace, Action{});
  i->setWidth(width);
  return i;
}

bool BarButtonItem::tap() {
  if (!enabled_ || isSpace()) return false;
  // A missing action still counts as a handled tap; false means the item is disabled or a space.
  if (action_) action_(*this);
  return true;
}

std::string systemItemTitle(BarButtonSystemItem item) {
  switch (item) {
    case BarButtonSystemItem::Done: return "Done";
    case BarButtonSystemItem::Cancel: return "Cancel";
    case BarButtonSystemItem::Edit: return "Edit";
    case BarButtonSystemItem::Save: return "Save";
    case BarButtonSystemItem::Add: return "+";
    case BarButtonSystemItem::Refresh: return "\u21bb";
    case BarButtonSystemItem::Action: return "\u2191";
    case BarButtonSystemItem::Search: return "Search";
    case BarButtonSystemItem::Trash: return "Delete";
    default: return "";
  }
}

// Measures first, then places from left to right. From 8 to 312, items of 50 and 54 around one
// flexible space leave 304 - 104 = 200 for it, so the slots start at 8, 58 and 258.
std::vector<Rect> layoutBarItems(const std::vector<std::shared_ptr<BarButtonItem>>& items, double x0, double x1,
                                 double height) {
  std::vector<double> widths;
  double fixed = 0;
  int flexible = 0;
  for (auto& it : items) {
    double w = 0;
    if (it->systemItem() == BarButtonSystemItem::FlexibleSpace) {
      ++flexible;
    } else if (it->width() > 0) {
      // An explicit width takes precedence over the custom view, the image and the title.
      w = it->width();
    } else if (it->customView()) {
      w = it->customView()->frame().size.width;
    } else if (it->image() && it->title().empty()) {
      w = it->image()->width + 16;
    } else {
      // Uses the same font as drawBarItem, so the slot matches the drawn title; change them
      // together.
      w = textWidth(it->title(), Font{17, it->style() == BarButtonStyle::Done}) + 20;
    }
    // Flexible spaces add a 0 too, which keeps widths in step with items.
    widths.push_back(w);
    fixed += w;
  }
  // When the items are too wide, flexible spaces shrink to 0 and the row runs on past x1.
  double flex = flexible ? std::max(0.0, (x1 - x0 - fixed) / flexible) : 0;
  std::vector<Rect> out;
  double x = x0;
  for (size_t i = 0; i < items.size(); ++i) {
    double w = items[i]->systemItem() == BarButtonSystemItem::FlexibleSpace ? flex : widths[i];
    out.push_back({x, 0, w, height});
    x += w;
  }
  return out;
}

void drawBarItem(Painter& p, const BarButtonItem& item, const Rect& r) {
  // A custom view is a subview of the toolbar and is not painted here.
  if (item.isSpace() || item.customView()) return;
  if (item.image() && item.title().empty()) {
    auto& img = *item.image();
    p.drawImage({r.midX() - img.width / 2.0, r.midY() - img.height / 2.0, double(img.width), double(img.height)}, img);
    return;
  }
  Color c = item.enabled() ? Color::tint() : Color::gray();
  p.drawText(r, item.title(), Font{17, item.style() == BarButtonStyle::Done}, c, TextAlignment::Center);
}

void Toolbar::setItems(std::vector<std::shared_ptr<BarButtonItem>> items) {
  // Old views are detached before new ones are added, so a view present in both lists ends up
  // attached.
  for (auto& it : items_)
    if (it->customView()) it->customView()->removeFromSuperview();
  items_ = std::move(items);
  for (auto& it : items_)
    if (it->customView()) addSubview(it->customView());
  setNeedsLayout();
  // Layout runs at once so that frames_ matches the new items before a touch or a draw uses it.
  layoutSubviews();
}

void Toolbar::layoutSubviews() {
  frames_ = layoutBarItems(items_, 8, bounds().size.width - 8, bounds().size.height);
  for (size_t i = 0; i < items_.size(); ++i) {
    items_[i]->setFrameInWindow(convertRect(frames_[i], nullptr));
    if (auto cv = items_[i]->customView()) {
      Size s = cv->frame().size;
      // A custom view keeps its own size, centred vertically at the left of its slot.
      cv->setFrame({frames_[i].minX(), frames_[i].midY() - s.height / 2, s.width, s.height});
    }
  }
}

BarButtonItem* Toolbar::itemAt(Point p) const {
  // Both lengths are checked because frames_ is refreshed only by layout.
  for (size_t i = 0; i < items_.size() && i < frames_.size(); ++i)
    if (frames_[i].contains(p) && !items_[i]->isSpace()) return items_[i].get();
  return nullptr;
}

void Toolbar::touchesEnded(const std::vector<Touch>& t) {
  if (t.empty()) return;
  if (auto* item = itemAt(fromWindow(t.front().location))) item->tap();
}

void Toolbar::draw(Painter& p) const {
  Rect b = bounds();
  p.fillRect(b, barTint_.value_or(Color::rgb(247, 247, 247)));
  if (hairline_) p.fillRect({0, 0, b.size.width, 1}, Color::rgb(178, 178, 178));
  for (size_t i = 0; i < items_.size() && i < frames_.size(); ++i) drawBarItem(p, *items_[i], frames_[i]);
}

}  // namespace platform::ui
