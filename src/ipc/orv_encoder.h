#pragma once
// The IPC envelope's cipher: AES-128-CBC with PKCS#7 padding and a zero IV,
// keyed by the MD5 of the key text (up to its first NUL). The key text
// travels in the clear beside the envelope: that is the managed apps'
// protocol, so the envelope hides nothing from a local listener; the
// service's protection is the peer check and the handshake. Also the
// repeating-key scrambler and the Base64 coder of the managed-app code.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ipc/mamidl.h"

namespace ipc {

class OrvEncoder {
 public:
  explicit OrvEncoder(std::string key) : key_(std::move(key)) {}
  const std::string& key() const { return key_; }
  void setKey(std::string key) { key_ = std::move(key); }

  // Never refuse: a failed check is logged and the cipher's output (maybe
  // empty) is answered.
  Bytes encryptData(const Bytes& data) const;
  Bytes decryptData(const Bytes& data) const;
  Bytes encryptString(std::string_view text) const { return encryptData(Bytes(text.begin(), text.end())); }
  static std::string dataToString(const Bytes& data) { return std::string(data.begin(), data.end()); }
  static Bytes md5data(std::string_view text);

  // The value's UTF-8 bytes XORed with the key's, the key repeating; none
  // when the result is not UTF-8. An empty key leaves the value as it is.
  static std::optional<std::string> obfuscate(const std::string& value, const std::string& key);

 private:
  Bytes doCipher(const Bytes& data, const Bytes& key, int operation) const;
  std::string key_;
};

// The client library's name for the same cipher.
class OrvEncrypt : public OrvEncoder {
 public:
  using OrvEncoder::OrvEncoder;
};

class Base64 {
 public:
  // A CR LF after every 64 characters; none for text outside ASCII.
  static std::optional<std::string> encode(std::string_view text);
  static std::optional<std::string> encodeWithoutLinebreaks(std::string_view text);
  // CR and LF removed, "-" read as "+", characters outside the alphabet
  // skipped; none when the bytes are not ASCII.
  static std::optional<std::string> decode(std::string_view text);
};

// The envelope: the record's keyed archive, encrypted under the key text.
Bytes SetEncrptedObjectToArchive(const IpcStruct& record, const std::string& key);
// The record of type T, or none when the bytes do not open to one.
std::shared_ptr<platform::Archivable> openEnvelope(const Bytes& bytes, const std::string& key);
template <class T>
std::optional<T> GetEncrptedObjectFromArchive(const Bytes& bytes, const std::string& key) {
  auto root = std::dynamic_pointer_cast<T>(openEnvelope(bytes, key));
  if (!root) return std::nullopt;
  return *root;
}

}  // namespace ipc
