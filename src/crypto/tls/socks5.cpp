#include "crypto/tls/socks5.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "base/gcc_false_positive.h"
#include "base/secure.h"
#include "crypto/vlt/vlt.h"

namespace {

Socks5CredentialsCallback g_credentials = nullptr;
Socks5HostResolver g_resolver = nullptr;

struct Ticket {
  std::vector<unsigned char> key;
  std::vector<unsigned char> ticket;
};
// Gateways hand out tickets per peer and per address; a gateway (or many)
// must not make the store grow without end. Oldest stored first. Handshakes
// run on any thread: the lock covers every use.
std::vector<Ticket>* g_tickets = nullptr;
std::mutex g_ticketLock;

std::vector<Ticket>& tickets() {
  if (!g_tickets) g_tickets = new std::vector<Ticket>;
  return *g_tickets;
}

void wipeTicket(Ticket& t) { base::secureWipe(t.ticket.data(), t.ticket.size()); }

// A copy: another handshake may replace or drop the stored one meanwhile.
bool findTicket(const unsigned char* key, size_t n, std::vector<unsigned char>* out = nullptr) {
  std::lock_guard<std::mutex> lock(g_ticketLock);
  if (!g_tickets) return false;
  for (auto& t : *g_tickets)
    if (t.key.size() == n && memcmp(t.key.data(), key, n) == 0) {
      if (out) *out = t.ticket;
      return true;
    }
  return false;
}

void storeTicket(const unsigned char* key, size_t n, const std::vector<unsigned char>& ticket) {
  std::lock_guard<std::mutex> lock(g_ticketLock);
  auto& all = tickets();
  for (auto it = all.begin(); it != all.end(); ++it)
    if (it->key.size() == n && memcmp(it->key.data(), key, n) == 0) {
      wipeTicket(*it);
      all.erase(it);
      break;
    }
  // One too large to keep is not kept; the one it replaces is stale.
  if (ticket.size() > kSocks5TicketMaxBytes) return;
  all.push_back({std::vector<unsigned char>(key, key + n), ticket});
  size_t total = 0;
  for (auto& t : all) total += t.ticket.size();
  size_t drop = 0;
  while (drop + 1 < all.size() && (all.size() - drop > kSocks5TicketMaxCount || total > kSocks5TicketMaxTotalBytes)) {
    total -= all[drop].ticket.size();
    wipeTicket(all[drop++]);
  }
  all.erase(all.begin(), all.begin() + long(drop));
}

constexpr SSL_STATUS kShort = -1;  // a read that ended early

struct Io {
  std::function<SSL_STATUS(unsigned char*, size_t, size_t*)> read;
  std::function<SSL_STATUS(const unsigned char*, size_t)> write;

  // Exactly n bytes; kShort when the transport stops giving any.
  SSL_STATUS readExact(unsigned char* out, size_t n) {
    size_t have = 0;
    int idle = 0;
    while (have < n) {
      size_t got = 0;
      SSL_STATUS rc = read(out + have, n - have, &got);
      if (rc == SSL_STATUS_CONNECTION_CLOSED) return kShort;
      if (rc) return rc;
      if (got == 0 && ++idle > 1000) return kShort;
      if (got) idle = 0;
      have += got > n - have ? n - have : got;
    }
    return 0;
  }
  SSL_STATUS writeAll(const std::vector<unsigned char>& b) { return write(b.data(), b.size()); }
};

SSL_STATUS shortAs(SSL_STATUS rc, SSL_STATUS instead) { return rc == kShort ? instead : rc; }

void putBe16(std::vector<unsigned char>& b, unsigned v) {
  b.push_back(static_cast<unsigned char>(v >> 8));
  b.push_back(static_cast<unsigned char>(v));
}
void putBe32(std::vector<unsigned char>& b, uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) b.push_back(static_cast<unsigned char>(v >> s));
}
uint32_t be32(const unsigned char* p) {
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

PORTIVO_GCC_STRING_FALSE_POSITIVE_BEGIN
std::vector<unsigned char> connectRequest(const char* host, uint16_t port) {
  std::vector<unsigned char> b = {0x05, 0x01, 0x00, 0x03, static_cast<unsigned char>(strlen(host))};
  b.insert(b.end(), host, host + strlen(host));
  putBe16(b, port);
  return b;
}
PORTIVO_GCC_STRING_FALSE_POSITIVE_END

// A wire string of n units, big-endian, into a new unit buffer with a NUL.
SSL_STATUS readUnits(Io& io, size_t n, uint16_t** out) {
  std::vector<unsigned char> raw(2 * n);
  if (SSL_STATUS rc = io.readExact(raw.data(), raw.size())) return rc;
  uint16_t* units = socks5AllocateUnits(static_cast<uint32_t>(n + 1));
  if (!units) return SSL_STATUS_OUT_OF_MEMORY;
  for (size_t i = 0; i < n; ++i) units[i] = static_cast<uint16_t>((raw[2 * i] << 8) | raw[2 * i + 1]);
  units[n] = 0;
  base::secureWipe(raw.data(), raw.size());
  *out = units;
  return 0;
}

struct RequestItem {
  Socks5CredentialItem item{};
  std::vector<unsigned char> ticket;  // types 6, 7, 8: what came
  std::vector<unsigned char> bytes;   // types 3, 6, 7, 8: what goes back
};

void wipeItems(std::vector<RequestItem>& items, uint16_t*& prompt) {
  for (auto& it : items) {
    socks5FreeUnits(it.item.value);
    socks5FreeUnits(it.item.answer);
    base::secureWipe(it.ticket.data(), it.ticket.size());
    base::secureWipe(it.bytes.data(), it.bytes.size());
  }
  items.clear();
  socks5FreeUnits(prompt);
  prompt = nullptr;
}

size_t unitLength(const uint16_t* s) {
  size_t n = 0;
  while (s && s[n]) ++n;
  return n;
}

SSL_STATUS readCredentialRequest(Io& io, SslContext* c, const char* host, uint16_t port, uint16_t** prompt,
                                 std::vector<RequestItem>& items) {
  unsigned char n = 0;
  if (SSL_STATUS rc = io.readExact(&n, 1)) return shortAs(rc, 22);
  if (SSL_STATUS rc = readUnits(io, n, prompt)) return shortAs(rc, 22);
  unsigned char count = 0;
  if (SSL_STATUS rc = io.readExact(&count, 1)) return shortAs(rc, 22);
  for (int i = 0; i < count; ++i) {
    RequestItem ri;
    unsigned char type = 0;
    if (SSL_STATUS rc = io.readExact(&type, 1)) return shortAs(rc, 22);
    if (type > 8) return SSL_STATUS_SOCKS5_COMMAND_UNSUPPORTED;
    ri.item.type = type;
    if (type <= 5) {
      unsigned char len = 0;
      if (SSL_STATUS rc = io.readExact(&len, 1)) return shortAs(rc, 22);
      if (SSL_STATUS rc = readUnits(io, len, &ri.item.value)) return shortAs(rc, 22);
    } else {
      if (type == 8) {
        unsigned char head[4];
        if (SSL_STATUS rc = io.readExact(head, 4)) return shortAs(rc, 22);
        if (head[0] != 0x05 || head[1] != 0x01 || head[2] != 0x00) return SSL_STATUS_SOCKS5_COMMAND_UNSUPPORTED;
        std::vector<std::vector<unsigned char>> addresses;
        if (head[3] == 1) {
          unsigned char a[4];
          if (SSL_STATUS rc = io.readExact(a, 4)) return shortAs(rc, 22);
          addresses.emplace_back(a, a + 4);
        } else if (head[3] == 3 && g_resolver) {
          unsigned char len = 0;
          if (SSL_STATUS rc = io.readExact(&len, 1)) return shortAs(rc, 22);
          std::string name(len, '\0');
          if (SSL_STATUS rc = io.readExact(reinterpret_cast<unsigned char*>(name.data()), len)) return shortAs(rc, 22);
          if (unsigned char** list = g_resolver(name.c_str()))
            for (int k = 0; list[k]; ++k) addresses.emplace_back(list[k], list[k] + 4);
        } else {
          return SSL_STATUS_SOCKS5_COMMAND_UNSUPPORTED;
        }
        unsigned char p[2];
        if (SSL_STATUS rc = io.readExact(p, 2)) return shortAs(rc, 22);
        for (auto& a : addresses) a.insert(a.end(), p, p + 2);
        unsigned char l4[4];
        if (SSL_STATUS rc = io.readExact(l4, 4)) return shortAs(rc, 22);
        uint32_t len = be32(l4);
        if (len > (1u << 20)) return SSL_STATUS_BAD_SOCKS5_PACKET;
        ri.ticket.resize(len);
        if (SSL_STATUS rc = io.readExact(ri.ticket.data(), len)) return shortAs(rc, 22);
        for (auto& a : addresses) storeTicket(a.data(), a.size(), ri.ticket);
      } else {
        unsigned char l4[4];
        if (SSL_STATUS rc = io.readExact(l4, 4)) return shortAs(rc, 22);
        uint32_t len = be32(l4);
        if (len > (1u << 20)) return SSL_STATUS_BAD_SOCKS5_PACKET;
        ri.ticket.resize(len);
        if (SSL_STATUS rc = io.readExact(ri.ticket.data(), len)) return shortAs(rc, 22);
        if (type == 6) storeTicket(c->peerId, kPeerIdSize, ri.ticket);
        if (type == 7) findTicket(c->peerId, kPeerIdSize, &ri.bytes);
      }
    }
    if (type == 3) {
      ri.bytes = connectRequest(host, port);
      if (ri.bytes.size() % 2) ri.bytes.push_back(0);
    }
    items.push_back(std::move(ri));
  }
  return 0;
}

SSL_STATUS sendCredentialResponse(Io& io, std::vector<RequestItem>& items) {
  std::vector<unsigned char> b = {0x01, 0x00, static_cast<unsigned char>(items.size())};
  for (auto& ri : items) {
    b.push_back(static_cast<unsigned char>(ri.item.type));
    if (ri.item.type >= 6) {
      putBe32(b, static_cast<uint32_t>(ri.bytes.size()));
      b.insert(b.end(), ri.bytes.begin(), ri.bytes.end());
    } else if (ri.item.type == 3) {
      size_t n = ri.bytes.size() / 2;
      b.push_back(static_cast<unsigned char>(n > 255 ? 255 : n));
      b.insert(b.end(), ri.bytes.begin(), ri.bytes.begin() + 2 * (n > 255 ? 255 : n));
    } else {
      size_t n = unitLength(ri.item.answer);
      if (n > 255) n = 255;
      b.push_back(static_cast<unsigned char>(n));
      for (size_t i = 0; i < n; ++i) putBe16(b, ri.item.answer[i]);
    }
  }
  SSL_STATUS rc = io.writeAll(b);
  base::secureWipe(b.data(), b.size());
  return rc;
}

SSL_STATUS credentialExchange(Io& io, SslContext* c, int method, const char* host, uint16_t port) {
  if (!g_credentials) return SSL_STATUS_SOCKS5_COMMAND_UNSUPPORTED;
  if (method == 0x81) {
    std::vector<unsigned char> b = {0x01, 0x00, 0x01, 0x07};
    std::vector<unsigned char> t;
    findTicket(c->peerId, kPeerIdSize, &t);
    putBe32(b, static_cast<uint32_t>(t.size()));
    b.insert(b.end(), t.begin(), t.end());
    base::secureWipe(t.data(), t.size());
    SSL_STATUS rc = io.writeAll(b);
    base::secureWipe(b.data(), b.size());
    if (rc) return rc;
  }
  for (;;) {
    unsigned char type = 0;
    if (SSL_STATUS rc = io.readExact(&type, 1)) return shortAs(rc, 22);
    if (type == 0) {
      unsigned char n = 0;
      if (SSL_STATUS rc = io.readExact(&n, 1)) return shortAs(rc, 22);
      uint16_t* message = nullptr;
      if (SSL_STATUS rc = readUnits(io, n, &message)) return shortAs(rc, 22);
      unsigned char count = 0;
      SSL_STATUS rc = io.readExact(&count, 1);
      if (rc == 0 && count != 0) rc = SSL_STATUS_SOCKS5_COMMAND_UNSUPPORTED;
      if (rc == 0 && n > 0) g_credentials(message, 0, nullptr, socks5AllocateUnits);
      socks5FreeUnits(message);
      return shortAs(rc, 22);
    }
    if (type != 1) return SSL_STATUS_AUTHENTICATION_FAILURE;
    uint16_t* prompt = nullptr;
    std::vector<RequestItem> items;
    SSL_STATUS rc = readCredentialRequest(io, c, host, port, &prompt, items);
    if (rc == 0) {
      std::vector<Socks5CredentialItem> raw;
      for (auto& ri : items) raw.push_back(ri.item);
      int count = static_cast<int>(items.size());
      int answered = 0;
      int rounds = 0;
      do {
        for (auto& r : raw) {  // answers of a round that did not count
          socks5FreeUnits(r.answer);
          r.answer = nullptr;
        }
        answered = g_credentials(prompt, count, raw.data(), socks5AllocateUnits);
      } while (answered > 0 && answered != count && ++rounds < kSocks5MaxCredentialRounds);
      for (size_t i = 0; i < items.size(); ++i) items[i].item.answer = raw[i].answer;
      if (answered == 0) rc = SSL_STATUS_AUTHENTICATION_FAILURE;
      else if (answered < 0) rc = SSL_STATUS_OUT_OF_MEMORY;
      else if (answered != count) {
        vltLog(1, "[===> %s: credentials callback answered %d of %d items %d times, giving up", "socks5Credentials",
               answered, count, kSocks5MaxCredentialRounds);
        rc = SSL_STATUS_AUTHENTICATION_FAILURE;
      } else {
        rc = sendCredentialResponse(io, items);
      }
    }
    wipeItems(items, prompt);
    if (rc) return rc;
  }
}

SSL_STATUS recordClientFailure(SslContext* c, SSL_STATUS rc, const char* host, uint16_t port) {
  if (rc == 32 || rc == 33 || rc == 34 || rc == 39)
    return setErrorRecord(c->error, 31, rc, makeIntegerParameter(rc));
  if (rc == 35 || rc == 36 || rc == 37)
    return setErrorRecord(c->error, 32, rc, makeStringParameter(host), makeIntegerParameter(port));
  return setErrorRecord(c->error, 33, rc, makeStringParameter(host), makeIntegerParameter(port));
}

SSL_STATUS clientExchange(Io& io, SslContext* c, const char* host, uint16_t port) {
  std::vector<unsigned char> hello = {0x05, 0x01, 0x00};
  if (g_credentials) {
    hello.push_back(0x80);
    if (findTicket(c->peerId, kPeerIdSize)) hello.push_back(0x81);
    hello[1] = static_cast<unsigned char>(hello.size() - 2);
  }
  if (SSL_STATUS rc = io.writeAll(hello)) return rc;
  unsigned char answer[2];
  if (SSL_STATUS rc = io.readExact(answer, 2)) return shortAs(rc, 21);
  if (answer[0] != 0x05) return SSL_STATUS_BAD_SOCKS5_METHOD_RESPONSE;
  if (answer[1] == 0x80 || answer[1] == 0x81) {
    if (SSL_STATUS rc = credentialExchange(io, c, answer[1], host, port)) return rc;
  } else if (answer[1] != 0x00) {
    return SSL_STATUS_SOCKS5_COMMAND_UNSUPPORTED;
  }
  if (SSL_STATUS rc = io.writeAll(connectRequest(host, port))) return rc;
  unsigned char head[4];
  if (SSL_STATUS rc = io.readExact(head, 4)) return shortAs(rc, 22);
  if (head[0] != 0x05) return SSL_STATUS_BAD_SOCKS5_CONNECT_RESPONSE;
  if (head[1] != 0) {
    switch (head[1]) {
      case 2: return 35;
      case 3: return 36;
      case 4: return 37;
      case 5: return 38;
      case 6: return 39;
      case 7: return 34;
      case 8: return 23;
      default: return 29;
    }
  }
  size_t skip;
  if (head[3] == 1) skip = 4;
  else if (head[3] == 4) skip = 16;
  else if (head[3] == 3) {
    unsigned char n = 0;
    if (SSL_STATUS rc = io.readExact(&n, 1)) return shortAs(rc, 22);
    skip = n;
  } else {
    return SSL_STATUS_UNSUPPORTED_SOCKS_ADDRESS_TYPE;
  }
  unsigned char bound[258];
  if (SSL_STATUS rc = io.readExact(bound, skip + 2)) return shortAs(rc, 22);
  return 0;
}

SSL_STATUS serverExchange(Io& io, SslContext* c, Socks5ConnectCallback connect, void* user) {
  unsigned char head[2];
  if (io.readExact(head, 2) || head[0] != 0x05 || head[1] == 0) return SSL_STATUS_BAD_SOCKS5_METHOD_REQUEST;
  unsigned char methods[255];
  if (io.readExact(methods, head[1])) return SSL_STATUS_BAD_SOCKS5_METHOD_REQUEST;
  bool none = memchr(methods, 0x00, head[1]) != nullptr;
  if (SSL_STATUS rc = io.writeAll({0x05, static_cast<unsigned char>(none ? 0x00 : 0xFF)})) return rc;
  if (!none) return SSL_STATUS_SOCKS5_COMMAND_UNSUPPORTED;
  unsigned char req[4];
  if (SSL_STATUS rc = io.readExact(req, 4)) return shortAs(rc, 33);
  if (req[1] != 0x01) return SSL_STATUS_SOCKS5_COMMAND_UNSUPPORTED;
  if (req[0] != 0x05) return SSL_STATUS_BAD_SOCKS5_CONNECT_REQUEST;
  std::string host;
  if (req[3] == 1) {
    unsigned char a[4];
    if (io.readExact(a, 4)) return SSL_STATUS_BAD_SOCKS5_CONNECT_REQUEST;
    char text[16];
    snprintf(text, sizeof text, "%d.%d.%d.%d", a[0], a[1], a[2], a[3]);
    host = text;
  } else if (req[3] == 3) {
    unsigned char n = 0;
    if (io.readExact(&n, 1)) return SSL_STATUS_BAD_SOCKS5_CONNECT_REQUEST;
    host.resize(n);
    if (io.readExact(reinterpret_cast<unsigned char*>(host.data()), n)) return SSL_STATUS_BAD_SOCKS5_CONNECT_REQUEST;
    if (host.find('\0') != std::string::npos) return SSL_STATUS_BAD_SOCKS5_CONNECT_REQUEST;
  } else {
    return SSL_STATUS_UNSUPPORTED_SOCKS_ADDRESS_TYPE;
  }
  unsigned char p[2];
  if (io.readExact(p, 2)) return SSL_STATUS_BAD_SOCKS5_CONNECT_REQUEST;
  uint16_t port = static_cast<uint16_t>((p[0] << 8) | p[1]);
  char bound[256] = "";
  uint16_t boundPort = 0;
  SSL_STATUS rc = connect ? connect(host.c_str(), port, bound, &boundPort, user) : SSL_STATUS_CONNECTION_REFUSED;
  bound[255] = 0;
  unsigned char code;
  switch (rc) {
    case 0: code = 0; break;
    case 35: code = 2; break;
    case 36: code = 3; break;
    case 37: code = 4; break;
    case 38: code = 5; break;
    case 39: code = 6; break;
    case 34: code = 7; break;
    case 23: code = 8; break;
    default: code = 1; break;
  }
  std::string text = rc == 0 ? std::string(bound) : host;
  uint16_t replyPort = rc == 0 ? boundPort : port;
  std::vector<unsigned char> reply = {0x05, code, 0x00, 0x03, static_cast<unsigned char>(text.size())};
  reply.insert(reply.end(), text.begin(), text.end());
  putBe16(reply, replyPort);
  if (SSL_STATUS w = io.writeAll(reply)) return rc ? rc : w;
  if (rc) return rc;
  c->serverSide = 1;
  return 0;
}

Io plainIo(SslGetDataCallback read, SslPutDataCallback write, void* user) {
  Io io;
  io.read = [=](unsigned char* b, size_t n, size_t* got) { return read(b, n, got, user); };
  io.write = [=](const unsigned char* b, size_t n) { return write(b, n, user); };
  return io;
}

// SOCKS5 bytes inside the TLS connection.
struct Mux {
  SslContext* c;
  SslGetDataCallback read;
  SslPutDataCallback write;
  void* user;
  std::vector<unsigned char> plain;
  size_t plainPos = 0;
  const unsigned char* pending = nullptr;
  size_t pendingLen = 0;
};

SSL_STATUS muxNetRead(unsigned char* b, size_t cap, size_t* got, void* u) {
  auto* m = static_cast<Mux*>(u);
  return m->read(b, cap, got, m->user);
}
SSL_STATUS muxNetWrite(const unsigned char* b, size_t n, void* u) {
  auto* m = static_cast<Mux*>(u);
  return m->write(b, n, m->user);
}
SSL_STATUS muxPlainSink(const unsigned char* b, size_t n, void* u) {
  auto* m = static_cast<Mux*>(u);
  m->plain.insert(m->plain.end(), b, b + n);
  return 0;
}
SSL_STATUS muxPlainSource(unsigned char* b, size_t cap, size_t* got, void* u) {
  auto* m = static_cast<Mux*>(u);
  size_t n = m->pendingLen < cap ? m->pendingLen : cap;
  memcpy(b, m->pending, n);
  m->pending += n;
  m->pendingLen -= n;
  *got = n;
  return 0;
}

Io muxIo(Mux& m) {
  m.plain.reserve(16384);
  Io io;
  io.read = [&m](unsigned char* b, size_t n, size_t* got) -> SSL_STATUS {
    *got = 0;
    if (m.plainPos >= m.plain.size()) {
      m.plain.clear();
      m.plainPos = 0;
      SSL_STATUS rc;
      while ((rc = decryptPacket(m.c, muxNetRead, muxPlainSink, &m)) == SSL_STATUS_MESSAGE_INCOMPLETE) {
      }
      if (rc) return rc;
    }
    size_t k = m.plain.size() - m.plainPos;
    if (k > n) k = n;
    memcpy(b, m.plain.data() + m.plainPos, k);
    m.plainPos += k;
    *got = k;
    return 0;
  };
  io.write = [&m](const unsigned char* b, size_t n) -> SSL_STATUS {
    m.pending = b;
    m.pendingLen = n;
    while (m.pendingLen > 0)
      if (SSL_STATUS rc = encryptPacket(m.c, muxPlainSource, muxNetWrite, &m)) return rc;
    return 0;
  };
  return io;
}

bool hostAcceptable(const char* host) {
  // The request carries the name's length in one byte: a longer name would be garbled.
  size_t n = host ? strlen(host) : 0;
  return n > 0 && n <= 255;
}

}  // namespace

void socks5SetCredentialsCallback(Socks5CredentialsCallback cb) { g_credentials = cb; }
void socks5SetHostResolver(Socks5HostResolver cb) { g_resolver = cb; }

uint16_t* socks5AllocateUnits(uint32_t units) {
  auto* block = static_cast<unsigned char*>(calloc(1, 4 + 2 * static_cast<size_t>(units)));
  if (!block) return nullptr;
  memcpy(block, &units, 4);
  return reinterpret_cast<uint16_t*>(block + 4);
}

void socks5FreeUnits(uint16_t* units) {
  if (!units) return;
  unsigned char* block = reinterpret_cast<unsigned char*>(units) - 4;
  uint32_t n = 0;
  memcpy(&n, block, 4);
  base::secureWipe(units, 2 * static_cast<size_t>(n));
  free(block);
}

SSL_STATUS performSocks5ClientHandshake(SslContext* c, SslGetDataCallback read, SslPutDataCallback write, void* user,
                                        const char* host, uint16_t port) {
  if (!c || !read || !write || !host) return SSL_STATUS_INVALID_CONTEXT;
  if (!hostAcceptable(host)) {
    vltLog(1, "[===> %s: host name of %d bytes cannot be sent", "performSocks5ClientHandshake", static_cast<int>(strlen(host)));
    return recordClientFailure(c, SSL_STATUS_BAD_SOCKS5_CONNECT_REQUEST, host, port);
  }
  Io io = plainIo(read, write, user);
  SSL_STATUS rc = clientExchange(io, c, host, port);
  return rc ? recordClientFailure(c, rc, host, port) : 0;
}

SSL_STATUS performMultiplexedSslClientHandshake(SslContext* c, SslGetDataCallback read, SslPutDataCallback write,
                                                void* user, const char* host, uint16_t port) {
  if (!c || !read || !write || !host) return SSL_STATUS_INVALID_CONTEXT;
  if (!hostAcceptable(host)) return recordClientFailure(c, SSL_STATUS_BAD_SOCKS5_CONNECT_REQUEST, host, port);
  if (SSL_STATUS rc = performSslClientHandshake(c, read, write, user)) return rc;
  Mux m{c, read, write, user};
  Io io = muxIo(m);
  SSL_STATUS rc = clientExchange(io, c, host, port);
  if (!m.plain.empty()) base::secureWipe(m.plain.data(), m.plain.size());
  return rc ? recordClientFailure(c, rc, host, port) : 0;
}

SSL_STATUS performSocks5ServerHandshake(SslContext* server, SslContext* c, SslGetDataCallback read,
                                        SslPutDataCallback write, Socks5ConnectCallback connect, void* user) {
  if (!server || !c || !read || !write) return SSL_STATUS_INVALID_CONTEXT;
  Io io = plainIo(read, write, user);
  return serverExchange(io, c, connect, user);
}

SSL_STATUS performMultiplexedSslServerHandshake(SslContext* listener, SslContext* c, SslGetDataCallback read,
                                                SslPutDataCallback write, Socks5ConnectCallback connect, void* user) {
  if (!listener || !c || !read || !write || !connect) return SSL_STATUS_INVALID_CONTEXT;
  if (SSL_STATUS rc = performSslServerHandshake(listener, c, read, write, user)) return rc;
  Mux m{c, read, write, user};
  Io io = muxIo(m);
  SSL_STATUS rc = serverExchange(io, c, connect, user);
  if (rc == 0) c->serverSide = 1;
  return rc;
}
