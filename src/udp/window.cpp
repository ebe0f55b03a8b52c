/*
 * Turns packet and ACK times into round trips and rates. One ring pairs stored ACKs with their
 * sending times, and looking up a sequence number there yields the round trip. Two more rings hold
 * gaps in µs, between arrivals and between the two packets of a probe, each new gap overwriting
 * the oldest. probe1Arrival must run before probe2Arrival, which measures from its time. The two
 * rate getters leave those rings unchanged: they find a median in a scratch copy and average the
 * gaps near it.
 */
#include "udp/window.h"

#include <algorithm>

#include "udp/clock.h"

namespace {
// Rounds up: 9 gaps summing to 7000 µs give 1286 per second, not 1285.
int ceilRate(int64_t count, int64_t sum) { return sum > 0 ? int((1'000'000 * count + sum - 1) / sum) : 0; }
}  // namespace

CAckHistory::CAckHistory(int size)
    : m_piACKSeqNo(size_t(size > 0 ? size : 1), 0),
      m_piACK(m_piACKSeqNo.size(), 0),
      m_pTimeStamp(m_piACKSeqNo.size(), 0),
      m_iSize(int(m_piACKSeqNo.size())) {
  m_piACKSeqNo[0] = -1;
}

void CAckHistory::store(int32_t seq, int32_t ack) {
  m_piACKSeqNo[m_iHead] = seq;
  m_piACK[m_iHead] = ack;
  m_pTimeStamp[m_iHead] = CClock::getTime();
  m_iHead = (m_iHead + 1) % m_iSize;
  // A full ring drops its oldest entry here. Head equal to tail means empty, so the ring holds at
  // most size - 1 ACKs.
  if (m_iHead == m_iTail) m_iTail = (m_iTail + 1) % m_iSize;
}

int CAckHistory::acknowledge(int32_t seq, int32_t& ack) {
  for (int i = m_iTail; i != m_iHead; i = (i + 1) % m_iSize) {
    if (m_piACKSeqNo[i] != seq) continue;
    ack = m_piACK[i];
    int64_t rtt = int64_t(CClock::getTime() - m_pTimeStamp[i]);
    // Entries older than the match go too, so a second call for the same seq returns -1 unless it
    // was stored again.
    m_iTail = (i + 1) % m_iSize;
    return rtt < 0 ? 0 : rtt > 0x7FFFFFFF ? 0x7FFFFFFF : int(rtt);
  }
  return -1;
}

CArrivalWindow::CArrivalWindow(int asize, int psize)
    : m_iAWSize(asize > 1 ? asize : 2),
      m_iPWSize(psize > 1 ? psize : 2),
      m_piPktWindow(size_t(m_iAWSize), 1'000'000),
      m_piPktReplica(size_t(m_iAWSize), 0),
      m_piProbeWindow(size_t(m_iPWSize), 1000),
      m_piProbeReplica(size_t(m_iPWSize), 0),
      m_LastArrTime(CClock::getTime()) {}

void CArrivalWindow::onPktArrival() {
  uint64_t now = CClock::getTime();
  // The first arrival's interval runs from the window's making.
  if (m_bArrived && m_iArrivals < m_iAWSize) ++m_iArrivals;
  m_bArrived = true;
  m_piPktWindow[m_iPktWindowPtr] = int(now - m_LastArrTime);
  m_iPktWindowPtr = (m_iPktWindowPtr + 1) % m_iAWSize;
  m_LastArrTime = m_CurrArrTime = now;
}

void CArrivalWindow::probe1Arrival() { m_ProbeTime = CClock::getTime(); }

void CArrivalWindow::probe2Arrival() {
  m_CurrArrTime = CClock::getTime();
  m_piProbeWindow[m_iProbeWindowPtr] = int(m_CurrArrTime - m_ProbeTime);
  m_iProbeWindowPtr = (m_iProbeWindowPtr + 1) % m_iPWSize;
}

int CArrivalWindow::getPktRcvSpeed() {
  if (m_bArrivalsOnly && m_iArrivals < m_iAWSize) return 0;
  // The median of the first A - 1 intervals.
  std::copy(m_piPktWindow.begin(), m_piPktWindow.end() - 1, m_piPktReplica.begin());
  std::nth_element(m_piPktReplica.begin(), m_piPktReplica.begin() + m_iAWSize / 2,
                   m_piPktReplica.begin() + (m_iAWSize - 1));
  int median = m_piPktReplica[size_t(m_iAWSize / 2)];
  int64_t count = 0, sum = 0;
  // Only gaps strictly between an eighth and eight times the median count: for 1000 µs, 126 to
  // 7999.
  int upper = median << 3, lower = median >> 3;
  for (int v : m_piPktWindow)
    if (v < upper && v > lower) {
      ++count;
      sum += v;
    }
  // More than half the slots must pass, so at least 9 of 16. The opening fill alone gives 16 gaps
  // in 16 s, a speed of 1.
  return count > m_iAWSize / 2 ? ceilRate(count, sum) : 0;
}

int CArrivalWindow::getBandwidth() {
  std::copy(m_piProbeWindow.begin(), m_piProbeWindow.end() - 1, m_piProbeReplica.begin());
  std::nth_element(m_piProbeReplica.begin(), m_piProbeReplica.begin() + m_iPWSize / 2,
                   m_piProbeReplica.begin() + (m_iPWSize - 1));
  int median = m_piProbeReplica[size_t(m_iPWSize / 2)];
  // Starting from the median keeps count above 0 even when no gap passes. The opening fill gives
  // 65 gaps of 1000 µs, 1000 per second.
  int64_t count = 1, sum = median;
  int upper = median << 3, lower = median >> 3;
  for (int v : m_piProbeWindow)
    if (v < upper && v > lower) {
      ++count;
      sum += v;
    }
  return ceilRate(count, sum);
}
