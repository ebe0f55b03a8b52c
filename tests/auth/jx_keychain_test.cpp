/*
 * Exercises the keychain interface and checks each outcome twice where it matters: through the
 * interface, and underneath it in the platform's secret store, identity store and folders.
 * Password tests write by account and then inspect the raw items. Identity tests issue
 * certificates from a small test authority, export them with the openssl command, import the
 * PKCS#12 bytes and compare the results with what was issued. Raw counts taken before and after a
 * refused call show that nothing was left behind.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <set>

#include "auth/keychain/jx_keychain_interface.h"
#include "platform/atomic_file.h"
#include "platform/host_paths.h"
#include "platform/identity_store.h"
#include "platform/secret_store.h"
#include "runtime/log/orv_log.h"
#include "support/pki.h"
#include "support/temp_dir.h"

namespace {

using base::SecretString;

class JXKeychain : public testsupport::TempDirTest {
 protected:
  // Asks the secret store itself, with no account or family in the query, so a test also sees
  // items that the interface would not return.
  static std::vector<platform::SecItem> passwordItems() {
    platform::SecretStore store;
    std::vector<platform::SecItem> out;
    platform::SecQuery all;
    all.all = true;
    store.copyMatching(all, out);
    return out;
  }
};

TEST_F(JXKeychain, PasswordsByAccount) {
  auto kc = JXKeychainInterface::keychainInterface();
  // The bytes c3 a4 are one two-byte UTF-8 character, so the round trip covers text beyond ASCII.
  // The escape ends before "ss" because s is not a hex digit.
  EXPECT_TRUE(kc->addPassword(SecretString("p\xc3\xa4ss"), "acct-1", false));
  EXPECT_TRUE(kc->addPassword(SecretString("other"), "acct-2", false));
  // Another instance sees the same keychain.
  EXPECT_EQ(JXKeychainInterface::keychainInterface()->passwordForAccount("acct-1", false)->reveal(), "p\xc3\xa4ss");
  // A second write replaces the value in place.
  EXPECT_TRUE(kc->addPassword(SecretString("new"), "acct-1", false));
  EXPECT_EQ(kc->passwordForAccount("acct-1", false)->reveal(), "new");
  // Three writes for two accounts must leave two items; a third would mean that the second write
  // for "acct-1" added instead of replacing.
  auto items = passwordItems();
  ASSERT_EQ(items.size(), 2u);
  // Passwords are told apart by the generic attribute, not by a service.
  // ValueThatIsNotUtf8ReadsAsNone builds an item by hand with the same tag, so the two must change
  // together.
  for (auto& it : items) {
    EXPECT_EQ(it.attributes.at(platform::secattr::kGeneric), platform::secBytes("com.orvane.iOS.password"));
    EXPECT_FALSE(it.attributes.count(platform::secattr::kService));
  }
  EXPECT_TRUE(kc->deletePasswordForAccount("acct-1", false));
  EXPECT_FALSE(kc->deletePasswordForAccount("acct-1", false));  // nothing left to remove
  EXPECT_FALSE(kc->passwordForAccount("acct-1", false));
  EXPECT_EQ(kc->passwordForAccount("acct-2", false)->reveal(), "other");
}

TEST_F(JXKeychain, EmptyPasswordOrAccountWritesNothing) {
  auto kc = JXKeychainInterface::keychainInterface();
  // Either half being empty is enough for a refusal, and the raw query confirms that the refused
  // calls left no item.
  EXPECT_FALSE(kc->addPassword(SecretString(""), "acct", false));
  EXPECT_FALSE(kc->addPassword(SecretString("pw"), "", false));
  EXPECT_TRUE(passwordItems().empty());
}

TEST_F(JXKeychain, FingerprintFamilyIsNotAvailable) {
  auto kc = JXKeychainInterface::keychainInterface();
  // The last argument selects the fingerprint family. Adding, reading and deleting all report
  // failure there, and the add does not fall back to a plain item.
  EXPECT_FALSE(kc->addPassword(SecretString("pw"), "acct", true));
  EXPECT_FALSE(kc->passwordForAccount("acct", true));
  EXPECT_FALSE(kc->deletePasswordForAccount("acct", true));
  EXPECT_TRUE(passwordItems().empty());
  // A plain item is not read through the fingerprint family.
  ASSERT_TRUE(kc->addPassword(SecretString("pw"), "acct", false));
  EXPECT_FALSE(kc->passwordForAccount("acct", true));
  EXPECT_FALSE(kc->deletePasswordForAccount("acct", true));
  // Reading the plain item once more shows that the refused delete did not remove it on the way.
  EXPECT_TRUE(kc->passwordForAccount("acct", false));
}

TEST_F(JXKeychain, ValueThatIsNotUtf8ReadsAsNone) {
  // The item goes in through the secret store because the value has to be malformed. Its
  // attributes must match those of a real password item: if the lookup missed it, the test would
  // pass without the value ever being decoded.
  platform::SecretStore store;
  platform::SecItem item;
  item.attributes[platform::secattr::kGeneric] = platform::secBytes("com.orvane.iOS.password");
  item.attributes[platform::secattr::kAccessible] = platform::secBytes("WhenUnlockedThisDeviceOnly");
  item.attributes[platform::secattr::kAccount] = platform::secBytes("acct");
  // 0xff and 0xfe cannot occur anywhere in UTF-8, so the value is invalid from its first byte,
  // although 0x41 alone would be a plain "A".
  item.value = {0xff, 0xfe, 0x41};
  ASSERT_EQ(store.add(item), platform::SecStatus::Success);
  EXPECT_FALSE(JXKeychainInterface::keychainInterface()->passwordForAccount("acct", false));
}

TEST_F(JXKeychain, RandomKeysAndErrorTexts) {
  auto kc = JXKeychainInterface::keychainInterface();
  // insert reports false for a value already in the set, so each key is compared with all earlier
  // ones. With 100 random 128-bit keys there are 4950 pairs, and a chance repeat is practically
  // impossible.
  std::set<std::vector<uint8_t>> seen;
  for (int i = 0; i < 100; ++i) {
    auto k = kc->createKeyForAES128();
    ASSERT_EQ(k.size(), 16u);
    EXPECT_TRUE(seen.insert(k).second);
  }
  EXPECT_TRUE(passwordItems().empty());  // nothing stored
  EXPECT_EQ(kc->errorText(-25300), "The item cannot be found.");
  EXPECT_EQ(kc->errorText(0), "No error.");
  EXPECT_FALSE(kc->errorText(-25291).empty());
  // A code without a text of its own gets the general text, not an empty string.
  EXPECT_EQ(kc->errorText(12345), "Unknown error.");
}

// ---- client identities from PKCS#12 files ----

constexpr const char* kUpnOid = "1.3.6.1.4.1.311.20.2.3";

// Adds a certificate authority named "ca" to the keychain fixture; makePkcs12 names it as issuer
// and puts its certificate into each file.
class JXKeychainIdentities : public JXKeychain {
 protected:
  // The base SetUp has to come first because the builder's folder lies under tmp. issue gives back
  // an error text, so the comparison shows the reason when it fails, and a fatal failure here
  // keeps the test body from running.
  void SetUp() override {
    JXKeychain::SetUp();
    pki = std::make_unique<testsupport::PkiBuilder>(tmp / "pki");
    ASSERT_EQ(pki->issue({"ca", "/CN=Identity CA", "", "rsa-a", "basicConstraints=critical,CA:TRUE\nkeyUsage=keyCertSign\n"}),
              "");
  }
  // A client certificate issued by the CA with the given subjectAltName line
  // (none when empty), exported by openssl pkcs12 with the CA beside it.
  std::vector<uint8_t> makePkcs12(const std::string& name, const std::string& san, const std::string& password,
                                  bool legacy = false) {
    // A plain san becomes one subjectAltName line. One such as "[alt]\notherName.1=..." gives
    // subjectAltName=@alt followed by the section itself, which must stay last because lines after
    // a section heading belong to that section.
    std::string ext = "keyUsage=digitalSignature\nextendedKeyUsage=clientAuth\n";
    // A line beginning with "[" is a section of names: subjectAltName=@alt.
    if (san.rfind("[", 0) == 0)
      ext += "subjectAltName=@alt\n" + san + "\n";
    else if (!san.empty())
      ext += "subjectAltName=" + san + "\n";
    // The name serves as key to the issued files, as the subject's common name and as the stem of
    // the .p12 file. Pkcs12Table relies on this when it expects certUser to equal the case name.
    EXPECT_EQ(pki->issue({name, "/CN=" + name, "ca", "ec-p256", ext}), "");
    auto out = tmp / (name + ".p12");
    std::string log;
    // Paths are quoted for the shell but the password is not, so test passwords should keep to
    // letters, digits and hyphens. The command's output is shown only if it fails.
    EXPECT_EQ(testsupport::runCommand("openssl pkcs12 -export " + std::string(legacy ? "-legacy " : "") + "-in '" +
                                          pki->cert(name).string() + "' -inkey '" + pki->key(name).string() +
                                          "' -certfile '" + pki->cert("ca").string() + "' -passout pass:" + password +
                                          " -out '" + out.string() + "'",
                                      &log),
              0)
        << log;
    return *platform::readFile(out);
  }
  // Turns openssl's "serial=4D2F" line into the bytes 0x4D and 0x2F: the text after "=" is read
  // two hex digits at a time, and the line end stops the loop.
  std::vector<uint8_t> serialOf(const std::string& name) {
    std::string out;
    EXPECT_EQ(testsupport::runCommand("openssl x509 -noout -serial -in '" + pki->cert(name).string() + "'", &out), 0);
    std::string hex = out.substr(out.find('=') + 1);
    std::vector<uint8_t> serial;
    for (size_t i = 0; i + 1 < hex.size() && std::isxdigit(static_cast<unsigned char>(hex[i])); i += 2)
      serial.push_back(uint8_t(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return serial;
  }
  // Everything the keychain and the identity folder hold.
  static size_t storedThings() {
    size_t n = passwordItems().size();
    std::error_code ec;
    // With the error_code form, a folder that does not exist yet yields an empty range instead of
    // throwing, so it simply counts as zero.
    for (auto& e : std::filesystem::directory_iterator(platform::HostPaths::library() / "Identities", ec)) {
      (void)e;
      ++n;
    }
    return n;
  }
  std::unique_ptr<testsupport::PkiBuilder> pki;
};

TEST_F(JXKeychainIdentities, Pkcs12Table) {
  // An empty upn means that the certificate has no usable principal name. UTF8, PRINTABLESTRING
  // and OCTETSTRING values count, while IA5STRING is passed over without ending the search:
  // "ia5-then-utf8" yields the second entry. With two usable entries the first wins.
  struct Case {
    std::string name, san;
    bool legacy;
    std::optional<std::string> upn;
  } cases[] = {
      {"utf8", std::string("otherName:") + kUpnOid + ";UTF8:alice@corp.example", false, "alice@corp.example"},
      {"printable", std::string("otherName:") + kUpnOid + ";PRINTABLESTRING:alice.corp", false, "alice.corp"},
      {"ia5", std::string("otherName:") + kUpnOid + ";IA5STRING:alice@corp.example", false, std::nullopt},
      {"octet", std::string("[alt]\notherName.1=") + kUpnOid + ";OCTETSTRING:bob@corp", false, "bob@corp"},
      {"none", "", false, std::nullopt},
      {"others-only", "email:alice@corp.example,otherName:1.2.3.4;UTF8:not-a-upn", false, std::nullopt},
      {"two", std::string("otherName:") + kUpnOid + ";UTF8:first@corp,otherName:" + kUpnOid + ";UTF8:second@corp",
       false, "first@corp"},
      {"ia5-then-utf8",
       std::string("otherName:") + kUpnOid + ";IA5STRING:skipped@corp,otherName:" + kUpnOid + ";UTF8:taken@corp",
       false, "taken@corp"},
      // RC2 and 3DES, which need OpenSSL's legacy provider.
      {"legacy", std::string("otherName:") + kUpnOid + ";UTF8:old@corp.example", true, "old@corp.example"},
  };
  auto kc = JXKeychainInterface::keychainInterface();
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto p12 = makePkcs12(c.name, c.san, "pw-" + c.name, c.legacy);
    // A leftover value is put in first to show that the call overwrites its output even when it
    // returns false, as for "ia5" and "none".
    std::string upn = "stale";
    EXPECT_EQ(kc->extractPrincipalNameFromCertData(p12, &upn, SecretString("pw-" + c.name)), c.upn.has_value());
    EXPECT_EQ(upn, c.upn.value_or(""));
    ASSERT_EQ(kc->addCertificate(p12, "label " + c.name, SecretString("pw-" + c.name)), 0);
    auto info = kc->certInfoforCertLabel("label " + c.name);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->certName, "label " + c.name);
    EXPECT_EQ(info->certId, serialOf(c.name));
    EXPECT_EQ(info->certUser, c.name);
    EXPECT_EQ(info->certUpn, c.upn);
    EXPECT_EQ(kc->getUpnFromKeychainUsingLabel("label " + c.name), c.upn);
    EXPECT_TRUE(kc->certExistsWithLabel("label " + c.name));
  }
  // Empty data is refused, and a null output pointer is accepted in that case.
  EXPECT_FALSE(kc->extractPrincipalNameFromCertData({}, nullptr, SecretString("pw")));
  // One place: the session keystore's identity store sees them all, in order.
  std::vector<platform::IdentityRecord> all;
  ASSERT_EQ(platform::IdentityStore().copyIdentities(all, false), platform::SecStatus::Success);
  // Both sizes are asserted before the loop indexes the three lists together. Import order is part
  // of what is checked: entry i must carry the label of case i.
  ASSERT_EQ(all.size(), std::size(cases));
  auto array = kc->certificateArray();
  ASSERT_EQ(array.size(), std::size(cases));
  for (size_t i = 0; i < array.size(); ++i) {
    EXPECT_EQ(all[i].name, "label " + cases[i].name);
    EXPECT_EQ(array[i].certName, all[i].name);
  }
}

TEST_F(JXKeychainIdentities, FailuresWriteNothingMore) {
  auto kc = JXKeychainInterface::keychainInterface();
  auto p12 = makePkcs12("me", std::string("otherName:") + kUpnOid + ";UTF8:me@corp", "right");
  ASSERT_EQ(kc->addCertificate(p12, "mine", SecretString("right")), 0);
  // The baseline includes the one good import. Password items and identity folder entries are
  // counted together, so an import that stopped after writing only one of them would change the
  // sum.
  const size_t before = storedThings();
  std::vector<uint8_t> cut(p12.begin(), p12.begin() + p12.size() / 2);
  struct Case {
    const char* what;
    std::vector<uint8_t> data;
    std::string label, password;
    // The file is already stored as "mine", which makes the rows show the order of the checks. A
    // new label does not hide the duplicate, but a wrong password or an empty label is reported
    // before the duplicate is.
    int32_t code;
  } cases[] = {
      {"wrong password", p12, "again", "wrong", -25293},
      {"not pkcs12", {'h', 'e', 'l', 'l', 'o'}, "again", "right", -26275},
      {"cut short", cut, "again", "right", -26275},
      {"already stored", p12, "again", "right", -25299},
      {"empty label", p12, "", "right", -50},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(kc->addCertificate(c.data, c.label, SecretString(c.password)), c.code);
    EXPECT_EQ(storedThings(), before);
    EXPECT_FALSE(kc->getUpnFromKeychainUsingLabel("again"));
    EXPECT_FALSE(kc->certExistsWithLabel("again"));
  }
  // The refused imports must leave the first identity's principal name readable as well.
  EXPECT_EQ(kc->getUpnFromKeychainUsingLabel("mine"), "me@corp");
}

TEST_F(JXKeychainIdentities, SharedLabelUpdatesInPlaceAndDeletesByLabel) {
  auto kc = JXKeychainInterface::keychainInterface();
  ASSERT_EQ(kc->addCertificate(makePkcs12("a", std::string("otherName:") + kUpnOid + ";UTF8:a@corp", "pw"), "work",
                               SecretString("pw")),
            0);
  ASSERT_EQ(kc->addCertificate(makePkcs12("b", std::string("otherName:") + kUpnOid + ";UTF8:b@corp", "pw"), "work",
                               SecretString("pw")),
            0);
  // A third identity under another label, without a principal name, serves as the control:
  // deleting "work" must not touch it.
  ASSERT_EQ(kc->addCertificate(makePkcs12("c", "", "pw"), "home", SecretString("pw")), 0);
  // One "UPN_work" item, rewritten by the second import.
  size_t upnItems = 0;
  for (auto& it : passwordItems())
    if (it.attributes.count(platform::secattr::kAccount) &&
        it.attributes.at(platform::secattr::kAccount) == platform::secBytes("UPN_work"))
      ++upnItems;
  EXPECT_EQ(upnItems, 1u);
  // The item holds one name for the label, so the later import wins even though both identities
  // remain stored.
  EXPECT_EQ(kc->getUpnFromKeychainUsingLabel("work"), "b@corp");
  // Two identities under one label: no single information.
  EXPECT_FALSE(kc->certInfoforCertLabel("work"));
  EXPECT_EQ(kc->certificateArray().size(), 3u);

  // One call removes both identities and the shared name item. The second call returns false
  // because nothing carries the label any more.
  EXPECT_TRUE(kc->deleteCertificateForCertLabel("work"));
  EXPECT_FALSE(kc->certExistsWithLabel("work"));
  EXPECT_FALSE(kc->getUpnFromKeychainUsingLabel("work"));
  EXPECT_FALSE(kc->deleteCertificateForCertLabel("work"));
  EXPECT_TRUE(kc->certExistsWithLabel("home"));
  std::vector<platform::IdentityRecord> left;
  ASSERT_EQ(platform::IdentityStore().copyIdentities(left), platform::SecStatus::Success);
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].name, "home");

  // The reset clears identities and password items alike, and the instance obtained earlier sees
  // the result at once.
  JXKeychainInterface::resetCredentials();
  EXPECT_TRUE(kc->certificateArray().empty());
  EXPECT_TRUE(passwordItems().empty());
}

TEST_F(JXKeychainIdentities, IdentityForACertificateId) {
  auto kc = JXKeychainInterface::keychainInterface();
  ASSERT_EQ(kc->addCertificate(makePkcs12("leaf", "", "pw"), "leaf", SecretString("pw")), 0);
  platform::IdentityRecord identity;
  // The lookup goes by serial number, not by label. It returns the certificate chain and fills the
  // record with the leaf and its private key.
  auto chain = kc->certificateAndIdentity(&identity, serialOf("leaf"));
  ASSERT_TRUE(chain);
  ASSERT_EQ(chain->size(), 2u);  // the leaf, then its CA
  EXPECT_EQ((*chain)[0], identity.certificateDer);
  ASSERT_EQ(testsupport::runCommand("openssl x509 -in '" + pki->cert("ca").string() + "' -outform DER -out '" +
                                    (tmp / "ca.der").string() + "'"),
            0);
  EXPECT_EQ((*chain)[1], *platform::readFile(tmp / "ca.der"));
  EXPECT_FALSE(identity.privateKeyDer.empty());
  // A serial number that matches nothing gives no chain at all, unlike the ambiguous case below,
  // which gives an empty one.
  EXPECT_FALSE(kc->certificateAndIdentity(&identity, {0x01, 0x02, 0x03}));

  // Two self-signed identities with one serial number.
  for (const char* n : {"twin1", "twin2"}) {
    auto dir = tmp / n;
    std::filesystem::create_directories(dir);
    std::string log;
    // -set_serial takes a decimal number, so both certificates carry the single byte 77 that the
    // lookup below passes. Each has its own key and subject, so the second is not refused as a
    // duplicate.
    ASSERT_EQ(testsupport::runCommand("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2 "
                                      "-set_serial 77 -subj /CN=" + std::string(n) + " -keyout '" +
                                          (dir / "k.pem").string() + "' -out '" + (dir / "c.pem").string() +
                                          "' && openssl pkcs12 -export -in '" + (dir / "c.pem").string() +
                                          "' -inkey '" + (dir / "k.pem").string() + "' -passout pass:pw -out '" +
                                          (dir / "i.p12").string() + "'",
                                      &log),
              0)
        << log;
    ASSERT_EQ(kc->addCertificate(*platform::readFile(dir / "i.p12"), n, SecretString("pw")), 0);
  }
  platform::IdentityRecord none;
  auto twins = kc->certificateAndIdentity(&none, {77});
  // Two matches give a chain that is present but empty, and the record stays unfilled. Callers
  // therefore have to test for emptiness as well as presence before using the first element.
  ASSERT_TRUE(twins);
  EXPECT_TRUE(twins->empty());
  EXPECT_TRUE(none.certificateDer.empty());
}

TEST_F(JXKeychainIdentities, FailureLogsCarryAttributesNeverTheValue) {
  OrvLog("JXKeychainInterface", 4, 1, __FILE__, __func__, __LINE__, "start");
  OrvLogSetLogLevel(15);
  auto kc = JXKeychainInterface::keychainInterface();
  // The passwords are distinctive strings, so finding one in the logs could not be a coincidence.
  auto p12 = makePkcs12("logged", "", "Pk12-Secret-pw");
  ASSERT_EQ(kc->addCertificate(p12, "logged", SecretString("Pk12-Secret-pw")), 0);
  EXPECT_EQ(kc->addCertificate(p12, "logged", SecretString("Pk12-Secret-pw")), -25299);
  EXPECT_EQ(kc->addCertificate(p12, "logged", SecretString("Wrong-Secret-pw")), -25293);
  // A keychain whose key file is damaged refuses every write.
  platform::writeFileAtomically(platform::HostPaths::library() / "Keychain" / "items.key", std::string("bad"));
  EXPECT_FALSE(kc->addPassword(SecretString("Zq8-secret-PW"), "acct-logged", false));
  // Log text may still be waiting in memory, so it is flushed before the files are read.
  OrvLogFlush();
  std::string all;
  std::error_code ec;
  for (auto& e : std::filesystem::recursive_directory_iterator(platform::HostPaths::privateFiles(), ec))
    if (e.is_regular_file()) all += testsupport::TempDir::read(e.path());
  // These matches come first for a reason: they prove that the failures were logged and that the
  // files were read. Without them the search for secrets would also succeed on empty text.
  EXPECT_NE(all.find("writeToKeychain2"), std::string::npos) << all;
  EXPECT_NE(all.find("acct-logged"), std::string::npos);
  EXPECT_NE(all.find("The item already exists."), std::string::npos);
  // "PRIVATE KEY" is part of the PEM header of a key, so the list covers key text as well as the
  // passwords.
  for (const char* secret : {"Zq8-secret-PW", "Pk12-Secret-pw", "Wrong-Secret-pw", "PRIVATE KEY"})
    EXPECT_EQ(all.find(secret), std::string::npos) << secret;
}

}  // namespace
