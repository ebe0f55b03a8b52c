/*
 * Shares UDP ports among sockets by counting uses. updateMux either raises the count of a record
 * that fits or opens a channel and stores a new record with a count of one; removeUse gives one
 * use back, and find turns the ID into the record. These calls hold m_ControlLock for their whole
 * length, so a count and its record change together.
 */
#include "udp/mux.h"

#include <netinet/in.h>

#include <unistd.h>

#include <climits>
#include <new>

#include "udp/errors.h"
#include "udp/trace.h"

namespace {
constexpr const char* kUdtTraceSource = "src/udp/mux.cpp";

int portOf(const sockaddr* a, int ipVersion) {
  return ipVersion == AF_INET ? ntohs(reinterpret_cast<const sockaddr_in*>(a)->sin_port)
                              : ntohs(reinterpret_cast<const sockaddr_in6*>(a)->sin6_port);
}
}  // namespace

int CMuxTable::updateMux(const CMuxRequest& req, const sockaddr* addr, int udpSocket, int* muxId) {
  std::lock_guard<std::mutex> g(m_ControlLock);
  if (addr && req.reuseAddr) {
    int port = portOf(addr, req.ipVersion);
    for (auto& [id, m] : m_mMultiplexer) {
      // Of the address only the port is compared. m_iPort is the port read back after opening, not
      // the one asked for.
      if (m.m_iIPversion != req.ipVersion || m.m_iMSS != req.mss || !m.m_bReusable || m.m_iPort != port) continue;
      // One more use would overflow the signed count.
      if (m.m_iRefCount == INT32_MAX) {
        UDT_TRACE(kUdtTraceError, "updateMux", "CUDTUnited::updateMux use count at its limit!");
        return kUdtErrNoMemory;
      }
      ++m.m_iRefCount;
      *muxId = id;
      return 0;
    }
  }

  std::unique_ptr<CChannel> channel(new (std::nothrow) CChannel(req.ipVersion));
  if (!channel) {
    UDT_TRACE(kUdtTraceError, "updateMux", "CUDTUnited::updateMux allocation failed!");
    // No channel exists yet to take the descriptor over, so it is closed here.
    if (udpSocket >= 0) ::close(udpSocket);
    return kUdtErrNoMemory;
  }
  channel->setSndBufSize(req.udpSndBufSize);
  channel->setRcvBufSize(req.udpRcvBufSize);
  channel->setMSS(req.mss);
  int rc = udpSocket >= 0 ? channel->open(udpSocket) : channel->open(addr);
  if (rc != 0) {
    UDT_TRACE(kUdtTraceError, "updateMux", "CUDTUnited::updateMux open failed with error:%d!", rc);
    channel->close();
    return rc;
  }
  sockaddr_storage bound{};
  rc = channel->getSockAddr(reinterpret_cast<sockaddr*>(&bound));
  if (rc != 0) {
    UDT_TRACE(kUdtTraceError, "updateMux", "CUDTUnited::updateMux getSockAddr failed with error:%d!", rc);
    channel->close();
    return rc;
  }
  std::unique_ptr<CClock> clock(new (std::nothrow) CClock);
  if (!clock) {
    UDT_TRACE(kUdtTraceError, "updateMux", "CUDTUnited::updateMux allocation failed!");
    channel->close();
    return kUdtErrNoMemory;
  }
  // Nothing enters the map until channel and clock both exist, so a failed call leaves no
  // half-built record.
  CMux& m = m_mMultiplexer[req.socketId];
  m.m_pChannel = std::move(channel);
  m.m_pTimer = std::move(clock);
  // addr may be null or name port 0, and then the system picks the port.
  m.m_iPort = portOf(reinterpret_cast<sockaddr*>(&bound), req.ipVersion);
  m.m_iIPversion = req.ipVersion;
  m.m_iMSS = req.mss;
  m.m_iRefCount = 1;
  m.m_bReusable = req.reuseAddr;
  m.m_iID = req.socketId;
  *muxId = req.socketId;
  return 0;
}

CMuxTable::~CMuxTable() {
  for (auto& [id, m] : m_mMultiplexer) m.m_pChannel->close();
}

void CMuxTable::removeUse(int muxId) {
  std::lock_guard<std::mutex> g(m_ControlLock);
  auto it = m_mMultiplexer.find(muxId);
  if (it == m_mMultiplexer.end()) return;
  // With two uses the first call leaves 1 and returns; the second reaches 0 and closes the
  // channel.
  if (--it->second.m_iRefCount > 0) return;
  it->second.m_pChannel->close();
  m_mMultiplexer.erase(it);
}

CMux* CMuxTable::find(int muxId) {
  std::lock_guard<std::mutex> g(m_ControlLock);
  auto it = m_mMultiplexer.find(muxId);
  // Map nodes do not move, so the pointer survives changes to other entries.
  return it == m_mMultiplexer.end() ? nullptr : &it->second;
}

int CMuxTable::size() {
  std::lock_guard<std::mutex> g(m_ControlLock);
  return int(m_mMultiplexer.size());
}
