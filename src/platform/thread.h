#pragma once
// Thread facts shared by the platform layer and the engine.

#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace platform {

// Names the calling thread; names are cut to the 15 characters the kernel keeps.
void setCurrentThreadName(std::string_view name);
std::string currentThreadName();

// The thread that started the process (recorded before main runs).
bool isMainThread();
std::thread::id mainThreadId();

// The calling thread's stack, innermost first, without this function's own
// frame (glibc backtrace symbols: module, symbol and offset where known).
std::vector<std::string> callStackSymbols();

}  // namespace platform
