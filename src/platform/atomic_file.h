#pragma once
// Whole-file replacement that a crash cannot half-do: the bytes go to a
// temporary file beside the target, are flushed, and the temporary is renamed
// over the target. A reader sees the old file or the new one, never a mix.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace platform {

// Returns an empty string on success, else what failed (with errno text).
std::string writeFileAtomically(const std::filesystem::path& path, std::span<const uint8_t> bytes,
                                unsigned mode = 0600);
inline std::string writeFileAtomically(const std::filesystem::path& path, const std::string& text,
                                       unsigned mode = 0600) {
  return writeFileAtomically(path, std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size()),
                             mode);
}

// The file at from, copied the same way to path; an empty file is an error.
std::string copyFileAtomically(const std::filesystem::path& from, const std::filesystem::path& path,
                               unsigned mode = 0600);

// The whole file, or nullopt when it cannot be read; then *error (when
// given) holds the errno of what failed (ENOENT: there is no file).
std::optional<std::vector<uint8_t>> readFile(const std::filesystem::path& path, int* error = nullptr);

// Called after the temporary file is complete and before the rename; tests
// use it to simulate a crash at the worst moment.
void setBeforeRenameHookForTesting(std::function<void(const std::filesystem::path& temp)> hook);

}  // namespace platform
