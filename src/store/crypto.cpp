#include "store/crypto.h"

#include <mutex>

#include <openssl/evp.h>

#include "base/secure.h"
#include "store/store_log.h"

namespace {

std::mutex gIvMu;
std::string gIv = Crypto::kDefaultInitialisationVector;

// Runs the cipher into out (capacity: input + one block); the status of the
// first failing step.
int32_t runCipher(std::span<const uint8_t> in, std::span<const uint8_t> key, uint32_t context,
                  std::vector<uint8_t>& out) {
  if (key.size() < 16 || (context != Crypto::kEncrypt && context != Crypto::kDecrypt)) return Crypto::kParamError;
  if (context == Crypto::kDecrypt && in.size() % 16 != 0) return Crypto::kAlignmentError;
  std::string iv = Crypto::initialisationVector();
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  if (!ctx) return Crypto::kMemoryFailure;
  int32_t status = Crypto::kSuccess;
  out.resize(in.size() + 16);
  int n = 0, tail = 0;
  if (EVP_CipherInit_ex(ctx, EVP_aes_128_cbc(), nullptr, key.data(), reinterpret_cast<const uint8_t*>(iv.data()),
                        context == Crypto::kEncrypt ? 1 : 0) != 1 ||
      EVP_CipherUpdate(ctx, out.data(), &n, in.data(), int(in.size())) != 1) {
    status = Crypto::kParamError;
  } else if (EVP_CipherFinal_ex(ctx, out.data() + n, &tail) != 1) {
    status = Crypto::kDecodeError;
  }
  EVP_CIPHER_CTX_free(ctx);
  if (status != Crypto::kSuccess) {
    base::secureWipe(out.data(), out.size());
    out.clear();
    return status;
  }
  out.resize(size_t(n + tail));
  return status;
}

std::vector<uint8_t> cipherOrEmpty(std::span<const uint8_t> in, std::span<const uint8_t> key, uint32_t context) {
  std::vector<uint8_t> out;
  int32_t status = runCipher(in, key, context, out);
  if (status != Crypto::kSuccess) STORE_LOG(2, "CCCrypt error status: %d", int(status));
  return out;
}

}  // namespace

std::vector<uint8_t> Crypto::aesCipher(std::span<const uint8_t> data, std::span<const uint8_t> key,
                                       uint32_t context) {
  return cipherOrEmpty(data, key, context);
}

std::vector<uint8_t>& Crypto::aesEncryptInPlace(std::vector<uint8_t>& data, std::span<const uint8_t> key) {
  auto out = cipherOrEmpty(data, key, kEncrypt);
  base::secureWipe(data.data(), data.size());
  data = std::move(out);
  return data;
}

std::vector<uint8_t>& Crypto::aesDecryptInPlace(std::vector<uint8_t>& data, std::span<const uint8_t> key) {
  auto out = cipherOrEmpty(data, key, kDecrypt);
  data = std::move(out);
  return data;
}

std::vector<uint8_t> Crypto::sha256(std::span<const uint8_t> data) {
  std::vector<uint8_t> md(32);
  unsigned int n = 0;
  if (EVP_Digest(data.data(), data.size(), md.data(), &n, EVP_sha256(), nullptr) != 1 || n != 32) md.clear();
  return md;
}

bool Crypto::setInitialisationVector(const std::string& iv) {
  if (iv.size() != 16) return false;
  std::lock_guard lk(gIvMu);
  gIv = iv;
  return true;
}

std::string Crypto::initialisationVector() {
  std::lock_guard lk(gIvMu);
  return gIv;
}
