// A TLS failure on the product road: the application run on a launch file
// against openssl s_server with a certificate nobody trusts shows the error
// text and exits as a failed connection.

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "support/peer.h"
#include "support/pki.h"
#include "support/temp_dir.h"

namespace {

#ifdef PORTIVO_APP_BINARY
class TlsApp : public testsupport::TempDirTest {};

TEST_F(TlsApp, UntrustedCertificateShowsTheTextAndExits4) {
  PORTIVO_REQUIRE_PROGRAM("openssl");
  testsupport::TestPki pki;
  ASSERT_EQ(testsupport::makeTestPki(tmp / "pki", "localhost", pki), "");
  uint16_t port = testsupport::reservedLoopbackPort();
  testsupport::PeerProcess server;
  testsupport::PeerOptions o;
  o.argv = {"openssl", "s_server", "-accept", "127.0.0.1:" + std::to_string(port), "-cert", pki.selfSignedCert.string(),
            "-key", pki.selfSignedKey.string(), "-tls1_2", "-quiet"};
  o.readyTcpPort = port;
  ASSERT_EQ(server.start(o), "");
  auto launch = tmp.write("farm.rxp",
                          "[ApplicationServers]\r\nDesktop=\r\n\r\n[Desktop]\r\nAddress=localhost:" +
                              std::to_string(port) +
                              "\r\nTransportDriver=TCP/IP\r\nWinStationDriver=RXP 3.0\r\nSSLEnable=On\r\nSSLProxyHost=*:" +
                              std::to_string(port) + "\r\n\r\n"
                              "[RIVorovu]\r\nDesiredHRES=800\r\nDesiredVRES=600\r\n");
  // Only the test's own CA is trusted; the server's certificate is not from it.
  std::string cmd = "SSL_CERT_FILE='" + pki.caCert.string() + "' SSL_CERT_DIR= " + std::string(PORTIVO_APP_BINARY) +
                    " '" + launch.string() + "' 2>&1";
  FILE* p = popen(cmd.c_str(), "r");
  ASSERT_TRUE(p);
  std::string out;
  char buf[512];
  while (fgets(buf, sizeof buf, p)) out += buf;
  int rc = pclose(p);
  ASSERT_TRUE(WIFEXITED(rc)) << out;
  EXPECT_EQ(WEXITSTATUS(rc), 4) << out;
  EXPECT_NE(out.find("PortivoiPad: the connection to"), std::string::npos) << out;
  EXPECT_NE(out.find("You have not chosen to trust \"localhost\", the issuer of the server's security certificate."),
            std::string::npos)
      << out;
}
#endif

}  // namespace
