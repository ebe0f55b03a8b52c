// What the TLS library keeps on disk: the pins it holds hosts to and the
// modes of every file and folder it writes under the data root.

#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <sys/stat.h>

#include <fstream>

#include "crypto/tls/crl_cache.h"
#include "crypto/tls/peer_verify.h"
#include "platform/host_paths.h"
#include "platform/host_prefs.h"
#include "support/peer.h"
#include "tls_client_helper.h"
#include "tls_pki_helper.h"

namespace {

using testsupport::CertSpec;

// Checks what the library leaves on disk, through two fixtures built on PkiTest. PinnedHost
// connects to servers that share a name but not always a key, and shows that the first key seen is
// the one later connections are held to. FileModes makes the library write under a folder tree
// created with loose permissions, then walks the tree to see that group and others have no access.
const char* kCa = "basicConstraints=critical,CA:TRUE\nkeyUsage=critical,keyCertSign,cRLSign\n"
                  "subjectKeyIdentifier=hash\nauthorityKeyIdentifier=keyid\n";
const char* kLeaf = "basicConstraints=CA:FALSE\nkeyUsage=digitalSignature,keyEncipherment\n"
                    "extendedKeyUsage=serverAuth\nsubjectAltName=DNS:tls.test\n";

class PinnedHost : public tlstest::PkiTest {
 protected:
  void SetUp() override {
    PkiTest::SetUp();
    // The fourth field names the key: first and renewed share rsa-b, while rekeyed has rsa-c. The
    // root comes first because the others are signed by it.
    for (const CertSpec& s : {CertSpec{"root", "/CN=Pin Root", "", "rsa-a", kCa},
                              CertSpec{"first", "/CN=tls.test", "root", "rsa-b", kLeaf},
                              CertSpec{"renewed", "/CN=tls.test", "root", "rsa-b", kLeaf},
                              CertSpec{"rekeyed", "/CN=tls.test", "root", "rsa-c", kLeaf}})
      ASSERT_EQ(pki->issue(s), "") << s.name;
    // OpenSSL takes its default trusted certificates from this file. All three leaves chain to the
    // root, so a refusal of rekeyed cannot be a matter of trust.
    setenv("SSL_CERT_FILE", pki->cert("root").c_str(), 1);
  }

  // Each call has its own server and Client, so only what the library itself keeps links one call
  // to the next. The message is left unchanged when prepare() or connectTcp() fails.
  SSL_STATUS connectTo(const std::string& leaf, std::string* message) {
    testsupport::PeerProcess server;
    uint16_t port = testsupport::reservedLoopbackPort();
    testsupport::PeerOptions o;
    o.argv = {"openssl", "s_server", "-accept", "127.0.0.1:" + std::to_string(port), "-cert",
              pki->cert(leaf).string(), "-key", pki->key(leaf).string(), "-www"};
    o.readyText = "ACCEPT";
    if (std::string e = server.start(o); !e.empty()) {
      *message = e;
      return SSL_STATUS_NETWORK_ERROR;
    }
    tlstest::Client c(t);
    if (SSL_STATUS rc = c.prepare(SSL_PROTOCOL_TLS12, "tls.test", port)) return rc;
    if (!c.connectTcp(port)) return SSL_STATUS_NETWORK_ERROR;
    SSL_STATUS rc = c.handshake();
    *message = c.errorText();
    return rc;
  }
};

TEST_F(PinnedHost, AChangedKeyRefusesAndNothingReachesStandardOutput) {
  PORTIVO_REQUIRE_PROGRAM("openssl");
  std::string message;
  testing::internal::CaptureStdout();
  EXPECT_EQ(connectTo("first", &message), SSL_STATUS_HANDSHAKE_COMPLETE) << message;
  // A new certificate for the same key keeps the pin.
  EXPECT_EQ(connectTo("renewed", &message), SSL_STATUS_HANDSHAKE_COMPLETE) << message;
  EXPECT_EQ(connectTo("rekeyed", &message), SSL_STATUS_X509ERR_BAD_CERTIFICATE_CERT_NAME);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(message,
            "The security certificate \"tls.test\" could not be validated. (SSL provider code: the certificate "
            "differs from the one pinned for this name)");
  // The pin is kept with the application's data; the first key stays pinned.
  std::ifstream pins(platform::HostPaths::library() / "certificatePinningFile", std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(pins)), std::istreambuf_iterator<char>());
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2) << text;
  // Repeating the refused connection shows that the refusal did not replace the pin with the new
  // key.
  EXPECT_EQ(connectTo("rekeyed", &message), SSL_STATUS_X509ERR_BAD_CERTIFICATE_CERT_NAME);
}

class FileModes : public tlstest::PkiTest {};

// Everything under a data root that existed before, written with umask 022.
TEST_F(FileModes, EverythingUnderAPreMadeRootIsOwnerOnly) {
  PORTIVO_REQUIRE_PROGRAM("openssl");
  // The fixture has already initialised the library on another root; it must stop before the root
  // changes so that the start below opens its files in the new one.
  t.terminateBrenloc_api();
  // With this mask, new folders usually get mode 0755 and new files 0644. Owner-only modes must
  // therefore come from the library, which also has to tighten the folders and the vlt.sql made
  // here beforehand.
  mode_t old = umask(022);
  auto root = tmp / "premade";
  std::filesystem::create_directories(root / "Library");
  std::filesystem::create_directories(root / "Documents" / "crls");
  std::ofstream(root / "Library" / "vlt.sql").close();
  platform::HostPaths::setRootForTesting(root);

  ASSERT_EQ(t.initialiseBrenloc_api(0), 0);  // opens vlt.sql
  ASSERT_EQ(pki->issue({"root", "/CN=Mode Root", "", "rsa-a", kCa}), "");
  ASSERT_EQ(pki->issue({"leaf", "/CN=mode.test", "root", "rsa-b", kLeaf}), "");
  ASSERT_EQ(pki->makeCrl("root", tmp / "root.crl"), "");
  FILE* f = fopen((tmp / "root.crl").c_str(), "r");
  ASSERT_NE(f, nullptr);
  X509_CRL* crl = PEM_read_X509_CRL(f, nullptr, nullptr, nullptr);
  fclose(f);
  ASSERT_NE(crl, nullptr);
  EXPECT_EQ(crlAddToCache(crl), 0);
  X509_CRL_free(crl);
  SslContext* c = makeContext({"root"}, "mode.test");
  EXPECT_EQ(verify(c, {"leaf"}), 0);  // pins the leaf
  platform::HostPrefs::standard().setString("k", "v");
  // The mask belongs to the whole process, so it is put back for later tests.
  umask(old);

  int files = 0;
  for (const auto& e : std::filesystem::recursive_directory_iterator(root)) {
    struct stat st {};
    ASSERT_EQ(lstat(e.path().c_str(), &st), 0);
    // 077 selects the bits for group and others: 0600 & 077 is 0 and passes, 0644 & 077 is 044 and
    // fails.
    EXPECT_EQ(st.st_mode & 077, 0u) << e.path() << " has mode " << std::oct << (st.st_mode & 0777);
    files += S_ISREG(st.st_mode);
  }
  struct stat st {};
  // The iterator yields only what lies below the root, so the root needs its own check.
  ASSERT_EQ(stat(root.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 077, 0u) << "the root itself";
  for (const char* name : {"Library/vlt.sql", "Library/certificatePinningFile"})
    EXPECT_TRUE(std::filesystem::exists(root / name)) << name;
  // The lower bound keeps the loop from passing merely because little was written.
  EXPECT_GE(files, 4);
  platform::HostPaths::setRootForTesting(tmp.path());
}

}  // namespace
