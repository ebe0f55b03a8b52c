#pragma once
// Files kept in the repository for tests (data, goldens, peer scripts). Paths
// come from PORTIVO_SOURCE_DIR, which CTest sets; __FILE__ is no guide because
// ccache rewrites it relative to the build.

#include <filesystem>
#include <string>

namespace testsupport {

std::filesystem::path sourceDir();
// sourceDir() / relative, e.g. sourcePath("tests/engine/data/cfg").
inline std::filesystem::path sourcePath(const std::string& relative) { return sourceDir() / relative; }

}  // namespace testsupport
