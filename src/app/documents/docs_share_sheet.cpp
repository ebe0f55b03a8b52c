/*
 * Runs the common behaviour of a sheet shown modally, from its hint text to its dismissal. A
 * device wipe and close() both end in dismissScreen, which takes the popover down before the
 * sheet. The destructor detaches the table, alert and popover, which others may still hold through
 * shared pointers.
 */
#include "app/documents/docs_share_sheet.h"

#include "platform/device_environment.h"

namespace ui = platform::ui;
using docs::text;

DocsShareSheet::DocsShareSheet() {
  observers_.add(docs::kDeviceWiped, [this] { dismissScreen(false); });
}

DocsShareSheet::~DocsShareSheet() {
  if (tableView) {
    tableView->setDataSource(nullptr);
    tableView->setTableDelegate(nullptr);
  }
  if (alert_) alert_->setDelegate(nullptr);
  stopListening();
  if (popover) popover->setDelegate(nullptr);
}

void DocsShareSheet::viewDidLoad() {
  tableView->setDataSource(this);
  tableView->setTableDelegate(this);
  observers_.add(platform::kDeviceOrientationDidChangeNotification, [this] {
    if (popover && popover->isPopoverVisible()) popover->dismiss(true);
  });
}

void DocsShareSheet::startListening() {
  auto* m = docs::currentModel();
  if (m && !listening_) {
    m->addListener(this);
    listening_ = true;
  }
}

void DocsShareSheet::stopListening() {
  if (listening_)
    if (auto* m = docs::currentModel()) m->removeListener(this);
  listening_ = false;
}

void DocsShareSheet::textViewDidBeginEditing(ui::TextView& v) {
  // hasStartedTyping tells the hint from typed text: without it, coming back to a half-written
  // message would wipe it. It falls back to false only when editing ends with an empty field.
  if (&v != messageView.get() || hasStartedTyping) return;
  v.setText("");
  v.setTextColor(ui::Color::black());
  hasStartedTyping = true;
}

void DocsShareSheet::textViewDidEndEditing(ui::TextView& v) {
  if (&v != messageView.get() || !v.text().empty()) return;
  v.setText(text("DOXSendHintText"));
  v.setTextColor(ui::Color::lightGray());
  hasStartedTyping = false;
}

void DocsShareSheet::close() {
  later_.after(100, [this] { dismissScreen(true); });
}

void DocsShareSheet::dismissScreen(bool animated) {
  if (popover) popover->dismiss(false);
  if (presentingViewController()) dismissViewController(animated);
}
