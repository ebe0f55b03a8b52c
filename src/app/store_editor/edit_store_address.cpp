/*
 * Works out what an entered address says about a store: the address itself, a name typed after it,
 * and a default name and domain. fillStorePartsFromUrl joins the steps: it takes a label from the
 * host, capitalizes it, fills the name if the store has none, and then lets the special domains
 * set the domain and replace that default name. Nothing is kept between calls; the only object
 * changed is the Store passed in.
 */
#include "app/store_editor/edit_store_address.h"

#include <cctype>
#include <vector>

#include "base/ascii.h"
#include "base/format_text.h"
#include "base/optional_text.h"
#include "base/split.h"
#include "platform/host_prefs.h"
#include "platform/localized_strings.h"
#include "platform/url_loading.h"
#include "store/store.h"

namespace {

bool containsSetting(const std::string& text, const std::string& setting) {
  // An empty setting would be found in every text.
  return !setting.empty() && base::containsIgnoringCase(text, setting);
}

}  // namespace

std::string trimmedStoreAddress(const std::string& s) {
  const char* ws = " \t\r\n\v\f";
  auto b = s.find_first_not_of(ws);
  // Text of white space alone has to leave here, because substr throws when its start is npos.
  if (b == std::string::npos) return {};
  return s.substr(b, s.find_last_not_of(ws) - b + 1);
}

StoreAddressEntry splitStoreAddressEntry(const std::string& text) {
  auto parts = base::splitAt(trimmedStoreAddress(text), '?');
  StoreAddressEntry entry;
  entry.address = parts[0];
  // "host?Shop" gives the name "Shop". "host?a?b" splits into three parts, so the address is
  // "host" and the other two are dropped.
  if (parts.size() == 2 && !parts[1].empty()) entry.hiddenStoreName = parts[1];
  return entry;
}

std::string storeNameLabelFromUrl(const std::string& text) {
  // A typed address usually has no scheme; the host is what it names.
  std::string url = text.find("://") == std::string::npos ? "https://" + text : text;
  auto parts = platform::splitUrl(url);
  if (!parts || parts->host.empty()) return {};
  const std::string& host = parts->host;
  auto labels = base::splitAt(host, '.');
  if (labels.size() == 4) {
    std::string joined;
    for (auto& l : labels) joined += l;
    bool digits = !joined.empty();
    for (char c : joined) digits = digits && c >= '0' && c <= '9';
    if (digits) return {};
  }
  if (labels.size() < 2) return host;
  std::string label = labels[labels.size() - 2];
  if ((label == "co" || label == "com") && labels.size() >= 3) label = labels[labels.size() - 3];
  return label;
}

std::string capitalizedString(const std::string& text) {
  std::string out = text;
  bool wordStart = true;
  for (auto& c : out) {
    // The character functions are undefined for negative values, which a plain char can hold for
    // non-ASCII bytes.
    unsigned char u = static_cast<unsigned char>(c);
    // Digits count as part of a word: "my-shop2go" becomes "My-Shop2go", with no capital after the
    // 2.
    if (std::isalnum(u)) {
      c = wordStart ? char(std::toupper(u)) : char(std::tolower(u));
      wordStart = false;
    } else {
      wordStart = true;
    }
  }
  return out;
}

StoreSpecialDomains StoreSpecialDomains::fromSettings() {
  auto& prefs = platform::HostPrefs::standard();
  StoreSpecialDomains d;
  d.corporateDomain = prefs.string(kCorporateDomainKey);
  d.internalNetworkName = prefs.string(kInternalNetworkNameKey);
  d.internalWindowsDomain = prefs.string(kInternalWindowsDomainKey);
  d.cloudServiceDomain = prefs.string(kCloudServiceDomainKey);
  return d;
}

void fillStorePartsFromUrl(const std::optional<std::string>& text, Store& store, const StoreSpecialDomains& domains) {
  std::string label = text ? storeNameLabelFromUrl(*text) : std::string();
  // A special domain's name replaces the derived one, never the user's.
  const bool nameWasEmpty = !base::nonEmpty(store.name);
  if (nameWasEmpty) {
    std::string name = capitalizedString(label);
    if (name.empty())
      store.name = platform::localizedString("EditStoreAppStoreDefaultNameKey");
    else if (store.useQuorDesktop)
      store.name = platform::localizedString("EditStoreServerTypeQuorDesktop");
    else
      store.name = base::fillFormat(platform::localizedString("EditStoreAppStoreNameFormatKey"), {name});
  }
  // The internal network is tested first, so an address that also contains the cloud-service
  // domain gets the internal Windows domain. Without any text only the cloud branch can apply.
  // Either branch overwrites a domain the store already had, even when the user's own name is
  // kept.
  if (text && (containsSetting(*text, domains.corporateDomain) || containsSetting(*text, domains.internalNetworkName))) {
    store.domain = domains.internalWindowsDomain;
    if (nameWasEmpty && !store.useQuorDesktop) store.name = std::string(kInternalStoreName);
  } else if (!domains.cloudServiceDomain.empty() && (!text || containsSetting(*text, domains.cloudServiceDomain))) {
    store.domain = domains.cloudServiceDomain;
    if (nameWasEmpty) store.name = platform::localizedString("EditStoreDemoStoreNameKey");
  }
}
