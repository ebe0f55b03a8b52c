/*
 * Runs the transport driver through its module procedures against a scripted peer on loopback. A
 * test opens the driver with profile settings, connects, then writes and polls; a receive thread
 * fills a ring of entries, and polls hand these up to the callbacks of Upper, which record them.
 * The first two polls after a connect report its status, so tests make them before they count
 * deliveries. The tests at the end call the address, error and name-resolver functions directly,
 * without loading the driver. Providers and layers outlive a test and have to be taken out again.
 */
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <deque>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "engine/core/driver_table.h"
#include "engine/core/message_loop.h"
#include "profile_map.h"
#include "runtime/driver/status.h"
#include "runtime/event_source.h"
#include "runtime/module.h"
#include "support/peer.h"
#include "support/scripted_peer.h"
#include "transport/td.h"
#include "transport/td_codes.h"
#include "transport/winsock.h"

namespace {

using testsupport::ScriptedPeer;
using namespace std::chrono_literals;

// The layer above the driver, reached through the ctx of the callbacks. The buffers in freed and
// errored still belong to the test; just their addresses are kept, to compare identity and order.
struct Upper {
  std::string received;
  std::vector<OutBuf*> freed;
  std::vector<OutBuf*> errored;
  int32_t inputResult = 0;
  int calls = 0;
};

// Records the bytes before it answers, so an entry refused through inputResult still counts as a
// call.
int32_t processInput(void* ctx, const uint8_t* data, uint16_t count) {
  auto* u = static_cast<Upper*>(ctx);
  ++u->calls;
  u->received.append(reinterpret_cast<const char*>(data), count);
  return u->inputResult;
}
void outBufFree(void* ctx, OutBuf* b) { static_cast<Upper*>(ctx)->freed.push_back(b); }
void outBufError(void* ctx, OutBuf* b) { static_cast<Upper*>(ctx)->errored.push_back(b); }

// Owns the bytes that out points into, so it must outlive the driver's use of out. A copy would
// carry pointers into the memory of the original. ByteCount has 16 bits, which limits a buffer to
// 65,535 bytes.
struct Buffer {
  std::vector<uint8_t> memory;
  OutBuf out{};
  explicit Buffer(const std::string& bytes) : memory(bytes.begin(), bytes.end()) {
    out.pMemory = memory.data();
    out.pBuffer = memory.data();
    out.ByteCount = uint16_t(memory.size());
  }
};

// 7 and 26 have no common factor, so the text runs through all 26 letters before it repeats: seed
// 0 begins a, h, o and seed 1 begins b, i, p. Bytes shifted by anything but a multiple of 26
// compare unequal.
std::string pattern(size_t n, size_t seed = 0) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = char('a' + (i * 7 + seed) % 26);
  return s;
}

// Holds one driver at a time. td_ is null when none is open, which is how TearDown knows whether
// there is something to close; a test that closes by hand has to reset td_ and link_ as well.
class Driver : public ::testing::Test {
 protected:
  void TearDown() override {
    // The driver closes first, while the layer and the profile it was opened with are still in
    // place.
    if (td_) closeDriver();
    SocketStack_setProxyLayer(nullptr);
    Td_setProfileSource(nullptr);
  }

  // Closes and unloads the open driver; the test may open another.
  void closeDriver() {
    // Class 4 goes out before the close. The link is cleared at the end so that the next load
    // starts from an empty one.
    setInfo(4);
    uint16_t size = 0;
    ModuleCall(&link_, DLLxCLOSE, nullptr, &size);
    ModuleCall(&link_, DLLxUNLOAD, &link_, &size);
    td_ = nullptr;
    link_ = DllLink{};
  }

  // Settings go in before the load, so that they are there when the driver looks for them. The
  // callbacks follow the open and are set even if it failed; the code returned is that of the
  // open.
  int32_t open(std::map<std::pair<std::string, std::string>, std::string> settings) {
    tdtest::install(std::move(settings));
    EXPECT_EQ(TdLoad(&link_, nullptr), 0);
    td_ = static_cast<TdData*>(link_.pData);
    PdOpenBlock block{};
    uint16_t size = sizeof block;
    int32_t rc = ModuleCall(&link_, DLLxOPEN, &block, &size);
    PdCallUp up{&upper_, nullptr, outBufError, outBufFree, processInput, nullptr, nullptr};
    setInfo(2, &up);
    return rc;
  }
  // A Server/Address entry in more is overwritten by address. A failing open is already a test
  // failure, so the code returned speaks for the connect step, class 3, alone.
  int32_t connect(const std::string& address, std::map<std::pair<std::string, std::string>, std::string> more = {}) {
    more[{"Server", "Address"}] = address;
    EXPECT_EQ(open(std::move(more)), 0);
    return setInfo(3);
  }
  int32_t setInfo(uint32_t cls, void* data = nullptr) {
    PdInformation info{cls, data, 0, 0};
    uint16_t size = sizeof info;
    return ModuleCall(&link_, kTdProcSetInfo, &info, &size);
  }
  int32_t poll() {
    uint16_t size = 0;
    return ModuleCall(&link_, DLLxPOLL, nullptr, &size);
  }
  // Hands over the address of the pointer. A null buffer adds nothing to the queue and lets the
  // driver go on with what it has: the rest of a partial write, or the release of a finished
  // buffer.
  int32_t write(OutBuf* b) {
    uint16_t size = 0;
    return ModuleCall(&link_, kTdProcWrite, &b, &size);
  }
  // Polls until received holds n bytes or a poll reports an error.
  int32_t pollUntilReceived(size_t n, std::set<int32_t>* reports = nullptr) {
    auto deadline = std::chrono::steady_clock::now() + 10s;
    while (upper_.received.size() < n && std::chrono::steady_clock::now() < deadline) {
      int32_t rc = poll();
      if (reports) reports->insert(rc);
      // Codes below 1000 are statuses, and polling goes on. An error that comes with the last
      // wanted byte counts as success, so a test that waits for the error itself asks for one byte
      // more than the peer sends.
      if (rc >= 1000) return upper_.received.size() >= n ? 0 : rc;
      std::this_thread::sleep_for(1ms);
    }
    // -1 tells a timeout from a driver error, which is 1000 or more.
    return upper_.received.size() >= n ? 0 : -1;
  }

  DllLink link_{};
  TdData* td_ = nullptr;
  Upper upper_;
};

TEST_F(Driver, RoundTripWithPollReportsIpv4AndIpv6) {
  for (int family : {AF_INET, AF_INET6}) {
    SCOPED_TRACE(family);
    ScriptedPeer peer(ScriptedPeer::echo, family);
    ASSERT_EQ(connect(peer.address()), 0);
    // A 1,500-byte packet less 20 bytes of IPv4 header and 20 of TCP leaves 1460. The IPv6 header
    // takes 40 bytes, which leaves 1440.
    EXPECT_EQ(td_->OutBufLength, family == AF_INET6 ? 1440 : 1460);
    Buffer b("hello through the transport");
    ASSERT_EQ(write(&b.out), 0);
    EXPECT_EQ(td_->counters[kTdBytesSent], 27u);
    // The first two polls neither write nor release the held buffer.
    EXPECT_EQ(poll(), CLIENT_STATUS_TTY_CONNECTED);
    EXPECT_EQ(poll(), CLIENT_STATUS_CONNECTED);
    EXPECT_TRUE(upper_.freed.empty());
    EXPECT_EQ(td_->counters[kTdOutputFrames], 1u);
    Buffer second("!");
    ASSERT_EQ(write(&second.out), 0);
    std::set<int32_t> reports;
    ASSERT_EQ(pollUntilReceived(28, &reports), 0);
    EXPECT_EQ(upper_.received, "hello through the transport!");
    // Some statuses may come only after the last byte has been delivered, so a few more polls are
    // gathered.
    for (int i = 0; i < 5; ++i) reports.insert(poll());
    // Nothing outside these statuses may appear, and each of 26 to 29 has to be seen at least once
    // during the exchange.
    for (int32_t r : reports) EXPECT_TRUE(r == 0 || r == 21 || (r >= 26 && r <= 29)) << r;
    for (int32_t r : {26, 27, 28, 29}) EXPECT_TRUE(reports.count(r)) << r;
    ASSERT_EQ(upper_.freed.size(), 2u);
    EXPECT_EQ(upper_.freed[0], &b.out);
    EXPECT_EQ(upper_.freed[1], &second.out);
    EXPECT_EQ(td_->counters[kTdBytesSent], 28u);
    EXPECT_EQ(td_->counters[kTdBytesReceived], 28u);
    // Local address block of the information class.
    uint8_t info[60] = {};
    struct {
      uint8_t* block;
      uint16_t length;
    } request{info, 60};
    uint16_t size = 0;
    ASSERT_EQ(ModuleCall(&link_, DLLxINFO, &request, &size), 0);
    // The address family is read from byte 38 of the 60-byte block.
    EXPECT_EQ(info[38], family == AF_INET6 ? kWsAfInet6 : kWsAfInet);
    closeDriver();
    upper_ = Upper{};
  }
}

// A layer that takes at most 1,000 bytes per send, as a slow peer would.
int cappedSend(int s, const void* d, int l, int f) { return mac_send(s, d, l > 1000 ? 1000 : l, f); }

TEST_F(Driver, PartialWritesCompleteAndRestoreTheBuffer) {
  static SocketOps capped{};
  // Only send is set, so reads fall through to the layer beneath and the echo still arrives. The
  // layer goes in before the connect, so that the connection is made over it.
  capped.send = cappedSend;
  SocketStack_setProxyLayer(&capped);
  ScriptedPeer peer(ScriptedPeer::echo);
  ASSERT_EQ(connect(peer.address()), 0);
  poll();
  poll();
  std::string data = pattern(1460);
  Buffer b(data);
  uint8_t* start = b.out.pBuffer;
  ASSERT_EQ(write(&b.out), 0);
  // The first send takes 1000 of the 1460 bytes. The buffer stays at the head of the queue with
  // 460 to go, while Word16 and Word32 remember its original count and start.
  EXPECT_EQ(td_->counters[kTdBytesSent], 1000u);
  EXPECT_EQ(td_->queueHead, &b.out);
  EXPECT_EQ(b.out.ByteCount, 460);
  EXPECT_EQ(b.out.Word16, 1460);
  EXPECT_EQ(b.out.Word32, reinterpret_cast<uintptr_t>(start));
  // Sends the last 460 bytes. The buffer then moves from the queue to held and is not freed yet;
  // the next null write releases it.
  ASSERT_EQ(write(nullptr), 0);
  EXPECT_EQ(td_->counters[kTdBytesSent], 1460u);
  EXPECT_EQ(td_->held, &b.out);
  EXPECT_TRUE(upper_.freed.empty());
  ASSERT_EQ(write(nullptr), 0);
  ASSERT_EQ(upper_.freed.size(), 1u);
  // The owner gets back the start and count it handed in and not the advanced ones, so the buffer
  // can be used again.
  EXPECT_EQ(b.out.pBuffer, start);
  EXPECT_EQ(b.out.ByteCount, 1460);
  ASSERT_EQ(pollUntilReceived(1460), 0);
  EXPECT_EQ(upper_.received, data);
}

TEST_F(Driver, HostCloseIsReportedAs1030OnEveryLaterPoll) {
  // The script ends at once, which the driver sees as the host's close.
  ScriptedPeer peer([](int) {});
  ASSERT_EQ(connect(peer.address()), 0);
  poll();
  poll();
  int32_t rc = pollUntilReceived(1);
  EXPECT_EQ(rc, kTdConnectionError);
  EXPECT_EQ(td_->lastError, uint32_t(WSAECONNRESET));
  // The end is not used up by the poll that reports it: a later poll reports it again and counts
  // another input error.
  EXPECT_EQ(poll(), kTdConnectionError);
  EXPECT_GE(td_->counters[kTdInputErrors], 2u);
}

// A layer that answers its peer's close with -1 and no error of its own, as
// the TLS layer does for a peer that left without its closing alert.
int quietCloseRecv(int s, void* b, int l, int f) {
  int n = mac_recv(s, b, l, f);
  // Only the close loses its error. A read that would merely block keeps its own, so the driver
  // can still tell it from an end.
  if (n < 0 && WSAGetLastError() == WSAECONNRESET) SetLastSocketError(0);
  return n;
}

TEST_F(Driver, ACloseTheLayerBeneathReportsWithoutAnErrorIsStillTheHostsClose) {
  static SocketOps quiet{};
  quiet.recv = quietCloseRecv;
  SocketStack_setProxyLayer(&quiet);
  ScriptedPeer peer([](int fd) { ScriptedPeer::writeAll(fd, "bye", 3); });
  ASSERT_EQ(connect(peer.address()), 0);
  // Asks for a fourth byte that never comes, so polling goes on until the close is reported.
  EXPECT_EQ(pollUntilReceived(4), kTdConnectionError) << upper_.received;
  EXPECT_EQ(upper_.received, "bye");
  // With no error from the layer beneath, the driver records its own code for a connection broken
  // by the host.
  EXPECT_EQ(td_->lastError, uint32_t(CLIENT_STATUS_CONNECTION_BROKEN_HOST));
  EXPECT_EQ(poll(), kTdConnectionError);
}

// Many short connections whose host streams more than the receive ring
// holds: the receive thread waits on a full ring again and again while the
// engine side polls, and every other connection is ended while it waits.
// None may hang, and each complete one delivers every byte.
TEST_F(Driver, StressManyShortConnectionsWithFullRings) {
  // Three times what the ring holds, so a connection that is left unpolled is certain to fill it.
  const std::string burst = pattern(size_t(kTdRecvRingSize) * kTdRecvEntryData * 3);
  ScriptedPeer peer([&](int fd) { ScriptedPeer::writeAll(fd, burst.data(), burst.size()); });
  // On a slow machine the time limit ends the series early without failing it.
  auto until = std::chrono::steady_clock::now() + 120s;
  for (int i = 0; i < 60 && std::chrono::steady_clock::now() < until; ++i) {
    SCOPED_TRACE("connection " + std::to_string(i));
    upper_ = Upper{};
    ASSERT_EQ(connect(peer.address()), 0);
    if (i % 2 == 0) {
      EXPECT_EQ(pollUntilReceived(burst.size()), 0);
      // Compared inside EXPECT_TRUE so that a failure prints the size received and not two very
      // long strings.
      EXPECT_TRUE(upper_.received == burst) << upper_.received.size();
    } else {
      // Let the ring fill and the receive thread wait on it, then end.
      auto full = std::chrono::steady_clock::now() + 5s;
      while (td_->connection->queue.count.load() < kTdRecvRingSize && std::chrono::steady_clock::now() < full)
        std::this_thread::sleep_for(1ms);
      EXPECT_EQ(td_->connection->queue.count.load(), kTdRecvRingSize);
      poll();
    }
    closeDriver();
    if (HasFailure()) return;
  }
}

TEST_F(Driver, ConnectFailuresTable) {
  const uint16_t closedPort = testsupport::reservedLoopbackPort();
  // All rows share one result and are told apart by lastError. A refused connection keeps the
  // socket error; a malformed text, a port above 65535 and a host of 70 characters are reported as
  // an invalid host name.
  struct Case {
    std::string address;
    int32_t result;
    uint32_t lastError;
  } cases[] = {
      {"127.0.0.1:" + std::to_string(closedPort), kTdConnectionError, WSAECONNREFUSED},
      {"[::1]:" + std::to_string(closedPort), kTdConnectionError, WSAECONNREFUSED},
      {"host1]", kTdConnectionError, CLIENT_ERROR_HOST_NAME_INVALID},
      {"[", kTdConnectionError, CLIENT_ERROR_HOST_NAME_INVALID},
      {"127.0.0.1:99999", kTdConnectionError, CLIENT_ERROR_HOST_NAME_INVALID},
      {std::string(70, 'h'), kTdConnectionError, CLIENT_ERROR_HOST_NAME_INVALID},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(connect(c.address), c.result) << c.address;
    EXPECT_EQ(td_->lastError, c.lastError) << c.address;
    // The last-error record says what failed in words.
    TdLastErrorBlock block{};
    PdInformation info{1, &block, sizeof block, 0};
    uint16_t size = sizeof info;
    ModuleCall(&link_, kTdProcQueryInfo, &info, &size);
    // rfind from position 0 can match only at the start of the text, so npos means that the
    // message does not begin with "Unknown error".
    EXPECT_EQ(std::string(block.message).rfind("Unknown error", 0), std::string::npos) << block.message;
    // A failed connect must leave no socket in the connection and none in the emulation's table,
    // or repeated attempts would use them up.
    EXPECT_EQ(td_->connection->hSocket, -1);
    EXPECT_EQ(Ws_mappedSocketCount(), 0);
    uint16_t zero = 0;
    ModuleCall(&link_, DLLxCLOSE, nullptr, &zero);
    link_ = DllLink{};
    // Without this, TearDown would close the driver a second time.
    td_ = nullptr;
  }
}

TEST_F(Driver, ConfiguredPortReplacesTheDefault) {
  ScriptedPeer peer(ScriptedPeer::echo);
  // The address names port 1 and the peer listens on another, so reaching it shows that the
  // configured port wins even over one given in the address.
  ASSERT_EQ(connect("127.0.0.1:1", {{{"Transport", "RXPPortNumber"}, std::to_string(peer.port())}}), 0);
  EXPECT_EQ(td_->connection->connectedPort, peer.port());
}

TEST_F(Driver, PreferredUdpFallsBackToTcpAndOnDoesNot) {
  // The provider permits UDP, so the fallback seen below is not the effect of a ban.
  Td_setAllowUdpProvider([] { return 1; });
  ScriptedPeer peer(ScriptedPeer::echo);
  EXPECT_EQ(connect(peer.address(), {{{"Server", "ZOXOverUDP"}, "Preferred"}}), 0);
  // 4 bytes less than the 1460 of the plain IPv4 connection in the round-trip test, although the
  // data goes over TCP after the fallback.
  EXPECT_EQ(td_->OutBufLength, 1456);
  EXPECT_EQ(UdtInUse.load(), 0);
  setInfo(4);
  uint16_t zero = 0;
  ModuleCall(&link_, DLLxCLOSE, nullptr, &zero);
  link_ = DllLink{};
  // "On" without reliable UDP: the administrator's requirement cannot be met.
  EXPECT_EQ(connect(peer.address(), {{{"Server", "ZOXOverUDP"}, "On"}}), kTdKeptStatus213);
  Td_setAllowUdpProvider(nullptr);
  // UdtInUse is shared by the whole process and goes back to 0 for the tests that follow.
  UdtInUse.store(0);
}

TEST_F(Driver, StoppingTheThreadDoesNotWaitForTheSlice) {
  // The peer stays open and silent, so neither data nor a close can end the thread's wait; that is
  // left to the stop.
  ScriptedPeer peer([&](int) {
    while (!peer.stopping()) std::this_thread::sleep_for(5ms);
  });
  ASSERT_EQ(connect(peer.address()), 0);
  std::this_thread::sleep_for(20ms);  // the thread is inside its wait
  auto start = std::chrono::steady_clock::now();
  Td_destroyRecvThread(td_->connection);
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_LT(took, 190ms);
  EXPECT_FALSE(td_->connection->threadStarted);
}

TEST_F(Driver, FullRingHoldsBackWithoutLosingBytes) {
  const std::string data = pattern(400 * 1024, 3);
  ScriptedPeer peer([&](int fd) { ScriptedPeer::writeAll(fd, data.data(), data.size()); });
  ASSERT_EQ(connect(peer.address()), 0);
  poll();
  poll();
  TdRecvQueue& q = td_->connection->queue;
  auto deadline = std::chrono::steady_clock::now() + 10s;
  // Nobody polls during this wait, so entries are added to the ring and none is taken out.
  while (q.count.load() < kTdRecvRingSize && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(2ms);
  ASSERT_EQ(q.count.load(), kTdRecvRingSize);
  EXPECT_EQ(q.waiting.load(), 1);
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(q.count.load(), kTdRecvRingSize);  // the producer waits, it does not overwrite
  EXPECT_EQ(q.highWater.load(), kTdRecvRingSize);
  // processInput is called once for each entry, so the calls made during one poll count the
  // entries it took, which must be exactly the limit for a poll.
  int before = upper_.calls;
  poll();
  EXPECT_EQ(upper_.calls - before, kTdMaxEntriesPerPoll);
  ASSERT_EQ(pollUntilReceived(data.size()), 0);
  EXPECT_TRUE(upper_.received == data);
}

// Atomic because the receive thread may still be asking for polls while the test reads the count.
std::atomic<int> gPollRequests{0};
void countPollRequest() { ++gPollRequests; }

// A stream read fills several entries at once and asks for one poll for
// them: filling the ring takes far fewer poll requests than its 128 entries
// (one an entry before), and every byte still arrives in order.
TEST_F(Driver, AStreamFillsSeveralEntriesAReadWithOnePollRequestEach) {
  const std::string data = pattern(400 * 1024, 7);
  ScriptedPeer peer([&](int fd) { ScriptedPeer::writeAll(fd, data.data(), data.size()); });
  // Counted from before the receive thread starts, so that no push escapes.
  gPollRequests = 0;
  Thrd_setPollPoster(countPollRequest);
  // A failing ASSERT leaves the test by returning, so the destructor takes the poster out on that
  // path too.
  struct Uninstall {
    ~Uninstall() { Thrd_setPollPoster(nullptr); }
  } uninstall;
  ASSERT_EQ(connect(peer.address()), 0);
  poll();
  poll();
  TdRecvQueue& q = td_->connection->queue;
  // Waits for the waiting flag and not just for a full count: once the thread waits for room it
  // pushes nothing, so the request count and the entries stand still while they are checked.
  auto deadline = std::chrono::steady_clock::now() + 10s;
  while (q.waiting.load() == 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  const int requests = gPollRequests.load();
  Thrd_setPollPoster(nullptr);
  ASSERT_EQ(q.waiting.load(), 1) << "the ring never filled";
  ASSERT_EQ(q.count.load(), kTdRecvRingSize);
  EXPECT_GE(requests, 1);
  EXPECT_LT(requests, kTdRecvRingSize / 2);
  // A read spread over several entries must leave none of them empty or over-long. The ring is
  // full here, so each index is in use and can be checked.
  for (int i = 0; i < kTdRecvRingSize; ++i) {
    EXPECT_GT(q.entries[i].length, 0) << i;
    EXPECT_LE(q.entries[i].length, kTdRecvEntryData) << i;
  }
  ASSERT_EQ(pollUntilReceived(data.size()), 0);
  EXPECT_TRUE(upper_.received == data);
}

// The feature flag off: the older body, detached, blocking in its reads.
// The flag is asked at every start.
int gFlagAsked = 0;
int32_t gFlag = 0;
// Answers 0 for the older body and 1 for the current one, and counts the questions so that a test
// can tell when the driver asks.
int32_t enhancedExit() {
  ++gFlagAsked;
  return gFlag;
}
class ReceiveThreadOlderBody : public Driver {
 protected:
  void SetUp() override {
    gFlagAsked = 0;
    gFlag = 0;
    Td_setEnhancedRecvThreadExitProvider(enhancedExit);
  }
  void TearDown() override {
    // The base closes the driver while the provider is still installed.
    Driver::TearDown();
    Td_setEnhancedRecvThreadExitProvider(nullptr);
  }
  // The emulation's socket number is not a descriptor, so it is mapped to the real one before
  // fcntl. A failing fcntl counts as not blocking.
  bool socketBlocks() {
    int fl = fcntl(mac_getRealSocket(td_->connection->hSocket), F_GETFL);
    return fl >= 0 && !(fl & O_NONBLOCK);
  }
};

TEST_F(ReceiveThreadOlderBody, DeliversAFullRingsWorthInOrderWithABlockingSocket) {
  const std::string data = pattern(400 * 1024, 5);
  // The peer stays open after writing, so no end entry follows the data and the ring can be
  // expected empty once everything is delivered.
  ScriptedPeer peer([&](int fd) {
    ScriptedPeer::writeAll(fd, data.data(), data.size());
    while (!peer.stopping()) std::this_thread::sleep_for(5ms);
  });
  ASSERT_EQ(connect(peer.address()), 0);
  EXPECT_EQ(gFlagAsked, 1);
  TdRecvQueue& q = td_->connection->queue;
  auto deadline = std::chrono::steady_clock::now() + 10s;
  while (q.count.load() < kTdRecvRingSize && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(2ms);
  ASSERT_EQ(q.count.load(), kTdRecvRingSize);  // it waits for room, it does not overwrite
  ASSERT_EQ(pollUntilReceived(data.size()), 0);
  EXPECT_TRUE(upper_.received == data);
  EXPECT_TRUE(socketBlocks());
  EXPECT_EQ(q.count.load(), 0);
}

TEST_F(ReceiveThreadOlderBody, AStopWhileAReadWaitsEndsTheThreadBeforeTheSocketCloses) {
  // The peer never writes: the read waits until the stop shuts its side.
  ScriptedPeer peer([&](int) {
    while (!peer.stopping()) std::this_thread::sleep_for(5ms);
  });
  ASSERT_EQ(connect(peer.address()), 0);
  std::this_thread::sleep_for(20ms);  // the thread is inside its read
  EXPECT_TRUE(socketBlocks());
  Td_destroyRecvThread(td_->connection);
  EXPECT_FALSE(td_->connection->threadStarted);
  // Nothing reached the ring from the stop: no end, no error.
  EXPECT_EQ(td_->connection->queue.count.load(), 0);
  EXPECT_TRUE(upper_.received.empty());
}

TEST_F(ReceiveThreadOlderBody, AHostsCloseIsReportedOnEveryLaterPoll) {
  ScriptedPeer peer([](int fd) { ScriptedPeer::writeAll(fd, "last", 4); });
  ASSERT_EQ(connect(peer.address()), 0);
  // Four bytes are sent; asking for a fifth keeps polling until the close is reported.
  EXPECT_EQ(pollUntilReceived(5), kTdConnectionError);
  EXPECT_EQ(upper_.received, "last");
  EXPECT_EQ(poll(), kTdConnectionError);
}

TEST_F(ReceiveThreadOlderBody, TheFlagChoosesTheBodyAtEachStart) {
  // Goes from the older body to the current one and back, so a choice remembered from an earlier
  // start would show.
  for (int32_t flag : {0, 1, 0}) {
    SCOPED_TRACE(flag);
    gFlag = flag;
    const std::string data = pattern(3000, size_t(flag));
    ScriptedPeer peer([&](int fd) {
      ScriptedPeer::writeAll(fd, data.data(), data.size());
      while (!peer.stopping()) std::this_thread::sleep_for(5ms);
    });
    upper_ = Upper{};
    ASSERT_EQ(connect(peer.address()), 0);
    ASSERT_EQ(pollUntilReceived(data.size()), 0);
    EXPECT_EQ(upper_.received, data);
    // The current body reads a non-blocking socket.
    EXPECT_EQ(socketBlocks(), flag == 0);
    closeDriver();
  }
  EXPECT_EQ(gFlagAsked, 3);
}

TEST_F(Driver, ProcessInputFailureIsReportedNotOverwritten) {
  const std::string data = pattern(20000);
  ScriptedPeer peer([&](int fd) {
    ScriptedPeer::writeAll(fd, data.data(), data.size());
    while (!peer.stopping()) std::this_thread::sleep_for(5ms);
  });
  ASSERT_EQ(connect(peer.address()), 0);
  poll();
  poll();
  TdRecvQueue& q = td_->connection->queue;
  auto deadline = std::chrono::steady_clock::now() + 10s;
  // Waits for a whole poll's worth of entries. With fewer in the ring, a single call could just
  // mean that there was a single entry.
  while (q.count.load() < kTdMaxEntriesPerPoll && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(2ms);
  upper_.inputResult = 1043;
  int32_t rc = poll();
  // The refusal with 1043 is returned as the general connection error, while lastError keeps the
  // 1043 itself.
  EXPECT_EQ(rc, kTdConnectionError);
  EXPECT_EQ(upper_.calls, 1);  // delivery stops at the failing entry
  EXPECT_EQ(td_->lastError, 1043u);
}

// With the engine queue made, it reads the socket itself while idle, beside
// the receive thread. A session's polls run there when input was pushed: the
// stream arrives whole and in order whoever read each entry, and the end is
// pushed once.
class QueueRead : public Driver {
 protected:
  // The first call makes the queue, which is why tests call this before they connect.
  platform::SerialQueue& queue() { return GetEngineMessage_dispatch_queue(); }
  int32_t pollOnQueue() {
    int32_t rc = 0;
    // sync returns only after the poll has run, so rc can be captured by reference.
    queue().sync([&] { rc = poll(); });
    return rc;
  }
  // Polls each time input is waiting, until n bytes came or a poll fails.
  int32_t drain(size_t n) {
    // Ends with n bytes, with an error or after 20 seconds, and returns the code of the last poll.
    // A timeout therefore looks like an ordinary status, and callers that expect data check the
    // received size as well.
    TdRecvQueue& q = td_->connection->queue;
    int32_t rc = 0;
    auto deadline = std::chrono::steady_clock::now() + 20s;
    while (upper_.received.size() < n && rc < 1000 && std::chrono::steady_clock::now() < deadline) {
      while (q.count.load() == 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
      rc = pollOnQueue();
    }
    return rc;
  }
};

TEST_F(QueueRead, StreamArrivesWholeWhenTheQueueReadsBesideTheReceiveThread) {
  const std::string data = pattern(size_t(kTdRecvRingSize) * kTdRecvEntryData * 3, 5);
  ScriptedPeer peer([&](int fd) {
    ScriptedPeer::writeAll(fd, data.data(), data.size());
    while (!peer.stopping()) std::this_thread::sleep_for(5ms);
  });
  queue();
  ASSERT_EQ(connect(peer.address()), 0);
  pollOnQueue();
  pollOnQueue();
  TdConnection* c = td_->connection;
  TdRecvQueue& q = c->queue;
  auto deadline = std::chrono::steady_clock::now() + 10s;
  while (q.waiting.load() == 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  ASSERT_EQ(q.waiting.load(), 1) << "the ring never filled";
  // The receive thread waits for room down to the resume count; the room one
  // poll makes is filled by the idle queue alone.
  const uint32_t before = c->queueReads.load();
  pollOnQueue();
  while (q.count.load() < kTdRecvRingSize && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  EXPECT_EQ(q.count.load(), kTdRecvRingSize);
  EXPECT_EQ(c->queueReads.load() - before, uint32_t(kTdMaxEntriesPerPoll));
  // Then both read: every byte, in order.
  EXPECT_LT(drain(data.size()), 1000);
  EXPECT_EQ(upper_.received.size(), data.size());
  EXPECT_TRUE(upper_.received == data);
}

// Answers shorter than an entry, about one entry, and a few entries: each is
// sent only once the last arrived, so most reads come back short and their
// reader waits for the next arrival instead of reading the empty socket
// again. Every byte arrives, in order, and nothing is left in the ring.
TEST_F(QueueRead, EveryAnswerOfARoundTripArrivesWholeWhateverItsSize) {
  ScriptedPeer peer(ScriptedPeer::echo);
  queue();
  ASSERT_EQ(connect(peer.address()), 0);
  pollOnQueue();
  pollOnQueue();
  // size is the length of one write and writes is how many make up a trip, so {1460, 3} waits for
  // 4380 bytes. The small sizes come again at the end, to follow the large ones.
  struct Answer {
    size_t size;
    int writes;
  } answers[] = {{1, 1}, {64, 1}, {1459, 1}, {1460, 1}, {1460, 2}, {1000, 3}, {1460, 3}, {64, 1}, {1, 1}};
  std::deque<Buffer> buffers;  // the driver may hold the last one written
  std::string expected;
  // Raised for each write, so that neighbouring writes carry different text and an answer in the
  // wrong place does not match.
  size_t seed = 0;
  for (const Answer& a : answers) {
    for (int trip = 0; trip < 20; ++trip) {
      SCOPED_TRACE(std::to_string(a.size) + "x" + std::to_string(a.writes) + " trip " + std::to_string(trip));
      for (int w = 0; w < a.writes; ++w) {
        buffers.emplace_back(pattern(a.size, ++seed));
        expected += pattern(a.size, seed);
      }
      // Written on the queue, where the session's polls write too.
      int32_t rc = 0;
      queue().sync([&] {
        // Writes the buffers just added: with 10 in the deque and 3 writes, those at 7, 8 and 9.
        // The null writes then go on until the queue is empty, since one send may take just a
        // part.
        for (size_t w = buffers.size() - size_t(a.writes); w < buffers.size() && rc == 0; ++w)
          rc = write(&buffers[w].out);
        while (rc == 0 && td_->queueHead) rc = write(nullptr);
      });
      ASSERT_EQ(rc, 0);
      ASSERT_LT(drain(expected.size()), 1000);
      // Checked after each trip, so that bytes missing from one answer cannot be made up for by
      // the next.
      ASSERT_EQ(upper_.received.size(), expected.size());
    }
  }
  EXPECT_TRUE(upper_.received == expected);
  EXPECT_EQ(td_->connection->queue.count.load(), 0);
}

TEST_F(QueueRead, TheEndIsPushedOnceAndReportedOnEveryLaterPoll) {
  // An end with no data before it, one after 5000 bytes, and one after half of what the ring
  // holds.
  for (size_t size : {size_t(0), size_t(5000), size_t(kTdRecvRingSize) * kTdRecvEntryData / 2}) {
    SCOPED_TRACE(size);
    upper_ = Upper{};
    const std::string data = pattern(size, 1);
    ScriptedPeer peer([&](int fd) { ScriptedPeer::writeAll(fd, data.data(), data.size()); });
    queue();
    ASSERT_EQ(connect(peer.address()), 0);
    pollOnQueue();
    pollOnQueue();
    // One byte more than is sent, so draining goes on past the data to the end entry.
    EXPECT_EQ(drain(size + 1), kTdConnectionError);
    EXPECT_TRUE(upper_.received == data) << upper_.received.size();
    EXPECT_EQ(td_->lastError, uint32_t(WSAECONNRESET));
    EXPECT_EQ(pollOnQueue(), kTdConnectionError);
    Td_destroyRecvThread(td_->connection);  // both readers are done
    EXPECT_EQ(td_->connection->queue.count.load(), 1) << "one end entry, left for every later poll";
    closeDriver();
  }
}

// Never connects, so it shows what the driver does by itself: how it takes its settings, what its
// information classes answer and what becomes of buffers written without a connection.
TEST_F(Driver, FrameWithoutConnection) {
  ASSERT_EQ(open({{{"Server", "TransportDriver"}, "tcp/ip"},
                  {{"Transport", "HttpBrowserAddress"}, "first"},
                  {{"RIVorovu", "HttpBrowserAddress3"}, "third"},
                  {{"RIVorovu", "UseAlternateAddress"}, "3"},
                  {{"Transport", "NameResolverWeb"}, "NrHttp"}}),
            0);
  EXPECT_STREQ(td_->NetBrowserAddress, "first");
  ASSERT_NE(td_->AddrList, nullptr);
  // The number at the end of the key counts from 1 and the list from 0, so HttpBrowserAddress3 is
  // found at index 2.
  EXPECT_STREQ(td_->AddrList[2], "third");
  EXPECT_TRUE(td_->flags & kTdUseAlternateAddress);
  ASSERT_NE(td_->pNrDll, nullptr);
  EXPECT_STREQ(td_->pNrDll, "NrHttp");
  EXPECT_EQ(td_->classWord, 2u);
  // The second load works on a copy, so whatever it writes to its link cannot disturb the one in
  // use.
  DllLink second = link_;
  EXPECT_EQ(TdLoad(&second, nullptr), CLIENT_ERROR_DRIVER_IN_USE);

  uint8_t info[60];
  // The length given is one byte short of the 60 that the block needs. The call fails and writes
  // 60 back, so a caller can try again with the right size.
  struct {
    uint8_t* block;
    uint16_t length;
  } request{info, 59};
  uint16_t size = 0;
  EXPECT_EQ(ModuleCall(&link_, DLLxINFO, &request, &size), CLIENT_ERROR_BUFFER_TOO_SMALL);
  EXPECT_EQ(request.length, 60);

  uint16_t words[3];
  // Class 17 fills three words. Setting classes 27 and 30 changes the first two from 1460 and 6 to
  // 530 and 42, and the third is then 42 as well.
  PdInformation q17{17, words, sizeof words, 0};
  ModuleCall(&link_, kTdProcQueryInfo, &q17, &size);
  EXPECT_EQ(words[0], 1460);
  EXPECT_EQ(words[1], 6);
  setInfo(27);
  setInfo(30);
  ModuleCall(&link_, kTdProcQueryInfo, &q17, &size);
  EXPECT_EQ(words[0], 530);
  EXPECT_EQ(words[1], 42);
  EXPECT_EQ(words[2], 42);

  Buffer empty("");
  ASSERT_EQ(write(&empty.out), 0);
  ASSERT_EQ(upper_.errored.size(), 1u);  // a zero-count buffer is handed back unwritten
  Buffer notConnected("abc");
  ASSERT_EQ(write(&notConnected.out), 0);
  EXPECT_EQ(td_->counters[kTdOutputFrames], 1u);  // "written" as 0 bytes: stays queued
  setInfo(5);                                     // cancel
  EXPECT_EQ(upper_.errored.size(), 2u);
  // After the cancel a buffer no longer waits in the queue but comes straight back through the
  // error callback.
  Buffer closed("abc");
  ASSERT_EQ(write(&closed.out), 0);
  EXPECT_EQ(upper_.errored.size(), 3u);

  TdLastErrorBlock block{};
  PdInformation q1{1, &block, sizeof block, 0};
  // The code is reported unchanged as 1000010, while its text is looked up as that of 1210.
  td_->lastError = 1000010;
  ModuleCall(&link_, kTdProcQueryInfo, &q1, &size);
  EXPECT_STREQ(block.protocolName, "TCP/IP");
  EXPECT_EQ(block.errorCode, 1000010u);
  EXPECT_STREQ(block.message, strerror(1210));
}

// One td serves all rows, so their order counts: 64 is the first nonzero code and stays in
// lastError whatever follows. The notices come back unchanged, and 10054 and 2 both turn into
// 1030.
TEST(TdErrorMapping, KeepsNoticesAndFirstError) {
  TdData td{};
  const std::pair<int32_t, int32_t> cases[] = {{0, 0},       {64, 64},     {63, 63},   {69, 69}, {70, 70},
                                               {71, 71},     {213, 213},   {10054, 1030}, {2, 1030}};
  for (auto [in, out] : cases) EXPECT_EQ(TdMapSocketError(&td, in), out) << in;
  EXPECT_EQ(td.lastError, 64u);
}

// What the address text becomes: a host and port, or the reason it is none.
// Ports out of range and broken texts are errors, never another address.
TEST(TdAddressCheck, SplitTable) {
  const std::string longHost(65, 'a');
  // On a fault the host comes back empty and the port as 0. Several colons without brackets are
  // read as a bare IPv6 address, so fe80::1 has no port. 65535 is accepted as a port and 65536 is
  // not.
  struct Case {
    std::string text;
    const char* host;
    uint16_t port;
    int fault;
  } cases[] = {
      {"10.0.0.5:2000", "10.0.0.5", 2000, kTdAddressOk},
      {"[fe80::1]:1494", "fe80::1", 1494, kTdAddressOk},
      {"[fe80::1]", "fe80::1", 0, kTdAddressOk},
      {"fe80::1", "fe80::1", 0, kTdAddressOk},
      {"host", "host", 0, kTdAddressOk},
      {"host:65535", "host", 65535, kTdAddressOk},
      {"host:1", "host", 1, kTdAddressOk},
      {"host1]", "", 0, kTdAddressMalformed},
      {"]a[", "", 0, kTdAddressMalformed},
      {"[::1", "", 0, kTdAddressMalformed},
      {"[::1]x", "", 0, kTdAddressMalformed},
      {"host:999999", "", 0, kTdAddressBadPort},
      {"host:65536", "", 0, kTdAddressBadPort},
      {"host:-1", "", 0, kTdAddressBadPort},
      {"host:0", "", 0, kTdAddressBadPort},
      {"host:", "", 0, kTdAddressBadPort},
      {"host:14a", "", 0, kTdAddressBadPort},
      {"[::1]:", "", 0, kTdAddressBadPort},
      {"[::1]:70000", "", 0, kTdAddressBadPort},
      {longHost, "", 0, kTdAddressTooLong},
      {longHost + ":1494", "", 0, kTdAddressTooLong},
      {"[" + longHost + "]:1494", "", 0, kTdAddressTooLong},
  };
  for (const auto& c : cases) {
    // The split works in place, so each row needs a writable copy. The longest text, 65 letters in
    // brackets with a port, takes 72 of the 128 characters.
    char text[128];
    std::strcpy(text, c.text.c_str());
    // Starts at a value that no row expects, so a 0 found afterwards was written by the call.
    uint16_t port = 9;
    EXPECT_EQ(Td_SplitHostPort(text, &port), c.fault) << c.text;
    EXPECT_STREQ(text, c.host) << c.text;
    EXPECT_EQ(port, c.port) << c.text;
  }
  EXPECT_EQ(Td_AddressFaultText(kTdAddressBadPort, "h:0"),
            "The server address \"h:0\" is not valid: the port must be a number from 1 to 65535.");
}

// A name-resolver module whose answers the test sets.
struct FakeResolver {
  // Independent of fillAddress, so that the resolver can report an error and still deliver an
  // address.
  static inline int32_t answer = 0;
  static inline bool fillAddress = false;
  static inline int errorLookups = 0;
  static inline uint8_t openFlags = 0;
  static int32_t ok(void*, void*, void*) { return 0; }
  static int32_t open(void*, void* block, void*) {
    // Kept so that the test can see how the resolution type from the profile reaches the resolver.
    openFlags = static_cast<NrOpenBlock*>(block)->flags;
    return 0;
  }
  static int32_t resolve(void*, void* block, void*) {
    auto* b = static_cast<NrNameToAddressBlock*>(block);
    if (fillAddress) generic_resolve_single("127.0.0.1:4321", b->request.address);
    return answer;
  }
  static int32_t lookup(void*, void* block, void*) {
    ++errorLookups;
    auto* e = static_cast<NrErrorBlock*>(block);
    std::strcpy(e->protocolName, "HTTP");
    std::strcpy(e->message, "resolver says no");
    return 0;
  }
  static int32_t load(DllLink* link, void*) {
    // The slot decides which procedure is called: open sits at index 2, resolve at 6 and lookup at
    // 7, while the others just answer 0.
    static DllProc procs[8] = {ok, ok, open, ok, ok, ok, resolve, lookup};
    link->ProcCount = 8;
    link->pProcedures = procs;
    return 0;
  }
};

// The engine module only has to load here, so its five procedures do nothing and answer 0.
int32_t engineLoad(DllLink* link, void*) {
  static DllProc procs[5] = {FakeResolver::ok, FakeResolver::ok, FakeResolver::ok, FakeResolver::ok, FakeResolver::ok};
  link->ProcCount = 5;
  link->pProcedures = procs;
  return 0;
}

TEST(TdNameResolver, ModuleAnswersTable) {
  // The name is what pNrDll has to match for the resolver to be found, and the null entry ends the
  // table.
  static const DriverTableEntry table[] = {{"FakeNr", FakeResolver::load, 0}, {nullptr, nullptr, 0}};
  DllLink exe{};
  const ModuleProcTable* procs = nullptr;
  ASSERT_EQ(ModuleInit(&exe, &procs, engineLoad, table), 0);
  // Filled in by hand: Td_NameToAddress needs just this record and a connection, with no driver
  // loaded.
  TdData td{};
  TdConnection connection;
  td.connection = &connection;
  TdAddrInfo* info = nullptr;
  EXPECT_EQ(Td_NameToAddress(&td, &info), CLIENT_ERROR_NO_NAME_RESOLVER);  // no module named

  // Allocated with strdup to match the free at the end of the test.
  td.pNrDll = strdup("FakeNr");
  // An answer of 24 becomes the missing-resolver error without a lookup of its text. In the second
  // row the resolver reports 1100 but has filled in an address, which counts as success, though
  // the error text is still fetched and saved. Without an address the 1100 itself is returned. An
  // unknown resolution type gives the same flags as DNS-Port.
  struct Case {
    const char* resolutionType;
    int32_t answer;
    bool fill;
    int32_t result;
    int lookups;
    uint8_t flags;
  } cases[] = {
      {"DNS-Port", 24, false, CLIENT_ERROR_NO_NAME_RESOLVER, 0, 2},
      {"ipv4-port", 1100, true, 0, 1, 0},
      {"whatever", 1100, false, 1100, 1, 2},
  };
  for (const auto& c : cases) {
    tdtest::install({{{"RIVorovu", "XmlAddressResolutionType"}, c.resolutionType}});
    FakeResolver::answer = c.answer;
    FakeResolver::fillAddress = c.fill;
    FakeResolver::errorLookups = 0;
    // Cleared so that the 1100 checked below comes from this row and not from the one before.
    td.lastError = 0;
    info = nullptr;
    EXPECT_EQ(Td_NameToAddress(&td, &info), c.result) << c.resolutionType;
    EXPECT_EQ(FakeResolver::errorLookups, c.lookups);
    EXPECT_EQ(FakeResolver::openFlags, c.flags);
    if (c.lookups) {
      ASSERT_NE(td.savedErrorText, nullptr);
      EXPECT_STREQ(td.savedErrorText, "resolver says no");
      EXPECT_EQ(td.lastError, 1100u);
    }
    if (c.result == 0) {
      ASSERT_NE(info, nullptr);
      EXPECT_EQ(generic_get_port(info->addr), 4321);
    }
    Td_FreeAddrInfo(info);
  }
  // The saved text is handed out once.
  TdLastErrorBlock block{};
  PdInformation q1{1, &block, sizeof block, 0};
  uint16_t size = 0;
  // The first query uses up the saved text and protocol name; the second falls back to the
  // driver's own name.
  PdQueryInformation(&td, &q1, &size);
  EXPECT_STREQ(block.message, "resolver says no");
  EXPECT_STREQ(block.protocolName, "HTTP");
  PdQueryInformation(&td, &q1, &size);
  EXPECT_STREQ(block.protocolName, "TCP/IP");
  free(td.pNrDll);
  Td_setProfileSource(nullptr);
  ModuleTerm();
}

}  // namespace
