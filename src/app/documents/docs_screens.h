#pragma once
// What the documents screens share: the current account's model and the
// elements of nodes, the error alert of a failed node, the item-menu
// record, and the log lines under a screen's own module tag. The screens'
// deferred calls and observers come from app/controls/owned_callbacks.h.

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/controls/owned_callbacks.h"
#include "base/ascii.h"
#include "documents/model/stowbox_error.h"
#include "documents/model/stowbox_model.h"
#include "documents/model/stowbox_node.h"
#include "platform/image.h"
#include "platform/ui/alert.h"
#include "runtime/log/orv_log.h"

#define DOCS_LOG(module, level, format, ...) \
  OrvLog((module), (level), (level) >= 6 ? 2 : 1, __FILE__, __func__, __LINE__, format __VA_OPT__(, ) __VA_ARGS__)

namespace docs {

inline constexpr const char* kNavigateIntoFolder = "JXDataNavigateIntoFolder";
inline constexpr const char* kToggleDocsView = "JXDataToggleDocsView";
inline constexpr const char* kAnimateNavigatingIntoFolder = "JXDataAnimateNavigatingIntoFolder";
inline constexpr const char* kBrowseSharedDocs = "BrowseSharedDocs";
inline constexpr const char* kBladeToggledFavorite = "DOXBladeViewToggledFavorite";
inline constexpr const char* kClearUIElements = "LaunchPadShouldClearUIElementsNotification";
inline constexpr const char* kWillLaunchApp = "JXApplicationWillLaunchAppNotification";
inline constexpr const char* kDeviceWiped = "DeviceWiped";

// Node change kinds the screens answer.
enum NodeKind : int {
  kBatchFinish = 1,
  kDeleted = 3,
  kDownloadProgress = 5,
  kSyncComplete = 7,
  kDownloadComplete = 8,
  kSendToUsersComplete = 10,
  kPublicLinkComplete = 11,
  kUpdatePermissionsComplete = 12,
  kAddUserComplete = 13,
  kRemoveUserComplete = 14,
};
enum ModelKind : int { kModelSearchComplete = 1, kModelSharedFoldersComplete = 2 };

// The current documents account's model; null when there is none.
StowboxModel* currentModel();
StowboxElementRef resolve(const StowboxNodeRef& node);
template <typename T>
std::shared_ptr<T> resolveAs(const StowboxNodeRef& node) {
  return std::dynamic_pointer_cast<T>(resolve(node));
}
bool sameNode(const StowboxNodeRef& a, const StowboxNodeRef& b);
std::string text(const std::string& key);
std::shared_ptr<const platform::Image> image(const std::string& name);
// An element's icon: the resource its kind names.
std::shared_ptr<const platform::Image> elementIcon(const StowboxSystemElement& e);

// The error alert (title, text, one "OK" button), shown and kept until
// answered.
std::shared_ptr<platform::ui::AlertView> showErrorAlert(const StowboxErrorRef& error,
                                                         platform::ui::AlertViewDelegate* delegate = nullptr);
// A one-button alert of texts already looked up.
std::shared_ptr<platform::ui::AlertView> showAlert(const std::string& title, const std::string& message,
                                                    const std::string& button,
                                                    platform::ui::AlertViewDelegate* delegate = nullptr);

// Trims white space and line breaks at both ends.
std::string trim(const std::string& s, const char* chars = " \t\r\n");
// Splits at every ";" and ",", keeping empty parts.
std::vector<std::string> splitRecipients(const std::string& s);
inline std::string lower(std::string_view s) { return base::toLowerAscii(s); }
using base::equalsIgnoringCase;

}  // namespace docs

// One entry of the item menu.
class ContextMenuItem {
 public:
  int32_t tag = 0;
  std::string text;
  std::shared_ptr<const platform::Image> icon;
  // What choosing the entry runs, with the menu's node and the entry.
  std::function<void(const StowboxNodeRef&, const ContextMenuItem&)> action;
};
using ContextMenuItems = std::vector<ContextMenuItem>;

namespace docs {
// A root view that tells its screen when it enters or leaves a window: the
// tiles and the search are shown by the launch pad outside containment, so
// they get no appearance calls of their own.
class WindowWatchView : public platform::ui::View {
 public:
  using View::View;
  std::function<void(bool inWindow)> onWindow;

 protected:
  void didMoveToWindow() override {
    if (onWindow) onWindow(window() != nullptr);
  }
};

// The application's root navigation controller (previews are presented on
// it, busy overlays cover its visible screen); without an application
// delegate, the key window's root controller.
platform::ui::ViewController* rootController();
platform::ui::View* overlayHost();
}  // namespace docs
