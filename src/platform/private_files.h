#pragma once
// Files and folders only their owner may read: what the program keeps under
// its data root holds keys, pins and logs, so nothing there follows the umask.

#include <filesystem>
#include <string_view>

namespace platform {

// Creates every missing folder of path with mode 0700 and narrows an
// existing one to 0700 (the data root's own folders only: the caller names
// them). False when a folder could not be made.
bool makePrivateDirectories(const std::filesystem::path& path);
// Narrows an existing file to 0600, or creates it empty with 0600.
bool makePrivateFile(const std::filesystem::path& path);
// Appends bytes to a file made 0600. False when it could not be written whole.
bool appendPrivateFile(const std::filesystem::path& path, std::string_view bytes);

}  // namespace platform
