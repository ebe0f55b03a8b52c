#include "platform/binary_plist.h"

#include <algorithm>
#include <cstring>
#include <string_view>
#include <unordered_map>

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

class Writer {
 public:
  std::vector<uint8_t> write(const PlistNode& root) {
    size_t nodes = countNodes(root);
    objects_.reserve(nodes);
    refs_.reserve(nodes);
    strings_.reserve(nodes / 2);
    numbers_[size_t(Kind::Uid)].reserve(nodes / 2);
    flatten(root);
    refSize_ = fieldSize(objects_.empty() ? 0 : objects_.size() - 1);
    out_.assign({'b', 'p', 'l', 'i', 's', 't', '0', '0'});
    std::vector<uint64_t> offsets(objects_.size());
    for (size_t i = 0; i < objects_.size(); ++i) {
      offsets[i] = out_.size();
      emit(objects_[i]);
    }
    const uint64_t tableAt = out_.size();
    const unsigned offsetSize = fieldSize(tableAt);
    for (uint64_t o : offsets) put(o, offsetSize);
    out_.insert(out_.end(), 6, 0);
    out_.push_back(uint8_t(offsetSize));
    out_.push_back(uint8_t(refSize_));
    put(objects_.size(), 8);
    put(0, 8);  // the root is the first object
    put(tableAt, 8);
    return std::move(out_);
  }

 private:
  struct Object {
    Kind kind;
    const PlistNode* node;    // containers and non-string leaves
    const std::string* text;  // strings (a node's or a dict key)
    size_t refAt = 0, refCount = 0;
  };

  static size_t countNodes(const PlistNode& n) {
    size_t total = 1 + n.keys.size();
    for (const PlistNode& i : n.items) total += countNodes(i);
    return total;
  }

  // Leaves are looked up by value in a table of their kind; the strings are
  // the tree's own, which outlives the write.
  uint64_t leaf(Kind kind, const PlistNode* node, const std::string* text) {
    if (text || kind == Kind::Data) {
      auto& table = kind == Kind::Data ? data_ : strings_;
      auto [it, fresh] = table.try_emplace(text ? std::string_view(*text) : std::string_view(node->bytes),
                                           objects_.size());
      if (fresh) objects_.push_back({kind, node, text});
      return it->second;
    }
    uint64_t bits = node->integer;
    if (kind == Kind::Real) std::memcpy(&bits, &node->real, 8);
    if (kind == Kind::Bool) bits = node->boolean;
    auto& table = numbers_[size_t(kind)];
    auto [it, fresh] = table.try_emplace(bits, objects_.size());
    if (fresh) objects_.push_back({kind, node, nullptr});
    return it->second;
  }

  uint64_t flatten(const PlistNode& n) {
    if (n.kind == Kind::String) return leaf(n.kind, nullptr, &n.bytes);
    if (n.kind != Kind::Array && n.kind != Kind::Dict) return leaf(n.kind, &n, nullptr);
    const size_t index = objects_.size();
    objects_.push_back({n.kind, &n, nullptr});
    // A dict holds as many pairs as it has both keys and values for.
    const size_t count = n.kind == Kind::Dict ? std::min(n.keys.size(), n.items.size()) : n.items.size();
    const size_t kids = n.kind == Kind::Dict ? 2 * count : count;
    // The container's references are placed now and filled by index: the
    // contents add their own behind them.
    const size_t at = refs_.size();
    refs_.resize(at + kids);
    objects_[index].refAt = at;
    objects_[index].refCount = kids;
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
    for (unsigned i = size; i-- > 0;) out_.push_back(uint8_t(v >> (8 * i)));
  }
  void integer(uint64_t v) {
    unsigned size = fieldSize(v);
    out_.push_back(uint8_t(0x10 | log2Size(size)));
    put(v, size);
  }
  // A marker with its count: in the low nibble below 15, else after it.
  void marker(uint8_t high, uint64_t count) {
    if (count < 15) {
      out_.push_back(uint8_t(high | count));
    } else {
      out_.push_back(uint8_t(high | 0x0F));
      integer(count);
    }
  }

  void string(const std::string& s) {
    bool ascii = true;
    for (unsigned char c : s) ascii = ascii && c < 0x80;
    if (ascii) {
      marker(0x50, s.size());
      out_.insert(out_.end(), s.begin(), s.end());
      return;
    }
    std::optional<std::u16string> wide = base::utf8ToUtf16(s);
    if (!wide) wide = base::utf8ToUtf16(base::toValidUtf8(s));
    if (!wide) wide.emplace();  // repaired text always converts
    const std::u16string& w = *wide;
    marker(0x60, w.size());
    for (char16_t c : w) put(c, 2);
  }

  void emit(const Object& o) {
    switch (o.kind) {
      case Kind::Bool: out_.push_back(o.node->boolean ? 0x09 : 0x08); break;
      case Kind::UInt: integer(o.node->integer); break;
      case Kind::Real: {
        uint64_t bits = 0;
        std::memcpy(&bits, &o.node->real, 8);
        out_.push_back(0x23);
        put(bits, 8);
        break;
      }
      case Kind::String: string(*o.text); break;
      case Kind::Data:
        marker(0x40, o.node->bytes.size());
        out_.insert(out_.end(), o.node->bytes.begin(), o.node->bytes.end());
        break;
      case Kind::Uid: {
        unsigned size = fieldSize(o.node->integer);
        out_.push_back(uint8_t(0x80 | (size - 1)));
        put(o.node->integer, size);
        break;
      }
      case Kind::Array:
      case Kind::Dict:
        // A dict counts its pairs; its keys' references come before its values'.
        marker(o.kind == Kind::Array ? 0xA0 : 0xD0, o.kind == Kind::Array ? o.refCount : o.refCount / 2);
        for (size_t i = 0; i < o.refCount; ++i) put(refs_[o.refAt + i], refSize_);
        break;
    }
  }

  std::vector<Object> objects_;
  std::vector<uint64_t> refs_;
  std::unordered_map<std::string_view, uint64_t> strings_, data_;
  std::unordered_map<uint64_t, uint64_t> numbers_[size_t(Kind::Uid) + 1];
  unsigned refSize_ = 1;
  std::vector<uint8_t> out_;
};

}  // namespace

std::vector<uint8_t> writeBinaryPlist(const PlistNode& root) { return Writer().write(root); }

}  // namespace platform
