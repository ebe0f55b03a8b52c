/*
 * Lays out and runs the message box as a set of small steps on the main loop. Showing a message
 * stores its texts and buttons, adds the view to the parent once and calls setupView, which works
 * out the geometry afresh from the current state. The countdown, the slide and the button presses
 * change that state and call setupView again. Each loop has its own stop sign: an instance number
 * for the countdown, a flag each for the spinner and the slide. The parent is held weakly, so it
 * is looked up at each use and may be gone.
 */
#include "sdk/screen/popup_alert.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "platform/device_environment.h"
#include "platform/localized_strings.h"
#include "platform/main_loop.h"
#include "sdk/screen/screen_images.h"

namespace ui = platform::ui;

namespace {

constexpr const char* kTable = "ZoxSdk_Localizable";
// Each countdown step waits 990 ms but counts as one second.
constexpr uint64_t kCountdownMs = 990;
constexpr uint64_t kSpinnerMs = 180;
constexpr uint64_t kHideMs = 25;
constexpr uint64_t kButtonMs = 50;
constexpr float kInitialHideSpeed = 0.00001f;

// Shared by every alert, as the slide's acceleration is.
float gHideSpeed = kInitialHideSpeed;

std::string localized(const char* key) { return platform::localizedString(key, kTable); }

int orientationNumber() { return int(platform::DeviceEnvironment::current().deviceOrientation()); }

}  // namespace

void PopupAlert::resetHideSpeedForTesting() { gHideSpeed = kInitialHideSpeed; }

std::shared_ptr<PopupAlert> PopupAlert::initWithParentView(const std::shared_ptr<ui::ViewController>& parent) {
  auto a = std::make_shared<PopupAlert>();
  a->init(parent);
  return a;
}

// Needs a shared_ptr to own the alert already, since weakSelf calls shared_from_this. The maximise
// button is made once here and used again at every minimising, while the other buttons are made
// anew by setupView.
void PopupAlert::init(const std::shared_ptr<ui::ViewController>& parent) {
  myParent_ = parent;
  spinner_ = std::make_shared<ui::ImageView>(ZoxSdkScreenImageNamed("ZoxSdk_spinner.png"));
  addSubview(spinner_);
  spinnerIsAnimating_ = spinnerShouldAnimate_ = hiding_ = viewMinimized_ = inParentView_ = false;
  yOffset_ = 0;
  spinnerRotation_ = 0;
  viewWasMinimized_ = true;
  refreshButtons_ = true;
  maximizeButton_ = std::make_shared<ui::Button>(ui::ButtonType::Custom);
  maximizeButton_->setImage(ZoxSdkScreenImageNamed("ZoxSdk_maximize.png"));
  maximizeButton_->setTag(kPopupTagMaximize);
  maximizeButton_->setBorderColor(ui::Color::white());
  maximizeButton_->setBorderWidth(0.5);
  maximizeButton_->setAccessibilityLabel("Maximize");
  std::weak_ptr<PopupAlert> weak = weakSelf();
  maximizeButton_->addTarget(
      [weak](ui::Control& c) {
        if (auto self = weak.lock()) self->buttonClicked(static_cast<ui::Button&>(c));
      },
      ui::kEventTouchUpInside);
  myLabel_ = std::make_shared<ui::Label>();
  myLabel_->setFont(ui::Font::system(17));
  myLabel_->setTextAlignment(ui::TextAlignment::Center);
  myLabel_->setTextColor(ui::Color::white());
  addSubview(myLabel_);
  setBackgroundColor(ui::Color::black());
  setBorderColor(ui::Color::white());
  setBorderWidth(1.5);
  setAlpha(0.75);
  setClipsToBounds(true);
  orientationObserver_ = platform::NotificationCenter::defaultCenter().addObserver(
      platform::kDeviceOrientationDidChangeNotification, [weak](const platform::Notification&) {
        if (auto self = weak.lock()) self->setupView();
      });
}

PopupAlert::~PopupAlert() {
  if (orientationObserver_) platform::NotificationCenter::defaultCenter().removeObserver(orientationObserver_);
}

// Null when the parent is gone or does not adopt the delegate class, so callers test the result.
PopupAlertDelegate* PopupAlert::parentDelegate() const {
  return dynamic_cast<PopupAlertDelegate*>(myParent_.lock().get());
}

// The pointer is borrowed: nothing here keeps the parent alive after the return, so use it at once
// and do not store it.
ui::View* PopupAlert::parentView() const {
  auto p = myParent_.lock();
  return p ? &p->view() : nullptr;
}

// ------------------------------------------------------------ showing

void PopupAlert::showPopupWithWithText(const std::string& longText, const std::string& shortText,
                                       const ButtonDictionary& buttons, bool withSpinner) {
  reconnectSecondsLeft_ = 0;
  ++timerLoopInstance_;  // a running countdown stops at its next step
  longMessage_ = longText;
  shortMessage_ = shortText;
  buttonNameDictionary_ = buttons;
  showingTimerInNormalView_ = false;
  hiding_ = false;
  refreshButtons_ = true;
  // Comes before setupView, which reads the spinner's hidden state to decide how far the text
  // moves aside.
  animateSpinner(withSpinner);
  viewMinimized_ = false;
  if (!inParentView_)
    if (ui::View* p = parentView()) {
      p->addSubview(shared_from_this());
      inParentView_ = true;
    }
  setupView();
  // A notice without buttons shows and slides away by itself.
  if (buttonNameDictionary_.empty()) hideView();
}

void PopupAlert::showReconnectingWithTimeLeft(uint16_t seconds) {
  ButtonDictionary buttons{{localized("Minimize"), kPopupTagMinimize}, {localized("Disconnect"), kPopupTagDisconnect}};
  showPopupWithWithText("", "", buttons, true);
  // Set after showPopupWithWithText, which clears the seconds and the timer flag. The counter is a
  // signed 16-bit number, so 40000 seconds become 32767.
  reconnectSecondsLeft_ = int16_t(std::min<uint16_t>(seconds, INT16_MAX));
  showingTimerInNormalView_ = true;
  ++timerLoopInstance_;
  timerCountdownLoop(timerLoopInstance_);
}

// A step with an old instance number returns without arming another timer, which is how a newer
// message ends this countdown. The first step runs at once and takes off a second: 90 shows as
// 1:29. Started with 1 it shows 0:00 for one step and then times out; started with 0 it times out
// straight away.
void PopupAlert::timerCountdownLoop(uint16_t instance) {
  if (instance != timerLoopInstance_) return;
  if (reconnectSecondsLeft_ <= 0) {
    reconnectSecondsLeft_ = 0;
    animateSpinner(false);
    longMessage_ = localized("Could not Reconnect.");
    buttonNameDictionary_ = {{localized("Close"), kPopupTagClose}};
    // The protocol requires this one: it goes to the parent directly.
    if (PopupAlertDelegate* d = parentDelegate()) d->userClickedPopupButtonWithTag(kPopupTagTimedOut);
    // The Close button replaces the earlier ones, and setupView rebuilds buttons only when asked
    // or when the mode changes.
    refreshButtons_ = true;
  } else {
    --reconnectSecondsLeft_;
    unsigned m = unsigned(reconnectSecondsLeft_) / 60, s = unsigned(reconnectSecondsLeft_) % 60;
    std::string format = localized("Connection Interrupted\nOrvane Portivo will try to reconnect for %u:%02u more minutes.");
    char text[512];
    std::snprintf(text, sizeof text, format.c_str(), m, s);
    longMessage_ = text;
    std::snprintf(text, sizeof text, "%u:%02u", m, s);
    shortMessage_ = text;
    // The timer holds the alert strongly, so the countdown reaches its end and the parent hears of
    // the timeout even if nobody else keeps the alert.
    auto self = std::static_pointer_cast<PopupAlert>(shared_from_this());
    platform::MainLoop::main().addTimer(kCountdownMs, [self, instance] { self->timerCountdownLoop(instance); });
  }
  setupView();
}

void PopupAlert::refreshView() {
  refreshButtons_ = true;
  setupView();
}

// ------------------------------------------------------------ layout

std::shared_ptr<ui::Button> PopupAlert::makeButton(const std::string& title, uint16_t tag) {
  auto b = std::make_shared<ui::Button>(ui::ButtonType::Custom);
  b->setTitle(title);
  b->setTag(tag);
  b->setTitleColor(ui::Color::white());
  b->setBorderColor(ui::Color::white());
  b->setBorderWidth(0.5);
  b->setBackgroundColor(ui::Color::black());
  // Weak, because the alert owns the button as a subview and a strong pointer would make a cycle
  // that is never freed.
  std::weak_ptr<PopupAlert> weak = weakSelf();
  b->addTarget(
      [weak](ui::Control& c) {
        if (auto self = weak.lock()) self->buttonClicked(static_cast<ui::Button&>(c));
      },
      ui::kEventTouchUpInside);
  return b;
}

// Works out the whole geometry in units of u, 4.5% of the parent's longer side, and does nothing
// without a parent. It runs at every countdown and slide step, so it must be repeatable.
void PopupAlert::setupView() {
  ui::View* parent = parentView();
  if (!parent) return;
  double W = parent->frame().size.width, H = parent->frame().size.height;
  int o = orientationNumber();
  bool portrait = o == 1 || o == 2, landscape = o == 3 || o == 4;
  // The parent's frame can disagree with the device's orientation, and the sides are then swapped.
  // Orientation numbers other than 1 to 4 leave them as they are.
  if ((W > H && portrait) || (H > W && landscape)) std::swap(W, H);
  const double u = std::max(W, H) * 0.045;
  unit_ = u;
  PopupAlertDelegate* delegate = parentDelegate();
  const double k = delegate ? delegate->getKeyboardHeight() : 0;
  const size_t n = buttonNameDictionary_.size() % 256;
  double d = 0, b = 0;
  ui::Label& label = *myLabel_;
  if (viewMinimized_) {
    label.setNumberOfLines(1);
    label.setText(shortMessage_);
    label.setFrame({u, u / 4, 1, u});
    label.sizeToFit();
    if (showingTimerInNormalView_) animateSpinner(true);
    setCornerRadius(u / 4);
    // One u for the spinner, one for the maximise button and 0.2 u of space around the text. With
    // u = 40, a text 60 wide gives 148, while one 30 wide gets the minimum of 128.
    d = std::max(3.2 * u, 2.2 * u + label.frame().size.width);
    b = u;
    spinner_->setFrame({0, 0, u, u});
  } else {
    label.setNumberOfLines(0);
    label.setText(longMessage_);
    label.setFrame({(9 * u - label.frame().size.width) / 2, u / 2, 7 * u, 1});
    label.sizeToFit();
    d = std::clamp(2 * u + label.frame().size.width, 6 * u, 9 * u);
    // While a countdown is shown the spinner turns only in the minimised strip. This must come
    // before the offset below, which depends on whether the spinner is hidden.
    if (showingTimerInNormalView_) animateSpinner(false);
    double off = spinner_->hidden() ? 0 : 0.2 * u;
    ui::Rect f = label.frame();
    label.setFrame({off + (d - f.size.width) / 2, u / 4, f.size.width, f.size.height});
    double lh = label.frame().size.height;
    // With u = 40 and a text 60 high, a box with buttons is 120 high: the text ends at 70 and the
    // button row starts at 80.
    b = n > 0 ? std::max(2 * u, 1.5 * u + lh) : std::max(u, 0.5 * u + lh);
    setCornerRadius(b / 10);
    spinner_->setFrame({0.1 * u, b / 2 - u, u, u});
  }
  if (viewMinimized_ != viewWasMinimized_ || refreshButtons_) {
    refreshButtons_ = false;
    viewWasMinimized_ = viewMinimized_;
    // Collected first, as removeFromSuperview changes the list being walked.
    std::vector<std::shared_ptr<ui::View>> old;
    for (const auto& v : subviews())
      if (dynamic_cast<ui::Button*>(v.get())) old.push_back(v);
    for (auto& v : old) v->removeFromSuperview();
    if (viewMinimized_) {
      maximizeButton_->setBackgroundColor(ui::Color::black());
      // A press leaves this reused button grey and with the pressed tag, so both are restored
      // before it is shown again.
      maximizeButton_->setTag(kPopupTagMaximize);
      addSubview(maximizeButton_);
    } else {
      // The map is sorted by title, so the buttons stand from left to right in the order of their
      // localized titles.
      for (const auto& [title, tag] : buttonNameDictionary_) addSubview(makeButton(title, tag));
    }
  }
  std::vector<ui::Button*> buttons;
  for (const auto& v : subviews())
    if (auto* bt = dynamic_cast<ui::Button*>(v.get())) buttons.push_back(bt);
  if (viewMinimized_) {
    maximizeButton_->setFrame({d - u, 0, u, u});
  } else if (n > 0) {
    for (size_t i = 0; i < buttons.size(); ++i) buttons[i]->setFrame({double(i) * d / double(n), b - u, d / double(n), u});
  }
  // On a pad the box sits at the lower left, above the keyboard, and the offset pushes it down;
  // elsewhere it is centred near the top and the offset pushes it up.
  if (platform::DeviceEnvironment::current().isPad())
    setFrame({0.1 * b, H - b - 0.1 * b + yOffset_ - k, d, b});
  else
    setFrame({(W - d) / 2, 1.1 * b - yOffset_, d, b});
}

// ------------------------------------------------------------ spinner

void PopupAlert::animateSpinner(bool animate) {
  // Stopping only lowers the flag, and the loop ends at its next step, up to 180 ms later.
  // Starting again before that reuses the running loop; a second one would double the speed.
  spinnerShouldAnimate_ = animate;
  spinner_->setHidden(!animate);
  if (animate && !spinnerIsAnimating_) {
    spinnerIsAnimating_ = true;
    spinnerAnimationLoop();
  }
}

void PopupAlert::spinnerAnimationLoop() {
  if (!spinnerShouldAnimate_) {
    spinnerIsAnimating_ = false;
    return;
  }
  spinnerRotation_ = uint8_t((spinnerRotation_ + 1) % 4);
  spinner_->setRotation(spinnerRotation_ * M_PI / 2);
  // Weak: an alert dropped while its spinner turns ends the loop.
  std::weak_ptr<PopupAlert> weak = weakSelf();
  platform::MainLoop::main().addTimer(kSpinnerMs, [weak] {
    if (auto self = weak.lock()) self->spinnerAnimationLoop();
  });
}

// ------------------------------------------------------------ hiding

void PopupAlert::hideView() {
  hiding_ = true;
  animateSpinner(false);
  hideViewLoop();
}

void PopupAlert::hideViewLoop() {
  if (!hiding_) return;
  gHideSpeed *= 1.18f;
  yOffset_ += gHideSpeed;
  setupView();
  ui::View* parent = parentView();
  ui::Rect f = frame();
  // The slide ends once the box is below the parent's bottom edge or wholly above its top, which
  // covers both directions, or when the parent is gone.
  if (!parent || f.origin.y >= parent->frame().size.height || f.origin.y < -f.size.height) return finishHiding();
  auto self = std::static_pointer_cast<PopupAlert>(shared_from_this());
  platform::MainLoop::main().addTimer(kHideMs, [self] { self->hideViewLoop(); });
}

void PopupAlert::finishHiding() {
  // Leaving the parent view may drop the last other reference, and the members are still needed
  // below. The delegate is told last, with the state reset, so it can show the alert again from
  // the callback.
  auto keep = shared_from_this();
  removeFromSuperview();
  inParentView_ = false;
  gHideSpeed = kInitialHideSpeed;
  yOffset_ = 0;
  hiding_ = false;
  if (PopupAlertDelegate* d = parentDelegate()) d->popupAlertDisappeared();
}

// ------------------------------------------------------------ buttons

bool PopupAlert::buttonClickedAtPosition(ui::Point p) {
  ui::Point a = frame().origin;
  if (p.x < a.x || p.y < a.y) return false;
  // The copy keeps the pressed button alive while buttonClicked rebuilds the subviews. Edges count
  // as inside, so on a border shared by two buttons the first one wins.
  for (const auto& v : std::vector<std::shared_ptr<ui::View>>(subviews())) {
    auto* b = dynamic_cast<ui::Button*>(v.get());
    if (!b) continue;
    ui::Rect f = b->frame();
    if (a.x + f.origin.x <= p.x && p.x <= a.x + f.origin.x + f.size.width && a.y + f.origin.y <= p.y &&
        p.y <= a.y + f.origin.y + f.size.height) {
      buttonClicked(*b);
      return true;
    }
  }
  return false;
}

void PopupAlert::buttonClicked(ui::Button& button) {
  uint16_t t = uint16_t(button.tag());
  // The real tag is read before this. A second press on the same button then reports
  // kPopupTagPressed and does not repeat the action.
  button.setTag(kPopupTagPressed);
  button.setBackgroundColor(ui::Color::lightGray());
  // Handled here at once; the delegate does not hear of these two. Close starts the slide and is
  // still reported after the delay like the other tags.
  if (t == kPopupTagMinimize || t == kPopupTagMaximize) {
    viewMinimized_ = t == kPopupTagMinimize;
    refreshView();
    return;
  }
  if (t == kPopupTagClose) hideView();
  auto self = std::static_pointer_cast<PopupAlert>(shared_from_this());
  // The button may be removed before the timer fires, so the task keeps its own reference.
  auto held = std::static_pointer_cast<ui::Button>(button.shared_from_this());
  platform::MainLoop::main().addTimer(kButtonMs, [self, held, t] {
    held->setBackgroundColor(ui::Color::black());
    if (PopupAlertDelegate* d = self->parentDelegate()) d->userClickedPopupButtonWithTag(t);
    self->setupView();
  });
}
