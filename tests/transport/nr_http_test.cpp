// The "NRHTTP" resolver against a real HTTP server on loopback, the HTTP
// answer reader and the XML answer parsing.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "engine/core/driver_table.h"
#include "runtime/module.h"
#include "support/peer.h"
#include "support/pki.h"
#include "support/scripted_peer.h"
#include "support/source_dir.h"
#include "support/temp_dir.h"
#include "transport/nr/nr.h"
#include "transport/socket_stack.h"
#include "transport/td.h"
#include "transport_session.h"

namespace {

using testsupport::ScriptedPeer;
namespace fs = std::filesystem;

// Serves both as the name in the test certificate and as a name tableLookup resolves, so the TLS
// test can connect by the name it verifies.
const char* kWebName = "browser.test.example";

// Stands in for DNS so that no test depends on the network. Bytes 4 to 7 hold the IPv4 address;
// only the first and last are written, so the caller's buffer must already have zeros between them
// to give 127.0.0.1.
bool tableLookup(const char* name, uint8_t* address) {
  if (strcasecmp(name, "farmlocal") != 0 && strcasecmp(name, kWebName) != 0) return false;
  address[4] = 127;
  address[7] = 1;
  return true;
}

// A file that cannot be opened gives an empty string, which then fails the caller's search for
// text.
std::string readFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::vector<fs::path> requests(const fs::path& dir) {
  std::vector<fs::path> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path());
  // Directory order is unspecified. Tests index the result by the order of sending, which
  // therefore rests on the peer naming its files so that they sort that way.
  std::sort(out.begin(), out.end());
  return out;
}

// Gives each test a freshly initialised module layer, a request directory and, on demand, a web
// peer. Members are destroyed in reverse order, so the session and the peer go before the
// directory the peer writes to.
class NrHttp : public ::testing::Test {
 protected:
  void SetUp() override {
    DllLink exe{};
    const ModuleProcTable* procs = nullptr;
    ASSERT_EQ(ModuleInit(&exe, &procs, tdtest::emptyEngineLoad, StaticDriverTable()), 0);
    Nr_setHostLookup(tableLookup);
    // The resolver keeps the server that last answered beyond one resolution; without this a test
    // could reach for the peer of an earlier one.
    Nr_httpForgetServer();
    requestDir_ = temp_.path() / "requests";
    fs::create_directories(requestDir_);
  }
  // The session is closed while the modules it uses are still loaded, hence ModuleTerm at the end.
  void TearDown() override {
    session_.close();
    peer_.stop();
    Td_setProfileSource(nullptr);
    Nr_setHostLookup(nullptr);
    ModuleTerm();
  }
  void startPeer(const std::string& mode, uint16_t hostPort) {
    PORTIVO_REQUIRE_PROGRAM("python3");
    port_ = testsupport::reservedLoopbackPort();
    testsupport::PeerOptions o;
    o.argv = {"python3", testsupport::sourcePath("tests/transport/nr_http_peer.py").string(), std::to_string(port_),
              mode, requestDir_.string(), std::to_string(hostPort)};
    // Start-up counts as done once this port accepts connections, so the first connect cannot
    // overtake the peer.
    o.readyTcpPort = port_;
    // start() returns an empty string on success and otherwise a text, which the assertion then
    // prints.
    ASSERT_EQ(peer_.start(o), "");
  }
  // The client and user names carry markup characters, quotes and a space on purpose, so every
  // request sent this way also exercises the XML escaping.
  int32_t connect(const std::string& name) {
    return session_.connect({{{"Server", "Address"}, name},
                             {{"Server", "TransportDriver"}, "TCP/IP"},
                             {{"Transport", "NameResolverWeb"}, "NRHTTP"},
                             {{"Transport", "HttpBrowserAddress"}, "127.0.0.1:" + std::to_string(port_)},
                             {{"RIVorovu", "ClientName"}, "TAB<&>7"},
                             {{"Server", "Username"}, "ann \"o'neil\""},
                             {{"Server", "Domain"}, "EXAMPLE"}});
  }
  void expectWellFormedRequests() {
    PORTIVO_REQUIRE_PROGRAM("xmllint");
    for (const auto& p : requests(requestDir_)) {
      // xmllint exits with a nonzero status for a document that is not well formed. --nonet keeps
      // it from fetching the DTD the requests name.
      std::string cmd = "xmllint --noout --nonet '" + p.string() + "' 2>&1";
      EXPECT_EQ(std::system(cmd.c_str()), 0) << readFile(p);
    }
  }
  testsupport::TempDir temp_;
  fs::path requestDir_;
  testsupport::PeerProcess peer_;
  uint16_t port_ = 0;
  tdtest::TransportSession session_;
};

TEST_F(NrHttp, TransportConnectsThroughContentLengthAndChunkedAnswers) {
  for (const char* mode : {"length", "chunked"}) {
    SCOPED_TRACE(mode);
    // Each mode has a peer on its own port, so the server kept from the previous mode must be
    // forgotten.
    Nr_httpForgetServer();
    ScriptedPeer host(ScriptedPeer::echo);
    // Emptied so that the count below covers this mode's requests alone.
    fs::remove_all(requestDir_);
    fs::create_directories(requestDir_);
    startPeer(mode, host.port());
    int32_t rc = connect("farm.app");
    ASSERT_EQ(rc, 0);
    EXPECT_EQ(session_.td->connection->connectedPort, host.port());
    EXPECT_EQ(CGP_GetServerPort(), 2700);
    // Selector 1 goes with protocol version 1.1; the mismatch test below ends at 0 after falling
    // back to version 1.
    EXPECT_EQ(Nr_httpVersionSelector(), 1);
    auto sent = requests(requestDir_);
    // One request settles the protocol version and the second asks for the address, so sent[1] is
    // the address request.
    ASSERT_EQ(sent.size(), 2u);
    std::string address = readFile(sent[1]);
    // The name was given in lower case and goes out upper-cased.
    EXPECT_NE(address.find("<UnspecifiedName>FARM.APP</UnspecifiedName>"), std::string::npos) << address;
    EXPECT_NE(address.find("<ClientName>TAB&lt;&amp;&gt;7</ClientName>"), std::string::npos) << address;
    EXPECT_NE(address.find("<UserName>ann&#32;&quot;o&apos;neil&quot;</UserName>"), std::string::npos) << address;
    EXPECT_NE(address.find("<ServerAddress addresstype=\"dns-port\" />"), std::string::npos);
    expectWellFormedRequests();
    // The fixture is cycled by hand so that the next mode starts with no peer or session. Ending
    // on SetUp leaves a live fixture for the TearDown that gtest runs itself.
    TearDown();
    SetUp();
  }
}

TEST_F(NrHttp, VersionMismatchFallsBackAndTheServerIsKept) {
  ScriptedPeer host(ScriptedPeer::echo);
  startPeer("mismatch", host.port());
  ASSERT_EQ(connect("farm.app"), 0);
  EXPECT_EQ(session_.td->connection->connectedPort, host.port());
  EXPECT_EQ(Nr_httpVersionSelector(), 0);
  auto sent = requests(requestDir_);
  ASSERT_EQ(sent.size(), 3u);  // 1.1 refused, 1 answered, then the address
  EXPECT_NE(readFile(sent[2]).find("<BrixaProtocol version=\"1\"><RequestAddress>"), std::string::npos);
  // A second resolution goes straight to the kept server.
  session_.close();
  ASSERT_EQ(connect("farm.app"), 0);
  sent = requests(requestDir_);
  // One more than before: the kept server also keeps its version, so neither version request is
  // repeated.
  ASSERT_EQ(sent.size(), 4u);
  EXPECT_NE(readFile(sent[3]).find("<RequestAddress>"), std::string::npos);
  expectWellFormedRequests();
}

TEST_F(NrHttp, ResolverResultsTable) {
  ScriptedPeer host(ScriptedPeer::echo);
  startPeer("http10", host.port());
  // Reserved but never listened on, so a connection to it is refused.
  const uint16_t closed = testsupport::reservedLoopbackPort();
  struct Case {
    std::string browser;
    const char* name;
    int32_t tls;
    int32_t result;
  } cases[] = {
      {"127.0.0.1:" + std::to_string(port_), "farm.app", 0, BR_ERROR_IO_ERROR},  // an HTTP/1.0 answer
      {"127.0.0.1:" + std::to_string(closed), "farm.app", 0, CLIENT_ERROR_NR_CONNECTION_FAILED},
      {"no.such.browser", "farm.app", 0, CLIENT_ERROR_NR_NO_SUCH_SERVER},
      {"127.0.0.1:" + std::to_string(port_), "10.1.2.3", 0, 0},
      {"127.0.0.1:" + std::to_string(port_), "farm.app", 1, CLIENT_ERROR_NR_SSL_NOT_AVAILABLE},
  };
  for (const auto& c : cases) {
    // Without this a row could use the server kept by the row before instead of its own browser.
    Nr_httpForgetServer();
    DllLink link{};
    ASSERT_EQ(ModuleLoad("NRHTTP", &link), 0);
    char list[kNrEntryCount][kNrEntryText] = {};
    NrOpenBlock open{};
    // The block holds a bare pointer into the table row, which outlives the calls below.
    open.pNetBrowserAddress = c.browser.c_str();
    // One try of a second keeps the failing rows short.
    open.BrowserRetry = 1;
    open.BrowserTimeout = 1000;
    open.pAddrList = list;
    open.tls.enabled = c.tls;
    uint16_t size = 0;
    // Open has to precede the look-up, since it hands over the browser address, the retry settings
    // and the TLS options; close and unload follow in reverse order.
    ASSERT_EQ(ModuleCall(&link, DLLxOPEN, &open, &size), 0);
    NrNameToAddressBlock block{};
    std::strcpy(block.request.serverName, c.name);
    EXPECT_EQ(ModuleCall(&link, kNrProcNameToAddress, &block, &size), c.result) << c.browser << " " << c.name;
    if (c.result == 0) {
      // Byte 4 is the first octet of the address, here the 10 of 10.1.2.3.
      EXPECT_EQ(block.request.address[4], 10);
    }
    ModuleCall(&link, DLLxCLOSE, nullptr, &size);
    ModuleUnload(&link);
  }
}

TEST_F(NrHttp, StalledHeadersEndWithTimeout) {
  ScriptedPeer stall([](int fd) {
    // Stops in the middle of a header name, so the reader can neither finish the head nor reject
    // it.
    const char part[] = "HTTP/1.1 200 OK\r\nContent-";
    char in[4096];
    ::recv(fd, in, sizeof in, 0);
    // The length leaves out the literal's terminating zero.
    ScriptedPeer::writeAll(fd, part, sizeof part - 1);
    // Well past the time-out, so that only the time-out can end the read
    // even on a loaded machine.
    std::this_thread::sleep_for(std::chrono::milliseconds(3000));
  });
  Nr_shared().BrowserTimeout = 1000;
  ASSERT_EQ(IoHTTPOpen(Nr_httpInstance()), 0);
  uint8_t address[kWsAddrSize];
  uint8_t** list = nullptr;
  // This call reports success as 1, unlike its neighbours, which return 0.
  ASSERT_EQ(IoHTTPAddressCheck2(("127.0.0.1:" + std::to_string(stall.port())).c_str(), address, 1, 1, 0, 0, &list), 1);
  ASSERT_EQ(IoHTTPWrite(address, "<x/>", 4), 0);
  char body[64];
  int n = 0;
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(IoHTTPRead(body, sizeof body, &n), BR_ERROR_READ_TIMEOUT);
  // 2500 ms lies between the 1000 ms time-out and the 3000 ms the peer holds the connection, so
  // passing proves that the time-out ended the read and not the peer.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2500));
  IoHTTPClose();
}

// A byte now and then is no answer: the wait is for the whole read, so a
// peer trickling its head (a byte each 200 ms) ends with the time-out, not
// once it stops.
TEST_F(NrHttp, ATrickleOfBytesEndsWithTheTimeout) {
  ScriptedPeer trickle([](int fd) {
    // The head is 43 bytes, so sending it takes about 8.6 seconds. Every gap is far below the 1000
    // ms limit, so a time-out restarted by each byte would not fire until the head was complete.
    const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n";
    char in[4096];
    ::recv(fd, in, sizeof in, 0);
    for (char c : head) {
      // A failed write means the client has gone, and ends the peer early.
      if (!ScriptedPeer::writeAll(fd, &c, 1)) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
  });
  Nr_shared().BrowserTimeout = 1000;
  ASSERT_EQ(IoHTTPOpen(Nr_httpInstance()), 0);
  uint8_t address[kWsAddrSize];
  uint8_t** list = nullptr;
  ASSERT_EQ(IoHTTPAddressCheck2(("127.0.0.1:" + std::to_string(trickle.port())).c_str(), address, 1, 1, 0, 0, &list),
            1);
  ASSERT_EQ(IoHTTPWrite(address, "<x/>", 4), 0);
  char body[64];
  int n = 0;
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(IoHTTPRead(body, sizeof body, &n), BR_ERROR_READ_TIMEOUT);
  // The bound leaves slack for a slow machine yet stays well under the 8.6 seconds of the trickle.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(4000));
  IoHTTPClose();
}

// A read position over a fixed answer; at never passes the end of data.
struct Memory {
  std::string data;
  size_t at = 0;
};
// Plays the socket for the reader. Ten bytes asked for with a large buffer come as 7, then 3, then
// 0 for the closed connection, so status lines, chunk sizes and bodies get split between reads and
// the reader has to join them.
int fromMemory(void* c, uint8_t* buffer, int size) {
  auto* m = static_cast<Memory*>(c);
  size_t n = std::min(size_t(size), std::min<size_t>(7, m->data.size() - m->at));  // small pieces
  std::memcpy(buffer, m->data.data() + m->at, n);
  m->at += n;
  return int(n);
}

// The browser web service over TLS: openssl s_server plays it, the test
// types its side of the SOCKS step and the two HTTP answers.
class NrHttps : public NrHttp {};

// The length is computed from the body, so the client knows where the answer ends without waiting
// for the connection to close.
std::string httpAnswer(const std::string& xml) {
  return "HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\nContent-Length: " + std::to_string(xml.size()) + "\r\n\r\n" + xml;
}

// The client connects on the test's thread while a second thread plays the web service, because
// connect blocks until both answers have been given.
TEST_F(NrHttps, ResolvesOverTlsAgainstOpensslServer) {
  PORTIVO_REQUIRE_PROGRAM("openssl");
  testsupport::TestPki pki;
  ASSERT_EQ(testsupport::makeTestPki(temp_.path() / "pki", kWebName, pki), "");
  // OpenSSL takes its default CA file from this variable, so it must be set before the client
  // builds its TLS context. Clearing the directory variable keeps an inherited setting out of the
  // test.
  setenv("SSL_CERT_FILE", pki.caCert.c_str(), 1);
  unsetenv("SSL_CERT_DIR");
  port_ = testsupport::reservedLoopbackPort();
  testsupport::PeerOptions o;
  // s_server prints what the client sends and sends what it reads on its input. With -quiet it
  // adds no session details to the output and does not take typed letters as commands.
  o.argv = {"openssl", "s_server", "-accept", "127.0.0.1:" + std::to_string(port_), "-cert", pki.serverCert.string(),
            "-key", pki.serverKey.string(), "-tls1_2", "-quiet"};
  o.readyTcpPort = port_;
  o.withStdin = true;
  ASSERT_EQ(peer_.start(o), "");

  const std::string head =
      "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\r\n<!DOCTYPE BrixaProtocol SYSTEM \"Brixa.dtd\">\r\n";
  // Nothing has to listen here; the test only checks that the client tried this port.
  const uint16_t hostPort = 2345;
  // Becomes true only when both rounds went through, so a thread that gave up early fails the test
  // below.
  std::atomic<bool> served{false};
  std::string transcript;  // what the server printed, kept before it stops
  std::thread web([&] {
    using namespace std::chrono_literals;
    // Waits for the n-th appearance of a text in what the server printed.
    auto seenTimes = [&](const std::string& text, size_t n) {
      // A deadline keeps a client that never sends the expected text from hanging the join.
      auto until = std::chrono::steady_clock::now() + 20s;
      while (std::chrono::steady_clock::now() < until) {
        std::string out = peer_.output();
        // The output accumulates over both connections, so the second request is recognised by a
        // second appearance, not by a first one.
        size_t count = 0;
        for (size_t at = out.find(text); at != std::string::npos; at = out.find(text, at + 1)) ++count;
        if (count >= n) return true;
        std::this_thread::sleep_for(10ms);
      }
      return false;
    };
    // Each request comes on a connection of its own, with the SOCKS step
    // inside the tunnel first: method 0, then "connected".
    const std::string answers[2] = {
        head + "<BrixaProtocol version=\"1.1\"><ResponseProtocolInfo><ServerAddress addresstype=\"no-change\">*"
               "</ServerAddress></ResponseProtocolInfo></BrixaProtocol>",
        head + "<BrixaProtocol version=\"1.1\"><ResponseAddress><ServerAddress addresstype=\"dot\">127.0.0.1:" +
            std::to_string(hostPort) + "</ServerAddress></ResponseAddress></BrixaProtocol>"};
    // The steps must alternate strictly: each reply goes out only after the client's message was
    // seen, as typed input reaches whichever connection is open at that moment.
    for (size_t i = 1; i <= 2; ++i) {
      // The lengths are given explicitly because these byte strings contain zeros, at which a
      // plain C string would end.
      if (!seenTimes(std::string("\x05\x02\x00\x80", 4), i)) return;
      peer_.sendInput(std::string("\x05\x00", 2));
      if (!seenTimes(std::string("\x05\x01\x00\x01", 4), i)) return;
      peer_.sendInput(std::string("\x05\x00\x00\x01\x7f\x00\x00\x01\x00\x00", 10));
      if (!seenTimes("</BrixaProtocol>", i)) return;
      std::this_thread::sleep_for(50ms);  // the whole request is in
      peer_.sendInput(httpAnswer(answers[i - 1]));
    }
    served = true;
    // The answer is out; the session's own connection then finds nobody.
    std::this_thread::sleep_for(300ms);
    // Saved before stop(), as the assertions below still need what was printed.
    transcript = peer_.output();
    peer_.stop();
  });
  // The session's own connection then goes to the answered address (and fails:
  // nothing serves TLS there); the attempt shows where the answer pointed.
  session_.connect({{{"Server", "Address"}, "farm.app"},
                    {{"Server", "TransportDriver"}, "TCP/IP"},
                    {{"Server", "BrowserProtocol"}, "HTTPonTCP"},
                    {{"Server", "SSLEnable"}, "On"},
                    {{"Server", "SSLProxyHost"}, "*:" + std::to_string(port_)},
                    {{"Transport", "NameResolverWeb"}, "NRHTTP"},
                    {{"Transport", "HttpBrowserAddress"}, std::string(kWebName) + ":" + std::to_string(port_)},
                    {{"RIVorovu", "ClientName"}, "TABLET7"}});
  // Joining first makes it valid to read transcript, which the thread writes without a lock.
  web.join();
  ASSERT_TRUE(served.load()) << peer_.output();
  const std::string& seen = transcript;
  EXPECT_NE(seen.find("POST /scripts/WKmBr.dll HTTP/1.1"), std::string::npos) << seen;
  EXPECT_NE(seen.find("<UnspecifiedName>FARM.APP</UnspecifiedName>"), std::string::npos) << seen;
  // The port is set from the resolved address even though the connection itself fails, which shows
  // that the second answer was parsed and used.
  EXPECT_EQ(session_.td->connection->connectedPort, hostPort);
}

TEST(HttpAnswer, ReaderTable) {
  Nr_shared().BrowserTimeout = 1000;
  struct Case {
    std::string wire;
    int32_t result;
    std::string body;
  } cases[] = {
      {"HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhelloEXTRA", 0, "hello"},
      {"HTTP/1.1 200 OK\r\ntransfer-encoding: chunked\r\n\r\n3\r\nabc\r\n2;x=y\r\nde\r\n0\r\n\r\n", 0, "abcde"},
      {"HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok", 0, "ok"},
      {"HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nok", BR_ERROR_IO_ERROR, ""},
      {"HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n", BR_ERROR_IO_ERROR, ""},
      {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n00000000003\r\nabc", BR_ERROR_IO_ERROR, ""},
      {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nfffffffff\r\n", BR_ERROR_IO_ERROR, ""},
      {"HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nshort", BR_ERROR_IO_ERROR, "short"},
      {"HTTP/1.1 200 OK\r\nServer: x\r\n\r\nbody until close", BR_ERROR_IO_ERROR, ""},
      {"HTTP/1.1 200 OK\r\nContent-Length: x\r\n\r\n", BR_ERROR_IO_ERROR, ""},
      {"HTTP/1.1 2x0 OK\r\n\r\n", BR_ERROR_IO_ERROR, ""},
      {"HTTP/1.1 200 OK\r\n" + std::string(5000, 'h'), BR_ERROR_IO_ERROR, ""},
  };
  for (const auto& c : cases) {
    // The row's text is copied, and reading starts at its first byte.
    Memory m{c.wire};
    std::string body;
    EXPECT_EQ(Io_httpReadFrom(fromMemory, &m, &body), c.result) << c.wire.substr(0, 60);
    // How much of a cut-off body is left in the output is not pinned down; only its error result
    // is.
    if (c.body != "short") {
      EXPECT_EQ(body, c.body) << c.wire.substr(0, 60);
    }
  }
}

// The DOCTYPE matters: the parser refuses a document that declares another type, as the foreign
// case below shows.
const std::string kHead = "<?xml version=\"1.0\"?>\n<!DOCTYPE BrixaProtocol SYSTEM \"Brixa.dtd\">\n";

TEST(XmlAnswer, AddressTable) {
  Nr_setHostLookup(tableLookup);
  struct Case {
    std::string xml;
    bool ok;
    int type;
    const char* address;
    uint16_t port;
  } cases[] = {
      {"<ServerAddress addresstype=\"dot\">10.0.0.5:1500</ServerAddress>", true, 2, "10.0.0.5", 1500},
      {"<ServerAddress addresstype=\"dns\"> 10.0.0.5 </ServerAddress>", true, 2, "10.0.0.5", 1494},
      {"<ServerAddress addresstype=\"DNS\">farmlocal:2000</ServerAddress>", true, 1, "127.0.0.1", 2000},
      {"<ServerAddress addresstype=\"dns\">unknown.host</ServerAddress>", false, -1, "", 0},
      {"<ServerAddress addresstype=\"dot\">10.0.0.500</ServerAddress>", false, -1, "", 0},
      {"<ServerAddress addresstype=\"dot\">10.0.0.5:99999</ServerAddress>", false, -1, "", 0},
      {"<ServerAddress addresstype=\"no-change\">*</ServerAddress>", true, 0, "", 0},
      {"<ServerAddress addresstype=\"odd\">10.0.0.5</ServerAddress>", false, -1, "", 0},
      {"<ServerAddress>10.0.0.5</ServerAddress>", false, -1, "", 0},
      {"<Other>10.0.0.5</Other>", false, -1, "", 0},
  };
  for (const auto& c : cases) {
    std::string xml = kHead + "<BrixaProtocol><ResponseAddress>" + c.xml + "</ResponseAddress></BrixaProtocol>";
    NrXmlAddress out{};
    EXPECT_EQ(Nr_xmlParseAddress(xml.data(), xml.size(), "ResponseAddress", 1494, 0, &out), c.ok) << c.xml;
    EXPECT_EQ(out.type, c.type) << c.xml;
    // An answer of no change carries no address, so there is nothing to compare.
    if (c.ok && c.type) {
      char text[64];
      generic_inet_ntoa(out.address, text, sizeof text);
      EXPECT_STREQ(text, c.address);
      EXPECT_EQ(generic_get_port(out.address), c.port);
    }
  }
  // The document must be the protocol's own.
  std::string foreign = "<?xml version=\"1.0\"?>\n<!DOCTYPE Other SYSTEM \"o.dtd\"><BrixaProtocol><ResponseAddress>"
                        "<ServerAddress addresstype=\"dot\">10.0.0.5</ServerAddress></ResponseAddress></BrixaProtocol>";
  EXPECT_FALSE(Nr_xmlHasElement(foreign.data(), foreign.size(), "ResponseAddress"));
  // The elements are never closed, so the document is refused even though the wanted start tag is
  // present.
  std::string broken = kHead + "<BrixaProtocol><ResponseAddress>";
  EXPECT_FALSE(Nr_xmlHasElement(broken.data(), broken.size(), "ResponseAddress"));
  // The hook is global and there is no fixture here to reset it.
  Nr_setHostLookup(nullptr);
}

TEST(XmlAnswer, RelayAndSessionReliabilityTable) {
  struct Case {
    std::string xml;
    int relay;
    const char* host;
    uint16_t relayPort;
    int cgp;
    int cgpPort;
  } cases[] = {
      {"<SSLRelayAddress addresstype=\"dns\">relay.example.com</SSLRelayAddress>", 1, "relay.example.com", 443, 0, -7},
      {"<SSLRelayAddress addresstype=\"dns\">relay.example.com:8443</SSLRelayAddress>", 1, "relay.example.com", 8443,
       0, -7},
      {"<SSLRelayAddress addresstype=\"dot\">1.2.3.4</SSLRelayAddress>", -1, "", 0, 0, -7},
      {"<CGPAddress addresstype=\"dns\">0.0.0.0</CGPAddress>", 0, "", 0, 1, -1},
      {"<CGPAddress addresstype=\"dns\">host.example</CGPAddress><X>a:1</X>", 0, "", 0, 1, 2598},
      {"<CGPAddress addresstype=\"dns\">host.example:2601</CGPAddress>", 0, "", 0, 1, 2601},
      {"<CGPAddress addresstype=\"port\">2700</CGPAddress>", 0, "", 0, 1, 2700},
      {"<CGPAddress addresstype=\"port\">70000</CGPAddress>", 0, "", 0, -1, -7},
      {"<CGPAddress>2700</CGPAddress>", 0, "", 0, -1, -7},
  };
  for (const auto& c : cases) {
    std::string xml = kHead + "<BrixaProtocol><ResponseAddress>" + c.xml + "</ResponseAddress></BrixaProtocol>";
    uint16_t port = 0;
    std::string host;
    EXPECT_EQ(Nr_xmlParseSSLRelayAddress(xml.data(), xml.size(), &port, &host), c.relay) << c.xml;
    // Host and port are meaningful only when a relay was found.
    if (c.relay == 1) {
      EXPECT_EQ(host, c.host);
      EXPECT_EQ(port, c.relayPort);
    }
    // A value no answer produces: rows expecting -7 prove that the port is left untouched when the
    // element is absent or refused.
    int cgp = -7;
    EXPECT_EQ(Nr_xmlParseCGPAddress(xml.data(), xml.size(), &cgp), c.cgp) << c.xml;
    EXPECT_EQ(cgp, c.cgpPort) << c.xml;
  }
}

// Whitespace becomes a numeric reference, so "a b" turns into a&#32;b, while other control
// characters become a question mark since XML 1.0 cannot carry them even escaped.
TEST(XmlRequest, EscapeTable) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {{"a<b>&\"'", "a&lt;b&gt;&amp;&quot;&apos;"}, {"a b\tc", "a&#32;b&#9;c"},
               {"x\x01\x0by", "x??y"},                     {"plain", "plain"}};
  for (const auto& c : cases) {
    std::string out;
    // The return value is the escaped length without a terminator.
    EXPECT_EQ(XmlEscapeText(c.in, &out), std::strlen(c.out));
    EXPECT_EQ(out, c.out);
  }
}

}  // namespace
