#pragma once
// ASCII letter case: comparisons that ignore it, as the application's
// look-ups by name, identifier and address do; and trimming of the blanks
// and line ends around texts read from servers.

#include <string>
#include <string_view>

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

}  // namespace base
