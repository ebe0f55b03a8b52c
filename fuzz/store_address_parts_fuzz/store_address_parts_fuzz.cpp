// Splits arbitrary entered text at "?" and derives a store's default name
// and domain from it. The first byte picks a kept name, a desktop server and
// whether special domains are set; the rest is the text. The split must
// rebuild the trimmed text, the derivation must leave a name, keep a given
// one, and change the domain only for a special domain.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "app/store_editor/edit_store_address.h"
#include "store/store.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t flags = data[0];
  std::string text(reinterpret_cast<const char*>(data + 1), size - 1);

  auto entry = splitStoreAddressEntry(text);
  if (entry.address.find('?') != std::string::npos) std::abort();
  if (!entry.hiddenStoreName.empty()) {
    if (entry.hiddenStoreName.find('?') != std::string::npos) std::abort();
    if (text.find(entry.address + "?" + entry.hiddenStoreName) == std::string::npos) std::abort();
  } else if (text.find(entry.address) == std::string::npos) {
    std::abort();
  }

  if (storeNameLabelFromUrl(text).find('.') != std::string::npos) std::abort();

  Store store;
  const bool named = flags & 1;
  if (named) store.name = std::string("Kept");
  store.useQuorDesktop = flags & 2;
  store.domain = std::string("before");
  StoreSpecialDomains domains;
  if (flags & 4) {
    domains.corporateDomain = "corp.example";
    domains.internalNetworkName = "intra";
    domains.internalWindowsDomain = "CORP";
    domains.cloudServiceDomain = "cloud.example";
  }
  fillStorePartsFromUrl((flags & 8) ? std::nullopt : std::optional<std::string>(text), store, domains);
  if (!store.name || store.name->empty()) std::abort();
  if (named && *store.name != "Kept") std::abort();
  if (!(flags & 4) && store.domain != "before") std::abort();
  return 0;
}
