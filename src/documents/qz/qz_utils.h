#pragma once
// Class operations the file-sharing SDK and the documents model share:
// keychain items, the device id, file checks, the service's date text,
// readable sizes, blank-text tests and a network test. No state of its own.

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/keyed_archive.h"

namespace qz {

class QZUser;

// Percent-encoding of a text taken as UTF-8: only letters, digits and
// "-._~" stay as they are.
std::string urlEncoded(std::string_view text);
// A value for a query: what is not a letter, a digit, "-._~" or "%" is
// percent-encoded, so a value the request encoded already passes unchanged
// and no raw "&" or "=" can add a parameter.
std::string queryValueEncodedOnce(std::string_view value);

// Standard Base64 with "=" padding; with lineLength > 0 a line feed follows
// each group of four once the line has reached lineLength characters.
std::string base64EncodingWithLineLength(std::span<const uint8_t> bytes, size_t lineLength);
// Skips every character outside the alphabet, stops at the first "=".
std::vector<uint8_t> dataWithBase64EncodedString(std::string_view text);

class QZUtils {
 public:
  static constexpr const char* kDeviceIdKey = "com.stowbox.mobile.deviceid";
  static constexpr const char* kDeviceIdFile = ".deviceid";
  static constexpr const char* kDataProtectionKey = "uses_data_protection";

  // Keychain: generic-password items whose service and account are the key,
  // holding a keyed archive of the object.
  static bool setKeychainObject(const platform::ArchiveValue& object, const std::string& key);
  static std::optional<platform::ArchiveValue> getKeychainObjectForKey(const std::string& key);
  static bool deleteKeychainObjectForKey(const std::string& key);
  static bool setDeviceIDInKeychain(const std::string& deviceId);
  static std::optional<std::string> getDeviceIDFromKeychain();
  static bool removeDeviceIDFromKeychain();

  static std::filesystem::path getPathForDeviceIDStore();
  static bool saveDeviceID(const std::optional<std::string>& deviceId);
  static std::optional<std::string> loadDeviceID();

  static bool appShouldUseDataProtection();
  static std::filesystem::path applicationLibraryDirectory();
  static std::filesystem::path applicationPublicDocumentsDirectory();
  static std::optional<std::filesystem::path> applicationPublicDocumentsDirectoryForUser(const QZUser* user);
  static uint64_t getApplicationPublicDocumentsFreeSpace();

  static bool fileExistsAtPath(const std::string& path);
  static bool deleteFileWithPath(const std::string& path);
  static bool renameFileWithPath(const std::string& folder, const std::string& fromName, const std::string& toName);

  // Lower-case hex MD5 of the first length bytes (the whole file when it is
  // shorter); nullopt when the file cannot be opened.
  static std::optional<std::string> getMD5ForFileAtPath(const std::string& path, uint64_t readLength);
  static bool md5MatchesFileAtPath(const std::string& path, const std::string& md5, uint64_t byteLength);

  // "yyyyMMddHHmmss" in the device's time zone, Gregorian calendar.
  static std::optional<int64_t> getNSDateFromQZDate(const std::optional<std::string>& qzDate);
  static long getLongDateFromQZDate(const std::optional<std::string>& qzDate);
  static std::string getUserFriendlyDateUsingLong(long seconds);
  static std::string getUserFriendlyFileSizeFromUnsignedLongLong(uint64_t bytes);
  static std::string getUserFriendlyDeviceName();

  static std::string trimString(std::string_view text);
  static bool isStringNullOrEmpty(const std::optional<std::string>& text);
  static long getNowUnixTime();
  static float degreesToRadians(float degrees);
  // Whether a request to url can go out: a default route, or else a route
  // toward url's own host (a service on loopback or the local network needs
  // no default route).
  static bool connectedToNetwork(const std::string& url = {});
};

}  // namespace qz
