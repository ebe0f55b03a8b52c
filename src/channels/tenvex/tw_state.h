#pragma once
// The Tenvex channel state: one record per open driver, with the session
// part that every init command clears, and the process-wide state shared
// with the renderer.

#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "channels/vd/vd_frame.h"
#include "graphics/graph.h"

int32_t TwVdLoad(DllLink* link, void* zero);

// --- Limits ----------------------------------------------------------------

constexpr uint32_t kTwQueueBlockData = 16200;
// A host that never sends the marker that ends queuing cannot make the queue
// grow past this; the session ends instead.
constexpr uint64_t kTwQueueLimit = uint64_t(64) << 20;
constexpr uint32_t kTwWorkBufferSize = 24576;
constexpr uint32_t kTwHotSets = 512;
constexpr uint32_t kTwHotWays = 4;
constexpr uint32_t kTwMaxPrimed = 1024;
constexpr uint32_t kTwHashEntries = 16384;
constexpr uint32_t kTwDisambiguationBytes = 2040;
constexpr uint32_t kTwFrameDirtyMax = 20000;
// Sizes the host chooses are refused above these (a session, a surface or a
// bitmap of more pixels than any display the client can show).
constexpr uint32_t kTwMaxSessionDimension = 16384;
constexpr uint32_t kTwMaxSurfaceDimension = 16384;
constexpr uint32_t kTwMaxBitmapDimension = 16384;

// Results of the init command.
constexpr uint32_t kTwInitBadCache = 8;
constexpr uint32_t kTwInitBadCapabilities = 7;

// --- Wire reader -----------------------------------------------------------

// Reads operands inside one command; reading past the end yields zeros and
// sets `overrun`, so a handler never leaves its command.
struct TwCommandReader {
  const uint8_t* start = nullptr;
  uint32_t length = 0;
  const uint8_t* cursor = nullptr;
  int32_t lastX = 0, lastY = 0;
  bool overrun = false;
  const uint8_t* end() const { return start + length; }
  uint32_t left() const { return cursor < end() ? uint32_t(end() - cursor) : 0; }
};

// --- Capabilities ------------------------------------------------------------

struct TwCapRecord {
  uint16_t id = 0;
  uint16_t length = 0;
  uint8_t* body = nullptr;
  uint16_t row = 0;
};
constexpr int kTwCapSlots = 24;

// --- Memory cache --------------------------------------------------------------

struct TwHashEntry {
  uint16_t link;
  uint16_t handle;
};
struct TwHashTable {
  uint16_t freeHead;
  uint32_t accumulator, bitsHeld, totalBits, bytesStored, bytesConsumed;
  uint8_t data[kTwDisambiguationBytes];
  TwHashEntry entries[kTwHashEntries];
  uint16_t heads[kTwHashEntries];
};

struct TwCache {
  uint8_t cachePower = 0, handlePower = 0;
  uint32_t maxObjectLength = 0, minDiskObjectLength = 0, initialSeedValue = 0;
  uint32_t countThreshold = 0;
  uint32_t allocationPower = 0;
  bool diskEnabled = false, hashHandles = false;
  uint8_t* memory = nullptr;  // cacheSize + maxObjectLength + 100
  uint32_t cacheSize = 0, cacheMask = 0, handleMask = 0;
  uint32_t writePosition = 0;
  uint32_t* handleMap = nullptr;
  uint32_t nextHandle = 0;
  uint16_t purgeHandle = 0;
  uint32_t scratchLength = 0;
  uint32_t diskObjectCount = 0, diskGeneration = 0;
  uint8_t recoveryState = 0;
  TwHashTable* hash = nullptr;
};

// Positioned on one object's bytes; the origin is the command reader's.
struct TwObjectReader {
  TwCommandReader r;
  uint32_t handle = 0;
};

// --- Hot bitmap cache ------------------------------------------------------------

struct TwHotEntry {
  uint16_t handle = 0;
  uint16_t generation = 0;
  uint32_t size = 0;
  uint8_t* bits = nullptr;
  uint32_t format = 0;
};

struct TwHotCache {
  uint8_t* start = nullptr;
  uint32_t size = 0;
  uint8_t* end = nullptr;
  uint8_t* alloc = nullptr;
  uint16_t generation = 0;
  uint32_t extraSize = 0;
  uint32_t lastSize = 0;
  int32_t hits = 0, misses = 0;
  TwHotEntry entries[kTwHotSets][kTwHotWays];
};

struct TwPrimed {
  uint16_t handle;  // bit 15: primed as a miss
  uint16_t link;    // index + 1 of the next in its chain, 0 = end
};
struct TwPriming {
  bool active = false;
  TwPrimed entries[kTwMaxPrimed];
  uint16_t heads[kTwHotSets];
  uint32_t count = 0;
  uint32_t hits = 0, misses = 0, hitBytes = 0, missBytes = 0;
  uint32_t safeSpace = 0;
  uint32_t reprimeHits = 0, reprimeMisses = 0;
  uint32_t missesAtFrameEnd = 0;
};

struct TwWorkRecord {
  uint16_t valid = 0;  // all ones when valid
  uint16_t generation = 0;
  uint32_t reserved = 0;
  uint8_t* start = nullptr;
  uint32_t usable = 0;
};

// --- Command queue ----------------------------------------------------------------

struct TwQueueBlock {
  TwQueueBlock* next;
  uint32_t executing;  // offsets into data
  uint32_t read;
  uint32_t write;
  uint32_t capacity;
  uint8_t* data;
};

// --- The session part -------------------------------------------------------------

struct TwSession {
  uint32_t width = 0, height = 0;
  uint32_t pixelFormat = 0;
  uint8_t colourSize = 1;
  uint32_t sessionId = 0;
  uint8_t depthCode = 0;
  TwCapRecord* hostCaps = nullptr;  // kTwCapSlots, by identifier

  // Packet position.
  const uint8_t* packetStart = nullptr;
  const uint8_t* next = nullptr;  // null after a parse error
  const uint8_t* packetEnd = nullptr;
  const uint8_t* commandStart = nullptr;
  const uint8_t* parsedEnd = nullptr;  // end of the command just parsed
  uint8_t currentCode = 0;
  TwCommandReader reader;

  uint8_t mode = 0;  // 0 immediate, 1 queuing, 2 draining, 3 looking for marker, 4 recovering
  TwQueueBlock* queue = nullptr;
  TwQueueBlock* queueEnd = nullptr;
  uint64_t queueBytes = 0;  // held by the queue's blocks (drained ones included until freed)
  uint32_t frameCommands = 0;
  uint32_t stopwatch[256] = {};

  bool lvbMode = false, hotBitmapMode = false;
  bool deferredHeld = false;
  bool waitBeforeNextFrame = false;

  TwCache cache;
  TwHotCache* hot = nullptr;
  TwPriming* priming = nullptr;
  TwWorkRecord lastWork;
  uint8_t* workBuffer = nullptr;
  uint32_t workSize = 0;
  uint32_t receivedPalette[256] = {};
  uint16_t surfaceCount = 1;
  uint32_t h264Reset = 0;
};

// --- The channel state --------------------------------------------------------------

struct TwSettings {
  uint32_t windowsCacheBytes = 3072 * 1024;
  bool persistentCacheEnabled = false;
  uint32_t persistentCacheSize = 0;
  uint32_t persistentCacheMinBitmap = 0;
  char persistentCachePath[257] = {};
  uint32_t tw2CachePower = 0;
  bool preferTw1 = false;
  bool enableOssOnWin9xMe = false;
  bool enableOss = true;
  uint32_t totalOssSizePower = 24;
  bool enableAtomicDisplay = false;
};

struct TwChannelState {
  uint32_t state = 0;  // 0 stopped, 1 Tenvex 1 (refused), 2 running
  VdDriverRecord* record = nullptr;
  void* engine = nullptr;
  VdWriteHookRecord wd{};
  void* window = nullptr;
  HGDC screen = nullptr;
  uint32_t maxPixelFormat = 0, desiredPixelFormat = 0;
  TwSettings settings;
  uint32_t maxCachePower = 0, maxHandlePower = 0, maxObjectLength = 0, maxAllocPower = 0;
  HGCURSOR cursor = nullptr;
  uint8_t displayInfo[16] = {};
  uint32_t initResult = 0;
  char* scratch = nullptr;  // 1,024 bytes
  TwCapRecord clientCaps[kTwCapSlots];
  bool extensionBuilt = false;
  uint32_t extensionSize = 0;
  // Channel flags of frame presentation.
  bool h264Seen = false, dirtyRectMode = false;
  TwSession s;
  // --- Drawing (tw_draw.h): surfaces, their drawing state, saved screen
  // bits; built by TwDrawStart in Tw2Start, freed by TwDrawStop in Tw2Stop.
  struct TwDrawState* draw = nullptr;
};

// --- Process-wide -------------------------------------------------------------------

struct TwFramePresentation {
  uint8_t h264Active = 0;
  uint8_t mixedContent = 0;
  uint8_t h264Presentation = 0;
  std::mutex drawnLock[2];
  std::condition_variable drawnSignal[2];
  uint8_t drawn[2] = {1, 1};
  std::mutex frameLock;  // guards the dirty list
  uint32_t dirtyCount = 0;
  GraphRect dirty[kTwFrameDirtyMax];
};
TwFramePresentation& Tw_frame();
// The renderer's side: it has drawn a frame (which: 0 classic, 1 H.264).
void Tw_signalFrameDrawn(int which);

struct TwGlobals {
  uint8_t ossFlag = 0;
  uint8_t initFlag = 0;
  uint8_t hotBitmapJpegFix = 0;
  uint8_t endOfFrame = 0;
  uint8_t displayCaps[72] = {};
  uint32_t defaultPalette[256] = {};
};
TwGlobals& Tw_globals();
// The init flag the channel reports with its display information; the
// session screen clears it for each new session.
void Tw2SetInitFlag(uint8_t value);

// What the channel needs of the session view, the renderer and the engine;
// null members do nothing (deferredRefreshHold null answers 0; disconnect
// null posts RXPEngDisconnect to the main loop).
struct TwHostServices {
  bool (*isMainThreadWaitingOnEngine)();
  void (*armUiForAutoSwitch)();
  void (*signalUiFlushedToScreen)();
  void (*invalidateAll)();
  void (*flushSurface)(uint32_t intervalMs, int dirtyRectMode);
  uint32_t (*deferredRefreshHold)(uint32_t flags);
  void (*stopRendering)();
  int32_t (*disconnect)(void* engine);
};
void Tw_setHostServices(const TwHostServices* services);
const TwHostServices& Tw_host();

// The disk cache's entries (installed by the disk-cache part; null members
// behave as an empty, closed disk cache).
struct TwDiskCacheOps {
  int32_t (*open)(TwChannelState* tw);   // 0 or an error
  void (*close)(TwChannelState* tw);
  void (*writeObject)(TwChannelState* tw, uint32_t length, uint32_t crc1, uint32_t crc2, const uint8_t* bytes,
                      uint32_t offset);
  void (*writeCookie)(TwChannelState* tw, uint32_t key, uint8_t data);
  // Copies the object into `out` (at most capacity); false when missing.
  bool (*readObject)(TwChannelState* tw, uint32_t length, uint32_t crc1, uint32_t crc2, uint8_t* out,
                     uint32_t capacity);
  int32_t (*sendMoreKeys)(TwChannelState* tw);  // 0 when some were sent
};
void Tw_setDiskCacheOps(const TwDiskCacheOps* ops);
const TwDiskCacheOps& Tw_disk();

// The one channel state of the driver (null while closed).
TwChannelState* Tw_instance();
void Tw_panic(const char* function, int line);
void Tw_disconnect(TwChannelState* tw);

constexpr int kTraceTw = 0x80;
// Out of memory while opening.
constexpr int32_t kTwNoMemoryOpen = 1031;
