#pragma once
// The media session manager: every stream context of the session keyed by
// (major, minor) handles, the handler that serves each major context, the
// outbound queue the driver's poll drains, context status and the movie
// window. The channel reaches it through the COrvSessionManager_* functions.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "channels/multimedia/mm_wire.h"

struct MmvdInstance;
class CSFMediaInfo;
namespace platform::ui {
class MoviePlayerController;
}

// One property or control element: its type and exactly its data bytes.
struct MmaElement {
  uint32_t type = 0;
  std::vector<uint8_t> data;
  uint32_t size() const { return uint32_t(data.size()); }
};

// `_MMA_STRM_CONTEXT`.
struct MmaStrmContext {
  uint32_t MajorContextId = 0;
  uint32_t MinorContextId = 0;
  void* pMediaQueue = nullptr;  // set by handlers that keep a media queue
  uint32_t StreamType = 0;      // 1: capture
  uint32_t StreamState = 0;     // 2 from creation on; 0: pending
  std::vector<MmaElement> Elements;
  uint8_t UseV3FlowControl = 0;
  MmvdInstance* pVDInstance = nullptr;
  uint32_t dwQueueSize = 0;
  int32_t RefIds[2] = {};  // [0] last end of stream, [1] last seek
  uint64_t SeekPos = 0;
  _DADAZ_RECT LastPosition;
};

// Handler commands (`controlStream`).
enum : uint32_t {
  CMD_EXIT = 0, CMD_RUN = 1, CMD_PAUSE = 2, CMD_STOP = 3, CMD_FLUSH = 4,
  CMD_SEEK = 12, CMD_EOS = 13, CMD_SET_WINDOW_CLIPPING = 14,
};
// A command's data as it came on the wire: END_OF_STREAM {i32 reference},
// SEEK {i32 reference, i64 time}, CLIPPING {u32 n, n rectangles}.
struct MmaControlData {
  const uint8_t* bytes = nullptr;
  size_t size = 0;
};

// ContextHandlerProtocol. The optional operations have defaults that do
// what a handler without them would: samples are dropped, nothing runs.
class ContextHandler {
 public:
  virtual ~ContextHandler() = default;
  virtual void addStream(const MmaStrmContext& context, const _DADAZ_MEDIA_PROPERTY_TYPE* type,
                         const std::vector<uint8_t>* rawFormat, const _DADAZ_MEDIA_PROPERTY_ALLOCATOR* allocator) = 0;
  virtual int32_t destroyStream(uint32_t minor) = 0;
  virtual int32_t controlStream(uint32_t minor, uint32_t command, const MmaControlData* data) = 0;
  virtual int32_t processSample(uint32_t minor, std::unique_ptr<_DADAZ_MEDIA_SAMPLE> info, std::vector<uint8_t> data);
  virtual int32_t processSampleReference(uint32_t minor, uint32_t referenceId);
  virtual void cleanup() {}
  virtual int32_t isStreamRunning(uint32_t) { return 0; }
  virtual void sendCaptureResponse(uint32_t /*minor*/, uint32_t /*status*/) {}
};

struct ContextHandlerFactory {
  static bool isQuavaModeFormatSupported(const _DADAZ_MEDIA_PROPERTY_TYPE& type);
  static bool isCaptureModeFormatSupported(const _DADAZ_MEDIA_PROPERTY_TYPE& type);
  static std::shared_ptr<ContextHandler> createCaptureHandler(const MmaStrmContext& context,
                                                              const _DADAZ_MEDIA_PROPERTY_TYPE* type,
                                                              const std::vector<uint8_t>* rawFormat,
                                                              const _DADAZ_MEDIA_PROPERTY_ALLOCATOR* allocator);
  using QuavaMaker = std::function<std::shared_ptr<ContextHandler>(
      const MmaStrmContext& context, const _DADAZ_MEDIA_PROPERTY_TYPE* type, const std::vector<uint8_t>* rawFormat,
      const _DADAZ_MEDIA_PROPERTY_ALLOCATOR* allocator, uint32_t prerollSampleCount)>;
  static std::shared_ptr<ContextHandler> createCSFHandler(const MmaStrmContext& context,
                                                          const std::string& urlString,
                                                          std::shared_ptr<CSFMediaInfo> mediaInfo);
  // Tests put a maker of their own here; null restores the stream writer.
  static void setQuavaHandlerMaker(QuavaMaker maker);
  static std::shared_ptr<ContextHandler> createQuavaHandler(const MmaStrmContext& context,
                                                            const _DADAZ_MEDIA_PROPERTY_TYPE* type,
                                                            const std::vector<uint8_t>* rawFormat,
                                                            const _DADAZ_MEDIA_PROPERTY_ALLOCATOR* allocator,
                                                            uint32_t prerollSampleCount);
};

// Free bytes of the temporary directory's file system (0 on error). Tests
// put a probe of their own in front.
struct OrvDiskMgr {
  static uint64_t freeDiskSpace();
  static void setProbe(std::function<uint64_t()> probe);
};
constexpr uint64_t kQuavaMinSpace = 314572800;  // 75 x 4 MiB

// `_COrvClientDynamicQueue`: complete client packets, appended from any
// thread, drained by the poll.
class COrvClientDynamicQueue {
 public:
  void append(std::vector<uint8_t> packet);
  enum class SendResult { kEmpty, kSent, kRefused };
  // Hands the front packet to `send` where it lies and pops it only when
  // send returns true; a refused packet stays at the front. The poll's
  // thread only.
  SendResult sendFront(const std::function<bool(const std::vector<uint8_t>&)>& send);
  size_t size() const;
  void clear();

 private:
  mutable std::mutex lock_;
  std::deque<std::vector<uint8_t>> items_;
};

// What the manager asks the session screen; the SDK installs it.
struct QuavaMovieRect {
  int32_t x = 0, y = 0, width = 0, height = 0;
};

// The session screen as the SDK hands it over, once for the process: the
// one seam for the movie view and player, which client-side fetch and the
// stream writer (as a QuavaMovieScreen, hls/) both use.
struct QuavaScreenCallouts {
  // Runs setMovieViewPos: with {left, top, right, bottom} on the main loop.
  void (*setMovieViewPos)(int32_t left, int32_t top, int32_t right, int32_t bottom);
  // The session screen's movie player (null without a screen) and its movie
  // view: main loop only.
  std::shared_ptr<platform::ui::MoviePlayerController> (*moviePlayer)() = nullptr;
  void (*showMovieView)() = nullptr;
  void (*hideMovieView)() = nullptr;
  void (*setMovieViewClipping)(const std::vector<QuavaMovieRect>& rects) = nullptr;
  // The settings' video bit rate (the stream writer's acknowledgements; 2
  // turns acknowledgement by playback position off).
  uint32_t (*videoBitRate)() = nullptr;
};
void Quava_setScreenCallouts(const QuavaScreenCallouts* callouts);
const QuavaScreenCallouts* Quava_screenCallouts();

class QuavaSessionManager {
 public:
  QuavaSessionManager();
  ~QuavaSessionManager();
  QuavaSessionManager(const QuavaSessionManager&) = delete;
  QuavaSessionManager& operator=(const QuavaSessionManager&) = delete;

  static QuavaSessionManager* sharedInstance();
  void destroy();
  void cleanup();

  uint32_t createContext(uint32_t major, uint32_t minor, MmaStrmContext** out);
  // Records are destroyed on the engine thread only; a pointer found there
  // stays valid until that thread destroys the context.
  MmaStrmContext* findContext(uint32_t major, uint32_t minor);
  // The first record still pending (StreamState 0), else null.
  MmaStrmContext* findPendingContext();
  std::shared_ptr<ContextHandler> handlerOf(uint32_t major);
  uint32_t destroyContext(uint32_t major, uint32_t minor);
  void destroyAllContexts();
  size_t contextCount();

  int32_t processStreamControlRequest(uint32_t major, uint32_t minor, uint32_t command, const MmaControlData* data);
  int32_t processSample(uint32_t major, uint32_t minor, std::unique_ptr<_DADAZ_MEDIA_SAMPLE> info,
                        std::vector<uint8_t> data);
  int32_t processSampleReference(uint32_t major, uint32_t minor, uint32_t referenceId);
  void sendContextStatus(uint32_t major, uint32_t minor, uint32_t status);
  int32_t sendEOS(uint32_t major);

  void createQuavaStream(const MmaStrmContext& context, const _DADAZ_MEDIA_PROPERTY_TYPE* type,
                         const std::vector<uint8_t>* rawFormat, const _DADAZ_MEDIA_PROPERTY_ALLOCATOR* allocator,
                         uint32_t prerollSampleCount);

  void createCaptureStream(const MmaStrmContext& context, const _DADAZ_MEDIA_PROPERTY_TYPE* type,
                           const std::vector<uint8_t>* rawFormat, const _DADAZ_MEDIA_PROPERTY_ALLOCATOR* allocator);
  void sendCaptureResponse(const MmaStrmContext& context, uint32_t status);
  // Client-side fetch: probes url on a thread of its own, answers the host
  // from there and makes the context's CSFMediaHandler.
  void asyncCreateCSFStream(const MmaStrmContext& context, const std::string& url);
  void createCSFStream(MmaStrmContext context, std::string url);
  void createCSFStreamWithInfo(MmaStrmContext context, const std::string& url,
                               const std::shared_ptr<CSFMediaInfo>& info);
  // Waits until every fetch thread of the process started so far has ended
  // (tests, shutdown), whether its manager lives or not.
  static void waitForCSFStreams();
  // The context whose movie is on screen (-1: none).
  int32_t curMovieContextId() const { return curMovieContextId_.load(); }
  void setCurMovieContextId(int32_t major) { curMovieContextId_ = major; }

  void setMoviePosition(int32_t left, int32_t top, int32_t right, int32_t bottom);
  // {u32 n, n x 4 i32} as the clipping element carries it, read within size.
  static std::vector<QuavaMovieRect> getMovieClippingRectangles(const uint8_t* data, size_t size);

  COrvClientDynamicQueue& getOutboundQueue() { return queue_; }
  void queueOutboundItem(std::vector<uint8_t> packet) { queue_.append(std::move(packet)); }

 private:
  struct ContextEntry {
    uint32_t majorContextID = 0;
    std::map<uint32_t, std::unique_ptr<MmaStrmContext>> minorContextIDs;
    std::shared_ptr<ContextHandler> contextHandler;
  };
  // The tables are shared with the fetch thread and the handlers' queues:
  // taken under the lock, handlers called outside it.
  // The handler of `major` for a call named `fn`; null (and logged) when the
  // context or its handler is missing.
  std::shared_ptr<ContextHandler> handlerFor(uint32_t major, const char* fn);
  // A new stream of the context: added to its handler, or the first one
  // makes the handler (outside the lock) unless another came meanwhile.
  void createStream(const MmaStrmContext& context, const char* fn, const std::function<void(ContextHandler&)>& addTo,
                    const std::function<std::shared_ptr<ContextHandler>()>& make);
  std::recursive_mutex tables_;
  std::map<uint32_t, ContextEntry> contexts_;
  COrvClientDynamicQueue queue_;
  std::atomic<int32_t> curMovieContextId_{-1};
  // Held by the fetch threads: once the manager is gone they answer nothing.
  struct Liveness {
    std::mutex lock;
    bool alive = true;
  };
  std::shared_ptr<Liveness> liveness_ = std::make_shared<Liveness>();
};

// The holder and the C functions of the channel.
struct COrvSessionManager {
  QuavaSessionManager* manager = nullptr;
};
COrvSessionManager* COrvSessionManager_COrvSessionManager();
void COrvSessionManager_Destructor(COrvSessionManager* holder);
uint32_t COrvSessionManager_CreateContext(COrvSessionManager* holder, uint32_t major, uint32_t minor,
                                          MmaStrmContext** out);
uint32_t COrvSessionManager_DestroyContext(COrvSessionManager* holder, uint32_t major, uint32_t minor);
MmaStrmContext* COrvSessionManager_FindContext(COrvSessionManager* holder, uint32_t major, uint32_t minor);
// Built as described; nothing calls these three.
MmaStrmContext* COrvSessionManager_FindPendingContext(COrvSessionManager* holder);
bool COrvSessionManager_IsFrontCameraAvailable();
void COrvSessionManager_StartHttpServer();
COrvClientDynamicQueue* COrvSessionManager_GetOutboundQueue(COrvSessionManager* holder);
void COrvSessionManager_QueueOutboundItem(COrvSessionManager* holder, std::vector<uint8_t> packet);
void COrvSessionManager_SetMoviePosition(int32_t left, int32_t top, int32_t right, int32_t bottom);
bool COrvSessionManager_IsQuavaModeFormatSupported(const _DADAZ_MEDIA_PROPERTY_TYPE& type);
bool COrvSessionManager_IsCaptureModeFormatSupported(const _DADAZ_MEDIA_PROPERTY_TYPE& type);
bool COrvSessionManager_HasDiskSpace();
void COrvSessionManager_CreateCaptureStream(const MmaStrmContext& context, const _DADAZ_MEDIA_PROPERTY_TYPE* type,
                                            const std::vector<uint8_t>* rawFormat,
                                            const _DADAZ_MEDIA_PROPERTY_ALLOCATOR* allocator);
void COrvSessionManager_SendCaptureResponse(const MmaStrmContext& context, uint32_t status);
void COrvSessionManager_AsyncCreateCSFStream(const MmaStrmContext& context, const std::string& url);
void COrvSessionManager_CreateQuavaStream(const MmaStrmContext& context, const _DADAZ_MEDIA_PROPERTY_TYPE* type,
                                          const std::vector<uint8_t>* rawFormat,
                                          const _DADAZ_MEDIA_PROPERTY_ALLOCATOR* allocator, uint32_t preroll);
int32_t COrvSessionManager_processStreamControlRequest(uint32_t major, uint32_t minor, uint32_t command,
                                                       const MmaControlData* data);
int32_t COrvSessionManager_processSample(uint32_t major, uint32_t minor, std::unique_ptr<_DADAZ_MEDIA_SAMPLE> info,
                                         std::vector<uint8_t> data);
int32_t COrvSessionManager_processSampleReference(uint32_t major, uint32_t minor, uint32_t referenceId);
void COrvSessionManager_SendContextStatus(uint32_t major, uint32_t minor, uint32_t status);
// Removes, on a background queue, the "quava_" items of the temporary
// directory that exist now; what a later open or writer makes is kept.
void COrvSessionManager_CleanupAllMovieFiles();
// Runs a removal of files on that background queue, after those before it.
void COrvSessionManager_CleanupInBackground(std::function<void()> removal);
// Waits for the removals scheduled so far (tests, shutdown).
void COrvSessionManager_WaitForCleanup();
