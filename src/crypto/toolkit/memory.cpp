/*
 * Wraps the C memory functions so that zero lengths are harmless and freed blocks are wiped.
 * CkMalloc stores the requested size just in front of the pointer it returns, and CkRealloc and
 * CkFree read it back through blockSize. Pointers from any other allocator therefore must not be
 * passed to them.
 */
#include "crypto/toolkit/memory.h"

#include <cstdlib>
#include <cstring>

#include "base/secure.h"

namespace {

// The header keeps the user size and keeps the user block 16-byte aligned.
constexpr size_t kHeader = 16;

size_t blockSize(void* block) {
  size_t n;
  std::memcpy(&n, static_cast<unsigned char*>(block) - kHeader, sizeof n);
  return n;
}

}  // namespace

void CkWipe(void* block, size_t length) {
  if (block != nullptr && length != 0) base::secureWipe(block, length);
}

void* CkMemset(void* block, int byte, size_t length) {
  if (length == 0) return block;
  return std::memset(block, byte, length);
}

// Returning early lets callers pass a null pointer with length 0, which std::memcpy does not
// permit.
void* CkMemcpy(void* destination, const void* source, size_t length) {
  if (length == 0) return destination;
  return std::memcpy(destination, source, length);
}

void* CkMemmove(void* destination, const void* source, size_t length) {
  if (length == 0) return destination;
  return std::memmove(destination, source, length);
}

int CkMemcmp(const void* a, const void* b, size_t length) {
  if (length == 0) return 0;
  return std::memcmp(a, b, length);
}

void* CkMalloc(size_t size) {
  // A zero request becomes one byte, so null from here means failure alone.
  if (size == 0) size = 1;
  // Without this test, adding the header could wrap round to a tiny allocation.
  if (size > SIZE_MAX - kHeader) return nullptr;
  auto* raw = static_cast<unsigned char*>(std::malloc(size + kHeader));
  if (raw == nullptr) return nullptr;
  std::memcpy(raw, &size, sizeof size);
  return raw + kHeader;
}

void* CkCalloc(size_t size) {
  void* p = CkMalloc(size);
  if (p != nullptr) std::memset(p, 0, size == 0 ? 1 : size);
  return p;
}

// Unlike std::realloc, a null result means the old contents are gone too, so the caller must drop
// the old pointer either way.
void* CkRealloc(void* block, size_t size) {
  if (block == nullptr) return CkMalloc(size);
  if (size == 0) size = 1;
  void* fresh = CkMalloc(size);
  if (fresh != nullptr) {
    size_t old = blockSize(block);
    // Growing from 16 to 64 copies 16 bytes and leaves the other 48 uninitialised.
    std::memcpy(fresh, block, old < size ? old : size);
  }
  // Freed (and wiped) whether or not the new block could be had.
  CkFree(block);
  return fresh;
}

void CkFree(void* block) {
  if (block == nullptr) return;
  size_t n = blockSize(block);
  base::secureWipe(block, n);
  std::free(static_cast<unsigned char*>(block) - kHeader);
}

size_t CkStrlen(const char* string) { return string == nullptr ? 0 : std::strlen(string); }

void CkStrcpy(char* destination, const char* source) {
  if (destination == nullptr || source == nullptr) return;
  std::strcpy(destination, source);
}
