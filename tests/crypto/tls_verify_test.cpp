// Peer verification against chains made with openssl ca: every row is one
// chain, one expected host name and the status, message category and second
// parameter that the verification must report.

#include <gtest/gtest.h>

#include "crypto/tls/peer_verify.h"
#include "crypto/vlt/vlt.h"
#include "support/peer.h"
#include "tls_pki_helper.h"

namespace {

using testsupport::CertSpec;
using testsupport::PkiBuilder;

const char* kCa = "basicConstraints=critical,CA:TRUE\nkeyUsage=critical,keyCertSign,cRLSign\n"
                  "subjectKeyIdentifier=hash\nauthorityKeyIdentifier=keyid\n";
std::string leafExt(const std::string& san, const std::string& more = "") {
  return "basicConstraints=CA:FALSE\nkeyUsage=digitalSignature,keyEncipherment\nextendedKeyUsage=serverAuth\n"
         "subjectKeyIdentifier=hash\nauthorityKeyIdentifier=keyid\nsubjectAltName=" + san + "\n" + more;
}

struct Row {
  const char* name;
  std::vector<std::string> chain;  // leaf first, as the peer sends it
  const char* expected;            // host name the policy expects
  int mode;                        // compliance mode
  SSL_STATUS status;
  int category;                    // 0: not checked
  const char* second;              // second parameter, or null
};

class TlsVerifyTest : public tlstest::PkiTest {};

TEST_F(TlsVerifyTest, VerificationMatrix) {
  PORTIVO_REQUIRE_PROGRAM("openssl");
  const std::string sp800Leaf = "authorityInfoAccess=OCSP;URI:http://127.0.0.1:9/\n";
  std::vector<CertSpec> specs = {
      {"root", "/CN=Matrix Root", "", "rsa-a", kCa},
      {"int", "/CN=Matrix Intermediate", "root", "rsa-b", kCa},
      {"good", "/CN=host.test", "int", "rsa-c", leafExt("DNS:host.test")},
      {"expired", "/CN=host.test", "int", "rsa-c", leafExt("DNS:host.test"), PkiBuilder::timeText(-86400),
       PkiBuilder::timeText(-60)},
      {"future", "/CN=host.test", "int", "rsa-c", leafExt("DNS:host.test"), PkiBuilder::timeText(86400),
       PkiBuilder::timeText(2 * 86400)},
      {"wild", "/CN=*.example.test", "int", "rsa-c", leafExt("DNS:*.example.test")},
      {"wildsuffix", "/CN=*.test", "int", "rsa-c", leafExt("DNS:*.test")},
      {"wildall", "/CN=*", "int", "rsa-c", leafExt("DNS:*")},
      {"prefix", "/CN=h*.example.test", "int", "rsa-c", leafExt("DNS:h*.example.test")},
      {"int-pl0", "/CN=Path Zero", "root", "rsa-b", std::string(kCa) + "basicConstraints=critical,CA:TRUE,pathlen:0\n"},
      {"int-below", "/CN=Below Path Zero", "int-pl0", "rsa-d", kCa},
      {"leaf-pl", "/CN=host.test", "int-below", "rsa-c", leafExt("DNS:host.test")},
      {"int-noku", "/CN=No Key Usage", "root", "rsa-b",
       "basicConstraints=critical,CA:TRUE\nsubjectKeyIdentifier=hash\nauthorityKeyIdentifier=keyid\n"},
      {"leaf-noku", "/CN=host.test", "int-noku", "rsa-c", leafExt("DNS:host.test")},
      {"int-eku", "/CN=Critical EKU", "root", "rsa-b", std::string(kCa) + "extendedKeyUsage=critical,serverAuth\n"},
      {"leaf-eku", "/CN=host.test", "int-eku", "rsa-c", leafExt("DNS:host.test")},
      {"clientonly", "/CN=host.test", "int", "rsa-c",
       "basicConstraints=CA:FALSE\nkeyUsage=digitalSignature,keyEncipherment\nextendedKeyUsage=clientAuth\n"
       "subjectAltName=DNS:host.test\n"},
      {"signonly", "/CN=host.test", "int", "rsa-c",
       "basicConstraints=CA:FALSE\nkeyUsage=digitalSignature\nextendedKeyUsage=serverAuth\nsubjectAltName=DNS:host.test\n"},
      {"critical", "/CN=host.test", "int", "rsa-c", leafExt("DNS:host.test", "1.2.3.4=critical,ASN1:NULL\n")},
      {"int-nc", "/CN=Name Constraints", "root", "rsa-b", std::string(kCa) + "nameConstraints=critical,permitted;DNS:.test\n"},
      {"leaf-nc", "/CN=host.test", "int-nc", "rsa-c", leafExt("DNS:host.test")},
      {"self", "/CN=host.test", "", "rsa-c", leafExt("DNS:host.test")},
      {"ec-root", "/CN=EC Root", "", "ec-p256", kCa},
      {"ec-leaf", "/CN=host.test", "ec-root", "ec-p256", leafExt("DNS:host.test")},
      {"weak", "/CN=host.test", "int", "rsa-1024", leafExt("DNS:host.test", sp800Leaf)},
      {"long", "/CN=host.test", "int", "rsa-c", leafExt("DNS:host.test", sp800Leaf), PkiBuilder::timeText(-86400),
       PkiBuilder::timeText(1096 * 86400)},
      {"sha1", "/CN=host.test", "int", "rsa-c", leafExt("DNS:host.test", sp800Leaf), "", "", "sha1"},
      {"noocsp", "/CN=host.test", "int", "rsa-c",
       leafExt("DNS:host.test", "authorityInfoAccess=caIssuers;URI:http://127.0.0.1:9/ca.pem\n")},
      {"norev", "/CN=host.test", "int", "rsa-c", leafExt("DNS:host.test")},
      {"compliant", "/CN=host.test", "int", "rsa-c", leafExt("DNS:host.test", sp800Leaf)},
  };
  // Eleven intermediates below the root: one more than a chain may hold.
  std::string above = "root";
  std::vector<std::string> longChain;
  for (int i = 0; i < 11; ++i) {
    std::string n = "deep" + std::to_string(i);
    specs.push_back({n, "/CN=Deep " + std::to_string(i), above, i % 2 ? "rsa-b" : "rsa-d", kCa});
    longChain.insert(longChain.begin(), n);
    above = n;
  }
  specs.push_back({"deepleaf", "/CN=host.test", above, "rsa-c", leafExt("DNS:host.test")});
  longChain.insert(longChain.begin(), "deepleaf");
  for (const auto& s : specs) ASSERT_EQ(pki->issue(s), "") << s.name;

  const std::vector<Row> rows = {
      {"good chain", {"good", "int"}, "host.test", 0, 0, 0, nullptr},
      {"name without regard to case", {"good", "int"}, "HOST.TEST", 0, 0, 0, nullptr},
      {"wrong name", {"good", "int"}, "other.test", 0, 59, 17, "other.test"},
      {"no expected name", {"good", "int"}, nullptr, 0, 59, 17, "!No expected commonname set!"},
      {"expired a minute ago", {"expired", "int"}, "host.test", 0, 70, 14, nullptr},
      {"not yet valid", {"future", "int"}, "host.test", 0, 68, 15, nullptr},
      {"wildcard one label", {"wild", "int"}, "web.example.test", 0, 0, 0, nullptr},
      {"wildcard two labels", {"wild", "int"}, "a.b.example.test", 0, 59, 17, nullptr},
      {"wildcard bare domain", {"wild", "int"}, "example.test", 0, 59, 17, nullptr},
      {"wildcard public suffix", {"wildsuffix", "int"}, "host.test", 0, 59, 17, nullptr},
      {"lone wildcard", {"wildall", "int"}, "host", 0, 59, 17, nullptr},
      {"wildcard after prefix", {"prefix", "int"}, "host.example.test", 0, 0, 0, nullptr},
      {"idn never matches", {"wild", "int"}, "xn--bcher-kva.example.test", 0, 59, 17, nullptr},
      {"path length exceeded", {"leaf-pl", "int-below", "int-pl0"}, "host.test", 0, 80, 37, "1"},
      {"intermediate without key usage", {"leaf-noku", "int-noku"}, "host.test", 0, 84, 35, nullptr},
      {"CA with critical EKU", {"leaf-eku", "int-eku"}, "host.test", 0, 81, 34, nullptr},
      {"leaf without server EKU", {"clientonly", "int"}, "host.test", 0, 81, 34, nullptr},
      {"leaf without key encipherment", {"signonly", "int"}, "host.test", 0, 84, 35, nullptr},
      {"unknown critical extension", {"critical", "int"}, "host.test", 0, 85, 42, "1.2.3.4"},
      {"critical name constraints pass", {"leaf-nc", "int-nc"}, "host.test", 0, 0, 0, nullptr},
      {"chain too long", longChain, "host.test", 0, 88, 41, "10"},
      {"untrusted self-signed", {"self"}, "host.test", 0, 61, 16, nullptr},
      {"ECDSA never links", {"ec-leaf", "ec-root"}, "host.test", 0, 61, 16, nullptr},
      {"open mode refuses a 1024-bit key", {"weak", "int"}, "host.test", 0, 79, 47, "1024"},
      {"open mode takes long validity", {"long", "int"}, "host.test", 0, 0, 0, nullptr},
      {"open mode refuses SHA-1", {"sha1", "int"}, "host.test", 0, 86, 19, "CA signature digest algorithm too weak"},
      {"SP800 compliant leaf", {"compliant", "int"}, "host.test", 1, 0, 0, nullptr},
      {"SP800 refuses 1024-bit key", {"weak", "int"}, "host.test", 1, 114, 0, nullptr},
      {"SP800 refuses 1097 days", {"long", "int"}, "host.test", 1, 114, 0, nullptr},
      {"SP800 refuses SHA-1", {"sha1", "int"}, "host.test", 1, 114, 0, nullptr},
      {"SP800 refuses self-signed", {"self"}, "host.test", 1, 114, 0, nullptr},
      {"SP800 needs an OCSP URI", {"noocsp", "int"}, "host.test", 1, 89, 51, nullptr},
      {"SP800 needs revocation info", {"norev", "int"}, "host.test", 1, 117, 52, nullptr},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    vltSetComplianceModeForTesting(row.mode);
    std::vector<std::string> roots = {"root", "ec-root"};
    if (std::string(row.name) == "SP800 refuses self-signed") roots.push_back("self");
    SslContext* c = makeContext(roots, row.expected);
    EXPECT_EQ(verify(c, row.chain), row.status);
    if (row.category) {
      EXPECT_EQ(c->error.category, row.category);
    }
    if (row.second) {
      EXPECT_EQ(param(c, 2), row.second);
    }
    vltSetComplianceModeForTesting(0);
  }
}

TEST(TlsCommonNameTest, ComparisonRules) {
  struct Case {
    const char* received;
    const char* expected;
    SSL_STATUS result;
  } cases[] = {
      {"host.example.com", "host.example.com", 0},
      {"HOST.EXAMPLE.COM", "host.example.com", 0},
      {"  host.example.com ", "host.example.com", 0},
      {"*.example.com", "web.example.com", 0},
      {"h*.example.com", "host.example.com", 0},
      {"*.example.com", "example.com", 59},
      {"*.example.com", "a.b.example.com", 59},
      {"*.com", "example.com", 59},
      {"*", "example", 59},
      {"*.example.com", "xn--nxasmq6b.example.com", 59},
      {"a.*.com", "a.b.com", 59},
      {"host.example.com", "other.example.com", 59},
  };
  for (const auto& k : cases) EXPECT_EQ(compareCommonName(k.received, k.expected), k.result) << k.received << " / " << k.expected;
  EXPECT_EQ(compareCommonName(nullptr, "a"), 59);
}

}  // namespace
