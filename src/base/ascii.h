#pragma once
// ASCII letter case: comparisons that ignore it, as the application's
// look-ups by name, identifier and address do; trimming of the blanks and
// line ends around texts read from servers; the split of a text at a
// separator character; and whether an optional text (or list) holds any.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace base {

inline char toLowerAscii(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

inline std::string toLowerAscii(std::string_view s) {
  std::string out(s);
  for (auto& c : out) c = toLowerAscii(c);
  return out;
}

inline bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (toLowerAscii(a[i]) != toLowerAscii(b[i])) return false;
  return true;
}

inline bool containsIgnoringCase(std::string_view text, std::string_view what) {
  return toLowerAscii(text).find(toLowerAscii(what)) != std::string::npos;
}

// Without the spaces, tabs, carriage returns and line feeds at either end.
inline std::string trimAsciiWhitespace(std::string_view s) {
  constexpr std::string_view kBlank = " \t\r\n";
  size_t b = s.find_first_not_of(kBlank);
  if (b == std::string_view::npos) return {};
  return std::string(s.substr(b, s.find_last_not_of(kBlank) - b + 1));
}

// Present and not empty (a text, or any other container).
template <class T>
bool nonEmpty(const std::optional<T>& s) {
  return s && !s->empty();
}

// The parts between the separators, empty ones included: n separators give
// n + 1 parts, and an empty text gives one empty part.
inline std::vector<std::string> splitAt(std::string_view s, char separator) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    size_t at = s.find(separator, start);
    parts.emplace_back(s.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
    if (at == std::string_view::npos) return parts;
    start = at + 1;
  }
}

}  // namespace base
