#include "store/discovery/resolver_helper.h"

#include <ares.h>
#include <arpa/nameser.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <mutex>

#include "platform/main_loop.h"
#include "store/store_log.h"

namespace {

std::mutex gMu;
std::string gNameServers;

bool initLibrary() {
  static int status = ares_library_init(ARES_LIB_INIT_ALL);
  return status == ARES_SUCCESS;
}

// A channel that tries each server once within the query's bound.
ares_channel makeChannel(const std::string& servers, std::string* why) {
  if (!initLibrary()) {
    *why = "c-ares could not start";
    return nullptr;
  }
  ares_options opts{};
  opts.timeout = int(ResolverHelper::kQueryTimeoutMs);
  opts.tries = 1;
  ares_channel ch = nullptr;
  int rc = ares_init_options(&ch, &opts, ARES_OPT_TIMEOUTMS | ARES_OPT_TRIES);
  if (rc != ARES_SUCCESS) {
    *why = ares_strerror(rc);
    return nullptr;
  }
  if (!servers.empty()) {
    rc = ares_set_servers_ports_csv(ch, servers.c_str());
    if (rc != ARES_SUCCESS) {
      *why = std::string("bad name servers \"") + servers + "\": " + ares_strerror(rc);
      ares_destroy(ch);
      return nullptr;
    }
  }
  return ch;
}

struct Query {
  bool done = false;
  int status = ARES_SUCCESS;
  std::optional<std::vector<SrvRecord>> records;
};

void onAnswer(void* arg, int status, int /*timeouts*/, unsigned char* reply, int length) {
  auto* q = static_cast<Query*>(arg);
  if (q->done) return;
  q->done = true;
  q->status = status;
  if (status != ARES_SUCCESS) return;
  q->records = parseSrvReply(reply, length);
  if (!q->records) q->status = ARES_EBADRESP;
}

// Serves the channel until done turns true or timeoutMs passes (then the
// pending queries are cancelled and timedOut() runs). The caller's loop keeps
// turning in short slices meanwhile.
void pumpChannel(ares_channel ch, const bool& done, uint64_t timeoutMs, const std::function<void()>& timedOut) {
  auto& loop = platform::MainLoop::current();
  // c-ares keeps to its own timer; this bound also covers several servers.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!done) {
    auto now = std::chrono::steady_clock::now();
    if (now >= deadline) {
      ares_cancel(ch);
      timedOut();
      break;
    }
    ares_socket_t socks[ARES_GETSOCK_MAXNUM];
    int bits = ares_getsock(ch, socks, ARES_GETSOCK_MAXNUM);
    std::vector<pollfd> fds;
    for (int i = 0; i < ARES_GETSOCK_MAXNUM; ++i) {
      short events = 0;
      if (ARES_GETSOCK_READABLE(bits, i)) events |= POLLIN;
      if (ARES_GETSOCK_WRITABLE(bits, i)) events |= POLLOUT;
      if (events) fds.push_back({socks[i], events, 0});
    }
    // Short slices keep the caller's loop turning.
    long waitMs = std::min<long>(
        20, long(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count()) + 1);
    int ready = fds.empty() ? 0 : ::poll(fds.data(), fds.size(), int(waitMs));
    if (ready > 0) {
      for (auto& p : fds) {
        if (!p.revents) continue;
        bool in = p.revents & (POLLIN | POLLERR | POLLHUP), out = p.revents & POLLOUT;
        ares_process_fd(ch, in ? p.fd : ARES_SOCKET_BAD, out ? p.fd : ARES_SOCKET_BAD);
      }
    } else {
      if (fds.empty()) loop.runUntil([&] { return false; }, uint64_t(waitMs));
      ares_process_fd(ch, ARES_SOCKET_BAD, ARES_SOCKET_BAD);  // c-ares's own time-outs
    }
    loop.runPending();
  }
}

struct HostQuery {
  bool done = false;
  int status = ARES_SUCCESS;
  std::vector<std::string> addresses;
};

void onAddresses(void* arg, int status, int /*timeouts*/, ares_addrinfo* result) {
  auto* q = static_cast<HostQuery*>(arg);
  if (!q->done) {
    q->done = true;
    q->status = status;
    for (auto* n = (status == ARES_SUCCESS && result) ? result->nodes : nullptr; n; n = n->ai_next) {
      char text[INET6_ADDRSTRLEN] = {};
      const void* a = nullptr;
      if (n->ai_family == AF_INET) a = &reinterpret_cast<const sockaddr_in*>(n->ai_addr)->sin_addr;
      if (n->ai_family == AF_INET6) a = &reinterpret_cast<const sockaddr_in6*>(n->ai_addr)->sin6_addr;
      if (a && inet_ntop(n->ai_family, a, text, sizeof text)) q->addresses.push_back(text);
    }
  }
  if (result) ares_freeaddrinfo(result);
}

}  // namespace

void ResolverHelper::setNameServers(const std::string& csv) {
  std::lock_guard lk(gMu);
  gNameServers = csv;
}

std::string ResolverHelper::nameServers() {
  std::lock_guard lk(gMu);
  return gNameServers;
}

bool ResolverHelper::validNameServers(const std::string& csv) {
  std::string why;
  ares_channel ch = makeChannel(csv, &why);
  if (!ch) return false;
  ares_destroy(ch);
  return true;
}

bool ResolverHelper::runWithSRVName(const std::string& name) {
  if (ran_) {
    STORE_LOG(2, "ERROR: a resolver runs one query; %@ refused.", name.c_str());
    return false;
  }
  ran_ = true;
  std::string why;
  ares_channel ch = makeChannel(nameServers(), &why);
  if (!ch) {
    STORE_LOG(6, "Error = %@", why.c_str());
    return false;
  }
  Query q;
  ares_query(ch, name.c_str(), ns_c_in, ns_t_srv, onAnswer, &q);
  pumpChannel(ch, q.done, kQueryTimeoutMs, [&] {
    // The cancel answers the query with ARES_ECANCELLED.
    if (!q.done) q.done = true, q.status = ARES_ETIMEOUT;
    if (q.status == ARES_ECANCELLED) q.status = ARES_ETIMEOUT;
  });
  ares_destroy(ch);

  if (q.status == ARES_ENODATA || q.status == ARES_ENOTFOUND) {
    STORE_LOG(4, "No SRV record for %@.", name.c_str());
    return true;
  }
  if (q.status != ARES_SUCCESS) {
    STORE_LOG(6, "Error = %@", ares_strerror(q.status));
    return false;
  }
  records_ = *q.records;
  auto chosen = chooseSrvRecord(records_);
  if (!chosen) return true;
  resolvedAddress_ = serverAddressForSrvRecord(*chosen);
  if (!resolvedAddress_) STORE_LOG(2, "ERROR: the SRV target of %@ is not a host name.", name.c_str());
  return true;
}

std::optional<std::vector<std::string>> ResolverHelper::addressesForHost(const std::string& host, uint64_t timeoutMs) {
  if (host.empty()) return std::nullopt;
  // An address is its own answer. The resolver library would still ask the
  // name server about a numeric IPv4 text (for its IPv6 form), and a slow
  // one then held the caller for its whole time-out.
  for (int family : {AF_INET, AF_INET6}) {
    in6_addr bytes{};
    char text[INET6_ADDRSTRLEN] = {};
    if (inet_pton(family, host.c_str(), &bytes) == 1 && inet_ntop(family, &bytes, text, sizeof text))
      return std::vector<std::string>{text};
  }
  std::string why;
  ares_channel ch = makeChannel(nameServers(), &why);
  if (!ch) {
    STORE_LOG(6, "Error = %@", why.c_str());
    return std::nullopt;
  }
  HostQuery q;
  ares_addrinfo_hints hints{};
  hints.ai_family = AF_UNSPEC;
  ares_getaddrinfo(ch, host.c_str(), nullptr, &hints, onAddresses, &q);
  pumpChannel(ch, q.done, timeoutMs, [&] {
    if (!q.done) q.done = true;
    q.status = ARES_ETIMEOUT;
  });
  ares_destroy(ch);
  if (q.status != ARES_SUCCESS) {
    STORE_LOG(4, "No address for %@: %@", host.c_str(), ares_strerror(q.status));
    return std::nullopt;
  }
  return q.addresses;
}
