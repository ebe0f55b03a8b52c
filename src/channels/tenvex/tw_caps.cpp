// Tenvex capabilities: the module-information body, the client's
// capability extension, the host's list in the init command, and the
// display-capability record of information class 31.

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "base/bytes.h"
#include "channels/tenvex/tenvex.h"
#include "engine/core/display.h"
#include "engine/core/engine_object.h"
#include "engine/core/platform_object.h"
#include "engine/core/status.h"
#include "runtime/library_registry.h"
#include "runtime/log/trace.h"

namespace {

using Query = int (*)(TwChannelState*, TwCapRecord*);
using Handler = int (*)(TwChannelState*, TwCapRecord*);

// Negotiates optional features with the host and keeps the display record both sides work from.
// TwDriverInfo builds the client's answer: TwExtensionSize asks the query of each table row
// whether to offer it, GetTwCapAndPref fills the fixed part and TwWriteExtension appends the
// offers. TwParseHostCaps later reads the host's list and runs the enable handler for entries the
// client had offered, and TwHostCapsCleanup undoes them. A query returns 0 to offer and -1 to
// withhold. TwQueryDisplayCaps and TwSetDisplayCaps read and change the shared displayCaps, which
// GetTwCapAndPref fills first.
int offer(TwChannelState*, TwCapRecord*) { return 0; }
int never(TwChannelState*, TwCapRecord*) { return -1; }

// The record owns the copy; TwClientCapsCleanup frees it, or TwExtensionSize does when the query
// declines.
bool withBody(TwCapRecord* rec, const uint8_t* bytes, uint16_t n) {
  rec->body = static_cast<uint8_t*>(std::malloc(n));
  if (!rec->body) return false;
  std::memcpy(rec->body, bytes, n);
  rec->length = n;
  return true;
}

// The registered graphics layer answers for its capabilities; without one
// nothing that depends on them is offered.
const OrvGraphTable* graphTable() {
  uint32_t version = 0;
  const void* table = nullptr;
  if (LibRegistry_get("ORVGRAPH", &version, &table, nullptr) != LIBREG_OK) return nullptr;
  return static_cast<const OrvGraphTable*>(table);
}

// Drawing uses the table remembered here, while the capability queries look the registry up afresh
// each time.
std::atomic<const OrvGraphTable*> gDrawTable{nullptr};

}  // namespace

void Tw_useRegisteredGraphTable() { gDrawTable = graphTable(); }
const OrvGraphTable& TwG() {
  const OrvGraphTable* t = gDrawTable.load(std::memory_order_relaxed);
  // Until a registered table has been adopted, or when none was found, drawing goes to the
  // built-in layer.
  return t ? *t : Graph_layerTable();
}

namespace {

// The length goes in as the room offered and comes back as what the layer filled in, so callers
// test it before they read a byte at a given index.
bool graphCaps(uint8_t* out, uint16_t* length) {
  *length = 13;
  const OrvGraphTable* g = graphTable();
  return g && g->getCapabilities && g->getCapabilities(length, out) == kGraphOk;
}

int initSsb(TwChannelState*, TwCapRecord* rec) {
  const uint8_t body[2] = {0x08, 0x14};
  return withBody(rec, body, 2) ? 0 : -1;
}
// The saved-screen-bits table belongs to the drawing part; the slot count
// the host grants is kept for it.
int enableSsb(TwChannelState*, TwCapRecord* rec) {
  RXP_TRACE(kTraceTw, 1, "EnableSsb: %u slots", unsigned(rec->length ? rec->body[0] : 0));
  return 0;
}
int disableSsb(TwChannelState*, TwCapRecord*) { return 0; }

// The settings are checked before the graphics layer is asked. Offering clears ossFlag, and only
// enableOss sets it, so it stays 0 if the host does not take up the offer.
int checkClientOssPolicy(TwChannelState* tw, TwCapRecord* rec) {
  const TwSettings& st = tw->settings;
  if (!st.enableOssOnWin9xMe && OsLib_getWord() == 2) {
    RXP_TRACE(kTraceTw, 1, "disable OSS on WinXx platforms");
    RXP_TRACE(kTraceTw, 1, "OSS WRONG OS");
    return -1;
  }
  if (!st.enableOss) {
    RXP_TRACE(kTraceTw, 1, "disable OSS");
    RXP_TRACE(kTraceTw, 1, "OSS NOT INITED");
    return -1;
  }
  if (st.totalOssSizePower == 0) {
    RXP_TRACE(kTraceTw, 1, "Total OSS size is 0, OSS is disabled");
    RXP_TRACE(kTraceTw, 1, "OSS POWER PROBLEM");
    return -1;
  }
  uint8_t caps[16] = {};
  uint16_t length = 0;
  if (!graphCaps(caps, &length) || length < 7 || caps[6] != 0xFF) return -1;
  const uint8_t body[10] = {0x00, 0x02, 0x18, 0x08, 0x08, uint8_t(st.totalOssSizePower), 0xFF, 0xFF, 0xFF, 0xFF};
  Tw_globals().ossFlag = 0;
  return withBody(rec, body, 10) ? 0 : -1;
}
int enableOss(TwChannelState* tw, TwCapRecord* rec) {
  Tw_globals().ossFlag = 1;
  uint32_t count = rec->length >= 2 ? base::loadLe16(rec->body) : 0;
  // A host asking for 600 surfaces gets 512; a body shorter than two bytes means none.
  tw->s.surfaceCount = uint16_t(count > 512 ? 512 : count);
  return 0;
}
int disableOss(TwChannelState*, TwCapRecord*) { return 0; }

int cap3(TwChannelState*, TwCapRecord*) {
  uint8_t caps[16] = {};
  uint16_t length = 0;
  return graphCaps(caps, &length) && length >= 11 && caps[10] == 0xFF ? 0 : -1;
}
int cap6(TwChannelState* tw, TwCapRecord*) {
  uint8_t caps[16] = {};
  uint16_t length = 0;
  // Byte 12 counts only if the layer reported that many bytes; a shorter answer does not rule the
  // capability out.
  if (!graphCaps(caps, &length) || (length >= 13 && caps[12] != 0xFF)) return -1;
  return tw->desiredPixelFormat >= 5 ? 0 : -1;
}
int setInitFlag(TwChannelState*, TwCapRecord*) {
  Tw_globals().initFlag = 1;
  return 0;
}
int clearInitFlag(TwChannelState*, TwCapRecord*) {
  Tw_globals().initFlag = 0;
  return 0;
}
int enableJpegFix(TwChannelState*, TwCapRecord*) {
  Tw_globals().hotBitmapJpegFix = 1;
  RXP_TRACE(kTraceTw, 1, "Server has fixed the hot bitmap cache JPEG issue");
  return 0;
}
int clearJpegFix(TwChannelState*, TwCapRecord*) {
  Tw_globals().hotBitmapJpegFix = 0;
  return 0;
}
int cap13(TwChannelState*, TwCapRecord* rec) {
  const OrvGraphTable* g = graphTable();
  // Offered only if the graphics layer says it supports image type 2.
  if (!g || !g->bitmapIsImageTypeSupported || !g->bitmapIsImageTypeSupported(2)) return -1;
  uint8_t body[4];
  base::storeLe32(body, 4);
  return withBody(rec, body, 4) ? 0 : -1;
}
int h264Start(TwChannelState*, TwCapRecord* rec) {
  if (rec->length >= 1 && (rec->body[0] & 4)) Tw_frame().h264Active = 1;
  return 0;
}
int enableEof(TwChannelState*, TwCapRecord*) {
  Tw_globals().endOfFrame = 1;
  // The global flag and the display's mode are switched together here and in disableEof, so the
  // two agree.
  Display_setEndOfFrameMode(true);
  RXP_TRACE(kTraceTw, 1, "Server sends EOF");
  return 0;
}
int disableEof(TwChannelState*, TwCapRecord*) {
  Tw_globals().endOfFrame = 0;
  Display_setEndOfFrameMode(false);
  RXP_TRACE(kTraceTw, 1, "Server doesn't send EOF");
  return 0;
}
int cap20(TwChannelState*, TwCapRecord* rec) {
  uint8_t body[4];
  base::storeLe32(body, 3);
  return withBody(rec, body, 4) ? 0 : -1;
}
// Values 0 and 1 turn both special modes off, 2 selects H.264 presentation and leaves
// dirtyRectMode as it was, and 3 selects dirty rectangles and leaves h264Seen. A larger value
// changes no mode. A body under four bytes counts as 0.
int presentationMode(TwChannelState* tw, TwCapRecord* rec) {
  uint32_t v = rec->length >= 4 ? base::loadLe32(rec->body) : 0;
  TwFramePresentation& f = Tw_frame();
  if (v < 2) {
    tw->h264Seen = false;
    tw->dirtyRectMode = false;
    f.h264Presentation = 0;
  } else if (v == 2) {
    tw->h264Seen = false;
    f.h264Presentation = 1;
  } else if (v == 3) {
    tw->dirtyRectMode = true;
    f.h264Presentation = 0;
  }
  // Both start again from zero whichever mode was chosen.
  f.h264Active = 0;
  f.mixedContent = 0;
  return 0;
}

// One capability: the query decides on the offer, enable runs when the host lists it too, and
// cleanup undoes that. Handlers may be null.
struct Row {
  uint16_t id;
  Query query;
  Handler enable;
  Handler cleanup;
};
// Records keep an index into this table, not a pointer, and the rows are not sorted by id, so a
// row is found through that index and never through the id.
const Row kRows[] = {
    {1, initSsb, enableSsb, disableSsb},
    {2, checkClientOssPolicy, enableOss, disableOss},
    {3, cap3, nullptr, nullptr},
    {4, offer, nullptr, nullptr},
    {6, cap6, nullptr, nullptr},
    {7, offer, nullptr, nullptr},
    {8, offer, setInitFlag, clearInitFlag},
    {9, never, nullptr, nullptr},
    {10, never, nullptr, nullptr},
    {12, offer, enableJpegFix, clearJpegFix},
    {17, never, nullptr, nullptr},
    {13, cap13, h264Start, nullptr},
    {14, offer, enableEof, disableEof},
    {18, InitHashHandles, EnableHashHandles, DisableHashHandles},
    {20, cap20, nullptr, nullptr},
    {21, offer, nullptr, nullptr},
    {22, offer, nullptr, nullptr},
    {23, offer, presentationMode, nullptr},
};
constexpr uint16_t kRowCount = sizeof kRows / sizeof kRows[0];

void put16(uint8_t* m, size_t at, uint32_t v) { base::storeLe16(m + at, uint16_t(v)); }
void put32(uint8_t* m, size_t at, uint32_t v) { base::storeLe32(m + at, v); }

}  // namespace

uint32_t TwExtensionSize(TwChannelState* tw) {
  // Earlier records are freed first, so the size can be computed again without leaking their
  // bodies.
  TwClientCapsCleanup(tw);
  // The 4 is the first group header. An offer costs 4 bytes plus its body, so a single offer with
  // a 2-byte body makes the total 10.
  uint32_t total = 4, inGroup = 0;
  for (uint16_t row = 0; row < kRowCount; ++row) {
    const Row& r = kRows[row];
    if (r.id < 1 || r.id > 23) continue;
    TwCapRecord& rec = tw->clientCaps[r.id];
    rec = TwCapRecord{r.id, 0, nullptr, row};
    // A declined row leaves an empty record with id 0, which TwWriteExtension skips and
    // TwParseHostCaps takes as not offered.
    if (r.query && r.query(tw, &rec) == -1) {
      std::free(rec.body);
      rec = TwCapRecord{};
      continue;
    }
    total += rec.length + 4u;
    // A group counts its entries in one byte, so the 256th offer needs another header.
    if (inGroup == 255) {
      total += 4;
      inGroup = 1;
    } else {
      ++inGroup;
    }
    if (total > 1600) break;
  }
  // Only the header was counted, so nothing is offered and no extension is written.
  tw->extensionSize = total == 4 ? 0 : total;
  tw->extensionBuilt = true;
  return tw->extensionSize;
}

// The buffer must hold extensionSize bytes. A group header has a "more groups" byte, an entry
// count and the 16-bit offset of its first entry. Entries are written in order of id, not in table
// order.
void TwWriteExtension(TwChannelState* tw, uint8_t* out) {
  if (!tw->extensionSize) return;
  uint8_t* header = out;
  uint32_t at = 4, inGroup = 0;
  header[0] = 1;
  header[1] = 255;
  put16(header, 2, 4);
  for (uint16_t id = 1; id <= 23; ++id) {
    const TwCapRecord& rec = tw->clientCaps[id];
    if (!rec.id) continue;
    if (inGroup == 255) {
      header = out + at;
      header[0] = 1;
      header[1] = 255;
      put16(header, 2, 4);
      at += 4;
      inGroup = 0;
    }
    // The stored length includes the entry's own 4 bytes, so a 2-byte body gives 6.
    put16(out, at, rec.length + 4u);
    put16(out, at + 2, id);
    if (rec.length) std::memcpy(out + at + 4, rec.body, rec.length);
    at += rec.length + 4u;
    ++inGroup;
  }
  // Each header is first written as a full group with another one after it; the last is corrected
  // here once its count is known.
  header[0] = 0;
  header[1] = uint8_t(inGroup);
}

void TwClientCapsCleanup(TwChannelState* tw) {
  for (auto& rec : tw->clientCaps) {
    std::free(rec.body);
    rec = TwCapRecord{};
  }
  // Makes the next TwDriverInfo ask every query again.
  tw->extensionBuilt = false;
  tw->extensionSize = 0;
}

// Fills bytes 48 to 175 of the module information, with the preferences from 48 and the
// capabilities from 72. The flag words are collected in locals and stored near the end, because
// several settings still change them on the way.
void GetTwCapAndPref(TwChannelState* tw, uint8_t* m) {
  const TwSettings& st = tw->settings;
  uint32_t prefGraphics = 0x1001, graphics = 0x1001, prefColour = 2, colour = 2;
  std::memset(m + 48, 0, 176 - 48);
  put16(m, 50, 0x8000);
  put32(m, 52, st.windowsCacheBytes);
  put16(m, 64, 20);
  put16(m, 66, 1);
  put16(m, 74, 0x8000);
  put32(m, 76, st.windowsCacheBytes);
  put16(m, 88, 20);
  put32(m, 132, 0x8000);
  put32(m, 136, st.windowsCacheBytes);

  SessionInitBlock display{};
  uint32_t desiredW = 640, desiredH = 480, maxW = 640, maxH = 480;
  // If the engine does not answer, 640 by 480 is used for both sizes and the pixel formats keep
  // their earlier values.
  if (RXPEngQueryInformation(static_cast<RXPEngSession*>(tw->engine), 24, &display, sizeof display) == 0) {
    desiredW = display.width;
    desiredH = display.height;
    maxW = display.widthBound;
    maxH = display.heightBound;
    tw->desiredPixelFormat = display.requestedFormat;
    tw->maxPixelFormat = display.displayFormat;
  }
  put16(m, 68, desiredW);
  put16(m, 70, desiredH);

  uint8_t version = 1;
  if (VdWdQuery(tw->record, 24, &version, 1) != 0) version = 1;

  std::vector<std::pair<uint32_t, uint32_t>> sizes = {{maxW, maxH}};
  // Version 1 lists sizes one by one: the largest, the standard ones that fit, and the desired one
  // if it is not standard. A maximum of 1920 by 1080 with 1366 by 768 desired gives five entries.
  // Later versions list just the largest.
  if (version <= 1) {
    const std::pair<uint32_t, uint32_t> standard[3] = {{800, 600}, {1024, 768}, {1280, 1024}};
    bool desiredIsStandard = false;
    for (const auto& s : standard) {
      if (s.first <= maxW && s.second <= maxH) sizes.push_back(s);
      desiredIsStandard = desiredIsStandard || (s.first == desiredW && s.second == desiredH);
    }
    if (!desiredIsStandard) sizes.push_back({desiredW, desiredH});
  } else {
    graphics |= 0x300;
    prefGraphics |= 0x300;
    switch (tw->maxPixelFormat) {
      case 4: colour += 2; break;
      case 6:
        // Bit 0x200 was set just above and is taken back for formats 6 to 8, in both words.
        graphics &= ~0x200u;
        prefGraphics &= ~0x200u;
        colour += 6;
        break;
      case 7:
      case 8:
        graphics &= ~0x200u;
        prefGraphics &= ~0x200u;
        colour += 14;
        break;
      default: break;
    }
    switch (tw->desiredPixelFormat) {
      case 3: prefColour = 1; break;
      case 4: prefColour = 2; break;
      case 5:
      case 6: prefColour = 4; break;
      case 7: prefColour = 8; break;
      default: prefColour = 2; break;
    }
    RXP_TRACE(kTraceTw, 1, "VDTW: pCaps->fColorCaps %04x, pPref->fColorCaps %04x", unsigned(colour),
              unsigned(prefColour));
    RXP_TRACE(kTraceTw, 1, "VDTW: Device pCaps->flGraphicsCaps %04x, pPref->flGraphicsCaps %04x", unsigned(graphics),
              unsigned(prefGraphics));
  }
  // Sizes start at 92 and take 4 bytes each, so ten of them end at 132, where the next field
  // begins.
  if (sizes.size() > 10) sizes.resize(10);
  put16(m, 90, uint32_t(sizes.size()));
  for (size_t i = 0; i < sizes.size(); ++i) {
    put16(m, 92 + 4 * i, sizes[i].first);
    put16(m, 94 + 4 * i, sizes[i].second);
  }

  if (st.persistentCacheEnabled) {
    graphics |= 0x40;
    prefGraphics |= 0x40;
    put32(m, 148, st.persistentCacheSize);
    // Field 152 never goes below 2081, while field 172 carries the setting unchanged.
    put32(m, 152, st.persistentCacheMinBitmap < 2081 ? 2081 : st.persistentCacheMinBitmap);
    put32(m, 160, 32);
    put32(m, 172, st.persistentCacheMinBitmap);
  }
  if (!st.preferTw1) prefGraphics |= 0x800;
  m[164] = uint8_t(tw->maxCachePower);
  m[166] = uint8_t(tw->maxHandlePower);
  put32(m, 168, tw->maxObjectLength);
  put32(m, 56, prefGraphics);
  put16(m, 60, prefColour);
  put32(m, 80, graphics);
  put16(m, 84, colour);

  uint8_t* d = Tw_globals().displayCaps;
  // A nonzero colour word means the record is already filled, so building the information again
  // does not overwrite what TwSetDisplayCaps changed.
  if (base::loadLe16(d + 24) == 0) {
    // Copies the capability part, so the graphics flags land at 20, the colour word at 24, the
    // size count at 30 and the sizes from 32. The display-capability functions below rely on these
    // offsets.
    std::memcpy(d + 12, m + 72, 60);
    put16(d, 6, desiredW);
    put16(d, 8, desiredH);
    d[4] = 0;
    d[5] = prefColour & 8 ? 24 : prefColour & 4 ? 16 : prefColour & 2 ? 8 : 4;
  }
}

int32_t TwDriverInfo(TwChannelState* tw, ModuleInfoRequest* request) {
  if (!tw->extensionBuilt) TwExtensionSize(tw);
  uint32_t size = 180 + tw->extensionSize;
  uint16_t given = request->length;
  // The needed size is returned even on failure, so a caller can ask without a block first and
  // then come back with a large enough one. The given length is saved beforehand for the check.
  request->length = uint16_t(size);
  if (!request->block || given < size) return CLIENT_ERROR_BUFFER_TOO_SMALL;
  uint8_t* b = request->block;
  VdWriteModuleHeader(b, uint16_t(size), 1, 5, "vdtw30", tw->record ? tw->record->channelMask : 0);
  GetTwCapAndPref(tw, b);
  put16(b, 176, tw->extensionSize);
  put16(b, 178, 180);
  TwWriteExtension(tw, b + 180);
  return 0;
}

// Returns 1 once the last group is read and 0 for a malformed list or failed allocation. Entries
// handled before an error stay enabled, and the records are attached early so that
// TwHostCapsCleanup can still undo them. A list under 4 bytes leaves the previous records in
// place.
int TwParseHostCaps(TwChannelState* tw, const uint8_t* list, uint32_t length) {
  if (length < 4) return 0;
  TwHostCapsCleanup(tw);
  auto* recs = static_cast<TwCapRecord*>(std::calloc(kTwCapSlots, sizeof(TwCapRecord)));
  if (!recs) return 0;
  tw->s.hostCaps = recs;
  uint64_t group = 0;
  for (;;) {
    if (group + 4 > length) return 0;
    uint8_t more = list[group];
    // Entry offsets count from the start of their group, and 64-bit sums keep the bounds checks
    // from wrapping.
    uint64_t at = group + base::loadLe16(list + group + 2);
    if (at > length) return 0;
    uint8_t count = list[group + 1];
    for (uint32_t i = 0; i < count; ++i) {
      if (at + 4 > length) return 0;
      uint16_t entryLength = base::loadLe16(list + at);
      uint16_t id = base::loadLe16(list + at + 2);
      if (entryLength < 4) return 0;
      // An id of 0 with no body is filler and is stepped over.
      if (id == 0 && entryLength == 4) {
        at += 4;
        continue;
      }
      if (id < 1 || id > 23) return 0;
      if (at + entryLength > length) return 0;
      TwCapRecord& rec = recs[id];
      // An id that appears twice replaces the earlier body, and its enable handler runs again.
      std::free(rec.body);
      rec = TwCapRecord{};
      uint16_t bodyLength = uint16_t(entryLength - 4);
      if (bodyLength) {
        rec.body = static_cast<uint8_t*>(std::malloc(bodyLength));
        if (!rec.body) return 0;
        std::memcpy(rec.body, list + at + 4, bodyLength);
      }
      rec.length = bodyLength;
      const TwCapRecord& mine = tw->clientCaps[id];
      // Only capabilities the client offered are enabled. Others keep their body but have id 0, so
      // cleanup calls no handler for them.
      if (mine.id == id) {
        rec.id = id;
        // The row is copied so that cleanup still finds its handler after the client's own records
        // are gone.
        rec.row = mine.row;
        if (Handler enable = kRows[mine.row].enable) enable(tw, &rec);
      }
      at += entryLength;
    }
    if (more == 0) return 1;
    group = at;
  }
}

void TwHostCapsCleanup(TwChannelState* tw) {
  TwCapRecord* recs = tw->s.hostCaps;
  if (!recs) return;
  for (int i = 0; i < kTwCapSlots; ++i) {
    if (recs[i].id && recs[i].row < kRowCount)
      if (Handler cleanup = kRows[recs[i].row].cleanup) cleanup(tw, &recs[i]);
    std::free(recs[i].body);
  }
  std::free(recs);
  // Cleared so that a second call does nothing.
  tw->s.hostCaps = nullptr;
}

int32_t TwQueryDisplayCaps(TwChannelState*, VdInformation* info) {
  if (!info->buffer || info->length < 56) return CLIENT_ERROR_BUFFER_TOO_SMALL;
  auto* b = static_cast<uint8_t*>(info->buffer);
  const uint8_t* d = Tw_globals().displayCaps;
  std::memset(b, 0, 56);
  uint8_t bpp = d[5];
  // Turns bits per pixel into one colour bit, so 16 gives 4 and 24 gives 8; an unfilled record
  // gives 0.
  uint16_t bit = bpp == 4 ? 1 : bpp == 8 ? 2 : (bpp == 15 || bpp == 16) ? 4 : (bpp == 24 || bpp == 32) ? 8 : 0;
  put16(b, 4, bit);
  put16(b, 6, base::loadLe16(d + 6));
  put16(b, 8, base::loadLe16(d + 8));
  put16(b, 10, base::loadLe16(d + 24));
  // With flag 0x100 the first size is reported alone under a count of 0. Otherwise up to ten sizes
  // follow from offset 14 and end at 54, inside the 56-byte record.
  if (base::loadLe32(d + 20) & 0x100) {
    put16(b, 12, 0);
    put32(b, 14, base::loadLe32(d + 32));
  } else {
    uint16_t n = base::loadLe16(d + 30);
    if (n > 10) n = 10;
    put16(b, 12, n);
    std::memcpy(b + 14, d + 32, 4u * n);
  }
  info->returnedLength = 56;
  return 0;
}

// Reads size, depth, colour and size list at the offsets TwQueryDisplayCaps uses, with flags in
// the first four bytes choosing what to apply. Changes go into a copy, which replaces the shared
// record only after it has been sent.
int32_t TwSetDisplayCaps(TwChannelState* tw, VdInformation* info) {
  if (!(tw->displayInfo[14] & 1)) return CLIENT_ERROR_UNSUPPORTED;
  if (!info->buffer || info->length < 56) return CLIENT_ERROR_BUFFER_TOO_SMALL;
  const auto* e = static_cast<const uint8_t*>(info->buffer);
  uint8_t rec[72];
  std::memcpy(rec, Tw_globals().displayCaps, 72);
  uint32_t flags = base::loadLe32(e);
  uint16_t newFlags = 0;
  if (flags & 1) {
    put16(rec, 6, base::loadLe16(e + 6));
    put16(rec, 8, base::loadLe16(e + 8));
    uint16_t depth = base::loadLe16(e + 4);
    // The highest bit wins: a depth word of 12 gives 24 bits per pixel, 1 gives 4, and 2 or 3
    // gives 8.
    rec[5] = depth & 8 ? 24 : depth & 4 ? 16 : (depth & 3) == 1 ? 4 : 8;
    newFlags |= 1;
  }
  if (flags & 2) {
    put16(rec, 24, base::loadLe16(e + 10));
    uint16_t n = base::loadLe16(e + 12);
    if (n > 10) n = 10;
    // A count of 0 again means a single size. It is stored as one entry under flag 0x100, and if
    // either side is 0 the previous size stays.
    if (n == 0) {
      put32(rec, 20, 0x100);
      uint16_t w = base::loadLe16(e + 14), h = base::loadLe16(e + 16);
      put16(rec, 30, 1);
      if (w && h) {
        put16(rec, 32, w);
        put16(rec, 34, h);
      }
    } else {
      put16(rec, 30, n);
      // Ten sizes from offset 32 end exactly at 72, the length of the record.
      std::memcpy(rec + 32, e + 14, 4u * n);
    }
    newFlags |= 2;
  }
  // Without either flag nothing is sent, and the call still succeeds.
  if (!newFlags) return 0;
  put16(rec, 0, newFlags);
  TwPacket p;
  p.byte(25).byte(0).u16(72).bytes(rec, 72);
  SendToServer(tw, p);
  std::memcpy(Tw_globals().displayCaps, rec, 72);
  return 0;
}
