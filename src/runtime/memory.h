#pragma once
// Engine memory. Plain engine code allocates with malloc and checks for null
// itself. The process-wide allocation operators (memory.cpp) either return
// memory or stop the process after one trace record, in builds without a
// sanitizer; under one they stay the host's, so that the sanitizer keeps
// checking new against delete. EngineAllocated gives a class the same
// operators in every build.

#include <cstdarg>
#include <cstddef>
#include <new>

// Host allocation; when it fails, one trace record and the process stops.
void* alloc_mem_exit(size_t size);
void* Mem_copy(void* dst, const void* src, size_t len);

void* Mem_new(size_t size);                  // alloc_mem_exit
void* Mem_newNothrow(size_t size) noexcept;  // may be null
void Mem_delete(void* p) noexcept;           // null is accepted
// Whether this build replaced the process-wide operators (no sanitizer).
bool Mem_processOperatorsReplaced();

struct EngineAllocated {
  static void* operator new(size_t n) { return Mem_new(n); }
  static void* operator new[](size_t n) { return Mem_new(n); }
  static void* operator new(size_t n, const std::nothrow_t&) noexcept { return Mem_newNothrow(n); }
  static void* operator new[](size_t n, const std::nothrow_t&) noexcept { return Mem_newNothrow(n); }
  static void operator delete(void* p) noexcept { Mem_delete(p); }
  static void operator delete[](void* p) noexcept { Mem_delete(p); }
};

// The reliable-UDP library's trace forwarder; without that library it does
// nothing.
void UdtTraceV(int level, const char* file, int line, const char* function, const char* format, va_list args);
