// The TLS library's table, initialisation, error records, policies, the
// crypto layer's start and its key database.

#include <gtest/gtest.h>

#include <cstring>

#include "crypto/tls/brenloc.h"
#include "crypto/tls/error_record.h"
#include "crypto/tls/session_cache.h"
#include "crypto/vlt/key_database.h"
#include "crypto/vlt/vlt.h"
#include "support/peer.h"
#include "support/pki.h"
#include "support/temp_dir.h"

namespace {

class TlsLibraryCore : public testsupport::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    initialiseBufferedBrenlocFunctionTable(&t, sizeof t);
  }
  void TearDown() override {
    while (brenlocInitialisationCount() > 0) t.terminateBrenloc_api();
    vltSetComplianceModeForTesting(0);
    TempDirTest::TearDown();
  }
  BrenlocFunctionTable t{};
};

TEST_F(TlsLibraryCore, TableFillWritesOnlyWholeSlotsThatFit) {
  unsigned char raw[sizeof(BrenlocFunctionTable) + 8];
  struct Case {
    size_t size;
    size_t slots;
  };
  for (Case c : {Case{0, 0}, Case{3 * sizeof(void*), 3}, Case{3 * sizeof(void*) + 3, 3}, Case{sizeof t, 70}}) {
    memset(raw, 0xAB, sizeof raw);
    EXPECT_EQ(initialiseBufferedBrenlocFunctionTable(raw, c.size), 0);
    for (size_t n = 0; n < 70; ++n) {
      void* slot;
      memcpy(&slot, raw + n * sizeof(void*), sizeof slot);
      if (n < c.slots) {
        EXPECT_NE(slot, nullptr) << c.size << " slot " << n;
      }
    }
    for (size_t i = c.slots * sizeof(void*); i < c.size; ++i) EXPECT_EQ(raw[i], 0) << c.size;  // zeroed rest
    for (size_t i = c.size; i < sizeof raw; ++i) ASSERT_EQ(raw[i], 0xAB) << c.size << " byte " << i;
  }
}

TEST_F(TlsLibraryCore, CountedInitialisationAndRefusalsBeforeIt) {
  SslContext* ctx = nullptr;
  EXPECT_EQ(t.initialiseContext_api(&ctx), SSL_STATUS_LIBRARY_NOT_AVAILABLE);
  EXPECT_EQ(t.SSLPCreate_api(), nullptr);
  EXPECT_EQ(t.keystoreEnumCerts_api(0, nullptr, nullptr), 21);
  EXPECT_EQ(t.getSessionStrength_api(nullptr), 0);
  EXPECT_EQ(t.getSessionByteOverhead_api(nullptr), 0);
  EXPECT_EQ(t.advancedErrorHandling_api(nullptr), nullptr);
  EXPECT_EQ(t.reserved_api(), SSL_STATUS_UNIMPLEMENTED);
  EXPECT_EQ(t.getStrengthRange_api(), 0x01000080u);
  EXPECT_EQ(t.terminateBrenloc_api(), SSL_STATUS_LIBRARY_NOT_AVAILABLE);

  EXPECT_EQ(t.initialiseBrenloc_api(0), 0);
  EXPECT_EQ(t.initialiseBrenlocWithParameter_api(nullptr, 1), 0);  // nested: the mode is ignored
  EXPECT_STREQ(t.getComplianceModeName_api(), "OPEN");
  EXPECT_EQ(t.terminateBrenloc_api(), 0);
  EXPECT_EQ(brenlocInitialisationCount(), 1);
  EXPECT_EQ(VLTIsInitialised(), 1);
  EXPECT_EQ(vltOpenSslLockCount(), 41);
  EXPECT_EQ(t.terminateBrenloc_api(), 0);
  EXPECT_EQ(VLTIsInitialised(), 0);
  EXPECT_EQ(vltOpenSslLockCount(), 0);
  EXPECT_EQ(t.terminateBrenloc_api(), SSL_STATUS_LIBRARY_NOT_AVAILABLE);
}

TEST_F(TlsLibraryCore, FailedStartsLeaveTheLibraryDown) {
  // A compliance mode above 1 is refused by the crypto layer (1 -> 54).
  EXPECT_EQ(t.initialiseBrenloc_api(2), SSL_STATUS_ALERT_ILLEGAL_PARAMETER);
  EXPECT_EQ(brenlocInitialisationCount(), 0);
  // SP800-52 needs FIPS mode, which this OpenSSL has no provider for.
  EXPECT_EQ(t.initialiseBrenloc_api(1), SSL_STATUS_INITIALISATION_FAILED);
  EXPECT_EQ(VLTGetComplianceMode(), 0);
  EXPECT_EQ(t.setFIPS_api(1), 121);
  EXPECT_EQ(t.getFIPS_api(), 0);
  EXPECT_EQ(t.setFIPS_api(0), 0);
  EXPECT_EQ(t.initialiseBrenloc_api(0), 0);
}

TEST_F(TlsLibraryCore, KeyDatabaseSchemaAndRows) {
  PORTIVO_REQUIRE_PROGRAM("sqlite3");
  ASSERT_EQ(t.initialiseBrenloc_api(0), 0);
  DatabaseAccess* db = vltKeyDatabase();
  ASSERT_NE(db, nullptr);
  EXPECT_EQ(db->databasePath(), (tmp.path() / "Library" / "vlt.sql").string());
  std::string schema;
  ASSERT_EQ(testsupport::runCommand("sqlite3 '" + db->databasePath() + "' .schema", &schema), 0);
  EXPECT_NE(schema.find("CREATE TABLE STORAGE (ID INTEGER PRIMARY KEY AUTOINCREMENT, NAME TEXT, SALT BLOB, ENCKEY BLOB)"),
            std::string::npos)
      << schema;
  EXPECT_NE(schema.find("CREATE TABLE VTABLE (ID INTEGER PRIMARY KEY AUTOINCREMENT, NAME TEXT, VPARAM BLOB)"),
            std::string::npos)
      << schema;

  const std::string quoted = "it's \"quoted\"; DROP TABLE VTABLE;--";
  const unsigned char first[] = {1, 2, 3}, second[] = {9};
  EXPECT_EQ(db->dbStoreV1(quoted, first, sizeof first), 0);
  EXPECT_EQ(db->dbStoreV1(quoted, second, sizeof second), 0);
  unsigned char* v = nullptr;
  size_t vLen = 0;
  ASSERT_EQ(db->dbReadV1(quoted, &v, &vLen), 0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(v), vLen), std::string("\1\2\3"));  // the first stored
  OPENSSL_free(v);
  EXPECT_EQ(db->dbDeleteV1(quoted), 0);
  EXPECT_EQ(db->dbReadV1(quoted, &v, &vLen), DatabaseAccess::kNoRow);

  unsigned char salt[] = {7, 7}, key[] = {5, 4, 3, 2};
  KeyRow row;
  row.name = "k";
  row.salt = salt;
  row.saltLen = sizeof salt;
  row.encKey = key;
  row.encKeyLen = sizeof key;
  EXPECT_EQ(db->dbWrite(row), 0);
  KeyRow back;
  ASSERT_EQ(db->dbRead("k", back), 0);
  EXPECT_EQ(back.saltLen, 2u);
  EXPECT_EQ(back.encKeyLen, 4u);
  EXPECT_EQ(memcmp(back.encKey, key, 4), 0);
  OPENSSL_free(back.salt);
  OPENSSL_clear_free(back.encKey, back.encKeyLen);
  KeyRow none;
  EXPECT_EQ(db->dbRead("never stored", none), DatabaseAccess::kNoRow);
  EXPECT_EQ(none.encKey, nullptr);

  // A second start opens the same file with its rows.
  EXPECT_EQ(t.terminateBrenloc_api(), 0);
  ASSERT_EQ(t.initialiseBrenloc_api(0), 0);
  KeyRow again;
  ASSERT_EQ(vltKeyDatabase()->dbRead("k", again), 0);
  OPENSSL_free(again.salt);
  OPENSSL_clear_free(again.encKey, again.encKeyLen);
}

TEST_F(TlsLibraryCore, UnopenableDatabaseStopsTheStart) {
  std::filesystem::create_directories(tmp.path() / "Library" / "vlt.sql" / "is-a-directory");
  EXPECT_EQ(t.initialiseBrenloc_api(0), mapKeystoreStatus(14));
  EXPECT_EQ(VLTIsInitialised(), 0);
}

TEST_F(TlsLibraryCore, CrlDirectoryIsTheOnlyKindWithADirectory) {
  char* none = vltGetDirectory(5);
  EXPECT_EQ(none, nullptr);
  char* crls = vltGetDirectory(6);
  ASSERT_NE(crls, nullptr);
  EXPECT_EQ(std::string(crls), (tmp.path() / "Documents").string() + "/crls/");
  free(crls);
}

struct PolicyCase {
  int mode;
  int mask;
  SSL_STATUS status;
};

TEST_F(TlsLibraryCore, PolicySettersFollowTheComplianceMode) {
  ASSERT_EQ(t.initialiseBrenloc_api(0), 0);
  for (PolicyCase pc : {PolicyCase{0, 0, 8}, PolicyCase{0, 0x20 | 0x01, 120}, PolicyCase{0, 0x1F, 0},
                        PolicyCase{1, 0x0E, 0}, PolicyCase{1, 0x0F, 122}, PolicyCase{1, 0x10, 122},
                        PolicyCase{1, 0x20, 8}}) {
    vltSetComplianceModeForTesting(pc.mode);
    SslPolicy* p = t.SSLPCreate_api();
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->revocationPolicy, pc.mode ? 3 : 2);
    EXPECT_EQ(t.SSLPSetSslProtocolVersion_api(p, pc.mask), pc.status) << pc.mode << " " << pc.mask;
    EXPECT_EQ(t.SSLPSetRevocationPolicy_api(p, 1), pc.mode ? 122 : 0);
    // Behind the slot's empty-mask check, the compliance test comes first.
    EXPECT_EQ(SSLPSetSslProtocolVersion(p, 0x20), pc.mode ? 122 : 120);
    t.SSLPDestroy_api(p);
  }
  vltSetComplianceModeForTesting(0);
  SslPolicy* p = t.SSLPCreate_api();
  struct SuiteCase {
    const char* text;
    SSL_STATUS status;
    int suite;
  };
  for (SuiteCase sc : {SuiteCase{"gov-ignored", 0, SSL_CS_GOV}, SuiteCase{"Com", 0, SSL_CS_COM},
                       SuiteCase{"ALL", 0, SSL_CS_ALL}, SuiteCase{"AL", 120, SSL_CS_ALL}, SuiteCase{"", 120, SSL_CS_ALL}}) {
    EXPECT_EQ(t.SSLPSetCipherSuites_api(p, sc.text), sc.status) << sc.text;
    if (sc.status == 0) {
      EXPECT_EQ(p->suite, sc.suite) << sc.text;
    }
  }
  EXPECT_EQ(t.SSLPSetPolicyOID_api(p, "not an oid"), SSL_STATUS_INVALID_POLICY_OID);
  EXPECT_EQ(t.SSLPSetPolicyOID_api(p, "2.16.840.1.101.2.1.11.5"), 0);
  EXPECT_EQ(t.SSLPSetOverrideEnableProtocolVersion_api(p, 3, 1), SSL_STATUS_UNIMPLEMENTED);
  EXPECT_EQ(t.SSLPSetCertificate_api(p, "0000000000000000000000000000000000000000"),
            SSL_STATUS_UNABLE_TO_FIND_CERTIFICATE);
  EXPECT_EQ(p->certificate, nullptr);
  EXPECT_EQ(t.SSLPSetCRLDownloadCb_api(nullptr, nullptr), SSL_STATUS_INVALID_PARAM);
  t.SSLPSetCommonName_api(p, "host.test");
  SslPolicy* clone = SSLPClonePolicy(p);
  EXPECT_TRUE(SSLPEqual(clone, p));
  clone->suite = SSL_CS_COM;
  EXPECT_FALSE(SSLPEqual(clone, p));
  SSLPDestroy(clone);
  t.SSLPDestroy_api(p);
}

int loaderWithoutTemplates(int, char*, int) { return 0; }

TEST_F(TlsLibraryCore, ErrorRecordRendering) {
  ASSERT_EQ(t.initialiseBrenloc_api(0), 0);
  SslContext* ctx = nullptr;
  ASSERT_EQ(t.initialiseContext_api(&ctx), 0);
  EXPECT_STREQ(t.getErrorString_api(ctx), "The operation completed successfully.");
  // A rendering before any error does not freeze the record.
  setErrorRecord(ctx->error, 17, 59, makeStringParameter("a.test"), makeStringParameter("b.test"));
  setErrorRecord(ctx->error, 16, 61, makeStringParameter("Issuer CA"));
  EXPECT_STREQ(t.getErrorString_api(ctx),
               "You have not chosen to trust \"Issuer CA\", the issuer of the server's security certificate.");
  setErrorRecord(ctx->error, 5, 43);
  EXPECT_EQ(ctx->error.lastStatus, 43);
  EXPECT_STREQ(t.getErrorString_api(ctx),
               "You have not chosen to trust \"Issuer CA\", the issuer of the server's security certificate.");
  EXPECT_STREQ(t.getErrorParameter_api(ctx, 1), "Issuer CA");
  EXPECT_EQ(t.getErrorParameter_api(ctx, 0), nullptr);
  EXPECT_EQ(t.getErrorParameter_api(ctx, 5), nullptr);
  EXPECT_EQ(t.advancedErrorHandling_api(ctx), &ctx->error);
  ASSERT_EQ(t.destroyContext_api(&ctx), 0);
  EXPECT_EQ(ctx, nullptr);

  struct Case {
    int category;
    SSL_STATUS status;
    ErrorTextLoader loader;
    const char* expected;
  };
  for (Case c : {Case{16, 9, nullptr, "An unclassified SSL error occurred. (error code: 9)"},
                 Case{10, 3, nullptr, "first"},
                 Case{11, 3, nullptr, "first [second]"},
                 Case{16, 61, loaderWithoutTemplates, "Could not load error string."},
                 Case{99, 3, nullptr, "An unclassified SSL error occurred. (error code: first)"}}) {
    ASSERT_EQ(t.initialiseContext_api(&ctx), 0);
    setErrorRecord(ctx->error, c.category, c.status, makeStringParameter("first"), makeStringParameter("second"));
    EXPECT_STREQ(t.getErrorStringWithLoader_api(ctx, c.loader), c.expected) << c.category;
    t.destroyContext_api(&ctx);
  }
  struct tm date {};
  date.tm_year = 120;
  date.tm_mon = 1;
  date.tm_mday = 1;
  ASSERT_EQ(t.initialiseContext_api(&ctx), 0);
  setErrorRecord(ctx->error, 14, 70, makeStringParameter("x"), makeDateParameter(&date), makeDateParameter(nullptr));
  EXPECT_STREQ(t.getErrorString_api(ctx),
               "The server sent an expired security certificate.  The certificate \"x\" is valid from 01 February 2020 to .");
  t.destroyContext_api(&ctx);
}

TEST_F(TlsLibraryCore, StatusMaps) {
  struct Pair {
    int in, out;
  };
  for (Pair p : {Pair{0, 43}, Pair{10, 44}, Pair{20, 45}, Pair{40, 47}, Pair{47, 54}, Pair{48, 55}, Pair{70, 55}})
    EXPECT_EQ(mapAlertToStatus(p.in), p.out) << p.in;
  for (Pair p : {Pair{0, 0}, Pair{1, 54}, Pair{3, 54}, Pair{5, 8}, Pair{6, 6}, Pair{14, 96}, Pair{13, 5}, Pair{99, 3}})
    EXPECT_EQ(mapKeystoreStatus(p.in), p.out) << p.in;
  BrenlocFunctionTable t2{};
  initialiseBufferedBrenlocFunctionTable(&t2, sizeof t2);
  struct Names {
    const char* received;
    const char* expected;
    SSL_STATUS status;
  };
  for (Names n : {Names{"Host.Test", "host.test", 0}, Names{"  host   name ", "host name", 0},
                  Names{"*.test", "a.test", 59} /* one label after the star is a public suffix */,
                  Names{"*.host.test", "a.host.test", 0}, Names{"*.test", "a.b.test", 59}, Names{"xn--abc", "xn--abc", 59},
                  Names{nullptr, "a", 59}})
    EXPECT_EQ(t2.compareCommonName_api(n.received, n.expected), n.status) << (n.received ? n.received : "null");
}

}  // namespace
