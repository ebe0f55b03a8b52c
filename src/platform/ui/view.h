#pragma once
// The view tree: frames, visibility, subviews, hit testing, the layout pass,
// touches, first responder and key commands. Views are shared objects; a
// superview owns its subviews and each view points back at its superview.

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/image.h"
#include "platform/ui/geometry.h"

namespace platform::ui {

class Window;
class ViewController;
class GestureRecognizer;

// What a view draws with; coordinates are the view's own (bounds origin
// already applied by the renderer).
class Painter {
 public:
  virtual ~Painter() = default;
  virtual void fillRect(const Rect& r, Color c, double cornerRadius = 0) = 0;
  virtual void strokeRect(const Rect& r, Color c, double width, double cornerRadius = 0) = 0;
  // underline: a line under each line of text, in its colour (links).
  virtual void drawText(const Rect& r, const std::string& text, const Font& font, Color c, TextAlignment align,
                        int numberOfLines = 1, bool underline = false) = 0;
  virtual void drawImage(const Rect& r, const Image& image) = 0;
};

enum class TouchPhase { Began, Moved, Stationary, Ended, Cancelled };

struct Touch {
  int id = 0;
  Point location;  // in window coordinates
  TouchPhase phase = TouchPhase::Began;
  int tapCount = 1;
  uint64_t timestampMs = 0;
  class View* view = nullptr;  // the hit view, set when the touch begins
};

// Modifier bits of a hardware key press (Caps Lock while it is on).
enum KeyModifier : unsigned {
  kModifierShift = 1,
  kModifierControl = 2,
  kModifierAlternate = 4,
  kModifierCommand = 8,
  kModifierCapsLock = 16
};

struct KeyCommand {
  std::string input;  // a character or a named key such as "UpArrow", "Escape"
  unsigned modifierFlags = 0;
  std::string discoverabilityTitle;
  std::function<void(const KeyCommand&)> action;
};

class View : public std::enable_shared_from_this<View> {
 public:
  View() = default;
  explicit View(const Rect& frame);
  virtual ~View();
  View(const View&) = delete;
  View& operator=(const View&) = delete;

  // Geometry. The frame is in the superview's bounds; the bounds origin is
  // the scroll offset of what the view shows.
  Rect frame() const { return frame_; }
  void setFrame(const Rect& r);
  Rect bounds() const { return {boundsOrigin_, quarterTurns_ % 2 ? Size{frame_.size.height, frame_.size.width} : frame_.size}; }
  void setBounds(const Rect& r);
  // A rotation about the centre, in quarter turns only (other angles round
  // to the nearest): the frame becomes the turned bounds' box and the
  // snapshot draws the content turned (clockwise for a positive angle, as
  // on the device). Hit testing and point conversion ignore it, so turned
  // views are for display (vertical titles).
  void setRotation(double radians);
  int quarterTurns() const { return quarterTurns_; }
  Point center() const { return frame_.center(); }
  void setCenter(Point c);
  // The frame and alpha as shown right now, while an animation runs.
  Rect presentationFrame() const;
  double presentationAlpha() const;

  bool hidden() const { return hidden_; }
  void setHidden(bool h) { hidden_ = h; }
  double alpha() const { return alpha_; }
  void setAlpha(double a);
  std::optional<Color> backgroundColor() const { return background_; }
  void setBackgroundColor(std::optional<Color> c);
  int tag() const { return tag_; }
  void setTag(int t) { tag_ = t; }
  bool userInteractionEnabled() const { return interaction_; }
  void setUserInteractionEnabled(bool e) { interaction_ = e; }
  bool clipsToBounds() const { return clips_; }
  void setClipsToBounds(bool c) { clips_ = c; }
  double borderWidth() const { return borderWidth_; }
  void setBorderWidth(double w) { borderWidth_ = w; }
  Color borderColor() const { return borderColor_; }
  void setBorderColor(Color c) { borderColor_ = c; }
  double cornerRadius() const { return cornerRadius_; }
  void setCornerRadius(double r) { cornerRadius_ = r; }
  // The layer's shadow, drawn under the view when its opacity is above 0: the
  // view's shape (the alpha of what it draws, subviews included) blurred by
  // the radius, in the colour, moved by the offset. As a layer's: opacity 0,
  // offset (0, -3), radius 3, black.
  double shadowOpacity() const { return shadowOpacity_; }
  void setShadowOpacity(double o) { shadowOpacity_ = std::clamp(o, 0.0, 1.0); }
  Size shadowOffset() const { return shadowOffset_; }
  void setShadowOffset(Size o) { shadowOffset_ = o; }
  double shadowRadius() const { return shadowRadius_; }
  void setShadowRadius(double r) { shadowRadius_ = std::max(0.0, r); }
  Color shadowColor() const { return shadowColor_; }
  void setShadowColor(Color c) { shadowColor_ = c; }
  // A mask of rectangles in the view's bounds: the view and its subviews are
  // drawn and touched only inside their union. None by default; an empty
  // list shows nothing and takes no touch.
  const std::optional<std::vector<Rect>>& mask() const { return mask_; }
  void setMask(std::optional<std::vector<Rect>> rects) { mask_ = std::move(rects); }
  bool maskContains(Point p) const;

  const std::string& accessibilityIdentifier() const { return accessibilityId_; }
  void setAccessibilityIdentifier(std::string id) { accessibilityId_ = std::move(id); }
  // An explicit accessibility label, else what the view shows as text.
  virtual std::string accessibilityLabel() const { return accessibilityLabel_; }
  void setAccessibilityLabel(std::string l) { accessibilityLabel_ = std::move(l); }

  // Tree.
  void addSubview(std::shared_ptr<View> v);
  void insertSubview(std::shared_ptr<View> v, size_t index);
  void removeFromSuperview();
  void bringSubviewToFront(View* v);
  void sendSubviewToBack(View* v);
  const std::vector<std::shared_ptr<View>>& subviews() const { return subviews_; }
  View* superview() const { return superview_; }
  Window* window() const;
  bool isDescendantOf(const View* v) const;
  // Depth first, the view itself first; null when no view has the tag.
  View* viewWithTag(int tag);
  // Visible in its window: it and every ancestor shown with non-zero alpha.
  bool isVisible() const;

  // The deepest visible, interactive view under p (in this view's bounds).
  virtual View* hitTest(Point p);
  virtual bool pointInside(Point p) const { return bounds().contains(p); }
  Point convertPoint(Point p, const View* to) const;
  Rect convertRect(const Rect& r, const View* to) const;
  // A window point in this view's bounds.
  Point fromWindow(Point p) const;

  // Layout: layoutSubviews runs in the layout pass of a view marked as
  // needing it (and after its size changed). The pass goes only down the
  // branches that hold such a view.
  void setNeedsLayout() { noteNeedsLayout(); }
  bool needsLayout() const { return needsLayout_; }
  void layoutIfNeeded();
  virtual void layoutSubviews() {}
  virtual Size sizeThatFits(Size s) const { return frame_.size; }
  void sizeToFit();

  // Gesture recognisers see touches before the view does.
  void addGestureRecognizer(std::shared_ptr<GestureRecognizer> g);
  void removeGestureRecognizer(GestureRecognizer* g);
  const std::vector<std::shared_ptr<GestureRecognizer>>& gestureRecognizers() const { return gestures_; }

  // Touch handling of the view itself (controls, cells). A view that does
  // not handle touches passes them up to its superview.
  virtual void touchesBegan(const std::vector<Touch>& t) { if (superview_) superview_->touchesBegan(t); }
  virtual void touchesMoved(const std::vector<Touch>& t) { if (superview_) superview_->touchesMoved(t); }
  virtual void touchesEnded(const std::vector<Touch>& t) { if (superview_) superview_->touchesEnded(t); }
  virtual void touchesCancelled(const std::vector<Touch>& t) { if (superview_) superview_->touchesCancelled(t); }

  // First responder (text input) and the hardware key commands it offers.
  virtual bool canBecomeFirstResponder() const { return false; }
  virtual bool becomeFirstResponder();
  virtual bool resignFirstResponder();
  bool isFirstResponder() const;
  // Ends editing in this view and its subviews.
  bool endEditing(bool force);
  std::vector<KeyCommand>& keyCommands() { return keyCommands_; }

  // The controller whose root view this is, if any.
  ViewController* viewController() const { return controller_; }

  // Painting of the view's own content, after the background and before
  // the subviews.
  virtual void draw(Painter& p) const {}

 protected:
  virtual void didMoveToWindow() {}
  virtual void didMoveToSuperview() {}
  void notifyMovedToWindow();

 private:
  friend class ViewController;
  friend class Window;
  Rect frame_;
  Point boundsOrigin_;
  bool hidden_ = false;
  double alpha_ = 1;
  std::optional<Color> background_;
  int tag_ = 0;
  int quarterTurns_ = 0;
  bool interaction_ = true;
  bool clips_ = false;
  double borderWidth_ = 0;
  Color borderColor_ = Color::black();
  double cornerRadius_ = 0;
  double shadowOpacity_ = 0;
  Size shadowOffset_{0, -3};
  double shadowRadius_ = 3;
  Color shadowColor_ = Color::black();
  std::optional<std::vector<Rect>> mask_;
  std::string accessibilityId_;
  std::string accessibilityLabel_;
  std::vector<std::shared_ptr<View>> subviews_;
  View* superview_ = nullptr;
  Window* windowRoot_ = nullptr;  // set on the window's own container views
  ViewController* controller_ = nullptr;
  bool needsLayout_ = true;
  // This view or one below it needs layout; set on every view above one
  // that does.
  bool branchNeedsLayout_ = true;
  void noteNeedsLayout();
  void noteBranchNeedsLayout();
  std::vector<std::shared_ptr<GestureRecognizer>> gestures_;
  std::vector<KeyCommand> keyCommands_;
};

}  // namespace platform::ui
