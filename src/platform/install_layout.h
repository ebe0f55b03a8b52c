#pragma once
// Where the parts of an installed program are. They are found from the
// running executable, so that an installed tree works wherever its prefix is
// (/usr, /usr/local, a scratch root).

#include <filesystem>

namespace platform {

// The folder of the running executable; empty when the kernel does not say.
std::filesystem::path executableDirectory();

// The resource folder installed beside the executable (share/portivo under the
// prefix its bin/ is in); empty when the program runs from a build tree.
std::filesystem::path installedResources();

}  // namespace platform
