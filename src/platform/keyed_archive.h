#pragma once
// Keyed archives: objects encoded by key into a binary property list in the
// keyed-archiver layout ($archiver, $objects, $top, $version; objects refer
// to each other by UID; classes by $class records). A file that cannot be
// decoded gives an error, never a crash.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/error.h"

namespace platform {

inline constexpr const char* kArchiveErrorDomain = "KeyedArchiveErrorDomain";
enum ArchiveErrorCode : long { kArchiveErrorCorrupt = 4864, kArchiveErrorUnknownClass = 4865 };

class KeyedArchiver;
class KeyedUnarchiver;

class Archivable {
 public:
  virtual ~Archivable() = default;
  virtual std::string archiveClassName() const = 0;
  virtual void encode(KeyedArchiver& archiver) const = 0;
};

struct ArchiveDate {
  double secondsSinceReference = 0;  // seconds since 2001-01-01 00:00:00 UTC
  bool operator==(const ArchiveDate&) const = default;
  // The wall time of platform::clock().
  static ArchiveDate now();
};

struct ArchiveValue;
using ArchiveArray = std::vector<ArchiveValue>;
using ArchiveDictionary = std::map<std::string, ArchiveValue>;

// gcc 12 at -O2 takes the moved-from alternative of the variant's implicit
// move for uninitialised (its false positive); the pragma covers every move
// inlined through here, which is where the warning names the cause.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
struct ArchiveValue {
  std::variant<std::monostate, bool, int64_t, double, std::string, std::vector<uint8_t>, ArchiveDate, ArchiveArray,
               ArchiveDictionary, std::shared_ptr<Archivable>>
      v;
  ArchiveValue() = default;
  template <typename T>
  ArchiveValue(T x) : v(std::move(x)) {}
  ArchiveValue(int x) : v(int64_t(x)) {}
  ArchiveValue(const char* s) : v(std::string(s)) {}
  bool isNull() const { return v.index() == 0; }
  template <typename T>
  const T* get() const { return std::get_if<T>(&v); }
};
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

// What the objects under a root encode, read out of them as plain values:
// taken on the thread that owns the objects, archived on any other into the
// very bytes archive(root) gives (the same calls, in the same order, with
// the same objects shared). It holds no reference to the objects.
class ArchiveSnapshot {
 public:
  ArchiveSnapshot() = default;
  ArchiveSnapshot(ArchiveSnapshot&&) = default;
  ArchiveSnapshot& operator=(ArchiveSnapshot&&) = default;
  ArchiveSnapshot(const ArchiveSnapshot&) = delete;
  ArchiveSnapshot& operator=(const ArchiveSnapshot&) = delete;

  static ArchiveSnapshot take(const ArchiveValue& root);
  bool empty() const { return used_ == 0; }
  size_t size() const { return used_; }  // bytes held
  // Overwrites what it holds; it is empty after.
  void wipe();
  // A snapshot no longer needed, wiped, and (when large) kept for the next
  // take on the calling thread: a large list taken again lands in memory
  // already in use.
  static void recycle(ArchiveSnapshot&& snapshot);

 private:
  friend class KeyedArchiver;
  friend struct SnapshotRecorder;
  friend struct ArchiveWriter;
  std::vector<uint8_t> tape_;  // its first used_ bytes hold the calls
  size_t used_ = 0;
};

class KeyedArchiver {
 public:
  // The key is copied: a temporary will do.
  void encode(std::string_view key, const ArchiveValue& value);
  // The whole archive with root as its root object.
  static std::vector<uint8_t> archive(const ArchiveValue& root);
  // The same with the root under another top-level key.
  static std::vector<uint8_t> archive(const ArchiveValue& root, const std::string& topKey);
  // The archive of the root a snapshot was taken of.
  static std::vector<uint8_t> archive(const ArchiveSnapshot& snapshot, const std::string& topKey = "root");

 private:
  friend struct ArchiveWriter;
  friend struct SnapshotRecorder;
  struct ArchiveWriter* w_ = nullptr;
  void* dict_ = nullptr;
  struct SnapshotRecorder* rec_ = nullptr;
};

class KeyedUnarchiver {
 public:
  using Factory = std::function<std::shared_ptr<Archivable>(KeyedUnarchiver&)>;
  // Classes that may appear in archives, by archived class name.
  static void registerClass(const std::string& name, Factory factory);

  bool containsKey(const std::string& key) const;
  ArchiveValue decode(const std::string& key);
  // Typed reads: the default when the key is absent or holds another type.
  std::string decodeString(const std::string& key, std::string dflt = {});
  int64_t decodeInt(const std::string& key, int64_t dflt = 0);
  double decodeDouble(const std::string& key, double dflt = 0);
  bool decodeBool(const std::string& key, bool dflt = false);
  std::vector<uint8_t> decodeData(const std::string& key);
  template <typename T>
  std::shared_ptr<T> decodeObject(const std::string& key) {
    auto v = decode(key);
    auto* p = v.get<std::shared_ptr<Archivable>>();
    return p ? std::dynamic_pointer_cast<T>(*p) : nullptr;
  }
  // A factory may call this to fail the whole decode.
  void fail(const std::string& why);

  static std::optional<ArchiveValue> unarchive(const std::vector<uint8_t>& bytes, base::Error* error = nullptr);
  static std::optional<ArchiveValue> unarchive(const std::vector<uint8_t>& bytes, const std::string& topKey,
                                               base::Error* error = nullptr);

 private:
  friend struct ArchiveReader;
  struct ArchiveReader* r_ = nullptr;
  uint64_t object_ = 0;  // the object's dictionary, by number in the file
  // The object's keys, hashed at the first look-up: a class decoding all of
  // its keys would otherwise make reading an object quadratic in its keys.
  struct Key {
    std::string_view text;  // in the file, or in owned_
    uint64_t value;
  };
  std::vector<Key> keys_;
  std::vector<uint32_t> slots_;     // open addressing: a key's index + 1, or 0
  std::vector<std::string> owned_;  // keys written as UTF-16, as UTF-8
  bool indexed_ = false;
  uint64_t item(std::string_view key) const;
};

}  // namespace platform
