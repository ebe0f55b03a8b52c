#include "documents/qz/qz_utils.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <unicode/gregocal.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>

#include <array>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <memory>

#include "base/percent.h"
#include "documents/qz/qz_user.h"
#include "platform/clock.h"
#include "platform/device_environment.h"
#include "platform/host_paths.h"
#include "platform/host_prefs.h"
#include "platform/private_files.h"
#include "platform/reachability.h"
#include "platform/secret_store.h"
#include "platform/url_loading.h"

namespace qz {

namespace {

constexpr char kBase64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

platform::SecQuery itemQuery(const std::string& key) {
  platform::SecQuery q;
  q.cls = platform::SecClass::GenericPassword;
  q.match[platform::secattr::kService] = platform::secBytes(key);
  q.match[platform::secattr::kAccount] = platform::secBytes(key);
  return q;
}

}  // namespace

std::string queryValueEncodedOnce(std::string_view value) {
  // "%" kept: a value that is already escaped is not escaped twice.
  return base::percentEscape(value, "-._~%");
}

std::string urlEncoded(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size() * 3);
  for (unsigned char c : text) {
    bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                c == '.' || c == '_' || c == '~';
    if (keep) {
      out.push_back(char(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

std::string base64EncodingWithLineLength(std::span<const uint8_t> bytes, size_t lineLength) {
  std::string out;
  if (bytes.empty()) return out;
  out.reserve((bytes.size() + 2) / 3 * 4 + (lineLength ? bytes.size() / lineLength + 2 : 0));
  size_t sinceBreak = 0;
  for (size_t i = 0; i < bytes.size(); i += 3) {
    uint32_t n = uint32_t(bytes[i]) << 16;
    size_t have = std::min<size_t>(3, bytes.size() - i);
    if (have > 1) n |= uint32_t(bytes[i + 1]) << 8;
    if (have > 2) n |= bytes[i + 2];
    out.push_back(kBase64Alphabet[(n >> 18) & 63]);
    out.push_back(kBase64Alphabet[(n >> 12) & 63]);
    out.push_back(have > 1 ? kBase64Alphabet[(n >> 6) & 63] : '=');
    out.push_back(have > 2 ? kBase64Alphabet[n & 63] : '=');
    sinceBreak += 4;
    if (lineLength > 0 && sinceBreak >= lineLength) {
      out.push_back('\n');
      sinceBreak = 0;
    }
  }
  return out;
}

std::vector<uint8_t> dataWithBase64EncodedString(std::string_view text) {
  std::array<int8_t, 256> value{};
  value.fill(-1);
  for (int i = 0; i < 64; ++i) value[uint8_t(kBase64Alphabet[i])] = int8_t(i);
  std::vector<uint8_t> out;
  out.reserve(text.size() / 4 * 3 + 3);
  uint32_t group = 0;
  int count = 0;
  for (unsigned char c : text) {
    if (c == '=') break;
    int v = value[c];
    if (v < 0) continue;
    group = (group << 6) | uint32_t(v);
    if (++count == 4) {
      out.push_back(uint8_t(group >> 16));
      out.push_back(uint8_t(group >> 8));
      out.push_back(uint8_t(group));
      group = 0;
      count = 0;
    }
  }
  // A group cut by "=" is completed; one cut without padding is dropped.
  bool padded = text.find('=') != std::string_view::npos;
  if (padded && count >= 2) {
    group <<= 6 * (4 - count);
    out.push_back(uint8_t(group >> 16));
    if (count == 3) out.push_back(uint8_t(group >> 8));
  }
  return out;
}

bool QZUtils::setKeychainObject(const platform::ArchiveValue& object, const std::string& key) {
  if (key.empty()) return false;
  platform::SecretStore store;
  store.remove(itemQuery(key));
  platform::SecItem item;
  item.cls = platform::SecClass::GenericPassword;
  item.attributes = itemQuery(key).match;
  item.attributes[platform::secattr::kAccessible] = platform::secBytes("ck");  // after first unlock
  item.value = platform::KeyedArchiver::archive(object);
  return store.add(item) == platform::SecStatus::Success;
}

std::optional<platform::ArchiveValue> QZUtils::getKeychainObjectForKey(const std::string& key) {
  if (key.empty()) return std::nullopt;
  platform::SecretStore store;
  std::vector<platform::SecItem> found;
  if (store.copyMatching(itemQuery(key), found) != platform::SecStatus::Success || found.empty()) return std::nullopt;
  auto value = platform::KeyedUnarchiver::unarchive(found.front().value);
  if (!value) std::fprintf(stderr, "QZUtils(getKeychainObjectForKey): NSKeyedUnarchiver failed.\n");
  return value;
}

bool QZUtils::deleteKeychainObjectForKey(const std::string& key) {
  if (key.empty()) return false;
  platform::SecretStore store;
  return store.remove(itemQuery(key)) == platform::SecStatus::Success;
}

bool QZUtils::setDeviceIDInKeychain(const std::string& deviceId) {
  return setKeychainObject(platform::ArchiveValue(deviceId), kDeviceIdKey);
}

std::optional<std::string> QZUtils::getDeviceIDFromKeychain() {
  auto v = getKeychainObjectForKey(kDeviceIdKey);
  if (!v) return std::nullopt;
  if (auto* s = v->get<std::string>()) return *s;
  return std::nullopt;
}

bool QZUtils::removeDeviceIDFromKeychain() { return deleteKeychainObjectForKey(kDeviceIdKey); }

std::filesystem::path QZUtils::getPathForDeviceIDStore() { return applicationPublicDocumentsDirectory() / kDeviceIdFile; }

bool QZUtils::saveDeviceID(const std::optional<std::string>& deviceId) {
  if (!deviceId) return false;
  auto path = getPathForDeviceIDStore();
  std::error_code ec;
  if (std::filesystem::exists(path, ec)) {
    if (!std::filesystem::remove(path, ec)) return false;
  }
  platform::makePrivateDirectories(path.parent_path());
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return false;
  ::fchmod(fd, 0600);
  const char* p = deviceId->data();
  size_t left = deviceId->size();
  bool ok = true;
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = false;
      break;
    }
    p += n;
    left -= size_t(n);
  }
  if (::close(fd) != 0) ok = false;
  return ok;
}

std::optional<std::string> QZUtils::loadDeviceID() {
  std::ifstream in(getPathForDeviceIDStore(), std::ios::binary);
  if (!in) return std::nullopt;
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  return text;
}

bool QZUtils::appShouldUseDataProtection() { return platform::HostPrefs::standard().boolean(kDataProtectionKey, false); }

std::filesystem::path QZUtils::applicationLibraryDirectory() { return platform::HostPaths::library(); }

std::filesystem::path QZUtils::applicationPublicDocumentsDirectory() { return platform::HostPaths::documents(); }

std::optional<std::filesystem::path> QZUtils::applicationPublicDocumentsDirectoryForUser(const QZUser* user) {
  if (!user || !user->subdomain || !user->username) return std::nullopt;
  auto docs = applicationPublicDocumentsDirectory();
  if (docs.empty()) return std::nullopt;
  auto folder = docs / (*user->subdomain + "+" + *user->username);
  // The name comes from the service: it must stay one folder inside Documents.
  if (folder.filename() != std::filesystem::path(*user->subdomain + "+" + *user->username) ||
      user->username->find('/') != std::string::npos || user->subdomain->find('/') != std::string::npos)
    return docs;
  std::error_code ec;
  if (std::filesystem::is_directory(folder, ec)) return folder;
  if (::mkdir(folder.c_str(), 0700) != 0) return docs;
  return folder;
}

uint64_t QZUtils::getApplicationPublicDocumentsFreeSpace() {
  struct statvfs st {};
  if (::statvfs(applicationPublicDocumentsDirectory().c_str(), &st) != 0) return 0;
  return uint64_t(st.f_bavail) * uint64_t(st.f_frsize);
}

bool QZUtils::fileExistsAtPath(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

bool QZUtils::deleteFileWithPath(const std::string& path) {
  if (!fileExistsAtPath(path)) return true;
  std::error_code ec;
  std::filesystem::remove_all(path, ec);
  return !ec && !fileExistsAtPath(path);
}

bool QZUtils::renameFileWithPath(const std::string& folder, const std::string& fromName, const std::string& toName) {
  std::error_code ec;
  std::filesystem::path dir(folder);
  std::filesystem::rename(dir / fromName, dir / toName, ec);
  return !ec;
}

std::optional<std::string> QZUtils::getMD5ForFileAtPath(const std::string& path, uint64_t readLength) {
  if (path.empty()) return std::nullopt;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  const size_t bufferSize = readLength <= 32768 ? size_t(readLength) : 32768;
  std::vector<uint8_t> buffer(std::max<size_t>(bufferSize, 1));
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_md5(), nullptr) != 1) {
    ::close(fd);
    return std::nullopt;
  }
  uint64_t done = 0;
  while (done < readLength) {
    size_t want = size_t(std::min<uint64_t>(bufferSize, readLength - done));
    ssize_t n = ::read(fd, buffer.data(), want);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // end, or a failure: the digest covers what was read
    EVP_DigestUpdate(ctx.get(), buffer.data(), size_t(n));
    done += uint64_t(n);
  }
  ::close(fd);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(ctx.get(), digest, &length) != 1) return std::nullopt;
  std::string hex;
  char two[3];
  for (unsigned i = 0; i < length; ++i) {
    std::snprintf(two, sizeof two, "%02x", digest[i]);
    hex += two;
  }
  return hex;
}

bool QZUtils::md5MatchesFileAtPath(const std::string& path, const std::string& md5, uint64_t byteLength) {
  auto got = getMD5ForFileAtPath(path, byteLength);
  if (!got) return false;
  std::string lower = md5;
  for (char& c : lower) c = char(std::tolower(static_cast<unsigned char>(c)));
  return *got == lower;
}

std::optional<int64_t> QZUtils::getNSDateFromQZDate(const std::optional<std::string>& qzDate) {
  if (!qzDate || qzDate->size() < 14) return std::nullopt;
  auto part = [&](size_t at, size_t len) {
    // Read like an integer value: leading digits only, anything else is 0.
    int v = 0;
    for (size_t i = at; i < at + len; ++i) {
      char c = (*qzDate)[i];
      if (c < '0' || c > '9') break;
      v = v * 10 + (c - '0');
    }
    return v;
  };
  ::tzset();
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::TimeZone> zone(icu::TimeZone::detectHostTimeZone());
  icu::GregorianCalendar calendar(zone ? *zone : *icu::TimeZone::getGMT(), status);
  if (U_FAILURE(status)) return std::nullopt;
  calendar.clear();
  calendar.set(part(0, 4), part(4, 2) - 1, part(6, 2), part(8, 2), part(10, 2), part(12, 2));
  UDate ms = calendar.getTime(status);
  if (U_FAILURE(status)) return std::nullopt;
  return int64_t(std::floor(ms / 1000.0));
}

long QZUtils::getLongDateFromQZDate(const std::optional<std::string>& qzDate) {
  auto d = getNSDateFromQZDate(qzDate);
  return d ? long(*d) : 0;
}

std::string QZUtils::getUserFriendlyDateUsingLong(long seconds) {
  ::tzset();
  UErrorCode status = U_ZERO_ERROR;
  icu::SimpleDateFormat format(icu::UnicodeString("dd-MMM-yyyy"), icu::Locale::getDefault(), status);
  if (U_FAILURE(status)) return {};
  std::unique_ptr<icu::TimeZone> zone(icu::TimeZone::detectHostTimeZone());
  if (zone) format.setTimeZone(*zone);
  icu::UnicodeString text;
  format.format(UDate(double(seconds) * 1000.0), text);
  std::string out;
  text.toUTF8String(out);
  return out;
}

std::string QZUtils::getUserFriendlyFileSizeFromUnsignedLongLong(uint64_t bytes) {
  static constexpr const char* kUnits[] = {"KB", "MB", "GB", "TB", "PB"};
  float value = float(bytes) / 1024.0f;
  size_t unit = 0;
  while (value >= 1024.0f && unit + 1 < std::size(kUnits)) {
    value /= 1024.0f;
    ++unit;
  }
  char text[64];
  std::snprintf(text, sizeof text, value > 10.0f ? "%0.01f%s" : "%0.02f%s", double(value), kUnits[unit]);
  return text;
}

std::string QZUtils::getUserFriendlyDeviceName() {
  auto& device = platform::DeviceEnvironment::current();
  std::string name = trimString(device.name());
  if (!name.empty()) return name;
  return device.model() + ", " + device.systemName() + " " + device.systemVersion();
}

std::string QZUtils::trimString(std::string_view text) {
  size_t b = 0, e = text.size();
  while (b < e && isBlank(text[b])) ++b;
  while (e > b && isBlank(text[e - 1])) --e;
  return std::string(text.substr(b, e - b));
}

bool QZUtils::isStringNullOrEmpty(const std::optional<std::string>& text) { return !text || trimString(*text).empty(); }

long QZUtils::getNowUnixTime() {
  return long(std::chrono::duration_cast<std::chrono::seconds>(platform::clock().wallTime().time_since_epoch()).count());
}

float QZUtils::degreesToRadians(float degrees) { return degrees / 180.0f * float(M_PI); }

namespace {
bool reachableWithoutConnecting(const std::optional<uint32_t>& flags) {
  return flags && (*flags & platform::reach::kReachable) && !(*flags & platform::reach::kConnectionRequired);
}
}  // namespace

bool QZUtils::connectedToNetwork(const std::string& url) {
  auto route = platform::Reachability::forInternetConnection();
  if (route && reachableWithoutConnecting(route->flags())) return true;
  // No default route: a service on this host or the local network still
  // answers. Without routes a name server far away fails at once, so the
  // look-up does not wait.
  auto parts = url.empty() ? std::nullopt : platform::splitUrl(url);
  if (!parts || parts->host.empty()) return false;
  std::string host = parts->host;
  // The transfer library answers these names itself, with loopback.
  if (host == "localhost" || (host.size() > 10 && host.compare(host.size() - 10, 10, ".localhost") == 0))
    host = "127.0.0.1";
  auto monitor = platform::Reachability::forHostName(host);
  return monitor && reachableWithoutConnecting(monitor->flags());
}

}  // namespace qz
