// Files the crypto code reads back from the data root, each through the
// code that owns it, against the fixed test PKI of ../support/tls_peer.h.
// Byte 0 % 4 picks the file the rest becomes:
//   0 the pin file ("certificatePinningFile"), then the pin check of the
//     test leaf on a client context;
//   1 the cached CRL of the test CA ("crls/<hash>.r0"), then the revocation
//     check of the chain at the policy that reads only cached CRLs;
//   2 the key database ("vlt.sql"), then reads, a write and deletes;
//   3 a PKCS#12 identity ("Identities/<name>.p12"; byte 1 bit 0: the name
//     whose kept password is "pw", else the one whose password is empty),
//     then the keychain's identities with their keys.
#include <openssl/err.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "../support/tls_peer.h"
#include "crypto/tls/crl_cache.h"
#include "crypto/tls/peer_verify.h"
#include "crypto/tls/revocation.h"
#include "crypto/vlt/key_database.h"
#include "platform/identity_store.h"
#include "platform/private_files.h"
#include "platform/secret_store.h"

namespace {

void put(const std::filesystem::path& file, const uint8_t* data, size_t size) {
  platform::makePrivateDirectories(file.parent_path());
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data), std::streamsize(size));
}

struct World {
  fuzzsupport::TlsPeerWorld& w = fuzzsupport::TlsPeerWorld::get();
  SslPolicy* policy = nullptr;
  SslContext* ctx = nullptr;
  std::vector<uint8_t> leafDer;
  std::filesystem::path identities;

  World() {
    const BrenlocFunctionTable& t = w.table;
    policy = t.SSLPCreate_api();
    if (!policy || t.SSLPSetRevocationPolicy_api(policy, 1) != 0 || t.initialiseContext_api(&ctx) != 0 ||
        t.setSslPolicyForContext_api(ctx, policy) != 0)
      std::abort();
    unsigned char* der = nullptr;
    int n = i2d_X509(w.leaf, &der);
    leafDer.assign(der, der + n);
    OPENSSL_free(der);
    identities = platform::HostPaths::library() / "Identities";
    // The passwords the keychain keeps for the two identity names.
    platform::SecretStore keychain;
    for (auto [name, password] : {std::pair<const char*, const char*>{"with-password", "pw"}, {"no-password", ""}}) {
      platform::SecItem item;
      item.cls = platform::SecClass::GenericPassword;
      item.attributes[platform::secattr::kService] = platform::secBytes("IdentityStore");
      item.attributes[platform::secattr::kAccount] = platform::secBytes(name);
      item.value.assign(password, password + std::strlen(password));
      if (keychain.add(item) != platform::SecStatus::Success) std::abort();
    }
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static World world;
  if (size < 2 || size > 262144) return 0;
  const uint8_t* body = data + 1;
  size_t n = size - 1;
  switch (data[0] % 4) {
    case 0: {
      auto file = platform::HostPaths::library() / "certificatePinningFile";
      put(file, body, n);
      (void)ios_verifyLeafCertificatePinStatus(world.ctx, world.leafDer.data(), int(world.leafDer.size()));
      break;
    }
    case 1: {
      std::string file = crlCachePath(X509_get_issuer_name(world.w.leaf));
      put(file, body, n);
      X509* chain[] = {world.w.leaf, world.w.ca};
      (void)checkCertificateChainRevocation(world.ctx, chain, 2);
      std::remove(file.c_str());
      break;
    }
    case 2: {
      auto file = platform::HostPaths::library() / "vlt.sql";
      put(file, body, n);
      {
        DatabaseAccess db;
        if (db.dbInit() == DatabaseAccess::kOk) {
          KeyRow row;
          if (db.dbRead("key", row) == DatabaseAccess::kOk) {
            OPENSSL_free(row.salt);
            OPENSSL_free(row.encKey);
          }
          unsigned char* v1 = nullptr;
          size_t v1Len = 0;
          if (db.dbReadV1("param", &v1, &v1Len) == DatabaseAccess::kOk) OPENSSL_free(v1);
          unsigned char salt[4] = {1, 2, 3, 4};
          KeyRow fresh;
          fresh.name = "fresh";
          fresh.salt = salt;
          fresh.saltLen = sizeof salt;
          fresh.encKey = salt;
          fresh.encKeyLen = sizeof salt;
          (void)db.dbWrite(fresh);
          (void)db.dbDelete("key");
          (void)db.dbDeleteV1("param");
        }
      }
      std::filesystem::remove(file);
      std::filesystem::remove(file.string() + "-journal");
      break;
    }
    default: {
      std::filesystem::remove_all(world.identities);
      put(world.identities / ((body[0] & 1) ? "with-password.p12" : "no-password.p12"), body + 1, n - 1);
      platform::IdentityStore store;
      std::vector<platform::IdentityRecord> out;
      (void)store.copyIdentities(out, true);
      break;
    }
  }
  // OpenSSL keeps each queued error's source names until the slot is reused
  // or the queue cleared, so an input that queued more errors than the last
  // would look like a leak: libFuzzer would run it again, scan the heap, and
  // in the end turn its check off.
  ERR_clear_error();
  return 0;
}
