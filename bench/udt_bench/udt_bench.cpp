// The channel's send and receive of 1,456-byte data packets on loopback
// beside a raw sendto/recvfrom loop of the same 1,472-byte datagrams, same
// run. Each iteration sends one datagram and receives it on one thread;
// Time and CPU are per packet (CPU is the thread's processor time, the
// kernel's copies included, which a shared machine's other work does not
// blur). Bytes per second count payload bytes, for the comparison with
// the sockets below.

#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <thread>
#include <vector>

#include "udp/api.h"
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
  state.SetBytesProcessed(int64_t(state.iterations()) * kPayload);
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

// --- Reliable-UDP sockets ----------------------------------------------------
// 256 MB from one connected socket to another on loopback, both ends in this
// process; bytes per second beside the raw loop's above (which moves
// 1,456 payload bytes per iteration).

namespace {

void BM_UdtSocketTransfer256MB(benchmark::State& state) {
  UdtRegisterApi();
  udtc::startup();
  int l = udtc::socket(AF_INET, 1);
  sockaddr_in a = loopback();
  udtc::bind(l, reinterpret_cast<sockaddr*>(&a), sizeof a);
  udtc::listen(l, 4);
  int al = sizeof a;
  udtc::getsockname(l, reinterpret_cast<sockaddr*>(&a), &al);
  int c = udtc::socket(AF_INET, 1);
  if (udtc::connect(c, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) std::abort();
  int s = udtc::accept(l, nullptr, nullptr);
  if (s < 0) std::abort();
  constexpr size_t kTotal = size_t(256) << 20;
  std::vector<char> out(1 << 20, 'u'), in(1 << 20);
  for (auto _ : state) {
    std::thread sender([&] {
      size_t sent = 0;
      while (sent < kTotal) {
        int n = udtc::send(c, out.data(), int(out.size()));
        if (n < 0) std::abort();
        sent += size_t(n);
      }
    });
    size_t got = 0;
    while (got < kTotal) {
      int n = udtc::recv(s, in.data(), int(in.size()));
      if (n < 0) std::abort();
      got += size_t(n);
    }
    sender.join();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kTotal));
  udtc::close(c);
  udtc::close(s);
  udtc::close(l);
  udtc::cleanup();
}

BENCHMARK(BM_UdtSocketTransfer256MB)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
