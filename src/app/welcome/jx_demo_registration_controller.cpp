/*
 * Collects a name and an e-mail address, asks JXNewUserCredentialsManager for a demo account and
 * turns the reply into a store that is logged on and then listed. The layout is fixed at
 * construction: a table with bar buttons on the phone, a panel with its own buttons otherwise.
 * Edits validate the form, registerNewUser starts the request, and processingDemoRegistration
 * locks and unlocks the controls around it. The delegate learns the outcome when the screen
 * disappears, so savedSuccessfully has to be set before the form is dismissed.
 */
#include "app/welcome/jx_demo_registration_controller.h"

#include <re2/re2.h>

#include "app/app_log.h"
#include "app/application_delegate.h"
#include "base/ascii.h"
#include "platform/device_environment.h"
#include "platform/localized_strings.h"
#include "platform/notification_center.h"
#include "sdk/device_details.h"
#include "store/store.h"
#include "store/store_manager.h"

namespace ui = platform::ui;

namespace {

std::string text(const char* key) { return platform::localizedString(key); }

// A label is tagged 100 plus its row and a field 200 plus its row, so the two ranges stay apart
// for the three rows.
constexpr int kLabelTag = 100, kFieldTag = 200;

// A reply field; none when the service left it out (the logon decides).
std::optional<std::string> entry(const demoreg::Entries& c, const char* key) {
  auto it = c.find(key);
  if (it == c.end()) return std::nullopt;
  return it->second;
}

// The account part of a demo store, new or listed from an earlier registration.
void applyDemoCredentials(Store& s, const demoreg::Entries& c) {
  // The account fields are overwritten even when the reply lacks their keys: user and domain
  // become empty, and a missing password leaves secret as constructed. Nothing from an earlier
  // account stays in them.
  Store::Secret secret;
  if (auto p = entry(c, "password")) secret = base::SecretString(*p);
  s.address = demoreg::demoStoreAddress();
  s.user = entry(c, "username");
  s.domain = entry(c, "domain");
  s.allowSavePassword = true;
  s.setPassword(secret);
  s.setUpgradePassword(secret);
  s.applyAllowSavePassword(true);
}

}  // namespace

// The whole language name is compared without regard to case, so "zh-hans" counts and "en" does
// not.
bool demoreg::currentLanguageLastNameFirst() {
  std::string lang = ZoxSdkDevice::preferredLocalization();
  for (const char* l : {"ja", "ko", "zh-Hans"})
    if (base::equalsIgnoringCase(lang, l)) return true;
  return false;
}

// Any layout name other than kLayoutPhone gives the tablet form. phone_ also tells which members
// exist: loadView makes registrationTableView for the phone alone, and scrollView, btnRegister,
// btnCancel and activity for the tablet alone.
JXDemoRegistrationController::JXDemoRegistrationController(std::string layout)
    : phone_(layout == demoreg::kLayoutPhone) {
  setTitle("");
}

// Alerts, fields and the table refer to this form by plain pointer and may be held elsewhere for
// longer, so they are detached here. The manager loses its delegate before it is destroyed, so
// that it cannot report to a form that is half gone.
JXDemoRegistrationController::~JXDemoRegistrationController() {
  *alive_ = false;
  delegate = nullptr;
  if (manager) manager->delegate = nullptr;
  for (auto& w : alerts_)
    if (auto a = w.lock(); a && a->delegate() == this) a->setDelegate(nullptr);
  for (auto* f : {firstNameField.get(), lastNameField.get(), emailAddressField.get()})
    if (f) f->setDelegate(nullptr);
  if (registrationTableView) {
    registrationTableView->setDataSource(nullptr);
    registrationTableView->setTableDelegate(nullptr);
  }
}

void JXDemoRegistrationController::loadView() {
  auto screen = platform::DeviceEnvironment::current().screenBounds();
  double w = screen.size.width, h = screen.size.height;
  auto root = std::make_shared<ui::View>(ui::Rect{0, 0, w, h});
  root->setAccessibilityIdentifier(phone_ ? demoreg::kLayoutPhone : demoreg::kLayout);
  if (phone_) {
    // The phone's text fields are not made here: cellForRow makes each one when its row is first
    // asked for, and until then the members are null.
    registrationTableView = std::make_shared<ui::TableView>(ui::TableViewStyle::Grouped);
    registrationTableView->setFrame({0, 0, w, h});
    root->addSubview(registrationTableView);
    setView(root);
    return;
  }
  root->setBackgroundColor(ui::Color::rgb(28, 52, 84));
  scrollView = std::make_shared<ui::ScrollView>(ui::Rect{w / 2 - 160, h / 2 - 150, 320, 300});
  auto content = std::make_shared<ui::View>(ui::Rect{15, 0, 290, 280});
  content->setBackgroundColor(ui::Color::white());
  content->setCornerRadius(8);
  auto row = [&](double y, const char* key, std::shared_ptr<ui::TextField>& field) {
    auto label = std::make_shared<ui::Label>(ui::Rect{10, y, 100, 31});
    label->setText(text(key));
    label->setFont(ui::Font::boldSystem(15));
    label->setAdjustsFontSizeToFitWidth(true);
    content->addSubview(label);
    field = std::make_shared<ui::TextField>();
    field->setFrame({110, y, 170, 31});
    field->setBorderStyle(ui::TextBorderStyle::RoundedRect);
    field->setAccessibilityIdentifier(key);
    field->setPlaceholder(text(key));
    content->addSubview(field);
  };
  // The family name comes first where the language puts it first.
  bool lastFirst = demoreg::currentLanguageLastNameFirst();
  // Only the places change with the language. firstNameField holds the given name in either order,
  // so validation and registerNewUser need not know which applies. Under "ja" the row at y 20 is
  // lastNameField.
  row(20, lastFirst ? "JXDemoRegistrationLastName" : "JXDemoRegistrationFirstName",
      lastFirst ? lastNameField : firstNameField);
  row(60, lastFirst ? "JXDemoRegistrationFirstName" : "JXDemoRegistrationLastName",
      lastFirst ? firstNameField : lastNameField);
  row(100, "JXDemoRegistrationEmail", emailAddressField);
  for (auto* f : {firstNameField.get(), lastNameField.get(), emailAddressField.get()}) {
    f->traits().autocapitalization = ui::AutocapitalizationType::Words;
    f->traits().autocorrection = ui::AutocorrectionType::No;
    f->traits().returnKeyType = ui::ReturnKeyType::Next;
    f->setDelegate(this);
  }
  // Replaces what the loop has just set for all three fields, so it has to come after it.
  emailAddressField->traits().autocapitalization = ui::AutocapitalizationType::None;
  emailAddressField->traits().keyboardType = ui::KeyboardType::EmailAddress;
  emailAddressField->traits().returnKeyType = ui::ReturnKeyType::Join;
  auto button = [&](const ui::Rect& r, const char* id) {
    auto b = std::make_shared<ui::Button>(ui::ButtonType::Custom);
    b->setFrame(r);
    b->setAccessibilityIdentifier(id);
    b->setTitleColor(ui::Color::white());
    b->setBackgroundColor(ui::Color::rgb(46, 110, 180));
    b->setCornerRadius(6);
    content->addSubview(b);
    return b;
  };
  btnRegister = button({150, 160, 130, 40}, "btnRegister");
  btnCancel = button({10, 160, 130, 40}, "btnCancel");
  activity = std::make_shared<ui::ActivityIndicatorView>(ui::Rect{130, 220, 30, 30});
  activity->setHidesWhenStopped(true);
  content->addSubview(activity);
  btnRegister->addTarget([this](ui::Control&) { registerNewUser(); }, ui::kEventTouchUpInside);
  btnCancel->addTarget(
      [this](ui::Control&) {
        // While a request runs the button stops it; otherwise it leaves the form.
        // Only a started request disables the fields, so the manager exists then.
        bool busy = !emailAddressField->enabled();
        if (busy) {
          manager->cancelRegistration();
          processingDemoRegistration(false);
        } else {
          cancel();
        }
      },
      ui::kEventTouchUpInside);
  scrollView->addSubview(content);
  root->addSubview(scrollView);
  setView(root);
}

void JXDemoRegistrationController::viewDidLoad() {
  if (phone_) {
    registrationTableView->setDataSource(this);
    registrationTableView->setTableDelegate(this);
    registrationTableView->reloadData();
  } else {
    // The phone's fields are connected in cellForRow, where they are made.
    connectValidation(*firstNameField);
    connectValidation(*lastNameField);
    connectValidation(*emailAddressField);
  }
  savedSuccessfully = false;
  addCancelButton();
  addRegisterButton();
  if (!phone_) {
    btnRegister->setTitle(text("JXDemoRegistrationRegisterButtonLabelKey"));
    btnCancel->setTitle(text("PromptCancelButtonTitleKey"));
    scrollView->setContentSize({290, 200});
  }
}

void JXDemoRegistrationController::connectValidation(ui::TextField& f) {
  f.addTarget([this](ui::Control&) { validateNewUserRegForm(); }, ui::kEventEditingChanged);
}

// Cancelling and a successful registration both end here, and the flag alone tells them apart.
// Both arguments are null, so a delegate must not rely on them.
void JXDemoRegistrationController::viewDidDisappear(bool) {
  if (!delegate) return;
  if (savedSuccessfully)
    delegate->EditStoreControllerStoreSaved(nullptr, nullptr);
  else
    delegate->EditStoreControllerEditStoreCancelled(nullptr, nullptr);
}

void JXDemoRegistrationController::addCancelButton() {
  if (!phone_) return;
  // Cancel stands where the back button would.
  navigationItem().hidesBackButton = true;
  // This empties the right side too, so addCancelButton has to run before addRegisterButton; the
  // other way round the Register item would be lost.
  navigationItem().rightBarButtonItems.clear();
  navigationItem().setLeftBarButtonItem(
      std::make_shared<ui::BarButtonItem>(ui::BarButtonSystemItem::Cancel, [this](ui::BarButtonItem&) { cancel(); }));
  if (auto* nav = navigationController()) nav->layoutContent();
}

// Register starts disabled in both layouts and stays so until validation or the closing of an
// alert enables it.
void JXDemoRegistrationController::addRegisterButton() {
  if (!phone_) {
    btnRegister->setEnabled(false);
    return;
  }
  auto item = std::make_shared<ui::BarButtonItem>(
      text("JXDemoRegistrationRegisterButtonLabelKey"), ui::BarButtonStyle::Bordered,
      [this](ui::BarButtonItem&) { registerNewUser(); });
  item->setEnabled(false);
  item->setStyle(ui::BarButtonStyle::Done);
  navigationItem().setRightBarButtonItem(item);
  if (auto* nav = navigationController()) nav->layoutContent();
}

bool JXDemoRegistrationController::registerEnabled() const {
  if (!phone_) return btnRegister && btnRegister->enabled();
  // The cast serves only to reach the item from a const method; nothing is changed. While a
  // request runs the phone's list is empty, which reads as disabled.
  auto& items = const_cast<JXDemoRegistrationController*>(this)->navigationItem().rightBarButtonItems;
  return !items.empty() && items.front() && items.front()->enabled();
}

void JXDemoRegistrationController::setRegisterEnabled(bool enabled) {
  if (!phone_) {
    if (btnRegister) btnRegister->setEnabled(enabled);
    return;
  }
  auto& items = navigationItem().rightBarButtonItems;
  if (!items.empty() && items.front()) items.front()->setEnabled(enabled);
}

std::shared_ptr<ui::TableViewCell> JXDemoRegistrationController::cellForRow(ui::TableView& t, ui::IndexPath ip) {
  auto cell = t.dequeueReusableCell("Cell");
  if (!cell) {
    cell = std::make_shared<ui::TableViewCell>(ui::CellStyle::Default, "Cell");
    cell->setSelectionStyle(ui::CellSelectionStyle::None);
    auto label = std::make_shared<ui::Label>(ui::Rect{9, 10, 100, 20});
    label->setTag(ip.row + kLabelTag);
    label->setFont(ui::Font::boldSystem(15));
    label->setAdjustsFontSizeToFitWidth(true);
    label->setBackgroundColor(ui::Color::clear());
    cell->contentView().addSubview(label);
  }
  // A reused cell keeps the label tag of the row it was made for: one made for row 0 has tag 100
  // and must still be found when it serves row 2. Hence the search accepts 100 to 102, and the
  // text is set anew each time.
  ui::Label* label = nullptr;
  for (auto& v : cell->contentView().subviews())
    if (auto* l = dynamic_cast<ui::Label*>(v.get()); l && l->tag() >= kLabelTag && l->tag() < kLabelTag + 3) label = l;
  // The row's field is the form's own: made once, kept across reloads.
  bool lastFirst = demoreg::currentLanguageLastNameFirst();
  // slot points at the member itself, so that a field made below is stored in the form. The
  // address is the default, and rows 0 and 1 swap with the language.
  std::shared_ptr<ui::TextField>* slot = &emailAddressField;
  const char* key = "JXDemoRegistrationEmail";
  if (ip.row == 0) {
    slot = lastFirst ? &lastNameField : &firstNameField;
    key = lastFirst ? "JXDemoRegistrationLastName" : "JXDemoRegistrationFirstName";
  } else if (ip.row == 1) {
    slot = lastFirst ? &firstNameField : &lastNameField;
    key = lastFirst ? "JXDemoRegistrationFirstName" : "JXDemoRegistrationLastName";
  }
  if (label) label->setText(text(key));
  if (!*slot) {
    auto f = std::make_shared<ui::TextField>();
    f->setFrame({110, 12, 180, 20});
    f->setTag(ip.row + kFieldTag);
    f->setAccessibilityIdentifier(key);
    f->setPlaceholder(text(key));
    f->traits().autocorrection = ui::AutocorrectionType::No;
    f->traits().returnKeyType = ui::ReturnKeyType::Next;
    f->traits().secureTextEntry = false;
    f->traits().autocapitalization = ui::AutocapitalizationType::Words;
    f->setClearButtonMode(ui::ViewMode::WhileEditing);
    f->setFont(ui::Font::system(15));
    f->setDelegate(this);
    if (ip.row == 2) {
      f->traits().autocapitalization = ui::AutocapitalizationType::None;
      f->traits().keyboardType = ui::KeyboardType::EmailAddress;
      f->traits().returnKeyType = ui::ReturnKeyType::Join;
    }
    connectValidation(*f);
    *slot = f;
  }
  (*slot)->removeFromSuperview();
  // A field sits in one cell at a time, so it has been taken out of its earlier one first.
  cell->contentView().addSubview(*slot);
  return cell;
}

std::string JXDemoRegistrationController::titleForHeader(ui::TableView&, int) {
  return text("JXDemoRegistrationTitle");
}

// On the phone a field is null until its row has been built, and then counts as empty. The result
// goes to the Register button as well as to the caller, so a call made only for the answer still
// changes the screen.
bool JXDemoRegistrationController::validateNewUserRegForm() {
  auto empty = [](const std::shared_ptr<ui::TextField>& f) { return !f || f->text().empty(); };
  if (empty(firstNameField) || empty(lastNameField) || empty(emailAddressField)) {
    setRegisterEnabled(false);
    return false;
  }
  bool ok = validateEmailString(emailAddressField->text());
  setRegisterEnabled(ok);
  return ok;
}

bool JXDemoRegistrationController::validateEmailString(const std::optional<std::string>& text) {
  if (!text) return false;
  // Built once and shared by later calls. The classes list lower-case letters and rely on the case
  // option for the others. The part after the @ needs at least one dot: "host.org" passes and
  // "host" does not.
  static const RE2 pattern = [] {
    RE2::Options o;
    o.set_case_sensitive(false);
    o.set_log_errors(false);
    return RE2(
        "[a-z0-9!#$%&'*+/=?^_`{|}~-]+(?:\\.[a-z0-9!#$%&'*+/=?^_`{|}~-]+)*@"
        "(?:[a-z0-9](?:[a-z0-9-]*[a-z0-9])?\\.)+[a-z0-9](?:[a-z0-9-]*[a-z0-9])?",
        o);
  }();
  return RE2::PartialMatch(*text, pattern);
}

// Return moves from the first name to the last name to the address, and there it submits. If the
// form is invalid nothing is sent and the address field keeps the focus.
bool JXDemoRegistrationController::textFieldShouldReturn(ui::TextField& f) {
  if (&f == firstNameField.get()) {
    lastNameField->becomeFirstResponder();
    return true;
  }
  if (&f == lastNameField.get()) {
    emailAddressField->becomeFirstResponder();
    return false;
  }
  if (&f == emailAddressField.get() && validateNewUserRegForm()) {
    f.resignFirstResponder();
    registerNewUser();
  }
  return true;
}

void JXDemoRegistrationController::registerNewUser() {
  // The manager is made on the first attempt and serves later ones; its delegate is in place
  // before a request can start.
  if (!manager) {
    manager = std::make_unique<JXNewUserCredentialsManager>();
    manager->delegate = this;
  }
  // Checked again because didDismissWithButtonIndex enables Register whatever the fields hold.
  if (validateNewUserRegForm()) {
    manager->registerNewuser(firstNameField->text(), lastNameField->text(), emailAddressField->text());
    processingDemoRegistration(true);
    return;
  }
  std::string message = text("JXDemoRegistrationWarningMessageKey");
  APP_LOG(4, "Display alert. message: %@.", message.c_str());
  showAlert(text("JXDemoRegistrationWarningTitleKey"), message);
}

void JXDemoRegistrationController::showAlert(const std::string& title, const std::string& message) {
  auto alert = std::make_shared<ui::AlertView>(title, message, this, text("OkButtonText"));
  // The alert may outlive the form: the form lets go of it when it goes.
  alerts_.push_back(alert);
  ui::AlertView::showUntilDismissed(alert);
}

// The disabled fields double as the record that a request is running: the tablet's Cancel button
// reads them to choose between stopping it and leaving. Unlocking ends with Register disabled,
// through addRegisterButton.
void JXDemoRegistrationController::processingDemoRegistration(bool busy) {
  for (auto* f : {firstNameField.get(), lastNameField.get(), emailAddressField.get()})
    if (f) f->setEnabled(!busy);
  if (busy) {
    // A disabled field takes no keys: the keyboard goes, so what answers
    // (an alert) sits in the middle of the screen, not above a keyboard.
    if (isViewLoaded()) view().endEditing(true);
    if (phone_)
      navigationItem().rightBarButtonItems.clear();
    else
      btnRegister->setEnabled(false);
    setTitle(text("JXDemoRegistrationRegistering"));
    showActivityIndicator();
  } else {
    if (activity) activity->stopAnimating();
    setTitle("");
    // On the phone the spinner has taken Cancel's place and Register was removed, so both items
    // are made again, in this order.
    addCancelButton();
    addRegisterButton();
  }
  if (auto* nav = navigationController()) nav->layoutContent();
}

void JXDemoRegistrationController::showActivityIndicator() {
  if (!phone_) {
    activity->startAnimating();
    return;
  }
  // The spinner takes the cancel button's place.
  auto spinner = std::make_shared<ui::ActivityIndicatorView>(ui::Rect{0, 0, 20, 20});
  spinner->setColor(ui::Color::white());
  auto item = std::make_shared<ui::BarButtonItem>();
  item->setCustomView(spinner);
  navigationItem().setLeftBarButtonItem(item);
  spinner->startAnimating();
}

// The store gets a new UUID and is not in the list yet; regManagerDidRecieveCredentials adds it
// after a successful logon.
std::shared_ptr<Store> JXDemoRegistrationController::demoStoreFromCredentials(const demoreg::Entries& c) {
  APP_LOG(6, "Entry.");
  auto s = std::make_shared<Store>(Store::newUUID());
  s->useGateway = false;
  s->name = text("EditStoreDemoStoreNameKey");
  applyDemoCredentials(*s, c);
  s->useWebInterface = false;
  s->kqType = 3;
  s->useDSService = false;
  s->useDSServiceViaLegacyKQEE = false;
  s->gatewayAuth = 2;
  return s;
}

void JXDemoRegistrationController::regManagerDidRecieveCredentials(const demoreg::Entries& credentials) {
  // Copied to the stack before the logon, so that the flag can still be asked if the form is
  // destroyed while the logon runs.
  std::weak_ptr<bool> alive = alive_;
  StoreManager& stores = StoreManager::sharedStoreManager();
  // A demo store listed from an earlier registration takes the new account:
  // the list refuses a second store of the name.
  auto listed = stores.storeForName(text("EditStoreDemoStoreNameKey"));
  if (listed) applyDemoCredentials(*listed, credentials);
  auto target = listed ? listed : demoStoreFromCredentials(credentials);
  // The logon turns the loop: the form may go meanwhile.
  bool ok = stores.loadAndSetActiveStore(target);
  // No member may be touched once the form has gone, so the store is then neither saved nor added
  // from here.
  if (auto a = alive.lock(); !a || !*a) return;
  if (ok) {
    // A store already in the list is saved in place and a new one is added. If that is refused,
    // the registration counts as failed below, even though the logon succeeded.
    ok = listed ? stores.saveStore(listed.get()) : stores.addStore(*target);
    if (!ok) APP_LOG(2, "The demo store could not be listed.");
  }
  if (ok) {
    // Set before the dismissal, because viewDidDisappear reads it to choose the callback.
    savedSuccessfully = true;
    if (activity) activity->stopAnimating();
    dismissRegistrationView();
    platform::NotificationCenter::defaultCenter().post(demoreg::kDidFinishNotification, nullptr);
  }
  processingDemoRegistration(false);
}

void JXDemoRegistrationController::registrationFailedWithError(const base::Error& error) {
  std::string message = error.description();
  APP_LOG(4, "Display alert: Message: %@.", message.c_str());
  showAlert(text("JXDemoRegistrationFailedErrorTitleKey"), message);
  processingDemoRegistration(false);
  savedSuccessfully = false;
}

void JXDemoRegistrationController::willDismissWithButtonIndex(ui::AlertView&, int) { processingDemoRegistration(false); }

// Follows willDismissWithButtonIndex, whose unlocking has just left Register disabled. Enabling it
// here lets the user try again without editing a field.
void JXDemoRegistrationController::didDismissWithButtonIndex(ui::AlertView&, int) { setRegisterEnabled(true); }

// The tablet goes back one screen. The phone closes the whole presented controller, or pops to its
// root when nothing presented it.
void JXDemoRegistrationController::dismissRegistrationView() {
  if (!phone_) {
    cancel();
    return;
  }
  // The phone's welcome and this form live in one presented navigation controller.
  if (auto* nav = navigationController()) {
    if (nav->presentingViewController())
      nav->dismissViewController(true);
    else
      nav->popToRootViewController(true);
  }
}

// Also ends a successful registration on the tablet, so it must not clear savedSuccessfully.
void JXDemoRegistrationController::cancel() {
  if (auto* nav = navigationController()) nav->popViewController(true);
}
