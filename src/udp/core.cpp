#include "udp/core.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <istream>
#include <ostream>
#include <vector>

#include "udp/api.h"
#include "udp/clock.h"
#include "udp/errors.h"
#include "udp/tls_table.h"
#include "udp/trace.h"

namespace {
constexpr const char* kUdtTraceSource = "src/udp/core.cpp";

// Library codes used here.
constexpr int eSetupFail = -1, eTimeout = -2, eRejected = -3, eSecurity = -5, eConnFail = -6, eBroken = -7,
              eNoConn = -8, eNoMem = -11, eFileWrite = -16, eInvOp = -17, eBound = -18, eConnected = -19,
              eInvParam = -20, eUnbound = -22, eStreamIll = -26, eDgramIll = -27, eDupListen = -28, eLargeMsg = -29,
              eAsyncFail = -32, eAsyncSnd = -33, eAsyncRcv = -34, eAsyncTimeout = -35, ePeerErr = -36;

constexpr int kHandshakeBuf = 32786;
constexpr uint64_t kConnectTimeoutUs = 3'000'000, kRendezvousTimeoutUs = 30'000'000;
constexpr uint64_t kRequestIntervalUs = 250'000;
constexpr uint64_t kTlsHandshakeLimitUs = 10'001'000;
constexpr int64_t kMaxRttUs = 30'000'000;
// Real time a wait sleeps before it reads the clock again: waits end by
// the clock, so a test's faster clock shortens them.
constexpr auto kWaitSlice = std::chrono::milliseconds(10);

int tlsError(int status) { return -(kUdtTlsErrorBase + status); }

int32_t randomIsn() {
  uint32_t v = 0;
  // A peer must not guess where the sequence starts.
  if (RAND_bytes(reinterpret_cast<unsigned char*>(&v), sizeof v) != 1) return 0;
  return int32_t(v % 0x7FFFFFFFu);
}

void formatPeer(const sockaddr* a, int ipv, char* out, size_t n) {
  char host[NI_MAXHOST] = "?", serv[NI_MAXSERV] = "?";
  getnameinfo(a, ipv == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6), host, sizeof host, serv, sizeof serv,
              NI_NUMERICHOST | NI_NUMERICSERV);
  std::snprintf(out, n, "%s:%s", host, serv);
}
int addrSize(int ipv) { return ipv == AF_INET ? int(sizeof(sockaddr_in)) : int(sizeof(sockaddr_in6)); }
}  // namespace

int32_t udtCookie(const sockaddr* peer, int ipVersion, int64_t minute) {
  char who[NI_MAXHOST + NI_MAXSERV + 2];
  formatPeer(peer, ipVersion, who, sizeof who);
  char text[sizeof who + 32];
  int n = std::snprintf(text, sizeof text, "%s:%lld", who, static_cast<long long>(minute));
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int dl = 0;
  EVP_Digest(text, size_t(n), digest, &dl, EVP_md5(), nullptr);
  int32_t c;
  std::memcpy(&c, digest, 4);
  return c;
}

// --- Construction -----------------------------------------------------------

CUDT::CUDT(bool* ok) {
  m_pCCFactory = new (std::nothrow) CCCFactory<CUDTCC>;
  if (!m_pCCFactory) UDT_TRACE(kUdtTraceError, "CUDT", "factory allocation failed");
  m_SNode.m_pUDT = this;
  m_RNode.m_pUDT = this;
  if (ok) *ok = m_pCCFactory != nullptr;
}

CUDT::CUDT(const CUDT& l, bool* ok) {
  m_iSockType = l.m_iSockType;
  m_iMSS = l.m_iMSS;
  m_bSynSending = l.m_bSynSending;
  m_bSynRecving = l.m_bSynRecving;
  m_iFlightFlagSize = l.m_iFlightFlagSize;
  m_iSndBufSize = l.m_iSndBufSize;
  m_iRcvBufSize = l.m_iRcvBufSize;
  m_Linger = l.m_Linger;
  m_iUDPSndBufSize = l.m_iUDPSndBufSize;
  m_iUDPRcvBufSize = l.m_iUDPRcvBufSize;
  m_iIPversion = l.m_iIPversion;
  m_bRendezvous = l.m_bRendezvous;
  m_iSndTimeOut = l.m_iSndTimeOut;
  m_iRcvTimeOut = l.m_iRcvTimeOut;
  m_llMaxBW = l.m_llMaxBW;
  m_pCache = l.m_pCache;
  m_bReuseAddr = true;
  // An accepted connection does not encrypt on its own: the listener's
  // channel does.
  m_SSL = 0;
  m_iNSGHATimeout = 5;
  m_pCCFactory = l.m_pCCFactory ? l.m_pCCFactory->clone() : nullptr;
  if (!m_pCCFactory) UDT_TRACE(kUdtTraceError, "CUDT", "factory allocation failed");
  m_SNode.m_pUDT = this;
  m_RNode.m_pUDT = this;
  if (ok) *ok = m_pCCFactory != nullptr;
}

CUDT::~CUDT() {
  if (m_pRcvQueue) m_pRcvQueue->removeConnector(this);
  destroyTlsContexts();
  delete m_pCC;
  delete m_pCCFactory;
}

int64_t CUDT::nowUs() const { return int64_t(CClock::getTime() - m_StartTime); }

template <class Pred>
bool CUDT::waitOn(std::condition_variable& cv, std::unique_lock<std::mutex>& lk, int ms, Pred pred) {
  uint64_t until = ms >= 0 ? CClock::getTime() + uint64_t(ms) * 1000 : 0;
  while (!pred()) {
    if (ms >= 0 && CClock::getTime() >= until) return false;
    cv.wait_for(lk, kWaitSlice);
  }
  return true;
}

// --- Options ----------------------------------------------------------------

namespace {
int readInt(const void* v, int len) {
  if (len >= 4) {
    int x;
    std::memcpy(&x, v, 4);
    return x;
  }
  return len >= 1 ? *static_cast<const unsigned char*>(v) : 0;
}
bool readBool(const void* v, int len) {
  if (len >= 4) return readInt(v, len) != 0;
  return len >= 1 && *static_cast<const unsigned char*>(v) != 0;
}
}  // namespace

int CUDT::setOpt(int opt, const void* val, int len) {
  if (m_bBroken || m_bClosing) {
    UDT_TRACE(kUdtTraceError, "setOpt", "broken or closing #1");
    return eBroken;
  }
  if (!val && opt != UDT_CC) return eInvParam;
  std::lock_guard<std::recursive_mutex> cg(m_ConnectionLock);
  std::lock_guard<std::mutex> sg(m_SendLock);
  std::lock_guard<std::mutex> rg(m_RecvLock);
  const bool live = m_bConnecting || m_bConnected;
  switch (opt) {
    case UDT_MSS: {
      if (m_bOpened) return eBound;
      int v = readInt(val, len);
      if (v < kUdtMinMss) {
        UDT_TRACE(kUdtTraceError, "setOpt", "UDT_MSS: param too small");
        return eInvParam;
      }
      m_iMSS = std::min({v, m_iUDPSndBufSize, m_iUDPRcvBufSize});
      UDT_TRACE(kUdtTraceDetail, "setOpt", "m_iMSS set to %d", m_iMSS);
      return 0;
    }
    case UDT_SNDSYN: m_bSynSending = readBool(val, len); return 0;
    case UDT_RCVSYN: m_bSynRecving = readBool(val, len); return 0;
    case UDT_CC: {
      if (live) return eBound;
      auto* f = static_cast<CCCVirtualFactory*>(const_cast<void*>(val));
      CCCVirtualFactory* c = f ? f->clone() : nullptr;
      if (!c) return eInvParam;
      delete m_pCCFactory;
      m_pCCFactory = c;
      return 0;
    }
    case UDT_FC: {
      if (live) return eConnected;
      int v = readInt(val, len);
      if (v < 1) return eInvParam;
      m_iFlightFlagSize = v < 32 ? 32 : v;
      return 0;
    }
    case UDT_SNDBUF: {
      if (m_bOpened) return eBound;
      int v = readInt(val, len);
      if (v < 1) return eInvParam;
      m_iSndBufSize = std::max(1, v / (m_iMSS - 28));
      UDT_TRACE(kUdtTraceDetail, "setOpt", "m_iSndBufSize set to %d (%dbytes)", m_iSndBufSize, v);
      return 0;
    }
    case UDT_RCVBUF: {
      if (m_bOpened) return eBound;
      int v = readInt(val, len);
      if (v < 1) return eInvParam;
      m_iRcvBufSize = v > (m_iMSS - 28) * 32 ? v / (m_iMSS - 28) : 32;
      if (m_iRcvBufSize > m_iFlightFlagSize) m_iRcvBufSize = m_iFlightFlagSize;
      return 0;
    }
    case UDT_LINGER:
      if (len < int(sizeof(UdtLinger))) return eInvParam;
      std::memcpy(&m_Linger, val, sizeof m_Linger);
      return 0;
    case UDP_SNDBUF: {
      if (m_bOpened) return eBound;
      int v = readInt(val, len);
      m_iUDPSndBufSize = v < m_iMSS ? m_iMSS : v;
      return 0;
    }
    case UDP_RCVBUF: {
      if (m_bOpened) return eBound;
      int v = readInt(val, len);
      m_iUDPRcvBufSize = v < m_iMSS ? m_iMSS : v;
      return 0;
    }
    case UDT_RENDEZVOUS:
      if (live) return eBound;
      m_bRendezvous = readBool(val, len);
      return 0;
    case UDT_SSL: {
      if (live) return eBound;
      int v = readInt(val, len);
      if (v != 1 && v != 2) {
        UDT_TRACE(kUdtTraceError, "setOpt", "UDT_SSL: invalid SSL type %d", v);
        return eInvParam;
      }
      m_SSL = v;
      UDT_TRACE(kUdtTraceDetail, "setOpt", "m_SSL set to %s", v == 1 ? "Client" : "Server");
      return createTlsContexts(v);
    }
    case UDT_NSGHAFTIMEO: {
      if (live) return eBound;
      int v = readInt(val, len);
      if (v < 1 || v > 25) UDT_TRACE(kUdtTraceError, "setOpt", "UDT_NSGHAFTIMEO: invalid value %d", v);
      else m_iNSGHATimeout = v;
      return 0;
    }
    case UDT_SNDTIMEO: m_iSndTimeOut = readInt(val, len); return 0;
    case UDT_RCVTIMEO: m_iRcvTimeOut = readInt(val, len); return 0;
    case UDT_REUSEADDR:
      if (m_bOpened) return eBound;
      m_bReuseAddr = readBool(val, len);
      return 0;
    case UDT_MAXBW:
      if (len >= 8) std::memcpy(&m_llMaxBW, val, 8);
      else m_llMaxBW = readInt(val, len);
      UDT_TRACE(kUdtTraceDetail, "setOpt", "m_llMaxBW set to %ld", long(m_llMaxBW));
      return 0;
    default: UDT_TRACE(kUdtTraceError, "setOpt", "bad optName param %d", opt); return eInvOp;
  }
}

int CUDT::getOpt(int opt, void* val, int& len) {
  std::lock_guard<std::recursive_mutex> cg(m_ConnectionLock);
  auto putInt = [&](int v) {
    if (len < 4) return eInvParam;
    std::memcpy(val, &v, 4);
    len = 4;
    return 0;
  };
  auto putBool = [&](bool v) {
    if (len < 1) return eInvParam;
    *static_cast<unsigned char*>(val) = v ? 1 : 0;
    len = 1;
    return 0;
  };
  switch (opt) {
    case UDT_MSS: return putInt(m_iMSS);
    case UDT_SNDSYN: return putBool(m_bSynSending);
    case UDT_RCVSYN: return putBool(m_bSynRecving);
    case UDT_CC:
      if (!m_bOpened) {
        UDT_TRACE(kUdtTraceError, "getOpt", "UDT_CC: not opened");
        return eUnbound;
      }
      if (len < int(sizeof(CCC*))) return eInvParam;
      std::memcpy(val, &m_pCC, sizeof(CCC*));
      len = sizeof(CCC*);
      return 0;
    case UDT_FC: return putInt(m_iFlightFlagSize);
    case UDT_SNDBUF: return putInt(m_iSndBufSize * (m_iMSS - 28));
    case UDT_RCVBUF: return putInt(m_iRcvBufSize * (m_iMSS - 28));
    case UDT_LINGER:
      if (len < 8) {
        UDT_TRACE(kUdtTraceError, "getOpt", "UDT_LINGER: bad param");
        return eInvParam;
      }
      std::memcpy(val, &m_Linger, 8);
      len = 8;
      return 0;
    case UDP_SNDBUF: return putInt(m_iUDPSndBufSize);
    case UDP_RCVBUF: return putInt(m_iUDPRcvBufSize);
    case UDT_RENDEZVOUS: return putBool(m_bRendezvous);
    case UDT_NSGHAFTIMEO: return putInt(m_iNSGHATimeout);
    case UDT_SNDTIMEO: return putInt(m_iSndTimeOut);
    case UDT_RCVTIMEO: return putInt(m_iRcvTimeOut);
    case UDT_REUSEADDR: return putBool(m_bReuseAddr);
    case UDT_MAXBW:
      if (len < 8) return eInvParam;
      std::memcpy(val, &m_llMaxBW, 8);
      len = 8;
      return 0;
    case UDT_STATE: return putInt(udtTable().getStatus(m_SocketID));
    case UDT_EVENT: {
      int ev = 0;
      if (m_bBroken) ev = kUdtEpollErr;
      else {
        if (m_pRcvBuffer && m_pRcvBuffer->getRcvDataSize() > 0) ev |= kUdtEpollIn;
        if (m_pSndBuffer && m_pSndBuffer->getCurrBufSize() < m_iSndBufSize) ev |= kUdtEpollOut;
      }
      return putInt(ev);
    }
    case UDT_SNDDATA: return putInt(m_pSndBuffer ? m_pSndBuffer->getCurrBufSize() : 0);
    case UDT_RCVDATA: return putInt(m_pRcvBuffer ? m_pRcvBuffer->getRcvDataSize() : 0);
    default: UDT_TRACE(kUdtTraceError, "getOpt", "bad optName param %d", opt); return eInvOp;
  }
}

// --- TLS contexts -----------------------------------------------------------

int CUDT::createTlsContexts(int mode) {
  const BrenlocFunctionTable* t = UdtBrenlocTable();
  destroyTlsContexts();
  if (!t) return tlsError(SSL_STATUS_LIBRARY_NOT_AVAILABLE);
  SSL_STATUS st = t->initialiseContext_api(&m_pSslContext);
  if (st == 0 && mode == 2) st = t->initialiseContext_api(&m_pSslListenContext);
  if (st != 0) {
    UDT_TRACE(kUdtTraceError, "setOpt", "UDT_SSL: Brenloc initialiseContext failed with status %d", int(st));
    return tlsError(st);
  }
  return 0;
}

void CUDT::destroyTlsContexts() {
  const BrenlocFunctionTable* t = UdtBrenlocTable();
  if (!t) return;
  if (m_pSslContext) t->destroyContext_api(&m_pSslContext);
  if (m_pSslListenContext) t->destroyContext_api(&m_pSslListenContext);
  if (m_pSslPolicy) t->SSLPDestroy_api(m_pSslPolicy);
  m_pSslContext = m_pSslListenContext = nullptr;
  m_pSslPolicy = nullptr;
}

int CUDT::getSslContext(SslContext** ctx) {
  if (m_SSL != 1 && m_SSL != 2) return eInvOp;
  *ctx = m_pSslContext;
  return 0;
}

int CUDT::getSslListenContext(SslContext** ctx) {
  if (m_SSL != 2) return eInvOp;
  *ctx = m_pSslListenContext;
  return 0;
}

int CUDT::performSslClientHandshake(const sockaddr* peer) {
  const BrenlocFunctionTable* t = UdtBrenlocTable();
  if (!t || !m_pSslContext || !m_pSndQueue) return tlsError(SSL_STATUS_INVALID_CONTEXT);
  CChannel* ch = m_pSndQueue->m_pChannel;
  uint64_t start = CClock::getTime();
  std::vector<unsigned char> in(kHandshakeBuf), out(kHandshakeBuf);
  size_t inLen = 0;
  for (;;) {
    size_t outLen = out.size();
    SSL_STATUS st = t->doClientHandshake_api(m_pSslContext, in.data(), inLen, out.data(), &outLen);
    if (st != 0 && st != SSL_STATUS_HANDSHAKE_COMPLETE) {
      UDT_TRACE(kUdtTraceError, "performSslClientHandshake", "Brenloc doClientHandshake failed with status %d",
                int(st));
      // The alert tells the listener at once; it would wait out its time-out.
      if (outLen > 0) ch->sendRaw(peer, reinterpret_cast<char*>(out.data()), int(outLen));
      return tlsError(st);
    }
    if (outLen > 0) {
      UDT_TRACE(kUdtTraceDetail, "performSslClientHandshake", "sending %d bytes", int(outLen));
      int rc = ch->sendRaw(peer, reinterpret_cast<char*>(out.data()), int(outLen));
      if (rc != int(outLen))
        UDT_TRACE(kUdtTraceError, "performSslClientHandshake", "error sending %u bytes; rc = %d", unsigned(outLen),
                  rc);
    }
    if (st == SSL_STATUS_HANDSHAKE_COMPLETE) {
      ch->installTlsContext(m_pSslContext);
      m_pSslContext = nullptr;
      UDT_TRACE(kUdtTraceDetail, "performSslClientHandshake", "handshake complete");
      return 0;
    }
    uint64_t spent = CClock::getTime() - start;
    if (spent >= kTlsHandshakeLimitUs) {
      UDT_TRACE(kUdtTraceError, "performSslClientHandshake", "handshake timed out after %llu ms",
                static_cast<unsigned long long>(spent / 1000));
      return eTimeout;
    }
    // Only the address connected to takes part in the handshake.
    inLen = 0;
    uint64_t sliceEnd = CClock::getTime() + 100'000;
    while (inLen == 0 && CClock::getTime() < sliceEnd) {
      sockaddr_storage from{};
      int len = int(in.size());
      int r = ch->recvfromBuf(reinterpret_cast<sockaddr*>(&from), reinterpret_cast<char*>(in.data()), len, 10);
      if (r < 0) {
        UDT_TRACE(kUdtTraceError, "performSslClientHandshake", "error receiving handshake message; rc = %d", r);
        break;
      }
      if (r == 0) continue;
      if (!udtAddressEqual(reinterpret_cast<sockaddr*>(&from), peer, m_iIPversion)) continue;
      if (!udtDatagramIsWholeRecords(in.data(), size_t(r))) continue;
      UDT_TRACE(kUdtTraceDetail, "performSslClientHandshake", "received %d bytes", r);
      inLen = size_t(r);
    }
  }
}

int CUDT::performSslServerHandshake() {
  const BrenlocFunctionTable* t = UdtBrenlocTable();
  if (!t || !m_pSslContext || !m_pSslListenContext || !m_pSndQueue) return tlsError(SSL_STATUS_INVALID_CONTEXT);
  CChannel* ch = m_pSndQueue->m_pChannel;
  std::vector<unsigned char> in(kHandshakeBuf), out(kHandshakeBuf);
  sockaddr_storage peer{};
  int len = int(in.size());
  int r;
  // The wait for a client: a non-blocking listener gives up after one slice,
  // as its accept does without a queued connection; a closed one at once.
  do {
    len = int(in.size());
    r = ch->recvfromBuf(reinterpret_cast<sockaddr*>(&peer), reinterpret_cast<char*>(in.data()), len, 100);
  } while (r == 0 && !m_bClosing && !m_bBroken && m_bSynRecving);
  if (r == 0 && !m_bClosing && !m_bBroken) return eAsyncRcv;
  if (r <= 0) {
    UDT_TRACE(kUdtTraceError, "performSslServerHandshake", "error receiving initial handshake message");
    return eConnFail;
  }
  UDT_TRACE(kUdtTraceDetail, "performSslServerHandshake", "received %d bytes", r);
  uint64_t start = CClock::getTime();
  size_t inLen = size_t(r);
  for (;;) {
    size_t outLen = out.size();
    SSL_STATUS st =
        t->doServerHandshake_api(m_pSslListenContext, m_pSslContext, in.data(), inLen, out.data(), &outLen);
    if (st != 0 && st != SSL_STATUS_HANDSHAKE_COMPLETE) {
      UDT_TRACE(kUdtTraceError, "performSslServerHandshake", "Brenloc doServerHandshake failed with status %d",
                int(st));
      if (outLen > 0)
        ch->sendRaw(reinterpret_cast<sockaddr*>(&peer), reinterpret_cast<char*>(out.data()), int(outLen));
      return tlsError(st);
    }
    // Answers go to the one peer that started, not to whoever sent last.
    if (outLen > 0) ch->sendRaw(reinterpret_cast<sockaddr*>(&peer), reinterpret_cast<char*>(out.data()), int(outLen));
    if (st == SSL_STATUS_HANDSHAKE_COMPLETE) {
      ch->installTlsContext(m_pSslContext);
      m_pSslContext = nullptr;
      UDT_TRACE(kUdtTraceDetail, "performSslServerHandshake", "handshake complete");
      return 0;
    }
    uint64_t spent = CClock::getTime() - start;
    if (spent >= kTlsHandshakeLimitUs) {
      UDT_TRACE(kUdtTraceError, "performSslServerHandshake", "handshake timed out after %llu ms",
                static_cast<unsigned long long>(spent / 1000));
      return eTimeout;
    }
    inLen = 0;
    uint64_t sliceEnd = CClock::getTime() + 100'000;
    while (inLen == 0 && CClock::getTime() < sliceEnd) {
      sockaddr_storage from{};
      len = int(in.size());
      r = ch->recvfromBuf(reinterpret_cast<sockaddr*>(&from), reinterpret_cast<char*>(in.data()), len, 10);
      if (r < 0) break;
      if (r == 0 ||
          !udtAddressEqual(reinterpret_cast<sockaddr*>(&from), reinterpret_cast<sockaddr*>(&peer), m_iIPversion) ||
          !udtDatagramIsWholeRecords(in.data(), size_t(r)))
        continue;
      UDT_TRACE(kUdtTraceDetail, "performSslServerHandshake", "received %d bytes", r);
      inLen = size_t(r);
    }
  }
}

// --- Open, listen, connect ---------------------------------------------------

int CUDT::open() {
  std::lock_guard<std::recursive_mutex> cg(m_ConnectionLock);
  m_iPktSize = m_iMSS - 28;
  m_iPayloadSize = m_iPktSize - kUdtHeaderSize;
  m_iEXPCount = 1;
  m_iBandwidth = 1;
  m_iDeliveryRate = 16;
  m_iAckSeqNo = 0;
  m_ullLastAckTime = 0;
  m_StartTime = CClock::getTime();
  m_llSentTotal = m_llRecvTotal = m_llBytesSentTotal = m_llBytesRecvTotal = 0;
  m_iSndLossTotal = m_iRcvLossTotal = m_iRetransTotal = m_iSentACKTotal = m_iRecvACKTotal = m_iSentNAKTotal =
      m_iRecvNAKTotal = 0;
  m_LastSampleTime = m_StartTime;
  m_llSndDuration = m_llSndDurationTotal = 0;
  m_SNode = CSNode{this, 1, -1};
  m_RNode = CRNode{this, 1, nullptr, nullptr, false};
  m_iRTT = 10 * kUdtSynInterval;
  m_iRTTVar = m_iRTT >> 1;
  m_bRttMeasured = m_bRateMeasured = m_bBandwidthMeasured = m_bRttCached = m_bPeerRttKnown = false;
  m_ullCPUFrequency = CClock::getTicksPerUs();
  if (m_ullCPUFrequency == 0) m_ullCPUFrequency = 1;
  m_ullSYNInt = uint64_t(kUdtSynInterval) * m_ullCPUFrequency;
  // The repeated loss report's floor, beside the measured round trip and
  // the queued retransmissions it is computed from: at 300 ms a transfer on
  // a near link stalled 300 ms whenever a retransmission was lost again.
  // The expiry keeps its 300 ms: lower, it fired on a capped link while the
  // queue grew, and everything in flight went again and again.
  m_ullMinNakInt = m_ullSYNInt;
  m_ullMinExpInt = 300000 * m_ullCPUFrequency;
  m_ullACKInt = m_ullSYNInt;
  m_ullNAKInt = m_ullMinNakInt;
  // Half a rate-control interval before anything was seen late: a near
  // path's sender is held at its window by the gap (a 20 ms floor stalled
  // a lossy near transfer 20 ms a loss); gaps wait as long as the packets
  // held back so far came late, or half the round trip and its variation
  // (reportHeldGaps).
  m_ullMinGapHold = m_ullGapHold = m_ullSYNInt / 2;
  m_ullLatestLate = 0;
  m_PendingGaps.clear();
  m_ReportedGaps.clear();
  m_EarlyReports.clear();
  m_bRepeatArmed = false;
  uint64_t now = CClock::nowTicks();
  m_ullLastRspTime = m_ullLastRecvTime = now;
  m_ullNextACKTime = now + m_ullSYNInt;
  m_ullNextNAKTime = now + m_ullNAKInt;
  m_iPktCount = 0;
  m_iLightACKCount = 1;
  m_ullTargetTime = 0;
  m_ullTimeDiff = 0;
  m_bOpened = true;
  return 0;
}

int CUDT::listen() {
  std::lock_guard<std::recursive_mutex> cg(m_ConnectionLock);
  if (!m_bOpened) {
    UDT_TRACE(kUdtTraceError, "listen", "not opened");
    return eInvOp;
  }
  if (m_bConnecting || m_bConnected) return eConnected;
  if (m_bListening) {
    UDT_TRACE(kUdtTraceError, "listen", "already listening");
    return eInvParam;
  }
  if (m_pRcvQueue->setListener(this) < 0) {
    UDT_TRACE(kUdtTraceError, "listen", "setListener failed");
    return eDupListen;
  }
  m_ListenerStart = CClock::getTime();
  m_bListening = true;
  return 0;
}

void CUDT::sendHandshake(CHandshakeBlock& hs, int32_t dst, const sockaddr* to) {
  std::vector<char> buf(size_t(std::max(m_iPayloadSize, CHandshakeBlock::kContentSize)));
  int size = int(buf.size());
  hs.serialize(buf.data(), size);
  CDatagramPacket p;
  p.pack(kCtrlHandshake, nullptr, buf.data(), size);
  p.m_iTimeStamp = uint32_t(nowUs());
  p.m_iID = uint32_t(dst);
  m_pSndQueue->sendto(to, p);
}

int CUDT::connect(const sockaddr* peer) {
  std::unique_lock<std::recursive_mutex> cg(m_ConnectionLock);
  if (!m_bOpened) {
    UDT_TRACE(kUdtTraceError, "connect", "not opened");
    return eInvOp;
  }
  if (m_bListening) {
    UDT_TRACE(kUdtTraceError, "connect", "m_bListening is true");
    return eConnected;
  }
  if (m_bConnecting || m_bConnected) {
    UDT_TRACE(kUdtTraceError, "connect", "m_bConnecting || m_bConnected");
    return eConnected;
  }
  m_bConnecting = true;
  std::memcpy(&m_PeerAddr, peer, size_t(addrSize(m_iIPversion)));
  m_bHavePeerAddr = true;
  uint64_t ttl = CClock::getTime() + (m_bRendezvous ? kRendezvousTimeoutUs : kConnectTimeoutUs);
  if (m_pRcvQueue->registerConnector(m_SocketID, this, m_iIPversion, peer, ttl) != 0) return eNoMem;

  m_ConnReq = CHandshakeBlock{};
  m_ConnReq.m_iVersion = 4;
  m_ConnReq.m_iType = m_iSockType;
  m_ConnReq.m_iMSS = m_iMSS;
  m_ConnReq.m_iFlightFlagSize = std::min(m_iRcvBufSize, m_iFlightFlagSize);
  m_ConnReq.m_iReqType = m_bRendezvous ? 0 : 1;
  m_ConnReq.m_iID = m_SocketID;
  udtAddressToWords(peer, m_iIPversion, m_ConnReq.m_piPeerIP);
  m_iISN = m_ConnReq.m_iISN = randomIsn();
  UDT_TRACE(kUdtTraceDetail, "connect", "Initial sequence nr: %d, RAND_MAX %d", m_iISN, 0x7FFFFFFF);
  m_iLastDecSeq = seqDecrement(m_iISN);
  m_iSndLastAck = m_iISN;
  m_iSndLastDataAck = m_iISN;
  m_iSndCurrSeqNo = seqDecrement(m_iISN);
  m_iSndLastAck2 = m_iISN;
  m_ullSndLastAck2Time = CClock::getTime();
  m_ConnRes = CHandshakeBlock{};

  char who[NI_MAXHOST + NI_MAXSERV + 2];
  formatPeer(peer, m_iIPversion, who, sizeof who);
  UDT_TRACE(kUdtTraceDetail, "connect", "sending connect request to %s", who);
  sendHandshake(m_ConnReq, 0, peer);
  m_llLastReqTime = CClock::getTime();

  if (!m_bSynRecving) return eAsyncFail;

  std::vector<char> resbuf(size_t(std::max(m_iPayloadSize, CHandshakeBlock::kContentSize)));
  int e = 0;
  // The receive worker passes answers while this thread waits.
  cg.unlock();
  while (!m_bClosing) {
    if (CClock::getTime() - m_llLastReqTime > kRequestIntervalUs) {
      int32_t dst = m_bRendezvous ? m_ConnRes.m_iID : 0;
      UDT_TRACE(kUdtTraceDetail, "connect", "sending connect request");
      sendHandshake(m_ConnReq, dst, peer);
      m_llLastReqTime = CClock::getTime();
    }
    CDatagramPacket response;
    response.m_pcData = resbuf.data();
    response.setLength(int(resbuf.size()));
    if (m_pRcvQueue->recvfrom(m_SocketID, response) > 0) {
      cg.lock();
      int r = connect(response);
      cg.unlock();
      if (r <= 0) {
        if (r < 0) continue;
        break;
      }
      if (r == 1) m_llLastReqTime = 0;
    }
    if (CClock::getTime() > ttl) {
      UDT_TRACE(kUdtTraceError, "connect", "timeout while connecting");
      e = eTimeout;
      break;
    }
  }
  cg.lock();
  if (e == 0) {
    if (m_bClosing) e = eSetupFail;
    else if (m_ConnRes.m_iReqType == 1002) e = eRejected;
    else if (!m_bRendezvous && m_ConnRes.m_iISN != m_iISN) e = eSecurity;
  }
  if (e != 0) {
    UDT_TRACE(kUdtTraceError, "connect", "error while connecting %d", e);
    if (e == eRejected) {
      // A refusal leaves the socket as it was before the attempt.
      m_pRcvQueue->removeConnector(this);
      m_bConnecting = false;
    }
  }
  return e;
}

int CUDT::connect(const CDatagramPacket& response) {
  if (!m_bConnecting) return -1;
  if (m_bRendezvous && m_ConnRes.m_iType != 0 &&
      (!response.isControl() || response.getType() == kCtrlKeepAlive)) {
    // A data packet or keep-alive completes a rendezvous answered before.
  } else {
    if (!response.isControl() || response.getType() != kCtrlHandshake) return -1;
    CHandshakeBlock res;
    if (res.deserialize(response.m_pcData, response.getLength()) < 0) return -1;
    if (m_bRendezvous) {
      if (res.m_iReqType == 1 || !udtHandshakeNumbersValid(res)) return -1;
      m_ConnRes = res;
      if (m_ConnReq.m_iReqType == 0 || m_ConnRes.m_iReqType == 0) {
        m_ConnReq.m_iReqType = -1;
        m_llLastReqTime = 0;
        return 1;
      }
    } else {
      UDT_TRACE(kUdtTraceDetail, "connect", "received connect response; type %d", res.m_iReqType);
      if (res.m_iReqType == 1) {
        m_ConnReq.m_iCookie = res.m_iCookie;
        m_ConnReq.m_iReqType = -1;
        m_llLastReqTime = 0;
        return 1;
      }
      m_ConnRes = res;
      if (res.m_iReqType == 1002) {
        // Refused: nothing negotiated is taken over.
        return 0;
      }
      if (res.m_iMSS < kUdtMinMss || res.m_iFlightFlagSize < 1 || res.m_iISN != m_iISN) return 0;
    }
  }
  m_pRcvQueue->removeConnector(this);
  // Never more than this side offered: its receive units are sized by it.
  m_iMSS = std::min(int(m_ConnRes.m_iMSS), m_iMSS);
  m_iFlowWindowSize = m_ConnRes.m_iFlightFlagSize;
  m_iPktSize = m_iMSS - 28;
  m_iPayloadSize = m_iPktSize - kUdtHeaderSize;
  m_iPeerISN = m_ConnRes.m_iISN;
  m_iRcvLastAck = m_iPeerISN;
  m_iRcvLastAckAck = m_iPeerISN;
  m_iRcvLastAckSent = m_iPeerISN;
  m_iRcvCurrSeqNo = seqDecrement(m_iPeerISN);
  m_PeerID = m_ConnRes.m_iID;
  std::memcpy(m_piSelfIP, m_ConnRes.m_piPeerIP, sizeof m_piSelfIP);
  if (prepareBuffers() != 0) {
    UDT_TRACE(kUdtTraceError, "connect", "allocation failed!");
    return -1;
  }
  m_pRcvQueue->setNewEntry(this);
  m_bConnecting = false;
  m_bConnected = true;
  udtTable().connect_complete(m_SocketID);
  udtTable().m_EPoll.updateReadiness(m_SocketID, m_sPollID, kUdtEpollOut, true);
  UDT_TRACE(kUdtTraceDetail, "connect", "connected");
  return 0;
}

int CUDT::prepareBuffers() {
  m_pSndBuffer = std::make_unique<CSndBuffer>(32, m_iPayloadSize);
  m_pRcvBuffer = std::make_unique<CRcvBuffer>(&m_pRcvQueue->m_UnitQueue, m_iRcvBufSize);
  // What is in flight never exceeds the send buffer, whatever window the
  // peer offers.
  m_pSndLossList = std::make_unique<CSndLossList>(int(std::min<int64_t>(m_iFlowWindowSize, m_iSndBufSize) * 2));
  m_pRcvLossList = std::make_unique<CRcvLossList>(m_iFlightFlagSize);
  m_pACKWindow = std::make_unique<CAckHistory>(1024);
  m_pRcvTimeWindow = std::make_unique<CArrivalWindow>(16, 64);
  if (!m_pRcvBuffer->valid()) return -1;
  setupCommon();
  return 0;
}

void CUDT::setupCommon() {
  CPeerInfo ih;
  udtAddressToWords(reinterpret_cast<sockaddr*>(&m_PeerAddr), m_iIPversion, ih.m_piIP);
  ih.m_iIPversion = m_iIPversion;
  if (m_pCache && m_pCache->lookup(&ih) >= 0) {
    m_iRTT = ih.m_iRTT;
    m_bRttCached = true;
    // The variation with it: the opening guess's 50 ms beside a cached
    // round trip of a millisecond kept ACK repeats and expiries 200 ms out.
    m_iRTTVar = m_iRTT >> 1;
    m_iBandwidth = ih.m_iBandwidth;
  }
  delete m_pCC;
  m_pCC = m_pCCFactory->create();
  m_pCC->setSocketId(m_SocketID);
  m_pCC->setMSS(m_iMSS);
  m_pCC->setMaxCWndSize(m_iFlowWindowSize);
  m_pCC->setSndCurrSeqNo(m_iSndCurrSeqNo);
  // The opening delivery rate is a guess: the congestion control learns
  // the rate from the first that the peer measured (ending slow start at 16
  // packets/s paced a lossy start at 62.5 ms a packet).
  m_pCC->setRcvRate(m_bRateMeasured ? m_iDeliveryRate : 0);
  m_pCC->setRTT(m_iRTT);
  m_pCC->setBandwidth(m_iBandwidth);
  const UdtPathTuning& tuning = udtPathTuning();
  m_bAckClockedStart = tuning.ackClockedSlowStart;
  m_bTailProbe = tuning.tailProbe;
  m_bAckWhenGapFills = tuning.ackWhenAGapFills;
  m_bRepeatByRoundTrip = tuning.repeatLossReportByRoundTrip;
  m_bProbeOnStaleAck = tuning.tailProbeOnStaleAck;
  m_ullLastNewDataTime = 0;
  m_ullLastFullAckTime = m_ullLastTailProbeTime = 0;
  m_bAckDue = false;
  m_iTailProbes = 0;
  m_ullLastProgressTime = CClock::nowTicks();
  if (m_pRcvTimeWindow) m_pRcvTimeWindow->setArrivalsOnly(tuning.arrivalSpeedOfArrivalsOnly);
  if (auto* standard = dynamic_cast<CUDTCC*>(m_pCC)) {
    standard->m_bAckClockedStart = m_bAckClockedStart;
    standard->m_bSpareCapacityIncrease = tuning.spareCapacityIncrease;
    standard->m_bAckRateSlowStartEnd = tuning.ackRateSlowStartEnd;
    standard->m_bOneDecreasePerRoundTrip = tuning.oneDecreasePerRoundTrip;
    standard->m_bLightCutOnIsolatedLoss = tuning.lightCutOnIsolatedLoss;
    standard->m_bLossEndsAtFirstRate = tuning.lossEndsSlowStartAtFirstRate;
    standard->m_bRateWindowAtSlowStartEnd = tuning.rateWindowAtSlowStartEnd;
    standard->m_bCountArrivalsPastAGap = tuning.slowStartCountsArrivalsPastAGap;
    standard->m_bDeliveryBoundRate = tuning.deliveryBoundRate;
  }
  m_pCC->init();
  m_ullInterval = uint64_t(double(m_ullCPUFrequency) * double(m_pCC->m_ullPktSndPeriod) / 1000.0);
  m_dCongestionWindow = m_pCC->m_iCWndSize;
}

int CUDT::listen(const sockaddr* addr, CDatagramPacket& packet) {
  if (m_bClosing) return 1002;
  if (packet.getLength() != CHandshakeBlock::kContentSize) return 1004;
  CHandshakeBlock hs;
  if (hs.deserialize(packet.m_pcData, packet.getLength()) < 0) return -1;
  char who[NI_MAXHOST + NI_MAXSERV + 2];
  formatPeer(addr, m_iIPversion, who, sizeof who);
  UDT_TRACE(kUdtTraceDetail, "listen", "connection request from %s", who);
  int64_t minute = int64_t((CClock::getTime() - m_ListenerStart) / 60'000'000);
  int32_t cookie = udtCookie(addr, m_iIPversion, minute);
  if (hs.m_iReqType == 1) {
    hs.m_iCookie = cookie;
    int size = packet.getLength();
    hs.serialize(packet.m_pcData, size);
    packet.m_iID = uint32_t(hs.m_iID);
    packet.m_iTimeStamp = uint32_t(nowUs());
    UDT_TRACE(kUdtTraceDetail, "listen", "sending response to peer");
    m_pSndQueue->sendto(addr, packet);
    return 0;
  }
  if (hs.m_iCookie != cookie && hs.m_iCookie != udtCookie(addr, m_iIPversion, minute - 1)) return -1;
  if (!packet.isControl() || packet.getType() != kCtrlHandshake) return hs.m_iReqType;
  int32_t requester = hs.m_iID;
  if (hs.m_iVersion != 4 || hs.m_iType != m_iSockType || !udtHandshakeNumbersValid(hs)) {
    hs.m_iReqType = 1002;
  } else {
    int r = udtTable().newConnection(m_SocketID, addr, &hs);
    if (r == 1) {
      udtTable().m_EPoll.updateReadiness(m_SocketID, m_sPollID, kUdtEpollIn, true);
      return hs.m_iReqType;
    }
    if (r == -1) hs.m_iReqType = 1002;
  }
  int size = packet.getLength();
  hs.serialize(packet.m_pcData, size);
  packet.m_iID = uint32_t(requester);
  packet.m_iTimeStamp = uint32_t(nowUs());
  m_pSndQueue->sendto(addr, packet);
  return hs.m_iReqType;
}

int CUDT::connect(const sockaddr* peer, CHandshakeBlock* hs) {
  std::lock_guard<std::recursive_mutex> cg(m_ConnectionLock);
  if (hs->m_iMSS < m_iMSS) m_iMSS = hs->m_iMSS;
  hs->m_iMSS = m_iMSS;
  if (m_iMSS < kUdtMinMss) {
    UDT_TRACE(kUdtTraceError, "connect", "MSS value in handshake packet too small (%d)", m_iMSS);
    return -1;
  }
  m_iFlowWindowSize = hs->m_iFlightFlagSize;
  hs->m_iFlightFlagSize = std::min(m_iRcvBufSize, m_iFlightFlagSize);
  m_iPeerISN = hs->m_iISN;
  m_iRcvLastAck = m_iPeerISN;
  m_iRcvLastAckAck = m_iPeerISN;
  m_iRcvLastAckSent = m_iPeerISN;
  m_iRcvCurrSeqNo = seqDecrement(m_iPeerISN);
  m_PeerID = hs->m_iID;
  hs->m_iID = m_SocketID;
  m_iISN = hs->m_iISN;
  m_iLastDecSeq = seqDecrement(m_iISN);
  m_iSndLastAck = m_iISN;
  m_iSndLastDataAck = m_iISN;
  m_iSndCurrSeqNo = seqDecrement(m_iISN);
  m_iSndLastAck2 = m_iISN;
  m_ullSndLastAck2Time = CClock::getTime();
  hs->m_iReqType = -1;
  std::memcpy(m_piSelfIP, hs->m_piPeerIP, sizeof m_piSelfIP);
  udtAddressToWords(peer, m_iIPversion, hs->m_piPeerIP);
  m_iPktSize = m_iMSS - 28;
  m_iPayloadSize = m_iPktSize - kUdtHeaderSize;
  std::memcpy(&m_PeerAddr, peer, size_t(addrSize(m_iIPversion)));
  m_bHavePeerAddr = true;
  if (prepareBuffers() != 0) {
    UDT_TRACE(kUdtTraceError, "connect", "allocation failed!");
    return eNoMem;
  }
  m_pRcvQueue->setNewEntry(this);
  m_bConnected = true;
  UDT_TRACE(kUdtTraceDetail, "connect", "connected, sending response to peer");
  sendHandshake(*hs, m_PeerID, peer);
  return 0;
}

// --- Close ------------------------------------------------------------------

void CUDT::wakeAll() {
  { std::lock_guard<std::mutex> g(m_SendBlockLock); }
  m_SendBlockCond.notify_all();
  { std::lock_guard<std::mutex> g(m_RecvDataLock); }
  m_RecvDataCond.notify_all();
}

void CUDT::markBroken(int counter) {
  m_bBroken = true;
  m_iBrokenCounter = counter;
  wakeAll();
  udtTable().m_EPoll.updateReadiness(m_SocketID, m_sPollID, kUdtEpollIn | kUdtEpollOut | kUdtEpollErr, true);
}

void CUDT::close() {
  UDT_TRACE(kUdtTraceInfo, "close", "enter");
  if (!m_bOpened) return;
  if (m_Linger.l_onoff != 0) {
    uint64_t enter = CClock::getTime();
    if (m_bConnected && m_pSndBuffer)
      UDT_TRACE(kUdtTraceDetail, "close", "Lingering up to %ds, current size %d", m_Linger.l_linger,
                m_pSndBuffer->getCurrBufSize());
    while (!m_bBroken && m_bConnected && m_pSndBuffer && m_pSndBuffer->getCurrBufSize() > 0 &&
           CClock::getTime() - enter < uint64_t(m_Linger.l_linger) * 1'000'000) {
      if (m_ullLingerExpiration >= enter) break;
      if (!m_bSynSending) {
        if (m_ullLingerExpiration == 0) m_ullLingerExpiration = enter + uint64_t(m_Linger.l_linger) * 1'000'000;
        UDT_TRACE(kUdtTraceDetail, "close", "Async socket, set linger expiration and return");
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    UDT_TRACE(kUdtTraceDetail, "close", "Done lingering");
  }
  if (m_bConnected && m_pSndQueue) m_pSndQueue->m_pSndUList->remove(this);
  {
    auto& ep = udtTable().m_EPoll;
    ep.updateReadiness(m_SocketID, m_sPollID, kUdtEpollErr, true);
    std::set<int> ids;
    {
      std::lock_guard<std::mutex> g(ep.m_EPollLock);
      ids = m_sPollID;
    }
    for (int eid : ids) ep.remove_usock(eid, m_SocketID);
  }
  if (!m_bOpened) return;
  m_bClosing = true;
  std::lock_guard<std::recursive_mutex> cg(m_ConnectionLock);
  wakeAll();
  { std::lock_guard<std::mutex> g(m_SendLock); }
  { std::lock_guard<std::mutex> g(m_RecvLock); }
  if (!m_pRcvQueue) {
  } else if (m_bListening) {
    UDT_TRACE(kUdtTraceDetail, "close", "removeListener for the pending connection");
    m_bListening = false;
    m_pRcvQueue->removeListener(this);
  } else if (m_pRcvQueue) {
    UDT_TRACE(kUdtTraceDetail, "close", "removeConnector for the pending connection");
    m_pRcvQueue->removeConnector(this);
  }
  if (m_bConnected) {
    if (!m_bShutdown) sendCtrl(kCtrlShutdown);
    if (m_pCC) m_pCC->onClose();
    CPeerInfo ih;
    udtAddressToWords(reinterpret_cast<sockaddr*>(&m_PeerAddr), m_iIPversion, ih.m_piIP);
    ih.m_iIPversion = m_iIPversion;
    ih.m_iRTT = m_iRTT;
    ih.m_iBandwidth = m_iBandwidth;
    if (m_pCache) m_pCache->update(&ih);
    m_bConnected = false;
  }
  std::lock_guard<std::mutex> sg(m_SendLock);
  std::lock_guard<std::mutex> rg(m_RecvLock);
  m_bOpened = false;
  UDT_TRACE(kUdtTraceInfo, "close", "exit");
}

// --- Statistics -------------------------------------------------------------

int CUDT::sample(CPerfRecord* perf, bool clear) {
  if (!m_bConnected) {
    UDT_TRACE(kUdtTraceError, "sample", "!m_bConnected");
    return eNoConn;
  }
  if (m_bBroken || m_bClosing) {
    UDT_TRACE(kUdtTraceError, "sample", "m_bBroken || m_bClosing");
    return eBroken;
  }
  uint64_t now = CClock::getTime();
  *perf = CPerfRecord{};
  perf->msTimeStamp = int64_t((now - m_StartTime) / 1000);
  perf->pktSentTotal = m_llSentTotal;
  perf->pktRecvTotal = m_llRecvTotal;
  perf->byteSentTotal = m_llBytesSentTotal;
  perf->byteRecvTotal = m_llBytesRecvTotal;
  perf->pktSndLossTotal = m_iSndLossTotal;
  perf->pktRcvLossTotal = m_iRcvLossTotal;
  perf->pktRetransTotal = m_iRetransTotal;
  perf->pktSentACKTotal = m_iSentACKTotal;
  perf->pktRecvACKTotal = m_iRecvACKTotal;
  perf->pktSentNAKTotal = m_iSentNAKTotal;
  perf->pktRecvNAKTotal = m_iRecvNAKTotal;
  perf->usSndDurationTotal = m_llSndDurationTotal;
  perf->pktSent = m_llTraceSent;
  perf->pktRecv = m_llTraceRecv;
  perf->byteSent = m_llTraceBytesSent;
  perf->byteRecv = m_llTraceBytesRecv;
  perf->pktSndLoss = m_iTraceSndLoss;
  perf->pktRcvLoss = m_iTraceRcvLoss;
  perf->pktRetrans = m_iTraceRetrans;
  perf->pktSentACK = m_iSentACK;
  perf->pktRecvACK = m_iRecvACK;
  perf->pktSentNAK = m_iSentNAK;
  perf->pktRecvNAK = m_iRecvNAK;
  uint64_t interval = now - m_LastSampleTime;
  // No time since the last clearing sample: no rate to report.
  if (interval > 0) {
    perf->mbpsSendRate = int64_t(double(m_llTraceSent) * m_iPayloadSize * 8e6 / double(interval));
    perf->mbpsRecvRate = int64_t(double(m_llTraceRecv) * m_iPayloadSize * 8e6 / double(interval));
  }
  perf->usSndDuration = m_llSndDuration;
  perf->usPktSndPeriod = int32_t(m_ullInterval / m_ullCPUFrequency);
  perf->pktFlowWindow = m_iFlowWindowSize;
  perf->pktCongestionWindow = int32_t(m_dCongestionWindow);
  perf->pktFlightSize = seqLength(m_iSndLastAck, seqIncrement(m_iSndCurrSeqNo)) - 1;
  perf->msRTT = m_iRTT;
  perf->mbpsBandwidth = int64_t(m_iBandwidth) * m_iPayloadSize * 8;
  std::unique_lock<std::recursive_mutex> cg(m_ConnectionLock, std::try_to_lock);
  if (cg.owns_lock()) {
    perf->byteAvailSndBuf = m_pSndBuffer ? (m_iSndBufSize - m_pSndBuffer->getCurrBufSize()) * m_iMSS : 0;
    perf->byteAvailRcvBuf = m_pRcvBuffer ? m_pRcvBuffer->getAvailBufSize() * m_iMSS : 0;
  }
  if (clear) {
    m_llTraceSent = m_llTraceRecv = m_llTraceBytesSent = m_llTraceBytesRecv = 0;
    m_iTraceSndLoss = m_iTraceRcvLoss = m_iTraceRetrans = m_iSentACK = m_iRecvACK = m_iSentNAK = m_iRecvNAK = 0;
    m_llSndDuration = 0;
    m_LastSampleTime = now;
  }
  return 0;
}

// --- Sending and receiving --------------------------------------------------

int CUDT::send(const char* data, int len, int& sent) {
  sent = 0;
  if (m_iSockType == 2) {
    UDT_TRACE(kUdtTraceError, "send", "UDT_DGRAM == m_iSockType");
    return eDgramIll;
  }
  if (m_bBroken || m_bClosing) {
    UDT_TRACE(kUdtTraceError, "send", "broken or closing #1");
    return eBroken;
  }
  if (!m_bConnected) {
    UDT_TRACE(kUdtTraceError, "send", "not connected #1");
    return eNoConn;
  }
  if (len <= 0) {
    UDT_TRACE(kUdtTraceDetail, "send", "zero len");
    return 0;
  }
  std::lock_guard<std::mutex> sg(m_SendLock);
  if (m_pSndBuffer->getCurrBufSize() == 0) m_ullLastRspTime = m_ullLastProgressTime = CClock::nowTicks();
  auto full = [&] { return m_pSndBuffer->getCurrBufSize() >= m_iSndBufSize; };
  if (full()) {
    if (!m_bSynSending) {
      UDT_TRACE(kUdtTraceDetail, "send", "No buffers available and asynchronous");
      return eAsyncSnd;
    }
    std::unique_lock<std::mutex> lk(m_SendBlockLock);
    waitOn(m_SendBlockCond, lk, m_iSndTimeOut,
           [&] { return !m_bConnected || m_bBroken || m_bClosing || !full() || !m_bPeerHealthy; });
    if (m_bBroken || m_bClosing) {
      UDT_TRACE(kUdtTraceError, "send", "broken or closing #2");
      return eBroken;
    }
    if (!m_bConnected) {
      UDT_TRACE(kUdtTraceError, "send", "not connected #2");
      return eNoConn;
    }
    if (!m_bPeerHealthy) {
      m_bPeerHealthy = true;
      UDT_TRACE(kUdtTraceError, "send", "Peer not healthy");
      return ePeerErr;
    }
  }
  if (full()) {
    if (m_iSndTimeOut < 0) {
      UDT_TRACE(kUdtTraceDetail, "send", "No buffers free after waiting");
      return 0;
    }
    UDT_TRACE(kUdtTraceDetail, "send", "timeout");
    return eAsyncTimeout;
  }
  if (m_pSndBuffer->getCurrBufSize() == 0) m_llSndDurationStart = int64_t(CClock::getTime());
  int size = std::min(len, (m_iSndBufSize - m_pSndBuffer->getCurrBufSize()) * m_iPayloadSize);
  if (m_pSndBuffer->addBuffer(data, size) != 0) return eNoMem;
  m_pSndQueue->m_pSndUList->update(this, false);
  if (full()) udtTable().m_EPoll.updateReadiness(m_SocketID, m_sPollID, kUdtEpollOut, false);
  sent = size;
  return 0;
}

int CUDT::recv(char* data, int len, int& got) {
  got = 0;
  if (m_iSockType == 2) {
    UDT_TRACE(kUdtTraceError, "recv", "UDT_DGRAM == m_iSockType");
    return eDgramIll;
  }
  if (!m_bConnected) {
    UDT_TRACE(kUdtTraceError, "recv", "not connected #1");
    return eNoConn;
  }
  auto readable = [&] { return m_pRcvBuffer->getRcvDataSize() > 0; };
  if ((m_bBroken || m_bClosing) && !readable()) {
    UDT_TRACE(kUdtTraceDetail, "recv", "(broken or closing) and nothing queued");
    return eBroken;
  }
  if (len <= 0) return 0;
  std::lock_guard<std::mutex> rg(m_RecvLock);
  if (!readable()) {
    if (!m_bSynRecving) {
      UDT_TRACE(kUdtTraceDetail, "recv", "no data available");
      return eAsyncRcv;
    }
    std::unique_lock<std::mutex> lk(m_RecvDataLock);
    waitOn(m_RecvDataCond, lk, m_iRcvTimeOut,
           [&] { return !m_bConnected || m_bBroken || m_bClosing || readable(); });
  }
  if (!m_bConnected) {
    UDT_TRACE(kUdtTraceError, "recv", "not connected #2");
    return eNoConn;
  }
  if ((m_bBroken || m_bClosing) && !readable()) {
    UDT_TRACE(kUdtTraceDetail, "recv", "(broken or closing) and no received data available #2");
    return eBroken;
  }
  int n;
  {
    std::lock_guard<std::mutex> bg(m_pRcvBuffer->m_BufLock);
    n = m_pRcvBuffer->readBuffer(data, len);
    if (m_pRcvBuffer->getRcvDataSize() <= 0)
      udtTable().m_EPoll.updateReadiness(m_SocketID, m_sPollID, kUdtEpollIn, false);
  }
  if (n <= 0 && m_iRcvTimeOut >= 0) {
    UDT_TRACE(kUdtTraceDetail, "recv", "timeout");
    return eAsyncTimeout;
  }
  got = n > 0 ? n : 0;
  return 0;
}

int CUDT::sendmsg(const char* data, int len, int ttl, bool inorder, int& sent) {
  sent = 0;
  if (m_iSockType == 1) return eStreamIll;
  if (m_bBroken || m_bClosing) return eBroken;
  if (!m_bConnected) return eNoConn;
  if (len < 1) return 0;
  if (len > m_iSndBufSize * m_iPayloadSize) {
    UDT_TRACE(kUdtTraceError, "sendmsg", "len (%d) > m_iSndBufSize * m_iPayloadSize (%d)", len,
              m_iSndBufSize * m_iPayloadSize);
    return eLargeMsg;
  }
  std::lock_guard<std::mutex> sg(m_SendLock);
  if (m_pSndBuffer->getCurrBufSize() == 0) m_ullLastRspTime = m_ullLastProgressTime = CClock::nowTicks();
  auto room = [&] { return (m_iSndBufSize - m_pSndBuffer->getCurrBufSize()) * m_iPayloadSize; };
  if (room() < len) {
    if (!m_bSynSending) {
      UDT_TRACE(kUdtTraceDetail, "sendmsg", "no space to send");
      return eAsyncSnd;
    }
    std::unique_lock<std::mutex> lk(m_SendBlockLock);
    waitOn(m_SendBlockCond, lk, m_iSndTimeOut,
           [&] { return !m_bConnected || m_bBroken || m_bClosing || room() >= len; });
    if (m_bBroken || m_bClosing) return eBroken;
    if (!m_bConnected) return eNoConn;
  }
  if (room() < len) return m_iSndTimeOut >= 0 ? eAsyncTimeout : 0;
  if (m_pSndBuffer->getCurrBufSize() == 0) m_llSndDurationStart = int64_t(CClock::getTime());
  if (m_pSndBuffer->addBuffer(data, len, ttl, inorder) != 0) return eNoMem;
  m_pSndQueue->m_pSndUList->update(this, false);
  if (m_pSndBuffer->getCurrBufSize() >= m_iSndBufSize)
    udtTable().m_EPoll.updateReadiness(m_SocketID, m_sPollID, kUdtEpollOut, false);
  sent = len;
  return 0;
}

int CUDT::readMsgLocked(char* data, int len) {
  std::lock_guard<std::mutex> bg(m_pRcvBuffer->m_BufLock);
  return m_pRcvBuffer->readMsg(data, len);
}

int CUDT::recvmsg(char* data, int len, int& got) {
  got = 0;
  if (m_iSockType == 1) return eStreamIll;
  if (!m_bConnected) return eNoConn;
  if (len <= 0) return 0;
  std::lock_guard<std::mutex> rg(m_RecvLock);
  auto clearIfEmpty = [&] {
    std::lock_guard<std::mutex> bg(m_pRcvBuffer->m_BufLock);
    if (!m_pRcvBuffer->getRcvMsgNum())
      udtTable().m_EPoll.updateReadiness(m_SocketID, m_sPollID, kUdtEpollIn, false);
  };
  if (m_bBroken || m_bClosing) {
    int n = readMsgLocked(data, len);
    clearIfEmpty();
    if (n <= 0) return eBroken;
    got = n;
    return 0;
  }
  if (!m_bSynRecving) {
    int n = readMsgLocked(data, len);
    if (n <= 0) {
      UDT_TRACE(kUdtTraceDetail, "recvmsg", "readMsg returns 0");
      return eAsyncRcv;
    }
    clearIfEmpty();
    got = n;
    return 0;
  }
  int n = 0;
  bool expired = false;
  do {
    std::unique_lock<std::mutex> lk(m_RecvDataLock);
    if (m_iRcvTimeOut >= 0) {
      expired = !waitOn(m_RecvDataCond, lk, m_iRcvTimeOut, [&] {
        return !m_bConnected || m_bBroken || m_bClosing || m_pRcvBuffer->getRcvMsgNum();
      });
      n = readMsgLocked(data, len);
    } else {
      while ((n = readMsgLocked(data, len)) <= 0 && m_bConnected && !m_bBroken && !m_bClosing)
        m_RecvDataCond.wait_for(lk, kWaitSlice);
    }
    if (m_bBroken || m_bClosing) return eBroken;
    if (!m_bConnected) return eNoConn;
  } while (n <= 0 && m_iRcvTimeOut >= 0 && !expired);
  clearIfEmpty();
  if (n <= 0 && m_iRcvTimeOut >= 0) return eAsyncTimeout;
  got = n > 0 ? n : 0;
  return 0;
}

int CUDT::sendfile(std::istream& ifs, int64_t& offset, int64_t size, int block, int64_t& sent) {
  sent = 0;
  if (m_iSockType == 2) return eDgramIll;
  if (m_bBroken || m_bClosing) return eBroken;
  if (!m_bConnected) return eNoConn;
  if (size <= 0) return 0;
  std::lock_guard<std::mutex> sg(m_SendLock);
  if (m_pSndBuffer->getCurrBufSize() == 0) m_ullLastRspTime = m_ullLastProgressTime = CClock::nowTicks();
  ifs.seekg(offset);
  int64_t left = size;
  auto full = [&] { return m_pSndBuffer->getCurrBufSize() >= m_iSndBufSize; };
  while (left > 0) {
    if (ifs.fail()) {
      UDT_TRACE(kUdtTraceError, "sendfile", "ifs.fail");
      return eFileWrite;
    }
    if (ifs.eof()) break;
    {
      std::unique_lock<std::mutex> lk(m_SendBlockLock);
      waitOn(m_SendBlockCond, lk, -1,
             [&] { return !m_bConnected || m_bBroken || m_bClosing || !full() || !m_bPeerHealthy; });
    }
    if (m_bBroken || m_bClosing) return eBroken;
    if (!m_bConnected) return eNoConn;
    if (!m_bPeerHealthy) {
      m_bPeerHealthy = true;
      UDT_TRACE(kUdtTraceError, "sendfile", "peerhealth");
      return ePeerErr;
    }
    if (m_pSndBuffer->getCurrBufSize() == 0) m_llSndDurationStart = int64_t(CClock::getTime());
    int n = m_pSndBuffer->addBufferFromFile(ifs, int(std::min<int64_t>(left, block)));
    if (n < 0) return eNoMem;
    if (n == 0 && ifs.fail() && !ifs.eof()) return eFileWrite;
    offset += n;
    left -= n;
    m_pSndQueue->m_pSndUList->update(this, false);
    if (n == 0) break;
  }
  if (full()) udtTable().m_EPoll.updateReadiness(m_SocketID, m_sPollID, kUdtEpollOut, false);
  sent = size - left;
  return 0;
}

int CUDT::recvfile(std::ostream& ofs, int64_t& offset, int64_t size, int block, int64_t& got) {
  got = 0;
  if (m_iSockType == 2) return eDgramIll;
  if (!m_bConnected) return eNoConn;
  auto readable = [&] { return m_pRcvBuffer->getRcvDataSize() > 0; };
  if ((m_bBroken || m_bClosing) && !readable()) return eBroken;
  if (size <= 0) return 0;
  std::lock_guard<std::mutex> rg(m_RecvLock);
  ofs.seekp(offset);
  int64_t left = size;
  while (left > 0) {
    if (ofs.fail()) {
      int32_t err = -12;
      sendCtrl(kCtrlPeerError, &err);
      UDT_TRACE(kUdtTraceError, "recvfile", "ofs.fail");
      return eFileWrite;
    }
    {
      std::unique_lock<std::mutex> lk(m_RecvDataLock);
      waitOn(m_RecvDataCond, lk, -1, [&] { return !m_bConnected || m_bBroken || m_bClosing || readable(); });
    }
    if (!m_bConnected) return eNoConn;
    if ((m_bBroken || m_bClosing) && !readable()) return eBroken;
    int n;
    {
      std::lock_guard<std::mutex> bg(m_pRcvBuffer->m_BufLock);
      n = m_pRcvBuffer->readBufferToFile(ofs, int(std::min<int64_t>(left, block)));
    }
    offset += n;
    left -= n;
  }
  {
    std::lock_guard<std::mutex> bg(m_pRcvBuffer->m_BufLock);
    if (m_pRcvBuffer->getRcvDataSize() <= 0)
      udtTable().m_EPoll.updateReadiness(m_SocketID, m_sPollID, kUdtEpollIn, false);
  }
  got = size - left;
  return 0;
}

// --- Packing ------------------------------------------------------------------

void CUDT::updatePacing() {
  if (!m_pCC) return;
  uint64_t interval = uint64_t(double(m_ullCPUFrequency) * double(m_pCC->m_ullPktSndPeriod) / 1000.0);
  m_dCongestionWindow = m_pCC->m_iCWndSize;
  if (m_llMaxBW > 0) {
    uint64_t minInt = uint64_t(double(m_ullCPUFrequency) * double(m_iMSS) * 1e6 / double(m_llMaxBW));
    if (interval < minInt) interval = minInt;
  }
  m_ullInterval = interval;
}

int CUDT::packData(CDatagramPacket& packet, uint64_t& ts) {
  int payload = 0;
  bool probe = false;
  uint64_t entertime = CClock::nowTicks();
  if (m_ullTargetTime != 0 && entertime > m_ullTargetTime) m_ullTimeDiff += entertime - m_ullTargetTime;
  int32_t lost = m_pSndLossList->getLostSeq();
  if (lost < 0) {
    int cwnd = std::min(int(m_iFlowWindowSize), int(m_dCongestionWindow));
    if (cwnd < seqLength(m_iSndLastAck, seqIncrement(m_iSndCurrSeqNo))) {
      UDT_TRACE(kUdtTraceInfo, "packData",
                "CONGESTION; seqlen %d; m_iFlowWindowSize %d; m_dCongestionWindow %d; m_iSndLastAck %d; "
                "m_iSndCurrSeqNo %d",
                seqLength(m_iSndLastAck, seqIncrement(m_iSndCurrSeqNo)), int(m_iFlowWindowSize),
                int(m_dCongestionWindow), int(m_iSndLastAck), int(m_iSndCurrSeqNo));
      m_ullTargetTime = m_ullTimeDiff = ts = 0;
      return 0;
    }
    int32_t msg = 0;
    payload = m_pSndBuffer->readData(&packet.m_pcData, msg);
    if (payload <= 0) {
      m_ullTargetTime = m_ullTimeDiff = ts = 0;
      return 0;
    }
    m_iSndCurrSeqNo = seqIncrement(m_iSndCurrSeqNo);
    m_pCC->setSndCurrSeqNo(m_iSndCurrSeqNo);
    if (m_bProbeOnStaleAck) m_ullLastNewDataTime.store(entertime, std::memory_order_relaxed);
    packet.m_iSeqNo = uint32_t(m_iSndCurrSeqNo);
    packet.m_iMsgNo = uint32_t(msg);
    probe = (packet.m_iSeqNo & 0xF) == 0;
  } else {
    std::lock_guard<std::mutex> ag(m_AckLock);
    int offset = seqOffset(m_iSndLastDataAck, lost);
    if (offset < 0) {
      UDT_TRACE(kUdtTraceError, "packData", "lost packet %d was never sent!!!!!!!!!!!", lost);
      return 0;
    }
    int32_t msg = 0;
    int msglen = 0;
    payload = m_pSndBuffer->readData(&packet.m_pcData, offset, msg, msglen);
    if (payload == -1) {
      int32_t seqpair[2] = {lost, seqAdd(lost, msglen)};
      int32_t msgword = msg;
      sendCtrl(kCtrlMsgDropRequest, &msgword, seqpair, 8);
      m_pSndLossList->remove(seqpair[1]);
      if (seqCompare(m_iSndCurrSeqNo, seqIncrement(seqpair[1])) < 0) m_iSndCurrSeqNo = seqIncrement(seqpair[1]);
      return 0;
    }
    if (payload == 0) return 0;
    UDT_TRACE(kUdtTraceDetail, "packData", "retransmit packet %d", lost);
    packet.m_iSeqNo = uint32_t(lost);
    packet.m_iMsgNo = uint32_t(msg);
    ++m_iTraceRetrans;
    ++m_iRetransTotal;
  }
  packet.m_iTimeStamp = uint32_t(nowUs());
  packet.m_iID = uint32_t(m_PeerID);
  packet.setLength(payload);
  m_pCC->onPacketSent(&packet);
  ++m_llTraceSent;
  ++m_llSentTotal;
  m_llTraceBytesSent += payload;
  m_llBytesSentTotal += payload;
  uint64_t interval = m_ullInterval;
  if (probe) {
    ts = entertime;
  } else if (m_ullTimeDiff >= interval) {
    ts = entertime;
    m_ullTimeDiff -= interval;
  } else {
    ts = entertime + interval - m_ullTimeDiff;
    m_ullTimeDiff = 0;
  }
  m_ullTargetTime = ts;
  return payload;
}

// --- Arrivals -------------------------------------------------------------------

int CUDT::processData(CUnit* unit) {
  CDatagramPacket& packet = unit->m_Packet;
  m_iEXPCount = 1;
  uint64_t now = CClock::nowTicks();
  m_ullLastRspTime = m_ullLastRecvTime = now;
  m_pCC->onPacketReceived(&packet);
  ++m_iPktCount;
  m_pRcvTimeWindow->onPktArrival();
  int32_t seq = int32_t(packet.m_iSeqNo);
  if ((seq & 0xF) == 0) {
    m_pRcvTimeWindow->probe1Arrival();
    m_iProbeTimeStamp = int32_t(packet.m_iTimeStamp);
  } else if ((seq & 0xF) == 1) {
    // Time stamps are the sender's µs clock modulo 2^32.
    int32_t delta = int32_t(packet.m_iTimeStamp - uint32_t(m_iProbeTimeStamp));
    if (delta > 1000) UDT_TRACE(kUdtTraceDetail, "processData", "dropped probe with send delta %d", delta);
    else m_pRcvTimeWindow->probe2Arrival();
  }
  ++m_llTraceRecv;
  ++m_llRecvTotal;
  m_llTraceBytesRecv += packet.getLength();
  m_llBytesRecvTotal += packet.getLength();
  int offset = seqOffset(m_iRcvLastAck, seq);
  if (offset < 0 || offset >= m_pRcvBuffer->getAvailBufSize()) {
    UDT_TRACE(kUdtTraceError, "processData", "offset error %d; avail buf size %d", offset,
              m_pRcvBuffer->getAvailBufSize());
    return -1;
  }
  int added;
  {
    std::lock_guard<std::mutex> bg(m_pRcvBuffer->m_BufLock);
    added = m_pRcvBuffer->addData(unit, offset);
  }
  if (added < 0) {
    UDT_TRACE(kUdtTraceDetail, "processData", "addData error on packet %d", seq);
    return -1;
  }
  int32_t highest = m_iRcvCurrSeqNo;
  if (seqCompare(seq, seqIncrement(highest)) > 0) {
    int32_t first = seqIncrement(highest), last = seqDecrement(seq);
    UDT_TRACE(kUdtTraceDetail, "processData", "lost a packet; got %d expected %d", seq, first);
    m_pRcvLossList->insert(first, last);
    // Reported once it has lasted the hold (checkTimers), not at once: on a
    // reordering path most gaps fill within it.
    m_PendingGaps.push_back({first, last, now, packet.m_iTimeStamp});
    noteGapDue();
  }
  bool filled = false;
  if (seqCompare(seq, m_iRcvCurrSeqNo) > 0) {
    m_iRcvCurrSeqNo = seq;
    m_iNewestStamp = packet.m_iTimeStamp;
  } else if (m_pRcvLossList->remove(seq)) {
    noteLateArrival(seq, packet.m_iTimeStamp, now);
    filled = true;
  }

  int32_t ack = m_pRcvLossList->getLossLength() == 0 ? seqIncrement(m_iRcvCurrSeqNo)
                                                     : m_pRcvLossList->getFirstLostSeq();
  int n = seqOffset(m_iRcvLastAck, ack);
  if (n > 0) {
    m_iRcvLastAck = ack;
    // The gap that held the acknowledgement is filled: the sender's window
    // waited on it, so it hears at once, not at the next interval.
    if (filled && m_bAckWhenGapFills) m_bAckDue = true;
    {
      std::lock_guard<std::mutex> bg(m_pRcvBuffer->m_BufLock);
      m_pRcvBuffer->ackData(n);
      if (m_pRcvBuffer->getRcvDataSize() > 0)
        udtTable().m_EPoll.updateReadiness(m_SocketID, m_sPollID, kUdtEpollIn, true);
    }
    if (m_bSynRecving) {
      { std::lock_guard<std::mutex> g(m_RecvDataLock); }
      m_RecvDataCond.notify_all();
    }
  }
  return 0;
}

void CUDT::updateRtt(int32_t sample) {
  // A peer's figure past the silence limit means no live path: bounded,
  // so that RTT + 4 × variance stays within an int.
  int64_t r = std::clamp<int64_t>(sample, 0, kMaxRttUs);
  if (!m_bRttMeasured) {
    m_bRttMeasured = true;
    m_iRTT = int(r);
    m_iRTTVar = int(r / 2);
  } else {
    m_iRTTVar = int((int64_t(m_iRTTVar) * 3 + std::llabs(r - m_iRTT)) >> 2);
    m_iRTT = int((int64_t(m_iRTT) * 7 + r) >> 3);
  }
  m_pCC->setRTT(m_iRTT);
}

void CUDT::updatePeerRtt(int32_t rtt, int32_t var) {
  // An ACK carries the receiver's own smoothed round trip and variation
  // (measured from the ACKs' acknowledgements): taken as they are, since
  // averaging them again only lagged behind the peer's figures.
  m_iRTT = int(std::clamp<int64_t>(rtt, 0, kMaxRttUs));
  m_iRTTVar = int(std::clamp<int64_t>(var, 0, kMaxRttUs));
  // The peer's opening guess until it has measured one.
  if (rtt != 10 * kUdtSynInterval) m_bPeerRttKnown = true;
  m_pCC->setRTT(m_iRTT);
}

void CUDT::processCtrl(CDatagramPacket& ctrlpkt) {
  uint64_t now = CClock::nowTicks();
  m_ullLastRecvTime = now;
  // With packets unacknowledged, only an answer that moves (an ACK of new
  // packets, a loss report) resets the expiry, so that it backs off while
  // the peer repeats itself: reset by every keep-alive, it resent the
  // whole flight every 300 ms for as long as nothing of it went through.
  if (seqIncrement(m_iSndCurrSeqNo) == m_iSndLastAck) {
    m_iEXPCount = 1;
    m_ullLastRspTime = now;
  }
  auto word = [&](int i) {
    int32_t v;
    std::memcpy(&v, ctrlpkt.m_pcData + 4 * i, 4);
    return v;
  };
  const int len = ctrlpkt.getLength();
  switch (ctrlpkt.getType()) {
    case kCtrlHandshake: {
      UDT_TRACE(kUdtTraceDetail, "processCtrl", "received handshake");
      CHandshakeBlock req;
      if (req.deserialize(ctrlpkt.m_pcData, len) < 0) {
        markBroken(0);
        break;
      }
      if (req.m_iReqType > 0 || (m_bRendezvous && req.m_iReqType != -2)) {
        CHandshakeBlock res;
        res.m_iISN = m_iISN;
        res.m_iMSS = m_iMSS;
        res.m_iFlightFlagSize = m_iFlightFlagSize;
        res.m_iReqType = m_bRendezvous ? -2 : -1;
        res.m_iID = m_SocketID;
        sendHandshake(res, m_PeerID, reinterpret_cast<sockaddr*>(&m_PeerAddr));
      }
      break;
    }
    case kCtrlKeepAlive: UDT_TRACE(kUdtTraceDetail, "processCtrl", "received keep-alive"); break;
    case kCtrlAck: {
      if (len < 4) {
        UDT_TRACE(kUdtTraceError, "processCtrl", "Short Ack packet %d bytes received: attack or bug", len);
        markBroken(0);
        break;
      }
      int32_t ack = word(0);
      if (len == 4) {
        UDT_TRACE(kUdtTraceDetail, "processCtrl", "received ack %d (lite)", ack);
        // Sequence numbers are 31 bits; one not yet sent acknowledges nothing.
        if (ack >= 0 && seqCompare(ack, seqIncrement(m_iSndCurrSeqNo)) <= 0 && seqCompare(ack, m_iSndLastAck) >= 0) {
          m_iFlowWindowSize -= seqOffset(m_iSndLastAck, ack);
          if (ack != m_iSndLastAck) noteProgress();
          m_iSndLastAck = ack;
          if (m_bAckClockedStart) {
            // The window it opened (and grew) is sent into now, not at the
            // next full ACK.
            if (auto* standard = dynamic_cast<CUDTCC*>(m_pCC)) standard->onLightACK(ack);
            updatePacing();
            m_pSndQueue->m_pSndUList->update(this, false);
          }
        }
        break;
      }
      if (len < 16) {
        UDT_TRACE(kUdtTraceError, "processCtrl", "Short Ack packet %d bytes received: attack or bug", len);
        markBroken(0);
        break;
      }
      int32_t ackseq = ctrlpkt.getAckSeqNo();
      uint64_t nowUsec = CClock::getTime();
      if (nowUsec - m_ullSndLastAck2Time > uint64_t(kUdtSynInterval) || ackseq == m_iSndLastAck2) {
        UDT_TRACE(kUdtTraceDetail, "processCtrl", "received ack %d; sending ack2 %d", ack, ackseq);
        sendCtrl(kCtrlAckOfAck, &ackseq);
        m_iSndLastAck2 = ackseq;
        m_ullSndLastAck2Time = nowUsec;
      } else {
        UDT_TRACE(kUdtTraceDetail, "processCtrl", "received ack %d", ack);
      }
      if (ack < 0 || seqCompare(ack, seqIncrement(m_iSndCurrSeqNo)) > 0) {
        UDT_TRACE(kUdtTraceError, "processCtrl", "ack %d beyond what was sent: attack or bug", ack);
        markBroken(0);
        break;
      }
      m_ullLastFullAckTime = CClock::nowTicks();
      if (seqCompare(ack, m_iSndLastAck) >= 0) {
        m_iFlowWindowSize = std::max(word(3), 0);
        if (ack != m_iSndLastAck) noteProgress();
        m_iSndLastAck = ack;
        UDT_TRACE(kUdtTraceDetail, "processCtrl", "ack; set m_iFlowWindowSize %d", word(3));
      }
      {
        std::lock_guard<std::mutex> ag(m_AckLock);
        int n = seqOffset(m_iSndLastDataAck, ack);
        if (n <= 0) break;
        int64_t t = int64_t(CClock::getTime());
        m_llSndDuration += t - m_llSndDurationStart;
        m_llSndDurationTotal += t - m_llSndDurationStart;
        m_llSndDurationStart = t;
        m_pSndBuffer->ackData(n);
        m_iSndLastDataAck = ack;
        m_pSndLossList->remove(seqDecrement(ack));
      }
      if (m_bSynSending) {
        { std::lock_guard<std::mutex> g(m_SendBlockLock); }
        m_SendBlockCond.notify_all();
      }
      udtTable().m_EPoll.updateReadiness(m_SocketID, m_sPollID, kUdtEpollOut, true);
      m_pSndQueue->m_pSndUList->update(this, false);
      updatePeerRtt(word(1), word(2));
      UDT_TRACE(kUdtTraceDetail, "processCtrl", "ack; set RTT %d", m_iRTT);
      if (len >= 24) {
        // Averages of two int32 values: the sum is taken wider. The first
        // figure replaces the opening guess.
        if (word(4) > 0) {
          m_iDeliveryRate = m_bRateMeasured ? int((int64_t(m_iDeliveryRate) * 7 + word(4)) >> 3) : word(4);
          m_bRateMeasured = true;
        }
        if (word(5) > 0) {
          m_iBandwidth = m_bBandwidthMeasured ? int((int64_t(m_iBandwidth) * 7 + word(5)) >> 3) : word(5);
          m_bBandwidthMeasured = true;
        }
        if (m_bRateMeasured) m_pCC->setRcvRate(m_iDeliveryRate);
        m_pCC->setBandwidth(m_iBandwidth);
      }
      m_pCC->onACK(ack);
      updatePacing();
      ++m_iRecvACK;
      ++m_iRecvACKTotal;
      break;
    }
    case kCtrlLossReport: {
      const int n = len / 4;
      std::vector<int32_t> words(size_t(n > 0 ? n : 0));
      for (int i = 0; i < n; ++i) words[size_t(i)] = word(i);
      m_pCC->onLoss(words.data(), n);
      updatePacing();
      bool bad = false;
      for (int i = 0; i < n && !bad; ++i) {
        uint32_t w = uint32_t(words[size_t(i)]);
        if (w & 0x80000000u) {
          if (i + 1 >= n) {
            UDT_TRACE(kUdtTraceError, "processCtrl",
                      "Invalid Loss Report Packet: [%d,?] missing second value: attack or bug", int(w & 0x7FFFFFFF));
            bad = true;
            break;
          }
          int32_t a = int32_t(w & 0x7FFFFFFFu), b = words[size_t(++i)];
          if ((uint32_t(b) & 0x80000000u) || seqCompare(a, b) > 0 || seqCompare(b, m_iSndCurrSeqNo) > 0) {
            UDT_TRACE(kUdtTraceError, "processCtrl",
                      "Invalid Loss Report Packet: [%d, %d], SndCurrSeqNo %d: attack or bug", a, b,
                      int(m_iSndCurrSeqNo));
            bad = true;
            break;
          }
          if (seqCompare(a, m_iSndLastAck) >= 0) {
            int k = m_pSndLossList->insert(a, b);
            m_iTraceSndLoss += k;
            m_iSndLossTotal += k;
            UDT_TRACE(kUdtTraceDetail, "processCtrl", "received loss report packets %d to %d", a, b);
          } else if (seqCompare(b, m_iSndLastAck) >= 0) {
            int k = m_pSndLossList->insert(m_iSndLastAck, b);
            m_iTraceSndLoss += k;
            m_iSndLossTotal += k;
          }
        } else if (seqCompare(int32_t(w), m_iSndLastAck) >= 0) {
          if (seqCompare(int32_t(w), m_iSndCurrSeqNo) > 0) {
            UDT_TRACE(kUdtTraceError, "processCtrl",
                      "Invalid Loss Report [%d], SndLastAck %d, SndCurrSeqNo %d: attack or bug", int(w),
                      int(m_iSndLastAck), int(m_iSndCurrSeqNo));
            bad = true;
            break;
          }
          int k = m_pSndLossList->insert(int32_t(w), int32_t(w));
          m_iTraceSndLoss += k;
          m_iSndLossTotal += k;
          UDT_TRACE(kUdtTraceDetail, "processCtrl", "received loss report packet %d", int(w));
        }
      }
      if (bad) {
        markBroken(0);
        break;
      }
      m_pSndQueue->m_pSndUList->update(this);
      noteProgress();
      ++m_iRecvNAK;
      ++m_iRecvNAKTotal;
      break;
    }
    case kCtrlDelayWarning:
      UDT_TRACE(kUdtTraceDetail, "processCtrl", "received delay warning");
      m_ullInterval = uint64_t(std::ceil(double(m_ullInterval) * 1.125));
      m_iLastDecSeq = m_iSndCurrSeqNo;
      break;
    case kCtrlShutdown:
      UDT_TRACE(kUdtTraceDetail, "processCtrl", "received shutdown");
      m_bShutdown = true;
      // Broken before closing: a call that wakes on the closing finds the
      // socket's state already broken.
      markBroken(60);
      m_bClosing = true;
      CClock::triggerEvent();
      break;
    case kCtrlAckOfAck: {
      int32_t ack = 0;
      int rtt = m_pACKWindow->acknowledge(ctrlpkt.getAckSeqNo(), ack);
      if (rtt <= 0) {
        UDT_TRACE(kUdtTraceDetail, "processCtrl", "discarding ack of ack %d", ctrlpkt.getAckSeqNo());
        break;
      }
      updateRtt(rtt);
      UDT_TRACE(kUdtTraceDetail, "processCtrl", "received ack of ack; set RTT %d; rtt %d", m_iRTT, rtt);
      if (seqCompare(ack, m_iRcvLastAckAck) > 0) m_iRcvLastAckAck = ack;
      break;
    }
    case kCtrlMsgDropRequest: {
      if (len <= 7) {
        UDT_TRACE(kUdtTraceError, "processCtrl", "Invalid Msg Drop packet length %d: attack or bug", len);
        markBroken(0);
        break;
      }
      UDT_TRACE(kUdtTraceDetail, "processCtrl", "received message drop request");
      int32_t a = word(0), b = word(1);
      // Only numbers inside the window: a range from outside it must not
      // walk the list or move the highest number arbitrarily.
      if (a < 0 || b < 0 || seqCompare(a, b) > 0 || seqCompare(b, m_iRcvCurrSeqNo) > m_iFlightFlagSize ||
          seqCompare(a, m_iRcvLastAck) < -m_iFlightFlagSize)
        break;
      m_pRcvBuffer->dropMsg(ctrlpkt.getMsgSeq());
      m_pRcvLossList->remove(a, b);
      if (seqCompare(a, seqIncrement(m_iRcvCurrSeqNo)) <= 0 && seqCompare(b, m_iRcvCurrSeqNo) > 0)
        m_iRcvCurrSeqNo = b;
      break;
    }
    case kCtrlPeerError:
      UDT_TRACE(kUdtTraceDetail, "processCtrl", "received bad peer health");
      m_bPeerHealthy = false;
      break;
    case kCtrlUserDefined:
      UDT_TRACE(kUdtTraceDetail, "processCtrl", "received user defined message");
      m_pCC->onUserMessage(&ctrlpkt);
      updatePacing();
      break;
    default:
      UDT_TRACE(kUdtTraceError, "processCtrl", "received unexpected message type %d", ctrlpkt.getType());
      break;
  }
}

// --- Control packets ----------------------------------------------------------

void CUDT::sendAck(int size) {
  if (!m_pSndQueue) return;
  int32_t ack = m_pRcvLossList->getLossLength() == 0 ? seqIncrement(m_iRcvCurrSeqNo)
                                                     : m_pRcvLossList->getFirstLostSeq();
  if (seqCompare(ack, m_iRcvLastAckAck) <= 0) return;
  CDatagramPacket p;
  p.m_iTimeStamp = uint32_t(nowUs());
  if (size == 4) {
    int32_t data = ack;
    int32_t zero = 0;
    p.pack(kCtrlAck, &zero, &data, 4);
    p.m_iTimeStamp = uint32_t(nowUs());
    p.m_iID = uint32_t(m_PeerID);
    m_pSndQueue->sendto(reinterpret_cast<sockaddr*>(&m_PeerAddr), p);
    UDT_TRACE(kUdtTraceDetail, "sendAck", "send lite ack %d", ack);
    return;
  }
  uint64_t now = CClock::nowTicks();
  if (ack == m_iRcvLastAckSent &&
      now - m_ullLastAckTime < uint64_t(m_iRTT + 4 * m_iRTTVar) * m_ullCPUFrequency)
    return;
  if (seqCompare(ack, m_iRcvLastAckSent) < 0) return;
  m_iRcvLastAckSent = ack;
  m_iAckSeqNo = ackIncrement(m_iAckSeqNo);
  int32_t data[6] = {ack, m_iRTT, m_iRTTVar, std::max(m_pRcvBuffer->getAvailBufSize(), 2), 0, 0};
  int bytes = 16;
  if (now - m_ullLastAckTime > m_ullSYNInt) {
    data[4] = m_pRcvTimeWindow->getPktRcvSpeed();
    data[5] = m_pRcvTimeWindow->getBandwidth();
    bytes = 24;
    m_ullLastAckTime = now;
  }
  int32_t seq = m_iAckSeqNo;
  p.pack(kCtrlAck, &seq, data, bytes);
  p.m_iTimeStamp = uint32_t(nowUs());
  p.m_iID = uint32_t(m_PeerID);
  // Kept before it goes: stamped after the send, a thread held between
  // the two read the round trip short, or as nothing (and dropped it) when
  // the answer came first.
  m_pACKWindow->store(m_iAckSeqNo, ack);
  m_pSndQueue->sendto(reinterpret_cast<sockaddr*>(&m_PeerAddr), p);
  UDT_TRACE(kUdtTraceDetail, "sendAck", "send ack %d; ackSeq %d; RTT %d us; RTTvar %d; avail %d", ack, seq, data[1],
            data[2], data[3]);
  ++m_iSentACK;
  ++m_iSentACKTotal;
}

void CUDT::sendCtrl(int pkttype, const void* lparam, void* rparam, int size) {
  if (!m_pSndQueue) return;
  CDatagramPacket p;
  const sockaddr* to = reinterpret_cast<sockaddr*>(&m_PeerAddr);
  p.m_iTimeStamp = 0;
  switch (pkttype) {
    case kCtrlAck: sendAck(size); return;
    case kCtrlLossReport: {
      std::vector<int32_t> words;
      if (lparam) {
        const int32_t* w = static_cast<const int32_t*>(lparam);
        // 1: the number in w[1]; 2: the range in w[0..1]; -n: the n words.
        if (size == 1) words.push_back(w[1]);
        else if (size < 0) words.assign(w, w - size);
        else words.assign(w, w + 2);
      } else if (m_pRcvLossList->getLossLength() > 0) {
        int limit = m_iPayloadSize / 4;
        words.resize(size_t(limit));
        int n = 0;
        m_pRcvLossList->getLossArray(words.data(), n, limit);
        words.resize(size_t(n));
      }
      if (!words.empty()) {
        p.pack(kCtrlLossReport, nullptr, words.data(), int(words.size() * 4));
        p.m_iTimeStamp = uint32_t(nowUs());
        p.m_iID = uint32_t(m_PeerID);
        m_pSndQueue->sendto(to, p);
        ++m_iSentNAK;
        ++m_iSentNAKTotal;
      }
      uint64_t nak = uint64_t(m_iRTT + 4 * m_iRTTVar) * m_ullCPUFrequency;
      int speed = m_pRcvTimeWindow->getPktRcvSpeed();
      if (speed > 0)
        nak += uint64_t(m_pRcvLossList->getLossLength()) * 1'000'000ull / uint64_t(speed) * m_ullCPUFrequency;
      m_ullNAKInt = std::max(nak, m_bRepeatByRoundTrip ? m_ullSYNInt / 10 : m_ullMinNakInt);
      return;
    }
    case kCtrlMsgDropRequest: p.pack(kCtrlMsgDropRequest, lparam, rparam, 8); break;
    case kCtrlAckOfAck:
    case kCtrlPeerError: p.pack(pkttype, lparam); break;
    case kCtrlKeepAlive:
    case kCtrlShutdown:
    case kCtrlDelayWarning: p.pack(pkttype); break;
    default: return;
  }
  p.m_iTimeStamp = uint32_t(nowUs());
  p.m_iID = uint32_t(m_PeerID);
  m_pSndQueue->sendto(to, p);
}

// --- Gaps ---------------------------------------------------------------------

void CUDT::noteLateArrival(int32_t seq, uint32_t stamp, uint64_t now) {
  // How late a packet that filled a gap came: the hold follows the latest
  // seen with half again on top, and eases back by an eighth of the way.
  // A gap reported too soon teaches it too: its packet was sent before the
  // newest one that had arrived when the gap was reported, so it is the
  // first sending, late, not the retransmission the report asked for.
  // A gap filled by the retransmission its report asked for was a loss:
  // the hold halves towards a millisecond (or half the round trip and its
  // variation, or half again the latest any packet came, where that is
  // more). On a near path each loss held the sender at its window for the
  // whole opening hold, 5 ms where the path takes 0.1; a gap that then
  // comes late raises it again, as above.
  const PendingGap* found = nullptr;
  bool lost = false;
  for (const auto& g : m_PendingGaps)
    if (seqCompare(seq, g.first) >= 0 && seqCompare(seq, g.last) <= 0) {
      // Sent again before any report (a tail probe, the expiry): neither
      // late nor a reported loss.
      if (int32_t(stamp - g.shownBy) > 0) return;
      found = &g;
    }
  if (!found)
    for (const auto& r : m_EarlyReports)
      if (seqCompare(seq, r.gap.first) >= 0 && seqCompare(seq, r.gap.last) <= 0) {
        if (int32_t(stamp - r.newestStamp) < 0) found = &r.gap;
        else lost = true;
      }
  if (!found && lost) {
    const uint64_t path = m_bRttMeasured ? uint64_t(m_iRTT / 2 + m_iRTTVar) * m_ullCPUFrequency : m_ullMinGapHold;
    const uint64_t least = std::max<uint64_t>({m_ullSYNInt / 10, path, m_ullLatestLate + m_ullLatestLate / 2});
    if (m_ullGapHold > least) m_ullGapHold = std::max(least, m_ullGapHold / 2);
    return;
  }
  if (found) {
    uint64_t late = now - found->seenAt;
    m_ullLatestLate = std::max(m_ullLatestLate, late);
    uint64_t want = std::max(m_ullMinGapHold, late + late / 2);
    // At most a round trip (three rate-control intervals on a short path):
    // a retransmission that filled a gap late must not hold every later gap
    // that long.
    const uint64_t cap = std::min<uint64_t>(
        250'000 * m_ullCPUFrequency,
        std::max<uint64_t>(3 * m_ullSYNInt, m_bRttMeasured ? uint64_t(m_iRTT) * m_ullCPUFrequency : 0));
    m_ullGapHold = std::min(cap, want > m_ullGapHold ? want : m_ullGapHold - (m_ullGapHold - want) / 8);
  }
}

uint64_t CUDT::gapHold() const {
  // Half the round trip and its variation at least: what a busy path's own
  // jitter holds a packet back by, beside what reordering did so far.
  // And two rate-control intervals, or one round trip where that is less:
  // only a near path's gaps are reported sooner, where a gap holds the
  // sender at its window for longer than the path takes.
  // The opening guess of the round trip (100 ms) is no path's: until one
  // is measured (here, or on the last connection to the peer), the hold is
  // what reordering showed and the two intervals.
  const bool known = m_bRttMeasured || m_bRttCached;
  const uint64_t path = known ? uint64_t(m_iRTT / 2 + m_iRTTVar) * m_ullCPUFrequency : 0;
  const uint64_t floor =
      known ? std::min<uint64_t>(2 * m_ullSYNInt, uint64_t(m_iRTT) * m_ullCPUFrequency) : 2 * m_ullSYNInt;
  return std::min<uint64_t>(250'000 * m_ullCPUFrequency, std::max({m_ullGapHold, path, floor}));
}

void CUDT::noteGapDue() {
  if (!m_pRcvQueue) return;
  if (!m_PendingGaps.empty()) m_pRcvQueue->noteGapDue(m_PendingGaps.front().seenAt + gapHold());
  if (!m_bRepeatByRoundTrip) return;
  // Repeats fall due too: at a round trip, the wait for the receive
  // queue's next idle round would be most of it.
  if (!m_ReportedGaps.empty()) m_pRcvQueue->noteGapDue(m_ReportedGaps.front().at + m_ullNAKInt);
  if (m_bRepeatArmed && m_pRcvLossList->getLossLength() > 0 && CClock::nowTicks() < m_ullNextNAKTime &&
      seqCompare(m_pRcvLossList->getFirstLostSeq(), m_iRepeatUpTo) <= 0)
    m_pRcvQueue->noteGapDue(m_ullNextNAKTime);
}

namespace {
constexpr uint64_t kUnreadGapWaitUs = 100'000;
}  // namespace

void CUDT::reportHeldGaps(uint64_t now) {
  std::vector<int32_t> words;
  const size_t limit = size_t(std::max(2, m_iPayloadSize / 4));
  const uint64_t hold = gapHold();
  // A gap falls due while datagrams wait unread (this thread ran late on a
  // busy machine): its packet may be among them, so they are read first,
  // for up to three holds more, and at least as long as a busy machine
  // leaves a thread unscheduled (tens of milliseconds).
  const uint64_t unreadMost = std::max<uint64_t>(4 * hold, kUnreadGapWaitUs * m_ullCPUFrequency);
  if (!m_PendingGaps.empty() && now >= m_PendingGaps.front().seenAt + hold &&
      now < m_PendingGaps.front().seenAt + unreadMost && arrivalsUnread())
    return;
  while (!m_PendingGaps.empty() && now >= m_PendingGaps.front().seenAt + hold && words.size() + 2 <= limit) {
    PendingGap g = m_PendingGaps.front();
    m_PendingGaps.pop_front();
    // Kept a little while: an arrival of one of its packets sent before
    // the report shows that it came too soon.
    while (!m_EarlyReports.empty() && (m_EarlyReports.size() >= 64 ||
                                       now - m_EarlyReports.front().gap.seenAt > 250'000 * m_ullCPUFrequency))
      m_EarlyReports.pop_front();
    m_EarlyReports.push_back({g, m_iNewestStamp});
    // What of the gap is still missing, as single numbers and ranges.
    int32_t runStart = -1, runEnd = -1;
    auto flush = [&] {
      if (runStart < 0 || words.size() + 2 > limit) return;
      if (runStart == runEnd) {
        words.push_back(runStart);
      } else {
        words.push_back(int32_t(uint32_t(runStart) | 0x80000000u));
        words.push_back(runEnd);
      }
      int loss = seqLength(runStart, runEnd);
      m_iTraceRcvLoss += loss;
      m_iRcvLossTotal += loss;
    };
    for (int32_t q = g.first;; q = seqIncrement(q)) {
      if (m_pRcvLossList->find(q, q)) {
        if (runStart < 0) runStart = q;
        runEnd = q;
      } else {
        flush();
        runStart = -1;
      }
      if (q == g.last) break;
    }
    flush();
  }
  if (words.empty()) {
    noteGapDue();
    return;
  }
  UDT_TRACE(kUdtTraceDetail, "checkTimers", "sending NAK for %d held gap words; held %llu us (learned %llu, rtt %d, var %d)",
            int(words.size()), static_cast<unsigned long long>(hold / m_ullCPUFrequency),
            static_cast<unsigned long long>(m_ullGapHold / m_ullCPUFrequency), m_iRTT, m_iRTTVar);
  sendCtrl(kCtrlLossReport, words.data(), nullptr, -int(words.size()));
  m_ReportedGaps.push_back({words.back(), now});
  noteGapDue();
}

void CUDT::repeatLossReport(uint64_t now) {
  // What was reported a NAK interval ago or more is reported again, each
  // interval; what was reported later is not yet due, and what is still
  // held not at all. (One timer for all, pushed on by every new report,
  // starved the repeat of a lost retransmission while new gaps kept coming.)
  // With m_bRepeatByRoundTrip, a report falling due goes again at once,
  // only what it named (from dueFrom on): the shared timer, just reset by
  // an earlier report's repeat, held it another interval.
  const bool wasArmed = m_bRepeatArmed;
  const int32_t dueFrom = seqIncrement(m_iRepeatUpTo);
  bool fresh = false;
  while (!m_ReportedGaps.empty() && now >= m_ReportedGaps.front().at + m_ullNAKInt) {
    if (!m_bRepeatArmed || seqCompare(m_ReportedGaps.front().last, m_iRepeatUpTo) > 0) {
      m_iRepeatUpTo = m_ReportedGaps.front().last;
      fresh = true;
    }
    m_bRepeatArmed = true;
    m_ReportedGaps.pop_front();
  }
  const bool timerDue = now > m_ullNextNAKTime;
  const bool onlyFresh = m_bRepeatByRoundTrip && fresh && wasArmed && !timerDue;
  if (!m_bRepeatArmed || !(timerDue || (m_bRepeatByRoundTrip && fresh)) || m_pRcvLossList->getLossLength() == 0) {
    if (m_bRepeatByRoundTrip) noteGapDue();
    return;
  }
  if (seqCompare(m_pRcvLossList->getFirstLostSeq(), m_iRepeatUpTo) > 0) {
    if (m_bRepeatByRoundTrip) noteGapDue();
    return;
  }
  // The retransmission asked for may be waiting unread: read first, for
  // up to one more interval.
  if (now < m_ullNextNAKTime + 2 * m_ullNAKInt && arrivalsUnread()) return;
  const int limit = std::max(2, m_iPayloadSize / 4);
  std::vector<int32_t> words(static_cast<size_t>(limit));
  int n = 0;
  m_pRcvLossList->getLossArray(words.data(), n, limit);
  // Cut at the last number due: a range across it ends there.
  int keep = 0;
  for (int i = 0; i < n; ++i) {
    const bool range = (uint32_t(words[size_t(i)]) & 0x80000000u) != 0 && i + 1 < n;
    int32_t first = int32_t(uint32_t(words[size_t(i)]) & 0x7FFFFFFFu);
    if (seqCompare(first, m_iRepeatUpTo) > 0) break;
    if (onlyFresh) {
      // Before dueFrom: repeated lately, not due.
      const int32_t end = range ? words[size_t(i) + 1] : first;
      if (seqCompare(end, dueFrom) < 0) {
        if (range) ++i;
        continue;
      }
      if (seqCompare(first, dueFrom) < 0) first = dueFrom;
    }
    if (range) {
      int32_t last = words[size_t(i) + 1];
      if (seqCompare(last, m_iRepeatUpTo) > 0) last = m_iRepeatUpTo;
      if (last == first) {
        words[size_t(keep++)] = first;
      } else {
        words[size_t(keep++)] = int32_t(uint32_t(first) | 0x80000000u);
        words[size_t(keep++)] = last;
      }
      ++i;
    } else {
      words[size_t(keep++)] = first;
    }
  }
  if (keep == 0) {
    if (m_bRepeatByRoundTrip) noteGapDue();
    return;
  }
  UDT_TRACE(kUdtTraceDetail, "checkTimers",
            "NAK timer expired, and there is loss to be reported [m_ullNextNAKTime : %llu, currtime : %llu]%s",
            static_cast<unsigned long long>(m_ullNextNAKTime), static_cast<unsigned long long>(now),
            onlyFresh ? " (a report due)" : "");
  sendCtrl(kCtrlLossReport, words.data(), nullptr, -keep);
  if (!onlyFresh) m_ullNextNAKTime = now + m_ullNAKInt;
  if (m_bRepeatByRoundTrip) noteGapDue();
}

// --- Timers -------------------------------------------------------------------

void CUDT::noteProgress() {
  m_iTailProbes = 0;
  m_ullLastProgressTime = CClock::nowTicks();
  m_iEXPCount = 1;
  m_ullLastRspTime = m_ullLastProgressTime;
}

void CUDT::probeTail(uint64_t now) {
  // Twice at most, the second after twice the wait; then the expiry.
  if (m_iTailProbes >= 2 || !m_pSndBuffer || m_pSndLossList->getLossLength() > 0) return;
  const int32_t next = seqIncrement(m_iSndCurrSeqNo);
  const int flight = seqOffset(m_iSndLastAck, next);
  if (flight <= 0) return;
  {
    // Only a tail: with data still to send, later packets show the peer
    // its gaps.
    std::lock_guard<std::mutex> ag(m_AckLock);
    if (m_pSndBuffer->getCurrBufSize() > seqOffset(m_iSndLastDataAck, next)) return;
  }
  // The peer acknowledges what it has within an ACK interval and a round
  // trip, and reports the gaps it knows of again and again; nothing new
  // for a round trip and two intervals past that means that the tail was
  // lost, or the peer's reports of it. Counted from the last ACK that
  // acknowledged something, not from the last word of the peer: it repeats
  // its ACK of what it has, and the probe came 20 ms late behind those
  // repeats. Half the expiry's floor at most, so that
  // the opening guess of the round trip (100 ms, ±50) leaves the probe
  // ahead of the expiry.
  // Once the round trip is measured the wait follows it however long it
  // grows: acknowledgements three round trips late on a busy machine were
  // taken for a lost tail at 150 ms and the tail sent again each time.
  const uint64_t span = uint64_t(m_iRTT + 4 * m_iRTTVar) + 2 * uint64_t(kUdtSynInterval);
  const bool measured = m_bRttMeasured || m_bRttCached || m_bPeerRttKnown;
  const uint64_t wait = (measured ? span : std::min<uint64_t>(span, 150'000)) * m_ullCPUFrequency << m_iTailProbes;
  bool due = now > m_ullLastProgressTime + wait;
  if (!due && m_bProbeOnStaleAck && m_ullLastFullAckTime != 0) {
    // The peer's ACK came late enough to have seen all sent so far.
    const uint64_t span = (uint64_t(m_iRTT + 4 * m_iRTTVar) + kUdtSynInterval / 2) * m_ullCPUFrequency;
    const uint64_t since = std::max(m_ullLastNewDataTime.load(std::memory_order_relaxed), m_ullLastTailProbeTime);
    due = since != 0 && m_ullLastFullAckTime > since + span;
  }
  if (!due || arrivalsUnread()) return;
  // The first packet, which in-order delivery waits for, and the last,
  // whose arrival shows the peer any gap before it: the peer's answer tells
  // what is missing. (The whole of a short tail went again, and where the
  // acknowledgement was only late, all of it twice.)
  UDT_TRACE(kUdtTraceDetail, "checkTimers", "tail probe %d; packets %d to %d", m_iTailProbes + 1,
            int(m_iSndLastAck), int(m_iSndCurrSeqNo));
  probeEnds();
  ++m_iTailProbes;
  m_ullLastTailProbeTime = now;
  // The expiry counts from the probe: a receive thread run late found both
  // due at once, and the expiry ended slow start for the tail the probe
  // had just sent again.
  m_ullLastRspTime = now;
  m_pSndQueue->m_pSndUList->update(this);
}

void CUDT::probeEnds() {
  m_pSndLossList->insert(m_iSndLastAck, m_iSndLastAck);
  m_pSndLossList->insert(m_iSndCurrSeqNo, m_iSndCurrSeqNo);
}

bool CUDT::arrivalsUnread() const {
  return m_pRcvQueue && m_pRcvQueue->m_pChannel && m_pRcvQueue->m_pChannel->hasWaiting();
}

void CUDT::followPathMtu() {
  if (!m_pSndQueue || !m_pSndQueue->m_pChannel || !m_pSndBuffer) return;
  const CChannel* ch = m_pSndQueue->m_pChannel;
  const int mtu = ch->pathMtu(reinterpret_cast<const sockaddr*>(&m_PeerAddr));
  if (mtu <= 0) return;
  // A record's overhead, as the engine's MSS allows for it.
  constexpr int kRecordMssOverhead = 93;
  int cut = mtu - kUdtIpUdpHeaderSize - kUdtHeaderSize - (ch->getTlsContext() ? kRecordMssOverhead : 0);
  cut = std::clamp(cut, udtPayloadSize(kUdtMinMss), m_iPayloadSize);
  const int was = m_pSndBuffer->cutSize();
  if (cut == was) return;
  UDT_TRACE(kUdtTraceInfo, "checkTimers", "path MTU %d: new data in packets of %d bytes (were %d)", mtu, cut, was);
  m_pSndBuffer->setCutSize(cut < m_iPayloadSize ? cut : 0);
}

void CUDT::checkTimers() {
  updatePacing();
  uint64_t now = CClock::nowTicks();
  m_ullTimerPassTime = now;
  if (now >= m_ullNextMtuCheck) {
    m_ullNextMtuCheck = now + 250'000 * m_ullCPUFrequency;
    followPathMtu();
  }
  if (m_bAckDue) {
    m_bAckDue = false;
    sendAck(4);
  }
  if (now > m_ullNextACKTime || (m_pCC->m_iACKInterval > 0 && m_pCC->m_iACKInterval <= m_iPktCount)) {
    sendAck(16);
    m_ullNextACKTime = now + (m_pCC->m_iACKPeriod > 0 ? uint64_t(m_pCC->m_iACKPeriod) * m_ullCPUFrequency
                                                      : m_ullACKInt);
    m_iPktCount = 0;
    m_iLightACKCount = 1;
  } else if (m_iPktCount >= (m_bAckClockedStart ? kUdtLightAckPackets : 64) * m_iLightACKCount) {
    sendAck(4);
    ++m_iLightACKCount;
  }
  reportHeldGaps(now);
  repeatLossReport(now);
  if (m_bTailProbe) probeTail(now);
  uint64_t exp;
  if (m_pCC->m_bUserDefinedRTO) {
    exp = m_ullLastRspTime + uint64_t(m_pCC->m_iRTO) * m_ullCPUFrequency;
  } else {
    uint64_t a = (uint64_t(m_iEXPCount) * uint64_t(m_iRTT + 4 * m_iRTTVar) + kUdtSynInterval) * m_ullCPUFrequency;
    uint64_t b = uint64_t(m_iEXPCount) * m_ullMinExpInt;
    exp = m_ullLastRspTime + std::max(a, b);
  }
  if (now <= exp) return;
  // Acknowledgements may be waiting unread (this thread ran late): they
  // are read before silence counts, for up to the wait again.
  if (now <= exp + (exp - m_ullLastRspTime) && arrivalsUnread()) return;
  uint64_t limit = m_pRcvQueue ? m_pRcvQueue->m_ullInactivityLimit.load() : 25'000'000;
  if ((m_iEXPCount > 16 && now - m_ullLastRspTime > 5'000'000ull * m_ullCPUFrequency) ||
      now - m_ullLastRecvTime > limit * m_ullCPUFrequency) {
    UDT_TRACE(kUdtTraceError, "checkTimers", "timeout: Connection is broken");
    markBroken(30);
    m_bClosing = true;
    m_pSndQueue->m_pSndUList->update(this);
    CClock::triggerEvent();
    return;
  }
  if (m_pSndBuffer->getCurrBufSize() > 0) {
    // Only the ends of the flight go again, as a tail probe's: silence is
    // as often acknowledgements that come late (a busy machine, a path that
    // slowed) as a flight lost, and the whole flight sent again each
    // expiry, into a path that had not carried it, was the storm that froze
    // sessions for seconds. What the peer lacks it reports once it sees the
    // last packet.
    // Silence may be a path that no longer carries our packets' size.
    followPathMtu();
    if (seqIncrement(m_iSndCurrSeqNo) != m_iSndLastAck && m_pSndLossList->getLossLength() == 0) {
      const int before = m_pSndLossList->getLossLength();
      probeEnds();
      const int k = m_pSndLossList->getLossLength() - before;
      m_iTraceSndLoss += k;
      m_iSndLossTotal += k;
    }
    m_pCC->onTimeout();
    updatePacing();
    m_pSndQueue->m_pSndUList->update(this);
  } else {
    sendCtrl(kCtrlKeepAlive);
  }
  ++m_iEXPCount;
  m_ullLastRspTime = now;
}

void CUDT::joinPollSet(int eid) {
  auto& ep = udtTable().m_EPoll;
  {
    std::lock_guard<std::mutex> g(ep.m_EPollLock);
    m_sPollID.insert(eid);
  }
  if (!m_bConnected || m_bBroken || m_bClosing) return;
  bool readable;
  {
    std::lock_guard<std::mutex> bg(m_pRcvBuffer->m_BufLock);
    readable = m_iSockType == 1 ? m_pRcvBuffer->getRcvDataSize() > 0 : m_pRcvBuffer->getRcvMsgNum();
  }
  std::set<int> one{eid};
  if (readable) ep.updateReadiness(m_SocketID, one, kUdtEpollIn, true);
  if (m_pSndBuffer->getCurrBufSize() < m_iSndBufSize) ep.updateReadiness(m_SocketID, one, kUdtEpollOut, true);
}

void CUDT::leavePollSet(int eid) {
  auto& ep = udtTable().m_EPoll;
  std::set<int> one{eid};
  ep.updateReadiness(m_SocketID, one, kUdtEpollIn | kUdtEpollOut, false);
  std::lock_guard<std::mutex> g(ep.m_EPollLock);
  m_sPollID.erase(eid);
}
