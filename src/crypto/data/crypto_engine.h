#pragma once
// Short secrets kept encrypted in memory: buffer concatenation, a SHA-1 key
// buffer, a key from three secrets, random salts and AES-256-CBC with an IV
// made of one repeated byte. Returned buffers come from calloc and belong to
// the caller (free). Failures print a message and return NULL.

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

// Size of the buffer generateHash returns: the 20-byte digest, then zeros.
enum { kCryptoEngineKeyBufferSize = 64, kCryptoEngineSecretPrefix = 128 };

unsigned char* combineData(const unsigned char* first, int firstLength, const unsigned char* second,
                           int secondLength);
unsigned char* generateHash(const unsigned char* buffer, int length);
// SHA-1 of the first 128 bytes of secret1 and secret2 (each must hold that
// many) and all of secret3. *keyLength is 20, or 0 on failure.
unsigned char* generateKeyFromSecrets(const unsigned char* secret1, const unsigned char* secret2,
                                      const unsigned char* secret3, int secret3Length, int* keyLength);
// count random bytes, or NULL when the generator fails.
unsigned char* generateSalt(int count);
// The key buffer's first 32 bytes are the AES-256 key.
unsigned char* encryptBlockAES(const unsigned char* plaintext, int length, int* ciphertextLength,
                               const unsigned char* key, unsigned char ivByte);
// Decrypts the input's whole blocks into (length / 16 + 1) * 16 zeroed bytes;
// the padding stays.
unsigned char* decryptBlock(const unsigned char* ciphertext, int length, int* outputLength,
                            const unsigned char* key, unsigned char ivByte);

// Replaces the random generator (RAND_bytes' contract: 1 on success); NULL
// restores it.
void CryptoEngineSetRandomSourceForTesting(int (*source)(unsigned char* out, int count));

#ifdef __cplusplus
}

class DataEncryption {
 public:
  static DataEncryption& sharedDataEncryption();
  void testCrypto() {}
};
#endif
