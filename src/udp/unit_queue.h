#pragma once
// Receive units: packets whose payload areas are slices of a block's one
// data area, preallocated so that receiving a datagram allocates nothing.
// The pool grows a block at a time once more than 90% is in use.

#include <atomic>
#include <cstdint>

#include "udp/packet.h"

struct CUnit {
  CDatagramPacket m_Packet;
  // 0 free, 1 holds a packet, 2 read ahead by a message read, 3 dropped.
  int32_t m_iFlag = 0;
};

class CUnitQueue {
 public:
  CUnitQueue() = default;
  ~CUnitQueue();
  CUnitQueue(const CUnitQueue&) = delete;
  CUnitQueue& operator=(const CUnitQueue&) = delete;

  // 0, or -1 when memory is short.
  int init(int size, int mss, int ipVersion);
  int increase();
  // A free unit, or nullptr.
  CUnit* getNextAvailUnit();

  int getSize() const { return m_iSize; }
  int getCount() const { return m_iCount.load(); }
  // The receive buffer counts units it takes and gives back.
  void addCount(int delta) { m_iCount.fetch_add(delta); }

 private:
  struct CQEntry {
    CUnit* m_pUnit = nullptr;
    char* m_pBuffer = nullptr;
    int m_iSize = 0;
    CQEntry* m_pNext = nullptr;
  };
  CQEntry* makeBlock(int units);
  static void freeBlock(CQEntry* e);

  CQEntry* m_pQEntry = nullptr;
  CQEntry* m_pCurrQueue = nullptr;
  CQEntry* m_pLastQueue = nullptr;
  CUnit* m_pAvailUnit = nullptr;
  int m_iSize = 0;
  std::atomic<int> m_iCount{0};
  int m_iMSS = 0;
  int m_iIPversion = 0;
};
