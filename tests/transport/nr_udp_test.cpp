// The "NRUDP" resolver against a scripted server browser on loopback, its
// shared frame, and the browser datagram checks.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/bytes.h"
#include "engine/core/driver_table.h"
#include "platform/clock.h"
#include "runtime/module.h"
#include "runtime/time.h"
#include "support/scripted_peer.h"
#include "transport/nr/nr.h"
#include "transport/td.h"
#include "transport/winsock.h"
#include "transport_session.h"

namespace {

using testsupport::ScriptedPeer;

void engineAddress(uint8_t* out, uint16_t port) {
  std::memset(out, 0, kWsAddrSize);
  out[0] = kWsSockAddrInLen;
  out[1] = kWsAfInet;
  // The port is big-endian, unlike the little-endian fields of the datagram around it: 1494 is
  // stored as 05 D6.
  base::storeBe16(out + 2, port);
  out[4] = 127;
  out[7] = 1;
}

// Builds a zero-filled browser datagram whose length field counts the whole message, header
// included. Callers fill in the body afterwards, so the length passed must already cover it.
std::vector<uint8_t> header(uint16_t length, uint8_t command) {
  std::vector<uint8_t> m(length, 0);
  base::storeLe16(m.data(), length);
  m[3] = command;
  base::storeLe32(m.data() + 4, kBrSignature);
  return m;
}

// A server browser on 127.0.0.1 that names itself master and answers data
// requests with the address the test sets.
class ScriptedBrowser {
 public:
  // BadAddresses: the master reply names a sender of no known family, the
  // data reply an answer of no known family.
  // UnusableMaster: the master reply names a master of no known family.
  enum class Mode { Answer, Error14, BadOffset, Silent, BadAddresses, UnusableMaster };
  // hearBroadcasts: also listens on the loopback network's broadcast address.
  explicit ScriptedBrowser(Mode mode, uint16_t answerPort = 0, bool hearBroadcasts = false)
      : mode_(mode), answerPort_(answerPort) {
    // Binding without a port lets the system pick a free one, and getsockname then tells which, so
    // tests can run side by side.
    fd_ = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    // The second socket shares the port of the first, since the resolver sends to one browser port
    // whether it broadcasts or not.
    if (hearBroadcasts) {
      broadcastFd_ = ::socket(AF_INET, SOCK_DGRAM, 0);
      a.sin_addr.s_addr = htonl(kLoopbackBroadcast);
      // Where the address cannot be bound the browser goes on without it, and hearsBroadcasts()
      // lets the test notice.
      if (::bind(broadcastFd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(broadcastFd_);
        broadcastFd_ = -1;
      }
    }
    // Started last, because run() uses the sockets and the port at once.
    thread_ = std::thread([this] { run(); });
  }
  // The join comes before the sockets are closed, so run() never polls a descriptor that has been
  // closed or reused. It notices the flag within one 20 ms poll.
  ~ScriptedBrowser() {
    stop_ = true;
    thread_.join();
    ::close(fd_);
    if (broadcastFd_ != -1) ::close(broadcastFd_);
  }
  static constexpr uint32_t kLoopbackBroadcast = 0x7FFFFFFF;  // 127.255.255.255
  bool hearsBroadcasts() const { return broadcastFd_ != -1; }
  int broadcastsHeard() const { return broadcastsHeard_.load(); }
  uint16_t port() const { return port_; }
  // Lets a test wait for a command while the browser thread is still running; the lock is shared
  // with run().
  bool heard(uint8_t command) {
    std::lock_guard<std::mutex> g(m_);
    return std::find(commands_.begin(), commands_.end(), command) != commands_.end();
  }
  // Returns a copy, so the caller can walk it while the thread goes on recording.
  std::vector<uint8_t> commands() {
    std::lock_guard<std::mutex> g(m_);
    return commands_;
  }
  std::u16string lastName() {
    std::lock_guard<std::mutex> g(m_);
    return name_;
  }

 private:
  void run() {
    while (!stop_) {
      pollfd p[2] = {{fd_, POLLIN, 0}, {broadcastFd_, POLLIN, 0}};
      // The short wait is what lets the loop see stop_. The second entry counts only when the
      // broadcast socket exists.
      if (::poll(p, broadcastFd_ != -1 ? 2 : 1, 20) <= 0) continue;
      // When both sockets are readable the direct one is served first, and the other is found
      // still readable on the next round.
      int from_fd = (p[0].revents & POLLIN) ? fd_ : broadcastFd_;
      if (from_fd == broadcastFd_) ++broadcastsHeard_;
      uint8_t in[2048];
      sockaddr_in from{};
      socklen_t len = sizeof from;
      ssize_t n = ::recvfrom(from_fd, in, sizeof in, 0, reinterpret_cast<sockaddr*>(&from), &len);
      if (n < kBrHeader) continue;
      {
        std::lock_guard<std::mutex> g(m_);
        // Recorded before the mode is looked at, so that even a silent browser shows what it was
        // asked.
        commands_.push_back(in[3]);
        if (in[3] == kBrCmdRequestData && n > 150) {
          name_.clear();
          // The requested name is UTF-16 starting at byte 148 and ends at a zero unit or at the
          // end of the datagram, whichever comes first.
          for (ssize_t i = 148; i + 1 < n && (in[i] || in[i + 1]); i += 2) name_.push_back(char16_t(base::loadLe16(in + i)));
        }
      }
      if (mode_ == Mode::Silent) continue;
      std::vector<uint8_t> out;
      if (in[3] == kBrCmdRequestMaster) {
        out = header(264, kBrCmdMaster);
        // The browser names itself as master, so the data request that follows comes back to this
        // same socket.
        engineAddress(out.data() + kBrHeader, port_);
        if (mode_ == Mode::BadAddresses) out[10] = 0x12;
        if (mode_ == Mode::UnusableMaster) out[kBrHeader + 1] = 0x12;
      } else if (in[3] == kBrCmdPing) {
        out = header(140, kBrCmdPingReply);
      } else if (in[3] == kBrCmdRequestData && mode_ == Mode::Error14) {
        out = header(140, kBrCmdError);
        // The error code follows the header directly; the failure table below expects 14 to come
        // out as BR_ERROR_SERVER_NOT_FOUND.
        base::storeLe32(out.data() + kBrHeader, 14);
      } else if (in[3] == kBrCmdRequestData) {
        out = header(kBrHeader + 8 + kNrAnswerBlock, kBrCmdData);
        base::storeLe16(out.data() + 138, kNrAnswerBlock);
        // The reply states where its answer lies. BadOffset points to byte 300, past the end of
        // the datagram, and a resolver that trusted it would read beyond what it received.
        base::storeLe16(out.data() + 140, mode_ == Mode::BadOffset ? 300 : kBrHeader + 8);
        uint8_t* answer = out.data() + kBrHeader + 8;
        base::storeLe16(answer, 2);
        engineAddress(answer + 4, answerPort_);
        if (mode_ == Mode::BadAddresses) answer[4 + 1] = 0;
      }
      // A datagram with a wrong signature first: it must be dropped.
      auto noise = header(140, out.empty() ? 0 : out[3]);
      // It carries the same command as the real reply, so the signature is what gives it away.
      noise[4] = 0;
      ::sendto(fd_, noise.data(), noise.size(), 0, reinterpret_cast<sockaddr*>(&from), len);
      // Commands without a scripted reply, such as an election, get the noise alone.
      if (!out.empty()) ::sendto(fd_, out.data(), out.size(), 0, reinterpret_cast<sockaddr*>(&from), len);
    }
  }
  Mode mode_;
  uint16_t answerPort_;
  int fd_ = -1, broadcastFd_ = -1;
  uint16_t port_ = 0;
  std::atomic<int> broadcastsHeard_{0};
  std::atomic<bool> stop_{false};
  // Guards commands_ and name_, which the browser thread writes while tests read them.
  std::mutex m_;
  std::vector<uint8_t> commands_;
  std::u16string name_;
  std::thread thread_;
};

// Only names the test knows resolve; nothing is looked up on the network.
bool tableLookup(const char* name, uint8_t* address) {
  if (strcasecmp(name, "localhost") != 0 && strcasecmp(name, "farmlocal") != 0) return false;
  address[4] = 127;
  address[5] = 0;
  address[6] = 0;
  address[7] = 1;
  return true;
}

class NrUdp : public ::testing::Test {
 protected:
  void SetUp() override {
    DllLink exe{};
    const ModuleProcTable* procs = nullptr;
    ASSERT_EQ(ModuleInit(&exe, &procs, tdtest::emptyEngineLoad, StaticDriverTable()), 0);
    Nr_setHostLookup(tableLookup);
    // The master found by one search is remembered for the next, and here it would be a browser of
    // an earlier test that no longer runs.
    Br_forgetMaster();
  }
  // Besides closing the session this resets the global hooks; port 0 and a null address take away
  // the overrides that connect() and openSearch() set.
  void TearDown() override {
    session_.close();
    Td_setProfileSource(nullptr);
    Nr_setHostLookup(nullptr);
    Io_setBroadcastAddress(nullptr);
    Io_setBrowserPort(0);
    ModuleTerm();
  }
  // Opens the transport for a server name resolved through "NRUDP" and connects.
  int32_t connect(const std::string& name, const std::string& browsers, uint16_t browserPort) {
    // The scripted browser has a port picked by the system, so the resolver must be told it before
    // the search begins.
    Io_setBrowserPort(browserPort);
    uint8_t loop[kWsAddrSize];
    engineAddress(loop, browserPort);
    // Pointing the broadcast at loopback keeps the search from leaving the machine.
    Io_setBroadcastAddress(loop);
    return session_.connect({{{"Server", "Address"}, name},
                             {{"Server", "TransportDriver"}, "TCP/IP"},
                             {{"Transport", "NameResolverWeb"}, "NRUDP"},
                             {{"Transport", "HttpBrowserAddress"}, browsers},
                             {{"Transport", "BrowserRetry"}, "2"},
                             {{"RIVorovu", "ClientName"}, "TABLET7"}});
  }
  // The resolver's socket opened for a search of the browser at port (by
  // the loopback broadcast when browsers is empty), one try of a second.
  static NrInstance* openSearch(uint16_t port, const char* browsers) {
    Io_setBrowserPort(port);
    uint8_t loop[kWsAddrSize];
    engineAddress(loop, port);
    Io_setBroadcastAddress(loop);
    NrInstance* nr = Nr_udpInstance();
    NrShared& s = Nr_shared();
    // The shared settings are filled by hand, because these tests call the resolver's functions
    // directly and skip the module's open call.
    std::strcpy(s.browserAddress, browsers);
    s.BrowserRetry = 1;
    s.BrowserTimeout = 1000;
    // On success the socket stays open, and the caller must end the search with IoClose().
    return IoOpen(nr) == 0 ? nr : nullptr;
  }
  tdtest::TransportSession session_;
};

TEST_F(NrUdp, TransportConnectsToTheAddressTheBrowserAnswers) {
  ScriptedPeer host(ScriptedPeer::echo);
  ScriptedBrowser browser(ScriptedBrowser::Mode::Answer, host.port());
  ASSERT_EQ(connect("farm.app", "127.0.0.1", browser.port()), 0);
  EXPECT_EQ(session_.td->connection->connectedPort, host.port());
  EXPECT_EQ(browser.lastName(), u"FARM.APP");  // upper-cased, UTF-16 on the wire
  auto seen = browser.commands();
  // Exactly two commands: the browser answered at once, so nothing was sent again, and the noise
  // datagrams provoked no retry.
  EXPECT_EQ(std::vector<uint8_t>(seen.begin(), seen.end()),
            (std::vector<uint8_t>{kBrCmdRequestMaster, kBrCmdRequestData}));
}

TEST_F(NrUdp, BroadcastSearchFindsTheBrowserOnTheLoopbackNetwork) {
  ScriptedPeer host(ScriptedPeer::echo);
  ScriptedBrowser browser(ScriptedBrowser::Mode::Answer, host.port(), true);
  // Without the broadcast socket the search below could only time out, so it is ruled out first.
  ASSERT_TRUE(browser.hearsBroadcasts());
  // No browser configured: the master is searched for by broadcast, which the
  // socket may send only with broadcasts allowed.
  Io_setBrowserPort(browser.port());
  uint8_t broadcast[kWsAddrSize];
  engineAddress(broadcast, browser.port());
  base::storeBe32(broadcast + 4, ScriptedBrowser::kLoopbackBroadcast);
  Io_setBroadcastAddress(broadcast);
  ASSERT_EQ(session_.connect({{{"Server", "Address"}, "farm.app"},
                              {{"Server", "TransportDriver"}, "TCP/IP"},
                              {{"Transport", "NameResolverWeb"}, "NRUDP"},
                              {{"Transport", "BrowserRetry"}, "2"},
                              {{"RIVorovu", "ClientName"}, "TABLET7"}}),
            0);
  EXPECT_EQ(session_.td->connection->connectedPort, host.port());
  // A lower bound, since a slow reply may lead to a second broadcast.
  EXPECT_GE(browser.broadcastsHeard(), 1);
  auto seen = browser.commands();
  EXPECT_EQ(std::vector<uint8_t>(seen.begin(), seen.end()),
            (std::vector<uint8_t>{kBrCmdRequestMaster, kBrCmdRequestData}));
}

TEST_F(NrUdp, SecondResolutionAsksTheKnownMasterDirectly) {
  ScriptedPeer host(ScriptedPeer::echo);
  ScriptedBrowser browser(ScriptedBrowser::Mode::Answer, host.port());
  NrInstance* nr = Nr_udpInstance();
  // Both rounds open and close the socket, so what the second one reuses is the remembered master
  // and not an open connection.
  for (int round = 0; round < 2; ++round) {
    Io_setBrowserPort(browser.port());
    NrShared& s = Nr_shared();
    std::strcpy(s.browserAddress, "127.0.0.1");
    s.BrowserRetry = 1;
    s.BrowserTimeout = 1000;
    ASSERT_EQ(IoOpen(nr), 0);
    char name[65] = "app";
    uint8_t address[kWsAddrSize] = {0};
    int portGiven = 0;
    uint8_t** list = nullptr;
    EXPECT_EQ(_GetBrowserAddress(nr, name, "C", "", "", address, &portGiven, &list), 0);
    // Tells the caller that the address came with its own port, which is then the host's.
    EXPECT_EQ(portGiven, 1);
    EXPECT_EQ(generic_get_port(address), host.port());
    IoClose();
  }
  auto seen = browser.commands();
  // One master request against two data requests is the proof that the second round skipped the
  // search.
  EXPECT_EQ(std::count(seen.begin(), seen.end(), kBrCmdRequestMaster), 1);
  EXPECT_EQ(std::count(seen.begin(), seen.end(), kBrCmdRequestData), 2);
}

// A master reply that names no usable master calls an election; the wait
// after it reads the engine's clock, so the test steps past it by hand and
// the read waits before it need no time at all.
TEST_F(NrUdp, ElectionWaitRunsOnTheEngineClock) {
  // Starts at the real clock's present value, so engine time does not jump when the clock is
  // swapped.
  platform::ManualClock manual(platform::clock().monotonicNs());
  platform::setClock(&manual);
  ScriptedBrowser browser(ScriptedBrowser::Mode::UnusableMaster);
  NrInstance* nr = openSearch(browser.port(), "");
  ASSERT_TRUE(nr);
  std::atomic<bool> done{false};
  // Not atomic: it is read only after the join.
  int32_t rc = -1;
  // The search blocks until the clock moves, so it needs a thread of its own while the test moves
  // the clock.
  std::thread search([&] {
    char name[65] = "farm.app";
    uint8_t address[kWsAddrSize] = {0};
    int portGiven = 0;
    uint8_t** list = nullptr;
    rc = _GetBrowserAddress(nr, name, "TABLET7", "", "", address, &portGiven, &list);
    done = true;
  });
  // The clock stands still until the election is heard, so no read wait can
  // have ended before it.
  while (!browser.heard(kBrCmdElection) && !done) std::this_thread::yield();
  EXPECT_FALSE(done.load()) << "the search ended without an election";
  uint64_t before = manual.monotonicNs();
  // Steps of half a second go on until the search returns, however many waits it goes through.
  while (!done) {
    manual.advanceMs(500);
    std::this_thread::yield();
  }
  search.join();
  EXPECT_EQ(rc, BR_ERROR_NO_BROWSER);
  // Ten seconds in nanoseconds, which takes at least twenty of the steps above.
  EXPECT_GE(manual.monotonicNs() - before, 10'000'000'000ull);  // the whole election wait
  IoClose();
  // The manual clock lives on this function's stack, so the global pointer must be taken back
  // before the test returns.
  platform::setClock(nullptr);
}

// Past 2^32 ms the engine's millisecond clock stands at its end; a silent
// browser's read wait still ends instead of hanging.
TEST_F(NrUdp, SilentBrowserOnASaturatedClockStillTimesOut) {
  platform::ManualClock manual(platform::clock().monotonicNs());
  platform::setClock(&manual);
  (void)Time_getMilliseconds();
  // One second more than a 32-bit millisecond counter can hold, so the engine's reading sticks at
  // its maximum.
  manual.advanceMs(uint64_t(UINT32_MAX) + 1000);
  // A precondition of the test: from here on, two readings differ by zero however long the wait
  // lasts, and a time-out based on elapsed engine time alone would never come.
  ASSERT_EQ(Time_getMilliseconds(), UINT32_MAX);
  ScriptedBrowser browser(ScriptedBrowser::Mode::Silent, 1);
  NrInstance* nr = openSearch(browser.port(), "127.0.0.1");
  ASSERT_TRUE(nr);
  char name[65] = "farm.app";
  uint8_t address[kWsAddrSize] = {0};
  int portGiven = 0;
  uint8_t** list = nullptr;
  EXPECT_EQ(_GetBrowserAddress(nr, name, "TABLET7", "", "", address, &portGiven, &list), BR_ERROR_NO_BROWSER);
  IoClose();
  platform::setClock(nullptr);
}

// Loads the resolver as a module, as the transport would, and checks for each misbehaving browser
// both the returned error and the one kept in firstError. That second value is set only in the row
// where the direct look-up rescued the name: the call still reports the browser's error, but an
// address is there to use.
TEST_F(NrUdp, BrowserFailuresTable) {
  struct Case {
    ScriptedBrowser::Mode mode;
    const char* name;
    int32_t result;
    uint32_t firstError;
  } cases[] = {
      // The browser cannot locate it and no direct look-up finds it.
      {ScriptedBrowser::Mode::Error14, "farm.app", BR_ERROR_SERVER_NOT_FOUND, 0},
      // The browser cannot locate it, but the name resolves: an address and the kept browser error
      // (the transport takes the address).
      {ScriptedBrowser::Mode::Error14, "farmlocal", BR_ERROR_SERVER_NOT_FOUND, BR_ERROR_SERVER_NOT_FOUND},
      // A data offset beyond the datagram is refused, not copied.
      {ScriptedBrowser::Mode::BadOffset, "farm.app", BR_ERROR_INVALID_COMMAND, 0},
      // Nobody answers: no browser.
      {ScriptedBrowser::Mode::Silent, "farm.app", BR_ERROR_NO_BROWSER, 0},
      // Addresses of no known family: the sender is where the reply came
      // from, the answer is refused.
      {ScriptedBrowser::Mode::BadAddresses, "farm.app", BR_ERROR_INVALID_REPLY, 0},
  };
  for (const auto& c : cases) {
    // Every row has a browser on a port of its own, so the master of the previous row is already
    // gone.
    Br_forgetMaster();
    ScriptedBrowser browser(c.mode, 1);
    Io_setBrowserPort(browser.port());
    uint8_t loop[kWsAddrSize];
    engineAddress(loop, browser.port());
    Io_setBroadcastAddress(loop);
    DllLink link{};
    ASSERT_EQ(ModuleLoad("NRUDP", &link), 0);
    char list[kNrEntryCount][kNrEntryText] = {};
    NrOpenBlock open{};
    open.pNetBrowserAddress = "127.0.0.1";
    open.BrowserRetry = 1;
    open.BrowserTimeout = 1000;
    open.pAddrList = list;
    uint16_t size = 0;
    ASSERT_EQ(ModuleCall(&link, DLLxOPEN, &open, &size), 0);
    NrNameToAddressBlock block{};
    std::strcpy(block.request.serverName, c.name);
    std::strcpy(block.request.clientName, "TABLET7");
    EXPECT_EQ(ModuleCall(&link, kNrProcNameToAddress, &block, &size), c.result) << c.name;
    EXPECT_EQ(Nr_udpInstance()->firstError, c.firstError) << c.name;
    if (c.firstError) {
      // 127 is the first octet tableLookup gives for farmlocal, so the address came from the
      // direct look-up.
      EXPECT_EQ(block.request.address[4], 127);
    }
    ModuleCall(&link, DLLxCLOSE, nullptr, &size);
    ModuleUnload(&link);
  }
}

// Checks how the open call turns its options into instance flags. A relay of "*" or "" means the
// server itself and brings fIsDNS with it, while a named relay is a distinct gateway and gets
// fIsDNS only when open flag 0x02 asks for it.
TEST(NrFrame, OpenFlagsTable) {
  struct Case {
    int32_t tls;
    const char* relay;
    uint8_t openFlags;
    uint8_t flags;
  } cases[] = {
      {0, "", 0x01, fUseAlternateAddress},
      {0, "", 0x02, fIsDNS},
      {1, "*", 0x00, fIsSSL | fIsDNS},
      {1, "", 0x00, fIsSSL | fIsDNS},
      {1, "relay.example", 0x00, fIsSSL | fSSLIsDistinctGateway},
      {1, "relay.example", 0x02, fIsSSL | fSSLIsDistinctGateway | fIsDNS},
  };
  // Both resolvers must behave alike here, as they share the frame that handles open and unload.
  for (DllLoadProc load : {NrUdpLoad, NrHttpLoad}) {
    for (const auto& c : cases) {
      DllLink link{};
      ASSERT_EQ(load(&link, nullptr), 0);
      EXPECT_EQ(link.ProcCount, 8);
      NrOpenBlock open{};
      open.pNetBrowserAddress = "10.0.0.9";
      open.BrowserRetry = 4;
      open.BrowserTimeout = 2500;
      open.tls.enabled = c.tls;
      std::strcpy(open.tls.proxyHost, c.relay);
      open.flags = c.openFlags;
      uint16_t size = 0;
      // Calls through the procedure table directly, so no module layer has to be initialised.
      ASSERT_EQ(link.pProcedures[DLLxOPEN](link.pData, &open, &size), 0);
      EXPECT_EQ(size, sizeof open);
      EXPECT_EQ(static_cast<NrInstance*>(link.pData)->flags, c.flags) << c.relay << int(c.openFlags);
      // Address, retry count and time-out are stored in the shared settings, where the search
      // functions read them.
      EXPECT_STREQ(Nr_shared().browserAddress, "10.0.0.9");
      EXPECT_EQ(Nr_shared().BrowserRetry, 4);
      EXPECT_EQ(Nr_shared().BrowserTimeout, 2500);
      link.pProcedures[DLLxUNLOAD](link.pData, &link, &size);
      EXPECT_EQ(link.ProcCount, 0);
    }
  }
}

TEST(NrFrame, InfoAndErrorLookup) {
  DllLink link{};
  ASSERT_EQ(NrHttpLoad(&link, nullptr), 0);
  struct {
    uint8_t* block;
    uint16_t length;
  } request;
  uint8_t block[40];
  // A fill pattern shows which bytes a call has written.
  std::memset(block, 0xAA, sizeof block);
  // One byte short: the call must refuse it, report the 36 bytes it needs and leave the block
  // alone.
  request = {block, 35};
  uint16_t size = 0;
  EXPECT_EQ(link.pProcedures[DLLxINFO](link.pData, &request, &size), MODULE_BUFFER_TOO_SMALL);
  EXPECT_EQ(request.length, 36);
  EXPECT_EQ(block[0], 0xAA);
  request = {block, 40};
  EXPECT_EQ(link.pProcedures[DLLxINFO](link.pData, &request, &size), 0);
  EXPECT_EQ(base::loadLe16(block), 36);
  EXPECT_EQ(block[3], 6);
  // Byte 2 keeps the pattern even after a successful call.
  EXPECT_EQ(block[2], 0xAA);

  // An unknown code is not a failure: the call returns 0 and clears the message, which "stale"
  // makes visible. The protocol name is filled in either way.
  struct Case {
    uint32_t code;
    const char* message;
  } cases[] = {{6, "Read Timeout."}, {7, ""}, {23, "TCP/IP protocol is not available."}, {1110, ""}};
  for (const auto& c : cases) {
    NrErrorBlock e{};
    std::strcpy(e.message, "stale");
    e.errorCode = c.code;
    EXPECT_EQ(link.pProcedures[kNrProcErrorLookup](link.pData, &e, &size), 0);
    EXPECT_STREQ(e.message, c.message);
    EXPECT_STREQ(e.protocolName, "Browser");
  }
}

TEST(BrowserDatagram, CheckTable) {
  auto good = header(140, kBrCmdPingReply);
  auto wrongLength = good;
  // The length field claims 150 while 140 bytes arrive, so the datagram contradicts itself.
  base::storeLe16(wrongLength.data(), 150);
  auto wrongSignature = good;
  wrongSignature[7] = 0;
  auto error = header(140, kBrCmdError);
  base::storeLe32(error.data() + kBrHeader, 3);
  // An error reply whose code is zero must not pass for success, so it is reported as an invalid
  // command.
  auto errorZero = header(140, kBrCmdError);
  // The datagram ends with its header and has no room left for the error code.
  auto errorShort = header(136, kBrCmdError);
  // -1 marks a datagram to ignore, such as a wrong signature or another command; an error reply
  // instead returns its own code, here 3.
  struct Case {
    std::vector<uint8_t> data;
    int length;
    int32_t result;
  } cases[] = {
      {good, 140, 0},
      {good, 135, -1},
      {wrongLength, 140, -1},
      {wrongSignature, 140, -1},
      {header(140, kBrCmdData), 140, -1},  // not the expected command
      {error, 140, 3},
      {errorZero, 140, BR_ERROR_INVALID_COMMAND},
      {errorShort, 136, BR_ERROR_INVALID_HEADER},
  };
  for (const auto& c : cases) EXPECT_EQ(Br_checkDatagram(c.data.data(), c.length, kBrCmdPingReply), c.result);
}

TEST(BrowserDatagram, AnswerStaysInsideDatagramAndBlock) {
  // With 132 bytes at offset 144 the answer ends exactly at 276, so a datagram of 275 is refused.
  // 133 bytes exceed the answer block even though 400 would hold them, and offset 100 points into
  // the header. Two fields of 0xFFFF add up to 131070, which must not wrap around in 16 bits and
  // look small.
  struct Case {
    uint16_t dataLength, offset;
    int datagram;
    int32_t result;
  } cases[] = {
      {132, 144, 276, 0},   {132, 144, 275, BR_ERROR_INVALID_COMMAND}, {133, 136, 400, BR_ERROR_INVALID_COMMAND},
      {4, 100, 276, BR_ERROR_INVALID_COMMAND}, {0xFFFF, 0xFFFF, 276, BR_ERROR_INVALID_COMMAND}, {12, 264, 276, 0},
  };
  for (const auto& c : cases) {
    // The nonzero fill makes a byte copied past the block visible in the guard bytes behind it.
    std::vector<uint8_t> d(size_t(c.datagram), 0x5A);
    base::storeLe16(d.data() + 138, c.dataLength);
    base::storeLe16(d.data() + 140, c.offset);
    uint8_t answer[kNrAnswerBlock + 8];
    std::memset(answer, 0, sizeof answer);
    int n = -1;
    EXPECT_EQ(Br_answerFromData(d.data(), c.datagram, answer, &n), c.result) << c.offset;
    EXPECT_EQ(answer[kNrAnswerBlock], 0);  // nothing beyond the block
    if (c.result == 0) {
      EXPECT_EQ(n, c.dataLength);
    }
  }
  uint8_t master[kWsAddrSize];
  // One byte less than the 264 a master reply takes.
  std::vector<uint8_t> shortReply(263, 0);
  EXPECT_EQ(Br_masterFromReply(shortReply.data(), 263, master), BR_ERROR_INVALID_COMMAND);
  // A master of no known family is no master.
  std::vector<uint8_t> reply(264, 0);
  // The address has a nonzero octet but family zero, so it is the family that gets it refused.
  reply[kBrHeader + 4] = 10;
  EXPECT_EQ(Br_masterFromReply(reply.data(), 264, master), BR_ERROR_INVALID_REPLY);
  engineAddress(reply.data() + kBrHeader, 1494);
  EXPECT_EQ(Br_masterFromReply(reply.data(), 264, master), 0);
}

// A dotted address passes with or without look-ups and may have leading blanks, while a name needs
// noLookup to be 0. "10.0.0" is neither a full address nor a known name.
TEST(BrowserSocket, AddressCheckTable) {
  Nr_setHostLookup(tableLookup);
  struct Case {
    const char* name;
    int noLookup;
    int result;
  } cases[] = {{"10.0.0.7", 0, 1}, {"  10.0.0.7", 1, 1}, {"farm.example", 0, 0}, {"farmlocal", 0, 1},
               {"farmlocal", 1, 0}, {"", 0, 0},          {"10.0.0", 0, 0}};
  for (const auto& c : cases) {
    uint8_t address[kWsAddrSize] = {0};
    // An invalid pointer as the starting value shows that the call really sets the list to null;
    // nothing follows this pointer.
    uint8_t** list = reinterpret_cast<uint8_t**>(1);
    EXPECT_EQ(IoAddressCheck2(c.name, address, c.noLookup, &list), c.result) << c.name;
    if (c.name[0]) {
      EXPECT_EQ(list, nullptr);
    }
    if (c.result) {
      // No row gives a port, so the browser's default is filled in. That relies on the port
      // override being cleared, as NrUdp's TearDown does.
      EXPECT_EQ(generic_get_port(address), 1604) << c.name;
    }
  }
  Nr_setHostLookup(nullptr);
}

}  // namespace
