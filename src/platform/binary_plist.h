#pragma once
// A property-list value tree and its binary ("bplist00") writer. Written in
// one pass over the tree, so the cost is linear in the values written; equal
// leaves (strings, numbers, data, references) are stored once. Reading stays
// with libplist.

#include <cstdint>
#include <string>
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

}  // namespace platform
