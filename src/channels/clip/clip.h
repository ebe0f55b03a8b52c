#pragma once
// The clipboard channel "ORVCLIP" and its bridge to the device pasteboard.
// The driver (clip_vd.cpp) owns the wire: negotiation, registration of named
// formats, announcements, render requests and replies, reassembly and the
// chunked send queue. The bridge (clip_bridge.cpp) decides what to fetch,
// writes host data to the general pasteboard and announces device changes;
// the pasteboard layer (clip_scrap.cpp) reads and writes it by flavour.
//
// The engine thread runs the driver and the host operations; the main thread
// runs the pasteboard poll and the waiting fetch. ClipLock() serialises the
// send queue, the open announcement and the bridge state between them.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "runtime/module.h"

// ---- Wire constants --------------------------------------------------------

constexpr uint16_t CLIP_NOTIFY_ONLY = 0x0001;
constexpr uint16_t CLIP_FORMAT_LIST = 0x0002;
constexpr uint16_t CLIP_RENDER_FAILED = 0x0004;

enum : uint16_t {
  YVCLIP_INIT_REQUEST = 1,
  YVCLIP_INIT_REPLY = 2,
  YVCLIP_PLACE = 3,
  YVCLIP_RENDER_REQUEST = 4,
  YVCLIP_RENDER_REPLY = 5,
  YVCLIP_REGISTER_FORMAT_REQUEST = 8,
  YVCLIP_REGISTER_FORMAT_REPLY = 9,
};

enum : uint32_t {
  CF_TEXT = 1,
  CF_BITMAP = 2,
  CF_METAFILEPICT = 3,
  CF_OEMTEXT = 7,
  CF_DIB = 8,
  CF_PALETTE = 9,
  CF_UNICODETEXT = 13,
};

// The packet size announced, the PLACE buffer and the largest chunk sent.
constexpr uint32_t kClipMaxPacket = 1020;
// Default of the "ClipboardMaxPacket" setting: a reassembled packet above it
// is discarded piece by piece rather than allocated.
constexpr uint32_t kClipDefaultPacketCap = 64u << 20;
constexpr int32_t kClipStaleScrap = -4990;

// ---- Driver ----------------------------------------------------------------

// ClipVdLoad is declared with the static driver table.
int32_t ClipVdUnload(DllLink* link);
int32_t VdClipDataArrival(void* vd, void* channel, const uint8_t* data, uint16_t length);

// Base operations the bridge calls (1 = done).
int BaseClipNewFormats(int phase);
int BaseClipNewFormatData(uint32_t format, const uint8_t* data, uint32_t length);
int BaseClipRenderFailed();
int BaseClipRenderRequest(uint32_t format);

// The driver's module state, for tests and the fuzz target.
struct ClipDriverView {
  bool initialised = false;
  bool reassembling = false;
  bool flushing = false;
  uint32_t missing = 0;
  size_t queued = 0;  // packets in the send queue
  uint16_t channel = 0;
  uint32_t packetCap = kClipDefaultPacketCap;
};
ClipDriverView Clip_driverView();
// The packets still queued, whole, oldest first.
std::vector<std::vector<uint8_t>> Clip_queuedPackets();
// Drops every queued packet and any partial one (what open does).
void Clip_resetDriver();
void Clip_setPacketCap(uint32_t cap);

// The one lock of the channel and the bridge (recursive: the bridge queues
// packets while it holds it).
std::recursive_mutex& ClipLock();

// ---- Bridge ----------------------------------------------------------------

int HostClipOpen(const char* section);
int HostClipInit(uint8_t* capabilities);
void HostClipSetReady();
int HostClipNewFormats(int phase);
int HostClipboardGetDataFromHost(uint32_t format, const uint8_t* data, uint32_t length);
int HostClipboardSendDataToHost(uint32_t format);
bool HostClipIsRegisteredFormatName(const char* name);
void HostClipMapRegisteredFormat(const char* name, uint32_t hostCode);
int HostClipAbortRequests();
// The same without the error report: a packet refused by its size.
void Clip_dropRequests();
void HostClipClose();

// The main thread's pasteboard poll (the engine's idle timer calls it).
void HostClipboardPollLocalChanges();
int HostClipboardFetch(int64_t changeCount, bool wait);
int32_t WriteMacClipboard(uint32_t flavour, int32_t length, const uint8_t* bytes);
// The same taking the bytes over (no copy of a large text).
int32_t WriteMacClipboard(uint32_t flavour, std::vector<uint8_t> bytes);

// The bridge state, for tests.
struct ClipBridgeView {
  bool ready = false, armed = false, writing = false, hostHasNew = false, holdsHost = false;
  int64_t scrap = 0, lastFetch = 0;
  uint16_t offered = 0;
  uint32_t textToRequest = 0, pictureToRequest = 0, rtfToRequest = 0;
  uint32_t pendingText = 0, pendingPicture = 0, pendingRtf = 0;
  uint32_t rtfCode = 0;
  bool disableGraphics = false;
  double timeoutSeconds = 5.0;
};
ClipBridgeView Clip_bridgeView();

// Host bytes of CF_TEXT (session code page) or CF_OEMTEXT (437) to UTF-8, and
// UTF-8 to CF_TEXT; characters the code page lacks become '?'.
bool Clip_hostTextToUtf8(uint32_t format, uint16_t codePage, const uint8_t* bytes, size_t length, std::string* out);
bool Clip_hostTextToUtf8(uint32_t format, uint16_t codePage, const uint8_t* bytes, size_t length,
                         std::vector<uint8_t>* out, bool foldCrLf = false);
bool Clip_utf8ToHostText(uint16_t codePage, const std::string& text, std::string* out);

// ---- Pictures --------------------------------------------------------------

struct ClipImage {
  int width = 0, height = 0;
  std::vector<uint8_t> rgba;
};
// A device-independent bitmap (40-byte or larger information header, colour
// table, pixels; 1, 4, 8, 16, 24 or 32 bits, uncompressed or bit fields) as
// RGBA rows top to bottom; nullopt for anything it cannot read whole.
std::optional<ClipImage> Clip_decodeDib(const uint8_t* data, size_t length, std::string* why = nullptr);
// A picture as the bitmap the host takes (40-byte header, 24 bits, rows bottom
// up, what is transparent on white); empty for no picture or one too large.
std::vector<uint8_t> Clip_encodeDib(const ClipImage& image);

// ---- Pasteboard layer ------------------------------------------------------

enum : uint32_t { kScrapText = 1, kScrapRtf = 2, kScrapPicture = 3 };
inline constexpr const char* kScrapClearedType = "com.orvane.cleared.clip";
inline constexpr const char* kScrapRtfType = "public.rtf";
inline constexpr const char* kScrapPictureType = "public.png";

// Flavour of a pasteboard type (0 when unknown) and the first type of a flavour.
uint32_t Scrap_flavorOfType(const std::string& type);
const char* Scrap_typeOfFlavor(uint32_t flavour);

int64_t Scrap_GetChangeCount();
int64_t Scrap_Clear();
// Flavours of the first types; nullopt when the count is stale or there are no types.
std::optional<std::vector<uint32_t>> Scrap_GetFlavors(int64_t changeCount);
bool Scrap_HasFlavor(const std::vector<uint32_t>& flavours, uint32_t flavour);
int32_t Scrap_GetData(int64_t changeCount, uint32_t flavour, std::vector<uint8_t>* out);
int32_t Scrap_PutData(int64_t changeCount, uint32_t flavour, int32_t size, const uint8_t* bytes);
int32_t Scrap_PutData(int64_t changeCount, uint32_t flavour, std::vector<uint8_t> bytes);

// The shared merge of host flavours into the pasteboard.
class Clipboard {
 public:
  Clipboard();
  ~Clipboard();
  Clipboard(const Clipboard&) = delete;
  Clipboard& operator=(const Clipboard&) = delete;
  static void createGlobalClipBoard();
  static Clipboard* shared();

  size_t countOfPromisedFlavors() const;
  size_t datasizeOfPasteboardFlavor(uint32_t flavour) const;
  int32_t setPendingServerPromiseOfFlavor(uint32_t flavour);
  void clearPendingServerPromiseOfFlavor(uint32_t flavour);
  bool isScrapCurrent(int64_t changeCount) const;
  static const char* flavorTypeToString(uint32_t flavour);
  int32_t catchNewServerScrap(int64_t changeCount, uint32_t flavour, int32_t size, const uint8_t* bytes);
  int32_t catchNewServerScrap(int64_t changeCount, uint32_t flavour, std::vector<uint8_t> bytes);
  void fetchHostClipboardIfNewestWithWait(bool wait);
  void noteHostHasNewClipboard() {}

  std::set<std::string> serverPromisedFlavorSet() const;
  void setServerPromisedFlavorSet(std::set<std::string> set);

 private:
  mutable std::mutex mu_;
  std::set<std::string> promised_;
};
