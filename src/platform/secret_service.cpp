#include "platform/secret_service.h"

#include <cstdlib>
#include <cstring>

#include <libsecret/secret.h>

#include "base/secure.h"
#include "platform/session_bus.h"

namespace platform {

namespace {

const SecretSchema* keySchema() {
  static const SecretSchema schema = {
      "org.portivo.KeychainKey",
      SECRET_SCHEMA_NONE,
      {{"keychain", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SecretSchemaAttributeType(0)}},
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &schema;
}

std::string takeError(GError* error) {
  std::string why = error && error->message ? error->message : "unknown failure";
  if (error) g_error_free(error);
  return why;
}

constexpr char kHex[] = "0123456789abcdef";

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace

std::unique_ptr<SecretServiceKeys> SecretServiceKeys::sessionService() {
  // Without a bus address libsecret would try to launch one.
  if (!sessionBusNamed()) return nullptr;
  return std::unique_ptr<SecretServiceKeys>(new SecretServiceKeys());
}

SecretServiceKeys::Lookup SecretServiceKeys::lookup(const std::string& account) {
  Lookup out;
  GError* error = nullptr;
  gchar* text = secret_password_lookup_sync(keySchema(), nullptr, &error, "keychain", account.c_str(), nullptr);
  if (error) {
    out.why = lastError_ = takeError(error);
    if (text) secret_password_free(text);
    return out;
  }
  out.ok = true;
  if (!text) return out;
  // Kept as hex text: the service's password items are text.
  size_t n = std::strlen(text);
  std::vector<uint8_t> key;
  bool good = n % 2 == 0;
  for (size_t i = 0; good && i < n; i += 2) {
    int hi = hexValue(text[i]), lo = hexValue(text[i + 1]);
    good = hi >= 0 && lo >= 0;
    if (good) key.push_back(uint8_t(hi << 4 | lo));
  }
  secret_password_free(text);  // clears it too
  if (!good) key.clear();
  out.key = std::move(key);
  return out;
}

bool SecretServiceKeys::store(const std::string& account, const std::vector<uint8_t>& key) {
  std::string text;
  for (uint8_t b : key) {
    text += kHex[b >> 4];
    text += kHex[b & 15];
  }
  lastError_.clear();
  GError* error = nullptr;
  gboolean ok = secret_password_store_sync(keySchema(), SECRET_COLLECTION_DEFAULT, "Portivo keychain key",
                                           text.c_str(), nullptr, &error, "keychain", account.c_str(), nullptr);
  base::secureWipe(text);
  if (error) lastError_ = takeError(error);
  return ok && lastError_.empty();
}

}  // namespace platform
