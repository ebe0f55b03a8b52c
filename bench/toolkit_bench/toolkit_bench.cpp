// The toolkit's hot paths side by side with OpenSSL (and GMP for modexp):
// 2048-bit modular exponentiation, MD5, and RC5-CBC next to AES-128-CBC.
// Byte counters give throughput; divide the clock rate by it for cycles/byte.
#include <benchmark/benchmark.h>
#include <gmp.h>
#include <openssl/bn.h>
#include <openssl/evp.h>

#include <random>
#include <vector>

#include "crypto/toolkit/bigint.h"
#include "crypto/toolkit/md5.h"
#include "crypto/toolkit/modexp.h"
#include "crypto/toolkit/rc5.h"

namespace {

struct Operands {
  std::vector<uint8_t> base, exponent, modulus;
  Operands() {
    std::mt19937_64 rng(42);
    auto fill = [&](std::vector<uint8_t>& v) {
      v.resize(256);
      for (auto& x : v) x = static_cast<uint8_t>(rng());
    };
    fill(base);
    fill(exponent);
    fill(modulus);
    modulus[0] |= 0x80;
    modulus[255] |= 1;
    base[0] &= 0x7F;  // below the modulus
    exponent[0] |= 0x80;
  }
};

const Operands& ops() {
  static Operands o;
  return o;
}

void BM_ModExp2048_Toolkit(benchmark::State& state) {
  CkBigInt b, e, m, r;
  CkBigInit(&b), CkBigInit(&e), CkBigInit(&m), CkBigInit(&r);
  CkBigFromOctets(&b, ops().base.data(), 256);
  CkBigFromOctets(&e, ops().exponent.data(), 256);
  CkBigFromOctets(&m, ops().modulus.data(), 256);
  for (auto _ : state) {
    if (CkBigModExp(&b, &e, &m, &r, nullptr) != 0) state.SkipWithError("modexp failed");
    benchmark::DoNotOptimize(r.limbs);
  }
  CkBigFree(&b), CkBigFree(&e), CkBigFree(&m), CkBigFree(&r);
}
BENCHMARK(BM_ModExp2048_Toolkit)->Unit(benchmark::kMillisecond);

void BM_ModExp2048_OpensslMont(benchmark::State& state) {
  BN_CTX* ctx = BN_CTX_new();
  BIGNUM* b = BN_bin2bn(ops().base.data(), 256, nullptr);
  BIGNUM* e = BN_bin2bn(ops().exponent.data(), 256, nullptr);
  BIGNUM* m = BN_bin2bn(ops().modulus.data(), 256, nullptr);
  BIGNUM* r = BN_new();
  BN_MONT_CTX* mont = BN_MONT_CTX_new();
  BN_MONT_CTX_set(mont, m, ctx);
  for (auto _ : state) {
    BN_mod_exp_mont(r, b, e, m, ctx, mont);
    benchmark::DoNotOptimize(r);
  }
  BN_MONT_CTX_free(mont);
  BN_free(b), BN_free(e), BN_free(m), BN_free(r);
  BN_CTX_free(ctx);
}
BENCHMARK(BM_ModExp2048_OpensslMont)->Unit(benchmark::kMillisecond);

void BM_ModExp2048_GmpPowm(benchmark::State& state) {
  mpz_t b, e, m, r;
  mpz_inits(b, e, m, r, nullptr);
  mpz_import(b, 256, 1, 1, 1, 0, ops().base.data());
  mpz_import(e, 256, 1, 1, 1, 0, ops().exponent.data());
  mpz_import(m, 256, 1, 1, 1, 0, ops().modulus.data());
  for (auto _ : state) {
    mpz_powm(r, b, e, m);
    benchmark::DoNotOptimize(r);
  }
  mpz_clears(b, e, m, r, nullptr);
}
BENCHMARK(BM_ModExp2048_GmpPowm)->Unit(benchmark::kMillisecond);

constexpr size_t kBytes = 16384;

std::vector<uint8_t>& data() {
  static std::vector<uint8_t> d(kBytes, 0x5C);
  return d;
}

void BM_Md5_Toolkit(benchmark::State& state) {
  CkMd5Context ctx;
  CkMd5Init(&ctx);
  uint8_t out[16];
  for (auto _ : state) {
    CkMd5Update(&ctx, data().data(), kBytes);
    CkMd5Final(&ctx, out);
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBytes));
}
BENCHMARK(BM_Md5_Toolkit);

void BM_Md5_Openssl(benchmark::State& state) {
  uint8_t out[16];
  unsigned n = 0;
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  for (auto _ : state) {
    EVP_DigestInit_ex(ctx, EVP_md5(), nullptr);
    EVP_DigestUpdate(ctx, data().data(), kBytes);
    EVP_DigestFinal_ex(ctx, out, &n);
    benchmark::DoNotOptimize(out);
  }
  EVP_MD_CTX_free(ctx);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBytes));
}
BENCHMARK(BM_Md5_Openssl);

void BM_Rc5Cbc_Toolkit(benchmark::State& state) {
  const uint32_t rounds = static_cast<uint32_t>(state.range(0));
  CkRc5CbcContext ctx;
  uint8_t key[16] = {1, 2, 3};
  CkRc5Params params{16, rounds, 32, {}};
  CkRc5CbcEncryptInit(&ctx, key, 16, params);
  std::vector<uint8_t> out(kBytes);
  for (auto _ : state) {
    size_t n = 0;
    CkRc5CbcEncryptUpdate(&ctx, out.data(), &n, out.size(), data().data(), kBytes);
    CkRc5CbcEncryptFinal(&ctx);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBytes));
}
BENCHMARK(BM_Rc5Cbc_Toolkit)->Arg(12)->Arg(16);

void BM_Aes128Cbc_Openssl(benchmark::State& state) {
  uint8_t key[16] = {1, 2, 3}, iv[16] = {};
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  std::vector<uint8_t> out(kBytes + 16);
  for (auto _ : state) {
    int n = 0;
    EVP_EncryptInit_ex(ctx, EVP_aes_128_cbc(), nullptr, key, iv);
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    EVP_EncryptUpdate(ctx, out.data(), &n, data().data(), static_cast<int>(kBytes));
    benchmark::DoNotOptimize(out.data());
  }
  EVP_CIPHER_CTX_free(ctx);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBytes));
}
BENCHMARK(BM_Aes128Cbc_Openssl);

}  // namespace
