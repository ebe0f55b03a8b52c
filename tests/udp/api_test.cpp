// The C interface as the transport calls it (udt_* through the registered
// table) and the event sets: result codes and their texts, states, options,
// the collector, and event-set waits.

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <thread>

#include "transport/address.h"
#include "transport/udt.h"
#include "udt_support.h"

namespace {

using namespace udptest;

void wsLoopback(uint8_t* a, uint16_t port) {
  sockaddr_in h = loopbackAddr(port);
  WsAddrFromHost(reinterpret_cast<sockaddr*>(&h), sizeof h, a);
}

TEST(UdtApi, ErrorTexts) {
  Library lib;
  struct Case {
    int code;
    const char* text;
  };
  const Case cases[] = {
      {0, "Success"},
      {-2, "Connection setup failure: connection time out"},
      {-30, "Operation not supported: Invalid epoll ID"},
      {-36, "The peer side has signalled an error"},
      {-37, "Unknown error code"},
      {35, "Unknown error code"},
      {-(0x1000000 + 98), "OS Error"},
      {-(0x2000000 + 47), "SSL Error"},
      {-0x3000000, "Unknown error class"},
  };
  for (const Case& c : cases) EXPECT_STREQ(udt_geterror_desc(c.code), c.text) << c.code;
}

TEST(UdtApi, FailuresLeaveTheirCodeForTheCallingThread) {
  Library lib;
  EXPECT_EQ(udt_socket(2, 3), -1);
  EXPECT_EQ(udt_getlasterror_code(), -21);
  // Bound twice; a 28-byte address on an IPv4 socket.
  int s = udt_socket(2, 1);
  uint8_t a[kWsAddrSize];
  wsLoopback(a, 0);
  ASSERT_EQ(udt_bind(s, a, 16), 0);
  EXPECT_EQ(udt_bind(s, a, 16), -1);
  EXPECT_EQ(udt_getlasterror_code(), -17);
  int t = udt_socket(2, 1);
  EXPECT_EQ(udt_bind(t, a, 28), -1);
  EXPECT_EQ(udt_getlasterror_code(), -20);
  // A port in use is a system error.
  int len = kWsAddrSize;
  ASSERT_EQ(udt_getsockname(s, a, &len), 0);
  bool noReuse = false;
  int u = udt_socket(2, 1);
  ASSERT_EQ(udt_setsockopt(u, 0, 17, &noReuse, 1), 0);
  EXPECT_EQ(udt_bind(u, a, 16), -1);
  EXPECT_STREQ(udt_getlasterror_desc(), "OS Error");
  // getsockname: too short a buffer; a socket never bound.
  uint8_t small[16] = {};
  len = 15;
  EXPECT_EQ(udt_getsockname(s, small, &len), -1);
  EXPECT_EQ(udt_getlasterror_code(), -20);
  int fresh = udt_socket(2, 1);
  len = kWsAddrSize;
  EXPECT_EQ(udt_getsockname(fresh, a, &len), -1);
  EXPECT_EQ(udt_getlasterror_code(), -8);
  // An IPv6 socket (family 30) takes 28-byte addresses only.
  int v6 = udt_socket(30, 1);
  wsLoopback(a, 0);
  EXPECT_EQ(udt_bind(v6, a, 16), -1);
  EXPECT_EQ(udt_getlasterror_code(), -20);
  // The code lives per thread.
  std::thread([] { EXPECT_EQ(udt_getlasterror_code(), 0); }).join();
}

TEST(UdtApi, OptionRules) {
  Library lib;
  int s = udt_socket(2, 1);
  struct Case {
    int option, value;
    int rc;       // of the set
    int readBack;  // -1: not read
  };
  const Case cases[] = {
      {4, 10, 0, 32},          // flight flag size: at least 32
      {6, 10000, 0, 32 * 1472},  // receive buffer: at least 32 packets
      {14, 30, 0, 5},          // out of range: ignored, and still success
      {0, 60, -20, 1500},      // MSS below 76
      {10, 1, -17, -1},
      {11, 1, -17, -1},
      {13, 3, -20, -1},        // no such encryption mode
  };
  for (const Case& c : cases) {
    int rc = udt_setsockopt(s, 0, c.option, &c.value, 4);
    EXPECT_EQ(rc == 0 ? 0 : udt_getlasterror_code(), c.rc) << c.option;
    if (c.readBack < 0) continue;
    int v = 0, len = 4;
    ASSERT_EQ(udt_getsockopt(s, 0, c.option, &v, &len), 0) << c.option;
    EXPECT_EQ(v, c.readBack) << c.option;
  }
  // Blocking flags arrive as integers and are kept as one byte.
  int two = 2;
  ASSERT_EQ(udt_setsockopt(s, 0, 1, &two, 4), 0);
  unsigned char b = 0xFF;
  int len = 1;
  ASSERT_EQ(udt_getsockopt(s, 0, 1, &b, &len), 0);
  EXPECT_EQ(b, 1);
  EXPECT_EQ(len, 1);
  // An unknown socket: -1 for the option calls.
  EXPECT_EQ(udt_setsockopt(12345, 0, 1, &two, 4), -1);
  EXPECT_EQ(udt_getlasterror_code(), -1);
}

// States through a connection's life; a closed socket stays 8 until the
// collector frees it, never sooner than 1,000,001 µs after its close.
TEST(UdtApi, StatesAndCollection) {
  ScaledTicks clock(1);
  Library lib;
  EXPECT_EQ(udt_close(777), 0);
  EXPECT_EQ(udt_getsockstate(777), 9);
  uint16_t port = 0;
  int l = listener(&port);
  int c = udt_socket(2, 1);
  EXPECT_EQ(udt_getsockstate(c), 1);
  uint8_t a[kWsAddrSize];
  wsLoopback(a, port);
  ASSERT_EQ(udt_connect(c, a, 16), 0);
  EXPECT_EQ(udt_getsockstate(c), 5);
  EXPECT_EQ(udt_connect(c, a, 16), -1);
  EXPECT_EQ(udt_getlasterror_code(), -19);
  int s = udt_accept(l, nullptr, nullptr);
  ASSERT_GT(s, 0);
  EXPECT_EQ(udt_getsockstate(l), 3);
  clock.setFactor(10);
  uint64_t closed = CClock::getTime();
  ASSERT_EQ(udt_close(s), 0);
  EXPECT_EQ(udt_close(s), 0);
  bool sawBroken = false;
  for (int i = 0; i < 2000 && !sawBroken; ++i) {
    sawBroken = udt_getsockstate(c) == 6;
    if (!sawBroken) std::this_thread::sleep_for(std::chrono::microseconds(500));
  }
  int st = 0;
  uint64_t freed = 0;
  for (int i = 0; i < 2000; ++i) {
    st = udt_getsockstate(s);
    if (st != 8) {
      freed = CClock::getTime();
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  EXPECT_EQ(st, 9);
  EXPECT_GE(freed - closed, 1'000'001u);
  // The peer's shutdown broke the client, which the collector then took.
  EXPECT_TRUE(sawBroken);
}

// --- Event sets ----------------------------------------------------------------

TEST(UdtEpoll, IdsCountUpAndWrapToZero) {
  Library lib;
  int first = udt_epoll_create();
  EXPECT_EQ(udt_epoll_create(), first + 1);
  udtTable().m_EPoll.setSeedForTest(2147483645);
  EXPECT_EQ(udt_epoll_create(), 2147483646);
  EXPECT_EQ(udt_epoll_create(), 0);
  EXPECT_EQ(udt_epoll_release(12345678), -1);
  EXPECT_EQ(udt_getlasterror_code(), -30);
}

struct Connected {
  int listener = -1;
  std::vector<int> clients, servers;
  explicit Connected(int n) {
    uint16_t port = 0;
    listener = udptest::listener(&port, n);
    for (int i = 0; i < n; ++i) {
      clients.push_back(connectTo(port));
      servers.push_back(udtc::accept(listener, nullptr, nullptr));
    }
  }
};

// Three ready sockets, room for one: the count is 3, the lowest ID is
// delivered; an output not asked for gets nothing.
TEST(UdtEpoll, WaitDeliversReadyIdsInAscendingOrder) {
  Library lib;
  Connected c(3);
  int eid = udt_epoll_create();
  const int in = 1;
  for (int s : c.servers) ASSERT_EQ(udt_epoll_add_usock(eid, s, &in), 0);
  for (int s : c.clients) ASSERT_EQ(udtc::send(s, "abc", 3), 3);
  std::vector<int> sorted = c.servers;
  std::sort(sorted.begin(), sorted.end());
  int got = 0;
  int read[1] = {0}, rnum = 1;
  for (int i = 0; i < 500; ++i) {
    rnum = 1;
    got = udt_epoll_wait2(eid, read, &rnum, nullptr, nullptr, 100, nullptr, nullptr, nullptr, nullptr);
    if (got == 3) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  EXPECT_EQ(got, 3);
  EXPECT_EQ(rnum, 1);
  EXPECT_EQ(read[0], sorted[0]);
  // Writable too, but only the read output is asked for: 3 again.
  int w[3] = {0, 0, 0}, wnum = 3;
  EXPECT_EQ(udt_epoll_wait2(eid, read, &rnum, nullptr, &wnum, 0, nullptr, nullptr, nullptr, nullptr), 3);
  EXPECT_EQ(w[0], 0);
  EXPECT_EQ(wnum, 3);
}

TEST(UdtEpoll, WatchedEventsOnly) {
  Library lib;
  Connected c(1);
  int eid = udt_epoll_create();
  const int out = 4;
  ASSERT_EQ(udt_epoll_add_usock(eid, c.servers[0], &out), 0);
  ASSERT_EQ(udtc::send(c.clients[0], "abc", 3), 3);
  // The data is there, but only writing is watched.
  int ev = 0;
  for (int i = 0; i < 500 && !(ev & 1); ++i) {
    int len = 4;
    udtc::getsockopt(c.servers[0], 0, UDT_EVENT, &ev, &len);
    if (!(ev & 1)) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ASSERT_TRUE(ev & 1);
  int r[4], rnum = 4, w[4], wnum = 4;
  EXPECT_EQ(udt_epoll_wait2(eid, r, &rnum, w, &wnum, 0, nullptr, nullptr, nullptr, nullptr), 1);
  EXPECT_EQ(rnum, 0);
  EXPECT_EQ(wnum, 1);
  // A wait of 0 with nothing ready is one pass and 0.
  int quiet = udt_epoll_create();
  int pipefd[2];
  ASSERT_EQ(pipe(pipefd), 0);
  udt_epoll_add_ssock(quiet, pipefd[0]);
  int lr[2], lrnum = 2;
  EXPECT_EQ(udt_epoll_wait2(quiet, nullptr, nullptr, nullptr, nullptr, 0, lr, &lrnum, nullptr, nullptr), 0);
  close(pipefd[0]);
  close(pipefd[1]);
}

// System sockets are polled: one numbered above 1,024 is seen too.
TEST(UdtEpoll, SystemSocketAboveSelectLimit) {
  Library lib;
  rlimit rl{};
  getrlimit(RLIMIT_NOFILE, &rl);
  if (rl.rlim_cur < 2100) {
    rl.rlim_cur = std::min<rlim_t>(rl.rlim_max, 4096);
    setrlimit(RLIMIT_NOFILE, &rl);
  }
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  int high = dup2(p[0], 2000);
  ASSERT_EQ(high, 2000);
  int eid = udt_epoll_create();
  ASSERT_EQ(udt_epoll_add_ssock(eid, high), 0);
  ASSERT_EQ(write(p[1], "x", 1), 1);
  int lr[2] = {0, 0}, lrnum = 2;
  EXPECT_EQ(udt_epoll_wait2(eid, nullptr, nullptr, nullptr, nullptr, 1000, lr, &lrnum, nullptr, nullptr), 1);
  EXPECT_EQ(lrnum, 1);
  EXPECT_EQ(lr[0], 2000);
  close(high);
  close(p[0]);
  close(p[1]);
}

TEST(UdtEpoll, ReleaseDuringAWaitEndsItWithMinus30) {
  Library lib;
  int eid = udt_epoll_create();
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  udt_epoll_add_ssock(eid, p[0]);
  std::atomic<int> rc{1}, code{0};
  std::thread waiter([&] {
    int lr[1], lrnum = 1;
    rc = udt_epoll_wait2(eid, nullptr, nullptr, nullptr, nullptr, -1, lr, &lrnum, nullptr, nullptr);
    code = udt_getlasterror_code();
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(udt_epoll_release(eid), 0);
  waiter.join();
  EXPECT_EQ(rc.load(), -1);
  EXPECT_EQ(code.load(), -30);
  close(p[0]);
  close(p[1]);
}

// A connection that breaks is reported readable.
TEST(UdtEpoll, BrokenConnectionIsReadable) {
  Library lib;
  Connected c(1);
  int eid = udt_epoll_create();
  const int in = 1;
  ASSERT_EQ(udt_epoll_add_usock(eid, c.clients[0], &in), 0);
  udtc::close(c.servers[0]);
  int r[1], rnum = 1;
  EXPECT_EQ(udt_epoll_wait2(eid, r, &rnum, nullptr, nullptr, 5000, nullptr, nullptr, nullptr, nullptr), 1);
  EXPECT_EQ(r[0], c.clients[0]);
  EXPECT_EQ(udt_getsockstate(c.clients[0]), 6);
}

}  // namespace
