#include "platform/binary_plist.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <string_view>

#include "base/utf.h"

namespace platform {

PlistNode PlistNode::makeBool(bool b) {
  PlistNode n;
  n.kind = Kind::Bool;
  n.boolean = b;
  return n;
}
PlistNode PlistNode::makeUInt(uint64_t u) {
  PlistNode n;
  n.kind = Kind::UInt;
  n.integer = u;
  return n;
}
PlistNode PlistNode::makeReal(double d) {
  PlistNode n;
  n.kind = Kind::Real;
  n.real = d;
  return n;
}
PlistNode PlistNode::makeString(std::string s) {
  PlistNode n;
  n.kind = Kind::String;
  n.bytes = std::move(s);
  return n;
}
PlistNode PlistNode::makeData(std::string d) {
  PlistNode n;
  n.kind = Kind::Data;
  n.bytes = std::move(d);
  return n;
}
PlistNode PlistNode::makeUid(uint64_t u) {
  PlistNode n;
  n.kind = Kind::Uid;
  n.integer = u;
  return n;
}
PlistNode PlistNode::makeArray() {
  PlistNode n;
  n.kind = Kind::Array;
  return n;
}
PlistNode PlistNode::makeDict() {
  PlistNode n;
  n.kind = Kind::Dict;
  return n;
}

void PlistNode::set(const std::string& key, PlistNode value) {
  for (size_t i = 0; i < keys.size(); ++i)
    if (keys[i] == key) {
      items[i] = std::move(value);
      return;
    }
  keys.push_back(key);
  items.push_back(std::move(value));
}

namespace {

using Kind = PlistNode::Kind;

// Bytes a big-endian field needs for v: 1, 2, 4 or 8.
unsigned fieldSize(uint64_t v) {
  if (v <= 0xFF) return 1;
  if (v <= 0xFFFF) return 2;
  if (v <= 0xFFFFFFFFu) return 4;
  return 8;
}

unsigned log2Size(unsigned size) { return size == 1 ? 0 : size == 2 ? 1 : size == 4 ? 2 : 3; }

// Leaves already written, by value: open addressing over a flat array, so a
// look-up costs one probe of a compact slot rather than a bucket, a node and
// a string far apart (the archive of a large list has a million of them).
class LeafBook {
 public:
  void reserve(size_t n) {
    size_t cap = 16;
    while (cap < 2 * n) cap *= 2;
    if (cap > slots_.size()) rehash(cap);
  }
  // The index recorded for an equal value, or fresh once it is recorded.
  // Values with the same key are told apart by same(index).
  template <typename Same>
  uint64_t find(uint64_t key, uint64_t fresh, Same same) {
    if (2 * (used_ + 1) > slots_.size()) rehash(slots_.empty() ? 16 : 2 * slots_.size());
    const size_t mask = slots_.size() - 1;
    for (size_t i = mix(key) & mask;; i = (i + 1) & mask) {
      Slot& s = slots_[i];
      if (s.index == 0) {
        s = {key, fresh + 1};
        ++used_;
        return fresh;
      }
      if (s.key == key && same(s.index - 1)) return s.index - 1;
    }
  }

 private:
  struct Slot {
    uint64_t key;
    uint64_t index;  // the object's index + 1; 0: empty
  };
  static uint64_t mix(uint64_t k) {
    k ^= k >> 33;
    k *= 0xff51afd7ed558ccdULL;
    k ^= k >> 33;
    return k;
  }
  void rehash(size_t cap) {
    std::vector<Slot> old = std::move(slots_);
    slots_.assign(cap, Slot{0, 0});
    const size_t mask = cap - 1;
    for (const Slot& s : old) {
      if (s.index == 0) continue;
      size_t i = mix(s.key) & mask;
      while (slots_[i].index != 0) i = (i + 1) & mask;
      slots_[i] = s;
    }
  }
  std::vector<Slot> slots_;
  size_t used_ = 0;
};

// Big-endian v in size bytes at p.
inline uint8_t* putAt(uint8_t* p, uint64_t v, unsigned size) {
  for (unsigned i = size; i-- > 0;) *p++ = uint8_t(v >> (8 * i));
  return p;
}

// One pass over the tree: each leaf is encoded when first met (its bytes
// are then at hand) into a buffer of its own, containers keep their
// references; the file is then laid out from those two compact arrays, so
// the tree, which for a large list is far bigger than the caches, is read
// once.
class Writer {
 public:
  std::vector<uint8_t> write(const PlistNode& root) {
    flatten(root);
    refSize_ = fieldSize(objects_.empty() ? 0 : objects_.size() - 1);
    // The size is known before anything is placed, so it is placed once.
    uint64_t body = 8 + leaves_.size();
    for (const Object& o : objects_)
      if (o.kind == Kind::Array || o.kind == Kind::Dict)
        body += markerSize(o.kind == Kind::Array ? o.count : o.count / 2) + o.count * refSize_;
    const uint64_t tableAt = body;
    const unsigned offsetSize = fieldSize(tableAt);
    std::vector<uint8_t> out(tableAt + objects_.size() * offsetSize + 32);
    uint8_t* p = out.data();
    std::memcpy(p, "bplist00", 8);
    p += 8;
    uint8_t* table = out.data() + tableAt;
    for (const Object& o : objects_) {
      table = putAt(table, uint64_t(p - out.data()), offsetSize);
      if (o.kind == Kind::Array || o.kind == Kind::Dict) {
        // A dict counts its pairs; its keys' references come before its values'.
        p = markerAt(p, o.kind == Kind::Array ? 0xA0 : 0xD0, o.kind == Kind::Array ? o.count : o.count / 2);
        for (uint64_t i = 0; i < o.count; ++i) p = putAt(p, refs_[o.at + i], refSize_);
      } else {
        std::memcpy(p, leaves_.data() + o.at, o.count);
        p += o.count;
      }
    }
    p = table;
    std::memset(p, 0, 6);
    p += 6;
    *p++ = uint8_t(offsetSize);
    *p++ = uint8_t(refSize_);
    p = putAt(p, objects_.size(), 8);
    p = putAt(p, 0, 8);  // the root is the first object
    putAt(p, tableAt, 8);
    return out;
  }

 private:
  struct Object {
    Kind kind;
    // Leaves: their encoding in leaves_ (at, count bytes) and, for strings
    // and data, the value they were looked up by. Containers: count
    // references from refs_[at].
    const std::string* bytes = nullptr;
    uint64_t at = 0, count = 0;
  };

  static unsigned markerSize(uint64_t count) { return count < 15 ? 1 : 2 + fieldSize(count); }
  static uint8_t* markerAt(uint8_t* p, uint8_t high, uint64_t count) {
    if (count < 15) {
      *p++ = uint8_t(high | count);
      return p;
    }
    *p++ = uint8_t(high | 0x0F);
    unsigned size = fieldSize(count);
    *p++ = uint8_t(0x10 | log2Size(size));
    return putAt(p, count, size);
  }

  // Leaves are looked up by value in a book of their kind; the strings are
  // the tree's own, which outlives the write.
  uint64_t leaf(Kind kind, const PlistNode* node, const std::string* text) {
    const uint64_t fresh = objects_.size();
    uint64_t index;
    if (text || kind == Kind::Data) {
      if (!text) text = &node->bytes;
      const std::string_view view(*text);
      index = (kind == Kind::Data ? data_ : strings_)
                  .find(std::hash<std::string_view>()(view), fresh,
                        [&](uint64_t i) { return std::string_view(*objects_[i].bytes) == view; });
    } else if (kind == Kind::Uid && uidSlot(node->integer)) {
      uint32_t& slot = *uidSlot(node->integer);
      if (slot == 0 && fresh < UINT32_MAX) slot = uint32_t(fresh + 1);
      index = slot ? slot - 1 : fresh;
    } else {
      uint64_t bits = node->integer;
      if (kind == Kind::Real) std::memcpy(&bits, &node->real, 8);
      if (kind == Kind::Bool) bits = node->boolean;
      index = numbers_[size_t(kind)].find(bits, fresh, [](uint64_t) { return true; });
    }
    if (index == fresh) {
      const size_t at = leaves_.size();
      encode(kind, node, text);
      objects_.push_back({kind, text, at, leaves_.size() - at});
    }
    return index;
  }

  // References name objects of the archive, so their values stay below the
  // count of what was written so far (give or take): those are found in a
  // flat table by value; others go to the book.
  uint32_t* uidSlot(uint64_t v) {
    if (v >= uidSlots_.size()) {
      if (v > 2 * (objects_.size() + refs_.size()) + 4096) return nullptr;
      uidSlots_.resize(std::max<size_t>(v + 1, 2 * uidSlots_.size()), 0);
    }
    return &uidSlots_[v];
  }

  uint64_t flatten(const PlistNode& n) {
    if (n.kind == Kind::String) return leaf(n.kind, nullptr, &n.bytes);
    if (n.kind != Kind::Array && n.kind != Kind::Dict) return leaf(n.kind, &n, nullptr);
    const size_t index = objects_.size();
    // A dict holds as many pairs as it has both keys and values for.
    const size_t count = n.kind == Kind::Dict ? std::min(n.keys.size(), n.items.size()) : n.items.size();
    const size_t kids = n.kind == Kind::Dict ? 2 * count : count;
    // The container's references are placed now and filled by index: the
    // contents add their own behind them.
    const size_t at = refs_.size();
    objects_.push_back({n.kind, nullptr, at, kids});
    refs_.resize(at + kids);
    size_t k = at;
    if (n.kind == Kind::Dict)
      for (size_t i = 0; i < count; ++i) refs_[k++] = leaf(Kind::String, nullptr, &n.keys[i]);
    for (size_t i = 0; i < count; ++i) {
      uint64_t ref = flatten(n.items[i]);
      refs_[k++] = ref;
    }
    return index;
  }

  void put(uint64_t v, unsigned size) {
    for (unsigned i = size; i-- > 0;) leaves_.push_back(uint8_t(v >> (8 * i)));
  }
  void integer(uint64_t v) {
    unsigned size = fieldSize(v);
    leaves_.push_back(uint8_t(0x10 | log2Size(size)));
    put(v, size);
  }
  // A marker with its count: in the low nibble below 15, else after it.
  void marker(uint8_t high, uint64_t count) {
    if (count < 15) {
      leaves_.push_back(uint8_t(high | count));
    } else {
      leaves_.push_back(uint8_t(high | 0x0F));
      integer(count);
    }
  }

  void string(const std::string& s) {
    bool ascii = true;
    for (unsigned char c : s) ascii = ascii && c < 0x80;
    if (ascii) {
      marker(0x50, s.size());
      leaves_.insert(leaves_.end(), s.begin(), s.end());
      return;
    }
    std::optional<std::u16string> wide = base::utf8ToUtf16(s);
    if (!wide) wide = base::utf8ToUtf16(base::toValidUtf8(s));
    if (!wide) wide.emplace();  // repaired text always converts
    const std::u16string& w = *wide;
    marker(0x60, w.size());
    for (char16_t c : w) put(c, 2);
  }

  void encode(Kind kind, const PlistNode* node, const std::string* text) {
    switch (kind) {
      case Kind::Bool: leaves_.push_back(node->boolean ? 0x09 : 0x08); break;
      case Kind::UInt: integer(node->integer); break;
      case Kind::Real: {
        uint64_t bits = 0;
        std::memcpy(&bits, &node->real, 8);
        leaves_.push_back(0x23);
        put(bits, 8);
        break;
      }
      case Kind::String: string(*text); break;
      case Kind::Data:
        marker(0x40, text->size());
        leaves_.insert(leaves_.end(), text->begin(), text->end());
        break;
      case Kind::Uid: {
        unsigned size = fieldSize(node->integer);
        leaves_.push_back(uint8_t(0x80 | (size - 1)));
        put(node->integer, size);
        break;
      }
      case Kind::Array:
      case Kind::Dict: break;
    }
  }

  std::vector<Object> objects_;
  std::vector<uint64_t> refs_;
  std::vector<uint8_t> leaves_;  // every leaf's encoding, in object order
  LeafBook strings_, data_;
  LeafBook numbers_[size_t(Kind::Uid) + 1];
  std::vector<uint32_t> uidSlots_;  // a reference's value -> its object's index + 1
  unsigned refSize_ = 1;
};

}  // namespace

std::vector<uint8_t> writeBinaryPlist(const PlistNode& root) { return Writer().write(root); }

}  // namespace platform
