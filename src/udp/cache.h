#pragma once
// RTT and bandwidth per peer address, shared by all connections, so a new
// connection starts from the last one's measurements.

#include <cstdint>
#include <list>
#include <mutex>
#include <vector>

struct CPeerInfo {
  uint32_t m_piIP[4] = {0, 0, 0, 0};  // IPv4 in the first word
  int m_iIPversion = 0;
  uint64_t m_TimeStamp = 0;
  int m_iRTT = 0;        // µs
  int m_iBandwidth = 0;  // packets per second
  int m_iLossRate = 0;
  int m_iReorderDistance = 0;

  bool operator==(const CPeerInfo& o) const;
  uint32_t getKey() const;
};

class CPeerInfoCache {
 public:
  explicit CPeerInfoCache(int size = 10, int hashSize = 1);
  // Copies the stored entry equal to info over it; 0, or -1 when none.
  int lookup(CPeerInfo* info);
  // Stores a copy at the front; the oldest goes once the size reaches the
  // maximum. 0.
  int update(const CPeerInfo* info);
  int getCurrSize();

 private:
  using Entries = std::list<CPeerInfo>;
  Entries m_StorageList;
  std::vector<std::list<Entries::iterator>> m_vHashPtr;
  int m_iMaxSize;
  int m_iCurrSize = 0;
  std::mutex m_Lock;
};
