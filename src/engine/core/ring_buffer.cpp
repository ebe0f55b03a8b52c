#include "engine/core/ring_buffer.h"

#include <cstdlib>
#include <cstring>

#include "engine/core/status.h"

namespace {

uint8_t* advance(const RingBuffer* b, uint8_t* p, uint32_t n) {
  uint32_t offset = uint32_t(p - b->start) + n;
  uint32_t area = uint32_t(b->end - b->start);
  if (offset >= area) offset -= area;
  return b->start + offset;
}

}  // namespace

int32_t RingBuffer_create(RingBuffer** out, uint32_t capacity) {
  if (!out || capacity == 0 || capacity + 1 == 0) return CLIENT_ERROR_BAD_PARAMETER;
  *out = nullptr;
  auto* b = static_cast<RingBuffer*>(std::calloc(1, sizeof(RingBuffer)));
  if (!b) return CLIENT_ERROR_NO_MEMORY;
  b->start = static_cast<uint8_t*>(std::malloc(size_t(capacity) + 1));
  if (!b->start) {
    std::free(b);
    return CLIENT_ERROR_NO_MEMORY;
  }
  b->end = b->start + capacity + 1;
  RingBuffer_reset(b);
  *out = b;
  return 0;
}

int32_t RingBuffer_destroy(RingBuffer* b) {
  if (!b) return 0;
  std::free(b->start);
  std::free(b);
  return 0;
}

int32_t RingBuffer_reset(RingBuffer* b) {
  if (!b) return CLIENT_ERROR_BAD_PARAMETER;
  b->write = b->read = b->start;
  b->capacity = b->freeBytes = uint32_t(b->end - b->start) - 1;
  b->usedBytes = 0;
  return 0;
}

int32_t RingBuffer_write(RingBuffer* b, const void* bytes, uint32_t length) {
  if (!b) return CLIENT_ERROR_BAD_PARAMETER;
  if (length > b->capacity) return CLIENT_ERROR_BUFFER_TOO_SMALL;
  if (length > b->freeBytes) return CLIENT_ERROR_NO_SPACE;
  if (length == 0 || !bytes || !b->start) return CLIENT_ERROR_NULL_MEM_POINTER;
  const auto* src = static_cast<const uint8_t*>(bytes);
  uint32_t toEnd = uint32_t(b->end - b->write);
  if (b->write < b->read || length <= toEnd) {
    std::memcpy(b->write, src, length);
  } else {
    std::memcpy(b->write, src, toEnd);
    std::memcpy(b->start, src + toEnd, length - toEnd);
  }
  b->write = advance(b, b->write, length);
  b->usedBytes += length;
  b->freeBytes -= length;
  return 0;
}

int32_t RingBuffer_read(RingBuffer* b, void* out, uint32_t maximum, uint32_t* outCount) {
  if (!b) return CLIENT_ERROR_BAD_PARAMETER;
  uint32_t n = maximum < b->usedBytes ? maximum : b->usedBytes;
  // Nothing to hand over: say so, so a reused count never reports stale bytes;
  // positions and counters stay as they are.
  if (n == 0) {
    if (outCount) *outCount = 0;
    return 0;
  }
  if (!outCount || !out || !b->start) return CLIENT_ERROR_NULL_MEM_POINTER;
  auto* dst = static_cast<uint8_t*>(out);
  uint32_t toEnd = uint32_t(b->end - b->read);
  if (n > toEnd) {
    std::memcpy(dst, b->read, toEnd);
    std::memcpy(dst + toEnd, b->start, n - toEnd);
  } else {
    std::memcpy(dst, b->read, n);
  }
  b->read = advance(b, b->read, n);
  b->freeBytes += n;
  b->usedBytes -= n;
  *outCount = n;
  return 0;
}

int32_t RingBuffer_getCapacity(const RingBuffer* b, uint32_t* out) {
  if (!b || !out) return CLIENT_ERROR_BAD_PARAMETER;
  *out = b->capacity;
  return 0;
}

int32_t RingBuffer_getUsed(const RingBuffer* b, uint32_t* out) {
  if (!b || !out) return CLIENT_ERROR_BAD_PARAMETER;
  *out = b->usedBytes;
  return 0;
}

int32_t RingBuffer_getFree(const RingBuffer* b, uint32_t* out) {
  if (!b || !out) return CLIENT_ERROR_BAD_PARAMETER;
  *out = b->freeBytes;
  return 0;
}
