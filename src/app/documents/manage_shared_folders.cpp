/*
 * Runs a sheet with two modes over one table: a form that invites people to a folder, and a list
 * of members whose rights can be changed or removed. Requests go to the folder element, and their
 * results come back through nodeChanged to one handler per kind. While a request runs,
 * globalTemporayDisable locks the controls, and updateView applies that flag and rebuilds the
 * member rows. Members are addressed by their index in allAccounts, which the row controls carry
 * as their tag and which is kept in tag until the result arrives.
 */
#include "app/documents/manage_shared_folders.h"

#include "documents/model/dox_utility.h"
#include "documents/model/stowbox_folder.h"

namespace ui = platform::ui;
using docs::text;

namespace {
constexpr const char* kTag = "ManageSharedFolders";
constexpr double kTableWidth = 540;

std::shared_ptr<ui::TableViewCell> fixedCell(const std::string& label) {
  auto c = std::make_shared<ui::TableViewCell>(ui::CellStyle::Default);
  c->setSelectionStyle(ui::CellSelectionStyle::None);
  c->textLabel().setText(label);
  return c;
}
}  // namespace

ManageSharedFolders::ManageSharedFolders(const std::string&) {}

void ManageSharedFolders::loadView() {
  auto v = std::make_shared<ui::View>(ui::Rect{0, 0, kTableWidth, 620});
  v->setBackgroundColor(ui::Color::groupBackground());
  setView(v);
  cancelButton = std::make_shared<ui::Button>();
  cancelButton->setFrame({10, 8, 80, 30});
  cancelButton->setTitle(text("Cancel"));
  cancelButton->addTarget([this](ui::Control&) { close(); }, ui::kEventTouchUpInside);
  v->addSubview(cancelButton);
  doneButton = std::make_shared<ui::Button>();
  doneButton->setFrame({450, 8, 80, 30});
  doneButton->setTitle(text("DoneKey"));
  doneButton->addTarget([this](ui::Control&) { done(); }, ui::kEventTouchUpInside);
  v->addSubview(doneButton);
  modeControl = std::make_shared<ui::SegmentedControl>(
      std::vector<std::string>{text("DOXInviteTitle"), text("DOXManageTitle")});
  modeControl->setFrame({120, 8, 300, 30});
  modeControl->setSelectedSegmentIndex(0);
  modeControl->addTarget([this](ui::Control&) { modeChange(); }, ui::kEventValueChanged);
  v->addSubview(modeControl);
  activity = std::make_shared<ui::ActivityIndicatorView>(ui::Rect{426, 12, 24, 24});
  activity->setHidden(true);  // shown while it turns
  v->addSubview(activity);
  tableView = std::make_shared<ui::TableView>(ui::TableViewStyle::Grouped);
  tableView->setFrame({0, 46, kTableWidth, 574});
  v->addSubview(tableView);

  // The form's cells are members and not built per request, so what the user typed survives a
  // table reload and a switch of mode.
  cellAccess = fixedCell(text("DOXAccessKey"));
  accessControl = std::make_shared<ui::SegmentedControl>(std::vector<std::string>{text("Read"), text("ReadWrite")});
  accessControl->setFrame({200, 7, 300, 30});
  accessControl->setSelectedSegmentIndex(0);
  cellAccess->contentView().addSubview(accessControl);
  cellTo = fixedCell("");
  toView = std::make_shared<ui::TextView>();
  toView->setFrame({10, 5, 500, 80});
  toView->setAccessibilityLabel("Recipients");
  toView->setDelegate(this);
  cellTo->contentView().addSubview(toView);
  cellMessage = fixedCell("");
  messageView = std::make_shared<ui::TextView>();
  messageView->setFrame({10, 5, 500, 150});
  messageView->setAccessibilityLabel("Message");
  messageView->setDelegate(this);
  cellMessage->contentView().addSubview(messageView);
  cellAccessEdit = fixedCell("");
  // getView reads this control's frame to place the rights switch in each member's row, so
  // changing the frame moves those switches too.
  accessEditControl = std::make_shared<ui::SegmentedControl>(std::vector<std::string>{text("Read"), text("ReadWrite")});
  accessEditControl->setFrame({200, 7, 270, 27});
  cellAccessEdit->contentView().addSubview(accessEditControl);
}

void ManageSharedFolders::viewDidLoad() {
  DocsShareSheet::viewDidLoad();
  updateView();
}

void ManageSharedFolders::viewDidAppear(bool) {
  DOCS_LOG(kTag, 6, "addListener, node %s.", node ? node->ID().c_str() : "(null)");
  // Listening starts before the permissions are asked for, so that their result cannot be missed.
  // The form stays locked until then, because globalTemporayDisable starts as true.
  startListening();
  if (auto f = docs::resolveAs<StowboxSystemElementFolder>(node)) {
    activity->startAnimating();
    f->updatePermissions();
  }
  // The hint is real text in the field, and messageText is what keeps it from being sent.
  messageView->setText(text("DOXSendHintText"));
  messageView->setTextColor(ui::Color::lightGray());
}

void ManageSharedFolders::viewDidDisappear(bool) {
  DOCS_LOG(kTag, 6, "removeListener, node %s.", node ? node->ID().c_str() : "(null)");
  stopListening();
}

// Returns an empty message while the field still holds the hint. The comparison ignores case, so a
// typed text that differs from the hint just in case also counts as empty.
std::string ManageSharedFolders::messageText() const {
  const std::string& m = messageView->text();
  return docs::equalsIgnoringCase(m, text("DOXSendHintText")) ? std::string() : m;
}

void ManageSharedFolders::modeChange() {
  mode = modeControl->selectedSegmentIndex() != 0 ? 1 : 0;
  tableView->reloadData();
}

// Invite mode has three sections of one row each. Manage mode keeps one row even without members,
// which cellForRow fills with the "NotBeingShared" text.
int ManageSharedFolders::numberOfRows(ui::TableView&, int) {
  if (mode == 0) return 1;
  return allAccounts.empty() ? 1 : int(allAccounts.size());
}

double ManageSharedFolders::heightForRow(ui::TableView&, ui::IndexPath ip) {
  if (mode == 1) return 45;
  return ip.section == 0 ? 45 : ip.section == 1 ? 90 : 160;
}

std::shared_ptr<ui::TableViewCell> ManageSharedFolders::cellForRow(ui::TableView&, ui::IndexPath ip) {
  if (mode == 0) return ip.section == 0 ? cellAccess : ip.section == 1 ? cellTo : cellMessage;
  auto c = std::make_shared<ui::TableViewCell>(ui::CellStyle::Default, "CellRootNavigate");
  c->setSelectionStyle(ui::CellSelectionStyle::None);
  if (editElements.empty()) c->textLabel().setText(text("NotBeingShared"));
  else if (size_t(ip.row) < editElements.size()) c->contentView().addSubview(editElements[size_t(ip.row)]);
  return c;
}

// Call this after a change to allAccounts or globalTemporayDisable: the rows take both in when
// they are built. The Cancel button is left out of the lock, so the sheet can be closed while a
// request runs.
void ManageSharedFolders::updateView() {
  assembleTableElements();
  const bool on = !globalTemporayDisable;
  doneButton->setEnabled(on);
  toView->setEditable(on);
  accessControl->setEnabled(on);
  messageView->setEditable(on);
  modeControl->setEnabled(on);
  tableView->reloadData();
  tableView->setNeedsLayout();
}

void ManageSharedFolders::assembleTableElements() {
  // A row's control may be the one whose action runs now: its old row goes
  // on the next pass.
  auto retired = std::make_shared<std::vector<std::shared_ptr<ui::View>>>(std::move(editElements));
  // The empty job exists to hold the old rows; they are released once it has run and been dropped.
  later_.async([retired] {});
  // A moved-from vector may hold anything, so it is cleared before the new rows go in.
  editElements.clear();
  // Accounts with a name or address shorter than two bytes are dropped before the rows are built,
  // so that row index, tag and position in allAccounts agree.
  for (auto it = allAccounts.begin(); it != allAccounts.end();) {
    if ((*it)->name.size() < 2 || (*it)->emailAddress.size() < 2) it = allAccounts.erase(it);
    else ++it;
  }
  for (size_t i = 0; i < allAccounts.size(); ++i) editElements.push_back(getView(*allAccounts[i], int(i)));
}

std::shared_ptr<ui::View> ManageSharedFolders::getView(const StowboxAccount& a, int index) {
  const double w = tableView->frame().size.width;
  auto row = std::make_shared<ui::View>(ui::Rect{0, 3.75, w, 45});
  row->setBackgroundColor(ui::Color::clear());
  auto name = std::make_shared<ui::Label>(ui::Rect{10, 3.75, 0.3 * w, 27});
  name->setText(a.name + (a.isAdminOrOwner ? "*" : ""));
  row->addSubview(name);
  const ui::Rect ref = accessEditControl->frame();
  // With the reference frame at x 200 and width 270, the right edge is 470 and the switch is 180
  // wide, from 290 to 470. The delete button then takes 480 to 512 of the table's 540.
  const double cw = ref.size.width * 2 / 3;
  auto rights = std::make_shared<ui::SegmentedControl>(std::vector<std::string>{text("Read"), text("ReadWrite")});
  rights->setFrame({ref.maxX() - cw, 3.75, cw, 27});
  rights->setSelectedSegmentIndex(a.isReadWrite ? 1 : 0);
  rights->setTag(index);
  rights->setAccessibilityLabel("Rights " + a.name);
  rights->addTarget([this](ui::Control& c) { rightsChanged(static_cast<ui::SegmentedControl&>(c)); },
                    ui::kEventValueChanged);
  row->addSubview(rights);
  auto del = std::make_shared<ui::Button>(ui::ButtonType::Custom);
  del->setFrame({rights->frame().maxX() + 10, 2.75, 32, 30});
  for (unsigned s : {ui::kStateNormal, ui::kStateHighlighted, ui::kStateDisabled, ui::kStateSelected})
    del->setImage(docs::image("icon_drpdwn_close.png"), s);
  del->setTitle("x");
  del->setTitleColor(ui::Color::red());
  del->setAccessibilityLabel("Remove " + a.name);
  del->setTag(index);
  del->addTarget([this](ui::Control& c) { deleteUser(c.tag()); }, ui::kEventTouchUpInside);
  row->addSubview(del);
  // An admin or owner stays locked even when no request is running.
  const bool locked = a.isAdminOrOwner || globalTemporayDisable;
  rights->setEnabled(!locked);
  del->setEnabled(!locked);
  return row;
}

bool ManageSharedFolders::respondsToNodeKind(int kind) const {
  return kind == docs::kUpdatePermissionsComplete || kind == docs::kAddUserComplete ||
         kind == docs::kRemoveUserComplete;
}

void ManageSharedFolders::nodeChanged(int kind, const StowboxNodeRef& n) {
  // Results for other nodes are ignored, since the listener is not bound to this folder alone.
  if (!docs::sameNode(n, node)) return;
  // The work is put off, so it runs after the notifying call has returned. The last branch takes
  // what remains as a removal, so a kind added to respondsToNodeKind needs a branch of its own
  // here.
  later_.after(100, [this, kind, n] {
    if (kind == docs::kUpdatePermissionsComplete) handleUpdatePermissionsComplete(n);
    else if (kind == docs::kAddUserComplete) handleAddUserToPermissionsComplete(n);
    else handleRemoveUserFromPermissionsComplete(n);
  });
}

// On success the form is unlocked and the member list replaced. On failure the lock stays on, and
// globalFailure makes the next button pressed in the alert close the sheet.
void ManageSharedFolders::handleUpdatePermissionsComplete(const StowboxNodeRef& n) {
  activity->stopAnimating();
  if (n->lastError && n->lastError->errorKind() != 0) {
    globalFailure = true;
    DOCS_LOG(kTag, 2, "Show alert. error: %s.", n->lastError->errorText().c_str());
    alert_ = docs::showErrorAlert(n->lastError, this);
  } else {
    globalTemporayDisable = false;
    if (auto f = docs::resolveAs<StowboxSystemElementFolder>(node)) allAccounts = f->returnPermissions();
  }
  updateView();
}

void ManageSharedFolders::done() {
  if (mode == 0) modeInvite();
  else close();
}

// Searches the accounts of the current model, not the members of this folder, and ignores case.
// The result is the model's own shared object, so a change to it is seen by its other holders.
std::shared_ptr<StowboxAccount> ManageSharedFolders::getUserAccount(const std::string& address) {
  auto* m = docs::currentModel();
  if (!m) return nullptr;
  for (const auto& a : m->GetStowboxAccounts())
    if (a && docs::equalsIgnoringCase(a->emailAddress, address)) return a;
  return nullptr;
}

// A part must look like an email address and also belong to a known account. Checking stops at the
// first part that fails.
std::string ManageSharedFolders::verifyEmails(const std::string& list) {
  for (const auto& raw : docs::splitRecipients(list)) {
    const std::string part = docs::trim(raw);
    if (part.size() < 3 || !DOXUtility_isValidEmail(part))
      return text("DOXShareFolderFailedInvalidEmailText") + ":\n\n" + part;
    if (!getUserAccount(part)) return text("UserNotInAddressBook") + "\n\n" + part;
  }
  return {};
}

void ManageSharedFolders::modeInvite() {
  // Separators at both ends are trimmed, so a trailing ";" does not count as an empty recipient.
  inviteList = docs::trim(toView->text(), "; \t");
  inviteReadWrite = accessControl->selectedSegmentIndex() == 1;
  // The whole list is checked before anything is sent, so one bad address means that nobody is
  // invited.
  const std::string msg = verifyEmails(inviteList);
  if (!msg.empty()) {
    DOCS_LOG(kTag, 4, "Show alert. message: %s.", msg.c_str());
    alert_ = docs::showAlert(text("DOXShareFolderFailedTitle"), msg, text("OK"));
    return;
  }
  activity->startAnimating();
  // This tells the completion handler that an invite run is going on and that it should send the
  // next one.
  sendAll = true;
  globalTemporayDisable = true;
  updateView();
  sendNextInvite();
}

// Takes the last address off inviteList and returns it. From the parts a, b and c it returns c and
// leaves "a;b". It needs splitRecipients to give at least one part, also for an empty list,
// because back() is called without a check.
std::string ManageSharedFolders::extractOneEmailAddress() {
  auto parts = docs::splitRecipients(inviteList);
  const std::string address = docs::trim(parts.back());
  std::string rest;
  for (size_t i = 0; i + 1 < parts.size(); ++i) rest += parts[i] + ";";
  inviteList = docs::trim(rest, "; \t");
  return address;
}

// Sends at most one request per call; handleAddUserToPermissionsComplete calls again after each
// success. Admins, owners and addresses without an account are skipped, and the sheet closes when
// an empty address shows that the list is used up.
void ManageSharedFolders::sendNextInvite() {
  for (std::string address = extractOneEmailAddress(); !address.empty(); address = extractOneEmailAddress()) {
    auto a = getUserAccount(address);
    auto f = docs::resolveAs<StowboxSystemElementFolder>(node);
    if (a && !a->isAdminOrOwner && f) {
      // The chosen right is written to the account before the request, because
      // addUserToPermissions takes the account and has no argument for the right.
      a->isReadWrite = inviteReadWrite;
      f->addUserToPermissions(a, messageText());
      return;
    }
  }
  close();
}

// Serves both an invite and a change of rights, since both go through addUserToPermissions;
// sendAll tells them apart. An error ends an invite run, and the addresses still in inviteList are
// not sent.
void ManageSharedFolders::handleAddUserToPermissionsComplete(const StowboxNodeRef& n) {
  if (!n->lastError || n->lastError->errorKind() == 0) {
    if (sendAll) {
      sendNextInvite();
      return;
    }
    globalTemporayDisable = false;
    updateView();
    activity->stopAnimating();
    return;
  }
  DOCS_LOG(kTag, 2, "Show alert. error: %s.", n->lastError->errorText().c_str());
  alert_ = docs::showErrorAlert(n->lastError);
  activity->stopAnimating();
  globalTemporayDisable = false;
  // A refused right change shows the previous right again.
  if (!sendAll && tag >= 0 && size_t(tag) < allAccounts.size())
    allAccounts[size_t(tag)]->isReadWrite = !allAccounts[size_t(tag)]->isReadWrite;
  updateView();
  // Cleared after the test above, which needs it: a failed invite must not flip the right of the
  // member that tag happens to point to.
  sendAll = false;
}

void ManageSharedFolders::rightsChanged(ui::SegmentedControl& control) {
  tag = control.tag();
  if (tag < 0 || size_t(tag) >= allAccounts.size()) return;
  // The local pointer keeps the account alive whatever updateView does to the list.
  auto entry = allAccounts[size_t(tag)];
  // The new right is stored at once, so the rebuilt row shows it while the request runs. The
  // completion handler flips it back on an error.
  entry->isReadWrite = control.selectedSegmentIndex() == 1;
  auto f = docs::resolveAs<StowboxSystemElementFolder>(node);
  if (!f) return;
  activity->startAnimating();
  if (entry->isAdminOrOwner) return;
  globalTemporayDisable = true;
  updateView();
  f->addUserToPermissions(entry, "");
}

// Just asks; the removal itself starts in clickedButtonAtIndex, which finds the member through
// tag.
void ManageSharedFolders::deleteUser(int index) {
  tag = index;
  const std::string title = text("DeleteUser");
  DOCS_LOG(kTag, 4, "Show alert. message: %s.", title.c_str());
  alert_ = std::make_shared<ui::AlertView>(title, "", this, "", std::vector<std::string>{text("OK"), text("Cancel")});
  alert_->show();
}

void ManageSharedFolders::clickedButtonAtIndex(ui::AlertView& a, int index) {
  DOCS_LOG(kTag, 5, "Clicked %s button.", a.buttonTitleAtIndex(index).c_str());
  // This handler serves the load failure alert as well as the delete question, so the failure is
  // tested first.
  if (globalFailure) {
    close();
    return;
  }
  auto f = docs::resolveAs<StowboxSystemElementFolder>(node);
  // Index 0 stands for the go-ahead. The tag is checked against the list again, since the list may
  // have changed while the alert was open.
  if (index != 0 || !f || tag < 0 || size_t(tag) >= allAccounts.size()) return;
  activity->startAnimating();
  globalTemporayDisable = true;
  updateView();
  // The member stays in allAccounts until the service has confirmed the removal, so a refusal
  // needs no undo.
  f->removeUserFromPermissions(allAccounts[size_t(tag)]);
}

void ManageSharedFolders::handleRemoveUserFromPermissionsComplete(const StowboxNodeRef& n) {
  activity->stopAnimating();
  globalTemporayDisable = false;
  if (n->lastError && n->lastError->errorKind() != 0) {
    DOCS_LOG(kTag, 2, "Show alert. error: %s.", n->lastError->errorText().c_str());
    alert_ = docs::showErrorAlert(n->lastError);
  } else if (tag >= 0 && size_t(tag) < allAccounts.size()) {
    allAccounts.erase(allAccounts.begin() + tag);
  }
  // The rows are rebuilt to renumber the tags: after member 1 of 0, 1 and 2 is erased, the former
  // 2 has tag 1.
  updateView();
}

void ManageSharedFolders::textViewDidChange(ui::TextView& v) {
  // The message field has the same delegate, but just the recipients field drives the contact
  // search.
  if (&v != toView.get()) return;
  ContactsSearchFieldChanged(*this, *toView, v.text(), previousEmailAddress, searchController, popover, this, this);
}

void ManageSharedFolders::didSelectSearchItem(const AutoContactsEntry& entry) {
  toView->setText(entry.email);
  // Kept equal to the text just put in the field, so that the next call of
  // ContactsSearchFieldChanged starts from the picked address.
  previousEmailAddress = entry.email;
  if (popover) popover->dismiss(true);
}
