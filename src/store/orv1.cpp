#include "store/orv1.h"

#include <vector>

#include "base/utf.h"

std::optional<base::SecretString> orv1Encode(std::string_view text) {
  auto units = base::utf8ToUtf16(text);
  if (!units) return std::nullopt;
  std::string out;
  out.reserve(units->size() * 4);
  uint8_t prev = 0;
  auto put = [&](uint8_t b) {
    uint8_t c = b ^ prev ^ kOrv1Mask;
    out.push_back(char('A' + (c >> 4)));
    out.push_back(char('A' + (c & 15)));
    prev = c;
  };
  for (char16_t u : *units) {
    put(uint8_t(u & 0xFF));
    put(uint8_t(u >> 8));
  }
  base::secureWipe(units->data(), units->size() * sizeof(char16_t));
  base::SecretString result(out);
  base::secureWipe(out);
  return result;
}

std::optional<base::SecretString> orv1Decode(std::string_view encoded) {
  std::vector<uint8_t> bytes;
  bytes.reserve(encoded.size() / 2);
  uint8_t prev = 0;
  for (size_t i = 0; i + 1 < encoded.size(); i += 2) {
    uint8_t d = uint8_t(((uint8_t(encoded[i]) - 'A') & 15) << 4 | ((uint8_t(encoded[i + 1]) - 'A') & 15));
    bytes.push_back(d ^ prev ^ kOrv1Mask);
    prev = d;
  }
  std::optional<base::SecretString> result;
  if (bytes.size() % 2 == 0) {
    std::u16string units(bytes.size() / 2, u'\0');
    for (size_t i = 0; i < units.size(); ++i) units[i] = char16_t(bytes[2 * i] | bytes[2 * i + 1] << 8);
    if (auto text = base::utf16ToUtf8(units)) {
      result = base::SecretString(*text);
      base::secureWipe(*text);
    }
    base::secureWipe(units.data(), units.size() * sizeof(char16_t));
  }
  base::secureWipe(bytes);
  return result;
}
