#include "platform/keyed_archive.h"

#include <algorithm>
#include <chrono>

#include "platform/clock.h"

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <unordered_map>

#include <plist/plist.h>

#include "base/secure.h"
#include "base/utf.h"
#include "platform/binary_plist.h"

namespace platform {

namespace {

constexpr const char* kArchiverName = "KeyedArchiver";
constexpr uint64_t kVersion = 100000;
constexpr int kMaxDepth = 200;

std::mutex& registryMu() {
  static std::mutex mu;
  return mu;
}
std::map<std::string, KeyedUnarchiver::Factory>& registry() {
  static std::map<std::string, KeyedUnarchiver::Factory> r;
  return r;
}

// By pointer and length: a string may hold a NUL (from UTF-16 in the file),
// which plist_get_string_val asserts on.
std::string stringOf(plist_t node) {
  uint64_t len = 0;
  const char* s = plist_get_string_ptr(node, &len);
  return s ? std::string(s, len) : std::string();
}

// Whether a dictionary of the binary property list has a UTF-16 key that
// holds U+0000. The library keeps such a key's length past its NUL and
// asserts when the key is read, so such an archive is refused before its
// keys are. Only what the library already accepted is walked; every read
// is bounded all the same.
bool hasKeyWithNul(const std::vector<uint8_t>& b) {
  const size_t n = b.size();
  if (n < 8 + 32) return false;
  auto be = [&](size_t at, size_t len, uint64_t& v) {
    if (len == 0 || len > 8 || at > n || len > n - at) return false;
    v = 0;
    for (size_t i = 0; i < len; ++i) v = v << 8 | b[at + i];
    return true;
  };
  const size_t trailer = n - 32;
  const size_t offsetSize = b[trailer + 6], refSize = b[trailer + 7];
  uint64_t count = 0, table = 0;
  if (!be(trailer + 8, 8, count) || !be(trailer + 24, 8, table)) return false;
  if (offsetSize == 0 || offsetSize > 8 || refSize == 0 || refSize > 8 || table > trailer ||
      count > (trailer - table) / offsetSize)
    return false;
  auto offsetOf = [&](uint64_t i, uint64_t& at) { return i < count && be(table + i * offsetSize, offsetSize, at); };
  // An object's length from its marker, and where its contents start.
  auto lengthOf = [&](uint64_t at, uint64_t& length, uint64_t& start) {
    if (at >= trailer) return false;
    length = b[at] & 0x0F;
    start = at + 1;
    if (length != 0x0F) return true;
    if (start >= trailer || (b[start] & 0xF0) != 0x10) return false;
    const size_t bytes = size_t(1) << (b[start] & 0x0F);
    if (!be(start + 1, bytes, length)) return false;
    start += 1 + bytes;
    return true;
  };
  for (uint64_t i = 0; i < count; ++i) {
    uint64_t at = 0, entries = 0, keys = 0;
    if (!offsetOf(i, at) || at >= trailer || (b[at] & 0xF0) != 0xD0 || !lengthOf(at, entries, keys)) continue;
    if (keys > trailer || entries > (trailer - keys) / refSize) continue;
    for (uint64_t k = 0; k < entries; ++k) {
      uint64_t ref = 0, key = 0, units = 0, text = 0;
      if (!be(keys + k * refSize, refSize, ref) || !offsetOf(ref, key) || key >= trailer ||
          (b[key] & 0xF0) != 0x60 || !lengthOf(key, units, text))
        continue;
      if (text > trailer || units > (trailer - text) / 2) continue;
      for (uint64_t u = 0; u < units; ++u)
        if (b[text + 2 * u] == 0 && b[text + 2 * u + 1] == 0) return true;
    }
  }
  return false;
}

// Objects already archived, by address: open addressing over flat slots.
class SeenBook {
 public:
  explicit SeenBook(size_t expected) {
    size_t cap = 64;
    while (cap < 2 * expected) cap *= 2;
    slots_.assign(cap, Slot{});
  }
  // The index recorded for o, or fresh once it is recorded.
  uint64_t find(const void* o, uint64_t fresh) {
    if (2 * (used_ + 1) > slots_.size()) grow();
    const size_t mask = slots_.size() - 1;
    for (size_t i = hashOf(o) & mask;; i = (i + 1) & mask) {
      Slot& s = slots_[i];
      if (!s.key) {
        s = {o, fresh};
        ++used_;
        return fresh;
      }
      if (s.key == o) return s.index;
    }
  }
  size_t size() const { return used_; }
  // Where o would be looked for: fetched ahead while earlier items are
  // archived, as the table of a large list is far bigger than the caches.
  void prefetch(const void* o) const { __builtin_prefetch(&slots_[hashOf(o) & (slots_.size() - 1)], 1); }

 private:
  struct Slot {
    const void* key = nullptr;
    uint64_t index = 0;
  };
  static size_t hashOf(const void* o) {
    uint64_t k = uint64_t(reinterpret_cast<uintptr_t>(o));
    k ^= k >> 33;
    k *= 0xff51afd7ed558ccdULL;
    return size_t(k ^ (k >> 33));
  }
  void grow() {
    std::vector<Slot> old = std::move(slots_);
    slots_.assign(2 * old.size(), Slot{});
    const size_t mask = slots_.size() - 1;
    for (const Slot& s : old) {
      if (!s.key) continue;
      size_t i = hashOf(s.key) & mask;
      while (slots_[i].key) i = (i + 1) & mask;
      slots_[i] = s;
    }
  }
  std::vector<Slot> slots_;
  size_t used_ = 0;
};

// What the last archive on this thread grew, kept for the next: a large
// list archived again grows nothing.
struct WriterTables {
  std::vector<uint64_t> objects, keys, values, items;
  std::vector<uint64_t> plainIndex;  // the writer's number of a plain value -> its index + 1
  size_t lastSeen = 0;
};

// The tags of a snapshot's tape. A field is kField and its key, or
// kFieldSeen and the number of a key written before (numbered as written),
// then its value; an object's fields end with kEnd.
enum SnapshotTag : uint8_t {
  kNull,
  kFalse,
  kTrue,
  kInt,
  kReal,
  kString,
  kData,
  kDate,
  kArray,
  kDictionary,
  kObject,
  kSeen,
  kField,
  kFieldSeen,
  kEnd,
};

WriterTables& keptTables() {
  thread_local WriterTables t;
  return t;
}

}  // namespace

// The archive goes straight into the binary writer, object by object: a
// value tree of a large list in between would cost more than the writing.
// objects[i] is the writer's number for the archive's object i (UID i).
// The fields of the objects being encoded, and the contents of the
// containers being made, lie on stacks: a nested object pops its own before
// the one around it goes on, so nothing is allocated per object.
struct ArchiveWriter {
  BinaryPlistBuilder out;
  WriterTables spare;  // taken from the thread for this archive
  std::vector<uint64_t>& objects;
  std::vector<uint64_t>& keys;    // fields: keys as added
  std::vector<uint64_t>& values;  // fields: references by UID, one per key
  std::vector<uint64_t>& items;   // contents of the arrays being made
  std::vector<uint64_t>& plainIndex;
  // Looked up by view: a snapshot's class names lie in its tape.
  struct NameHash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>()(s); }
  };
  std::unordered_map<std::string, uint64_t, NameHash, std::equal_to<>> classes;
  SeenBook seen;
  // The keys of the "$class", "objects" and "keys" fields, added once.
  uint64_t classKey = 0, objectsKey = 0, keysKey = 0;

  // The fields of one object: keys[from, end) and values[from, end).
  struct Fields {
    ArchiveWriter* w;
    size_t from;
    explicit Fields(ArchiveWriter* writer) : w(writer), from(writer->keys.size()) {}
    void set(uint64_t key, uint64_t value) {
      for (size_t i = from; i < w->keys.size(); ++i)
        if (w->keys[i] == key) {
          w->values[i] = value;  // a key set twice keeps the last value
          return;
        }
      w->keys.push_back(key);
      w->values.push_back(value);
    }
  };

  ArchiveWriter()
      : spare(std::move(keptTables())),
        objects(spare.objects),
        keys(spare.keys),
        values(spare.values),
        items(spare.items),
        plainIndex(spare.plainIndex),
        seen(spare.lastSeen) {
    classKey = out.addString("$class");
    objectsKey = out.addString("objects");
    keysKey = out.addString("keys");
  }
  ~ArchiveWriter() {
    for (uint64_t written : objects)
      if (written < plainIndex.size()) plainIndex[written] = 0;
    objects.clear();
    keys.clear();
    values.clear();
    items.clear();
    spare.lastSeen = seen.size();
    keptTables() = std::move(spare);
  }

  uint64_t push(uint64_t written) {
    objects.push_back(written);
    return objects.size() - 1;
  }
  // Equal plain values (strings, numbers, data) share one object: the
  // writer gives equal leaves one number.
  uint64_t plain(uint64_t written) {
    if (written >= plainIndex.size()) plainIndex.resize(std::max<size_t>(written + 1, 2 * plainIndex.size()), 0);
    uint64_t& at = plainIndex[written];
    if (!at) at = push(written) + 1;
    return at - 1;
  }
  uint64_t classRecord(std::string_view name) {
    auto it = classes.find(name);
    if (it != classes.end()) return it->second;
    uint64_t names[] = {out.addString(name), out.addString("Object")};
    uint64_t classKeys[] = {out.addString("$classname"), out.addString("$classes")};
    uint64_t classValues[] = {names[0], out.addArray(names)};
    return classes.emplace(std::string(name), push(out.addDict(classKeys, classValues))).first->second;
  }
  // Containers take their UID before their contents so references stay ordered.
  uint64_t reserve() { return push(0); }
  void fill(uint64_t index, Fields& f) {
    objects[index] = out.addDict(std::span(keys).subspan(f.from), std::span(values).subspan(f.from));
    keys.resize(f.from);
    values.resize(f.from);
  }
  uint64_t uid(uint64_t index) { return out.addUid(index); }
  // An array of the references items[from, end), which are popped.
  uint64_t arrayFrom(size_t from) {
    uint64_t a = out.addArray(std::span(items).subspan(from));
    items.resize(from);
    return a;
  }

  // The file around the root object's index.
  std::vector<uint8_t> finish(uint64_t top, std::string_view topKey) {
    uint64_t topKeys[] = {out.addString(topKey)};
    uint64_t topValues[] = {uid(top)};
    uint64_t keys[] = {out.addString("$version"), out.addString("$archiver"), out.addString("$top"),
                       out.addString("$objects")};
    uint64_t values[] = {out.addUInt(kVersion), out.addString(kArchiverName), out.addDict(topKeys, topValues),
                         out.addArray(objects)};
    return out.finish(out.addDict(keys, values));
  }

  // The kinds, each made in one place for the archive of live objects and for
  // the replay of a snapshot of them: the two make the same bytes.
  uint64_t plainBool(bool b) { return plain(out.addBool(b)); }
  uint64_t plainInt(int64_t i) { return plain(out.addUInt(uint64_t(i))); }
  uint64_t plainReal(double d) { return plain(out.addReal(d)); }
  // The writer repairs text that is not UTF-8 (a property list nothing reads
  // back would cost every other value of the archive).
  uint64_t plainString(std::string_view s) { return plain(out.addString(s)); }
  uint64_t plainData(std::string_view d) { return plain(out.addData(d)); }
  uint64_t date(double secondsSinceReference) {
    uint64_t idx = reserve();
    Fields f(this);
    f.set(out.addString("time"), out.addReal(secondsSinceReference));
    f.set(classKey, uid(classRecord("Date")));
    fill(idx, f);
    return idx;
  }
  // The array of references to item(0) .. item(n - 1), each the index of
  // an object archived by the call.
  template <typename Item>
  uint64_t references(size_t n, Item&& item) {
    const size_t from = items.size();
    for (size_t i = 0; i < n; ++i) {
      uint64_t ref = uid(item(i));
      items.push_back(ref);
    }
    return arrayFrom(from);
  }
  // item(i) archives the array's item i and answers its index.
  template <typename Item>
  uint64_t array(size_t n, Item&& item) {
    uint64_t idx = reserve();
    uint64_t list = references(n, item);
    Fields f(this);
    f.set(objectsKey, list);
    f.set(classKey, uid(classRecord("Array")));
    fill(idx, f);
    return idx;
  }
  // Every key (in order), then every value.
  template <typename Key, typename Value>
  uint64_t dictionary(size_t n, Key&& key, Value&& value) {
    uint64_t idx = reserve();
    uint64_t keyArray = references(n, [&](size_t i) { return plainString(key(i)); });
    uint64_t valueArray = references(n, value);
    Fields f(this);
    f.set(keysKey, keyArray);
    f.set(objectsKey, valueArray);
    f.set(classKey, uid(classRecord("Dictionary")));
    fill(idx, f);
    return idx;
  }
  // An object not archived before: encode(fields) sets its fields, through
  // field() as KeyedArchiver::encode does.
  template <typename Encode>
  uint64_t object(std::string_view className, Encode&& encode) {
    uint64_t idx = reserve();
    Fields f(this);
    encode(f);
    f.set(classKey, uid(classRecord(className)));
    fill(idx, f);
    return idx;
  }
  // The value first, then the key.
  void field(Fields& f, std::string_view key, uint64_t valueIndex) {
    uint64_t ref = uid(valueIndex);
    f.set(out.addString(key), ref);
  }

  uint64_t value(const ArchiveValue& v) {
    struct Visitor {
      ArchiveWriter* w;
      uint64_t operator()(std::monostate) { return 0; }
      uint64_t operator()(bool b) { return w->plainBool(b); }
      uint64_t operator()(int64_t i) { return w->plainInt(i); }
      uint64_t operator()(double d) { return w->plainReal(d); }
      uint64_t operator()(const std::string& s) { return w->plainString(s); }
      uint64_t operator()(const std::vector<uint8_t>& d) {
        return w->plainData(std::string_view(reinterpret_cast<const char*>(d.data()), d.size()));
      }
      uint64_t operator()(const ArchiveDate& d) { return w->date(d.secondsSinceReference); }
      uint64_t operator()(const ArchiveArray& a) {
        constexpr size_t kAhead = 4;
        return w->array(a.size(), [&](size_t i) {
          if (i + kAhead < a.size())
            if (auto* o = a[i + kAhead].get<std::shared_ptr<Archivable>>(); o && *o) w->seen.prefetch(o->get());
          return w->value(a[i]);
        });
      }
      uint64_t operator()(const ArchiveDictionary& d) {
        auto k = d.begin();
        auto v = d.begin();
        return w->dictionary(
            d.size(), [&](size_t) { return std::string_view((k++)->first); },
            [&](size_t) { return w->value((v++)->second); });
      }
      uint64_t operator()(const std::shared_ptr<Archivable>& o) {
        if (!o) return 0;
        const uint64_t fresh = w->objects.size();
        uint64_t idx = w->seen.find(o.get(), fresh);
        if (idx != fresh) return idx;
        return w->object(o->archiveClassName(), [&](Fields& f) {
          KeyedArchiver a;
          a.w_ = w;
          a.dict_ = &f;
          o->encode(a);
        });
      }
    };
    return std::visit(Visitor{this}, v.v);
  }

  // A snapshot's calls, read back in the order they were made.
  struct Tape {
    const uint8_t* p;
    uint8_t tag() { return *p++; }
    uint64_t number() {
      uint64_t n = 0;
      for (int shift = 0;; shift += 7) {
        uint8_t b = *p++;
        n |= uint64_t(b & 0x7f) << shift;
        if (!(b & 0x80)) return n;
      }
    }
    std::string_view text() {
      size_t n = size_t(number());
      std::string_view t(reinterpret_cast<const char*>(p), n);
      p += n;
      return t;
    }
    template <typename T>
    T raw() {
      T x;
      std::memcpy(&x, p, sizeof x);
      p += sizeof x;
      return x;
    }
  };
  // The snapshot's objects by the order they were first met: an object met
  // again is the index it was given then, as the archive of the live
  // objects finds it by address.
  std::vector<uint64_t> replayed;
  std::vector<std::string_view> tapeKeys;  // a snapshot's keys, by number

  uint64_t replay(Tape& t);
};

uint64_t ArchiveWriter::replay(Tape& t) {
  switch (t.tag()) {
    case kNull:
      return 0;
    case kFalse:
      return plainBool(false);
    case kTrue:
      return plainBool(true);
    case kInt:
      return plainInt(t.raw<int64_t>());
    case kReal:
      return plainReal(t.raw<double>());
    case kString:
      return plainString(t.text());
    case kData:
      return plainData(t.text());
    case kDate:
      return date(t.raw<double>());
    case kArray:
      return array(size_t(t.number()), [&](size_t) { return replay(t); });
    case kDictionary: {
      // Every key lies before the values, in the order they are asked for.
      return dictionary(
          size_t(t.number()), [&](size_t) { return t.text(); }, [&](size_t) { return replay(t); });
    }
    case kObject: {
      std::string_view className = t.text();
      // Its index is known before its fields: a field may refer back to it.
      replayed.push_back(objects.size());
      return object(className, [&](Fields& f) {
        for (uint8_t tag = t.tag(); tag == kField || tag == kFieldSeen; tag = t.tag()) {
          std::string_view key;
          if (tag == kField) {
            key = t.text();
            tapeKeys.push_back(key);
          } else {
            key = tapeKeys[size_t(t.number())];
          }
          field(f, key, replay(t));
        }
      });
    }
    case kSeen:
      return replayed[size_t(t.number())];
    default:
      return 0;  // not made by the recorder
  }
}

// Takes down what objects encode, as the tape ArchiveWriter::replay reads.
struct SnapshotRecorder {
  std::vector<uint8_t>& tape;
  uint8_t* at;  // where the next byte goes
  uint8_t* end;
  SeenBook seen;

  // expectedObjects: sizes the book of objects met.
  SnapshotRecorder(std::vector<uint8_t>& t, size_t expectedObjects)
      : tape(t), at(t.data()), end(t.data() + t.size()), seen(expectedObjects) {}
  size_t used() const { return size_t(at - tape.data()); }

  // Room for n more bytes.
  void room(size_t n) {
    if (size_t(end - at) < n) grow(n);
  }
  __attribute__((noinline)) void grow(size_t n) {
    size_t u = used();
    tape.resize(std::max<size_t>(2 * tape.size(), u + n + 4096));
    at = tape.data() + u;
    end = tape.data() + tape.size();
  }
  // The put* calls write within room made before.
  void put(uint8_t b) { *at++ = b; }
  void putNumber(uint64_t n) {
    while (n >= 0x80) {
      *at++ = uint8_t(n) | 0x80;
      n >>= 7;
    }
    *at++ = uint8_t(n);
  }
  // Empty text or data may lie nowhere (a null data()), which memcpy must
  // never be given, even for no bytes.
  void putBytes(const void* p, size_t n) {
    if (n == 0) return;
    std::memcpy(at, p, n);
    at += n;
  }
  void putText(std::string_view s) {
    putNumber(s.size());
    putBytes(s.data(), s.size());
  }
  static constexpr size_t kNumberRoom = 10;

  void tag(uint8_t t) {
    room(1);
    put(t);
  }
  void taggedNumber(uint8_t t, uint64_t n) {
    room(1 + kNumberRoom);
    put(t);
    putNumber(n);
  }
  void taggedText(uint8_t t, std::string_view s) {
    room(1 + kNumberRoom + s.size());
    put(t);
    putText(s);
  }
  template <typename T>
  void taggedRaw(uint8_t t, T x) {
    room(1 + sizeof x);
    put(t);
    putBytes(&x, sizeof x);
  }
  void text(std::string_view s) {
    room(kNumberRoom + s.size());
    putText(s);
  }

  // Keys are mostly literals, so where a key lies tells which one it likely
  // is: a key met again where it lay before is written as its number (its
  // text is compared: another key may lie there now). Others go in whole.
  struct KeySlot {
    const char* at = nullptr;
    size_t size = 0;
    size_t offset = 0;  // of its text in the tape
    uint64_t number = 0;
  };
  static constexpr size_t kKeySlots = 1024;
  std::vector<KeySlot> keySlots = std::vector<KeySlot>(kKeySlots);
  uint64_t keysWritten = 0;

  void key(std::string_view k) {
    KeySlot& slot = keySlots[(uintptr_t(k.data()) * 0x9E3779B97F4A7C15ULL) >> 54];
    if (slot.at == k.data() && slot.size == k.size() &&
        (k.empty() || std::memcmp(tape.data() + slot.offset, k.data(), k.size()) == 0))
      return taggedNumber(kFieldSeen, slot.number);
    room(1 + kNumberRoom + k.size());
    put(kField);
    putNumber(k.size());
    slot = {k.data(), k.size(), used(), keysWritten++};
    putBytes(k.data(), k.size());
  }

  void value(const ArchiveValue& v) {
    struct Visitor {
      SnapshotRecorder* r;
      void operator()(std::monostate) { r->tag(kNull); }
      void operator()(bool b) { r->tag(b ? kTrue : kFalse); }
      void operator()(int64_t i) { r->taggedRaw(kInt, i); }
      void operator()(double d) { r->taggedRaw(kReal, d); }
      void operator()(const std::string& s) { r->taggedText(kString, s); }
      void operator()(const std::vector<uint8_t>& d) {
        r->taggedText(kData, std::string_view(reinterpret_cast<const char*>(d.data()), d.size()));
      }
      void operator()(const ArchiveDate& d) { r->taggedRaw(kDate, d.secondsSinceReference); }
      void operator()(const ArchiveArray& a) {
        r->taggedNumber(kArray, a.size());
        // As the archive does: the look-ups of a large list miss the caches.
        constexpr size_t kAhead = 4;
        for (size_t i = 0; i < a.size(); ++i) {
          if (i + kAhead < a.size())
            if (auto* o = a[i + kAhead].get<std::shared_ptr<Archivable>>(); o && *o) r->seen.prefetch(o->get());
          r->value(a[i]);
        }
      }
      void operator()(const ArchiveDictionary& d) {
        r->taggedNumber(kDictionary, d.size());
        for (auto& e : d) r->text(e.first);
        for (auto& e : d) r->value(e.second);
      }
      void operator()(const std::shared_ptr<Archivable>& o) {
        if (!o) return r->tag(kNull);
        const uint64_t fresh = r->seen.size();
        uint64_t ordinal = r->seen.find(o.get(), fresh);
        if (ordinal != fresh) return r->taggedNumber(kSeen, ordinal);
        r->taggedText(kObject, o->archiveClassName());
        KeyedArchiver a;
        a.rec_ = r;
        o->encode(a);
        r->tag(kEnd);
      }
    };
    std::visit(Visitor{this}, v.v);
  }
};

void KeyedArchiver::encode(std::string_view key, const ArchiveValue& value) {
  if (key.empty() || key[0] == '$') return;  // "$" keys belong to the layout
  if (rec_) {
    rec_->key(key);
    rec_->value(value);
    return;
  }
  if (!w_) return;
  w_->field(*static_cast<ArchiveWriter::Fields*>(dict_), key, w_->value(value));
}

namespace {

ArchiveSnapshot& keptSnapshot() {
  thread_local ArchiveSnapshot kept;
  return kept;
}

// How many objects the last snapshot on this thread met.
size_t& lastSnapshotObjects() {
  thread_local size_t n = 0;
  return n;
}

}  // namespace

ArchiveSnapshot ArchiveSnapshot::take(const ArchiveValue& root) {
  ArchiveSnapshot s = std::move(keptSnapshot());
  s.used_ = 0;
  SnapshotRecorder r(s.tape_, lastSnapshotObjects());
  r.value(root);
  s.used_ = r.used();
  lastSnapshotObjects() = r.seen.size();
  return s;
}

void ArchiveSnapshot::wipe() {
  base::secureWipe(tape_.data(), used_);
  used_ = 0;
}

void ArchiveSnapshot::recycle(ArchiveSnapshot&& snapshot) {
  ArchiveSnapshot s = std::move(snapshot);
  s.wipe();
  // Small ones cost nothing to make afresh.
  if (s.tape_.size() < (size_t(1) << 20)) return;
  keptSnapshot() = std::move(s);
}

std::vector<uint8_t> KeyedArchiver::archive(const ArchiveSnapshot& snapshot, const std::string& topKey) {
  ArchiveWriter w;
  w.push(w.out.addString("$null"));
  uint64_t top = 0;
  if (snapshot.used_) {
    ArchiveWriter::Tape t{snapshot.tape_.data()};
    top = w.replay(t);
  }
  return w.finish(top, topKey);
}

std::vector<uint8_t> KeyedArchiver::archive(const ArchiveValue& root) { return archive(root, "root"); }

std::vector<uint8_t> KeyedArchiver::archive(const ArchiveValue& root, const std::string& topKey) {
  ArchiveWriter w;
  w.push(w.out.addString("$null"));
  uint64_t top = w.value(root);
  return w.finish(top, topKey);
}

// ---------------------------------------------------------------------------

// An array's items in order. libplist finds an item by index by walking the
// list, which made reading a large archive quadratic.
std::vector<plist_t> arrayItems(plist_t a) {
  std::vector<plist_t> out;
  plist_array_iter it = nullptr;
  plist_array_new_iter(a, &it);
  for (plist_t item = nullptr;;) {
    plist_array_next_item(a, it, &item);
    if (!item) break;
    out.push_back(item);
  }
  std::free(it);
  return out;
}

struct ArchiveReader {
  std::vector<plist_t> objects;
  uint64_t count = 0;
  // By uid: decoded objects (shared, so each is made once) and those being
  // decoded (a reference back to one is a cycle). Plain values are read again
  // instead of kept.
  std::vector<std::optional<ArchiveValue>> memo;
  std::vector<char> inProgress;
  std::optional<base::Error> error;
  int depth = 0;

  void fail(long code, const std::string& why) {
    if (!error) error = base::Error(kArchiveErrorDomain, code, "the archive cannot be read: " + why);
  }

  ArchiveValue node(plist_t n) {
    if (error || !n) return {};
    switch (plist_get_node_type(n)) {
      case PLIST_UID: {
        uint64_t u = 0;
        plist_get_uid_val(n, &u);
        return ref(u);
      }
      case PLIST_BOOLEAN: {
        uint8_t b = 0;
        plist_get_bool_val(n, &b);
        return ArchiveValue(bool(b));
      }
      case PLIST_UINT: {
        uint64_t u = 0;
        plist_get_uint_val(n, &u);
        return ArchiveValue(int64_t(u));
      }
      case PLIST_REAL: {
        double d = 0;
        plist_get_real_val(n, &d);
        return ArchiveValue(d);
      }
      case PLIST_STRING: {
        // Bytes that are not UTF-8 (an ASCII string with high bytes) are read
        // as the writer would write them back, each bad byte U+FFFD: what is
        // read is what a save keeps, and the rest of the file stays.
        std::string text = stringOf(n);
        if (!base::isValidUtf8(text)) text = base::toValidUtf8(text);
        return ArchiveValue(std::move(text));
      }
      case PLIST_DATA: {
        char* d = nullptr;
        uint64_t len = 0;
        plist_get_data_val(n, &d, &len);
        std::vector<uint8_t> out(reinterpret_cast<uint8_t*>(d), reinterpret_cast<uint8_t*>(d) + len);
        std::free(d);
        return ArchiveValue(std::move(out));
      }
      default:
        fail(kArchiveErrorCorrupt, "unexpected value type");
        return {};
    }
  }

  std::vector<plist_t> uidArray(plist_t obj, const char* key) {
    std::vector<plist_t> out;
    plist_t a = plist_dict_get_item(obj, key);
    if (!a || plist_get_node_type(a) != PLIST_ARRAY) {
      fail(kArchiveErrorCorrupt, std::string("missing ") + key);
      return out;
    }
    return arrayItems(a);
  }

  ArchiveValue ref(uint64_t uid) {
    if (error) return {};
    if (uid == 0) return {};
    if (uid >= count) {
      fail(kArchiveErrorCorrupt, "reference out of range");
      return {};
    }
    if (memo[uid]) return *memo[uid];
    if (inProgress[uid] || depth > kMaxDepth) {
      fail(kArchiveErrorCorrupt, "objects refer to themselves");
      return {};
    }
    plist_t obj = objects[uid];
    if (plist_get_node_type(obj) != PLIST_DICT) {
      if (plist_get_node_type(obj) == PLIST_UID) {
        fail(kArchiveErrorCorrupt, "reference to a reference");
        return {};
      }
      return node(obj);
    }
    plist_t cls = plist_dict_get_item(obj, "$class");
    uint64_t cuid = 0;
    if (!cls || plist_get_node_type(cls) != PLIST_UID || (plist_get_uid_val(cls, &cuid), cuid >= count)) {
      fail(kArchiveErrorCorrupt, "object without a class");
      return {};
    }
    plist_t crec = objects[cuid];
    plist_t cname = crec && plist_get_node_type(crec) == PLIST_DICT ? plist_dict_get_item(crec, "$classname") : nullptr;
    if (!cname || plist_get_node_type(cname) != PLIST_STRING) {
      fail(kArchiveErrorCorrupt, "bad class record");
      return {};
    }
    std::string name = stringOf(cname);
    inProgress[uid] = 1;
    ++depth;
    ArchiveValue out;
    if (name == "Array") {
      ArchiveArray a;
      for (plist_t e : uidArray(obj, "objects")) a.push_back(node(e));
      out = std::move(a);
    } else if (name == "Dictionary") {
      auto keys = uidArray(obj, "keys");
      auto vals = uidArray(obj, "objects");
      if (keys.size() != vals.size()) fail(kArchiveErrorCorrupt, "dictionary keys and values differ in number");
      ArchiveDictionary d;
      for (size_t i = 0; i < keys.size() && !error; ++i) {
        ArchiveValue k = node(keys[i]);
        const std::string* ks = k.get<std::string>();
        if (!ks) {
          fail(kArchiveErrorCorrupt, "dictionary key is not a string");
          break;
        }
        d[*ks] = node(vals[i]);
      }
      out = std::move(d);
    } else if (name == "Date") {
      plist_t t = plist_dict_get_item(obj, "time");
      double s = 0;
      if (!t || plist_get_node_type(t) != PLIST_REAL)
        fail(kArchiveErrorCorrupt, "date without time");
      else
        plist_get_real_val(t, &s);
      out = ArchiveDate{s};
    } else {
      KeyedUnarchiver::Factory f;
      {
        std::lock_guard lk(registryMu());
        auto it = registry().find(name);
        if (it != registry().end()) f = it->second;
      }
      if (!f) {
        fail(kArchiveErrorUnknownClass, "class " + name + " is not known");
      } else {
        KeyedUnarchiver u;
        u.r_ = this;
        u.dict_ = obj;
        auto o = f(u);
        if (!o && !error) fail(kArchiveErrorCorrupt, "class " + name + " refused its data");
        out = std::shared_ptr<Archivable>(o);
      }
    }
    --depth;
    inProgress[uid] = 0;
    if (error) return {};
    memo[uid] = out;
    return out;
  }
};

void KeyedUnarchiver::registerClass(const std::string& name, Factory factory) {
  std::lock_guard lk(registryMu());
  registry()[name] = std::move(factory);
}

void* KeyedUnarchiver::item(const std::string& key) const {
  if (!dict_) return nullptr;
  auto* self = const_cast<KeyedUnarchiver*>(this);
  if (!indexed_) {
    self->indexed_ = true;
    plist_t d = const_cast<plist_t>(dict_);
    plist_dict_iter it = nullptr;
    plist_dict_new_iter(d, &it);
    for (;;) {
      char* k = nullptr;
      plist_t v = nullptr;
      plist_dict_next_item(d, it, &k, &v);
      if (!v) {
        std::free(k);
        break;
      }
      if (k) {
        size_t n = std::strlen(k);
        self->keys_.push_back({uint32_t(keyText_.size()), uint32_t(n), v});
        self->keyText_.append(k, n);
        std::free(k);
      }
    }
    std::free(it);
    // A key written twice: the library's look-up finds the first.
    std::stable_sort(self->keys_.begin(), self->keys_.end(),
                     [this](const Key& a, const Key& b) { return keyOf(a) < keyOf(b); });
  }
  auto at = std::lower_bound(keys_.begin(), keys_.end(), std::string_view(key),
                             [this](const Key& e, std::string_view k) { return keyOf(e) < k; });
  return at != keys_.end() && keyOf(*at) == key ? at->item : nullptr;
}

bool KeyedUnarchiver::containsKey(const std::string& key) const { return item(key) != nullptr; }

ArchiveValue KeyedUnarchiver::decode(const std::string& key) {
  if (!r_ || !dict_ || key.empty() || key[0] == '$') return {};
  return r_->node(static_cast<plist_t>(item(key)));
}

std::string KeyedUnarchiver::decodeString(const std::string& key, std::string dflt) {
  auto v = decode(key);
  auto* p = v.get<std::string>();
  return p ? *p : dflt;
}
int64_t KeyedUnarchiver::decodeInt(const std::string& key, int64_t dflt) {
  auto v = decode(key);
  if (auto* p = v.get<int64_t>()) return *p;
  if (auto* b = v.get<bool>()) return *b;
  return dflt;
}
double KeyedUnarchiver::decodeDouble(const std::string& key, double dflt) {
  auto v = decode(key);
  if (auto* p = v.get<double>()) return *p;
  if (auto* i = v.get<int64_t>()) return double(*i);
  return dflt;
}
bool KeyedUnarchiver::decodeBool(const std::string& key, bool dflt) {
  auto v = decode(key);
  if (auto* p = v.get<bool>()) return *p;
  if (auto* i = v.get<int64_t>()) return *i != 0;
  return dflt;
}
std::vector<uint8_t> KeyedUnarchiver::decodeData(const std::string& key) {
  auto v = decode(key);
  auto* p = v.get<std::vector<uint8_t>>();
  return p ? *p : std::vector<uint8_t>();
}

void KeyedUnarchiver::fail(const std::string& why) {
  if (r_) r_->fail(kArchiveErrorCorrupt, why);
}

std::optional<ArchiveValue> KeyedUnarchiver::unarchive(const std::vector<uint8_t>& bytes, base::Error* error) {
  return unarchive(bytes, "root", error);
}

std::optional<ArchiveValue> KeyedUnarchiver::unarchive(const std::vector<uint8_t>& bytes, const std::string& topKey,
                                                       base::Error* error) {
  auto bad = [&](const std::string& why) -> std::optional<ArchiveValue> {
    if (error) *error = base::Error(kArchiveErrorDomain, kArchiveErrorCorrupt, "the archive cannot be read: " + why);
    return std::nullopt;
  };
  if (bytes.size() < 8 || std::memcmp(bytes.data(), "bplist00", 8) != 0) return bad("not a binary property list");
  if (bytes.size() > UINT32_MAX) return bad("too large");
  plist_t doc = nullptr;
  plist_from_bin(reinterpret_cast<const char*>(bytes.data()), uint32_t(bytes.size()), &doc);
  if (!doc) return bad("malformed property list");
  std::unique_ptr<void, void (*)(void*)> guard(doc, [](void* p) { plist_free(static_cast<plist_t>(p)); });
  if (hasKeyWithNul(bytes)) return bad("a dictionary key holds a NUL character");
  if (plist_get_node_type(doc) != PLIST_DICT) return bad("not a dictionary");
  plist_t objects = plist_dict_get_item(doc, "$objects");
  plist_t top = plist_dict_get_item(doc, "$top");
  plist_t archiver = plist_dict_get_item(doc, "$archiver");
  if (!objects || plist_get_node_type(objects) != PLIST_ARRAY || !top || plist_get_node_type(top) != PLIST_DICT ||
      !archiver || plist_get_node_type(archiver) != PLIST_STRING)
    return bad("not a keyed archive");
  plist_t root = plist_dict_get_item(top, topKey.c_str());
  if (!root || plist_get_node_type(root) != PLIST_UID) return bad("no root object");
  ArchiveReader r;
  r.objects = arrayItems(objects);
  r.count = r.objects.size();
  r.memo.resize(r.count);
  r.inProgress.assign(r.count, 0);
  ArchiveValue v = r.node(root);
  if (r.error) {
    if (error) *error = *r.error;
    return std::nullopt;
  }
  return v;
}

}  // namespace platform

namespace platform {

ArchiveDate ArchiveDate::now() {
  constexpr double kReferenceOffset = 978307200.0;  // 2001-01-01 in Unix seconds
  double unix = std::chrono::duration<double>(clock().wallTime().time_since_epoch()).count();
  return ArchiveDate{unix - kReferenceOffset};
}

}  // namespace platform
