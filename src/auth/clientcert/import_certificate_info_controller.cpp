#include "auth/clientcert/import_certificate_info_controller.h"

#include <cctype>

#include "auth/clientcert/import_certificate_controller.h"
#include "platform/device_environment.h"
#include "platform/localized_strings.h"
#include "platform/url_loading.h"
#include "runtime/log/orv_log.h"

namespace ui = platform::ui;

#define FORM_LOG(level, ...) \
  OrvLog("ImportCertificateInfoController", level, 1, __FILE__, __func__, __LINE__, __VA_ARGS__)

namespace {

std::string loc(const std::string& key) { return platform::localizedString(key); }

std::shared_ptr<ui::TextField> makeField(int tag, const std::string& placeholderKey, ui::TextFieldDelegate* d) {
  auto f = std::make_shared<ui::TextField>();
  f->setTag(tag);
  f->setPlaceholder(loc(placeholderKey));
  f->setKeyboardType(ui::KeyboardType::URL);
  f->setAutocorrectionType(ui::AutocorrectionType::No);
  f->setAutocapitalizationType(ui::AutocapitalizationType::None);
  f->setReturnKeyType(ui::ReturnKeyType::Go);
  f->setClearButtonMode(ui::ViewMode::WhileEditing);
  f->setFont(ui::Font::system(15));
  f->setDelegate(d);
  return f;
}

}  // namespace

bool isSecureCertificateAddress(const std::string& address) {
  auto parts = platform::splitUrl(address);
  if (!parts || parts->host.empty()) return false;
  std::string scheme = parts->scheme;
  for (auto& c : scheme) c = char(std::tolower(static_cast<unsigned char>(c)));
  return scheme == "https";
}

ImportCertificateInfoController::ImportCertificateInfoController() = default;

ImportCertificateInfoController::~ImportCertificateInfoController() {
  if (nameField_) nameField_->setDelegate(nullptr);
  if (urlField_) urlField_->setDelegate(nullptr);
}

void ImportCertificateInfoController::loadView() {
  table_ = std::make_shared<ui::TableView>(ui::TableViewStyle::Grouped);
  table_->setDataSource(this);
  table_->setTableDelegate(this);
  table_->setAllowsSelection(false);
  setView(table_);
}

void ImportCertificateInfoController::viewDidLoad() {
  setTitle(loc("CertificateKey"));
  nameField_ = makeField(kNameFieldTag, "CertificateNamePlaceHolderKey", this);
  urlField_ = makeField(kUrlFieldTag, "CertificateURLPlaceHolderKey", this);
  nextButton_ = std::make_shared<ui::BarButtonItem>(loc("NextButtonText"), ui::BarButtonStyle::Done,
                                                    [this](ui::BarButtonItem&) { next(); });
  navigationItem().setRightBarButtonItem(nextButton_);
  navigationItem().backBarButtonItem =
      std::make_shared<ui::BarButtonItem>(loc("BackButtonText"), ui::BarButtonStyle::Bordered, nullptr);
}

void ImportCertificateInfoController::viewDidAppear(bool) { nameField_->becomeFirstResponder(); }

std::string ImportCertificateInfoController::titleForHeader(ui::TableView&, int section) {
  return section == 0 ? loc("ImportNewCertificateKey") : std::string();
}

std::shared_ptr<ui::TableViewCell> ImportCertificateInfoController::cellForRow(ui::TableView&, ui::IndexPath ip) {
  auto cell = std::make_shared<ui::TableViewCell>(ui::CellStyle::Default, "Cell");
  cell->setSelectionStyle(ui::CellSelectionStyle::None);
  bool pad = platform::DeviceEnvironment::current().isPad();
  auto label = std::make_shared<ui::Label>(pad ? ui::Rect{10, 12, 120, 20} : ui::Rect{9, 10, 115, 20});
  label->setFont(ui::Font::boldSystem(15));
  label->setBackgroundColor(ui::Color::clear());
  label->setText(loc(ip.section == 0 ? "CertificateNameKey" : "CertificateURLKey"));
  cell->contentView().addSubview(label);
  auto& field = ip.section == 0 ? nameField_ : urlField_;
  field->setFrame(pad ? ui::Rect{140, 12, 313, 20} : ui::Rect{130, 12, 170, 20});
  cell->contentView().addSubview(field);
  return cell;
}

bool ImportCertificateInfoController::textFieldShouldReturn(ui::TextField& f) {
  if (&f == nameField_.get()) {
    urlField_->becomeFirstResponder();
    return true;
  }
  next();
  return true;
}

void ImportCertificateInfoController::showAlert(const std::string& titleKey, const std::string& messageKey,
                                                const std::string& buttonKey) {
  alert_ = std::make_shared<GAlertView>(loc(titleKey), messageKey.empty() ? std::string() : loc(messageKey),
                                        GAlertView::Fields{}, loc(buttonKey), std::string());
  alert_->show();
}

bool ImportCertificateInfoController::next() {
  view();
  const std::string name = nameField_->text();
  const std::string address = urlField_->text();
  if (name.empty() || address.empty()) {
    showAlert("ProfilenameErrorTitleKey", "RequiredFieldAlertMessageKey", "RequiredFieldErrorButtonTitleKey");
    return false;
  }
  if (JXKeychainInterface::keychainInterface()->certExistsWithLabel(name)) {
    FORM_LOG(3, "A certificate named %@ exists already.", name.c_str());
    showAlert("AddCertificateErrorTitleKey", "", "AddCertificateErrorButtonText");
    return false;
  }
  // The file carries the private key: it is not fetched in the clear.
  if (!isSecureCertificateAddress(address)) {
    FORM_LOG(3, "Refused a certificate address that is not https.");
    showAlert("ImportCertificateFailedTitle", "ImportCertificateInsecureAddressMessage", "OkButtonText");
    return false;
  }
  nameField_->resignFirstResponder();
  urlField_->resignFirstResponder();
  auto page = std::make_shared<ImportCertificateController>();
  page->certLabel = name;
  page->address = address;
  page->delegate = delegate;
  if (auto* nav = navigationController()) nav->pushViewController(page, true);
  return true;
}
