// The session screen's seamless books: host processes and windows, which of
// them are primary, which windows the app switcher shows, the app-switch
// button and left-edge swipe, and the launcher's questions (does an
// application run here, bring it to front).

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <string>

#include "platform/localized_strings.h"
#include "platform/notification_center.h"
#include "sdk/app_delegate.h"
#include "sdk/callouts.h"
#include "sdk/companion_hooks.h"
#include "sdk/engine_bridge.h"
#include "sdk/screen/app_switcher.h"
#include "sdk/screen/coach_marks.h"
#include "sdk/screen/session_menu_controller.h"
#include "sdk/screen/session_menu_manager.h"
#include "sdk/screen/session_view_controller.h"
#include "sdk/sdk_log.h"
#include "sdk/zox_sdk_manager.h"
#include "sdk/zox_sdk_settings.h"

namespace {

namespace ui = platform::ui;

constexpr uint32_t kChangeStyle = 0x2, kChangeExStyle = 0x4;
constexpr uint64_t kMobileWindowDelayMs = 1000;
constexpr int kWindowListSheetTag = 5001;

std::string localized(const char* key) { return platform::localizedString(key, "ZoxSdk_Localizable"); }

std::string lower(std::string s) {
  for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
  return s;
}
std::string upper(std::string s) {
  for (char& c : s) c = char(std::toupper(static_cast<unsigned char>(c)));
  return s;
}
bool endsWith(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}
size_t characters(const std::string& utf8) {
  size_t n = 0;
  for (unsigned char c : utf8)
    if ((c & 0xC0) != 0x80) ++n;
  return n;
}

// FNV-1a of a picture's bytes: the log tells pictures apart by it.
std::string fnv1a(const std::vector<uint8_t>& bytes) {
  uint32_t h = 2166136261u;
  for (uint8_t c : bytes) h = (h ^ c) * 16777619u;
  char s[12];
  std::snprintf(s, sizeof s, "%08x", unsigned(h));
  return s;
}

// The keys whose value equals the object; without any, those whose value
// contains it or is contained in it, case aside.
template <typename K>
std::vector<K> allContainedKeysforObject(const std::map<K, std::string>& dict, const std::string& object) {
  std::vector<K> keys;
  for (auto& [k, v] : dict)
    if (v == object) keys.push_back(k);
  if (!keys.empty()) return keys;
  std::string o = lower(object);
  for (auto& [k, v] : dict) {
    std::string lv = lower(v);
    if (lv.find(o) != std::string::npos || o.find(lv) != std::string::npos) keys.push_back(k);
  }
  return keys;
}

}  // namespace

std::optional<std::string> SessionViewController::shortAppName(const std::string& name) {
  size_t colon = name.find(':');
  if (colon == std::string::npos) return name;
  std::string rest = name.substr(colon + 1);
  if (characters(rest) >= 2) return rest;
  return std::nullopt;
}

void SessionViewController::addSharedApplicationWithProcessID(uint32_t pid, const std::string& name,
                                                              const std::string& path, int hostCP,
                                                              uint16_t extraFlags) {
  SeamlessBooks& b = seamless_;
  std::string lowerPath = lower(path);
  if (endsWith(lowerPath, "mstsc.exe")) post(ZOXNot_RDPLaunched);
  size_t hash = name.find('#');
  bool viaExplorer = path.find("\\explorer.exe") != std::string::npos;
  if (hash != std::string::npos) {
    std::string exe;
    if (!path.empty()) {
      size_t slash = path.rfind('\\');
      exe = slash == std::string::npos ? path : path.substr(slash + 1);
    }
    std::string refined = name.substr(hash + 1);
    bool hasRefined = characters(refined) >= 2;
    if (hasRefined) {
      if (!exe.empty()) b.processNameAndAppNameDict[upper(exe)] = refined;
      b.sharedAppsInSession[pid] = refined;
      if (viaExplorer) b.winExplorerAppsInSession[refined] = 0;
      setHostCodePage(hostCP);
    }
    ZoxSdkAppProcessInfo p;
    p.processName = hasRefined ? refined : !exe.empty() ? exe : "Application";
    p.processID = pid;
    applicationHostProcessIDsDict[key(pid)] = p;
    if (p.processName == "rxpshell.exe" || p.processName == "prxpshell.exe") {
      std::weak_ptr<ViewController> weak = weak_from_this();
      delayed_.push_back(platform::MainLoop::main().addTimer(kMobileWindowDelayMs, [this, weak] {
        if (!weak.expired()) enableMobileWindowBehavior();
      }));
    }
  }
  if (viaExplorer) {
    for (auto it = b.winExplorerAppsInSession.begin(); it != b.winExplorerAppsInSession.end(); ++it) {
      if (it->second != 1) continue;
      // The shell's new process takes over the published name.
      b.sharedAppsInSession[pid] = it->first;
      b.winExplorerAppsInSession.erase(it);
      break;
    }
  }
  updateAppSwitchingButtonWithNumberOfApps();
  if (!(extraFlags & kSeamlessProcessNotPrimary) || endsWith(lowerPath, "logonui.exe")) b.primaryProcesses.insert(pid);
  SDK_LOG(5, "Seamless process %u \"%s\" (%s)%s", unsigned(pid), name.c_str(), path.c_str(),
          b.primaryProcesses.count(pid) ? " primary" : "");
}

void SessionViewController::removeSharedApplicationWithProcessID(uint32_t pid) {
  SeamlessBooks& b = seamless_;
  auto named = b.sharedAppsInSession.find(pid);
  b.primaryProcesses.erase(pid);
  std::erase_if(b.primaryWindows, [pid](const auto& e) { return e.second.processID == pid; });
  std::erase_if(b.allWindows, [pid](const auto& e) { return e.second.processID == pid; });
  if (named != b.sharedAppsInSession.end()) {
    std::string name = named->second;
    b.sharedAppsInSession.erase(named);
    auto w = b.winExplorerAppsInSession.find(name);
    if (w != b.winExplorerAppsInSession.end() && w->second == 0) w->second = 1;
    applicationHostProcessIDsDict.erase(key(pid));
  }
  updateAppSwitchingButtonWithNumberOfApps();
  SDK_LOG(5, "Seamless process %u ended", unsigned(pid));
}

void SessionViewController::addApplicationWindowWithProcessID(uint32_t pid, uint32_t hostID, const std::string& title,
                                                              uint32_t style, uint32_t exStyle, uint16_t extraFlags) {
  SeamlessBooks& b = seamless_;
  b.applicationHostProcessIdsByHostWindowId[hostID] = pid;
  addPrimaryWindowIfPrimaryWithProcessID(pid, hostID, style, exStyle, extraFlags);
  bool shown;
  {
    std::lock_guard<std::mutex> l(b.displayWindowsLock);
    shown = b.allDisplayWindowsDict.count(hostID) != 0;
  }
  if (b.primaryProcesses.count(pid) && (style & kSeamlessStyleVisible) && !shown) {
    auto r = std::make_shared<AppWindowInfo>();
    r->hostID = hostID;
    r->processID = pid;
    r->setWindowName(title);
    r->winStyle = style;
    r->exWinStyle = exStyle;
    r->extraFlags = extraFlags;
    r->setLastAccessTime(Seamless_now());
    bool dialog = (style & kSeamlessStyleDialogFrame) && (exStyle & kSeamlessExStyleModalFrame);
    if (dialog) {
      auto closing = std::find_if(b.closingAppsDictionary.begin(), b.closingAppsDictionary.end(),
                                  [pid](const auto& e) { return e.second && e.second->processID == pid; });
      if (closing == b.closingAppsDictionary.end()) {
        AddApplicationWindowToAppSwitcher(r);
      } else {
        // The application asks before it closes: its entry comes back
        // instead of the dialog, and the switcher goes so that the dialog shows.
        AppWindowInfoPtr entry = closing->second;
        if (appSwitcher_ && !appSwitcher_->hidden()) {
          std::weak_ptr<AppSwitcherCollectionView> sw = appSwitcher_;
          platform::MainLoop::main().post([sw] {
            if (auto v = sw.lock()) v->hideAppSwitcher();
          });
        }
        restoreItem(entry);
        b.closingAppsDictionary.erase(entry->hostID);
      }
    } else if ((style & kSeamlessStylePopup) && (style & kSeamlessStyleCaption) != kSeamlessStyleCaption) {
      // A pop-up without a caption is no application window.
    } else if (exStyle & kSeamlessExStyleToolWindow) {
      // Nor is a tool window.
    } else {
      AddApplicationWindowToAppSwitcher(r);
    }
  }
  b.allWindows[hostID] = WindowInfo{hostID, pid, style, exStyle, extraFlags};
  // Counted once the window is in: counted before, the button and the
  // swipe lag one window behind.
  updateAppSwitchingButtonWithNumberOfApps();
  SDK_LOG(5, "Seamless window %x of process %u \"%s\" style %x/%x", unsigned(hostID), unsigned(pid), title.c_str(),
          unsigned(style), unsigned(exStyle));
}

void SessionViewController::addPrimaryWindowIfPrimaryWithProcessID(uint32_t pid, uint32_t hostID, uint32_t style,
                                                                   uint32_t exStyle, uint16_t extraFlags) {
  SeamlessBooks& b = seamless_;
  if (!b.primaryProcesses.count(pid) || (style & kSeamlessStyleDisabled) || !(style & kSeamlessStyleVisible) ||
      b.primaryWindows.count(hostID))
    return;
  b.primaryWindows[hostID] = WindowInfo{hostID, pid, style, exStyle, extraFlags};
  addedPrimarySeamlessWindow(false);
}

void SessionViewController::addedPrimarySeamlessWindow(bool) {
  if (enableAutoSwitchToStoreView_ && sessionViewWasShown_) enableMobileWindowBehavior();
}

void SessionViewController::AddApplicationWindowToAppSwitcher(const AppWindowInfoPtr& r) {
  SeamlessBooks& b = seamless_;
  auto p = applicationHostProcessIDsDict.find(key(r->processID));
  if (p != applicationHostProcessIDsDict.end()) {
    if (p->second.KMVIconImage) r->setIconImage(p->second.KMVIconImage);
    if (r->windowName().empty()) r->setWindowName(p->second.processName);
    p->second.activeWindows.insert(r);
    p->second.lastAccessTime = Seamless_now();
  }
  {
    std::lock_guard<std::mutex> l(b.displayWindowsLock);
    b.allDisplayWindowsDict[r->hostID] = r;
  }
  b.windowChanged = true;
  if (appSwitcher_) appSwitcher_->reloadAppSwitcherDataSource();
  b.mostRecentApp = r;
}

void SessionViewController::restoreItem(const AppWindowInfoPtr& r) {
  if (!r) return;
  if (appSwitcher_)
    appSwitcher_->restoreItem(r);
  else
    AddApplicationWindowToAppSwitcher(r);
}

void SessionViewController::changedWindowWithHostID(uint32_t hostID, uint32_t mask, uint32_t style, uint32_t exStyle,
                                                    uint16_t extraFlags) {
  if (!serverSupportsNewTWICommands) return;
  SeamlessBooks& b = seamless_;
  auto w = b.allWindows.find(hostID);
  if (w != b.allWindows.end()) {
    WindowInfo& i = w->second;
    i.extraFlags = extraFlags;
    if (mask & kChangeStyle) i.winStyle = style;
    if (mask & kChangeExStyle) i.exWinStyle = exStyle;
    b.primaryWindows.erase(hostID);
    addPrimaryWindowIfPrimaryWithProcessID(i.processID, hostID, i.winStyle, i.exWinStyle, i.extraFlags);
  }
  std::lock_guard<std::mutex> l(b.displayWindowsLock);
  auto d = b.allDisplayWindowsDict.find(hostID);
  if (d != b.allDisplayWindowsDict.end()) {
    d->second->extraFlags = extraFlags;
    if (mask & kChangeStyle) d->second->winStyle = style;
    if (mask & kChangeExStyle) d->second->exWinStyle = exStyle;
  }
}

void SessionViewController::removeApplicationWindowWithHostID(uint32_t hostID) {
  SeamlessBooks& b = seamless_;
  b.applicationHostProcessIdsByHostWindowId.erase(hostID);
  b.closingAppsDictionary.erase(hostID);
  AppWindowInfoPtr r;
  {
    std::lock_guard<std::mutex> l(b.displayWindowsLock);
    auto d = b.allDisplayWindowsDict.find(hostID);
    if (d != b.allDisplayWindowsDict.end()) {
      r = d->second;
      b.allDisplayWindowsDict.erase(d);
    }
  }
  if (r) {
    auto p = applicationHostProcessIDsDict.find(key(r->processID));
    if (p != applicationHostProcessIDsDict.end()) p->second.activeWindows.erase(r);
    b.iconImageDictionary.erase(hostID);
    if (b.mostRecentApp == r) b.mostRecentApp.reset();
  }
  b.primaryWindows.erase(hostID);
  b.allWindows.erase(hostID);
  b.windowChanged = true;
  if (appSwitcher_) appSwitcher_->reloadAppSwitcherDataSource();
  updateAppSwitchingButtonWithNumberOfApps();
  SDK_LOG(5, "Seamless window %x closed", unsigned(hostID));
}

void SessionViewController::addApplicationWindowName(const std::string& name, uint32_t hostID) {
  if (name == "Shell_TrayWnd") return;
  {
    std::lock_guard<std::mutex> l(seamless_.applicationHostAndWindowNamesLock);
    seamless_.applicationHostAndWindowNames[hostID] = name;
  }
  updateAppSwitchingButtonWithNumberOfApps();
}

void SessionViewController::removeApplicationWindowNameWithHostID(uint32_t hostID) {
  {
    std::lock_guard<std::mutex> l(seamless_.applicationHostAndWindowNamesLock);
    seamless_.applicationHostAndWindowNames.erase(hostID);
  }
  updateAppSwitchingButtonWithNumberOfApps();
}

std::map<uint32_t, std::string> SessionViewController::getApplicationHostAndWindowNames() const {
  std::lock_guard<std::mutex> l(seamless_.applicationHostAndWindowNamesLock);
  return seamless_.applicationHostAndWindowNames;
}

AppWindowInfoPtr SessionViewController::getAppWindowInfo(uint32_t hostID) const {
  std::lock_guard<std::mutex> l(seamless_.displayWindowsLock);
  auto d = seamless_.allDisplayWindowsDict.find(hostID);
  return d == seamless_.allDisplayWindowsDict.end() ? nullptr : d->second;
}

void SessionViewController::updateAppSwitchingButtonWithNumberOfApps() {
  SeamlessBooks& b = seamless_;
  int n = 0;
  if (serverSupportsNewTWICommands) {
    size_t shown;
    {
      std::lock_guard<std::mutex> l(b.displayWindowsLock);
      shown = b.allDisplayWindowsDict.size();
    }
    n = int(isTWIModeOn || !b.sharedAppsInSession.empty() ? shown : 0);
    if (n == 0) {
      b.leftEdgeSwipe->setEnabled(false);
    } else if (n >= 2) {
      b.leftEdgeSwipe->setEnabled(true);
      bool pad = appDelegate_ && appDelegate_->isDeviceiPad();
      if (pad && !ZoxSdkManager::sharedInstance().getSettingsBoolForKey("APP_SWITCHER_FTU") &&
          !(coachMarkPages_ && coachMarkPages_->isAutoShowed) && !presentationMode_) {
        showAppSwitcherCoachingMarks();
        if (coachMarkPages_) coachMarkPages_->isAutoShowed = true;
      }
    }
  } else {
    std::lock_guard<std::mutex> l(b.applicationHostAndWindowNamesLock);
    n = int(b.applicationHostAndWindowNames.size());
  }
  b.appSwitchDisplayNumber = n;
  if (menuManager_)
    if (RXPSessionMenuController* m = menuManager_->sessionMenu()) {
      if (m->appSwitchIconImageView) m->appSwitchIconImageView->setDisplayNumber(n);
      if (m->appSwitcherButton) m->appSwitcherButton->setEnabled(n > 0);
    }
}

bool SessionViewController::runningStateForApplicationWithName(const std::optional<std::string>& name) const {
  if (!name) return false;
  const SeamlessBooks& b = seamless_;
  ZoxSdkAppDelegate* d = appDelegate_ ? appDelegate_ : Callout_appDelegate();
  bool canShare = d && d->currentAppCanShareSession();
  if (!b.sharedAppsInSession.empty() && canShare) {
    for (auto& [pid, refined] : b.sharedAppsInSession)
      if (refined == *name) return true;
    return false;
  }
  if (serverSupportsNewTWICommands || canShare) return false;
  std::optional<std::string> shortName = shortAppName(appName);
  return shortName && *shortName == *name;
}

void SessionViewController::bringToFrontApplicationWithName(const std::string& name) {
  SeamlessBooks& b = seamless_;
  auto focus = [](uint32_t id) {
    if (auto& f = Seamless_hostRequests().focus) f(id);
  };
  if (serverSupportsNewTWICommands) {
    AppWindowInfoPtr best;
    for (uint32_t pid : allContainedKeysforObject(b.sharedAppsInSession, name)) {
      auto p = applicationHostProcessIDsDict.find(key(pid));
      if (p == applicationHostProcessIDsDict.end()) continue;
      for (const AppWindowInfoPtr& w : p->second.activeWindows)
        if (!best || w->lastAccessTime() > best->lastAccessTime()) best = w;
    }
    if (!best) return;
    focus(best->hostID);
    b.mostRecentApp = best;
    setRecentApp();
    SDK_LOG(5, "Seamless: bring window %x of \"%s\" to front", unsigned(best->hostID), name.c_str());
    return;
  }
  std::vector<uint32_t> ids;
  {
    std::lock_guard<std::mutex> l(b.applicationHostAndWindowNamesLock);
    ids = allContainedKeysforObject(b.applicationHostAndWindowNames, name);
  }
  if (!ids.empty()) focus(ids.front());
}

void SessionViewController::showAppSwitcherActionSheet(ui::View* anchor) {
  SeamlessBooks& b = seamless_;
  if (serverSupportsNewTWICommands) {
    bool pad = appDelegate_ && appDelegate_->isDeviceiPad();
    if (pad && !ZoxSdkManager::sharedInstance().getSettingsBoolForKey("APP_SWITCHER_FTU") &&
        !presentationMode_)
      showAppSwitcherCoachingMarks();
    if (appSwitcher_) {
      if (appSwitcher_->hidden())
        showAppSwitcher();
      else
        appSwitcher_->hideAppSwitcher();
    }
    if (menuManager_) menuManager_->hideMenu(true);
    return;
  }
  std::map<uint32_t, std::string> titles = getApplicationHostAndWindowNames();
  if (titles.empty() && Sdk_q9MouseConnected()) return;
  std::string title = localized(titles.empty() ? "AppSwitchMenuTitleKeyNoWindows" : "AppSwitchMenuTitleKey");
  auto sheet = std::make_shared<ui::ActionSheet>(title, this);
  b.hostWindowIdsByButtonIndex.clear();
  for (auto& [id, name] : titles) {
    b.hostWindowIdsByButtonIndex.push_back(id);
    sheet->addButtonWithTitle(name);
  }
  sheet->setCancelButtonIndex(sheet->addButtonWithTitle(""));
  sheet->setTag(kWindowListSheetTag);
  b.windowListSheet = sheet;
  if (anchor) sheet->showFromRect(anchor->bounds(), anchor, true);
  else sheet->showInView(&view());
}

void SessionViewController::willDismissWithButtonIndex(ui::ActionSheet& sheet, int index) {
  if (sheet.tag() != kWindowListSheetTag) return;
  SeamlessBooks& b = seamless_;
  if (index != sheet.cancelButtonIndex() && index >= 0 && size_t(index) < b.hostWindowIdsByButtonIndex.size())
    if (auto& f = Seamless_hostRequests().focus) f(b.hostWindowIdsByButtonIndex[size_t(index)]);
  if (menuManager_)
    if (RXPSessionMenuController* m = menuManager_->sessionMenu()) m->toggleMenu(nullptr);
}

void SessionViewController::enableMobileWindowBehavior() {
  uint32_t on = settings_ && settings_->mobileWindow() ? 1 : 0;
  if (auto& f = Seamless_hostRequests().mobileWindow) f(on);
}

void SessionViewController::resetSwitchBetweenSessionAndStoreViewsState() {
  enableAutoSwitchToStoreView_ = false;
  seamless_.primaryProcesses.clear();
  seamless_.primaryWindows.clear();
  seamless_.allWindows.clear();
}

std::vector<std::string> SessionViewController::describeSeamlessBooks() const {
  const SeamlessBooks& b = seamless_;
  std::vector<std::string> lines;
  auto hex = [](uint32_t v) {
    char s[16];
    std::snprintf(s, sizeof s, "%x", unsigned(v));
    return std::string(s);
  };
  for (auto& [k, p] : applicationHostProcessIDsDict)
    lines.push_back("process " + k + " \"" + p.processName + "\": " + std::to_string(p.activeWindows.size()) +
                    " window(s)" + (b.primaryProcesses.count(p.processID) ? ", primary" : ""));
  for (auto& [pid, name] : b.sharedAppsInSession)
    lines.push_back("shared application \"" + name + "\" in process " + std::to_string(pid));
  for (auto& [id, w] : b.displayWindows()) {
    auto preview = w->previewImage();
    std::string line = "display window " + hex(id) + " \"" + w->windowName() + "\" of process " +
                       std::to_string(w->processID);
    if (preview)
      line += ", preview " + std::to_string(preview->width) + "x" + std::to_string(preview->height) + " fnv1a " +
              fnv1a(preview->rgba);
    if (b.iconImageDictionary.count(id)) line += ", icon";
    lines.push_back(line);
  }
  for (auto& [id, w] : b.allWindows) lines.push_back("window " + hex(id) + " of process " + std::to_string(w.processID));
  for (auto& [id, t] : getApplicationHostAndWindowNames()) lines.push_back("titled window " + hex(id) + " \"" + t + "\"");
  lines.push_back("app-switch number " + std::to_string(b.appSwitchDisplayNumber) + ", swipe " +
                  (b.leftEdgeSwipe->enabled() ? "enabled" : "disabled"));
  return lines;
}
