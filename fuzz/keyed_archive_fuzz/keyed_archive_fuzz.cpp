// Feeds arbitrary bytes to the keyed-archive decoder; what it decodes is
// archived directly and from a snapshot, to the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "platform/keyed_archive.h"

namespace {

struct Probe : platform::Archivable {
  std::string archiveClassName() const override { return "Probe"; }
  void encode(platform::KeyedArchiver& a) const override {}
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool registered = [] {
    platform::KeyedUnarchiver::registerClass("Probe", [](platform::KeyedUnarchiver& u) {
      (void)u.decodeString("s");
      (void)u.decodeInt("i");
      (void)u.decodeData("d");
      (void)u.decodeObject<Probe>("o");
      return std::make_shared<Probe>();
    });
    return true;
  }();
  (void)registered;
  base::Error err;
  auto value = platform::KeyedUnarchiver::unarchive(std::vector<uint8_t>(data, data + size), &err);
  if (!value) return 0;
  // Archived from a snapshot of it, the value gives the bytes it gives itself.
  if (platform::KeyedArchiver::archive(platform::ArchiveSnapshot::take(*value)) != platform::KeyedArchiver::archive(*value))
    std::abort();
  return 0;
}
