/*
 * Hands out receive units from a ring of equally sized blocks, each search going on from where the
 * last one stopped. Handing a unit out does not mark it: it counts as free until its flag becomes
 * non-zero. The count in use is adjusted through addCount, and increase() recounts it from the
 * flags before deciding whether to add a block. Until init has succeeded there is no ring, and no
 * unit is given.
 */
#include "udp/unit_queue.h"

#include <new>

#include "udp/trace.h"

namespace {
constexpr const char* kUdtTraceSource = "src/udp/unit_queue.cpp";
}

CUnitQueue::~CUnitQueue() {
  if (!m_pQEntry) return;
  CQEntry* e = m_pQEntry;
  do {
    // The link is read before its block is freed; the first block's address is afterwards only
    // compared, to end the round.
    CQEntry* next = e->m_pNext;
    freeBlock(e);
    e = next;
  } while (e != m_pQEntry);
}

void CUnitQueue::freeBlock(CQEntry* e) {
  delete[] e->m_pUnit;
  delete[] e->m_pBuffer;
  delete e;
}

CUnitQueue::CQEntry* CUnitQueue::makeBlock(int units) {
  if (units <= 0 || m_iMSS < 0) return nullptr;
  auto* e = new (std::nothrow) CQEntry;
  CUnit* u = new (std::nothrow) CUnit[size_t(units)];
  char* data = new (std::nothrow) char[size_t(units) * size_t(m_iMSS ? m_iMSS : 1)];
  if (!e || !u || !data) {
    // Deleting null does nothing, so whichever of the three was obtained is released.
    delete e;
    delete[] u;
    delete[] data;
    return nullptr;
  }
  for (int i = 0; i < units; ++i) {
    u[i].m_iFlag = 0;
    u[i].m_Packet.m_pcData = data + size_t(i) * size_t(m_iMSS);
  }
  e->m_pUnit = u;
  e->m_pBuffer = data;
  e->m_iSize = units;
  return e;
}

int CUnitQueue::init(int size, int mss, int ipVersion) {
  m_iMSS = mss;
  m_iIPversion = ipVersion;
  CQEntry* e = makeBlock(size);
  if (!e) return -1;
  e->m_pNext = e;
  m_pQEntry = m_pCurrQueue = m_pLastQueue = e;
  m_pAvailUnit = e->m_pUnit;
  m_iSize = size;
  return 0;
}

int CUnitQueue::increase() {
  UDT_TRACE(kUdtTraceDetail, "increase", "Entry: m_iCount %d, m_iSize %d", m_iCount.load(), m_iSize);
  if (!m_pQEntry) {
    UDT_TRACE(kUdtTraceError, "increase", "m_pQEntry is NULL!");
    return -1;
  }
  int used = 0;
  CQEntry* p = m_pQEntry;
  do {
    for (int i = 0; i < p->m_iSize; ++i) used += p->m_pUnit[i].m_iFlag != 0;
    p = p->m_pNext;
  } while (p != m_pQEntry);
  UDT_TRACE(kUdtTraceDetail, "increase", "m_iCount updated from %d to %d", m_iCount.load(), used);
  m_iCount.store(used);
  // 90% in whole numbers: of 32 units, 28 in use gives 280 <= 288 and no growth, 29 gives 290 and
  // a new block.
  if (int64_t(used) * 10 <= int64_t(m_iSize) * 9) {
    UDT_TRACE(kUdtTraceDetail, "increase", "No need to increase size as less than 90%% full");
    return 0;
  }
  CQEntry* e = makeBlock(m_pQEntry->m_iSize);
  if (!e) {
    UDT_TRACE(kUdtTraceError, "increase", "Failed to increase CUnitQueue size");
    return -1;
  }
  // Linked in between the last block and the first, which keeps the ring closed for the walks that
  // end where they began.
  m_pLastQueue->m_pNext = e;
  e->m_pNext = m_pQEntry;
  m_pLastQueue = e;
  m_iSize += e->m_iSize;
  UDT_TRACE(kUdtTraceDetail, "increase", "CUnitQueue m_iSize increased to %d", m_iSize);
  return 0;
}

CUnit* CUnitQueue::getNextAvailUnit() {
  if (!m_pQEntry) return nullptr;
  if (int64_t(m_iCount.load()) * 10 > int64_t(m_iSize) * 9) increase();
  if (m_iCount.load() >= m_iSize) return nullptr;
  CQEntry* start = m_pCurrQueue;
  do {
    CUnit* last = m_pCurrQueue->m_pUnit + m_pCurrQueue->m_iSize - 1;
    for (; m_pAvailUnit < last; ++m_pAvailUnit)
      if (m_pAvailUnit->m_iFlag == 0) return m_pAvailUnit;
    if (m_pCurrQueue->m_pUnit->m_iFlag == 0) {
      m_pAvailUnit = m_pCurrQueue->m_pUnit;
      return m_pAvailUnit;
    }
    m_pCurrQueue = m_pCurrQueue->m_pNext;
    m_pAvailUnit = m_pCurrQueue->m_pUnit;
  } while (m_pCurrQueue != start);
  UDT_TRACE(kUdtTraceDetail, "getNextAvailUnit", "Failed to find free unit - attempt increase()");
  // A block added here serves the next call; this one still returns nullptr.
  increase();
  return nullptr;
}
