/*
 * Turns the samples of one major context into transport stream segments and an HLS playlist on
 * disk, and has the session's movie player play them from the local HTTP server. Samples arrive
 * through processSample, which numbers them and hands them to the serial writer queue, where they
 * are ordered, muxed and split. A timer thread acknowledges samples as the player's position
 * passes them. Commands wait in per-stream queues until all streams have received them, and seek
 * and end of stream also wait for their sample reference. Teardown runs the writer queue out
 * first, then joins the timer thread.
 */
#include "channels/multimedia/hls/orv_av_writer.h"

#include <stdlib.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <future>
#include <map>
#include <mutex>
#include <utility>

#include "base/bytes.h"
#include "channels/multimedia/diagnostics_view_controller.h"
#include "channels/multimedia/hls/h264_helpers.h"
#include "channels/multimedia/hls/quava_movie_screen.h"
#include "channels/multimedia/http/http_quava_server.h"
#include "channels/multimedia/http/quava_utils.h"
#include "channels/multimedia/quava_log.h"
#include "platform/clock.h"
#include "platform/host_paths.h"
#include "platform/main_loop.h"
#include "platform/thread.h"
#include "platform/ui/media_views.h"

namespace fs = std::filesystem;

namespace {

std::atomic<QuavaMovieScreen*> gScreen{nullptr};
// Raised and lowered by the Running object in the timer's thread function, so each way out of its
// loop is counted.
std::atomic<int> gAckTimersRunning{0};

const _DADAZ_GUID kMp3Subtype = DadazSubtype(0x55);

// The buffer a stream's samples need: 1.5 times the host's buffer size and
// room for the carried tail and the headers, in 64 bits.
uint64_t streamBufferSize(const _DADAZ_MEDIA_PROPERTY_ALLOCATOR* a) {
  // A host buffer of 100,000 bytes gives 150,000 + 1,000 = 151,000. The product is formed as a
  // double, so a large 32-bit count does not wrap before the size limit is checked.
  return a ? uint64_t(double(a->BufferByteCount) * 1.5) + 1000 : 1000;
}
// The same 1.5 factor without the extra 1,000 bytes: a sample that passes this limit still leaves
// that room in the stream's buffer.
uint64_t maxSampleSize(const OrvStream& s) { return uint64_t(double(s.bufferRequirements.BufferByteCount) * 1.5); }

// The session screen as the stream writer sees it: the movie player, view
// and settings the SDK hands over through QuavaScreenCallouts, read at each
// use (the screen of the moment), on the main loop.
class CalloutsMovieScreen final : public QuavaMovieScreen, public MoviePlayer {
 public:
  void runOnMain(std::function<void()> task) override { platform::MainLoop::main().post(std::move(task)); }
  void runOnMainSync(const std::function<void()>& task) override { platform::MainLoop::main().sync(task); }
  std::string contentUrl() override {
    auto c = controller();
    return c ? c->contentUrl() : std::string();
  }
  void setContentUrl(const std::string& url) override {
    if (auto c = controller()) {
      c->setContentUrl(url);
      c->prepareToPlay();
    }
  }
  void play() override {
    if (auto c = controller())
      c->play();
    else
      QuavaTrace("%s: no movie player on the session screen.", "CalloutsMovieScreen::play");
  }
  void pause() override {
    if (auto c = controller()) c->pause();
  }
  void stop() override {
    if (auto c = controller()) c->stop();
  }
  void showMovieView() override {
    if (const QuavaScreenCallouts* s = Quava_screenCallouts(); s && s->showMovieView) s->showMovieView();
  }
  void hideMovieView() override {
    if (const QuavaScreenCallouts* s = Quava_screenCallouts(); s && s->hideMovieView) s->hideMovieView();
  }
  void setMovieViewClipping(const std::vector<QuavaMovieRect>& rects) override {
    if (const QuavaScreenCallouts* s = Quava_screenCallouts(); s && s->setMovieViewClipping)
      s->setMovieViewClipping(rects);
  }
  // Null when the screen has no player at the moment, so readers of the state must cope with a
  // missing player.
  const MoviePlayer* player() override { return controller() ? this : nullptr; }
  double shownPictureTime() override {
    auto c = controller();
    return c ? c->shownPictureTime() : -1;
  }
  int32_t playbackState() const override {
    auto c = controller();
    return c ? c->playbackState() : 0;
  }
  double currentPlaybackTime() const override {
    auto c = controller();
    return c ? c->currentPlaybackTime() : 0;
  }
  uint64_t addPlaybackFinishedObserver(std::function<void(int32_t)> observer) override {
    auto c = controller();
    if (!c) return 0;
    uint64_t token = c->addPlaybackFinishedObserver(std::move(observer));
    // The token belongs to the controller that issued it, and the screen may hold another one by
    // the time it is removed. The weak reference remembers which one to ask without keeping it
    // alive.
    std::lock_guard<std::mutex> l(mu_);
    observed_[token] = c;
    return token;
  }
  void removePlaybackFinishedObserver(uint64_t token) override {
    std::shared_ptr<platform::ui::MoviePlayerController> c;
    {
      std::lock_guard<std::mutex> l(mu_);
      auto it = observed_.find(token);
      if (it == observed_.end()) return;
      c = it->second.lock();
      observed_.erase(it);
    }
    // Called after mu_ is released, so the controller is never entered with the lock held.
    if (c) c->removePlaybackFinishedObserver(token);
  }
  std::vector<std::string> errorLog() override {
    auto c = controller();
    return c ? c->errorLog() : std::vector<std::string>{};
  }
  uint32_t videoBitRate() override {
    const QuavaScreenCallouts* s = Quava_screenCallouts();
    return s && s->videoBitRate ? s->videoBitRate() : 0;
  }

 private:
  static std::shared_ptr<platform::ui::MoviePlayerController> controller() {
    const QuavaScreenCallouts* s = Quava_screenCallouts();
    return s && s->moviePlayer ? s->moviePlayer() : nullptr;
  }
  std::mutex mu_;
  std::map<uint64_t, std::weak_ptr<platform::ui::MoviePlayerController>> observed_;
};

}  // namespace

// The pointer is not owned, and tasks posted to the main loop carry it as it is: the screen must
// outlive them. Passing null returns to the screen given by the callouts.
void Quava_setMovieScreen(QuavaMovieScreen* screen) { gScreen = screen; }
QuavaMovieScreen* Quava_movieScreen() {
  if (QuavaMovieScreen* own = gScreen.load()) return own;
  // A static object, so the raw pointer captured by main loop tasks stays good after this call.
  // Callers must handle null, which is the answer when neither a set screen nor callouts exist.
  static CalloutsMovieScreen callouts;
  return Quava_screenCallouts() ? &callouts : nullptr;
}

// What the writer and its timer thread share. It has shared ownership, so the thread keeps it for
// as long as it runs. One lock covers the writer pointer while work runs, the other the task list;
// a task may post more work, so tasksLock may be taken inside lock but not the other way round.
struct QuavaAckTimerContext : std::enable_shared_from_this<QuavaAckTimerContext> {
  // Guards stopped and writer between a tick and the writer's teardown.
  std::mutex lock;
  bool stopped = false;
  OrvAVWriter* writer = nullptr;
  std::mutex tasksLock;
  std::condition_variable cv;
  std::deque<std::function<void()>> tasks;
  std::atomic<bool> quit{false};
  std::string name;

  void post(std::function<void()> task) {
    {
      std::lock_guard<std::mutex> l(tasksLock);
      // Once teardown has begun, new work is dropped rather than queued, since no thread will run
      // it.
      if (quit) return;
      tasks.push_back(std::move(task));
    }
    cv.notify_all();
  }

  // The timer's thread: queued acknowledgement work, and a tick every
  // period; it ends at the writer's teardown, which waits for it.
  static void run(std::shared_ptr<QuavaAckTimerContext> c) {
    struct Running {
      Running() { ++gAckTimersRunning; }
      ~Running() { --gAckTimersRunning; }
    };
    Running running;
    platform::setCurrentThreadName(c->name);
    platform::Clock& clock = platform::clock();
    // The first deadline is already due, so the first pass ticks at once instead of a period
    // later.
    uint64_t next = clock.monotonicNs();
    while (true) {
      std::deque<std::function<void()>> work;
      bool tick = false;
      {
        std::unique_lock<std::mutex> l(c->tasksLock);
        clock.waitUntil(c->cv, l, next, [&] { return !c->tasks.empty() || c->quit.load(); });
        if (c->quit) break;
        // The whole batch is taken in one step, so other threads can go on posting while it runs.
        work.swap(c->tasks);
        // Work that wakes the thread early leaves the deadline alone, so busy posting does not
        // delay ticks. After a late tick the period counts from now, so missed ticks are not made
        // up in a burst.
        if (clock.monotonicNs() >= next) {
          tick = true;
          next = clock.monotonicNs() + kAckTimerPeriodMs * 1'000'000;
        }
      }
      {
        std::lock_guard<std::mutex> l(c->lock);
        // Tested under the lock that also covers the tasks. Once the writer's destructor has set
        // stopped under it, no task is using the writer and none will start.
        if (c->stopped) break;
        for (auto& t : work) t();
      }
      if (tick) c->requestTick();
    }
  }

  // The player is read on the main thread and the answer comes back as
  // queued work: this thread never waits for the main thread, so the
  // teardown can wait for this thread from any thread.
  void requestTick() {
    QuavaMovieScreen* screen = Quava_movieScreen();
    if (!screen) return;  // no player: nothing plays, nothing to acknowledge
    // A weak reference, so a task still waiting in the main loop neither extends the context's
    // life nor touches it after it is gone.
    std::weak_ptr<QuavaAckTimerContext> weak = weak_from_this();
    screen->runOnMain([weak, screen] {
      auto c = weak.lock();
      if (!c) return;
      int32_t state = 0;
      double time = 0;
      MoviePlayer_readState(screen->player(), &state, &time)();
      double shown = screen->shownPictureTime();
      // The inner task sits in this context's own list, so a shared pointer in it would make the
      // context own itself. The plain pointer holds, because the list cannot outlive the context
      // and its tasks run with lock held.
      QuavaAckTimerContext* self = c.get();
      c->post([self, state, time, shown] {
        if (self->writer) self->writer->ackAtPlayback(state, time, shown);
      });
    });
  }

  // One tick on the caller's thread, the player read synchronously.
  void tickOnce() {
    int32_t state = 0;
    double time = 0;
    // The player is read before lock is taken. Waiting for the main thread with the lock held
    // would hang if that thread were destroying the writer and waiting for the same lock.
    if (QuavaMovieScreen* screen = Quava_movieScreen())
      screen->runOnMainSync([&] { MoviePlayer_readState(screen->player(), &state, &time)(); });
    std::lock_guard<std::mutex> l(lock);
    if (!stopped && writer) writer->ackAtPlayback(state, time);
  }
};

void OrvAVWriter::ackAtPlayback(int32_t state, double time, double shown) {
  auto list = streamList();
  // The picture's place is logged beside the position, which is to follow
  // it: what is acknowledged was shown.
  QuavaTraceCatDetail(kQuavaCatFlowControl, "%s: playbackState=%d, curPlaybackTime=%f, shownPictureTime=%f, streams=%zu.",
                      "ackTimer", int(state), time, shown, list.size());
  // Nothing is acknowledged unless the state is 1 and the position is past zero; the samples then
  // wait for a later tick.
  if (state != 1 || time <= 0 || list.empty()) return;
  // The seek position is added to the player's position to get back to the samples' own times,
  // which count 10,000,000 units a second. A position of 2.5 s after a seek to 60 s gives 62.5 s,
  // passed to ack as 625,000,000.
  float ackTime = float(time) + seekTime_.load();
  QuavaTraceCatDetail(kQuavaCatFlowControl, "%s: playbackState=%d, curPlaybackTime=%f, seekTime=%f, ackTime=%f.",
                      "ackTimer", int(state), time, double(seekTime_.load()), double(ackTime));
  for (auto& s : list) s->ack(int64_t(uint64_t(double(ackTime) * 10'000'000)));
}

std::shared_ptr<OrvAVWriter> OrvAVWriter::create(const MmaStrmContext& context, const _DADAZ_MEDIA_PROPERTY_TYPE* type,
                                                 const std::vector<uint8_t>* rawFormat,
                                                 const _DADAZ_MEDIA_PROPERTY_ALLOCATOR* allocator,
                                                 uint32_t prerollSampleCount) {
  // Building and starting are two steps: init starts a thread and queue tasks that use the writer,
  // and the weak references doPlay takes work only once a shared pointer owns it.
  std::shared_ptr<OrvAVWriter> w(new OrvAVWriter(context, prerollSampleCount));
  w->init(context, type, rawFormat, allocator);
  return w;
}

OrvAVWriter::OrvAVWriter(const MmaStrmContext& context, uint32_t prerollSampleCount)
    : majorContextId_(context.MajorContextId), prerollSampleCount_(prerollSampleCount) {}

void OrvAVWriter::init(const MmaStrmContext& context, const _DADAZ_MEDIA_PROPERTY_TYPE* type,
                       const std::vector<uint8_t>* rawFormat, const _DADAZ_MEDIA_PROPERTY_ALLOCATOR* allocator) {
  QuavaUtils::startHttpQuavaServer();
  movieRoot_ = platform::HostPaths::temporary().string();
  std::error_code ec;
  fs::create_directories(movieRoot_, ec);
  char base[32];
  std::snprintf(base, sizeof base, "%d_", int(majorContextId_));
  mediaFileNameBase_ = base;
  // When the directory cannot be made the writer still comes up, without a playlist; appendToTs
  // calls openPlayList again as samples arrive.
  if (makeMovieDir("quava_%d_%d_XXXXXX")) openPlayList();
  char name[96];
  std::snprintf(name, sizeof name, "%s_%u", "com.orvane.vdmm.tswriter", unsigned(majorContextId_));
  queue_ = std::make_unique<platform::SerialQueue>(name);
  QuavaMovieScreen* screen = Quava_movieScreen();
  // A bit rate setting of 2 turns playback-driven acknowledgement off. No timer thread is started
  // then, and processSample acknowledges each sample as it arrives. Without a screen it stays on.
  v3FlowControlEnabled_ = !screen || screen->videoBitRate() != 2;
  if (v3FlowControlEnabled_) {
    timer_ = std::make_shared<QuavaAckTimerContext>();
    // Set before the thread starts, so this write needs no lock.
    timer_->writer = this;
    std::snprintf(name, sizeof name, "%s_%u", "com.orvane.vdmm.acktimer", unsigned(majorContextId_));
    timer_->name = name;
    timerThread_ = std::thread(QuavaAckTimerContext::run, timer_);
  }
  addStream(context, type, rawFormat, allocator);
  queue_->async([this] { checkDiskSpaceNow(); });
  scheduleDiskMonitor();
  QuavaTraceCatDetail(kQuavaCatMuxer, "%s exit. majorId=%d, fPlayList=%p.", "-[OrvAVWriter initWithContext:]",
                      int(majorContextId_), static_cast<void*>(fPlayList_));
}

OrvAVWriter::~OrvAVWriter() {
  if (QuavaMovieScreen* screen = Quava_movieScreen(); screen && observerAdded_)
    screen->removePlaybackFinishedObserver(observerToken_);
  // The queue's tasks use the fields below: they run out first.
  queue_.reset();
  // Goes second because the queue's last tasks may still post acknowledgements. Setting stopped
  // under lock waits for a running batch to finish and keeps later ones from reaching this object.
  if (timer_) {
    {
      std::lock_guard<std::mutex> l(timer_->lock);
      timer_->stopped = true;
      timer_->writer = nullptr;
    }
    {
      std::lock_guard<std::mutex> l(timer_->tasksLock);
      // Changed under tasksLock so that the thread cannot test the flag, miss the notification and
      // sleep on until its next tick, holding up the join.
      timer_->quit = true;
      timer_->tasks.clear();
    }
    timer_->cv.notify_all();
    if (timerThread_.joinable()) timerThread_.join();
  }
  closeWriter(tsWriter_);
  tsWriter_ = nullptr;
  if (fPlayList_) std::fclose(fPlayList_);
  fPlayList_ = nullptr;
  if (std::string dir = movieDirectory(); !dir.empty())
    HTTPQuavaServer::sharedHTTPQuavaServer()->removeFromWhiteList(dir);
  removeMediaFiles();
}

void OrvAVWriter::scheduleDiskMonitor() {
  queue_->after(kDiskMonitorPeriodMs, [this] {
    // Each check books the next one from the writer queue itself, so checks do not overlap and can
    // touch the segment list without a lock.
    checkDiskSpaceNow();
    scheduleDiskMonitor();
  });
}

void OrvAVWriter::checkDiskSpaceNow() {
  uint64_t free = OrvDiskMgr::freeDiskSpace();
  // The shift counts in units of 4 MiB, so the limit is 75 * 4 = 300 MiB. Exactly 314,572,800 free
  // bytes give 75 and nothing happens; one byte less gives 74 and old segments are removed.
  if ((free >> 22) < 75) mediaFileSlide();
}

void OrvAVWriter::checkDiskSpace() {
  queue_->sync([this] { checkDiskSpaceNow(); });
}

void OrvAVWriter::drain() {
  // The empty task runs behind everything queued earlier, so returning from it means that work is
  // done.
  queue_->sync([] {});
}

void OrvAVWriter::ackTick() {
  if (timer_) timer_->tickOnce();
}

void OrvAVWriter::drainAckQueue() {
  if (!timer_) return;
  // The promise is held by a shared pointer because std::function needs a callable it can copy,
  // and a promise can only be moved.
  auto done = std::make_shared<std::promise<void>>();
  std::future<void> f = done->get_future();
  onAckQueue([done] { done->set_value(); });
  f.wait();
}

int OrvAVWriter::ackTimersRunning() { return gAckTimersRunning.load(); }

// A copy, so callers can walk the streams without holding streamsLock_. A stream erased meanwhile
// stays alive until the copy goes.
std::vector<std::shared_ptr<OrvStream>> OrvAVWriter::streamList() const {
  std::lock_guard<std::mutex> l(streamsLock_);
  std::vector<std::shared_ptr<OrvStream>> out;
  for (auto& [k, s] : streams_) out.push_back(s);
  return out;
}
std::shared_ptr<OrvStream> OrvAVWriter::stream(uint32_t minor) const {
  std::lock_guard<std::mutex> l(streamsLock_);
  auto it = streams_.find(minor);
  return it == streams_.end() ? nullptr : it->second;
}
size_t OrvAVWriter::streamCount() const {
  std::lock_guard<std::mutex> l(streamsLock_);
  return streams_.size();
}

std::string OrvAVWriter::movieDirectory() const {
  std::lock_guard<std::mutex> l(dirLock_);
  return movieDir_;
}
std::string OrvAVWriter::movieDirectoryPath() const { return movieRoot_ + "/" + movieDirectory(); }
std::string OrvAVWriter::playListUrl() const {
  return "http://localhost:" + std::to_string(HTTPQuavaServer::sharedHTTPQuavaServer()->port()) + "/" +
         movieDirectory() + "/" + mediaFileNameBase_ + ".m3u8";
}

void OrvAVWriter::addStream(const MmaStrmContext& context, const _DADAZ_MEDIA_PROPERTY_TYPE* type,
                            const std::vector<uint8_t>* rawFormat, const _DADAZ_MEDIA_PROPERTY_ALLOCATOR* allocator) {
  QuavaTraceDetail("%s entry. majorId=%lu, minorId=%lu.", "-[OrvAVWriter addStream:]",
                   static_cast<unsigned long>(context.MajorContextId), static_cast<unsigned long>(context.MinorContextId));
  if (!type) return;
  uint64_t size = streamBufferSize(allocator);
  // A refused stream never enters the map, so processSample and controlStream answer -1 for its
  // id.
  if (size > kMaxStreamBuffer) {
    QuavaTrace("Error: OrvAVWriter::addStream: buffer of %llu bytes refused.", static_cast<unsigned long long>(size));
    return;
  }
  const uint8_t* raw = rawFormat && !rawFormat->empty() ? rawFormat->data() : nullptr;
  _DADAZ_MEDIA_PROPERTY_TYPE prop = *type;
  // The record may claim more format bytes than came with it. The count is then set to zero in the
  // local copy, so the stream is not told of bytes that are not there.
  if (!raw || (rawFormat && prop.MediaFormatByteCount > rawFormat->size())) prop.MediaFormatByteCount = 0;
  std::shared_ptr<OrvStream> s;
  // The buffers are touched on the writer queue only; before it exists they
  // are made here.
  auto sizeBuffer = [&](std::vector<uint8_t>& b) {
    // Waits for the queue because the lambda refers to locals, and so that the buffer has its size
    // before the stream can be found and its samples queued.
    if (queue_)
      queue_->sync([&] { b.assign(size_t(size), 0); });
    else
      b.assign(size_t(size), 0);
  };
  if (type->MajorMediaType == kDadazMajorAudio) {
    s = std::make_shared<OrvAudioStream>(&context, &prop, raw, allocator);
    sizeBuffer(audioData_);
  } else if (type->MajorMediaType == kDadazMajorVideo) {
    // From here on audio is held back and written in step with the video's times instead of at
    // once.
    hasVideo_ = true;
    s = std::make_shared<OrvVideoStream>(&context, &prop, raw, allocator);
    sizeBuffer(videoData_);
  } else {
    QuavaTrace("Error: OrvAVWriter::addStream: unknown major type.");
    return;
  }
  std::lock_guard<std::mutex> l(streamsLock_);
  // Adding a minor id that is already present replaces its stream; holders of the old one keep it
  // alive.
  streams_[context.MinorContextId] = s;
  QuavaTraceDetail("%s exit. majorId=%lu, minorId=%lu. streamCount=%d", "-[OrvAVWriter addStream:]",
                   static_cast<unsigned long>(context.MajorContextId),
                   static_cast<unsigned long>(context.MinorContextId), int(streams_.size()));
}

int32_t OrvAVWriter::destroyStream(uint32_t minor) {
  bool last = false;
  {
    std::lock_guard<std::mutex> l(streamsLock_);
    streams_.erase(minor);
    last = streams_.empty();
  }
  // While another stream remains, the player, the playlist and the files stay as they are.
  if (!last) return 0;
  if (QuavaMovieScreen* screen = Quava_movieScreen()) {
    // The exchange claims the removal, so the destructor does not remove the observer again. The
    // token is copied because the task does not hold the writer, which may be gone when the main
    // loop gets to it.
    bool observed = observerAdded_.exchange(false);
    uint64_t token = observerToken_;
    screen->runOnMain([screen, observed, token] {
      screen->hideMovieView();
      screen->stop();
      if (observed) screen->removePlaybackFinishedObserver(token);
    });
  }
  HTTPQuavaServer::sharedHTTPQuavaServer()->removeFromWhiteList(movieDirectory());
  queue_->async([this] {
    QuavaTraceDetail("%s closeTs: self=%p, majorId=%d, close writer %p, close playlist %p.", "destroyStream",
                     static_cast<void*>(this), int(majorContextId_), static_cast<void*>(tsWriter_),
                     static_cast<void*>(fPlayList_));
    closeTs();
    removeMediaFiles();
  });
  return 0;
}

int32_t OrvAVWriter::processSample(uint32_t minor, std::unique_ptr<_DADAZ_MEDIA_SAMPLE> info,
                                   std::vector<uint8_t> data) {
  std::shared_ptr<OrvStream> s = stream(minor);
  if (!s || !info) {
    QuavaTraceWarn("%s: stream nil!", "-[OrvAVWriter processSample]");
    return -1;
  }
  // Both flag bits must be set. Such a record is a notice, not a sample: its data starts with a
  // little-endian count of samples that were dropped. The count moves the numbering on, so after
  // sample 10 and a notice of 3 the next sample is number 14. A notice shorter than 4 bytes counts
  // as 0.
  if ((info->SamplePropertyFlags & 0x80000001u) == 0x80000001u) {
    uint32_t dropped = data.size() >= 4 ? base::loadLe32(data.data()) : 0;
    s->m_nSampleID += int32_t(dropped);
    QuavaTraceDetail("Received notification of %lu dropped samples.", static_cast<unsigned long>(dropped));
    QuavaTraceWarn("Dropped sample. Skip.");
    return 0;
  }
  int32_t id = ++s->m_nSampleID;
  if (v3FlowControlEnabled_) {
    int64_t start = info->StartTime;
    // Only the time and number are noted here; ackAtPlayback acknowledges them once playback gets
    // there. It is done as queued work because the timer thread's acknowledgements run there too.
    onAckQueue([s, start, id] { s->insertSampleTime(start, uint64_t(uint32_t(id))); });
  } else {
    s->acknowledge(uint32_t(id));
  }
  if (auto overlay = QuavaDiagnostics_overlay())
    overlay->updateReceivedFramesCount(1, {s->context.MajorContextId, s->context.MinorContextId});
  struct Box {
    std::unique_ptr<_DADAZ_MEDIA_SAMPLE> info;
    std::vector<uint8_t> data;
  };
  // The task must be copyable and a unique pointer is not, so the sample travels in a shared box.
  // The task runs once and moves the contents out.
  auto box = std::make_shared<Box>(Box{std::move(info), std::move(data)});
  queue_->async([this, minor, box, id] {
    QuavaTraceVerbose("%s:stream=%d, processing %d bytes. sampleTime=%f, hr=%d", "processSample", int(minor),
                      int(box->data.size()), double(box->info->StartTime) / 1e7, 0);
    appendToTs(minor, std::move(box->info), std::move(box->data), id);
  });
  return 0;
}

// ---- Writer queue ----

void OrvAVWriter::appendToTs(uint32_t minor, std::unique_ptr<_DADAZ_MEDIA_SAMPLE> info, std::vector<uint8_t> data,
                             int32_t sampleId) {
  // Looked up again on the writer queue, since the stream may have been destroyed after the sample
  // was queued.
  std::shared_ptr<OrvStream> s = stream(minor);
  if (!s) {
    QuavaTraceDetail("%s: stream %d nil. Discard %lu bytes.", __func__, int(minor),
                     static_cast<unsigned long>(data.size()));
    return;
  }
  // The bytes that came are the sample, whatever the record says.
  if (info->ByteCount > data.size()) info->ByteCount = uint32_t(data.size());
  if (info->ByteCount > maxSampleSize(*s)) {
    QuavaTraceWarn("%s: Sample too big. Skip.", __func__);
    return;
  }
  // Set from a flush or seek command until the queue reaches the task that clears it, so samples
  // of the old position do not get into the new segment.
  if (s->bFlush) {
    QuavaTraceDetail("%s: Seeking. Discard samples b/4 SampleRef. stream=%d, sampleTime=%f, m_nSampleID=%d", __func__,
                     int(minor), double(info->StartTime) / 1e7, int(s->m_nSampleID.load()));
    return;
  }
  // A segment is opened by the first sample that needs one, at the start and after a stop, seek or
  // end of stream. That sample's start time becomes the segment's, from which its duration is
  // counted.
  if (!tsWriter_) {
    initProgInfo();
    if (!createNewWriter()) {
      abandonSegment("the segment cannot be opened");
      return;
    }
    curFileStartTime_ = uint64_t(info->StartTime);
    QuavaTraceCatVerbose(kQuavaCatMuxer, "%s: createTsWriter. self.tsWriter=%p.", __func__,
                         static_cast<void*>(tsWriter_));
  }
  if (!fPlayList_) openPlayList();
  // The newest sample to arrive, even if it is still held back; completeTs takes the end of the
  // last segment from it.
  curSampleInfo_ = *info;
  QuavaTraceCatVerbose(kQuavaCatMuxer, "%s: processing %d bytes. streamType=%d.", __func__, int(info->ByteCount),
                       int(s->streamType));
  auto m = std::make_unique<MediaSample>();
  m->pData = std::move(data);
  m->pSampleInfo = std::move(info);
  m->sampleId = sampleId;
  if (s->streamType == 1) {
    m->mediaType = 1;
    // With video present, audio waits until a video frame with the same or a later start time is
    // written, which keeps the two interleaved by time.
    if (hasVideo_)
      bufferedAudioSamples_.push_back(std::move(m));
    else
      appendAudioSampleToTs(*m);
  } else if (s->streamType == 0) {
    m->mediaType = 0;
    // ByteCount was cut to the bytes received further up, so the search stays within pData.
    m->frameType = getSliceType(m->pData.data(), m->pSampleInfo->ByteCount);
    appendVideoSampleToTs(std::move(m));
  }
}

void OrvAVWriter::initProgInfo() {
  auto list = streamList();
  // These are the MPEG transport stream type numbers: 0x0F for AAC, 0x04 for MP3 and 0x1B for
  // H.264. AAC is assumed unless the first audio stream has the MP3 subtype.
  uint8_t audioType = 0x0F;
  for (auto& s : list)
    if (s->streamType == 1) {
      if (s->mediaProp.MinorMediaType == kMp3Subtype) audioType = 0x04;
      break;
    }
  progPids_.clear();
  progTypes_.clear();
  // Two streams are taken to be one video and one audio. With any other count than one or two the
  // tables stay empty and the error is logged.
  if (list.size() == 2) {
    progPids_ = {kTsVideoPid, kTsAudioPid};
    progTypes_ = {0x1B, audioType};
  } else if (list.size() == 1) {
    if (list[0]->streamType == 0) {
      progPids_ = {kTsVideoPid};
      progTypes_ = {0x1B};
    } else {
      progPids_ = {kTsAudioPid};
      progTypes_ = {audioType};
    }
  } else {
    QuavaTrace("%s: Error: stream count is not 2 or 1!", __func__);
  }
  QuavaTraceCatDetail(kQuavaCatMuxer, "%s. num_progs=%d.", __func__, int(progPids_.size()));
}

// The result points into the writer's own tables, so it is good only until initProgInfo rebuilds
// them. Sharing the continuity counters lets the counts run on from one segment to the next.
TsProgInfo OrvAVWriter::progInfo() {
  TsProgInfo p;
  p.nProgs = int32_t(progPids_.size());
  p.pids = progPids_.data();
  p.types = progTypes_.data();
  p.continuityCounters = continuityCounters_.data();
  return p;
}

TsSegmentInfo OrvAVWriter::segmentInfo() {
  TsSegmentInfo s;
  s.writer = tsWriter_;
  s.playList = fPlayList_;
  s.fileNameBase = mediaFileNameBase_.c_str();
  s.fileIdx = nullptr;
  s.fileStartTime = &curFileStartTime_;
  return s;
}

bool OrvAVWriter::createNewWriter() {
  std::string base = movieDirectoryPath() + "/" + mediaFileNameBase_;
  TsProgInfo p = progInfo();
  TS_writer* w = nullptr;
  createTsWriter(base.c_str(), curFileIdx_, &w, &p);
  tsWriter_ = w;
  return w != nullptr;
}

// Works once per restart: the first sample after a seek gets true, and the counters start again
// from zero with it.
bool OrvAVWriter::consumeReset() {
  if (!tsReset_) return false;
  tsReset_ = false;
  std::fill(continuityCounters_.begin(), continuityCounters_.end(), 0);
  return true;
}

void OrvAVWriter::writeSample(MediaSample& s, bool video, int64_t decodeTime, bool randomAccess) {
  // An earlier failure may have left no open segment. This sample then starts a new one instead of
  // being lost with the old.
  if (!tsWriter_) {
    initProgInfo();
    if (!createNewWriter()) {
      abandonSegment("the segment cannot be opened");
      return;
    }
    curFileStartTime_ = uint64_t(s.pSampleInfo->StartTime);
  }
  TsProgInfo prog = progInfo();
  prog.randomAccess = randomAccess ? 1 : 0;
  _AUDIO_CONFIG config;
  const _AUDIO_CONFIG* cfg = nullptr;
  if (!video)
    for (auto& st : streamList())
      if (auto* a = dynamic_cast<OrvAudioStream*>(st.get())) {
        // The audio settings are copied for this call; without valid ones the muxer gets null.
        if (a->isAudioConfigValid) {
          config = a->audioConfig;
          cfg = &config;
        }
        break;
      }
  bool split = false;
  uint64_t forcedStart = 0;
  while (true) {
    TsSegmentInfo seg = segmentInfo();
    // A sample longer than a segment goes whole into the one it opened.
    if (split) {
      // On the second try the start time handed over is the sample's own end, so the time already
      // in the segment does not count against it. The member start time stays as splitNewFile set
      // it.
      forcedStart = uint64_t(s.pSampleInfo->StopTime);
      seg.fileStartTime = &forcedStart;
    }
    int32_t rc = video ? writeVideoSampleToTs(&seg, &prog, videoBuffer(), s.pData.data(), s.pSampleInfo.get(),
                                              decodeTime)
                       : writeAudioSampleToTs(&seg, &prog, audioBuffer(), s.pData.data(), s.pSampleInfo.get(), cfg);
    if (rc == 0) return;
    // The first "full" answer closes the segment and tries again in a new one. A second one falls
    // through to abandonSegment, so the loop makes two attempts at most.
    if (rc == kTsSegmentFull && !split) {
      // The finished segment lasts from its start to the latest end time written so far. A start
      // of 100,000,000 and an end of 200,000,000 give 10.0 s. The current sample is not counted,
      // as it goes into the next file.
      splitNewFile(double(int64_t(uint64_t(prevSampleInfo_.StopTime) - curFileStartTime_)) / 10'000'000.0,
                   uint64_t(s.pSampleInfo->StartTime));
      if (!tsWriter_) return;
      split = true;
      continue;
    }
    abandonSegment("a sample could not be written");
    return;
  }
}

void OrvAVWriter::abandonSegment(const char* why) {
  QuavaTrace("Error: %s: segment %d of %s abandoned: %s.", "OrvAVWriter", int(curFileIdx_.load()),
             movieDirectory().c_str(), why);
  std::string path;
  if (tsWriter_) {
    // The path lives in the writer, so it is copied before the close. The file is deleted
    // unlisted, and the carried tails are dropped because they belong to it. The index stays, so
    // the next segment opened takes the same number.
    path = tsWriter_->path;
    closeWriter(tsWriter_);
    tsWriter_ = nullptr;
  }
  if (!path.empty()) std::remove(path.c_str());
  resetWriterBuffer();
  ++abandoned_;
}

bool OrvAVWriter::finishSegment() {
  std::string path = tsWriter_ ? tsWriter_->path : std::string();
  bool ok = flushStreams(tsWriter_, videoBuffer(), audioBuffer(), continuityCounters_.data()) == 0;
  // The close stands first in the condition so that it runs even when the flush failed; otherwise
  // the file would stay open.
  ok = closeWriter(tsWriter_) == 0 && ok;
  tsWriter_ = nullptr;
  if (!ok) {
    QuavaTrace("Error: %s: segment %d of %s abandoned: it could not be completed.", "OrvAVWriter",
               int(curFileIdx_.load()), movieDirectory().c_str());
    if (!path.empty()) std::remove(path.c_str());
    resetWriterBuffer();
    ++abandoned_;
  }
  return ok;
}

void OrvAVWriter::splitNewFile(double duration, uint64_t newStartTime) {
  QuavaTraceCatVerbose(kQuavaCatMuxer,
                       "%s entry: self=%p, writer=%p, self.majorContextId=%d, self.curFileIdx=%d, duration=%f, "
                       "newFileStartTime=%llu.",
                       __func__, static_cast<void*>(this), static_cast<void*>(tsWriter_), int(majorContextId_),
                       int(curFileIdx_.load()), duration, static_cast<unsigned long long>(newStartTime));
  // Only a segment that was completed gets listed. The index moves on in either case, so a failed
  // segment leaves a gap in the numbers and its name is not used again.
  if (finishSegment()) listSegment(duration);
  ++curFileIdx_;
  if (!createNewWriter()) abandonSegment("the segment cannot be opened");
  curFileStartTime_ = newStartTime;
  QuavaTraceDetail("%s: createTsWriter. self=%p, majorId=%d, filebase=%s, curFileIdx=%d, new writer=%p, "
                   "_curFileStartTime=%llu.",
                   __func__, static_cast<void*>(this), int(majorContextId_), mediaFileNameBase_.c_str(),
                   int(curFileIdx_.load()), static_cast<void*>(tsWriter_),
                   static_cast<unsigned long long>(curFileStartTime_));
}

void OrvAVWriter::prerollStep(OrvStream& s, int32_t sampleId, bool video) {
  // The comparison is strict: with sampleIdAtSeek 120 and a preroll of 10, sample 130 does not
  // complete it and sample 131 does.
  if (!s.isPrerollCompleted && uint32_t(sampleId - s.sampleIdAtSeek) > prerollSampleCount_) {
    s.isPrerollCompleted = true;
    QuavaTraceCatDetail(kQuavaCatCmd, "%s: isPrerollCompleted YES.", __func__);
    // Video decides for the writer as a whole; audio does so only when it is the sole stream. A
    // run command that came too early is carried out here, on the writer queue.
    bool writer = video;
    if (!video) {
      auto list = streamList();
      writer = list.size() == 1 && list[0]->streamType == 1;
    }
    if (writer && !isPrerollCompleted_) {
      isPrerollCompleted_ = true;
      if (lastDeferredControlCmd_ != kNoDeferredCmd) processDeferredControlCmd();
    }
  }
}

void OrvAVWriter::appendAudioSampleToTs(MediaSample& m) {
  std::shared_ptr<OrvStream> audio;
  for (auto& s : streamList())
    if (s->streamType == 1) {
      audio = s;
      break;
    }
  if (!audio) return;
  QuavaTraceCatVerbose(kQuavaCatMuxer, "%s, StartTime=%.2f, length=%lu", __func__,
                       double(m.pSampleInfo->StartTime) / 1e7, static_cast<unsigned long>(m.pSampleInfo->ByteCount));
  bool ra = consumeReset();
  writeSample(m, false, 0, ra);
  prerollStep(*audio, m.sampleId, false);
  if (m.pSampleInfo->StopTime > prevSampleInfo_.StopTime) prevSampleInfo_ = *m.pSampleInfo;
}

void OrvAVWriter::appendAudioSamplesByTime(int64_t time) {
  size_t n = 0;
  // Samples are kept in arrival order and the walk stops at the first later one. With starts 10,
  // 30 and 50 and a time of 30, two are written and the third stays. The erase comes after the
  // loop, so indexes stay valid during it.
  while (n < bufferedAudioSamples_.size() && bufferedAudioSamples_[n]->pSampleInfo->StartTime <= time) {
    appendAudioSampleToTs(*bufferedAudioSamples_[n]);
    ++n;
  }
  bufferedAudioSamples_.erase(bufferedAudioSamples_.begin(), bufferedAudioSamples_.begin() + long(n));
}

void OrvAVWriter::appendAudioSamples() {
  for (auto& m : bufferedAudioSamples_) appendAudioSampleToTs(*m);
  bufferedAudioSamples_.clear();
}

void OrvAVWriter::appendVideoSampleToTs(std::unique_ptr<MediaSample> s) {
  if (s->frameType == kFrameTypeI || s->frameType == kFrameTypeP) appendBufferedVideoSamplesToTs();
  bufferedVideoSamples_.push_back(std::move(s));
}

void OrvAVWriter::appendBufferedVideoSamplesToTs() {
  std::shared_ptr<OrvStream> video;
  for (auto& s : streamList())
    if (s->streamType == 0) {
      video = s;
      break;
    }
  if (!video || bufferedVideoSamples_.empty()) return;
  std::vector<int64_t> decode;
  bool hasB = false;
  for (auto& s : bufferedVideoSamples_) {
    decode.push_back(s->pSampleInfo->StartTime);
    hasB = hasB || s->frameType == kFrameTypeB;
  }
  // Starts 4, 2, 3 (a P and two B frames) sort to 2, 3, 4. The most any of these runs ahead of its
  // frame is 1, so the decode times become 1, 2, 3, none later than its frame's start.
  if (hasB) std::sort(decode.begin(), decode.end());
  // The sorted times give a B frame a decode time after its own time (the
  // group's I or P takes the earliest); a player then shows it at the
  // frame before's time. All decode times run behind by the most any
  // passed its frame, so none is later than its frame and they still rise.
  for (size_t i = 0; i < decode.size(); ++i)
    reorderDelay_ = std::max(reorderDelay_, decode[i] - bufferedVideoSamples_[i]->pSampleInfo->StartTime);
  for (int64_t& d : decode) d -= reorderDelay_;
  for (size_t i = 0; i < bufferedVideoSamples_.size(); ++i) {
    MediaSample& s = *bufferedVideoSamples_[i];
    QuavaTraceCatVerbose(kQuavaCatMuxer, "majorId=%d, %s, decodeTime: %.2f, StartTime: %.2f, StopTime: %.2f",
                         int(majorContextId_), sliceTypeToString(s.frameType), double(decode[i]) / 1e7,
                         double(s.pSampleInfo->StartTime) / 1e7, double(s.pSampleInfo->StopTime) / 1e7);
    // Taken before the earlier audio is written. Otherwise appendAudioSampleToTs would use up the
    // reset, and the video frame would not be marked as a random access point.
    bool ra = consumeReset();
    appendAudioSamplesByTime(s.pSampleInfo->StartTime);
    writeSample(s, true, decode[i], ra);
    prerollStep(*video, s.sampleId, true);
    // B frames follow a frame that is shown later, so end times do not arrive in order. Keeping
    // the greatest stops a segment's duration from shrinking.
    if (s.pSampleInfo->StopTime > prevSampleInfo_.StopTime) prevSampleInfo_ = *s.pSampleInfo;
  }
  bufferedVideoSamples_.clear();
}

void OrvAVWriter::listSegment(double duration) {
  // The entry is written before playListPlayable, so a player that starts now finds a segment.
  // listed_ mirrors the entries, so that mediaFileSlide can write the playlist anew.
  updatePlayList(fPlayList_, mediaFileNameBase_.c_str(), curFileIdx_, duration);
  listed_.push_back({curFileIdx_, duration});
  if (auto overlay = QuavaDiagnostics_overlay()) overlay->updateTsCount(1);
  playListPlayable();
}

void OrvAVWriter::playListPlayable() {
  bool play;
  {
    std::lock_guard<std::mutex> l(playableLock_);
    playListPlayable_ = true;
    // Flag and wish change under one lock, matched by the test in doPlay, so a play request is
    // neither lost nor carried out twice. doPlay runs after the lock is released because it takes
    // the same one.
    play = std::exchange(playWhenPlayable_, false);
  }
  if (play) doPlay();
}

// A pause or stop after a waiting run cancels it, so the first listed segment does not start the
// player against the later command.
void OrvAVWriter::dropPendingPlay() {
  std::lock_guard<std::mutex> l(playableLock_);
  playWhenPlayable_ = false;
}

void OrvAVWriter::completeTs() {
  // Video goes first because it also writes the audio up to each frame's time; what is left of the
  // audio follows.
  appendBufferedVideoSamplesToTs();
  appendAudioSamples();
  QuavaTraceCatVerbose(kQuavaCatMuxer, "%s: calling finishWriter. self.writer=%p.", __func__,
                       static_cast<void*>(tsWriter_));
  if (tsWriter_) {
    double duration = double(uint64_t(curSampleInfo_.StopTime) - curFileStartTime_) / 10'000'000.0;
    if (finishSegment()) listSegment(duration);
  }
  if (fPlayList_) {
    // This tag tells the player that no segments follow, so it can come to an end instead of
    // asking for the list again.
    std::fputs("#EXT-X-ENDLIST\n", fPlayList_);
    std::fflush(fPlayList_);
  } else {
    QuavaTrace("%s: no playlist to end.", __func__);
  }
  closeTs();
  // Called even if the last segment was not listed, so that a waiting play does not wait for ever.
  playListPlayable();
}

// Both pointers are cleared, which is how appendToTs knows to open a new segment and playlist for
// the next sample. An open segment is closed here without being listed.
void OrvAVWriter::closeTs() {
  QuavaTraceCatDetail(kQuavaCatMuxer, "%s: close writer %p, close playlist %p.", __func__,
                      static_cast<void*>(tsWriter_), static_cast<void*>(fPlayList_));
  closeWriter(tsWriter_);
  tsWriter_ = nullptr;
  if (fPlayList_) std::fclose(fPlayList_);
  fPlayList_ = nullptr;
}

void OrvAVWriter::resetWriterState() {
  curSampleInfo_ = {};
  prevSampleInfo_ = {};
  curFileStartTime_ = 0;
}
void OrvAVWriter::resetWriterBuffer() {
  videoDataOffset_ = audioDataOffset_ = 0;
  audioCarriedPts_ = -1;
}

bool OrvAVWriter::makeMovieDir(const char* format) {
  char name[64];
  std::snprintf(name, sizeof name, format, unsigned(majorContextId_), int(mediaIndex_.load()));
  std::string templ = movieRoot_ + "/" + name;
  // mkdtemp writes the unique ending over the X characters in place, so it needs a writable buffer
  // that ends in a zero byte.
  std::vector<char> buf(templ.begin(), templ.end());
  buf.push_back('\0');
  if (!::mkdtemp(buf.data())) {
    QuavaTrace("Error: %s: mkdtemp %s failed: %s", "OrvAVWriter", templ.c_str(), std::strerror(errno));
    std::lock_guard<std::mutex> l(dirLock_);
    movieDir_.clear();
    return false;
  }
  // Only the last path component is kept, since the server's white list and the playlist URL both
  // use that name.
  std::string dir = fs::path(buf.data()).filename().string();
  {
    std::lock_guard<std::mutex> l(dirLock_);
    movieDir_ = dir;
  }
  HTTPQuavaServer::sharedHTTPQuavaServer()->addToWhiteList(dir);
  return true;
}

std::string OrvAVWriter::playListBase() const {
  return movieRoot_ + "/" + movieDirectory() + "/" + mediaFileNameBase_;
}

void OrvAVWriter::openPlayList() {
  if (movieDirectory().empty()) return;
  fPlayList_ = createPlayList(playListBase().c_str());
  // A new playlist lists nothing, so doPlay must wait again until listSegment or completeTs makes
  // it playable.
  listed_.clear();
  std::lock_guard<std::mutex> l(playableLock_);
  playListPlayable_ = false;
}

// The playlist must be closed before this, because openPlayList overwrites the pointer. The new
// directory gives a new URL, which makes doPlay load it into the player. Old files stay on disk
// until removeMediaFiles.
void OrvAVWriter::resetMovieDir() {
  QuavaTraceDetail("%s entry.", __func__);
  std::string old = movieDirectory();
  if (!old.empty()) HTTPQuavaServer::sharedHTTPQuavaServer()->removeFromWhiteList(old);
  ++mediaIndex_;
  curFileIdx_ = 0;
  if (makeMovieDir("quava_%u_%d_XXXXXX")) openPlayList();
  QuavaTraceDetail("%s: new movieDir=%s. new writer=%p. new playlist=%p.", __func__, movieDirectory().c_str(),
                   static_cast<void*>(tsWriter_), static_cast<void*>(fPlayList_));
}

void OrvAVWriter::mediaFileSlide() {
  int32_t cur = curFileIdx_, seq = seqNum_;
  // If the window were 10, current index 25 and first index 0 would give keep = 15: files 0 to 14
  // go. Up to the window's size nothing is removed, even when space is short.
  if (cur - seq > kSegmentWindow) {
    int32_t keep = cur - kSegmentWindow;
    QuavaTraceCatDetail(kQuavaCatMuxer, "%s: curFileIdx=%d, seqNum=%d, firstIdxToKeep=%d.", __func__, int(cur),
                        int(seq), int(keep));
    seqNum_ = keep;
    removeTsFilesIndexLessThan(keep);
    // The playlist lists only what is still there.
    size_t before = listed_.size();
    listed_.erase(std::remove_if(listed_.begin(), listed_.end(),
                                 [keep](const TsPlayListEntry& e) { return e.index < keep; }),
                  listed_.end());
    // The list is rewritten only if it lost entries. Its first number is that of the oldest
    // segment still listed, or the first index kept when none is.
    if (fPlayList_ && listed_.size() != before &&
        rewritePlayList(fPlayList_, playListBase().c_str(), mediaFileNameBase_.c_str(),
                        listed_.empty() ? keep : listed_.front().index, listed_, false) != 0)
      QuavaTrace("Error: %s: the playlist could not be rewritten; it still names removed segments.", __func__);
  } else {
    QuavaTraceCatVerbose(kQuavaCatMuxer, "%s: no slide needed. curFileIdx=%d, seqNum=%d.", __func__, int(cur),
                         int(seq));
  }
}

void OrvAVWriter::removeTsFilesIndexLessThan(int32_t firstIndexToKeep) {
  QuavaTraceDetail("%s entry. firstIndexToKeep = %d.", __func__, int(firstIndexToKeep));
  std::error_code ec;
  fs::directory_iterator it(movieDirectoryPath(), ec), end;
  if (ec) {
    QuavaTrace("Error: %s: contentsOfDirectoryAtPath: err=%s.", __func__, ec.message().c_str());
    return;
  }
  const size_t baseLen = mediaFileNameBase_.size();
  for (; it != end; it.increment(ec)) {
    if (ec) break;
    std::string name = it->path().filename().string();
    if (name.size() < baseLen + 3 || name.compare(name.size() - 3, 3, ".ts") != 0) continue;
    // The index is the text between the base name and ".ts": with base "7_", "7_12.ts" gives 12.
    // The playlist fails the ending test, and names with anything but a number there are skipped.
    std::string digits = name.substr(baseLen, name.size() - baseLen - 3);
    char* endp = nullptr;
    long idx = std::strtol(digits.c_str(), &endp, 10);
    if (digits.empty() || *endp) continue;
    if (idx < firstIndexToKeep) {
      QuavaTraceDetail("%s: Will remove item %s", __func__, name.c_str());
      std::error_code rc;
      fs::remove(it->path(), rc);
      if (rc) QuavaTrace("Error: %s: removeItemAtPath: err=%s", __func__, rc.message().c_str());
    }
  }
}

void OrvAVWriter::removeMediaFiles() {
  char prefix[32];
  // The closing underscore keeps context 7 from matching the directories of context 71. The media
  // index is left out, so directories from before a stop or seek are covered too.
  std::snprintf(prefix, sizeof prefix, "quava_%u_", unsigned(majorContextId_));
  QuavaUtils::removeQuavaFileStartString(prefix);
}

void OrvAVWriter::cleanupAll() { QuavaUtils::removeQuavaFileStartString("quava_"); }

// ---- Commands (caller's thread) ----

int32_t OrvAVWriter::controlStream(uint32_t minor, uint32_t command, const MmaControlData* data) {
  QuavaTraceCatDetail(kQuavaCatCmd, "%s entry. majorId=%d, minorContextId=%d, cmd=%s.", "controlStream",
                      int(majorContextId_), int(minor), QuavaCommandName(command));
  std::shared_ptr<OrvStream> s = stream(minor);
  if (!s) {
    QuavaTraceWarn("%s: stream nil. exit.", "controlStream");
    return -1;
  }
  switch (command) {
    case CMD_STOP:
      // The preroll after a stop is counted from the samples received so far. The command then
      // goes through the same queue as run and pause.
      s->sampleIdAtSeek = s->m_nSampleID.load();
      [[fallthrough]];
    case CMD_RUN:
    case CMD_PAUSE:
      s->pausePlayStopCmdQ.enQCmd(int32_t(command));
      checkPausePlayStopCmdQAndProcess(int32_t(command));
      break;
    case CMD_FLUSH:
      doFlush(s, minor);
      break;
    case CMD_SEEK: {
      // The data is a 4-byte reference followed by an 8-byte position, both little-endian. A
      // position of 600,000,000 gives a seek time of 60 s.
      if (!data || !data->bytes || data->size < 12) {
        QuavaTrace("%s: CMD_SEEK without its reference and position.", "controlStream");
        break;
      }
      uint32_t ref = base::loadLe32(data->bytes);
      int64_t pos = int64_t(base::loadLe64(data->bytes + 4));
      s->seekCmdQ.enQCmd(CMD_SEEK, int32_t(ref), pos);
      // Set at once on the caller's thread, so samples already waiting in the writer queue are
      // discarded too. It is cleared after the matching sample reference has come.
      s->bFlush = true;
      QuavaTraceDetail("%s: CMD_SEEK, bFlush YES. stream=%d, refId=%lu, timeStamp=%lu.", "controlStream", int(minor),
                       static_cast<unsigned long>(ref), static_cast<unsigned long>(pos));
      seekTime_ = float(double(pos) / 10'000'000.0);
      // Key 1 holds the seek reference and key 0 the end of stream reference;
      // processSampleReference tells them apart by these.
      s->refIDs[1] = int32_t(ref);
      resetPreroll();
      break;
    }
    case CMD_EOS: {
      if (!data || !data->bytes || data->size < 4) {
        QuavaTrace("%s: CMD_EOS without its reference.", "controlStream");
        break;
      }
      uint32_t ref = base::loadLe32(data->bytes);
      s->eosCmdQ.enQCmd(CMD_EOS, int32_t(ref), {});
      s->refIDs[0] = int32_t(ref);
      break;
    }
    case CMD_SET_WINDOW_CLIPPING:
      doClipping(data);
      break;
    default:
      break;
  }
  return 0;
}

void OrvAVWriter::checkPausePlayStopCmdQAndProcess(int32_t cmd) {
  QuavaTraceCatDetail(kQuavaCatCmd, "%s: aCmd=%s.", __func__, QuavaCommandName(uint32_t(cmd)));
  auto list = streamList();
  for (auto& s : list)
    if (s->pausePlayStopCmdQ.cmdQ.empty() || s->pausePlayStopCmdQ.cmdQ.front().cmdType != cmd) return;
  for (auto& s : list) s->pausePlayStopCmdQ.deQCmd();
  if (cmd == CMD_RUN && !isPrerollCompleted_) {
    QuavaTraceDetail("%s: %s received on all/both streams. Deferred to preroll.", __func__,
                     QuavaCommandName(uint32_t(cmd)));
    // Stored before the second look at the preroll. Whichever thread comes last then sees the
    // other's change, and the exchange in processDeferredControlCmd lets only one of them start
    // the player.
    lastDeferredControlCmd_ = CMD_RUN;
    // The preroll may have completed on the writer queue meanwhile.
    if (isPrerollCompleted_) processDeferredControlCmd();
    return;
  }
  QuavaTraceDetail("OrvAVWriter::controlStream: controll received for all/both streams. Execute. cmd=%s",
                   QuavaCommandName(uint32_t(cmd)));
  if (cmd != CMD_RUN) dropPendingPlay();
  if (cmd == CMD_STOP) {
    doStop();
  } else if (cmd == CMD_PAUSE) {
    if (QuavaMovieScreen* screen = Quava_movieScreen()) screen->runOnMain([screen] { screen->pause(); });
  } else if (cmd == CMD_RUN) {
    doPlay();
  }
}

void OrvAVWriter::processDeferredControlCmd() {
  int32_t cmd = lastDeferredControlCmd_.exchange(kNoDeferredCmd);
  if (cmd == kNoDeferredCmd) return;
  QuavaTraceDetail("Processing deferred control command, cmd = %s", QuavaCommandName(uint32_t(cmd)));
  if (cmd == CMD_RUN) doPlay();
}

void OrvAVWriter::resetPreroll() {
  // The writer's flag and each stream's own are cleared together; a run command is deferred again
  // until prerollStep has counted enough new samples.
  for (auto& s : streamList()) s->isPrerollCompleted = false;
  isPrerollCompleted_ = false;
}

void OrvAVWriter::doPlay() {
  QuavaTraceDetail("%s entry. curTsIndex=%d.", __func__, int(curFileIdx_.load()));
  {
    std::lock_guard<std::mutex> l(playableLock_);
    if (!playListPlayable_) {
      playWhenPlayable_ = true;
      QuavaTraceDetail("%s: the playlist lists no segment yet; play waits for the first.", __func__);
      return;
    }
  }
  std::string url = playListUrl();
  if (QuavaSessionManager* m = QuavaSessionManager::sharedInstance()) m->setCurMovieContextId(int32_t(majorContextId_));
  auto list = streamList();
  // A session with audio alone plays without showing the movie view.
  bool show = !(list.size() == 1 && list[0]->streamType == 1);
  QuavaMovieScreen* screen = Quava_movieScreen();
  if (!screen) {
    QuavaTrace("%s: no movie screen. url=%s", __func__, url.c_str());
    return;
  }
  std::vector<QuavaMovieRect> clip;
  {
    std::lock_guard<std::mutex> l(clipLock_);
    clip = clippingRectangles_;
  }
  // The main loop may get to this after the writer is gone; it then does nothing.
  std::weak_ptr<OrvAVWriter> weak = weak_from_this();
  screen->runOnMain([weak, screen, url, show, clip] {
    auto self = weak.lock();
    if (!self) return;
    // The address is set only when it differs, so a run after a pause goes on from where it
    // stopped instead of loading the playlist again.
    if (screen->contentUrl() != url) {
      QuavaTraceDetail("%s: CMD_RUN: isEqual NO. port=%d. setContentURL: movieUrl=%s", "doPlay",
                       int(HTTPQuavaServer::sharedHTTPQuavaServer()->port()), url.c_str());
      screen->setContentUrl(url);
    }
    if (show) {
      screen->setMovieViewClipping(clip);
      screen->showMovieView();
    }
    screen->play();
    if (auto overlay = QuavaDiagnostics_overlay()) overlay->updateLastMediaURL(url);
    QuavaTraceDetail("%s: PLAY: url=%s", "doPlay", url.c_str());
    // Play can be requested many times, but the exchange adds the observer only once; its token is
    // kept for the removal.
    if (!self->observerAdded_.exchange(true))
      self->observerToken_ = screen->addPlaybackFinishedObserver([weak](int32_t reason) {
        if (auto w = weak.lock()) w->sendHostEOS(reason);
      });
  });
}

void OrvAVWriter::doStop() {
  QuavaTraceDetail("%s entry.", __func__);
  resetPreroll();
  if (QuavaMovieScreen* screen = Quava_movieScreen())
    screen->runOnMain([screen] {
      screen->stop();
      screen->hideMovieView();
    });
  queue_->async([this] {
    // Without an open segment nothing has been written since the last reset, so directory and
    // playlist can be used as they are.
    if (!tsWriter_) return;
    bufferedVideoSamples_.clear();
    bufferedAudioSamples_.clear();
    closeTs();
    resetMovieDir();
    resetWriterBuffer();
    resetWriterState();
    QuavaTraceDetail("%s: CMD_STOP. resetMovieDir.", "doStop");
  });
  // After a stop the player's position no longer moves, so the outstanding samples are
  // acknowledged here instead of waiting for a tick.
  if (v3FlowControlEnabled_) onAckQueue([list = streamList()] {
      for (auto& s : list) s->ackAll();
    });
}

void OrvAVWriter::doFlush(const std::shared_ptr<OrvStream>& s, uint32_t minor) {
  QuavaTraceDetail("%s entry.", __func__);
  s->bFlush = true;
  QuavaTraceCatDetail(kQuavaCatCmd, "%s entry. bFlush YES. stream=%d.", __func__, int(minor));
  int32_t type = s->streamType;
  queue_->async([this, type] {
    if (type == 0)
      bufferedVideoSamples_.clear();
    else
      bufferedAudioSamples_.clear();
  });
  if (v3FlowControlEnabled_) onAckQueue([s] { s->ackAll(); });
  // The flag is cleared by the queue, not at once. Samples queued before the flush still find it
  // set and are discarded; those queued after this task are kept.
  queue_->async([s, minor] {
    s->bFlush = false;
    QuavaTraceCatDetail(kQuavaCatCmd, "%s: bFlush reset. stream=%d.", "doFlush", int(minor));
  });
}

int32_t OrvAVWriter::processSampleReference(uint32_t minor, uint32_t referenceId) {
  QuavaTraceDetail("%s entry: majorId=%d, stream=%ld, refId=%lu.", "processSampleReference", int(majorContextId_),
                   long(minor), static_cast<unsigned long>(referenceId));
  std::shared_ptr<OrvStream> s = stream(minor);
  if (!s) {
    QuavaTraceWarn("%s: stream nil!", "processSampleReference");
    return -1;
  }
  auto refIs = [&](int32_t key) {
    auto it = s->refIDs.find(key);
    if (it == s->refIDs.end()) return false;
    const int32_t* v = std::any_cast<int32_t>(&it->second);
    return v && *v == int32_t(referenceId);
  };
  auto mark = [&](CmdQ& q, const char* what) {
    if (q.cmdQ.empty()) return;
    CmdInfo& head = q.cmdQ.front();
    // Only the oldest waiting command is compared. A reference that does not match it is logged
    // and leaves the queue unchanged.
    if (head.referenceId == int32_t(referenceId))
      head.markerReceived = true;
    else
      QuavaTraceWarn("%s: %s Q head ref id doesn't match! Q head refid=%d.", "processSampleReference", what,
                     int(head.referenceId));
    q.printCmdQ();
  };
  if (refIs(0)) {
    mark(s->eosCmdQ, "eos");
    doEOS();
  } else if (refIs(1)) {
    mark(s->seekCmdQ, "seek");
    doSeek(s, minor);
  }
  return 0;
}

void OrvAVWriter::doEOS() {
  QuavaTraceDetail("%s entry: majorId=%d.", __func__, int(majorContextId_));
  auto list = streamList();
  for (auto& s : list) {
    auto& q = s->eosCmdQ.cmdQ;
    // The first stream's reference ends here with nothing taken out. The last one finds all of
    // them marked, and the playlist is completed once for all streams.
    if (q.empty() || q.front().cmdType != CMD_EOS || !q.front().markerReceived) {
      QuavaTraceCatWarn(kQuavaCatCmd, "%s: no deQ. stream=%d.", __func__, int(s->context.MinorContextId));
      return;
    }
  }
  for (auto& s : list) s->eosCmdQ.deQCmd();
  queue_->async([this] {
    if (tsWriter_) {
      QuavaTraceCatVerbose(kQuavaCatMuxer, "%s: sample ref for CMD_EOS. completeTs. self.tsWriter=%p", "doEOS",
                           static_cast<void*>(tsWriter_));
      completeTs();
    }
    resetWriterState();
  });
}

void OrvAVWriter::doSeek(const std::shared_ptr<OrvStream>& s, uint32_t minor) {
  // The preroll counts from the reference, not from the seek command, as samples in between are
  // discarded.
  s->sampleIdAtSeek = s->m_nSampleID.load();
  QuavaTraceDetail("%s entry: majorId=%d. minorId=%d, sampleIdAtSeek=%d", __func__, int(majorContextId_), int(minor),
                   int(s->sampleIdAtSeek.load()));
  auto list = streamList();
  bool all = true;
  for (auto& st : list) {
    auto& q = st->seekCmdQ.cmdQ;
    if (q.empty() || !q.front().markerReceived) {
      QuavaTraceCatDetail(kQuavaCatCmd, "%s: stream %d: CMD_SEEK or ref not received. no deQ. ", __func__,
                          int(st->context.MinorContextId));
      all = false;
      break;
    }
  }
  // With audio and video, the first reference to arrive restarts the writer and the second only
  // takes the commands out, so the new segment is not thrown away again.
  if (!all) {
    QuavaTraceVerbose("%s: bFirstMarker YES. stream=%ld, self.isPrerollCompleted=%d.", __func__, long(minor),
                      int(isPrerollCompleted_.load()));
    queue_->async([this] { restartAfterSeek(); });
  } else {
    QuavaTraceDetail("%s: both ref arrived.", __func__);
    QuavaTraceCatDetail(kQuavaCatCmd, "%s: deQ SEEK. before", __func__);
    for (auto& st : list) st->seekCmdQ.deQCmd();
  }
  if (v3FlowControlEnabled_) onAckQueue([s] { s->ackAll(); });
  // Queued behind the restart, so samples that follow the reference go into the new directory and
  // those ahead of it are still dropped.
  queue_->async([s, minor] {
    s->bFlush = false;
    QuavaTraceCatDetail(kQuavaCatCmd, "%s: bFlush reset. stream=%d.", "doSeek", int(minor));
  });
}

void OrvAVWriter::restartAfterSeek() {
  if (tsWriter_) {
    bufferedVideoSamples_.clear();
    bufferedAudioSamples_.clear();
    // The playlist is closed before resetMovieDir opens the next one. The state is reset last, so
    // times from before the seek do not enter the first new segment's duration.
    closeTs();
    resetMovieDir();
    resetWriterBuffer();
    resetWriterState();
    QuavaTraceDetail("%s: bFirstMarker YES. closeTs and resetMovieDir. self.curFileStartTime=%llu.", "doSeek",
                     static_cast<unsigned long long>(curFileStartTime_));
    tsReset_ = true;
  }
  if (v3FlowControlEnabled_) {
    float t = seekTime_;
    onAckQueue([list = streamList(), t] {
      for (auto& s : list) s->ackAll();
      QuavaTraceDetail("%s: self.seekTime=%f.", "doSeek", double(t));
    });
  }
}

void OrvAVWriter::doClipping(const MmaControlData* data) {
  std::vector<QuavaMovieRect> rects =
      data ? QuavaSessionManager::getMovieClippingRectangles(data->bytes, data->size) : std::vector<QuavaMovieRect>{};
  {
    std::lock_guard<std::mutex> l(clipLock_);
    // Kept even when another context's movie is current, since doPlay applies the stored
    // rectangles when this one starts.
    clippingRectangles_ = rects;
  }
  if (curMovieContextId() != majorContextId_) return;
  if (QuavaMovieScreen* screen = Quava_movieScreen())
    screen->runOnMain([screen, rects] { screen->setMovieViewClipping(rects); });
}

void OrvAVWriter::traceMoviePlayerErrorLog() {
  QuavaMovieScreen* screen = Quava_movieScreen();
  std::vector<std::string> lines = screen ? screen->errorLog() : std::vector<std::string>{};
  for (const std::string& line : lines) QuavaTrace("%s: %s", "traceMoviePlayerErrorLog", line.c_str());
  // The log keeps every failure of the player; this one is the newest.
  if (auto overlay = QuavaDiagnostics_overlay(); overlay && !lines.empty()) overlay->addError(lines.back());
}

// The player tells its end from its own thread.
void OrvAVWriter::sendHostEOS(int32_t reason) {
  if (QuavaMovieScreen* screen = Quava_movieScreen()) screen->runOnMain([screen] { screen->hideMovieView(); });
  if (reason == 1) traceMoviePlayerErrorLog();
  // Reason 0 alone is reported to the host as the end of the stream. Reason 1 logs the player's
  // errors, and others just hide the view.
  if (reason != 0) return;
  if (QuavaSessionManager* m = QuavaSessionManager::sharedInstance()) m->sendEOS(majorContextId_);
}

void OrvAVWriter::onAckQueue(std::function<void()> task) {
  // Without flow control there is no timer, and the task is dropped without running; drainAckQueue
  // tests for this before it waits.
  if (timer_) timer_->post(std::move(task));
}

void OrvAVWriter::ackAll() {
  onAckQueue([list = streamList()] {
    for (auto& s : list) s->ackAll();
  });
}

uint32_t OrvAVWriter::curMovieContextId() {
  QuavaSessionManager* m = QuavaSessionManager::sharedInstance();
  // Without a session manager the answer is 0xFFFFFFFF, so doClipping leaves the screen alone for
  // a writer with any other id.
  return m ? uint32_t(m->curMovieContextId()) : 0xFFFFFFFFu;
}
