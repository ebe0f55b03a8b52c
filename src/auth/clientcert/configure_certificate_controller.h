#pragma once
// The certificate chooser: every client identity of the keychain, one of
// which the store logs on with, swipe-to-delete, and a last row that starts
// an import. The store editor pushes it, for the store it edits and, when the
// HTTP exchange met a client-certificate challenge, with that challenge;
// leaving the screen (other than for the import form) posts
// "ConfigureCertificateComplete" with the challenge and whether Back
// cancelled it. Main thread.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "auth/dialogs/galert_view.h"
#include "auth/keychain/jx_keychain_interface.h"
#include "platform/ui/controllers.h"
#include "platform/ui/scroll.h"
#include "platform/url_loading.h"

class Store;

// What the import page tells the screen that started it.
class ImportCertificateDelegate {
 public:
  virtual ~ImportCertificateDelegate() = default;
  // A newly imported identity joins the list.
  virtual void addCert(const CertificateInfo& info) = 0;
  // Makes the identity the store's certificate.
  virtual void setCertInfo(const CertificateInfo& info) = 0;
  // The screen to return to once the import is over; null when none.
  virtual platform::ui::ViewController* importReturnScreen() = 0;
};

// The deletion the chooser is asking about.
struct AlertValues {
  std::shared_ptr<GAlertView> alertView;
  bool deleteCertificate = false;
  std::vector<uint8_t> certId;
  std::vector<std::shared_ptr<Store>> stores;  // the stores that use the certificate
  std::string certName;
  platform::ui::TableView* tableView = nullptr;
  platform::ui::IndexPath indexPath;
  int32_t editingStyle = 0;
};

class ConfigureCertificateController : public platform::ui::ViewController,
                                       public platform::ui::TableViewDataSource,
                                       public platform::ui::TableViewDelegate,
                                       public ImportCertificateDelegate {
 public:
  // Values of completion().
  static constexpr int32_t kClosedWithoutNext = 0, kClosedWithNext = 1, kHandledByEditor = 2;
  // editingStyle of a deletion (the platform's delete style).
  static constexpr int32_t kEditingStyleDelete = 1;
  static constexpr int kNameLabelTag = 1, kIssuedToLabelTag = 2;

  ConfigureCertificateController();
  ~ConfigureCertificateController() override;

  // The store being configured (not owned; it outlives the screen).
  void configureCertificateforStore(Store* store);
  Store* store() const { return store_; }
  // The pending challenge the screen was opened for; none for a plain
  // configuration.
  std::shared_ptr<const platform::AuthChallenge> challenge;

  // User and domain from a user principal name: one "@" with text on both
  // sides, no blank inside (blanks around it are trimmed). False otherwise,
  // and user and domain are left alone.
  static bool parseCertUpn(const std::optional<std::string>& upn, std::string* userName, std::string* domainName);

  void setCertInfo(const CertificateInfo& info) override;
  void addCert(const CertificateInfo& info) override;
  platform::ui::ViewController* importReturnScreen() override { return this; }

  int32_t completion() const { return completion_; }
  void setCompletion(int32_t c) { completion_ = c; }
  bool didConfigure() const { return didConfigure_; }
  bool isImportCertificateDialogActive() const { return isImportCertificateDialogActive_; }
  bool didUserTapBackButton() const { return didUserTapBackButton_; }
  const std::vector<CertificateInfo>& certArray() const { return certArray_; }
  const AlertValues& alertValues() const { return alertValues_; }
  platform::ui::BarButtonItem* nextButton() const { return nextButton_.get(); }
  platform::ui::BarButtonItem* backButton() const { return backButton_.get(); }
  platform::ui::TableView& tableView();

  // The confirmation alert's answer: below 0 nothing, 0 keeps the
  // certificate, any other index deletes it.
  void alertViewClickedButtonAtIndex(int index);

  // Platform callbacks.
  void loadView() override;
  void viewDidLoad() override;
  void viewWillAppear(bool animated) override;
  void viewWillDisappear(bool animated) override;
  int numberOfRows(platform::ui::TableView& t, int section) override;
  std::shared_ptr<platform::ui::TableViewCell> cellForRow(platform::ui::TableView& t,
                                                          platform::ui::IndexPath ip) override;
  std::string titleForHeader(platform::ui::TableView& t, int section) override;
  std::string titleForFooter(platform::ui::TableView& t, int section) override { return {}; }
  bool canEditRow(platform::ui::TableView& t, platform::ui::IndexPath ip) override;
  platform::ui::EditingStyle editingStyleForRow(platform::ui::TableView& t, platform::ui::IndexPath ip) override;
  void commitEditingStyle(platform::ui::TableView& t, platform::ui::EditingStyle style,
                          platform::ui::IndexPath ip) override;
  void didSelectRow(platform::ui::TableView& t, platform::ui::IndexPath ip) override;

 private:
  bool isCertificateRow(platform::ui::IndexPath ip) const {
    return ip.section == 0 && ip.row >= 0 && size_t(ip.row) < certArray_.size();
  }
  void chooseCertificate(const CertificateInfo& info);
  void deleteRecordedCertificate();
  void next();
  void back();
  void postComplete();

  Store* store_ = nullptr;
  std::vector<CertificateInfo> certArray_;
  int32_t completion_ = kClosedWithoutNext;
  bool didConfigure_ = false;
  bool isImportCertificateDialogActive_ = false;
  bool didUserTapBackButton_ = false;
  bool postedComplete_ = false;
  AlertValues alertValues_;
  std::shared_ptr<platform::ui::TableView> table_;
  std::shared_ptr<platform::ui::BarButtonItem> nextButton_, backButton_;
};
