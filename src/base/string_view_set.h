#pragma once
// A set of texts whose bytes live elsewhere (the caller keeps them alive and
// in place): flat open addressing over one list of views, so a set of
// 100,000 ids costs no allocation an id and a look-up few cache misses.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

namespace base {

class StringViewSet {
 public:
  void reserve(size_t n) {
    views_.reserve(n);
    if (2 * n + 2 > slots_.size()) rehash(capacityFor(n));
  }
  // True when s was added, false when it was there already.
  bool insert(std::string_view s) {
    if (2 * (views_.size() + 1) > slots_.size()) rehash(capacityFor(views_.size() + 1));
    const size_t h = std::hash<std::string_view>{}(s);
    const size_t mask = slots_.size() - 1;
    for (size_t i = h & mask;; i = (i + 1) & mask) {
      Slot& slot = slots_[i];
      if (!slot.index1) {
        views_.push_back(s);
        slot = {tag(h), uint32_t(views_.size())};
        return true;
      }
      if (slot.hash == tag(h) && views_[slot.index1 - 1] == s) return false;
    }
  }
  bool contains(std::string_view s) const {
    if (slots_.empty()) return false;
    const size_t h = std::hash<std::string_view>{}(s);
    const size_t mask = slots_.size() - 1;
    for (size_t i = h & mask; slots_[i].index1; i = (i + 1) & mask)
      if (slots_[i].hash == tag(h) && views_[slots_[i].index1 - 1] == s) return true;
    return false;
  }
  size_t size() const { return views_.size(); }
  bool empty() const { return views_.empty(); }

 private:
  struct Slot {
    uint32_t hash = 0;    // the hash's high bits, to pass most others without a compare
    uint32_t index1 = 0;  // index into views_ + 1; 0 is a free slot
  };
  static uint32_t tag(size_t h) { return uint32_t(uint64_t(h) >> 32); }
  static size_t capacityFor(size_t n) {
    size_t cap = 16;
    while (cap < 2 * n + 2) cap *= 2;
    return cap;
  }
  void rehash(size_t cap) {
    if (cap <= slots_.size()) return;
    slots_.assign(cap, Slot{});
    const size_t mask = cap - 1;
    for (size_t k = 0; k < views_.size(); ++k) {
      const size_t h = std::hash<std::string_view>{}(views_[k]);
      size_t i = h & mask;
      while (slots_[i].index1) i = (i + 1) & mask;
      slots_[i] = {tag(h), uint32_t(k + 1)};
    }
  }

  std::vector<Slot> slots_;
  std::vector<std::string_view> views_;
};

}  // namespace base
