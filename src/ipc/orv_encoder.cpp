/*
 * Turns IPC records into encrypted bytes and back, and holds the XOR scrambler and the Base64
 * coder. SetEncrptedObjectToArchive archives a record and encrypts the archive; openEnvelope
 * decrypts, unarchives and checks the class. Both directions meet in doCipher, which logs a
 * failure and returns what bytes it has, so the later unarchiving and class check decide whether
 * an envelope opened.
 */
#include "ipc/orv_encoder.h"

#include <algorithm>
#include <cstring>

#include <openssl/evp.h>
#include <openssl/md5.h>

#include "base/utf.h"
#include "ipc/ipc_log.h"

namespace ipc {

// The digest is 16 bytes, the size doCipher demands, so key text of any length gives a usable key.
Bytes OrvEncoder::md5data(std::string_view text) {
  // The digest stops at the first NUL, as the C text would.
  auto nul = text.find('\0');
  if (nul != std::string_view::npos) text = text.substr(0, nul);
  Bytes digest(MD5_DIGEST_LENGTH);
  unsigned int n = 0;
  EVP_Digest(text.data(), text.size(), digest.data(), &n, EVP_md5(), nullptr);
  return digest;
}

Bytes OrvEncoder::encryptData(const Bytes& data) const { return doCipher(data, md5data(key_), 0); }
Bytes OrvEncoder::decryptData(const Bytes& data) const { return doCipher(data, md5data(key_), 1); }

Bytes OrvEncoder::doCipher(const Bytes& data, const Bytes& key, int operation) const {
  if (key.size() != 16) IPC_LOG(3, "Disjoint choices for key size.");
  // Empty input is logged but goes on: encryption then yields one 16-byte block of padding, while
  // decryption fails in the final step and yields nothing.
  if (data.empty()) IPC_LOG(3, "Empty plaintext passed in.");
  if (key.size() != 16) return {};
  std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  static const uint8_t iv[16] = {};
  // The operation numbers run opposite to OpenSSL's flag: 0 encrypts and is passed as 1, 1
  // decrypts and is passed as 0.
  if (!ctx || EVP_CipherInit_ex(ctx.get(), EVP_aes_128_cbc(), nullptr, key.data(), iv, operation == 0 ? 1 : 0) != 1) {
    IPC_LOG(3, "Problem creating the context, ccStatus == %d.", -1);
    return {};
  }
  // Sized once for the whole input and its final block.
  Bytes out(data.size() + 16);
  int n = 0, tail = 0;
  if (EVP_CipherUpdate(ctx.get(), out.data(), &n, data.data(), int(data.size())) != 1) {
    IPC_LOG(3, "Problem with CCCryptorUpdate, ccStatus == %d.", -1);
    n = 0;
  }
  // On decryption the last block is held back until here, where its padding is checked. If 48
  // bytes fail the check, the 32 bytes already written are still returned.
  if (EVP_CipherFinal_ex(ctx.get(), out.data() + n, &tail) != 1) {
    IPC_LOG(3, "Problem with encipherment ccStatus == %d", -1);
    tail = 0;
  }
  out.resize(size_t(n + tail));
  return out;
}

std::optional<std::string> OrvEncoder::obfuscate(const std::string& value, const std::string& key) {
  if (key.empty()) return value;
  // The key position wraps at the key's length in UTF-16 code units; for the
  // ASCII keys in use that is its byte count.
  auto wide = base::utf8ToUtf16(key);
  // The key "é1" has three bytes but two units, so only its first two bytes are used, in turn. A
  // key that does not convert wraps at its byte count.
  size_t units = wide && !wide->empty() ? std::min(wide->size(), key.size()) : key.size();
  std::string out = value;
  size_t k = 0;
  for (char& c : out) {
    // XOR undoes itself, so a second call with the same key restores the value: 'a' (0x61) with
    // 'B' (0x42) gives '#' (0x23), and back.
    c = char(uint8_t(c) ^ uint8_t(key[k % key.size()]));
    if (++k >= units) k = 0;
  }
  if (!base::isValidUtf8(out)) return std::nullopt;
  return out;
}

namespace {

const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

bool isAscii(std::string_view s) {
  for (unsigned char c : s)
    if (c > 0x7f) return false;
  return true;
}

std::string encodeBase64(std::string_view in, bool lineBreaks) {
  std::string out;
  size_t column = 0;
  auto put = [&](char c) {
    // The break is written before character 65, not after 64, so 48 input bytes give one full line
    // with no CR LF at its end.
    if (lineBreaks && column == 64) {
      out += "\r\n";
      column = 0;
    }
    out += c;
    ++column;
  };
  size_t i = 0;
  for (; i + 3 <= in.size(); i += 3) {
    uint32_t v = (uint8_t(in[i]) << 16) | (uint8_t(in[i + 1]) << 8) | uint8_t(in[i + 2]);
    put(kAlphabet[v >> 18]);
    put(kAlphabet[(v >> 12) & 63]);
    put(kAlphabet[(v >> 6) & 63]);
    put(kAlphabet[v & 63]);
  }
  size_t rest = in.size() - i;
  if (rest) {
    // One byte left over gives two characters and two "=", two bytes give three and one: "M"
    // becomes "TQ==", "Ma" becomes "TWE=".
    uint32_t v = uint8_t(in[i]) << 16;
    if (rest == 2) v |= uint8_t(in[i + 1]) << 8;
    put(kAlphabet[v >> 18]);
    put(kAlphabet[(v >> 12) & 63]);
    put(rest == 2 ? kAlphabet[(v >> 6) & 63] : '=');
    put('=');
  }
  return out;
}

}  // namespace

std::optional<std::string> Base64::encode(std::string_view text) {
  if (!isAscii(text)) return std::nullopt;
  return encodeBase64(text, true);
}

std::optional<std::string> Base64::encodeWithoutLinebreaks(std::string_view text) {
  if (!isAscii(text)) return std::nullopt;
  return encodeBase64(text, false);
}

std::optional<std::string> Base64::decode(std::string_view text) {
  std::string out;
  uint32_t acc = 0;
  int bits = 0;
  for (char c : text) {
    if (c == '\r' || c == '\n') continue;
    if (c == '-') c = '+';
    // strchr would find the terminator for a NUL and give index 64, so NUL is turned away first.
    const char* at = c ? std::strchr(kAlphabet, c) : nullptr;
    if (!at) continue;
    acc = (acc << 6) | uint32_t(at - kAlphabet);
    bits += 6;
    // For "TQ", 19 and 16 make 1232 in 12 bits; shifting out 4 leaves 77, "M". Bits left at the
    // end are dropped, so "=" is not needed.
    if (bits >= 8) {
      bits -= 8;
      out += char((acc >> bits) & 0xff);
    }
  }
  if (!isAscii(out)) return std::nullopt;
  return out;
}

Bytes SetEncrptedObjectToArchive(const IpcStruct& record, const std::string& key) {
  registerIpcArchiveClasses();
  std::shared_ptr<platform::Archivable> root;
  // The archiver takes a shared object; the record is copied by its class.
  struct View : platform::Archivable {
    const IpcStruct& r;
    explicit View(const IpcStruct& r) : r(r) {}
    // The archive must name the record's class, not View, or openEnvelope could not get an
    // IpcStruct back from it.
    std::string archiveClassName() const override { return r.archiveClassName(); }
    void encode(platform::KeyedArchiver& a) const override { r.encode(a); }
  };
  root = std::make_shared<View>(record);
  Bytes archive = platform::KeyedArchiver::archive(platform::ArchiveValue(root));
  return OrvEncoder(key).encryptData(archive);
}

std::shared_ptr<platform::Archivable> openEnvelope(const Bytes& bytes, const std::string& key) {
  registerIpcArchiveClasses();
  Bytes plain = OrvEncoder(key).decryptData(bytes);
  if (plain.empty()) return nullptr;
  auto root = platform::KeyedUnarchiver::unarchive(plain);
  if (!root) return nullptr;
  auto* object = root->get<std::shared_ptr<platform::Archivable>>();
  if (!object || !std::dynamic_pointer_cast<IpcStruct>(*object)) return nullptr;
  return *object;
}

}  // namespace ipc
