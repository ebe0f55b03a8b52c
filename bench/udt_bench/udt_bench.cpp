// The channel's send and receive of 1,456-byte data packets on loopback
// beside a raw sendto/recvfrom loop of the same 1,472-byte datagrams, same
// run. Each iteration sends one datagram and receives it on one thread;
// Time and CPU are per packet (CPU is the thread's processor time, the
// kernel's copies included, which a shared machine's other work does not
// blur).

#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "udp/channel.h"
#include "udp/unit_queue.h"

namespace {

constexpr int kPayload = 1456;
constexpr int kDatagram = kPayload + 16;

sockaddr_in loopback() {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

int boundSocket(sockaddr_in* at) {
  int fd = socket(AF_INET, SOCK_DGRAM, 0);
  *at = loopback();
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(at), sizeof *at) != 0) std::abort();
  socklen_t l = sizeof *at;
  getsockname(fd, reinterpret_cast<sockaddr*>(at), &l);
  return fd;
}

void BM_RawSendtoRecvfrom(benchmark::State& state) {
  sockaddr_in aAddr, bAddr;
  int a = boundSocket(&aAddr), b = boundSocket(&bAddr);
  std::vector<char> out(kDatagram, 'd'), in(kDatagram);
  for (auto _ : state) {
    if (sendto(a, out.data(), out.size(), 0, reinterpret_cast<sockaddr*>(&bAddr), sizeof bAddr) != kDatagram)
      std::abort();
    sockaddr_in from{};
    socklen_t fl = sizeof from;
    if (recvfrom(b, in.data(), in.size(), 0, reinterpret_cast<sockaddr*>(&from), &fl) != kDatagram) std::abort();
    benchmark::DoNotOptimize(in.data());
  }
  state.SetItemsProcessed(state.iterations());
  close(a);
  close(b);
}

void BM_ChannelSendRecv(benchmark::State& state) {
  CChannel a(AF_INET), b(AF_INET);
  sockaddr_in local = loopback();
  if (a.open(reinterpret_cast<sockaddr*>(&local)) != 0 || b.open(reinterpret_cast<sockaddr*>(&local)) != 0)
    std::abort();
  sockaddr_in bAddr{};
  b.getSockAddr(reinterpret_cast<sockaddr*>(&bAddr));
  std::vector<char> payload(kPayload, 'd');
  CDatagramPacket out;
  out.m_iSeqNo = 12345;
  out.m_iMsgNo = 0xC0000001u;
  out.m_iID = 7;
  out.m_pcData = payload.data();
  out.setLength(kPayload);
  CUnitQueue units;
  units.init(32, kPayload, AF_INET);
  CUnit* u = units.getNextAvailUnit();
  for (auto _ : state) {
    if (a.sendto(reinterpret_cast<sockaddr*>(&bAddr), out) != kDatagram) std::abort();
    u->m_Packet.setLength(kPayload);
    sockaddr_in from{};
    if (b.recvfrom(reinterpret_cast<sockaddr*>(&from), u->m_Packet) != kPayload) std::abort();
    benchmark::DoNotOptimize(u->m_Packet.m_pcData);
  }
  state.SetItemsProcessed(state.iterations());
  a.close();
  b.close();
}

BENCHMARK(BM_RawSendtoRecvfrom)->MinTime(2.0);
BENCHMARK(BM_ChannelSendRecv)->MinTime(2.0);

}  // namespace
