#pragma once
// The row of the store's application list (JXStoreAppLaunchTableViewCell):
// a plain table cell that carries the application or folder it shows, so
// that a tap or the row's favourite button leads back to it. The list sets
// the application every time it configures the row, a reused one too.

#include <memory>

#include "platform/ui/scroll.h"
#include "store/catalogue/jx_application.h"

class JXStoreAppLaunchTableViewCell : public platform::ui::TableViewCell {
 public:
  static constexpr const char* kReuseIdentifier = "Cell";
  JXStoreAppLaunchTableViewCell() : TableViewCell(platform::ui::CellStyle::Default, kReuseIdentifier) {}

  std::shared_ptr<JXApplication> application;

  // The row a button sits in: the button's superview, or that view's
  // superview when the first is no row; null when neither is.
  static JXStoreAppLaunchTableViewCell* cellOfAccessory(const platform::ui::View* button);
};
