// lgpgate --listen PORT --cert PEM --key PEM --turn PORT [--host-port PORT]
//         --ticket TEXT --new-ticket TEXT
// A gateway's DTLS front on 127.0.0.1 for one client: the server side of
// the handshake with the crypto library, the 0xC0 ticket preamble (checked
// and answered with the new ticket), then STUN and channel data relayed to
// a TURN server on 127.0.0.1:PORT, the ChannelBind peer 0.0.0.0:p mapped to
// the display host 127.0.0.1:--host-port, or 127.0.0.1:p without it (the
// port the session's host announced). Prints what passes on stdout and
// runs until killed.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/pem.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "crypto/tls/brenloc.h"
#include "udp/display/stun.h"

using namespace QHCKernel;

namespace {

struct Options {
  int listen = 0, turn = 0, hostPort = 0;
  std::string cert, key, ticket, newTicket;
};

BrenlocFunctionTable t{};
SslContext* listenCtx = nullptr;
SslContext* ctx = nullptr;
int clientSock = -1, turnSock = -1;
sockaddr_in client{};
bool haveClient = false, handshakeDone = false, preambleDone = false;

void say(const char* format, ...) __attribute__((format(printf, 1, 2)));
void say(const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  std::vprintf(format, ap);
  va_end(ap);
  std::printf("\n");
  std::fflush(stdout);
}

SslPolicy* serverPolicy(const Options& o) {
  SslPolicy* p = t.SSLPCreate_api();
  t.SSLPSetSslProtocolVersion_api(p, SSL_PROTOCOL_DTLS);
  t.SSLPSetCipherSuites_api(p, "ALL");
  if (FILE* f = fopen(o.cert.c_str(), "r")) {
    p->certificate = PEM_read_X509(f, nullptr, nullptr, nullptr);
    fclose(f);
  }
  if (FILE* f = fopen(o.key.c_str(), "r")) {
    p->privateKey = PEM_read_PrivateKey(f, nullptr, nullptr, nullptr);
    fclose(f);
  }
  return p;
}

void sendToClient(const uint8_t* plain, size_t n) {
  uint8_t out[8192];
  size_t used = 0, outLen = 0;
  while (used < n) {
    size_t processed = 0, got = sizeof out - outLen;
    if (t.doEncryptData_api(ctx, plain + used, n - used, &processed, out + outLen, &got) != 0 || processed == 0) {
      say("encrypt failed");
      return;
    }
    used += processed;
    outLen += got;
  }
  sendto(clientSock, out, outLen, 0, reinterpret_cast<sockaddr*>(&client), sizeof client);
}

void describe(const char* from, const StunBuffer& m) {
  uint16_t channel = 0;
  if (isChannelData(&m, &channel)) {
    say("%s channeldata channel=0x%x length=%d", from, channel, int(m.length - 4));
    return;
  }
  if (!isStunMessage(&m)) {
    say("%s other length=%d", from, int(m.length));
    return;
  }
  const char* name = stunMethodName(getMethod(&m));
  const char* cls = isSuccessResponse(&m) ? "success" : isErrorResponse(&m) ? "error" : isIndication(&m) ? "indication"
                                                                                                        : "request";
  std::string extra;
  if (StunAttribute a = findAttribute(&m, kAttrLifetime); a && attributeLength(a) == 4) {
    const uint8_t* v = attributeValue(a);
    extra += " lifetime=" + std::to_string(uint32_t(v[0]) << 24 | uint32_t(v[1]) << 16 | v[2] << 8 | v[3]);
  }
  if (StunAttribute a = findAttribute(&m, kAttrEvenPort); a && attributeLength(a) == 1)
    extra += " even-port=" + std::to_string(attributeValue(a)[0]);
  if (StunAttribute a = findAttribute(&m, kAttrRequestedTransport); a && attributeLength(a) == 4)
    extra += " transport=" + std::to_string(attributeValue(a)[0]);
  if (StunAttribute a = findAttribute(&m, kAttrChannelNumber); a && attributeLength(a) == 4)
    extra += " channel=" + std::to_string(attributeValue(a)[0] << 8 | attributeValue(a)[1]);
  if (StunAttribute a = findAttribute(&m, kAttrSoftware); a)
    extra += " software=" + std::string(reinterpret_cast<const char*>(attributeValue(a)), size_t(attributeLength(a)));
  for (uint16_t type : {kAttrXorRelayedAddress, kAttrXorPeerAddress}) {
    QhSockAddr a{};
    if (readAddressAttribute(&m, type, &a) == 0) {
      char text[64];
      inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(&a)->sin_addr, text, sizeof text);
      extra += std::string(type == kAttrXorRelayedAddress ? " relayed=" : " peer=") + text + ":" +
               std::to_string(sockaddrGetPort(&a));
    }
  }
  say("%s %s %s%s", from, name ? name : "?", cls, extra.c_str());
}

// The peer 0.0.0.0:p of a ChannelBind becomes the display host; port 0
// keeps p.
void mapPeer(StunBuffer& m, int hostPort) {
  if (!isStunMessage(&m) || getMethod(&m) != kStunChannelBind) return;
  StunAttribute a = findAttribute(&m, kAttrXorPeerAddress);
  if (!a || attributeLength(a) != 8) return;
  auto* v = const_cast<uint8_t*>(attributeValue(a));
  uint32_t ip = (uint32_t(v[4]) << 24 | uint32_t(v[5]) << 16 | uint32_t(v[6]) << 8 | v[7]) ^ kStunMagicCookie;
  if (ip != 0) return;
  if (hostPort == 0) hostPort = (v[2] << 8 | v[3]) ^ int(kStunMagicCookie >> 16);
  uint16_t port = uint16_t(uint16_t(hostPort) ^ uint16_t(kStunMagicCookie >> 16));
  uint32_t x = 0x7F000001u ^ kStunMagicCookie;
  v[2] = uint8_t(port >> 8);
  v[3] = uint8_t(port);
  v[4] = uint8_t(x >> 24);
  v[5] = uint8_t(x >> 16);
  v[6] = uint8_t(x >> 8);
  v[7] = uint8_t(x);
  say("peer mapped to 127.0.0.1:%d", hostPort);
}

void fromClient(const Options& o, const uint8_t* data, size_t n) {
  if (!handshakeDone) {
    uint8_t out[4096];
    size_t outLen = sizeof out;
    SSL_STATUS st = t.doServerHandshake_api(listenCtx, ctx, data, n, out, &outLen);
    if (outLen) sendto(clientSock, out, outLen, 0, reinterpret_cast<sockaddr*>(&client), sizeof client);
    if (st == SSL_STATUS_HANDSHAKE_COMPLETE) {
      handshakeDone = true;
      say("handshake done");
    } else if (st != 0) {
      say("handshake failed %d", int(st));
      exit(1);
    }
    return;
  }
  StunBuffer m{};
  size_t outLen = 0, used = 0;
  // A message may come as several records in one datagram.
  while (used < n && outLen < sizeof m.data) {
    size_t processed = 0, got = sizeof m.data - outLen;
    if (t.doDecryptData_api(ctx, data + used, n - used, &processed, m.data + outLen, &got) != 0) {
      say("decrypt failed");
      return;
    }
    if (processed == 0) break;
    used += processed;
    outLen += got;
  }
  if (outLen == 0) return;
  m.length = int32_t(outLen);
  if (!preambleDone) {
    std::string got(reinterpret_cast<char*>(m.data), outLen);
    if (got.size() > 1 && uint8_t(got[0]) == 0xC0 && got.substr(1) == o.ticket) {
      preambleDone = true;
      say("preamble ok");
      std::string answer = "\xC0" + o.newTicket;
      sendToClient(reinterpret_cast<const uint8_t*>(answer.data()), answer.size());
    } else {
      say("preamble bad length=%d", int(outLen));
    }
    return;
  }
  mapPeer(m, o.hostPort);
  describe("client", m);
  send(turnSock, m.data, size_t(m.length), 0);
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string k = argv[i], v = argv[i + 1];
    if (k == "--listen") o.listen = std::atoi(v.c_str());
    else if (k == "--turn") o.turn = std::atoi(v.c_str());
    else if (k == "--host-port") o.hostPort = std::atoi(v.c_str());
    else if (k == "--cert") o.cert = v;
    else if (k == "--key") o.key = v;
    else if (k == "--ticket") o.ticket = v;
    else if (k == "--new-ticket") o.newTicket = v;
  }
  setvbuf(stdout, nullptr, _IOLBF, 0);
  if (initialiseBufferedBrenlocFunctionTable(&t, sizeof t) != 0 || t.initialiseBrenloc_api(0) != 0) return 1;
  SslPolicy* policy = serverPolicy(o);
  if (!policy->certificate || !policy->privateKey) {
    say("no certificate");
    return 1;
  }
  if (t.initialiseContext_api(&listenCtx) != 0 || t.initialiseContext_api(&ctx) != 0 ||
      t.setSslPolicyForContext_api(listenCtx, policy) != 0)
    return 1;
  clientSock = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(uint16_t(o.listen));
  if (bind(clientSock, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    say("bind failed");
    return 1;
  }
  turnSock = socket(AF_INET, SOCK_DGRAM, 0);
  a.sin_port = htons(uint16_t(o.turn));
  if (connect(turnSock, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return 1;
  say("READY");
  uint8_t buf[4096];
  for (;;) {
    pollfd p[2] = {{clientSock, POLLIN, 0}, {turnSock, POLLIN, 0}};
    if (poll(p, 2, -1) <= 0) continue;
    if (p[0].revents & POLLIN) {
      sockaddr_in from{};
      socklen_t fl = sizeof from;
      ssize_t n = recvfrom(clientSock, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &fl);
      if (n > 0) {
        if (!haveClient) {
          haveClient = true;
          client = from;
          say("client port %d", ntohs(from.sin_port));
        }
        if (from.sin_port == client.sin_port && from.sin_addr.s_addr == client.sin_addr.s_addr)
          fromClient(o, buf, size_t(n));
      }
    }
    if (p[1].revents & POLLIN) {
      StunBuffer m{};
      ssize_t n = recv(turnSock, m.data, sizeof m.data, 0);
      if (n > 0 && handshakeDone) {
        m.length = int32_t(n);
        describe("turn", m);
        sendToClient(m.data, size_t(n));
      }
    }
  }
}
