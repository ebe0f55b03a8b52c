#include "runtime/driver/password_codec.h"

#include <cstring>

#include "runtime/time.h"

namespace {

constexpr char kAlphabet[] = "QKDMZBHTWPRFXJCN";
constexpr uint8_t kFallbackSeed = 0x6B;
constexpr uint8_t kChainStart = 0xA5;

uint8_t nibbleOf(char c) {
  for (uint8_t i = 0; i < 16; ++i)
    if (kAlphabet[i] == c) return i;
  return 0;
}

}  // namespace

int32_t ScramblePassword(uint8_t* seed, uint8_t* bytes, size_t length) {
  if (length == 0 || !seed || !bytes) return 0;
  if (*seed == 0) {
    uint8_t s = uint8_t(Host_getTickCount() & 0xFF);
    *seed = s ? s : kFallbackSeed;
  }
  uint8_t prev = kChainStart;
  for (size_t i = 0; i < length; ++i) {
    bytes[i] = uint8_t(bytes[i] ^ *seed ^ prev);
    prev = bytes[i];
  }
  return 0;
}

int32_t UnscramblePassword(uint8_t seed, uint8_t* bytes, size_t length) {
  if (length == 0 || !bytes) return 0;
  // Undo the chain from the last byte back to the first.
  for (size_t i = length; i-- > 0;) {
    uint8_t prev = i ? bytes[i - 1] : kChainStart;
    bytes[i] = uint8_t(bytes[i] ^ seed ^ prev);
  }
  return 0;
}

size_t EncodePasswordText(uint8_t* password, size_t length, char* outText, size_t capacity) {
  size_t textLength = 4 + 2 * (length + 1);
  if (!outText || capacity < textLength + 1 || length + 1 > 0xFFFF) return 0;
  uint8_t seed = 0;
  if (length == 0) {
    uint8_t s = uint8_t(Host_getTickCount() & 0xFF);
    seed = s ? s : kFallbackSeed;
  } else {
    ScramblePassword(&seed, password, length);
  }
  uint16_t count = uint16_t(length + 1);
  char* p = outText;
  for (int shift = 12; shift >= 0; shift -= 4) *p++ = kAlphabet[(count >> shift) & 0xF];
  auto put = [&p](uint8_t b) {
    *p++ = kAlphabet[b >> 4];
    *p++ = kAlphabet[b & 0xF];
  };
  put(seed);
  for (size_t i = 0; i < length; ++i) put(password[i]);
  *p = '\0';
  return textLength;
}

size_t DecodePasswordText(const char* text, size_t textLength, uint8_t* out, size_t capacity) {
  if (!text || !out || textLength < 4) return 0;
  uint16_t count = 0;
  for (int i = 0; i < 4; ++i) count = uint16_t((count << 4) | nibbleOf(text[i]));
  if (count == 0 || count > capacity || (textLength - 4) / 2 < count) return 0;
  for (size_t i = 0; i < count; ++i)
    out[i] = uint8_t((nibbleOf(text[4 + 2 * i]) << 4) | nibbleOf(text[5 + 2 * i]));
  uint8_t seed = out[0];
  std::memmove(out, out + 1, size_t(count) - 1);
  UnscramblePassword(seed, out, size_t(count) - 1);
  return size_t(count) - 1;
}
