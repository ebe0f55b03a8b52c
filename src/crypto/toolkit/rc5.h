#pragma once
// RC5 with 32-bit words and 64-bit blocks, in cipher-block chaining with an
// 8-byte initialisation vector. No padding at this layer.

#include <cstddef>
#include <cstdint>

struct CkRc5KeyRecord;
using CkRc5BlockFn = void (*)(const CkRc5KeyRecord* key, uint8_t out[8], const uint8_t in[8]);

constexpr int kCkRc5MaxRounds = 255;

struct CkRc5KeyRecord {
  uint32_t rounds;
  CkRc5BlockFn encryptBlock;
  CkRc5BlockFn decryptBlock;
  uint32_t S[2 * kCkRc5MaxRounds + 2];
};

struct CkRc5CbcContext {
  uint8_t iv[8];
  uint8_t chain[8];
  uint8_t buffer[8];
  uint32_t buffered;
  CkRc5KeyRecord key;
};

struct CkRc5Params {
  uint32_t version;
  uint32_t rounds;
  uint32_t wordBits;
  uint8_t iv[8];
};

// Internal result codes.
enum : int { kCkRc5Ok = 0, kCkRc5PartialBlock = 6, kCkRc5BadKey = 9, kCkRc5OutputTooSmall = 10 };

extern const uint32_t CkRc5InitialTable[84];

// Key expansion: the general routine, and the one Init picks (a dedicated
// straight-line routine for 12 or 16 rounds with 8, 12 or 16-byte keys).
int CkRc5ExpandKeyGeneral(CkRc5KeyRecord* key, const uint8_t* bytes, size_t length, uint32_t rounds);
int CkRc5ExpandKey(CkRc5KeyRecord* key, const uint8_t* bytes, size_t length, uint32_t rounds);
void CkRc5EncryptBlockGeneral(const CkRc5KeyRecord* key, uint8_t out[8], const uint8_t in[8]);
void CkRc5DecryptBlockGeneral(const CkRc5KeyRecord* key, uint8_t out[8], const uint8_t in[8]);
CkRc5BlockFn CkRc5PickEncrypt(uint32_t rounds);
CkRc5BlockFn CkRc5PickDecrypt(uint32_t rounds);

int CkRc5CbcEncryptInit(CkRc5CbcContext* ctx, const uint8_t* key, size_t keyLength, const CkRc5Params& params);
int CkRc5CbcDecryptInit(CkRc5CbcContext* ctx, const uint8_t* key, size_t keyLength, const CkRc5Params& params);
int CkRc5CbcEncryptUpdate(CkRc5CbcContext* ctx, uint8_t* out, size_t* outLength, size_t capacity,
                          const uint8_t* in, size_t inLength);
int CkRc5CbcEncryptFinal(CkRc5CbcContext* ctx);
int CkRc5CbcDecryptUpdate(CkRc5CbcContext* ctx, uint8_t* out, size_t* outLength, size_t capacity,
                          const uint8_t* in, size_t inLength);
int CkRc5CbcDecryptFinal(CkRc5CbcContext* ctx, uint8_t* out, size_t* outLength, size_t capacity);
