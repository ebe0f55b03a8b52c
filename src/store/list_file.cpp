#include "store/list_file.h"

#include <cstring>
#include <system_error>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include "store/store_manager.h"

namespace fs = std::filesystem;

namespace storefile {

std::vector<uint8_t> builtInKey() {
  std::string hex = StoreManager::kBuiltInStoreKeyHex;
  std::vector<uint8_t> key;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) key.push_back(uint8_t(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return key;
}

std::string keepAside(const fs::path& file, fs::path* keptAs, const char* suffix) {
  if (!standsAt(file)) return {};
  std::error_code ec;
  for (int n = 1; n < 1000; ++n) {
    fs::path aside = file;
    aside += suffix;
    if (n > 1) aside += "-" + std::to_string(n);
    if (standsAt(aside)) continue;
    fs::rename(file, aside, ec);
    if (ec) return "cannot keep the unreadable file aside: " + ec.message();
    if (keptAs) *keptAs = aside;
    return {};
  }
  return "cannot keep the unreadable file aside: too many kept already";
}

bool standsAt(const fs::path& path) {
  std::error_code ec;
  return fs::symlink_status(path, ec).type() != fs::file_type::not_found && !ec;
}

fs::path lastGoodPath(const fs::path& file) {
  fs::path p = file;
  p += kLastGoodSuffix;
  return p;
}

std::string keepLastGood(const fs::path& file) {
  std::string err = platform::copyFileAtomically(file, lastGoodPath(file), 0600);
  return err.empty() ? err : "cannot copy the file just written: " + err;
}

std::string restoreLastGood(const fs::path& file) {
  std::string err = platform::copyFileAtomically(lastGoodPath(file), file, 0600);
  return err.empty() ? err : "cannot put the last good copy back: " + err;
}

namespace {

constexpr uint8_t kSealMagic[5] = {'P', 'V', 'S', 'L', 1};
constexpr size_t kKeyId = 8, kVector = 16, kBlock = 16, kTag = 32;
constexpr size_t kHeader = sizeof kSealMagic + kKeyId;

// HMAC-SHA-256 of the list key over a label: the cipher key, the MAC key, the id.
std::vector<uint8_t> derive(std::span<const uint8_t> key, const char* label) {
  std::vector<uint8_t> out(32);
  unsigned n = 0;
  if (!HMAC(EVP_sha256(), key.data(), int(key.size()), reinterpret_cast<const uint8_t*>(label), std::strlen(label),
            out.data(), &n) ||
      n != 32)
    out.clear();
  return out;
}

bool mac(std::span<const uint8_t> macKey, std::span<const uint8_t> data, uint8_t* tag) {
  unsigned n = 0;
  return HMAC(EVP_sha256(), macKey.data(), int(macKey.size()), data.data(), data.size(), tag, &n) && n == kTag;
}

// AES-256-CBC with PKCS#7 padding into out (room for in and a block); the
// size written, or nothing on any failure (bad padding too).
std::optional<size_t> cbcInto(bool encrypt, std::span<const uint8_t> key, const uint8_t* iv, std::span<const uint8_t> in,
                              uint8_t* out) {
  EVP_CIPHER_CTX* c = EVP_CIPHER_CTX_new();
  if (!c) return std::nullopt;
  int n = 0, tail = 0;
  bool ok = EVP_CipherInit_ex(c, EVP_aes_256_cbc(), nullptr, key.data(), iv, encrypt ? 1 : 0) == 1 &&
            EVP_CipherUpdate(c, out, &n, in.data(), int(in.size())) == 1 &&
            EVP_CipherFinal_ex(c, out + n, &tail) == 1;
  EVP_CIPHER_CTX_free(c);
  if (!ok) {
    base::secureWipe(out, in.size() + kBlock);
    return std::nullopt;
  }
  return size_t(n + tail);
}

bool cbc(bool encrypt, std::span<const uint8_t> key, const uint8_t* iv, std::span<const uint8_t> in,
         std::vector<uint8_t>& out) {
  out.resize(in.size() + kBlock);
  auto n = cbcInto(encrypt, key, iv, in, out.data());
  out.resize(n.value_or(0));
  return n.has_value();
}

}  // namespace

namespace {

// plain sealed under key into out (its room kept); empty when that failed.
void sealInto(std::span<const uint8_t> plain, std::span<const uint8_t> key, std::vector<uint8_t>& out) {
  out.clear();
  if (key.size() != 16) return;
  auto encKey = derive(key, "PVSL enc"), macKey = derive(key, "PVSL mac"), id = derive(key, "PVSL id");
  uint8_t iv[kVector];
  bool ok = encKey.size() == 32 && macKey.size() == 32 && id.size() == 32 && RAND_bytes(iv, int(kVector)) == 1;
  if (ok) {
    // Encrypted in place: a large list passes through no buffer but the file's.
    out.resize(kHeader + kVector + plain.size() + kBlock + kTag);
    std::memcpy(out.data(), kSealMagic, sizeof kSealMagic);
    std::memcpy(out.data() + sizeof kSealMagic, id.data(), kKeyId);
    std::memcpy(out.data() + kHeader, iv, kVector);
    auto body = cbcInto(true, encKey, iv, plain, out.data() + kHeader + kVector);
    ok = body.has_value();
    if (ok) {
      size_t signedSize = kHeader + kVector + *body;
      out.resize(signedSize + kTag);
      ok = mac(macKey, std::span(out.data(), signedSize), out.data() + signedSize);
    }
    if (!ok) out.clear();
  }
  base::secureWipe(encKey);
  base::secureWipe(macKey);
}

}  // namespace

std::vector<uint8_t> sealBytes(std::span<const uint8_t> plain, std::span<const uint8_t> key) {
  std::vector<uint8_t> out;
  sealInto(plain, key, out);
  return out;
}

namespace {

// Bytes that differ from the magic in a bit or two are a damaged sealed
// file; an old file starts so about once in 10^9.
bool looksSealed(std::span<const uint8_t> bytes) {
  if (bytes.size() < sizeof kSealMagic) return false;
  int differing = 0;
  for (size_t i = 0; i < sizeof kSealMagic; ++i) differing += __builtin_popcount(unsigned(bytes[i] ^ kSealMagic[i]));
  return differing <= 2;
}

}  // namespace

OpenOutcome openBytes(std::span<const uint8_t> bytes, std::span<const uint8_t> key, std::vector<uint8_t>& plain) {
  plain.clear();
  if (!looksSealed(bytes)) return OpenOutcome::NotSealed;
  if (key.size() != 16) return OpenOutcome::OtherKey;
  if (bytes.size() < kHeader + kVector + kBlock + kTag || (bytes.size() - kHeader - kVector - kTag) % kBlock != 0)
    return OpenOutcome::Damaged;
  auto encKey = derive(key, "PVSL enc"), macKey = derive(key, "PVSL mac"), id = derive(key, "PVSL id");
  if (id.size() != 32) return OpenOutcome::Damaged;
  // The tag is checked over the header as this key would have written it:
  // a changed magic or id then shows as damage, a file of another key as
  // that.
  size_t signedSize = bytes.size() - kTag;
  std::vector<uint8_t> expected(bytes.begin(), bytes.begin() + signedSize);
  std::memcpy(expected.data(), kSealMagic, sizeof kSealMagic);
  std::memcpy(expected.data() + sizeof kSealMagic, id.data(), kKeyId);
  bool headerAsWritten = std::memcmp(expected.data(), bytes.data(), kHeader) == 0;
  bool idMatches = CRYPTO_memcmp(bytes.data() + sizeof kSealMagic, id.data(), kKeyId) == 0;
  uint8_t tag[kTag];
  bool tagOk = mac(macKey, expected, tag) && CRYPTO_memcmp(tag, bytes.data() + signedSize, kTag) == 0;
  OpenOutcome outcome = OpenOutcome::Damaged;
  if (tagOk && headerAsWritten)
    outcome = cbc(false, encKey, bytes.data() + kHeader,
                  bytes.subspan(kHeader + kVector, signedSize - kHeader - kVector), plain)
                  ? OpenOutcome::Opened
                  : OpenOutcome::Damaged;
  else if (!tagOk && !idMatches)
    outcome = OpenOutcome::OtherKey;
  base::secureWipe(encKey);
  base::secureWipe(macKey);
  return outcome;
}

std::string seal(const fs::path& file, const std::vector<uint8_t>& plain, std::vector<uint8_t> key) {
  if (key.size() != 16) return "no list key";
  // Kept for the next save (it holds only what the file does): a large list
  // is then sealed into memory already in use rather than fresh pages.
  thread_local std::vector<uint8_t> sealed;
  sealInto(plain, key, sealed);
  base::secureWipe(key);
  if (sealed.empty()) return "encryption failed";
  return platform::writeFileAtomically(file, sealed, 0600);
}

}  // namespace storefile
