/*
 * Names threads, tells the main one by an id saved during static initialisation, and lists the
 * caller's stack.
 */
#include "platform/thread.h"

#include <execinfo.h>
#include <pthread.h>

#include <cstdlib>

#include <string>

namespace platform {

namespace {
// Static initialisation runs on the process's first thread.
const std::thread::id gMainThread = std::this_thread::get_id();
}  // namespace

void setCurrentThreadName(std::string_view name) {
  // With more than 15 characters pthread_setname_np fails and the thread would keep its old name.
  std::string cut(name.substr(0, 15));
  pthread_setname_np(pthread_self(), cut.c_str());
}

std::string currentThreadName() {
  char buf[16] = {};
  pthread_getname_np(pthread_self(), buf, sizeof buf);
  return buf;
}

bool isMainThread() { return std::this_thread::get_id() == gMainThread; }
std::thread::id mainThreadId() { return gMainThread; }

std::vector<std::string> callStackSymbols() {
  void* frames[64];
  int n = backtrace(frames, 64);
  std::vector<std::string> out;
  char** names = backtrace_symbols(frames, n);
  if (!names) return out;
  for (int i = 1; i < n; ++i) out.emplace_back(names[i]);
  // backtrace_symbols returns one allocation that holds the strings too, so one free releases it
  // all.
  std::free(names);
  return out;
}

}  // namespace platform
