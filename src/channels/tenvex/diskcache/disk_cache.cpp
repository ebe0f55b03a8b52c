/*
 * Keeps objects and cookies as files in a folder per host, packing the key and part of the ranking
 * into each file name so that a directory scan can rebuild the index. Pool entries sit in three
 * structures at once: hash chains for lookup, first-order lists for reporting keys to the server,
 * and second-order lists for choosing what to prune. Opening scans and then prunes; a write that
 * brings the total to the high-water mark does both again. Reads check header, size and digest
 * before returning bytes. An entry whose file is gone stays linked, marked deleted, so that it can
 * still be reported.
 */
#include "channels/tenvex/diskcache/disk_cache.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

#include "base/bytes.h"
#include "platform/file_api.h"
#include "platform/host_paths.h"
#include "runtime/log/trace.h"
#include "runtime/time.h"

namespace {

constexpr const char* kTrace = "RXPCLIENT_TRACE_COMPONENT";
constexpr const char* kDefaultFolder = "Cache";
// Only a coarse filter, eight characters, a dot and three more; DecodeFilename decides which of
// the matches belong to the cache.
constexpr const char* kPattern = "????????.???";

// One base-32 digit, 0-9 then A-V, so v must be below 32.
char digitChar(uint32_t v) { return char(v < 10 ? '0' + v : 'A' + v - 10); }

// Lower case is accepted too, so a name whose case was changed still decodes; -1 means not a
// digit.
int digitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'V') return c - 'A' + 10;
  if (c >= 'a' && c <= 'v') return c - 'a' + 10;
  return -1;
}

// The flags hold g in bits 0-4, r in bits 5-9 and the age rank a in bits 10-15. Second-order lists
// are pruned from the highest index down, so a high age, r or g goes early, and a cookie ranks one
// below an object with equal flags. With g 0, r 31 and a 63 an object gets first 1+126+124+0 = 251
// and second 1+126+0+62 = 189. The largest results are 499 and 220, which the list arrays must
// cover.
void listIndexes(const TwDiskEntry& e, uint16_t* first, uint16_t* second) {
  uint32_t g = e.flags & 31, r = (e.flags >> 5) & 31, a = e.flags >> 10;
  if (e.state & kTwDiskKindD) {
    r = 31;
    g = (e.flags & 31) ? 31 : 30;
  }
  uint32_t f = (e.state & kTwDiskCookie) ? 0 : 1;
  *first = uint16_t(f + 2 * a + 4 * r + 8 * g);
  *second = uint16_t(f + 2 * a + g + 2 * r);
}

// Stops at 0 instead of wrapping, since a wrapped total would look like a full cache and set off
// pruning.
uint32_t subtractSize(uint32_t total, uint32_t n) { return n > total ? 0 : total - n; }

// SHA-256 of the header and the object's bytes: what the client itself can
// check before it hands an object back to the memory cache.
bool digestOf(const uint8_t header[kTwDiskHeaderSize], const uint8_t* bytes, uint32_t length,
              uint8_t out[kTwDiskDigestSize]) {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  if (!ctx) return false;
  unsigned int n = 0;
  // An empty object may come with a null pointer, so its update is skipped; the digest then covers
  // the header alone.
  bool ok = EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr) == 1 &&
            EVP_DigestUpdate(ctx, header, kTwDiskHeaderSize) == 1 &&
            (length == 0 || EVP_DigestUpdate(ctx, bytes, length) == 1) && EVP_DigestFinal_ex(ctx, out, &n) == 1 &&
            n == kTwDiskDigestSize;
  EVP_MD_CTX_free(ctx);
  return ok;
}

// Three little-endian words whose XOR is the object's key, which lets ReadDiskObjectFile recompute
// the key from a file's own header.
void makeHeader(uint8_t out[kTwDiskHeaderSize], uint32_t length, uint32_t crc1, uint32_t crc2) {
  base::storeLe32(out, length);
  base::storeLe32(out + 4, crc1);
  base::storeLe32(out + 8, crc2);
}

// The product wraps modulo 2^32, as this hash expects.
uint32_t fnv1a(const std::string& s) {
  uint32_t h = 2166136261u;
  for (unsigned char c : s) h = (h ^ c) * 16777619u;
  return h;
}

}  // namespace

// Digits go lowest first: six carry bits 0-29 of k, the seventh joins the top two bits of k with
// the low three of x, and the eighth holds the rest of x. For k 0x80000021, x 13, w 0x3E0 and s 0
// the seventh is 2 | 5<<2 = 22, or M, and the name is 110000M1.BV0. Only the low ten bits of w are
// stored, so the age rank is not part of the name.
void EncodeFilename(uint32_t k, uint8_t x, uint16_t w, uint8_t s, char name[13]) {
  for (int i = 0; i < 6; ++i) name[i] = digitChar((k >> (5 * i)) & 31);
  name[6] = digitChar(((k >> 30) & 3) | ((x & 7u) << 2));
  name[7] = digitChar(x >> 3);
  name[8] = '.';
  name[9] = digitChar((s & kTwDiskCookie) ? 10 : (s & kTwDiskKindD) ? 13 : 11);
  name[10] = digitChar((w >> 5) & 31);
  name[11] = digitChar(w & 31);
  name[12] = '\0';
}

// The inverse of EncodeFilename. The outputs are written only after all checks pass, so a refused
// name leaves them untouched. The state can only come back as cookie, kind D or 0; the other state
// bits exist in memory alone.
bool DecodeFilename(const char* name, uint32_t* key, uint8_t* data, uint16_t* flags, uint8_t* state) {
  if (!name || strnlen(name, 13) != 12) return false;
  if (name[8] != '.') {
    AE_TRACE(kTrace, "Decode Failure 0:");
    return false;
  }
  int ext[3];
  for (int i = 0; i < 3; ++i) {
    ext[i] = digitValue(name[9 + i]);
    if (ext[i] < 0) {
      AE_TRACE(kTrace, "Decode Failure 1(%d):", i);
      return false;
    }
  }
  if (ext[0] != 10 && ext[0] != 11 && ext[0] != 13) {
    AE_TRACE(kTrace, "Decode Failure 2(%d):", ext[0]);
    return false;
  }
  int d[8];
  for (int i = 0; i < 8; ++i) {
    d[i] = digitValue(name[i]);
    if (d[i] < 0) {
      AE_TRACE(kTrace, "Decode Failure 3(%d):", i);
      return false;
    }
  }
  uint32_t k = 0;
  for (int i = 0; i < 6; ++i) k |= uint32_t(d[i]) << (5 * i);
  k |= uint32_t(d[6] & 3) << 30;
  *key = k;
  *data = uint8_t(((d[6] >> 2) & 7) | (d[7] << 3));
  *flags = uint16_t((ext[1] << 5) | ext[2]);
  *state = ext[0] == 10 ? kTwDiskCookie : ext[0] == 13 ? kTwDiskKindD : 0;
  return true;
}

// Turns the host identity into one folder name. "Host" and "host" both give "host", while "Host:1"
// becomes "host_1" plus a hash, because a character was replaced. The result is at most 64
// characters plus the 9 of the suffix.
std::string TwDiskHostFolderName(const std::string& hostIdentity) {
  std::string raw = hostIdentity.empty() ? "unknown-host" : hostIdentity;
  std::string lowered = raw;
  for (char& c : lowered) c = char(std::tolower(static_cast<unsigned char>(c)));
  std::string name;
  for (char c : lowered) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '-' || c == '_';
    name += ok ? c : '_';
  }
  // Keeps the name from being "." or ".." or a hidden folder; it is not empty here, because an
  // empty identity was replaced above.
  if (name[0] == '.') name[0] = '_';
  if (name.size() > 64) name.resize(64);
  // Replacing or cutting characters can make different hosts look alike, so the hash of the
  // unaltered identity tells them apart.
  if (name != lowered) {
    char hash[10];
    std::snprintf(hash, sizeof hash, "-%08x", fnv1a(raw));
    name += hash;
  }
  return name;
}

// A refused configured folder falls back to the default one, so the caller can receive both a path
// and a reason in refused. An empty result means that the default or the host's own folder could
// not be had either.
std::optional<std::filesystem::path> TwDiskCacheDirectory(const TwDiskCacheSettings& settings, std::string* refused) {
  std::filesystem::path caches = settings.cachesRoot.empty() ? platform::HostPaths::caches() : settings.cachesRoot;
  std::string why;
  auto folder = platform::confinedDirectory(caches, settings.persistentCachePath, &why);
  if (!folder) {
    AE_TRACE(kTrace, "PersistentCachePath refused: %s", why.c_str());
    if (refused) *refused = why;
    folder = platform::confinedDirectory(caches, kDefaultFolder, &why);
    if (!folder) return std::nullopt;
  }
  return platform::confinedDirectory(*folder, TwDiskHostFolderName(settings.hostIdentity), &why);
}

std::unique_ptr<TwDiskCache> TwDiskCache::open(const TwDiskCacheSettings& settings, TwDiskCacheChannel* channel) {
  auto dir = TwDiskCacheDirectory(settings);
  if (!dir) {
    AE_TRACE(kTrace, "Disk cache directory cannot be made");
    return nullptr;
  }
  std::unique_ptr<TwDiskCache> db(new TwDiskCache());
  db->channel_ = channel;
  db->dir_ = *dir;
  // Set back by 2000 ms, so the first report comes due that much sooner than a full interval after
  // opening.
  db->lastReport_ = Time_getMilliseconds() - 2000;
  db->limit_ = settings.persistentCacheSize;
  // Pruning starts at 90% of the limit and aims below 87.5%: a limit of 1000 gives marks of 900
  // and 875. The gap keeps each further write from pruning again.
  db->highWater_ = db->limit_ - db->limit_ / 10;
  db->lowWater_ = db->limit_ - db->limit_ / 8;
  // The scan must come first, because it computes totalSize_ and the ranks that pruning relies on.
  db->ReadTw2DiskCacheDirectory(true);
  db->PruneTw2DiskCache();
  return db;
}

TwDiskCache::~TwDiskCache() = default;

// The name depends on key, data, the low ten flag bits and the kind, so these must not change
// while the file exists or the entry loses its file.
std::filesystem::path TwDiskCache::pathOf(const TwDiskEntry& e) const {
  char name[13];
  EncodeFilename(e.key, e.data, e.flags, e.state, name);
  return dir_ / name;
}

// Hands out a cleared, unlinked entry, or null once all pool blocks are in use. Blocks never move,
// so entry pointers stay valid while the pool grows. The caller must pass the entry to add, or to
// remove to give it back.
TwDiskEntry* TwDiskCache::allocate() {
  if (!free_) {
    if (blocks_.size() >= kTwDiskPoolBlocks) {
      AE_TRACE(kTrace, "Error: attempted to use NULL pointer (pDiskObject); file: %s; line: %d.\n", __FILE__,
               __LINE__);
      return nullptr;
    }
    blocks_.emplace_back(new TwDiskEntry[kTwDiskPoolBlock]);
    TwDiskEntry* block = blocks_.back().get();
    for (uint32_t i = 0; i < kTwDiskPoolBlock; ++i) {
      block[i].hashNext = free_;
      free_ = &block[i];
    }
  }
  TwDiskEntry* e = free_;
  free_ = e->hashNext;
  *e = TwDiskEntry{};
  return e;
}

// Key, flags and state must be final before this call, since the chain and both lists are chosen
// from them. Entries join the lists at the tail, so each list runs in order of insertion.
void TwDiskCache::add(TwDiskEntry* e) {
  listIndexes(*e, &e->firstIndex, &e->secondIndex);
  TwDiskEntry*& chain = chains_[e->key & (kTwDiskHashChains - 1)];
  e->hashNext = chain;
  chain = e;
  List& f = first_[e->firstIndex];
  e->firstPrev = f.tail;
  e->firstNext = nullptr;
  (f.tail ? f.tail->firstNext : f.head) = e;
  f.tail = e;
  appendSecond(e);
  e->linked = true;
}

void TwDiskCache::appendSecond(TwDiskEntry* e) {
  List& s = second_[e->secondIndex];
  e->secondPrev = s.tail;
  e->secondNext = nullptr;
  (s.tail ? s.tail->secondNext : s.head) = e;
  s.tail = e;
}

void TwDiskCache::unlinkSecond(TwDiskEntry* e) {
  List& s = second_[e->secondIndex];
  (e->secondPrev ? e->secondPrev->secondNext : s.head) = e->secondNext;
  (e->secondNext ? e->secondNext->secondPrev : s.tail) = e->secondPrev;
}

// Takes linked and unlinked entries alike and returns them to the pool. It clears the entry, so
// anything still needed, such as its path or next pointer, must be taken beforehand. The file and
// totalSize_ are left to the caller.
void TwDiskCache::remove(TwDiskEntry* e) {
  if (e->linked) {
    for (TwDiskEntry** p = &chains_[e->key & (kTwDiskHashChains - 1)]; *p; p = &(*p)->hashNext) {
      if (*p == e) {
        *p = e->hashNext;
        break;
      }
    }
    List& f = first_[e->firstIndex];
    (e->firstPrev ? e->firstPrev->firstNext : f.head) = e->firstNext;
    (e->firstNext ? e->firstNext->firstPrev : f.tail) = e->firstPrev;
    unlinkSecond(e);
  }
  *e = TwDiskEntry{};
  e->hashNext = free_;
  free_ = e;
}

// A cookie and an object may share a key and are told apart by the flag. Entries marked deleted
// are found as well, so callers have to test for that.
TwDiskEntry* TwDiskCache::lookup(uint32_t key, bool cookie) const {
  for (TwDiskEntry* e = chains_[key & (kTwDiskHashChains - 1)]; e; e = e->hashNext)
    if (e->key == key && bool(e->state & kTwDiskCookie) == cookie) return e;
  return nullptr;
}

const TwDiskEntry* TwDiskCache::find(uint32_t key, bool cookie) const { return lookup(key, cookie); }

// Each linked entry is in exactly one first-order list, so walking these counts it once; entries
// marked deleted are included.
size_t TwDiskCache::entryCount() const {
  size_t n = 0;
  for (const List& l : first_)
    for (TwDiskEntry* e = l.head; e; e = e->firstNext) ++n;
  return n;
}

// Matches the index with the folder by marking every entry deleted and then replacing those whose
// files turn up. What remains marked has lost its file and is reported later.
int32_t TwDiskCache::ReadTw2DiskCacheDirectory(bool includeKindD) {
  for (List& l : first_)
    for (TwDiskEntry* e = l.head; e; e = e->firstNext) e->state |= kTwDiskDeleted;
  totalSize_ = 0;

  // Ranks are relative to the oldest and newest file, which are known only after the whole folder
  // is read, so the finds are collected first and become entries in a second pass.
  struct Found {
    uint32_t key;
    uint8_t data;
    uint16_t flags;
    uint8_t state;
    uint32_t size;
    uint32_t time;
  };
  std::vector<Found> scan;
  const std::string pattern = (dir_ / kPattern).string();
  FindHandle find = nullptr;
  FileFindData fd;
  int32_t rc = File_findFirst(pattern.c_str(), &find, &fd);
  if (rc != kFileOk && rc != kFileErrNoMoreEntries) {
    AE_TRACE(kTrace, "Error code %d in reading first file", int(rc));
    return rc;
  }
  uint32_t minTime = UINT32_MAX, maxTime = 0;
  for (; rc == kFileOk; rc = File_findNext(find, &fd)) {
    if (fd.attributes & kFileAttrDirectory) continue;
    Found f{};
    if (!DecodeFilename(fd.name, &f.key, &f.data, &f.flags, &f.state)) {
      AE_TRACE(kTrace, "Unknown file type %s", fd.name);
      continue;
    }
    if ((f.state & kTwDiskKindD) && !includeKindD) {
      AE_TRACE(kTrace, "Wrong file type");
      continue;
    }
    f.size = fd.size;
    // Rounded sizes are summed for every accepted file, including those that get no entry because
    // the pool is full.
    totalSize_ += TwDiskRound(fd.size);
    f.time = std::max(fd.writeTime, fd.accessTime);
    minTime = std::min(minTime, f.time);
    maxTime = std::max(maxTime, f.time);
    if (TwDiskEntry* old = lookup(f.key, f.state & kTwDiskCookie)) {
      AE_TRACE(kTrace, "%s is an old file", fd.name);
      // Keeps the mark of a file written in this session, so that writeEntryFile does not write it
      // again.
      f.state |= old->state & kTwDiskWritten;
      remove(old);
    } else {
      AE_TRACE(kTrace, "%s is a new file", fd.name);
      f.state |= kTwDiskNew;
    }
    if (fd.attributes & kFileAttrReadOnly) {
      AE_TRACE(kTrace, "A READ-ONLY FILE!");
      f.state |= kTwDiskReadOnly;
    }
    scan.push_back(f);
  }
  File_findClose(&find);

  lowestAge_ = 63;
  const int64_t newest = int64_t(maxTime) / 4096;
  const int64_t span = newest - int64_t(minTime) / 4096;
  for (const Found& f : scan) {
    // The oldest file keeps rank 63, and each step shrinks the bound to about 45/64 and lowers the
    // rank by one. With a span of 6400, age 5000 passes the bound 4500 and gets 62, age 4000
    // passes 3150 and gets 61, and age 0 runs until the bound is 0 and gets 51. If all times fall
    // in one 4096 unit, the span is 0 and every file gets 63.
    int64_t age = newest - int64_t(f.time) / 4096, c = span;
    int n = 63;
    while (age < c) {
      c = (c / 64) * 45;
      --n;
    }
    uint32_t a = n < 0 ? 1 : uint32_t(n);
    TwDiskEntry* e = allocate();
    if (!e) continue;  // stays on disk; the next scan finds it again
    e->key = f.key;
    e->data = f.data;
    e->flags = uint16_t((f.flags & 0x3FF) | (a << 10));
    e->state = f.state;
    e->size = f.size;
    add(e);
    // Remembers the rank of the newest files, which writeEntryFile gives to new ones.
    lowestAge_ = std::min(lowestAge_, a);
  }
  return kFileOk;
}

// Returns 0 below the high-water mark and 1 once pruning has run, even if no file could be
// deleted. Either way reporting starts again from the first list.
int TwDiskCache::PruneTw2DiskCache() {
  if (totalSize_ < highWater_) {
    reportProgress_ = 0;
    return 0;
  }
  for (int list = int(kTwDiskSecondOrderLists) - 1; list >= 0 && totalSize_ >= lowWater_; --list) {
    // Deleted files are already out of the total and read-only ones are kept. Entries are only
    // marked, not removed, so secondNext stays valid and the server can still be told.
    for (TwDiskEntry* e = second_[list].head; e && totalSize_ >= lowWater_; e = e->secondNext) {
      if (e->state & (kTwDiskDeleted | kTwDiskReadOnly)) continue;
      const std::filesystem::path p = pathOf(*e);
      if (File_delete(p.c_str()) != kFileOk) continue;
      AE_TRACE(kTrace, "Delete %s, chain = %d", p.filename().c_str(), list + 1);
      e->state |= kTwDiskDeleted;
      totalSize_ = subtractSize(totalSize_, TwDiskRound(e->size));
    }
  }
  reportProgress_ = 0;
  return 1;
}

// Writes or replaces the file for a key. The new entry is linked and counted only once its file is
// complete, so a failure just hands it back to the pool.
int32_t TwDiskCache::writeEntryFile(uint32_t key, bool cookie, uint8_t data, uint32_t length, uint32_t crc1,
                                    uint32_t crc2, const uint8_t* bytes, uint32_t offsetInCache) {
  TwDiskEntry* old = lookup(key, cookie);
  uint32_t g = std::min<uint32_t>(channel_ ? channel_->diskGeneration() : 0, 31), r = 31;
  if (old) {
    AE_TRACE(kTrace, cookie ? "Cookie exists, status = %x" : "File exists, status = %x", unsigned(old->state));
    // Written this session and still there; a file since pruned or dropped
    // as damaged is written again.
    if ((old->state & kTwDiskWritten) && !(old->state & kTwDiskDeleted)) return kFileOk;
    const std::filesystem::path p = pathOf(*old);
    int32_t rc = File_delete(p.c_str());
    if (rc != kFileOk) AE_TRACE(kTrace, "File delete error code %x", unsigned(rc));
    else AE_TRACE(kTrace, "File deleted");
    // What the old entry was counted with, which a different object under
    // the same key need not share.
    if (!(old->state & kTwDiskDeleted)) totalSize_ = subtractSize(totalSize_, TwDiskRound(old->size));
    // A first write has r 31 and each replacement lowers it by one down to 0, so an object that
    // keeps coming back moves to lists that are pruned later. The lower g is kept for the same
    // effect.
    uint32_t oldG = old->flags & 31, oldR = (old->flags >> 5) & 31;
    g = std::min(g, oldG);
    r = oldR ? oldR - 1 : 0;
    remove(old);
  }
  TwDiskEntry* e = allocate();
  if (!e) return kFileErrNoMemory;
  e->key = key;
  e->flags = uint16_t(g | (r << 5) | (lowestAge_ << 10));
  e->data = data;
  // A cookie's file stays empty because its data byte is in the name. An object of 100 bytes takes
  // 100 + 12 + 32 = 144.
  e->size = cookie ? 0 : length + kTwDiskHeaderSize + kTwDiskDigestSize;
  e->state = cookie ? (kTwDiskWritten | kTwDiskCookie) : kTwDiskWritten;
  const std::filesystem::path p = pathOf(*e);

  FileHandle h = nullptr;
  int32_t rc = File_openShared(p.c_str(), kFileAccessCreate, kFileShareDenyWrite, &h);
  if (rc != kFileOk) {
    remove(e);
    return rc;
  }
  if (!cookie) {
    bool ok = File_seek(h, 0, kFileSeekBegin) == kFileOk;
    uint8_t header[kTwDiskHeaderSize], digest[kTwDiskDigestSize];
    makeHeader(header, length, crc1, crc2);
    ok = ok && digestOf(header, bytes, length, digest);
    uint32_t n = 0;
    // Borrowing needs at least 12 writable bytes before the object; with less room in front,
    // header and object go in two writes.
    if (ok && offsetInCache >= kTwDiskHeaderSize) {
      // The 12 bytes in front of the object belong to the cache block: the
      // header borrows them so that header and object go in one write.
      uint8_t* front = const_cast<uint8_t*>(bytes) - kTwDiskHeaderSize;
      uint8_t saved[kTwDiskHeaderSize];
      std::memcpy(saved, front, kTwDiskHeaderSize);
      std::memcpy(front, header, kTwDiskHeaderSize);
      ok = File_write(h, length + kTwDiskHeaderSize, &n, front) == kFileOk && n == length + kTwDiskHeaderSize;
      // Put back whether or not the write succeeded, because those bytes belong to other cache
      // contents.
      std::memcpy(front, saved, kTwDiskHeaderSize);
    } else if (ok) {
      ok = File_write(h, kTwDiskHeaderSize, &n, header) == kFileOk && n == kTwDiskHeaderSize;
      ok = ok && File_write(h, length, &n, bytes) == kFileOk && n == length;
    }
    ok = ok && File_write(h, kTwDiskDigestSize, &n, digest) == kFileOk && n == kTwDiskDigestSize;
    if (!ok) {
      File_close(&h);
      File_delete(p.c_str());  // a half-written file would only be found damaged later
      remove(e);
      return 1;
    }
  }
  File_close(&h);
  add(e);
  totalSize_ += TwDiskRound(e->size);
  // May rescan the folder, which replaces entries, so e must not be used after this.
  afterWrite();
  return kFileOk;
}

void TwDiskCache::afterWrite() {
  if (totalSize_ >= highWater_) {
    // Rescanning first gives pruning current sizes and ages rather than those of the last scan.
    ReadTw2DiskCacheDirectory(true);
    PruneTw2DiskCache();
  }
}

int32_t TwDiskCache::WriteDiskObjectFile(uint32_t length, uint32_t crc1, uint32_t crc2, const uint8_t* bytes,
                                         uint32_t offsetInCache) {
  // The XOR is not unique: 0x10, 1, 2 and 0x10, 2, 1 both give 0x13. The full triple in the header
  // settles which object a file holds.
  const uint32_t key = length ^ crc1 ^ crc2;
  AE_TRACE(kTrace, "Write file fuzzy key = %x, length = %d, crc1 = %x, crc2 = %x", key, int(length), crc1, crc2);
  if (!bytes && length) return kFileErrInvalid;
  // Leaves room for header and digest, so the size sum in writeEntryFile cannot wrap.
  if (length > UINT32_MAX - kTwDiskHeaderSize - kTwDiskDigestSize - 2048) return kFileErrInvalid;
  return writeEntryFile(key, false, 0, length, crc1, crc2, bytes, offsetInCache);
}

int32_t TwDiskCache::WriteCookieFile(uint32_t key, uint8_t data) {
  AE_TRACE(kTrace, "Write cookie file: crc = %x, data = %x", key, unsigned(data));
  return writeEntryFile(key, true, data, 0, 0, 0, nullptr, 0);
}

// Deletes the file but leaves the entry linked. The new bit is cleared because SendMoreCacheKeys
// tests it before the deleted one. The size is subtracted only if an earlier deletion has not done
// so.
void TwDiskCache::dropDamaged(TwDiskEntry* e) {
  const std::filesystem::path p = pathOf(*e);
  AE_TRACE(kTrace, "Damaged cache file %s dropped", p.filename().c_str());
  File_delete(p.c_str());
  if (!(e->state & kTwDiskDeleted)) totalSize_ = subtractSize(totalSize_, TwDiskRound(e->size));
  // Reported to the host as deleted, then forgotten.
  e->state = uint8_t((e->state & ~(kTwDiskNew | kTwDiskWritten)) | kTwDiskDeleted);
}

// Returns the object only if header, file size and digest all match. A failed open or header read
// is a plain miss that leaves the file alone, while contents that do not fit drop it.
std::optional<std::vector<uint8_t>> TwDiskCache::ReadDiskObjectFile(uint32_t length, uint32_t crc1, uint32_t crc2) {
  const uint32_t key = length ^ crc1 ^ crc2;
  AE_TRACE(kTrace, "Read file fuzzy key = %x, length = %d, crc1 = %x, crc2 = %x", key, int(length), crc1, crc2);
  TwDiskEntry* e = lookup(key, false);
  if (!e || (e->state & kTwDiskDeleted)) return std::nullopt;
  const std::filesystem::path p = pathOf(*e);
  FileHandle h = nullptr;
  int32_t rc = File_openShared(p.c_str(), kFileAccessRead, kFileShareDenyNone, &h);
  if (rc != kFileOk) {
    AE_TRACE(kTrace, "Error code = %x", unsigned(rc));
    return std::nullopt;
  }
  uint8_t header[kTwDiskHeaderSize], expected[kTwDiskHeaderSize];
  uint32_t n = 0;
  makeHeader(expected, length, crc1, crc2);
  if (File_seek(h, 0, kFileSeekBegin) != kFileOk || File_read(h, kTwDiskHeaderSize, &n, header) != kFileOk) {
    File_close(&h);
    return std::nullopt;
  }
  if (n != kTwDiskHeaderSize) {
    File_close(&h);
    dropDamaged(e);
    return std::nullopt;
  }
  if (std::memcmp(header, expected, kTwDiskHeaderSize) != 0) {
    File_close(&h);
    // Another object under the same key is not damage, and its file stays;
    // a header that does not give the key of its name is.
    const uint32_t own = base::loadLe32(header) ^ base::loadLe32(header + 4) ^ base::loadLe32(header + 8);
    if (own != key) dropDamaged(e);
    return std::nullopt;
  }
  FileFindData info;
  // Checked before the buffer is allocated, so its size is backed by a real file; the 64-bit sum
  // cannot wrap for a large length.
  if (File_getInfo(p.c_str(), &info) != kFileOk ||
      uint64_t(info.size) != uint64_t(length) + kTwDiskHeaderSize + kTwDiskDigestSize) {
    File_close(&h);
    dropDamaged(e);
    return std::nullopt;
  }
  std::vector<uint8_t> bytes(length);
  // One byte longer than a digest, so trailing data makes m 33 instead of 32 and the file is
  // rejected.
  uint8_t stored[kTwDiskDigestSize + 1], digest[kTwDiskDigestSize];
  uint32_t m = 0;
  bool ok = File_read(h, length, &n, bytes.data()) == kFileOk && n == length &&
            File_read(h, sizeof stored, &m, stored) == kFileOk && m == kTwDiskDigestSize &&
            digestOf(header, bytes.data(), length, digest) && std::memcmp(digest, stored, kTwDiskDigestSize) == 0;
  File_close(&h);
  if (!ok) {
    dropDamaged(e);
    return std::nullopt;
  }
  return bytes;
}

bool TwDiskCache::SendMoreCacheKeysIfDue() {
  if (reportProgress_ >= kTwDiskFirstOrderLists) return false;
  const uint32_t now = Time_getMilliseconds();
  // Unsigned subtraction survives the clock's wrap: now 5 and last 0xFFFFFFFB give 10.
  if (now - lastReport_ < kTwDiskReportIntervalMs) return false;
  lastReport_ = now;
  SendMoreCacheKeys();
  return true;
}

int32_t TwDiskCache::SendMoreCacheKeys() {
  AE_TRACE(kTrace, "SendMoreCacheKeys\n");
  std::vector<uint32_t> newObjects, deletedObjects;
  std::vector<std::pair<uint32_t, uint8_t>> newCookies, deletedCookies;
  // The fixed part of the message: one type byte and four 16-bit counts. Each object key adds 4
  // bytes and each cookie 5.
  uint32_t size = 9;
  bool full = false;
  while (!full && reportProgress_ < kTwDiskFirstOrderLists) {
    List& list = first_[reportProgress_++];
    for (TwDiskEntry* e = list.head; e;) {
      // Taken now because remove clears the entry's links.
      TwDiskEntry* next = e->firstNext;
      const bool cookie = e->state & kTwDiskCookie;
      // An entry both new and deleted is reported as new here and stays linked with its deleted
      // bit for a later pass.
      if (e->state & kTwDiskNew) {
        if (cookie) newCookies.emplace_back(e->key, e->data);
        else newObjects.push_back(e->key);
        e->state &= uint8_t(~kTwDiskNew);
        size += cookie ? 5 : 4;
      } else if (e->state & kTwDiskDeleted) {
        if (cookie) deletedCookies.emplace_back(e->key, e->data);
        else deletedObjects.push_back(e->key);
        remove(e);
        size += cookie ? 5 : 4;
      }
      // Tested after the item is added, so a message can exceed the limit by up to 5 bytes.
      if (size > kTwDiskMessageLimit) {
        AE_TRACE(kTrace, "Send changes %d and %d\n", int(newObjects.size() + newCookies.size()),
                 int(deletedObjects.size() + deletedCookies.size()));
        full = true;
        break;
      }
      e = next;
    }
  }
  // The four groups follow in the order of their counts, which are all a reader has to split them.
  base::ByteWriter w;
  w.u8(0x11);
  w.le16(uint16_t(newObjects.size()));
  w.le16(uint16_t(deletedObjects.size()));
  w.le16(uint16_t(newCookies.size()));
  w.le16(uint16_t(deletedCookies.size()));
  for (uint32_t k : newObjects) w.le32(k);
  for (uint32_t k : deletedObjects) w.le32(k);
  for (auto [k, d] : newCookies) {
    w.le32(k);
    w.u8(d);
  }
  for (auto [k, d] : deletedCookies) {
    w.le32(k);
    w.u8(d);
  }
  if (!channel_) return 1;
  return channel_->sendToServer(w.data().data(), uint32_t(w.size()));
}
