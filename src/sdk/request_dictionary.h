#pragma once
// How a callout hands its arguments to the session screen: string keys and
// values of the widths the engine passes (32- and 16-bit, signed and
// unsigned, booleans), texts, lists of texts and byte blocks. A question's
// dictionary holds the caller's values; the screen overwrites those it
// answers and the callout reads every key back (in-out).

#include <cstdint>
#include <initializer_list>
#include <map>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace sdk {

using RequestValue = std::variant<int32_t, int16_t, uint32_t, uint16_t, bool, std::string, std::vector<std::string>,
                                  std::vector<uint8_t>>;

class RequestDictionary {
 public:
  RequestDictionary() = default;
  RequestDictionary(std::initializer_list<std::pair<const std::string, RequestValue>> values) : values_(values) {}

  void set(const std::string& key, RequestValue value) { values_[key] = std::move(value); }
  const RequestValue* find(const std::string& key) const {
    auto it = values_.find(key);
    return it == values_.end() ? nullptr : &it->second;
  }
  bool contains(const std::string& key) const { return values_.count(key) != 0; }
  size_t size() const { return values_.size(); }

  // The number under key in T's width (as a number object's integer, short
  // or boolean value converts), or fallback when the key holds no number.
  template <typename T>
  T number(const std::string& key, T fallback) const {
    static_assert(std::is_integral_v<T>);
    const RequestValue* v = find(key);
    if (!v) return fallback;
    return std::visit(
        [&](const auto& x) -> T {
          using X = std::decay_t<decltype(x)>;
          if constexpr (std::is_same_v<X, bool>) return T(x ? 1 : 0);
          else if constexpr (std::is_integral_v<X>) return static_cast<T>(x);
          else return fallback;
        },
        *v);
  }
  // In-out: the value under key replaces *out; a key left alone keeps it.
  template <typename T>
  void readBack(const std::string& key, T* out) const {
    if (out) *out = number<T>(key, *out);
  }
  const std::string* text(const std::string& key) const {
    const RequestValue* v = find(key);
    return v ? std::get_if<std::string>(v) : nullptr;
  }

 private:
  std::map<std::string, RequestValue> values_;
};

}  // namespace sdk
