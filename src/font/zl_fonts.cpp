// Fonts, the requests for their ranges, the glyph blocks in memory and in
// ".zlf" files, the closeness of fonts, the glyph lookup and drawing.

#include <algorithm>
#include <cstring>
#include <list>
#include <new>

#include "base/bytes.h"
#include "font/zl_internal.h"

int32_t FontHeader::height() const { return int32_t(base::loadLe32(bytes)); }
int32_t FontHeader::width() const { return int32_t(base::loadLe32(bytes + 4)); }
uint32_t FontHeader::ascent() const { return base::loadLe32(bytes + 92); }
uint32_t FontHeader::descent() const { return base::loadLe32(bytes + 96); }
// Ascent and descent sit behind the 92 LOGFONTW bytes that logFontId covers, so changing them
// leaves a font's id as it was.
void FontHeader::setMetrics(uint32_t a, uint32_t d) {
  base::storeLe32(bytes + 92, a);
  base::storeLe32(bytes + 96, d);
}

namespace {

// Block image offsets.
constexpr size_t kBlkLow = 0, kBlkCount = 2, kBlkObtained = 4, kBlkUnused = 6, kBlkWrite = 8, kBlkData = 12,
                 kBlkTable = 16, kBlkBytes = 20, kBlkHeader = 24;
// Glyph room of a new block and also the step by which it grows. The unused count is a 16-bit
// field: a block grows only when less than one record's need is left, and the count stays below
// 65536.
constexpr uint32_t kGlyphSpace = 20480;
// Fixed part of a glyph record: first and last (2 + 2), bitmap bytes (4), rows (2), then A, B and
// C (12).
constexpr uint32_t kGlyphHead = 22;
constexpr uint32_t kFileHead = 128;
constexpr uint32_t kLargestCompressed = 0x4FFF;

// One font's glyphs for one character range, held in memory, on disk or both. Range records keep
// plain pointers to elements, which works because list nodes do not move; whoever erases an
// element must clear those pointers first.
struct CacheElement {
  std::vector<uint8_t> block;  // empty when not in memory
  FontHeader header{};
  uint32_t fontId = 0;
  UniRange range{};
  std::string fileName;
  uint32_t stored = 0, uncompressed = 0, checksum = 0;
  bool inMemory = false, onDisk = false, complete = false, compressed = false;
  std::vector<bool> received;  // per character of the range
  uint32_t receivedCount = 0;
};

// A closeness of 4 means no match yet, 0 an exact one, and values between them a similar font. The
// cache pointer is borrowed from gCache.
struct RangeRecord {
  UniRange range{};
  bool similar = false;
  uint32_t closeness = 4;
  CacheElement* cache = nullptr;
};

struct FontEntry {
  uint32_t id = 0;
  FontHeader header{};
  std::vector<RangeRecord> ranges;
};

struct SentRequest {
  uint32_t id;
  UniRange range;
};

std::list<FontEntry> gFonts;
// Points into gFonts, whose nodes keep their address while fonts are added; it must be cleared
// whenever that list is cleared.
FontEntry* gSelected = nullptr;
uint32_t gSelectedHandle = 0;
std::list<SentRequest> gSent;
std::list<CacheElement> gCache;
// Created by the first glyph drawn and kept for later ones until destroyMemoryContext.
HGDC gMdc = nullptr;

uint32_t le32(const std::vector<uint8_t>& b, size_t at) { return base::loadLe32(b.data() + at); }
uint16_t le16(const std::vector<uint8_t>& b, size_t at) { return base::loadLe16(b.data() + at); }
void put32(std::vector<uint8_t>& b, size_t at, uint32_t v) { base::storeLe32(b.data() + at, v); }
void put16(std::vector<uint8_t>& b, size_t at, uint16_t v) { base::storeLe16(b.data() + at, v); }

uint32_t logFontId(const uint8_t* logFont) { return ZLChecksum(logFont, kZlLogFontSize); }

FontEntry* findFont(uint32_t id) {
  for (auto& f : gFonts)
    if (f.id == id) return &f;
  return nullptr;
}

// Finds the element by the current address of its block. A pointer from before the block moved
// matches nothing, so callers must carry on with the updated one.
CacheElement* elementOfBlock(const uint8_t* block) {
  if (!block) return nullptr;
  for (auto& e : gCache)
    if (!e.block.empty() && e.block.data() == block) return &e;
  return nullptr;
}

// ------------------------------------------------------------ memory budget

bool isFontCacheable(uint32_t size) {
  if (ZL_cacheSettings().memoryFree >= size) return true;
  // Purging drops complete blocks that are, or can be put, on disk; the budget is then asked once
  // more, and the answer may still be no.
  PurgeFontCache();
  return ZL_cacheSettings().memoryFree >= size;
}

void chargeMemory(uint32_t size) {
  ZlFontCacheSettings& s = ZL_cacheSettings();
  s.memoryFree -= std::min(size, s.memoryFree);
  s.memoryUse += size;
}

void creditMemory(uint32_t size) {
  ZlFontCacheSettings& s = ZL_cacheSettings();
  s.memoryFree += size;
  s.memoryUse -= std::min(size, s.memoryUse);
}

// ------------------------------------------------------------ sent list

bool onSentList(uint32_t id, UniRange r) {
  for (const auto& s : gSent)
    if (s.id == id && s.range.usLowChar == r.usLowChar && s.range.cGlyphs == r.cGlyphs) return true;
  return false;
}

void removeFromSentList(uint32_t id, UniRange r) {
  for (auto it = gSent.begin(); it != gSent.end(); ++it)
    if (it->id == id && it->range.usLowChar == r.usLowChar && it->range.cGlyphs == r.cGlyphs) {
      gSent.erase(it);
      return;
    }
  ZL_TRACE("Didn't find entry to delete, exiting");
}

// Sends one packet for each range not yet asked for. The sent list is keyed by font id and exact
// range, which keeps repeated lookups of a missing glyph from flooding the host.
int32_t serverRequestNewFont(const FontHeader& header, const UniRange* ranges, size_t count) {
  if (!ranges) {
    ZL_TRACE("NULL in parameters, pFont = 0x%x, aUniRange = 0x%x", 1u, 0u);
    return 1;
  }
  uint32_t id = logFontId(header.bytes);
  for (size_t i = 0; i < count; ++i) {
    const UniRange& r = ranges[i];
    if (onSentList(id, r)) {
      ZL_TRACE("request for this range already sent, usLowChar = %d,cGlyph=%d", int(r.usLowChar), int(r.cGlyphs));
      continue;
    }
    uint8_t p[108] = {};
    base::storeLe16(p, 1);
    // 104 is the length of what follows these four bytes: the 100-byte font header and the 4-byte
    // range, 108 bytes in all.
    base::storeLe16(p + 2, 104);
    std::memcpy(p + 4, header.bytes, kZlFontHeaderSize);
    base::storeLe16(p + 104, r.usLowChar);
    base::storeLe16(p + 106, r.cGlyphs);
    ZL_TRACE("Sending request for range usLowChar=%d,cGlyphs=%d", int(r.usLowChar), int(r.cGlyphs));
    // A request the queue dropped is not remembered, so it goes out again.
    if (ZL_sendPacket(0x85, p, sizeof p)) gSent.push_front({id, r});
  }
  return 0;
}

// ------------------------------------------------------------ closeness and lookup

void takeMetrics(FontHeader& to, const CacheElement& from) { to.setMetrics(from.header.ascent(), from.header.descent()); }

// Matches complete cache elements to records with exactly the same range. Flag 2 also accepts
// similar fonts, flag 4 asks the host for what is missing or only similar. The comparison is
// strict, so among equally close elements the first in the list wins, and an exact match is not
// replaced.
void getFontRangesFromGlyphCache(FontEntry& font, RangeRecord* records, size_t count, uint32_t flags) {
  for (auto& e : gCache) {
    if (!e.complete) continue;
    for (size_t i = 0; i < count; ++i) {
      RangeRecord& r = records[i];
      if (r.range.usLowChar != e.range.usLowChar || r.range.cGlyphs != e.range.cGlyphs) continue;
      uint32_t c = GetFontCloseness(&font.header, font.id, &e.header, e.fontId);
      if (((flags & 2) || c == 0) && c < r.closeness) {
        r.similar = c != 0;
        r.closeness = c;
        r.cache = &e;
        // The header's metrics follow the element whose glyphs will be drawn, so reported ascent
        // and descent agree with them.
        takeMetrics(font.header, e);
        ZL_TRACE("Found exact or similar font, fontclosensss = %d", int(c));
      }
      break;
    }
  }
  if (flags & 4)
    for (size_t i = 0; i < count; ++i)
      if (records[i].similar || !records[i].cache) serverRequestNewFont(font.header, &records[i].range, 1);
}

void mergeRanges(FontEntry& font, const UniRange* ranges, size_t count, uint32_t flags) {
  for (size_t i = 0; i < count; ++i) {
    // Only an identical start and count is a duplicate; overlapping ranges are kept side by side.
    // The cache search afterwards covers the font's older ranges too, so they can gain a better
    // match.
    bool present = std::any_of(font.ranges.begin(), font.ranges.end(), [&](const RangeRecord& r) {
      return r.range.usLowChar == ranges[i].usLowChar && r.range.cGlyphs == ranges[i].cGlyphs;
    });
    if (!present) font.ranges.push_back({ranges[i], false, 4, nullptr});
  }
  if (flags) getFontRangesFromGlyphCache(font, font.ranges.data(), font.ranges.size(), flags & 6);
}

bool loadElement(CacheElement& e);

}  // namespace

// ------------------------------------------------------------ fonts

uint32_t ZL_CreateFontIndirect(const uint8_t* logFont, uint32_t langId, uint32_t, uint32_t) {
  if (!logFont) {
    ZL_TRACE("pLogFont = 0x%x is invalid", 0u);
    return 0;
  }
  uint32_t id = logFontId(logFont);
  UniRange ranges[kZlMaxPayload / 4];
  size_t count = 0;
  // The result is not needed: with no ranges known, count stays 0 and the font is still created. A
  // later character lookup then searches the cache or asks the host for a range.
  GetRangesForThisLangId(langId, ranges, std::size(ranges), &count, 8);
  FontEntry* f = findFont(id);
  if (!f) {
    gFonts.push_front({});
    f = &gFonts.front();
    f->id = id;
    // Only the LOGFONTW part is known here. The metrics stay zero until a host reply or a matching
    // cache element supplies them.
    std::memcpy(f->header.bytes, logFont, kZlLogFontSize);
  }
  mergeRanges(*f, ranges, count, 6);
  return id;
}

// Returns the handle on success. An unknown handle clears the selection and returns the handle
// that was selected before, so a nonzero result alone does not prove success.
uint32_t ZL_SelectFont(uint32_t handle) {
  FontEntry* f = findFont(handle);
  if (!f) {
    ZL_TRACE("Font handle 0x%x is invalid", unsigned(handle));
    uint32_t previous = gSelectedHandle;
    gSelected = nullptr;
    gSelectedHandle = 0;
    return previous;
  }
  gSelected = f;
  gSelectedHandle = handle;
  return handle;
}

// Returns 1 only when this very handle is the selected one; otherwise the selection stays and the
// result is 0.
uint32_t ZL_UnselectFont(uint32_t handle) {
  if (!findFont(handle) || handle != gSelectedHandle || !gSelected) return 0;
  gSelected = nullptr;
  gSelectedHandle = 0;
  return 1;
}

// The payload is the font id followed by the 100-byte header. A font already listed takes over the
// metrics alone and keeps its ranges; a new one starts without ranges.
int32_t ServerResponseNewFont(const uint8_t* payload, uint16_t length) {
  if (!payload || length < 4 + kZlFontHeaderSize) return 2;
  uint32_t id = base::loadLe32(payload);
  FontEntry* f = findFont(id);
  if (!f) {
    ZL_TRACE("Creating new font entry for this item!");
    gFonts.push_front({});
    f = &gFonts.front();
    f->id = id;
    std::memcpy(f->header.bytes, payload + 4, kZlFontHeaderSize);
    return 0;
  }
  ZL_TRACE("Font was already present on the font list");
  f->header.setMetrics(base::loadLe32(payload + 4 + 92), base::loadLe32(payload + 4 + 96));
  return 0;
}

// Lower is closer. In LOGFONTW terms, 1 means all but the face name agrees, and 2 that only the
// fields from character set to pitch and family may differ. For 3, the height and bytes 8 to 59
// must match and the widths' magnitudes differ by less than 3: widths -10 and 8 differ by 2 and
// pass, 7 and 10 do not.
uint32_t GetFontCloseness(const FontHeader* a, uint32_t idA, const FontHeader* b, uint32_t idB) {
  if (!a || !b) return 4;
  if (idA == idB) return 0;
  const uint8_t* x = a->bytes;
  const uint8_t* y = b->bytes;
  if (std::memcmp(x, y, 28) == 0) return 1;
  if (std::memcmp(x, y, 23) == 0 && std::memcmp(x + 28, y + 28, 64) == 0) return 2;
  if (std::memcmp(x + 8, y + 8, 52) != 0 || a->height() != b->height()) return 4;
  int64_t wa = a->width(), wb = b->width();
  int64_t d = (wa < 0 ? -wa : wa) - (wb < 0 ? -wb : wb);
  return (d < 0 ? -d : d) < 3 ? 3 : 4;
}

// ------------------------------------------------------------ glyph blocks

uint8_t* ZLFontMemCacheCreateNewBlock(uint32_t fontId, UniRange range) {
  FontEntry* f = findFont(fontId);
  if (!f) {
    ZL_TRACE("No log font found for CRC = 0x%x", unsigned(fontId));
    return nullptr;
  }
  if (range.cGlyphs == 0) return nullptr;
  // An element of the same font that covers the whole range is reused rather than doubled. If its
  // block is only on disk the result is null and no new block is made.
  for (auto& e : gCache)
    if (e.fontId == fontId && e.range.usLowChar <= range.usLowChar && e.range.end() >= range.end()) {
      ZL_TRACE("found previous instance in cache");
      return e.block.empty() ? nullptr : e.block.data();
    }
  // Offset table, block header and glyph room: a range of 256 characters takes 1024 + 24 + 20480 =
  // 21528 bytes, and its first record goes to offset 1048.
  uint32_t size = 4u * range.cGlyphs + kBlkHeader + kGlyphSpace;
  if (!isFontCacheable(size)) {
    ZL_TRACE("Error creating font cache block");
    return nullptr;
  }
  CacheElement e;
  try {
    e.block.assign(size, 0);
    e.received.assign(range.cGlyphs, false);
  } catch (const std::bad_alloc&) {
    ZL_TRACE("Error creating font cache block");
    return nullptr;
  }
  e.header = f->header;
  e.fontId = fontId;
  e.range = range;
  e.inMemory = true;
  std::vector<uint8_t>& b = e.block;
  put16(b, kBlkLow, range.usLowChar);
  put16(b, kBlkCount, range.cGlyphs);
  put16(b, kBlkUnused, uint16_t(kGlyphSpace));
  put32(b, kBlkWrite, kBlkHeader + 4u * range.cGlyphs);
  put32(b, kBlkData, kBlkHeader + 4u * range.cGlyphs);
  put32(b, kBlkTable, kBlkHeader);
  put32(b, kBlkBytes, size);
  chargeMemory(size);
  // The element joins the cache and the budget only after its allocations succeeded. Moving it
  // hands over the vector's storage, so the block address is taken from its final place.
  gCache.push_front(std::move(e));
  return gCache.front().block.data();
}

// Validates the record, drops duplicates, grows the block if needed and then appends. A duplicate
// counts as success. When the block moves, the caller's pointer is updated through ref and the old
// address must not be used again.
bool ZLFontMemCacheAddGlyphToBlock(uint8_t** ref, const uint8_t* glyph, size_t length) {
  if (!ref || !*ref || !glyph || length < kGlyphHead) return false;
  CacheElement* e = elementOfBlock(*ref);
  if (!e) {
    ZL_TRACE("Invalid Cache Block %lx", static_cast<unsigned long>(reinterpret_cast<uintptr_t>(*ref)));
    return false;
  }
  uint16_t first = base::loadLe16(glyph), last = base::loadLe16(glyph + 2);
  uint32_t bitmapBytes = base::loadLe32(glyph + 4);
  uint16_t rows = base::loadLe16(glyph + 8);
  // The length was checked against the record head above, so this subtraction cannot wrap.
  if (bitmapBytes > length - kGlyphHead) return false;
  // Every character of the record inside the block's range.
  if (last < first || !e->range.holds(first) || !e->range.holds(last)) {
    ZL_TRACE("Glyph 0x%x..0x%x outside the block's range, discarding", unsigned(first), unsigned(last));
    return false;
  }
  // Duplicates go before the block would grow for them.
  uint32_t low = e->range.usLowChar;
  // A complete element ends the search at once. This matters for elements restored from disk,
  // whose received list is empty and must not be indexed.
  bool seen = e->complete;
  for (uint32_t c = first; c <= last && !seen; ++c) seen = e->received[c - low];
  if (seen) {
    ZL_TRACE("Duplicate glyph received, discarding");
    return true;
  }
  // Rows are padded to an even number of bytes, as the bitmap code needs. Three rows in 9 bytes
  // have 3 bytes each, are stored with 4, take 12 bytes and need 34 with the record head.
  uint32_t srcRow = rows ? bitmapBytes / rows : 0;
  uint32_t padded = (srcRow + 1) & ~1u;
  uint32_t stored = rows * padded;
  uint32_t needed = stored + kGlyphHead;
  std::vector<uint8_t>& b = e->block;
  if (le16(b, kBlkUnused) < needed) {
    // A record may trigger one growth step at most. With 100 bytes unused, a need of 20000 grows
    // the room to 20580 and leaves 580, while a need of 20581 is refused.
    if (needed > le16(b, kBlkUnused) + kGlyphSpace) return false;
    if (!isFontCacheable(kGlyphSpace)) return false;
    // The purge may not take this block: it is not complete.
    try {
      b.resize(b.size() + kGlyphSpace, 0);
    } catch (const std::bad_alloc&) {
      ZL_TRACE("host_realloc failed in ZLFontMemCacheAddGlyphToBlock");
      return false;
    }
    chargeMemory(kGlyphSpace);
    put16(b, kBlkUnused, uint16_t(le16(b, kBlkUnused) + kGlyphSpace));
    put32(b, kBlkBytes, le32(b, kBlkBytes) + kGlyphSpace);
    *ref = b.data();
  }
  uint32_t write = le32(b, kBlkWrite), dataStart = le32(b, kBlkData);
  // All characters from first to last share this one record, so their table slots get the same
  // offset. The counter is wider than the characters, so the loop also ends when last is 0xFFFF.
  for (uint32_t c = first; c <= last; ++c) {
    put32(b, kBlkHeader + 4 * (c - low), write - dataStart);
    e->received[c - low] = true;
  }
  e->receivedCount += uint32_t(last - first) + 1;
  put16(b, kBlkObtained, uint16_t(e->receivedCount));
  // Taken after any growth, because the resize may have moved the block.
  uint8_t* at = b.data() + write;
  std::memcpy(at, glyph, kGlyphHead);
  // The copied head still holds the sender's byte count; it must become the padded size, since
  // readers derive the row length from bytes divided by rows.
  base::storeLe32(at + 4, stored);
  for (uint32_t r = 0; r < rows; ++r) std::memcpy(at + kGlyphHead + r * padded, glyph + kGlyphHead + r * srcRow, srcRow);
  put32(b, kBlkWrite, write + needed);
  put16(b, kBlkUnused, uint16_t(le16(b, kBlkUnused) - needed));
  if (e->receivedCount == e->range.cGlyphs) {
    ZL_TRACE("Got all glyphs for font");
    e->complete = true;
    // The request is answered in full, so its entry goes and the same range could be requested
    // again later.
    removeFromSentList(e->fontId, e->range);
    uint32_t unused = le16(b, kBlkUnused);
    // Small leftovers are not worth a reallocation here; writeFontCacheFile cuts them off before
    // saving. Shrinking may move the data, hence the new pointer for the caller.
    if (unused > 1024) {
      b.resize(b.size() - unused);
      b.shrink_to_fit();
      put32(b, kBlkBytes, le32(b, kBlkBytes) - unused);
      put16(b, kBlkUnused, 0);
      *ref = b.data();
      ZL_TRACE("Trimmed off %d bytes from allocation", int(unused));
    }
  }
  return true;
}

// ------------------------------------------------------------ cache files

namespace {

// A block image read back: its own header agrees with the file's range and
// size, and every stored record lies inside it.
bool checkBlockImage(const std::vector<uint8_t>& b, UniRange range) {
  if (b.size() < kBlkHeader) return false;
  uint32_t count = le16(b, kBlkCount);
  // Computed in 64 bits, as are the record offsets below, so that large values from a file cannot
  // wrap round and pass the comparisons.
  uint64_t dataStart = kBlkHeader + 4ull * count;
  if (le16(b, kBlkLow) != range.usLowChar || count != range.cGlyphs || count == 0) return false;
  if (le32(b, kBlkTable) != kBlkHeader || le32(b, kBlkData) != dataStart || le32(b, kBlkBytes) != b.size() ||
      le32(b, kBlkWrite) > b.size() || dataStart > le32(b, kBlkWrite))
    return false;
  // Only complete blocks are accepted, which is why every table slot can be followed in the loop.
  if (le16(b, kBlkObtained) != count) return false;
  for (uint32_t i = 0; i < count; ++i) {
    uint64_t at = dataStart + le32(b, kBlkHeader + 4 * i);
    if (at + kGlyphHead > le32(b, kBlkWrite)) return false;
    uint32_t bytes = le32(b, size_t(at) + 4);
    uint16_t rows = le16(b, size_t(at) + 8);
    if (at + kGlyphHead + bytes > le32(b, kBlkWrite)) return false;
    // Rows padded to whole 16-bit words, as the drawing reads them.
    if (rows && (bytes % rows || (bytes / rows) % 2)) return false;
    if (!rows && bytes) return false;
  }
  return true;
}

// The name covers 124 bytes: the 24-byte block header and the font header with its metrics. The
// glyph data is not part of it and has its own checksum in the file head.
std::string blockFileName(const CacheElement& e) {
  uint8_t joined[kBlkHeader + kZlFontHeaderSize];
  std::memcpy(joined, e.block.data(), kBlkHeader);
  std::memcpy(joined + kBlkHeader, e.header.bytes, kZlFontHeaderSize);
  return ZLMapObjectToFileName(joined, sizeof joined, ".zlf");
}

// The fixed part of a glyph cache file.
struct ZlfHead {
  uint32_t flag = 0;
  FontHeader header{};
  UniRange range{};
  uint32_t stored = 0, uncompressed = 0, checksum = 0;
};

// The layout fills the 128 bytes exactly: markers and flag up to 12, font header up to 112, range
// up to 116, then three 32-bit values. readHead uses the same offsets.
bool writeHead(zl::File& f, const ZlfHead& h) {
  uint8_t b[kFileHead];
  base::storeLe32(b, kZlSignature);
  base::storeLe32(b + 4, kZlVersion);
  base::storeLe32(b + 8, h.flag);
  std::memcpy(b + 12, h.header.bytes, kZlFontHeaderSize);
  base::storeLe16(b + 112, h.range.usLowChar);
  base::storeLe16(b + 114, h.range.cGlyphs);
  base::storeLe32(b + 116, h.stored);
  base::storeLe32(b + 120, h.uncompressed);
  base::storeLe32(b + 124, h.checksum);
  return f.write(b, sizeof b);
}

bool readHead(zl::File& f, ZlfHead* h) {
  uint8_t b[kFileHead];
  if (!f.read(b, sizeof b)) return false;
  if (base::loadLe32(b) != kZlSignature) {
    ZL_TRACE("Invalid signature in file");
    return false;
  }
  if (base::loadLe32(b + 4) != kZlVersion) {
    ZL_TRACE("Invalid version in file");
    return false;
  }
  h->flag = base::loadLe32(b + 8);
  std::memcpy(h->header.bytes, b + 12, kZlFontHeaderSize);
  h->range = {base::loadLe16(b + 112), base::loadLe16(b + 114)};
  h->stored = base::loadLe32(b + 116);
  h->uncompressed = base::loadLe32(b + 120);
  h->checksum = base::loadLe32(b + 124);
  return h->stored != 0 && h->uncompressed != 0;
}

// Reads and checks a whole glyph cache file: markers, sizes, the data,
// the stored checksum and the name, which is the checksum of the block's
// header and the font header.
bool readBlockFile(const std::string& name, ZlfHead* head, std::vector<uint8_t>* block) {
  zl::File f;
  if (!f.openRead(ZL_cachePath(name))) {
    ZL_TRACE("File_open returned error opening file %s", name.c_str());
    return false;
  }
  if (!readHead(f, head)) return false;
  // The largest block a complete range can make: its table and 20480
  // bytes per glyph at most, far below this.
  constexpr uint32_t kLargest = 64u << 20;
  if (head->uncompressed > kLargest || head->stored > kLargest) return false;
  std::vector<uint8_t> data;
  // The stored size is also the read limit, so a file that is longer than its head says is refused
  // just like a shorter one.
  if (!f.readRest(&data, head->stored) || data.size() != head->stored) {
    ZL_TRACE("Short read of the data in file %s", name.c_str());
    return false;
  }
  if (head->flag == 1) {
    block->assign(head->uncompressed, 0);
    if (!ZL_expandBlock(data.data(), uint32_t(data.size()), block->data(), head->uncompressed)) return false;
  } else {
    // An uncompressed file holds the block as it is, so both sizes must agree.
    if (head->stored != head->uncompressed) return false;
    *block = std::move(data);
  }
  uint32_t crc = ZLChecksum(block->data(), block->size());
  if (crc != head->checksum) {
    ZL_TRACE("CRC mismatch in file %s. Read 0x%x from file, calculated 0x%x", name.c_str(), unsigned(head->checksum),
             unsigned(crc));
    return false;
  }
  if (!checkBlockImage(*block, head->range)) return false;
  CacheElement probe;
  probe.block = *block;
  probe.header = head->header;
  if (blockFileName(probe) != name) {
    ZL_TRACE("File %s is not named after its content", name.c_str());
    return false;
  }
  return true;
}

// Writes the element's complete block; the file is deleted again when any
// write fails or the disk budget cannot take it.
int32_t writeFontCacheFile(CacheElement& e) {
  if (e.block.empty()) {
    ZL_TRACE("pHeader == 0x%x or pCache == 0x%x is NULL in WriteFontCacheFile", 1u, 0u);
    return 1;
  }
  std::vector<uint8_t>& b = e.block;
  uint32_t unused = le16(b, kBlkUnused);
  // The size and unused fields are part of both the file name and the saved image, so they must be
  // final before the name is built. The vector is then cut to the same size, which checkBlockImage
  // demands on reading.
  put32(b, kBlkBytes, le32(b, kBlkBytes) - unused);
  put16(b, kBlkUnused, 0);
  b.resize(le32(b, kBlkBytes));
  std::string name = blockFileName(e);
  File_createDirectory(ZL_cacheSettings().cacheDirectory.c_str());
  std::string path = ZL_cachePath(name);
  ZlfHead h;
  h.header = e.header;
  h.range = e.range;
  h.uncompressed = uint32_t(b.size());
  h.checksum = ZLChecksum(b.data(), b.size());
  std::vector<uint8_t> packed;
  // Blocks of 20480 bytes or more are stored as they are. The extra 1024 bytes give the reducer
  // room for input that does not shrink.
  if (b.size() <= kLargestCompressed) {
    packed.resize(b.size() + 1024);
    uint32_t produced = 0;
    if (ZL_compressBlock(b.data(), uint32_t(b.size()), packed.data(), uint32_t(packed.size()), &produced)) {
      packed.resize(produced);
      h.flag = 1;
    } else {
      packed.clear();  // the reducer could not take it: stored as is
    }
  }
  const std::vector<uint8_t>& data = h.flag == 1 ? packed : b;
  h.stored = uint32_t(data.size());
  // Asked before the file is opened, so a refusal creates no file. The charge comes only after a
  // complete write and includes the 128-byte head.
  if (!zl::diskHolds(h.stored + kFileHead)) return 1;
  zl::File f;
  if (!f.openWrite(path)) {
    ZL_TRACE("Error opening file in WriteFontCacheFile");
    return 1;
  }
  bool ok = writeHead(f, h) && f.write(data.data(), h.stored);
  f.close();
  if (!ok) {
    File_delete(path.c_str());
    return 1;
  }
  zl::chargeDisk(h.stored + kFileHead);
  e.fileName = name;
  e.stored = h.stored;
  e.uncompressed = h.uncompressed;
  e.checksum = h.checksum;
  e.compressed = h.flag == 1;
  e.onDisk = true;
  return 0;
}

// Brings a block back from its file. The budget is checked first, which may purge other blocks.
// The file is then checked in full again and must still have the range and size recorded for the
// element; on failure the element stays as it was.
bool loadElement(CacheElement& e) {
  if (!isFontCacheable(e.uncompressed)) {
    ZL_TRACE("Font can't be cached, not loading!!");
    return false;
  }
  ZlfHead h;
  std::vector<uint8_t> block;
  if (!readBlockFile(e.fileName, &h, &block) || h.range.usLowChar != e.range.usLowChar ||
      h.range.cGlyphs != e.range.cGlyphs || block.size() != e.uncompressed) {
    ZL_TRACE("Error loading glyphs into memory");
    return false;
  }
  e.block = std::move(block);
  e.inMemory = true;
  e.complete = true;
  chargeMemory(e.uncompressed);
  return true;
}

}  // namespace

// Drops the memory copy of complete blocks and keeps their elements, so loadElement can restore
// them. Block pointers handed out earlier are invalid afterwards.
int32_t PurgeFontCache() {
  for (auto& e : gCache) {
    if (!e.complete || !e.inMemory || e.block.empty()) continue;
    // A block that cannot be written stays in memory, since dropping it would lose its only copy.
    if (!e.onDisk && writeFontCacheFile(e) != 0) continue;
    uint32_t n = le32(e.block, kBlkBytes);
    // Swapping with an empty vector releases the storage, which clear alone would not; the size
    // was read beforehand for the credit.
    std::vector<uint8_t>().swap(e.block);
    e.inMemory = false;
    creditMemory(n);
    ZL_TRACE("Freed %d bytes", int(n));
    ZL_TRACE("Changing free space to %d bytes", int(ZL_cacheSettings().memoryFree));
  }
  return 0;
}

// Saves complete blocks that have no file yet and leaves them in memory. A failed write does not
// stop the others.
int32_t ZLWriteFontCacheToDisk() {
  for (auto& e : gCache) {
    if (!e.inMemory || e.onDisk || e.block.empty()) continue;
    if (!e.complete) {
      ZL_TRACE("Not caching block since not all glyphs present");
      continue;
    }
    writeFontCacheFile(e);
  }
  return 0;
}

int32_t ZLFreeFontCache() {
  // Range records point into the cache, so their pointers are cleared before the elements go.
  for (auto& f : gFonts)
    for (auto& r : f.ranges) r.cache = nullptr;
  for (auto& e : gCache)
    if (e.inMemory) creditMemory(uint32_t(e.block.size()));
  gCache.clear();
  return 0;
}

bool ZL_adoptBlock(const FontHeader& header, const uint8_t* image, size_t size) {
  if (!image || size < kBlkHeader || size > 0xFFFFFF) return false;
  std::vector<uint8_t> b(image, image + size);
  UniRange range{le16(b, kBlkLow), le16(b, kBlkCount)};
  // A complete image has no unused room. The size limit above and these checks run before the
  // cache or the budget is touched.
  if (!checkBlockImage(b, range) || le16(b, kBlkUnused) != 0) return false;
  CacheElement e;
  e.block = std::move(b);
  e.header = header;
  e.fontId = logFontId(header.bytes);
  e.range = range;
  e.inMemory = e.complete = true;
  e.receivedCount = range.cGlyphs;
  e.received.assign(range.cGlyphs, true);
  chargeMemory(uint32_t(size));
  gCache.push_front(std::move(e));
  return true;
}

// Loads the first element with this exact range that is on disk but not in memory, whatever its
// font. An element already in memory is passed over, and 1 is returned if no other fits.
int32_t ReadFontFileFor(uint16_t low, uint16_t count) {
  for (auto& e : gCache)
    if (e.range.usLowChar == low && e.range.cGlyphs == count && e.onDisk && !e.inMemory)
      return loadElement(e) ? 0 : 1;
  return 1;
}

// Each file is read and checked whole, but only its description is kept; the glyphs are read again
// by loadElement when first needed. The answer is true even for a bad file, so that one does not
// end the scan.
bool zl::fontCacheCallback(void*, const char* name) {
  if (!name) {
    ZL_TRACE("pFindData is NULL in parameter to ZLFontCacheCallback");
    return true;
  }
  // Names are eight hex digits and ".zlf"; a file of another name is not ours.
  if (std::strlen(name) != 12) return true;
  ZlfHead h;
  std::vector<uint8_t> block;
  if (!readBlockFile(name, &h, &block)) return true;
  CacheElement e;
  e.header = h.header;
  // A restored block belongs to the font its header names.
  e.fontId = logFontId(h.header.bytes);
  e.range = h.range;
  e.fileName = name;
  e.stored = h.stored;
  e.uncompressed = h.uncompressed;
  e.checksum = h.checksum;
  e.compressed = h.flag == 1;
  e.onDisk = true;
  e.complete = true;
  e.receivedCount = h.range.cGlyphs;
  gCache.push_front(std::move(e));
  ZlFontCacheSettings& s = ZL_cacheSettings();
  if (!s.freeSpace) s.diskBudget = s.diskBudget > kFileHead ? s.diskBudget - kFileHead : 0;
  return true;
}

// The cache is freed while the fonts still exist, because that step walks their range records. The
// selection would otherwise point into the cleared font list.
void zl::fontsReset() {
  ZLFreeFontCache();
  gFonts.clear();
  gSelected = nullptr;
  gSelectedHandle = 0;
  gSent.clear();
}

// ------------------------------------------------------------ lookup

int32_t GetSafeGlyphCachePointerForThisUnicode(uint16_t ch, const uint8_t** block) {
  // Returns 0 with a block, 1 when a range is known but its glyphs cannot be used now, and 4 when
  // nothing is selected or the host has been asked. The block pointer holds only until the cache
  // is next purged or freed.
  if (block) *block = nullptr;
  if (!gSelected) {
    ZL_TRACE("No font has been selected!");
    return 4;
  }
  FontEntry& font = *gSelected;
  for (auto& r : font.ranges) {
    if (!r.range.holds(ch)) continue;
    ZL_TRACE("Found the range usLowChar=%d, cGlyphs=%d containing Unicode index 0x%x", int(r.range.usLowChar),
             int(r.range.cGlyphs), unsigned(ch));
    // A similar match is looked up again each time, so an exact block that has arrived since
    // replaces it. If none has, the similar glyphs keep being used.
    if (r.closeness != 0 || !r.cache) {
      ZL_TRACE("Wasn't an exact match");
      getFontRangesFromGlyphCache(font, &r, 1, 6);
      if (!r.cache) return 1;
    }
    CacheElement& e = *r.cache;
    if (!e.inMemory && !loadElement(e)) return 1;
    if (!e.complete) {
      ZL_TRACE("Selected font isn't valid");
      return 1;
    }
    if (block) *block = e.block.data();
    return 0;
  }
  ZL_TRACE("No range in font block for unicode 0x%x, searching cache...", unsigned(ch));
  // Starts at closeness 4 and takes only smaller values, so an element of an unrelated font is not
  // chosen.
  RangeRecord temp;
  UniRange last{};
  for (auto& e : gCache) {
    if (!e.complete || !e.range.holds(ch)) continue;
    last = e.range;
    uint32_t c = GetFontCloseness(&font.header, font.id, &e.header, e.fontId);
    if (c < temp.closeness) {
      temp.similar = c != 0;
      temp.closeness = c;
      temp.cache = &e;
      temp.range = e.range;
      takeMetrics(font.header, e);
    }
    if (c == 0) break;
  }
  if (temp.cache) {
    ZL_TRACE("Unicode index 0x%x was found in glyph cache, fSimilar = %d HAVE TO REALLOCATE", unsigned(ch),
             int(temp.similar));
    if (temp.closeness != 0) serverRequestNewFont(font.header, &last, 1);
    CacheElement& e = *temp.cache;
    // Remembering the match lets the next character of this range be found by the loop above
    // instead of a search through the whole cache.
    font.ranges.push_back(temp);
    if (!e.inMemory && !loadElement(e)) return 1;
    if (block) *block = e.block.data();
    return 0;
  }
  UniRange found{};
  // Ranges known for a language are tried before the general list. If neither holds the character,
  // the host is first asked which range does; the glyphs can be requested by a later lookup.
  if (SearchLangIdLists(ch, &found) == 0 || SearchRangeList(ch, &found) == 0) {
    serverRequestNewFont(font.header, &found, 1);
  } else {
    ServerRequestNewRange(ch);
  }
  return 4;
}

// ------------------------------------------------------------ drawing

namespace {

// The glyph record of a character in a checked block, or null.
const uint8_t* recordOf(const uint8_t* block, uint16_t ch, uint32_t* avail) {
  uint16_t low = base::loadLe16(block), count = base::loadLe16(block + 2);
  // The end is computed in 32 bits: a range from 0xFF00 with 256 characters ends at 0x10000, which
  // 16 bits would turn into 0.
  if (ch < low || uint32_t(ch) >= uint32_t(low) + count) return nullptr;
  uint32_t dataStart = base::loadLe32(block + kBlkData), write = base::loadLe32(block + kBlkWrite);
  uint64_t at = uint64_t(dataStart) + base::loadLe32(block + kBlkHeader + 4 * (ch - low));
  if (at + kGlyphHead > write) return nullptr;
  *avail = uint32_t(write - at);
  return block + at;
}

struct GlyphInfo {
  uint32_t bytes;
  uint16_t rows;
  int32_t a, b, c;
};

GlyphInfo readInfo(const uint8_t* r) {
  return {base::loadLe32(r + 4), base::loadLe16(r + 8), int32_t(base::loadLe32(r + 10)),
          int32_t(base::loadLe32(r + 14)), int32_t(base::loadLe32(r + 18))};
}

}  // namespace

// The pointer is reset so that the next glyph drawn creates a fresh context.
void zl::destroyMemoryContext() {
  if (gMdc) GDC_destroy(&gMdc);
  gMdc = nullptr;
}

int32_t ZLClippedBitBlt(HGDC target, int32_t x, int32_t y, int32_t width, int32_t height, HGDC source, int32_t sx,
                        int32_t sy, const GraphRect* clip) {
  if (clip) {
    // Worked in 64 bits so that edge sums cannot overflow. A glyph at x = -3 with width 10 and a
    // clip from 2 is cut by 5: it is drawn at 2 with width 5, and the source starts 5 further
    // right. If nothing is left, the result is 2 and no transfer is made.
    int64_t x64 = x, y64 = y, w = width, h = height;
    if (clip->right < x64 || clip->bottom < y64 || x64 + w < clip->left || y64 + h < clip->top) return 2;
    if (clip->left > x64) {
      // Cut at the clip's left edge wherever the glyph starts, also at x <= 0.
      int64_t cut = clip->left - x64;
      x64 += cut, w -= cut, sx += int32_t(cut);
    }
    if (x64 + w > clip->right) w = clip->right - x64;
    if (clip->top > y64) {
      int64_t cut = clip->top - y64;
      y64 += cut, h -= cut, sy += int32_t(cut);
    }
    if (y64 + h > clip->bottom) h = clip->bottom - y64;
    if (w < 1 || h < 1) return 2;
    x = int32_t(x64), y = int32_t(y64), width = int32_t(w), height = int32_t(h);
  }
  return GDC_bitBlt(target, x, y, width, height, source, sx, sy, 0x88, nullptr) == kGraphOk ? 0 : 4;
}

// Draws with the selected font; the handle argument is not used. Returns 4 when the engine, font
// or glyph is not available yet, and -1 when the record is unusable or a graphics call fails.
int32_t ZL_DisplayGlyphEx(HGDC target, uint32_t, int32_t x, int32_t y, uint16_t ch, const GraphRect* clip) {
  if (!ZL_isInitialised()) {
    ZL_TRACE("Font / kbd not ready in ZL_DisplayGlyphEx");
    return 4;
  }
  if (!gSelected) {
    ZL_TRACE("There is no selected font");
    return 4;
  }
  const uint8_t* block = nullptr;
  if (GetSafeGlyphCachePointerForThisUnicode(ch, &block) != 0 || !block) {
    ZL_TRACE("Error getting glyph cache data pointer for unicode index = 0x%x", unsigned(ch));
    return 4;
  }
  uint32_t avail = 0;
  const uint8_t* r = recordOf(block, ch, &avail);
  if (!r) return -1;
  GlyphInfo g = readInfo(r);
  uint32_t padded = g.rows ? g.bytes / g.rows : 0;
  // A glyph without ink, such as one with no rows, counts as drawn and needs no bitmap.
  if (!g.rows || !padded) return 0;
  if (kGlyphHead + uint64_t(g.bytes) > avail || padded > 0xFFFF || padded % 2 || g.bytes % g.rows) return -1;
  if (!gMdc && GDC_createCompatible(target, &gMdc) != kGraphOk) {
    ZL_TRACE("GDC_createCompatible returned error code creating hMDC");
    gMdc = nullptr;
    ZL_TRACE("DisplayGlyphEx    no memory DC");
    return -1;
  }
  // Ink (1) black, the rest white: the AND transfer then keeps what lies
  // under the glyph. Without a table the layer took the context's palette
  // and filled the whole glyph box.
  static const uint32_t kInk[2] = {0x01FFFFFF, 0x01000000};
  // The bitmap is as wide as a stored row, padding included: 4 bytes a row make 32 pixels. The
  // transfer then takes only the B width from it.
  GBitmapInfo info{int32_t(padded * 8), int32_t(g.rows), 1, kInk};
  GBitmap* bitmap = nullptr;
  if (Bitmap_create(gMdc, &info, r + kGlyphHead, &bitmap) != kGraphOk) {
    ZL_TRACE("Bitmap_create returned error code in ZL_DisplayGlyphEx");
    return -1;
  }
  if (GDC_selectBitmap(gMdc, bitmap) != kGraphOk) {
    Bitmap_destroy(&bitmap);
    ZL_TRACE("GDC_selectBitmap returned error code in ZL_DisplayGlyphEx");
    return -1;
  }
  // A shifts the ink from the pen position. The result is ignored, so a glyph that lies wholly
  // outside the clip still counts as drawn.
  ZLClippedBitBlt(target, x + g.a, y, g.b, g.rows, gMdc, 0, 0, clip);
  // The bitmap is taken out of the context before it is destroyed, as the context outlives it.
  GDC_selectBitmap(gMdc, nullptr);
  Bitmap_destroy(&bitmap);
  return 0;
}

// Any output pointer may be null. On failure the outputs are left untouched.
int32_t ZL_GetGlyphDims(uint16_t ch, int32_t* advance, uint32_t* rows, uint32_t* ascent, uint32_t* descent,
                        int32_t* c, int32_t* b, int32_t* a) {
  if (!ZL_isInitialised()) {
    ZL_TRACE("VDFONT not initialised");
    return -1;
  }
  if (!gSelected) return -1;
  const uint8_t* block = nullptr;
  // This lookup must come before the metrics are read below, since it can copy the ascent and
  // descent of a matching cache element into the selected font.
  if (GetSafeGlyphCachePointerForThisUnicode(ch, &block) != 0 || !block) {
    ZL_TRACE("Error getting glyph cache pointer for Unicode 0x%x", unsigned(ch));
    return -1;
  }
  uint32_t avail = 0;
  const uint8_t* r = recordOf(block, ch, &avail);
  if (!r) {
    ZL_TRACE("Startchar > cUniChar");
    return -1;
  }
  GlyphInfo g = readInfo(r);
  // The advance is the sum of the three widths: A = 1, B = 6 and C = 1 give 8. A and C are signed
  // and may reduce it.
  if (advance) *advance = int32_t(int64_t(g.a) + g.b + g.c);
  if (rows) *rows = g.rows;
  if (ascent) *ascent = gSelected->header.ascent();
  if (descent) *descent = gSelected->header.descent();
  if (c) *c = g.c;
  if (b) *b = g.b;
  if (a) *a = g.a;
  return 0;
}

// ------------------------------------------------------------ views

ZlFontView ZL_fontView() {
  ZlFontView v;
  v.fonts = gFonts.size();
  v.cacheElements = gCache.size();
  for (const auto& e : gCache) {
    v.inMemory += e.inMemory;
    v.onDisk += e.onDisk;
  }
  v.sentRequests = gSent.size();
  v.selected = gSelected ? gSelectedHandle : 0;
  return v;
}

bool ZL_cacheElement(uint16_t low, uint16_t count, ZlCacheElementView* out) {
  // Goes by range alone, so when several fonts have this range the element added last is reported.
  for (const auto& e : gCache)
    if (e.range.usLowChar == low && e.range.cGlyphs == count) {
      out->fontId = e.fontId;
      out->inMemory = e.inMemory;
      out->onDisk = e.onDisk;
      out->complete = e.complete;
      out->compressed = e.compressed;
      out->fileName = e.fileName;
      out->storedSize = e.stored;
      out->uncompressedSize = e.uncompressed;
      out->glyphsObtained = uint16_t(e.receivedCount);
      return true;
    }
  return false;
}
