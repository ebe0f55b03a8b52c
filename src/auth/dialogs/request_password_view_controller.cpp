#include "auth/dialogs/request_password_view_controller.h"

#include "auth/dialogs/dialog_host.h"
#include "base/secure.h"
#include "platform/device_environment.h"
#include "platform/localized_strings.h"
#include "platform/main_loop.h"

namespace ui = platform::ui;

namespace {
constexpr const char* kTag = "RequestPasswordViewController";
std::string loc(const std::string& key) { return platform::localizedString(key); }
}  // namespace

std::shared_ptr<RequestPasswordViewController> RequestPasswordViewController::requestNewPasswordForUser(
    const std::string& user, const std::string& oldPassword) {
  logDialogEntry(kTag, __FILE__, __func__, __LINE__, "user: " + user + ".");
  auto vc = std::make_shared<RequestPasswordViewController>();
  runOnMainThread([&] {
    vc->user_ = user;
    vc->passwordOld_ = oldPassword;
    auto nav = std::make_shared<ui::NavigationController>(vc);
    nav->setModalPresentationStyle(ui::ModalPresentationStyle::FormSheet);
    ui::ViewController* root = dialogRootController();
    if (!root) {
      vc->setCompletion(kCancelled);
      return;
    }
    std::weak_ptr<ui::ViewController> weakRoot = root->shared_from_this();
    // Presented once the old screen has gone: presenting during its way out
    // would put the form on the leaving screen.
    auto presentForm = [weakRoot, nav] {
      if (auto r = weakRoot.lock()) r->presentViewController(nav, true);
    };
    if (root->presentedViewController()) root->dismissViewController(true, presentForm);
    else presentForm();
  });
  return vc;
}

RequestPasswordViewController::RequestPasswordViewController() { createCellDataArrays(); }

RequestPasswordViewController::~RequestPasswordViewController() {
  for (int r = 0; r < 3; ++r)
    if (auto* f = textFieldForRow(r)) f->wipeText();
  base::secureWipe(passwordOld_);
  base::secureWipe(passwordNew_);
}

void RequestPasswordViewController::createCellDataArrays() {
  fields_ = {loc("UsernameFieldTitleKey"), loc("ChangePasswordOldPasswordPlaceholderKey"),
             loc("ChangePasswordNewPasswordPlaceholderKey"), loc("ChangePasswordConfirmPasswordPlaceholderKey")};
  fieldDescriptions_ = {loc("UsernameFieldPlaceholderKey"), loc("ChangePasswordOldPasswordPlaceholderKey"),
                        loc("ChangePasswordNewPasswordPlaceholderKey"),
                        loc("ChangePasswordConfirmPasswordPlaceholderKey")};
  bool pad = platform::DeviceEnvironment::current().isPad();
  for (auto& cell : topCells_) {
    cell = std::make_shared<ui::TableViewCell>(ui::CellStyle::Default, "Cell");
    cell->setSelectionStyle(ui::CellSelectionStyle::None);
    auto label = std::make_shared<ui::Label>(pad ? ui::Rect{10, 12, 140, 20} : ui::Rect{9, 10, 120, 20});
    label->setTag(kLabelTag);
    label->setFont(ui::Font::boldSystem(15));
    label->setAdjustsFontSizeToFitWidth(true);
    label->setBackgroundColor(ui::Color::clear());
    cell->contentView().addSubview(label);
    auto tf = std::make_shared<ui::TextField>();
    tf->setFrame(pad ? ui::Rect{155, 14, 300, 20} : ui::Rect{130, 12, 170, 20});
    tf->setTag(kUserFieldTag);
    tf->setAutocorrectionType(ui::AutocorrectionType::No);
    tf->setAutocapitalizationType(ui::AutocapitalizationType::None);
    tf->setReturnKeyType(ui::ReturnKeyType::Next);
    tf->setClearButtonMode(ui::ViewMode::WhileEditing);
    tf->setFont(ui::Font::system(15));
    tf->setDelegate(this);
    cell->contentView().addSubview(tf);
  }
}

void RequestPasswordViewController::loadView() {
  table_ = std::make_shared<ui::TableView>(ui::TableViewStyle::Grouped);
  table_->setDataSource(this);
  table_->setTableDelegate(this);
  table_->setAllowsSelection(false);
  setView(table_);
}

ui::TableView& RequestPasswordViewController::tableView() {
  view();
  return *table_;
}

void RequestPasswordViewController::viewDidLoad() {
  verifySaveButton_ = std::make_shared<ui::BarButtonItem>(loc("OkButtonText"), ui::BarButtonStyle::Bordered,
                                                          [this](ui::BarButtonItem&) { save(); });
  cancelButton_ =
      std::make_shared<ui::BarButtonItem>(ui::BarButtonSystemItem::Cancel, [this](ui::BarButtonItem&) { cancel(); });
  navigationItem().setRightBarButtonItem(verifySaveButton_);
  navigationItem().setLeftBarButtonItem(cancelButton_);
  table_->reloadData();
}

void RequestPasswordViewController::viewDidAppear(bool) {
  if (auto* f = textFieldForRow(0)) f->becomeFirstResponder();
}

int RequestPasswordViewController::numberOfRows(ui::TableView&, int section) {
  return section == 0 ? 1 : section == 1 ? 3 : 0;
}

std::string RequestPasswordViewController::titleForHeader(ui::TableView&, int section) {
  return section == 0 ? loc("ChangePasswordPasswordExpiredMessageKey") : std::string();
}

std::shared_ptr<ui::TableViewCell> RequestPasswordViewController::cellForRow(ui::TableView&, ui::IndexPath ip) {
  size_t index = ip.section == 0 ? 0 : size_t(ip.row) + 1;
  auto cell = topCells_[index];
  auto* label = dynamic_cast<ui::Label*>(cell->contentView().viewWithTag(kLabelTag));
  ui::TextField* tf = nullptr;
  for (auto& v : cell->contentView().subviews())
    if (auto* f = dynamic_cast<ui::TextField*>(v.get())) tf = f;
  label->setText(fields_[index]);
  if (index == 0) {
    tf->setTag(kUserFieldTag);
    tf->setText(user_);
    tf->setEnabled(false);
  } else {
    tf->setTag(kPasswordFieldTagBase + ip.row);
    tf->setSecureTextEntry(true);
    tf->setKeyboardType(ui::KeyboardType::Default);
    tf->setPlaceholder(fieldDescriptions_[index]);
    tf->wipeText();
  }
  return cell;
}

ui::TextField* RequestPasswordViewController::textFieldForRow(int r) {
  if (r < 0 || r > 2) return nullptr;
  return dynamic_cast<ui::TextField*>(topCells_[size_t(r) + 1]->contentView().viewWithTag(kPasswordFieldTagBase + r));
}

std::string RequestPasswordViewController::textFieldContentsForRow(int r) {
  auto* f = textFieldForRow(r);
  return f ? f->text() : std::string();
}

bool RequestPasswordViewController::textFieldShouldReturn(ui::TextField& f) {
  f.resignFirstResponder();
  int next = (f.tag() - kUserFieldTag) % 3;
  if (auto* n = textFieldForRow(next)) n->becomeFirstResponder();
  return true;
}

void RequestPasswordViewController::showError(const std::string& key) {
  errorLabel_ = std::make_shared<ui::Label>(ui::Rect{20, 0, 280, 60});
  errorLabel_->setNumberOfLines(0);
  errorLabel_->setBackgroundColor(ui::Color::clear());
  errorLabel_->setTextColor(ui::Color::red());
  errorLabel_->setFont(ui::Font::boldSystem(17));
  errorLabel_->setText(loc(key));
  auto footer = std::make_shared<ui::View>(ui::Rect{0, 0, tableView().bounds().size.width, 60});
  footer->addSubview(errorLabel_);
  table_->setTableFooterView(footer);
  ui::Rect f = footer->frame();
  footer->setFrame({f.minX(), f.minY(), f.size.width - 40, f.size.height});
}

void RequestPasswordViewController::save() {
  view().endEditing(true);
  base::SecretString old(textFieldContentsForRow(0)), fresh(textFieldContentsForRow(1)),
      confirm(textFieldContentsForRow(2));
  if (old.empty()) return showError("ChangePasswordErrorOldPasswordInvalid");
  if (old.reveal() != passwordOld_) return showError("ChangePasswordErrorOldPasswordMismatch");
  if (fresh.empty()) return showError("ChangePasswordErrorNewPasswordInvalid");
  if (fresh.reveal() != confirm.reveal()) return showError("ChangePasswordErrorNewPasswordMismatch");
  passwordNew_ = fresh.reveal();
  setCompletion(kSaved);
  if (auto* nav = navigationController()) nav->dismissViewController(true);
  errorLabel_.reset();
  table_->setTableFooterView(nullptr);
}

void RequestPasswordViewController::cancel() {
  setCompletion(kCancelled);
  if (auto* nav = navigationController()) nav->dismissViewController(true);
}

void RequestPasswordViewController::setCompletion(int value) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    completion_ = value;
  }
  cv_.notify_all();
  platform::MainLoop::main().wake();
}

int RequestPasswordViewController::display() {
  // Waits as the request dialog does: nested on the main loop, parked
  // elsewhere (a worker's loop has nothing to turn).
  auto answered = [this] { return completion_ != kOpen; };
  if (onMainThread()) {
    platform::MainLoop::main().runUntil(answered, UINT64_MAX);
  } else {
    std::unique_lock<std::mutex> lock(mu_);
    cv_.wait(lock, answered);
  }
  return completion_;
}
