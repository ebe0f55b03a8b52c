#pragma once
// Launch-file links met in web-interface sites: what counts as one, whose
// site it comes from, and its text, fetched as the store's exchanges are.
// Main thread (the fetch turns the loop until it ends).

#include <optional>
#include <string>

class Store;

namespace weblinks {

// The URL's path ends in a name whose extension is exactly "rxp".
bool isLaunchFileLink(const std::string& url);
// The link is on the site: same scheme, host and port. A page of any site
// could otherwise start a session on any host.
bool isFromSite(const std::string& url, const std::string& site);
// The file's text through AsyncHTTP (the store's certificate rules, the
// shared cookies, no redirects, the launch-file size cap); none when it did
// not come back whole with status 200 as UTF-8.
std::optional<std::string> fetchLaunchFile(const std::string& url, Store* store);

}  // namespace weblinks
