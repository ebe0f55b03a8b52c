#include "channels/tenvex/browser/browser_accel.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "runtime/config/ini.h"
#include "runtime/log/trace.h"

namespace {

constexpr const char* kTrace = "RXPCLIENT_TRACE_COMPONENT";

// --- Settings ------------------------------------------------------------------

std::string gServerSection;  // entries and the final NUL
bool gHaveSection = false;

int32_t settingInt(const char* key, int32_t def) {
  return gHaveSection ? bGetPrivateProfileInt(gServerSection.data(), key, def) : def;
}
int settingBool(const char* key, int def) {
  return gHaveSection ? bGetPrivateProfileBool(gServerSection.data(), key, def) : def;
}
int32_t maximumCompressionLevel() {
  int32_t v = settingInt("QuickpaneBAMaximumCompressionLevel", 2);
  return v < 0 ? 0 : v > 2 ? 2 : v;
}

// --- Chunk manager -------------------------------------------------------------

struct Chunk {
  BaKey key;
  Chunk* left = nullptr;
  Chunk* right = nullptr;
  uint32_t size;
  uint32_t references = 0;
  uint32_t received = 0;
  uint32_t writePosition = 0;
  uint8_t* data;
};

constexpr uint64_t kLargestChunk = 256ull << 20;

struct ChunkManager {
  bool started = false;
  uint32_t capacity = 0;
  uint32_t totalBytes = 0;
  uint32_t count = 0;
  Chunk* root = nullptr;
  Chunk* inProgress = nullptr;
} gChunks;

Chunk* newChunk(BaKey key, uint32_t size) {
  auto* c = new (std::nothrow) Chunk{key};
  if (!c) return nullptr;
  c->size = size;
  c->data = static_cast<uint8_t*>(std::malloc(size_t(size) + 3));
  if (!c->data) {
    delete c;
    return nullptr;
  }
  return c;
}

void freeChunk(Chunk* c) {
  if (!c) return;
  std::free(c->data);
  delete c;
}

Chunk* rotateRight(Chunk* n) {
  Chunk* l = n->left;
  n->left = l->right;
  l->right = n;
  return l;
}
Chunk* rotateLeft(Chunk* n) {
  Chunk* r = n->right;
  n->right = r->left;
  r->left = n;
  return r;
}

// Insertion at the root: the newest chunk is the first one a lookup meets.
Chunk* insertAtRoot(Chunk* node, Chunk* c) {
  if (!node) return c;
  if (c->key < node->key) {
    node->left = insertAtRoot(node->left, c);
    return rotateRight(node);
  }
  node->right = insertAtRoot(node->right, c);
  return rotateLeft(node);
}

Chunk* findChunk(BaKey key) {
  Chunk* n = gChunks.root;
  while (n && n->key != key) n = key < n->key ? n->left : n->right;
  return n;
}

// Unlinks the node holding `target` and frees it.
void deleteChunk(Chunk* target) {
  Chunk** link = &gChunks.root;
  while (*link && *link != target) link = target->key < (*link)->key ? &(*link)->left : &(*link)->right;
  if (!*link) return;
  Chunk* n = *link;
  if (!n->left) {
    *link = n->right;
  } else if (!n->right) {
    *link = n->left;
  } else {
    Chunk** sLink = &n->right;
    while ((*sLink)->left) sLink = &(*sLink)->left;
    Chunk* s = *sLink;
    *sLink = s->right;
    s->left = n->left;
    s->right = n->right;
    *link = s;
  }
  freeChunk(n);
}

uint32_t appendToChunkInProgress(const uint8_t* bytes, uint32_t length) {
  Chunk* c = gChunks.inProgress;
  std::memcpy(c->data + c->writePosition, bytes, length);
  c->writePosition += length;
  c->received += length;
  if (c->received != c->size) return kBaOk;
  AE_TRACE(kTrace, "Complete chunk id 0x%x received, inserting into tree", unsigned(c->key));
  gChunks.root = insertAtRoot(gChunks.root, c);
  if (!gChunks.root) {
    AE_TRACE(kTrace, "Inserting of chunk id %d failed", int(c->key));
    return kBaTreeInsert;
  }
  gChunks.count += 1;
  gChunks.totalBytes += c->size;
  gChunks.inProgress = nullptr;
  return kBaOk;
}

// --- Decoded-image cache ----------------------------------------------------------

struct Entry {
  BaKey key;
  uint8_t* pixels;
  uint32_t size;
  GBitmapInfo description;
  Entry* next = nullptr;
  Entry* previous = nullptr;
};

struct ImageCache {
  bool started = false;
  uint32_t limitKb = 0;
  uint64_t limitBytes = 0;
  uint64_t totalBytes = 0;
  uint32_t count = 0;
  Entry* head = nullptr;  // most recent
  Entry* tail = nullptr;
} gCache;

void unlinkEntry(Entry* e) {
  (e->previous ? e->previous->next : gCache.head) = e->next;
  (e->next ? e->next->previous : gCache.tail) = e->previous;
  e->next = e->previous = nullptr;
}

void freeEntry(Entry* e) {
  gCache.totalBytes -= e->size;
  gCache.count -= 1;
  Bitmap_freePixels(e->pixels);
  Bitmap_freeColourTable(e->description.colours);
  delete e;
}

uint32_t evict(uint64_t n) {
  while (gCache.limitBytes < gCache.totalBytes + n) {
    Entry* victim = gCache.tail;
    if (!victim) return kBaFailed;
    unlinkEntry(victim);
    freeEntry(victim);
  }
  return kBaOk;
}

Entry* findEntry(BaKey key) {
  for (Entry* e = gCache.head; e; e = e->next)
    if (e->key == key) return e;
  return nullptr;
}

// --- Image manager ----------------------------------------------------------------

struct ChunkRef {
  BaKey key;
  uint32_t size;
  const uint8_t* data;
};

struct Image {
  BaKey key;
  uint32_t format;
  uint32_t flag;
  uint32_t capacity;
  uint32_t count = 0;
  uint32_t usedByLastDecode = 0;
  uint32_t cursor = 0;
  Image* next = nullptr;
  Image* previous = nullptr;
  std::vector<ChunkRef> refs;
};

struct ImageManager {
  bool started = false;
  int enabled = 1;
  int compression = 1;
  int32_t maxLevel = 2;
  Image* head = nullptr;
} gImages;

uint32_t gSupportedFormats = kBaFormatGif;

Image* findImage(BaKey key) {
  for (Image* i = gImages.head; i; i = i->next)
    if (i->key == key) return i;
  return nullptr;
}

void unlinkImage(Image* i) {
  (i->previous ? i->previous->next : gImages.head) = i->next;
  if (i->next) i->next->previous = i->previous;
  i->next = i->previous = nullptr;
}

struct Reader {
  Image* image;
  uint32_t offset = 0;
  uint8_t* temporary = nullptr;
  uint32_t temporarySize = 0;
  ~Reader() { std::free(temporary); }
};

void freeDecoded(uint8_t* pixels, GBitmapInfo& info) {
  Bitmap_freePixels(pixels);
  Bitmap_freeColourTable(info.colours);
  info.colours = nullptr;
}

}  // namespace

void ImageMan_SetServerSection(const char* text) {
  gHaveSection = text != nullptr;
  gServerSection.clear();
  if (text) gServerSection.assign(text, size_t(bGetSectionLength(text)));
  gServerSection.push_back('\0');
}

// --- Chunk manager ---------------------------------------------------------------------

uint32_t ChunkMan_Init() {
  if (gChunks.started) return kBaOk;
  gChunks = ChunkManager{};
  int32_t capacity = settingInt("QuickpaneBACompressedCacheSize", 16384);
  gChunks.capacity = uint32_t(capacity < 0 ? 0 : capacity);
  gChunks.started = true;
  return kBaOk;
}

uint32_t ChunkMan_Term() {
  if (!gChunks.started) return kBaNotStarted;
  while (gChunks.root) deleteChunk(gChunks.root);
  // A half-received chunk belongs to nobody once the manager stops.
  freeChunk(gChunks.inProgress);
  gChunks = ChunkManager{};
  return kBaOk;
}

uint32_t ChunkMan_GetInfo(uint32_t out[3]) {
  if (!gChunks.started) return kBaNotStarted;
  if (!out) return kBaInvalid;
  out[0] = gChunks.capacity;
  out[1] = gChunks.totalBytes;
  out[2] = gChunks.count;
  return kBaOk;
}

uint32_t ChunkMan_CreateChunk(BaKey key, uint32_t size, const uint8_t* first, uint32_t firstLength) {
  if (!gChunks.started) return kBaNotStarted;
  // Only one chunk is received at a time; an unfinished one is given up.
  if (gChunks.inProgress) {
    freeChunk(gChunks.inProgress);
    gChunks.inProgress = nullptr;
  }
  if (size == 0 || (first && firstLength > size)) return kBaInvalid;
  if (size > 0xFFFFFFE0u) {
    AE_TRACE(kTrace, "ChunkMan_CreateChunk overflow");
    return kBaInvalid;
  }
  // The size is the host's word and the whole chunk is allocated at once: one
  // larger than the compressed cache (in KiB, as the decoded cache's size is)
  // or than any image chunk could be is refused before anything is allocated.
  if (uint64_t(size) > std::min<uint64_t>(uint64_t(gChunks.capacity) * 1024, kLargestChunk)) {
    AE_TRACE(kTrace, "ChunkMan_CreateChunk: a chunk of %u bytes is larger than the cache", unsigned(size));
    return kBaTooLarge;
  }
  Chunk* c = newChunk(key, size);
  if (!c) return kBaNoChunkMemory;
  gChunks.inProgress = c;
  if (first && firstLength) return appendToChunkInProgress(first, firstLength);
  return kBaOk;
}

uint32_t ChunkMan_GrowChunk(BaKey key, const uint8_t* bytes, uint32_t length) {
  if (!gChunks.started) return kBaNotStarted;
  if (!bytes || length == 0) return kBaInvalid;
  Chunk* c = gChunks.inProgress;
  if (!c || c->key != key) return kBaWrongChunk;
  uint32_t sum = c->received + length;
  if (sum < c->received) {
    AE_TRACE(kTrace, "ChunkMan_GrowChunk overflow");
    return kBaTooLarge;
  }
  if (sum > c->size) return kBaTooLarge;
  return appendToChunkInProgress(bytes, length);
}

uint32_t ChunkMan_GetChunk(BaKey key, const uint8_t** data, uint32_t* size) {
  if (!gChunks.started) return kBaNotStarted;
  Chunk* c = findChunk(key);
  if (!c) return kBaNotFound;
  c->references += 1;
  if (data) *data = c->data;
  if (size) *size = c->size;
  return kBaOk;
}

uint32_t ChunkMan_ReleaseChunk(BaKey key) {
  if (!gChunks.started) return kBaNotStarted;
  Chunk* c = findChunk(key);
  if (!c) return kBaNotFound;
  if (c->references == 0) return kBaWrongChunk;
  if (--c->references > 0) return kBaOk;
  AE_TRACE(kTrace, "Deleting chunk id 0x%x", unsigned(key));
  gChunks.count -= 1;
  gChunks.totalBytes -= c->size;
  deleteChunk(c);
  return kBaOk;
}

// --- Decoded-image cache ---------------------------------------------------------------

uint32_t ImageCache_Init() {
  if (gCache.started) return kBaOk;
  gCache = ImageCache{};
  int32_t kb = settingInt("QuickpaneBADecompressedCacheSize", 32768);
  gCache.limitKb = uint32_t(kb < 0 ? 0 : kb);
  gCache.limitBytes = uint64_t(gCache.limitKb) * 1024;
  gCache.started = true;
  return kBaOk;
}

uint32_t ImageCache_Term() {
  while (gCache.head) {
    Entry* e = gCache.head;
    unlinkEntry(e);
    freeEntry(e);
  }
  gCache = ImageCache{};
  return kBaOk;
}

uint32_t ImageCache_GetInfo(uint32_t out[3]) {
  if (!gCache.started) return kBaNotStarted;
  if (!out) return kBaInvalid;
  out[0] = gCache.limitKb;
  out[1] = gCache.totalBytes > UINT32_MAX ? UINT32_MAX : uint32_t(gCache.totalBytes);
  out[2] = gCache.count;
  return kBaOk;
}

uint32_t ImageCache_Find(BaKey key, uint8_t** pixels, GBitmapInfo* description) {
  if (!gCache.started) return kBaNotStarted;
  Entry* e = findEntry(key);
  if (!e) return kBaNotFound;
  if (pixels) *pixels = e->pixels;
  if (description) *description = e->description;
  if (e != gCache.head) {
    unlinkEntry(e);
    e->next = gCache.head;
    gCache.head->previous = e;
    gCache.head = e;
  }
  return kBaOk;
}

uint32_t ImageCache_Add(BaKey key, uint8_t* pixels, uint32_t size, const GBitmapInfo* description) {
  if (!gCache.started) return kBaNotStarted;
  if (findEntry(key)) return kBaAlreadyCached;
  if (size > gCache.limitBytes) return kBaTooLarge;
  if (gCache.totalBytes + size > gCache.limitBytes) {
    uint32_t rc = evict(size);
    if (rc != kBaOk) return rc;
  }
  auto* e = new (std::nothrow) Entry{key, pixels, size, description ? *description : GBitmapInfo{}};
  if (!e) return kBaNotStarted;
  e->next = gCache.head;
  if (gCache.head) gCache.head->previous = e;
  gCache.head = e;
  if (!gCache.tail) gCache.tail = e;
  gCache.count += 1;
  gCache.totalBytes += size;
  return kBaOk;
}

uint32_t ImageCache_Remove(BaKey key) {
  if (!gCache.started) return kBaNotStarted;
  Entry* e = findEntry(key);
  if (!e) return kBaNotFound;
  unlinkEntry(e);
  freeEntry(e);
  return kBaOk;
}

uint32_t ImageCache_MakeRoom(uint32_t size) {
  if (!gCache.started) return kBaNotStarted;
  if (size > gCache.limitBytes) return kBaTooLarge;
  if (gCache.totalBytes + size < gCache.limitBytes) return kBaOk;
  return evict(size);
}

// --- Image manager ------------------------------------------------------------------------

uint32_t ImageMan_Init() {
  if (gImages.started) return kBaOk;
  gImages = ImageManager{};
  uint32_t rc = ChunkMan_Init();
  if (rc != kBaOk) return rc;
  rc = ImageCache_Init();
  if (rc != kBaOk) return rc;
  gImages.enabled = settingBool("QuickpaneBA", 1);
  gImages.compression = settingBool("QuickpaneBACompressionEnabled", 1);
  gImages.maxLevel = maximumCompressionLevel();
  gImages.started = true;
  return kBaOk;
}

uint32_t ImageMan_Term() {
  if (!gImages.started) return kBaNotStarted;
  while (gImages.head) ImageMan_ReleaseImage(gImages.head->key);
  ImageCache_Term();
  ChunkMan_Term();
  gImages.started = false;
  return kBaOk;
}

uint32_t ImageMan_GetCaps(uint32_t caps[kBaCapsWords]) {
  if (!gImages.started) return kBaNotStarted;
  if (!caps) return kBaInvalid;
  uint32_t chunks[3], cache[3];
  uint32_t rc = ChunkMan_GetInfo(chunks);
  if (rc != kBaOk) return rc;
  rc = ImageCache_GetInfo(cache);
  if (rc != kBaOk) return rc;
  uint8_t graph[13] = {};
  uint16_t length = sizeof graph;
  rc = Graph_getCapabilities(&length, graph);
  if (rc != kGraphOk) return rc;
  const uint32_t record[kBaCapsWords] = {uint32_t(gImages.enabled), uint32_t(gImages.compression),
                                         uint32_t(gImages.maxLevel), chunks[0], cache[0], gSupportedFormats,
                                         chunks[1], cache[1], 0, cache[2], chunks[2]};
  std::memcpy(caps, record, sizeof record);
  // Shows from the next query on.
  if (length >= 13 && graph[12] == 0xFF) gSupportedFormats |= kBaFormatJpeg;
  return kBaOk;
}

uint32_t ImageMan_CreateImage(BaKey key, uint32_t format, uint32_t chunkCount, uint32_t flag) {
  if (!gImages.started) return kBaNotStarted;
  if (!(format & gSupportedFormats)) return kBaUnsupported;
  uint32_t capacity = chunkCount >= 1 && chunkCount <= 357913938u ? chunkCount : 0;
  auto* image = new (std::nothrow) Image{key, format, flag, capacity};
  if (!image) return kBaNotStarted;
  try {
    image->refs.reserve(capacity);
  } catch (const std::bad_alloc&) {
    delete image;
    return kBaNotStarted;
  }
  image->next = gImages.head;
  if (gImages.head) gImages.head->previous = image;
  gImages.head = image;
  return kBaOk;
}

uint32_t ImageMan_CreateChunk(BaKey key, uint32_t size, const uint8_t* first, uint32_t firstLength) {
  if (!gImages.started) return kBaNotStarted;
  return ChunkMan_CreateChunk(key, size, first, firstLength);
}

uint32_t ImageMan_GrowChunk(BaKey key, const uint8_t* bytes, uint32_t length) {
  if (!gImages.started) return kBaNotStarted;
  return ChunkMan_GrowChunk(key, bytes, length);
}

uint32_t ImageMan_AddChunkToImage(BaKey imageKey, BaKey chunkKey) {
  if (!gImages.started) return kBaNotStarted;
  Image* image = findImage(imageKey);
  if (!image) return kBaNotFound;
  if (image->count == image->capacity) {
    try {
      image->refs.reserve(size_t(image->capacity) + 1);
      image->capacity += 1;
    } catch (const std::bad_alloc&) {
      unlinkImage(image);
      for (const ChunkRef& r : image->refs) ChunkMan_ReleaseChunk(r.key);
      delete image;
      return kBaFailed;
    }
  }
  ChunkRef ref{chunkKey, 0, nullptr};
  uint32_t rc = ChunkMan_GetChunk(chunkKey, &ref.data, &ref.size);
  if (rc != kBaOk) return rc;
  image->refs.push_back(ref);
  image->count += 1;
  return kBaOk;
}

int ImageMan_RenderGIFCallbackFunction(void* user, const uint8_t** data, uint32_t* length) {
  auto* r = static_cast<Reader*>(user);
  Image* image = r->image;
  if (!data || !length || image->cursor >= image->count) return 0;
  const ChunkRef* ref = &image->refs[image->cursor];
  uint32_t wanted = *length ? *length : ref->size - r->offset;
  auto advance = [&](uint32_t n) {
    r->offset += n;
    if (r->offset >= ref->size) {
      image->cursor += 1;
      r->offset = 0;
    }
  };
  if (ref->size - r->offset >= wanted) {
    *data = ref->data + r->offset;
    *length = wanted;
    advance(wanted);
    return 1;
  }
  if (r->temporarySize < wanted) {
    auto* grown = static_cast<uint8_t*>(std::realloc(r->temporary, wanted));
    if (!grown) {
      AE_TRACE(kTrace, "Memory allocation failed in ImageMan_RenderGIFCallbackFunction allocating %d bytes",
               int(wanted));
      return 0;
    }
    r->temporary = grown;
    r->temporarySize = wanted;
  }
  uint32_t got = 0;
  while (got < wanted && image->cursor < image->count) {
    ref = &image->refs[image->cursor];
    uint32_t n = std::min(wanted - got, ref->size - r->offset);
    std::memcpy(r->temporary + got, ref->data + r->offset, n);
    got += n;
    advance(n);
  }
  if (got < wanted) return 0;
  *data = r->temporary;
  *length = wanted;
  return 1;
}

int ImageMan_RenderJPEGCallbackFunction(void* user, const uint8_t** data, uint32_t* length) {
  auto* r = static_cast<Reader*>(user);
  Image* image = r->image;
  if (!data || !length) return 0;
  image->cursor += 1;
  if (image->cursor >= image->count) return 0;
  const ChunkRef& ref = image->refs[image->cursor];
  *data = ref.data;
  *length = ref.size;
  return ref.data != nullptr;
}

uint32_t ImageMan_RenderImage(BaKey imageKey, uint8_t** pixels, GBitmapInfo* description, uint32_t* colour) {
  if (!gImages.started) return kBaNotStarted;
  Image* image = findImage(imageKey);
  if (!image) return kBaInvalid;
  if (colour) {
    if (image->format == kBaFormatGif) *colour = 0x0100FF00;
    else *colour = image->flag ? 0x010000FF : 0x01000000;
  }
  if (image->usedByLastDecode != 0 && image->usedByLastDecode == image->count &&
      ImageCache_Find(imageKey, pixels, description) == kBaOk)
    return kBaOk;
  ImageCache_Remove(imageKey);
  if (image->count == 0 || image->capacity == 0 || image->capacity < image->count) return kBaFailed;
  image->cursor = 0;

  Reader reader{image};
  GBitmapInfo info{};
  uint8_t* decoded = nullptr;
  uint32_t size = 0;
  uint32_t rc;
  if (image->format == kBaFormatGif) {
    rc = Bitmap_queryGIFInformation(ImageMan_RenderGIFCallbackFunction, &reader, &info, &size);
    Bitmap_freeColourTable(info.colours);
    info = GBitmapInfo{};
    if (rc != kGraphOk) return rc;
    if ((rc = ImageCache_MakeRoom(size)) != kBaOk) return rc;
    image->cursor = 0;
    reader.offset = 0;
    rc = Bitmap_createFromGIF(ImageMan_RenderGIFCallbackFunction, &reader, &info, &decoded, &size);
  } else if (image->format == kBaFormatJpeg) {
    const ChunkRef& first = image->refs[0];
    rc = Bitmap_queryJPEGInformation(first.data, first.size, ImageMan_RenderJPEGCallbackFunction, &reader, &info,
                                     &size);
    if (rc != kGraphOk) return rc;
    if ((rc = ImageCache_MakeRoom(size)) != kBaOk) return rc;
    image->cursor = 0;
    rc = Bitmap_createFromJPEG(first.data, first.size, ImageMan_RenderJPEGCallbackFunction, &reader, &info,
                               &decoded, &size);
  } else {
    return kBaUnsupported;
  }
  if (rc != kGraphOk) return rc;
  rc = ImageCache_Add(imageKey, decoded, size, &info);
  if (rc != kBaOk) {
    freeDecoded(decoded, info);
    return rc;
  }
  ImageCache_Find(imageKey, pixels, description);
  image->usedByLastDecode = image->count;
  return kBaOk;
}

uint32_t ImageMan_ReleaseImage(BaKey imageKey) {
  if (!gImages.started) return kBaNotStarted;
  Image* image = findImage(imageKey);
  if (!image) return kBaNotFound;
  for (const ChunkRef& r : image->refs) ChunkMan_ReleaseChunk(r.key);
  ImageCache_Remove(imageKey);
  unlinkImage(image);
  delete image;
  return kBaOk;
}

uint32_t ImageMan_Reserved1() { return gImages.started ? kBaInvalid : kBaNotStarted; }
uint32_t ImageMan_Reserved2() { return gImages.started ? kBaInvalid : kBaNotStarted; }
int ImageMan_IsEnabled() { return settingBool("QuickpaneBA", 1); }
int ImageMan_IsCompressionEnabled() { return settingBool("QuickpaneBACompressionEnabled", 1); }
int ImageMan_GetMaximumCompressionLevel() { return maximumCompressionLevel(); }
