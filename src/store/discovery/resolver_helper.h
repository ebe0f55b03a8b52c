#pragma once
// One DNS SRV query for account discovery, over c-ares. The query blocks its
// caller while the calling thread's loop (MainLoop::current()) keeps turning,
// and gives up after kQueryTimeoutMs. Host addresses are looked up the same way. The name servers are a process-wide
// setting: "HOST:PORT,..." as c-ares reads it, empty for the system's.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "store/discovery/srv_records.h"

class ResolverHelper {
 public:
  static constexpr uint64_t kQueryTimeoutMs = 5000;

  static void setNameServers(const std::string& csv);
  static std::string nameServers();
  // Whether c-ares accepts the text as a list of name servers.
  static bool validNameServers(const std::string& csv);

  // The addresses (numeric texts) of a host name from the same name servers
  // (a numeric host or one in the hosts file needs none), waiting at most
  // timeoutMs; none when it does not resolve, the servers do not answer or
  // the host is empty.
  static std::optional<std::vector<std::string>> addressesForHost(const std::string& host, uint64_t timeoutMs);

  // YES when the query ended without error (a name without records too;
  // resolvedAddress then stays none). One query per object: a second call is
  // refused with NO.
  bool runWithSRVName(const std::string& name);

  const std::optional<std::string>& resolvedAddress() const { return resolvedAddress_; }
  // The records delivered, in their order.
  const std::vector<SrvRecord>& records() const { return records_; }

 private:
  bool ran_ = false;
  std::optional<std::string> resolvedAddress_;
  std::vector<SrvRecord> records_;
};
