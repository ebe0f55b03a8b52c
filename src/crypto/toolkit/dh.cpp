/*
 * Runs a two-phase key agreement, with ctx->state deciding which call may come next.
 * CkDhSetParameters loads and checks the prime and base. CkDhPhase1 then turns random octets into
 * the private value and writes the public value, and CkDhPhase2 raises the peer's value to that
 * same private value. Both phases leave their number in ctx->result, and writeResult exports it at
 * the prime's width. A failed phase drops the state to 0, so parameters have to be set again.
 */
#include "crypto/toolkit/dh.h"

// Has to run before CkDhSetParameters, which begins by freeing the five numbers and so needs them
// initialised.
void CkDhContextInit(CkDhContext* ctx) {
  ctx->state = 0;
  ctx->primeLength = 0;
  ctx->privateBits = 0;
  CkBigInit(&ctx->prime);
  CkBigInit(&ctx->base);
  CkBigInit(&ctx->peer);
  CkBigInit(&ctx->privateValue);
  CkBigInit(&ctx->result);
  // Null selects the built-in routine for each slot, so modExp becomes CkBigModExp.
  CkBigMethodsFill(&ctx->methods, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
}

void CkDhContextFree(CkDhContext* ctx) {
  CkBigFree(&ctx->prime);
  CkBigFree(&ctx->base);
  CkBigFree(&ctx->peer);
  CkBigFree(&ctx->privateValue);
  CkBigFree(&ctx->result);
  ctx->state = 0;
}

int CkDhSetParameters(CkDhContext* ctx, const CkDhParams& params) {
  CkDhContextFree(ctx);
  CkDhContextInit(ctx);
  // The private value may not need more octets than the prime has: 160 bits need 20, which fits a
  // 128-octet prime.
  if (params.primeLength < (params.privateBits + 7) / 8) return kCkDhBadParameters;
  ctx->primeLength = params.primeLength;
  ctx->privateBits = params.privateBits;
  if (int rc = CkBigFromOctets(&ctx->prime, params.prime, params.primeLength)) return CkBigTranslateCode(rc);
  // Size is judged on the value, not the octet count: 64 octets with a zero leading octet hold at
  // most 504 bits and are refused.
  int bits = CkBigBitLength(&ctx->prime);
  if (bits > kCkDhMaxPrimeBits) return kCkDhPrimeTooLong;
  if (bits < kCkDhMinPrimeBits) return kCkDhBadParameters;
  if (int rc = CkBigFromOctets(&ctx->base, params.base, params.baseLength)) return CkBigTranslateCode(rc);
  // 1 < g < p - 1: g = 0, 1 or p - 1 would pin the shared secret to a value
  // an observer knows.
  CkBigInt pMinus1;
  CkBigScope scope(&pMinus1);
  if (int rc = CkBigCopy(&pMinus1, &ctx->prime)) return CkBigTranslateCode(rc);
  if (int rc = CkBigSubWord(&pMinus1, 1)) return CkBigTranslateCode(rc);
  if (CkBigCompareWord(&ctx->base, 1) <= 0 || CkBigCompare(&ctx->base, &pMinus1) >= 0) return kCkDhBadParameters;
  // Reached only after every check has passed; the early returns leave state at 0, which both
  // phases refuse.
  ctx->state = 1;
  return 0;
}

namespace {

size_t valueLength(const CkDhContext* ctx) { return (static_cast<size_t>(CkBigBitLength(&ctx->prime)) + 7) / 8; }

int writeResult(CkDhContext* ctx, uint8_t* out, size_t* outLength, size_t capacity) {
  size_t n = valueLength(ctx);
  if (int rc = CkBigToOctetsFixed(&ctx->result, out, capacity, n)) return CkBigTranslateCode(rc);
  *outLength = n;
  return 0;
}

}  // namespace

int CkDhPhase1(CkDhContext* ctx, uint8_t* out, size_t* outLength, size_t capacity, const uint8_t* random,
               size_t randomLength, const CkSurrender* surrender) {
  if (ctx->state == 0) return kCkDhNotReady;
  if (ctx->state == 2) return kCkDhWrongPhase;
  int rc = 0;
  size_t need = (ctx->privateBits + 7) / 8;
  // primeLength counts leading zero octets and valueLength does not: a 129-octet prime holding
  // 1024 bits demands a capacity of 129 although 128 octets are written. A buffer sized by
  // CkDhOutputLength meets both conditions.
  if (capacity < ctx->primeLength || capacity < valueLength(ctx)) {
    rc = kCkDhOutputTooSmall;
  } else if (randomLength < need || need == 0) {
    rc = kCkDhBadParameters;
  } else if ((rc = CkBigFromOctets(&ctx->privateValue, random, need)) == 0) {
    int bits = CkBigBitLength(&ctx->privateValue);
    // Whole octets were read, so surplus high bits are cleared: with privateBits = 10, two octets
    // are loaded and bits 10 to 15 go.
    for (int k = static_cast<int>(ctx->privateBits); k < bits; ++k) CkBigClearBit(&ctx->privateValue, k);
    rc = ctx->methods.modExp(&ctx->base, &ctx->privateValue, &ctx->prime, &ctx->result, surrender);
    if (rc == 0) rc = writeResult(ctx, out, outLength, capacity);
  }
  rc = CkBigTranslateCode(rc);
  ctx->state = rc == 0 ? 2 : 0;
  return rc;
}

int CkDhPhase2(CkDhContext* ctx, uint8_t* out, size_t* outLength, size_t capacity, const uint8_t* peer,
               size_t peerLength, const CkSurrender* surrender) {
  if (ctx->state == 0) return kCkDhNotReady;
  // State 3 passes, so a further peer value can be combined with the private value kept from phase
  // 1.
  if (ctx->state == 1) return kCkDhWrongPhase;
  int rc = 0;
  if (capacity < ctx->primeLength || capacity < valueLength(ctx)) {
    rc = kCkDhOutputTooSmall;
  } else if ((rc = CkBigFromOctets(&ctx->peer, peer, peerLength)) == 0) {
    CkBigInt pMinus1;
    CkBigScope scope(&pMinus1);
    if ((rc = CkBigCopy(&pMinus1, &ctx->prime)) == 0 && (rc = CkBigSubWord(&pMinus1, 1)) == 0) {
      if (CkBigCompareWord(&ctx->peer, 1) <= 0 || CkBigCompare(&ctx->peer, &pMinus1) >= 0) {
        rc = kCkDhBadPeer;
      } else {
        rc = ctx->methods.modExp(&ctx->peer, &ctx->privateValue, &ctx->prime, &ctx->result, surrender);
        if (rc == 0) rc = writeResult(ctx, out, outLength, capacity);
      }
    }
  }
  rc = CkBigTranslateCode(rc);
  if (rc != 0) {
    CkDhContextFree(ctx);  // the private value goes with the failed agreement
    ctx->state = 0;
  } else {
    ctx->state = 3;
  }
  return rc;
}

int CkDhOutputLength(const CkDhContext* ctx, uint32_t* length) {
  if (ctx->state == 0) return kCkDhNotReady;
  *length = ctx->primeLength;
  return 0;
}
