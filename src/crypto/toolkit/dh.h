#pragma once
// Diffie-Hellman key agreement over CkBigInt: y = g^x mod p, z = y_peer^x mod p.
// Outputs are exactly ceil(bits(p)/8) bytes, big-endian, left-padded with zeros.

#include <cstddef>
#include <cstdint>

#include "crypto/toolkit/bigint.h"
#include "crypto/toolkit/modexp.h"

// The smallest prime any encryption level asks for; host parameters below it
// are refused rather than used.
constexpr int kCkDhMinPrimeBits = 512;
constexpr int kCkDhMaxPrimeBits = 2048;

struct CkDhParams {
  const uint8_t* prime = nullptr;
  uint32_t primeLength = 0;
  const uint8_t* base = nullptr;
  uint32_t baseLength = 0;
  uint32_t privateBits = 0;
};

struct CkDhContext {
  uint32_t state;  // 0 not ready, 1 parameters set, 2 phase 1 done, 3 phase 2 done
  uint32_t primeLength;
  uint32_t privateBits;
  CkBigInt prime;
  CkBigInt base;
  CkBigInt peer;
  CkBigInt privateValue;
  CkBigInt result;
  CkBigMethods methods;
};

// Internal codes of this layer.
enum : int {
  kCkDhBadPeer = 5,
  kCkDhPrimeTooLong = 7,
  kCkDhOutputTooSmall = 10,
  kCkDhNotReady = 11,
  kCkDhWrongPhase = 14,
  kCkDhBadParameters = 15,
  kCkDhNoMemory = 16,
};

void CkDhContextInit(CkDhContext* ctx);
// Wipes and frees the five numbers.
void CkDhContextFree(CkDhContext* ctx);
int CkDhSetParameters(CkDhContext* ctx, const CkDhParams& params);
int CkDhPhase1(CkDhContext* ctx, uint8_t* out, size_t* outLength, size_t capacity, const uint8_t* random,
               size_t randomLength, const CkSurrender* surrender);
int CkDhPhase2(CkDhContext* ctx, uint8_t* out, size_t* outLength, size_t capacity, const uint8_t* peer,
               size_t peerLength, const CkSurrender* surrender);
int CkDhOutputLength(const CkDhContext* ctx, uint32_t* length);
