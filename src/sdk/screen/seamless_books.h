#pragma once
// What the session screen keeps of a seamless session's host processes and
// windows. Main thread, except: the display windows are locked (the preview
// queue looks records up), and so are the titles of older servers (any
// thread reads them).

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/ui/alert.h"
#include "platform/ui/gestures.h"
#include "sdk/screen/preview_processor.h"
#include "sdk/seamless_records.h"

// Window style bits of the host.
inline constexpr uint32_t kSeamlessStyleVisible = 0x10000000;
inline constexpr uint32_t kSeamlessStyleDisabled = 0x08000000;
inline constexpr uint32_t kSeamlessStylePopup = 0x80000000;
inline constexpr uint32_t kSeamlessStyleCaption = 0x00C00000;
inline constexpr uint32_t kSeamlessStyleDialogFrame = 0x00400000;
inline constexpr uint32_t kSeamlessExStyleModalFrame = 0x00000001;
inline constexpr uint32_t kSeamlessExStyleToolWindow = 0x00000080;
inline constexpr uint16_t kSeamlessProcessNotPrimary = 0x0800;

struct SeamlessBooks {
  std::set<uint32_t> primaryProcesses;
  std::map<uint32_t, WindowInfo> primaryWindows;
  std::map<uint32_t, WindowInfo> allWindows;
  std::map<uint32_t, uint32_t> applicationHostProcessIdsByHostWindowId;
  // Process id → refined application name.
  std::map<uint32_t, std::string> sharedAppsInSession;
  // Upper-case executable file name → refined application name.
  std::map<std::string, std::string> processNameAndAppNameDict;
  // Refined name → 0 running through "explorer.exe", 1 waiting for the next one.
  std::map<std::string, int> winExplorerAppsInSession;
  std::map<uint32_t, AppWindowInfoPtr> closingAppsDictionary;
  std::vector<uint32_t> hostWindowIdsByButtonIndex;
  AppWindowInfoPtr mostRecentApp;
  bool windowChanged = false;
  // The window icons the host sent, by host window id (the app switcher's).
  std::map<uint32_t, AppWindowInfo::ImagePtr> iconImageDictionary;
  // The left-edge swipe (setupAppSwitcher picks its kind; it keeps the
  // enabled state this one had).
  std::shared_ptr<platform::ui::PanGestureRecognizer> leftEdgeSwipe =
      std::make_shared<platform::ui::ScreenEdgePanGestureRecognizer>();
  // What the app-switch icon of the menu shows.
  int appSwitchDisplayNumber = 0;
  // The window list of an older server, while shown.
  std::shared_ptr<platform::ui::ActionSheet> windowListSheet;

  // Locked: allDisplayWindowsDict.
  mutable std::mutex displayWindowsLock;
  std::map<uint32_t, AppWindowInfoPtr> allDisplayWindowsDict;
  // Locked: the titles of older servers.
  mutable std::mutex applicationHostAndWindowNamesLock;
  std::map<uint32_t, std::string> applicationHostAndWindowNames;

  // The display windows as they are now (a copy).
  std::map<uint32_t, AppWindowInfoPtr> displayWindows() const {
    std::lock_guard<std::mutex> l(displayWindowsLock);
    return allDisplayWindowsDict;
  }

  // Last, so that it goes first: its queue's last work still finds the books.
  std::unique_ptr<PreviewProcessor> previewProcessor = std::make_unique<PreviewProcessor>();
};
