#pragma once
// AES-128 in CBC mode with PKCS#7 padding under one fixed initialisation
// vector, and SHA-256, for the application's own encrypted files. Stateless
// apart from the vector setting; any thread. Every failure is empty output.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

class Crypto {
 public:
  enum Operation : uint32_t { kEncrypt = 0, kDecrypt = 1 };
  // Status codes of the cipher, logged beside a failure.
  enum Status : int32_t {
    kSuccess = 0,
    kParamError = -4300,
    kBufferTooSmall = -4301,
    kMemoryFailure = -4302,
    kAlignmentError = -4303,
    kDecodeError = -4304,
  };
  static constexpr const char* kDefaultInitialisationVector = "Orbit kLanternix";

  // All of data encrypted or decrypted; the key is the first 16 bytes of key
  // (shorter is a failure). Empty on failure.
  static std::vector<uint8_t> aesCipher(std::span<const uint8_t> data, std::span<const uint8_t> key,
                                        uint32_t context);
  // The same, on the buffer itself: data becomes the result (empty on failure).
  static std::vector<uint8_t>& aesEncryptInPlace(std::vector<uint8_t>& data, std::span<const uint8_t> key);
  static std::vector<uint8_t>& aesDecryptInPlace(std::vector<uint8_t>& data, std::span<const uint8_t> key);
  // 32 bytes.
  static std::vector<uint8_t> sha256(std::span<const uint8_t> data);

  // The vector of every call; exactly 16 bytes (anything else is refused and
  // leaves the vector as it was).
  static bool setInitialisationVector(const std::string& iv);
  static std::string initialisationVector();
};
