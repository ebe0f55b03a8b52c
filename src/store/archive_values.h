#pragma once
// Reading and writing the value kinds of the store's records. A key that is
// absent, null or of another kind reads as the kind's default (none, NO, 0).

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "platform/keyed_archive.h"

namespace storearchive {

inline std::optional<std::string> text(platform::KeyedUnarchiver& u, const std::string& key) {
  auto v = u.decode(key);
  auto* s = v.get<std::string>();
  return s ? std::optional<std::string>(*s) : std::nullopt;
}

inline std::optional<std::vector<uint8_t>> bytes(platform::KeyedUnarchiver& u, const std::string& key) {
  auto v = u.decode(key);
  auto* b = v.get<std::vector<uint8_t>>();
  return b ? std::optional<std::vector<uint8_t>>(*b) : std::nullopt;
}

inline std::optional<platform::ArchiveDate> date(platform::KeyedUnarchiver& u, const std::string& key) {
  auto v = u.decode(key);
  auto* d = v.get<platform::ArchiveDate>();
  return d ? std::optional<platform::ArchiveDate>(*d) : std::nullopt;
}

inline int32_t int32(platform::KeyedUnarchiver& u, const std::string& key) {
  return static_cast<int32_t>(u.decodeInt(key));
}

inline platform::ArchiveValue value(const std::optional<std::string>& s) {
  return s ? platform::ArchiveValue(*s) : platform::ArchiveValue();
}
inline platform::ArchiveValue value(const std::optional<std::vector<uint8_t>>& b) {
  return b ? platform::ArchiveValue(*b) : platform::ArchiveValue();
}
inline platform::ArchiveValue value(const std::optional<platform::ArchiveDate>& d) {
  return d ? platform::ArchiveValue(*d) : platform::ArchiveValue();
}

// "%@" of an absent text.
inline std::string orNull(const std::optional<std::string>& s) { return s ? *s : "(null)"; }

// An archive whose root is the ordered array of T records; an error names
// the list and what is wrong with it.
template <typename T>
platform::ArchiveValue listValue(const std::vector<std::shared_ptr<T>>& records) {
  platform::ArchiveArray list;
  list.reserve(records.size());
  for (auto& r : records)
    list.push_back(r ? platform::ArchiveValue(std::shared_ptr<platform::Archivable>(r)) : platform::ArchiveValue());
  return list;
}

template <typename T>
std::vector<uint8_t> archiveList(const std::vector<std::shared_ptr<T>>& records) {
  return platform::KeyedArchiver::archive(listValue(records));
}

// The same archive in two steps: this on the records' thread, then
// KeyedArchiver::archive of it on any.
template <typename T>
platform::ArchiveSnapshot snapshotList(const std::vector<std::shared_ptr<T>>& records) {
  return platform::ArchiveSnapshot::take(listValue(records));
}

template <typename T>
std::optional<std::vector<std::shared_ptr<T>>> unarchiveList(const std::vector<uint8_t>& bytes, base::Error* error,
                                                             const std::string& listName, const std::string& entry) {
  auto root = platform::KeyedUnarchiver::unarchive(bytes, error);
  if (!root) return std::nullopt;
  auto bad = [&](const std::string& why) -> std::optional<std::vector<std::shared_ptr<T>>> {
    if (error)
      *error = base::Error(platform::kArchiveErrorDomain, platform::kArchiveErrorCorrupt,
                           "the " + listName + " cannot be read: " + why);
    return std::nullopt;
  };
  auto* list = root->get<platform::ArchiveArray>();
  if (!list) return bad("its root is not a list");
  std::vector<std::shared_ptr<T>> records;
  for (auto& e : *list) {
    auto* o = e.get<std::shared_ptr<platform::Archivable>>();
    auto record = o ? std::dynamic_pointer_cast<T>(*o) : nullptr;
    if (!record) return bad("an entry is not " + entry);
    records.push_back(record);
  }
  return records;
}

}  // namespace storearchive
