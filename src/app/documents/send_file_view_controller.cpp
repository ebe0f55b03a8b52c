/*
 * Runs a sheet that either mails a file or folder to recipients or fetches a public link to it,
 * plus the small drop-down list that sets the download limit. mode decides which rows the table
 * shows and whether done() sends or copies, while the switches and maximumDownloads serve both. A
 * request only starts the work: its outcome returns through nodeChanged to handleComplete, which
 * closes the sheet or leaves it open under an error alert. A limit of 0 means unlimited inside the
 * sheet and becomes -1 when handed to the element.
 */
#include "app/documents/send_file_view_controller.h"

#include "documents/model/dox_utility.h"
#include "platform/pasteboard.h"
#include "platform/ui/font.h"

namespace ui = platform::ui;
using docs::text;

namespace {
constexpr const char* kTag = "SendFileViewController";

// Makes a cell without a reuse identifier, as the sheet keeps it for itself. Selection is off
// because the controls inside the cell take the input.
std::shared_ptr<ui::TableViewCell> fixedCell(const std::string& label) {
  auto c = std::make_shared<ui::TableViewCell>(ui::CellStyle::Default);
  c->setSelectionStyle(ui::CellSelectionStyle::None);
  c->textLabel().setText(label);
  c->textLabel().setFont(ui::Font::system(17));
  return c;
}

// The cell holds the switch as a subview and the caller keeps the returned reference, through
// which the state is read when sending.
std::shared_ptr<ui::Switch> switchIn(ui::TableViewCell& c, const std::string& label) {
  auto s = std::make_shared<ui::Switch>();
  s->setFrame({440, 5, 51, 31});
  s->setAccessibilityLabel(label);
  c.contentView().addSubview(s);
  return s;
}
}  // namespace

// The table can outlive this object, so its pointers back are cleared; it is null if loadView
// never ran.
DropDownListController::~DropDownListController() {
  if (tableView) {
    tableView->setDataSource(nullptr);
    tableView->setTableDelegate(nullptr);
  }
}

void DropDownListController::loadView() {
  tableView = std::make_shared<ui::TableView>();
  tableView->setFrame({0, 0, 150, 200});
  tableView->setDataSource(this);
  tableView->setTableDelegate(this);
  setView(tableView);
  tableView->reloadData();
}

void DropDownListController::viewDidAppear(bool) {
  // Reload first: a reload drops the selection, so the current limit is selected afterwards.
  tableView->reloadData();
  tableView->selectRow(ui::IndexPath{0, selection}, false, ui::ScrollPosition::Middle);
}

std::shared_ptr<ui::TableViewCell> DropDownListController::cellForRow(ui::TableView& t, ui::IndexPath ip) {
  auto c = t.dequeueReusableCell("Cell");
  if (!c) c = std::make_shared<ui::TableViewCell>(ui::CellStyle::Default, "Cell");
  c->textLabel().setFont(ui::Font::system(13));
  c->setSelectionStyle(ui::CellSelectionStyle::Blue);
  // The row number is itself the limit: row 0 is unlimited, row 5 allows 5 downloads.
  c->textLabel().setText(ip.row == 0 ? text("Unlimited") : std::to_string(ip.row));
  return c;
}

// Reports the bare row number, which the delegate takes over as the limit, before the popover
// goes.
void DropDownListController::didSelectRow(ui::TableView&, ui::IndexPath ip) {
  if (delegate) delegate->didSelectDropdownItem(ip.row);
  if (popover) popover->dismiss(true);
}

SendFileViewController::SendFileViewController(const std::string&) {}

void SendFileViewController::loadView() {
  auto v = std::make_shared<ui::View>(ui::Rect{0, 0, 540, 620});
  v->setBackgroundColor(ui::Color::groupBackground());
  setView(v);
  closeButton = std::make_shared<ui::Button>();
  closeButton->setFrame({10, 8, 80, 30});
  closeButton->setTitle(text("Cancel"));
  closeButton->addTarget([this](ui::Control&) { close(); }, ui::kEventTouchUpInside);
  v->addSubview(closeButton);
  titleText = std::make_shared<ui::Label>(ui::Rect{120, 8, 300, 30});
  titleText->setTextAlignment(ui::TextAlignment::Center);
  titleText->setFont(ui::Font::boldSystem(17));
  v->addSubview(titleText);
  sendCopy = std::make_shared<ui::Button>();
  sendCopy->setFrame({450, 8, 80, 30});
  sendCopy->addTarget([this](ui::Control&) { done(); }, ui::kEventTouchUpInside);
  v->addSubview(sendCopy);
  // The first title stays empty until viewDidAppear knows whether the node is a file or a folder.
  segmentedControl = std::make_shared<ui::SegmentedControl>(std::vector<std::string>{"", text("CopyLinkTitle")});
  segmentedControl->setFrame({120, 46, 300, 30});
  segmentedControl->setSelectedSegmentIndex(0);
  segmentedControl->addTarget([this](ui::Control&) { modeChange(); }, ui::kEventValueChanged);
  v->addSubview(segmentedControl);
  activity = std::make_shared<ui::ActivityIndicatorView>(ui::Rect{410, 12, 24, 24});
  activity->setHidden(true);  // shown while it turns
  v->addSubview(activity);
  tableView = std::make_shared<ui::TableView>(ui::TableViewStyle::Grouped);
  tableView->setFrame({0, 84, 540, 536});
  v->addSubview(tableView);

  // These cells are built once and kept as members, because they hold the typed text and the
  // switch positions, which must survive every reload and mode change.
  cellTo = fixedCell(text("ToKey"));
  toField = std::make_shared<ui::TextField>();
  toField->setFrame({100, 5, 420, 30});
  toField->setKeyboardType(ui::KeyboardType::EmailAddress);
  toField->setAutocapitalizationType(ui::AutocapitalizationType::None);
  toField->setAccessibilityLabel("Recipients");
  // Fires on every edit, so the contact search follows the typing.
  toField->addTarget([this](ui::Control&) { eMailEdited(); }, ui::kEventEditingChanged);
  cellTo->contentView().addSubview(toField);
  cellSubject = fixedCell(text("SubjectKey"));
  subjectField = std::make_shared<ui::TextField>();
  subjectField->setFrame({100, 5, 420, 30});
  subjectField->setAccessibilityLabel("Subject");
  cellSubject->contentView().addSubview(subjectField);
  cellMessage = fixedCell("");
  messageView = std::make_shared<ui::TextView>();
  messageView->setFrame({10, 5, 500, 140});
  messageView->setAccessibilityLabel("Message");
  messageView->setDelegate(this);
  cellMessage->contentView().addSubview(messageView);
  cellCopy = fixedCell(text("SendCopyToMe"));
  copySwitch = switchIn(*cellCopy, "SendCopyToMe");
  cellNotify = fixedCell(text("NotifyOnDownload"));
  notifySwitch = switchIn(*cellNotify, "NotifyOnDownload");
  cellTrack = fixedCell(text("TrackUsers"));
  trackSwitch = switchIn(*cellTrack, "TrackUsers");
}

void SendFileViewController::viewDidLoad() {
  DocsShareSheet::viewDidLoad();
  tableView->reloadData();
}

// Runs on every appearance and resets subject and message, so text typed earlier is replaced.
// Listening starts here, before the user can send a request whose completion must be heard.
void SendFileViewController::viewDidAppear(bool) {
  DOCS_LOG(kTag, 6, "Call addListener, node %s.", node ? node->ID().c_str() : "(null)");
  startListening();
  // The file wording is the default; a folder overrides it below. If the node does not resolve, it
  // stays and the titles are left as they were.
  defaultSubject = text("DOXSendDefaultSubjectFile");
  if (auto e = docs::resolve(node)) {
    if (e->isFolder) {
      titleText->setText(text("SendFolderTitle"));
      errorTitle = text("DOXErrorSendingFolder_Title");
      defaultSubject = text("DOXSendDefaultSubjectFolder");
    } else {
      titleText->setText(text("SendFileTitle"));
      errorTitle = text("DOXSendFileFailedTitle");
    }
  }
  sendCopy->setTitle(text("SendKeyTitleKey"));
  // Copies the sheet's title, so it must come after the block that sets it.
  segmentedControl->setTitle(titleText->text(), 0);
  subjectField->setText(defaultSubject);
  // The hint is real text in the view, not a placeholder; sendFile compares against it to
  // recognise an untouched message.
  messageView->setText(text("DOXSendHintText"));
  messageView->setTextColor(ui::Color::lightGray());
  hasStartedTyping = false;
}

void SendFileViewController::viewDidDisappear(bool) {
  DOCS_LOG(kTag, 6, "Call removeListener, node %s.", node ? node->ID().c_str() : "(null)");
  stopListening();
}

// The reload swaps the rows only; recipients, message, switches and limit carry over between the
// modes.
void SendFileViewController::modeChange() {
  mode = segmentedControl->selectedSegmentIndex() != 0 ? 1 : 0;
  sendCopy->setTitle(text(mode == 1 ? "CopyKeyTitleKey" : "SendKeyTitleKey"));
  tableView->reloadData();
}

// Link mode has the rows notify, track and downloads. Mail mode has one row in each section except
// section 3, which has four. cellForRow and didSelectRow rely on the same layout, so change all
// three together.
int SendFileViewController::numberOfRows(ui::TableView&, int section) {
  if (mode == 1) return 3;
  return section == 3 ? 4 : 1;
}

double SendFileViewController::heightForRow(ui::TableView&, ui::IndexPath ip) {
  // The message view starts at 5 and is 140 high, so it ends at 145 and fits a row of 150.
  return mode == 0 && ip.section == 2 ? 150 : 40;
}

// Built anew for each request, unlike the kept cells, because the badge shows the current limit
// and is sized to its text.
std::shared_ptr<ui::TableViewCell> SendFileViewController::downloadsCell() {
  auto c = std::make_shared<ui::TableViewCell>(ui::CellStyle::Default, "CellRootNavigate");
  c->textLabel().setText(text("Downloads"));
  c->textLabel().setFont(ui::Font::system(17));
  const std::string value = maximumDownloads == 0 ? text("Unlimited") : std::to_string(maximumDownloads);
  // A text 30 points wide gives a badge of 80, with the label taking the 70 points right of its
  // inset of 10.
  const double w = ui::textWidth(value, ui::Font::system(17)) + 50;
  auto badge = std::make_shared<ui::ImageView>(docs::image("btn_read-write.png"));
  badge->setFrame({0, 0, w, 30});
  badge->setBackgroundColor(ui::Color::rgb(220, 230, 245));
  badge->setCornerRadius(6);
  auto l = std::make_shared<ui::Label>(ui::Rect{10, 0, w - 10, 30});
  l->setText(value);
  l->setBackgroundColor(ui::Color::clear());
  badge->addSubview(l);
  c->setAccessoryView(badge);
  return c;
}

// Both modes return the same notify and track cells, so a switch set in one mode holds in the
// other.
std::shared_ptr<ui::TableViewCell> SendFileViewController::cellForRow(ui::TableView&, ui::IndexPath ip) {
  if (mode == 1) {
    if (ip.row == 0) return cellNotify;
    if (ip.row == 1) return cellTrack;
    return downloadsCell();
  }
  switch (ip.section) {
    case 0: return cellTo;
    case 1: return cellSubject;
    case 2: return cellMessage;
    default: break;
  }
  if (ip.row == 0) return cellCopy;
  if (ip.row == 1) return cellNotify;
  if (ip.row == 2) return cellTrack;
  return downloadsCell();
}

void SendFileViewController::didSelectRow(ui::TableView& t, ui::IndexPath ip) {
  t.deselectRow(ip, false);
  // Only the downloads row reacts to a tap: row 2 in link mode, the last row of section 3 in mail
  // mode.
  const bool downloads = mode == 1 ? ip.row == 2 : (ip.section == 3 && ip.row == 3);
  if (downloads) showDropDownList(t.rectForRow(ip));
}

void SendFileViewController::showDropDownList(const ui::Rect& cellFrame) {
  dropListController = std::make_shared<DropDownListController>();
  dropListController->delegate = this;
  // Works as a row index because row and limit are the same number.
  dropListController->selection = maximumDownloads;
  auto nav = std::make_shared<ui::NavigationController>(dropListController);
  nav->setNavigationBarHidden(true);
  nav->setToolbarHidden(true);
  popover = std::make_shared<ui::PopoverController>(nav);
  popover->setPopoverContentSize({150, 200});
  popover->setDelegate(this);
  // A plain pointer, since the popover already owns the list through the navigation controller; an
  // owning one would form a cycle.
  dropListController->popover = popover.get();
  // The row's frame is in table coordinates, but the popover is presented in the sheet's view.
  // With the table unscrolled at y 84, a row at 0, 80 gives an anchor at 220, 154.
  const ui::Rect r = tableView->convertRect(cellFrame.offsetBy(220, -10), &view());
  popover->presentFromRect(r, &view(), ui::kArrowUp, true);
  nav->layoutContent();
}

// The reload builds a new downloads cell, and with it a badge showing the new limit.
void SendFileViewController::didSelectDropdownItem(int row) {
  maximumDownloads = row;
  tableView->reloadData();
}

// The popover member is shared between the contact suggestions and the download list.
void SendFileViewController::eMailEdited() {
  ContactsSearchFieldChanged(*this, *toField, toField->text(), previousEmailAddress, searchController, popover, this, this);
}

void SendFileViewController::didSelectSearchItem(const AutoContactsEntry& entry) {
  toField->setText(entry.email);
  previousEmailAddress = entry.email;
  if (popover) popover->dismiss(true);
}

void SendFileViewController::done() {
  if (mode == 1) copyLink();
  else sendFile();
}

// Checks every recipient before anything is sent, then fills in missing texts and starts the
// request.
void SendFileViewController::sendFile() {
  std::vector<std::string> recipients;
  bool bad = false;
  for (const auto& part : docs::splitRecipients(toField->text())) {
    const std::string t = docs::trim(part);
    // Empty parts are skipped, so a trailing separator is no error.
    if (t.empty()) continue;
    if (!DOXUtility_isValidEmail(t)) {
      // One invalid address stops the whole request; nothing goes to the valid ones.
      bad = true;
      break;
    }
    recipients.push_back(part);
  }
  // Covers an empty field as well, and the sheet stays open for correction.
  if (bad || recipients.empty()) {
    const std::string msg = text("DOXShareFolderFailedInvalidEmailText");
    DOCS_LOG(kTag, 2, "Show alert. message: %s.", msg.c_str());
    alert_ = docs::showAlert(errorTitle, msg, text("OK"));
    return;
  }
  const std::string subject = subjectField->text().empty() ? defaultSubject : subjectField->text();
  std::string note = messageView->text();
  // An empty message or the untouched hint is replaced by the default subject, so the hint itself
  // is never sent as a note.
  if (note.empty() || docs::equalsIgnoringCase(note, text("DOXSendHintText"))) note = defaultSubject;
  auto e = docs::resolve(node);
  if (!e) {
    close();
    return;
  }
  // Turns until handleComplete stops it.
  activity->startAnimating();
  // Unlimited is 0 in the sheet but -1 in the call; a limit of 5 passes as 5.
  e->sendToUsers(recipients, subject, note, copySwitch->isOn(), notifySwitch->isOn(), trackSwitch->isOn(),
                 maximumDownloads == 0 ? -1 : maximumDownloads);
}

// Only asks for the link. It is read from the element's publicDownloadLink once the completion
// arrives.
void SendFileViewController::copyLink() {
  auto e = docs::resolve(node);
  if (!e) {
    close();
    return;
  }
  activity->startAnimating();
  e->requestPublicDownloadLink(notifySwitch->isOn(), trackSwitch->isOn(), maximumDownloads == 0 ? -1 : maximumDownloads);
}

void SendFileViewController::nodeChanged(int kind, const StowboxNodeRef& n) {
  // Changes of other nodes are not this sheet's business.
  if (!docs::sameNode(n, node)) return;
  // The kind tells which request ended; anything but the link kind is handled as a finished send.
  const bool link = kind == docs::kPublicLinkComplete;
  // The node reference is captured by value, so it is still held when the handler runs 100 ms
  // later.
  later_.after(100, [this, n, link] { handleComplete(n, link); });
}

void SendFileViewController::handleComplete(const StowboxNodeRef& n, bool link) {
  activity->stopAnimating();
  // On an error the sheet stays open with its input, so the user can try again.
  if (n->lastError && n->lastError->errorKind() != 0) {
    DOCS_LOG(kTag, 2, "Show alert. error: %s.", n->lastError->errorText().c_str());
    alert_ = docs::showErrorAlert(n->lastError);
    return;
  }
  if (link)
    if (auto e = docs::resolve(node); e && e->publicDownloadLink)
      platform::Pasteboard::general()->setString(*e->publicDownloadLink);
  // Reached only without an error, after a link, if there is one, has been put on the pasteboard.
  close();
}
