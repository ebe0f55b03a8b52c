// Reads the old favourites list from arbitrary (decrypted) bytes, describes
// every favourite and writes the list back: what we write we must read again
// (texts that are not UTF-8 come back with replacement characters, so only
// the count is compared).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "store/favorites.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  base::Error err;
  auto list = unarchiveFavorites(std::vector<uint8_t>(data, data + size), &err);
  if (!list) return 0;
  platform::ArchiveArray back;
  for (auto& f : *list) {
    (void)f->description();
    (void)f->uniqueName();
    back.push_back(std::shared_ptr<platform::Archivable>(f));
  }
  auto again = unarchiveFavorites(platform::KeyedArchiver::archive(back), &err);
  if (!again || again->size() != list->size()) std::abort();
  return 0;
}
