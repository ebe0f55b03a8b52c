#pragma once
// The font and keyboard engine behind the "ORVFONT" table: host fonts and
// their glyph blocks in memory and in cache files, glyph drawing, keyboard
// layout tables sent by the host, scan-code and Unicode conversion. One
// process-wide state, no locks: the font channel driver and the echo call
// it from the engine's work only. Results: 0 success, 1 error, 2 bad
// parameter, 3 invalid handle, 4 not found or not yet here.

#include <cstddef>
#include <cstdint>
#include <string>

#include "graphics/graph.h"

// ------------------------------------------------------------ shared records

constexpr uint32_t kZlSignature = 0x414C4143;  // "CALA"
constexpr uint32_t kZlVersion = 0x31303331;    // "1301"
constexpr size_t kZlLogFontSize = 92;
constexpr size_t kZlFontHeaderSize = 100;
constexpr uint16_t kZlMaxPayload = 2048;

// LOGFONTW (92 bytes) then ascent and descent, as on the wire and in files.
struct FontHeader {
  uint8_t bytes[kZlFontHeaderSize];
  int32_t height() const;
  int32_t width() const;
  uint32_t ascent() const;
  uint32_t descent() const;
  void setMetrics(uint32_t ascent, uint32_t descent);
};

struct UniRange {
  uint16_t usLowChar;
  uint16_t cGlyphs;
  // One past the last character, in 32 bits: ranges never wrap.
  uint32_t end() const { return uint32_t(usLowChar) + cGlyphs; }
  bool holds(uint32_t ch) const { return ch >= usLowChar && ch < end(); }
};

// The cache settings the font channel driver fills at open and the
// capability commit changes (the engine's MEMCACHEINFO and DISKCACHEINFO).
struct ZlFontCacheSettings {
  uint32_t memoryFree = 0;  // bytes a block may still take
  uint32_t memoryUse = 0;
  uint32_t diskBudget = 0;  // bytes cache files may still take
  uint32_t diskUse = 0;
  bool freeSpace = false;   // the budget is the volume's free space
  std::string cacheDirectory;  // host path
  bool ready = false;       // set by the driver's open before the engine starts
};
ZlFontCacheSettings& ZL_cacheSettings();

// The engine's client packets leave through the font channel's queue; the
// sink answers false when the queue dropped the packet.
using ZlPacketSink = bool (*)(uint8_t type, const uint8_t* payload, uint16_t length);
void ZL_setPacketSink(ZlPacketSink sink);
bool ZL_sendPacket(uint8_t type, const uint8_t* payload, uint16_t length);

// ------------------------------------------------------------ entry table

struct OrvFontTable {
  uint32_t (*selectFont)(uint32_t handle);
  uint32_t (*unselectFont)(uint32_t handle);
  uint32_t (*createFontIndirect)(const uint8_t* logFont, uint32_t langId, uint32_t, uint32_t);
  int32_t (*displayGlyphEx)(HGDC target, uint32_t handle, int32_t x, int32_t y, uint16_t ch, const GraphRect* clip);
  int32_t (*getGlyphDims)(uint16_t ch, int32_t* advance, uint32_t* rows, uint32_t* ascent, uint32_t* descent,
                          int32_t* c, int32_t* b, int32_t* a);
  int32_t (*init)();
  int32_t (*exit)();
  uint32_t (*getKbdLayoutHandle)(uint32_t hkl, uint32_t* flags);
  int32_t (*setActiveKbdLayout)(uint32_t hkl, bool caps, bool num, bool scroll);
  int32_t (*convertScanCodeToUnicode)(uint8_t scan, uint8_t* vk, uint16_t* chars, uint32_t* down);
  int32_t (*unloadKbdLayout)(uint32_t hkl);
  uint32_t (*takeKbdPendingValue)();
  uint32_t (*isVirtualKeyDown)(uint8_t vk);
};
int32_t FontLoad(const OrvFontTable** out);
int32_t FontUnload();
int32_t ZL_Font_Kbd_Init();
int32_t ZL_Font_Kbd_Exit();
bool ZL_isInitialised();

// Calls cb(context, name) for every file the pattern (a directory, "/", a
// wild-card name) matches while it answers true; 1 when a callback stopped.
using ZlEnumCallback = bool (*)(void* context, const char* name);
int32_t ZLEnumFiles(ZlEnumCallback cb, void* context, const std::string& pattern);

// ------------------------------------------------------------ checksum, files

void ZLInitChecksumTable();
uint32_t ZLChecksum(const uint8_t* bytes, size_t length);
// "%8.8lx" of the checksum, then the suffix.
std::string ZLMapObjectToFileName(const uint8_t* object, size_t size, const char* suffix);
std::string ZL_cachePath(const std::string& name);

// The reducer front end: one block through version 2 with 15 history bits.
// Compress answers false when the output would not fit `capacity`.
bool ZL_compressBlock(const uint8_t* data, uint32_t length, uint8_t* out, uint32_t capacity, uint32_t* produced);
bool ZL_expandBlock(const uint8_t* data, uint32_t length, uint8_t* out, uint32_t expected);
// History bits 15..24 accepted, others refused with 2.
int32_t ZL_checkHistoryBits(uint32_t bits);

// ------------------------------------------------------------ fonts and glyphs

uint32_t ZL_CreateFontIndirect(const uint8_t* logFont, uint32_t langId, uint32_t, uint32_t);
uint32_t ZL_SelectFont(uint32_t handle);
uint32_t ZL_UnselectFont(uint32_t handle);
int32_t ServerResponseNewFont(const uint8_t* payload, uint16_t length);
uint32_t GetFontCloseness(const FontHeader* a, uint32_t idA, const FontHeader* b, uint32_t idB);

// Glyph blocks: the handle the driver keeps is the block's address, which
// moves when the block grows; AddGlyph updates it.
uint8_t* ZLFontMemCacheCreateNewBlock(uint32_t fontId, UniRange range);
// The glyph record: first, last (u16), bitmap bytes (u32), rows (u16),
// A, B, C (i32), then rows of (bitmap bytes / rows) packed bytes.
bool ZLFontMemCacheAddGlyphToBlock(uint8_t** block, const uint8_t* glyph, size_t length);
int32_t PurgeFontCache();
int32_t ZLWriteFontCacheToDisk();
int32_t ZLFreeFontCache();
int32_t GetSafeGlyphCachePointerForThisUnicode(uint16_t ch, const uint8_t** block);

int32_t ZL_DisplayGlyphEx(HGDC target, uint32_t handle, int32_t x, int32_t y, uint16_t ch, const GraphRect* clip);
int32_t ZL_GetGlyphDims(uint16_t ch, int32_t* advance, uint32_t* rows, uint32_t* ascent, uint32_t* descent,
                        int32_t* c, int32_t* b, int32_t* a);
int32_t ZLClippedBitBlt(HGDC target, int32_t x, int32_t y, int32_t width, int32_t height, HGDC source, int32_t sx,
                        int32_t sy, const GraphRect* clip);

// What tests and the echo may read of the state.
struct ZlFontView {
  size_t fonts = 0, cacheElements = 0, inMemory = 0, onDisk = 0, sentRequests = 0;
  uint32_t selected = 0;
};
ZlFontView ZL_fontView();
// The cache element of a font and range: id, flags, the file name; false when none.
struct ZlCacheElementView {
  uint32_t fontId = 0;
  bool inMemory = false, onDisk = false, complete = false, compressed = false;
  std::string fileName;
  uint32_t storedSize = 0, uncompressedSize = 0;
  uint16_t glyphsObtained = 0;
};
bool ZL_cacheElement(uint16_t usLowChar, uint16_t cGlyphs, ZlCacheElementView* out);
int32_t ReadFontFileFor(uint16_t usLowChar, uint16_t cGlyphs);
// Takes a complete block image (as a cache file holds it) into the cache,
// after the checks a file's block gets; for tests and fuzzing.
bool ZL_adoptBlock(const FontHeader& header, const uint8_t* image, size_t size);

// ------------------------------------------------------------ ranges and languages

int32_t ServerRequestNewRange(uint16_t ch);
int32_t ServerResponseNewRange(const uint8_t* payload, uint16_t length);
int32_t SearchRangeList(uint16_t ch, UniRange* out);
int32_t LoadRangeListFromFile();
int32_t SaveRangeListToFile();
int32_t DeallocateRangeList();
size_t ZL_rangeCount();

int32_t ServerRequestRangesForLangId(uint16_t langId);
int32_t ServerResponseRangesForLangId(const uint8_t* payload, uint16_t length);
// Ranges of the newest record of the language; 4 when none (with request
// flag 8 the host is asked).
int32_t GetRangesForThisLangId(uint32_t langId, UniRange* out, size_t capacity, size_t* count, uint32_t flags);
int32_t SearchLangIdLists(uint16_t ch, UniRange* out);
int32_t ZLWriteLangIdListToDisk();
int32_t FreeLangIdLists();
size_t ZL_langRecordCount();

// ------------------------------------------------------------ keyboard

// Host packets 0x8A and 0x8B; 1 while a transfer is in progress.
uint8_t ZLKbdProcessPacket(const uint8_t* payload, uint16_t length, uint8_t type);
uint32_t ZLGetKbdLayoutHandle(uint32_t hkl, uint32_t* flags);
int32_t ZLUnloadKbdLayout(uint32_t hkl);
uint32_t ZLTakeKbdPendingValue();
int32_t ZLSetActiveKbdLayout(uint32_t hkl, bool caps, bool num, bool scroll);
int32_t ZLConvertScanCodeToUnicode(uint8_t scan, uint8_t* vk, uint16_t* chars, uint32_t* down);
uint32_t ZLIsVirtualKeyDown(uint8_t vk);
// Checks a table block in offset form: every reference, count and row
// inside, every list terminated; false with the reason.
bool ZL_checkKbdTable(const uint8_t* block, size_t size, std::string* why = nullptr);
bool ZLInternalAddKbdTableToMemoryCache(uint32_t hkl, const uint8_t* block, size_t size);
int32_t ZLInternalWriteKbdTableToCacheFile(uint32_t hkl, const uint8_t* block, size_t size);
std::string ZLInternalMapHKLToCacheFileName(uint32_t hkl);
// Forgets every cached layout and the active one (tests and fuzzing).
void ZL_resetKeyboard();

// The conversion engine.
struct UceKey {
  uint8_t flags;  // bit 0 released, bit 1 special key code
  uint16_t value;
};
int32_t UCE_Initialise();
int32_t UCE_Finalise();
int32_t UCE_InitialiseConversion();
void UCE_FinaliseConversion();
int32_t UCE_SetStickyKeyState(bool caps, bool num, bool scroll);
int32_t UCE_LoadSourceKeyboardLayout(uint32_t id, uint32_t flags);
int32_t UCE_LoadTargetKeyboardLayout(uint32_t id, uint32_t flags, uint32_t* localeFlags);
int32_t UCE_UnloadSourceKeyboardLayout();
int32_t UCE_UnloadTargetKeyboardLayout();
int32_t UCE_ConvertSrcUnicodeToTargetUnicode(const UceKey* src, UceKey* dst, uint32_t* written);
