#pragma once
// Browser acceleration: web images sent in their compressed form (JPEG or
// GIF) in chunks. The chunk manager assembles chunks into a tree by key with
// reference counts; the decoded-image cache keeps decoded pixels within a
// byte limit, evicting the least recently used; the image manager groups
// chunks into images, decodes them through the graphics layer and reports
// the module's capabilities. Process-wide state, one thread (the engine's).

#include <cstdint>

#include "graphics/graph.h"

// Result codes.
enum : uint32_t {
  kBaOk = 0,
  kBaFailed = 1,
  kBaNotStarted = 2,  // also: no memory for an image or an entry
  kBaTooLarge = 3,
  kBaInvalid = 4,
  kBaTreeInsert = 5,
  kBaWrongChunk = 6,  // also: a release without a reference
  kBaNotFound = 7,
  kBaNoChunkMemory = 8,
  kBaAlreadyCached = 9,
  kBaUnsupported = 10,
};

// Image formats (and bits of the supported-format mask).
constexpr uint32_t kBaFormatJpeg = 1;
constexpr uint32_t kBaFormatGif = 2;

using BaKey = uintptr_t;

// The "Server" section's text (NUL-terminated entries and one more NUL) from
// which ImageMan_Init reads its settings; null: the defaults. The text is
// copied.
void ImageMan_SetServerSection(const char* sectionText);

// Chunk manager.
uint32_t ChunkMan_Init();
uint32_t ChunkMan_Term();
uint32_t ChunkMan_GetInfo(uint32_t out[3]);  // capacity, total bytes, chunk count
uint32_t ChunkMan_CreateChunk(BaKey key, uint32_t size, const uint8_t* first, uint32_t firstLength);
uint32_t ChunkMan_GrowChunk(BaKey key, const uint8_t* bytes, uint32_t length);
uint32_t ChunkMan_GetChunk(BaKey key, const uint8_t** data, uint32_t* size);
uint32_t ChunkMan_ReleaseChunk(BaKey key);

// Decoded-image cache. Entries own their pixels (freed with
// Bitmap_freePixels) and the description's colour table (freed with
// Bitmap_freeColourTable).
uint32_t ImageCache_Init();
uint32_t ImageCache_Term();
uint32_t ImageCache_GetInfo(uint32_t out[3]);  // limit in KB, total bytes, entry count
uint32_t ImageCache_Find(BaKey key, uint8_t** pixels, GBitmapInfo* description);
uint32_t ImageCache_Add(BaKey key, uint8_t* pixels, uint32_t size, const GBitmapInfo* description);
uint32_t ImageCache_Remove(BaKey key);
uint32_t ImageCache_MakeRoom(uint32_t size);

// Image manager.
constexpr int kBaCapsWords = 11;
uint32_t ImageMan_Init();
uint32_t ImageMan_Term();
uint32_t ImageMan_GetCaps(uint32_t caps[kBaCapsWords]);
uint32_t ImageMan_CreateImage(BaKey key, uint32_t format, uint32_t chunkCount, uint32_t flag);
uint32_t ImageMan_CreateChunk(BaKey key, uint32_t size, const uint8_t* first, uint32_t firstLength);
uint32_t ImageMan_GrowChunk(BaKey key, const uint8_t* bytes, uint32_t length);
uint32_t ImageMan_AddChunkToImage(BaKey imageKey, BaKey chunkKey);
// The pixels and description stay owned by the decoded-image cache.
uint32_t ImageMan_RenderImage(BaKey imageKey, uint8_t** pixels, GBitmapInfo* description, uint32_t* colour);
uint32_t ImageMan_ReleaseImage(BaKey imageKey);
uint32_t ImageMan_Reserved1();
uint32_t ImageMan_Reserved2();
int ImageMan_IsEnabled();
int ImageMan_IsCompressionEnabled();
int ImageMan_GetMaximumCompressionLevel();

// The graphics layer's read callbacks (user: the reader state of a render).
int ImageMan_RenderGIFCallbackFunction(void* user, const uint8_t** data, uint32_t* length);
int ImageMan_RenderJPEGCallbackFunction(void* user, const uint8_t** data, uint32_t* length);
