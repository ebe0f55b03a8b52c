// Splits an arbitrary address as a URL, and finds the store it means in a fixed list whose stores
// share hosts, ports and paths, and checks the answer is a listed store that
// the address can mean. The data root is a scratch directory of this process.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "platform/host_paths.h"
#include "platform/url_loading.h"
#include "store/store.h"
#include "store/store_manager.h"
#include "../support/scratch_root.h"

namespace {

StoreManager& fixedList() {
  static StoreManager* manager = [] {
    std::string dirPattern = fuzzsupport::scratchPattern("store_address_fuzz.");
    char* dir = dirPattern.data();
    if (!mkdtemp(dir)) std::abort();
    platform::HostPaths::setRootForTesting(dir);
    auto* m = new StoreManager;
    struct Entry {
      const char *name, *address, *config, *gateway;
    } entries[] = {
        {"a", "https://one.example/store", "https://one.example/store", nullptr},
        {"b", "https://one.example/other", "https://one.example/other", nullptr},
        {"c", "https://port.example:8443/x", "https://port.example:8443/cfg", "https://gw.example/in"},
        {"d", "bare.example", "https://bare.example/config.xml", nullptr},
        {"e", "not a url", "", nullptr},
        {"f", "http://[::1]:8080/v6", "http://[::1]:8080/v6", nullptr},
    };
    for (auto& e : entries) {
      Store s;
      s.name = e.name;
      s.address = e.address;
      s.setConfigURL(std::string(e.config));
      if (e.gateway) {
        auto g = std::make_shared<StoreGateway>();
        g->location = e.gateway;
        s.gateways->push_back(g);
      }
      if (!m->addStore(s)) std::abort();
    }
    return m;
  }();
  return *manager;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto& m = fixedList();
  std::string address(reinterpret_cast<const char*>(data), size);
  // The URL splitter on its own: a port it reports is one a URL can carry,
  // a host is lower case.
  if (auto u = platform::splitUrl(address)) {
    if (u->port && (*u->port < 0 || *u->port > 65535)) std::abort();
    for (char c : u->host)
      if (c >= 'A' && c <= 'Z') std::abort();
  }
  auto found = m.storeForAddress(address);
  if (!found) return 0;
  if (m.indexOfStore(found.get()) < 0) std::abort();  // only listed stores
  // An address that names no host means no store.
  auto parts = platform::splitUrl(address.find("://") == std::string::npos ? "https://" + address : address);
  if (!parts || parts->host.empty()) std::abort();
  return 0;
}
