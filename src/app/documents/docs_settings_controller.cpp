#include "app/documents/docs_settings_controller.h"

#include "app/controls/loading_view.h"
#include "app/store_editor/edit_store_attribute_cell.h"
#include "documents/docs_manager.h"
#include "documents/model/dox_utility.h"

namespace ui = platform::ui;
using docs::text;

namespace {
constexpr const char* kTag = "PORTIVO";

std::shared_ptr<EditStoreAttributeCell> makeCell(const char* labelKey, int tag, bool secure) {
  auto c = std::make_shared<EditStoreAttributeCell>("Cell");
  c->cellDescription().setText(text(labelKey));
  auto& f = c->textField();
  f.setTag(tag);
  f.setSecureTextEntry(secure);
  f.setAutocapitalizationType(ui::AutocapitalizationType::None);
  f.setKeyboardType(ui::KeyboardType::EmailAddress);
  f.setReturnKeyType(ui::ReturnKeyType::Next);
  f.setTextColor(ui::Color::black());
  f.setAccessibilityLabel(text(labelKey));
  c->setSelectionStyle(ui::CellSelectionStyle::None);
  return c;
}
}  // namespace

DocsSettingsController::DocsSettingsController(bool modally) : presentedModally(modally) {
  userCell = makeCell("DOX_DocsUsernameLabelKey", 0, false);
  passwordCell = makeCell("DOX_DocsPasswordLabelKey", 1, true);
  observers_.add(docs::kDeviceWiped, [this] { dismissScreen(false); });
  navigationItem().title = text(kTitleKey);
}

DocsSettingsController::~DocsSettingsController() {
  if (tableView) {
    tableView->setDataSource(nullptr);
    tableView->setTableDelegate(nullptr);
  }
  // What was typed for the password goes with the screen.
  if (passwordCell) passwordCell->textField().wipeText();
}

std::shared_ptr<ui::NavigationController> DocsSettingsController::presentable() {
  auto nav = std::make_shared<ui::NavigationController>(std::make_shared<DocsSettingsController>(true));
  nav->setModalPresentationStyle(ui::ModalPresentationStyle::FormSheet);
  return nav;
}

EditStoreAttributeCell& DocsSettingsController::docsCellForCellIdentifier(int identifier) {
  return identifier == 1 ? *passwordCell : *userCell;
}

void DocsSettingsController::loadView() {
  tableView = std::make_shared<ui::TableView>(ui::TableViewStyle::Grouped);
  tableView->setFrame({0, 0, 540, 576});
  setView(tableView);
}

void DocsSettingsController::viewDidLoad() {
  tableView->setDataSource(this);
  tableView->setTableDelegate(this);
  saveButton = std::make_shared<ui::BarButtonItem>(text("DOX_SaveButtonKey"), ui::BarButtonStyle::Bordered,
                                                   [this](ui::BarButtonItem&) { save(); });
  cancelButton =
      std::make_shared<ui::BarButtonItem>(ui::BarButtonSystemItem::Cancel, [this](ui::BarButtonItem&) { cancel(); });
  navigationItem().setRightBarButtonItem(saveButton);
  navigationItem().setLeftBarButtonItem(cancelButton);
  updateUsernameCell();
  updatePasswordCell();
  tableView->reloadData();
}

void DocsSettingsController::updateUsernameCell() {
  if (auto* m = docs::currentModel(); m && !m->userModel().qzUsername.empty())
    userCell->textField().setText(m->userModel().qzUsername);
}

void DocsSettingsController::updatePasswordCell() {
  const auto& store = DocsManager::sharedDocsManager().currentDocsStore();
  if (!store || store->KeyforPassword.empty()) return;
  if (auto pw = store->passwordForUser(store->KeyforPassword)) passwordCell->textField().setText(*pw);
}

std::shared_ptr<ui::TableViewCell> DocsSettingsController::cellForRow(ui::TableView&, ui::IndexPath ip) {
  return ip.row == 1 ? std::static_pointer_cast<ui::TableViewCell>(passwordCell)
                     : std::static_pointer_cast<ui::TableViewCell>(userCell);
}

void DocsSettingsController::save() {
  const std::string user = docs::trim(userCell->textField().text());
  const bool noPassword = docs::trim(passwordCell->textField().text()).empty();
  if (user.empty() || noPassword || !DOXUtility_isValidEmail(user)) {
    const std::string msg = text("DOXLoginFailedUsernamePasswdText");
    DOCS_LOG(kTag, 4, "Display alert. message: %s.", msg.c_str());
    alert_ = docs::showAlert(text("DOX_GeneralError_InvalidCredentials_Title"), msg, text("Cancel"));
    return;
  }
  saveButton->setEnabled(false);
  cancelButton->setEnabled(false);
  loginToDocs();
}

bool DocsSettingsController::loginToDocs() {
  // The logon waits in a nested loop, where closing what holds this screen
  // (the settings popover under the sheet) would free it and its store.
  auto self = shared_from_this();
  if (!docsStore) docsStore = std::make_shared<DocsStore>();
  loadingView = LoadingView::initLoadingViewInView(&view(), text("EditStoreLoadingStoreKey"));
  // As typed: the check above trimmed only its own copy.
  const bool ok = DocsManager::sharedDocsManager().logOnWithPassword(docsStore, userCell->textField().text(),
                                                                      passwordCell->textField().text());
  const auto& current = DocsManager::sharedDocsManager().currentDocsStore();
  const bool loggedIn = current && current->isLoggedIn();
  if (loadingView) loadingView->removeView();
  loadingView.reset();
  if (ok && loggedIn) {
    dismissScreen(true);
    platform::NotificationCenter::defaultCenter().post(docs::kDocStoreLoginSuccessful);
    platform::NotificationCenter::defaultCenter().post(docs::kDocsTabSelected);
    return true;
  }
  saveButton->setEnabled(true);
  cancelButton->setEnabled(true);
  return false;
}

void DocsSettingsController::cancel() { dismissScreen(true); }

void DocsSettingsController::dismissScreen(bool animated) {
  ui::ViewController* holder = navigationController();
  if (!holder) holder = this;
  if (holder->presentingViewController()) holder->dismissViewController(animated);
}
