#pragma once
// The one error object of the application side: a domain string, an integer
// code and a dictionary of extra facts (a message, an underlying error, ...).

#include <any>
#include <map>
#include <string>

namespace base {

struct Error {
  std::string domain;
  long code = 0;
  std::map<std::string, std::any> userInfo;

  // Common user-info key for a human-readable description.
  static constexpr const char* kLocalizedDescriptionKey = "NSLocalizedDescription";

  Error() = default;
  Error(std::string d, long c) : domain(std::move(d)), code(c) {}
  Error(std::string d, long c, std::string description) : domain(std::move(d)), code(c) {
    userInfo[kLocalizedDescriptionKey] = std::move(description);
  }

  // The description if one was given, else "<domain> error <code>".
  std::string description() const;
};

}  // namespace base
