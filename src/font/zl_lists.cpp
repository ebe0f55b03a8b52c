// The Unicode range list ("rxpss3.rng") and the language-id lists (".lid").

#include <algorithm>
#include <cstring>
#include <list>

#include "base/bytes.h"
#include "font/zl_internal.h"

namespace {

// Keeps two in-memory stores of character ranges, one flat and one grouped by language id, each
// filled from server answers and from cache files. A request function only sends a packet; the
// matching response function later parses the payload and adds to the store, so a lookup that
// misses now can succeed after the answer arrives. Saving writes the stores under the common
// header, and loading checks the data before taking it. Status results are 0 for success, 1 for a
// rejected payload, 2 for a request already pending, 4 for not found and 5 for a file problem.
constexpr char kRangeFile[] = "rxpss3.rng";
// A list longer than any channel payload could have named is not ours.
constexpr uint32_t kMaxListRanges = 0x10000;

std::list<UniRange> gRanges;  // newest first

struct LangRecord {
  // True for records read from a .lid file, which lets ZLWriteLangIdListToDisk skip them.
  bool onDisk = false;
  uint32_t langId = 0;
  std::vector<UniRange> ranges;
};
std::list<LangRecord> gLangs;     // newest first
std::list<uint32_t> gLangsSent;  // asked for, not yet answered

}  // namespace

// ------------------------------------------------------------ range list

int32_t ServerRequestNewRange(uint16_t ch) {
  uint8_t p[2];
  base::storeLe16(p, ch);
  ZL_sendPacket(0x90, p, 2);
  return 0;
}

// Takes one range per payload: low character at offset 2, glyph count at offset 4, hence the
// minimum of 6 bytes. An exact duplicate is refused with 1, while ranges that merely overlap are
// both kept.
int32_t ServerResponseNewRange(const uint8_t* payload, uint16_t length) {
  if (!payload || length < 6) return 1;
  UniRange r{base::loadLe16(payload + 2), base::loadLe16(payload + 4)};
  for (const auto& e : gRanges)
    if (e.usLowChar == r.usLowChar && e.cGlyphs == r.cGlyphs) {
      ZL_TRACE("Duplicate entry found on range list");
      ZL_TRACE("Error adding element to range list");
      return 1;
    }
  gRanges.push_front(r);
  return 0;
}

// The first range in list order that holds the character wins. On a miss the result is 4 and out
// is left untouched; out may be null when only the answer matters.
int32_t SearchRangeList(uint16_t ch, UniRange* out) {
  for (const auto& e : gRanges)
    if (e.holds(ch)) {
      if (out) *out = e;
      return 0;
    }
  return 4;
}

int32_t DeallocateRangeList() {
  gRanges.clear();
  return 0;
}

size_t ZL_rangeCount() { return gRanges.size(); }

// Replaces the list rather than merging: it is emptied before the file is opened, so a failed load
// leaves no ranges.
int32_t LoadRangeListFromFile() {
  gRanges.clear();
  std::string path = ZL_cachePath(kRangeFile);
  zl::File f;
  if (!f.openRead(path)) {
    ZL_TRACE("Error opening file");
    return 5;
  }
  uint32_t sig = 0, ver = 0, count = 0;
  // For files cut short or with an impossible count: closes before deleting, since some platforms
  // refuse to remove an open file, and drops entries already read so that no partial list
  // survives.
  auto damaged = [&](const char* why) {
    ZL_TRACE("%s", why);
    f.close();
    File_delete(path.c_str());
    gRanges.clear();
    return 5;
  };
  if (!f.read32(&sig)) return damaged("Error reading signature");
  // A foreign signature or another version ends the load but leaves the file in place, unlike
  // damage.
  if (sig != kZlSignature) {
    ZL_TRACE("Incorrect signature 0x%x read from file, expected 0x%x for correct signature", unsigned(sig),
             unsigned(kZlSignature));
    return 5;
  }
  if (!f.read32(&ver) || ver != kZlVersion) return 5;
  if (!f.read32(&count)) return damaged("Error reading count from start of file");
  if (count > kMaxListRanges) return damaged("Error reading count from start of file");
  for (uint32_t i = 0; i < count; ++i) {
    uint8_t e[8];
    if (!f.read(e, 8)) return damaged("Error reading range entry from file");
    gRanges.push_front({base::loadLe16(e), base::loadLe16(e + 2)});
  }
  return 0;
}

int32_t SaveRangeListToFile() {
  // An empty list returns before the file is opened, so a file saved earlier stays as it is.
  if (gRanges.empty()) {
    ZL_TRACE("No entries in range list");
    return 0;
  }
  std::string path = ZL_cachePath(kRangeFile);
  zl::File f;
  if (!f.openWrite(path)) return 5;
  if (!zl::writeCommonHeader(f) || !f.write32(uint32_t(gRanges.size()))) {
    ZL_TRACE("Error writing range list count to file");
    return 5;
  }
  for (const auto& r : gRanges) {
    // Entries take 8 bytes on disk but only the first 4 carry data; the rest are written as zero
    // and ignored by the loader.
    uint8_t e[8] = {};
    base::storeLe16(e, r.usLowChar);
    base::storeLe16(e + 2, r.cGlyphs);
    if (!f.write(e, 8)) {
      ZL_TRACE("Error writing range list entry to file");
      f.close();
      File_delete(path.c_str());
      gRanges.clear();
      return 5;
    }
  }
  return 0;
}

void zl::rangesReset() { gRanges.clear(); }

// ------------------------------------------------------------ language-id lists

int32_t ServerRequestRangesForLangId(uint16_t langId) {
  if (std::find(gLangsSent.begin(), gLangsSent.end(), langId) != gLangsSent.end()) {
    ZL_TRACE("LangId 0x%x is on sent list, not sending", unsigned(langId));
    return 2;
  }
  uint8_t p[4] = {};
  base::storeLe16(p, langId);
  // A dropped request is not remembered: the next lookup asks again.
  if (ZL_sendPacket(0x83, p, 4)) gLangsSent.push_front(langId);
  return 0;
}

int32_t ServerResponseRangesForLangId(const uint8_t* payload, uint16_t length) {
  if (!payload || length < 8) return 1;
  // The sum below is done in 32 bits so it cannot wrap. With length 20 and ranges starting at 8, a
  // count of 3 ends at 8 + 12 = 20 and passes; a count of 4 ends at 24 and is dropped.
  uint16_t langId = base::loadLe16(payload), count = base::loadLe16(payload + 2), at = base::loadLe16(payload + 4);
  // The ranges must lie inside the payload.
  if (uint32_t(at) + 4u * count > length) {
    ZL_TRACE("Ranges of language 0x%x run past the payload, dropped", unsigned(langId));
    return 1;
  }
  LangRecord r;
  r.langId = langId;
  for (uint16_t i = 0; i < count; ++i)
    r.ranges.push_back({base::loadLe16(payload + at + 4 * i), base::loadLe16(payload + at + 4 * i + 2)});
  // An earlier record for the same language is not removed; the new one sits in front, so
  // GetRangesForThisLangId finds it first.
  gLangs.push_front(std::move(r));
  auto it = std::find(gLangsSent.begin(), gLangsSent.end(), uint32_t(langId));
  if (it != gLangsSent.end()) gLangsSent.erase(it);
  return 0;
}

// With out null, count receives the full number of ranges, so a caller can size its buffer first.
// Otherwise it receives the number copied: 10 ranges and a capacity of 4 give 4.
int32_t GetRangesForThisLangId(uint32_t langId, UniRange* out, size_t capacity, size_t* count, uint32_t flags) {
  if (count) *count = 0;
  for (const auto& r : gLangs)
    if (r.langId == langId) {
      size_t n = std::min(capacity, r.ranges.size());
      if (out) std::copy_n(r.ranges.begin(), n, out);
      if (count) *count = out ? n : r.ranges.size();
      return 0;
    }
  // The request does not change the result: the caller still gets 4 and has to look again once the
  // answer has been stored.
  if (flags == 8) ServerRequestRangesForLangId(uint16_t(langId));
  return 4;
}

int32_t SearchLangIdLists(uint16_t ch, UniRange* out) {
  for (const auto& r : gLangs)
    for (const auto& u : r.ranges)
      if (u.holds(ch)) {
        if (out) *out = u;
        return 0;
      }
  return 4;
}

namespace {

// The bytes after the common header: language id, count, ranges.
std::vector<uint8_t> langContent(const LangRecord& r) {
  // This layout is also what the file name is computed from, and langListCallback parses it by the
  // same offsets, so both must change together. Three ranges take 8 + 12 = 20 bytes.
  std::vector<uint8_t> b(8 + 4 * r.ranges.size());
  base::storeLe32(b.data(), r.langId);
  base::storeLe32(b.data() + 4, uint32_t(r.ranges.size()));
  for (size_t i = 0; i < r.ranges.size(); ++i) {
    base::storeLe16(b.data() + 8 + 4 * i, r.ranges[i].usLowChar);
    base::storeLe16(b.data() + 10 + 4 * i, r.ranges[i].cGlyphs);
  }
  return b;
}

}  // namespace

int32_t ZLWriteLangIdListToDisk() {
  int32_t rc = 0;
  // One failed record does not stop the others; the result is 5 if any of them failed.
  for (const auto& r : gLangs) {
    if (r.onDisk) continue;
    std::vector<uint8_t> content = langContent(r);
    std::string name = ZLMapObjectToFileName(content.data(), content.size(), ".lid");
    zl::File f;
    if (!f.openWrite(ZL_cachePath(name))) {
      ZL_TRACE("File_open returned error while opening file %s for writing in ZLWriteLangIdStructToDisk",
               name.c_str());
      rc = 5;
      continue;
    }
    if (!zl::writeCommonHeader(f) || !f.write(content.data(), uint32_t(content.size()))) {
      ZL_TRACE("File_write failed in ZLWriteLangIdStructToDisk while writing ranges");
      f.close();
      File_delete(ZL_cachePath(name).c_str());
      rc = 5;
    }
  }
  return rc;
}

// Returns true on every path, so a rejected file is skipped without the caller learning of it.
bool zl::langListCallback(void*, const char* name) {
  if (!name) {
    ZL_TRACE("pFileData is NULL Parameter!");
    return true;
  }
  zl::File f;
  if (!f.openRead(ZL_cachePath(name))) {
    ZL_TRACE("File_open returned error opening file %s in ZLLangListCallback", name);
    return true;
  }
  if (!zl::readCommonHeader(f)) {
    ZL_TRACE("Error invalid signature from file %s", name);
    return true;
  }
  std::vector<uint8_t> content;
  if (!f.readRest(&content, 8 + 4 * kMaxListRanges) || content.size() < 8) return true;
  uint32_t count = base::loadLe32(content.data() + 4);
  // The 64-bit product matters: in 32 bits a count of 0x40000000 would wrap to 0 and match a
  // content of just 8 bytes.
  if (content.size() != 8 + 4ull * count) {
    ZL_TRACE("File_read returned error in ZLLangListCallback while reading ranges");
    return true;
  }
  // The name is the checksum of the content: a renamed or changed file is
  // not taken.
  if (ZLMapObjectToFileName(content.data(), content.size(), ".lid") != name) {
    ZL_TRACE("File %s is not named after its content", name);
    return true;
  }
  LangRecord r;
  r.onDisk = true;
  r.langId = base::loadLe32(content.data());
  for (uint32_t i = 0; i < count; ++i)
    r.ranges.push_back({base::loadLe16(content.data() + 8 + 4 * i), base::loadLe16(content.data() + 10 + 4 * i)});
  gLangs.push_front(std::move(r));
  return true;
}

int32_t FreeLangIdLists() {
  gLangs.clear();
  // Pending ids go too, otherwise a language asked for before the reset would be refused as
  // already sent.
  gLangsSent.clear();
  return 0;
}

size_t ZL_langRecordCount() { return gLangs.size(); }

void zl::languagesReset() { FreeLangIdLists(); }
