// What a store-services store reads from a server: the discovery document
// (first byte 'D'), the endpoints document ('E'), the roaming accounts
// ('R', read into a store as the logon does) and the roaming address made
// from a configuration URL ('U'). The rest of the input is the text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/url_loading.h"
#include "store/discovery/account_discovery_manager.h"
#include "store/ds/ds_discovery.h"
#include "store/store.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
  std::span<const uint8_t> bytes(data + 1, size - 1);
  switch (data[0]) {
    case 'D':
      if (auto doc = dsxml::Document::parse(bytes)) dsdiscovery::readDiscovery(*doc);
      break;
    case 'E':
      if (auto doc = dsxml::Document::parse(bytes))
        for (auto& [id, url] : dsdiscovery::readEndpoints(*doc))
          if (id.empty() && url.size() > size) std::abort();
      break;
    case 'R': {
      Store store("1111aaaa");
      AccountDiscoveryManager::getServiceURLS(text, store);
      AccountDiscoveryManager::getKeyManagementServiceURLS(text, store);
      break;
    }
    case 'U':
      if (auto url = dsdiscovery::roamingAccountsURL(text)) {
        // The address made reads as a URL again, with the roaming path.
        auto pieces = platform::urlPieces(*url);
        if (!pieces || pieces->path != dsdiscovery::kRoamingAccountsPath) std::abort();
      }
      break;
    default:
      break;
  }
  return 0;
}
