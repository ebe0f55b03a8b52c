// The single peer connection between two processes on loopback: this test
// program is also the other device (PORTIVO_PEER_DEVICE set), driven by
// lines on its input and answering with lines on its output.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/peer_transport.h"
#include "sdk/peer/zox_sdk_single_connection_manager.h"
#include "support/peer.h"
#include "support/temp_dir.h"

namespace {

using platform::PeerDatagram;
using platform::PeerDatagramKind;
using platform::PeerEndpoint;
using platform::PeerMessage;
using platform::PeerMessageType;
using std::chrono::milliseconds;

constexpr milliseconds kWait{15000};  // bounds every wait; none should come near it

std::vector<uint8_t> bytesOf(const std::string& s) { return {s.begin(), s.end()}; }
std::string textOf(const std::vector<uint8_t>& b) { return {b.begin(), b.end()}; }

// Records what a manager tells, for both the test and the device.
struct Recorder : ZoxSdkSingleConnectionManagerDelegate {
  // Guards events only. The manager calls in from its own threads while the test's thread reads,
  // so the test goes through waitFor, snapshot or saw.
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::string> events;
  // With "ignore" neither branch of the invite callback runs and the handler is dropped uncalled,
  // so the inviter gets no answer.
  std::string answer = "yes";  // yes, no, ignore
  bool answerConnected = true;
  std::function<void(const std::string&)> echo;  // the device prints each event

  bool answers(Message m) const override { return m != Message::Connected || answerConnected; }
  // The event is stored before it is echoed, and the lock is released before both the wake-up and
  // the echo: a woken waiter can take mu at once, and echo, which takes a lock of its own, runs
  // without this one held.
  void add(const std::string& e) {
    {
      std::lock_guard<std::mutex> lk(mu);
      events.push_back(e);
    }
    cv.notify_all();
    if (echo) echo(e);
  }
  void didReceiveConnectionInviteFromPeer(const std::string& peer, const std::string& type,
                                          ResponseHandler handler) override {
    // Recorded before the answer is given, so the invite comes ahead of the connecting and
    // connected events that a yes brings.
    add("invite " + peer + " " + type);
    if (answer == "yes") handler(true, peer);
    if (answer == "no") handler(false, peer);
  }
  void receiveDataFromConnectedPeer(const std::vector<uint8_t>& data) override { add("data " + textOf(data)); }
  void connectingToPeer(const std::string& p) override { add("connecting " + p); }
  void connectedToPeer(const std::string& p) override { add("connected " + p); }
  void disconnectedFromPeer(const std::string& p) override { add("disconnected " + p); }
  void foundPeer(const std::string& p) override { add("found " + p); }
  void foundPeerLost(const std::string& p) override { add("lost " + p); }

  // Searches the whole history and not just what arrives next, so an event told before the call
  // satisfies it at once. False means kWait ran out.
  bool waitFor(const std::string& e) {
    std::unique_lock<std::mutex> lk(mu);
    return cv.wait_for(lk, kWait, [&] { return std::find(events.begin(), events.end(), e) != events.end(); });
  }
  std::vector<std::string> snapshot() {
    std::lock_guard<std::mutex> lk(mu);
    return events;
  }
  // Looks once, without waiting, and matches only at the start of an event: "connect" finds
  // "connecting tablet" and "connected tablet" but not "disconnected tablet". It proves an absence
  // only after some later event has been awaited.
  bool saw(const std::string& prefix) {
    for (const auto& e : snapshot())
      if (e.rfind(prefix, 0) == 0) return true;
    return false;
  }
};

// Shared by the test's managers and the device, so both sides run with the same timing. Probes go
// out every 100 ms and a peer is lost after 600 ms, six probe intervals, which keeps finding and
// losing far below kWait.
ZoxSdkSingleConnectionManager::Options optionsFor(const std::string& name, const std::string& endpoints) {
  ZoxSdkSingleConnectionManager::Options o;
  o.displayName = name;
  std::string error;
  o.identity = platform::makePeerIdentity(name, &error);
  o.transport.discoveryEndpoints = platform::parsePeerEndpoints(endpoints);
  o.transport.probeIntervalMs = 100;
  o.transport.lostAfterMs = 600;
  return o;
}

// --- the other device

int runDevice(const char* name) {
  // The device's main routine: it builds one manager from the environment, then obeys one command
  // a line until "quit" or the end of its input. Commands run one after another on this thread,
  // while events are printed from the manager's threads as they come.
  const char* endpoints = std::getenv("PORTIVO_PEER_ENDPOINTS");
  const char* type = std::getenv("PORTIVO_PEER_SERVICE");
  std::mutex outMu;
  // This thread sits in getline while events arrive on others, so the lock keeps each line whole.
  // std::endl flushes, without which a line could stay in the buffer while the test waits for it.
  auto say = [&](const std::string& line) {
    std::lock_guard<std::mutex> lk(outMu);
    std::cout << line << std::endl;
  };
  auto rec = std::make_shared<Recorder>();
  rec->echo = say;
  // Declared after outMu and rec, so it is destroyed before the lock and the recorder that its
  // callbacks use.
  ZoxSdkSingleConnectionManager m(rec, std::string(type ? type : kTrackPadServiceType),
                                  optionsFor(name, endpoints ? endpoints : ""));
  // startDevice waits for this word, so it is said only once the manager exists.
  say("ready");
  std::string line;
  while (std::getline(std::cin, line)) {
    // Splits at the first space only: "send left" gives "send" and "left", "send a b" gives "a b"
    // as its argument, and a bare "advertise" gives an empty argument.
    std::string cmd = line.substr(0, line.find(' '));
    std::string arg = line.size() > cmd.size() ? line.substr(cmd.size() + 1) : "";
    // The call finishes before its result line is printed, so an event told during the call can
    // appear ahead of the result. "answer" and "disconnect" print no result; their effect shows in
    // later events.
    if (cmd == "advertise") say("result advertise " + std::to_string(m.startAdvertisingService()));
    else if (cmd == "stopadvertising") say("result stopadvertising " + std::to_string(m.stopAdvertisingService()));
    else if (cmd == "browse") say("result browse " + std::to_string(m.startBrowsingForService()));
    else if (cmd == "invite") say("result invite " + std::to_string(m.invitePeer(arg)));
    else if (cmd == "send") say("result send " + std::to_string(m.sendDataToConnectedPeer(bytesOf(arg))));
    else if (cmd == "answer") rec->answer = arg;
    else if (cmd == "disconnect") m.disconnectSession();
    else if (cmd == "port") say("port " + std::to_string(m.advertisingPort()));
    else if (cmd == "state")
      say("state advertising " + std::to_string(m.isAdvertising()) + " browsing " + std::to_string(m.isBrowsing()));
    else if (cmd == "quit") break;
  }
  return 0;
}

// The device runs before the tests would: its process is this program
// started with PORTIVO_PEER_DEVICE set.
const bool kDeviceRan = [] {
  // Runs while the program's statics are being set up, before main. runDevice has returned, and
  // its manager is gone, by the time _Exit ends the process; _Exit skips the test runner and the
  // static destructors.
  if (const char* name = std::getenv("PORTIVO_PEER_DEVICE")) std::_Exit(runDevice(name));
  return false;
}();

// Tests first and sleeps after, so a condition that already holds costs nothing. The time is
// checked only between calls, so a predicate that waits by itself can overrun kWait by its own
// wait.
bool eventually(const std::function<bool()>& pred) {
  auto until = std::chrono::steady_clock::now() + kWait;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(milliseconds(10));
  }
  return true;
}

std::string endpointsText(std::initializer_list<uint16_t> ports) {
  std::string s;
  for (uint16_t p : ports) s += (s.empty() ? "" : ",") + std::string("127.0.0.1:") + std::to_string(p);
  return s;
}

// Each test plays one device in this process, through manager() or a transport of its own, and
// mostly starts the other as a child. Events on this side are read from rec, those on the other
// side from the child's printed lines.
class PeerConnection : public ::testing::Test {
 protected:
  void SetUp() override {
    // Ports are reserved anew for each test, and the one resulting list goes to both sides; they
    // find each other through it.
    endpoints = endpointsText({testsupport::reservedLoopbackUdpPort(), testsupport::reservedLoopbackUdpPort()});
  }
  // The other device, named name, on the same discovery endpoints.
  void startDevice(const std::string& name, const std::string& service = kTrackPadServiceType) {
    testsupport::PeerOptions o;
    // readlink writes no terminating zero. The zeroed buffer and the size less one leave room for
    // it.
    char self[4096] = {0};
    ASSERT_GT(::readlink("/proc/self/exe", self, sizeof self - 1), 0);
    o.argv = {self};
    // The child gets its own PORTIVO_HOME under the test's temporary directory, one per device
    // name, so what it stores there stays out of the user's own.
    o.extraEnv = {"PORTIVO_PEER_DEVICE=" + name, "PORTIVO_PEER_ENDPOINTS=" + endpoints,
                  "PORTIVO_PEER_SERVICE=" + service, "PORTIVO_HOME=" + (home.path() / name).string()};
    o.readyText = "ready";
    // Commands travel over this input; when it closes, the device's getline fails and its loop
    // ends.
    o.withStdin = true;
    ASSERT_EQ(device.start(o), "");
  }
  // The device reads by getline, so the newline is what releases the command. A true result speaks
  // of the sending alone; await the printed answer before relying on the effect.
  bool tell(const std::string& line) { return device.sendInput(line + "\n"); }
  // The added newline makes the text end its line, so "result advertise 0" is not met by a line
  // that goes on after it.
  bool deviceSaid(const std::string& text) { return device.waitForOutput(text + "\n", kWait); }
  // The rest of the first whole line the device wrote that starts with prefix.
  std::string deviceLine(const std::string& prefix) {
    auto until = std::chrono::steady_clock::now() + kWait;
    while (std::chrono::steady_clock::now() < until) {
      // The newline put in front lets the very first line match like the others. With output
      // "ready", "port 4242" and prefix "port ", at is 6 and end is 16, so the result is the 4
      // characters from 12: "4242". A line still without its newline leaves end at npos and is
      // read again 20 ms later.
      std::string out = "\n" + device.output();
      size_t at = out.find("\n" + prefix);
      size_t end = at == std::string::npos ? at : out.find('\n', at + 1);
      if (end != std::string::npos) return out.substr(at + 1 + prefix.size(), end - at - 1 - prefix.size());
      std::this_thread::sleep_for(milliseconds(20));
    }
    // After the wait a number still comes back, so std::stoi in the caller does not throw and its
    // check against port 0 reports the failure.
    return "0";
  }
  // Managers made here report to the fixture's one recorder, so a test that made two would see
  // their events mixed.
  std::unique_ptr<ZoxSdkSingleConnectionManager> manager(const std::string& name) {
    return std::make_unique<ZoxSdkSingleConnectionManager>(rec, std::string(kTrackPadServiceType),
                                                            optionsFor(name, endpoints));
  }

  // Declared before device and so destroyed after it: the child's home directory lies inside this
  // one.
  testsupport::TempDir home;
  std::string endpoints;
  testsupport::PeerProcess device;
  std::shared_ptr<Recorder> rec = std::make_shared<Recorder>();
};

TEST_F(PeerConnection, FindInviteConnectAndCarryDataBothWaysInOrder) {
  startDevice("tablet");
  ASSERT_TRUE(tell("advertise"));
  ASSERT_TRUE(deviceSaid("result advertise 0"));
  auto phone = manager("phone");
  EXPECT_EQ(phone->startBrowsingForService(), 0);
  // The invitation has to wait for this: inviting a name not yet found answers 5.
  ASSERT_TRUE(rec->waitFor("found tablet"));

  EXPECT_EQ(phone->invitePeer("tablet"), 0);
  ASSERT_TRUE(deviceSaid("invite phone TrackPadService"));
  ASSERT_TRUE(rec->waitFor("connected tablet"));
  ASSERT_TRUE(deviceSaid("connected phone"));
  // Each side told connecting before connected.
  auto ev = rec->snapshot();
  // Captures ev by reference, so after ev is refreshed below it searches the new snapshot. An
  // event that is absent gets the index ev.size(), past all others, which fails the comparison
  // when it should have come first.
  auto at = [&](const std::string& e) { return std::find(ev.begin(), ev.end(), e) - ev.begin(); };
  EXPECT_LT(at("connecting tablet"), at("connected tablet"));
  std::string out = device.output();
  EXPECT_LT(out.find("connecting phone"), out.find("connected phone"));
  // Connected: neither side advertises or browses any more (they stop
  // right after telling the delegate).
  EXPECT_TRUE(eventually([&] { return !phone->isBrowsing(); }));
  // A printed state line does not change, so each round asks again and gives the answer 200 ms,
  // until one reports both as off.
  EXPECT_TRUE(eventually([&] { return tell("state") && device.waitForOutput("state advertising 0 browsing 0\n", milliseconds(200)); }));

  for (const char* word : {"one", "two", "three"}) EXPECT_EQ(phone->sendDataToConnectedPeer(bytesOf(word)), 0);
  // Waiting for the last word is enough: if an earlier one were missing, find would give npos, the
  // largest value, and the order checks would fail.
  ASSERT_TRUE(deviceSaid("data three"));
  out = device.output();
  EXPECT_LT(out.find("data one"), out.find("data two"));
  EXPECT_LT(out.find("data two"), out.find("data three"));
  ASSERT_TRUE(tell("send left"));
  ASSERT_TRUE(tell("send right"));
  ASSERT_TRUE(rec->waitFor("data right"));
  ev = rec->snapshot();
  EXPECT_LT(at("data left"), at("data right"));

  // Connected: browsing and inviting answer 1.
  EXPECT_EQ(phone->startBrowsingForService(), 1);
  // The code for being connected wins here, though "tablet" was found earlier; without a session
  // the same call gives 0, 4 or 5.
  EXPECT_EQ(phone->invitePeer("tablet"), 1);

  // The tablet ends the session: the phone hears of it and can send no more.
  ASSERT_TRUE(tell("disconnect"));
  ASSERT_TRUE(rec->waitFor("disconnected tablet"));
  // Sending falls back to 2, the same code as before any connection, but browsing keeps answering
  // 1. The end of a session does not bring this manager back to its first state.
  EXPECT_EQ(phone->sendDataToConnectedPeer(bytesOf("late")), 2);
  EXPECT_EQ(phone->startBrowsingForService(), 1);
  ASSERT_TRUE(deviceSaid("disconnected phone"));
}

TEST_F(PeerConnection, TheAdvertiserIsLostWhenItStops) {
  startDevice("tablet");
  ASSERT_TRUE(tell("advertise"));
  auto phone = manager("phone");
  phone->startBrowsingForService();
  ASSERT_TRUE(rec->waitFor("found tablet"));
  ASSERT_TRUE(tell("stopadvertising"));
  ASSERT_TRUE(rec->waitFor("lost tablet"));
  // A lost peer is forgotten, so its name now gives the same 5 as one that was not found at all.
  // The wait for "lost tablet" has to come first.
  EXPECT_EQ(phone->invitePeer("tablet"), 5);
  // Started again, it is found again.
  ASSERT_TRUE(tell("advertise"));
  ASSERT_TRUE(rec->waitFor("found tablet"));
}

TEST_F(PeerConnection, ResultCodesWithoutAPeer) {
  auto m = manager("phone");
  // The rows run in order on one manager and lean on each other: an invitation gives 4 while there
  // is no browser, and 5 for an unknown name once "start browsing" has made one. Moving a row
  // changes its expected code.
  struct Case {
    const char* what;
    std::function<int()> call;
    int expected;
  } before[] = {
      {"invite without a browser", [&] { return m->invitePeer("tablet"); }, 4},
      {"stop browsing without a browser", [&] { return m->stopBrowsingForService(); }, 4},
      {"send before connecting", [&] { return m->sendDataToConnectedPeer(bytesOf("x")); }, 2},
      {"start browsing", [&] { return m->startBrowsingForService(); }, 0},
      {"invite an unknown name", [&] { return m->invitePeer("nobody"); }, 5},
      {"stop browsing", [&] { return m->stopBrowsingForService(); }, 0},
      {"advertise", [&] { return m->startAdvertisingService(); }, 0},
      {"stop advertising", [&] { return m->stopAdvertisingService(); }, 0},
  };
  for (const auto& c : before) EXPECT_EQ(c.call(), c.expected) << c.what;
  // None of these calls, failed or successful, may tell the delegate anything while no other
  // device is there.
  EXPECT_TRUE(rec->snapshot().empty());
}

TEST_F(PeerConnection, AnInvitationForAnotherServiceNeverReachesTheDelegateAndExpires) {
  startDevice("tablet");
  ASSERT_TRUE(tell("advertise"));
  // A phone speaking the transport directly, with another context.
  struct Told : platform::PeerTransportDelegate {
    Recorder* r;
    void peerFound(const std::string& n) override { r->add("found " + n); }
    // States other than NotConnected are recorded under "state ", so one search further down
    // covers any step towards a connection.
    void peerStateChanged(const std::string& n, platform::PeerState s) override {
      r->add(std::string(s == platform::PeerState::NotConnected ? "not connected " : "state ") + n);
    }
  } told;
  // told is declared before the transport that holds its address, so it outlives it.
  told.r = rec.get();
  std::string error;
  auto id = platform::makePeerIdentity("phone", &error);
  ASSERT_TRUE(id) << error;
  platform::PeerTransportOptions o;
  o.serviceType = kTrackPadServiceType;
  o.discoveryEndpoints = platform::parsePeerEndpoints(endpoints);
  o.probeIntervalMs = 100;
  platform::PeerTransport phone(*id, o, &told);
  ASSERT_TRUE(phone.startBrowsing(&error)) << error;
  ASSERT_TRUE(rec->waitFor("found tablet"));
  // Discovery uses the right service type, so the tablet is found; only the context carried by the
  // invitation differs. The 800 ms limit lets it expire well within kWait.
  ASSERT_TRUE(phone.invite("tablet", bytesOf("OtherService"), 800));
  // It expires unanswered: the inviter hears "not connected", the tablet's
  // delegate heard nothing.
  ASSERT_TRUE(rec->waitFor("not connected tablet"));
  EXPECT_FALSE(rec->saw("state "));
  ASSERT_TRUE(tell("state"));
  // This answer is awaited before the output is searched, so the search covers what the tablet
  // printed up to now. It also shows that the tablet goes on advertising.
  ASSERT_TRUE(deviceSaid("state advertising 1 browsing 0"));
  EXPECT_EQ(device.output().find("invite"), std::string::npos) << device.output();
}

TEST_F(PeerConnection, ADeclinedInvitationConnectsNothing) {
  startDevice("tablet");
  // No reply is printed for this, and none is needed: commands run in order, so the answer is set
  // before advertising begins.
  ASSERT_TRUE(tell("answer no"));
  ASSERT_TRUE(tell("advertise"));
  auto phone = manager("phone");
  phone->startBrowsingForService();
  ASSERT_TRUE(rec->waitFor("found tablet"));
  EXPECT_EQ(phone->invitePeer("tablet"), 0);
  // A refusal reaches the inviter as a plain disconnect, with no connecting or connected before
  // it.
  ASSERT_TRUE(rec->waitFor("disconnected tablet"));
  EXPECT_FALSE(rec->saw("connect"));
  EXPECT_EQ(phone->sendDataToConnectedPeer(bytesOf("x")), 2);
  ASSERT_TRUE(deviceSaid("invite phone TrackPadService"));
  ASSERT_TRUE(tell("state"));
  ASSERT_TRUE(deviceSaid("state advertising 1 browsing 0"));
  // Unlike saw, this search is not tied to the start of a line, so it also rules out "disconnected
  // phone": the side that declines hears nothing further.
  EXPECT_EQ(device.output().find("connect"), std::string::npos) << device.output();
}

// Reads until the server closes the connection or the wait ends.
bool closedByPeer(int fd) {
  // Each read waits up to 5 s, and a read that times out counts as still open. Bytes that arrive
  // first, such as a TLS alert, are discarded and reading goes on, for at most 100 reads.
  timeval tv{5, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  char buf[4096];
  for (int i = 0; i < 100; ++i) {
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    // A server that closes with unread bytes pending can cause a reset instead of an orderly end;
    // both mean it has closed.
    if (n == 0 || (n < 0 && errno == ECONNRESET)) return true;
    if (n < 0) return false;
  }
  return false;
}

TEST_F(PeerConnection, PlaintextPeersAndOtherCertificatesAreRefused) {
  PORTIVO_REQUIRE_PROGRAM("openssl");
  startDevice("tablet");
  ASSERT_TRUE(tell("advertise"));
  ASSERT_TRUE(tell("port"));
  ASSERT_TRUE(deviceSaid("result advertise 0"));
  uint16_t port = uint16_t(std::stoi(deviceLine("port ")));
  ASSERT_NE(port, 0);

  // Plaintext: an invitation without TLS ends the connection.
  {
    // The invitation is well formed and names the right service, so the lack of TLS is the one
    // thing wrong with it.
    int fd = testsupport::connectToLoopback(port);
    ASSERT_GE(fd, 0);
    PeerMessage invite;
    invite.type = PeerMessageType::Invite;
    invite.displayName = "phone";
    invite.context = bytesOf(kTrackPadServiceType);
    auto bytes = platform::encodePeerMessage(invite);
    // MSG_NOSIGNAL turns a connection that is already closed into a failed send; otherwise SIGPIPE
    // would end the test program.
    ASSERT_EQ(::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL), ssize_t(bytes.size()));
    EXPECT_TRUE(closedByPeer(fd));
    ::close(fd);
  }

  // s_client: TLS 1.3; without a certificate refused; with one, an
  // invitation naming another fingerprint refused.
  std::string error;
  auto stranger = platform::makePeerIdentity("stranger", &error);
  ASSERT_TRUE(stranger);
  auto cert = home.write("stranger.pem", stranger->certificatePem);
  auto key = home.write("stranger.key", stranger->privateKeyPem.reveal());
  PeerMessage invite;
  invite.type = PeerMessageType::Invite;
  invite.displayName = "stranger";
  invite.context = bytesOf(kTrackPadServiceType);
  invite.timeoutMs = 1000;
  invite.fingerprint.fill(0xAB);  // not the certificate it presents
  auto bytes = platform::encodePeerMessage(invite);
  auto inviteFile = home.write("invite.bin", std::string(bytes.begin(), bytes.end()));
  auto sClient = [&](const std::string& extra) {
    // -ign_eof keeps s_client connected after the invitation file has been read, so it runs until
    // the server closes. The redirect brings its connection report, written to stderr, into the
    // text returned.
    std::string cmd = "openssl s_client -connect 127.0.0.1:" + std::to_string(port) + " -brief -ign_eof " + extra + " < " +
                      inviteFile.string() + " 2>&1";
    std::string text;
    if (FILE* p = ::popen(cmd.c_str(), "r")) {
      char buf[512];
      size_t n;
      while ((n = fread(buf, 1, sizeof buf, p)) > 0) text.append(buf, n);
      ::pclose(p);
    }
    return text;
  };
  std::string withCert = sClient("-cert " + cert.string() + " -key " + key.string());
  // The handshake itself succeeds with a certificate the tablet has not seen before. The refusal
  // comes afterwards, when the invitation's fingerprint does not match that certificate.
  EXPECT_NE(withCert.find("Protocol version: TLSv1.3"), std::string::npos) << withCert;
  // In TLS 1.3 the client can finish its side before the server has judged the missing
  // certificate, so the refusal shows up as an alert in the output.
  std::string withoutCert = sClient("");
  EXPECT_NE(withoutCert.find("certificate required"), std::string::npos) << withoutCert;
  // The certificate is supplied again, so the protocol version alone makes this attempt fail.
  std::string tls12 = sClient("-tls1_2 -cert " + cert.string() + " -key " + key.string());
  EXPECT_EQ(tls12.find("Protocol version"), std::string::npos) << tls12;
  ASSERT_TRUE(tell("state"));
  ASSERT_TRUE(deviceSaid("state advertising 1 browsing 0"));
  // None of the four attempts may have got as far as the delegate.
  EXPECT_EQ(device.output().find("invite"), std::string::npos) << device.output();
}

TEST_F(PeerConnection, TheInviterRequiresTheCertificateTheAdvertiserAnnounced) {
  PORTIVO_REQUIRE_PROGRAM("openssl");
  // The test answers discovery for an s_server, naming its certificate or
  // another one; s_server prints what reaches it.
  std::string error;
  auto served = platform::makePeerIdentity("tablet", &error);
  // Same display name, different certificate: the two cases can be told apart by fingerprint only.
  auto other = platform::makePeerIdentity("tablet", &error);
  ASSERT_TRUE(served && other);
  auto cert = home.write("served.pem", served->certificatePem);
  auto key = home.write("served.key", served->privateKeyPem.reveal());
  struct Case {
    const char* what;
    platform::PeerFingerprint announced;
    bool invitationSent;
  } cases[] = {{"the served certificate", served->fingerprint, true}, {"another certificate", other->fingerprint, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    uint16_t tcp = testsupport::reservedLoopbackPort();
    testsupport::PeerProcess server;
    testsupport::PeerOptions so;
    so.argv = {"openssl", "s_server", "-accept", "127.0.0.1:" + std::to_string(tcp), "-cert", cert.string(), "-key",
               key.string(), "-tls1_3", "-verify", "1"};
    so.withStdin = true;      // its input's end would end it
    so.readyText = "ACCEPT";  // so would a probe connection: it stops at a failed handshake
    ASSERT_EQ(server.start(so), "");

    int udp = ::socket(AF_INET, SOCK_DGRAM, 0);
    // The stub takes the first endpoint of the shared list, in place of a tablet; no device
    // process is started in this test.
    auto endpoint = platform::parsePeerEndpoints(endpoints).front();
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(endpoint.port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(udp, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    std::atomic<bool> stop{false};
    PeerDatagram here;
    here.kind = PeerDatagramKind::Here;
    here.serviceType = kTrackPadServiceType;
    here.instance = 7;
    here.tcpPort = tcp;
    here.displayName = "tablet";
    here.fingerprint = c.announced;
    // The 100 ms receive timeout makes the loop look at stop regularly; a blocking read could keep
    // join waiting for good. Once started, this thread alone touches here.
    std::thread answering([&] {
      timeval tv{0, 100000};
      ::setsockopt(udp, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
      uint8_t buf[512];
      while (!stop) {
        sockaddr_in from{};
        socklen_t len = sizeof from;
        ssize_t n = ::recvfrom(udp, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
        if (n <= 0) continue;
        auto probe = platform::decodePeerDatagram({buf, size_t(n)}, nullptr);
        if (!probe) continue;
        // Each reply carries the nonce of the probe it answers; the other fields stay as set
        // above.
        here.nonce = probe->nonce;
        auto bytes = platform::encodePeerDatagram(here);
        ::sendto(udp, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&from), len);
      }
    });
    auto recorder = std::make_shared<Recorder>();
    auto phone = std::make_unique<ZoxSdkSingleConnectionManager>(recorder, std::string(kTrackPadServiceType),
                                                                 optionsFor("phone", endpoints));
    phone->startBrowsingForService();
    // Kept in a variable and asserted only after the join. A failed ASSERT returns from the test,
    // and destroying a thread that is still joinable would end the whole program.
    bool found = recorder->waitFor("found tablet");
    if (found) {
      EXPECT_EQ(phone->invitePeer("tablet"), 0);
      if (c.invitationSent) {
        // s_server prints the decrypted bytes it receives, and the invitation holds the service
        // type as plain text, so finding it proves that the invitation went out.
        EXPECT_TRUE(server.waitForOutput(kTrackPadServiceType, kWait)) << server.output();
      } else {
        EXPECT_TRUE(recorder->waitFor("disconnected tablet"));
        // Checked after the phone has been told of the failure, so the attempt is over by then.
        // The handshake may have begun, but no invitation followed it.
        EXPECT_EQ(server.output().find(kTrackPadServiceType), std::string::npos) << server.output();
      }
    }
    phone.reset();
    stop = true;
    answering.join();
    ::close(udp);
    ASSERT_TRUE(found);
    // s_server does not answer invitations, so even the matching certificate must not lead to a
    // connecting or connected event.
    EXPECT_FALSE(recorder->saw("connect"));
  }
}

// --- the wire

TEST(PeerWire, DatagramsAndMessagesRoundTripAndBadOnesAreRefused) {
  PeerDatagram d;
  d.kind = PeerDatagramKind::Here;
  d.serviceType = kTrackPadServiceType;
  d.nonce = 0x0102030405060708;
  d.instance = 9;
  d.tcpPort = 4242;
  d.displayName = "tablet";
  d.fingerprint.fill(0x5A);
  // The sound datagram that the cases below start from. Each spoils a fresh copy in one place, so
  // a refusal can be put down to that one defect.
  auto good = platform::encodePeerDatagram(d);
  auto back = platform::decodePeerDatagram(good, nullptr);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->displayName, "tablet");
  EXPECT_EQ(back->tcpPort, 4242);
  EXPECT_EQ(back->nonce, d.nonce);
  EXPECT_EQ(back->fingerprint, d.fingerprint);

  // The offsets follow the layout: the magic starts at byte 0, the version is byte 4, the kind
  // byte 5 and the length of the service type byte 6. A change to the layout has to move them too.
  struct Bad {
    const char* what;
    std::function<void(std::vector<uint8_t>&)> spoil;
  } bad[] = {
      {"truncated", [](auto& b) { b.pop_back(); }},
      {"trailing byte", [](auto& b) { b.push_back(0); }},
      {"wrong magic", [](auto& b) { b[0] = 'X'; }},
      {"unknown version", [](auto& b) { b[4] = 2; }},
      {"unknown kind", [](auto& b) { b[5] = 9; }},
      {"empty service type", [](auto& b) { b[6] = 0; }},
      {"service type past the end", [](auto& b) { b[6] = 200; }},
      {"empty", [](auto& b) { b.clear(); }},
  };
  for (const auto& c : bad) {
    auto b = good;
    c.spoil(b);
    std::string why;
    EXPECT_FALSE(platform::decodePeerDatagram(b, &why)) << c.what;
    // A refusal has to give its reason when the caller passes a string for it; the calls with
    // nullptr do without.
    EXPECT_FALSE(why.empty()) << c.what;
  }

  PeerMessage m;
  m.type = PeerMessageType::Invite;
  m.displayName = "phone";
  m.context = bytesOf("TrackPadService");
  m.timeoutMs = 60000;
  m.fingerprint.fill(1);
  auto stream = platform::encodePeerMessage(m);
  PeerMessage data;
  data.type = PeerMessageType::Data;
  data.data = bytesOf("payload");
  auto second = platform::encodePeerMessage(data);
  stream.insert(stream.end(), second.begin(), second.end());
  // Byte by byte, both come out whole and in order.
  std::vector<uint8_t> buffer;
  std::vector<PeerMessage> got;
  // A stream can break anywhere, so the buffer is tried after each byte. A partial message leaves
  // it to grow; a whole one is taken out of it, which is why it must be empty at the end.
  for (uint8_t b : stream) {
    buffer.push_back(b);
    PeerMessage out;
    while (platform::takePeerMessage(buffer, out, nullptr) == platform::PeerFrameResult::Message) got.push_back(out);
  }
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].displayName, "phone");
  EXPECT_EQ(textOf(got[0].context), "TrackPadService");
  EXPECT_EQ(got[0].timeoutMs, 60000u);
  EXPECT_EQ(textOf(got[1].data), "payload");
  EXPECT_TRUE(buffer.empty());

  // A frame is a four-byte length, highest byte first, then a type byte and the body. {0, 0x10, 0,
  // 2} announces 1048578 bytes and is refused at once, without waiting for them. In the last row
  // the length of 9 is right, but the context claims 0xFFFF bytes where 4 remain.
  struct BadFrame {
    const char* what;
    std::vector<uint8_t> bytes;
  } frames[] = {
      {"length 0", {0, 0, 0, 0}},
      {"length past the largest message", {0, 0x10, 0, 2, 5}},
      {"unknown type", {0, 0, 0, 1, 9}},
      {"accept with a body", {0, 0, 0, 2, 2, 0}},
      {"invitation cut short", {0, 0, 0, 3, 1, 5, 'p'}},
      {"invitation context past its end", {0, 0, 0, 9, 1, 1, 'p', 0xFF, 0xFF, 0, 0, 0, 0}},
  };
  for (const auto& f : frames) {
    auto b = f.bytes;
    PeerMessage out;
    std::string why;
    // Bad, not a request for more bytes: waiting would leave the connection hanging on input that
    // cannot become valid.
    EXPECT_EQ(platform::takePeerMessage(b, out, &why), platform::PeerFrameResult::Bad) << f.what;
    EXPECT_FALSE(why.empty()) << f.what;
  }
}

TEST(PeerWire, EndpointSettingAndStoredIdentity) {
  // Of six entries two survive, in order and with the spaces trimmed. "bad" has no port, "host" is
  // not a numeric address, and ports 0 and 65536 lie just outside the accepted range of 1 to
  // 65535.
  auto list = platform::parsePeerEndpoints(" 127.0.0.1:4000, bad, 10.0.0.1:0, host:1, 127.0.0.2:65535,1.2.3.4:65536");
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0], (PeerEndpoint{"127.0.0.1", 4000}));
  EXPECT_EQ(list[1], (PeerEndpoint{"127.0.0.2", 65535}));
  EXPECT_FALSE(platform::parsePeerEndpoints(platform::kDefaultPeerDiscoveryEndpoints).empty());

  testsupport::TempDir dir;
  std::string error;
  auto first = platform::loadOrCreatePeerIdentity("tablet", &error, dir.path());
  ASSERT_TRUE(first) << error;
  // The second call finds the stored identity in the same directory: certificate and fingerprint
  // stay, while the display name is taken from the call. A device can thus be renamed without
  // becoming a different peer.
  auto again = platform::loadOrCreatePeerIdentity("renamed", &error, dir.path());
  ASSERT_TRUE(again) << error;
  EXPECT_EQ(again->fingerprint, first->fingerprint);
  EXPECT_EQ(again->displayName, "renamed");
  EXPECT_EQ(platform::peerFingerprintOfPem(again->certificatePem), first->fingerprint);
  // The key is not kept in the clear beside the keychain.
  for (const auto& f : std::filesystem::recursive_directory_iterator(dir.path()))
    if (f.is_regular_file()) {
      // These words stand in the header line of a PEM private key, so a key file written out as it
      // is would be found, in whichever subdirectory it lay.
      EXPECT_EQ(testsupport::TempDir::read(f.path()).find("PRIVATE KEY"), std::string::npos) << f.path();
    }
}

}  // namespace
