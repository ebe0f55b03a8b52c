/*
 * Finds peers with UDP datagrams and holds TLS 1.3 sessions with them over TCP, driven by one
 * thread in run(). The public methods take the mutex, change flags or write into a connection's
 * TLS object, and wake that thread, which moves the bytes. Browsing sends probes, the answers fill
 * the found list, and invite() needs an entry there. A session passes handshake, certificate
 * check, Invite, Accept and Ready before data flows. Delegate calls are queued under the lock and
 * made by the thread with the lock released, in the order they were queued.
 */
#include "platform/peer_transport.h"

#include <arpa/inet.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>

#include "base/bytes.h"
#include "platform/clock.h"
#include "platform/host_prefs.h"
#include "platform/secret_store.h"
#include "platform/thread.h"

namespace platform {

namespace {

constexpr uint8_t kMagic[4] = {'P', 'V', 'P', 'D'};
constexpr uint8_t kVersion = 1;
constexpr size_t kMaxServiceTypeSize = 63;
constexpr const char* kIdentityLabel = "com.orvane.portivo.peer-identity";
constexpr size_t kMaxConnections = 8;
constexpr size_t kMaxProbers = 64;
// 8 MiB, or 8388608 bytes. send() fails once a connection's wire buffer holds more than this.
constexpr size_t kMaxWireBacklog = 8u << 20;  // unsent bytes a slow peer may leave us holding
// The extra byte is the message type, which the length prefix counts along with the data.
constexpr size_t kMaxMessageSize = 1 + kPeerMaxDataSize;

// Takes the oldest queued error and drops the rest. An entry left behind could be blamed on a
// later call, and SSL_get_error() needs an empty queue to judge a result correctly.
std::string opensslError() {
  unsigned long e = ERR_get_error();
  ERR_clear_error();
  if (!e) return "unknown TLS error";
  char buf[256];
  ERR_error_string_n(e, buf, sizeof buf);
  return buf;
}

// The writer is passed in so that certificates and keys share this code. An empty result means
// failure. The pointer from BIO_get_mem_data() points into the BIO, so the text is copied before
// the BIO is freed.
std::string pemOf(int (*write)(BIO*, void*), void* object) {
  BIO* b = BIO_new(BIO_s_mem());
  std::string out;
  if (b && write(b, object) == 1) {
    char* p = nullptr;
    long n = BIO_get_mem_data(b, &p);
    out.assign(p, size_t(n));
  }
  BIO_free(b);
  return out;
}

std::optional<PeerFingerprint> fingerprintOf(X509* cert) {
  PeerFingerprint fp{};
  unsigned int n = 0;
  // A null certificate gives nullopt, which lets callers pass on the result of a failed parse
  // without testing it first.
  if (!cert || X509_digest(cert, EVP_sha256(), fp.data(), &n) != 1 || n != fp.size()) return std::nullopt;
  return fp;
}

// Counts bytes, not characters, so a name with accented letters reaches the limit sooner than its
// visible length suggests.
bool validText(std::string_view s, size_t maxSize) { return !s.empty() && s.size() <= maxSize; }

void putShortText(base::ByteWriter& w, std::string_view s) {
  // The length has to fit this single byte. The function does not check it, so callers test their
  // texts with validText() before they get here.
  w.u8(uint8_t(s.size()));
  w.text(s);
}

bool getShortText(base::ByteReader& r, std::string& out, size_t maxSize) {
  size_t n = r.u8();
  // Empty text is refused just as validText() refuses it on the sending side. The remaining size
  // is tested before the span is taken, so a length byte of 40 with 10 bytes left fails here.
  if (!r.ok() || n == 0 || n > maxSize || r.remaining() < n) return false;
  auto s = r.span(n);
  out.assign(s.begin(), s.end());
  return true;
}

std::string endpointText(const sockaddr_in& a) {
  char host[INET_ADDRSTRLEN] = {0};
  ::inet_ntop(AF_INET, &a.sin_addr, host, sizeof host);
  return std::string(host) + ":" + std::to_string(ntohs(a.sin_port));
}

std::optional<sockaddr_in> addressOf(const PeerEndpoint& e) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(e.port);
  // Only numeric IPv4 addresses pass. A host name is not looked up, which also means this cannot
  // block the transport's thread on a resolver.
  if (::inet_pton(AF_INET, e.host.c_str(), &a.sin_addr) != 1) return std::nullopt;
  return a;
}

uint64_t randomU64() {
  uint64_t v = 0;
  RAND_bytes(reinterpret_cast<unsigned char*>(&v), sizeof v);
  return v;
}

// TLS for a connection over memory BIOs: the loop moves the bytes.
void beginTls(SSL*& ssl, BIO*& rbio, BIO*& wbio, SSL_CTX* ctx, bool server) {
  ssl = SSL_new(ctx);
  rbio = BIO_new(BIO_s_mem());
  wbio = BIO_new(BIO_s_mem());
  // Ownership of both BIOs goes to ssl here. SSL_free() releases them, and rbio and wbio stay only
  // as handles for feeding and draining bytes.
  SSL_set_bio(ssl, rbio, wbio);
  // The role has to be set before SSL_do_handshake(), which does not say itself which side it is
  // to play.
  if (server)
    SSL_set_accept_state(ssl);
  else
    SSL_set_connect_state(ssl);
}

// Self-signed certificates are the only kind here: the fingerprint, checked
// after the handshake, is what binds a peer.
int acceptAnyCertificate(int, X509_STORE_CTX*) { return 1; }

}  // namespace

// --- identities

std::optional<PeerFingerprint> peerFingerprintOfPem(const std::string& pem) {
  // The BIO reads straight from pem without a copy, so it is freed before the function returns.
  // Text that holds no certificate ends as nullopt through the null certificate.
  BIO* b = BIO_new_mem_buf(pem.data(), int(pem.size()));
  X509* cert = b ? PEM_read_bio_X509(b, nullptr, nullptr, nullptr) : nullptr;
  BIO_free(b);
  auto fp = fingerprintOf(cert);
  X509_free(cert);
  return fp;
}

// Makes a P-256 key and a certificate signed with that same key, and returns both as PEM with the
// certificate's SHA-256 fingerprint. Nothing is stored here. On failure nullopt comes back, with
// the reason in error if the caller gave one.
std::optional<PeerIdentity> makePeerIdentity(const std::string& displayName, std::string* error) {
  auto fail = [&](const std::string& what) -> std::optional<PeerIdentity> {
    if (error) *error = what + ": " + opensslError();
    return std::nullopt;
  };
  EVP_PKEY* key = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
  if (!key) return fail("cannot make the peer key");
  X509* cert = X509_new();
  std::optional<PeerIdentity> out;
  // Runs once. Each break leads to the shared cleanup below with out still empty, so the key and
  // certificate are freed on success and failure alike.
  do {
    if (!cert) break;
    // The field counts from zero, so 2 means X.509 version 3.
    X509_set_version(cert, 2);
    unsigned char serial[16];
    RAND_bytes(serial, sizeof serial);
    // DER integers are signed. With the top bit clear the serial stays within its 16 bytes, where
    // a set bit would need a leading zero byte as a seventeenth.
    serial[0] &= 0x7F;
    BIGNUM* bn = BN_bin2bn(serial, sizeof serial, nullptr);
    bool serialSet = bn && BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert));
    BN_free(bn);
    if (!serialSet) break;
    // Valid from a day ago, so a peer whose clock runs somewhat behind does not see a certificate
    // from the future. The end is 3650 days ahead, or 315360000 seconds.
    X509_gmtime_adj(X509_getm_notBefore(cert), -86400);
    X509_gmtime_adj(X509_getm_notAfter(cert), 10L * 365 * 86400);
    X509_NAME* name = X509_get_subject_name(cert);
    // X.509 limits a common name to 64 characters and OpenSSL refuses a longer one. An empty one
    // would say nothing, hence the fallback. Only the certificate gets this text; id.displayName
    // below keeps the name as given.
    std::string cn = displayName.empty() ? "Portivo peer" : displayName.substr(0, 64);
    if (X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(cn.c_str()),
                                   -1, -1, 0) != 1)
      break;
    // Issuer and subject are the same name, as a self-signed certificate requires.
    X509_set_issuer_name(cert, name);
    X509_set_pubkey(cert, key);
    // Signing comes after every field is set, because the signature covers them. The fingerprint
    // is taken later still, since it covers the signature too.
    if (X509_sign(cert, key, EVP_sha256()) <= 0) break;
    auto fp = fingerprintOf(cert);
    if (!fp) break;
    PeerIdentity id;
    id.displayName = displayName;
    id.certificatePem = pemOf([](BIO* b, void* c) { return PEM_write_bio_X509(b, static_cast<X509*>(c)); }, cert);
    id.privateKeyPem = base::SecretString(pemOf(
        [](BIO* b, void* k) {
          return PEM_write_bio_PrivateKey(b, static_cast<EVP_PKEY*>(k), nullptr, nullptr, 0, nullptr, nullptr);
        },
        key));
    id.fingerprint = *fp;
    // pemOf() reports failure as empty text, so this is where a failed PEM conversion is caught.
    if (id.certificatePem.empty() || id.privateKeyPem.empty()) break;
    out = std::move(id);
  } while (false);
  X509_free(cert);
  EVP_PKEY_free(key);
  if (!out) return fail("cannot make the peer certificate");
  return out;
}

// Returns the stored identity if there is one, and makes and stores one only if the store says
// there is none. A store that cannot be read, or an item that cannot be parsed, is an error
// instead, because a new identity would have another fingerprint than the one peers may already
// know.
std::optional<PeerIdentity> loadOrCreatePeerIdentity(const std::string& displayName, std::string* error,
                                                     const std::filesystem::path& keychainDir) {
  SecretStore store(keychainDir);
  SecQuery q;
  q.cls = SecClass::Identity;
  q.match[secattr::kLabel] = secBytes(kIdentityLabel);
  std::vector<SecItem> found;
  SecStatus st = store.copyMatching(q, found);
  if (st == SecStatus::Success && !found.empty()) {
    std::string value(found[0].value.begin(), found[0].value.end());
    base::secureWipe(found[0].value);
    // The value is the certificate PEM followed directly by the key PEM. The key starts at the
    // first BEGIN line after the certificate's END line. If that END line is missing, the inner
    // find gives npos, the outer one then finds nothing, and the item counts as damaged.
    size_t keyAt = value.find("-----BEGIN", value.find("-----END CERTIFICATE-----"));
    PeerIdentity id;
    id.displayName = displayName;
    if (keyAt != std::string::npos) {
      id.certificatePem = value.substr(0, keyAt);
      id.privateKeyPem = base::SecretString(value.substr(keyAt));
    }
    // This working copy contains the private key, so it is wiped once both halves have been taken
    // out. It also has to happen before the returns below.
    base::secureWipe(value);
    // The fingerprint is computed from the certificate rather than stored beside it, so the two
    // cannot disagree. An empty certificate gives nullopt here.
    auto fp = peerFingerprintOfPem(id.certificatePem);
    if (fp && !id.privateKeyPem.empty()) {
      id.fingerprint = *fp;
      return id;
    }
    if (error) *error = "the stored peer identity is damaged";
    return std::nullopt;
  }
  if (st != SecStatus::Success && st != SecStatus::ItemNotFound) {
    // Never a new identity over one we could not read.
    if (error) *error = "the keychain cannot be read (" + std::to_string(int(st)) + ")";
    return std::nullopt;
  }
  auto id = makePeerIdentity(displayName, error);
  if (!id) return std::nullopt;
  SecItem item;
  item.cls = SecClass::Identity;
  item.attributes[secattr::kLabel] = secBytes(kIdentityLabel);
  // Same order as the split above expects: certificate first, then key.
  std::string value = id->certificatePem + id->privateKeyPem.reveal();
  item.value.assign(value.begin(), value.end());
  base::secureWipe(value);
  st = store.add(item);
  base::secureWipe(item.value);
  // An identity that could not be stored is not handed out, since the next call would make a
  // different one.
  if (st != SecStatus::Success) {
    if (error) *error = "the peer identity cannot be stored (" + std::to_string(int(st)) + ")";
    return std::nullopt;
  }
  return id;
}

// --- endpoints

std::vector<PeerEndpoint> parsePeerEndpoints(const std::string& text) {
  std::vector<PeerEndpoint> out;
  size_t start = 0;
  // The test allows start to equal the size, so text ending in a comma gives one last empty item,
  // which is skipped, and then the loop ends.
  while (start <= text.size()) {
    size_t comma = text.find(',', start);
    std::string item = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    // For an item of blanks only, the search gives npos and this erases everything. The next line
    // then gets npos + 1, which is 0, and erases nothing more.
    item.erase(0, item.find_first_not_of(" \t"));
    item.erase(item.find_last_not_of(" \t") + 1);
    size_t colon = item.rfind(':');
    if (colon != std::string::npos && colon > 0 && colon + 1 < item.size() && colon + 6 >= item.size()) {
      std::string host = item.substr(0, colon), portText = item.substr(colon + 1);
      bool digits = std::all_of(portText.begin(), portText.end(), [](char c) { return c >= '0' && c <= '9'; });
      in_addr a{};
      if (digits && ::inet_pton(AF_INET, host.c_str(), &a) == 1) {
        unsigned long port = std::stoul(portText);
        // Five digits can still be too large, such as 70000, and port 0 cannot be sent to.
        if (port > 0 && port <= 65535) out.push_back({host, uint16_t(port)});
      }
    }
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return out;
}

std::vector<PeerEndpoint> configuredPeerEndpoints() {
  // The defaults also apply when the setting has text but no item in it is valid.
  auto list = parsePeerEndpoints(HostPrefs::standard().string(kPeerDiscoveryEndpointsSetting));
  return list.empty() ? parsePeerEndpoints(kDefaultPeerDiscoveryEndpoints) : list;
}

// --- wire

std::vector<uint8_t> encodePeerDatagram(const PeerDatagram& d) {
  base::ByteWriter w;
  w.bytes(kMagic, sizeof kMagic);
  w.u8(kVersion);
  w.u8(uint8_t(d.kind));
  putShortText(w, d.serviceType);
  w.be64(d.nonce);
  if (d.kind != PeerDatagramKind::Probe) {
    w.be64(d.instance);
    w.be16(d.tcpPort);
    putShortText(w, d.displayName);
    w.bytes(d.fingerprint.data(), d.fingerprint.size());
  }
  return w.take();
}

// Accepts exactly what encodePeerDatagram() writes and nothing longer or shorter. The bytes come
// from the network, so each length is tested before use, and the first mismatch ends with a reason
// for peerRefused().
std::optional<PeerDatagram> decodePeerDatagram(std::span<const uint8_t> bytes, std::string* error) {
  auto bad = [&](const char* why) -> std::optional<PeerDatagram> {
    if (error) *error = why;
    return std::nullopt;
  };
  base::ByteReader r(bytes);
  uint8_t magic[4];
  if (!r.bytes(magic, 4) || std::memcmp(magic, kMagic, 4) != 0) return bad("not a discovery datagram");
  if (r.u8() != kVersion) return bad("unknown discovery version");
  PeerDatagram d;
  uint8_t kind = r.u8();
  // Checked before the cast, so d.kind can hold only a kind the rest of the code knows.
  if (kind < 1 || kind > 3) return bad("unknown discovery kind");
  d.kind = PeerDatagramKind(kind);
  if (!getShortText(r, d.serviceType, kMaxServiceTypeSize)) return bad("bad service type");
  d.nonce = r.be64();
  if (d.kind != PeerDatagramKind::Probe) {
    d.instance = r.be64();
    d.tcpPort = r.be16();
    if (!getShortText(r, d.displayName, kPeerMaxNameSize)) return bad("bad display name");
    if (!r.bytes(d.fingerprint.data(), d.fingerprint.size())) return bad("short fingerprint");
    // Only an answer needs a port, because invite() will connect to it. A goodbye may carry 0.
    if (d.kind == PeerDatagramKind::Here && d.tcpPort == 0) return bad("no port");
  }
  // The fixed-size numbers above are read without a test after each one. This single test covers
  // them.
  if (!r.ok()) return bad("truncated discovery datagram");
  if (r.remaining() != 0) return bad("trailing bytes in a discovery datagram");
  return d;
}

// Builds one frame: a 4-byte big-endian length, a type byte, then the body. Types other than
// Invite and Data have no body. The caller keeps names and context within their limits, since they
// are cut to one-byte and two-byte lengths here.
std::vector<uint8_t> encodePeerMessage(const PeerMessage& m) {
  base::ByteWriter w;
  // Holds the place of the length, which is filled in once the size is known. The length does not
  // count itself: an Accept is 5 bytes in total and its length says 1.
  w.be32(0);
  w.u8(uint8_t(m.type));
  if (m.type == PeerMessageType::Invite) {
    putShortText(w, m.displayName);
    w.be16(uint16_t(m.context.size()));
    w.bytes(m.context);
    w.be32(m.timeoutMs);
    w.bytes(m.fingerprint.data(), m.fingerprint.size());
  } else if (m.type == PeerMessageType::Data) {
    w.bytes(m.data);
  }
  std::vector<uint8_t> out = w.take();
  base::storeBe32(out.data(), uint32_t(out.size() - 4));
  return out;
}

// Takes at most one message off the front of buffer. On Need or Bad both buffer and out stay as
// they were. On Message the used bytes are removed and the rest stays, so callers repeat the call
// until it says Need.
PeerFrameResult takePeerMessage(std::vector<uint8_t>& buffer, PeerMessage& out, std::string* error) {
  auto bad = [&](const char* why) {
    if (error) *error = why;
    return PeerFrameResult::Bad;
  };
  if (buffer.size() < 4) return PeerFrameResult::Need;
  uint32_t n = base::loadBe32(buffer.data());
  // Tested before waiting for the body, so an oversized length is refused at once instead of
  // letting buffer grow towards it.
  if (n == 0 || n > kMaxMessageSize) return bad("message length out of range");
  if (buffer.size() < 4 + size_t(n)) return PeerFrameResult::Need;
  base::ByteReader r(buffer.data() + 4, n);
  PeerMessage m;
  uint8_t type = r.u8();
  if (type < 1 || type > 6) return bad("unknown message type");
  m.type = PeerMessageType(type);
  switch (m.type) {
    case PeerMessageType::Invite: {
      if (!getShortText(r, m.displayName, kPeerMaxNameSize)) return bad("bad invitation name");
      size_t c = r.be16();
      // The context length is tested against the limit and against what this frame holds, so an
      // invitation cannot read into the frame behind it.
      if (!r.ok() || c > kPeerMaxContextSize || r.remaining() < c) return bad("bad invitation context");
      auto s = r.span(c);
      m.context.assign(s.begin(), s.end());
      m.timeoutMs = r.be32();
      if (!r.bytes(m.fingerprint.data(), m.fingerprint.size())) return bad("short invitation");
      break;
    }
    case PeerMessageType::Data: {
      // Data takes everything left in the frame; its length follows from the frame's own. An empty
      // data message is valid.
      auto s = r.span(r.remaining());
      m.data.assign(s.begin(), s.end());
      break;
    }
    default:
      break;
  }
  if (!r.ok()) return bad("truncated message");
  if (r.remaining() != 0) return bad("trailing bytes in a message");
  // With 12 bytes buffered and a length of 5, 9 bytes go and 3 stay as the start of the next
  // frame.
  buffer.erase(buffer.begin(), buffer.begin() + 4 + n);
  out = std::move(m);
  return PeerFrameResult::Message;
}

// --- the transport

struct PeerTransport::Conn {
  enum class Role { Inviter, Advertiser };
  // An inviter goes TcpConnect, Handshake, Inviting, Connected. An advertiser goes Handshake,
  // AwaitInvite, Invited, AwaitReady, Connected. Closed can follow any of them and is final: the
  // loop frees such a connection on its next pass.
  enum class Stage { TcpConnect, Handshake, AwaitInvite, Invited, Inviting, AwaitReady, Connected, Closed };
  int fd = -1;
  SSL* ssl = nullptr;
  BIO* rbio = nullptr;  // owned by ssl
  BIO* wbio = nullptr;  // owned by ssl
  Role role = Role::Advertiser;
  Stage stage = Stage::Handshake;
  std::string who;       // address, for errors
  std::string peerName;  // known from the found list (inviter) or the invitation
  PeerFingerprint expected{};  // inviter: the announced one; advertiser: the client certificate's
  std::vector<uint8_t> inviteContext;
  uint32_t inviteTimeoutMs = 0;
  uint64_t inviteId = 0;
  // On the monotonic clock. 0 means no deadline, which is the case once connected.
  uint64_t deadlineNs = 0;
  bool stateReported = false;  // Connecting or Connected told: its end is told too
  // Asks for a close after the bytes already written have left. It also keeps send() and a second
  // disconnect() from writing more.
  bool closeRequested = false;
  // The socket has ended or failed. The close waits until the bytes received before that have been
  // worked through.
  bool eof = false;
  // Decrypted bytes that do not yet make up a whole message.
  std::vector<uint8_t> plainIn;
  std::vector<uint8_t> wire;  // TLS bytes not yet taken by the socket
};

struct PeerTransport::Impl {
  // Guards everything in this struct. The loop lets go of it only while polling and while making
  // delegate calls.
  mutable std::mutex mu;
  // An eventfd in the poll set, written by wake() to get the loop out of its wait.
  int wakeFd = -1;
  bool stopping = false;
  SSL_CTX* serverCtx = nullptr;
  SSL_CTX* clientCtx = nullptr;
  std::string ctxError;

  bool advertising = false;
  int udpFd = -1;
  int listenFd = -1;
  uint16_t tcpPort = 0;
  // Random for each opening of the advertising sockets. A browser uses it to recognise its own
  // device and to match a goodbye to the peer it came from.
  uint64_t instance = 0;
  struct Prober {
    sockaddr_in addr;
    uint64_t lastNs;
  };
  // Those who have probed, so the end of advertising can be announced to them.
  std::vector<Prober> probers;

  bool browsing = false;
  int browseFd = -1;
  // Sent in each probe of a browsing run and echoed in the answers, so answers to an earlier run
  // are told apart.
  uint64_t nonce = 0;
  uint64_t nextProbeNs = 0;
  struct Found {
    sockaddr_in from{};
    uint16_t tcpPort = 0;
    PeerFingerprint fingerprint{};
    uint64_t instance = 0;
    uint64_t lastNs = 0;
  };
  // Keyed by display name, so two devices of the same name share one entry and the latest answer
  // wins.
  std::map<std::string, Found> found;

  std::vector<std::unique_ptr<Conn>> conns;
  uint64_t nextInviteId = 1;
  std::vector<std::function<void()>> calls;  // delegate calls, made after the lock is let go
};

namespace {

// Loads the identity into a context for one side. Unlike elsewhere in this file, error must not be
// null. On failure everything made here is freed and nullptr is returned.
SSL_CTX* makeContext(bool server, const PeerIdentity& id, std::string* error) {
  SSL_CTX* ctx = SSL_CTX_new(server ? TLS_server_method() : TLS_client_method());
  if (!ctx) {
    *error = opensslError();
    return nullptr;
  }
  // Minimum and maximum are the same, so TLS 1.3 is the only version offered or accepted.
  SSL_CTX_set_min_proto_version(ctx, TLS1_3_VERSION);
  SSL_CTX_set_max_proto_version(ctx, TLS1_3_VERSION);
  // No tickets and no cache mean no resumption: each connection does a full handshake in which
  // certificates are presented.
  SSL_CTX_set_num_tickets(ctx, 0);
  SSL_CTX_set_session_cache_mode(ctx, SSL_SESS_CACHE_OFF);
  BIO* cb = BIO_new_mem_buf(id.certificatePem.data(), int(id.certificatePem.size()));
  X509* cert = cb ? PEM_read_bio_X509(cb, nullptr, nullptr, nullptr) : nullptr;
  BIO_free(cb);
  BIO* kb = BIO_new_mem_buf(id.privateKeyPem.reveal().data(), int(id.privateKeyPem.size()));
  EVP_PKEY* key = kb ? PEM_read_bio_PrivateKey(kb, nullptr, nullptr, nullptr) : nullptr;
  BIO_free(kb);
  // The context takes its own references, so the certificate and key are freed below in either
  // case. The last check catches a key that does not belong to the certificate.
  bool ok = cert && key && SSL_CTX_use_certificate(ctx, cert) == 1 && SSL_CTX_use_PrivateKey(ctx, key) == 1 &&
            SSL_CTX_check_private_key(ctx) == 1;
  X509_free(cert);
  EVP_PKEY_free(key);
  if (!ok) {
    *error = "the peer identity cannot be used: " + opensslError();
    SSL_CTX_free(ctx);
    return nullptr;
  }
  // A session needs a certificate on both sides; which one is checked after.
  SSL_CTX_set_verify(ctx, server ? SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT : SSL_VERIFY_PEER,
                     acceptAnyCertificate);
  return ctx;
}

}  // namespace

PeerTransport::PeerTransport(PeerIdentity identity, PeerTransportOptions options, PeerTransportDelegate* delegate)
    : identity_(std::move(identity)), options_(std::move(options)), delegate_(delegate), impl_(new Impl) {
  // Filled in before the thread starts, because the loop reads options_ without expecting it to
  // change.
  if (options_.discoveryEndpoints.empty()) options_.discoveryEndpoints = configuredPeerEndpoints();
  impl_->wakeFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  impl_->serverCtx = makeContext(true, identity_, &impl_->ctxError);
  // Skipped when the server side failed, so ctxError keeps the first reason. The object still
  // works as a shell then: the start methods return false with that reason.
  if (impl_->serverCtx) impl_->clientCtx = makeContext(false, identity_, &impl_->ctxError);
  // Comes last, as run() uses what is set up above from its first step.
  thread_ = std::thread([this] { run(); });
}

// Stops the loop, waits for it and frees what it used. Must not run inside a delegate call,
// because those are made on the very thread joined here. No goodbye is sent to probers or peers on
// this path, and calls still queued when the loop ends are dropped.
PeerTransport::~PeerTransport() {
  {
    std::lock_guard<std::mutex> lk(impl_->mu);
    impl_->stopping = true;
  }
  wake();
  if (thread_.joinable()) thread_.join();
  // The thread is gone, so the lock is no longer needed. Conn has no destructor of its own, so its
  // TLS object and socket are released by hand. The BIOs go with SSL_free().
  for (auto& c : impl_->conns) {
    if (c->ssl) SSL_free(c->ssl);
    if (c->fd >= 0) ::close(c->fd);
  }
  for (int fd : {impl_->udpFd, impl_->listenFd, impl_->browseFd, impl_->wakeFd})
    if (fd >= 0) ::close(fd);
  SSL_CTX_free(impl_->serverCtx);
  SSL_CTX_free(impl_->clientCtx);
}

void PeerTransport::wake() {
  uint64_t one = 1;
  // Adds to a counter that the loop's read sets back to zero, so several wakes before the loop
  // runs count as one. The negation only quiets the unused-result warning.
  if (impl_->wakeFd >= 0) (void)!::write(impl_->wakeFd, &one, sizeof one);
}

// Binds the sockets here rather than on the thread, so the caller learns at once why it failed.
// Calling it while advertising succeeds and changes nothing.
bool PeerTransport::startAdvertising(std::string* error) {
  std::lock_guard<std::mutex> lk(impl_->mu);
  Impl& s = *impl_;
  if (!s.serverCtx) {
    if (error) *error = s.ctxError;
    return false;
  }
  // Both texts go out behind a one-byte length in each answer, so they are checked once here and
  // not each time they are sent.
  if (!validText(options_.serviceType, kMaxServiceTypeSize) || !validText(identity_.displayName, kPeerMaxNameSize)) {
    if (error) *error = "the service type and display name must be 1 to 63 bytes";
    return false;
  }
  if (s.advertising) return true;
  // The sockets may still be open when a stop is followed by a start before the loop has closed
  // them. They are then simply kept, along with port and instance.
  if (s.udpFd < 0) {
    // The first listed endpoint that is free is ours; the TCP listener sits
    // on the same address.
    std::string why = "no discovery endpoint is configured";
    for (const auto& e : options_.discoveryEndpoints) {
      auto a = addressOf(e);
      if (!a) continue;
      int u = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
      // Any failure moves on to the next endpoint, and why keeps the latest reason in case none
      // works.
      if (u < 0) continue;
      if (::bind(u, reinterpret_cast<sockaddr*>(&*a), sizeof *a) != 0) {
        why = "no discovery endpoint is free (" + std::string(std::strerror(errno)) + ")";
        ::close(u);
        continue;
      }
      int l = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
      sockaddr_in la = *a;
      // Port 0 lets the system choose a free TCP port. getsockname() then writes the chosen one
      // into la, and the answers to probes announce it.
      la.sin_port = 0;
      socklen_t len = sizeof la;
      if (l < 0 || ::bind(l, reinterpret_cast<sockaddr*>(&la), sizeof la) != 0 || ::listen(l, 16) != 0 ||
          ::getsockname(l, reinterpret_cast<sockaddr*>(&la), &len) != 0) {
        why = "cannot listen for invitations (" + std::string(std::strerror(errno)) + ")";
        if (l >= 0) ::close(l);
        ::close(u);
        continue;
      }
      // Stored only once both sockets work, so udpFd and listenFd are either both open or both -1.
      s.udpFd = u;
      s.listenFd = l;
      s.tcpPort = ntohs(la.sin_port);
      break;
    }
    if (s.udpFd < 0) {
      if (error) *error = why;
      return false;
    }
    s.instance = randomU64();
  }
  s.advertising = true;
  wake();
  return true;
}

// Only lowers the flag. The loop then sends the goodbyes, closes the sockets and drops unanswered
// invitations. Sessions already accepted go on.
void PeerTransport::stopAdvertising() {
  std::lock_guard<std::mutex> lk(impl_->mu);
  impl_->advertising = false;
  wake();
}

bool PeerTransport::isAdvertising() const {
  std::lock_guard<std::mutex> lk(impl_->mu);
  return impl_->advertising;
}

uint16_t PeerTransport::listeningPort() const {
  std::lock_guard<std::mutex> lk(impl_->mu);
  // Gives 0 from the moment advertising is stopped, even if the loop has not yet closed the
  // listener.
  return impl_->advertising ? impl_->tcpPort : 0;
}

// Starts a new run with an empty found list. Peers from the previous run are forgotten without a
// peerLost() call, and peerFound() comes again when they answer.
bool PeerTransport::startBrowsing(std::string* error) {
  std::lock_guard<std::mutex> lk(impl_->mu);
  Impl& s = *impl_;
  if (!s.clientCtx) {
    if (error) *error = s.ctxError;
    return false;
  }
  if (!validText(options_.serviceType, kMaxServiceTypeSize)) {
    if (error) *error = "the service type must be 1 to 63 bytes";
    return false;
  }
  if (s.browsing) return true;
  if (s.browseFd < 0) {
    s.browseFd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (s.browseFd < 0) {
      if (error) *error = std::string("cannot browse: ") + std::strerror(errno);
      return false;
    }
  }
  s.found.clear();
  s.nonce = randomU64();
  // Any time is at or past 0, so the first probe leaves on the loop's next pass.
  s.nextProbeNs = 0;
  s.browsing = true;
  wake();
  return true;
}

void PeerTransport::stopBrowsing() {
  std::lock_guard<std::mutex> lk(impl_->mu);
  impl_->browsing = false;
  wake();
}

bool PeerTransport::isBrowsing() const {
  std::lock_guard<std::mutex> lk(impl_->mu);
  return impl_->browsing;
}

// Only starts the connection. True means it is under way, and the outcome comes through the
// delegate. False means nothing was started and no call will follow.
bool PeerTransport::invite(const std::string& name, const std::vector<uint8_t>& context, uint32_t timeoutMs) {
  std::lock_guard<std::mutex> lk(impl_->mu);
  Impl& s = *impl_;
  auto it = s.found.find(name);
  if (it == s.found.end() || !s.clientCtx || context.size() > kPeerMaxContextSize ||
      !validText(identity_.displayName, kPeerMaxNameSize))
    return false;
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in to = it->second.from;
  // The answer came from the peer's UDP port, so only its address is reused and the port is
  // replaced by the announced TCP port.
  to.sin_port = htons(it->second.tcpPort);
  auto c = std::make_unique<Conn>();
  c->fd = fd;
  c->role = Conn::Role::Inviter;
  c->who = endpointText(to);
  c->peerName = name;
  // Copied now, since the found entry may change or vanish before the handshake is done.
  c->expected = it->second.fingerprint;
  c->inviteContext = context;
  c->inviteTimeoutMs = std::min(timeoutMs, kPeerMaxInvitationTimeoutMs);
  // One span covers both the TCP connect and the TLS handshake. The invitation's own timeout
  // starts only after them.
  c->deadlineNs = clock().monotonicNs() + uint64_t(options_.handshakeTimeoutMs) * 1'000'000;
  // A non-blocking connect normally reports EINPROGRESS. Should it succeed at once, the TcpConnect
  // stage still fits, because the socket is then writable at the next poll.
  if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0 && errno != EINPROGRESS) {
    ::close(fd);
    return false;
  }
  c->stage = Conn::Stage::TcpConnect;
  s.conns.push_back(std::move(c));
  wake();
  return true;
}

// An id that is unknown, expired or already answered matches no connection in the Invited stage,
// and the call does nothing.
void PeerTransport::answerInvitation(uint64_t id, bool accept) {
  std::lock_guard<std::mutex> lk(impl_->mu);
  for (auto& c : impl_->conns) {
    if (c->role != Conn::Role::Advertiser || c->stage != Conn::Stage::Invited || c->inviteId != id) continue;
    PeerMessage m;
    if (accept) {
      m.type = PeerMessageType::Accept;
      // Not connected yet: the inviter has to confirm with Ready, and gets a new deadline for it.
      c->stage = Conn::Stage::AwaitReady;
      c->stateReported = true;
      c->deadlineNs = clock().monotonicNs() + uint64_t(options_.handshakeTimeoutMs) * 1'000'000;
      std::string name = c->peerName;
      // Queued, not called, because mu is held and the delegate may call back into this object.
      impl_->calls.push_back([this, name] { delegate_->peerStateChanged(name, PeerState::Connecting); });
    } else {
      m.type = PeerMessageType::Decline;
      c->closeRequested = true;  // after the answer has gone
    }
    auto bytes = encodePeerMessage(m);
    // Writes into the memory BIO, not the socket, so it does not block. The loop moves the
    // encrypted bytes on after the wake.
    if (SSL_write(c->ssl, bytes.data(), int(bytes.size())) <= 0) c->closeRequested = true;
    wake();
    return;
  }
}

// Sent means handed to TLS, not received by the peer. Sessions not fully confirmed, or already
// closing, count as not connected.
PeerTransport::SendResult PeerTransport::send(const std::string& name, const std::vector<uint8_t>& data) {
  std::lock_guard<std::mutex> lk(impl_->mu);
  for (auto& c : impl_->conns) {
    if (c->stage != Conn::Stage::Connected || c->closeRequested || c->peerName != name) continue;
    if (data.size() > kPeerMaxDataSize || c->wire.size() > kMaxWireBacklog) return SendResult::Failed;
    PeerMessage m;
    m.type = PeerMessageType::Data;
    m.data = data;
    auto bytes = encodePeerMessage(m);
    if (SSL_write(c->ssl, bytes.data(), int(bytes.size())) <= 0) return SendResult::Failed;
    wake();
    return SendResult::Sent;
  }
  return SendResult::NotConnected;
}

// Asks each open connection to close and returns without waiting. The loop does the closing and
// reports it.
void PeerTransport::disconnect() {
  std::lock_guard<std::mutex> lk(impl_->mu);
  for (auto& c : impl_->conns) {
    if (c->stage == Conn::Stage::Closed || c->closeRequested) continue;
    // A Bye can only travel once the handshake is finished. Before that the connection is closed
    // without one.
    if (c->ssl && SSL_is_init_finished(c->ssl)) {
      PeerMessage m;
      m.type = PeerMessageType::Bye;
      auto bytes = encodePeerMessage(m);
      SSL_write(c->ssl, bytes.data(), int(bytes.size()));
    }
    c->closeRequested = true;
  }
  wake();
}

// --- the loop (everything below runs on the transport's thread, under mu
// unless it says otherwise)

void PeerTransport::run() {
  setCurrentThreadName("PeerTransport");
  Impl& s = *impl_;
  Clock& clk = clock();
  auto later = [&](std::function<void()> f) { s.calls.push_back(std::move(f)); };
  // Milliseconds to nanoseconds. The value is widened first, since 5000 ms is 5000000000 ns and
  // does not fit 32 bits.
  auto ms = [](uint32_t v) { return uint64_t(v) * 1'000'000; };

  // Marks the connection closed and queues the final state once; a second call does nothing. The
  // object is not freed here, as callers still hold a reference to it. An inviter is told in any
  // case, an advertiser only if it was told of the connection before.
  auto closeConn = [&](PeerTransport::Conn& c) {
    if (c.stage == PeerTransport::Conn::Stage::Closed) return;
    if (c.stateReported || c.role == PeerTransport::Conn::Role::Inviter) {
      std::string name = c.peerName;
      later([this, name] { delegate_->peerStateChanged(name, PeerState::NotConnected); });
    }
    c.stage = PeerTransport::Conn::Stage::Closed;
  };
  // For a peer that broke the protocol or failed. The delegate gets the reason first and then, by
  // closeConn()'s rule, the NotConnected state.
  auto refuse = [&](PeerTransport::Conn& c, const std::string& why) {
    std::string who = c.peerName.empty() ? c.who : c.peerName + " (" + c.who + ")";
    later([this, who, why] { delegate_->peerRefused(who, why); });
    closeConn(c);
  };
  auto writeMessage = [&](PeerTransport::Conn& c, const PeerMessage& m) {
    auto bytes = encodePeerMessage(m);
    return SSL_write(c.ssl, bytes.data(), int(bytes.size())) > 0;
  };

  auto handshakeDone = [&](PeerTransport::Conn& c) {
    // This call hands over a reference, hence the X509_free() after the digest.
    X509* cert = SSL_get1_peer_certificate(c.ssl);
    auto fp = fingerprintOf(cert);
    X509_free(cert);
    if (!fp) return refuse(c, "the peer presented no certificate");
    uint64_t now = clk.monotonicNs();
    if (c.role == PeerTransport::Conn::Role::Inviter) {
      // TLS has already proved that the peer holds the key to this certificate. The comparison
      // ties it to the fingerprint in the discovery answer, without which any certificate would
      // do.
      if (*fp != c.expected) return refuse(c, "the peer's certificate is not the one it announced");
      PeerMessage m;
      m.type = PeerMessageType::Invite;
      m.displayName = identity_.displayName;
      m.context = c.inviteContext;
      m.timeoutMs = c.inviteTimeoutMs;
      m.fingerprint = identity_.fingerprint;
      if (!writeMessage(c, m)) return refuse(c, "cannot send the invitation: " + opensslError());
      c.stage = PeerTransport::Conn::Stage::Inviting;
      c.deadlineNs = now + ms(c.inviteTimeoutMs);
    } else {
      // Kept to be compared with the fingerprint inside the invitation. The deadline set at accept
      // goes on running, so the invitation has to arrive within it too.
      c.expected = *fp;
      c.stage = PeerTransport::Conn::Stage::AwaitInvite;
    }
  };

  // Applies one message to the connection's stage. Each stage allows only the messages named in
  // its case, and anything else is refused and ends the connection.
  auto handleMessage = [&](PeerTransport::Conn& c, PeerMessage& m) {
    using Stage = PeerTransport::Conn::Stage;
    uint64_t now = clk.monotonicNs();
    if (m.type == PeerMessageType::Bye && c.stage != Stage::AwaitInvite && c.stage != Stage::Invited) {
      closeConn(c);
      return;
    }
    switch (c.stage) {
      case Stage::AwaitInvite: {
        if (m.type != PeerMessageType::Invite) return refuse(c, "expected an invitation");
        if (m.fingerprint != c.expected)
          return refuse(c, "the invitation names another certificate than the one presented");
        // Advertising may have stopped between the accept and this message.
        if (!s.advertising) return refuse(c, "not advertising");
        c.peerName = m.displayName;
        c.stage = Stage::Invited;
        // Counted upwards and not reused, so a late answer to an expired invitation cannot hit a
        // newer one.
        c.inviteId = s.nextInviteId++;
        // Here 0 stands for the longest wait allowed, and larger values are cut to it.
        uint32_t t = m.timeoutMs == 0 ? kPeerMaxInvitationTimeoutMs : std::min(m.timeoutMs, kPeerMaxInvitationTimeoutMs);
        c.deadlineNs = now + ms(t);
        uint64_t id = c.inviteId;
        std::string name = m.displayName;
        std::vector<uint8_t> context = std::move(m.context);
        later([this, id, name, context] { delegate_->invitationReceived(id, name, context); });
        return;
      }
      case Stage::Inviting:
        if (m.type == PeerMessageType::Decline) return closeConn(c);
        if (m.type != PeerMessageType::Accept) return refuse(c, "expected an answer to the invitation");
        {
          PeerMessage ready;
          ready.type = PeerMessageType::Ready;
          if (!writeMessage(c, ready)) return refuse(c, "cannot confirm the session: " + opensslError());
          c.stage = Stage::Connected;
          c.stateReported = true;
          c.deadlineNs = 0;
          std::string name = c.peerName;
          // The inviter learns of the acceptance only now, so both states are reported together,
          // in the order the other side sees them.
          later([this, name] {
            delegate_->peerStateChanged(name, PeerState::Connecting);
            delegate_->peerStateChanged(name, PeerState::Connected);
          });
        }
        return;
      case Stage::AwaitReady:
        if (m.type != PeerMessageType::Ready) return refuse(c, "expected the session's confirmation");
        c.stage = Stage::Connected;
        c.deadlineNs = 0;
        {
          std::string name = c.peerName;
          later([this, name] { delegate_->peerStateChanged(name, PeerState::Connected); });
        }
        return;
      case Stage::Connected:
        if (m.type != PeerMessageType::Data) return refuse(c, "unexpected message in a session");
        {
          std::string name = c.peerName;
          std::vector<uint8_t> data = std::move(m.data);
          later([this, name, data] { delegate_->dataReceived(name, data); });
        }
        return;
      default:
        return refuse(c, "unexpected message");
    }
  };

  // Moves TLS bytes between the socket and the connection's memory BIOs,
  // and the connection through its stages as far as the bytes allow.
  auto progress = [&](PeerTransport::Conn& c, short revents) {
    using Stage = PeerTransport::Conn::Stage;
    // Called for each polled connection, also with revents 0, because a caller may have written
    // into its TLS object. The steps run in the order connect, receive, handshake, read, send,
    // close, so that a reply made here still leaves in the same turn.
    if (c.stage == Stage::Closed) return;
    if (c.stage == Stage::TcpConnect) {
      if (!(revents & (POLLOUT | POLLERR | POLLHUP))) return;
      int err = 0;
      socklen_t len = sizeof err;
      ::getsockopt(c.fd, SOL_SOCKET, SO_ERROR, &err, &len);
      if (err != 0) return refuse(c, std::string("cannot reach the peer: ") + std::strerror(err));
      beginTls(c.ssl, c.rbio, c.wbio, s.clientCtx, false);
      c.stage = Stage::Handshake;
    }
    // Socket to TLS.
    if (revents & (POLLIN | POLLHUP | POLLERR)) {
      uint8_t buf[16384];
      // A bounded helping per turn: a fast sender waits for the next poll
      // rather than piling up bytes here.
      for (int chunk = 0; chunk < 16; ++chunk) {
        ssize_t n = ::recv(c.fd, buf, sizeof buf, 0);
        if (n > 0) {
          BIO_write(c.rbio, buf, int(n));
          continue;
        }
        if (n == 0) c.eof = true;
        else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) c.eof = true;
        if (n < 0 && errno == EINTR) continue;
        break;
      }
    }
    // The peer's first messages may have arrived together with the end of the handshake, so the
    // read loop follows in the same turn.
    if (c.stage == Stage::Handshake) {
      int r = SSL_do_handshake(c.ssl);
      if (r == 1) {
        handshakeDone(c);
      } else {
        int e = SSL_get_error(c.ssl, r);
        if (e != SSL_ERROR_WANT_READ && e != SSL_ERROR_WANT_WRITE) refuse(c, "TLS handshake failed: " + opensslError());
      }
    }
    // Reads until TLS has nothing more. An empty memory BIO reports "retry" rather than an end,
    // which shows as WANT_READ and leaves the loop.
    while (c.stage != Stage::Closed && c.stage != Stage::Handshake) {
      uint8_t buf[16384];
      int n = SSL_read(c.ssl, buf, sizeof buf);
      if (n > 0) {
        // Messages and TLS records need not line up: one read can end inside a message or bring
        // several. plainIn collects the bytes until takePeerMessage() finds a whole one.
        c.plainIn.insert(c.plainIn.end(), buf, buf + n);
        PeerMessage m;
        std::string why;
        for (;;) {
          auto r = takePeerMessage(c.plainIn, m, &why);
          if (r == PeerFrameResult::Need) break;
          if (r == PeerFrameResult::Bad) {
            refuse(c, why);
            break;
          }
          handleMessage(c, m);
          // Messages behind the one that closed the connection are not handled.
          if (c.stage == Stage::Closed) break;
        }
        continue;
      }
      int e = SSL_get_error(c.ssl, n);
      if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) break;
      // The peer ended TLS in an orderly way, so this is a plain close without a refusal.
      if (e == SSL_ERROR_ZERO_RETURN) closeConn(c);
      else refuse(c, "TLS failed: " + opensslError());
      break;
    }
    // TLS to socket, also what the last step wrote (an alert, a Decline).
    if (c.ssl) {
      char out[16384];
      int n;
      while ((n = BIO_read(c.wbio, out, sizeof out)) > 0) c.wire.insert(c.wire.end(), out, out + n);
    }
    // The socket may take only a part, so what it took is cut off the front and the rest tried
    // again. When the socket is full, the rest waits for POLLOUT. MSG_NOSIGNAL turns a broken
    // connection into an error instead of a signal.
    while (!c.wire.empty()) {
      ssize_t n = ::send(c.fd, c.wire.data(), c.wire.size(), MSG_NOSIGNAL);
      if (n > 0) {
        c.wire.erase(c.wire.begin(), c.wire.begin() + n);
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
      // Bytes that can no longer be sent would otherwise keep a requested close waiting.
      c.wire.clear();
      c.eof = true;
      break;
    }
    if (c.stage == Stage::Closed) return;
    // The wire has to be empty first, so that a Decline or Bye reaches the socket before it is
    // closed.
    if (c.closeRequested && c.wire.empty()) {
      closeConn(c);
      return;
    }
    if (c.eof) closeConn(c);
  };

  // This device's answer to a probe, or its goodbye.
  auto ownDatagram = [&](PeerDatagramKind kind, uint64_t nonce) {
    PeerDatagram d;
    d.kind = kind;
    d.serviceType = options_.serviceType;
    d.nonce = nonce;
    d.instance = s.instance;
    d.tcpPort = s.tcpPort;
    d.displayName = identity_.displayName;
    d.fingerprint = identity_.fingerprint;
    return encodePeerDatagram(d);
  };
  // Every datagram waiting on fd, decoded; a malformed one is refused.
  auto readDatagrams = [&](int fd, const std::function<void(const PeerDatagram&, const sockaddr_in&)>& take) {
    uint8_t buf[2048];
    for (;;) {
      sockaddr_in from{};
      socklen_t len = sizeof from;
      ssize_t n = ::recvfrom(fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
      if (n < 0) break;
      std::string why;
      auto d = decodePeerDatagram({buf, size_t(n)}, &why);
      if (d) {
        take(*d, from);
        continue;
      }
      std::string who = endpointText(from);
      later([this, who, why] { delegate_->peerRefused(who, why); });
    }
  };

  auto answerProbes = [&] {
    readDatagrams(s.udpFd, [&](const PeerDatagram& d, const sockaddr_in& from) {
      if (d.kind != PeerDatagramKind::Probe || d.serviceType != options_.serviceType || !s.advertising) return;
      uint64_t now = clk.monotonicNs();
      // A prober is known by address and port together, so two browsers on one host are kept
      // apart.
      auto p = std::find_if(s.probers.begin(), s.probers.end(), [&](const Impl::Prober& x) {
        return x.addr.sin_addr.s_addr == from.sin_addr.s_addr && x.addr.sin_port == from.sin_port;
      });
      if (p != s.probers.end()) p->lastNs = now;
      else if (s.probers.size() < kMaxProbers) s.probers.push_back({from, now});
      // The answer goes out even when the list is full at 64. Such a prober only misses the
      // goodbye and notices the silence after lostAfterMs.
      auto bytes = ownDatagram(PeerDatagramKind::Here, d.nonce);
      ::sendto(s.udpFd, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&from), sizeof from);
    });
  };

  auto readAnswers = [&] {
    readDatagrams(s.browseFd, [&](const PeerDatagram& d, const sockaddr_in& from) {
      if (!s.browsing || d.serviceType != options_.serviceType) return;
      // A device that advertises and browses at once gets its own answers, recognised by the
      // instance.
      if (s.udpFd >= 0 && d.instance == s.instance) return;  // ourselves
      auto it = s.found.find(d.displayName);
      if (d.kind == PeerDatagramKind::Here && d.nonce == s.nonce) {
        // Has to be settled before the next line, because operator[] inserts the missing entry.
        bool isNew = it == s.found.end();
        Impl::Found& f = s.found[d.displayName];
        f.from = from;
        f.tcpPort = d.tcpPort;
        f.fingerprint = d.fingerprint;
        f.instance = d.instance;
        f.lastNs = clk.monotonicNs();
        if (isNew) {
          std::string name = d.displayName;
          later([this, name] { delegate_->peerFound(name); });
        }
      } else if (d.kind == PeerDatagramKind::Bye && it != s.found.end() && it->second.instance == d.instance) {
        s.found.erase(it);
        std::string name = d.displayName;
        later([this, name] { delegate_->peerLost(name); });
      }
    });
  };

  std::unique_lock<std::mutex> lk(s.mu);
  while (!s.stopping) {
    uint64_t now = clk.monotonicNs();

    // Advertising ended: say so to those who asked lately, then close.
    if (!s.advertising && s.udpFd >= 0) {
      // Built and sent while the socket is still open.
      auto bytes = ownDatagram(PeerDatagramKind::Bye, 0);
      for (const auto& p : s.probers)
        ::sendto(s.udpFd, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&p.addr), sizeof p.addr);
      s.probers.clear();
      ::close(s.udpFd);
      ::close(s.listenFd);
      // The value -1 tells startAdvertising() to bind new sockets next time.
      s.udpFd = s.listenFd = -1;
      s.tcpPort = 0;
      // Invitations not yet answered go with the advertising.
      for (auto& c : s.conns)
        if (c->role == PeerTransport::Conn::Role::Advertiser && !c->stateReported) c->stage = PeerTransport::Conn::Stage::Closed;
    }
    // The peers found stay invitable after browsing stops (a phone stops
    // browsing, then invites); the next start forgets them.
    if (!s.browsing && s.browseFd >= 0) {
      ::close(s.browseFd);
      s.browseFd = -1;
    }

    // Probes, and peers that stopped answering.
    if (s.browsing) {
      if (now >= s.nextProbeNs) {
        PeerDatagram probe;
        probe.kind = PeerDatagramKind::Probe;
        probe.serviceType = options_.serviceType;
        probe.nonce = s.nonce;
        auto bytes = encodePeerDatagram(probe);
        for (const auto& e : options_.discoveryEndpoints) {
          auto a = addressOf(e);
          if (a) ::sendto(s.browseFd, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&*a), sizeof *a);
        }
        // Counted from now and not from the planned time, so a delayed loop does not catch up with
        // a burst of probes.
        s.nextProbeNs = now + ms(options_.probeIntervalMs);
      }
      for (auto it = s.found.begin(); it != s.found.end();) {
        // lastNs was taken from the same monotonic clock on an earlier pass, so the unsigned
        // difference cannot wrap.
        if (now - it->second.lastNs > ms(options_.lostAfterMs)) {
          std::string name = it->first;
          later([this, name] { delegate_->peerLost(name); });
          it = s.found.erase(it);
        } else {
          ++it;
        }
      }
    }

    // Deadlines of connections.
    for (auto& c : s.conns) {
      using Stage = PeerTransport::Conn::Stage;
      if (c->stage == Stage::Closed || !c->deadlineNs || now < c->deadlineNs) continue;
      if (c->stage == Stage::Invited) {
        c->stage = Stage::Closed;  // expired unanswered: nothing to tell
      } else if (c->stage == Stage::Inviting) {
        closeConn(*c);  // the inviter hears of the expiry as not connected
      } else {
        // Reached while connecting, in the handshake, or waiting for the invitation or the Ready.
        refuse(*c, "the peer did not finish in time");
      }
    }

    // Closed connections go.
    for (auto it = s.conns.begin(); it != s.conns.end();) {
      if ((*it)->stage == PeerTransport::Conn::Stage::Closed) {
        if ((*it)->ssl) SSL_free((*it)->ssl);
        if ((*it)->fd >= 0) ::close((*it)->fd);
        it = s.conns.erase(it);
      } else {
        ++it;
      }
    }

    // Delegate calls, with the lock let go.
    if (!s.calls.empty()) {
      // Moved out first, since other threads and the calls themselves may queue new ones once the
      // lock is open. With the lock released, the delegate can call send(), invite() and the rest
      // without a deadlock.
      auto calls = std::move(s.calls);
      s.calls.clear();
      lk.unlock();
      for (auto& f : calls) f();
      lk.lock();
      continue;  // the calls may have changed what to wait for
    }

    // What to wait for.
    std::vector<pollfd> fds;
    // Runs parallel to fds, so the same index gives a descriptor and its connection. Slots that
    // belong to no connection hold null.
    std::vector<PeerTransport::Conn*> owners;
    fds.push_back({s.wakeFd, POLLIN, 0});
    owners.push_back(nullptr);
    int udpAt = -1, listenAt = -1, browseAt = -1;
    if (s.udpFd >= 0) {
      udpAt = int(fds.size());
      fds.push_back({s.udpFd, POLLIN, 0});
      owners.push_back(nullptr);
      listenAt = int(fds.size());
      fds.push_back({s.listenFd, POLLIN, 0});
      owners.push_back(nullptr);
    }
    if (s.browseFd >= 0) {
      browseAt = int(fds.size());
      fds.push_back({s.browseFd, POLLIN, 0});
      owners.push_back(nullptr);
    }
    uint64_t nextNs = UINT64_MAX;
    for (auto& c : s.conns) {
      short ev = POLLIN;
      // Asked for only when there is something to write. An idle socket is nearly always writable,
      // and poll() would return at once each time.
      if (c->stage == PeerTransport::Conn::Stage::TcpConnect || !c->wire.empty()) ev |= POLLOUT;
      // Bytes written by a caller wait in the BIO until this thread moves them.
      if (c->wbio && BIO_ctrl_pending(c->wbio) > 0) nextNs = now;
      fds.push_back({c->fd, ev, 0});
      owners.push_back(c.get());
      if (c->deadlineNs) nextNs = std::min(nextNs, c->deadlineNs);
    }
    if (s.browsing) {
      nextNs = std::min(nextNs, s.nextProbeNs);
      // The extra nanosecond matches the strict comparison above: the peer counts as lost only
      // after the span has passed.
      for (const auto& [name, f] : s.found) nextNs = std::min(nextNs, f.lastNs + ms(options_.lostAfterMs) + 1);
    }
    int timeout = -1;
    // Rounded up to a whole millisecond so the loop does not wake just before the moment: 2.5 ms
    // left gives 3. A moment already reached gives 0, no moment at all gives -1, and the cap is
    // 60000 ms.
    if (nextNs != UINT64_MAX) timeout = nextNs <= now ? 0 : int(std::min<uint64_t>((nextNs - now) / 1'000'000 + 1, 60000));
    // poll() sleeps in real time and does not notice a manual clock moving, so the loop looks at
    // it at least every 10 ms.
    if (clk.isManual() && (timeout < 0 || timeout > 10)) timeout = 10;

    lk.unlock();
    ::poll(fds.data(), fds.size(), timeout);
    lk.lock();

    // Resets the counter; otherwise the descriptor would stay readable and poll() would not wait
    // again.
    if (fds[0].revents & POLLIN) {
      uint64_t v;
      (void)!::read(s.wakeFd, &v, sizeof v);
    }
    if (udpAt >= 0 && s.udpFd == fds[udpAt].fd && (fds[udpAt].revents & POLLIN)) answerProbes();
    if (browseAt >= 0 && s.browseFd == fds[browseAt].fd && (fds[browseAt].revents & POLLIN)) readAnswers();
    if (listenAt >= 0 && s.listenFd == fds[listenAt].fd && (fds[listenAt].revents & POLLIN)) {
      for (;;) {
        sockaddr_in from{};
        socklen_t len = sizeof from;
        int fd = ::accept4(s.listenFd, reinterpret_cast<sockaddr*>(&from), &len, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) break;
        // The limit of 8 counts outgoing connections too. Surplus ones are accepted and closed, so
        // they do not stay in the queue and keep the listener readable.
        if (s.conns.size() >= kMaxConnections || !s.advertising) {
          ::close(fd);
          continue;
        }
        auto c = std::make_unique<PeerTransport::Conn>();
        c->fd = fd;
        c->role = PeerTransport::Conn::Role::Advertiser;
        c->who = endpointText(from);
        beginTls(c->ssl, c->rbio, c->wbio, s.serverCtx, true);
        c->stage = PeerTransport::Conn::Stage::Handshake;
        // Keeps a client that connects and then stays silent from holding a slot for long.
        c->deadlineNs = clk.monotonicNs() + ms(options_.handshakeTimeoutMs);
        s.conns.push_back(std::move(c));
      }
    }
    // Every connection gets a turn: a caller may have written into its TLS.
    for (size_t i = 1; i < fds.size(); ++i) {
      if (!owners[i]) continue;
      // Looked up by address, because the position in conns need not match the one in fds.
      auto it = std::find_if(s.conns.begin(), s.conns.end(), [&](auto& c) { return c.get() == owners[i]; });
      if (it != s.conns.end()) progress(**it, fds[i].revents);
    }
  }
}

}  // namespace platform
