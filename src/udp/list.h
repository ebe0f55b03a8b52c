#pragma once
// Loss lists: sequence numbers to retransmit (sending side, shared by the
// two workers and locked) and numbers still missing (receiving side, the
// receive worker's alone). Nodes are ranges kept in arrays indexed by their
// start's offset from the head's, so work near the head needs no search.

#include <cstdint>
#include <mutex>
#include <vector>

class CSndLossList {
 public:
  explicit CSndLossList(int size = 1024);

  // Numbers that were not listed before.
  int insert(int32_t seqno1, int32_t seqno2);
  // Removes every number up to and including seqno.
  void remove(int32_t seqno);
  int getLossLength();
  // The first number, taken off the list; -1 when empty.
  int32_t getLostSeq();

 private:
  int32_t endOf(int i) const { return m_piData2[i] == -1 ? m_piData1[i] : m_piData2[i]; }
  int32_t coalesce(int loc);
  void place(int loc, int32_t s1, int32_t s2, int next);
  void clear(int i);

  std::vector<int32_t> m_piData1, m_piData2;
  std::vector<int> m_piNext;
  int m_iHead = -1;
  int m_iLength = 0;
  int m_iSize;
  int m_iLastInsertPos = -1;
  int32_t m_iMaxEnd = 0;  // the largest number listed since the list was last empty
  std::mutex m_ListLock;
};

class CRcvLossList {
 public:
  explicit CRcvLossList(int size = 1024);

  // Numbers only ever grow: seqno1 lies after everything listed.
  void insert(int32_t seqno1, int32_t seqno2);
  bool remove(int32_t seqno);
  // Each number from seqno1 to seqno2; when seqno2 < seqno1 the range
  // wraps through 0x7FFFFFFF to 0.
  bool remove(int32_t seqno1, int32_t seqno2);
  bool find(int32_t seqno1, int32_t seqno2) const;
  int getLossLength() const { return m_iLength; }
  int32_t getFirstLostSeq() const { return m_iHead == -1 ? -1 : m_piData1[m_iHead]; }
  // At most limit words: single numbers, and ranges as start|0x80000000
  // followed by their end.
  void getLossArray(int32_t* array, int& len, int limit) const;

 private:
  int32_t endOf(int i) const { return m_piData2[i] == -1 ? m_piData1[i] : m_piData2[i]; }
  void unlink(int i);

  std::vector<int32_t> m_piData1, m_piData2;
  std::vector<int> m_piNext, m_piPrior;
  int m_iHead = -1;
  int m_iTail = -1;
  int m_iLength = 0;
  int m_iSize;
};
