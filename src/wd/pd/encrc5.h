#pragma once
// The RC5 encryption driver "EncRC5": RC5-CBC under keys cut from a
// Diffie-Hellman exchange that the host starts with its reset offer, with
// key changes between the authentication and the data keys. All
// cryptography is the session-encryption toolkit's (crypto/toolkit).

#include <cstdint>
#include <filesystem>
#include <string>

#include "runtime/module.h"
#include "wd/pd/pd_frame.h"

struct CkAlgorithmObject;
struct CkKeyObject;

int32_t Cr2Load(DllLink* link, void* zero);

constexpr int32_t kCr2ShortOffer = 1004;
constexpr int32_t kCr2PlainAfterKeys = 1064;
constexpr int32_t kCr2BeyondLimits = 1077;
constexpr int32_t kCr2BelowSettings = 1078;
constexpr uint16_t kCr2MaxKeyBytes = 256;
constexpr uint16_t kCr2ResetMinimum = 30;
constexpr uint32_t kCr2Rc5Version = 0x10;

// Key order of the state and of the shared secret.
enum : int { kCr2AuthH2C = 0, kCr2AuthC2H = 1, kCr2DataH2C = 2, kCr2DataC2H = 3 };

// Limits of an encryption level; numbers as the settings give them (bits).
struct Cr2Limits {
  uint16_t prime;
  uint16_t dataKey;
  uint16_t dataRounds;
  uint16_t authKey;
  uint16_t authRounds;
  uint16_t defaultPrime;
  uint16_t defaultDataKey;
};
const Cr2Limits& Cr2LevelLimits(int level);
// 0 "RC5 (128 bit)", 1 "MS6 (69 ylw)", 3 "RC5 (128 bit - Login Only)", else 2.
int Cr2LevelFromText(const char* text);

// What this client asks for, in bytes (lengths) and rounds.
struct Cr2Settings {
  uint8_t version;
  uint8_t unique;
  uint16_t primeSize;
  uint16_t keyLength[4];
  uint16_t rounds[4];
};

struct Cr2Key {
  uint16_t length;
  uint8_t bytes[kCr2MaxKeyBytes];
};

struct Cr2State {
  uint16_t keysEstablished;
  uint16_t dataPhase;
  uint16_t passThrough;
  uint8_t version;
  uint8_t unique;
  uint16_t primeSize;
  Cr2Key keys[4];
  uint8_t* hostPublic;
  uint16_t hostPublicLength;
  uint16_t rounds[4];
  uint8_t recvIv[8];
  uint8_t sendIv[8];
  uint8_t savedRecvIv[8];
  uint8_t savedSendIv[8];
  uint8_t check[8];
  CkAlgorithmObject* dhParams;
  CkAlgorithmObject* sendCipher;
  CkKeyObject* sendKey;
  CkAlgorithmObject* recvCipher;
  CkKeyObject* recvKey;
  uint8_t* sendWork;
  uint8_t* recvWork;
  uint16_t workLength;
  CkAlgorithmObject* random;
  // This client's side.
  int level;
  Cr2Settings client;
  uint32_t reseedInterval;
  uint32_t pollsSinceReseed;
  bool reseeding;
  bool noSeedGeneration;
};

PdInstance* EncRC5_instance();
Cr2State* EncRC5_state();

// Pad bytes behind a packet of n bytes: 1 to 8, the total a multiple of 8.
uint16_t Cr2PadLength(uint16_t n);
// Strength code of the module record (byte 40).
uint8_t Cr2StrengthCode(uint16_t primeBytes, uint16_t dataH2C, uint16_t dataC2H);
// The seed file a "C2_SeedFileName" value names. It always lies directly in
// the Library directory: directory parts are stripped; "", "." and ".."
// after stripping give an empty path (no seed file). An empty setting names
// "seedfile.dat".
std::filesystem::path Cr2SeedFilePath(const std::string& setting);

// Key-change body (types 4 and 5) before encryption: new client receive IV,
// new client send IV, challenge, challenge XOR check value.
constexpr uint16_t kCr2KeyChangeBytes = 32;
