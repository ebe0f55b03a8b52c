// Decrypts arbitrary bytes of any length, and checks that encrypting them
// and decrypting again gives them back followed by their padding.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "crypto/data/crypto_engine.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1 << 16) return 0;
  unsigned char key[64] = {};
  for (int i = 0; i < 20; ++i) key[i] = static_cast<unsigned char>(i * 13);
  unsigned char iv = size ? data[0] : 0;
  int n = static_cast<int>(size);
  int outLength = 0;
  unsigned char* out = decryptBlock(data, n, &outLength, key, iv);
  if (n > 0 && (!out || outLength != (n / 16 + 1) * 16)) std::abort();
  std::free(out);

  int cipherLength = 0;
  unsigned char* cipher = encryptBlockAES(data, n, &cipherLength, key, iv);
  if (n == 0) return 0;
  if (!cipher || cipherLength != (n / 16 + 1) * 16) std::abort();
  unsigned char* plain = decryptBlock(cipher, cipherLength, &outLength, key, iv);
  if (!plain || std::memcmp(plain, data, size) != 0 || plain[cipherLength - 1] != cipherLength - n) std::abort();
  std::free(cipher);
  std::free(plain);
  return 0;
}
