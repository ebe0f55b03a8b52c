#pragma once
// The demo account form (JXDemoRegistrationController): first name, last
// name and e-mail address, sent to the registration service by
// JXNewUserCredentialsManager; the credentials it answers become the demo
// store, which is logged on to and listed, and the form closes. Tablets
// show a centred panel with Register and Cancel buttons, phones a
// three-row table under a navigation bar whose right button registers.
// Main thread only.

#include <memory>
#include <string>
#include <vector>

#include "app/welcome/jx_new_user_credentials_manager.h"
#include "platform/ui/alert.h"
#include "platform/ui/controllers.h"
#include "platform/ui/scroll.h"
#include "platform/ui/text.h"
#include "store/store_links.h"

class Store;

namespace demoreg {
inline constexpr const char* kLayout = "JXDemoRegistrationController";
inline constexpr const char* kLayoutPhone = "JXDemoRegistrationController_iPhone";
inline constexpr const char* kDidFinishNotification = "DemoRegistrationManagerDidFinishRegistration";
// Family name first in these localisations (letter case ignored).
bool currentLanguageLastNameFirst();
}  // namespace demoreg

class JXDemoRegistrationController : public platform::ui::ViewController,
                                     public JXNewUserCredentialsManagerDelegate,
                                     public platform::ui::TableViewDataSource,
                                     public platform::ui::TableViewDelegate,
                                     public platform::ui::TextFieldDelegate,
                                     public platform::ui::AlertViewDelegate {
 public:
  // The layout names the device kind: kLayout (tablet) or kLayoutPhone.
  explicit JXDemoRegistrationController(std::string layout);
  ~JXDemoRegistrationController() override;

  std::shared_ptr<platform::ui::TextField> firstNameField, lastNameField, emailAddressField;
  std::shared_ptr<platform::ui::TableView> registrationTableView;  // phones
  std::shared_ptr<platform::ui::ScrollView> scrollView;            // tablets
  std::shared_ptr<platform::ui::Button> btnRegister, btnCancel;    // tablets
  std::shared_ptr<platform::ui::ActivityIndicatorView> activity;   // tablets
  EditStoreControllerDelegate* delegate = nullptr;                 // not owned
  bool savedSuccessfully = false;
  std::unique_ptr<JXNewUserCredentialsManager> manager;

  bool isPhone() const { return phone_; }
  void loadView() override;
  void viewDidLoad() override;
  void viewDidDisappear(bool animated) override;

  void addCancelButton();
  void addRegisterButton();
  // The register control: the tablet's button or the phone's right bar button.
  bool registerEnabled() const;
  void setRegisterEnabled(bool enabled);
  void registerNewUser();
  bool validateNewUserRegForm();
  static bool validateEmailString(const std::optional<std::string>& text);
  void processingDemoRegistration(bool busy);
  void showActivityIndicator();
  std::shared_ptr<Store> demoStoreFromCredentials(const demoreg::Entries& credentials);
  void dismissRegistrationView();
  void cancel();

  // Table (phones).
  int numberOfRows(platform::ui::TableView& t, int section) override { return 3; }
  std::shared_ptr<platform::ui::TableViewCell> cellForRow(platform::ui::TableView& t, platform::ui::IndexPath ip) override;
  std::string titleForHeader(platform::ui::TableView& t, int section) override;

  // Fields.
  bool textFieldShouldReturn(platform::ui::TextField& f) override;

  // Manager.
  void regManagerDidRecieveCredentials(const demoreg::Entries& credentials) override;
  void registrationFailedWithError(const base::Error& error) override;

  // Alerts.
  void willDismissWithButtonIndex(platform::ui::AlertView& a, int index) override;
  void didDismissWithButtonIndex(platform::ui::AlertView& a, int index) override;

 private:
  void showAlert(const std::string& title, const std::string& message);
  void connectValidation(platform::ui::TextField& f);
  bool phone_;
  std::vector<std::weak_ptr<platform::ui::AlertView>> alerts_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};
