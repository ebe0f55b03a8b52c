// Reads gesture bindings ("Gestures/ActionList") from arbitrary bytes, both
// as a list and through the table's own read of the file, then writes the
// table back and reads it again. The data root is a scratch directory of
// this process.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "platform/atomic_file.h"
#include "platform/host_paths.h"
#include "platform/private_files.h"
#include "sdk/input/gestures_manager.h"
#include "../support/scratch_root.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = [] {
    std::string dirPattern = fuzzsupport::scratchPattern("gesture_archive_fuzz.");
    char* dir = dirPattern.data();
    if (!mkdtemp(dir)) std::abort();
    platform::HostPaths::setRootForTesting(dir);
    if (!platform::makePrivateDirectories(GesturesManager::archivePath().parent_path())) std::abort();
    return true;
  }();
  (void)ready;
  std::vector<uint8_t> bytes(data, data + size);
  base::Error err;
  auto list = GesturesManager::decodeActionList(bytes, &err);
  if (list)
    for (auto& a : *list) (void)(a->gesture ? a->gesture->description.size() : a->actionName.size());

  auto& m = GesturesManager::sharedInstance();
  if (!platform::writeFileAtomically(GesturesManager::archivePath(), bytes).empty()) std::abort();
  m.readGestures();
  // Every read ends with a whole table: the archive's actions or the defaults.
  if (m.gesturesArray().size() != 15 || m.actionArray().empty()) std::abort();
  size_t actions = m.actionArray().size();
  m.writeGestures();
  m.readGestures();
  if (m.actionArray().size() != actions) std::abort();  // what we write we must read
  return 0;
}
