#pragma once
// A byte ring buffer of fixed capacity between one producer and one consumer
// that the caller serialises. One byte of the area always stays free.

#include <cstdint>

struct RingBuffer {
  uint8_t* start;
  uint8_t* end;  // start + capacity + 1
  uint8_t* write;
  uint8_t* read;
  uint32_t freeBytes;
  uint32_t usedBytes;
  uint32_t capacity;
};

int32_t RingBuffer_create(RingBuffer** out, uint32_t capacity);
int32_t RingBuffer_destroy(RingBuffer* buffer);
int32_t RingBuffer_reset(RingBuffer* buffer);
int32_t RingBuffer_write(RingBuffer* buffer, const void* bytes, uint32_t length);
int32_t RingBuffer_read(RingBuffer* buffer, void* out, uint32_t maximum, uint32_t* outCount);
int32_t RingBuffer_getCapacity(const RingBuffer* buffer, uint32_t* out);
int32_t RingBuffer_getUsed(const RingBuffer* buffer, uint32_t* out);
int32_t RingBuffer_getFree(const RingBuffer* buffer, uint32_t* out);
