#pragma once
// The ACK window pairs each full ACK with its sending time for RTT
// samples; the packet-time window estimates the arrival rate and the link
// capacity with a median filter.

#include <cstdint>
#include <vector>

class CAckHistory {
 public:
  explicit CAckHistory(int size = 1024);
  void store(int32_t seq, int32_t ack);
  // RTT in µs and the ACK number, or -1 when seq is not in the window.
  int acknowledge(int32_t seq, int32_t& ack);

 private:
  std::vector<int32_t> m_piACKSeqNo, m_piACK;
  std::vector<uint64_t> m_pTimeStamp;
  int m_iSize;
  int m_iHead = 0;
  int m_iTail = 0;
};

class CArrivalWindow {
 public:
  explicit CArrivalWindow(int asize = 16, int psize = 64);
  void onPktArrival();
  void probe1Arrival();
  void probe2Arrival();
  // Packets per second; 0 when the intervals scatter too widely (or, of
  // arrivals only, before the window holds arrivals).
  int getPktRcvSpeed();
  int getBandwidth();
  // The speed of arrivals only, not of the window's opening fill (1 s
  // intervals).
  void setArrivalsOnly(bool on) { m_bArrivalsOnly = on; }

 private:
  bool m_bArrivalsOnly = false;
  bool m_bArrived = false;
  int m_iArrivals = 0;  // intervals between arrivals, up to the window's size
  int m_iAWSize, m_iPWSize;
  std::vector<int> m_piPktWindow, m_piPktReplica, m_piProbeWindow, m_piProbeReplica;
  int m_iPktWindowPtr = 0;
  int m_iProbeWindowPtr = 0;
  uint64_t m_LastArrTime, m_CurrArrTime = 0, m_ProbeTime = 0;
};
