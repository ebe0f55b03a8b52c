#include "encrypt_host.h"

#include <openssl/bn.h>
#include <openssl/rand.h>

#include <cstring>
#include <map>

#include "base/bytes.h"
#include "base/secure.h"
#include "crypto/toolkit/toolkit.h"
#include "engine/core/driver_sections.h"
#include "wd/pd/encrc5.h"
#include "wd/pd/encrypt.h"

namespace testhost {

namespace {

// Generated once with `openssl dhparam -outform DER 512` and `... 1024`.
const std::vector<uint8_t> kDh512 = {
    0x30, 0x46, 0x02, 0x41, 0x00, 0xba, 0x57, 0xa0, 0x55, 0xcd, 0x72, 0xa6, 0xf4, 0x2c, 0x47, 0x89, 0x70, 0xe5,
    0x92, 0x50, 0x83, 0x9d, 0x90, 0x46, 0x20, 0xb7, 0x1b, 0x9e, 0xa0, 0xc2, 0x27, 0xf8, 0x84, 0xfb, 0x1a, 0xc5,
    0x5d, 0x60, 0x56, 0xcb, 0xad, 0xcd, 0x8e, 0x58, 0x60, 0xbb, 0x3a, 0x63, 0x0d, 0x27, 0x6d, 0x99, 0x25, 0x3e,
    0x25, 0xae, 0x75, 0x90, 0x0d, 0x66, 0x15, 0x19, 0xc2, 0x32, 0x25, 0x69, 0xd1, 0xc5, 0x67, 0x02, 0x01, 0x02};
const std::vector<uint8_t> kDh1024 = {
    0x30, 0x81, 0x87, 0x02, 0x81, 0x81, 0x00, 0xf0, 0x4d, 0x4d, 0x79, 0x4d, 0x8c, 0xc1, 0x33, 0x61, 0x57, 0x4a,
    0xcd, 0x7e, 0xc2, 0xe6, 0x79, 0xf6, 0x7d, 0x5f, 0xf4, 0x40, 0x69, 0x49, 0x8f, 0x36, 0x44, 0x51, 0x73, 0xe8,
    0x75, 0x05, 0x1c, 0xe5, 0xa1, 0xe8, 0xea, 0x68, 0xf2, 0xd4, 0xe7, 0x84, 0x99, 0xfe, 0xbc, 0x33, 0x23, 0xc3,
    0xde, 0x6d, 0x67, 0x3b, 0xb1, 0x0e, 0x82, 0x28, 0x0f, 0x60, 0xec, 0x7a, 0xd3, 0xe5, 0xb7, 0x1b, 0xfe, 0x56,
    0xaf, 0xf2, 0x56, 0x0e, 0x99, 0x24, 0x57, 0x81, 0xe4, 0x2d, 0xa3, 0x01, 0xfe, 0x21, 0x8d, 0x5a, 0x25, 0xf5,
    0xbe, 0x6e, 0xb5, 0x68, 0x72, 0x00, 0x98, 0xf2, 0xbc, 0xdf, 0x7c, 0x4e, 0xde, 0x57, 0x4c, 0x53, 0x02, 0xd6,
    0x6c, 0xf2, 0x9a, 0xb1, 0xa7, 0xb3, 0x64, 0xb4, 0xf3, 0xb9, 0xe0, 0x45, 0xd5, 0x4e, 0x55, 0xd9, 0x31, 0x11,
    0x50, 0x0f, 0x76, 0xb6, 0x32, 0x61, 0x62, 0x7b, 0xf7, 0x02, 0x01, 0x02};


// Gives callers a one-expression way out; a null error is allowed and just drops the text.
bool failWith(std::string* error, const std::string& why) {
  if (error) *error = why;
  return false;
}

// p and g out of the toolkit's AlgorithmIdentifier form.
bool parseBer(const std::vector<uint8_t>& ber, std::vector<uint8_t>* p, std::vector<uint8_t>* g) {
  CkAlgorithmObject* o = nullptr;
  if (CkCreateAlgorithmObject(&o)) return false;
  CkItem item{ber.data(), uint32_t(ber.size())};
  void* info = nullptr;
  // The toolkit does the parsing: the BER goes in as one info type and comes out as another. The
  // result stays inside the object, so p and g are copied before it is destroyed.
  bool ok = CkSetAlgorithmInfo(o, CkInfoDhParamsBer, &item) == 0 && CkGetAlgorithmInfo(&info, o, CkInfoDhParams) == 0;
  if (ok) {
    const auto* dh = static_cast<const CkDhParamsInfo*>(info);
    p->assign(dh->prime.data, dh->prime.data + dh->prime.length);
    g->assign(dh->base.data, dh->base.data + dh->base.length);
  }
  CkDestroyAlgorithmObject(&o);
  return ok;
}

// A minimal DER reader for SEQUENCE { INTEGER p, INTEGER g, ... }.
bool readDerLength(const std::vector<uint8_t>& d, size_t* at, size_t* len) {
  if (*at >= d.size()) return false;
  uint8_t b = d[(*at)++];
  if (b < 0x80) {
    *len = b;
    return true;
  }
  // Long form: the low seven bits count the length bytes that follow, so 81 87 gives 135 and 82 01
  // 00 gives 256. A count of 0 (the indefinite form) and counts above 2 are refused, which caps a
  // length at 65535.
  int n = b & 0x7F;
  if (n == 0 || n > 2) return false;
  *len = 0;
  for (int i = 0; i < n; ++i) {
    if (*at >= d.size()) return false;
    *len = *len << 8 | d[(*at)++];
  }
  return true;
}
bool readDerInteger(const std::vector<uint8_t>& d, size_t* at, std::vector<uint8_t>* out) {
  size_t len = 0;
  // The order of the tests matters: the tag is consumed first, then the length, and only then can
  // the end of the value be checked against the data. After a failure *at may have moved, so
  // callers give up rather than try again. A leading zero byte of the integer is kept in *out.
  if (*at >= d.size() || d[(*at)++] != 0x02 || !readDerLength(d, at, &len) || *at + len > d.size()) return false;
  out->assign(d.begin() + long(*at), d.begin() + long(*at + len));
  *at += len;
  return true;
}

// Fits an Rc5Host whose exchange is complete into the host's stream. It owns that Rc5Host from
// here on.
class Rc5Layer : public StreamLayer {
 public:
  Rc5Layer(std::unique_ptr<Rc5Host> host, std::vector<uint8_t> backlog)
      : host_(std::move(host)), backlog_(std::move(backlog)) {}
  bool outgoing(TestHost&, std::vector<uint8_t>& body, std::string* error) override {
    return host_->seal(body, error);
  }
  bool incoming(TestHost&, std::vector<uint8_t>& body, std::string* error) override {
    if (!host_->open(body, error)) return false;
    // The backlog came before this body, so it goes in front, once: backlog {1, 2} and body {3}
    // give {1, 2, 3}. It waits for the next frame that opens without error, and comes out even
    // when that frame itself opens to nothing.
    if (!backlog_.empty()) {
      body.insert(body.begin(), backlog_.begin(), backlog_.end());
      backlog_.clear();
    }
    return true;
  }

 private:
  std::unique_ptr<Rc5Host> host_;
  std::vector<uint8_t> backlog_;
};

// The basic scheme's counterpart of Rc5Layer. Its members are public because SwitchBasicMode works
// on the cipher state and the backlog directly, after the layer has been handed to the host.
class BasicLayer : public StreamLayer {
 public:
  // Inside the parentheses the name means the parameter, which hides the member of the same name.
  explicit BasicLayer(std::vector<uint8_t> backlog) : backlog(std::move(backlog)) {}
  bool outgoing(TestHost&, std::vector<uint8_t>& body, std::string*) override {
    host.seal(body);
    return true;
  }
  bool incoming(TestHost&, std::vector<uint8_t>& body, std::string* error) override {
    if (!host.open(body, error)) return false;
    if (!backlog.empty()) {
      body.insert(body.begin(), backlog.begin(), backlog.end());
      backlog.clear();
    }
    return true;
  }
  BasicHost host;
  std::vector<uint8_t> backlog;
};

// Lets SwitchBasicMode find the layer again from the host alone. The pointers own nothing, since
// the layer itself is moved into the host; starting basic encryption again on the same host
// replaces its entry.
std::map<const TestHost*, BasicLayer*>& basicLayers() {
  static std::map<const TestHost*, BasicLayer*> m;
  return m;
}

}  // namespace

void UseEncryption(HostOptions& options, const std::string& level) {
  options.encryptionLevel = level;
  // Replaces whatever class list was there. An empty level leaves only 9, and StartHostEncryption
  // then does nothing, so the same call also serves an unencrypted session.
  options.protocolDriverClasses = {9};
  if (!level.empty()) options.protocolDriverClasses.push_back(11);
}

// Two sizes exist, so a request is rounded to one of them: 768 gives the 512-bit set, 2048 the
// 1024-bit one.
const std::vector<uint8_t>& BuiltinDhParams(int bits) { return bits >= 1024 ? kDh1024 : kDh512; }

std::vector<uint8_t> DhParamsBerFrom(const std::vector<uint8_t>& p, const std::vector<uint8_t>& g) {
  std::vector<uint8_t> out;
  CkAlgorithmObject* o = nullptr;
  if (CkCreateAlgorithmObject(&o)) return out;
  // Leading zeros are skipped for the bit count alone; p itself is passed on whole. The skip also
  // keeps __builtin_clz away from 0, for which it is undefined. With 64 significant bytes and the
  // top bit set, the count is 8 * 63 + (32 - 24) = 512.
  size_t i = 0;
  while (i < p.size() && p[i] == 0) ++i;
  uint32_t bits = i < p.size() ? uint32_t(8 * (p.size() - i - 1) + (32 - __builtin_clz(p[i]))) : 0;
  // The last field is one less than the prime's bit length, 511 for a 512-bit prime, which matches
  // the size of the private exponent makeReset draws. An empty or all-zero p gives 0 instead of
  // wrapping round.
  CkDhParamsInfo info{{p.data(), uint32_t(p.size())}, {g.data(), uint32_t(g.size())}, bits ? bits - 1 : 0};
  void* ber = nullptr;
  if (CkSetAlgorithmInfo(o, CkInfoDhParams, &info) == 0 && CkGetAlgorithmInfo(&ber, o, CkInfoDhParamsBer) == 0) {
    const auto* item = static_cast<const CkItem*>(ber);
    out.assign(item->data, item->data + item->length);
  }
  CkDestroyAlgorithmObject(&o);
  return out;
}

std::vector<uint8_t> DhParamsBer(const std::vector<uint8_t>& der) {
  size_t at = 0, len = 0;
  std::vector<uint8_t> p, g;
  // The sequence must fill the input exactly, but fields after g inside it are ignored. The
  // emptiness test comes first because der[at++] reads a byte at once. Anything malformed gives an
  // empty result, as a toolkit failure in DhParamsBerFrom does.
  if (der.empty() || der[at++] != 0x30 || !readDerLength(der, &at, &len) || at + len != der.size() ||
      !readDerInteger(der, &at, &p) || !readDerInteger(der, &at, &g))
    return {};
  return DhParamsBerFrom(p, g);
}

Rc5Offer DefaultOffer(const std::string& level) {
  Rc5Offer o;
  const Cr2Limits& L = Cr2LevelLimits(Cr2LevelFromText(level.c_str()));
  // Authentication keys are 16 bytes at every level; only the data keys and the prime follow the
  // level. The limits are in bits and the offer in bytes, so a 40-bit data key becomes 5.
  o.keyLength[kCr2AuthH2C] = o.keyLength[kCr2AuthC2H] = 16;
  o.keyLength[kCr2DataH2C] = o.keyLength[kCr2DataC2H] = uint16_t(L.defaultDataKey / 8);
  o.paramsBer = DhParamsBer(BuiltinDhParams(L.defaultPrime));
  return o;
}

// ---------- RC5 host ----------

Rc5Host::Rc5Host(Rc5Offer offer) : offer_(std::move(offer)) {}

// Besides the toolkit objects, the private exponent, the shared secret and the keys cut from it
// are cleared before their memory goes back.
Rc5Host::~Rc5Host() {
  forget(true);
  forget(false);
  BN_clear_free(static_cast<BIGNUM*>(x_));
  base::secureWipe(secret_);
  base::secureWipe(keys_, sizeof keys_);
}

// Drops one direction's cipher so that cipher() builds it again at the next packet, from the phase
// and vector in force by then. Each change of keys or vector therefore has to go with a forget()
// for its direction.
void Rc5Host::forget(bool send) {
  CkDestroyAlgorithmObject(send ? &send_ : &recv_);
  CkDestroyKeyObject(send ? &sendKey_ : &recvKey_);
}

bool Rc5Host::makeReset(std::vector<uint8_t>* packet, std::string* error) {
  if (!parseBer(offer_.paramsBer, &p_, &g_)) {
    // Deliberately bad parameters still go out as given.
    p_.assign(64, 0xFF);
    g_ = {2};
  }
  BN_CTX* ctx = BN_CTX_new();
  BIGNUM* p = BN_bin2bn(p_.data(), int(p_.size()), nullptr);
  BIGNUM* g = BN_bin2bn(g_.data(), int(g_.size()), nullptr);
  BIGNUM* x = BN_secure_new();
  BIGNUM* y = BN_new();
  // The private exponent has at most one bit less than p, so it stays below the prime. Very small
  // primes (16 bits or fewer) are refused here, and any failed allocation ends the chain before it
  // is used.
  bool ok = ctx && p && g && x && y && BN_num_bits(p) > 16 &&
            BN_priv_rand(x, BN_num_bits(p) - 1, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY) == 1 &&
            BN_mod_exp(y, g, x, p, ctx) == 1;
  std::vector<uint8_t> pub(size_t(p ? BN_num_bytes(p) : 0));
  // Padded on the left to the prime's full length, so the sizes and offsets written below don't
  // depend on how many leading zeros y happens to have.
  if (ok) ok = BN_bn2binpad(y, pub.data(), int(pub.size())) == int(pub.size());
  BN_free(p);
  BN_free(g);
  BN_free(y);
  BN_CTX_free(ctx);
  if (!ok) {
    BN_clear_free(x);
    return failWith(error, "host key pair could not be made");
  }
  // A repeated reset replaces the earlier exponent, which is cleared first. It is kept until the
  // destructor, since takeReply needs it.
  BN_clear_free(static_cast<BIGNUM*>(x_));
  x_ = x;
  // A 30-byte header, then the public value, then the parameters. The fields from 22 on are offset
  // and length pairs, counted without the type byte added at the end: a 64-byte public value lies
  // at 30 and the parameters at 94. An offer with primeBytes set announces that size in place of
  // the real one, while the public value keeps its true length.
  std::vector<uint8_t> body(30, 0);
  base::storeLe16(body.data() + 4, offer_.primeBytes ? offer_.primeBytes : uint16_t(pub.size()));
  for (int i = 0; i < 4; ++i) {
    base::storeLe16(body.data() + 6 + 2 * i, offer_.keyLength[i]);
    base::storeLe16(body.data() + 14 + 2 * i, offer_.rounds[i]);
  }
  base::storeLe16(body.data() + 22, 30);
  base::storeLe16(body.data() + 24, uint16_t(pub.size()));
  base::storeLe16(body.data() + 26, uint16_t(30 + pub.size()));
  base::storeLe16(body.data() + 28, uint16_t(offer_.paramsBer.size()));
  body.insert(body.end(), pub.begin(), pub.end());
  body.insert(body.end(), offer_.paramsBer.begin(), offer_.paramsBer.end());
  packet->assign(1, 2);
  packet->insert(packet->end(), body.begin(), body.end());
  return true;
}

bool Rc5Host::takeReply(const std::vector<uint8_t>& packet, std::string* error) {
  // The size test comes first so that the 16-bit loads stay inside the packet. The length at byte
  // 5 must account for everything after the 7-byte header: a 64-byte public value makes a packet
  // of exactly 71 bytes.
  if (packet.size() < 7 || packet[0] != 3 || base::loadLe16(packet.data() + 1) != 1 || base::loadLe16(packet.data() + 3) != 6 ||
      size_t(7) + base::loadLe16(packet.data() + 5) != packet.size())
    return failWith(error, "malformed reset reply");
  BN_CTX* ctx = BN_CTX_new();
  BIGNUM* p = BN_bin2bn(p_.data(), int(p_.size()), nullptr);
  BIGNUM* peer = BN_bin2bn(packet.data() + 7, int(packet.size() - 7), nullptr);
  BIGNUM* z = BN_secure_new();
  // x_ is null until makeReset has succeeded, so a reply taken too early fails here.
  bool ok = ctx && p && peer && z && x_ && BN_mod_exp(z, peer, static_cast<BIGNUM*>(x_), p, ctx) == 1;
  // The secret also keeps the prime's full length. Keys are cut from it at fixed offsets, and a
  // dropped leading zero would shift them all against the client's.
  secret_.assign(size_t(p ? BN_num_bytes(p) : 0), 0);
  if (ok) ok = BN_bn2binpad(z, secret_.data(), int(secret_.size())) == int(secret_.size());
  BN_free(p);
  BN_free(peer);
  BN_clear_free(z);
  BN_CTX_free(ctx);
  if (!ok) return failWith(error, "shared secret could not be computed");
  size_t at = 0, keys = 0;
  for (uint16_t l : offer_.keyLength) keys += l;
  // The secret must hold the four keys, the 8 check bytes and one vector. Four 16-byte keys need
  // 64 + 16 = 80 bytes, so a 64-byte secret is refused and a 128-byte one is enough.
  if (secret_.size() < keys + 16) return failWith(error, "secret too short for the keys");
  for (int i = 0; i < 4; ++i) {
    std::memcpy(keys_[i], secret_.data() + at, offer_.keyLength[i]);
    at += offer_.keyLength[i];
  }
  std::memcpy(check_, secret_.data() + at, 8);
  std::memcpy(sendIv_, secret_.data() + at + 8, 8);  // the client's receive vector
  at += 16;
  // The second vector is used only if the secret is long enough. With keys of 16, 16, 5 and 5
  // bytes, at is now 58; a 64-byte secret has no 8 bytes left, so both directions start from the
  // same vector.
  if (secret_.size() >= at + 8) std::memcpy(recvIv_, secret_.data() + at, 8);
  else std::memcpy(recvIv_, sendIv_, 8);
  established_ = true;
  return true;
}

// Builds one direction's cipher at first use and keeps it until forget(). Success doesn't mean
// that a cipher exists: with a key length of 0 the pointer stays null, which is why callers test
// send_ or recv_ afterwards.
bool Rc5Host::cipher(bool send, std::string* error) {
  CkAlgorithmObject** c = send ? &send_ : &recv_;
  CkKeyObject** k = send ? &sendKey_ : &recvKey_;
  if (*c) return true;
  int phase = send ? sendPhase_ : recvPhase_;
  // Phase 0 picks the authentication keys and phase 1 the data keys, each with its own key per
  // direction. The two directions can be in different phases while a key change awaits its
  // acknowledgement.
  int index = send ? (phase ? kCr2DataH2C : kCr2AuthH2C) : (phase ? kCr2DataC2H : kCr2AuthC2H);
  if (offer_.keyLength[index] == 0) return true;  // no encryption in that direction
  CkRc5CbcInfo info{kCr2Rc5Version, offer_.rounds[index], 32, send ? sendIv_ : recvIv_};
  CkItem item{keys_[index], offer_.keyLength[index]};
  int rc = CkCreateAlgorithmObject(c);
  if (!rc) rc = CkSetAlgorithmInfo(*c, CkInfoRc5Cbc, &info);
  if (!rc) rc = CkCreateKeyObject(k);
  if (!rc) rc = CkSetKeyInfo(*k, CkKeyInfoItem, &item);
  if (!rc) rc = send ? CkEncryptInit(*c, *k, CkChooserCipher, nullptr) : CkDecryptInit(*c, *k, CkChooserCipher, nullptr);
  if (rc) {
    // A half-built object would look ready to the next call, so it is dropped.
    forget(send);
    return failWith(error, "host cipher: toolkit code " + std::to_string(rc));
  }
  return true;
}

// Builds a key-change packet and moves the sending side to the new vector and phase. The receiving
// side waits in the pending fields for takeAck, because the client may still have packets under
// way in the old state.
bool Rc5Host::makeKeyChange(uint8_t type, std::vector<uint8_t>* packet, std::string* error, bool badCheck) {
  if (!established_) return failWith(error, "key change before the exchange");
  if (type == 4) {
    // The client decrypts a change to the authentication keys with them.
    forget(true);
    sendPhase_ = 0;
  }
  uint8_t body[kCr2KeyChangeBytes];
  RAND_bytes(body, 24);
  // Bytes 0 to 7 are the new sending vector, 8 to 15 the new receiving one, 16 to 23 random, and
  // 24 to 31 those random bytes XORed with the check value from the shared secret. Random 5A with
  // check 0F gives 55; badCheck flips the lowest bit to 54, so the proof fails in all eight bytes.
  for (int i = 0; i < 8; ++i) body[24 + i] = uint8_t(body[16 + i] ^ check_[i] ^ (badCheck ? 1 : 0));
  uint8_t newSend[8], newRecv[8];
  std::memcpy(newSend, body, 8);
  std::memcpy(newRecv, body + 8, 8);
  // The packet goes out under the state in force before the change, so this must come before
  // sendIv_ and sendPhase_ take their new values.
  if (!cipher(true, error)) return false;
  packet->assign(1, type);
  if (send_) {
    std::vector<uint8_t> out(sizeof body);
    uint32_t n = 0, tail = 0;
    // No padding is added: the body is whole cipher blocks, so the update must return all of it
    // and the final step has no room to write anything.
    if (CkEncryptUpdate(send_, out.data(), &n, uint32_t(out.size()), body, sizeof body, nullptr) ||
        CkEncryptFinal(send_, nullptr, &tail, 0, nullptr) || n != sizeof body)
      return failWith(error, "key change could not be encrypted");
    packet->insert(packet->end(), out.begin(), out.end());
  } else {
    packet->insert(packet->end(), body, body + sizeof body);
  }
  base::secureWipe(body, sizeof body);
  // A change with a wrong check is not expected to be acknowledged, so nothing becomes pending.
  // For type 5 the host simply goes on with its present keys.
  if (badCheck) {
    if (type == 4) {
      // The client keeps its keys but ends up in the data phase.
      sendPhase_ = recvPhase_ = 1;
      forget(true);
      forget(false);
    }
    return true;
  }
  // The cipher used for the packet is dropped only now that the packet is built. The next seal()
  // starts from the new vector.
  forget(true);
  std::memcpy(sendIv_, newSend, 8);
  sendPhase_ = type == 5 ? 1 : 0;
  std::memcpy(pendingRecvIv_, newRecv, 8);
  pendingPhase_ = sendPhase_;
  return true;
}

bool Rc5Host::takeAck(const std::vector<uint8_t>& packet, std::string* error) {
  // pendingPhase_ is -1 when no change is open, so a stray acknowledgement is refused. The new
  // phase comes from the pending change, not from the byte in the packet.
  if (packet.size() != 1 || (packet[0] != 4 && packet[0] != 5) || pendingPhase_ < 0)
    return failWith(error, "unexpected key-change acknowledgement");
  forget(false);
  std::memcpy(recvIv_, pendingRecvIv_, 8);
  recvPhase_ = pendingPhase_;
  pendingPhase_ = -1;
  return true;
}

// Turns a body into a packet in place: type 0 and plain before the exchange, type 1 afterwards.
// Type 1 is used even when the sending key length is 0; the body then goes out as it is, without
// padding.
bool Rc5Host::seal(std::vector<uint8_t>& body, std::string* error) {
  if (!established_) {
    body.insert(body.begin(), 0);
    return true;
  }
  if (!cipher(true, error)) return false;
  if (send_) {
    // Each padding byte holds the padding's length, for example 03 03 03, which is how the
    // receiver knows what to cut off.
    uint16_t pad = Cr2PadLength(uint16_t(body.size()));
    body.insert(body.end(), pad, uint8_t(pad));
    std::vector<uint8_t> out(body.size());
    uint32_t n = 0, tail = 0;
    if (CkEncryptUpdate(send_, out.data(), &n, uint32_t(out.size()), body.data(), uint32_t(body.size()), nullptr) ||
        CkEncryptFinal(send_, nullptr, &tail, 0, nullptr) || n != body.size())
      return failWith(error, "host encryption failed");
    body.swap(out);
  }
  body.insert(body.begin(), 1);
  return true;
}

// The reverse of seal(), which also takes key-change acknowledgements met in the stream. Those
// leave the body empty, so the caller sees a success without data.
bool Rc5Host::open(std::vector<uint8_t>& body, std::string* error) {
  if (body.empty()) return true;
  if (body[0] == 0) {
    if (established_) return failWith(error, "the client sent plain data after the key exchange");
    body.erase(body.begin());
    return true;
  }
  // Tested before the general type check, which would refuse types 4 and 5. The body is swapped
  // out first so that the acknowledgement isn't passed on as data.
  if (body.size() == 1 && (body[0] == 4 || body[0] == 5) && pendingPhase_ >= 0) {
    std::vector<uint8_t> ack;
    ack.swap(body);
    return takeAck(ack, error);
  }
  if (body[0] != 1 || !established_) return failWith(error, "unexpected packet type " + std::to_string(body[0]));
  body.erase(body.begin());
  if (!cipher(false, error)) return false;
  // No key in this direction: the rest is already plain and carries no padding to remove.
  if (!recv_) return true;
  if (body.empty() || body.size() % 8) return failWith(error, "encrypted packet is not whole blocks");
  std::vector<uint8_t> out(body.size());
  uint32_t n = 0, tail = 0;
  // The final step may still release bytes held back by the update, so it writes behind the first
  // n.
  if (CkDecryptUpdate(recv_, out.data(), &n, uint32_t(out.size()), body.data(), uint32_t(body.size()), nullptr) ||
      CkDecryptFinal(recv_, out.data() + n, &tail, uint32_t(out.size() - n), nullptr))
    return failWith(error, "host decryption failed");
  // The last byte tells how much to cut: 16 bytes ending in 03 leave 13, and 8 bytes ending in 08
  // leave an empty body.
  uint8_t pad = out.back();
  if (pad < 1 || pad > 8 || pad > out.size()) return failWith(error, "bad padding " + std::to_string(pad));
  out.resize(out.size() - pad);
  body.swap(out);
  return true;
}

// ---------- basic host ----------

bool BasicHost::takeReply(const std::vector<uint8_t>& packet, std::string* error) {
  // The reply is three bytes: the type, a zero and the key, which must not be zero.
  if (packet.size() != 3 || packet[0] != kCrResetReply || packet[1] != 0 || packet[2] == 0)
    return failWith(error, "malformed basic reset reply");
  key = packet[2];
  // Both directions start from the same value but keep separate chains, which the cipher calls
  // carry on from packet to packet. Bodies must therefore be processed once each and in stream
  // order, or everything after them decrypts wrongly.
  sendChain = recvChain = uint8_t(key | kCr1ChainConstant);
  established_ = true;
  return true;
}

// Builds a mode message: the mode byte in clear, then random filler with the mode's keyword at a
// fixed place, encrypted. The sending chain moves on here, so the message must go out before
// anything sealed later.
std::vector<uint8_t> BasicHost::modeMessage(uint8_t mode, size_t bytes) {
  std::vector<uint8_t> m(1 + bytes, 0);
  m[0] = mode;
  RAND_bytes(m.data() + 1, int(bytes));
  // A message too short for the keyword goes out without it.
  if (bytes >= kCr1KeywordAt + 9)
    std::memcpy(m.data() + 1 + kCr1KeywordAt, mode == kCrModeOff ? kCr1KeywordOff : kCr1KeywordPermanent, 9);
  Cr1Encrypt(key, &sendChain, m.data() + 1, bytes);
  // Only a message of the regular size changes the host's state; with another size the host stays
  // in its present mode and expects no answer. Sending switches at once, receiving only when
  // takeModeAnswer has seen the client's answer.
  if (bytes == kCr1ModeBytes) {
    if (mode == kCrModeOff) sendOff = true;
    else sendPermanent = true;
    pendingMode = mode;
  }
  return m;
}

bool BasicHost::takeModeAnswer(const std::vector<uint8_t>& packet, std::string* error) {
  if (packet.size() != 1u + kCr1ModeBytes || packet[0] != pendingMode)
    return failWith(error, "expected the client's mode answer");
  std::vector<uint8_t> m(packet.begin() + 1, packet.end());
  Cr1Decrypt(key, &recvChain, m.data(), m.size());
  const uint8_t* keyword = pendingMode == kCrModeOff ? kCr1KeywordOff : kCr1KeywordPermanent;
  if (std::memcmp(m.data() + kCr1KeywordAt, keyword, 9) != 0) return failWith(error, "mode answer without keyword");
  if (pendingMode == kCrModeOff) recvOff = true;
  else recvPermanent = true;
  // Zero means that no answer is awaited; SwitchBasicMode loops until it sees this.
  pendingMode = 0;
  return true;
}

// A body leaves in one of four forms: untouched once encryption is off, plain behind a 0 before
// the key is known, encrypted behind a 1, or encrypted with no type byte in permanent mode. The
// type byte is added after encryption and so takes no part in the chain.
void BasicHost::seal(std::vector<uint8_t>& body) {
  if (sendOff) return;
  if (!established_) {
    body.insert(body.begin(), 0);
    return;
  }
  Cr1Encrypt(key, &sendChain, body.data(), body.size());
  if (!sendPermanent) body.insert(body.begin(), 1);
}

bool BasicHost::open(std::vector<uint8_t>& body, std::string* error) {
  if (recvOff || body.empty()) return true;
  // This must come before any look at body[0]: in permanent mode there is no type byte, and the
  // first byte is ciphertext that could equal any type.
  if (recvPermanent) {
    Cr1Decrypt(key, &recvChain, body.data(), body.size());
    return true;
  }
  if (pendingMode && body[0] == pendingMode) {
    bool ok = takeModeAnswer(body, error);
    // The answer is not data, so the caller gets an empty body.
    body.clear();
    return ok;
  }
  if (body[0] == 0) {
    body.erase(body.begin());
    return true;
  }
  if (body[0] != 1 || !established_) return failWith(error, "unexpected packet type " + std::to_string(body[0]));
  body.erase(body.begin());
  Cr1Decrypt(key, &recvChain, body.data(), body.size());
  return true;
}

// ---------- session start ----------

bool StartHostEncryption(TestHost& host, const HostOptions& options, std::string* error, const Rc5Offer* offer) {
  const std::string& level = options.encryptionLevel;
  // No level means a plain session: nothing is sent and no layer is added.
  if (level.empty()) return true;
  std::vector<uint8_t> backlog, body;
  if (level == kLevelBasic) {
    auto layer = std::make_unique<BasicLayer>(std::vector<uint8_t>{});
    if (!host.sendFrameBody(BasicHost::reset())) return failWith(error, host.error());
    // The client may have sent plain packets before the reset reached it. Their contents, without
    // the type byte, are kept in order until its reply comes; any other type ends the attempt.
    while (true) {
      if (!host.readFrameBody(&body)) return failWith(error, "no reset reply: " + host.error());
      if (!body.empty() && body[0] == kCrResetReply) break;
      if (body.empty() || body[0] != 0) return failWith(error, "unexpected packet before the reset reply");
      backlog.insert(backlog.end(), body.begin() + 1, body.end());
    }
    if (!layer->host.takeReply(body, error)) return false;
    host.note("basic encryption: key agreed");
    layer->backlog = std::move(backlog);
    // The plain pointer has to be taken before the move below, which leaves layer null.
    basicLayers()[&host] = layer.get();
    host.addLayer(std::move(layer));
    return true;
  }
  // An offer from the caller replaces the level's defaults, so a test can choose its own key
  // lengths, rounds or parameters.
  auto rc5 = std::make_unique<Rc5Host>(offer ? *offer : DefaultOffer(level));
  if (!rc5->makeReset(&body, error)) return false;
  if (!host.sendFrameBody(body)) return failWith(error, host.error());
  while (true) {
    if (!host.readFrameBody(&body)) return failWith(error, "no reset reply: " + host.error());
    if (!body.empty() && body[0] == kCr2ResetReply) break;
    if (body.empty() || body[0] != 0) return failWith(error, "unexpected packet before the reset reply");
    backlog.insert(backlog.end(), body.begin() + 1, body.end());
  }
  if (!rc5->takeReply(body, error)) return false;
  host.note("RC5: Diffie-Hellman exchange done");
  if (!rc5->makeKeyChange(kCr2DataKeys, &body, error)) return false;
  if (!host.sendFrameBody(body)) return failWith(error, host.error());
  while (true) {
    if (!host.readFrameBody(&body)) return failWith(error, "no key-change acknowledgement: " + host.error());
    // The acknowledgement is caught before open(), which would take it itself and leave this loop
    // waiting. Everything ahead of it was sealed in the old receiving state, and open() still uses
    // that until takeAck below.
    if (body == std::vector<uint8_t>{kCr2DataKeys}) break;
    if (!rc5->open(body, error)) return false;
    backlog.insert(backlog.end(), body.begin(), body.end());
  }
  if (!rc5->takeAck(body, error)) return false;
  host.note("RC5: data keys in use");
  // The backlog now holds data from both waits, the plain packets first and then the decrypted
  // ones.
  host.addLayer(std::make_unique<Rc5Layer>(std::move(rc5), std::move(backlog)));
  return true;
}

bool SwitchBasicMode(TestHost& host, uint8_t mode, std::string* error) {
  // Works only after StartHostEncryption has set up the basic level for this same host.
  auto it = basicLayers().find(&host);
  if (it == basicLayers().end()) return failWith(error, "no basic encryption layer");
  BasicLayer* layer = it->second;
  if (!host.sendFrameBody(layer->host.modeMessage(mode))) return failWith(error, host.error());
  std::vector<uint8_t> body;
  // Until the answer comes the client's data is still in the old form. It is opened here directly
  // on the layer's state, which keeps the receiving chain in step, and saved for the layer's next
  // incoming body.
  while (layer->host.pendingMode) {
    if (!host.readFrameBody(&body)) return failWith(error, "no mode answer: " + host.error());
    if (!layer->host.open(body, error)) return false;
    layer->backlog.insert(layer->backlog.end(), body.begin(), body.end());
  }
  host.note("basic encryption: mode " + std::to_string(mode));
  return true;
}

// ---------- driver bench ----------

namespace {

PdBench* B(void* p) { return static_cast<PdBench*>(p); }

struct BenchAccess {
  static int32_t lowerQuery(void* d, void* a, void*);
  static int32_t lowerSet(void* d, void* a, void*);
  static int32_t lowerWrite(void* d, void* a, void*);
  static int32_t lowerPoll(void* d, void*, void*);
};

int32_t lowerNothing(void*, void*, void*) { return 0; }

DllProc gLower[9] = {lowerNothing,           lowerNothing,           lowerNothing,
                     lowerNothing,           lowerNothing,           BenchAccess::lowerPoll,
                     BenchAccess::lowerWrite, BenchAccess::lowerQuery, BenchAccess::lowerSet};

int32_t upAlloc(void*, OutBuf** out);
void upFree(void*, OutBuf* b);
int32_t upInput(void* c, const uint8_t* data, uint16_t n) {
  B(c)->delivered.emplace_back(data, data + n);
  return 0;
}
int32_t upSet(void*, uint32_t, void*, uint16_t) { return 0; }
// Only class 0 gets an answer, a single byte. Other classes also return 0 but leave the caller's
// buffer untouched.
int32_t upQuery(void* c, uint32_t cls, void* data, uint16_t length) {
  if (cls == 0 && data && length) *static_cast<uint8_t*>(data) = B(c)->hostVersion;
  return 0;
}

// Shared by all benches, since upAlloc gets no use from its context and write() even passes null.
// The most recent start() decides the size.
uint16_t gBenchLength = 1460;

int32_t upAlloc(void*, OutBuf** out) {
  auto* b = new OutBuf{};
  // Zeroed memory with 16 spare bytes on each side of the usable area; a length of 1460 allocates
  // 1492. pBuffer points inside the block, so upFree must delete pMemory.
  b->pMemory = new uint8_t[16 + gBenchLength + 16]();
  b->pBuffer = b->pMemory + 16;
  b->MaxByteCount = gBenchLength;
  *out = b;
  return 0;
}
void upFree(void*, OutBuf* b) {
  if (!b) return;
  delete[] b->pMemory;
  delete b;
}

}  // namespace

int32_t BenchAccess::lowerQuery(void*, void* a, void*) {
  auto* info = static_cast<PdInformation*>(a);
  // The answer is three 16-bit values, hence the minimum of 6 bytes.
  if (info && info->InfoClass == 17 && info->pData && info->DataLength >= 6) {
    auto* p = static_cast<uint16_t*>(info->pData);
    p[0] = gBenchLength;
    p[1] = 10;
    p[2] = 10;
  }
  return 0;
}
int32_t BenchAccess::lowerSet(void* d, void* a, void*) {
  auto* info = static_cast<PdInformation*>(a);
  // Here the driver under test hands down its own callbacks. The copy is what input() calls to
  // feed packets in and what lowerWrite uses to give buffers back.
  if (info && info->InfoClass == 2 && info->pData) B(d)->below = *static_cast<PdCallUp*>(info->pData);
  return 0;
}
// The buffer's contents are copied for the test first, because the buffer is given up right after:
// to the driver's free callback if there is one, otherwise to upFree.
int32_t BenchAccess::lowerWrite(void* d, void* a, void*) {
  OutBuf* b = a ? *static_cast<OutBuf**>(a) : nullptr;
  if (!b) return 0;
  PdBench* bench = B(d);
  bench->written.emplace_back(b->pBuffer, b->pBuffer + b->ByteCount);
  if (bench->below.pOutBufFree) bench->below.pOutBufFree(bench->below.pContext, b);
  else upFree(nullptr, b);
  return 0;
}
int32_t BenchAccess::lowerPoll(void* d, void*, void*) {
  int32_t rc = B(d)->lowerPoll;
  // A code set by the test is returned by one poll only; later polls give 0 until it is set again.
  B(d)->lowerPoll = 0;
  return rc;
}

PdBench::~PdBench() { close(); }

// Brings the driver up in the order load, open, then the callbacks from above. A failure in the
// first two steps leaves open_ false, so close() won't call into a driver that never opened.
int32_t PdBench::start(LoadFn load, const std::vector<std::string>& section, uint16_t outBufLength) {
  gBenchLength = outBufLength;
  // The lines are joined as zero-terminated strings with two more zeros at the end: "A=1" and
  // "B=2" become A=1, 0, B=2, 0, 0, 0. The text lives in a member because the open block only
  // points at it.
  sectionText_.clear();
  for (const auto& line : section) {
    sectionText_ += line;
    sectionText_.push_back('\0');
  }
  sectionText_.push_back('\0');
  sectionText_.push_back('\0');
  link = DllLink{};
  link.ProcCount = 9;
  link.pProcedures = gLower;
  link.pData = this;
  if (int32_t rc = load(&link, nullptr)) return rc;
  PdOpenBlock block{sectionText_.c_str(), "", 0, 0, 0, 0};
  uint16_t size = kPdOpenBlockLength;
  if (int32_t rc = link.pProcedures[DLLxOPEN](link.pData, &block, &size)) return rc;
  open_ = true;
  PdCallUp above{this, upAlloc, upFree, upFree, upInput, upSet, upQuery};
  return setInfo(2, &above, uint16_t(sizeof above));
}

int32_t PdBench::setInfo(uint32_t infoClass, void* data, uint16_t length) {
  PdInformation info{infoClass, data, length, 0};
  uint16_t size = sizeof info;
  return link.pProcedures[8](link.pData, &info, &size);
}

// Three set calls in a fixed order, the middle one with a 12-byte record that carries the class at
// byte 8. Their return codes are dropped, so a refusal shows only in the driver's later behaviour.
void PdBench::handshake(uint8_t pdClass) {
  setInfo(20);
  uint8_t record[12] = {12, 0, 0, 4, 0, 0, 0, 0, pdClass, 0, 0, 0};
  setInfo(18, record, sizeof record);
  setInfo(22);
}

void PdBench::input(const std::vector<uint8_t>& packet) {
  // Does nothing until the driver has registered its callbacks through lowerSet.
  if (below.pProcessInput) below.pProcessInput(below.pContext, packet.data(), uint16_t(packet.size()));
}

int32_t PdBench::write(const std::vector<uint8_t>& body, bool raw) {
  OutBuf* b = nullptr;
  upAlloc(nullptr, &b);
  // A body longer than the buffer is cut to MaxByteCount, and ByteCount is set to match. The
  // buffer is not freed here: it passes to the driver and comes back through the free callbacks.
  if (!body.empty()) std::memcpy(b->pBuffer, body.data(), std::min<size_t>(body.size(), b->MaxByteCount));
  b->ByteCount = uint16_t(std::min<size_t>(body.size(), b->MaxByteCount));
  if (raw) b->Flags = kOutBufRaw;
  uint16_t size = sizeof b;
  return link.pProcedures[6](link.pData, &b, &size);
}

int32_t PdBench::poll() {
  uint32_t time = 0;
  uint16_t size = sizeof time;
  return link.pProcedures[DLLxPOLL](link.pData, &time, &size);
}

// Asks twice: first with no buffer, which should return 1004 and the needed length, then with a
// record of that size. Any other first code is returned as it is, with *record untouched.
int32_t PdBench::info(std::vector<uint8_t>* record) {
  ModuleInfoRequest probe{nullptr, 0};
  uint16_t size = sizeof probe;
  int32_t rc = link.pProcedures[DLLxINFO](link.pData, &probe, &size);
  if (rc != 1004) return rc;
  record->assign(probe.length, 0);
  ModuleInfoRequest fill{record->data(), probe.length};
  return link.pProcedures[DLLxINFO](link.pData, &fill, &size);
}

void PdBench::close() {
  if (!open_) return;
  // Cleared first, so an explicit close() followed by the destructor closes and unloads the driver
  // only once.
  open_ = false;
  uint16_t size = 4;
  link.pProcedures[DLLxCLOSE](link.pData, nullptr, &size);
  link.pProcedures[DLLxUNLOAD](link.pData, &link, &size);
}

}  // namespace testhost

namespace testhost {
namespace {

bool encryptedScenario(TestHost& host, const HostOptions& options, const char* level) {
  // The options are const, so a copy is changed. It must be changed before the handshake, which is
  // given the class list that UseEncryption sets.
  HostOptions o = options;
  UseEncryption(o, level);
  std::string error;
  if (!host.handshake(o)) return false;
  if (!StartHostEncryption(host, o, &error)) return host.fail(error);
  // With the layer now in place, this write is the scenario's check that the client can read data
  // under the agreed keys.
  return host.sendVirtualWrite(3, {'a', 'b', 'c'}) && host.terminate();
}

TESTHOST_SCENARIO("basic-encryption", "the basic encryption driver's key, a virtual write, terminate",
                  [](TestHost& h, const HostOptions& o) { return encryptedScenario(h, o, kLevelBasic); });
TESTHOST_SCENARIO("rc5-encryption", "RC5 (128 bit): Diffie-Hellman reset, data keys, a virtual write, terminate",
                  [](TestHost& h, const HostOptions& o) { return encryptedScenario(h, o, kLevelRc5_128); });

}  // namespace
}  // namespace testhost
