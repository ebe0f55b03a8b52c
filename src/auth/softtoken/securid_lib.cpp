#include "auth/softtoken/securid_lib.h"

#include <stoken.h>

#include <chrono>
#include <cstdlib>
#include <cstring>

#include "platform/clock.h"
#include "platform/secret_store.h"
#include "runtime/log/orv_log.h"

#define SECURID_LOG(level, ...) OrvLog("SecurIDLib", level, 1, __FILE__, __func__, __LINE__, __VA_ARGS__)

namespace {

// Token files are a few kilobytes; anything far larger is no token file.
constexpr size_t kMaxTokenFileSize = 1 << 20;
constexpr const char* kTokenLinkPrefix = "com.rsa.securid.iphone://ctf?ctfData=";

class StokenContext {
 public:
  StokenContext() : ctx_(stoken_new()) {}
  ~StokenContext() {
    if (ctx_) stoken_destroy(ctx_);
  }
  StokenContext(const StokenContext&) = delete;
  StokenContext& operator=(const StokenContext&) = delete;
  stoken_ctx* get() const { return ctx_; }

 private:
  stoken_ctx* ctx_;
};

struct TokenInfo {
  std::string serial;
  uint32_t expiration = 0;
  int interval = 60;
  bool usesPin = false;
};

std::optional<TokenInfo> readInfo(stoken_ctx* ctx) {
  stoken_info* raw = stoken_get_info(ctx);
  if (!raw) return std::nullopt;
  TokenInfo info;
  info.serial.assign(raw->serial, strnlen(raw->serial, sizeof raw->serial));
  info.expiration = raw->exp_date > 0 ? uint32_t(raw->exp_date) : 0;
  info.interval = raw->interval > 0 ? raw->interval : 60;
  info.usesPin = raw->uses_pin != 0;
  std::free(raw);
  return info;
}

int64_t nowSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(platform::clock().wallTime().time_since_epoch()).count();
}

bool expired(const TokenInfo& info) { return info.expiration != 0 && nowSeconds() >= int64_t(info.expiration); }

class StoredToken final : public SecurIDTokenProtocol {
 public:
  explicit StoredToken(const TokenInfo& info) : info_(info) {}
  std::string tokenSerialNumber() const override { return info_.serial; }
  int32_t tokenType() const override { return info_.usesPin ? kSecurIDTokenPinPad : kSecurIDTokenFob; }
  uint32_t tokenExpirationDate() const override { return info_.expiration; }

 private:
  TokenInfo info_;
};

platform::SecQuery tokenQuery(const std::optional<std::string>& serial) {
  platform::SecQuery q;
  q.cls = platform::SecClass::GenericPassword;
  q.match[platform::secattr::kService] = platform::secBytes(SecurIDLib::kKeychainService);
  if (serial) q.match[platform::secattr::kAccount] = platform::secBytes(*serial);
  q.all = !serial;
  return q;
}

// A stored token string, its seed ready for tokencodes.
bool loadStored(const std::vector<uint8_t>& value, StokenContext& ctx, TokenInfo& info) {
  base::SecretString text(std::string(value.begin(), value.end()));
  if (!ctx.get() || text.reveal().find('\0') != std::string::npos) return false;
  if (stoken_import_string(ctx.get(), text.reveal().c_str()) != 0) return false;
  if (stoken_decrypt_seed(ctx.get(), nullptr, nullptr) != 0) return false;
  auto read = readInfo(ctx.get());
  if (!read) return false;
  info = *read;
  return true;
}

std::string accountOf(const platform::SecItem& item) {
  auto it = item.attributes.find(platform::secattr::kAccount);
  return it == item.attributes.end() ? std::string() : std::string(it->second.begin(), it->second.end());
}

}  // namespace

SecurIDLib& SecurIDLib::getInstance() {
  static SecurIDLib* shared = new SecurIDLib();  // lives for the process
  return *shared;
}

std::string SecurIDLib::deviceClassGuid() {
  for (const stoken_guid* g = stoken_get_guid_list(); g && g->tag; ++g)
    if (std::strcmp(g->tag, "iphone") == 0) return g->guid;
  return {};
}

int32_t SecurIDLib::reset() {
  platform::SecretStore store;
  auto st = store.remove(tokenQuery(std::nullopt));
  if (st != platform::SecStatus::Success && st != platform::SecStatus::ItemNotFound) {
    SECURID_LOG(2, "Token store not cleared: %d", int(st));
    return kSecurIDDatabasePersistenceError;
  }
  return kSecurIDSuccess;
}

int32_t SecurIDLib::importTokenFromFile(const std::vector<uint8_t>& fileData, const Password& filePassword,
                                        std::string& serialNumber) {
  if (fileData.empty() || fileData.size() > kMaxTokenFileSize) return kSecurIDInvalidTokenFileData;
  base::SecretString text(std::string(fileData.begin(), fileData.end()));
  return importToken(text.reveal(), filePassword, Source::File, serialNumber);
}

int32_t SecurIDLib::importTokenFromCtf(const base::SecretString& ctf, const Password& ctfPassword,
                                       std::string& serialNumber) {
  if (ctf.empty() || ctf.size() > kMaxTokenFileSize) return kSecurIDInvalidCtfParameter;
  // libstoken binds a token string to a device class only when it knows the
  // string came from a phone's token link.
  base::SecretString link(std::string(kTokenLinkPrefix) + ctf.reveal());
  return importToken(link.reveal(), ctfPassword, Source::Link, serialNumber);
}

int32_t SecurIDLib::importTokenFromCtkip(const std::string&, const base::SecretString&, std::string&) {
  SECURID_LOG(3, "Token activation by the provisioning service is not available");
  return kSecurIDCtkipServiceDisabled;
}

int32_t SecurIDLib::importToken(const std::string& text, const Password& password, Source source,
                                std::string& serialNumber) {
  bool file = source == Source::File;
  const int32_t parseError = file ? kSecurIDTokenFileParsingError : kSecurIDCtfParsingError;
  const int32_t passwordError = file ? kSecurIDTokenFilePasswordError : kSecurIDCtfPasswordError;
  const int32_t bindingError = file ? kSecurIDTokenFileDeviceBindingError : kSecurIDCtfDeviceBindingError;

  // libstoken reads C strings: a NUL inside would silently cut the token.
  if (text.find('\0') != std::string::npos) return parseError;
  StokenContext ctx;
  if (!ctx.get()) return kSecurIDGenericError;
  if (stoken_import_string(ctx.get(), text.c_str()) != 0) return parseError;

  std::string devid;
  if (stoken_devid_required(ctx.get())) {
    devid = deviceClassGuid();
    if (devid.empty() || stoken_check_devid(ctx.get(), devid.c_str()) != 0) return bindingError;
  }
  const char* pass = nullptr;
  if (stoken_pass_required(ctx.get())) {
    if (!password || password->empty()) return passwordError;
    pass = password->reveal().c_str();
  }
  if (stoken_decrypt_seed(ctx.get(), pass, devid.empty() ? nullptr : devid.c_str()) != 0)
    return pass ? passwordError : parseError;

  auto info = readInfo(ctx.get());
  if (!info || info->serial.empty()) return parseError;
  if (expired(*info)) return kSecurIDTokenExpired;

  platform::SecretStore store;
  std::vector<platform::SecItem> existing;
  auto found = store.copyMatching(tokenQuery(info->serial), existing);
  if (found == platform::SecStatus::Success) return kSecurIDDuplicateToken;
  if (found != platform::SecStatus::ItemNotFound) return kSecurIDDatabasePersistenceError;

  // Kept without password: the keychain is sealed, and passcodes must not
  // need the import password again.
  char* plain = stoken_encrypt_seed(ctx.get(), nullptr, nullptr);
  if (!plain) return kSecurIDGenericError;
  platform::SecItem item;
  item.cls = platform::SecClass::GenericPassword;
  item.attributes[platform::secattr::kService] = platform::secBytes(kKeychainService);
  item.attributes[platform::secattr::kAccount] = platform::secBytes(info->serial);
  item.value.assign(plain, plain + std::strlen(plain));
  base::secureWipe(plain, std::strlen(plain));
  std::free(plain);
  auto added = store.add(item);
  base::secureWipe(item.value);
  if (added == platform::SecStatus::DuplicateItem) return kSecurIDDuplicateToken;
  if (added != platform::SecStatus::Success) {
    SECURID_LOG(2, "Token %s not stored: %d", info->serial.c_str(), int(added));
    return kSecurIDDatabasePersistenceError;
  }
  serialNumber = info->serial;
  return kSecurIDSuccess;
}

int32_t SecurIDLib::getTokenList(TokenList& list) {
  list.clear();
  platform::SecretStore store;
  std::vector<platform::SecItem> items;
  auto st = store.copyMatching(tokenQuery(std::nullopt), items);
  if (st == platform::SecStatus::ItemNotFound) return kSecurIDSuccess;
  if (st != platform::SecStatus::Success) return kSecurIDDatabasePersistenceError;
  for (auto& item : items) {
    StokenContext ctx;
    TokenInfo info;
    if (loadStored(item.value, ctx, info)) {
      list.push_back(std::make_shared<StoredToken>(info));
    } else {
      SECURID_LOG(2, "Token record %s does not read as a token", accountOf(item).c_str());
    }
    base::secureWipe(item.value);
  }
  return kSecurIDSuccess;
}

int32_t SecurIDLib::deleteToken(const std::string& serialNumber) {
  if (serialNumber.empty()) return kSecurIDInvalidSerialNumber;
  platform::SecretStore store;
  auto st = store.remove(tokenQuery(serialNumber));
  if (st == platform::SecStatus::ItemNotFound) return kSecurIDTokenNotFound;
  if (st != platform::SecStatus::Success) return kSecurIDDatabasePersistenceError;
  return kSecurIDSuccess;
}

int32_t SecurIDLib::getOtp(const std::string& serialNumber, const base::SecretString& pin, base::SecretString& otp,
                           uint32_t& secs) {
  return this->otp(serialNumber, pin, false, otp, secs);
}

int32_t SecurIDLib::getNextOtp(const std::string& serialNumber, const base::SecretString& pin,
                               base::SecretString& otp, uint32_t& secs) {
  return this->otp(serialNumber, pin, true, otp, secs);
}

int32_t SecurIDLib::otp(const std::string& serialNumber, const base::SecretString& pin, bool next,
                        base::SecretString& otp, uint32_t& secs) {
  if (serialNumber.empty()) return kSecurIDInvalidSerialNumber;
  platform::SecretStore store;
  std::vector<platform::SecItem> items;
  auto st = store.copyMatching(tokenQuery(serialNumber), items);
  if (st == platform::SecStatus::ItemNotFound || (st == platform::SecStatus::Success && items.empty()))
    return kSecurIDTokenNotFound;
  if (st != platform::SecStatus::Success) return kSecurIDDatabasePersistenceError;
  StokenContext ctx;
  TokenInfo info;
  bool loaded = loadStored(items.front().value, ctx, info);
  for (auto& item : items) base::secureWipe(item.value);
  if (!loaded) return kSecurIDGenericError;
  if (expired(info)) return kSecurIDTokenExpired;
  const char* pinText = nullptr;
  if (info.usesPin) {
    if (pin.reveal().find('\0') != std::string::npos || stoken_check_pin(ctx.get(), pin.reveal().c_str()) != 0)
      return kSecurIDInvalidPin;
    pinText = pin.reveal().c_str();
  }
  int64_t now = nowSeconds();
  int64_t remaining = info.interval - (now % info.interval);
  char code[STOKEN_MAX_TOKENCODE + 1] = {};
  if (stoken_compute_tokencode(ctx.get(), time_t(next ? now + info.interval : now), pinText, code) != 0)
    return kSecurIDGenericError;
  otp = base::SecretString(std::string(code));
  base::secureWipe(code, sizeof code);
  secs = uint32_t(next ? remaining + info.interval : remaining);
  return kSecurIDSuccess;
}
