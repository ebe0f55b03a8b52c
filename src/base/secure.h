#pragma once
// Wiping of memory that held secrets (passwords, PINs, keys, tokens).

#include <cstddef>
#include <string>
#include <vector>

namespace base {

// Overwrites n bytes in a way the compiler cannot drop.
void secureWipe(void* p, size_t n);

inline void secureWipe(std::string& s) {
  secureWipe(s.data(), s.size());
  s.clear();
}

template <typename T>
void secureWipe(std::vector<T>& v) {
  secureWipe(v.data(), v.size() * sizeof(T));
  v.clear();
}

// A string that wipes itself when it goes away.
class SecretString {
 public:
  SecretString() = default;
  explicit SecretString(std::string s) : s_(std::move(s)) {}
  SecretString(const SecretString&) = default;
  SecretString& operator=(const SecretString& o) {
    if (this != &o) {
      secureWipe(s_);
      s_ = o.s_;
    }
    return *this;
  }
  // A moved-from short string keeps its bytes in the inline buffer, so a
  // move is a copy followed by a wipe of the source.
  SecretString(SecretString&& o) : s_(o.s_) { secureWipe(o.s_); }
  SecretString& operator=(SecretString&& o) {
    if (this != &o) {
      secureWipe(s_);
      s_ = o.s_;
      secureWipe(o.s_);
    }
    return *this;
  }
  ~SecretString() { secureWipe(s_); }

  const std::string& reveal() const { return s_; }
  bool empty() const { return s_.empty(); }
  size_t size() const { return s_.size(); }

 private:
  std::string s_;
};

}  // namespace base
