#include "auth/dialogs/galert_view.h"

#include <algorithm>

#include "auth/dialogs/dialog_host.h"
#include "auth/dialogs/field_rows.h"
#include "platform/main_loop.h"
#include "platform/ui/font.h"
#include "runtime/log/orv_log.h"

namespace ui = platform::ui;

namespace {
constexpr const char* kTag = "GAlertView";
constexpr double kMessageWidth = 260;
constexpr double kMessageMaxHeight = 500;
constexpr double kFieldX = 12;
constexpr double kFieldWidth = std::min(260.0, ui::AlertView::kWidth - 2 * kFieldX);
}  // namespace

std::string AlertField::description() const {
  std::string d = "AlertField\n  name: " + name + "\n  placeHolder: " + placeHolder +
                  "\n  keyboardType: " + std::to_string(keyboardType) +
                  "\n  secureEntry: " + (secureEntry ? "YES" : "NO");
  if (!secureEntry) d += "\n  text: " + text;
  return d;
}

GAlertView::GAlertView(const std::string& title, const std::string& message,
                       std::shared_ptr<AlertCallbackTarget> target, const std::string& selector, Fields fields,
                       const std::string& cancelButtonTitle, const std::string& okButtonTitle)
    : fields_(std::move(fields)) {
  runOnMainThread([&] {
    std::vector<std::string> others;
    if (!okButtonTitle.empty()) others.push_back(okButtonTitle);
    alert_ = std::make_unique<ui::AlertView>(title, std::string(), nullptr, cancelButtonTitle, others);
    OrvLog(kTag, 6, 2, __FILE__, __func__, __LINE__, "Title: %@. Message: %@.", title.c_str(), message.c_str());
    build(message);
  });
  if (target && !selector.empty()) {
    selector_ = selector;
    caller_ = std::move(target);
  }
}

void GAlertView::build(const std::string& message) {
  double measured = 0;
  if (!message.empty())
    measured = std::min(ui::textSize(message, ui::Font::system(16), kMessageWidth).height, kMessageMaxHeight);
  // Blank lines below the message make room for the fields laid over it.
  if (!message.empty()) {
    std::string padding;
    if (fields_.size() == 1) {
      padding = "\n\n\n";
    } else {
      for (size_t i = 0; i < fields_.size(); ++i) padding += "\n\n";
      padding += "\n";
    }
    alert_->setMessage(message + padding);
  }
  alert_->setDelegate(this);
  for (size_t i = 0; i < fields_.size(); ++i) {
    const AlertField& f = *fields_[i];
    double y = fields_.size() == 1 ? measured + 60 : measured + 53 + 34 * double(i);
    auto tf = std::make_shared<ui::TextField>();
    // 260 wide in a wider box; here as wide as the box leaves beside the margins.
    tf->setFrame({kFieldX, y, kFieldWidth, 30});
    tf->setAutocapitalizationType(ui::AutocapitalizationType::None);
    tf->setBorderStyle(ui::TextBorderStyle::RoundedRect);
    tf->setClearButtonMode(ui::ViewMode::WhileEditing);
    tf->setKeyboardType(keyboardTypeFromNumber(f.keyboardType));
    tf->setSecureTextEntry(f.secureEntry);
    tf->setAutocorrectionType(ui::AutocorrectionType::No);
    tf->setPlaceholder(f.placeHolder);
    tf->setFont(ui::Font::system(22));
    tf->setTag(kFieldTagBase + int(i));
    tf->setText(f.text);
    tf->setDelegate(this);
    alert_->view().addSubview(tf);
    textFields_.push_back(tf);
  }
}

GAlertView::~GAlertView() {
  selector_.clear();
  caller_.reset();
  auto teardown = [this] {
    alert_->setDelegate(nullptr);
    for (auto& tf : textFields_) tf->setDelegate(nullptr);
    if (alert_->isVisible()) alert_->dismissWithClickedButtonIndex(-1, false);
  };
  if (onMainThread() || !alert_->isVisible()) teardown();
  else runOnMainThread(teardown);
  wipeSecureRows(fields_, [this](size_t i) { return textFieldAt(i); });
}

ui::TextField* GAlertView::textFieldAt(size_t i) const {
  return dynamic_cast<ui::TextField*>(alert_->view().viewWithTag(kFieldTagBase + int(i)));
}

void GAlertView::show() {
  runOnMainThread([this] { showOnMain(); });
}

void GAlertView::showUntilDismissed() {
  auto self = shared_from_this();
  runOnMainThread([self] {
    self->showOnMain();
    if (self->alert_->isVisible()) self->keepAlive_ = self;
  });
}

void GAlertView::showOnMain() {
  OrvLog(kTag, 4, 1, __FILE__, __func__, __LINE__, "Display alert. message: %@.", alert_->message().c_str());
  // Without a window nobody could answer it.
  if (!ui::Window::keyWindow()) {
    OrvLog(kTag, 2, 1, __FILE__, __func__, __LINE__, "No window to show the alert in.");
    return;
  }
  alert_->show();
  onScreen_ = alert_->isVisible();
  for (size_t i = 0; i < fields_.size(); ++i) {
    if (fields_[i]->text.empty()) {
      if (auto* tf = textFieldAt(i)) tf->becomeFirstResponder();
      break;
    }
  }
}

bool GAlertView::showAndWait() {
  show();
  if (!onScreen_) return false;
  auto ended = [this] { return clicked_ >= 0 || !onScreen_; };
  if (onMainThread()) {
    platform::MainLoop::main().runUntil(ended, UINT64_MAX);
  } else {
    {
      // The press wakes us while the main thread is still inside its
      // handler (which may turn the loop itself): the caller may destroy
      // the alert only once that handler has left it.
      std::unique_lock<std::mutex> lock(mu_);
      cv_.wait(lock, [&] { return ended() && !inPress_; });
    }
    runOnMainThread([] {});
  }
  return true;
}

int GAlertView::display() {
  clicked_ = -1;
  showAndWait();
  return clicked_;
}

// A press dismisses the alert too, after its values were copied.
void GAlertView::didDismissWithButtonIndex(ui::AlertView&, int) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    onScreen_ = false;
  }
  cv_.notify_all();
  // Let go once the platform alert has finished with us.
  if (keepAlive_) platform::MainLoop::main().post([keep = std::move(keepAlive_)] {});
}

bool GAlertView::didCancel() const { return clicked_ == alert_->cancelButtonIndex(); }

std::string GAlertView::fieldValueForIndex(size_t index) const { return rowValueForIndex(fields_, index); }

std::string GAlertView::fieldValueForName(const std::string& name) const { return rowValueForName(fields_, name); }

void GAlertView::dismissKeyboard() {
  runOnMainThread([this] { dismissKeyboardOnMain(); });
}

void GAlertView::dismissKeyboardOnMain() {
  readBackRows(fields_, [this](size_t i) { return textFieldAt(i); });
}

void GAlertView::clickedButtonAtIndex(ui::AlertView& a, int index) {
  // The callback may let go of the last reference to the alert; kept until
  // after the press has ended below.
  auto keep = weak_from_this().lock();
  {
    std::lock_guard<std::mutex> lock(mu_);
    inPress_ = true;
  }
  // The last use of the alert here: a waiting worker may destroy it as soon
  // as the lock is let go.
  struct PressEnds {
    GAlertView* self;
    ~PressEnds() {
      std::lock_guard<std::mutex> lock(self->mu_);
      self->inPress_ = false;
      self->cv_.notify_all();
    }
  } pressEnds{this};
  if (index >= 0)
    OrvLog(kTag, 5, 1, __FILE__, __func__, __LINE__, "Clicked %@ button.", a.buttonTitleAtIndex(index).c_str());
  clicked_ = index;
  dismissKeyboardOnMain();
  a.dismissWithClickedButtonIndex(index, true);
  if (selector_.empty() || !caller_) return;
  auto target = caller_;
  if (auto method = target->methodForSelector(selector_)) method(*this);
  // The platform alert still runs after this returns: a release the callback
  // made takes effect later.
  if (keep) platform::MainLoop::main().post([keep] {});
}

bool GAlertView::shouldChangeCharactersInRange(ui::TextField& f, ui::TextRange range, const std::string&) {
  // Insertions stop at 32 characters; replacing and deleting always work.
  return range.length > 0 || ui::utf8Length(f.text()) < kMaxFieldLength;
}
