// The editor's table: the fixed configurations, the choice of one for the
// editor's state and working copy, rows, titles, heights, taps and switches.

#include "app/store_editor/edit_store_controller.h"
#include "app/store_editor/edit_store_log.h"
#include "platform/device_environment.h"
#include "platform/localized_strings.h"
#include "platform/main_loop.h"
#include "sdk/app_delegate.h"
#include "store/store.h"

namespace ui = platform::ui;

namespace {

bool hasGateways(const Store& s) { return s.gateways && !s.gateways->empty(); }
bool tokenAuth(int32_t auth) { return auth == 3 || auth == 5; }

}  // namespace

std::string editStoreCellLabelKey(int identifier) {
  static const char* const keys[] = {
      "EditStoreCellAddressTitleKey",
      "EditStoreCellDescriptionTitleKey",
      "EditStoreCellAutoConfigureCheckTitleKey",
      "EditStoreCellWebInterfaceCheckTitleKey",
      "EditStoreCellQuorAppServicesCheckTitleKey",
      "EditStoreCellKeystalCheckTitleKey",
      "EditStoreCellKQTypeStandardCheckTitleKey",
      "EditStoreCellKQTypeAdvancedCheckTitleKey",
      "EditStoreCellKQTypeEnterpriseCheckTitleKey",
      "EditStoreCellUsernameTitleKey",
      "EditStoreCellPasswordTitleKey",
      "EditStoreCellDomainTitleKey",
      "EditStoreCellSecurityTokenSwitchTitleKey",
      "EditStoreCellSecurityTokenOnlyCheckTitleKey",
      "EditStoreCellIdentifierDomainAndSecurityTokenCheck",
      "EditStoreCellSecuritySoftTokenCheck",
      "EditStoreCellIdentifierIgnoreCertErrorsCheck",
      "EditStoreCellIdentifierCertificate",
      "EditStoreCellIdentifierDefaultGateway",
      "EditStoreCellIdentifierAccountDiscoveryStore",
      "EditStoreCellIdentifierUseSmartCard",
      "EditStoreCellIdentifierUseTouchID",
  };
  if (identifier < 0 || identifier >= int(std::size(keys))) return {};
  return keys[identifier];
}

const std::vector<EditStoreController::Configuration>& EditStoreController::createCellDataArrays() {
  static const std::vector<Configuration> table = {
      /* 0 */ {{0}, {21, 20}},
      /* 1 */ {{0, 1}},
      /* 2 */ {{0, 1}, {9, 10, 11, 21}},
      /* 3 */ {{0, 1}, {9, 10, 11, 21, 12}},
      /* 4 */ {{0, 1}, {9, 10, 11, 21, 12, 13, 14}},
      /* 5 */ {{0, 1}},
      /* 6 */ {{0, 1}, {16}},
      /* 7 */ {{0, 1}, {9, 10, 11, 21, 15, 20}, {18}, {17}, {16}},
      /* 8 */ {{0, 1}, {9, 10, 21, 20}, {17}, {16}},
      /* 9 */ {{0}, {19}},
      /* 10 */ {{0, 1}, {9, 10, 11, 21, 12, 13, 14, 15}, {16}},
      /* 11 */ {{0, 1}, {16}},
      /* 12 */ {{0, 1}, {9, 10, 11, 21}, {16}},
      /* 13 */ {{0, 1}, {9, 10, 11, 21, 12}, {16}},
      /* 14 */ {{0, 1}, {9, 10, 11, 21, 12, 13, 14}, {16}},
      /* 15 */ {{0, 1}, {2, 3, 4, 5}, {16}},
      /* 16 */ {{0, 1}, {2, 3, 4, 5}, {9, 10, 11, 21, 20}, {16}},
      /* 17 */ {{0, 1}, {2, 3, 4, 5}, {6, 7, 8}, {9, 10, 11, 21, 12}, {16}},
      /* 18 */ {{0, 1}, {2, 3, 4, 5}, {6, 7, 8}, {9, 10, 11, 21, 12, 13, 14}, {16}},
      /* 19 */ {{0, 1}, {2, 3, 4, 5}, {16}, {20}},
      /* 20 */ {{0, 1}, {16}},
      /* 21 */ {{0, 1}, {2, 3, 4, 5}, {6, 7, 8}, {9, 10, 11, 21, 12, 13, 14, 15}, {16}},
      /* 22 */ {{0, 1}, {9, 10, 11, 21}, {17}},
      /* 23 */ {{0, 1}, {9, 10, 11, 21}, {17}, {16}},
      /* 24 */ {{0, 1}},
      /* 25 */ {{0, 1}, {2, 3, 4, 5}, {16}, {21, 20}},
      /* 26 */ {{0, 1}, {20}, {18}, {16}},
      /* 27 */ {{0, 1}, {20}, {16}},
  };
  return table;
}

int EditStoreController::tableConfigType() {
  if (editAccountsDiscovery && editAccountsDiscovery->fallbackToKMV) return 24;
  if (editAccountsDiscovery && editAccountsDiscovery->accountStoresDiscoveryDetected)
    return editAccountsDiscovery->accountsDiscoveryState == EditAccountsDiscovery::kStateSelectStore ? 9 : 6;
  if (!storeCopy) return verified ? 1 : 0;
  const Store& s = *storeCopy;
  if (manualSetup) {
    if (bazarraCertWarning) return 6;
    if (s.useAutoConfigure) return 25;
    if (s.useDSService) return 19;
    if (s.useWebInterface) return 15;
    if (!s.useGateway) return 16;
    if (tokenAuth(s.gatewayAuth)) return displaySoftTokenCell() ? 21 : 18;
    return 17;
  }
  if (!verified) return 0;
  if (editMode) {
    if (s.useSmartcardAuth) return hasGateways(s) ? 26 : 27;
    if (s.useWebInterface) return 11;
    if (s.useDSService) return 20;
    if (s.useDSServiceViaLegacyKQEE) return hasGateways(s) ? 7 : 8;
    if (!s.useGateway && !s.useGatewayWithKmv) return 12;
    if (s.requiresClientCert) return 23;
    if (tokenAuth(s.gatewayAuth)) return displaySoftTokenCell() ? 10 : 14;
    return 13;
  }
  if (s.useWebInterface) return 1;
  if (s.useDSService) return 5;
  if (!s.useGateway && !s.useGatewayWithKmv) return 2;
  if (s.requiresClientCert) return 22;
  if (tokenAuth(s.gatewayAuth)) return 4;
  return 3;
}

const EditStoreController::Configuration& EditStoreController::tableCellIdentifiers() {
  return createCellDataArrays()[size_t(tableConfigType())];
}

std::vector<int> EditStoreController::tableCellIdentifiersForSection(int section) {
  const auto& conf = tableCellIdentifiers();
  if (section < 0 || size_t(section) >= conf.size()) return {};
  return conf[size_t(section)];
}

bool EditStoreController::displaySoftTokenCell() {
  if (!editMode && !manualSetup) return false;
  auto& installed = storeLinks().isRSASoftTokenInstalled;
  return storeLinked(installed, "RSASoftTokenHelper isRSASoftTokenInstalled") && installed();
}

int EditStoreController::accountDiscoveryRowCount(int section) {
  auto& d = *editAccountsDiscovery;
  if (section == 1 && d.accountsDiscoveryState == EditAccountsDiscovery::kStateSelectStore)
    return int(d.selectAccountsStores.size());
  return int(tableCellIdentifiersForSection(section).size());
}

namespace {

// Section 1 of configuration 7: the soft-token row only where it applies.
std::vector<int> serviceRecordCredentialRows(const Store& s, bool softToken) {
  std::vector<int> rows = {kEditStoreCellUsername, kEditStoreCellPassword, kEditStoreCellDomain,
                           kEditStoreCellUseTouchID};
  if (tokenAuth(s.gatewayAuth) && softToken) rows.push_back(kEditStoreCellSecuritySoftTokenCheck);
  rows.push_back(kEditStoreCellUseSmartCard);
  return rows;
}

}  // namespace

int EditStoreController::serviceRecordRowsCount(int section) {
  if (tableConfigType() == 7) {
    if (section == 1) return int(serviceRecordCredentialRows(*storeCopy, displaySoftTokenCell()).size());
    if (section == 2) return storeCopy->gateways ? int(storeCopy->gateways->size()) : 0;
  }
  return int(tableCellIdentifiersForSection(section).size());
}

int EditStoreController::numberOfSections(ui::TableView&) { return int(tableCellIdentifiers().size()); }

int EditStoreController::numberOfRows(ui::TableView&, int section) {
  if (editAccountsDiscovery && editAccountsDiscovery->accountStoresDiscoveryDetected)
    return accountDiscoveryRowCount(section);
  if (storeCopy && storeCopy->useDSServiceViaLegacyKQEE) return serviceRecordRowsCount(section);
  return int(tableCellIdentifiersForSection(section).size());
}

int EditStoreController::cellIdentifierForIndexPath(ui::IndexPath ip) {
  if (editAccountsDiscovery && editAccountsDiscovery->accountStoresDiscoveryDetected &&
      editAccountsDiscovery->accountsDiscoveryState == EditAccountsDiscovery::kStateSelectStore && ip.section == 1)
    return kEditStoreCellAccountDiscoveryStore;
  if (storeCopy && storeCopy->useDSServiceViaLegacyKQEE && tableConfigType() == 7) {
    if (ip.section == 2) return kEditStoreCellDefaultGateway;
    if (ip.section == 1) {
      auto rows = serviceRecordCredentialRows(*storeCopy, displaySoftTokenCell());
      return ip.row >= 0 && size_t(ip.row) < rows.size() ? rows[size_t(ip.row)] : kEditStoreCellEmpty;
    }
  }
  auto section = tableCellIdentifiersForSection(ip.section);
  if (section.empty()) return kEditStoreCellEmpty;
  if (ip.row < 0 || size_t(ip.row) >= section.size()) return kEditStoreCellEmpty;
  return section[size_t(ip.row)];
}

EditStoreAttributeCell& EditStoreController::topCellForCellIdentifier(int identifier) {
  switch (identifier) {
    case kEditStoreCellDescription: return *topCells_[1];
    case kEditStoreCellUsername: return *topCells_[3];
    case kEditStoreCellPassword: return *topCells_[4];
    case kEditStoreCellDomain: return *topCells_[2];
    default: return *topCells_[0];
  }
}

std::shared_ptr<ui::TableViewCell> EditStoreController::cellForRow(ui::TableView&, ui::IndexPath ip) {
  int id = cellIdentifierForIndexPath(ip);
  switch (id) {
    case kEditStoreCellAddress: return createAddressCell();
    case kEditStoreCellDescription: return createDescriptionCell();
    case kEditStoreCellAutoConfigureCheck:
    case kEditStoreCellWebInterfaceCheck:
    case kEditStoreCellQuorAppServicesCheck:
    case kEditStoreCellKeystalCheck: return createStoreTypeCheckCellForCellIdentifier(id);
    case kEditStoreCellKqTypeStandardCheck:
    case kEditStoreCellKqTypeAdvancedCheck:
    case kEditStoreCellKqTypeEnterpriseCheck: return createKeystalCheckCellForCellIdentifier(id);
    case kEditStoreCellUsername:
    case kEditStoreCellPassword:
    case kEditStoreCellDomain: return createCredentialsCellForCellIdentifier(id);
    case kEditStoreCellSecurityTokenSwitch: return createSecurityTokenSwitchCell();
    case kEditStoreCellSecurityTokenOnlyCheck:
    case kEditStoreCellDomainAndSecurityTokenCheck: return createGatewayAuthCheckCellForCellIdentifier(id);
    case kEditStoreCellSecuritySoftTokenCheck: return createSoftTokenSwitchCell();
    case kEditStoreCellIgnoreCertErrorsCheck:
      // Only editing and manual set-up offer the choice.
      if (editMode || manualSetup) return createIgnoreCertErrorsCell();
      break;
    case kEditStoreCellCertificate: return createCertificateCell();
    case kEditStoreCellDefaultGateway: return createServiceRecordGatewayCell(id, ip);
    case kEditStoreCellAccountDiscoveryStore: return createAccountsStoreCell(id, ip);
    case kEditStoreCellUseSmartCard: return createUseSmartCardCell();
    case kEditStoreCellUseTouchID: return createUseTouchIDCell();
    default: break;
  }
  return std::make_shared<ui::TableViewCell>(ui::CellStyle::Default, "");
}

double EditStoreController::heightForRow(ui::TableView& t, ui::IndexPath ip) {
  if (cellIdentifierForIndexPath(ip) == kEditStoreCellUseTouchID && !shouldDisplayTouchIDCell(nullptr)) return 0;
  return t.rowHeight();
}

std::string EditStoreController::titleForHeader(ui::TableView&, int section) {
  if (section == 1 && editAccountsDiscovery && editAccountsDiscovery->accountStoresDiscoveryDetected &&
      !editAccountsDiscovery->accountsStores.empty() &&
      editAccountsDiscovery->accountsDiscoveryState == EditAccountsDiscovery::kStateSelectStore)
    return platform::localizedString("SelectAccountDiscoveryStore");
  if (section == 2 && storeCopy && storeCopy->useDSServiceViaLegacyKQEE && hasGateways(*storeCopy))
    return platform::localizedString("EditStoreServiceRecordGatewaysSectionTitle");
  return {};
}

void EditStoreController::didSelectRow(ui::TableView& t, ui::IndexPath ip) {
  // The reload below lets go of the tapped row while its touch is still
  // being handled; it goes once that has ended.
  if (auto* tapped = t.cellForRow(ip)) platform::MainLoop::main().post([keep = tapped->shared_from_this()] {});
  copyRemainingValuesToStoreCopy();
  int id = cellIdentifierForIndexPath(ip);
  Store* s = storeCopy.get();
  auto storeType = [s](bool autoConfigure, bool web, bool gateway) {
    s->useDSService = false;
    s->useWebInterface = web;
    s->useGateway = gateway;
    s->kqType = gateway ? 1 : 0;
    s->gatewayAuth = gateway ? 2 : 0;
    s->useAutoConfigure = autoConfigure;
  };
  switch (id) {
    case kEditStoreCellAutoConfigureCheck: if (s) storeType(true, false, false); break;
    case kEditStoreCellWebInterfaceCheck: if (s) storeType(false, true, false); break;
    case kEditStoreCellQuorAppServicesCheck: if (s) storeType(false, false, false); break;
    case kEditStoreCellKeystalCheck: if (s) storeType(false, false, true); break;
    case kEditStoreCellKqTypeStandardCheck:
    case kEditStoreCellKqTypeAdvancedCheck:
    case kEditStoreCellKqTypeEnterpriseCheck:
      if (s) s->kqType = id - kEditStoreCellKqTypeStandardCheck + 1;
      break;
    case kEditStoreCellSecurityTokenOnlyCheck: if (s) s->gatewayAuth = 3; break;
    case kEditStoreCellDomainAndSecurityTokenCheck: if (s) s->gatewayAuth = 5; break;
    case kEditStoreCellCertificate:
      if (editMode || duplicateMode) configureCertificate(nullptr);
      break;
    case kEditStoreCellDefaultGateway: updateDefaultGatewaySelection(ip.row); break;
    case kEditStoreCellAccountDiscoveryStore:
      if (editAccountsDiscovery) editAccountsDiscovery->selectedStoreIndex = ip.row;
      break;
    default: break;
  }
  reloadTable();
}

void EditStoreController::updateDefaultGatewaySelection(int index) {
  if (!storeCopy || !hasGateways(*storeCopy)) return;
  auto& gateways = *storeCopy->gateways;
  if (index < 0 || size_t(index) >= gateways.size()) return;
  for (auto& g : gateways)
    if (g) g->defaultGateway = false;
  auto& chosen = gateways[size_t(index)];
  if (!chosen) return;
  chosen->defaultGateway = true;
  storeCopy->defaultGateway = chosen->location;
  storeCopy->gatewayAuth = chosen->gatewayAuthType;
  storeCopy->kqType = chosen->gatewayType;
}

void EditStoreController::accountDiscoveryStoreSelected(int index) {
  dismissEditStoreController();
  if (!editAccountsDiscovery) return;
  const auto& list = editAccountsDiscovery->selectAccountsStores;
  if (index < 0 || size_t(index) >= list.size()) return;
  importAccountsServiceStore(list[size_t(index)].store);
}

void EditStoreController::importAccountsServiceStore(const std::shared_ptr<Store>& chosen) {
  if (!chosen || !editAccountsDiscovery) return;
  chosen->applyAllowSavePassword(chosen->allowSavePassword);
  editAccountsDiscovery->accountsDiscoveryStore = chosen;
  editAccountsDiscovery->accountsDiscoveryState = EditAccountsDiscovery::kStateImport;
}

// --- switches --------------------------------------------------------------------------------

void EditStoreController::toggleWebAppsAllowed(ui::Switch& sender) {
  if (storeCopy) storeCopy->webAppsAllowed = sender.isOn();
}

void EditStoreController::toggleIgnoreCertErrors(ui::Switch& sender) {
  if (storeCopy) storeCopy->ignoreCertErrors = sender.isOn();
}

void EditStoreController::toggleSecurityToken(ui::Switch&) {
  copyRemainingValuesToStoreCopy();
  if (storeCopy) {
    int32_t& auth = storeCopy->gatewayAuth;
    if (auth == 1) auth = 2;
    if (auth == 3 || auth == 5)
      auth = 2;
    else if (auth == 2)
      auth = 5;
  }
  reloadTable();
}

void EditStoreController::toggleSoftToken(ui::Switch& sender) {
  copyRemainingValuesToStoreCopy();
  // Only the working copy changes: a cancelled edit leaves the handed-over
  // store as it was, and a save hands the copy's gatewayAuth back with it.
  if (storeCopy) storeCopy->rsaSoftTokenEnabled = sender.isOn();
  reloadTable();
}

void EditStoreController::toggleUseSmartCard(ui::Switch& sender) {
  copyRemainingValuesToStoreCopy();
  if (storeCopy) {
    storeCopy->useSmartcardAuth = sender.isOn();
    if (storeCopy->useSmartcardAuth) {
      storeCopy->gatewayAuth = 10;
      storeCopy->rsaSoftTokenEnabled = false;
      storeCopy->useTouchIDAuth = false;
    }
  }
  reloadTable();
}

void EditStoreController::toggleTouchID(ui::Switch& sender) {
  EDITOR_LOG(4, "TouchID changed!");
  copyRemainingValuesToStoreCopy();
  if (storeCopy) {
    storeCopy->useTouchIDAuth = sender.isOn();
    if (storeCopy->useTouchIDAuth) storeCopy->useSmartcardAuth = false;
  }
  reloadTable();
}

bool EditStoreController::shouldAutorotateToInterfaceOrientation(int orientation) {
  if (!platform::DeviceEnvironment::current().isPad()) return false;
  return ZoxSdkAppDelegate::sharedInstance().shouldAutorotateToInterfaceOrientation(orientation);
}
