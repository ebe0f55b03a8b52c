#include "store/ds/ds_discovery.h"

#include "platform/url_loading.h"

namespace dsdiscovery {

DiscoveryLinks readDiscovery(const dsxml::Document& document) {
  DiscoveryLinks links;
  dsxml::XPath xpath(document.get(), nullptr);
  xmlNode* root = document.root();
  if (!root) return links;
  // Queries start at the root, whose namespace "_def_ns" stands for.
  auto discoveries = xpath.nodes(root, "//_def_ns:Discovery");
  if (discoveries.empty()) return links;
  links.endPoint = xpath.stringValue(discoveries.back(), "_def_ns:End-point");
  links.authEndPoint = xpath.stringValue(discoveries.back(), "_def_ns:AuthEnd-point");
  return links;
}

std::vector<std::pair<std::string, std::string>> readEndpoints(const dsxml::Document& document) {
  std::vector<std::pair<std::string, std::string>> out;
  xmlNode* root = document.root();
  if (!root) return out;
  dsxml::XPath xpath(document.get(), nullptr);
  for (xmlNode* endpoint : xpath.nodes(root, "//_def_ns:endpoints/_def_ns:endpoint")) {
    auto id = dsxml::attribute(endpoint, "id");
    auto url = xpath.stringValue(endpoint, "_def_ns:url");
    if (!id || !url) continue;
    out.emplace_back(*id, *url);
  }
  return out;
}

std::optional<std::string> roamingAccountsURL(const std::string& configURL) {
  auto pieces = platform::urlPieces(configURL);
  if (!pieces || pieces->host.empty()) return std::nullopt;
  std::string url = pieces->scheme + "://" + pieces->host;
  if (pieces->port) url += ":" + std::to_string(*pieces->port);
  url += kRoamingAccountsPath;
  if (pieces->query) url += "?" + *pieces->query;
  if (pieces->fragment) url += "#" + *pieces->fragment;
  return url;
}

}  // namespace dsdiscovery
