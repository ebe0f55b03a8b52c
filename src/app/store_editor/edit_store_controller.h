#pragma once
// The store editor: a grouped table over a working copy of a store, for
// adding a store by address, editing, duplicating or completing one, and the
// certificate-warning confirmation of a service-record import. Every edit
// acts on storeCopy; the handed-over store changes only when a save (or the
// warning's Save) hands the copy back. Main thread only.
//
// The table side (configurations, rows, taps, switches) is in
// edit_store_table.cpp, the rows in edit_store_cells.cpp, the certificate
// chooser and the warning mode in edit_store_certificate.cpp.

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/store_editor/edit_accounts_discovery.h"
#include "app/store_editor/edit_store_attribute_cell.h"
#include "base/error.h"
#include "platform/mail_composer.h"
#include "platform/notification_center.h"
#include "platform/serial_queue.h"
#include "platform/ui/alert.h"
#include "platform/ui/controllers.h"
#include "platform/ui/scroll.h"
#include "platform/ui/text.h"
#include "store/store_links.h"

class ConfigureCertificateController;
class GAlertView;
class Store;

// Row identifiers of the table; each also picks the row's label key.
enum EditStoreCellIdentifier : int {
  kEditStoreCellAddress = 0,
  kEditStoreCellDescription = 1,
  kEditStoreCellAutoConfigureCheck = 2,
  kEditStoreCellWebInterfaceCheck = 3,
  kEditStoreCellQuorAppServicesCheck = 4,
  kEditStoreCellKeystalCheck = 5,
  kEditStoreCellKqTypeStandardCheck = 6,
  kEditStoreCellKqTypeAdvancedCheck = 7,
  kEditStoreCellKqTypeEnterpriseCheck = 8,
  kEditStoreCellUsername = 9,
  kEditStoreCellPassword = 10,
  kEditStoreCellDomain = 11,
  kEditStoreCellSecurityTokenSwitch = 12,
  kEditStoreCellSecurityTokenOnlyCheck = 13,
  kEditStoreCellDomainAndSecurityTokenCheck = 14,
  kEditStoreCellSecuritySoftTokenCheck = 15,
  kEditStoreCellIgnoreCertErrorsCheck = 16,
  kEditStoreCellCertificate = 17,
  kEditStoreCellDefaultGateway = 18,
  kEditStoreCellAccountDiscoveryStore = 19,
  kEditStoreCellUseSmartCard = 20,
  kEditStoreCellUseTouchID = 21,
  kEditStoreCellEmpty = 22,
};

// The label key of an identifier; empty for Empty and unknown ones.
std::string editStoreCellLabelKey(int identifier);

// The certificate-warning outcome handed to the service-record import.
inline constexpr const char* kEditStoreControllerBazarraCertWarning = "EditStoreControllerBazarraCertWarning";
inline constexpr const char* kEditStoreControllerWillAppearNotification = "EditStoreControllerWillAppearNotification";
inline constexpr const char* kDismissEditStore = "DismissEditStore";
inline constexpr const char* kEditStoreControllerDidDismiss = "EditStoreControllerDidDismiss";

class EditStoreController : public platform::ui::ViewController,
                            public platform::ui::TableViewDataSource,
                            public platform::ui::TableViewDelegate,
                            public platform::ui::TextFieldDelegate,
                            public platform::ui::ActionSheetDelegate,
                            public platform::ui::AlertViewDelegate,
                            public platform::MailComposeDelegate {
 public:
  using Configuration = std::vector<std::vector<int>>;
  static constexpr int kConfigurationCount = 28;
  // Text colour of a field the user may not edit.
  static constexpr platform::ui::Color kDisabledTextColor{170, 170, 170, 255};
  // Where the fingerprint query's "no framework" and "no hardware" come from.
  static constexpr const char* kLocalAuthenticationDomain = "com.orvane.LocalAuthentication";
  static constexpr const char* kLAErrorDomain = "LAErrorDomain";

  // The only way to make an editor: style non-zero when it is pushed onto a
  // navigation stack, zero when it sits in a navigation controller of its own.
  static std::shared_ptr<EditStoreController> initWithPresentationStyle(int style);
  // Refused: logs the programming error and answers none.
  static std::shared_ptr<EditStoreController> initWithStyle(platform::ui::TableViewStyle style);
  ~EditStoreController() override;

  // --- state the opener sets before the view loads, and the editor keeps
  std::shared_ptr<Store> store;
  std::shared_ptr<Store> storeCopy;
  bool newStore = false;
  bool editMode = false;
  bool duplicateMode = false;
  int presentedModally = 0;
  bool addFromUrlMode = false;
  bool manualSetup = false;
  bool verified = false;
  bool loginInProgress = false;
  bool cancelInProgress = false;
  bool bazarraCertWarning = false;
  bool savedSucessfully = false;
  bool certificateViewControllerVisible = false;
  std::shared_ptr<ConfigureCertificateController> certificateViewController;
  std::shared_ptr<EditAccountsDiscovery> editAccountsDiscovery;
  std::string hiddenStorename;
  EditStoreControllerDelegate* delegate = nullptr;
  bool isEditMode() const { return editMode; }
  bool isDuplicateMode() const { return duplicateMode; }

  // The options button of the editor whose view loaded last (one slot for
  // the process, as verification disables and enables it there).
  static std::shared_ptr<platform::ui::BarButtonItem> optionsButton();
  platform::ui::BarButtonItem* verifySaveButton() const { return verifySaveButton_.get(); }
  platform::ui::BarButtonItem* cancelButton() const { return cancelButton_.get(); }
  platform::ui::TextField* activeField() const { return activeField_; }
  platform::ui::TableView& tableView();
  // The mail composer presented for the support mail; none when not shown.
  platform::MailComposer* mailComposer() const { return mailComposer_.get(); }

  // --- action button and fields
  void setActionButtonToNext();
  void setActionButtonToSave();
  void swapActionButton();
  void setActionButtonToDisabled();
  void setActionButtonToEnabled();
  void setRightBarButtonStyle();
  bool allFieldsEdited();
  bool isFieldEdited(int identifier);
  // Whether the action button runs save (else validate:).
  bool actionIsSave() const { return actionIsSave_; }
  // How often Next ran.
  int validateCount() const { return validateCount_; }

  // --- flow
  // Next (and Return in the address field): splits "address?Store Name" and
  // verifies the address (edit_store_verify.cpp).
  void validate();
  // Save (edit_store_save.cpp): the field and name checks, the store list,
  // the first logon.
  void save();
  // Cancel; during a running logon it removes the saved store and the editor
  // closes once the logon returns.
  void cancel();
  // --- saving and the first logon (edit_store_save.cpp)
  // The saved store's first logon; YES when it succeeded.
  bool loginBlock(const std::shared_ptr<Store>& store);
  // loginBlock with the last used store, then saveLoginDone (after a card
  // logon).
  void loginBlockFromMain();
  // Blocking logon behind the loading view; undoes the save on failure.
  bool loginToStore(const std::shared_ptr<Store>& store);
  void saveLoginDone(bool loggedIn);
  void removeFirstTimeUseView();
  void postStoreManagerActiveStoreDidChangeNotification();
  void postStoreManagerStoreLoggedIn();
  // The card logon of a saved store is running (on the work queue).
  bool isCardLogonRunning() const { return cardLogonRunning_.load(); }

  void showHelpActionSheet(platform::ui::BarButtonItem* sender);
  void composeEmail();
  void doManualSetupForServerWithInvalidCert();
  void dismissEditStoreController();
  bool allowDelegateCallbackForBazarra() const { return bazarraCertWarning; }
  // Takes the texts of the text-field rows of the layout into the copy.
  void copyRemainingValuesToStoreCopy();
  bool isCellActiveForCellIdentifier(int identifier);

  // --- address verification (edit_store_verify.cpp)
  void validateWithUrl(const std::string& urlString);
  void validationHasBegun();
  void validationHasFinishedWithServer(int32_t serverType);
  void handleValidationFailed();
  // The unknown-server alert's Dismiss.
  void validationFailedWithError();
  void fillStorePartsFromUrl(const std::optional<std::string>& text);
  void saveOriginalAddress();
  using platform::ui::ActionSheetDelegate::clickedButtonAtIndex;
  void clickedButtonAtIndex(platform::ui::AlertView& alert, int index) override;
  // The unknown-server alert while it is up.
  platform::ui::AlertView* unknownServerAlert() const { return unknownServerAlert_.get(); }
  // A verification's work (on the verification thread with the smart-card
  // switch on) has not ended yet.
  bool isVerifying() const { return verifying_.load(); }

  // --- account discovery (edit_accounts_discovery.cpp)
  // Reached on the main thread, or on the verification thread with the
  // smart-card switch on (screen work then goes to the main loop).
  void handleAutoDiscoveryURL(const std::string& url);
  void initViewOnAccountDiscoveryDetection();
  void getAccountDiscoveryDocument();
  void getAccountDiscoveryDocumentEpilogWithError(const std::optional<base::Error>& error);
  void updateAccountDiscoveryDocument();
  void accountsDiscoveryDisplayMessage(const std::string& message);
  void saveAccountsDiscoveryStore();
  void handleServiceRecord(const std::optional<std::string>& document);
  void fallbackToKMV();
  void initOverlay(std::shared_ptr<platform::ui::View> overlay);
  // The dimming overlay and the loading view while the stores are fetched.
  platform::ui::View* discoveryOverlay() const { return discoveryOverlay_.get(); }
  platform::ui::View* loadingView() const { return loadingView_.get(); }

  // --- text fields (delegate and editing-changed actions)
  void textFieldDidBeginEditing(platform::ui::TextField& field) override;
  void textFieldDidEndEditing(platform::ui::TextField& field) override;
  bool textFieldShouldReturn(platform::ui::TextField& field) override;
  void textFieldDidChange(platform::ui::TextField& field);
  void addressChanged(platform::ui::TextField& field);

  // --- table layouts (edit_store_table.cpp)
  static const std::vector<Configuration>& createCellDataArrays();
  int tableConfigType();
  const Configuration& tableCellIdentifiers();
  std::vector<int> tableCellIdentifiersForSection(int section);
  int cellIdentifierForIndexPath(platform::ui::IndexPath ip);
  int accountDiscoveryRowCount(int section);
  int serviceRecordRowsCount(int section);
  bool displaySoftTokenCell();
  EditStoreAttributeCell& topCellForCellIdentifier(int identifier);
  void updateDefaultGatewaySelection(int index);
  void accountDiscoveryStoreSelected(int index);
  // Marks a discovered store for import.
  void importAccountsServiceStore(const std::shared_ptr<Store>& store);
  void hiddenStoreSelected(int index) { accountDiscoveryStoreSelected(index); }
  void toggleWebAppsAllowed(platform::ui::Switch& sender);
  void toggleIgnoreCertErrors(platform::ui::Switch& sender);
  void toggleSecurityToken(platform::ui::Switch& sender);
  void toggleSoftToken(platform::ui::Switch& sender);
  void toggleUseSmartCard(platform::ui::Switch& sender);
  void toggleTouchID(platform::ui::Switch& sender);
  using platform::ui::ViewController::shouldAutorotateToInterfaceOrientation;
  bool shouldAutorotateToInterfaceOrientation(int orientation);

  int numberOfSections(platform::ui::TableView& t) override;
  int numberOfRows(platform::ui::TableView& t, int section) override;
  std::shared_ptr<platform::ui::TableViewCell> cellForRow(platform::ui::TableView& t,
                                                          platform::ui::IndexPath ip) override;
  double heightForRow(platform::ui::TableView& t, platform::ui::IndexPath ip) override;
  std::string titleForHeader(platform::ui::TableView& t, int section) override;
  std::string titleForFooter(platform::ui::TableView& t, int section) override { return {}; }
  bool canEditRow(platform::ui::TableView& t, platform::ui::IndexPath ip) override { return false; }
  platform::ui::EditingStyle editingStyleForRow(platform::ui::TableView& t, platform::ui::IndexPath ip) override {
    return platform::ui::EditingStyle::None;
  }
  void didSelectRow(platform::ui::TableView& t, platform::ui::IndexPath ip) override;

  // --- cells (edit_store_cells.cpp)
  std::shared_ptr<platform::ui::TableViewCell> createAddressCell();
  std::shared_ptr<platform::ui::TableViewCell> createDescriptionCell();
  std::shared_ptr<platform::ui::TableViewCell> createCredentialsCellForCellIdentifier(int identifier);
  std::shared_ptr<platform::ui::TableViewCell> createStoreTypeCheckCellForCellIdentifier(int identifier);
  std::shared_ptr<platform::ui::TableViewCell> createKeystalCheckCellForCellIdentifier(int identifier);
  std::shared_ptr<platform::ui::TableViewCell> createGatewayAuthCheckCellForCellIdentifier(int identifier);
  std::shared_ptr<platform::ui::TableViewCell> createSecurityTokenSwitchCell();
  std::shared_ptr<platform::ui::TableViewCell> createSoftTokenSwitchCell();
  std::shared_ptr<platform::ui::TableViewCell> createIgnoreCertErrorsCell();
  std::shared_ptr<platform::ui::TableViewCell> createCertificateCell();
  std::shared_ptr<platform::ui::TableViewCell> createServiceRecordGatewayCell(int identifier,
                                                                              platform::ui::IndexPath ip);
  std::shared_ptr<platform::ui::TableViewCell> createAccountsStoreCell(int identifier, platform::ui::IndexPath ip);
  std::shared_ptr<platform::ui::TableViewCell> createUseSmartCardCell();
  std::shared_ptr<platform::ui::TableViewCell> createUseTouchIDCell();
  // Whether the fingerprint row is shown; the query's error, if any, in *error.
  bool shouldDisplayTouchIDCell(std::optional<base::Error>* error);

  // --- certificates and the warning mode (edit_store_certificate.cpp)
  // The observer of "ConfigureCertificate", and the certificate row's tap
  // (with none).
  void configureCertificate(const platform::Notification* notification);
  // A new attempt (a verification, a save in manual set-up) may open the
  // chooser again.
  void setCertificateChooserPending();
  void validateBazarraCertificateSetup();
  void saveBazarraDefaultGatewayChanges();
  bool doesLastUsedStoreUseSmartCardAuthentication();
  bool isCurrentUseTouchIDSwitchSettingOn();

  // --- view life
  void loadView() override;
  void viewDidLoad() override;
  void viewWillAppear(bool animated) override;
  void viewDidAppear(bool animated) override;
  void viewWillDisappear(bool animated) override;
  void viewDidDisappear(bool animated) override;
  void viewDidUnload();

  // --- help choices and mail
  void didDismissWithButtonIndex(platform::ui::ActionSheet& sheet, int index) override;
  using platform::ui::AlertViewDelegate::didDismissWithButtonIndex;
  void mailComposeControllerDidFinish(platform::MailComposer& composer, platform::MailComposeResult result,
                                      const base::Error* error) override;

 private:
  EditStoreController() = default;
  void reloadTable();
  void observe();
  void removeObservers();
  void chooseHelp(int choice);
  void settleCertificateChooser();
  // The table row that holds the view, found by walking up to its cell.
  std::optional<platform::ui::IndexPath> rowOfView(platform::ui::View* view);
  std::shared_ptr<platform::ui::TableViewCell> reusableCell(const std::string& identifier,
                                                            platform::ui::CellStyle style);
  // A labelled row with a switch that sends the action on every change.
  struct SwitchRow {
    std::shared_ptr<platform::ui::TableViewCell> cell;
    std::shared_ptr<platform::ui::Switch> sw;
  };
  SwitchRow switchCell(const std::string& reuseIdentifier, platform::ui::CellStyle style, int identifier, bool shrink,
                       void (EditStoreController::*action)(platform::ui::Switch&), bool on);
  platform::ui::Switch* switchInTableWithTag(int tag);
  void showAlert(const std::string& title, const std::string& message, const std::string& button);
  // Dismissal asked of the editor's navigation controller (of the editor
  // when it has none): what that presents goes, else it goes itself.
  void dismissNavigation(bool animated);
  // Cancel (without the verification's spinner) and the action button back
  // in the bar.
  void restoreBarButtons();
  std::shared_ptr<EditStoreController> self();
  // One verifier run and the working copy it probes (kept alive for it).
  struct Verification;
  void verificationStep(const std::shared_ptr<Verification>& v, bool async);
  bool smartCardLogon(Verification& v);
  void cardLogonEnded(bool async);
  // The discovery's hand-off once the editor has gone.
  void handOffDiscovery();
  // The dimming overlay and the loading text over the table, and their end.
  void showLoadingOverlay();
  void removeLoadingOverlay();
  // The verification's and the card logons' thread (the smart-card path).
  static platform::SerialQueue& workQueue();
  // The saved store's card logon, then its store logon.
  void smartCardLogonOfSavedStore(const std::shared_ptr<Store>& saved);
  // Puts the list back as before the save: the handed-over store in the
  // copy's place, or the new store removed.
  void undoSave();

  std::shared_ptr<platform::ui::AlertView> unknownServerAlert_;
  std::shared_ptr<platform::ui::View> discoveryOverlay_, loadingView_;
  std::atomic<bool> verifying_{false};
  // Cancel was pressed while a verification ran: its results are dropped.
  std::atomic<bool> verificationCancelled_{false};
  std::atomic<bool> cardLogonRunning_{false};

  std::shared_ptr<platform::ui::TableView> table_;
  std::shared_ptr<platform::ui::BarButtonItem> verifySaveButton_, cancelButton_;
  std::shared_ptr<platform::ui::Label> optionsLabel_;
  std::shared_ptr<platform::ui::ActionSheet> helpChoices_;
  std::unique_ptr<platform::MailComposer> mailComposer_;
  std::vector<std::shared_ptr<GAlertView>> alerts_;
  platform::ui::TextField* activeField_ = nullptr;
  // Position 0 address, 1 description, 2 domain, 3 user name, 4 password.
  std::shared_ptr<EditStoreAttributeCell> topCells_[5];
  bool actionIsSave_ = false;
  int validateCount_ = 0;
  bool reloading_ = false;
  // The field being typed in when a reload began: its text is the user's.
  platform::ui::TextField* editingDuringReload_ = nullptr;
  bool isBeingEdited(const platform::ui::TextField& f) const { return f.isEditing() || &f == editingDuringReload_; }
  // The address row was built to take the keyboard, once it is on the table.
  bool addressWantsKeyboard_ = false;
  platform::NotificationCenter::Token configureToken_ = 0, manualSetupToken_ = 0;
};
