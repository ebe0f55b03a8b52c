#pragma once
// The "orv1" password encoding the agent service requires: each byte of the
// password's UTF-16LE form, chained to the previous encoded byte and a mask,
// as two letters "A".."P" (high half first). It hides a password from a casual
// look only; it is no protection.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/secure.h"

// The mask byte; the agent service's decoder (and the scripted test store's)
// must use the same value.
inline constexpr uint8_t kOrv1Mask = 0x5C;

// Nullopt when the text is not UTF-8 (no UTF-16 form); the empty text gives
// the empty encoding.
std::optional<base::SecretString> orv1Encode(std::string_view text);
// Nullopt when the decoded bytes are not UTF-16LE text. A trailing single
// letter is ignored.
std::optional<base::SecretString> orv1Decode(std::string_view encoded);
