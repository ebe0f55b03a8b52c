#pragma once
// Locale-aware comparison of display names through an ICU collator of the
// process's default locale: case-blind is secondary strength (letters and
// accents count, case does not), with case tertiary strength. Comparisons go
// through sort keys, so a name's key can be kept and compared by bytes.

#include <string>
#include <string_view>

namespace appcollation {

enum class Strength { CaseBlind, WithCase };

// The collation key of a UTF-8 text; equal keys mean equal texts at that
// strength, and keys order as the collator orders the texts.
std::string sortKey(std::string_view utf8, Strength strength);

// <0, 0 or >0.
int compare(std::string_view a, std::string_view b, Strength strength);
inline bool equal(std::string_view a, std::string_view b, Strength strength) { return compare(a, b, strength) == 0; }

}  // namespace appcollation
