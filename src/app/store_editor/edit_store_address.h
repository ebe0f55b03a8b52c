#pragma once
// What the store editor derives from an entered address without asking any
// server: the "address?Store Name" split, and the default name and domain of
// a store made from an address. Pure functions over their inputs, so every
// case can be tried (and fuzzed) without a screen.

#include <optional>
#include <string>

class Store;

// The text without white space and line ends at either end.
std::string trimmedStoreAddress(const std::string& text);

// The entered text, trimmed of white space and line ends, split at "?":
// the address is the text before the first "?"; a store name follows only
// when there is exactly one "?" and something after it.
struct StoreAddressEntry {
  std::string address;
  std::string hiddenStoreName;
};
StoreAddressEntry splitStoreAddressEntry(const std::string& text);

// The label a default store name is made of: the host's company label (the
// second-last label, the third-last when that is "co" or "com"), the whole
// host when it has no dot; empty for a dotted IPv4 address or a text without
// a host. A text without a scheme is read as an https address.
std::string storeNameLabelFromUrl(const std::string& text);

// First letter of every word upper case, the rest lower case (ASCII).
std::string capitalizedString(const std::string& text);

// The special domains of the build, each a setting with nothing built in:
// an address containing the corporate domain or the internal network name
// gets the internal Windows domain; one containing the cloud-service domain
// gets that domain. An empty setting matches no address.
struct StoreSpecialDomains {
  static constexpr const char* kCorporateDomainKey = "store_editor_corporate_domain";
  static constexpr const char* kInternalNetworkNameKey = "store_editor_internal_network_name";
  static constexpr const char* kInternalWindowsDomainKey = "store_editor_internal_windows_domain";
  static constexpr const char* kCloudServiceDomainKey = "store_editor_cloud_service_domain";
  std::string corporateDomain, internalNetworkName, internalWindowsDomain, cloudServiceDomain;
  // Read from the standard host preferences.
  static StoreSpecialDomains fromSettings();
};

// The name given to a store of the internal network.
inline constexpr const char* kInternalStoreName = "My Virtual Apps";

// Fills the store's empty name (and, for the special domains, its domain)
// from the text of the address field; none when no field was active.
void fillStorePartsFromUrl(const std::optional<std::string>& text, Store& store, const StoreSpecialDomains& domains);
