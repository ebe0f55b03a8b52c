#pragma once
// The multimedia diagnostics overlay, a developer tool: stream and frame
// counters, errors, the process's memory and the device's CPU load sampled
// once a second on "com.orvane.vdmm.quava.diagnostics", and buttons to an
// error list, this process's system log and a player for the last media
// address. The session screen lays it over the session when the Logs
// settings' developer switch is on; the channel's manager, stream writer,
// acknowledgements and the movie player feed the one installed.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "channels/multimedia/diag_cpu_usage.h"
#include "platform/system_journal.h"
#include "platform/ui/controllers.h"
#include "platform/ui/controls.h"

namespace platform {
class SerialQueue;
}
class MediaPlayerViewController;
class PopupViewController;

struct DiagStreamContext {
  uint32_t majorId = 0, minorId = 0;
};
struct StreamInfo {
  DiagStreamContext streamContext;
  uint32_t streamType = 0;  // 0 video, 1 audio
};

// Touches pass through the overlay except on its buttons.
class DiagnosticsView : public platform::ui::View {
 public:
  using View::View;
  bool pointInside(platform::ui::Point p) const override;
};

class ErrorsViewController : public platform::ui::ViewController {
 public:
  explicit ErrorsViewController(std::vector<std::string> errors) : errors_(std::move(errors)) {}
  void doneButtonHandler();

 protected:
  void loadView() override;

 private:
  std::vector<std::string> errors_;
};

class SystemConsoleViewController : public platform::ui::ViewController {
 public:
  // This process's messages, one "time | sender | pid | level | message"
  // line each, cut to 1023 bytes with the line feed kept.
  static std::string readConsoleLogs();
  static std::string consoleLine(const platform::SystemJournal::Entry& e);
  // Reads these journal files instead of the system's (tests).
  static void setJournalFileForTesting(const std::filesystem::path& file);
  void doneButtonHandler();

 protected:
  void loadView() override;
};

class DiagnosticsViewController : public platform::ui::ViewController {
 public:
  DiagnosticsViewController();
  ~DiagnosticsViewController() override;

  // From any thread; the counters change on the main loop.
  void addStream(DiagStreamContext context, uint32_t streamType);
  void removeStream(DiagStreamContext context);
  void updateReceivedFramesCount(uint32_t count, DiagStreamContext context);
  void updateAckedId(uint32_t id, DiagStreamContext context);
  void updateDroppedFramesCount(uint32_t count);
  void updateTsCount(uint32_t count);
  void addError(const std::string& text);
  void updateMemoryUse(uint64_t bytes);
  void updateCPUUsage();
  void updateLastMediaURL(const std::string& url);
  void resetStats();
  void didReceiveMemoryWarning();

  // The buttons.
  void resetStatsButtonHandler() { resetStats(); }
  void viewErrorsButtonHandler();
  void viewConsoleButtonHandler();
  void playLatestButtonHandler();
  void notImplementedButtonHandler();

  void viewDidLoad() override;
  // Stops the sampler (the view goes away).
  void tearDownSystemActivityTimer();

  // Main loop.
  uint32_t videoReceivedCount = 0, audioReceivedCount = 0, droppedCount = 0, videoStreamCount = 0,
           audioStreamCount = 0, videoAckedId = 0, audioAckedId = 0, errorCount = 0, tsCount = 0,
           videoPendingCount = 0, audioPendingCount = 0;
  uint64_t memoryUseInBytes = 0;
  std::vector<StreamInfo> streams;
  std::vector<std::string> errors;
  std::string lastError, lastMediaURL;
  std::unique_ptr<CPUUsage> normalizedCpuUsage;
  std::shared_ptr<platform::ui::View> parentView;
  // The label of each figure by its name ("videoPending", "cpu", ...).
  std::map<std::string, std::shared_ptr<platform::ui::Label>> labels;
  std::shared_ptr<platform::ui::Label> errorText;
  std::shared_ptr<ErrorsViewController> errorsViewController;
  std::shared_ptr<SystemConsoleViewController> systemConsoleViewController;
  std::shared_ptr<MediaPlayerViewController> mediaPlayerViewController;
  std::shared_ptr<PopupViewController> popupViewController;

 protected:
  void loadView() override;

 private:
  void refresh();
  void onMain(std::function<void()> task);
  void show(platform::ui::ViewController& vc, const platform::ui::Rect& frame);
  void setUpSystemActivityTimer();
  // The type of the first stream with these handles, if any.
  const StreamInfo* find(DiagStreamContext context) const;
  std::string cpuText_ = "0.00 %";
  std::map<std::string, std::string> titles_;
  // Shared with the sampler's queue.
  struct Sampler {
    std::mutex lock;
    bool stop = false;
    DiagnosticsViewController* controller = nullptr;
  };
  std::shared_ptr<Sampler> sampler_;
  std::shared_ptr<std::function<void()>> tickHolder_;
  std::unique_ptr<platform::SerialQueue> queue_;
};

// The overlay on screen, which the channel feeds; null when none shows.
// Any thread.
void QuavaDiagnostics_setOverlay(std::shared_ptr<DiagnosticsViewController> overlay);
std::shared_ptr<DiagnosticsViewController> QuavaDiagnostics_overlay();
