// App-switcher previews: host packet 66 in one piece or several, the
// run-length code, and the glue to the session screen's preview processor.

#include <cstdlib>
#include <cstring>

#include "base/bytes.h"
#include "channels/twi/twi.h"
#include "channels/twi/twi_screen.h"
#include "engine/core/status.h"
#include "runtime/log/trace.h"

namespace {

constexpr int kTraceTwi = 0x80;

constexpr uint16_t kMorePieces = 0x80;
constexpr uint16_t kFirstPiece = 0x40;
constexpr uint16_t kDifference = 0x2000;

int TWI_IsPreviewBeingDefragmented(uint32_t id) {
  TwiScreen* s = Twi_screen();
  return s ? s->isPreviewBeingDefragmented(id) : 0;
}

int TWI_GetPreviewDataFromMap(uint32_t id, uint32_t* total, uint32_t* offset) {
  TwiScreen* s = Twi_screen();
  const uint8_t* buffer = nullptr;
  int complete = 0;
  return s ? s->getPreviewDataFromMap(id, total, offset, &buffer, &complete) : 0;
}

void TWI_StorePreview(uint32_t id, const uint8_t* bytes, uint32_t count) {
  if (TwiScreen* s = Twi_screen()) s->processPreviewData(id, bytes, count);
}

void TWI_SetPreviewBitmapBeforeDecompression(uint32_t id, int difference) {
  if (TwiScreen* s = Twi_screen()) s->setPreviewBitmapBeforeDecompression(id, difference);
}

void TWI_SetPreviewBitmapAfterDecompression(uint32_t id, const uint8_t* coded, uint32_t count, int difference) {
  uint8_t* pixels = nullptr;
  uint32_t n = 0;
  // Handed over whatever the expansion gave, even an empty picture.
  if (!TWI_ExpandPreviewRLE(coded, count, &pixels, &n)) n = 0;
  if (TwiScreen* s = Twi_screen()) s->setPreviewBitmapAfterDecompression(id, pixels, n, difference);
  std::free(pixels);
}

void TWI_RemovePreviewData(uint32_t id) {
  if (TwiScreen* s = Twi_screen()) s->cleanPreviewDataBufferFromDictionary(id);
}

void mismatch(uint32_t id, uint32_t total, uint64_t actual) {
  RXP_TRACE(kTraceTwi, 1, "Preview checksum failed for WID 0x%x. Expected %d bytes, actual %d bytes.", unsigned(id),
            int(total), int(actual));
  TWI_RemovePreviewData(id);
}

}  // namespace

void TWIUpdatePreview(TWIContext*, const uint8_t* p, uint16_t length) {
  uint32_t id = base::loadLe32(p);
  uint16_t flags = base::loadLe16(p + 4);
  uint16_t offset = base::loadLe16(p + 6);
  uint16_t count = base::loadLe16(p + 8);
  int difference = (flags & kDifference) ? 1 : 0;
  bool first = (flags & kMorePieces) && (flags & kFirstPiece);
  // The header (14 bytes for a first piece) and the data must lie in the packet.
  if ((first && length < 14) || uint32_t(offset) + count > length) {
    RXP_TRACE(kTraceTwi, kTraceError, "TWIUpdatePreview: piece for WID 0x%x does not fit its packet", unsigned(id));
    return;
  }
  const uint8_t* data = p + offset;
  if (first) {
    if (TwiScreen* s = Twi_screen()) s->addPreviewDataToMap(id, base::loadLe32(p + 10), 0, 0, data, count);
    return;
  }
  uint32_t total = 0, current = 0;
  if (flags & kMorePieces) {
    if (!TWI_GetPreviewDataFromMap(id, &total, &current)) {
      RXP_TRACE(kTraceTwi, 1, "Existing data not found for preview WID 0x%x", unsigned(id));
      return;
    }
    if (uint64_t(current) + count <= total) TWI_StorePreview(id, data, count);
    else mismatch(id, total, uint64_t(current) + count);
    return;
  }
  if (!TWI_IsPreviewBeingDefragmented(id)) {
    TWI_SetPreviewBitmapAfterDecompression(id, data, count, difference);
    return;
  }
  if (!TWI_GetPreviewDataFromMap(id, &total, &current)) {
    RXP_TRACE(kTraceTwi, 1, "Existing data not found for preview WID 0x%x", unsigned(id));
    return;
  }
  if (uint64_t(current) + count != total) {
    mismatch(id, total, uint64_t(current) + count);
    return;
  }
  TWI_StorePreview(id, data, count);
  TWI_SetPreviewBitmapBeforeDecompression(id, difference);
  RXP_TRACE(kTraceTwi, 1, "Completed defragmented preview WID 0x%x, data size %d bytes.", unsigned(id), int(total));
  TWI_RemovePreviewData(id);
}

uint64_t TWI_ExpandedPreviewSize(const uint8_t* coded, uint32_t count) {
  uint64_t total = 0;
  for (uint32_t i = 0; i < count; i += 5) {
    uint32_t pixelBytes = count - i - 1 < 4 ? count - i - 1 : 4;
    total += (uint64_t(coded[i]) + 1) * pixelBytes;
  }
  return total;
}

int TWI_ExpandPreviewRLE(const uint8_t* coded, uint32_t count, uint8_t** out, uint32_t* outCount) {
  *out = nullptr;
  *outCount = 0;
  // One pass over the counts sizes the picture: one allocation, no growth.
  uint64_t total = TWI_ExpandedPreviewSize(coded, count);
  if (total > UINT32_MAX) return 0;
  auto* buffer = static_cast<uint8_t*>(std::malloc(total ? size_t(total) : 1));
  if (!buffer) return 0;
  uint8_t* at = buffer;
  for (uint32_t i = 0; i < count; i += 5) {
    uint32_t repeat = uint32_t(coded[i]) + 1;
    uint32_t pixelBytes = count - i - 1 < 4 ? count - i - 1 : 4;
    const uint8_t* pixel = coded + i + 1;
    if (pixelBytes == 4) {
      for (uint32_t k = 0; k < repeat; ++k, at += 4) std::memcpy(at, pixel, 4);
    } else {
      for (uint32_t k = 0; k < repeat; ++k, at += pixelBytes) std::memcpy(at, pixel, pixelBytes);
    }
  }
  *out = buffer;
  *outCount = uint32_t(total);
  return 1;
}

void TwiPreviewMap::add(uint32_t id, uint32_t totalSize, int complete, const uint8_t* bytes, uint32_t count) {
  Entry& e = entries_[id];
  e = Entry{};
  e.totalSize = totalSize;
  e.complete = complete != 0;
  if (count > totalSize) count = totalSize;  // never past the declared size
  if (bytes && count) e.data.assign(bytes, bytes + count);
}

bool TwiPreviewMap::append(uint32_t id, const uint8_t* bytes, uint32_t count) {
  Entry* e = find(id);
  if (!e || uint64_t(e->data.size()) + count > e->totalSize) return false;
  e->data.insert(e->data.end(), bytes, bytes + count);
  return true;
}

const TwiPreviewMap::Entry* TwiPreviewMap::find(uint32_t id) const {
  auto it = entries_.find(id);
  return it == entries_.end() ? nullptr : &it->second;
}

TwiPreviewMap::Entry* TwiPreviewMap::find(uint32_t id) {
  auto it = entries_.find(id);
  return it == entries_.end() ? nullptr : &it->second;
}
