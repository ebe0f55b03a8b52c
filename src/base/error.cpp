#include "base/error.h"

namespace base {

std::string Error::description() const {
  auto it = userInfo.find(kLocalizedDescriptionKey);
  if (it != userInfo.end()) {
    if (const auto* s = std::any_cast<std::string>(&it->second)) return *s;
  }
  return domain + " error " + std::to_string(code);
}

}  // namespace base
