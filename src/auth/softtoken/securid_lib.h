#pragma once
// The soft-token engine's facade: token import from a token file or a token
// string, the token list, deletion, and passcodes for a PIN. libstoken does
// the token arithmetic; the token list is ours: one token string per serial
// number in the keychain (platform::SecretStore), the seed decrypted and
// stored again without password, so tokens survive restarts and a passcode
// needs no password. Time is the wall time of platform::clock().
//
// Every operation answers a status (SecurIDStatus, 0 = success). Main
// thread or not: each call opens the keychain afresh and holds no state.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/secure.h"

// Status codes of the engine.
enum SecurIDStatus : int32_t {
  kSecurIDSuccess = 0,
  kSecurIDGenericError = 50,
  kSecurIDInvalidParameter = 51,
  kSecurIDInvalidCtfParameter = 52,
  kSecurIDInvalidSerialNumber = 53,
  kSecurIDInvalidUrl = 54,
  kSecurIDInvalidActivationCode = 55,
  kSecurIDInvalidOtpParameter = 57,
  kSecurIDInvalidSecondsParameter = 58,
  kSecurIDInvalidPin = 59,
  kSecurIDCtfParsingError = 61,
  kSecurIDCtfPasswordError = 62,
  kSecurIDCtfDeviceBindingError = 63,
  kSecurIDCtkipServiceDisabled = 64,
  kSecurIDTokenNotFound = 71,
  kSecurIDTokenExpired = 72,
  kSecurIDDatabasePersistenceError = 74,
  kSecurIDDuplicateToken = 75,
  kSecurIDTokenFileParsingError = 77,
  kSecurIDTokenFilePasswordError = 78,
  kSecurIDTokenFileDeviceBindingError = 79,
  kSecurIDInvalidTokenFileData = 80,
};

// Token types as callers tell them apart.
enum SecurIDTokenType : int32_t {
  kSecurIDTokenPinless = 1,
  kSecurIDTokenFob = 2,     // the user puts the PIN before the tokencode
  kSecurIDTokenPinPad = 3,  // the PIN goes into the passcode's computation
};

// One installed token.
class SecurIDTokenProtocol {
 public:
  virtual ~SecurIDTokenProtocol() = default;
  virtual std::string tokenSerialNumber() const = 0;
  virtual int32_t tokenType() const = 0;
  // Seconds since 1970-01-01.
  virtual uint32_t tokenExpirationDate() const = 0;
};

class SecurIDLib {
 public:
  using Password = std::optional<base::SecretString>;
  using TokenList = std::vector<std::shared_ptr<SecurIDTokenProtocol>>;

  // Keychain items of the token list: generic passwords of this service,
  // the serial number as account, the token string as value.
  static constexpr const char* kKeychainService = "com.orvane.securid.token";

  static SecurIDLib& getInstance();

  // Removes every token record, unreadable ones too.
  int32_t reset();
  // A token file (an sdtid document or a token string in a file). On
  // success serialNumber receives the new token's serial number; on failure
  // it keeps what it held.
  int32_t importTokenFromFile(const std::vector<uint8_t>& fileData, const Password& filePassword,
                              std::string& serialNumber);
  // A token string as a token link carries it.
  int32_t importTokenFromCtf(const base::SecretString& ctf, const Password& ctfPassword, std::string& serialNumber);
  // Over-the-air provisioning needs the vendor's activation service, which
  // this platform does not have: always 64.
  int32_t importTokenFromCtkip(const std::string& url, const base::SecretString& activationCode,
                               std::string& serialNumber);
  // Replaces the list's contents by the installed tokens in the order they
  // were imported; records that no longer read as tokens are skipped.
  int32_t getTokenList(TokenList& list);
  int32_t deleteToken(const std::string& serialNumber);
  // The passcode of the current interval and the seconds it stays valid.
  // The PIN counts only for tokens that compute with it.
  int32_t getOtp(const std::string& serialNumber, const base::SecretString& pin, base::SecretString& otp,
                 uint32_t& secs);
  // The passcode of the next interval and the seconds until it runs out.
  int32_t getNextOtp(const std::string& serialNumber, const base::SecretString& pin, base::SecretString& otp,
                     uint32_t& secs);

  // The device class a token may be bound to here (the tablet OS's class).
  static std::string deviceClassGuid();

 private:
  SecurIDLib() = default;
  enum class Source { File, Link };
  int32_t importToken(const std::string& text, const Password& password, Source source, std::string& serialNumber);
  int32_t otp(const std::string& serialNumber, const base::SecretString& pin, bool next, base::SecretString& otp,
              uint32_t& secs);
};
