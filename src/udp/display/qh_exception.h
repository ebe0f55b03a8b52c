#pragma once
// The display kernel reports framing and handshake failures by throwing
// QHException with a fixed text.

#include <exception>
#include <string>

namespace QHCKernel {

class QHException : public std::exception {
 public:
  explicit QHException(std::string text) : text_(std::move(text)) {}
  const char* what() const noexcept override { return text_.c_str(); }

 private:
  std::string text_;
};

}  // namespace QHCKernel
