#pragma once
// Multiplexers: one UDP port with its channel and clock, shared by the
// sockets that reuse it. The socket table keeps them in a CMuxTable under
// the multiplexer's ID. The send and receive queues join the record with
// the connection core that drives them.

#include <sys/socket.h>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

#include "udp/channel.h"
#include "udp/clock.h"

struct CMux {
  std::unique_ptr<CChannel> m_pChannel;
  std::unique_ptr<CClock> m_pTimer;
  int m_iPort = 0;  // host order
  int m_iIPversion = AF_INET;
  int m_iMSS = 0;
  int32_t m_iRefCount = 0;
  bool m_bReusable = false;
  int m_iID = 0;
};

// What updateMux needs of the socket that asks for a multiplexer.
struct CMuxRequest {
  int socketId = 0;
  int ipVersion = AF_INET;
  int mss = kUdtDefaultMss;
  bool reuseAddr = true;
  int udpSndBufSize = 65536;
  int udpRcvBufSize = 65536;
};

class CMuxTable {
 public:
  CMuxTable() = default;
  // Closes the UDP sockets of the multiplexers still held.
  ~CMuxTable();
  CMuxTable(const CMuxTable&) = delete;
  CMuxTable& operator=(const CMuxTable&) = delete;

  // Attaches the socket to a reusable multiplexer on addr's port, or makes
  // one: bound to addr, opened on udpSocket (>= 0), or on an ephemeral
  // port of the wildcard address. 0 and the multiplexer's ID, or a code.
  int updateMux(const CMuxRequest& req, const sockaddr* addr, int udpSocket, int* muxId);
  // One use less; the last closes the socket and destroys the record.
  void removeUse(int muxId);
  // nullptr when there is none. Valid while the caller's use lasts.
  CMux* find(int muxId);
  int size();

 private:
  std::mutex m_ControlLock;
  std::map<int, CMux> m_mMultiplexer;
};
