#pragma once
// The row of the phone's favourites list (JXStoreAppLaunchTableViewCell_iPhone):
// a plain table cell that carries the favourite it shows, so that a tap leads
// back to it. The list sets the application every time it configures the
// row, a reused one too. The progress view and the two buttons are held for
// the row; nothing sets them.

#include <memory>

#include "platform/ui/controls.h"
#include "platform/ui/scroll.h"
#include "store/catalogue/jx_application.h"

class JXStoreAppLaunchTableViewCell_iPhone : public platform::ui::TableViewCell {
 public:
  static constexpr const char* kReuseIdentifier = "Cell";
  JXStoreAppLaunchTableViewCell_iPhone() : TableViewCell(platform::ui::CellStyle::Default, kReuseIdentifier) {}

  std::shared_ptr<JXApplication> application;
  std::shared_ptr<platform::ui::View> dataProgress;
  std::shared_ptr<platform::ui::Button> updateAvailableButton;
  std::shared_ptr<platform::ui::Button> pendingInstallButton;
};
