/*
 * Derives keys from secrets, makes salts, and encrypts or decrypts short buffers through OpenSSL's
 * EVP calls. generateKeyFromSecrets joins its inputs with combineData and digests them with
 * generateHash; the buffer it returns is large enough to be the key of encryptBlockAES and
 * decryptBlock. Those two must get the same key and IV byte for the text to come back. The
 * functions keep no state between calls except the replaceable random source that generateSalt
 * reads. On failure they free what they allocated.
 */
#include "crypto/data/crypto_engine.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/secure.h"

namespace {

// Null selects RAND_bytes. It is atomic so that replacing the source and reading it in
// generateSalt may happen on different threads.
std::atomic<int (*)(unsigned char*, int)> g_randomSource{nullptr};

constexpr int kBlock = 16;

// Rounds up to whole blocks and always leaves room for padding, which takes a full block when the
// length is already a multiple of 16: 15 gives 16, 16 gives 32 and 20 gives 32.
int paddedLength(int length) { return (length / kBlock + 1) * kBlock; }

// Fills all 16 IV bytes with ivByte, so this one byte is all that the decrypting side needs to
// rebuild the IV.
void makeIv(unsigned char ivByte, unsigned char iv[kBlock]) { std::memset(iv, ivByte, kBlock); }

// Wipes and frees a buffer that held secret bytes.
void wipeAndFree(unsigned char* p, size_t n) {
  if (!p) return;
  // The wipe must come before the free, after which the memory may no longer be touched.
  base::secureWipe(p, n);
  std::free(p);
}

}  // namespace

extern "C" {

// Both parts must be non-empty. The joined length is not reported and no terminator is added, so
// the caller has to keep the sum of the two lengths.
unsigned char* combineData(const unsigned char* first, int firstLength, const unsigned char* second,
                           int secondLength) {
  if (!first || !second || firstLength <= 0 || secondLength <= 0) {
    std::fprintf(stderr, "CryptoEngine: combineData: Invalid Parameter\n");
    return nullptr;
  }
  // Widened before adding, since the sum of two large int lengths could overflow an int.
  size_t total = static_cast<size_t>(firstLength) + static_cast<size_t>(secondLength);
  auto* out = static_cast<unsigned char*>(std::calloc(total, 1));
  if (!out) {
    std::fprintf(stderr, "Unable to allocate space for inputString");
    return nullptr;
  }
  std::memcpy(out, first, firstLength);
  std::memcpy(out + firstLength, second, secondLength);
  return out;
}

unsigned char* generateHash(const unsigned char* buffer, int length) {
  if (!buffer || length <= 0) {
    std::fprintf(stderr, "generateHash: invalid parameter\n");
    return nullptr;
  }
  // The zero fill is part of the result: SHA-1 writes 20 bytes, so the 32 bytes that AES-256 reads
  // as a key are the digest and 12 zeros, the same for equal input.
  auto* out = static_cast<unsigned char*>(std::calloc(kCryptoEngineKeyBufferSize, 1));
  if (!out) {
    std::fprintf(stderr, "generateHash: returnBuffer calloc failed. \n");
    return nullptr;
  }
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  if (!ctx) {
    std::fprintf(stderr, "[===> Can't create digest, returning failure\n");
    std::free(out);
    return nullptr;
  }
  unsigned int digestLength = 0;
  // Used only as a flag. It lets each failing step reach the one place below that frees the
  // context and then the buffer.
  const char* failure = nullptr;
  if (EVP_DigestInit_ex(ctx, EVP_sha1(), nullptr) != 1) {
    std::fprintf(stderr, "[===> Can't initialize digest, returning failure\n");
    failure = "init";
  } else if (EVP_DigestUpdate(ctx, buffer, static_cast<size_t>(length)) != 1) {
    std::fprintf(stderr, "%s: EVP_DigestUpdate failed.\n", "generateHash");
    failure = "update";
  } else if (EVP_DigestFinal_ex(ctx, out, &digestLength) != 1 || digestLength == 0) {
    std::fprintf(stderr, "%s: EVP_DigestFinal: Things did not work!\n", "generateHash");
    failure = "final";
  }
  EVP_MD_CTX_free(ctx);
  if (failure) {
    wipeAndFree(out, kCryptoEngineKeyBufferSize);
    return nullptr;
  }
  return out;
}

// The order of the secrets matters, as they are hashed as one run of bytes. With a third secret of
// 10 bytes, 128 + 128 + 10 = 266 bytes are hashed.
unsigned char* generateKeyFromSecrets(const unsigned char* secret1, const unsigned char* secret2,
                                      const unsigned char* secret3, int secret3Length, int* keyLength) {
  if (keyLength) *keyLength = 0;
  if (!secret1 || !secret2 || !secret3 || secret3Length <= 0) {
    std::fprintf(stderr, "CryptoEngine: generateKeyFromSecrets: Invalid parameter\n");
    return nullptr;
  }
  unsigned char* firstTwo = combineData(secret1, kCryptoEngineSecretPrefix, secret2, kCryptoEngineSecretPrefix);
  if (!firstTwo) return nullptr;
  unsigned char* all = combineData(firstTwo, 2 * kCryptoEngineSecretPrefix, secret3, secret3Length);
  // Both joined buffers hold plain secrets, so each is wiped as soon as the next step has used it,
  // whether or not that step succeeded.
  wipeAndFree(firstTwo, 2 * kCryptoEngineSecretPrefix);
  if (!all) return nullptr;
  int allLength = 2 * kCryptoEngineSecretPrefix + secret3Length;
  unsigned char* key = generateHash(all, allLength);
  wipeAndFree(all, static_cast<size_t>(allLength));
  // Reports the digest's length, not the 64 bytes of the buffer. A caller that wipes the key
  // should use kCryptoEngineKeyBufferSize.
  if (key && keyLength) *keyLength = 20;
  return key;
}

unsigned char* generateSalt(int count) {
  if (count <= 0) {
    std::printf("Error generating salt information");
    return nullptr;
  }
  auto* out = static_cast<unsigned char*>(std::calloc(static_cast<size_t>(count), 1));
  if (!out) {
    std::printf("Error generating salt information");
    return nullptr;
  }
  auto source = g_randomSource.load();
  int ok = source ? source(out, count) : RAND_bytes(out, count);
  // RAND_bytes returns 1 on success and 0 or -1 on failure, so a test for non-zero would accept
  // -1.
  if (ok != 1) {
    // Zeros are no salt: the caller must hear the failure.
    std::printf("Error generating salt information");
    wipeAndFree(out, static_cast<size_t>(count));
    return nullptr;
  }
  return out;
}

unsigned char* encryptBlockAES(const unsigned char* plaintext, int length, int* ciphertextLength,
                               const unsigned char* key, unsigned char ivByte) {
  if (ciphertextLength) *ciphertextLength = 0;
  if (!plaintext || length <= 0 || !key) {
    std::fprintf(stderr, "CryptoEngine: encryptBlock: Invalid Parameter\n");
    return nullptr;
  }
  // This is also the exact ciphertext size: 20 bytes of plaintext give 32, of which the update
  // step writes 16 and the final step the other 16.
  int n = paddedLength(length);
  auto* copy = static_cast<unsigned char*>(std::calloc(static_cast<size_t>(n), 1));
  if (!copy) {
    std::fprintf(stderr, "Unable to allocate space for inputString");
    return nullptr;
  }
  std::memcpy(copy, plaintext, length);
  auto* out = static_cast<unsigned char*>(std::calloc(static_cast<size_t>(n), 1));
  if (!out) {
    std::fprintf(stderr, "%s: Unable to allocate memory for encrypt_string\n", "encryptBlockAES");
    wipeAndFree(copy, n);
    return nullptr;
  }
  unsigned char iv[kBlock];
  makeIv(ivByte, iv);
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  int written = 0, last = 0;
  bool ok = false;
  if (!ctx || EVP_EncryptInit_ex(ctx, EVP_aes_256_cbc(), nullptr, key, iv) != 1) {
    // placeholder
    std::fprintf(stderr, "%s: EVP_EncryptInit_ex failed.", "encryptBlockAES");
  } else if (EVP_EncryptUpdate(ctx, out, &written, copy, length) != 1) {
    // placeholder
    std::fprintf(stderr, "%s: EVP_EncryptUpdate failed.", "encryptBlockAES");
  } else if (EVP_EncryptFinal_ex(ctx, out + written, &last) != 1) {
    std::fprintf(stderr, "%s: EVP_EncryptFinal_ex failed.", "encryptBlockAES");
  } else {
    ok = true;
  }
  EVP_CIPHER_CTX_free(ctx);
  // The copy holds plaintext, so it is wiped on success as well as on failure.
  wipeAndFree(copy, n);
  if (!ok) {
    wipeAndFree(out, n);
    return nullptr;
  }
  if (ciphertextLength) *ciphertextLength = written + last;
  return out;
}

// Success does not show that the key was right: with padding off nothing is checked, and a wrong
// key gives unreadable bytes. The reported length is the whole buffer, so the caller must find the
// end of the text itself.
unsigned char* decryptBlock(const unsigned char* ciphertext, int length, int* outputLength,
                            const unsigned char* key, unsigned char ivByte) {
  if (outputLength) *outputLength = 0;
  if (!ciphertext || length <= 0 || !key) {
    std::fprintf(stderr, "CryptoEngine: decryptBlock: Invalid Parameter\n");
    return nullptr;
  }
  int n = paddedLength(length);
  auto* out = static_cast<unsigned char*>(std::calloc(static_cast<size_t>(n), 1));
  if (!out) {
    std::fprintf(stderr, "Unable to allocate memory for encrypt_string\n");
    return nullptr;
  }
  // Bytes after the last full block are ignored. An input of 35 decrypts 32 bytes into a 48-byte
  // buffer whose last 16 stay zero; one under 16 bytes yields only zeros.
  int whole = length - length % kBlock;
  unsigned char iv[kBlock];
  makeIv(ivByte, iv);
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  int written = 0;
  // With padding on, OpenSSL would hold back the last block until a final call. Turning it off
  // lets the single update below write every whole block.
  bool ok = ctx && EVP_DecryptInit_ex(ctx, EVP_aes_256_cbc(), nullptr, key, iv) == 1 &&
            EVP_CIPHER_CTX_set_padding(ctx, 0) == 1;
  if (!ok) {
    std::fprintf(stderr, "Unable to set decryption key in AES\n");
  } else if (whole > 0 && EVP_DecryptUpdate(ctx, out, &written, ciphertext, whole) != 1) {
    ok = false;
  }
  EVP_CIPHER_CTX_free(ctx);
  if (!ok) {
    wipeAndFree(out, n);
    return nullptr;
  }
  if (outputLength) *outputLength = n;
  return out;
}

void CryptoEngineSetRandomSourceForTesting(int (*source)(unsigned char* out, int count)) {
  g_randomSource.store(source);
}

}  // extern "C"

DataEncryption& DataEncryption::sharedDataEncryption() {
  // Created on the first call; C++ makes that initialisation safe when several threads arrive at
  // once.
  static DataEncryption instance;
  return instance;
}
