#pragma once
// Labels, image views, activity indicators and the controls with
// target–action: buttons, switches, sliders, segmented controls; toolbars
// and their bar button items.

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/ui/view.h"

namespace platform::ui {

// Labels and image views take no touches unless told to.
class Label : public View {
 public:
  Label() { setUserInteractionEnabled(false); }
  explicit Label(const Rect& frame) : View(frame) { setUserInteractionEnabled(false); }
  const std::string& text() const { return text_; }
  void setText(std::string t) { text_ = std::move(t); }
  Font font() const { return font_; }
  void setFont(Font f) { font_ = f; }
  Color textColor() const { return textColor_; }
  void setTextColor(Color c) { textColor_ = c; }
  TextAlignment textAlignment() const { return align_; }
  void setTextAlignment(TextAlignment a) { align_ = a; }
  int numberOfLines() const { return lines_; }  // 0: as many as needed
  void setNumberOfLines(int n) { lines_ = n; }
  bool enabled() const { return enabled_; }
  void setEnabled(bool e) { enabled_ = e; }
  // One-line text wider than the bounds is drawn smaller, down to the
  // minimum scale of the font's size.
  bool adjustsFontSizeToFitWidth() const { return adjustsFont_; }
  void setAdjustsFontSizeToFitWidth(bool a) { adjustsFont_ = a; }
  double minimumScaleFactor() const { return minimumScale_; }
  void setMinimumScaleFactor(double s) { minimumScale_ = s; }
  // A single line under each line of text, in the text's colour (links).
  bool underlined() const { return underlined_; }
  void setUnderlined(bool u) { underlined_ = u; }
  // The font the text is drawn with now.
  Font displayedFont() const;
  std::string accessibilityLabel() const override;
  Size sizeThatFits(Size s) const override;
  void draw(Painter& p) const override;

 private:
  std::string text_;
  Font font_ = Font::system(17);
  Color textColor_ = Color::black();
  TextAlignment align_ = TextAlignment::Left;
  int lines_ = 1;
  bool enabled_ = true;
  bool adjustsFont_ = false;
  bool underlined_ = false;
  double minimumScale_ = 0;
};

enum class ContentMode { ScaleToFill, ScaleAspectFit, ScaleAspectFill, Center };

class ImageView : public View {
 public:
  ImageView() { setUserInteractionEnabled(false); }
  explicit ImageView(std::shared_ptr<const Image> image);
  std::shared_ptr<const Image> image() const { return image_; }
  void setImage(std::shared_ptr<const Image> i) { image_ = std::move(i); }
  ContentMode contentMode() const { return mode_; }
  void setContentMode(ContentMode m) { mode_ = m; }
  Size sizeThatFits(Size s) const override;
  void draw(Painter& p) const override;
  // Where the image lands inside bounds under the content mode.
  Rect imageRect() const;

 private:
  std::shared_ptr<const Image> image_;
  ContentMode mode_ = ContentMode::ScaleToFill;
};

class ActivityIndicatorView : public View {
 public:
  using View::View;
  void startAnimating();
  void stopAnimating();
  bool isAnimating() const { return animating_; }
  bool hidesWhenStopped() const { return hidesWhenStopped_; }
  void setHidesWhenStopped(bool h);
  Color color() const { return color_; }
  void setColor(Color c) { color_ = c; }
  void draw(Painter& p) const override;

 private:
  bool animating_ = false;
  bool hidesWhenStopped_ = true;
  Color color_ = Color::gray();
};

// A bar filled to its progress (0 to 1; more shows full).
class ProgressView : public View {
 public:
  ProgressView() { setUserInteractionEnabled(false); }
  explicit ProgressView(const Rect& frame) : View(frame) { setUserInteractionEnabled(false); }
  float progress() const { return progress_; }
  void setProgress(float p) { progress_ = p; }
  void draw(Painter& p) const override;

 private:
  float progress_ = 0;
  Color track_ = Color::lightGray();
  Color fill_ = Color::tint();
};

enum ControlEvent : unsigned {
  kEventTouchDown = 1u << 0,
  kEventTouchUpInside = 1u << 6,
  kEventTouchUpOutside = 1u << 7,
  kEventTouchCancel = 1u << 8,
  kEventValueChanged = 1u << 12,
  kEventEditingDidBegin = 1u << 16,
  kEventEditingChanged = 1u << 17,
  kEventEditingDidEnd = 1u << 18,
  kEventEditingDidEndOnExit = 1u << 19,
};

enum ControlState : unsigned { kStateNormal = 0, kStateHighlighted = 1, kStateDisabled = 2, kStateSelected = 4 };

class Control : public View {
 public:
  using Action = std::function<void(Control& sender)>;
  using View::View;
  // Actions run in the order they were added; the token removes one.
  int addTarget(Action action, unsigned events);
  void removeTarget(int token);
  void removeAllTargets() { targets_.clear(); }
  void sendActions(unsigned events);
  bool hasActions(unsigned events) const;

  bool enabled() const { return enabled_; }
  void setEnabled(bool e) { enabled_ = e; }
  bool selected() const { return selected_; }
  virtual void setSelected(bool s) { selected_ = s; }
  bool highlighted() const { return highlighted_; }
  void setHighlighted(bool h) { highlighted_ = h; }
  unsigned state() const;

  View* hitTest(Point p) override;
  void touchesBegan(const std::vector<Touch>& t) override;
  void touchesEnded(const std::vector<Touch>& t) override;
  void touchesCancelled(const std::vector<Touch>& t) override;

 protected:
  // What a completed tap does besides the touch-up action (a switch flips).
  virtual void tapped() {}

 private:
  struct Target {
    int token;
    unsigned events;
    Action action;
  };
  std::vector<Target> targets_;
  int nextToken_ = 1;
  bool enabled_ = true;
  bool selected_ = false;
  bool highlighted_ = false;
};

enum class ButtonType { Custom, System, DetailDisclosure, ContactAdd };

class Button : public Control {
 public:
  explicit Button(ButtonType type = ButtonType::System) : type_(type) {}
  ButtonType buttonType() const { return type_; }
  // Per-state values fall back to the normal state's.
  void setTitle(const std::string& title, unsigned state = kStateNormal) { titles_[state] = title; }
  std::string titleForState(unsigned state) const;
  void setTitleColor(Color c, unsigned state = kStateNormal) { titleColors_[state] = c; }
  Color titleColorForState(unsigned state) const;
  void setImage(std::shared_ptr<const Image> img, unsigned state = kStateNormal) { images_[state] = std::move(img); }
  std::shared_ptr<const Image> imageForState(unsigned state) const;
  std::string currentTitle() const { return titleForState(state()); }
  Color currentTitleColor() const { return titleColorForState(state()); }
  std::shared_ptr<const Image> currentImage() const { return imageForState(state()); }
  Font font() const { return font_; }
  void setFont(Font f) { font_ = f; }
  std::string accessibilityLabel() const override;
  Size sizeThatFits(Size s) const override;
  void draw(Painter& p) const override;

 private:
  template <typename M>
  static auto lookup(const M& m, unsigned state) -> typename M::mapped_type;
  ButtonType type_;
  std::map<unsigned, std::string> titles_;
  std::map<unsigned, Color> titleColors_;
  std::map<unsigned, std::shared_ptr<const Image>> images_;
  Font font_ = Font::system(17);
};

class Switch : public Control {
 public:
  Switch() { setFrame({0, 0, 51, 31}); }
  bool isOn() const { return on_; }
  // Programmatic changes send no action.
  void setOn(bool on, bool animated = false) { on_ = on; }
  Color onTintColor() const { return onTint_; }
  void setOnTintColor(Color c) { onTint_ = c; }
  void draw(Painter& p) const override;

 protected:
  void tapped() override;

 private:
  bool on_ = false;
  Color onTint_ = Color::green();
};

class Slider : public Control {
 public:
  float value() const { return value_; }
  void setValue(float v, bool animated = false);
  float minimumValue() const { return min_; }
  float maximumValue() const { return max_; }
  void setMinimumValue(float v);
  void setMaximumValue(float v);
  bool continuous() const { return continuous_; }
  void setContinuous(bool c) { continuous_ = c; }
  // A user's drag to the value: every intermediate step sends an action when
  // continuous, otherwise only the last.
  void userSlide(float to, int steps = 4);
  void draw(Painter& p) const override;

 private:
  float value_ = 0, min_ = 0, max_ = 1;
  bool continuous_ = true;
};

class SegmentedControl : public Control {
 public:
  static constexpr int kNoSegment = -1;
  SegmentedControl() = default;
  explicit SegmentedControl(std::vector<std::string> titles);
  size_t numberOfSegments() const { return segments_.size(); }
  void insertSegment(const std::string& title, size_t index);
  void removeAllSegments();
  std::string titleForSegment(size_t i) const;
  void setTitle(const std::string& t, size_t i);
  // An image segment shows the image in the segment's colour (its alpha is
  // the shape) instead of its title.
  void setImage(std::shared_ptr<const Image> image, size_t i);
  std::shared_ptr<const Image> imageForSegment(size_t i) const;
  // The frame, the selected segment's fill and the other segments' content.
  Color tintColor() const { return tint_; }
  void setTintColor(Color c) { tint_ = c; }
  void setEnabledForSegment(bool e, size_t i);
  bool isEnabledForSegment(size_t i) const;
  int selectedSegmentIndex() const { return selected_; }
  void setSelectedSegmentIndex(int i);
  bool momentary() const { return momentary_; }
  void setMomentary(bool m) { momentary_ = m; }
  // A user's tap on a segment: refused for disabled segments.
  bool userSelect(size_t i);
  void touchesEnded(const std::vector<Touch>& t) override;
  void draw(Painter& p) const override;

 private:
  struct Segment {
    std::string title;
    std::shared_ptr<const Image> image;
    bool enabled = true;
  };
  std::vector<Segment> segments_;
  Color tint_ = Color::tint();
  int selected_ = kNoSegment;
  bool momentary_ = false;
};

enum class BarButtonSystemItem { None, Done, Cancel, Edit, Save, Add, FlexibleSpace, FixedSpace, Refresh, Action, Trash, Search };
enum class BarButtonStyle { Plain, Bordered, Done };

// Not a view: a bar shows its items.
class BarButtonItem {
 public:
  using Action = std::function<void(BarButtonItem&)>;
  BarButtonItem() = default;
  BarButtonItem(std::string title, BarButtonStyle style, Action action)
      : title_(std::move(title)), style_(style), action_(std::move(action)) {}
  BarButtonItem(BarButtonSystemItem item, Action action);
  static std::shared_ptr<BarButtonItem> flexibleSpace();
  static std::shared_ptr<BarButtonItem> fixedSpace(double width);

  const std::string& title() const { return title_; }
  void setTitle(std::string t) { title_ = std::move(t); }
  BarButtonStyle style() const { return style_; }
  void setStyle(BarButtonStyle s) { style_ = s; }
  BarButtonSystemItem systemItem() const { return system_; }
  std::shared_ptr<const Image> image() const { return image_; }
  void setImage(std::shared_ptr<const Image> i) { image_ = std::move(i); }
  int tag() const { return tag_; }
  void setTag(int t) { tag_ = t; }
  bool enabled() const { return enabled_; }
  void setEnabled(bool e) { enabled_ = e; }
  double width() const { return width_; }
  void setWidth(double w) { width_ = w; }
  std::shared_ptr<View> customView() const { return customView_; }
  void setCustomView(std::shared_ptr<View> v) { customView_ = std::move(v); }
  void setAction(Action a) { action_ = std::move(a); }
  bool isSpace() const { return system_ == BarButtonSystemItem::FlexibleSpace || system_ == BarButtonSystemItem::FixedSpace; }
  // A user's tap; false for a disabled item or a space.
  bool tap();
  // Where the bar that shows the item put it (window coordinates).
  Rect frameInWindow() const { return windowFrame_; }
  void setFrameInWindow(Rect r) { windowFrame_ = r; }

 private:
  std::string title_;
  BarButtonStyle style_ = BarButtonStyle::Plain;
  BarButtonSystemItem system_ = BarButtonSystemItem::None;
  Action action_;
  std::shared_ptr<const Image> image_;
  int tag_ = 0;
  bool enabled_ = true;
  double width_ = 0;
  std::shared_ptr<View> customView_;
  Rect windowFrame_;
};

// The title a system item shows.
std::string systemItemTitle(BarButtonSystemItem item);

class Toolbar : public View {
 public:
  using View::View;
  const std::vector<std::shared_ptr<BarButtonItem>>& items() const { return items_; }
  void setItems(std::vector<std::shared_ptr<BarButtonItem>> items);
  std::optional<Color> barTintColor() const { return barTint_; }
  void setBarTintColor(std::optional<Color> c) { barTint_ = c; }
  // The grey line along the top edge; a bar laid inside another bar has none.
  bool drawsHairline() const { return hairline_; }
  void setDrawsHairline(bool d) { hairline_ = d; }
  // Lays the items out left to right; flexible spaces share what is left.
  void layoutSubviews() override;
  // The item at a point (own coordinates), if any.
  BarButtonItem* itemAt(Point p) const;
  void touchesEnded(const std::vector<Touch>& t) override;
  void draw(Painter& p) const override;
  Rect itemFrame(size_t i) const { return i < frames_.size() ? frames_[i] : Rect{}; }

 private:
  std::vector<std::shared_ptr<BarButtonItem>> items_;
  std::vector<Rect> frames_;
  std::optional<Color> barTint_;
  bool hairline_ = true;
};

// Lays items into a bar of the given bounds; shared by toolbars and the
// navigation bar.
std::vector<Rect> layoutBarItems(const std::vector<std::shared_ptr<BarButtonItem>>& items, double x0, double x1,
                                 double height);
void drawBarItem(Painter& p, const BarButtonItem& item, const Rect& r);

}  // namespace platform::ui
