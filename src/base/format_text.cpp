#include "base/format_text.h"

#include <algorithm>

namespace base {

std::string fillFormat(const std::string& format, const std::vector<std::string>& args) {
  std::string out;
  size_t next = 0;
  for (size_t i = 0; i < format.size(); ++i) {
    if (format[i] != '%' || i + 1 == format.size()) {
      out += format[i];
      continue;
    }
    if (format[i + 1] == '%') {
      out += '%';
      ++i;
      continue;
    }
    size_t len = 0;
    for (const char* spec : {"@", "d", "ld", "lu"})
      if (format.compare(i + 1, std::char_traits<char>::length(spec), spec) == 0)
        len = std::max(len, std::char_traits<char>::length(spec));
    if (len == 0) {
      out += format[i];
      continue;
    }
    if (next < args.size()) out += args[next++];
    i += len;
  }
  return out;
}

}  // namespace base
