#pragma once
// The session's code page and the conversions between it, UTF-8 and UTF-16.
// Conversions go through the C library's iconv.

#include <cstddef>
#include <cstdint>
#include <string>

// The keyboard layout the engine globals carry (0xE0010412 is the Korean
// input-method layout).
constexpr uint32_t kKoreanImeLayout = 0xE0010412;
void Eng_setKeyboardLayout(uint32_t layout);
uint32_t Eng_keyboardLayout();

uint16_t LocaleQueryServerCodePage();
// Forgets the host's code page, so that the next query asks again.
void LocaleResetServerCodePage();
uint16_t LocaleGetDefaultCodePage();
uint16_t LocaleQueryClientCodePage();
uint16_t LocaleQueryCodePage();
uint16_t Host_getSessionCodePage();

// The iconv name of a Windows code page ("CP1252", "CP932", ...), and the
// encoding the session uses for a code page: 949 and 932 their own, every
// other UTF-8.
std::string CodePage_iconvName(uint16_t codePage);
std::string CodePage_sessionEncoding(uint16_t codePage);
// UTF-16 (host byte order) to the encoding; '?' for what it cannot hold.
bool CodePage_fromUtf16(const std::string& encoding, const char16_t* text, size_t units, std::string* out);
// Bytes of the encoding to UTF-16; false when they cannot be decoded.
bool CodePage_toUtf16(const std::string& encoding, const uint8_t* bytes, size_t length, std::u16string* out);

// lengthInOut: output capacity in bytes in, bytes written out (two per unit,
// the terminating zero unit included).
void Utf8ToUtf16(const char* utf8, char16_t* out, uint32_t* lengthInOut);
// 0, -50 (null text or odd length), -108 (not convertible, no memory), 148
// (final buffer). *out is malloc'ed; the caller frees it.
int UnicodeToCodePage(const char16_t* text, uint32_t byteLength, char** out, uint32_t* outCount, int dropLineFeeds);
// 0, -50 (null input or output), -108. *out is malloc'ed UTF-16 in host byte
// order; *outCount is its length in bytes.
int ExpandCRToCRLF(const uint8_t* bytes, uint32_t length, char16_t** out, uint32_t* outCount, int expand);
int CodePageCharToByte(uint8_t macRoman, uint8_t* out, uint8_t fallback);
uint8_t MapHighByte(uint16_t character, uint8_t** outPointer);
void UpperCaseCodePage(char* text);
