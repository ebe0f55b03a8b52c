#pragma once
// Which servers the smart-card stack carries: a server is the URL's scheme,
// host and port (the scheme's port when none is written). A text that is not
// a URL names no server.

#include <mutex>
#include <optional>
#include <set>
#include <string>

class DivaURLProtocolRules {
 public:
  static DivaURLProtocolRules& sharedInstance();

  void addServer(const std::string& url);
  void removeServer(const std::string& url);
  // Every HTTP and HTTPS request goes through the stack from now on.
  void useDivaStackForAllRequests();
  bool alwaysUseDiva() const;
  bool isDivaUsedForServer(const std::string& url) const;
  // No server listed and not every request carried.
  bool empty() const;
  // Every server rule goes; the all-requests choice stays.
  void clear();

  // "scheme://host:port", or none for a text that is not a URL with a host.
  static std::optional<std::string> serverKey(const std::string& url);

 private:
  mutable std::mutex mu_;
  std::set<std::string> servers_;
  bool alwaysUseDiva_ = false;
};
