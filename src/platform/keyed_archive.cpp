#include "platform/keyed_archive.h"

#include <chrono>

#include "platform/clock.h"

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <unordered_map>

#include <plist/plist.h>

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
  std::unordered_map<std::string, uint64_t> classes;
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
  uint64_t classRecord(const std::string& name) {
    auto it = classes.find(name);
    if (it != classes.end()) return it->second;
    uint64_t names[] = {out.addString(name), out.addString("Object")};
    uint64_t classKeys[] = {out.addString("$classname"), out.addString("$classes")};
    uint64_t classValues[] = {names[0], out.addArray(names)};
    return classes[name] = push(out.addDict(classKeys, classValues));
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

  uint64_t value(const ArchiveValue& v) {
    struct Visitor {
      ArchiveWriter* w;
      uint64_t operator()(std::monostate) { return 0; }
      uint64_t operator()(bool b) { return w->plain(w->out.addBool(b)); }
      uint64_t operator()(int64_t i) { return w->plain(w->out.addUInt(uint64_t(i))); }
      uint64_t operator()(double d) { return w->plain(w->out.addReal(d)); }
      // The writer repairs text that is not UTF-8 (a property list nothing
      // reads back would cost every other value of the archive).
      uint64_t operator()(const std::string& s) { return w->plain(w->out.addString(s)); }
      uint64_t operator()(const std::vector<uint8_t>& d) {
        return w->plain(w->out.addData(std::string_view(reinterpret_cast<const char*>(d.data()), d.size())));
      }
      uint64_t operator()(const ArchiveDate& d) {
        uint64_t idx = w->reserve();
        Fields f(w);
        f.set(w->out.addString("time"), w->out.addReal(d.secondsSinceReference));
        f.set(w->classKey, w->uid(w->classRecord("Date")));
        w->fill(idx, f);
        return idx;
      }
      uint64_t operator()(const ArchiveArray& a) {
        uint64_t idx = w->reserve();
        const size_t from = w->items.size();
        constexpr size_t kAhead = 4;
        for (size_t i = 0; i < a.size(); ++i) {
          if (i + kAhead < a.size())
            if (auto* o = a[i + kAhead].get<std::shared_ptr<Archivable>>(); o && *o) w->seen.prefetch(o->get());
          uint64_t ref = w->uid(w->value(a[i]));
          w->items.push_back(ref);
        }
        uint64_t array = w->arrayFrom(from);
        Fields f(w);
        f.set(w->objectsKey, array);
        f.set(w->classKey, w->uid(w->classRecord("Array")));
        w->fill(idx, f);
        return idx;
      }
      uint64_t operator()(const ArchiveDictionary& d) {
        uint64_t idx = w->reserve();
        const size_t from = w->items.size();
        for (auto& entry : d) w->items.push_back(w->uid(w->plain(w->out.addString(entry.first))));
        uint64_t keyArray = w->arrayFrom(from);
        for (auto& entry : d) {
          uint64_t ref = w->uid(w->value(entry.second));
          w->items.push_back(ref);
        }
        uint64_t valueArray = w->arrayFrom(from);
        Fields f(w);
        f.set(w->keysKey, keyArray);
        f.set(w->objectsKey, valueArray);
        f.set(w->classKey, w->uid(w->classRecord("Dictionary")));
        w->fill(idx, f);
        return idx;
      }
      uint64_t operator()(const std::shared_ptr<Archivable>& o) {
        if (!o) return 0;
        const uint64_t fresh = w->objects.size();
        uint64_t idx = w->seen.find(o.get(), fresh);
        if (idx != fresh) return idx;
        w->reserve();
        KeyedArchiver a;
        a.w_ = w;
        Fields f(w);
        a.dict_ = &f;
        o->encode(a);
        f.set(w->classKey, w->uid(w->classRecord(o->archiveClassName())));
        w->fill(idx, f);
        return idx;
      }
    };
    return std::visit(Visitor{this}, v.v);
  }
};

void KeyedArchiver::encode(const std::string& key, const ArchiveValue& value) {
  if (!w_ || key.empty() || key[0] == '$') return;  // "$" keys belong to the layout
  uint64_t uid = w_->uid(w_->value(value));
  static_cast<ArchiveWriter::Fields*>(dict_)->set(w_->out.addString(key), uid);
}

std::vector<uint8_t> KeyedArchiver::archive(const ArchiveValue& root) { return archive(root, "root"); }

std::vector<uint8_t> KeyedArchiver::archive(const ArchiveValue& root, const std::string& topKey) {
  ArchiveWriter w;
  w.push(w.out.addString("$null"));
  uint64_t top = w.value(root);
  uint64_t topKeys[] = {w.out.addString(topKey)};
  uint64_t topValues[] = {w.uid(top)};
  uint64_t keys[] = {w.out.addString("$version"), w.out.addString("$archiver"), w.out.addString("$top"),
                     w.out.addString("$objects")};
  uint64_t values[] = {w.out.addUInt(kVersion), w.out.addString(kArchiverName), w.out.addDict(topKeys, topValues),
                       w.out.addArray(w.objects)};
  return w.out.finish(w.out.addDict(keys, values));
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

bool KeyedUnarchiver::containsKey(const std::string& key) const {
  return dict_ && plist_dict_get_item(const_cast<plist_t>(dict_), key.c_str()) != nullptr;
}

ArchiveValue KeyedUnarchiver::decode(const std::string& key) {
  if (!r_ || !dict_ || key.empty() || key[0] == '$') return {};
  return r_->node(plist_dict_get_item(const_cast<plist_t>(dict_), key.c_str()));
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
