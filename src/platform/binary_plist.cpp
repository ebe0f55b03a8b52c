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

}  // namespace

// Each leaf is encoded when first added, into a buffer of its own;
// containers keep the numbers of their contents. The file is laid out from
// those compact arrays at the end, so a writer's own data (a tree, or an
// archive's objects), which for a large list is far bigger than the caches,
// is read once.
struct BinaryPlistBuilder::Impl {
  struct Object {
    Kind kind;
    // Leaves: their encoding in leaves_ (at, count bytes) and, for strings
    // and data, their bytes in texts_ (textAt, textCount), which equal
    // values are found by. Containers: count numbers from refs_[at].
    uint64_t at = 0, count = 0;
    uint64_t textAt = 0, textCount = 0;
  };

  std::vector<Object> objects_;
  std::vector<uint64_t> refs_;
  std::vector<uint8_t> leaves_;  // every leaf's encoding, in object order
  std::vector<char> texts_;      // strings' and data's bytes, for look-ups
  LeafBook strings_, data_;
  LeafBook numbers_[size_t(Kind::Uid) + 1];
  std::vector<uint32_t> uidSlots_;  // a reference's value -> its object's number + 1

  std::string_view textOf(uint64_t i) const {
    const Object& o = objects_[i];
    return std::string_view(texts_.data() + o.textAt, o.textCount);
  }

  uint64_t addText(Kind kind, std::string_view bytes) {
    const uint64_t fresh = objects_.size();
    uint64_t index = (kind == Kind::Data ? data_ : strings_)
                         .find(std::hash<std::string_view>()(bytes), fresh,
                               [&](uint64_t i) { return textOf(i) == bytes; });
    if (index != fresh) return index;
    Object o{kind, leaves_.size(), 0, texts_.size(), bytes.size()};
    texts_.insert(texts_.end(), bytes.begin(), bytes.end());
    if (kind == Kind::Data) {
      marker(0x40, bytes.size());
      leaves_.insert(leaves_.end(), bytes.begin(), bytes.end());
    } else {
      string(bytes);
    }
    o.count = leaves_.size() - o.at;
    objects_.push_back(o);
    return fresh;
  }

  // Numbers, flags and references, found again by their bits.
  uint64_t addScalar(Kind kind, uint64_t bits) {
    const uint64_t fresh = objects_.size();
    uint64_t index;
    if (kind == Kind::Uid && uidSlot(bits)) {
      uint32_t& slot = *uidSlot(bits);
      if (slot == 0 && fresh < UINT32_MAX) slot = uint32_t(fresh + 1);
      index = slot ? slot - 1 : fresh;
    } else {
      index = numbers_[size_t(kind)].find(bits, fresh, [](uint64_t) { return true; });
    }
    if (index != fresh) return index;
    const size_t at = leaves_.size();
    switch (kind) {
      case Kind::Bool: leaves_.push_back(bits ? 0x09 : 0x08); break;
      case Kind::UInt: integer(bits); break;
      case Kind::Real:
        leaves_.push_back(0x23);
        put(bits, 8);
        break;
      default: {  // Uid
        unsigned size = fieldSize(bits);
        leaves_.push_back(uint8_t(0x80 | (size - 1)));
        put(bits, size);
        break;
      }
    }
    objects_.push_back({kind, at, leaves_.size() - at});
    return fresh;
  }

  // References name objects of an archive, so their values stay below the
  // count of what was added so far (give or take): those are found in a
  // flat table by value; others go to the book.
  uint32_t* uidSlot(uint64_t v) {
    if (v >= uidSlots_.size()) {
      if (v > 2 * (objects_.size() + refs_.size()) + 4096) return nullptr;
      uidSlots_.resize(std::max<size_t>(v + 1, 2 * uidSlots_.size()), 0);
    }
    return &uidSlots_[v];
  }

  uint64_t addContainer(Kind kind, std::span<const uint64_t> first, std::span<const uint64_t> second) {
    const uint64_t at = refs_.size();
    refs_.insert(refs_.end(), first.begin(), first.end());
    refs_.insert(refs_.end(), second.begin(), second.end());
    objects_.push_back({kind, at, first.size() + second.size()});
    return objects_.size() - 1;
  }

  std::vector<uint8_t> finish(uint64_t root) {
    const unsigned refSize = fieldSize(objects_.empty() ? 0 : objects_.size() - 1);
    // The size is known before anything is placed, so it is placed once.
    uint64_t body = 8 + leaves_.size();
    for (const Object& o : objects_)
      if (o.kind == Kind::Array || o.kind == Kind::Dict)
        body += markerSize(o.kind == Kind::Array ? o.count : o.count / 2) + o.count * refSize;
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
        for (uint64_t i = 0; i < o.count; ++i) p = putAt(p, refs_[o.at + i], refSize);
      } else {
        std::memcpy(p, leaves_.data() + o.at, o.count);
        p += o.count;
      }
    }
    p = table;
    std::memset(p, 0, 6);
    p += 6;
    *p++ = uint8_t(offsetSize);
    *p++ = uint8_t(refSize);
    p = putAt(p, objects_.size(), 8);
    p = putAt(p, root, 8);
    putAt(p, tableAt, 8);
    return out;
  }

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

  void string(std::string_view s) {
    bool ascii = true;
    for (unsigned char c : s) ascii = ascii && c < 0x80;
    if (ascii) {
      marker(0x50, s.size());
      leaves_.insert(leaves_.end(), s.begin(), s.end());
      return;
    }
    std::string text(s);
    std::optional<std::u16string> wide = base::utf8ToUtf16(text);
    if (!wide) wide = base::utf8ToUtf16(base::toValidUtf8(text));
    if (!wide) wide.emplace();  // repaired text always converts
    const std::u16string& w = *wide;
    marker(0x60, w.size());
    for (char16_t c : w) put(c, 2);
  }
};

BinaryPlistBuilder::BinaryPlistBuilder() : impl_(std::make_unique<Impl>()) {}
BinaryPlistBuilder::~BinaryPlistBuilder() = default;

uint64_t BinaryPlistBuilder::addBool(bool b) { return impl_->addScalar(Kind::Bool, b ? 1 : 0); }
uint64_t BinaryPlistBuilder::addUInt(uint64_t u) { return impl_->addScalar(Kind::UInt, u); }
uint64_t BinaryPlistBuilder::addReal(double d) {
  uint64_t bits = 0;
  std::memcpy(&bits, &d, 8);
  return impl_->addScalar(Kind::Real, bits);
}
uint64_t BinaryPlistBuilder::addUid(uint64_t u) { return impl_->addScalar(Kind::Uid, u); }
uint64_t BinaryPlistBuilder::addString(std::string_view utf8) { return impl_->addText(Kind::String, utf8); }
uint64_t BinaryPlistBuilder::addData(std::string_view bytes) { return impl_->addText(Kind::Data, bytes); }
uint64_t BinaryPlistBuilder::addArray(std::span<const uint64_t> items) {
  return impl_->addContainer(Kind::Array, items, {});
}
uint64_t BinaryPlistBuilder::addDict(std::span<const uint64_t> keys, std::span<const uint64_t> values) {
  const size_t n = std::min(keys.size(), values.size());
  return impl_->addContainer(Kind::Dict, keys.first(n), values.first(n));
}
std::vector<uint8_t> BinaryPlistBuilder::finish(uint64_t root) { return impl_->finish(root); }

namespace {

// A tree's values in the order the tree holds them.
uint64_t addTree(BinaryPlistBuilder& b, const PlistNode& n) {
  switch (n.kind) {
    case Kind::Bool: return b.addBool(n.boolean);
    case Kind::UInt: return b.addUInt(n.integer);
    case Kind::Real: return b.addReal(n.real);
    case Kind::String: return b.addString(n.bytes);
    case Kind::Data: return b.addData(n.bytes);
    case Kind::Uid: return b.addUid(n.integer);
    case Kind::Array: {
      std::vector<uint64_t> items;
      items.reserve(n.items.size());
      for (const PlistNode& i : n.items) items.push_back(addTree(b, i));
      return b.addArray(items);
    }
    case Kind::Dict: {
      // A dict holds as many pairs as it has both keys and values for.
      const size_t count = std::min(n.keys.size(), n.items.size());
      std::vector<uint64_t> keys, values;
      keys.reserve(count);
      values.reserve(count);
      for (size_t i = 0; i < count; ++i) keys.push_back(b.addString(n.keys[i]));
      for (size_t i = 0; i < count; ++i) values.push_back(addTree(b, n.items[i]));
      return b.addDict(keys, values);
    }
  }
  return b.addString("");
}

}  // namespace

std::vector<uint8_t> writeBinaryPlist(const PlistNode& root) {
  BinaryPlistBuilder b;
  uint64_t top = addTree(b, root);
  return b.finish(top);
}

}  // namespace platform
