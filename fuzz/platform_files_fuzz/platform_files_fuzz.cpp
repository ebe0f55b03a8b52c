// Bytes as the files the platform layer reads back: byte 0 picks the reader
// (an image, a named pasteboard's file, a preferences file with its base64
// data values, a UUID's text, the secret store's items file beside a fixed
// key); the rest is the file.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <span>
#include <string>

#include "base/uuid.h"
#include "platform/host_prefs.h"
#include "platform/image.h"
#include "platform/pasteboard.h"
#include "platform/secret_store.h"
#include "../support/scratch_root.h"

namespace {

const std::filesystem::path& scratch() {
  static const std::filesystem::path dir = [] {
    std::string namePattern = fuzzsupport::scratchPattern("platform_files_fuzz.");
    char* name = namePattern.data();
    const char* made = mkdtemp(name);
    if (!made) std::abort();
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(scratch(), ec);
    });
    return std::filesystem::path(made);
  }();
  return dir;
}

void writeFile(const std::filesystem::path& file, std::span<const uint8_t> bytes) {
  std::ofstream(file, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

void prefs(std::span<const uint8_t> bytes) {
  auto file = scratch() / "prefs.json";
  writeFile(file, bytes);
  auto p = platform::HostPrefs::openFile(file);
  for (const std::string& key : p->keys()) {
    (void)p->string(key);
    (void)p->integer(key);
    (void)p->real(key);
    (void)p->boolean(key);
    (void)p->data(key);
  }
}

void secrets(std::span<const uint8_t> bytes) {
  auto dir = scratch() / "keychain";
  static bool made = [&] {
    // A store made once leaves its key file; each input then replaces the items.
    std::filesystem::create_directories(dir);
    platform::SecretStore store(dir);
    platform::SecItem item;
    item.value = {'s', 'e', 'c', 'r', 'e', 't'};
    (void)store.add(item);
    return true;
  }();
  (void)made;
  writeFile(dir / "items.keychain", bytes);
  platform::SecretStore store(dir);
  platform::SecQuery all;
  all.all = true;
  std::vector<platform::SecItem> out;
  (void)store.copyMatching(all, out);
}

void pasteboard(std::span<const uint8_t> bytes) {
  auto contents = platform::decodePasteboardFile(bytes);
  if (!contents) return;
  // What was read must be written back and read again unchanged.
  auto again = platform::decodePasteboardFile(platform::encodePasteboardFile(*contents));
  if (!again || again->items != contents->items || again->changeCount != contents->changeCount) std::abort();
}

void uuid(std::span<const uint8_t> bytes) {
  std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  auto u = base::Uuid::parse(text);
  if (!u) return;
  if (text.size() != 36 || base::Uuid::parse(u->toString()) != u) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  std::span<const uint8_t> rest(data + 1, size - 1);
  switch (data[0] % 5) {
    case 0: (void)platform::Image::decode(rest); break;
    case 1: pasteboard(rest); break;
    case 2: prefs(rest); break;
    case 3: uuid(rest); break;
    case 4: secrets(rest); break;
  }
  return 0;
}
