// The media session manager, its outbound queue, the handler factory, the
// free-space probe and the C functions the channel calls.

#include "channels/multimedia/quava_session_manager.h"

#include <strings.h>
#include <sys/statvfs.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "base/bytes.h"
#include "base/joined_threads.h"
#include "channels/multimedia/csf_media.h"
#include "channels/multimedia/diagnostics_view_controller.h"
#include "channels/multimedia/hls/orv_av_writer.h"
#include "channels/multimedia/http/quava_utils.h"
#include "channels/multimedia/mm_vd.h"
#include "channels/multimedia/orv_capture.h"
#include "channels/multimedia/orv_stream.h"
#include "channels/multimedia/quava_log.h"
#include "platform/camera_capture.h"
#include "platform/host_paths.h"
#include "platform/serial_queue.h"
#include "platform/thread.h"
#include "runtime/event_source.h"

namespace {

// Read from the main thread at termination and from handler queues.
std::atomic<QuavaSessionManager*> gManager{nullptr};
// Guards gQuavaMaker, which createQuavaHandler copies out before calling.
std::mutex gFactoryLock;
ContextHandlerFactory::QuavaMaker gQuavaMaker;
std::mutex gProbeLock;
std::function<uint64_t()> gProbe;
// Only the pointer is kept, so the table it points to must stay valid for as long as it is
// installed.
std::atomic<const QuavaScreenCallouts*> gScreen{nullptr};
// The client-side fetch threads still running; read at exit, so it lives
// for the process.
base::JoinedThreads& fetches() {
  static auto* f = new base::JoinedThreads;
  return *f;
}

// One serial queue carries the log's opening, the movie file sweep and the removals handed in by
// other code, so these run one after another and off the caller's thread.
platform::SerialQueue& background() {
  static platform::SerialQueue queue("com.orvane.quava.cleanup");
  return queue;
}

}  // namespace

// The default for handlers that take no samples: it refuses, and the sample and its data are
// released on return.
int32_t ContextHandler::processSample(uint32_t, std::unique_ptr<_DADAZ_MEDIA_SAMPLE>, std::vector<uint8_t>) {
  return int32_t(DADAZ_E_NOTIMPL);
}
int32_t ContextHandler::processSampleReference(uint32_t, uint32_t) { return int32_t(DADAZ_E_NOTIMPL); }

// Audio and video each ask their own stream class about the minor type; any other major type is
// unsupported.
bool ContextHandlerFactory::isQuavaModeFormatSupported(const _DADAZ_MEDIA_PROPERTY_TYPE& type) {
  if (type.MajorMediaType == kDadazMajorAudio) return OrvAudioStream::isFormatIosSupported(type.MinorMediaType);
  if (type.MajorMediaType == kDadazMajorVideo) return OrvVideoStream::isFormatIosSupported(type.MinorMediaType);
  return false;
}
// Asks OrvAudioStrm and OrvVideoStrm, a different pair of classes from the OrvAudioStream and
// OrvVideoStream used in the check above, despite the similar names.
bool ContextHandlerFactory::isCaptureModeFormatSupported(const _DADAZ_MEDIA_PROPERTY_TYPE& type) {
  if (type.MajorMediaType == kDadazMajorAudio) return OrvAudioStrm::isFormatIosSupported(type.MinorMediaType);
  if (type.MajorMediaType == kDadazMajorVideo) return OrvVideoStrm::isFormatIosSupported(type.MinorMediaType);
  return false;
}
std::shared_ptr<ContextHandler> ContextHandlerFactory::createCaptureHandler(
    const MmaStrmContext& context, const _DADAZ_MEDIA_PROPERTY_TYPE* type, const std::vector<uint8_t>* rawFormat,
    const _DADAZ_MEDIA_PROPERTY_ALLOCATOR* allocator) {
  return std::make_shared<OrvCaptureHandler>(context, type, rawFormat, allocator);
}
// An empty maker brings back the default, OrvAVWriter.
void ContextHandlerFactory::setQuavaHandlerMaker(QuavaMaker maker) {
  std::lock_guard<std::mutex> lock(gFactoryLock);
  gQuavaMaker = std::move(maker);
}
std::shared_ptr<ContextHandler> ContextHandlerFactory::createCSFHandler(const MmaStrmContext& context,
                                                                       const std::string& urlString,
                                                                       std::shared_ptr<CSFMediaInfo> mediaInfo) {
  return CSFMediaHandler::initWithContext(&context, urlString, std::move(mediaInfo));
}
std::shared_ptr<ContextHandler> ContextHandlerFactory::createQuavaHandler(
    const MmaStrmContext& context, const _DADAZ_MEDIA_PROPERTY_TYPE* type, const std::vector<uint8_t>* rawFormat,
    const _DADAZ_MEDIA_PROPERTY_ALLOCATOR* allocator, uint32_t preroll) {
  QuavaMaker maker;
  {
    std::lock_guard<std::mutex> lock(gFactoryLock);
    // Copied under the lock and called after it is released, so a slow maker blocks nobody and may
    // itself call setQuavaHandlerMaker.
    maker = gQuavaMaker;
  }
  if (maker) return maker(context, type, rawFormat, allocator, preroll);
  return OrvAVWriter::create(context, type, rawFormat, allocator, preroll);
}

uint64_t OrvDiskMgr::freeDiskSpace() {
  {
    std::lock_guard<std::mutex> lock(gProbeLock);
    // The probe runs with gProbeLock held, so it must not call freeDiskSpace or setProbe: the
    // mutex is not recursive.
    if (gProbe) return gProbe();
  }
  struct statvfs st {};
  // Measures the file system that holds the temporary folder. A failure reports 0 bytes, which
  // callers cannot tell from a full disk.
  if (::statvfs(platform::HostPaths::temporary().c_str(), &st) != 0) {
    QuavaTraceVerbose("Error Obtaining System Info: Domain = statvfs, Code = %d", errno);
    return 0;
  }
  // Widened to 64 bits before multiplying, so large disks do not overflow. f_bavail counts the
  // blocks open to ordinary processes: 262144 blocks of 4096 bytes give 1073741824 bytes, logged
  // as 1024 MB.
  uint64_t total = uint64_t(st.f_blocks) * st.f_frsize, free = uint64_t(st.f_bavail) * st.f_frsize;
  QuavaTraceVerbose("Total Capacity %llu MB, with %llu MB free available.", static_cast<unsigned long long>(total >> 20),
                    static_cast<unsigned long long>(free >> 20));
  return free;
}
void OrvDiskMgr::setProbe(std::function<uint64_t()> probe) {
  std::lock_guard<std::mutex> lock(gProbeLock);
  gProbe = std::move(probe);
}

void COrvClientDynamicQueue::append(std::vector<uint8_t> packet) {
  {
    std::lock_guard<std::mutex> lock(lock_);
    items_.push_back(std::move(packet));
  }
  Thrd_requestPoll();  // queued on a media thread: the poll sends it at once
}
// Handles at most one packet per call. The packet is removed only after send accepts it, so a
// refused one stays in front and is offered again next time, with the order unchanged.
COrvClientDynamicQueue::SendResult COrvClientDynamicQueue::sendFront(
    const std::function<bool(const std::vector<uint8_t>&)>& send) {
  const std::vector<uint8_t>* front = nullptr;
  {
    std::lock_guard<std::mutex> lock(lock_);
    if (items_.empty()) return SendResult::kEmpty;
    front = &items_.front();
  }
  // Sent outside the lock so a write that leads back to an append cannot
  // deadlock: appends leave a deque's elements in place, and only the
  // polling thread removes them.
  if (!send(*front)) return SendResult::kRefused;
  std::lock_guard<std::mutex> lock(lock_);
  items_.pop_front();
  return SendResult::kSent;
}
size_t COrvClientDynamicQueue::size() const {
  std::lock_guard<std::mutex> lock(lock_);
  return items_.size();
}
// This removes elements as well, so it must not run while sendFront is sending: that call holds a
// pointer to the front packet outside the lock.
void COrvClientDynamicQueue::clear() {
  std::lock_guard<std::mutex> lock(lock_);
  items_.clear();
}

void Quava_setScreenCallouts(const QuavaScreenCallouts* callouts) { gScreen = callouts; }
const QuavaScreenCallouts* Quava_screenCallouts() { return gScreen; }

QuavaSessionManager::QuavaSessionManager() {
  // Opening the log reads a configuration file, so it is queued and the constructor does not wait
  // for it.
  background().async([] { QUAVALogOpen(); });
}
QuavaSessionManager::~QuavaSessionManager() { destroy(); }

QuavaSessionManager* QuavaSessionManager::sharedInstance() { return gManager; }

// Marks the manager dead before the contexts go, so a CSF probe that finishes later adds nothing.
// Taking the liveness lock also waits for a probe result that is being applied right now. A second
// call, as from the destructor, finds no contexts left.
void QuavaSessionManager::destroy() {
  {
    std::lock_guard<std::mutex> lock(liveness_->lock);
    liveness_->alive = false;
  }
  destroyAllContexts();
  queue_.clear();
}

// Asks each handler to clean up but leaves the contexts in the tables. The handlers are collected
// first and called without the lock; the shared pointers keep them alive even if a context is
// destroyed meanwhile.
void QuavaSessionManager::cleanup() {
  std::vector<std::shared_ptr<ContextHandler>> handlers;
  {
    std::lock_guard<std::recursive_mutex> lock(tables_);
    for (auto& [major, entry] : contexts_)
      if (entry.contextHandler) handlers.push_back(entry.contextHandler);
  }
  for (auto& h : handlers) h->cleanup();
}

// Registers a stream record under its major and minor id, without a handler; one of the
// create-stream calls adds that later. An existing id pair is refused with DADAZ_E_UNEXPECTED, and
// a running stream under any major id with DADAZ_E_ABORT.
uint32_t QuavaSessionManager::createContext(uint32_t major, uint32_t minor, MmaStrmContext** out) {
  static const char* fn = "-[QuavaSessionManager createContextWithMajorID:minorID:ppStrmContext:]";
  std::vector<std::pair<std::shared_ptr<ContextHandler>, uint32_t>> running;
  {
    std::lock_guard<std::recursive_mutex> lock(tables_);
    auto it = contexts_.find(major);
    if (it != contexts_.end() && it->second.minorContextIDs.count(minor)) {
      QuavaLog("%s Stream already exists!", fn);
      return DADAZ_E_UNEXPECTED;
    }
    // Collects the streams of all major ids, not only the requested one. Entries without a handler
    // are passed over, as there is nothing to ask.
    for (auto& [m, entry] : contexts_)
      if (entry.contextHandler)
        for (auto& [mi, rec] : entry.minorContextIDs) running.emplace_back(entry.contextHandler, mi);
  }
  // Handlers are asked after tables_ is released, so their code does not run under the manager's
  // lock.
  for (auto& [h, mi] : running)
    if (h->isStreamRunning(mi)) return DADAZ_E_ABORT;
  auto record = std::make_unique<MmaStrmContext>();
  record->MajorContextId = major;
  record->MinorContextId = minor;
  record->StreamType = 0;
  // The value 2 keeps a new record out of findPendingContext, which looks for 0.
  record->StreamState = 2;
  // Taken before the record is moved into the map. The caller only borrows this pointer: the
  // manager owns the record, and destroyContext frees it.
  MmaStrmContext* raw = record.get();
  std::lock_guard<std::recursive_mutex> lock(tables_);
  // Creates the entry for the first minor id of a major; a further minor id joins the existing
  // entry and shares its handler.
  ContextEntry& entry = contexts_[major];
  entry.majorContextID = major;
  entry.minorContextIDs[minor] = std::move(record);
  if (out) *out = raw;
  return 0;
}

// Gives null when either id is unknown. The lock ends with the call, so the pointer is good only
// until that context is destroyed.
MmaStrmContext* QuavaSessionManager::findContext(uint32_t major, uint32_t minor) {
  std::lock_guard<std::recursive_mutex> lock(tables_);
  auto it = contexts_.find(major);
  if (it == contexts_.end()) return nullptr;
  auto r = it->second.minorContextIDs.find(minor);
  return r == it->second.minorContextIDs.end() ? nullptr : r->second.get();
}

// Returns the first record in table order whose state is 0, or null. As with findContext, the
// record stays the manager's.
MmaStrmContext* QuavaSessionManager::findPendingContext() {
  std::lock_guard<std::recursive_mutex> lock(tables_);
  for (auto& [major, entry] : contexts_)
    for (auto& [minor, record] : entry.minorContextIDs)
      if (record && record->StreamState == 0) return record.get();
  return nullptr;
}

// The quiet lookup: an unknown major id and an entry without a handler both give null, and nothing
// is logged, unlike handlerFor.
std::shared_ptr<ContextHandler> QuavaSessionManager::handlerOf(uint32_t major) {
  std::lock_guard<std::recursive_mutex> lock(tables_);
  auto it = contexts_.find(major);
  return it == contexts_.end() ? nullptr : it->second.contextHandler;
}

// Counts minor ids, not major ones: two majors with 2 and 1 streams give 3.
size_t QuavaSessionManager::contextCount() {
  std::lock_guard<std::recursive_mutex> lock(tables_);
  size_t n = 0;
  for (auto& [m, e] : contexts_) n += e.minorContextIDs.size();
  return n;
}

// Works in two steps: the handler first ends its stream without the lock, then the record is
// removed under it. The handler itself goes with the last minor id of its major.
uint32_t QuavaSessionManager::destroyContext(uint32_t major, uint32_t minor) {
  static const char* fn = "-[QuavaSessionManager destroyContextWithMajorID:minorID:]";
  std::shared_ptr<ContextHandler> handler;
  {
    std::lock_guard<std::recursive_mutex> lock(tables_);
    auto it = contexts_.find(major);
    if (it == contexts_.end()) {
      QuavaLog("%s, context not found (majorContextID = %u)", fn, unsigned(major));
      return DADAZ_E_UNEXPECTED;
    }
    handler = it->second.contextHandler;
  }
  // Called without tables_, so a handler that waits for other threads here does not block them
  // from using the manager.
  if (handler) handler->destroyStream(minor);
  // Declared before the lock, so it is destroyed after the lock is released. The handler's
  // destructor therefore does not run while tables_ is held.
  std::shared_ptr<ContextHandler> released;
  std::lock_guard<std::recursive_mutex> lock(tables_);
  // Looked up again because the table may have changed while the handler was working; the earlier
  // iterator must not be reused.
  auto it = contexts_.find(major);
  if (it == contexts_.end() || !it->second.minorContextIDs.count(minor)) {
    QuavaLog("%s, context not found (majorID = %u, minorID = %u)", fn, unsigned(major), unsigned(minor));
    return DADAZ_E_UNEXPECTED;
  }
  it->second.minorContextIDs.erase(minor);
  if (auto overlay = QuavaDiagnostics_overlay()) overlay->removeStream({major, minor});
  // The major entry lives only as long as it has streams. A later createContext with the same id
  // starts again without a handler.
  if (it->second.minorContextIDs.empty()) {
    released = std::move(it->second.contextHandler);
    contexts_.erase(it);
  }
  return 0;
}

void QuavaSessionManager::destroyAllContexts() {
  std::vector<std::pair<uint32_t, uint32_t>> all;
  {
    // The id pairs are copied first, because destroyContext erases from the maps being walked
    // here.
    std::lock_guard<std::recursive_mutex> lock(tables_);
    for (auto& [major, entry] : contexts_)
      for (auto& [minor, rec] : entry.minorContextIDs) all.emplace_back(major, minor);
  }
  // A context that has gone in the meantime only yields a log line and an error code, which is
  // ignored here.
  for (auto& [major, minor] : all) destroyContext(major, minor);
}

// Finds the handler for a forwarded call, with fn as the log prefix. Both failures return null,
// but the log tells an unknown major id from an entry that has no handler yet. The returned shared
// pointer keeps the handler alive through the call even if its context is destroyed meanwhile.
std::shared_ptr<ContextHandler> QuavaSessionManager::handlerFor(uint32_t major, const char* fn) {
  std::shared_ptr<ContextHandler> handler;
  {
    std::lock_guard<std::recursive_mutex> lock(tables_);
    auto it = contexts_.find(major);
    if (it == contexts_.end()) {
      QuavaLog("%s, context not found (majorContextID = %u)", fn, unsigned(major));
      return nullptr;
    }
    handler = it->second.contextHandler;
  }
  if (!handler) QuavaLog("%s, context handler is nil (majorContextID = %u)", fn, unsigned(major));
  return handler;
}

int32_t QuavaSessionManager::processStreamControlRequest(uint32_t major, uint32_t minor, uint32_t command,
                                                         const MmaControlData* data) {
  static const char* fn = "-[QuavaSessionManager processStreamControlRequestWithMajorID:minorID:cmd:data:]";
  std::shared_ptr<ContextHandler> handler = handlerFor(major, fn);
  if (!handler) return int32_t(DADAZ_E_UNEXPECTED);
  // Forwarded outside tables_, as in the two sample calls below. The minor id is not checked here,
  // so the handler must deal with one it does not know.
  return handler->controlStream(minor, command, data);
}

int32_t QuavaSessionManager::processSample(uint32_t major, uint32_t minor, std::unique_ptr<_DADAZ_MEDIA_SAMPLE> info,
                                           std::vector<uint8_t> data) {
  static const char* fn = "-[QuavaSessionManager processSampleWithMajorID:minorID:sampleInfo:sampleData:]";
  std::shared_ptr<ContextHandler> handler = handlerFor(major, fn);
  if (!handler) return int32_t(DADAZ_E_UNEXPECTED);
  // Ownership of the sample and its data passes to the handler. Without a handler, both are
  // released when the early return above is taken.
  return handler->processSample(minor, std::move(info), std::move(data));
}

int32_t QuavaSessionManager::processSampleReference(uint32_t major, uint32_t minor, uint32_t referenceId) {
  static const char* fn = "-[QuavaSessionManager processSampleReferenceWithMajorID:minorID:sampleRef:]";
  std::shared_ptr<ContextHandler> handler = handlerFor(major, fn);
  if (!handler) return int32_t(DADAZ_E_UNEXPECTED);
  return handler->processSampleReference(minor, referenceId);
}

// Builds a 16-byte packet and queues it. The ids are not looked up, so a status can also be sent
// for a context that is no longer in the tables.
void QuavaSessionManager::sendContextStatus(uint32_t major, uint32_t minor, uint32_t status) {
  QuavaTraceCatDetail(kQuavaCatProtocol,
                      "(C2H) MMVD_CMD_CONTEXT_STATUS, MajorContextHandle: %u, MinorContextHandle: %u, Status = %s",
                      unsigned(major), unsigned(minor), QuavaStatusName(int32_t(status)));
  std::vector<uint8_t> packet(16, 0);
  nuxi_out_packet_header(16, MMVD_CMD_CONTEXT_STATUS, 0, packet.data());
  // Little-endian fields follow the header: major id at 4, minor id at 8, status at 12.
  // DADAZ_S_END_OF_STREAM, 0x00040002, is stored as the bytes 02 00 04 00.
  base::storeLe32(packet.data() + 4, major);
  base::storeLe32(packet.data() + 8, minor);
  base::storeLe32(packet.data() + 12, status);
  queueOutboundItem(std::move(packet));
}

// Reports the end of the stream once for each minor id of the major. An unknown major id is logged
// and still returns 0.
int32_t QuavaSessionManager::sendEOS(uint32_t major) {
  std::vector<uint32_t> minors;
  {
    std::lock_guard<std::recursive_mutex> lock(tables_);
    auto it = contexts_.find(major);
    if (it == contexts_.end()) {
      QuavaLog("%s, context not found (majorContextID = %u)", "-[QuavaSessionManager sendEOS:]", unsigned(major));
      return 0;
    }
    // Only ids are kept, so the packets can be queued after the lock is released without touching
    // the records.
    for (auto& [minor, rec] : it->second.minorContextIDs) minors.push_back(minor);
  }
  for (uint32_t minor : minors) sendContextStatus(major, minor, DADAZ_S_END_OF_STREAM);
  return 0;
}

// Gives createStream two ways to go: add to the handler this major id already has, or make a new
// one. The preroll count reaches only a newly made handler.
void QuavaSessionManager::createQuavaStream(const MmaStrmContext& context, const _DADAZ_MEDIA_PROPERTY_TYPE* type,
                                            const std::vector<uint8_t>* rawFormat,
                                            const _DADAZ_MEDIA_PROPERTY_ALLOCATOR* allocator, uint32_t preroll) {
  static const char* fn = "-[QuavaSessionManager createQuavaStreamWithContext:mediaType:rawFormatInfo:bufferRequirements:prerollSampleCount:]";
  createStream(
      context, fn, [&](ContextHandler& h) { h.addStream(context, type, rawFormat, allocator); },
      [&] {
        auto handler = ContextHandlerFactory::createQuavaHandler(context, type, rawFormat, allocator, preroll);
        if (!handler) QuavaLog("%s: no handler for majorID: %u", fn, unsigned(context.MajorContextId));
        return handler;
      });
  // Needs both an overlay and a media type. Audio is registered as 1, any other major type as 0.
  if (auto overlay = QuavaDiagnostics_overlay(); overlay && type)
    overlay->addStream({context.MajorContextId, context.MinorContextId},
                       type->MajorMediaType == kDadazMajorAudio ? 1u : 0u);
}

// The shared path of Quava and capture streams. The context must have been created before; the
// first stream of a major id makes the handler, and later ones are added to it. Nothing is
// returned, so failures show only in the log.
void QuavaSessionManager::createStream(const MmaStrmContext& context, const char* fn,
                                       const std::function<void(ContextHandler&)>& addTo,
                                       const std::function<std::shared_ptr<ContextHandler>()>& make) {
  std::shared_ptr<ContextHandler> handler;
  {
    std::lock_guard<std::recursive_mutex> lock(tables_);
    auto it = contexts_.find(context.MajorContextId);
    if (it == contexts_.end()) {
      QuavaLog("%s: failed to create stream for majorID: %u, minorID: %u; context entry does not exists", fn,
               unsigned(context.MajorContextId), unsigned(context.MinorContextId));
      return;
    }
    handler = it->second.contextHandler;
  }
  if (handler) {
    // The local shared pointer keeps the handler alive here, since the lock is already released.
    addTo(*handler);
    return;
  }
  // Made outside the lock: a new capture stream may prompt the user.
  handler = make();
  if (!handler) return;
  std::lock_guard<std::recursive_mutex> lock(tables_);
  auto it = contexts_.find(context.MajorContextId);
  // Checked again because the lock was open during make: the context may be gone, or another
  // thread may have stored a handler. In either case the new handler is dropped, and that happens
  // after the lock is released.
  if (it != contexts_.end() && !it->second.contextHandler) it->second.contextHandler = std::move(handler);
}

void QuavaSessionManager::setMoviePosition(int32_t left, int32_t top, int32_t right, int32_t bottom) {
  // The atomic is read once into a local, so the check and the call use the same table even if it
  // is replaced in between.
  if (const QuavaScreenCallouts* s = gScreen; s && s->setMovieViewPos) s->setMovieViewPos(left, top, right, bottom);
}

// Reads a little-endian count and then 16 bytes per rectangle. Null data or fewer than 4 bytes
// give an empty list.
std::vector<QuavaMovieRect> QuavaSessionManager::getMovieClippingRectangles(const uint8_t* data, size_t size) {
  std::vector<QuavaMovieRect> rects;
  if (!data || size < 4) return rects;
  uint32_t n = base::loadLe32(data);
  // Only the rectangles that lie inside the data.
  size_t fit = (size - 4) / 16;
  // Limits the count to what the data can hold: 40 bytes that announce 5 rectangles hold (40 - 4)
  // / 16 = 2, so two are read and the trailing 4 bytes are ignored.
  if (n > fit) n = uint32_t(fit);
  for (uint32_t i = 0; i < n; ++i) {
    const uint8_t* r = data + 4 + 16 * size_t(i);
    // The four values are taken over in order without any conversion; the third and fourth are
    // width and height, not right and bottom.
    QuavaMovieRect m{int32_t(base::loadLe32(r)), int32_t(base::loadLe32(r + 4)), int32_t(base::loadLe32(r + 8)),
                     int32_t(base::loadLe32(r + 12))};
    QuavaTraceCatDetail(kQuavaCatMediaPlayer, "%s: i=%d. rect: left=%d, top=%d, width=%d, height=%d",
                        "-[QuavaSessionManager getMovieClippingRectangles:]", int(i), int(m.x), int(m.y),
                        int(m.width), int(m.height));
    rects.push_back(m);
  }
  return rects;
}

COrvSessionManager* COrvSessionManager_COrvSessionManager() {
  auto* holder = new (std::nothrow) COrvSessionManager;
  if (!holder) {
    QuavaLog("%s: Leaving - Unable allocate %d bytes for session manager.", "COrvSessionManager_COrvSessionManager",
             int(sizeof(COrvSessionManager)));
    return nullptr;
  }
  holder->manager = new QuavaSessionManager;
  // The newest manager becomes the one that sharedInstance returns, and so the one used by the
  // functions below that take no holder.
  gManager = holder->manager;
  return holder;
}

// Withdraws the manager from sharedInstance before deleting it, so later callers get null instead
// of an object being torn down.
void COrvSessionManager_Destructor(COrvSessionManager* holder) {
  if (!holder) {
    QuavaLog("%s: pCSM is NULL", "COrvSessionManager_Destructor");
    return;
  }
  QuavaSessionManager* m = holder->manager;
  holder->manager = nullptr;
  QuavaSessionManager* expected = m;
  // Cleared only if it still points to this manager, so destroying an older holder leaves a newer
  // manager in place. A separate variable is passed because a failed exchange overwrites it, and m
  // is still needed for the delete.
  gManager.compare_exchange_strong(expected, nullptr);
  delete m;
  delete holder;
}

uint32_t COrvSessionManager_CreateContext(COrvSessionManager* holder, uint32_t major, uint32_t minor,
                                          MmaStrmContext** out) {
  if (!holder || !holder->manager) return DADAZ_E_UNEXPECTED;
  return holder->manager->createContext(major, minor, out);
}
uint32_t COrvSessionManager_DestroyContext(COrvSessionManager* holder, uint32_t major, uint32_t minor) {
  if (!holder || !holder->manager) return DADAZ_E_UNEXPECTED;
  // A zero in either id means every context: (5, 0) does not stop at major 5 but destroys all of
  // them. That path returns 0 in any case.
  if (major && minor) return holder->manager->destroyContext(major, minor);
  holder->manager->destroyAllContexts();
  return 0;
}
MmaStrmContext* COrvSessionManager_FindContext(COrvSessionManager* holder, uint32_t major, uint32_t minor) {
  return holder && holder->manager ? holder->manager->findContext(major, minor) : nullptr;
}
MmaStrmContext* COrvSessionManager_FindPendingContext(COrvSessionManager* holder) {
  return holder && holder->manager ? holder->manager->findPendingContext() : nullptr;
}
bool COrvSessionManager_IsFrontCameraAvailable() {
  return platform::CameraCaptureSession::deviceAvailable(platform::CameraCaptureSession::Position::Front);
}
void COrvSessionManager_StartHttpServer() { QuavaUtils::startHttpQuavaServer(); }
// The queue is part of the manager, so the pointer is valid only until the holder is destroyed.
COrvClientDynamicQueue* COrvSessionManager_GetOutboundQueue(COrvSessionManager* holder) {
  return holder && holder->manager ? &holder->manager->getOutboundQueue() : nullptr;
}
void COrvSessionManager_QueueOutboundItem(COrvSessionManager* holder, std::vector<uint8_t> packet) {
  // Without a manager the packet is dropped and the caller is not told.
  if (holder && holder->manager) holder->manager->queueOutboundItem(std::move(packet));
}
void COrvSessionManager_SetMoviePosition(int32_t left, int32_t top, int32_t right, int32_t bottom) {
  // This and the other functions without a holder work on the shared manager. When there is none,
  // those without a result do nothing, and those forwarding to a handler return
  // DADAZ_E_UNEXPECTED.
  if (QuavaSessionManager* m = QuavaSessionManager::sharedInstance()) m->setMoviePosition(left, top, right, bottom);
}
bool COrvSessionManager_IsQuavaModeFormatSupported(const _DADAZ_MEDIA_PROPERTY_TYPE& type) {
  return ContextHandlerFactory::isQuavaModeFormatSupported(type);
}
bool COrvSessionManager_IsCaptureModeFormatSupported(const _DADAZ_MEDIA_PROPERTY_TYPE& type) {
  return ContextHandlerFactory::isCaptureModeFormatSupported(type);
}
bool COrvSessionManager_HasDiskSpace() {
  uint64_t free = OrvDiskMgr::freeDiskSpace();
  // Exactly the minimum is enough. A failed query counts as 0 bytes free.
  if (free >= kQuavaMinSpace) return true;
  QuavaLog("%s: not enough free space. Fall back to server render. freeSpace=%llu. MIN_SPACE_QUAVA=%d",
           "COrvSessionManager_HasDiskSpace", static_cast<unsigned long long>(free), int(kQuavaMinSpace));
  return false;
}
void COrvSessionManager_AsyncCreateCSFStream(const MmaStrmContext& context, const std::string& url) {
  if (QuavaSessionManager* m = QuavaSessionManager::sharedInstance()) m->asyncCreateCSFStream(context, url);
}
void COrvSessionManager_CreateQuavaStream(const MmaStrmContext& context, const _DADAZ_MEDIA_PROPERTY_TYPE* type,
                                          const std::vector<uint8_t>* rawFormat,
                                          const _DADAZ_MEDIA_PROPERTY_ALLOCATOR* allocator, uint32_t preroll) {
  if (QuavaSessionManager* m = QuavaSessionManager::sharedInstance())
    m->createQuavaStream(context, type, rawFormat, allocator, preroll);
}
int32_t COrvSessionManager_processStreamControlRequest(uint32_t major, uint32_t minor, uint32_t command,
                                                       const MmaControlData* data) {
  QuavaSessionManager* m = QuavaSessionManager::sharedInstance();
  return m ? m->processStreamControlRequest(major, minor, command, data) : int32_t(DADAZ_E_UNEXPECTED);
}
int32_t COrvSessionManager_processSample(uint32_t major, uint32_t minor, std::unique_ptr<_DADAZ_MEDIA_SAMPLE> info,
                                         std::vector<uint8_t> data) {
  QuavaSessionManager* m = QuavaSessionManager::sharedInstance();
  return m ? m->processSample(major, minor, std::move(info), std::move(data)) : int32_t(DADAZ_E_UNEXPECTED);
}
int32_t COrvSessionManager_processSampleReference(uint32_t major, uint32_t minor, uint32_t referenceId) {
  QuavaSessionManager* m = QuavaSessionManager::sharedInstance();
  return m ? m->processSampleReference(major, minor, referenceId) : int32_t(DADAZ_E_UNEXPECTED);
}
void COrvSessionManager_SendContextStatus(uint32_t major, uint32_t minor, uint32_t status) {
  if (QuavaSessionManager* m = QuavaSessionManager::sharedInstance()) m->sendContextStatus(major, minor, status);
}

// Lists the leftovers on the calling thread and deletes them on the background queue.
void COrvSessionManager_CleanupAllMovieFiles() {
  // The list is taken now: directories a writer makes after this open are
  // not the sweep's.
  std::vector<std::filesystem::path> old;
  std::error_code ec;
  std::filesystem::path root = platform::HostPaths::temporary();
  // The error-code forms do not throw for a missing or unreadable folder; the loop just ends, and
  // what was found so far is still removed.
  for (auto it = std::filesystem::directory_iterator(root, ec); !ec && it != std::filesystem::directory_iterator();
       it.increment(ec)) {
    std::string name = it->path().filename().string();
    // The prefix is compared without regard to case, for files and folders alike: "QUAVA_12"
    // matches, "quava.log" does not.
    if (name.size() >= 6 && strncasecmp(name.c_str(), "quava_", 6) == 0) old.push_back(it->path());
  }
  if (old.empty()) return;
  background().async([old = std::move(old)] {
    for (const auto& p : old) {
      // A fresh code for each path: one that cannot be removed is logged, and the sweep goes on
      // with the next.
      std::error_code e;
      std::filesystem::remove_all(p, e);
      if (e) QuavaLog("could not remove %s: %s", p.c_str(), e.message().c_str());
    }
  });
}

// Shares the queue with the sweep, so a removal waits for the jobs queued before it and
// WaitForCleanup covers it too.
void COrvSessionManager_CleanupInBackground(std::function<void()> removal) { background().async(std::move(removal)); }

void COrvSessionManager_WaitForCleanup() {
  // The empty job gets its turn only after the jobs queued earlier, so returning from it means
  // they are done.
  background().sync([] {});
}

namespace {
// The exit waits for the probing threads (bounded: a probe is cancelled but
// may still be connecting), before the libraries they use are cleaned up.
void waitForCSFStreamsAtExit() {
  // Cancelled before the wait, so that most of the three seconds below need not be used.
  CSFMediaInfo::cancelProbes();
  fetches().waitFor(std::chrono::seconds(3));
}
}  // namespace

// Probes the URL on its own thread and returns at once. The result is applied by
// createCSFStreamWithInfo, which also sends the response to the channel.
void QuavaSessionManager::asyncCreateCSFStream(const MmaStrmContext& context, const std::string& url) {
  // Registered after the probes' own wait: runs before it.
  static const bool registered = [] {
    CSFMediaInfo::prepareProbes();
    std::atexit(waitForCSFStreamsAtExit);
    return true;
  }();
  (void)registered;
  // The thread needs its own copy, since the caller's context may be gone by the time the probe
  // ends. The elements are not carried along; the response builds its own.
  MmaStrmContext copy = context;
  copy.Elements.clear();
  // The liveness record is captured as a shared pointer of its own, because it has to outlast the
  // manager. The captured this may be used only after alive has been checked under its lock.
  fetches().start([this, copy, url = url, alive = liveness_]() mutable {
    platform::setCurrentThreadName("csf stream");
    {
      // The probe runs without the manager; the answer only while it lives.
      auto info = CSFMediaInfo::initWithURL(url, int32_t(copy.MajorContextId));
      // Held until the stream has been created, so destroy, which takes the same lock first,
      // cannot tear the manager down in the middle. The probe itself runs before it, so destroy
      // does not wait for the network.
      std::lock_guard<std::mutex> lock(alive->lock);
      if (alive->alive) createCSFStreamWithInfo(copy, url, info);
    }
  });
}

// The threads are shared by the whole process, so this waits for every running fetch, not only for
// those this manager started.
void QuavaSessionManager::waitForCSFStreams() { fetches().joinAll(); }

// The blocking form: the probe runs on the calling thread.
void QuavaSessionManager::createCSFStream(MmaStrmContext context, std::string url) {
  createCSFStreamWithInfo(context, url, CSFMediaInfo::initWithURL(url, int32_t(context.MajorContextId)));
}

void QuavaSessionManager::createCSFStreamWithInfo(MmaStrmContext context, const std::string& url,
                                                  const std::shared_ptr<CSFMediaInfo>& info) {
  static const char* fn = "-[QuavaSessionManager createCSFStreamHandler:mediaInfo:]";
  // Held to the end so the record cannot vanish between the checks. findContext locks tables_
  // again, which works because the mutex is recursive.
  std::lock_guard<std::recursive_mutex> lock(tables_);
  // The context may have gone while the probe ran; its record says where
  // the answer goes.
  MmaStrmContext* record = findContext(context.MajorContextId, context.MinorContextId);
  if (!record) {
    QuavaLog("%s: failed to create CSF stream for majorID: %u, minorID: %u; context entry does not exists", fn,
             unsigned(context.MajorContextId), unsigned(context.MinorContextId));
    return;
  }
  context.pVDInstance = record->pVDInstance;
  // A failed probe is answered with DADAZ_E_ABORT, so the other side is not left waiting. The
  // context stays registered, without a handler.
  if (!info || !info->isSupported()) {
    QuavaLog("failed to get CSF media info or the media is unsupported");
    MMVD_Cmd_CreateContextResponse(&context, DADAZ_E_ABORT);
    return;
  }
  // Audio without video is announced with a frame size of 0 by 0.
  bool audioOnly = info->isAudioOnly();
  uint32_t width = audioOnly ? 0 : uint32_t(info->videoFrameSize().width);
  uint32_t height = audioOnly ? 0 : uint32_t(info->videoFrameSize().height);
  uint64_t duration = uint64_t(info->durationInSecs());
  context.dwQueueSize = 0;
  MMVD_Cmd_CreateContextResponseEx(&context, DADAZ_S_OK, CSFResponseElements(width, height, duration, audioOnly));
  // Not compared with end(): the record was found above under this same lock, so the entry must
  // exist.
  auto it = contexts_.find(context.MajorContextId);
  // Unlike createStream, this does not add a stream to an existing handler; the one in place stays
  // as it is.
  if (it->second.contextHandler) {
    QuavaLog("%s: failed to create CSF stream for majorID: %u, minorID: %u; context handler already exists", fn,
             unsigned(context.MajorContextId), unsigned(context.MinorContextId));
    return;
  }
  // The handler gets the address the probe settled on, which may differ from the url passed in.
  it->second.contextHandler = ContextHandlerFactory::createCSFHandler(context, info->contentUrl(), info);
  (void)url;
}

void QuavaSessionManager::createCaptureStream(const MmaStrmContext& context, const _DADAZ_MEDIA_PROPERTY_TYPE* type,
                                              const std::vector<uint8_t>* rawFormat,
                                              const _DADAZ_MEDIA_PROPERTY_ALLOCATOR* allocator) {
  static const char* fn = "-[QuavaSessionManager createCaptureStreamWithContext:mediaType:rawFormatInfo:bufferRequirements:]";
  createStream(
      context, fn, [&](ContextHandler& h) { h.addStream(context, nullptr, nullptr, nullptr); },
      [&] { return ContextHandlerFactory::createCaptureHandler(context, type, rawFormat, allocator); });
}

// Passes the status for one capture stream to the handler of its major id. An unknown context and
// a context without a handler are only logged, so the caller does not learn that nothing was sent.
void QuavaSessionManager::sendCaptureResponse(const MmaStrmContext& context, uint32_t status) {
  static const char* fn = "-[QuavaSessionManager sendCaptureResponse:withStatus:]";
  std::shared_ptr<ContextHandler> handler;
  {
    std::lock_guard<std::recursive_mutex> lock(tables_);
    auto it = contexts_.find(context.MajorContextId);
    if (it == contexts_.end()) {
      QuavaLog("%s: failed to find context for majorID: %u, minorID: %u; context entry does not exists", fn,
               unsigned(context.MajorContextId), unsigned(context.MinorContextId));
      return;
    }
    handler = it->second.contextHandler;
  }
  if (!handler) {
    QuavaLog("%s: context handler not found", fn);
    return;
  }
  // Called after tables_ is released, with the shared pointer keeping the handler alive.
  handler->sendCaptureResponse(context.MinorContextId, status);
}

void COrvSessionManager_CreateCaptureStream(const MmaStrmContext& context, const _DADAZ_MEDIA_PROPERTY_TYPE* type,
                                            const std::vector<uint8_t>* rawFormat,
                                            const _DADAZ_MEDIA_PROPERTY_ALLOCATOR* allocator) {
  // Without a manager the request is dropped silently; no response is sent from here.
  if (QuavaSessionManager* m = QuavaSessionManager::sharedInstance())
    m->createCaptureStream(context, type, rawFormat, allocator);
}
void COrvSessionManager_SendCaptureResponse(const MmaStrmContext& context, uint32_t status) {
  if (QuavaSessionManager* m = QuavaSessionManager::sharedInstance()) m->sendCaptureResponse(context, status);
}
