#include "platform/binary_plist.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <string_view>

#include "base/secure.h"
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

// Big-endian v in size bytes at p.
inline uint8_t* putAt(uint8_t* p, uint64_t v, unsigned size) {
  for (unsigned i = size; i-- > 0;) *p++ = uint8_t(v >> (8 * i));
  return p;
}

inline uint64_t mix(uint64_t k) {
  k ^= k >> 33;
  k *= 0xff51afd7ed558ccdULL;
  k ^= k >> 33;
  return k;
}

// Leaves already written, found by their encoding (marker and bytes, so a
// string, data and a number of the same bytes stay apart): open addressing
// over flat slots holding the hash, where the encoding lies in the file and
// its object, so a look-up costs one probe and one compare in the file
// itself. Slots of an earlier file are told apart by their generation, so a
// book kept for the next file is emptied without a pass over it.
class LeafBook {
 public:
  static constexpr uint64_t kNone = ~uint64_t(0);
  // Encodings this long or objects this far are not looked up (no file has them).
  static constexpr uint64_t kMaxSize = (uint64_t(1) << 24) - 1, kMaxAt = (uint64_t(1) << 40) - 1;
  static constexpr uint64_t kMaxObject = UINT32_MAX - 1;

  void clear() {
    used_ = 0;
    if (++generation_ == 0) {  // wrapped: old slots could pass for new ones
      std::fill(slots_.begin(), slots_.end(), Slot{});
      generation_ = 1;
    }
  }

  // The object of an equal encoding recorded before, or kNone once `size`
  // bytes at `at` of the file `base` are recorded as `object`.
  uint64_t find(const uint8_t* base, uint64_t at, uint64_t size, uint64_t object) {
    if (size > kMaxSize || at > kMaxAt || object > kMaxObject) return kNone;
    if (2 * (used_ + 1) > slots_.size()) grow();
    const uint8_t* bytes = base + at;
    const uint64_t h = hashOf(bytes, size);
    const size_t mask = slots_.size() - 1;
    for (size_t i = h & mask;; i = (i + 1) & mask) {
      Slot& s = slots_[i];
      if (s.generation != generation_) {
        s = {h, at << 24 | size, uint32_t(object), generation_};
        ++used_;
        return kNone;
      }
      if (s.hash == h && (s.place & kMaxSize) == size && std::memcmp(base + (s.place >> 24), bytes, size) == 0)
        return s.object;
    }
  }

 private:
  struct Slot {
    uint64_t hash = 0;
    uint64_t place = 0;  // where the encoding lies << 24 | its size
    uint32_t object = 0;
    uint32_t generation = 0;
  };
  static uint64_t hashOf(const uint8_t* p, size_t n) {
    if (n <= 8) {
      uint64_t v = 0;
      std::memcpy(&v, p, n);
      return mix(mix(v) ^ n);
    }
    return mix(std::hash<std::string_view>()(std::string_view(reinterpret_cast<const char*>(p), n)));
  }
  void grow() {
    std::vector<Slot> old = std::move(slots_);
    const size_t cap = old.empty() ? 1024 : 2 * old.size();
    slots_.assign(cap, Slot{});
    const size_t mask = cap - 1;
    for (Slot& s : old) {
      if (s.generation != generation_) continue;
      size_t i = s.hash & mask;
      while (slots_[i].generation == generation_) i = (i + 1) & mask;
      slots_[i] = s;
    }
    // Fresh slots hold generation 0, which is never current.
  }
  std::vector<Slot> slots_;
  size_t used_ = 0;
  uint32_t generation_ = 1;
};

// A file given back to this thread for the next builder to fill.
std::vector<uint8_t>& keptFile() {
  thread_local std::vector<uint8_t> kept;
  return kept;
}
}  // namespace

// Leaves are encoded into the file as they are added (objects may lie in
// any order: the offset table says where each is); containers keep the
// numbers of their contents until the end, when the reference size is
// known, and are placed after the leaves in one pass over compact arrays.
// The tables are kept on the thread for the next file, so saving a large
// list again grows nothing and touches no fresh pages but the file's.
struct BinaryPlistBuilder::Impl {
  // Per object: a leaf's offset in out_ << 1, or a container's place in
  // refs_ << 1 | 1. refs_ holds for each container its count << 1 | (dict),
  // then its contents (a dict's keys before its values).
  std::vector<uint64_t> objects_;
  std::vector<uint64_t> refs_;
  std::vector<uint8_t> out_;  // "bplist00" and the leaves so far
  uint64_t containerMarkers_ = 0, containerRefs_ = 0;
  LeafBook book_;
  // A reference's value -> its object's number + 1. References name objects
  // of an archive, so their values stay below the count of what was added
  // so far (give or take): those are found here by value, others in the book.
  std::vector<uint32_t> uidSlots_;
  uint64_t uidsUsed_ = 0;  // uidSlots_[0, uidsUsed_) may be set
  size_t lastFile_ = 0;   // the size of the last file made, to reserve the next

  void start() {
    objects_.clear();
    refs_.clear();
    containerMarkers_ = containerRefs_ = 0;
    book_.clear();
    out_ = std::move(keptFile());
    out_.clear();
    out_.reserve(std::max<size_t>(lastFile_, 256));  // no-op with a large buffer given back
    out_.insert(out_.end(), {'b', 'p', 'l', 'i', 's', 't', '0', '0'});
  }
  // Done with a file: what the next one needs is left empty.
  void end() {
    std::fill(uidSlots_.begin(), uidSlots_.begin() + ptrdiff_t(uidsUsed_), 0);
    uidsUsed_ = 0;
    std::vector<uint8_t>().swap(out_);
  }

  // The leaf encoded from `at` to the end of out_: its object, which is an
  // earlier one of the same encoding (the new bytes are dropped) or a new one.
  uint64_t leaf(size_t at) {
    const uint64_t fresh = objects_.size();
    uint64_t found = book_.find(out_.data(), at, out_.size() - at, fresh);
    if (found != LeafBook::kNone) {
      out_.resize(at);
      return found;
    }
    objects_.push_back(uint64_t(at) << 1);
    return fresh;
  }

  uint64_t addText(Kind kind, std::string_view bytes) {
    const size_t at = out_.size();
    if (kind == Kind::Data) {
      marker(0x40, bytes.size());
      out_.insert(out_.end(), bytes.begin(), bytes.end());
    } else {
      string(bytes);
    }
    return leaf(at);
  }

  uint64_t addScalar(Kind kind, uint64_t bits) {
    if (kind == Kind::Uid && uidSlot(bits)) {
      uint32_t& slot = *uidSlot(bits);
      if (slot) return slot - 1;
      const uint64_t fresh = objects_.size();
      if (fresh < UINT32_MAX) slot = uint32_t(fresh + 1);
      objects_.push_back(uint64_t(out_.size()) << 1);
      uid(bits);
      return fresh;
    }
    const size_t at = out_.size();
    switch (kind) {
      case Kind::Bool: out_.push_back(bits ? 0x09 : 0x08); break;
      case Kind::UInt: integer(bits); break;
      case Kind::Real:
        out_.push_back(0x23);
        put(bits, 8);
        break;
      default: uid(bits); break;
    }
    return leaf(at);
  }

  uint32_t* uidSlot(uint64_t v) {
    if (v >= uidSlots_.size()) {
      if (v > 2 * (objects_.size() + refs_.size()) + 4096) return nullptr;
      uidSlots_.resize(std::max<size_t>(v + 1, 2 * uidSlots_.size()), 0);
    }
    uidsUsed_ = std::max(uidsUsed_, v + 1);
    return &uidSlots_[v];
  }

  uint64_t addContainer(Kind kind, std::span<const uint64_t> first, std::span<const uint64_t> second) {
    const uint64_t count = first.size() + second.size();
    objects_.push_back(uint64_t(refs_.size()) << 1 | 1);
    refs_.push_back(count << 1 | (kind == Kind::Dict ? 1 : 0));
    refs_.insert(refs_.end(), first.begin(), first.end());
    refs_.insert(refs_.end(), second.begin(), second.end());
    containerMarkers_ += markerSize(kind == Kind::Dict ? count / 2 : count);
    containerRefs_ += count;
    return objects_.size() - 1;
  }

  std::vector<uint8_t> finish(uint64_t root) {
    const uint64_t count = objects_.size();
    const unsigned refSize = fieldSize(count == 0 ? 0 : count - 1);
    // Every size is known before anything is placed, so the file grows once.
    const uint64_t leavesEnd = out_.size();
    const uint64_t tableAt = leavesEnd + containerMarkers_ + containerRefs_ * refSize;
    const unsigned offsetSize = fieldSize(tableAt);
    out_.resize(tableAt + count * offsetSize + 32);
    uint8_t* const base = out_.data();
    uint8_t* p = base + leavesEnd;
    uint8_t* table = base + tableAt;
    for (uint64_t o : objects_) {
      if (!(o & 1)) {
        table = putAt(table, o >> 1, offsetSize);
        continue;
      }
      table = putAt(table, uint64_t(p - base), offsetSize);
      const uint64_t* r = refs_.data() + (o >> 1);
      const uint64_t n = *r >> 1;
      // A dict counts its pairs.
      p = (*r & 1) ? markerAt(p, 0xD0, n / 2) : markerAt(p, 0xA0, n);
      ++r;
      switch (refSize) {
        case 1:
          for (uint64_t i = 0; i < n; ++i) *p++ = uint8_t(r[i]);
          break;
        case 2:
          for (uint64_t i = 0; i < n; ++i) p = putAt(p, r[i], 2);
          break;
        case 4:
          for (uint64_t i = 0; i < n; ++i) p = putAt(p, r[i], 4);
          break;
        default:
          for (uint64_t i = 0; i < n; ++i) p = putAt(p, r[i], 8);
          break;
      }
    }
    p = table;
    std::memset(p, 0, 6);
    p += 6;
    *p++ = uint8_t(offsetSize);
    *p++ = uint8_t(refSize);
    p = putAt(p, count, 8);
    p = putAt(p, root, 8);
    putAt(p, tableAt, 8);
    lastFile_ = out_.size();
    if (out_.capacity() > 2 * out_.size() + (size_t(1) << 20)) {
      // A small file made in a large buffer given back: the caller gets its
      // own copy, and the buffer stays for the next large file.
      std::vector<uint8_t> file(out_.begin(), out_.end());
      base::secureWipe(out_);
      out_.clear();
      keptFile() = std::move(out_);
      return file;
    }
    return std::move(out_);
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
    const size_t at = out_.size();
    out_.resize(at + size);
    putAt(out_.data() + at, v, size);
  }
  void integer(uint64_t v) {
    unsigned size = fieldSize(v);
    out_.push_back(uint8_t(0x10 | log2Size(size)));
    put(v, size);
  }
  void uid(uint64_t v) {
    unsigned size = fieldSize(v);
    out_.push_back(uint8_t(0x80 | (size - 1)));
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

  void string(std::string_view s) {
    // A NUL goes as UTF-16, which readers take whole; an ASCII string is
    // read only up to it.
    bool ascii = true;
    for (unsigned char c : s) ascii = ascii && c < 0x80 && c != 0;
    if (ascii) {
      marker(0x50, s.size());
      out_.insert(out_.end(), s.begin(), s.end());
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

void BinaryPlistBuilder::recycle(std::vector<uint8_t>&& file) {
  base::secureWipe(file);
  // Small files cost nothing to make afresh.
  if (file.capacity() < (size_t(1) << 20)) return;
  file.clear();
  keptFile() = std::move(file);
}

std::unique_ptr<BinaryPlistBuilder::Impl>& BinaryPlistBuilder::spare() {
  thread_local std::unique_ptr<Impl> kept;
  return kept;
}

BinaryPlistBuilder::BinaryPlistBuilder() : impl_(spare() ? std::move(spare()) : std::make_unique<Impl>()) {
  impl_->start();
}
BinaryPlistBuilder::~BinaryPlistBuilder() {
  impl_->end();
  spare() = std::move(impl_);
}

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

namespace platform {

uint64_t BinaryPlistReader::sized(size_t at, unsigned size) const {
  const uint8_t* p = data_ + at;
  switch (size) {
    case 1:
      return p[0];
    case 2:
      return uint64_t(p[0]) << 8 | p[1];
    case 4: {
      uint32_t v;
      std::memcpy(&v, p, 4);
      return __builtin_bswap32(v);
    }
    case 8: {
      uint64_t v;
      std::memcpy(&v, p, 8);
      return __builtin_bswap64(v);
    }
    default:
      break;
  }
  uint64_t v = 0;
  for (unsigned i = 0; i < size; ++i) v = (v << 8) | data_[at + i];
  return v;
}

bool BinaryPlistReader::open(const uint8_t* data, size_t size) {
  constexpr size_t kTrailer = 32;
  if (!data || size < 8 + kTrailer || std::memcmp(data, "bplist00", 8) != 0) return false;
  data_ = data;
  end_ = size - kTrailer;
  offsetSize_ = data[end_ + 6];
  refSize_ = data[end_ + 7];
  count_ = sized(end_ + 8, 8);
  top_ = sized(end_ + 16, 8);
  uint64_t table = sized(end_ + 24, 8);
  if (offsetSize_ < 1 || offsetSize_ > 8 || refSize_ < 1 || refSize_ > 8 || count_ == 0 || top_ >= count_) return false;
  if (table < 8 || table > end_ || count_ > (end_ - table) / offsetSize_) return false;
  tableAt_ = size_t(table);
  return true;
}

BinaryPlistReader::Object BinaryPlistReader::object(uint64_t index) const {
  Object o;
  if (index >= count_) return o;
  uint64_t at = sized(tableAt_ + size_t(index) * offsetSize_, offsetSize_);
  if (at < 8 || at >= end_) return o;
  size_t p = size_t(at);
  const uint8_t marker = data_[p++];
  const unsigned low = marker & 0x0f;
  // The length of a sized object: in the marker, or in an integer after it.
  auto length = [&](uint64_t& n) {
    if (low != 0x0f) {
      n = low;
      return true;
    }
    if (p >= end_ || (data_[p] & 0xf0) != 0x10) return false;
    unsigned bytes = 1u << (data_[p] & 0x0f);
    if (bytes > 8 || p + 1 + bytes > end_) return false;
    n = sized(p + 1, bytes);
    p += 1 + bytes;
    return true;
  };
  // n units of unit bytes from p lie inside the objects.
  auto fits = [&](uint64_t n, uint64_t unit) { return p <= end_ && n <= (end_ - p) / unit; };
  Kind kind = kBad;
  uint64_t n = 0;
  switch (marker >> 4) {
    case 0x0:
      if (marker == 0x00) kind = kNull;
      if (marker == 0x08 || marker == 0x09) kind = kBool;
      o.boolean = marker == 0x09;
      break;
    case 0x1:
      n = uint64_t(1) << low;
      if ((n <= 8 || n == 16) && fits(n, 1)) kind = kInt;
      break;
    case 0x2:
      n = uint64_t(1) << low;
      if ((n == 4 || n == 8) && fits(n, 1)) kind = kReal;
      break;
    case 0x3:
      n = 8;
      if (marker == 0x33 && fits(n, 1)) kind = kDate;
      break;
    case 0x4:
      if (length(n) && fits(n, 1)) kind = kData;
      break;
    case 0x5:
      if (length(n) && fits(n, 1)) kind = kAscii;
      break;
    case 0x6:
      if (length(n) && fits(n, 2)) kind = kUtf16;
      break;
    case 0x8:
      n = low + 1;
      if ((n == 1 || n == 2 || n == 4 || n == 8) && fits(n, 1)) kind = kUid;
      break;
    case 0xa:
      if (length(n) && fits(n, refSize_)) kind = kArray;
      break;
    case 0xc:
      if (length(n) && fits(n, refSize_)) kind = kSet;
      break;
    case 0xd:
      if (length(n) && n <= UINT64_MAX / 2 && fits(2 * n, refSize_)) kind = kDict;
      break;
    default:
      break;
  }
  if (kind == kBad) return Object{};
  o.kind = kind;
  o.count = n;
  o.at = p;
  return o;
}

uint64_t BinaryPlistReader::reference(const Object& c, uint64_t i) const {
  const uint64_t n = c.kind == kDict ? 2 * c.count : c.count;
  if ((c.kind != kArray && c.kind != kSet && c.kind != kDict) || i >= n) return count_;
  uint64_t r = sized(c.at + size_t(i) * refSize_, refSize_);
  return r < count_ ? r : count_;
}

int64_t BinaryPlistReader::integer(const Object& o) const {
  if (o.kind != kInt && o.kind != kUid) return 0;
  return int64_t(o.count == 16 ? sized(o.at + 8, 8) : sized(o.at, unsigned(o.count)));
}

double BinaryPlistReader::real(const Object& o) const {
  if (o.kind != kReal && o.kind != kDate) return 0;
  uint64_t bits = sized(o.at, unsigned(o.count));
  if (o.count == 4) {
    float f;
    uint32_t b = uint32_t(bits);
    std::memcpy(&f, &b, 4);
    return f;
  }
  double d;
  std::memcpy(&d, &bits, 8);
  return d;
}

std::string_view BinaryPlistReader::bytes(const Object& o) const {
  if (o.kind != kData && o.kind != kAscii) return {};
  return std::string_view(reinterpret_cast<const char*>(data_ + o.at), size_t(o.count));
}

std::string BinaryPlistReader::text(const Object& o) const {
  if (o.kind != kUtf16) return std::string(bytes(o));
  // Big-endian units; a surrogate without its other half becomes U+FFFD.
  std::u16string units(size_t(o.count), u'\0');
  for (size_t i = 0; i < units.size(); ++i) units[i] = char16_t(sized(o.at + i * 2, 2));
  auto high = [](char16_t u) { return u >= 0xd800 && u <= 0xdbff; };
  auto low = [](char16_t u) { return u >= 0xdc00 && u <= 0xdfff; };
  for (size_t i = 0; i < units.size(); ++i) {
    if (high(units[i]) && i + 1 < units.size() && low(units[i + 1]))
      ++i;
    else if (high(units[i]) || low(units[i]))
      units[i] = 0xfffd;
  }
  return base::utf16ToUtf8(units).value_or(std::string());
}

bool BinaryPlistReader::textEquals(const Object& o, std::string_view key) const {
  if (o.kind == kAscii) return bytes(o) == key;
  return o.kind == kUtf16 && text(o) == key;
}

uint64_t BinaryPlistReader::find(const Object& dict, std::string_view key, bool* keyNotText) const {
  if (dict.kind != kDict) return count_;
  for (uint64_t i = 0; i < dict.count; ++i) {
    Object k = object(reference(dict, i));
    if (!isString(k)) {
      if (keyNotText) *keyNotText = true;
      continue;
    }
    if (textEquals(k, key)) return reference(dict, dict.count + i);
  }
  return count_;
}

}  // namespace platform
