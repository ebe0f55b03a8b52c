// The internal probe's addresses from a store address (first line) and the
// location of its first internal beacon (the rest), as a store list or a
// discovery answer hands them in. A beacon given as an address probes its
// own scheme, host and port with the discovery path; a probe address always
// reads as a URL again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/url_loading.h"
#include "store/ds/ds_manager.h"
#include "store/store.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  size_t cut = text.find('\n');
  std::string address = text.substr(0, cut);
  std::optional<std::string> location;
  if (cut != std::string::npos) location = text.substr(cut + 1);
  auto config = DSManager().createConfigUriFromHost(address, false);
  if (!config) std::abort();  // a host always gives one
  StoreBeacon beacon;
  beacon.location = location;
  auto t = Store::internalProbeTarget(*config, location ? &beacon : nullptr);
  if (!location) {
    if (!t || t->target != *config || t->beacon) std::abort();
    return 0;
  }
  if (!t) return 0;
  if (t->beacon != location || t->beaconConfig != *config) std::abort();
  if (location->empty() || *location == "/") {
    if (t->target != *config) std::abort();
    return 0;
  }
  // The probe goes to the beacon's host.
  auto probe = platform::urlPieces(t->target);
  if (!probe || probe->host.empty()) std::abort();
  return 0;
}
