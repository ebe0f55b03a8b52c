#pragma once
// Client-side fetch: the host sends a media address instead of samples and
// the device plays it itself. CSFMediaInfo probes the address (playable,
// length, picture size, audio only) for at most 5 s; CSFMediaHandler then
// drives the session screen's movie player by the host's stream commands.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "channels/multimedia/http/movie_placeholder.h"
#include "channels/multimedia/quava_session_manager.h"
#include "platform/media_probe.h"

namespace platform::ui {
class MoviePlayerController;
}

struct QuavaFrameSize {
  float width = 0, height = 0;
};

// The probe's thread and what it found. The caller and the thread each hold
// it; once the caller has stopped waiting, the thread's result is dropped.
class CSFMediaInfoHelperThread : public std::enable_shared_from_this<CSFMediaInfoHelperThread> {
 public:
  // None without a URL.
  static std::shared_ptr<CSFMediaInfoHelperThread> initWithContentURL(const std::string& url, int32_t majorId);
  // Runs main on a thread of its own.
  void start();
  void main();

  // Waits on the process clock until the probe is done or deadlineNs; the
  // facts when done in time. A late probe is cancelled and its facts never
  // reach the caller.
  std::optional<platform::MediaFacts> waitUntil(uint64_t deadlineNs);
  const std::string& contentURL() const { return contentURL_; }
  bool abandoned();

 private:
  std::string contentURL_;
  int32_t majorContextId_ = 0;
  std::mutex mu_;
  std::condition_variable cv_;
  bool done_ = false, abandoned_ = false;
  std::atomic<bool> cancel_{false};
  platform::MediaFacts facts_;
};

class CSFMediaInfo {
 public:
  static constexpr uint64_t kProbeDeadlineMs = 5000;
  // Probes url and waits for it (5 s on the process clock); none without a
  // url. A URL that is not http or https is not supported and is never read.
  static std::shared_ptr<CSFMediaInfo> initWithURL(const std::string& url, int32_t majorId);
  // Sets up what probes use, and the exit's wait for running probes (it
  // runs before the libraries' clean-up). Call on a thread that is not
  // racing the exit, before starting threads that probe.
  static void prepareProbes();
  // Cancels the running probes and every later one (the process exits).
  static void cancelProbes();
  // Waits until the probe threads started so far have ended and let go of
  // their probes (tests and fuzzing, between runs).
  static void waitForProbes();

  bool isSupported() const { return isSupported_; }
  bool isAudioOnly() const { return isAudioOnly_; }
  float durationInSecs() const { return durationInSecs_; }
  QuavaFrameSize videoFrameSize() const { return videoFrameSize_; }
  const std::string& contentUrl() const { return contentUrl_; }
  int32_t mediaSourceType() const { return mediaSourceType_; }
  int32_t majorContextId() const { return majorContextId_; }

  // What probes an address (url, cancel flag): platform::MediaProbe unless a
  // test puts its own in front; null restores it.
  using Probe = std::function<platform::MediaFacts(const std::string& url, const std::atomic<bool>& cancel)>;
  static void setProbe(Probe probe);
  static platform::MediaFacts runProbe(const std::string& url, const std::atomic<bool>& cancel);

 private:
  bool isSupported_ = false, isAudioOnly_ = false;
  float durationInSecs_ = 0;
  QuavaFrameSize videoFrameSize_;
  std::string contentUrl_;
  int32_t mediaSourceType_ = 0, majorContextId_ = 0;
};

class CSFMediaHandler : public ContextHandler, public std::enable_shared_from_this<CSFMediaHandler> {
 public:
  // None without a url; the player comes from the installed screen callouts
  // when a command first needs it.
  static std::shared_ptr<CSFMediaHandler> initWithContext(const MmaStrmContext* context, const std::string& urlString,
                                                          std::shared_ptr<CSFMediaInfo> mediaInfo);
  ~CSFMediaHandler() override;

  void setURL(const std::string& urlString);
  void addStream(const MmaStrmContext& context, const _DADAZ_MEDIA_PROPERTY_TYPE*, const std::vector<uint8_t>*,
                 const _DADAZ_MEDIA_PROPERTY_ALLOCATOR*) override;
  int32_t destroyStream(uint32_t minor) override;
  int32_t controlStream(uint32_t minor, uint32_t command, const MmaControlData* data) override;
  int32_t processSample(uint32_t minor, std::unique_ptr<_DADAZ_MEDIA_SAMPLE> info, std::vector<uint8_t> data) override;
  int32_t processSampleReference(uint32_t minor, uint32_t referenceId) override;
  void cleanup() override;
  // The player's playback-finished notification (reason 0: it ended).
  void sendHostEOS(int reason);

  const std::string& url() const { return url_; }
  const std::string& movieDir() const { return movieDir_; }
  std::shared_ptr<CSFMediaInfo> mediaInfo() const { return mediaInfo_; }
  std::vector<QuavaMovieRect> clippingRectangles();
  uint32_t majorId() const { return major_; }

 private:
  CSFMediaHandler() = default;
  // The session screen's player, taken on first use (main loop only).
  std::shared_ptr<platform::ui::MoviePlayerController> playerOnMain();
  std::string url_, movieDir_;
  std::shared_ptr<CSFMediaInfo> mediaInfo_;
  std::shared_ptr<platform::ui::MoviePlayerController> player_;  // main loop only
  uint64_t finishedToken_ = 0;  // the player's playback-finished observer; main loop only
  std::mutex clipLock_;  // the engine thread writes, the main loop reads
  std::vector<QuavaMovieRect> clippingRectangles_;
  uint32_t major_ = 0, minor_ = 0;
};

// The CSF extended response's elements: a video type, an audio type unless
// audioOnly, the segment with the duration and the characteristics.
std::vector<MmaElement> CSFResponseElements(uint32_t width, uint32_t height, uint64_t durationS, bool audioOnly);
