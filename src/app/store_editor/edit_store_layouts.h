#pragma once
// The store editor's layouts: builder functions keyed by name, one per kind
// of row and device ("_iPad", "_iPhone"), each placing the row's title and
// value views. The system version and orientation they depend on come from
// DeviceEnvironment.

#include <functional>
#include <string>

#include "platform/ui/controls.h"

struct EditStoreRowViews {
  platform::ui::View* title = nullptr;
  platform::ui::View* value = nullptr;
};

using EditStoreLayoutBuilder = std::function<void(EditStoreRowViews& views)>;

// The builder of that name, or null.
const EditStoreLayoutBuilder* editStoreLayout(const std::string& name);
// The name with the current device's suffix.
std::string editStoreLayoutName(const std::string& base);
// Applies the current device's builder of base; false when there is none.
bool applyEditStoreLayout(const std::string& base, EditStoreRowViews views);
