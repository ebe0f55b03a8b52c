/*
 * Keeps typed data items either in memory, for the general pasteboard, or in one file per named
 * pasteboard. A pasteboard with an empty file path is the in-memory kind, and read and modify are
 * where the two part ways. Content setters go through modify, which applies the change, raises the
 * change count and then either tells the observers or writes the file. Getters go through read,
 * which loads the file afresh each time, so changes by other processes show up. Within a process
 * the object's mutex guards its state; between processes a lock on the folder keeps writers apart.
 */
#include "platform/pasteboard.h"
#include "platform/private_files.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <functional>
#include <system_error>

#include "base/bytes.h"
#include "platform/atomic_file.h"
#include "platform/host_paths.h"

namespace platform {

namespace {

constexpr uint8_t kMagic[4] = {'P', 'V', 'P', 'B'};
constexpr uint8_t kVersion = 1;
constexpr uint32_t kMaxTypeLength = 1024;

// Any name may come from another app; the file name must stay a plain name
// inside the pasteboard folder.
std::string fileNameFor(const std::string& name) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (size_t i = 0; i < name.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(name[i]);
    // A leading dot and the percent sign are escaped too, so different names give different file
    // names. "a/b" becomes "a%2Fb.pasteboard" and ".x" becomes "%2Ex.pasteboard".
    bool safe = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
                (c == '.' && i > 0);
    if (safe) {
      out.push_back(char(c));
    } else {
      out.push_back('%');
      out.push_back(hex[c >> 4]);
      out.push_back(hex[c & 15]);
    }
  }
  return out + ".pasteboard";
}

// Serialises read-modify-write of named pasteboards between processes.
class FolderLock {
 public:
  explicit FolderLock(const std::filesystem::path& dir) {
    fd_ = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd_ >= 0) {
      // A signal can interrupt the wait for the lock, so it is tried again.
      while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
      }
    }
  }
  ~FolderLock() {
    if (fd_ >= 0) ::close(fd_);  // closing drops the lock
  }
  // A copy would close the same descriptor a second time.
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;

 private:
  int fd_ = -1;
};

std::shared_ptr<Pasteboard>& generalSlot() {
  // The empty path is what makes this one live in memory.
  static auto pb = std::make_shared<Pasteboard>("general", std::filesystem::path());
  return pb;
}

}  // namespace

// Layout: magic (4 bytes), version (1), flags (1), change count (8) and item count (4), so an
// empty pasteboard takes 18 bytes. Each item is a count of types, then for each type its length,
// name, data length and data. Any change here must be matched in decodePasteboardFile.
std::vector<uint8_t> encodePasteboardFile(const PasteboardContents& c) {
  base::ByteWriter w;
  w.bytes(kMagic, 4);
  w.u8(kVersion);
  w.u8(c.persistent ? 1 : 0);
  w.be64(uint64_t(c.changeCount));
  w.be32(uint32_t(c.items.size()));
  for (const auto& item : c.items) {
    w.be32(uint32_t(item.size()));
    for (const auto& [type, data] : item) {
      w.be32(uint32_t(type.size()));
      w.text(type);
      w.be32(uint32_t(data.size()));
      w.bytes(data);
    }
  }
  return w.take();
}

std::optional<PasteboardContents> decodePasteboardFile(std::span<const uint8_t> bytes, std::string* error) {
  auto fail = [&](const char* what) -> std::optional<PasteboardContents> {
    if (error) *error = what;
    return std::nullopt;
  };
  base::ByteReader r(bytes);
  uint8_t magic[4] = {};
  if (!r.bytes(magic, 4) || std::memcmp(magic, kMagic, 4) != 0) return fail("not a pasteboard file");
  if (r.u8() != kVersion) return fail("unknown pasteboard file version");
  uint8_t flags = r.u8();
  // Only the lowest bit has a meaning; any other set bit makes the file invalid.
  if (flags > 1) return fail("bad pasteboard flags");
  PasteboardContents c;
  c.persistent = flags == 1;
  c.changeCount = int64_t(r.be64());
  uint32_t itemCount = r.be32();
  if (!r.ok()) return fail("truncated pasteboard header");
  // Every item takes at least four bytes, so the count cannot outgrow the file.
  if (itemCount > r.remaining() / 4) return fail("pasteboard item count exceeds the file");
  c.items.reserve(itemCount);
  for (uint32_t i = 0; i < itemCount; ++i) {
    uint32_t typeCount = r.be32();
    // Each type takes at least eight bytes for its two lengths: with 24 bytes left, a count of 3
    // passes and 4 is refused.
    if (!r.ok() || typeCount > r.remaining() / 8) return fail("pasteboard type count exceeds the file");
    PasteboardItem item;
    for (uint32_t t = 0; t < typeCount; ++t) {
      uint32_t typeLen = r.be32();
      if (!r.ok() || typeLen == 0 || typeLen > kMaxTypeLength) return fail("bad pasteboard type length");
      auto type = r.span(typeLen);
      uint32_t dataLen = r.be32();
      auto data = r.span(dataLen);
      if (!r.ok()) return fail("truncated pasteboard item");
      // If a type occurs twice in an item, the later data wins.
      item[std::string(type.begin(), type.end())] = std::vector<uint8_t>(data.begin(), data.end());
    }
    c.items.push_back(std::move(item));
  }
  if (r.remaining() != 0) return fail("trailing bytes after the pasteboard items");
  return c;
}

Pasteboard::Pasteboard(std::string name, std::filesystem::path file) : name_(std::move(name)), file_(std::move(file)) {}

// Creates the folder as well as naming it, so callers can open and lock it straight away.
std::filesystem::path Pasteboard::directory() {
  auto dir = HostPaths::library() / "Pasteboards";
  makePrivateDirectories(dir);
  return dir;
}

std::shared_ptr<Pasteboard> Pasteboard::general() { return generalSlot(); }

std::shared_ptr<Pasteboard> Pasteboard::withName(const std::string& name, bool create) {
  if (name.empty()) return nullptr;
  auto dir = directory();
  auto file = dir / fileNameFor(name);
  // Held from the existence check to the write, so that two processes creating the same name
  // cannot have one wipe what the other has just put there.
  FolderLock lock(dir);
  std::error_code ec;
  if (!std::filesystem::exists(file, ec)) {
    if (!create) return nullptr;
    // An empty string from the write means success. The new file holds no items and a change count
    // of 0.
    if (!writeFileAtomically(file, encodePasteboardFile({})).empty()) return nullptr;
  }
  // Each call gives a new object with its own mutex; objects of the same name share their contents
  // only through the file.
  return std::make_shared<Pasteboard>(name, file);
}

bool Pasteboard::remove(const std::string& name) {
  if (name.empty()) return false;
  auto dir = directory();
  auto file = dir / fileNameFor(name);
  FolderLock lock(dir);
  std::error_code ec;
  std::filesystem::remove(file, ec);
  // The answer comes from what is left, not from the removal, so a name that never existed also
  // gives true.
  return !std::filesystem::exists(file, ec);
}

// Takes no lock itself: callers hold mu_, which also covers lastError_. A damaged file reads as
// empty and leaves its reason there.
PasteboardContents Pasteboard::read() const {
  if (file_.empty()) return memory_;
  auto bytes = readFile(file_);
  if (!bytes) return {};  // removed meanwhile: nothing on it
  std::string error;
  auto c = decodePasteboardFile(*bytes, &error);
  if (!c) {
    lastError_ = file_.string() + ": " + error;
    return {};
  }
  return std::move(*c);
}

namespace {
std::mutex gObserverMu;
std::function<void()> gMemoryObserver;
// A plain function pointer fits in an atomic, so the nudge needs no mutex.
std::atomic<void (*)()> gMemoryNudge{nullptr};
}  // namespace

void Pasteboard::setMemoryChangeObserver(std::function<void()> observer) {
  std::lock_guard lock(gObserverMu);
  gMemoryObserver = std::move(observer);
}

void Pasteboard::setMemoryChangeNudge(void (*nudge)()) { gMemoryNudge.store(nudge); }

void Pasteboard::modify(const std::function<void(PasteboardContents&)>& change) {
  if (file_.empty()) {
    {
      // Released before the observer runs. The mutex is not recursive, so an observer reading this
      // pasteboard would otherwise deadlock.
      std::lock_guard lock(mu_);
      change(memory_);
      ++memory_.changeCount;
    }
    std::function<void()> observer;
    {
      std::lock_guard lock(gObserverMu);
      // Copied under the lock and called outside it, so the observer may replace or clear itself.
      observer = gMemoryObserver;
    }
    if (observer) observer();
    if (auto nudge = gMemoryNudge.load()) nudge();
    return;
  }
  std::lock_guard lock(mu_);
  // Held over the read, the change and the write. If two processes each add an item at count 5,
  // the second sees the first's result and the count ends at 7; without the lock both could write
  // 6 and one item would be lost.
  FolderLock folder(file_.parent_path());
  PasteboardContents c;
  if (auto bytes = readFile(file_)) {
    std::string error;
    if (auto parsed = decodePasteboardFile(*bytes, &error)) {
      c = std::move(*parsed);
    } else {
      // Keep the damaged file for inspection rather than overwrite it.
      lastError_ = file_.string() + ": " + error;
      std::error_code ec;
      std::filesystem::rename(file_, file_.string() + ".damaged", ec);
    }
  }
  // With no readable file, the change starts from an empty pasteboard and the count below becomes
  // 1.
  change(c);
  ++c.changeCount;
  // The setters return nothing, so a failed write shows only in lastError().
  if (auto err = writeFileAtomically(file_, encodePasteboardFile(c)); !err.empty()) lastError_ = err;
}

int64_t Pasteboard::changeCount() const {
  std::lock_guard lock(mu_);
  return read().changeCount;
}

bool Pasteboard::persistent() const {
  std::lock_guard lock(mu_);
  return read().persistent;
}

void Pasteboard::setPersistent(bool persistent) {
  std::lock_guard lock(mu_);
  // Not a change of contents: the count stays.
  if (file_.empty()) {
    memory_.persistent = persistent;
    return;
  }
  FolderLock folder(file_.parent_path());
  PasteboardContents c = read();
  // An unchanged flag writes nothing; clearing it on a pasteboard whose file is gone therefore
  // does not bring the file back.
  if (c.persistent == persistent) return;
  c.persistent = persistent;
  if (auto err = writeFileAtomically(file_, encodePasteboardFile(c)); !err.empty()) lastError_ = err;
}

// Returns a copy, so callers can keep or alter it without the lock.
std::vector<PasteboardItem> Pasteboard::items() const {
  std::lock_guard lock(mu_);
  return read().items;
}

size_t Pasteboard::numberOfItems() const { return items().size(); }

void Pasteboard::setItems(std::vector<PasteboardItem> items) {
  // Moving out of items is fine because modify calls the change exactly once.
  modify([&](PasteboardContents& c) { c.items = std::move(items); });
}

void Pasteboard::addItems(const std::vector<PasteboardItem>& items) {
  modify([&](PasteboardContents& c) { c.items.insert(c.items.end(), items.begin(), items.end()); });
}

std::vector<std::string> Pasteboard::types() const {
  auto all = items();
  std::vector<std::string> out;
  if (!all.empty())
    for (const auto& [type, data] : all.front()) out.push_back(type);
  return out;
}

bool Pasteboard::containsType(const std::string& type) const {
  auto all = items();
  return !all.empty() && all.front().count(type) != 0;
}

std::optional<std::vector<uint8_t>> Pasteboard::dataForType(const std::string& type) const {
  auto all = items();
  if (all.empty()) return std::nullopt;
  auto it = all.front().find(type);
  if (it == all.front().end()) return std::nullopt;
  return it->second;
}

std::vector<std::vector<uint8_t>> Pasteboard::dataForTypeInAllItems(const std::string& type) const {
  std::vector<std::vector<uint8_t>> out;
  // items() returns a temporary copy that lasts for the whole loop, so its data can be moved out
  // instead of copied again.
  for (auto& item : items())
    if (auto it = item.find(type); it != item.end()) out.push_back(std::move(it->second));
  return out;
}

void Pasteboard::setData(std::span<const uint8_t> data, const std::string& type) {
  setItems({PasteboardItem{{type, std::vector<uint8_t>(data.begin(), data.end())}}});
}

// Keeps absent and empty apart: no data gives nullopt, zero bytes give an empty string.
static std::optional<std::string> asText(const std::optional<std::vector<uint8_t>>& d) {
  if (!d) return std::nullopt;
  return std::string(d->begin(), d->end());
}

std::optional<std::string> Pasteboard::string() const { return asText(dataForType(pasteboard_type::kUtf8PlainText)); }

void Pasteboard::setString(const std::string& text) {
  setData(std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()), pasteboard_type::kUtf8PlainText);
}

std::optional<std::string> Pasteboard::url() const { return asText(dataForType(pasteboard_type::kUrl)); }

void Pasteboard::setUrl(const std::string& url) {
  setData(std::span(reinterpret_cast<const uint8_t*>(url.data()), url.size()), pasteboard_type::kUrl);
}

std::optional<Image> Pasteboard::image() const {
  auto d = dataForType(pasteboard_type::kPng);
  // No PNG on the first item ends here; otherwise the result is whatever the decoder makes of the
  // bytes.
  if (!d) return std::nullopt;
  return Image::decodePng(*d);
}

void Pasteboard::setImage(const Image& image) { setData(image.encodePng(), pasteboard_type::kPng); }

std::string Pasteboard::lastError() const {
  std::lock_guard lock(mu_);
  // Later successes do not clear the text, so it may describe an earlier problem.
  return lastError_;
}

}  // namespace platform
