// The serial-port host layer on a pair of pseudo-terminals joined by socat:
// our side is a registered port, the far side a python3-serial peer, and
// stty reads back the line settings the layer applied.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <set>
#include <sstream>
#include <string>

#include "channels/ccm/ccm.h"
#include "engine/core/ncs.h"
#include "support/peer.h"
#include "support/temp_dir.h"

namespace {

std::string runText(const std::string& command) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  char buf[1024];
  while (p && fgets(buf, sizeof buf, p)) out += buf;
  if (p) pclose(p);
  return out;
}

// A combined profile buffer with one section.
std::string profile(const std::string& section, const std::string& entry) {
  std::string out(1, '\0');
  out += "[" + section + "]0";
  out += '\0';
  out += entry;
  out += '\0';
  out += '\0';
  out += '\0';
  return out;
}

class CcmSerial : public testsupport::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    PORTIVO_REQUIRE_PROGRAM("socat");
    PORTIVO_REQUIRE_PROGRAM("stty");
    ours = (tmp / "ours").string();
    theirs = (tmp / "theirs").string();
    testsupport::PeerOptions o;
    o.argv = {"socat", "-d", "-d", "pty,raw,echo=0,link=" + ours, "pty,raw,echo=0,link=" + theirs};
    o.readyText = "starting data transfer loop";
    std::string why = socat.start(o);
    ASSERT_EQ(why, "");
    std::string buf = profile("ClientComm", "SerialDevices=MODEM=" + ours + ",PRINTER=/dev/null");
    ASSERT_EQ(EngProfile_setCombinedBuffer(buf.data(), buf.size()), 1);
    host_CcmResetPorts();
    host_CcmAddPort(3, "MODEM");
    host_CcmAddPort(4, "UNLISTED");
  }
  void TearDown() override {
    if (host_CcmIsPortOpen(3)) host_CcmClosePort(3);
    host_CcmResetPorts();
    EngProfile_freeCombinedBuffer();
    socat.stop();
    TempDirTest::TearDown();
  }
  std::string stty() { return runText("stty -F " + ours + " -a"); }

  testsupport::PeerProcess socat;
  std::string ours, theirs;
};

TEST_F(CcmSerial, PortsComeFromTheDeviceList) {
  EXPECT_EQ(host_CcmPortCount(), 1u) << "a name outside the list is not added";
  char name[16];
  host_CcmPortName(0, name);
  EXPECT_STREQ(name, "COM3");
  EXPECT_TRUE(host_CcmPortExists(3));
  EXPECT_FALSE(host_CcmPortExists(4));
  struct Case {
    const char* what;
    uint16_t port;
    uint16_t want;
  } opens[] = {{"first open", 3, 0}, {"second open", 3, 0x2003}, {"unknown port", 4, 0x0208}};
  for (const Case& c : opens) EXPECT_EQ(host_CcmOpenPort(c.port), c.want) << c.what;
  host_CcmClosePort(3);
  EXPECT_EQ(host_CcmLastResult(), 0);
  host_CcmClosePort(3);
  EXPECT_EQ(host_CcmLastResult(), 0xFF03);
  uint32_t n = 0;
  uint8_t b[4];
  EXPECT_EQ(host_CcmReadBuffer(3, b, sizeof b, &n), 0xFF03) << "a closed port";
  EXPECT_EQ(host_CcmGetModemStatus(3), 0xE0u);
  EXPECT_EQ(host_CcmGetModemStatus(9), 0xE0u);
  CcmProperties props{};
  EXPECT_EQ(host_CcmGetProperties(3, &props), 0);
  EXPECT_EQ(props.settableBaud, 0x67FFFu);
  EXPECT_EQ(props.providerCapabilities, 0x3Bu);
}

// The words stty prints for the port.
std::set<std::string> words(const std::string& text) {
  std::set<std::string> out;
  std::istringstream in(text);
  for (std::string w; in >> w;) out.insert(w);
  return out;
}

TEST_F(CcmSerial, LineSettingsAsSttyReadsThem) {
  ASSERT_EQ(host_CcmOpenPort(3), 0);
  // A pseudo-terminal keeps eight data bits and no parity whatever is asked,
  // so stty shows those only for the settings that ask for them; speed and
  // stop bits it shows for every case.
  struct Case {
    CcmLineSettings in, out;
    uint16_t result;
    std::vector<std::string> stty;
  } cases[] = {
      {{7, 5, 0, 0x8000}, {3, 0, 0, 0x800}, 0xFF07, {"9600", "cs8", "-parenb", "-cstopb"}},
      {{2, 2, 2, 0x2000}, {2, 2, 2, 0x2000}, 0, {"19200", "cstopb"}},
      {{0, 1, 0, 0x20000}, {0, 1, 0, 0x20000}, 0, {"115200", "-cstopb"}},
      {{3, 0, 1, 0x40}, {3, 0, 0, 0x40}, 0xFF07, {"1200", "cs8", "-parenb", "-cstopb"}},
      {{3, 0, 0, 0x400}, {3, 0, 0, 0x800}, 0xFF07, {"9600"}},
  };
  for (Case c : cases) {
    SCOPED_TRACE(c.in.speed);
    EXPECT_EQ(host_CcmSetLineSettings(3, &c.in), c.result);
    EXPECT_EQ(c.in.dataBits, c.out.dataBits);
    EXPECT_EQ(c.in.parity, c.out.parity);
    EXPECT_EQ(c.in.stopBits, c.out.stopBits);
    EXPECT_EQ(c.in.speed, c.out.speed);
    std::string seen = stty();
    auto w = words(seen);
    for (const auto& s : c.stty) EXPECT_TRUE(w.count(s)) << s << "\n" << seen;
  }
  auto raw = words(stty());
  for (const char* flag : {"-icrnl", "-opost", "-icanon", "-echo", "clocal", "-ixon"})
    EXPECT_TRUE(raw.count(flag)) << flag << " after open";
  CcmFlowControl both{0x08, 0x01};
  host_CcmSetFlowControl(3, &both);
  auto flow = words(stty());
  EXPECT_TRUE(flow.count("crtscts"));
  EXPECT_TRUE(flow.count("-ixon")) << "only hardware flow control";
  CcmFlowControl soft{0, 0x03};
  host_CcmSetFlowControl(3, &soft);
  auto xon = words(stty());
  EXPECT_TRUE(xon.count("-crtscts"));
  EXPECT_TRUE(xon.count("ixon"));
  EXPECT_TRUE(xon.count("ixoff"));
}

TEST_F(CcmSerial, BytesBothWaysWithAPythonPeer) {
  ASSERT_EQ(host_CcmOpenPort(3), 0);
  uint8_t buffer[64];
  uint32_t n = 99;
  EXPECT_EQ(host_CcmReadBuffer(3, buffer, sizeof buffer, &n), 0) << "nothing pending is no error";
  EXPECT_EQ(n, 0u);
  // The peer opens its side first (opening flushes its input), then reads
  // what we write and answers; its own read is bounded.
  testsupport::PeerProcess peer;
  testsupport::PeerOptions o;
  const std::string ping = "ping from the device";
  o.argv = {"/usr/bin/python3", "-u", "-c",
            "import serial,sys\n"
            "s=serial.Serial('" + theirs + "', 9600, timeout=10)\n"
            "print('ready')\n"
            "d=s.read(" + std::to_string(ping.size()) + ")\n"
            "print('got: '+d.decode())\n"
            "s.write(b'pong from the peer'); s.flush()\n"
            "s.read(1)\n"};
  o.readyText = "ready";
  ASSERT_EQ(peer.start(o), "");
  uint32_t written = 0;
  ASSERT_EQ(host_CcmWriteBuffer(3, reinterpret_cast<const uint8_t*>(ping.data()), uint32_t(ping.size()), &written), 0);
  EXPECT_EQ(written, ping.size());
  ASSERT_TRUE(peer.waitForOutput("got: " + ping, std::chrono::seconds(10))) << peer.output();
  // Wait for the answer on a second descriptor of our side, then read it.
  int watch = ::open(ours.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY);
  ASSERT_GE(watch, 0);
  std::string answer;
  while (answer.size() < 18) {
    pollfd p{watch, POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, 10000), 1) << "the peer's answer never came";
    ASSERT_EQ(host_CcmReadBuffer(3, buffer, sizeof buffer, &n), 0);
    answer.append(reinterpret_cast<char*>(buffer), n);
  }
  ::close(watch);
  EXPECT_EQ(answer, "pong from the peer");
}

}  // namespace
