#include "card_fixture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "support/peer.h"

namespace cardtest {

using testsupport::runCommand;

void CardPkiTest::SetUp() {
  TempDirTest::SetUp();
  PORTIVO_REQUIRE_PROGRAM("openssl");
  pki = std::make_unique<testsupport::PkiBuilder>(tmp / "pki");
}

void CardPkiTest::issue(const testsupport::CertSpec& spec) { ASSERT_EQ(pki->issue(spec), "") << spec.name; }

std::vector<unsigned char> CardPkiTest::der(const std::string& name) {
  auto out = tmp / (name + ".der");
  std::string log;
  EXPECT_EQ(runCommand("openssl x509 -in '" + pki->cert(name).string() + "' -outform DER -out '" + out.string() + "'", &log), 0) << log;
  std::ifstream in(out, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

X509* CardPkiTest::x509(const std::string& name) {
  auto bytes = der(name);
  const unsigned char* p = bytes.data();
  return d2i_X509(nullptr, &p, static_cast<long>(bytes.size()));
}

void SoftTokenTest::SetUp() {
  CardPkiTest::SetUp();
  if (HasFatalFailure()) return;
  ASSERT_TRUE(std::filesystem::exists(kSoftHsmModule)) << "softhsm2 is not installed (scripts/install-deps)";
  PORTIVO_REQUIRE_PROGRAM("pkcs11-tool");
  PORTIVO_REQUIRE_PROGRAM("softhsm2-util");
  std::filesystem::create_directories(tmp / "tokens");
  auto conf = tmp.write("softhsm2.conf", "directories.tokendir = " + (tmp / "tokens").string() +
                                             "\nobjectstore.backend = file\nlog.level = ERROR\n");
  setenv("SOFTHSM2_CONF", conf.c_str(), 1);
  std::string out;
  ASSERT_EQ(runCommand(std::string("softhsm2-util --init-token --free --label card --so-pin 5678 --pin ") + kPin, &out), 0) << out;
}

void SoftTokenTest::putOnCard(const std::string& name, const std::string& id, const std::string& label, bool withKey) {
  std::string out;
  std::string tool = std::string("pkcs11-tool --module ") + kSoftHsmModule + " --login --pin " + kPin + " --id " + id +
                     " --label '" + label + "'";
  auto certDer = tmp / (name + ".der");
  der(name);
  ASSERT_EQ(runCommand(tool + " --write-object '" + certDer.string() + "' --type cert", &out), 0) << out;
  if (withKey) {
    auto keyDer = tmp / (name + ".key.der");
    ASSERT_EQ(runCommand("openssl pkey -in '" + pki->key(name).string() + "' -outform DER -out '" + keyDer.string() + "'", &out), 0) << out;
    ASSERT_EQ(runCommand(tool + " --write-object '" + keyDer.string() + "' --type privkey", &out), 0) << out;
    std::filesystem::remove(keyDer);
  }
}

void SoftTokenTest::makeIdentityCard() {
  issue({"ca", "/CN=Card CA", "", "rsa-a", kCaExt});
  issue({"Identity", "/CN=Card Holder", "ca", "rsa-b", kIdentityExt});
  putOnCard("Identity", "01", "Identity");
}

}  // namespace cardtest
