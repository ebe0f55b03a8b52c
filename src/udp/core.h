#pragma once
// CUDT: the protocol object of one reliable-UDP socket. Options, opening,
// the cookie handshake (and its rendezvous form), the datagram-TLS
// handshakes that run before it when encrypting, data transfer with ACK,
// ACK2 and NAK, the three timers and close.

#include <sys/socket.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <iosfwd>
#include <memory>
#include <mutex>
#include <set>

#include "crypto/tls/brenloc.h"
#include "udp/buffer.h"
#include "udp/cache.h"
#include "udp/ccc.h"
#include "udp/list.h"
#include "udp/packet.h"
#include "udp/queue.h"
#include "udp/window.h"

enum UDTOpt : int {
  UDT_MSS = 0,
  UDT_SNDSYN = 1,
  UDT_RCVSYN = 2,
  UDT_CC = 3,
  UDT_FC = 4,
  UDT_SNDBUF = 5,
  UDT_RCVBUF = 6,
  UDT_LINGER = 7,
  UDP_SNDBUF = 8,
  UDP_RCVBUF = 9,
  UDT_RENDEZVOUS = 12,
  UDT_SSL = 13,
  UDT_NSGHAFTIMEO = 14,
  UDT_SNDTIMEO = 15,
  UDT_RCVTIMEO = 16,
  UDT_REUSEADDR = 17,
  UDT_MAXBW = 18,
  UDT_STATE = 19,
  UDT_EVENT = 20,
  UDT_SNDDATA = 21,
  UDT_RCVDATA = 22,
};

struct UdtLinger {
  int l_onoff;
  int l_linger;
};

// Statistics of one connection, in the order the C interface hands them out.
struct CPerfRecord {
  int64_t msTimeStamp;
  int64_t pktSentTotal, pktRecvTotal, byteSentTotal, byteRecvTotal;
  int32_t pktSndLossTotal, pktRcvLossTotal, pktRetransTotal, pktSentACKTotal, pktRecvACKTotal, pktSentNAKTotal,
      pktRecvNAKTotal;
  int64_t usSndDurationTotal;
  int64_t pktSent, pktRecv, byteSent, byteRecv;
  int32_t pktSndLoss, pktRcvLoss, pktRetrans, pktSentACK, pktRecvACK, pktSentNAK, pktRecvNAK;
  int64_t mbpsSendRate, mbpsRecvRate;
  int64_t usSndDuration;
  int32_t usPktSndPeriod, pktFlowWindow, pktCongestionWindow, pktFlightSize, msRTT;
  int64_t mbpsBandwidth;
  int32_t byteAvailSndBuf, byteAvailRcvBuf;
};

class CUDT {
 public:
  explicit CUDT(bool* ok = nullptr);
  CUDT(const CUDT& listener, bool* ok);
  ~CUDT();
  CUDT& operator=(const CUDT&) = delete;

  int setOpt(int opt, const void* val, int len);
  int getOpt(int opt, void* val, int& len);
  int open();
  int listen();
  int connect(const sockaddr* peer);
  int connect(const CDatagramPacket& response);
  int connect(const sockaddr* peer, CHandshakeBlock* hs);
  int listen(const sockaddr* addr, CDatagramPacket& packet);
  int performSslClientHandshake(const sockaddr* peer);
  int performSslServerHandshake();
  int getSslContext(SslContext** ctx);
  int getSslListenContext(SslContext** ctx);
  void close();
  int sample(CPerfRecord* perf, bool clear);

  int send(const char* data, int len, int& sent);
  int recv(char* data, int len, int& got);
  int sendmsg(const char* data, int len, int ttl, bool inorder, int& sent);
  int recvmsg(char* data, int len, int& got);
  int sendfile(std::istream& ifs, int64_t& offset, int64_t size, int block, int64_t& sent);
  int recvfile(std::ostream& ofs, int64_t& offset, int64_t size, int block, int64_t& got);

  int packData(CDatagramPacket& packet, uint64_t& ts);
  int processData(CUnit* unit);
  void processCtrl(CDatagramPacket& ctrlpkt);
  // RTT and variance from one sample (µs), bounded.
  void updateRtt(int32_t sample);
  // Runs the timers due by the clock it reads, kept in m_ullTimerPassTime.
  void checkTimers();
  void sendCtrl(int pkttype, const void* lparam = nullptr, void* rparam = nullptr, int size = 0);
  void sendAck(int size);
  void joinPollSet(int eid);
  void leavePollSet(int eid);

  // Which table calls back: set by the socket table at creation.
  int32_t m_SocketID = 0;
  int m_iSockType = 1;
  int32_t m_PeerID = 0;
  uint32_t m_piSelfIP[4] = {0, 0, 0, 0};

  // Options.
  int m_iMSS = 1500;
  bool m_bSynSending = true;
  bool m_bSynRecving = true;
  int m_iFlightFlagSize = 25600;
  int m_iSndBufSize = 8192;
  int m_iRcvBufSize = 8192;
  UdtLinger m_Linger{1, 180};
  int m_iUDPSndBufSize = 65536;
  int m_iUDPRcvBufSize = 12288000;
  int m_iIPversion = AF_INET;
  bool m_bRendezvous = false;
  int m_iSndTimeOut = -1;
  int m_iRcvTimeOut = -1;
  bool m_bReuseAddr = true;
  int64_t m_llMaxBW = -1;
  int m_SSL = 0;
  int m_iNSGHATimeout = 5;

  CCCVirtualFactory* m_pCCFactory = nullptr;
  CCC* m_pCC = nullptr;
  CPeerInfoCache* m_pCache = nullptr;

  std::atomic<bool> m_bListening{false}, m_bConnecting{false}, m_bConnected{false}, m_bClosing{false},
      m_bShutdown{false}, m_bBroken{false}, m_bPeerHealthy{true}, m_bOpened{false};
  std::atomic<int> m_iBrokenCounter{0};
  uint64_t m_ullLingerExpiration = 0;

  int m_iPktSize = 0, m_iPayloadSize = 0;

  // Sending side.
  std::unique_ptr<CSndBuffer> m_pSndBuffer;
  std::unique_ptr<CSndLossList> m_pSndLossList;
  std::atomic<int> m_iFlowWindowSize{0};
  double m_dCongestionWindow = 16;
  std::atomic<int32_t> m_iSndLastAck{0};
  int32_t m_iSndLastDataAck = 0;
  std::atomic<int32_t> m_iSndCurrSeqNo{0};
  int32_t m_iLastDecSeq = 0;
  int32_t m_iSndLastAck2 = 0;
  uint64_t m_ullSndLastAck2Time = 0;
  int32_t m_iISN = 0;

  // Receiving side.
  std::unique_ptr<CRcvBuffer> m_pRcvBuffer;
  std::unique_ptr<CRcvLossList> m_pRcvLossList;
  std::unique_ptr<CAckHistory> m_pACKWindow;
  std::unique_ptr<CArrivalWindow> m_pRcvTimeWindow;
  int32_t m_iRcvLastAck = 0;
  uint64_t m_ullLastAckTime = 0;
  int32_t m_iRcvLastAckAck = 0;
  int32_t m_iRcvLastAckSent = 0;
  int32_t m_iAckSeqNo = 0;
  std::atomic<int32_t> m_iRcvCurrSeqNo{0};
  int32_t m_iPeerISN = 0;

  // Measurements and timers (ticks unless named µs).
  int m_iRTT = 100000, m_iRTTVar = 50000;
  int m_iDeliveryRate = 16, m_iBandwidth = 1;
  // The figures above start as guesses; the first measurement of each
  // replaces its guess (averaged in, a guess 100 ms off or a rate of 16
  // packets/s took dozens of samples to fade: held gaps and paced periods
  // followed the guess, not the path).
  bool m_bRttMeasured = false, m_bRateMeasured = false, m_bBandwidthMeasured = false;
  // The round trip came from the peer cache (the last connection's).
  bool m_bRttCached = false;
  bool m_bPeerRttKnown = false;  // an ACK carried the peer's measured round trip
  uint64_t m_ullCPUFrequency = 1;
  uint64_t m_ullSYNInt = 0, m_ullMinNakInt = 0, m_ullMinExpInt = 0;
  uint64_t m_ullACKInt = 0, m_ullNAKInt = 0;
  uint64_t m_ullNextACKTime = 0, m_ullNextNAKTime = 0;
  // A gap is reported once it has lasted the hold: a packet held behind
  // later ones (a reordering path) fills it first and costs no loss report
  // and no retransmission. The hold follows how late such packets came.
  struct PendingGap {
    int32_t first, last;
    uint64_t seenAt;
    // The time stamp of the packet that showed it (the sender's µs clock):
    // a packet of the gap stamped later was sent again, not held back.
    uint32_t shownBy;
  };
  std::deque<PendingGap> m_PendingGaps;
  uint64_t m_ullGapHold = 0, m_ullMinGapHold = 0;
  // The latest a packet that filled a gap came after the gap was seen.
  uint64_t m_ullLatestLate = 0;
  // Reports of held gaps, by their last number, until they are due for
  // repeating; the loss list up to m_iRepeatUpTo is.
  struct ReportedGap {
    int32_t last;
    uint64_t at;
  };
  std::deque<ReportedGap> m_ReportedGaps;
  int32_t m_iRepeatUpTo = 0;
  bool m_bRepeatArmed = false;
  void repeatLossReport(uint64_t now);
  void updatePeerRtt(int32_t rtt, int32_t var);
  void reportHeldGaps(uint64_t now);
  // How long a gap is held before it is reported, in ticks.
  uint64_t gapHold() const;
  // Tells the receive queue when the oldest held gap falls due, so that it
  // looks then, not at its next idle round.
  void noteGapDue();
  void noteLateArrival(int32_t seq, uint32_t stamp, uint64_t now);
  // Gaps reported lately, with the time stamp of the newest packet that
  // had arrived then (the sender's µs clock).
  struct ReportedHeldGap {
    PendingGap gap;
    uint32_t newestStamp;
  };
  std::deque<ReportedHeldGap> m_EarlyReports;
  uint32_t m_iNewestStamp = 0;
  // From udtPathTuning() at set-up.
  bool m_bAckClockedStart = false, m_bTailProbe = false, m_bAckWhenGapFills = false;
  bool m_bRepeatByRoundTrip = false;
  // A filled gap moved the acknowledgement on: a light ACK at the next
  // timer check.
  bool m_bAckDue = false;
  // Tail probes since the peer last acknowledged or reported something new.
  int m_iTailProbes = 0;
  // When the peer last acknowledged something new or reported a loss (or
  // data came to send after none): the tail probe's silence counts from it.
  uint64_t m_ullLastProgressTime = 0;
  // With m_bProbeOnStaleAck: when the latest new packet went (send thread),
  // the latest full ACK came and the last tail probe went, in ticks.
  bool m_bProbeOnStaleAck = false;
  std::atomic<uint64_t> m_ullLastNewDataTime{0};
  uint64_t m_ullLastFullAckTime = 0, m_ullLastTailProbeTime = 0;
  void noteProgress();
  void probeTail(uint64_t now);
  // The first and last packet of the flight go again.
  void probeEnds();
  // New data is cut to what the path MTU carries (checked every 250 ms
  // and at each expiry).
  void followPathMtu();
  // Datagrams wait to be read by the receive thread: what they hold is
  // known before a timer takes silence for loss.
  bool arrivalsUnread() const;
  uint64_t m_ullNextMtuCheck = 0;
  uint64_t m_ullLastRspTime = 0, m_ullLastRecvTime = 0;
  std::atomic<uint64_t> m_ullInterval{0};
  uint64_t m_ullTargetTime = 0, m_ullTimeDiff = 0;
  int m_iEXPCount = 1, m_iPktCount = 0, m_iLightACKCount = 1;
  uint64_t m_StartTime = 0;
  int32_t m_iProbeTimeStamp = 0;
  int64_t m_llSndDurationStart = 0;

  // Statistics.
  uint64_t m_LastSampleTime = 0;
  int64_t m_llSentTotal = 0, m_llRecvTotal = 0, m_llBytesSentTotal = 0, m_llBytesRecvTotal = 0;
  int m_iSndLossTotal = 0, m_iRcvLossTotal = 0, m_iRetransTotal = 0, m_iSentACKTotal = 0, m_iRecvACKTotal = 0,
      m_iSentNAKTotal = 0, m_iRecvNAKTotal = 0;
  int64_t m_llSndDurationTotal = 0;
  int64_t m_llTraceSent = 0, m_llTraceRecv = 0, m_llTraceBytesSent = 0, m_llTraceBytesRecv = 0;
  int m_iTraceSndLoss = 0, m_iTraceRcvLoss = 0, m_iTraceRetrans = 0, m_iSentACK = 0, m_iRecvACK = 0, m_iSentNAK = 0,
      m_iRecvNAK = 0;
  int64_t m_llSndDuration = 0;

  // Handshake state.
  CHandshakeBlock m_ConnReq, m_ConnRes;
  std::atomic<uint64_t> m_llLastReqTime{0};
  sockaddr_storage m_PeerAddr{};
  bool m_bHavePeerAddr = false;
  uint64_t m_ListenerStart = 0;

  // TLS contexts of the handshake (the channel owns the connection's once
  // it is complete).
  SslContext* m_pSslContext = nullptr;
  SslContext* m_pSslListenContext = nullptr;
  SslPolicy* m_pSslPolicy = nullptr;

  CSNode m_SNode;
  CRNode m_RNode;
  // The clock as the last timer pass read it: the receive list's stamp
  // (the receive worker's alone).
  uint64_t m_ullTimerPassTime = 0;
  CSendQueue* m_pSndQueue = nullptr;
  CRecvQueue* m_pRcvQueue = nullptr;
  std::set<int> m_sPollID;

  std::recursive_mutex m_ConnectionLock;
  std::mutex m_SendLock, m_RecvLock, m_AckLock;
  std::mutex m_SendBlockLock, m_RecvDataLock;
  std::condition_variable m_SendBlockCond, m_RecvDataCond;

 private:
  int readMsgLocked(char* data, int len);
  void setupCommon();
  int prepareBuffers();
  void updatePacing();
  void wakeAll();
  void markBroken(int counter);
  void sendHandshake(CHandshakeBlock& hs, int32_t dst, const sockaddr* to);
  int createTlsContexts(int mode);
  void destroyTlsContexts();
  int64_t nowUs() const;
  // Waits on cv for at most ms of the clock (forever when ms < 0) while
  // pred() is false; true when pred() holds at the end.
  template <class Pred>
  bool waitOn(std::condition_variable& cv, std::unique_lock<std::mutex>& lk, int ms, Pred pred);
};

// The cookie a listener expects in the minute of its life given.
int32_t udtCookie(const sockaddr* peer, int ipVersion, int64_t minute);
