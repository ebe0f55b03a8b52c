// Datagrams from a peer: each input is up to eight datagrams ({u16 length,
// bytes}) sent over loopback to a channel, received into units of the
// unit queue and handled as a connection would: handshakes deserialised,
// loss reports decoded into the sending side's loss list within its send
// window, ACK words read, data packets stored into the receive buffer at
// their offset and messages read out.
#define FUZZ_LOOPBACK_PEERS
#include "../support/no_network.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "../support/loopback_peer.h"
#include "udp/buffer.h"
#include "udp/channel.h"
#include "udp/list.h"
#include "udp/packet.h"
#include "udp/unit_queue.h"

namespace {

constexpr int32_t kSndBase = 0x7FFFFFF0;  // the send window crosses the wrap
constexpr int kWindow = 64;

struct Harness {
  CChannel channel{AF_INET};
  sockaddr_in to{};
  int sender = -1;
  Harness() {
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (channel.open(reinterpret_cast<sockaddr*>(&local)) != 0) std::abort();
    if (channel.getSockAddr(reinterpret_cast<sockaddr*>(&to)) != 0) std::abort();
    sender = ::socket(AF_INET, SOCK_DGRAM, 0);
    if (sender < 0) std::abort();
  }
};

void handle(CDatagramPacket& p, CSndLossList& sndLoss, CRcvBuffer& rcv) {
  const int32_t* words = reinterpret_cast<const int32_t*>(p.m_pcData);
  int count = p.getLength() / 4;
  switch (p.getType()) {
    case kCtrlHandshake: {
      CHandshakeBlock hs;
      if (hs.deserialize(p.m_pcData, p.getLength()) == 0) {
        char back[48];
        int size = sizeof back;
        if (hs.serialize(back, size) != 0 || std::memcmp(back, p.m_pcData, 48) != 0) std::abort();
      }
      break;
    }
    case kCtrlLossReport:
      udtForEachLoss(words, count, [&](int32_t a, int32_t b) {
        // Only numbers inside the send window are taken, as the sender does.
        if (seqOffset(kSndBase, a) < 0 || seqOffset(b, seqAdd(kSndBase, kWindow - 1)) < 0) return;
        int fresh = sndLoss.insert(a, b);
        if (fresh < 0 || fresh > seqLength(a, b)) std::abort();
      });
      if (sndLoss.getLossLength() > kWindow) std::abort();
      while (sndLoss.getLossLength() > 0) {
        int32_t s = sndLoss.getLostSeq();
        if (seqOffset(kSndBase, s) < 0 || seqOffset(kSndBase, s) >= kWindow) std::abort();
      }
      break;
    case kCtrlAck:
      if (count >= 1) {
        int32_t ack = words[0];
        if (seqOffset(kSndBase, ack) >= 0 && seqOffset(kSndBase, ack) < kWindow) sndLoss.remove(seqDecrement(ack));
      }
      break;
    case kCtrlMsgDropRequest:
      if (count >= 2) rcv.dropMsg(p.getMsgSeq());
      break;
    default: break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Harness h;
  fuzzsupport::Segments dgrams = fuzzsupport::splitSegments(data, size, 8);

  CUnitQueue units;
  if (units.init(32, 1456, AF_INET) != 0) std::abort();
  CSndLossList sndLoss(kWindow * 2);
  const int32_t rcvBase = 0x7FFFFFFA;
  CRcvBuffer rcv(&units, kWindow);
  bool have[kWindow] = {};

  for (const auto& d : dgrams) {
    if (d.size() > 4096) continue;  // larger than any packet; UDP may refuse it
    ::sendto(h.sender, d.data(), d.size(), 0, reinterpret_cast<const sockaddr*>(&h.to), sizeof h.to);
    CUnit* u = units.getNextAvailUnit();
    if (!u) std::abort();
    CDatagramPacket& p = u->m_Packet;
    p.setLength(1456);
    sockaddr_in from{};
    pollfd pf{h.channel.getSocket(), POLLIN, 0};
    if (::poll(&pf, 1, 1000) <= 0) std::abort();
    int r = h.channel.recvfrom(reinterpret_cast<sockaddr*>(&from), p);
    if (d.size() < 16) {
      if (r >= 0 || p.getLength() != -1) std::abort();
      continue;
    }
    if (r != int(d.size() > 16 + 1456 ? 1456 : d.size() - 16) || r != p.getLength()) std::abort();
    if (!p.isControl()) {
      int off = seqOffset(rcvBase, int32_t(p.m_iSeqNo));
      if (off >= 0 && off < rcv.getAvailBufSize() && rcv.addData(u, off) == 0) have[off] = true;
    }
    else
      handle(p, sndLoss, rcv);
  }
  // The contiguous part becomes readable; messages and bytes come out.
  int n = 0;
  while (n < kWindow && have[n]) ++n;
  rcv.ackData(n);
  char out[4096];
  bool stream = size > 0 && (data[size - 1] & 1);
  if (stream) {
    while (rcv.readBuffer(out, 100) > 0) {
    }
  } else {
    for (int i = 0; i < kWindow && rcv.getRcvMsgNum(); ++i)
      if (rcv.readMsg(out, sizeof out) == 0) break;
  }
  if (units.getCount() < 0) std::abort();
  return 0;
}
