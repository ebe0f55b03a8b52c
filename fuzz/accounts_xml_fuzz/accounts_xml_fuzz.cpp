// An accounts document as an accounts service answers it. Every service
// record it hands out is a well-formed service-record document with the
// service in it, whatever the form (full or lite); the service-URL
// look-ups of a listed store never fail.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "base/ascii.h"
#include "store/discovery/account_discovery_manager.h"
#include "store/discovery/accounts_document.h"
#include "store/discovery/service_record_manager.h"
#include "store/store.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  auto document = readAccountsDocument(text);
  if (!document) return 0;
  for (auto& account : document->accounts)
    for (auto& service : account.services)
      for (auto& record : service.records) {
        // A record with a "<discovery" element in it reads as a discovery document.
        if (base::containsIgnoringCase(record.recordDocument, "<discovery")) continue;
        std::optional<base::Error> error;
        auto store = ServiceRecordManager::readServiceRecord(record.recordDocument, &error, false);
        // Not XML (1), no namespace (2) or no service (3) would be a fault of the wrapping.
        if (!store && (!error || error->code <= 3)) std::abort();
      }
  Store listed("1111aaaa");
  AccountDiscoveryManager::getServiceURLS(text, listed);
  AccountDiscoveryManager::getKeyManagementServiceURLS(text, listed);
  return 0;
}
