// The audio access mask plug-in channels are told of, and the key store's
// PIN callback: a SoftHSM2 token made per case logs on with the PIN the
// smart-card interface holds, signs with it, or is not logged on at all.

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstdlib>
#include <filesystem>

#include "base/secure.h"
#include "crypto/keystore/keystore.h"
#include "crypto/vlt/vlt.h"
#include "sdk/plugins/rxp_configuration.h"
#include "sdk/plugins/vc_controller.h"
#include "sdk/plugins/vc_security.h"
#include "smartcard/ui/smart_card_ui.h"
#include "support/peer.h"
#include "support/pki.h"
#include "support/temp_dir.h"

namespace {

using Bytes = std::vector<uint8_t>;
using testsupport::runCommand;

class MaskChannel : public RXPVirtualChannel {
 public:
  MaskChannel(std::string name, std::vector<std::string>* told) : name_(std::move(name)), told_(told) {}
  bool openChannel(base::Error*, RXPVirtualChannelControllerProtocol*, RXPConfiguration*) override { return true; }
  std::vector<uint8_t> driverInfo(base::Error*) override { return {}; }
  void closeChannel() override {}
  bool processPacket(const RXPPacket&) override { return true; }
  std::string name() const override { return name_; }
  int32_t channelId() const override { return id_; }
  void setChannelId(int32_t c) override { id_ = c; }
  std::string moduleName() const override { return ""; }
  std::string hostModuleName() const override { return ""; }
  int32_t minVersion() const override { return 1; }
  int32_t maxVersion() const override { return 1; }
  int32_t flowBandwidthQuota() const override { return 0; }
  int32_t flowType() const override { return 0; }
  int32_t flowParam1() const override { return 0; }
  int32_t flowParam2() const override { return 0; }
  bool hasSetInformation() const override { return true; }
  int32_t setInformation(const void* buffer, uint32_t size, int32_t infoClass) override {
    uint32_t mask = 0;
    if (size == 4) std::memcpy(&mask, buffer, 4);
    char line[64];
    std::snprintf(line, sizeof line, "%s class %d mask 0x%08X", name_.c_str(), int(infoClass), mask);
    told_->push_back(line);
    return 0;
  }

 private:
  std::string name_;
  std::vector<std::string>* told_;
  int32_t id_ = -1;
};

TEST(PluginPin, AudioMaskSteps) {
  std::vector<std::string> told;
  RXPVirtualChannelController& c = RXPVirtualChannelController::sharedController();
  c.registerChannelForTesting(std::make_unique<MaskChannel>("ORVCAM ", &told), 8);
  c.registerChannelForTesting(std::make_unique<MaskChannel>("ORVCAM", &told), 20);
  c.registerChannelForTesting(std::make_unique<MaskChannel>("DADAZ", &told), 21);
  RXPVirtualChannelSecurityController fresh;
  EXPECT_EQ(fresh.audioAccessMask(), 0x7FFFFFFFu);  // nothing stored
  RXPConfiguration::sharedConfiguration().setInt(5, "AudioSecurityPermission");
  RXPVirtualChannelSecurityController stored;
  EXPECT_EQ(stored.audioAccessMask(), 5u);
  // A request sets the mask and tells no one; a reset tells the channels
  // whose names match the padded texts exactly.
  c.requestSecurityAccess(0, nullptr);
  EXPECT_EQ(c.securityController().audioAccessMask(), 0x017F000Fu);
  EXPECT_TRUE(told.empty());
  c.securityController().setRequestingAudioAccess(true);
  c.resetSecurityAccess(0);
  EXPECT_EQ(told, (std::vector<std::string>{"ORVCAM  class 18 mask 0x017F000F"}));
  EXPECT_FALSE(c.securityController().requestingAudioAccess());
  c.securityController().setAudioAccessMask(1);
  c.resetSecurityAccess(1);  // not audio: nothing changes
  EXPECT_EQ(c.securityController().audioAccessMask(), 1u);
  c.closeAndUnloadVirtualChannels();
}

const char* kModule = "/usr/lib/softhsm/libsofthsm2.so";

std::vector<std::string>* gVltLines = nullptr;
void vltSink(const char* line) {
  if (gVltLines) gVltLines->push_back(line);
}

class PluginPinCard : public testsupport::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    ASSERT_TRUE(std::filesystem::exists(kModule)) << "softhsm2 is not installed (scripts/install-deps)";
    PORTIVO_REQUIRE_PROGRAM("softhsm2-util");
    PORTIVO_REQUIRE_PROGRAM("pkcs11-tool");
    PORTIVO_REQUIRE_PROGRAM("openssl");
    list_ = p11LoadModule(kModule, &module_);
    ASSERT_NE(list_, nullptr);
    gVltLines = &lines_;
    vltSetLogSinkForTesting(vltSink);
    vltSetLogLevel(3);
    // As the TLS layer registers it at its start.
    keystoreSetPasswordCb(SmartCardKeystorePasswordCb, nullptr);
  }
  void TearDown() override {
    Keystore_shutdown();
    keystoreSetPasswordCb(nullptr, nullptr);
    vltSetLogSinkForTesting(nullptr);
    gVltLines = nullptr;
    p11UnloadModule(module_);
    TempDirTest::TearDown();
  }
  // A token of its own with one logon certificate and its key under pin.
  void makeToken(const std::string& dir, const std::string& pin) {
    auto tokens = tmp / dir;
    std::filesystem::create_directories(tokens);
    auto conf = tmp.write(dir + ".conf", "directories.tokendir = " + tokens.string() +
                                             "\nobjectstore.backend = file\nlog.level = ERROR\n");
    setenv("SOFTHSM2_CONF", conf.c_str(), 1);
    std::string out;
    ASSERT_EQ(runCommand("softhsm2-util --init-token --free --label portivo --so-pin 5678 --pin '" + pin + "'", &out), 0)
        << out;
    auto key = tmp / (dir + ".key.pem"), cert = tmp / (dir + ".pem");
    ASSERT_EQ(runCommand("openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=Pin -keyout '" + key.string() +
                             "' -out '" + cert.string() +
                             "' -addext basicConstraints=CA:FALSE -addext keyUsage=critical,digitalSignature"
                             " -addext extendedKeyUsage=clientAuth",
                         &out),
              0)
        << out;
    auto keyDer = tmp / (dir + ".key.der"), certDer = tmp / (dir + ".der");
    ASSERT_EQ(runCommand("openssl pkey -in '" + key.string() + "' -outform DER -out '" + keyDer.string() + "'", &out), 0);
    ASSERT_EQ(runCommand("openssl x509 -in '" + cert.string() + "' -outform DER -out '" + certDer.string() + "'", &out), 0);
    std::string tool = std::string("pkcs11-tool --module ") + kModule + " --login --pin '" + pin + "' --id 01 --label pin";
    ASSERT_EQ(runCommand(tool + " --write-object '" + keyDer.string() + "' --type privkey", &out), 0) << out;
    ASSERT_EQ(runCommand(tool + " --write-object '" + certDer.string() + "' --type cert", &out), 0) << out;
  }
  // Signs with the card's key; true when the card signed.
  bool cardSigns() {
    size_t size = 0;
    if (p11EnumCerts(0, &size, nullptr) != 0 || size == 0) return false;
    std::string buf(size, '\0');
    if (p11EnumCerts(0, &size, buf.data()) != 0 || !buf[0]) return false;
    X509* cert = nullptr;
    EVP_PKEY* key = nullptr;
    if (p11LoadPrivateCertificate(&cert, &key, buf.c_str()) != 0 || !key) return false;
    EVP_MD_CTX* md = EVP_MD_CTX_new();
    const unsigned char data[] = "logon";
    size_t sigLen = 0;
    bool ok = EVP_DigestSignInit(md, nullptr, EVP_sha256(), nullptr, key) == 1 &&
              EVP_DigestSign(md, nullptr, &sigLen, data, sizeof data) == 1;
    std::vector<unsigned char> sig(sigLen ? sigLen : 1);
    ok = ok && EVP_DigestSign(md, sig.data(), &sigLen, data, sizeof data) == 1;
    EVP_MD_CTX_free(md);
    X509_free(cert);
    EVP_PKEY_free(key);
    return ok;
  }
  bool logged(const std::string& text) {
    for (const auto& l : lines_)
      if (l.find(text) != std::string::npos) return true;
    return false;
  }
  void* module_ = nullptr;
  const void* list_ = nullptr;
  std::vector<std::string> lines_;
};

TEST_F(PluginPinCard, TheKeyStoreLogsOnWithThePinTheCardInterfaceHolds) {
  struct Case {
    const char* name;
    std::string tokenPin;
    std::optional<std::string> held;
    bool signs;
    bool noPassword;
  } cases[] = {
      {"four digits", "1234", "1234", true, false},
      {"no PIN held", "1234", std::nullopt, false, true},
      {"an empty PIN counts as none", "1234", "", false, true},
      {"non-ASCII arrives as UTF-8", "p\xC3\xAFn-\xC3\xBC\xE2\x82\xAC", "p\xC3\xAFn-\xC3\xBC\xE2\x82\xAC", true, false},
      {"a wrong PIN does not log on", "1234", "4321", false, false},
  };
  int n = 0;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    makeToken("token" + std::to_string(n++), k.tokenPin);
    SmartCardUI::sharedUI().setPin(base::SecretString(k.held.value_or("")));
    ASSERT_EQ(Keystore_initialiseWithPKCS11Table(list_), 0);
    lines_.clear();
    EXPECT_EQ(cardSigns(), k.signs);
    EXPECT_EQ(logged("no password entered"), k.noPassword);
    if (::testing::Test::HasFailure()) for (const auto& l : lines_) std::fprintf(stderr, "vlt: %s\n", l.c_str());
    Keystore_shutdown();
  }
  // The callback's own answers: a copy with its zero byte, or nothing.
  SmartCardUI::sharedUI().setPin(base::SecretString("5678"));
  char* out = nullptr;
  ASSERT_EQ(SmartCardKeystorePasswordCb(&out, nullptr), 0);
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(std::string(out, 5), std::string("5678\0", 5));
  base::secureWipe(out, 4);
  std::free(out);
  SmartCardUI::sharedUI().setPin(base::SecretString(""));
  out = nullptr;
  EXPECT_EQ(SmartCardKeystorePasswordCb(&out, nullptr), 0);
  EXPECT_EQ(out, nullptr);
}

}  // namespace
