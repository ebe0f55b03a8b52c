/*
 * Bridges a reliable-UDP connection to a local socket pair, so that the test host can work on an
 * ordinary stream descriptor. Listening prepares the socket, with a TLS policy if a certificate is
 * named, and gives the host an acceptor. When the host calls that, it polls for a client, creates
 * the pair and starts two threads, one copying bytes in each direction. The threads and the
 * destructor share the connection, the local end and the stop flag, so teardown first unblocks and
 * joins the threads and then releases what they use.
 */
#include "udp_host.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <vector>

#include <openssl/pem.h>

#include <cstdio>

#include "crypto/tls/brenloc.h"
#include "crypto/tls/ssl_policy.h"
#include "udp/api.h"
#include "udp/tls_table.h"

namespace testhost {

UdpHost::~UdpHost() {
  stop_ = true;
  // Shutting the socket down wakes a thread blocked in recv or send on it, while the descriptor
  // stays open until both threads are joined and can no longer touch it.
  if (local_ >= 0) ::shutdown(local_, SHUT_RDWR);
  if (conn_ > 0) udtc::close(conn_);
  if (toHost_.joinable()) toHost_.join();
  if (toClient_.joinable()) toClient_.join();
  if (listener_ > 0) udtc::close(listener_);
  if (local_ >= 0) ::close(local_);
  udtc::cleanup();
  auto* t = static_cast<BrenlocFunctionTable*>(tlsTable_);
  // The policy is destroyed through the table, so this has to come before the table is deleted.
  if (t && tlsPolicy_) t->SSLPDestroy_api(static_cast<SslPolicy*>(tlsPolicy_));
  delete t;
}

bool UdpHost::startTls(const std::string& certFile, const std::string& keyFile, std::string* why) {
  auto* t = new BrenlocFunctionTable{};
  // Stored before anything can fail, so that the destructor frees the table on the early returns
  // too; the policy is kept the same way below.
  tlsTable_ = t;
  if (initialiseBufferedBrenlocFunctionTable(t, sizeof *t) != 0 || t->initialiseBrenloc_api(0) != 0) {
    *why = "the TLS library did not start";
    return false;
  }
  UdtStoreBrenlocTable(t);
  int mode = 2, mss = 1500 - 93;
  if (udtc::setsockopt(listener_, 0, UDT_SSL, &mode, 4) != 0 || udtc::setsockopt(listener_, 0, UDT_MSS, &mss, 4) != 0) {
    *why = std::string("datagram TLS: ") + udtc::getlasterror_desc();
    return false;
  }
  SslContext* ctx = nullptr;
  if (udtTable().getSslListenContext(listener_, &ctx) != 0 || !ctx) {
    *why = "no listening TLS context";
    return false;
  }
  SslPolicy* p = t->SSLPCreate_api();
  tlsPolicy_ = p;
  t->SSLPSetSslProtocolVersion_api(p, SSL_PROTOCOL_DTLS);
  t->SSLPSetCipherSuites_api(p, "ALL");
  if (FILE* f = std::fopen(certFile.c_str(), "r")) {
    p->certificate = PEM_read_X509(f, nullptr, nullptr, nullptr);
    std::fclose(f);
  }
  if (FILE* f = std::fopen(keyFile.c_str(), "r")) {
    p->privateKey = PEM_read_PrivateKey(f, nullptr, nullptr, nullptr);
    std::fclose(f);
  }
  // The PEM readers return null for content they cannot parse, so this catches a bad file as well
  // as a missing one.
  if (!p->certificate || !p->privateKey) {
    *why = "cannot read " + certFile + " or " + keyFile;
    return false;
  }
  if (t->setSslPolicyForContext_api(ctx, p) != 0) {
    *why = "the listening TLS context refused the policy";
    return false;
  }
  return true;
}

bool UdpHost::listen(TestHost& host, uint16_t port, std::string* why, const std::string& certFile,
                     const std::string& keyFile) {
  UdtRegisterApi();
  udtc::startup();
  listener_ = udtc::socket(AF_INET, 1);
  // An empty certificate name means plain UDP. The TLS options and policy are put on the listener
  // before it is bound and starts to listen.
  if (!certFile.empty() && !startTls(certFile, keyFile, why)) return false;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (udtc::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || udtc::listen(listener_, 1) != 0) {
    *why = std::string("reliable UDP listen: ") + udtc::getlasterror_desc();
    return false;
  }
  int len = sizeof a;
  // With port 0 the system picks the port, so the bound address is read back for port() to report.
  udtc::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len);
  port_ = ntohs(a.sin_port);
  bool off = false;
  // Accepting must not block, because accept() below polls against its own deadline.
  udtc::setsockopt(listener_, 0, UDT_RCVSYN, &off, 1);
  host.setAcceptor([this](int timeoutMs, std::string* w) { return accept(timeoutMs, w); });
  return true;
}

int UdpHost::accept(int timeoutMs, std::string* why) {
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  // The deadline is checked after a failed try, so even a timeout of 0 makes one attempt.
  while ((conn_ = udtc::accept(listener_, nullptr, nullptr)) < 0) {
    if (std::chrono::steady_clock::now() >= until) {
      *why = "no client connected";
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ++accepted_;
  int pair[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
    *why = "socketpair failed";
    return -1;
  }
  local_ = pair[0];
  remote_ = pair[1];
  // Blocking, unlike the listener it came from; receives end in slices so
  // that a stop is seen.
  bool on = true;
  udtc::setsockopt(conn_, 0, UDT_RCVSYN, &on, 1);
  int slice = 100;
  udtc::setsockopt(conn_, 0, UDT_RCVTIMEO, &slice, 4);
  toHost_ = std::thread([this] {
    std::vector<char> buf(65536);
    while (!stop_) {
      int n = udtc::recv(conn_, buf.data(), int(buf.size()));
      if (n < 0) {
        // After this code the loop goes back to test stop_; other errors end it, and the host then
        // reads the end of the stream.
        if (udtc::getlasterror_code() == -35) continue;
        break;
      }
      for (int off = 0; off < n;) {
        // A stream socket may take fewer bytes than offered, hence the loop. MSG_NOSIGNAL turns a
        // closed host end into an error instead of a SIGPIPE that would kill the process.
        ssize_t w = ::send(local_, buf.data() + off, size_t(n - off), MSG_NOSIGNAL);
        if (w <= 0) return;
        off += int(w);
      }
    }
    ::shutdown(local_, SHUT_WR);
  });
  toClient_ = std::thread([this] {
    std::vector<char> buf(65536);
    while (!stop_) {
      ssize_t n = ::recv(local_, buf.data(), buf.size(), 0);
      // Zero means that the host closed its end or that the destructor shut this one down.
      if (n <= 0) break;
      for (ssize_t off = 0; off < n;) {
        int w = udtc::send(conn_, buf.data() + off, int(n - off));
        if (w < 0) return;
        off += w;
      }
    }
    // The host closed its side: the client sees the connection end.
    udtc::close(conn_);
    conn_ = -1;
  });
  return remote_;
}

}  // namespace testhost
