// RSA-2048 signatures (SHA-256, PKCS #1 v1.5) through the card key on a
// SoftHSM2 token, as a TLS client authentication makes them, beside OpenSSL
// signing with the same key in memory, in one run. A card signature opens a
// session, logs in, finds the key and signs, each time.

#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/host_prefs.h"
#include "smartcard/card/pkcs11_interceptor.h"
#include "smartcard/card/smart_card_engine.h"
#include "smartcard/card/smartcard_pkcs11.h"
#include "smartcard/diva/diva_log.h"
#include "support/pki.h"

namespace {

const char* kModule = "/usr/lib/softhsm/libsofthsm2.so";

void quiet(const std::string&, int, int, const char*, const char*, int, const std::string&, va_list) {}

struct Card {
  std::filesystem::path dir;
  EVP_PKEY* memoryKey = nullptr;
  std::shared_ptr<PrivKeyWrapper> cardKey;
  SmartCardEngine engine;
  std::string error;

  Card() {
    divaSetLogger(quiet);
    char tmpl[] = "/tmp/card-sign-bench-XXXXXX";
    dir = mkdtemp(tmpl);
    auto d = dir.string();
    FILE* conf = fopen((d + "/softhsm2.conf").c_str(), "w");
    fprintf(conf, "directories.tokendir = %s/tokens\nobjectstore.backend = file\nlog.level = ERROR\n", d.c_str());
    fclose(conf);
    std::filesystem::create_directories(dir / "tokens");
    setenv("SOFTHSM2_CONF", (d + "/softhsm2.conf").c_str(), 1);
    setenv("PORTIVO_HOME", d.c_str(), 1);
    std::string out;
    std::string tool = std::string("pkcs11-tool --module ") + kModule + " --login --pin 1234 --id 01 --label Identity";
    const std::string steps[] = {
        "softhsm2-util --init-token --free --label card --so-pin 5678 --pin 1234",
        "openssl req -x509 -newkey rsa:2048 -nodes -keyout " + d + "/key.pem -subj /CN=Bench -days 2 -outform DER -out " +
            d + "/cert.der -addext keyUsage=critical,digitalSignature -addext "
                "extendedKeyUsage=clientAuth,emailProtection,msSmartcardLogin",
        "openssl pkey -in " + d + "/key.pem -outform DER -out " + d + "/key.der",
        tool + " --write-object " + d + "/cert.der --type cert",
        tool + " --write-object " + d + "/key.der --type privkey",
    };
    for (const auto& s : steps)
      if (testsupport::runCommand(s, &out) != 0) {
        error = s + ": " + out;
        return;
      }
    FILE* pem = fopen((d + "/key.pem").c_str(), "r");
    memoryKey = PEM_read_PrivateKey(pem, nullptr, nullptr, nullptr);
    fclose(pem);
    platform::HostPrefs::standard().setString(kSmartCardModuleSetting, kModule);
    std::shared_ptr<X509Wrapper> cert;
    std::string label;
    {
      auto card = SmartCardPkcs11::createWithOpenSession();
      if (!card || !card->findCertificateWithLabel("Identity", nullptr, &cert, &label)) {
        error = "no certificate chosen on the card";
        return;
      }
    }
    if (!engine.start()) {
      error = "engine did not start";
      return;
    }
    engine.setPin("1234");
    std::optional<base::Error> e;
    cardKey = engine.getPrivateKeyRefWithLabel(label, cert->rawPtr(), &e);
    if (!cardKey) error = "no card key: " + (e ? e->description() : std::string());
  }
  ~Card() {
    cardKey.reset();
    engine.stop();
    EVP_PKEY_free(memoryKey);
    std::filesystem::remove_all(dir);
  }
};

Card& card() {
  static Card* c = new Card();
  return *c;
}

void sign(benchmark::State& state, EVP_PKEY* key) {
  unsigned char data[64] = {1, 2, 3};
  unsigned char sig[512];
  for (auto _ : state) {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    size_t len = sizeof sig;
    if (EVP_DigestSignInit(ctx, nullptr, EVP_sha256(), nullptr, key) != 1 ||
        EVP_DigestSign(ctx, sig, &len, data, sizeof data) != 1 || len != 256) {
      state.SkipWithError("signing failed");
      EVP_MD_CTX_free(ctx);
      break;
    }
    EVP_MD_CTX_free(ctx);
    benchmark::DoNotOptimize(sig);
  }
}

void BM_CardKeySign(benchmark::State& state) {
  if (!card().error.empty()) return state.SkipWithError(card().error.c_str());
  sign(state, card().cardKey->rawPtr());
}

void BM_MemoryKeySign(benchmark::State& state) {
  if (!card().error.empty()) return state.SkipWithError(card().error.c_str());
  sign(state, card().memoryKey);
}

// The module alone, one session and key for the run: what a signature of
// the token costs without our layers (SoftHSM unwraps its stored key on
// every C_SignInit).
void BM_ModuleOnlySign(benchmark::State& state) {
  if (!card().error.empty()) return state.SkipWithError(card().error.c_str());
  CK_FUNCTION_LIST* wrapped = nullptr;
  CK_FUNCTION_LIST* real = nullptr;
  Pkcs11InterceptorGetFunctionList(&wrapped);
  wrapped->C_GetFunctionList(&real);
  CK_SLOT_ID slots[4];
  CK_ULONG n = 4;
  CK_SESSION_HANDLE session = 0;
  real->C_GetSlotList(CK_TRUE, slots, &n);
  real->C_OpenSession(slots[0], CKF_SERIAL_SESSION, nullptr, nullptr, &session);
  CK_OBJECT_CLASS cls = CKO_PRIVATE_KEY;
  CK_ATTRIBUTE tmpl[] = {{CKA_CLASS, &cls, sizeof cls}};
  CK_OBJECT_HANDLE key = 0;
  CK_ULONG found = 0;
  real->C_FindObjectsInit(session, tmpl, 1);
  real->C_FindObjects(session, &key, 1, &found);
  real->C_FindObjectsFinal(session);
  unsigned char data[51] = {0x30, 0x31};  // a DigestInfo's size
  unsigned char sig[512];
  for (auto _ : state) {
    CK_MECHANISM mech = {CKM_RSA_PKCS, nullptr, 0};
    CK_ULONG len = sizeof sig;
    if (found != 1 || real->C_SignInit(session, &mech, key) != CKR_OK || real->C_Sign(session, data, sizeof data, sig, &len) != CKR_OK) {
      state.SkipWithError("module signing failed");
      break;
    }
  }
  real->C_CloseSession(session);
}

BENCHMARK(BM_CardKeySign)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MemoryKeySign)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ModuleOnlySign)->Unit(benchmark::kMicrosecond);

}  // namespace
