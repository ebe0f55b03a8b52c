/*
 * Runs the store editor's screen: it builds the bar buttons and the working copy when the view
 * loads, carries typed text into that copy, and reports the outcome when the screen goes. The
 * action button has two states, one that validates the address and one that saves, and the
 * verified and manualSetup flags decide which applies. Text reaches storeCopy when a field ends
 * editing, or through copyRemainingValuesToStoreCopy for fields that have not ended yet. Table
 * reloads all pass through reloadTable, which keeps the keyboard on the field being typed in.
 * Callbacks that can outlive the editor hold it weakly; those registered with a raw pointer are
 * taken back in the destructor.
 */
#include "app/store_editor/edit_store_controller.h"

#include <algorithm>

#include "app/diagnostics/feedback_mail.h"
#include "app/store_editor/edit_store_address.h"
#include "app/store_editor/edit_store_log.h"
#include "app/store_editor/edit_store_text.h"
#include "auth/clientcert/configure_certificate_controller.h"
#include "auth/dialogs/galert_view.h"
#include "auth/net/async_http.h"
#include "base/optional_text.h"
#include "platform/device_environment.h"
#include "platform/main_loop.h"
#include "store/discovery/ssl_certificate_setup.h"
#include "store/store.h"
#include "store/store_manager.h"

namespace ui = platform::ui;

namespace {

// Compares the first version component alone: 6.1 gives 6 and counts as before 7, while 7.0 does
// not.
bool preIos7() { return platform::DeviceEnvironment::current().systemVersionComponent(0) < 7; }
bool preIos8() { return platform::DeviceEnvironment::current().systemVersionComponent(0) < 8; }
bool isPad() { return platform::DeviceEnvironment::current().isPad(); }

// Returns a reference so that viewDidLoad can replace the button in place. The slot is not emptied
// when an editor goes, so the last button can outlive its editor; its action then finds the weak
// pointer expired and does nothing.
std::shared_ptr<ui::BarButtonItem>& optionsSlot() {
  static std::shared_ptr<ui::BarButtonItem> slot;
  return slot;
}

}  // namespace

std::shared_ptr<EditStoreController> EditStoreController::initWithPresentationStyle(int style) {
  // The constructor is private, so make_shared cannot reach it and the object is made with new.
  std::shared_ptr<EditStoreController> editor(new EditStoreController());
  createCellDataArrays();
  editor->editMode = false;
  editor->loginInProgress = false;
  editor->cancelInProgress = false;
  editor->bazarraCertWarning = false;
  editor->savedSucessfully = false;
  editor->presentedModally = style;
  // The text-field rows live as long as the editor, so typed text survives
  // every reload.
  for (auto& cell : editor->topCells_) cell = std::make_shared<EditStoreAttributeCell>("Cell");
  return editor;
}

std::shared_ptr<EditStoreController> EditStoreController::initWithStyle(ui::TableViewStyle) {
  EDITOR_LOG(1, "Attempting to instantiate new instance: Use -initWithIsModal");
  return nullptr;
}

EditStoreController::~EditStoreController() {
  // The observers hold a raw pointer to the editor, so they have to go before anything else is
  // torn down.
  removeObservers();
  // Views are not unloaded here; an editor that goes leaves no pointer behind.
  auto& links = storeLinks();
  // Another editor may have registered itself since; the link is cleared only while it still names
  // this one.
  if (links.editStoreController && links.editStoreController() == this && links.setEditStoreController)
    links.setEditStoreController(nullptr);
  if (mailComposer_) mailComposer_->setMailComposeDelegate(nullptr);
  if (helpChoices_) {
    // The delegate is cut before the dismissal, or the sheet would call didDismissWithButtonIndex
    // on an object that is being destroyed.
    helpChoices_->setDelegate(nullptr);
    helpChoices_->dismissWithClickedButtonIndex(-1, false);
  }
  if (activeField_) activeField_->setDelegate(nullptr);
  // The rows are shared pointers and may live on in another holder, so their fields must lose the
  // delegate and targets that point back here.
  for (auto& cell : topCells_) {
    cell->textField().setDelegate(nullptr);
    cell->textField().removeAllTargets();
  }
}

std::shared_ptr<ui::BarButtonItem> EditStoreController::optionsButton() { return optionsSlot(); }

// Works only while a shared_ptr owns the editor, so it must not be called from the constructor or
// the destructor.
std::shared_ptr<EditStoreController> EditStoreController::self() {
  return std::static_pointer_cast<EditStoreController>(shared_from_this());
}

ui::TableView& EditStoreController::tableView() {
  // Called for its side effect: table_ is null until loadView has run, and asking for the view
  // brings that about.
  view();
  return *table_;
}

void EditStoreController::loadView() {
  table_ = std::make_shared<ui::TableView>(ui::TableViewStyle::Grouped);
  // Rows scrolled out of the sheet are not drawn over the toolbar.
  table_->setClipsToBounds(true);
  table_->setDataSource(this);
  table_->setTableDelegate(this);
  setView(table_);
}

// --- view life ---------------------------------------------------------------------------------

void EditStoreController::viewDidLoad() {
  auto* nav = navigationController();
  if (nav) nav->setToolbarHidden(false);

  // The options button sits in a process-wide slot, so its action must not keep the editor alive
  // or assume that it still exists.
  std::weak_ptr<EditStoreController> weak = self();
  auto help = [weak](ui::BarButtonItem& sender) {
    if (auto self = weak.lock()) self->showHelpActionSheet(&sender);
  };
  std::vector<std::shared_ptr<ui::BarButtonItem>> items;
  // From version 7 on one titled button is enough. Before that the choice is an action icon with a
  // separate label beside it, and both go into the toolbar.
  if (!preIos7()) {
    optionsSlot() = std::make_shared<ui::BarButtonItem>(text("SettingsOptionsLabelKey"), ui::BarButtonStyle::Plain, help);
    items = {optionsSlot()};
  } else {
    optionsSlot() = std::make_shared<ui::BarButtonItem>(ui::BarButtonSystemItem::Action, help);
    optionsLabel_ = std::make_shared<ui::Label>(ui::Rect{0, 0, 490, 42});
    optionsLabel_->setText(text("SettingsOptionsLabelKey"));
    optionsLabel_->setTextColor(isPad() ? ui::Color::gray() : ui::Color::white());
    optionsLabel_->setBackgroundColor(ui::Color::clear());
    auto labelItem = std::make_shared<ui::BarButtonItem>();
    labelItem->setCustomView(optionsLabel_);
    labelItem->setWidth(490);
    items = {optionsSlot(), labelItem};
  }
  if (!editMode && !bazarraCertWarning) toolbarItems() = items;
  if (nav) nav->toolbar().setItems(toolbarItems());

  // Created without title or action, since the calls below supply both. It has to exist first,
  // because setActionButtonToSave and setActionButtonToNext return at once without it.
  verifySaveButton_ = std::make_shared<ui::BarButtonItem>("", ui::BarButtonStyle::Bordered, nullptr);
  navigationItem().setRightBarButtonItem(verifySaveButton_);
  if (editMode || duplicateMode || addFromUrlMode || bazarraCertWarning)
    setActionButtonToSave();
  else
    setActionButtonToNext();

  cancelButton_ = std::make_shared<ui::BarButtonItem>(ui::BarButtonSystemItem::Cancel, [weak](ui::BarButtonItem&) {
    if (auto self = weak.lock()) self->cancel();
  });
  navigationItem().setLeftBarButtonItem(cancelButton_);

  if (newStore) setTitle(text("EditStoreNewStoreTitleKey"));

  if (store) {
    if (duplicateMode) {
      storeCopy = store->clonedStore();
    } else {
      storeCopy = store->copy();
      // Logging the copy off must not change how it is reached.
      bool viaQn = storeCopy->isOriginallyConnectingViaQn;
      storeCopy->setLoggedIn(false);
      storeCopy->isOriginallyConnectingViaQn = viaQn;
      storeCopy->kqTunnelOpen = false;
    }
    // The tokens are dropped on the working copy; the store that was handed over keeps its own.
    storeCopy->saaSToken.reset();
    storeCopy->authToken.reset();
    // Decides how addressChanged reacts: with a validated address, the first change to the address
    // discards the verified state and asks for a new verification.
    verified = !storeCopy->addressNotValidated;
    reloadTable();
  } else {
    storeCopy = std::make_shared<Store>();
    StoreManager::sharedStoreManager().setInProgressStore(storeCopy);
    newStore = true;
  }

  observe();
  navigationItem().backBarButtonItem =
      std::make_shared<ui::BarButtonItem>(text("BackButtonText"), ui::BarButtonStyle::Bordered, nullptr);
  activeField_ = nullptr;
  // Comes last because the style is worked out from storeCopy and activeField_, which are settled
  // only now.
  setRightBarButtonStyle();
}

// Must not run twice without removeObservers in between: the second run would overwrite the
// tokens, and the first registrations could no longer be removed. The callbacks capture a raw
// pointer, so they may not outlast the editor.
void EditStoreController::observe() {
  auto& center = platform::NotificationCenter::defaultCenter();
  configureToken_ = center.addObserver(kConfigureCertificate,
                                       [this](const platform::Notification& n) { configureCertificate(&n); });
  manualSetupToken_ = center.addObserver(kDoManualSetupForServerWithInvalidCert, [this](const platform::Notification&) {
    doManualSetupForServerWithInvalidCert();
  });
}

void EditStoreController::removeObservers() {
  auto& center = platform::NotificationCenter::defaultCenter();
  // A token of 0 means not registered. Since both are reset below, the destructor may call this
  // again after viewDidUnload and nothing more is removed.
  if (configureToken_) center.removeObserver(configureToken_);
  if (manualSetupToken_) center.removeObserver(manualSetupToken_);
  configureToken_ = manualSetupToken_ = 0;
}

void EditStoreController::viewWillAppear(bool) {
  // The editor is in front again. While this flag is set, viewDidDisappear does not tell the
  // delegate, as the editor is then covered by the certificate chooser and not closed.
  certificateViewControllerVisible = false;
  platform::NotificationCenter::defaultCenter().post(kEditStoreControllerWillAppearNotification, this);
  settleCertificateChooser();
  reloadTable();
}

void EditStoreController::viewDidAppear(bool) {
  platform::NotificationCenter::defaultCenter().post(kDismissEditStore, this);
  auto& hook = storeLinks().setEditStoreController;
  if (storeLinked(hook, "ApplicationDelegate setEditStoreController")) hook(this);
}

void EditStoreController::viewWillDisappear(bool) {
  // The toolbar belongs to the navigation controller and its other screens use it too, so the
  // editor's items are taken out and the bar is hidden before the next screen shows.
  toolbarItems().clear();
  if (auto* nav = navigationController()) {
    nav->toolbar().setItems({});
    nav->setToolbarHidden(true);
  }
}

void EditStoreController::viewDidDisappear(bool) {
  handOffDiscovery();
  auto* nav = navigationController();
  // Something presented over the editor also makes it disappear. It has not been closed then, so
  // neither the delegate nor the observers hear of it.
  if ((nav && nav->presentedViewController()) || presentedViewController()) return;
  // The delegate is told on the pad or in certificate-warning mode, and only when a store was
  // handed in. An editor that adds a new store reports nothing here, but the notification below is
  // still posted.
  if (delegate && (isPad() || allowDelegateCallbackForBazarra()) && !certificateViewControllerVisible && store) {
    if (savedSucessfully)
      delegate->EditStoreControllerStoreSaved(this, store);
    else
      delegate->EditStoreControllerEditStoreCancelled(this, store);
  }
  platform::NotificationCenter::defaultCenter().post(kEditStoreControllerDidDismiss);
}

void EditStoreController::viewDidUnload() {
  removeObservers();
  auto& hook = storeLinks().setEditStoreController;
  if (storeLinked(hook, "ApplicationDelegate setEditStoreController")) hook(nullptr);
}

// --- action button -------------------------------------------------------------------------

void EditStoreController::setActionButtonToNext() {
  // Before viewDidLoad has made the button nothing changes, not even actionIsSave_, so flag and
  // action stay in step.
  if (!verifySaveButton_) return;
  verifySaveButton_->setTitle(text("NextButtonText"));
  actionIsSave_ = false;
  verifySaveButton_->setAction([this](ui::BarButtonItem&) { validate(); });
}

void EditStoreController::setActionButtonToSave() {
  if (!verifySaveButton_) return;
  // A store-services store keeps the title it had; an untitled button
  // would show nothing to save with.
  if (!(storeCopy && storeCopy->useDSService) || verifySaveButton_->title().empty())
    verifySaveButton_->setTitle(text("SaveButtonText"));
  // Ask this flag and not the title what the button does: a store-services copy can save under the
  // title Next.
  actionIsSave_ = true;
  verifySaveButton_->setAction([this](ui::BarButtonItem&) { save(); });
}

// Goes by the title shown, not by actionIsSave_. For a store-services copy whose button saves
// under the title Next, a swap therefore sets the save action again instead of returning to
// validation; addressChanged allows for that.
void EditStoreController::swapActionButton() {
  if (verifySaveButton_ && verifySaveButton_->title() == text("NextButtonText"))
    setActionButtonToSave();
  else
    setActionButtonToNext();
}

void EditStoreController::setActionButtonToDisabled() {
  if (verifySaveButton_) verifySaveButton_->setEnabled(false);
  if (cancelButton_) cancelButton_->setEnabled(false);
}

void EditStoreController::setActionButtonToEnabled() {
  if (verifySaveButton_) verifySaveButton_->setEnabled(true);
  if (cancelButton_) cancelButton_->setEnabled(true);
}

void EditStoreController::setRightBarButtonStyle() {
  // Only the look depends on the fields. The button stays enabled with fields empty, so validate
  // and save can be run on incomplete input.
  if (verifySaveButton_)
    verifySaveButton_->setStyle(allFieldsEdited() ? ui::BarButtonStyle::Done : ui::BarButtonStyle::Plain);
}

// With the web interface or store services, address and name are enough; otherwise user name and
// domain must be filled as well. The password is not asked for, so an empty one does not hold back
// the Done style.
bool EditStoreController::allFieldsEdited() {
  bool addressAndName = isFieldEdited(kEditStoreCellAddress) && isFieldEdited(kEditStoreCellDescription);
  if (storeCopy && (storeCopy->useWebInterface || storeCopy->useDSService)) return addressAndName;
  return addressAndName && isFieldEdited(kEditStoreCellUsername) && isFieldEdited(kEditStoreCellDomain);
}

bool EditStoreController::isFieldEdited(int identifier) {
  // The copy gets a field's text when editing ends, so during typing the field itself is asked.
  // With "jo" typed as user name and the copy's user still empty, the user name already counts as
  // edited. Identifiers double as field tags, which makes the comparison possible.
  if (activeField_ && activeField_->tag() == identifier) return !activeField_->text().empty();
  if (!storeCopy) return false;
  switch (identifier) {
    case kEditStoreCellAddress: return base::nonEmpty(storeCopy->address);
    case kEditStoreCellDescription: return base::nonEmpty(storeCopy->name);
    case kEditStoreCellUsername: return base::nonEmpty(storeCopy->user);
    case kEditStoreCellDomain: return base::nonEmpty(storeCopy->domain);
    // Rows without text to fill in never hold the check back.
    default: return true;
  }
}

// --- flow ----------------------------------------------------------------------------------------

void EditStoreController::dismissEditStoreController() {
  // Non-zero means the editor was pushed, whatever the name suggests, so it is popped and nothing
  // is dismissed.
  if (presentedModally != 0) {
    if (auto* nav = navigationController()) nav->popViewController(true);
    return;
  }
  // The editor's navigation goes, with what is presented over it: a logon
  // form sheet is left for the editor to take down (dismissing on the
  // navigation itself would take down only that sheet).
  auto* nav = navigationController();
  if (auto* presenter = nav ? nav->presentingViewController() : nullptr)
    presenter->dismissViewController(true);
  else
    dismissNavigation(true);
}

void EditStoreController::dismissNavigation(bool animated) {
  if (auto* nav = navigationController())
    nav->dismissViewController(animated);
  else
    dismissViewController(animated);
}

void EditStoreController::doManualSetupForServerWithInvalidCert() {
  if (storeCopy) {
    std::string address = storeCopy->address.value_or("");
    if (address.rfind("http", 0) != 0) storeCopy->address = "https://" + address;
  }
  // From here on addressChanged returns at once and Return in the address field no longer starts a
  // verification.
  manualSetup = true;
  // The verification ended at the prompt and reports nothing more: without
  // this the editor stays "Verifying…" with no button to save.
  handleValidationFailed();
  setActionButtonToSave();
  // The set-up sheet saves: its button says so, a store-services copy too.
  if (verifySaveButton_) verifySaveButton_->setTitle(text("SaveButtonText"));
  reloadTable();
}

// Collects what is still in the fields, since a button can be tapped while a field is being edited
// and has not yet handed over its text. The rows live as long as the editor and can hold text from
// an earlier layout, so only rows of the present layout are read; otherwise old text would
// overwrite the copy.
void EditStoreController::copyRemainingValuesToStoreCopy() {
  if (!storeCopy) return;
  // The address is trimmed here, whereas textFieldDidEndEditing stores it as typed.
  if (isCellActiveForCellIdentifier(kEditStoreCellAddress))
    storeCopy->address = trimmedStoreAddress(topCellForCellIdentifier(kEditStoreCellAddress).textField().text());
  if (isCellActiveForCellIdentifier(kEditStoreCellDescription))
    storeCopy->name = topCellForCellIdentifier(kEditStoreCellDescription).textField().text();
  // In this fallback just the address and name are taken; domain, user name and password in the
  // copy stay as they are.
  if (editAccountsDiscovery && editAccountsDiscovery->fallbackToKMV) return;
  if (isCellActiveForCellIdentifier(kEditStoreCellDomain))
    storeCopy->domain = topCellForCellIdentifier(kEditStoreCellDomain).textField().text();
  if (isCellActiveForCellIdentifier(kEditStoreCellUsername))
    storeCopy->user = topCellForCellIdentifier(kEditStoreCellUsername).textField().text();
  if (isCellActiveForCellIdentifier(kEditStoreCellPassword))
    storeCopy->setUpgradePassword(base::SecretString(topCellForCellIdentifier(kEditStoreCellPassword).textField().text()));
}

// Asks the layout and not the screen, so a row that is scrolled out of sight still counts as
// active.
bool EditStoreController::isCellActiveForCellIdentifier(int identifier) {
  for (const auto& section : tableCellIdentifiers())
    if (std::find(section.begin(), section.end(), identifier) != section.end()) return true;
  return false;
}

// --- help choices and the support mail ----------------------------------------------------------

void EditStoreController::showHelpActionSheet(ui::BarButtonItem* sender) {
  if (helpChoices_ && helpChoices_->isVisible()) {
    // Before alert controllers, a second tap on the button answers the
    // sheet with its second choice.
    if (preIos8()) helpChoices_->dismissWithClickedButtonIndex(1, true);
    return;
  }
  // The order of the last three titles is tied to the cases in chooseHelp: manual set-up is 0, the
  // support mail 1 and help 2. Reordering them here means reordering the cases too.
  helpChoices_ = std::make_shared<ui::ActionSheet>(
      "", this, text("CancelButtonText"), "",
      std::vector<std::string>{text("EditStoreErrorManualModeButtonKey"), text("SettingsRequestHelpFromSupportLabelKey"),
                               text("SettingsHelpLabelKey")});
  if (sender)
    helpChoices_->showFromBarButtonItem(*sender, true);
  else
    helpChoices_->showInView(&view());
}

void EditStoreController::didDismissWithButtonIndex(ui::ActionSheet& sheet, int index) {
  // A sheet can be dismissed with an index that has no button, such as -1, and then there is no
  // title to log.
  if (index >= 0 && index < sheet.numberOfButtons())
    EDITOR_LOG(5, "Clicked %@ button.", sheet.buttonTitleAtIndex(index).c_str());
  // The sheet goes once its own dismissal has returned.
  platform::MainLoop::main().post([keep = std::move(helpChoices_)] {});
  // The sheet is still valid here although helpChoices_ is already empty, because the posted
  // closure holds it. With the member empty, a tap on the options button builds a new sheet.
  if (index != sheet.cancelButtonIndex()) chooseHelp(index);
}

void EditStoreController::chooseHelp(int choice) {
  switch (choice) {
    case 0:
      manualSetup = true;
      swapActionButton();
      reloadTable();
      break;
    case 1:
      composeEmail();
      break;
    case 2: {
      auto& help = storeLinks().openHelp;
      if (storeLinked(help, "ApplicationDelegate openHelp")) help();
      break;
    }
    default:
      break;
  }
}

void EditStoreController::composeEmail() {
  if (platform::MailComposer::canSendMail()) {
    // Held in a member because the composer must outlive this call, and because the finish
    // callback recognises it by its address.
    mailComposer_ = FeedbackMail::feedbackMailComposerWithLogs(true, FeedbackMail::kHelpRequest);
    mailComposer_->setMailComposeDelegate(this);
    return;
  }
  std::string message =
      text(isPad() ? "AddProfileEmailNotAvailableMessageKey" : "AddProfileEmailNotAvailableiPhoneMessageKey");
  EDITOR_LOG(2, "Display alert. message: %@.", message.c_str());
  showAlert(text("AddProfileEmailNotAvailableTitleKey"), message, text("DismissButtonText"));
}

void EditStoreController::mailComposeControllerDidFinish(platform::MailComposer& composer,
                                                         platform::MailComposeResult, const base::Error*) {
  // Ignores a composer that is not the current one, and also a repeated finish, as the member is
  // emptied the first time.
  if (mailComposer_.get() != &composer) return;
  composer.setMailComposeDelegate(nullptr);
  // Released once the composer's own call has returned.
  platform::MainLoop::main().post([keep = std::shared_ptr<platform::MailComposer>(std::move(mailComposer_))] {});
}

void EditStoreController::showAlert(const std::string& title, const std::string& message, const std::string& button) {
  auto alert = std::make_shared<GAlertView>(title, message, GAlertView::Fields{}, std::string(), button);
  alert->showUntilDismissed();
}

// --- text fields -----------------------------------------------------------------------------

void EditStoreController::textFieldDidBeginEditing(ui::TextField& field) {
  // Not cleared when editing ends, so it names the field edited last. Code that needs the field
  // holding the keyboard must ask isEditing() as well, as reloadTable does.
  activeField_ = &field;
  field.setDelegate(this);
}

void EditStoreController::textFieldDidEndEditing(ui::TextField& field) {
  // A reload only takes the field off the table for a moment; it goes on
  // editing.
  if (!storeCopy || reloading_) return;
  const std::string& t = field.text();
  switch (field.tag()) {
    case kEditStoreCellAddress: storeCopy->address = t; break;
    case kEditStoreCellDescription: storeCopy->name = t; break;
    case kEditStoreCellUsername: storeCopy->user = t; break;
    case kEditStoreCellPassword: storeCopy->setUpgradePassword(base::SecretString(t)); break;
    case kEditStoreCellDomain: storeCopy->domain = t; break;
    default: break;
  }
}

bool EditStoreController::textFieldShouldReturn(ui::TextField& field) {
  // Giving up the keyboard ends the editing, which puts the text into the copy before any
  // verification starts.
  field.resignFirstResponder();
  if (field.tag() == kEditStoreCellAddress) {
    // The verification is posted so that it starts after the field's own handler has returned, and
    // the editor may be gone by then. In manual set-up there is nothing to verify.
    if (!manualSetup) {
      std::weak_ptr<EditStoreController> weak = self();
      platform::MainLoop::main().post([weak] {
        if (auto self = weak.lock()) self->validate();
      });
    }
    return true;
  }
  auto row = rowOfView(&field);
  if (!row || !table_) return true;
  // Moves the keyboard to the next text row: first the rows below this one in its section, then
  // later sections from row 0. From section 1, row 0 the search runs through rows 1, 2 and so on
  // of section 1, then section 2 from its top. Rows of other kinds are passed over, and after the
  // last text row the keyboard stays down.
  for (int s = row->section; s < table_->numberOfSections(); ++s) {
    int first = s == row->section ? row->row + 1 : 0;
    for (int r = first; r < table_->numberOfRows(s); ++r) {
      if (auto* cell = dynamic_cast<EditStoreAttributeCell*>(table_->cellForRow({s, r}))) {
        cell->textField().becomeFirstResponder();
        return true;
      }
    }
  }
  return true;
}

std::optional<ui::IndexPath> EditStoreController::rowOfView(ui::View* v) {
  for (; v; v = v->superview())
    if (auto* cell = dynamic_cast<ui::TableViewCell*>(v)) return table_ ? table_->indexPathForCell(cell) : std::nullopt;
  return std::nullopt;
}

void EditStoreController::textFieldDidChange(ui::TextField& field) {
  setRightBarButtonStyle();
  if (field.tag() != kEditStoreCellUsername || !table_) return;
  auto* domain = dynamic_cast<ui::TextField*>(table_->viewWithTag(kEditStoreCellDomain));
  if (!domain) return;
  auto slash = field.text().find('\\');
  // A user name with a backslash brings its own domain: for "CORP\jo" the backslash is at 4, so
  // the domain field shows "CORP" and is locked. The copy's domain is not changed here;
  // copyRemainingValuesToStoreCopy reads it from the field later. Once the backslash is deleted
  // the field opens again but keeps its text.
  if (slash != std::string::npos) {
    domain->setEnabled(false);
    domain->setTextColor(kDisabledTextColor);
    domain->setText(field.text().substr(0, slash));
  } else {
    domain->setEnabled(true);
    domain->setTextColor(ui::Color::black());
  }
}

void EditStoreController::addressChanged(ui::TextField& field) {
  if (manualSetup) return;
  // The first change to a verified address discards the verification. Because verified is cleared
  // at once, the next keystroke does not come through this branch and the copy is not replaced
  // again.
  if (verified && field.tag() == kEditStoreCellAddress) {
    verified = false;
    swapActionButton();
    // The swap goes by the title, and a store-services copy may have been saving under the title
    // Next, in which case the swap has just set Save again. This call makes sure that the button
    // validates.
    if (storeCopy && storeCopy->useDSService) setActionButtonToNext();
    setTitle(text("EditStoreVerifyStoreTitleKey"));
    reloadTable();
    if (!field.isEditing()) field.becomeFirstResponder();
    if (store) {
      // Starts over from the store as handed in, so nothing changed in the old working copy
      // carries over to a different address.
      storeCopy = store->copy();
      reloadTable();
    } else {
      storeCopy = std::make_shared<Store>();
      storeCopy->gatewayAuth = 2;
      newStore = true;
    }
    // Has to follow the replacement of the copy above, which would otherwise lose the typed
    // address.
    storeCopy->address = field.text();
    return;
  }
  if (!verified && !newStore && store) {
    // Typing the original address back restores the verified state without a new verification.
    // With "shop.example.com" stored, deleting the last letter brings up Next, and typing it again
    // brings back the store's title and the save action. A store whose own address was never
    // validated stays unverified.
    if (field.text() == store->address.value_or("")) {
      verified = !store->addressNotValidated;
      if (verified) {
        setTitle(store->name.value_or(""));
        setActionButtonToSave();
      }
    }
    reloadTable();
  }
}

void EditStoreController::reloadTable() {
  if (!table_) return;
  // A reload takes the rows off the table, which would end the editing of
  // the field being typed in; the field keeps the keyboard.
  ui::TextField* editing = activeField_ && activeField_->isEditing() ? activeField_ : nullptr;
  // While this is set, textFieldDidEndEditing ignores the end of editing that the reload itself
  // causes. It is cleared before the keyboard is given back below, so later ends of editing count
  // again.
  reloading_ = true;
  editingDuringReload_ = editing;
  // Cleared first so that only a row built during this reload can ask for the keyboard.
  addressWantsKeyboard_ = false;
  table_->reloadData();
  reloading_ = false;
  editingDuringReload_ = nullptr;
  // The field gets the keyboard back only if the new layout still shows it, it really lost the
  // editing, and it was not disabled meanwhile.
  if (editing && editing->window() && !editing->isEditing() && editing->enabled()) {
    editing->becomeFirstResponder();
    return;
  }
  auto& address = topCellForCellIdentifier(kEditStoreCellAddress).textField();
  // The address row takes the keyboard only when no field was being edited, so a reload does not
  // pull the user out of another row.
  if (addressWantsKeyboard_ && !editing && address.window() && !address.isEditing()) address.becomeFirstResponder();
}
