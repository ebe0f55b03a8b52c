#pragma once
// The records of a seamless session's host processes and windows: what the
// session screen keeps of each, what the app switcher shows, and the
// requests the client sends the host about one window (preview on/off,
// close). Times of use are seconds since 1 January 2001 UTC, from the
// process clock.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "platform/image.h"

// Seconds since the reference date, now.
double Seamless_now();

// Where the records' host requests go: the engine bridge's seamless posts
// unless a test swaps them.
struct SeamlessHostRequests {
  std::function<void(uint32_t hostId, uint16_t enable)> preview;
  std::function<void(uint32_t hostId)> close;
  std::function<void(uint32_t hostId)> focus;
  std::function<void(uint32_t enable)> mobileWindow;
};
SeamlessHostRequests& Seamless_hostRequests();
// Back to the engine bridge's posts.
void Seamless_resetHostRequests();

// The plain style record the session screen keeps for every reported window.
struct WindowInfo {
  uint32_t hostID = 0;
  uint32_t processID = 0;
  uint32_t winStyle = 0;
  uint32_t exWinStyle = 0;
  uint16_t extraFlags = 0;
};

// One host window in the app switcher. The title and the pictures are read
// on the main thread and written on the preview queue: they are locked, and
// readers get copies.
class AppWindowInfo : public std::enable_shared_from_this<AppWindowInfo> {
 public:
  using ImagePtr = std::shared_ptr<const platform::Image>;

  uint32_t hostID = 0;
  uint32_t processID = 0;
  uint32_t winStyle = 0;
  uint32_t exWinStyle = 0;
  uint16_t extraFlags = 0;
  // Difference previews since the last full one (preview queue only).
  int32_t previewDiffCount = 0;

  std::string windowName() const;
  void setWindowName(const std::string& name);
  ImagePtr previewImage() const;
  void setPreviewImage(ImagePtr image);
  ImagePtr iconImage() const;
  void setIconImage(ImagePtr image);
  // nullopt: no preview applied since the start or the last corrupt one.
  std::optional<double> previewTimeStamp() const;
  void setPreviewTimeStamp(std::optional<double> t);
  double lastAccessTime() const { return lastAccessTime_.load(); }
  void setLastAccessTime(double t) { lastAccessTime_ = t; }

  void resetPreviewDiffCounter() { previewDiffCount = 0; }
  // Counts one difference preview; true when it must be refused (the tenth
  // since the last full preview), after which the window's refresh stops.
  bool checkPreviewDiffCounter();
  void startPreview();
  void stopPreview();
  void closeWindow();
  // Drops the reference picture the preview processor keeps for the window.
  void cleanPreviewDataBuffer();
  // One refresh, at most once per 30 s: preview on now, off a second later
  // (on the main loop).
  void swipeToUpdatePreview();

 private:
  mutable std::mutex mu_;
  std::string windowName_;
  ImagePtr previewImage_, iconImage_;
  static constexpr double kNoTimeStamp = -1e300;
  std::atomic<double> previewTimeStamp_{kNoTimeStamp};
  std::atomic<double> lastAccessTime_{0};
};
using AppWindowInfoPtr = std::shared_ptr<AppWindowInfo>;

// One host process with windows in the app switcher; the switcher groups
// windows by it. Main thread only.
struct ZoxSdkAppProcessInfo {
  std::string processName;
  std::set<AppWindowInfoPtr> activeWindows;
  uint32_t processID = 0;
  // The published application's icon from the store; none unless attached.
  AppWindowInfo::ImagePtr KMVIconImage;
  double lastAccessTime = 0;
};
