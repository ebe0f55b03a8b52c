// The envelope as a peer sends it: the input opened as cipher bytes under a
// fixed key text, and, sealed under that key, opened again so that its bytes
// reach the keyed unarchiver as the archive of an inner record. The text
// coders take the input too.
#include <cstddef>
#include <cstdint>
#include <string>

#include "base/utf.h"
#include "ipc/orv_encoder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace ipc;
  static const std::string key = "F0E1D2C3-fuzz-session-key";
  Bytes input(data, data + size);
  (void)openEnvelope(input, key);
  OrvEncoder encoder(key);
  Bytes sealed = encoder.encryptData(input);
  if (encoder.decryptData(sealed) != input) __builtin_trap();
  if (auto record = openEnvelope(sealed, key)) {
    auto* s = dynamic_cast<IpcStruct*>(record.get());
    if (!s) __builtin_trap();
    // What was opened seals and opens again.
    Bytes again = SetEncrptedObjectToArchive(*s, key);
    if (!openEnvelope(again, key)) __builtin_trap();
    (void)s->description();
  }
  std::string text(data, data + size);
  (void)Base64::decode(text);
  // Twice with one key gives the value back.
  auto once = OrvEncoder::obfuscate(text, "nonce-key");
  if (once && base::isValidUtf8(text) && OrvEncoder::obfuscate(*once, "nonce-key") != text) __builtin_trap();
  return 0;
}
