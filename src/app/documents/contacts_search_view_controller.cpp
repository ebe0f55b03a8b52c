#include "app/documents/contacts_search_view_controller.h"

#include "platform/serial_queue.h"

namespace ui = platform::ui;

namespace {
// The scans' background thread, shared by every search screen.
platform::SerialQueue& scanQueue() {
  static auto* q = new platform::SerialQueue("DocsContacts");
  return *q;
}
}  // namespace

ContactsSearchViewController::ContactsSearchViewController(const std::string&) {}

ContactsSearchViewController::~ContactsSearchViewController() {
  if (tableView) {
    tableView->setDataSource(nullptr);
    tableView->setTableDelegate(nullptr);
  }
  *alive_ = false;
  if (timer) platform::MainLoop::main().cancelTimer(*timer);
}

void ContactsSearchViewController::loadView() {
  tableView = std::make_shared<ui::TableView>();
  tableView->setFrame({0, 0, 250, 275});
  setView(tableView);
}

void ContactsSearchViewController::viewDidLoad() {
  tableView->setDataSource(this);
  tableView->setTableDelegate(this);
  tableView->reloadData();
}

bool ContactsSearchViewController::searchFor(const std::string& text) {
  savedSearchString = text;
  if (isSearching || timer) return false;
  startSearch(text);
  std::weak_ptr<bool> alive = alive_;
  timer = platform::MainLoop::main().addTimer(kThrottleMs, [this, alive] {
    if (auto a = alive.lock(); a && *a) timeout();
  });
  return true;
}

void ContactsSearchViewController::timeout() {
  timer.reset();
  if (isSearching) {
    std::weak_ptr<bool> alive = alive_;
    timer = platform::MainLoop::main().addTimer(kThrottleMs, [this, alive] {
      if (auto a = alive.lock(); a && *a) timeout();
    });
    return;
  }
  if (!docs::equalsIgnoringCase(savedSearchString, currentSearchString)) startSearch(savedSearchString);
}

std::vector<AutoContactsEntry> ContactsSearchViewController::matches(
    const std::vector<std::pair<std::string, std::string>>& book, const std::string& typed) {
  const std::string term = docs::lower(docs::trim(docs::splitRecipients(typed).back()));
  std::vector<AutoContactsEntry> out;
  // An empty term (the text ends with a separator) matches no one.
  if (term.empty()) return out;
  for (const auto& [name, email] : book)
    if (base::containsIgnoringCase(name + "=" + email, term)) out.push_back({name, email});
  return out;
}

void ContactsSearchViewController::startSearch(const std::string& text) {
  isSearching = true;
  ++scansStarted;
  currentSearchString = text;
  // The scan reads a copy: the model stays on the main thread.
  std::vector<std::pair<std::string, std::string>> book;
  if (auto* m = docs::currentModel())
    for (const auto& a : m->GetStowboxAccounts())
      if (a) book.emplace_back(a->name, a->emailAddress);
  std::weak_ptr<bool> alive = alive_;
  scanQueue().async([this, alive, text, book = std::move(book)] {
    auto found = matches(book, text);
    platform::MainLoop::main().post([this, alive, found = std::move(found)]() mutable {
      if (auto a = alive.lock(); !a || !*a) return;
      searchResults = std::move(found);
      isSearching = false;
      updateTable();
    });
  });
}

void ContactsSearchViewController::updateTable() {
  if (!tableView) return;
  tableView->reloadData();
  tableView->selectRow(ui::IndexPath{0, 0}, false, ui::ScrollPosition::None);
}

int ContactsSearchViewController::numberOfRows(ui::TableView&, int) {
  return searchResults.empty() ? 1 : int(searchResults.size());
}

std::shared_ptr<ui::TableViewCell> ContactsSearchViewController::cellForRow(ui::TableView& t, ui::IndexPath ip) {
  auto c = t.dequeueReusableCell("CellRootNavigate");
  if (!c) c = std::make_shared<ui::TableViewCell>(ui::CellStyle::Subtitle, "CellRootNavigate");
  c->textLabel().setFont(ui::Font::boldSystem(14));
  if (searchResults.empty()) {
    c->textLabel().setText(docs::text("NoMatchKey"));
    c->detailTextLabel().setText("");
  } else {
    c->textLabel().setText(searchResults[size_t(ip.row)].name);
    c->detailTextLabel().setText(searchResults[size_t(ip.row)].email);
  }
  return c;
}

std::string ContactsSearchViewController::completedText(const std::string& typed, const std::string& email) {
  auto parts = docs::splitRecipients(typed);
  std::string out;
  for (size_t i = 0; i + 1 < parts.size(); ++i) out += parts[i] + ";";
  return out + email + ";";
}

void ContactsSearchViewController::didSelectRow(ui::TableView&, ui::IndexPath ip) {
  if (searchResults.empty() || ip.row < 0 || size_t(ip.row) >= searchResults.size()) return;
  AutoContactsEntry entry = searchResults[size_t(ip.row)];
  entry.email = completedText(savedSearchString, entry.email);
  std::weak_ptr<bool> alive = alive_;
  platform::MainLoop::main().post([this, alive, entry] {
    if (auto a = alive.lock(); a && *a && delegate) delegate->didSelectSearchItem(entry);
  });
}

void ContactsSearchFieldChanged(ui::ViewController& host, ui::View& field, const std::string& text, std::string& previous,
                                std::shared_ptr<ContactsSearchViewController>& search,
                                std::shared_ptr<ui::PopoverController>& popover, ContactsSearchDelegate* delegate,
                                ui::PopoverControllerDelegate* popoverDelegate) {
  if (text == previous) return;
  previous = text;
  if (!popover || !popover->isPopoverVisible() || !search) {
    search = std::make_shared<ContactsSearchViewController>();
    search->delegate = delegate;
    auto nav = std::make_shared<ui::NavigationController>(search);
    nav->setNavigationBarHidden(true);
    nav->setToolbarHidden(true);
    popover = std::make_shared<ui::PopoverController>(nav);
    popover->setPopoverContentSize({250, 275});
    popover->setDelegate(popoverDelegate);
    popover->passthroughViews = {&field};
    popover->presentFromRect(field.convertRect(field.bounds(), &host.view()), &host.view(), ui::kArrowUp, true);
    nav->layoutContent();
  }
  search->searchFor(text);
}
