/*
 * Encrypts and decrypts the packets of a protocol driver with RC5 in CBC mode, under keys agreed
 * with the host by Diffie-Hellman. The host's reset packet brings an offer, which is held against
 * the level's limits and the client's settings; the answer carries the client's public value, and
 * the shared secret is cut into keys, a check value and vectors. Ciphers are then built on first
 * use for each direction, and key-change packets switch between an authentication and a data
 * phase. One process-wide state serves the driver, and each create wipes it and starts anew.
 */
#include "wd/pd/encrc5.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "base/secure.h"
#include "crypto/toolkit/bigint.h"
#include "crypto/toolkit/dh.h"
#include "crypto/toolkit/prime.h"
#include "crypto/toolkit/toolkit.h"
#include "platform/host_paths.h"
#include "runtime/config/ini.h"
#include "runtime/driver/driver_calls.h"
#include "runtime/driver/status.h"
#include "runtime/log/trace.h"
#include "runtime/time.h"
#include "wd/pd/encrypt.h"

namespace {

// Indexed by the level that Cr2LevelFromText returns, so the order of the rows is part of the
// contract. In the last row, the login-only level, the zeros leave the data phase without a key.
const Cr2Limits kLimits[4] = {
    {2048, 512, 255, 512, 255, 1024, 128},
    {512, 56, 12, 128, 12, 512, 56},
    {512, 40, 12, 128, 12, 512, 40},
    {512, 0, 12, 128, 12, 512, 0},
};

PdInstance gPd;
Cr2State gState;
PdOwnPackets gOwn;
// Set only while cr2Open runs, so that cr2Create can reach the open block's section; null at other
// times, and the built-in defaults then apply.
const PdOpenBlock* gOpening = nullptr;
DllProc* gFrameProcs = nullptr;
DllProc gProcs[9];
uint32_t gPolls = 0;  // process-wide

Cr2State* S(PdInstance* pd) { return static_cast<Cr2State*>(pd->state); }

// Does nothing without a generator or without bytes. cr2Reset destroys the generator once the
// private value is drawn, so later calls have no effect.
void mix(Cr2State* s, const void* p, size_t n) {
  if (s->random && p && n) CkRandomUpdate(s->random, static_cast<const uint8_t*>(p), uint32_t(n), nullptr);
}

void mixClock(Cr2State* s) {
  uint32_t ms = Time_getMilliseconds();
  uint64_t epoch = Time_getEpochMilliseconds();
  mix(s, &ms, sizeof ms);
  mix(s, &epoch, sizeof epoch);
}

// Host name, user name, the clock and the system's random device.
void mixSystemSources(Cr2State* s) {
  char host[256] = {};
  gethostname(host, sizeof host - 1);
  mix(s, host, std::strlen(host));
  if (const char* user = std::getenv("USER")) mix(s, user, std::strlen(user));
  uid_t uid = geteuid();
  mix(s, &uid, sizeof uid);
  mixClock(s);
  uint8_t dev[256];
  ssize_t got = getrandom(dev, sizeof dev, 0);
  // getrandom may fail or return fewer bytes than asked; only those it delivered are mixed in.
  if (got > 0) mix(s, dev, size_t(got));
  base::secureWipe(dev, sizeof dev);
}

int32_t makeRandom(CkAlgorithmObject** out) {
  if (int rc = CkCreateAlgorithmObject(out)) return rc;
  int rc = CkSetAlgorithmInfo(*out, CkInfoRandom, nullptr);
  if (rc == 0) rc = CkRandomInit(*out, CkChooserKeyAgree, nullptr);
  if (rc) CkDestroyAlgorithmObject(out);
  return rc;
}

// Reads 4 bytes of the seed file and replaces its content with 256 fresh
// bytes, so that the next start does not see the same seed.
void mixSeedFile(Cr2State* s, const char* section) {
  char name[256] = {};
  bGetPrivateProfileString(section, "C2_SeedFileName", "", name, sizeof name);
  std::filesystem::path path = Cr2SeedFilePath(name);
  if (path.empty()) {
    AE_TRACE("PD", "PdCrypt: seed file name refused, no seed file used");
    return;
  }
  // O_NOFOLLOW makes the open fail if the last path component is a symbolic link. The mode given
  // here applies only to a file created now, which is why fchmod follows for one that already
  // existed.
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    AE_TRACE("PD", "PdCrypt: seed file cannot be opened");
    return;
  }
  uint8_t seed[4] = {};
  ssize_t got = ::read(fd, seed, sizeof seed);
  // The file's new content comes from a second generator, so that the session's own generator
  // gives out no bytes here. The read moved the file offset, hence the seek back to 0; the
  // truncation removes the tail of a file longer than 256 bytes.
  CkAlgorithmObject* second = nullptr;
  if (makeRandom(&second) == 0) {
    uint32_t ms = Time_getMilliseconds();
    CkRandomUpdate(second, seed, sizeof seed, nullptr);
    CkRandomUpdate(second, reinterpret_cast<const uint8_t*>(&ms), sizeof ms, nullptr);
    uint8_t fresh[256];
    if (CkGenerateRandomBytes(second, fresh, sizeof fresh, nullptr) == 0 && ::lseek(fd, 0, SEEK_SET) == 0 &&
        ::write(fd, fresh, sizeof fresh) == ssize_t(sizeof fresh)) {
      if (::ftruncate(fd, sizeof fresh) != 0) AE_TRACE("PD", "PdCrypt: seed file not truncated");
    }
    base::secureWipe(fresh, sizeof fresh);
    CkDestroyAlgorithmObject(&second);
  }
  ::fchmod(fd, 0600);
  ::close(fd);
  // A new or empty file yields no bytes, and the zeros in seed are then not mixed into the
  // session's generator.
  if (got > 0) mix(s, seed, size_t(got));
  base::secureWipe(seed, sizeof seed);
}

void drawReseedInterval(Cr2State* s) {
  uint32_t v = 0;
  if (!s->random || CkGenerateRandomBytes(s->random, reinterpret_cast<uint8_t*>(&v), sizeof v, nullptr) != 0)
    v = Time_getMilliseconds();
  // The interval is drawn from 1 to m, and m grows with the polls of the process: 10 at the start,
  // 110 after 500 polls. At 149950 polls the sum is 30000 and the remainder 0, which would make
  // the next modulo divide by zero, so m becomes 30000.
  uint32_t m = (gPolls / 5 + 10) % 30000;
  if (m == 0) m = 30000;
  s->reseedInterval = v % m + 1;
  s->pollsSinceReseed = 0;
}

// Clamps to 0..limit, the default included. Callers that want bytes divide by 8 and lose the rest:
// 60 bits become 7 bytes.
uint16_t settingBits(const char* section, const char* key, int32_t def, uint16_t limit) {
  int32_t v = section ? bGetPrivateProfileInt(section, key, def) : def;
  if (v < 0) v = 0;
  if (v > limit) v = limit;
  return uint16_t(v);
}

void readSettings(Cr2State* s, const char* section) {
  const Cr2Limits& L = kLimits[s->level];
  Cr2Settings& c = s->client;
  c.version = uint8_t(section ? bGetPrivateProfileInt(section, "C2_Version", 1) : 1);
  c.unique = uint8_t(section ? bGetPrivateProfileInt(section, "C2_DiffieHellmanGenerateUnique", 0) : 0);
  c.primeSize = uint16_t(settingBits(section, "C2_DiffieHellmanPrimeSize", L.defaultPrime, L.prime) / 8);
  c.keyLength[kCr2AuthH2C] = uint16_t(settingBits(section, "C2_AuthenticationHostEncryptKeyLength", 128, L.authKey) / 8);
  c.rounds[kCr2AuthH2C] = settingBits(section, "C2_AuthenticationHostEncryptRounds", 12, L.authRounds);
  c.keyLength[kCr2AuthC2H] = uint16_t(settingBits(section, "C2_AuthenicationHostDecryptKeyLength", 128, L.authKey) / 8);
  c.rounds[kCr2AuthC2H] = settingBits(section, "C2_AuthenicationHostDecryptRounds", 12, L.authRounds);
  c.keyLength[kCr2DataH2C] = uint16_t(settingBits(section, "C2_DataHostEncryptKeyLength", L.defaultDataKey, L.dataKey) / 8);
  c.rounds[kCr2DataH2C] = settingBits(section, "PD2_DataHostEncryptRounds", 12, L.dataRounds);
  c.keyLength[kCr2DataC2H] = uint16_t(settingBits(section, "PD2_DataHostDecryptKeyLength", L.defaultDataKey, L.dataKey) / 8);
  c.rounds[kCr2DataC2H] = settingBits(section, "PD2_DataHostDecryptRounds", 12, L.dataRounds);
  // The working values start as the client's settings and are overwritten by an accepted offer.
  // s->client stays as it is, because cr2Reset uses it as the lower bound.
  s->version = c.version;
  s->unique = c.unique;
  s->primeSize = c.primeSize;
  for (int i = 0; i < 4; ++i) {
    s->keys[i].length = c.keyLength[i];
    s->rounds[i] = c.rounds[i];
  }
  s->noSeedGeneration = section && bGetPrivateProfileBool(section, "C2_NoSeedGeneration", 0);
}

void forgetCipher(CkAlgorithmObject** cipher, CkKeyObject** key) {
  CkDestroyAlgorithmObject(cipher);
  CkDestroyKeyObject(key);
}

void forgetCiphers(Cr2State* s) {
  forgetCipher(&s->sendCipher, &s->sendKey);
  forgetCipher(&s->recvCipher, &s->recvKey);
}

// The lengths inside the key records go too, so phaseKey finds no key until the next accepted
// offer. The vectors are left alone.
void wipeKeys(Cr2State* s) {
  base::secureWipe(s->keys, sizeof s->keys);
  base::secureWipe(s->check, sizeof s->check);
  s->keysEstablished = 0;
  s->dataPhase = 0;
}

// Objects and buffers must go before the state is wiped, since the wipe also clears their pointers
// and workLength. Cleared pointers are what lets cr2Create call this on a state that was released
// already. gOwn lies outside the state and is emptied separately.
void releaseState(Cr2State* s) {
  forgetCiphers(s);
  CkDestroyAlgorithmObject(&s->dhParams);
  CkDestroyAlgorithmObject(&s->random);
  if (s->sendWork) base::secureWipe(s->sendWork, s->workLength);
  if (s->recvWork) base::secureWipe(s->recvWork, s->workLength);
  delete[] s->sendWork;
  delete[] s->recvWork;
  delete[] s->hostPublic;
  base::secureWipe(s, sizeof *s);
  gOwn.clear();
}

// Clearing kPdOpen also ends the reseeding and the flushing of own packets in cr2Poll.
void stop(PdInstance* pd, int32_t code) {
  AE_TRACE("PD", "PdCrypt: driver stopped, status %d", int(code));
  pd->flags &= uint8_t(~kPdOpen);
  pd->status = uint16_t(code);
}

int32_t cr2Create(PdInstance* pd) {
  Cr2State* s = &gState;
  releaseState(s);
  pd->state = s;
  const char* section = gOpening ? gOpening->section : nullptr;
  // Read at every open: a later launch in the same process may ask for another level.
  char level[128] = {};
  if (section) bGetPrivateProfileString(section, "EncryptionLevelSession", "", level, sizeof level);
  // The level has to be known before readSettings, which takes its limits and defaults from the
  // level's row.
  s->level = Cr2LevelFromText(level);
  s->workLength = uint16_t(pd->OutBufLength ? pd->OutBufLength : 1);
  s->sendWork = new (std::nothrow) uint8_t[s->workLength];
  s->recvWork = new (std::nothrow) uint8_t[s->workLength];
  // The buffer that was obtained stays in gState and is deleted by the next releaseState.
  if (!s->sendWork || !s->recvWork) return CLIENT_ERROR_NO_MEMORY;
  readSettings(s, section);
  if (int rc = makeRandom(&s->random)) return rc == kCkNoMemory ? CLIENT_ERROR_NO_MEMORY : rc;
  mix(s, pd, sizeof *pd);
  if (gOpening) mix(s, gOpening, sizeof *gOpening);
  mix(s, s, sizeof *s);
  if (section) {
    // The section is a run of NUL-terminated strings closed by an empty one. For a, NUL, b, NUL,
    // NUL the count stops at 3, so the single NUL in between is mixed in as well.
    size_t n = 0;
    while (section[n] || section[n + 1]) ++n;  // up to the double NUL
    mix(s, section, n);
  }
  if (!s->noSeedGeneration) {
    // C2_NoSeedFile defaults to 1, so the seed file is used only when a section sets it to 0.
    if (!(section ? bGetPrivateProfileBool(section, "C2_NoSeedFile", 1) : 1)) mixSeedFile(s, section);
    mixSystemSources(s);
  }
  drawReseedInterval(s);
  s->reseeding = true;
  return 0;
}

void cr2Free(PdInstance*) { releaseState(&gState); }

// Where this is false, cr2Write and cr2Input hand packets on unchanged, without a type byte.
bool active(PdInstance* pd) {
  Cr2State* s = S(pd);
  return s && (pd->flags & kPdHostDetected) && (pd->flags & kPdEnabled) && !pd->passThrough && !s->passThrough;
}

// The key of a direction in the current phase; null for "no encryption".
const Cr2Key* phaseKey(Cr2State* s, bool send, uint16_t* rounds) {
  // Sending uses the client-to-host entries and receiving the host-to-client ones, each from the
  // pair that belongs to the current phase.
  int i = send ? (s->dataPhase ? kCr2DataC2H : kCr2AuthC2H) : (s->dataPhase ? kCr2DataH2C : kCr2AuthH2C);
  const Cr2Limits& L = kLimits[s->level];
  uint16_t limit = s->dataPhase ? L.dataRounds : L.authRounds;
  *rounds = std::min(s->rounds[i], limit);
  return s->keys[i].length ? &s->keys[i] : nullptr;
}

int32_t buildCipher(Cr2State* s, bool send) {
  CkAlgorithmObject** cipher = send ? &s->sendCipher : &s->recvCipher;
  CkKeyObject** key = send ? &s->sendKey : &s->recvKey;
  // An existing cipher is kept, so a new key, phase or vector takes effect only after forgetCipher
  // or forgetCiphers.
  if (*cipher) return 0;
  uint16_t rounds = 0;
  const Cr2Key* k = phaseKey(s, send, &rounds);
  // Success with a null cipher means that this direction has no key; callers must test the cipher
  // as well as the result.
  if (!k) return 0;
  CkRc5CbcInfo info{kCr2Rc5Version, rounds, 32, send ? s->sendIv : s->recvIv};
  CkItem item{k->bytes, k->length};
  int rc = CkCreateAlgorithmObject(cipher);
  if (rc == 0) rc = CkSetAlgorithmInfo(*cipher, CkInfoRc5Cbc, &info);
  if (rc == 0) rc = CkCreateKeyObject(key);
  if (rc == 0) rc = CkSetKeyInfo(*key, CkKeyInfoItem, &item);
  if (rc == 0) rc = send ? CkEncryptInit(*cipher, *key, CkChooserCipher, nullptr)
                         : CkDecryptInit(*cipher, *key, CkChooserCipher, nullptr);
  if (rc) forgetCipher(cipher, key);
  return rc;
}

uint16_t le16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }

int32_t reject(PdInstance* pd, int32_t code) {
  AE_TRACE("PD", "PdCrypt: Reject host's parameters");
  stop(pd, code);
  return code;
}

// The shared secret cut into keys, check value and IVs, without hashing.
int32_t cutSecret(Cr2State* s, const uint8_t* z, size_t n) {
  size_t keys = 0;
  for (const Cr2Key& k : s->keys) keys += k.length;
  // The layout is the four keys in index order, 8 check bytes, the 8-byte receive vector, then up
  // to three more vectors while bytes last. Keys of 16, 16, 7 and 7 bytes need 46 + 16 = 62 bytes.
  // A 64-byte secret passes, but its last 2 bytes fill no vector, so all three take their
  // fallback.
  if (n < keys + 16) return kCr2ShortOffer;
  size_t at = 0;
  for (Cr2Key& k : s->keys) {
    std::memcpy(k.bytes, z + at, k.length);
    at += k.length;
  }
  std::memcpy(s->check, z + at, 8);
  std::memcpy(s->recvIv, z + at + 8, 8);
  at += 16;
  auto next = [&](uint8_t* out, const uint8_t* fallback) {
    if (n >= at + 8) {
      std::memcpy(out, z + at, 8);
      at += 8;
    } else {
      std::memcpy(out, fallback, 8);
    }
  };
  // The order matters: savedSendIv falls back on sendIv, which must have been set by then.
  next(s->sendIv, s->recvIv);
  next(s->savedRecvIv, s->recvIv);
  next(s->savedSendIv, s->sendIv);
  return 0;
}

// A host offers the same group on every connection, and the probable-prime
// test of its modulus costs far more than the rest of a reset: the last
// modulus that passed is remembered, by all of its bytes, for the process.
class PassedPrime {
 public:
  bool holds(const uint8_t* p, size_t n) {
    std::lock_guard<std::mutex> g(m_);
    return n && bytes_.size() == n && std::memcmp(bytes_.data(), p, n) == 0;
  }
  void remember(const uint8_t* p, size_t n) {
    std::lock_guard<std::mutex> g(m_);
    bytes_.assign(p, p + n);
  }

 private:
  std::mutex m_;
  std::vector<uint8_t> bytes_;
};

PassedPrime& passedPrime() {
  // Allocated once and not deleted, so no destructor runs at process exit while another thread
  // might still use it.
  static PassedPrime* p = new PassedPrime;
  return *p;
}

int32_t primeChecks(PdInstance* pd, Cr2State* s) {
  void* got = nullptr;
  if (int rc = CkGetAlgorithmInfo(&got, s->dhParams, CkInfoDhParams)) return reject(pd, rc);
  const auto* info = static_cast<const CkDhParamsInfo*>(got);
  CkBigInt p;
  CkBigScope scope(&p);
  if (CkBigFromOctets(&p, info->prime.data, info->prime.length) != 0) return reject(pd, kCkBadData);
  // The length is taken from the modulus itself, not from the size field of the offer. With a
  // client setting of 128 bytes, a modulus of 1023 bits is refused because 1024 are required.
  int bits = CkBigBitLength(&p);
  if (bits > kLimits[s->level].prime) {
    AE_TRACE("PD", "PdCrypt: host's prime of %d bits is beyond the level", bits);
    return reject(pd, kCr2BeyondLimits);
  }
  // The prime itself, not only the size the offer names, must reach this
  // client's setting.
  if (bits < int(s->client.primeSize) * 8 || bits < kCkDhMinPrimeBits) {
    AE_TRACE("PD", "PdCrypt: host's prime of %d bits is below the client's setting", bits);
    return reject(pd, kCr2BelowSettings);
  }
  // The toolkit refuses sizes outside its bounds and generators outside 1 < g < p - 1
  // when the agreement is bound; a composite modulus it would take.
  if (passedPrime().holds(info->prime.data, info->prime.length)) return 0;
  int verdict = 0;
  // An error in the test counts the same as a composite; only a verdict of 1 is accepted and
  // remembered.
  if (bits < 2 || CkPrimeTest(&p, &verdict, nullptr) != 0 || verdict != 1) {
    AE_TRACE("PD", "PdCrypt: host's modulus is not a prime");
    return reject(pd, kCr2BelowSettings);
  }
  passedPrime().remember(info->prime.data, info->prime.length);
  return 0;
}

int32_t cr2Reset(PdInstance* pd, const uint8_t* body, uint16_t n) {
  Cr2State* s = S(pd);
  if (n < kCr2ResetMinimum) return reject(pd, kCr2ShortOffer);
  // All fields are little-endian: the prime size at 4, four key lengths from 6, four round counts
  // from 14, then offset and length of the public value and of the group parameters. Both offsets
  // count from the start of the body.
  uint16_t prime = le16(body + 4);
  uint16_t len[4], rounds[4];
  for (int i = 0; i < 4; ++i) {
    len[i] = le16(body + 6 + 2 * i);
    rounds[i] = le16(body + 14 + 2 * i);
  }
  // Held in 32 bits so that offset plus length cannot wrap: two 16-bit values add up to at most
  // 131070.
  uint32_t pubAt = le16(body + 22), pubLen = le16(body + 24), parAt = le16(body + 26), parLen = le16(body + 28);
  if (pubLen == 0 || parLen == 0 || pubAt + pubLen > n || parAt + parLen > n) return reject(pd, kCr2ShortOffer);
  const Cr2Limits& L = kLimits[s->level];
  bool beyond = prime > L.prime;
  for (int i = 0; i < 4; ++i) {
    bool data = i >= kCr2DataH2C;
    // The test against kCr2MaxKeyBytes bounds the copies that cutSecret later makes into the key
    // records.
    beyond = beyond || len[i] > (data ? L.dataKey : L.authKey) || rounds[i] > (data ? L.dataRounds : L.authRounds) ||
             len[i] >= kCr2MaxKeyBytes;
  }
  if (beyond) return reject(pd, kCr2BeyondLimits);
  bool below = prime < s->client.primeSize;
  for (int i = 0; i < 4; ++i) below = below || len[i] < s->client.keyLength[i] || rounds[i] < s->client.rounds[i];
  if (below) return reject(pd, kCr2BelowSettings);

  // The state is touched only from here on; an offer refused by the checks above leaves the
  // earlier lengths and rounds in place.
  delete[] s->hostPublic;
  s->hostPublic = new (std::nothrow) uint8_t[pubLen];
  if (!s->hostPublic) return reject(pd, CLIENT_ERROR_NO_MEMORY);
  std::memcpy(s->hostPublic, body + pubAt, pubLen);
  s->hostPublicLength = uint16_t(pubLen);
  CkDestroyAlgorithmObject(&s->dhParams);
  CkItem ber{body + parAt, parLen};
  if (int rc = CkCreateAlgorithmObject(&s->dhParams)) return reject(pd, rc);
  if (int rc = CkSetAlgorithmInfo(s->dhParams, CkInfoDhParamsBer, &ber)) return reject(pd, rc);
  s->primeSize = prime;
  for (int i = 0; i < 4; ++i) {
    s->keys[i].length = len[i];
    s->rounds[i] = rounds[i];
  }

  mix(s, &gPolls, sizeof gPolls);
  // Ends the reseeding in cr2Poll before the generator is destroyed below.
  s->reseeding = false;
  if (!s->noSeedGeneration) mixSystemSources(s);
  if (int32_t rc = primeChecks(pd, s)) return rc;
  if (int rc = CkKeyAgreeInit(s->dhParams, nullptr, CkChooserKeyAgree, nullptr)) return reject(pd, rc);

  // 7 header bytes plus room for a public value of 256 bytes, which is the size of a 2048-bit
  // prime, the top level's limit.
  uint8_t reply[7 + 256];
  uint32_t publicLength = 0;
  int rc = CkKeyAgreePhase1(s->dhParams, reply + 7, &publicLength, 256, s->random);
  CkDestroyAlgorithmObject(&s->random);
  if (rc) return reject(pd, rc);
  uint8_t secret[256];
  uint32_t secretLength = 0;
  rc = CkKeyAgreePhase2(s->dhParams, secret, &secretLength, sizeof secret, s->hostPublic, s->hostPublicLength);
  // The agreement's private value goes now rather than at close.
  CkDestroyAlgorithmObject(&s->dhParams);
  if (rc) {
    base::secureWipe(secret, sizeof secret);
    return reject(pd, rc);
  }
  int32_t cut = cutSecret(s, secret, secretLength);
  // Wiped before the result is looked at, so that both outcomes clear the secret from the stack.
  base::secureWipe(secret, sizeof secret);
  if (cut) {
    wipeKeys(s);
    return reject(pd, cut);
  }
  reply[0] = kCr2ResetReply;
  reply[1] = 1;
  reply[2] = 0;
  // The offset of the public value, counted like the host's from after the type byte: 1 + 6 gives
  // reply + 7. Its length follows, low byte first.
  reply[3] = 6;
  reply[4] = 0;
  reply[5] = uint8_t(publicLength);
  reply[6] = uint8_t(publicLength >> 8);
  AE_TRACE("PD", "PdCrypt: send [ rst]");
  gOwn.send(pd, reply, uint16_t(7 + publicLength));
  // Set only after the reply has been handed over. From here on cr2Write marks packets as
  // encrypted, and cr2Input stops the driver on a plain one.
  s->keysEstablished = 1;
  pd->flags |= kPdReady;
  return 0;
}

int32_t decryptInto(Cr2State* s, const uint8_t* in, uint16_t n, uint8_t* out) {
  uint32_t produced = 0, tail = 0;
  int rc = CkDecryptUpdate(s->recvCipher, out, &produced, s->workLength, in, n, nullptr);
  if (rc == 0) rc = CkDecryptFinal(s->recvCipher, out + produced, &tail, uint32_t(s->workLength - produced), nullptr);
  return rc;
}

int32_t cr2KeyChange(PdInstance* pd, uint8_t type, const uint8_t* body, uint16_t n) {
  Cr2State* s = S(pd);
  // A return to the authentication phase comes under the authentication key, so the phase and the
  // receive cipher change before decryption. A change to data keys is read with the current
  // cipher.
  if (type == kCrResetReply) {
    forgetCipher(&s->recvCipher, &s->recvKey);
    s->dataPhase = 0;
  }
  bool ok = false;
  if (n >= kCr2KeyChangeBytes && n % 8 == 0 && n <= s->workLength) {
    if (int32_t rc = buildCipher(s, false)) {
      stop(pd, rc);
      return rc;
    }
    uint8_t* w = s->recvWork;
    if (!s->recvCipher) {
      std::memcpy(w, body, n);  // a direction without a key
      ok = true;
    } else {
      ok = decryptInto(s, body, n, w) == 0;
    }
    // Bytes 0 to 7 are the new receive vector, 8 to 15 the new send vector, and 24 to 31 must
    // equal 16 to 23 XOR the check value from the secret. With 0x5A at 16 and a check byte of
    // 0x0F, byte 24 has to be 0x55. The vectors are stored only if all eight agree.
    for (int i = 0; ok && i < 8; ++i) ok = w[24 + i] == uint8_t(w[16 + i] ^ s->check[i]);
    if (ok) {
      std::memcpy(s->recvIv, w, 8);
      std::memcpy(s->sendIv, w + 8, 8);
    }
    base::secureWipe(w, n);
  }
  if (!ok) {
    AE_TRACE("PD", "PdCrypt: key change refused, keys unchanged");
    if (type == kCrResetReply) {
      // Same keys and vectors; the cipher objects follow the phase.
      s->dataPhase = 1;
      forgetCiphers(s);
    }
    // A refused change is no error for the caller and sends no acknowledgement; only a cipher that
    // cannot be built stops the driver.
    return 0;
  }
  // Both directions start again from the new vectors, under the new phase's keys.
  forgetCiphers(s);
  s->dataPhase = type == kCr2DataKeys ? 1 : 0;
  AE_TRACE("PD", type == kCr2DataKeys ? "PdCrypt: change to data key" : "PdCrypt: change to auth key");
  const uint8_t ack[1] = {type};
  gOwn.send(pd, ack, 1);
  return 0;
}

int32_t cr2Write(PdInstance* pd, OutBuf* b) {
  Cr2State* s = S(pd);
  if (!active(pd) || (b->Flags & kOutBufRaw)) return PdWriteLower(pd, b);
  // Own packets still waiting go out first, ahead of this buffer.
  gOwn.flush(pd);
  // One free byte is needed in front of the data for the type. On each failure here the buffer
  // goes back through PdReturnBuffer, so the caller must not return it again.
  if (b->pBuffer - b->pMemory < 1 || b->ByteCount > b->MaxByteCount) {
    PdReturnBuffer(pd, b);
    return CLIENT_ERROR_BUFFER_TOO_SMALL;
  }
  uint8_t type = kCrPlain;
  if (s->keysEstablished) {
    // The type says that keys are established, not that the bytes are enciphered: without a key
    // for the direction the body goes out as it is, unpadded, and cr2Input treats the receiving
    // side alike.
    type = kCrEncrypted;
    if (int32_t rc = buildCipher(s, true)) {
      stop(pd, rc);
      PdReturnBuffer(pd, b);
      return rc;
    }
    if (s->sendCipher) {
      // Each pad byte holds the pad length, which the receiver reads from the last byte. 13 bytes
      // get 3 and become 16; 16 bytes get a whole block of 8 and become 24.
      uint16_t pad = Cr2PadLength(b->ByteCount);
      uint16_t total = uint16_t(b->ByteCount + pad);
      std::memset(b->pBuffer + b->ByteCount, int(pad), pad);
      uint32_t produced = 0, tail = 0;
      int rc = CkEncryptUpdate(s->sendCipher, b->pBuffer, &produced, total, b->pBuffer, total, nullptr);
      // The total is a multiple of 8, so nothing may be left for the final step, which is given no
      // output room.
      if (rc == 0) rc = CkEncryptFinal(s->sendCipher, nullptr, &tail, 0, nullptr);
      if (rc || produced != total) {
        stop(pd, rc ? rc : kCkBadData);
        PdReturnBuffer(pd, b);
        return pd->status;
      }
      b->ByteCount = total;
    }
  }
  b->pBuffer -= 1;
  b->pBuffer[0] = type;
  b->ByteCount = uint16_t(b->ByteCount + 1);
  int32_t rc = PdWriteLower(pd, b);
  AE_TRACE("PD", "PdCrypt: DeviceWrite, bc %u, Status=0x%x", unsigned(b->ByteCount), unsigned(rc));
  return rc;
}

int32_t cr2Input(PdInstance* pd, const uint8_t* data, uint16_t count) {
  Cr2State* s = S(pd);
  if (!active(pd)) return PdInputUp(pd, data, count);
  if (count == 0) return 0;
  uint8_t type = data[0];
  const uint8_t* body = data + 1;
  uint16_t n = uint16_t(count - 1);
  switch (type) {
    case kCrPlain:
      if (s->keysEstablished) {
        AE_TRACE("PD", "PdCrypt: received unencrypted data!");
        stop(pd, kCr2PlainAfterKeys);
        return kCr2PlainAfterKeys;
      }
      AE_TRACE("PD", "PdCrypt: recv unencrypted data bc=%d", int(n));
      return PdInputUp(pd, body, n);
    case kCrEncrypted: {
      // Dropped without stopping the driver, unlike plain data after the keys.
      if (!s->keysEstablished) {
        AE_TRACE("PD", "PdCrypt: encrypted data before the key exchange, dropped");
        return 0;
      }
      if (int32_t rc = buildCipher(s, false)) {
        stop(pd, rc);
        return rc;
      }
      if (!s->recvCipher) return PdInputUp(pd, body, n);
      if (n == 0 || n % 8 != 0 || n > s->workLength) {
        AE_TRACE("PD", "PdCrypt: encrypted packet of %d bytes is not whole blocks, dropped", int(n));
        return 0;
      }
      uint8_t* w = s->recvWork;
      if (int rc = decryptInto(s, body, n, w)) {
        stop(pd, rc);
        return rc;
      }
      // The last byte gives the number of bytes to cut. With n = 16 and 3 as the last byte, 13
      // bytes go up; a value above n passes up an empty packet. The data lies in recvWork, which
      // the next encrypted packet overwrites.
      uint8_t pad = w[n - 1];
      return PdInputUp(pd, w, pad > n ? 0 : uint16_t(n - pad));
    }
    case kCrReset:
      AE_TRACE("PD", "PdCrypt: recv [ rst]");
      // A further reset is ignored while keys stand; cr2Set clears keysEstablished and so opens
      // the way for a new exchange.
      if (s->keysEstablished) {
        AE_TRACE("PD", "PdCrypt: Second key?");
        return 0;
      }
      return cr2Reset(pd, body, n);
    case kCrResetReply:
    case kCr2DataKeys:
      if (!s->keysEstablished) return 0;
      return cr2KeyChange(pd, type, body, n);
    default:
      return 0;
  }
}

void cr2Set(PdInstance* pd, const PdInformation* info) {
  Cr2State* s = S(pd);
  if (!s) return;
  if (info->InfoClass == 19) {
    pd->flags &= uint8_t(~kPdReady);
    forgetCiphers(s);
    wipeKeys(s);
    // Goes back to the vectors that cutSecret saved, since key changes have overwritten the
    // working ones.
    std::memcpy(s->recvIv, s->savedRecvIv, 8);
    std::memcpy(s->sendIv, s->savedSendIv, 8);
    gOwn.clear();
  } else if (info->InfoClass == 22 && !(pd->flags & kPdHostInitialised)) {
    AE_TRACE("PD", "PdCrypt: the host did not take the driver into the session");
    stop(pd, kCr2BelowSettings);
  }
}

const PdDriverKind kEncRC5 = {"EncRC5", 11, 1, 8, 62, 1, 1, "PDCRYPT2", false, cr2Create, cr2Free, cr2Write, cr2Input,
                              cr2Set};

int32_t cr2Open(void* d, void* a, void* s) {
  gOpening = static_cast<const PdOpenBlock*>(a);
  int32_t rc = gFrameProcs[DLLxOPEN](d, a, s);
  // The block belongs to the caller, so the pointer must not outlive the call.
  gOpening = nullptr;
  return rc;
}

void put16(uint8_t* p, uint16_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}

int32_t cr2Info(void* d, void* a, void* s) {
  int32_t rc = gFrameProcs[DLLxINFO](d, a, s);
  PdInstance* pd = static_cast<PdInstance*>(d);
  Cr2State* st = S(pd);
  // In pass-through no key exchange takes place, so the driver counts as ready at once. This is
  // done even when the frame's call failed.
  if (pd->passThrough) {
    if (st) st->passThrough = 1;
    pd->flags |= kPdReady;
  }
  if (rc != 0 || !st) return rc;
  uint8_t* b = static_cast<ModuleInfoRequest*>(a)->block;
  const Cr2Settings& c = st->client;
  b[40] = Cr2StrengthCode(c.primeSize, c.keyLength[kCr2DataH2C], c.keyLength[kCr2DataC2H]);
  b[41] = c.version;
  b[43] = c.unique;
  put16(b + 44, c.primeSize);
  // Reports the client's own settings, not the agreed values. Lengths are in bytes, in steps of 4:
  // for i = 3 the length is at 58 and the rounds at 60.
  for (int i = 0; i < 4; ++i) {
    put16(b + 46 + 4 * i, c.keyLength[i]);
    put16(b + 48 + 4 * i, c.rounds[i]);
  }
  return 0;
}

int32_t cr2Poll(void* d, void* a, void* sz) {
  PdInstance* pd = static_cast<PdInstance*>(d);
  Cr2State* s = S(pd);
  ++gPolls;
  if ((pd->flags & kPdOpen) && s) {
    // Runs from create until a reset is accepted. Each time the interval is reached, fresh input
    // is mixed in before the next interval is drawn.
    if (s->reseeding && ++s->pollsSinceReseed >= s->reseedInterval) {
      if (a) mix(s, a, sizeof(uint32_t));
      mix(s, &s->reseedInterval, sizeof s->reseedInterval);
      if (!s->noSeedGeneration) mixClock(s);
      drawReseedInterval(s);
    }
    if (!gOwn.empty()) gOwn.flush(pd);
  }
  return gFrameProcs[DLLxPOLL](d, a, sz);
}

}  // namespace

// An index outside the table gets level 2, the same as an unknown text in Cr2LevelFromText.
const Cr2Limits& Cr2LevelLimits(int level) { return kLimits[level < 0 || level > 3 ? 2 : level]; }

int Cr2LevelFromText(const char* text) {
  if (!text) return 2;
  // The engine's section values name the same levels as the launch texts.
  if (strcasecmp(text, "RC5 (128 bit)") == 0 || strcasecmp(text, "EncRC5-128") == 0) return 0;
  if (strcasecmp(text, "MS6 (69 ylw)") == 0 || strcasecmp(text, "EncRC5-56") == 0) return 1;
  if (strcasecmp(text, "RC5 (128 bit - Login Only)") == 0 || strcasecmp(text, "EncRC5-0") == 0) return 3;
  return 2;
}

uint16_t Cr2PadLength(uint16_t n) { return uint16_t(8 - n % 8); }

uint8_t Cr2StrengthCode(uint16_t prime, uint16_t h2c, uint16_t c2h) {
  // Sizes are in bytes, so 128 and 16 stand for 1024 and 128 bits. The smallest of the three
  // decides: 128, 16 and 7 give 30.
  if (prime >= 128 && h2c >= 16 && c2h >= 16) return 40;
  if (prime >= 64 && h2c >= 7 && c2h >= 7) return 30;
  if (prime >= 64 && h2c >= 5 && c2h >= 5) return 20;
  return 10;
}

std::filesystem::path Cr2SeedFilePath(const std::string& setting) {
  std::string name = setting.empty() ? std::string("seedfile.dat") : setting;
  // Only the part after the last slash or backslash counts, which keeps the file directly in the
  // library directory: ../x/a.dat becomes a.dat. A name ending in a separator leaves nothing, and
  // the empty path tells mixSeedFile to do without a file.
  size_t cut = name.find_last_of("/\\");
  if (cut != std::string::npos) name = name.substr(cut + 1);
  if (name.empty() || name == "." || name == ".." || name.find('\0') != std::string::npos) return {};
  return platform::HostPaths::library() / name;
}

PdInstance* EncRC5_instance() { return &gPd; }
Cr2State* EncRC5_state() { return &gState; }

int32_t Cr2Load(DllLink* link, void*) {
  // The three steps replace the frame's own entries, and each calls the frame's version through
  // gFrameProcs, so that table has to be filled before any of them runs.
  return PdLoadWithOwnSteps(link, &gPd, &kEncRC5, gProcs, &gFrameProcs,
                            {{DLLxOPEN, cr2Open}, {DLLxINFO, cr2Info}, {DLLxPOLL, cr2Poll}});
}
