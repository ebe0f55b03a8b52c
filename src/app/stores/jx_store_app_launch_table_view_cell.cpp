#include "app/stores/jx_store_app_launch_table_view_cell.h"

JXStoreAppLaunchTableViewCell* JXStoreAppLaunchTableViewCell::cellOfAccessory(const platform::ui::View* button) {
  if (!button) return nullptr;
  platform::ui::View* holder = button->superview();
  if (!holder) return nullptr;
  if (auto* cell = dynamic_cast<JXStoreAppLaunchTableViewCell*>(holder)) return cell;
  return dynamic_cast<JXStoreAppLaunchTableViewCell*>(holder->superview());
}
