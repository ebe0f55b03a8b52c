#pragma once
// Pasteboards: the general one, in memory for the process, and named ones
// kept each in a 0600 file under HostPaths::library()/Pasteboards so that
// other processes of the same user share them. A pasteboard holds items;
// an item maps type identifiers to bytes. Every write moves the change count.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/image.h"

namespace platform {

// Type identifiers the pasteboard itself reads and writes.
namespace pasteboard_type {
inline constexpr const char* kUtf8PlainText = "public.utf8-plain-text";
inline constexpr const char* kUrl = "public.url";
inline constexpr const char* kPng = "public.png";
}  // namespace pasteboard_type

using PasteboardItem = std::map<std::string, std::vector<uint8_t>>;

struct PasteboardContents {
  int64_t changeCount = 0;
  bool persistent = false;
  std::vector<PasteboardItem> items;
};

// The file form of a named pasteboard. decode answers nullopt (and sets
// *error) for bytes that are not a whole, well-formed file.
std::vector<uint8_t> encodePasteboardFile(const PasteboardContents& contents);
std::optional<PasteboardContents> decodePasteboardFile(std::span<const uint8_t> bytes, std::string* error = nullptr);

class Pasteboard {
 public:
  // The process's general pasteboard.
  static std::shared_ptr<Pasteboard> general();
  // Runs after each change of an in-memory pasteboard (the general one),
  // on the thread that made it, outside the pasteboard's lock: a desktop
  // clipboard follows it. Null to stop.
  static void setMemoryChangeObserver(std::function<void()> observer);
  // Called beside that observer after each such change (on the same
  // thread): the session's clipboard poll, which sleeps while nothing
  // changes, wakes on it. Null to stop.
  static void setMemoryChangeNudge(void (*nudge)());
  // The named pasteboard; nullptr when it does not exist and create is false
  // (or the file cannot be made).
  static std::shared_ptr<Pasteboard> withName(const std::string& name, bool create);
  // Removes a named pasteboard; true when none is left afterwards.
  static bool remove(const std::string& name);
  // Where named pasteboards live.
  static std::filesystem::path directory();

  const std::string& name() const { return name_; }
  bool isNamed() const { return !file_.empty(); }

  int64_t changeCount() const;
  bool persistent() const;
  void setPersistent(bool persistent);

  std::vector<PasteboardItem> items() const;
  size_t numberOfItems() const;
  // Replaces every item.
  void setItems(std::vector<PasteboardItem> items);
  void addItems(const std::vector<PasteboardItem>& items);

  // Types and data of the first item.
  std::vector<std::string> types() const;
  bool containsType(const std::string& type) const;
  std::optional<std::vector<uint8_t>> dataForType(const std::string& type) const;
  // The data of type from every item that has it, in item order.
  std::vector<std::vector<uint8_t>> dataForTypeInAllItems(const std::string& type) const;
  // Replaces every item with one item holding data under type.
  void setData(std::span<const uint8_t> data, const std::string& type);

  // Text (UTF-8 plain text), URLs (their text) and images (PNG) of the first item.
  std::optional<std::string> string() const;
  void setString(const std::string& text);
  std::optional<std::string> url() const;
  void setUrl(const std::string& url);
  std::optional<Image> image() const;
  void setImage(const Image& image);

  // The last problem with the backing file (damaged, unwritable), or empty.
  std::string lastError() const;

  Pasteboard(std::string name, std::filesystem::path file);

 private:
  PasteboardContents read() const;
  void modify(const std::function<void(PasteboardContents&)>& change);

  std::string name_;
  std::filesystem::path file_;  // empty: in memory
  mutable std::mutex mu_;
  PasteboardContents memory_;
  mutable std::string lastError_;
};

}  // namespace platform
