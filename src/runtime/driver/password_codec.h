#pragma once
// The credential scrambler: passwords in launch files and stored settings are
// kept as scrambled texts (a 4-character count, the seed, the scrambled
// bytes; 4 bits per character). This hides them from a casual look only.

#include <cstddef>
#include <cstdint>

// Scrambles in place; a seed of 0 is replaced by one chosen from the tick.
int32_t ScramblePassword(uint8_t* seed, uint8_t* bytes, size_t length);
int32_t UnscramblePassword(uint8_t seed, uint8_t* bytes, size_t length);
// Scrambles the password in place. Text length, or 0 when capacity is below
// 2 * (length + 1) + 4 (the NUL needs one more byte).
size_t EncodePasswordText(uint8_t* password, size_t length, char* outText, size_t capacity);
// Password length, or 0 for a malformed, truncated or oversized text.
size_t DecodePasswordText(const char* text, size_t textLength, uint8_t* out, size_t capacity);
