#pragma once
// MD5 and the digest-based random generator built on it.

#include <cstddef>
#include <cstdint>

struct CkMd5Context {
  uint32_t state[4];
  uint32_t count[2];  // message length in bits, low word first
  uint8_t buffer[64];
  uint32_t work[16];
};

void CkMd5Init(CkMd5Context* ctx);
void CkMd5Update(CkMd5Context* ctx, const uint8_t* bytes, size_t length);
// Writes the digest and leaves the context ready for a new message.
void CkMd5Final(CkMd5Context* ctx, uint8_t digest[16]);

struct CkDigestMethods {
  void (*update)(void* ctx, const uint8_t* bytes, size_t length);
  void (*final)(void* ctx, uint8_t* out);
};

constexpr uint32_t kCkDigestRandomMaxBlock = 16;

struct CkDigestRandom {
  uint32_t absorbing;
  uint32_t seedCountdown;
  uint32_t blockLength;
  uint8_t state[kCkDigestRandomMaxBlock];
  uint8_t output[kCkDigestRandomMaxBlock];
  uint8_t increment[kCkDigestRandomMaxBlock];
  uint32_t remaining;
  CkDigestMethods methods;
  CkMd5Context digest;
};

void CkDigestRandomSetup(CkDigestRandom* g, uint32_t blockLength, const CkDigestMethods& methods);
void CkMd5RandomInit(CkDigestRandom* g);
void CkDigestRandomSeed(CkDigestRandom* g, const uint8_t* bytes, size_t length);
void CkDigestRandomGenerate(CkDigestRandom* g, uint8_t* out, size_t n);
// Wipes the whole record.
void CkDigestRandomWipe(CkDigestRandom* g);
