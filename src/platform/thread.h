#pragma once
// Thread facts shared by the platform layer and the engine.

#include <string>
#include <string_view>
#include <thread>

namespace platform {

// Names the calling thread; names are cut to the 15 characters the kernel keeps.
void setCurrentThreadName(std::string_view name);
std::string currentThreadName();

// The thread that started the process (recorded before main runs).
bool isMainThread();
std::thread::id mainThreadId();

}  // namespace platform
