#pragma once
// Memory functions of the session-encryption toolkit. Every block carries its
// size in a small header so that CkFree and CkRealloc can wipe the whole block
// before it goes back to the heap: anything the toolkit allocates may have held
// key material.

#include <cstddef>
#include <cstdint>

void* CkMemset(void* block, int byte, size_t length);
void* CkMemcpy(void* destination, const void* source, size_t length);
void* CkMemmove(void* destination, const void* source, size_t length);
int CkMemcmp(const void* a, const void* b, size_t length);
void* CkMalloc(size_t size);
void* CkRealloc(void* block, size_t size);
void CkFree(void* block);
size_t CkStrlen(const char* string);
void CkStrcpy(char* destination, const char* source);

// Zeroes n bytes in a way the compiler keeps.
void CkWipe(void* block, size_t length);
// Allocates size bytes set to zero; size 0 allocates 1 byte.
void* CkCalloc(size_t size);
