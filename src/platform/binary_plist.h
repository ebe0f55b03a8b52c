#pragma once
// A property-list value tree and its binary ("bplist00") writer, and the
// builder under it for writers that keep no tree. The cost is linear in the
// values written; equal leaves (strings, numbers, data, references) are
// stored once. A thread keeps its last builder's tables for the next, so a
// large file written again grows no tables. The reader reads objects in
// place, as they are asked for: no tree is built.

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

struct PlistNode {
  enum class Kind : uint8_t { Bool, UInt, Real, String, Data, Uid, Array, Dict };

  Kind kind = Kind::String;
  bool boolean = false;
  uint64_t integer = 0;  // UInt and Uid
  double real = 0;
  std::string bytes;              // String (UTF-8) and Data
  std::vector<PlistNode> items;   // Array items; Dict values
  std::vector<std::string> keys;  // Dict keys, one per value

  static PlistNode makeBool(bool b);
  static PlistNode makeUInt(uint64_t u);
  static PlistNode makeReal(double d);
  static PlistNode makeString(std::string s);
  static PlistNode makeData(std::string d);
  static PlistNode makeUid(uint64_t u);
  static PlistNode makeArray();
  static PlistNode makeDict();

  // Dict: a key set twice keeps the last value.
  void set(const std::string& key, PlistNode value);
  void append(PlistNode value) { items.push_back(std::move(value)); }
};

// Strings are written as ASCII when they are, else as UTF-16; a string that
// is not UTF-8 has each ill-formed byte replaced by U+FFFD.
std::vector<uint8_t> writeBinaryPlist(const PlistNode& root);

// A binary property list made object by object, with no tree in between
// (the archive of a large list would be one of millions of nodes). Each add
// returns the object's number, by which containers name their contents;
// an equal leaf added again gives the number it had. Strings as above.
class BinaryPlistBuilder {
 public:
  BinaryPlistBuilder();
  ~BinaryPlistBuilder();
  BinaryPlistBuilder(const BinaryPlistBuilder&) = delete;
  BinaryPlistBuilder& operator=(const BinaryPlistBuilder&) = delete;

  uint64_t addBool(bool b);
  uint64_t addUInt(uint64_t u);
  uint64_t addReal(double d);
  uint64_t addString(std::string_view utf8);
  uint64_t addData(std::string_view bytes);
  uint64_t addUid(uint64_t u);
  // The contents are objects added before.
  uint64_t addArray(std::span<const uint64_t> items);
  // keys[i] (strings) names values[i]; pairs beyond the shorter list are left out.
  uint64_t addDict(std::span<const uint64_t> keys, std::span<const uint64_t> values);
  // The file, with root as its top object. Nothing is added after.
  std::vector<uint8_t> finish(uint64_t root);
  // A file no longer needed, wiped, and (when large) kept for the next
  // builder on this thread to fill: a large file made again lands in memory
  // already in use rather than in fresh pages.
  static void recycle(std::vector<uint8_t>&& file);

 private:
  struct Impl;
  // The tables of the last builder on this thread, kept for the next.
  static std::unique_ptr<Impl>& spare();
  std::unique_ptr<Impl> impl_;
};

// A binary property list read where it lies: each object is decoded from
// the bytes when asked for, and checked then (offsets, sizes, references
// within the file), so a damaged file gives kBad, never a read outside it.
// The bytes must outlive the reader.
class BinaryPlistReader {
 public:
  enum Kind : uint8_t { kBad, kNull, kBool, kInt, kReal, kDate, kData, kAscii, kUtf16, kUid, kArray, kSet, kDict };
  struct Object {
    Kind kind = kBad;
    bool boolean = false;
    uint64_t count = 0;  // bytes (Int, Real, Date, Data, Ascii, Uid), units (Utf16), references (Array, Set), pairs (Dict)
    size_t at = 0;       // where the payload starts
  };

  // False when the trailer or the offset table is not sound.
  bool open(const uint8_t* data, size_t size);
  uint64_t objectCount() const { return count_; }
  uint64_t topObject() const { return top_; }

  Object object(uint64_t index) const;
  // The i-th reference of an Array or Set; of a Dict, keys are 0..count-1
  // and values count..2*count-1. Checked against the object count: an
  // out-of-range one gives objectCount().
  uint64_t reference(const Object& container, uint64_t i) const;

  int64_t integer(const Object& o) const;  // Int (the low 64 bits of a 16-byte one), Uid
  double real(const Object& o) const;      // Real, Date
  std::string_view bytes(const Object& o) const;  // Data, Ascii
  // Ascii as it is, Utf16 as UTF-8 (an unpaired surrogate as U+FFFD).
  std::string text(const Object& o) const;
  bool isString(const Object& o) const { return o.kind == kAscii || o.kind == kUtf16; }
  // Whether a string object equals key, without making a string of an
  // ASCII one.
  bool textEquals(const Object& o, std::string_view key) const;
  // The value of a Dict's first key equal to key, or objectCount() when
  // there is none; keyNotText is set when a key on the way is not a string.
  uint64_t find(const Object& dict, std::string_view key, bool* keyNotText = nullptr) const;

 private:
  uint64_t sized(size_t at, unsigned size) const;
  const uint8_t* data_ = nullptr;
  size_t end_ = 0;  // where the trailer starts
  size_t tableAt_ = 0;
  unsigned offsetSize_ = 0, refSize_ = 0;
  uint64_t count_ = 0, top_ = 0;
};

}  // namespace platform
