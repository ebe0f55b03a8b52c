/*
 * Two lists of lost sequence numbers, one for the sender and one for the receiver, each stored as
 * ranges in fixed arrays. A node's index is its start's distance from the head's start, added to
 * the head's index modulo the size, so a number leads straight to its slot and a node whose start
 * changes has to move. Links keep the nodes in sequence order, and -1 marks a free slot, a missing
 * link or, as a range's end, a single number. The lengths count numbers, not nodes. The sender's
 * list locks itself; the receiver's takes no lock, so its callers must serialise access.
 */
#include "udp/list.h"

#include "udp/packet.h"
#include "udp/trace.h"

namespace {
constexpr const char* kUdtTraceSource = "src/udp/list.cpp";
}

// --- CSndLossList -----------------------------------------------------------

CSndLossList::CSndLossList(int size)
    : m_piData1(size_t(size > 0 ? size : 1), -1),
      m_piData2(m_piData1.size(), -1),
      m_piNext(m_piData1.size(), -1),
      m_iSize(int(m_piData1.size())) {}

void CSndLossList::place(int loc, int32_t s1, int32_t s2, int next) {
  m_piData1[loc] = s1;
  m_piData2[loc] = s1 == s2 ? -1 : s2;
  m_piNext[loc] = next;
}

// Leaves m_iLastInsertPos alone, so callers reset it first when it names this node.
void CSndLossList::clear(int i) {
  m_piData1[i] = m_piData2[i] = -1;
  m_piNext[i] = -1;
}

// Merges the nodes after loc that overlap or touch its range; returns how
// many of their numbers the range already held.
int32_t CSndLossList::coalesce(int loc) {
  // A single number cannot overlap a later node. One that directly follows it stays a separate
  // node.
  if (m_piData2[loc] == -1) return 0;
  int32_t overlap = 0, end = m_piData2[loc];
  while (m_piNext[loc] != -1) {
    int n = m_piNext[loc];
    // Touching ranges merge as well as overlapping ones. If 10-20 was just placed before 15-25 and
    // 26-30, the first merge returns 6 numbers as overlap and the second none, leaving 10-30.
    if (seqCompare(m_piData1[n], seqIncrement(end)) > 0) break;
    int32_t ne = endOf(n);
    if (seqCompare(ne, end) <= 0) {
      overlap += seqLength(m_piData1[n], ne);
    } else {
      if (seqCompare(m_piData1[n], end) <= 0) overlap += seqLength(m_piData1[n], end);
      end = ne;
    }
    m_piNext[loc] = m_piNext[n];
    if (m_iLastInsertPos == n) m_iLastInsertPos = -1;
    clear(n);
  }
  m_piData2[loc] = end;
  return overlap;
}

// Returns how many numbers were not listed before. It is 0 when all were present, the range is
// reversed or it does not fit the window.
int CSndLossList::insert(int32_t s1, int32_t s2) {
  if (seqCompare(s1, s2) > 0) return 0;
  std::lock_guard<std::mutex> g(m_ListLock);
  if (seqLength(s1, s2) > m_iSize) {
    UDT_TRACE(kUdtTraceError, "insert", "range %d to %d is wider than the list", s1, s2);
    return 0;
  }
  if (m_iHead == -1) {
    m_iHead = 0;
    place(0, s1, s2, -1);
    m_iLastInsertPos = 0;
    m_iLength = seqLength(s1, s2);
    m_iMaxEnd = s2;
    return m_iLength;
  }
  const int32_t headStart = m_piData1[m_iHead];
  int off = seqOffset(headStart, s1);
  // Every listed number stays within size of the head's start, so that no
  // two starts share an index. The largest end listed bounds the tail
  // without a walk.
  int32_t first = off < 0 ? s1 : headStart;
  int32_t last = seqCompare(s2, m_iMaxEnd) > 0 ? s2 : m_iMaxEnd;
  // With size 100, a head at 50 and a largest end of 120, inserting 30 spans 90 and fits, while
  // inserting 20 spans 100 and is refused.
  if (seqOffset(first, last) >= m_iSize) {
    UDT_TRACE(kUdtTraceError, "insert", "%d to %d lies outside the list's window", s1, s2);
    return 0;
  }
  // off may be negative and the C++ remainder keeps the sign, hence the second step: head 3,
  // offset -5 and size 10 give -2, then 8.
  int loc = ((m_iHead + off) % m_iSize + m_iSize) % m_iSize;
  int32_t added;
  if (off < 0) {
    place(loc, s1, s2, m_iHead);
    m_iHead = loc;
    added = seqLength(s1, s2);
  } else if (m_piData1[loc] == s1) {
    int32_t e = endOf(loc);
    if (seqCompare(s2, e) <= 0) return 0;
    m_piData2[loc] = s2;
    added = seqLength(seqIncrement(e), s2);
  } else {
    int i = m_iHead;
    // The last insert position shortens the walk, but only if its node still exists and starts
    // before s1.
    if (m_iLastInsertPos != -1 && m_piData1[m_iLastInsertPos] != -1 &&
        seqCompare(m_piData1[m_iLastInsertPos], s1) < 0)
      i = m_iLastInsertPos;
    while (m_piNext[i] != -1 && seqCompare(m_piData1[m_piNext[i]], s1) < 0) i = m_piNext[i];
    int32_t e = endOf(i);
    if (seqCompare(e, s1) >= 0) {
      if (seqCompare(s2, e) <= 0) return 0;
      m_piData2[i] = s2;
      added = seqLength(seqIncrement(e), s2);
      // The predecessor grew and no node was placed, so merging has to begin from it.
      loc = i;
    } else {
      place(loc, s1, s2, m_piNext[i]);
      m_piNext[i] = loc;
      added = seqLength(s1, s2);
    }
  }
  added -= coalesce(loc);
  // Numbers leave this list only from its front, so the largest end stays right until the list is
  // empty, and the next insert then sets it afresh.
  m_iMaxEnd = last;
  m_iLastInsertPos = loc;
  m_iLength += added;
  return added;
}

// Drops every listed number up to and including seqno. With 10-20 listed and seqno 14, the node
// moves five slots on as 15-20 and the length falls by 5.
void CSndLossList::remove(int32_t seqno) {
  std::lock_guard<std::mutex> g(m_ListLock);
  while (m_iHead != -1) {
    int h = m_iHead;
    int32_t st = m_piData1[h], e = endOf(h);
    if (seqCompare(st, seqno) > 0) break;
    if (m_iLastInsertPos == h) m_iLastInsertPos = -1;
    int next = m_piNext[h];
    if (seqCompare(e, seqno) <= 0) {
      m_iLength -= seqLength(st, e);
      clear(h);
      m_iHead = next;
      continue;
    }
    // The range goes on past seqno: it now starts at seqno + 1.
    int32_t ns = seqIncrement(seqno);
    m_iLength -= seqLength(st, seqno);
    int loc = (h + seqOffset(st, ns)) % m_iSize;
    clear(h);
    place(loc, ns, e, next);
    m_iHead = loc;
    break;
  }
}

int CSndLossList::getLossLength() {
  std::lock_guard<std::mutex> g(m_ListLock);
  return m_iLength;
}

// Takes the smallest number off the list and returns it, or -1 when empty. A range such as 10-12
// gives 10 and becomes 11-12 one slot further on.
int32_t CSndLossList::getLostSeq() {
  std::lock_guard<std::mutex> g(m_ListLock);
  if (m_iLength == 0 || m_iHead == -1) return -1;
  int h = m_iHead;
  int32_t s = m_piData1[h];
  if (m_iLastInsertPos == h) m_iLastInsertPos = -1;
  int next = m_piNext[h];
  if (m_piData2[h] != -1) {
    int32_t e = m_piData2[h];
    int loc = (h + 1) % m_iSize;
    clear(h);
    place(loc, seqIncrement(s), e, next);
    m_iHead = loc;
  } else {
    clear(h);
    m_iHead = next;
  }
  --m_iLength;
  return s;
}

// --- CRcvLossList -----------------------------------------------------------

CRcvLossList::CRcvLossList(int size)
    : m_piData1(size_t(size > 0 ? size : 1), -1),
      m_piData2(m_piData1.size(), -1),
      m_piNext(m_piData1.size(), -1),
      m_piPrior(m_piData1.size(), -1),
      m_iSize(int(m_piData1.size())) {}

// Only appends: a range that starts at or before the last listed number is refused, which keeps
// the nodes in order without a search.
void CRcvLossList::insert(int32_t s1, int32_t s2) {
  if (seqCompare(s1, s2) > 0) return;
  if (m_iHead == -1) {
    m_iHead = m_iTail = 0;
    m_piData1[0] = s1;
    m_piData2[0] = s1 == s2 ? -1 : s2;
    m_piNext[0] = m_piPrior[0] = -1;
    m_iLength = seqLength(s1, s2);
    return;
  }
  if (seqCompare(s1, endOf(m_iTail)) <= 0) {
    UDT_TRACE(kUdtTraceError, "insert", "%d is not after the last missing number %d", s1, endOf(m_iTail));
    return;
  }
  int off = seqOffset(m_piData1[m_iHead], s1);
  if (seqOffset(m_piData1[m_iHead], s2) >= m_iSize) {
    UDT_TRACE(kUdtTraceError, "insert", "%d to %d lies outside the list's window", s1, s2);
    return;
  }
  // Extends a tail range that ends just before s1. A tail holding a single number is not extended,
  // and a new node follows it.
  if (m_piData2[m_iTail] != -1 && seqIncrement(m_piData2[m_iTail]) == s1) {
    m_piData2[m_iTail] = s2;
  } else {
    int loc = (m_iHead + off) % m_iSize;
    m_piData1[loc] = s1;
    m_piData2[loc] = s1 == s2 ? -1 : s2;
    m_piNext[m_iTail] = loc;
    m_piPrior[loc] = m_iTail;
    m_piNext[loc] = -1;
    m_iTail = loc;
  }
  m_iLength += seqLength(s1, s2);
}

// Leaves m_iLength to the caller. Unlinking the only node sets both head and tail to -1.
void CRcvLossList::unlink(int i) {
  int p = m_piPrior[i], n = m_piNext[i];
  if (p != -1) m_piNext[p] = n;
  else m_iHead = n;
  if (n != -1) m_piPrior[n] = p;
  else m_iTail = p;
  m_piData1[i] = m_piData2[i] = -1;
  m_piNext[i] = m_piPrior[i] = -1;
}

bool CRcvLossList::remove(int32_t seqno) {
  if (m_iHead == -1) return false;
  int off = seqOffset(m_piData1[m_iHead], seqno);
  // Outside the window the modulo would land on another number's slot.
  if (off < 0 || off >= m_iSize) return false;
  int loc = (m_iHead + off) % m_iSize;
  if (m_piData1[loc] == seqno) {
    if (m_piData2[loc] == -1) {
      unlink(loc);
    } else {
      // The next slot is free, since its number lies inside this very range.
      int nloc = (loc + 1) % m_iSize;
      int32_t ns = seqIncrement(seqno), e = m_piData2[loc];
      int p = m_piPrior[loc], n = m_piNext[loc];
      m_piData1[loc] = m_piData2[loc] = -1;
      m_piNext[loc] = m_piPrior[loc] = -1;
      m_piData1[nloc] = ns;
      m_piData2[nloc] = ns == e ? -1 : e;
      m_piPrior[nloc] = p;
      m_piNext[nloc] = n;
      if (p != -1) m_piNext[p] = nloc;
      else m_iHead = nloc;
      if (n != -1) m_piPrior[n] = nloc;
      else m_iTail = nloc;
    }
    --m_iLength;
    return true;
  }
  // The nearest node before seqno.
  int i = loc;
  // The head's slot is always occupied, so the walk back ends there at the latest.
  do i = (i - 1 + m_iSize) % m_iSize;
  while (m_piData1[i] == -1 && i != m_iHead);
  if (m_piData2[i] == -1 || seqCompare(m_piData2[i], seqno) < 0) return false;
  if (m_piData2[i] == seqno) {
    m_piData2[i] = seqDecrement(seqno);
    if (m_piData2[i] == m_piData1[i]) m_piData2[i] = -1;
  } else {
    // seqno lies inside the range, which splits: removing 15 from 10-20 leaves 10-14 in place and
    // puts 16-20 in the slot after 15's.
    int nloc = (loc + 1) % m_iSize;
    int32_t ns = seqIncrement(seqno);
    m_piData1[nloc] = ns;
    m_piData2[nloc] = ns == m_piData2[i] ? -1 : m_piData2[i];
    int32_t pe = seqDecrement(seqno);
    m_piData2[i] = pe == m_piData1[i] ? -1 : pe;
    m_piNext[nloc] = m_piNext[i];
    m_piPrior[nloc] = i;
    if (m_piNext[i] != -1) m_piPrior[m_piNext[i]] = nloc;
    else m_iTail = nloc;
    m_piNext[i] = nloc;
  }
  --m_iLength;
  return true;
}

// When seqno1 is the larger, the range wraps: it takes the numbers from seqno1 up and those from 0
// to seqno2. Returns whether anything was listed.
bool CRcvLossList::remove(int32_t seqno1, int32_t seqno2) {
  // Walks what is listed, not the range: a peer's drop request may name
  // most of the number space.
  auto inRange = [&](int32_t s) { return seqno1 <= seqno2 ? s >= seqno1 && s <= seqno2 : s >= seqno1 || s <= seqno2; };
  // Collected first, because removing a number moves and relinks the nodes being walked.
  std::vector<int32_t> gone;
  for (int i = m_iHead; i != -1; i = m_piNext[i])
    for (int32_t s = m_piData1[i];; s = seqIncrement(s)) {
      if (inRange(s)) gone.push_back(s);
      if (s == endOf(i)) break;
    }
  for (int32_t s : gone) remove(s);
  return !gone.empty();
}

bool CRcvLossList::find(int32_t s1, int32_t s2) const {
  for (int i = m_iHead; i != -1; i = m_piNext[i])
    if (seqCompare(m_piData1[i], s2) <= 0 && seqCompare(endOf(i), s1) >= 0) return true;
  return false;
}

// A range takes two entries, the first with its top bit set: 7 and 10-12 become 7, 0x8000000A, 12.
// Stopping at limit - 1 leaves room for a whole pair, so the last slot may stay unused and a limit
// of 1 yields nothing.
void CRcvLossList::getLossArray(int32_t* array, int& len, int limit) const {
  len = 0;
  if (limit <= 1) return;
  for (int i = m_iHead; i != -1 && len < limit - 1; i = m_piNext[i]) {
    if (m_piData2[i] == -1) {
      array[len++] = m_piData1[i];
    } else {
      array[len++] = int32_t(uint32_t(m_piData1[i]) | 0x80000000u);
      array[len++] = m_piData2[i];
    }
  }
}
