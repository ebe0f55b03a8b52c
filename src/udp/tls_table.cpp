/*
 * Copies the caller's table under a lock and sets the flag only afterwards, so readers get nullptr
 * until a first copy is complete.
 */
#include "udp/tls_table.h"

#include <atomic>
#include <cstring>
#include <mutex>

namespace {
std::mutex gLock;
BrenlocFunctionTable gTable{};
std::atomic<bool> gStored{false};
}  // namespace

int UdtStoreBrenlocTable(const void* table) {
  std::lock_guard<std::mutex> g(gLock);
  std::memcpy(&gTable, table, sizeof gTable);
  gStored.store(true);
  return 0;
}

const BrenlocFunctionTable* UdtBrenlocTable() { return gStored.load() ? &gTable : nullptr; }
