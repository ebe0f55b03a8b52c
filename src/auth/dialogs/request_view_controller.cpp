#include "auth/dialogs/request_view_controller.h"

#include "auth/dialogs/dialog_host.h"
#include "auth/dialogs/field_rows.h"
#include "platform/device_environment.h"
#include "platform/localized_strings.h"
#include "platform/main_loop.h"
#include "platform/notification_center.h"
#include "runtime/log/orv_log.h"

namespace ui = platform::ui;

namespace {
constexpr const char* kTag = "RequestViewController";
const ui::Color kDisabledText = ui::Color::rgb(170, 170, 170);

bool isPad() { return platform::DeviceEnvironment::current().isPad(); }

struct RowFrames {
  ui::Rect label, field;
};

RowFrames rowFrames() {
  if (!isPad()) return {{9, 10, 115, 20}, {130, 12, 170, 20}};
  if (dialogLaunchInProgress()) return {{9, 10, 115, 20}, {130, 12, 185, 20}};
  return {{10, 12, 120, 20}, {140, 14, 313, 20}};
}

void post(const char* name, const void* sender) { platform::NotificationCenter::defaultCenter().post(name, sender); }
}  // namespace

std::string RequestField::description() const {
  return "RequestField\n  name: " + name + "\n  text: " + (secureEntry ? std::string("********") : text) +
         "\n  placeHolder: " + placeHolder + "\n  keyboardType: " + std::to_string(keyboardType) +
         "\n  secureEntry: " + (secureEntry ? "YES" : "NO");
}

RequestViewController::RequestViewController() = default;

RequestViewController::~RequestViewController() {
  wipeSecureRows(fields_, [this](size_t i) { return textFieldAt(i); });
}

std::shared_ptr<RequestViewController> RequestViewController::requestWithTitle(
    const std::string& title, const std::string& message, Fields fields, const std::string& cancelButtonTitle,
    const std::string& okButtonTitle, const std::string& appName, std::shared_ptr<const platform::Image> appIcon,
    const std::string& firstResponderFieldName) {
  auto vc = std::make_shared<RequestViewController>();
  present(vc, title, message, std::move(fields), cancelButtonTitle, okButtonTitle, appName, std::move(appIcon),
          firstResponderFieldName);
  return vc;
}

void RequestViewController::present(const std::shared_ptr<RequestViewController>& vc, const std::string& title,
                                    const std::string& message, Fields fields, const std::string& cancelButtonTitle,
                                    const std::string& okButtonTitle, const std::string& appName,
                                    std::shared_ptr<const platform::Image> appIcon,
                                    const std::string& firstResponderFieldName) {
  std::string args = "Title: " + title + ". Message: " + message + ". Cancel: " + cancelButtonTitle +
                     ". OK: " + okButtonTitle + ". App: " + appName + ". Fields:";
  for (const auto& f : fields) args += "\n" + f->description();
  logDialogEntry(kTag, __FILE__, __func__, __LINE__, args);
  runOnMainThread([&] {
    vc->setTitle(title);
    vc->message_ = message;
    vc->fields_ = std::move(fields);
    vc->cancelTitle_ = cancelButtonTitle;
    vc->okTitle_ = okButtonTitle;
    vc->titleAppName_ = appName;
    vc->titleAppIcon_ = std::move(appIcon);
    // Set in the same main-thread task as the presentation: a caller on a
    // worker that named the row afterwards could come after viewDidAppear.
    vc->firstResponderFieldName_ = firstResponderFieldName;
    vc->presentSheet();
  });
}

void RequestViewController::presentAgain() {
  runOnMainThread([this] {
    setCompletionValue(kOpen);
    presentSheet();
  });
}

void RequestViewController::presentSheet() {
  auto self = std::static_pointer_cast<RequestViewController>(shared_from_this());
  auto nav = std::make_shared<ui::NavigationController>(self);
  nav->setModalPresentationStyle(ui::ModalPresentationStyle::FormSheet);
  ui::ViewController* presenter = dialogPresenter();
  if (presenter) presenter->presentViewController(nav, true);
  if (platform::DeviceEnvironment::current().systemVersionComponent(0) >= 7) setCompletionValue(kOpen);
  // Nobody could answer a dialog that is not on screen: it counts as
  // cancelled rather than leaving display() waiting for ever.
  if (!onScreen_) {
    OrvLog(kTag, 2, 1, __FILE__, __func__, __LINE__, "No screen to present the request on.");
    if (presenter) nav->dismissViewController(false);
    setCompletionValue(kCancelled);
  }
}

void RequestViewController::loadView() {
  table_ = std::make_shared<ui::TableView>(ui::TableViewStyle::Grouped);
  table_->setDataSource(this);
  table_->setTableDelegate(this);
  setView(table_);
}

ui::TableView& RequestViewController::tableView() {
  view();
  return *table_;
}

void RequestViewController::viewDidLoad() {
  activeField_ = nullptr;
  okButton_ = std::make_shared<ui::BarButtonItem>(okTitle_, ui::BarButtonStyle::Bordered,
                                                  [this](ui::BarButtonItem&) { okButtonWithValidInput(); });
  navigationItem().setRightBarButtonItem(okButton_);
  setRightBarButtonStyle();
  cancelButton_ = std::make_shared<ui::BarButtonItem>(ui::BarButtonSystemItem::Cancel,
                                                      [this](ui::BarButtonItem&) { cancelButton(); });
  navigationItem().setLeftBarButtonItem(cancelButton_);
  setCompletionValue(kOpen);
}

void RequestViewController::viewWillAppear(bool) {
  onScreen_ = true;
  post(kWillAppearNotification, this);
}

void RequestViewController::viewDidAppear(bool) { showKeyboard(); }

void RequestViewController::viewWillDisappear(bool) { post(kWillDisappearNotification, this); }

void RequestViewController::viewDidDisappear(bool) {
  // Taken off the screen without an answer (by code): a cancel, never an OK.
  // A screen presented over the dialog only covers it.
  auto* nav = navigationController();
  bool covered = nav && nav->presentedViewController();
  if (completion_ == kOpen && !covered) setCompletionValue(kCancelled);
  post(kDidDisappearNotification, this);
  setDisappeared();
}

void RequestViewController::setDisappeared() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    onScreen_ = false;
    requestViewDidDisappear_ = true;
  }
  cv_.notify_all();
  platform::MainLoop::main().wake();
}

void RequestViewController::setCompletionValue(int value) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    completion_ = value;
  }
  cv_.notify_all();
  platform::MainLoop::main().wake();
}

std::shared_ptr<ui::TableViewCell> RequestViewController::cellForRow(ui::TableView&, ui::IndexPath ip) {
  auto cell = std::make_shared<ui::TableViewCell>(ui::CellStyle::Default, "Cell");
  cell->setSelectionStyle(ui::CellSelectionStyle::None);
  const RequestField& row = *fields_[size_t(ip.row)];
  RowFrames frames = rowFrames();

  auto label = std::make_shared<ui::Label>(frames.label);
  label->setTag(kLabelTag);
  label->setFont(ui::Font::boldSystem(15));
  label->setBackgroundColor(ui::Color::clear());
  label->setText(row.placeHolder);
  cell->contentView().addSubview(label);

  auto tf = std::make_shared<ui::TextField>();
  tf->setFrame(frames.field);
  tf->setAutocorrectionType(ui::AutocorrectionType::No);
  tf->setAutocapitalizationType(ui::AutocapitalizationType::None);
  tf->setClearButtonMode(ui::ViewMode::WhileEditing);
  tf->setFont(ui::Font::system(15));
  tf->addTarget([this](ui::Control&) { setRightBarButtonStyle(); }, ui::kEventEditingChanged);
  tf->setTag(kFieldTagBase + ip.row);
  tf->setDelegate(this);
  tf->setPlaceholder(row.placeHolder);
  tf->setSecureTextEntry(row.secureEntry);
  tf->setKeyboardType(keyboardTypeFromNumber(row.keyboardType));
  tf->setText(row.text);
  if (!row.enabledEntry) {
    tf->setEnabled(false);
    tf->setTextColor(kDisabledText);
  }
  cell->contentView().addSubview(tf);
  return cell;
}

double RequestViewController::heightForHeader(ui::TableView& t, int section) {
  return titleAppName_.empty() ? TableViewDelegate::heightForHeader(t, section) : 64;
}

std::shared_ptr<ui::View> RequestViewController::viewForHeader(ui::TableView&, int) {
  if (titleAppName_.empty()) return nullptr;
  bool pad = isPad();
  auto header = std::make_shared<ui::View>(ui::Rect{0, 0, pad ? 290.0 : 320.0, 64});
  auto icon = std::make_shared<ui::ImageView>(titleAppIcon_);
  icon->setFrame({30, 8, 48, 48});
  header->addSubview(icon);
  auto name = std::make_shared<ui::Label>(ui::Rect{90, 0, pad ? 200.0 : 230.0, 64});
  name->setFont(ui::Font::boldSystem(18));
  name->setBackgroundColor(ui::Color::clear());
  name->setText(titleAppName_);
  header->addSubview(name);
  return header;
}

ui::TextField* RequestViewController::textFieldAt(size_t i) {
  // Never loads the view: that would reopen the request (viewDidLoad).
  if (!isViewLoaded()) return nullptr;
  return dynamic_cast<ui::TextField*>(view().viewWithTag(kFieldTagBase + int(i)));
}

std::string RequestViewController::fieldValueForName(const std::string& name) const {
  return rowValueForName(fields_, name);
}

std::string RequestViewController::fieldValueForIndex(size_t index) const { return rowValueForIndex(fields_, index); }

int RequestViewController::fieldTagForName(const std::string& name) const {
  for (size_t i = 0; i < fields_.size(); ++i)
    if (fields_[i]->name == name) return kFieldTagBase + int(i);
  return 0;
}

bool RequestViewController::allFieldsEdited() const {
  auto* self = const_cast<RequestViewController*>(this);
  for (size_t i = 0; i < fields_.size(); ++i) {
    // Before the rows are built, what they will show.
    auto* tf = self->textFieldAt(i);
    if ((tf ? tf->text() : fields_[i]->text).empty()) return false;
  }
  return true;
}

void RequestViewController::setRightBarButtonStyle() {
  if (okButton_) okButton_->setStyle(allFieldsEdited() ? ui::BarButtonStyle::Done : ui::BarButtonStyle::Plain);
}

void RequestViewController::showKeyboard() {
  int tag = fieldTagForName(firstResponderFieldName_);
  if (tag == 0) tag = kFieldTagBase;
  if (auto* tf = dynamic_cast<ui::TextField*>(view().viewWithTag(tag))) tf->becomeFirstResponder();
}

bool RequestViewController::isActiveTextFieldTheLastTextField() const {
  return activeField_ && !fields_.empty() && activeField_->placeholder() == fields_.back()->placeHolder;
}

void RequestViewController::textFieldDidBeginEditing(ui::TextField& f) {
  activeField_ = &f;
  f.setReturnKeyType(isActiveTextFieldTheLastTextField() ? ui::ReturnKeyType::Go : ui::ReturnKeyType::Next);
}

bool RequestViewController::textFieldShouldReturn(ui::TextField& f) {
  // An accepted request is leaving: no field of it takes the keyboard again.
  if (isActiveTextFieldTheLastTextField() && okButtonWithValidInput()) return true;
  int index = f.tag() - kFieldTagBase;
  if (index < int(fields_.size()) - 1) {
    if (auto* next = textFieldAt(size_t(index + 1))) next->becomeFirstResponder();
  } else {
    dismissKeyboard();
  }
  return true;
}

bool RequestViewController::shouldChangeCharactersInRange(ui::TextField& f, ui::TextRange range, const std::string&) {
  // Insertions stop at 256 characters; replacing and deleting always work.
  return range.length > 0 || ui::utf8Length(f.text()) < kMaxFieldLength;
}

void RequestViewController::showInputAlert(const std::string& messageKey) {
  std::string text = platform::localizedString(messageKey);
  OrvLog(kTag, 4, 1, __FILE__, __func__, __LINE__, "Show alert. message: %@.", text.c_str());
  inputAlert_ = std::make_shared<GAlertView>(platform::localizedString("ProfilenameErrorTitleKey"), text,
                                             GAlertView::Fields{},
                                             platform::localizedString("RequiredFieldErrorButtonTitleKey"), "");
  inputAlert_->show();
}

bool RequestViewController::requireAllRowsFilled() {
  for (size_t i = 0; i < fields_.size(); ++i) {
    auto* tf = textFieldAt(i);
    if ((tf ? tf->text() : fields_[i]->text).empty()) {
      showInputAlert("RequiredFieldAlertMessageKey");
      return false;
    }
  }
  return true;
}

void RequestViewController::acceptInput() { finish(kAccepted); }

bool RequestViewController::okButtonWithValidInput() {
  if (!requireAllRowsFilled()) return false;
  acceptInput();
  return true;
}

void RequestViewController::cancelButton() { finish(kCancelled); }

void RequestViewController::finish(int completion) {
  setCompletionValue(completion);
  dismissKeyboard();
  ui::ViewController* presented = navigationController();
  (presented ? presented : this)->dismissViewController(true);
}

void RequestViewController::dismissKeyboard() {
  runOnMainThread([this] { dismissKeyboardInternal(); });
}

void RequestViewController::dismissKeyboardInternal() {
  readBackRows(fields_, [this](size_t i) { return textFieldAt(i); });
}

int RequestViewController::display() {
  logDialogEntry(kTag, __FILE__, __func__, __LINE__, description());
  requestViewDidDisappear_ = false;
  auto answered = [this] { return completion_ != kOpen; };
  // Gone from the screen, or never on it.
  auto gone = [this] { return requestViewDidDisappear_ || !onScreen_; };
  auto wait = [this](const std::function<bool()>& cond) {
    if (onMainThread()) {
      platform::MainLoop::main().runUntil(cond, UINT64_MAX);
    } else {
      std::unique_lock<std::mutex> lock(mu_);
      cv_.wait(lock, cond);
    }
  };
  wait(answered);
  dismissKeyboard();
  OrvLog(kTag, 6, 2, __FILE__, __func__, __LINE__, "Value of requestViewDidDisappear: %d",
         int(requestViewDidDisappear_));
  wait(gone);
  OrvLog(kTag, 6, 2, __FILE__, __func__, __LINE__, "View has disappeared: %d", int(requestViewDidDisappear_));
  return completion_;
}

std::string RequestViewController::description() const {
  std::string d = "RequestViewController\n  title: " + title() + "\n  message: " + message_ +
                  "\n  completion: " + std::to_string(completion_);
  for (const auto& f : fields_) d += "\n" + f->description();
  return d;
}
