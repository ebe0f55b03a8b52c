#pragma once
// The Tenvex channel's operations, shared by its files, its tests, fuzz
// targets and benchmarks.

#include <cstdint>
#include <vector>

#include "channels/tenvex/tw_decode.h"
#include "channels/tenvex/tw_state.h"
#include "engine/core/status.h"

// --- Wire encodings (tw_wire.cpp) --------------------------------------------

inline uint32_t TwPairSize(uint8_t first) { return 1u << (first >> 6); }
void TwReaderInit(TwCommandReader* r, const uint8_t* start, uint32_t length);
uint8_t TwReadByte(TwCommandReader* r);
uint16_t TwReadU16(TwCommandReader* r);
uint32_t TwReadU32(TwCommandReader* r);
uint32_t TwReadVarint(TwCommandReader* r);
void TwSkip(TwCommandReader* r, uint32_t n);
void TwReadUnsignedPair(TwCommandReader* r, uint32_t* x, uint32_t* y);
void TwReadSignedPair(TwCommandReader* r, int32_t* x, int32_t* y);
void TwReadRelativePoint(TwCommandReader* r, int32_t* x, int32_t* y);
void TwReadAbsolutePoint(TwCommandReader* r, int32_t* x, int32_t* y);
void TwReadRelativeRect(TwCommandReader* r, GraphRect* rect);
void TwReadAbsoluteRect(TwCommandReader* r, GraphRect* rect);

// A client packet under construction.
class TwPacket {
 public:
  TwPacket& byte(uint8_t v) { b_.push_back(v); return *this; }
  TwPacket& bytes(const uint8_t* p, size_t n) { b_.insert(b_.end(), p, p + n); return *this; }
  TwPacket& varint(uint32_t v);
  TwPacket& u16(uint16_t v);
  TwPacket& u32(uint32_t v);
  TwPacket& pair(uint32_t x, uint32_t y);
  TwPacket& absRect(const GraphRect& r);
  const std::vector<uint8_t>& data() const { return b_; }

 private:
  std::vector<uint8_t> b_;
};

// --- Driver (tw_driver.cpp) ----------------------------------------------------

int32_t TwDispatchCmd(void* driverRecord, void* unused, const uint8_t* packet, uint16_t length);
// Bytes after the code; *consumed: bytes of the init command after the code.
uint32_t Tw2CmdInit(TwChannelState* tw, const uint8_t* bytes, uint32_t length, uint32_t* consumed);
int32_t Tw2ReportDisplayInfo(TwChannelState* tw, uint32_t width, uint32_t height, uint32_t depthCode, uint8_t init);
int32_t TWInitWindow(TwChannelState* tw, void* window);
int32_t Tw2Start(TwChannelState* tw);
int32_t Tw2Stop(TwChannelState* tw);
// Reads the settings and derives the limits (open steps 3 to 5).
void TwReadSettings(TwChannelState* tw, const char* section);
uint32_t TwDeriveCachePower(uint32_t width, uint32_t height, uint32_t pixelFormat);
void TwDeriveLimits(TwChannelState* tw);

// --- Command stream (tw_command.cpp) --------------------------------------------

void InterpretTw2Cmd(TwChannelState* tw, const uint8_t* bytes, uint32_t length);
// The first byte after the command, or null when it is malformed.
const uint8_t* ParseCommand(TwChannelState* tw, uint8_t* code, uint16_t* objectRef, const uint8_t* start,
                            const uint8_t* end);
// Length rules only (no side effects): null when malformed or past `end`.
// colourSize may be changed by an embedded init command.
const uint8_t* TwCommandEnd(const uint8_t* start, const uint8_t* end, uint8_t* colourSize, uint16_t* objectRef);
void ExecuteCommand(TwChannelState* tw, const uint8_t* start, const uint8_t* end);
int QueueImmediateCommand(TwChannelState* tw);
void EndOfFrame(TwChannelState* tw);
void TwQueueFree(TwChannelState* tw);
bool TwQueueAlloc(TwChannelState* tw);
size_t TwQueuedBytes(const TwChannelState* tw);
// Handler of a code, for the table tests (null: none).
using TwHandler = int32_t (*)(TwChannelState* tw);
TwHandler TwCommandHandler(uint8_t code);
// Commands executed so far, per code (process-wide; tests and traces).
uint64_t TwExecutedCommandCount(uint8_t code);

// --- Capabilities (tw_caps.cpp) ----------------------------------------------------

uint32_t TwExtensionSize(TwChannelState* tw);
void TwWriteExtension(TwChannelState* tw, uint8_t* out);
void GetTwCapAndPref(TwChannelState* tw, uint8_t* module);
int TwParseHostCaps(TwChannelState* tw, const uint8_t* list, uint32_t length);
void TwHostCapsCleanup(TwChannelState* tw);
void TwClientCapsCleanup(TwChannelState* tw);
int32_t TwQueryDisplayCaps(TwChannelState* tw, VdInformation* info);
int32_t TwSetDisplayCaps(TwChannelState* tw, VdInformation* info);
int32_t TwDriverInfo(TwChannelState* tw, ModuleInfoRequest* request);

// --- Memory cache (tw_cache.cpp) ------------------------------------------------------

int32_t OpenTW2Cache(TwChannelState* tw);
int32_t CloseTW2Cache(TwChannelState* tw);
uint32_t StoreNewObject(TwChannelState* tw, const uint8_t* bytes, uint32_t n);
bool LocateObject(TwChannelState* tw, uint32_t handle, const uint8_t** bytes, uint32_t* length);
int Tw2ReceiveCacheContext(TwChannelState* tw, TwCommandReader* command, TwObjectReader* object, int raw);
int32_t ConvertHashToNormalHandle(TwChannelState* tw, uint16_t hash, bool ambiguityAllowed);
void AssignHashHandle(TwChannelState* tw);
uint16_t ObjectHash(const uint8_t* bytes, uint32_t length);
int32_t NewObject(TwChannelState* tw);
int32_t ExtendObject(TwChannelState* tw);
int32_t WriteDiskObjects(TwChannelState* tw);
int32_t WriteDiskCookies(TwChannelState* tw);
int32_t ReadDiskObject(TwChannelState* tw);
int32_t PurgeMemoryCache(TwChannelState* tw);
int32_t Tw2CmdStoreDisambiguationData(TwChannelState* tw);
int InitHashHandles(TwChannelState* tw, TwCapRecord* record);
int EnableHashHandles(TwChannelState* tw, TwCapRecord* record);
int DisableHashHandles(TwChannelState* tw, TwCapRecord* record);

// --- Hot bitmap cache (tw_hot.cpp) -------------------------------------------------------

int CreateOrResizeHotBitmapCache(TwChannelState* tw, int64_t extra);
void TwHotFree(TwChannelState* tw);
void TwHotRestart(TwChannelState* tw);
TwHotEntry* TwHotLookup(TwChannelState* tw, uint16_t handle);
void TwHotInsert(TwChannelState* tw, uint16_t handle, uint8_t* bits, uint32_t size, uint32_t format);
void TwHotDrop(TwChannelState* tw, uint16_t handle);
bool TwHotEntryValid(const TwChannelState* tw, const TwHotEntry& e);
void StartPriming(TwChannelState* tw);
void PrimeBitmap(TwChannelState* tw, uint16_t handle);
void ReprimePreviousHits(TwChannelState* tw);
void PrimeIntoHotBitmapCache(TwChannelState* tw, uint16_t handle, uint32_t* size, bool* miss);

// --- Bitmaps, palettes, colours, regions, replies (tw_bitmap.cpp) ------------------------

struct TwBitmapDesc {
  uint32_t width = 0, height = 0, format = 0;
  const uint32_t* palette = nullptr;
};
uint8_t* Tw2ReceiveBitmap(TwCommandReader* r, TwChannelState* tw, int paletteFlag, TwBitmapDesc* out,
                          uint32_t* stride, int raw);
uint32_t* Tw2ReceivePalette(TwCommandReader* r, TwChannelState* tw, uint32_t* count);
void Tw2ReceiveColor(TwCommandReader* r, TwChannelState* tw, uint32_t* colour);
GraphRegion Tw2ReceiveRegion(TwCommandReader* r, TwChannelState* tw, uint8_t code);
uint8_t* GetWorkBufferMemory(TwChannelState* tw, uint32_t length, int mode);
int32_t SendToServer(TwChannelState* tw, const uint8_t* payload, uint32_t length);
inline int32_t SendToServer(TwChannelState* tw, const TwPacket& p) {
  return SendToServer(tw, p.data().data(), uint32_t(p.data().size()));
}

// The graphics table the channel draws through: the one registered as
// "ORVGRAPH" when the driver opened (in a running engine the render hooks,
// so that the local video buffer, scaling and deferred refresh see the
// session's drawing), else the layer's own.
const OrvGraphTable& TwG();
void Tw_useRegisteredGraphTable();
