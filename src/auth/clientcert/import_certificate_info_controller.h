#pragma once
// The import form: a name for the new certificate and the address of its
// PKCS#12 file. Next refuses an empty field, a name the keychain already has
// and an address that is not https, all before anything is fetched, and
// otherwise pushes the import page. Main thread.

#include <memory>
#include <string>

#include "auth/clientcert/configure_certificate_controller.h"
#include "platform/ui/controllers.h"
#include "platform/ui/scroll.h"
#include "platform/ui/text.h"

class ImportCertificateInfoController : public platform::ui::ViewController,
                                       public platform::ui::TableViewDataSource,
                                       public platform::ui::TableViewDelegate,
                                       public platform::ui::TextFieldDelegate {
 public:
  static constexpr int kNameFieldTag = 300, kUrlFieldTag = 301;

  ImportCertificateInfoController();
  ~ImportCertificateInfoController() override;

  // The chooser; the import page reports to it.
  std::weak_ptr<ImportCertificateDelegate> delegate;

  platform::ui::BarButtonItem* nextButton() const { return nextButton_.get(); }
  platform::ui::TextField& nameField() { return *nameField_; }
  platform::ui::TextField& urlField() { return *urlField_; }
  // What Next does; false when it stayed on the form.
  bool next();

  // Platform callbacks.
  void loadView() override;
  void viewDidLoad() override;
  void viewDidAppear(bool animated) override;
  int numberOfSections(platform::ui::TableView& t) override { return 2; }
  int numberOfRows(platform::ui::TableView& t, int section) override { return 1; }
  std::shared_ptr<platform::ui::TableViewCell> cellForRow(platform::ui::TableView& t,
                                                          platform::ui::IndexPath ip) override;
  std::string titleForHeader(platform::ui::TableView& t, int section) override;
  bool canEditRow(platform::ui::TableView& t, platform::ui::IndexPath ip) override { return false; }
  bool textFieldShouldReturn(platform::ui::TextField& f) override;

 private:
  void showAlert(const std::string& titleKey, const std::string& messageKey, const std::string& buttonKey);

  std::shared_ptr<platform::ui::TableView> table_;
  std::shared_ptr<platform::ui::TextField> nameField_, urlField_;
  std::shared_ptr<platform::ui::BarButtonItem> nextButton_;
  std::shared_ptr<GAlertView> alert_;
};

// Whether a certificate file may be fetched from the address: https only,
// since the key material travels in the file.
bool isSecureCertificateAddress(const std::string& address);
