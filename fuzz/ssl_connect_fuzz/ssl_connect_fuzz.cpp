// A relay's bytes through the TLS socket layer's own connect: SSLsocket and
// SSLconnect over a layer beneath that carries the TLS connection to the
// in-memory server of ../support/tls_peer.h, which after the handshake sends
// the input as the relay's SOCKS5 reply (and whatever the host sends next),
// then closes. After a connect the client sends and reads, then closes.
// Byte 0: bits 0-1 the relay setting ("*", "!", a relay named "tls.test",
// "*" again), bits 2-3 the server's record size (1, 3, 64 or 16,384 bytes),
// bit 4 the target has a name (else the SOCKS request carries its number).
// Nothing is looked up and nothing leaves memory.
// The connect's waits are for a real network: here every byte is ready, or
// never comes.
#include "../support/instant_sleep.h"
#include "../support/no_network.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "../support/tls_peer.h"
#include "transport/address.h"
#include "transport/tls/ssl_socket.h"
#include "transport/winsock.h"

namespace {

fuzzsupport::TlsPeer* gPeer = nullptr;
bool gNamedTarget = false;

int lowerConnect(int, const uint8_t*, int) { return 0; }
int lowerSend(int, const void* data, int length, int) {
  if (!gPeer || length < 0) return -1;
  fuzzsupport::TlsPeer::write(static_cast<const unsigned char*>(data), size_t(length), gPeer);
  return length;
}
int lowerRecv(int, void* buffer, int size, int) {
  size_t got = 0;
  if (!gPeer || size <= 0) return -1;
  // Nothing pending from a server in lock step means it is done: closed.
  if (fuzzsupport::TlsPeer::read(static_cast<unsigned char*>(buffer), size_t(size), &got, gPeer) != 0) return 0;
  return int(got);
}
int lowerAddrInfo(const char*, const char*, const WsAddrInfo* hints, WsAddrInfo** result) {
  return mac_getaddrinfo("127.0.0.1", nullptr, hints, result);
}
const char* lowerName(const uint8_t*) { return gNamedTarget ? "host.test" : nullptr; }
void noDelay(int) {}

void startOnce() {
  static bool done = [] {
    fuzzsupport::TlsPeerWorld::get();  // the trust store first, then the layer's policy
    if (WSAStartup() != 0) std::abort();
    SSLSetCommonName(fuzzsupport::kTlsPeerHost);
    int none = 0;
    if (SSLEnsureStarted(&none, 0, 0, noDelay) != 0) std::abort();
    SocketOps lower{};
    SocketOpsInitBase(&lower);
    lower.connect = lowerConnect;
    lower.send = lowerSend;
    lower.recv = lowerRecv;
    lower.getaddrinfo = lowerAddrInfo;
    lower.nameForAddress = lowerName;
    lower.getSocket = nullptr;
    SSLSetLowerSocketOps(&lower);
    return true;
  }();
  (void)done;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 65536) return 0;
  startOnce();
  const uint8_t flags = data[0];
  static const char* kRelay[] = {"*", "!", fuzzsupport::kTlsPeerHost, "*"};
  SSLSetGateway(kRelay[flags & 3], 443, kSslGatewayConfigured);
  gNamedTarget = flags & 16;
  static const size_t kRecord[] = {1, 3, 64, 16384};
  fuzzsupport::TlsPeer peer(std::vector<unsigned char>(data + 1, data + size), kRecord[(flags >> 2) & 3]);
  gPeer = &peer;

  int s = SSLsocket(kWsAfInet, kWsSockStream, 6);
  if (s != -1) {
    uint8_t target[kWsAddrSize] = {};
    if (generic_resolve_single("127.0.0.2", target) != 0) std::abort();
    generic_set_port(target, 1494);
    if (SSLconnect(s, target, generic_get_socket_len(target)) == 0) {
      static const char kHello[] = "client bytes";
      (void)SSLsend(s, kHello, int(sizeof kHello), 0);
      char buffer[512];
      for (int i = 0; i < 256 && SSLrecv(s, buffer, sizeof buffer, 0) > 0; ++i) {
      }
    }
    SSLclosesocket(s);
  }
  gPeer = nullptr;
  return 0;
}
