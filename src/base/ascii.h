#pragma once
// ASCII letter case: comparisons that ignore it, as the application's
// look-ups by name, identifier and address do.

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

}  // namespace base
