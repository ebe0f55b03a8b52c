#include "auth/clientcert/configure_certificate_controller.h"

#include "auth/clientcert/import_certificate_info_controller.h"
#include "auth/net/async_http.h"
#include "auth/store_access.h"
#include "platform/device_environment.h"
#include "platform/localized_strings.h"
#include "platform/notification_center.h"
#include "runtime/log/orv_log.h"

namespace ui = platform::ui;

#define CERT_LOG(level, ...) \
  OrvLog("ConfigureCertificateController", level, 1, __FILE__, __func__, __LINE__, __VA_ARGS__)

namespace {

constexpr const char* kDeleteSelector = "alertView:clickedButtonAtIndex:";
const ui::Color kIssuedToColour = ui::Color::rgb(57, 85, 135);  // 0.2235, 0.3333, 0.5294

std::string loc(const std::string& key) { return platform::localizedString(key); }

bool isBlank(char c) { return c == ' ' || c == '\t'; }

// Answers the confirmation alert for the chooser while it lives; a chooser
// that went leaves the alert with nobody to tell.
class DeletionAlertTarget : public AlertCallbackTarget {
 public:
  explicit DeletionAlertTarget(std::weak_ptr<ConfigureCertificateController> owner) : owner_(std::move(owner)) {}
  std::function<void(GAlertView&)> methodForSelector(const std::string& selector) override {
    if (selector != kDeleteSelector) return {};
    return [owner = owner_](GAlertView& alert) {
      if (auto o = owner.lock()) o->alertViewClickedButtonAtIndex(alert.clickedButtonIndex());
    };
  }

 private:
  std::weak_ptr<ConfigureCertificateController> owner_;
};

}  // namespace

ConfigureCertificateController::ConfigureCertificateController()
    : certArray_(JXKeychainInterface::keychainInterface()->certificateArray()) {}

ConfigureCertificateController::~ConfigureCertificateController() {
  // A chooser that goes without ever closing on screen still answers its
  // challenge, so the exchange waiting for it does not wait for ever.
  if (challenge && !postedComplete_) {
    didUserTapBackButton_ = true;
    postComplete();
  }
}

void ConfigureCertificateController::configureCertificateforStore(Store* store) { store_ = store; }

bool ConfigureCertificateController::parseCertUpn(const std::optional<std::string>& upn, std::string* userName,
                                                  std::string* domainName) {
  if (!upn || upn->empty()) return false;
  size_t begin = 0, end = upn->size();
  while (begin < end && isBlank((*upn)[begin])) ++begin;
  while (end > begin && isBlank((*upn)[end - 1])) --end;
  std::string trimmed = upn->substr(begin, end - begin);
  if (trimmed.empty()) return false;
  for (char c : trimmed)
    if (isBlank(c)) return false;
  size_t at = trimmed.find('@');
  if (at == std::string::npos || trimmed.find('@', at + 1) != std::string::npos) return false;
  if (at == 0 || at + 1 == trimmed.size()) return false;
  if (userName) *userName = trimmed.substr(0, at);
  if (domainName) *domainName = trimmed.substr(at + 1);
  return true;
}

ui::TableView& ConfigureCertificateController::tableView() {
  view();
  return *table_;
}

void ConfigureCertificateController::loadView() {
  table_ = std::make_shared<ui::TableView>(ui::TableViewStyle::Grouped);
  table_->setDataSource(this);
  table_->setTableDelegate(this);
  setView(table_);
}

void ConfigureCertificateController::viewDidLoad() {
  setTitle(loc("CertificatesKey"));
  nextButton_ = std::make_shared<ui::BarButtonItem>(loc("NextButtonText"), ui::BarButtonStyle::Done,
                                                    [this](ui::BarButtonItem&) { next(); });
  nextButton_->setEnabled(false);
  navigationItem().setRightBarButtonItem(nextButton_);
  backButton_ = std::make_shared<ui::BarButtonItem>(loc("BackButtonText"), ui::BarButtonStyle::Bordered,
                                                    [this](ui::BarButtonItem&) { back(); });
  navigationItem().setLeftBarButtonItem(backButton_);
  navigationItem().hidesBackButton = true;
}

void ConfigureCertificateController::viewWillAppear(bool) {
  isImportCertificateDialogActive_ = false;
  didUserTapBackButton_ = false;
  table_->reloadData();
}

void ConfigureCertificateController::viewWillDisappear(bool) {
  if (!isImportCertificateDialogActive_) postComplete();
}

void ConfigureCertificateController::postComplete() {
  postedComplete_ = true;
  AuthChallengeResponse response{challenge, didUserTapBackButton_};
  CERT_LOG(4, "Certificate configuration ends; cancel the challenge: %@.",
           didUserTapBackButton_ ? "YES" : "NO");
  platform::NotificationCenter::defaultCenter().post(kConfigureCertificateComplete, nullptr,
                                                     {{"response", response}});
}

int ConfigureCertificateController::numberOfRows(ui::TableView&, int) { return int(certArray_.size()) + 1; }

std::string ConfigureCertificateController::titleForHeader(ui::TableView&, int) {
  return loc("SelectCertificateKey");
}

std::shared_ptr<ui::TableViewCell> ConfigureCertificateController::cellForRow(ui::TableView&, ui::IndexPath ip) {
  auto cell = std::make_shared<ui::TableViewCell>(ui::CellStyle::Default, "Cell");
  if (!isCertificateRow(ip)) {
    cell->textLabel().setText(loc("ImportNewCertificateKey"));
    cell->setAccessoryType(ui::AccessoryType::DisclosureIndicator);
    return cell;
  }
  const CertificateInfo& info = certArray_[size_t(ip.row)];
  bool pad = platform::DeviceEnvironment::current().isPad();
  auto name = std::make_shared<ui::Label>(pad ? ui::Rect{10, 12, 140, 20} : ui::Rect{9, 10, 120, 20});
  name->setTag(kNameLabelTag);
  name->setFont(ui::Font::boldSystem(15));
  name->setBackgroundColor(ui::Color::clear());
  name->setText(info.certName);
  auto issued = std::make_shared<ui::Label>(pad ? ui::Rect{155, 12, 290, 20} : ui::Rect{135, 10, 140, 20});
  issued->setTag(kIssuedToLabelTag);
  issued->setFont(ui::Font::system(15));
  issued->setTextColor(kIssuedToColour);
  issued->setTextAlignment(ui::TextAlignment::Right);
  issued->setBackgroundColor(ui::Color::clear());
  issued->setText(loc("IssuedToKey") + " " + info.certUser.value_or(""));
  if (auto certId = store_ ? storeFacts(*store_, StoreAccess::kCertId).certId : std::nullopt; certId && *certId == info.certId) {
    name->setTextColor(kIssuedToColour);
    cell->setAccessoryType(ui::AccessoryType::Checkmark);
  }
  cell->contentView().addSubview(name);
  cell->contentView().addSubview(issued);
  return cell;
}

bool ConfigureCertificateController::canEditRow(ui::TableView&, ui::IndexPath ip) { return isCertificateRow(ip); }

ui::EditingStyle ConfigureCertificateController::editingStyleForRow(ui::TableView&, ui::IndexPath ip) {
  return isCertificateRow(ip) ? ui::EditingStyle::Delete : ui::EditingStyle::None;
}

void ConfigureCertificateController::didSelectRow(ui::TableView& t, ui::IndexPath ip) {
  if (isCertificateRow(ip)) {
    chooseCertificate(certArray_[size_t(ip.row)]);
    t.reloadData();
    return;
  }
  isImportCertificateDialogActive_ = true;
  auto form = std::make_shared<ImportCertificateInfoController>();
  form->delegate = std::static_pointer_cast<ConfigureCertificateController>(shared_from_this());
  if (auto* nav = navigationController()) nav->pushViewController(form, true);
}

void ConfigureCertificateController::setCertInfo(const CertificateInfo& info) { chooseCertificate(info); }

void ConfigureCertificateController::addCert(const CertificateInfo& info) { certArray_.push_back(info); }

void ConfigureCertificateController::chooseCertificate(const CertificateInfo& info) {
  if (!store_) {
    CERT_LOG(2, "No store to configure.");
    return;
  }
  auto& access = storeAccess();
  if (access.setCertificate) access.setCertificate(*store_, info.certId, info.certName);
  std::string user, domain;
  if (!parseCertUpn(info.certUpn, &user, &domain)) {
    user = info.certUser.value_or("");
    domain.clear();
  }
  if (access.setClientCertUser) access.setClientCertUser(*store_, user, domain);
  didConfigure_ = true;
  view();
  nextButton_->setEnabled(true);
}

void ConfigureCertificateController::commitEditingStyle(ui::TableView& t, ui::EditingStyle style, ui::IndexPath ip) {
  if (!isCertificateRow(ip)) return;
  const CertificateInfo& info = certArray_[size_t(ip.row)];
  auto& access = storeAccess();
  alertValues_ = AlertValues{};
  alertValues_.deleteCertificate = true;
  alertValues_.certId = info.certId;
  alertValues_.certName = info.certName;
  if (access.storesForCertId) alertValues_.stores = access.storesForCertId(info.certId);
  alertValues_.tableView = &t;
  alertValues_.indexPath = ip;
  alertValues_.editingStyle = style == ui::EditingStyle::Delete ? kEditingStyleDelete : 0;
  if (alertValues_.stores.empty()) {
    alertViewClickedButtonAtIndex(1);
    return;
  }
  auto self = std::static_pointer_cast<ConfigureCertificateController>(shared_from_this());
  alertValues_.alertView = std::make_shared<GAlertView>(
      loc("DeleteCertificateWarningTitleKey"), loc("DeleteCertificateWarningMessageKey"),
      std::make_shared<DeletionAlertTarget>(self), kDeleteSelector, GAlertView::Fields{}, loc("CancelButtonText"),
      loc("DeleteButtonText"));
  alertValues_.alertView->show();
}

void ConfigureCertificateController::alertViewClickedButtonAtIndex(int index) {
  if (index < 0) return;
  if (index == 0) {
    alertValues_.deleteCertificate = false;
  } else {
    auto& access = storeAccess();
    for (auto& s : alertValues_.stores) {
      auto facts = storeFacts(*s, StoreAccess::kCertId | StoreAccess::kStoreUUID);
      if (!facts.certId || *facts.certId != alertValues_.certId) continue;
      if (access.setCertificate) access.setCertificate(*s, std::nullopt, std::nullopt);
      // The store on screen is saved by its editor.
      if ((!store_ || facts.storeUUID != storeFacts(*store_, StoreAccess::kStoreUUID).storeUUID) && access.saveStore) access.saveStore(*s);
    }
    // Nor may the store on screen keep a certificate that is going.
    if (auto certId = store_ ? storeFacts(*store_, StoreAccess::kCertId).certId : std::nullopt; certId && *certId == alertValues_.certId) {
      if (access.setCertificate) access.setCertificate(*store_, std::nullopt, std::nullopt);
    }
  }
  if (alertValues_.deleteCertificate) deleteRecordedCertificate();
  alertValues_.alertView.reset();
}

void ConfigureCertificateController::deleteRecordedCertificate() {
  JXKeychainInterface::keychainInterface()->deleteCertificateForCertLabel(alertValues_.certName);
  for (auto it = certArray_.begin(); it != certArray_.end(); ++it) {
    if (it->certId == alertValues_.certId && it->certName == alertValues_.certName) {
      certArray_.erase(it);
      break;
    }
  }
  if (alertValues_.editingStyle == kEditingStyleDelete && alertValues_.tableView)
    alertValues_.tableView->deleteRows({alertValues_.indexPath}, true);
}

void ConfigureCertificateController::next() {
  completion_ = kClosedWithNext;
  if (auto* nav = navigationController()) nav->popViewController(true);
}

void ConfigureCertificateController::back() {
  didUserTapBackButton_ = true;
  if (auto* nav = navigationController()) nav->popViewController(true);
}
