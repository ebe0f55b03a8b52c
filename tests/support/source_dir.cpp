#include "support/source_dir.h"

#include <cstdlib>

namespace testsupport {

std::filesystem::path sourceDir() {
  if (const char* dir = std::getenv("PORTIVO_SOURCE_DIR"); dir && *dir) return dir;
  return PORTIVO_SOURCE_DIR_DEFAULT;
}

}  // namespace testsupport
