#pragma once
// The HLS stream writer: the session manager's handler for a rendered media
// context. Its samples become one-second transport-stream segments and a
// playlist in a movie directory of the temporary directory, which the
// multimedia HTTP server offers to the session screen's movie player; the
// host's commands drive the player, and samples are acknowledged as the
// player's position passes them.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "channels/multimedia/hls/ts_writer.h"
#include "channels/multimedia/orv_stream.h"
#include "channels/multimedia/quava_session_manager.h"
#include "platform/serial_queue.h"

struct MediaSample {
  int32_t mediaType = 0;  // 1 audio, 0 video
  std::vector<uint8_t> pData;
  std::unique_ptr<_DADAZ_MEDIA_SAMPLE> pSampleInfo;
  int32_t sampleId = 0;
  int32_t frameType = 0;  // video: 0 I, 1 P, 2 B
};

constexpr int32_t kNoDeferredCmd = 15;
constexpr int32_t kSegmentWindow = 15;
constexpr uint64_t kAckTimerPeriodMs = 80;
constexpr uint64_t kDiskMonitorPeriodMs = 60000;
// Accumulation buffers above this are refused at creation.
constexpr uint64_t kMaxStreamBuffer = 64u << 20;

// The acknowledgement timer's context: shared by the timer's thread and the
// writer, which marks it stopped at teardown; the thread then ends by itself.
struct QuavaAckTimerContext;

class OrvAVWriter : public ContextHandler, public std::enable_shared_from_this<OrvAVWriter> {
 public:
  static std::shared_ptr<OrvAVWriter> create(const MmaStrmContext& context, const _DADAZ_MEDIA_PROPERTY_TYPE* type,
                                             const std::vector<uint8_t>* rawFormat,
                                             const _DADAZ_MEDIA_PROPERTY_ALLOCATOR* allocator,
                                             uint32_t prerollSampleCount);
  ~OrvAVWriter() override;

  void addStream(const MmaStrmContext& context, const _DADAZ_MEDIA_PROPERTY_TYPE* type,
                 const std::vector<uint8_t>* rawFormat, const _DADAZ_MEDIA_PROPERTY_ALLOCATOR* allocator) override;
  int32_t destroyStream(uint32_t minor) override;
  int32_t controlStream(uint32_t minor, uint32_t command, const MmaControlData* data) override;
  int32_t processSample(uint32_t minor, std::unique_ptr<_DADAZ_MEDIA_SAMPLE> info, std::vector<uint8_t> data) override;
  int32_t processSampleReference(uint32_t minor, uint32_t referenceId) override;
  void cleanup() override { removeMediaFiles(); }
  static void cleanupAll();

  // Waits until the writer queue has run what was queued before (tests).
  void drain();
  // One acknowledgement tick now, on the calling thread.
  void ackTick();
  // Waits until the acknowledgement queue has run what was queued before.
  void drainAckQueue();
  // Acknowledgement timers whose thread has not ended yet (tests).
  static int ackTimersRunning();
  // The free-space check now, on the writer queue (waits for it).
  void checkDiskSpace();
  void sendHostEOS(int32_t reason);
  // The player's failures, one log line each.
  static void traceMoviePlayerErrorLog();
  // The timer's step with the player's state and time (seconds).
  // shown: where the picture on screen lies (-1 unknown), for the log.
  void ackAtPlayback(int32_t state, double time, double shown = -1);
  // The context whose movie the player shows.
  static uint32_t curMovieContextId();

  // What tests and the diagnostics read.
  std::string movieDirectory() const;
  std::string movieDirectoryPath() const;
  std::string playListUrl() const;
  std::string fileNameBase() const { return mediaFileNameBase_; }
  int32_t curFileIdx() const { return curFileIdx_.load(); }
  int32_t seqNum() const { return seqNum_.load(); }
  int32_t mediaIndex() const { return mediaIndex_.load(); }
  bool isPrerollCompleted() const { return isPrerollCompleted_.load(); }
  bool v3FlowControlEnabled() const { return v3FlowControlEnabled_; }
  uint64_t segmentsAbandoned() const { return abandoned_.load(); }
  std::shared_ptr<OrvStream> stream(uint32_t minor) const;
  size_t streamCount() const;

 private:
  OrvAVWriter(const MmaStrmContext& context, uint32_t prerollSampleCount);
  void init(const MmaStrmContext& context, const _DADAZ_MEDIA_PROPERTY_TYPE* type,
            const std::vector<uint8_t>* rawFormat, const _DADAZ_MEDIA_PROPERTY_ALLOCATOR* allocator);
  std::vector<std::shared_ptr<OrvStream>> streamList() const;

  // Writer queue.
  void appendToTs(uint32_t minor, std::unique_ptr<_DADAZ_MEDIA_SAMPLE> info, std::vector<uint8_t> data,
                  int32_t sampleId);
  void initProgInfo();
  bool createNewWriter();
  void appendAudioSampleToTs(MediaSample& s);
  void appendAudioSamplesByTime(int64_t time);
  void appendAudioSamples();
  void appendVideoSampleToTs(std::unique_ptr<MediaSample> s);
  void appendBufferedVideoSamplesToTs();
  // Writes one sample, splitting while the segment is full.
  void writeSample(MediaSample& s, bool video, int64_t decodeTime, bool randomAccess);
  // True once after a seek restart; the counters start again.
  bool consumeReset();
  void scheduleDiskMonitor();
  void checkDiskSpaceNow();
  void splitNewFile(double duration, uint64_t newStartTime);
  void abandonSegment(const char* why);
  // Writes the tails and closes the segment; false (segment removed) when
  // anything of it was lost.
  bool finishSegment();
  void prerollStep(OrvStream& stream, int32_t sampleId, bool video);
  void completeTs();
  // A finished segment joins the playlist.
  void listSegment(double duration);
  void closeTs();
  void resetMovieDir();
  bool makeMovieDir(const char* format);
  void openPlayList();
  std::string playListBase() const;  // the open playlist's path, less ".m3u8"
  void resetWriterState();
  void resetWriterBuffer();
  void mediaFileSlide();
  void removeTsFilesIndexLessThan(int32_t firstIndexToKeep);
  void removeMediaFiles();
  void restartAfterSeek();
  TsProgInfo progInfo();
  TsSegmentInfo segmentInfo();
  TsStreamBuffer videoBuffer() { return {videoData_.data(), uint32_t(videoData_.size()), &videoDataOffset_}; }
  TsStreamBuffer audioBuffer() {
    return {audioData_.data(), uint32_t(audioData_.size()), &audioDataOffset_, &audioCarriedPts_};
  }

  // Caller's thread.
  void checkPausePlayStopCmdQAndProcess(int32_t cmd);
  void doPlay();
  void doStop();
  void doFlush(const std::shared_ptr<OrvStream>& stream, uint32_t minor);
  void doSeek(const std::shared_ptr<OrvStream>& stream, uint32_t minor);
  void doEOS();
  void doClipping(const MmaControlData* data);
  void resetPreroll();
  void processDeferredControlCmd();
  // A playlist without a segment is no playlist to a player: a run waits
  // for the first segment listed (or the list's end).
  void playListPlayable();
  void dropPendingPlay();
  void onAckQueue(std::function<void()> task);
  void ackAll();

  std::atomic<bool> hasVideo_{false};
  std::atomic<bool> isPrerollCompleted_{false};
  bool v3FlowControlEnabled_ = false;
  std::atomic<bool> observerAdded_{false};
  std::atomic<uint64_t> observerToken_{0};  // set on the main thread
  mutable std::mutex streamsLock_;
  std::map<uint32_t, std::shared_ptr<OrvStream>> streams_;
  std::vector<uint32_t> progPids_;
  std::vector<uint8_t> progTypes_;
  const uint32_t majorContextId_;
  const uint32_t prerollSampleCount_;
  std::atomic<int32_t> lastDeferredControlCmd_{kNoDeferredCmd};
  std::atomic<int32_t> mediaIndex_{0};
  std::string movieRoot_;
  mutable std::mutex dirLock_;  // movieDir_: changed on the writer queue, read by play
  std::string movieDir_;
  std::string mediaFileNameBase_;
  FILE* fPlayList_ = nullptr;
  std::vector<TsPlayListEntry> listed_;
  std::mutex playableLock_;
  bool playListPlayable_ = false;  // the open playlist lists a segment or its end
  bool playWhenPlayable_ = false;  // a run waits for that
  std::atomic<float> seekTime_{0};
  TS_writer* tsWriter_ = nullptr;
  std::vector<uint8_t> videoData_, audioData_;
  uint32_t videoDataOffset_ = 0, audioDataOffset_ = 0;
  int64_t audioCarriedPts_ = -1;
  std::atomic<int32_t> curFileIdx_{0};
  _DADAZ_MEDIA_SAMPLE curSampleInfo_{}, prevSampleInfo_{};
  std::vector<int32_t> continuityCounters_ = std::vector<int32_t>(kTsContinuityCounters, 0);
  bool tsReset_ = false;  // writer queue only
  std::atomic<int32_t> seqNum_{0};
  std::vector<std::unique_ptr<MediaSample>> bufferedVideoSamples_;
  // How far decode times are put back so that none passes its frame's
  // presentation (writer queue only; it only grows).
  int64_t reorderDelay_ = 0;
  std::vector<std::unique_ptr<MediaSample>> bufferedAudioSamples_;
  std::mutex clipLock_;
  std::vector<QuavaMovieRect> clippingRectangles_;
  uint64_t curFileStartTime_ = 0;
  std::atomic<uint64_t> abandoned_{0};
  std::shared_ptr<QuavaAckTimerContext> timer_;
  std::thread timerThread_;  // runs timer_; joined at teardown
  // Last: torn down first, so no queued task outlives the fields above.
  std::unique_ptr<platform::SerialQueue> queue_;
};
