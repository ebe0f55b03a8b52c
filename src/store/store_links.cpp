#include "store/store_links.h"

#include <mutex>
#include <set>

#include "store/discovery/store_verifier.h"
#include "store/store_log.h"

StoreLinks& storeLinks() {
  static StoreLinks links = [] {
    StoreLinks l;
    l.storeVerifierWithUrlString = defaultStoreVerifierLink();
    return l;
  }();
  return links;
}

void noteMissingStoreLink(const char* name) {
  static std::mutex mu;
  static std::set<std::string> noted;
  {
    std::lock_guard lk(mu);
    if (!noted.insert(name).second) return;
  }
  STORE_LOG(2, "%s is not available: the call does nothing", name);
}
