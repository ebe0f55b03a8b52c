// The editor's rows: the five text-field rows it owns, and the check-mark,
// switch, certificate and list rows rebuilt from the working copy at every
// reload.

#include "app/store_editor/edit_store_controller.h"
#include "app/store_editor/edit_store_layouts.h"
#include "app/store_editor/edit_store_log.h"
#include "app/store_editor/edit_store_text.h"
#include "base/optional_text.h"
#include "platform/device_environment.h"
#include "platform/main_loop.h"
#include "sdk/device_details.h"
#include "store/store.h"

#include <map>

namespace ui = platform::ui;

namespace {

// A row label in the rows' bold font.
void label(ui::TableViewCell& cell, int identifier, bool shrink = false) {
  cell.textLabel().setText(text(editStoreCellLabelKey(identifier)));
  cell.textLabel().setFont(ui::Font::boldSystem(15));
  cell.textLabel().setAdjustsFontSizeToFitWidth(shrink);
  cell.setSelectionStyle(ui::CellSelectionStyle::None);
}

void checkMark(ui::TableViewCell& cell, bool on) {
  cell.setAccessoryType(on ? ui::AccessoryType::Checkmark : ui::AccessoryType::None);
}

// A text-field row's common set-up: label, placeholder, tag, editor wiring.
ui::TextField& prepare(EditStoreAttributeCell& cell, const std::string& labelKey, const std::string& placeholderKey,
                       int tag, EditStoreController* editor,
                       void (EditStoreController::*changed)(ui::TextField&)) {
  cell.cellDescription().setText(text(labelKey));
  cell.setSelectionStyle(ui::CellSelectionStyle::None);
  auto& f = cell.textField();
  f.setPlaceholder(text(placeholderKey));
  f.setTag(tag);
  // The same field is prepared again at later reloads and may still be masked, locked or greyed
  // from the last one. These values go back to plain here, so a caller must set its own exceptions
  // after this call.
  f.setSecureTextEntry(false);
  f.setDelegate(editor);
  // Without this, each reload would add one more target to the kept field and a single keystroke
  // would call the handler several times.
  f.removeAllTargets();
  f.addTarget([editor, changed](ui::Control& sender) { (editor->*changed)(static_cast<ui::TextField&>(sender)); },
              ui::kEventEditingChanged);
  f.setEnabled(true);
  f.setTextColor(ui::Color::black());
  return f;
}

}  // namespace

// Takes a cell from the table's reuse queue, or makes one, and clears what an earlier row may have
// left behind. The tag is cleared because switchInTableWithTag finds rows by it, and a stale one
// could lead to the wrong switch. Label text, font and selection style are not reset, so each
// caller sets them itself.
std::shared_ptr<ui::TableViewCell> EditStoreController::reusableCell(const std::string& identifier,
                                                                     ui::CellStyle style) {
  std::shared_ptr<ui::TableViewCell> cell;
  if (table_) cell = table_->dequeueReusableCell(identifier);
  if (!cell) cell = std::make_shared<ui::TableViewCell>(style, identifier);
  cell->setAccessoryView(nullptr);
  cell->setAccessoryType(ui::AccessoryType::None);
  cell->setHidden(false);
  cell->setTag(0);
  cell->detailTextLabel().setText("");
  return cell;
}

// Puts a new switch into the cell on every call, so no handler from an earlier row survives in a
// reused cell. That is what lets several different rows share the identifier "SwitchCell". Both
// cell and switch are returned, for callers that adjust them further.
EditStoreController::SwitchRow EditStoreController::switchCell(const std::string& reuseIdentifier,
                                                               ui::CellStyle style, int identifier, bool shrink,
                                                               void (EditStoreController::*action)(ui::Switch&),
                                                               bool on) {
  auto cell = reusableCell(reuseIdentifier, style);
  label(*cell, identifier, shrink);
  auto sw = std::make_shared<ui::Switch>();
  sw->addTarget(
      [this, action](ui::Control& sender) {
        // The action reloads the table, which lets go of this switch while
        // its touch is still being handled; it goes once that has ended.
        platform::MainLoop::main().post([keep = sender.shared_from_this()] {});
        (this->*action)(static_cast<ui::Switch&>(sender));
      },
      ui::kEventValueChanged);
  sw->setOn(on);
  // The switch answers to its row's name, as a screen reader names it.
  sw->setAccessibilityLabel(cell->textLabel().text());
  cell->setAccessoryView(sw);
  return {cell, sw};
}

std::shared_ptr<ui::TableViewCell> EditStoreController::createAddressCell() {
  auto& cell = topCellForCellIdentifier(kEditStoreCellAddress);
  auto& f = prepare(cell, "EditStoreCellAddressTitleKey",
                    manualSetup ? "AddressFieldPlaceholderKey" : "EditStoreCellAddressPlaceholderKey",
                    kEditStoreCellAddress, this, &EditStoreController::addressChanged);
  f.setAutocapitalizationType(ui::AutocapitalizationType::None);
  f.setKeyboardType(ui::KeyboardType::URL);
  // When the address is the only row there is no next field to move to, so the key reads Go.
  f.setReturnKeyType(tableCellIdentifiers().size() == 1 ? ui::ReturnKeyType::Go : ui::ReturnKeyType::Next);
  // A reload can come while the user is typing; the field being edited keeps its text instead of
  // being set back to the working copy's value.
  if (!isBeingEdited(f)) f.setText(storeCopy ? storeCopy->address.value_or("") : std::string());
  // The three modes in this test lock the address and grey it. Detected discovery locks it too,
  // but leaves it in the black that prepare() set.
  if (editMode || duplicateMode || bazarraCertWarning) {
    f.setTextColor(kDisabledTextColor);
    f.setEnabled(false);
  } else if (editAccountsDiscovery && editAccountsDiscovery->accountStoresDiscoveryDetected) {
    // The address led to the accounts service; the stores found are chosen now.
    f.setEnabled(false);
  } else {
    // Only the wish is recorded; the field does not take the focus here, as the row has not yet
    // been handed to the table.
    addressWantsKeyboard_ = true;
  }
  return topCells_[0];
}

std::shared_ptr<ui::TableViewCell> EditStoreController::createDescriptionCell() {
  auto& cell = topCellForCellIdentifier(kEditStoreCellDescription);
  auto& f = prepare(cell, "EditStoreCellDescriptionTitleKey", "EditStoreCellDescriptionPlaceholderKey",
                    kEditStoreCellDescription, this, &EditStoreController::textFieldDidChange);
  f.setAutocapitalizationType(ui::AutocapitalizationType::Words);
  f.setKeyboardType(ui::KeyboardType::Default);
  if (!isBeingEdited(f)) f.setText(storeCopy ? storeCopy->name.value_or("") : std::string());
  return topCells_[1];
}

std::shared_ptr<ui::TableViewCell> EditStoreController::createCredentialsCellForCellIdentifier(int identifier) {
  static const std::map<int, std::pair<const char*, const char*>> keys = {
      {kEditStoreCellUsername, {"EditStoreCellUsernameTitleKey", "EditStoreCellUsernamePlaceholderKey"}},
      {kEditStoreCellPassword, {"EditStoreCellPasswordTitleKey", "EditStoreCellPasswordPlaceholderKey"}},
      {kEditStoreCellDomain, {"EditStoreCellDomainTitleKey", "EditStoreCellDomainPlaceholderKey"}},
  };
  auto& cell = topCellForCellIdentifier(identifier);
  // at() throws for an identifier that is not in the map, so callers must pass the user name,
  // password or domain row.
  auto k = keys.at(identifier);
  auto& f = prepare(cell, k.first, k.second, identifier, this, &EditStoreController::textFieldDidChange);
  f.setKeyboardType(ui::KeyboardType::Default);
  if (storeCopy) {
    Store& s = *storeCopy;
    bool editing = isBeingEdited(f);
    switch (identifier) {
      case kEditStoreCellDomain:
        if (!editing) f.setText(s.domain.value_or(""));
        // A domain that came from the client certificate is shown but cannot be typed over. With a
        // certificate required but the domain not taken from it, the field stays open.
        if (s.requiresClientCert && s.isDomainFromClientCert) {
          f.setEnabled(false);
          f.setTextColor(kDisabledTextColor);
        }
        break;
      case kEditStoreCellPassword:
        // Any one of the three opens the field: fingerprint logon, permission to save the
        // password, or a store still being created. With none of them the field is locked, gets
        // another placeholder, and text left from an earlier pass is wiped.
        if (s.useTouchIDAuth || s.allowSavePassword || newStore) {
          if (!editing) {
            // upgradePassword() is asked first and wins; password() is read only when the first
            // has nothing. With neither, the field is emptied.
            auto typed = s.upgradePassword();
            auto kept = typed ? typed : s.password();
            f.setText(kept ? kept->reveal() : std::string());
          }
          f.setSecureTextEntry(true);
        } else {
          f.setPlaceholder(text("DisabledSavePasswordTextFieldKey"));
          f.setEnabled(false);
          f.wipeText();
        }
        break;
      case kEditStoreCellUsername:
        if (!editing) f.setText(s.user.value_or(""));
        // Requiring a certificate is not enough to lock the user name; one must also have been
        // chosen, which a non-empty certId shows.
        if (s.requiresClientCert && base::nonEmpty(s.certId)) {
          f.setEnabled(false);
          f.setTextColor(kDisabledTextColor);
        }
        break;
      default:
        break;
    }
  }
  // The text rows have fixed places in topCells_: address 0, description 1, domain 2, user name 3,
  // password 4. The last branch stands for the domain.
  return identifier == kEditStoreCellUsername ? topCells_[3]
         : identifier == kEditStoreCellPassword ? topCells_[4]
                                                : topCells_[2];
}

std::shared_ptr<ui::TableViewCell> EditStoreController::createStoreTypeCheckCellForCellIdentifier(int identifier) {
  auto cell = reusableCell("StoreTypeCell", ui::CellStyle::Default);
  label(*cell, identifier);
  bool on = false;
  if (storeCopy) {
    const Store& s = *storeCopy;
    // Several of the store's flags can be set at once, so the cases rank them: with
    // useAutoConfigure on, only the automatic row is checked, whatever the others say. The
    // app-services row is checked when all four flags are off. A store with only useDSService set
    // therefore has no check mark in any of these rows.
    switch (identifier) {
      case kEditStoreCellAutoConfigureCheck: on = s.useAutoConfigure; break;
      case kEditStoreCellWebInterfaceCheck: on = !s.useAutoConfigure && s.useWebInterface; break;
      case kEditStoreCellQuorAppServicesCheck:
        on = !s.useAutoConfigure && !s.useWebInterface && !s.useGateway && !s.useDSService;
        break;
      case kEditStoreCellKeystalCheck: on = !s.useAutoConfigure && s.useGateway; break;
      default: break;
    }
  }
  checkMark(*cell, on);
  return cell;
}

std::shared_ptr<ui::TableViewCell> EditStoreController::createKeystalCheckCellForCellIdentifier(int identifier) {
  auto cell = reusableCell("GatewayCell", ui::CellStyle::Default);
  label(*cell, identifier);
  // kqType counts from 1: the standard row gives 0 + 1 = 1 and the next identifier gives 2. The
  // identifiers of these rows must stay consecutive and in the order of the kqType values.
  checkMark(*cell, storeCopy && storeCopy->kqType == identifier - kEditStoreCellKqTypeStandardCheck + 1);
  return cell;
}

std::shared_ptr<ui::TableViewCell> EditStoreController::createGatewayAuthCheckCellForCellIdentifier(int identifier) {
  auto cell = reusableCell("AuthenticationCell", ui::CellStyle::Default);
  label(*cell, identifier);
  // These are the two gatewayAuth values for which createSecurityTokenSwitchCell shows its switch
  // on, so the values must be changed in both places together. An identifier other than the
  // token-only row is compared with 5.
  int32_t want = identifier == kEditStoreCellSecurityTokenOnlyCheck ? 3 : 5;
  checkMark(*cell, storeCopy && storeCopy->gatewayAuth == want);
  return cell;
}

std::shared_ptr<ui::TableViewCell> EditStoreController::createSecurityTokenSwitchCell() {
  return switchCell("SwitchCell", ui::CellStyle::Default, kEditStoreCellSecurityTokenSwitch, false,
                    &EditStoreController::toggleSecurityToken,
                    storeCopy && (storeCopy->gatewayAuth == 3 || storeCopy->gatewayAuth == 5))
      .cell;
}

std::shared_ptr<ui::TableViewCell> EditStoreController::createSoftTokenSwitchCell() {
  return switchCell("SoftTokenCell", ui::CellStyle::Default, kEditStoreCellSecuritySoftTokenCheck, false,
                    &EditStoreController::toggleSoftToken, storeCopy && storeCopy->rsaSoftTokenEnabled)
      .cell;
}

std::shared_ptr<ui::TableViewCell> EditStoreController::createIgnoreCertErrorsCell() {
  return switchCell("SwitchCell", ui::CellStyle::Default, kEditStoreCellIgnoreCertErrorsCheck, true,
                    &EditStoreController::toggleIgnoreCertErrors, storeCopy && storeCopy->ignoreCertErrors)
      .cell;
}

std::shared_ptr<ui::TableViewCell> EditStoreController::createCertificateCell() {
  // Made anew each time: its labels are its own, not the platform's.
  auto cell = std::make_shared<ui::TableViewCell>(ui::CellStyle::Default, "CertificateCell");
  auto title = std::make_shared<ui::Label>(ui::Rect{});
  title->setText(text("EditStoreCellIdentifierCertificate"));
  title->setFont(ui::Font::boldSystem(15));
  title->setAdjustsFontSizeToFitWidth(true);
  title->setBackgroundColor(ui::Color::clear());
  auto value = std::make_shared<ui::Label>(ui::Rect{});
  // The certificate's id decides, not its name: a chosen certificate without a name shows an empty
  // value, not the "not selected" text.
  bool chosen = storeCopy && base::nonEmpty(storeCopy->certId);
  value->setText(chosen ? storeCopy->certName.value_or("") : text("EditStoreCertificateNotSelectedKey"));
  value->setFont(ui::Font::system(15));
  value->setTextAlignment(ui::TextAlignment::Right);
  value->setAdjustsFontSizeToFitWidth(true);
  value->setBackgroundColor(ui::Color::clear());
  // The two labels are placed once, here. Unlike EditStoreAttributeCell, this row has no layout
  // pass of its own for them, so a changed layout shows only when the row is built again.
  applyEditStoreLayout("EditStoreCertificateCell", {title.get(), value.get()});
  cell->contentView().addSubview(title);
  cell->contentView().addSubview(value);
  // The arrow appears only when editing or duplicating a store. Otherwise the row has no arrow and
  // does not highlight when touched.
  if (editMode || duplicateMode) {
    cell->setAccessoryType(ui::AccessoryType::DisclosureIndicator);
  } else {
    cell->setSelectionStyle(ui::CellSelectionStyle::None);
  }
  return cell;
}

std::shared_ptr<ui::TableViewCell> EditStoreController::createServiceRecordGatewayCell(int, ui::IndexPath ip) {
  auto cell = reusableCell("ServiceRecordGatewayCell", ui::CellStyle::Default);
  cell->textLabel().setFont(ui::Font::boldSystem(15));
  cell->setSelectionStyle(ui::CellSelectionStyle::Default);
  cell->textLabel().setText("");
  // The sign is tested before the cast, since a negative row would turn into a huge size_t. A row
  // beyond the list, or one whose entry is null, comes back blank and without a check mark.
  if (storeCopy && storeCopy->gateways && ip.row >= 0 && size_t(ip.row) < storeCopy->gateways->size()) {
    const auto& g = (*storeCopy->gateways)[size_t(ip.row)];
    if (g) {
      cell->textLabel().setText(g->name.value_or(""));
      checkMark(*cell, g->isDefaultGateway());
    }
  }
  return cell;
}

std::shared_ptr<ui::TableViewCell> EditStoreController::createAccountsStoreCell(int, ui::IndexPath ip) {
  auto cell = reusableCell("AccountsStoreCell", ui::CellStyle::Default);
  cell->textLabel().setFont(ui::Font::boldSystem(15));
  cell->setSelectionStyle(ui::CellSelectionStyle::None);
  cell->textLabel().setText("");
  if (editAccountsDiscovery) {
    const auto& list = editAccountsDiscovery->selectAccountsStores;
    if (ip.row >= 0 && size_t(ip.row) < list.size()) {
      cell->textLabel().setText(list[size_t(ip.row)].name);
      // selectedStoreIndex starts at -1, which no row reaching this line can equal, so nothing is
      // checked until a store is picked.
      checkMark(*cell, ip.row == editAccountsDiscovery->selectedStoreIndex);
    }
  }
  return cell;
}

std::shared_ptr<ui::TableViewCell> EditStoreController::createUseSmartCardCell() {
  auto [cell, sw] = switchCell("SwitchCell", ui::CellStyle::Default, kEditStoreCellUseSmartCard, true,
                                &EditStoreController::toggleUseSmartCard, storeCopy && storeCopy->useSmartcardAuth);
  // Smart card and fingerprint logon exclude each other: this switch is locked while
  // useTouchIDAuth is set, and createUseTouchIDCell clears that flag while useSmartcardAuth is
  // set. In edit mode the switch is locked in any case.
  sw->setEnabled(!editMode && !(storeCopy && storeCopy->useTouchIDAuth));
  // doesLastUsedStoreUseSmartCardAuthentication finds the switch through this tag. It has to be
  // set after switchCell, because reusableCell sets it back to 0.
  cell->setTag(kEditStoreCellUseSmartCard);
  return cell;
}

std::shared_ptr<ui::TableViewCell> EditStoreController::createUseTouchIDCell() {
  auto [cell, sw] = switchCell("SwitchCellWithLabel", ui::CellStyle::Value1, kEditStoreCellUseTouchID, true,
                                &EditStoreController::toggleTouchID, storeCopy && storeCopy->useTouchIDAuth);
  cell->setTag(kEditStoreCellUseTouchID);
  cell->detailTextLabel().setText("");

  std::optional<base::Error> error;
  bool shown = shouldDisplayTouchIDCell(&error);
  cell->setHidden(!shown);
  // Building this row can change the working copy. When the row is hidden, an error is reported or
  // a smart card is in use, useTouchIDAuth is cleared along with the switch, so that the copy does
  // not keep a setting the screen shows as off.
  if (!shown || error || (storeCopy && storeCopy->useSmartcardAuth)) {
    if (storeCopy) storeCopy->useTouchIDAuth = false;
    sw->setOn(false);
    sw->setEnabled(false);
    if (error) {
      cell->detailTextLabel().setText(error->description());
      cell->detailTextLabel().setTextColor(ui::Color::red());
      cell->detailTextLabel().setAdjustsFontSizeToFitWidth(true);
    }
  }
  return cell;
}

// Tells whether the row is shown, not whether fingerprint logon works: true can come with an
// error, which the row then displays. errorOut is filled whenever the capability check reports an
// error, even if the result is false. It stays untouched on systems before iOS 9, so a caller must
// look at both results.
bool EditStoreController::shouldDisplayTouchIDCell(std::optional<base::Error>* errorOut) {
  if (!ZoxSdkDevice::isIos9OrLater()) {
    EDITOR_LOG(4, "No touch id support for devices running iOS pre 9.0");
    return false;
  }
  base::Error error;
  bool capable = ZoxSdkDevice::isTouchIDCapable(&error);
  // A device that reports itself capable but still fills in an error domain counts as having an
  // error.
  bool hasError = !capable || !error.domain.empty();
  if (hasError && errorOut) *errorOut = error;
  if (!hasError) return true;
  // Only these two pairs of domain and code hide the row. Code -7 in kLAErrorDomain, for example,
  // returns true, and the row appears with the error in red and its switch off.
  if (error.domain == kLocalAuthenticationDomain && error.code == -1000) return false;
  if (error.domain == kLAErrorDomain && error.code == -6) return false;
  return true;
}
