// The encryption protocol drivers "EncRC5" and "Encrypt": table cases on a
// driver bench (fake lower driver and layer above), with the test host's
// side of the exchange, and whole loopback sessions at every level.

#include <gtest/gtest.h>
#include <openssl/bio.h>
#include <openssl/pem.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>

#include "app/launch_runner.h"
#include "crypto/toolkit/toolkit.h"
#include "encrypt_host.h"
#include "engine/core/status.h"
#include "platform/host_paths.h"
#include "support/peer.h"
#include "support/temp_dir.h"
#include "testhost_lib.h"
#include "wd/pd/encrc5.h"
#include "wd/pd/encrypt.h"
#include "wd/wdrxp/wd.h"

namespace {

using testhost::PdBench;
using testhost::Rc5Host;
using testhost::Rc5Offer;
using Bytes = std::vector<uint8_t>;

// The seed file is switched off here, so that tests about keys and padding do not depend on it;
// the SeedFile tests pass their own section lines.
std::vector<std::string> levelSection(const std::string& level) {
  return {"EncryptionLevelSession=" + level, "C2_NoSeedFile=On"};
}

// Loads EncRC5 at a level, runs the handshake and, unless told otherwise, the
// host's reset and the reply.
struct Rc5Bench {
  PdBench bench;
  std::unique_ptr<Rc5Host> host;
  std::string error;

  // A section passed in replaces both default lines, the level line included, while level still
  // picks the default offer. With exchange false the bench stops after the handshake, which lets a
  // test look at the driver before it has keys. The checks here are EXPECT because gtest's ASSERT
  // macros cannot be used in a constructor.
  explicit Rc5Bench(const std::string& level, const Rc5Offer* offer = nullptr, bool exchange = true,
                    std::vector<std::string> section = {}) {
    if (section.empty()) section = levelSection(level);
    EXPECT_EQ(bench.start(Cr2Load, section), 0);
    bench.handshake();
    host = std::make_unique<Rc5Host>(offer ? *offer : testhost::DefaultOffer(level));
    if (exchange) reset();
  }
  void reset() {
    Bytes packet;
    ASSERT_TRUE(host->makeReset(&packet, &error)) << error;
    size_t before = bench.written.size();
    bench.input(packet);
    // Exactly one new packet means that the driver answered, and the host model then needs that
    // reply to finish its side. When the offer is refused no reply comes, and this step is skipped
    // without a failure, so the refusal tests can use the same path and read the code from poll().
    if (bench.written.size() == before + 1) {
      EXPECT_TRUE(host->takeReply(bench.written.back(), &error)) << error;
    }
  }
  // Seals a packet in the host model, feeds it to the driver and returns what the layer above
  // received. body is taken by value because seal() changes it in place. The single byte 0xEE
  // stands for "not exactly one delivery"; it cannot be mistaken for a pattern(), whose first byte
  // is 1.
  Bytes fromHost(Bytes body) {
    EXPECT_TRUE(host->seal(body, &error)) << error;
    size_t before = bench.delivered.size();
    bench.input(body);
    return bench.delivered.size() == before + 1 ? bench.delivered.back() : Bytes{0xEE};
  }
};

// Gives 1, 8, 15 and so on, modulo 256. As 7 is odd, no value repeats within 256 bytes, so a
// shifted or cut packet does not compare equal.
Bytes pattern(size_t n) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = uint8_t(i * 7 + 1);
  return b;
}

TEST(EncRC5, ModuleRecordCarriesTheLevelsSettings) {
  // prime and data are byte counts: 128 is a 1024-bit prime and 16 a 128-bit key. The login-only
  // level has a data key length of 0, which stands for a data phase in the clear.
  struct Case {
    const char* level;
    uint8_t strength;
    uint16_t prime, data;
  } cases[] = {{"RC5 (128 bit)", 40, 128, 16},
               {"MS6 (69 ylw)", 30, 64, 7},
               {"RC5 (40 bit)", 20, 64, 5},
               {"EncRC5-40", 20, 64, 5},
               {"RC5 (128 bit - Login Only)", 10, 64, 0}};
  for (const Case& c : cases) {
    PdBench bench;
    ASSERT_EQ(bench.start(Cr2Load, levelSection(c.level)), 0);
    Bytes r;
    ASSERT_EQ(bench.info(&r), 0);
    ASSERT_EQ(r.size(), 62u) << c.level;
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&r[19])), "PDCRYPT2");
    EXPECT_EQ(r[36], 11);
    EXPECT_EQ(r[40], c.strength) << c.level;
    EXPECT_EQ(r[41], 1);
    // The record holds 16-bit values low byte first. The shift binds tighter than the or, so the
    // bytes 0x80 and 0x00 read as 128.
    EXPECT_EQ(r[44] | r[45] << 8, c.prime) << c.level;
    EXPECT_EQ(r[46] | r[47] << 8, 16);
    EXPECT_EQ(r[48] | r[49] << 8, 12);
    EXPECT_EQ(r[54] | r[55] << 8, c.data) << c.level;
    EXPECT_EQ(r[58] | r[59] << 8, c.data) << c.level;
    bench.close();
  }
}

TEST(EncRC5, PaddingFillsToTheNextBlockAndTheHostReadsItBack) {
  // level 2 so that each case stays quick; the same on every level.
  Rc5Bench b("RC5 (40 bit)");
  ASSERT_TRUE(b.host->established());
  // The padding is 1 to 8 bytes and is added even when the data already fills its blocks: 13 bytes
  // get 3 and become 16, 16 bytes get 8 and become 24, and an empty write becomes one block of 8.
  struct Case {
    size_t plain, wire;
  } cases[] = {{13, 16}, {16, 24}, {1, 8}, {7, 8}, {8, 16}, {0, 8}};
  for (const Case& c : cases) {
    Bytes plain = pattern(c.plain);
    ASSERT_EQ(b.bench.write(plain), 0);
    Bytes wire = b.bench.written.back();
    // The extra 1 is the type byte in front of the cipher text; it is not part of the padded
    // length.
    ASSERT_EQ(wire.size(), 1 + c.wire) << c.plain;
    EXPECT_EQ(wire[0], 1);
    // With no plain bytes both sides of the comparison would be empty vectors, which are equal,
    // and EXPECT_NE would fail.
    if (c.plain) {
      EXPECT_NE(Bytes(wire.begin() + 1, wire.begin() + 1 + long(c.plain)), plain);
    }
    // open() works in place: it takes off the type byte and the padding, which leaves the plain
    // data in wire.
    ASSERT_TRUE(b.host->open(wire, &b.error)) << b.error;
    EXPECT_EQ(wire, plain) << c.plain;
  }
  // Host to client, the same sizes.
  for (size_t n : {13u, 16u, 100u}) EXPECT_EQ(b.fromHost(pattern(n)), pattern(n));
}

// The layer above must not hear of the connection while its data would still go out plain, so the
// status is held back until the reset has been answered and is then handed up once.
TEST(EncRC5, ConnectedStatusWaitsForTheKeyExchange) {
  Rc5Bench b("RC5 (40 bit)", nullptr, false);
  EXPECT_EQ(b.bench.poll(), 0);  // the transport's connected status, kept
  EXPECT_EQ(b.bench.poll(), 0);  // not ready: no keys yet
  b.reset();
  EXPECT_EQ(b.bench.poll(), CLIENT_STATUS_CONNECTED);
  EXPECT_EQ(b.bench.poll(), 0);
  // Before the exchange the stream was typed plain; raw buffers stay untouched.
  ASSERT_EQ(b.bench.write({0x7F, 0x7F}, true), 0);
  EXPECT_EQ(b.bench.written.back(), (Bytes{0x7F, 0x7F}));
}

// Before the keys exist, type byte 0 marks plain data in both directions. Once they do, the same
// packet is an error, as taking it would let plain data into an encrypted stream.
TEST(EncRC5, PlainDataBeforeTheExchangeIsTypedAndAfterItStopsTheDriver) {
  Rc5Bench b("RC5 (40 bit)", nullptr, false);
  ASSERT_EQ(b.bench.write({9, 8, 7}), 0);
  EXPECT_EQ(b.bench.written.back(), (Bytes{0, 9, 8, 7}));
  b.bench.input({0, 1, 2});
  EXPECT_EQ(b.bench.delivered.back(), (Bytes{1, 2}));
  b.reset();
  b.bench.input({0, 1, 2});
  EXPECT_EQ(b.bench.poll(), kCr2PlainAfterKeys);
  // The stopped driver returns the same code from a write and passes nothing down, so the count of
  // written packets must stay as it was.
  size_t before = b.bench.written.size();
  EXPECT_EQ(b.bench.write({1}), kCr2PlainAfterKeys);
  EXPECT_EQ(b.bench.written.size(), before);
}

// Each case sends one key change to a new bench and then checks the phase, the answer and traffic
// in both directions. dataPhase is the value expected afterwards: 1 for the data keys and 0 for
// the authentication keys when accepted. With a wrong challenge the type 5 change ends in phase 0
// and the type 4 change in phase 1.
TEST(EncRC5, KeyChanges) {
  struct Case {
    const char* name;
    uint8_t type;
    bool badCheck;
    bool acknowledged;
    uint16_t dataPhase;
  } cases[] = {
      {"to data keys", 5, false, true, 1},
      {"to authentication keys", 4, false, true, 0},
      {"data keys, wrong challenge", 5, true, false, 0},
      {"authentication keys, wrong challenge", 4, true, false, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The bench is made anew for each case, so that no case starts in the phase that the one
    // before it left behind.
    Rc5Bench b("MS6 (69 ylw)");
    Bytes packet;
    ASSERT_TRUE(b.host->makeKeyChange(c.type, &packet, &b.error, c.badCheck)) << b.error;
    size_t before = b.bench.written.size();
    b.bench.input(packet);
    EXPECT_EQ(EncRC5_state()->dataPhase, c.dataPhase);
    if (c.acknowledged) {
      ASSERT_EQ(b.bench.written.size(), before + 1);
      // The acknowledgement is a single byte that repeats the type of the change. The host model
      // takes it before any more data is exchanged.
      EXPECT_EQ(b.bench.written.back(), Bytes{c.type});
      ASSERT_TRUE(b.host->takeAck(b.bench.written.back(), &b.error)) << b.error;
    } else {
      // A wrong challenge gets no packet at all in return, not even an error.
      EXPECT_EQ(b.bench.written.size(), before);
    }
    // Both directions still agree.
    EXPECT_EQ(b.fromHost(pattern(21)), pattern(21));
    // Neither 21 nor 30 is a multiple of 8, so the padding is exercised under the current keys
    // too: 30 bytes travel as 32.
    ASSERT_EQ(b.bench.write(pattern(30)), 0);
    Bytes wire = b.bench.written.back();
    ASSERT_TRUE(b.host->open(wire, &b.error)) << b.error;
    EXPECT_EQ(wire, pattern(30));
  }
}

TEST(EncRC5, ShortKeyChangeIsRefusedWithoutAnAnswer) {
  Rc5Bench b("RC5 (40 bit)");
  size_t before = b.bench.written.size();
  // The body of 24 bytes is three whole blocks, so the packet is refused for being short and not
  // for a broken block size. The driver drops it and carries on; had it stopped, poll() below
  // would return its code.
  Bytes shortChange(1 + 24, 0x11);
  shortChange[0] = kCr2DataKeys;
  b.bench.input(shortChange);
  EXPECT_EQ(b.bench.written.size(), before);
  EXPECT_EQ(b.bench.poll(), 0);  // still running
}

TEST(EncRC5, LoginOnlyLeavesTheDataPhaseInTheClear) {
  Rc5Bench b("RC5 (128 bit - Login Only)");
  Bytes packet;
  ASSERT_TRUE(b.host->makeKeyChange(5, &packet, &b.error)) << b.error;
  b.bench.input(packet);
  ASSERT_TRUE(b.host->takeAck(b.bench.written.back(), &b.error));
  ASSERT_EQ(b.bench.write(pattern(13)), 0);
  // The packet is 1 + 13 = 14 bytes. A level that encrypts its data phase would send 1 + 16 here.
  Bytes expect = pattern(13);
  expect.insert(expect.begin(), 1);
  EXPECT_EQ(b.bench.written.back(), expect);  // type 1, neither padded nor encrypted
  EXPECT_EQ(b.fromHost(pattern(5)), pattern(5));
}

// Once keys are established, a further reset is ignored, even a well-formed one from another host
// model. Otherwise a stray reset could swap the keys under a running session.
TEST(EncRC5, ASecondResetChangesNothing) {
  Rc5Bench b("RC5 (40 bit)");
  Bytes keys(EncRC5_state()->keys[0].bytes, EncRC5_state()->keys[0].bytes + 16);
  Rc5Host other(testhost::DefaultOffer("RC5 (40 bit)"));
  Bytes packet;
  ASSERT_TRUE(other.makeReset(&packet, &b.error));
  size_t before = b.bench.written.size();
  b.bench.input(packet);
  EXPECT_EQ(b.bench.written.size(), before);
  EXPECT_EQ(Bytes(EncRC5_state()->keys[0].bytes, EncRC5_state()->keys[0].bytes + 16), keys);
  // The first host model can still talk to the driver, which shows that the chaining state was
  // left alone as well as the key bytes.
  EXPECT_EQ(b.fromHost(pattern(9)), pattern(9));
}

TEST(EncRC5, PadCountBeyondThePacketIsPassedUpEmpty) {
  Rc5Bench b("RC5 (40 bit)");
  // 8 bytes whose last is 200: the host's cipher without its padding step.
  Bytes body(7, 1);
  // The driver reads the pad count from the last plain byte. Here that is 200 in a block of 8, so
  // taking it off would give a negative length; the expected result is a delivery of length zero.
  body.push_back(200);
  Bytes sealed = body;
  ASSERT_TRUE(b.host->seal(sealed, &b.error));  // 16 bytes: 8 data + 8 pad
  sealed.resize(1 + 8);                         // first block only: plain ends in 200
  b.bench.input(sealed);
  ASSERT_FALSE(b.bench.delivered.empty());
  EXPECT_TRUE(b.bench.delivered.back().empty());
}

// Applies one change to a copy of the level's default offer, so a case differs from a good offer
// just in what its lambda sets. change is a plain function pointer, so the lambdas cannot capture
// anything.
Rc5Offer offerWith(const std::string& level, void (*change)(Rc5Offer&)) {
  Rc5Offer o = testhost::DefaultOffer(level);
  change(o);
  return o;
}

TEST(EncRC5, HostOffersTheClientRefuses) {
  Bytes composite(64, 0xFF);  // 2^512 - 1: not a prime
  Bytes p512;
  {
    // The built-in 512-bit prime, for generator cases.
    size_t at = 5;
    // The 64 bytes of the prime start at offset 5 of the encoded parameters. Both iterators have
    // to come from the same vector, so this relies on BuiltinDhParams returning a reference to one
    // kept object.
    p512.assign(testhost::BuiltinDhParams(512).begin() + long(at), testhost::BuiltinDhParams(512).begin() + long(at + 64));
  }
  Bytes pMinus1 = p512;
  // A prime of this size is odd, so its last byte is at least 1 and the subtraction needs no
  // borrow from the byte before.
  pMinus1.back() = uint8_t(pMinus1.back() - 1);
  // Each offer breaks one rule of its level. kCr2BeyondLimits is expected where the host asks for
  // more than the level allows, and kCr2BelowSettings where it offers less than the client wants.
  struct Case {
    const char* name;
    const char* level;
    Rc5Offer offer;
    int32_t code;
  } cases[] = {
      {"data key above the level", testhost::kLevelRc5_40,
       offerWith(testhost::kLevelRc5_40, [](Rc5Offer& o) { o.keyLength[kCr2DataH2C] = 41; }), kCr2BeyondLimits},
      {"rounds above the level", testhost::kLevelRc5_40,
       offerWith(testhost::kLevelRc5_40, [](Rc5Offer& o) { o.rounds[kCr2DataC2H] = 13; }), kCr2BeyondLimits},
      {"data key below the client's", testhost::kLevelRc5_40,
       offerWith(testhost::kLevelRc5_40, [](Rc5Offer& o) { o.keyLength[kCr2DataC2H] = 4; }), kCr2BelowSettings},
      {"prime longer than the level's", testhost::kLevelRc5_40, offerWith(testhost::kLevelRc5_40, [](Rc5Offer& o) {
         o.paramsBer = testhost::DhParamsBer(testhost::BuiltinDhParams(1024));
       }),
       kCr2BeyondLimits},
      {"prime shorter than the client's, size claimed", testhost::kLevelRc5_128,
       offerWith(testhost::kLevelRc5_128, [](Rc5Offer& o) {
         // The prime has 64 bytes while the offer claims 128, the size this level asks for. The
         // refusal therefore has to come from the real prime and not from the claimed number.
         o.paramsBer = testhost::DhParamsBer(testhost::BuiltinDhParams(512));
         o.primeBytes = 128;
       }),
       kCr2BelowSettings},
      {"secret too short for the keys", testhost::kLevelRc5_128, offerWith(testhost::kLevelRc5_128, [](Rc5Offer& o) {
         // Each key asks for 40 bytes, and the shared secret runs out before all of them are
         // filled. The code expected is the one for a short offer, not the one for limits.
         for (auto& l : o.keyLength) l = 40;
       }),
       kCr2ShortOffer},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The constructor already runs the whole exchange, so the driver's verdict is waiting in
    // poll() by the next line.
    Rc5Bench b(c.level, &c.offer);
    EXPECT_EQ(b.bench.poll(), c.code);
    EXPECT_FALSE(EncRC5_state()->keysEstablished);
  }
  // Parameters that only the toolkit's and the driver's checks catch.
  struct Bad {
    const char* name;
    Bytes p, g;
    int32_t code;  // 0: any toolkit code
  } bad[] = {{"composite modulus", composite, {2}, kCr2BelowSettings},
             {"generator 1", p512, {1}, 0},
             {"generator p - 1", p512, pMinus1, 0}};
  for (const Bad& c : bad) {
    SCOPED_TRACE(c.name);
    Rc5Offer o = testhost::DefaultOffer("RC5 (40 bit)");
    o.paramsBer = testhost::DhParamsBerFrom(c.p, c.g);
    ASSERT_FALSE(o.paramsBer.empty());
    Rc5Bench b("RC5 (40 bit)", &o);
    int32_t rc = b.bench.poll();
    // A code of 0 in the table accepts a status of 512 or more, so the test does not depend on
    // which toolkit check fires first.
    if (c.code) EXPECT_EQ(rc, c.code);
    else EXPECT_GE(rc, 512);
    EXPECT_FALSE(EncRC5_state()->keysEstablished);
  }
  // A truncated offer.
  Rc5Bench b("RC5 (40 bit)", nullptr, false);
  // This is a reset, type 2, with three bytes behind it, too few to hold an offer.
  b.bench.input({2, 1, 2, 3});
  EXPECT_EQ(b.bench.poll(), kCr2ShortOffer);
}

TEST(EncRC5, AModulusThatPassedVouchesOnlyForItsOwnBytes) {
  // The driver remembers the last modulus its prime test passed, so that
  // the next connection's reset skips the test; a modulus of the same size
  // that differs in one bit must still be tested and refused.
  const Bytes& params = testhost::BuiltinDhParams(512);
  Bytes p(params.begin() + 5, params.begin() + 5 + 64);
  Bytes even = p;
  // Flipping the lowest bit turns the odd prime into an even number, which is surely composite,
  // while its length and all other bits stay the same.
  even.back() = uint8_t(even.back() ^ 1);
  Rc5Offer sound = testhost::DefaultOffer("RC5 (40 bit)");
  sound.paramsBer = testhost::DhParamsBerFrom(p, {2});
  Rc5Offer composite = sound;
  composite.paramsBer = testhost::DhParamsBerFrom(even, {2});
  ASSERT_FALSE(sound.paramsBer.empty());
  ASSERT_FALSE(composite.paramsBer.empty());
  // The first round offers the composite right after the prime has passed. The second checks that
  // the refusal did not spoil the good modulus, and that the composite is refused again. A
  // comparison by size alone would let the composite through in both rounds.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    {
      Rc5Bench b("RC5 (40 bit)", &sound);
      EXPECT_TRUE(EncRC5_state()->keysEstablished);
      EXPECT_EQ(b.fromHost(pattern(5)), pattern(5));
    }
    {
      Rc5Bench b("RC5 (40 bit)", &composite);
      EXPECT_EQ(b.bench.poll(), kCr2BelowSettings);
      EXPECT_FALSE(EncRC5_state()->keysEstablished);
    }
  }
}

TEST(EncRC5, FortyBitLevelTakesASevenByteOfferOnlyAboveTheClientsSetting) {
  Rc5Offer o = testhost::DefaultOffer("RC5 (40 bit)");
  // 7 lies between the lengths that the refusal table rejects for this level, 4 and 41. The driver
  // must then use the host's 7 bytes and not its own setting of 5.
  o.keyLength[kCr2DataH2C] = o.keyLength[kCr2DataC2H] = 7;
  {
    Rc5Bench b("RC5 (40 bit)", &o);
    EXPECT_TRUE(EncRC5_state()->keysEstablished);
    EXPECT_EQ(EncRC5_state()->keys[kCr2DataH2C].length, 7);
    EXPECT_EQ(b.fromHost(pattern(3)), pattern(3));
  }
}

// The client is set to encrypt, so a host that does not name the encryption driver must end the
// connection attempt; going on would mean a session in plain text.
TEST(EncRC5, HostNotNamingTheDriverStopsItAtEnable) {
  PdBench bench;
  ASSERT_EQ(bench.start(Cr2Load, levelSection("RC5 (40 bit)")), 0);
  bench.handshake(9);  // the host's record names only the framing driver
  EXPECT_EQ(bench.poll(), kCr2BelowSettings);
}

TEST(EncRC5, KeysAreWipedOnDisableAndClose) {
  Rc5Bench b("RC5 (40 bit)");
  auto zero = [](const uint8_t* p, size_t n) { return std::all_of(p, p + n, [](uint8_t x) { return x == 0; }); };
  // Without this check the test would also pass on a driver that had not stored any keys.
  ASSERT_FALSE(zero(EncRC5_state()->keys[0].bytes, 16));
  b.bench.setInfo(19);
  // The range starts at the first key's bytes and has the size of the whole array, so it covers
  // all the keys and their length fields; this needs bytes to be the first member of an entry.
  EXPECT_TRUE(zero(EncRC5_state()->keys[0].bytes, sizeof EncRC5_state()->keys));
  EXPECT_TRUE(zero(EncRC5_state()->check, 8));
  EXPECT_FALSE(EncRC5_state()->keysEstablished);
  b.bench.close();
  // The state can still be read after close, and the whole structure must be zero, not just the
  // key material.
  const auto* s = reinterpret_cast<const uint8_t*>(EncRC5_state());
  EXPECT_TRUE(zero(s, sizeof(Cr2State)));
}

class SeedFile : public testsupport::TempDirTest {};

TEST_F(SeedFile, NameStaysInTheLibraryDirectory) {
  std::filesystem::path lib = platform::HostPaths::library();
  // Just the last component of the setting is used, with both slash and backslash as separators.
  // An empty setting falls back to the default name. A setting that ends in a separator, or whose
  // last component is "." or "..", names no file and gives an empty path.
  struct Case {
    const char* setting;
    const char* file;  // "" refused
  } cases[] = {{"", "seedfile.dat"},          {"seed.bin", "seed.bin"},  {"../../evil.dat", "evil.dat"},
               {"/etc/passwd", "passwd"},     {"C:\\x\\y.dat", "y.dat"}, {"..", ""},
               {"a/..", ""},                  {"dir/", ""},              {".", ""}};
  for (const Case& c : cases) {
    std::filesystem::path p = Cr2SeedFilePath(c.setting);
    if (*c.file) EXPECT_EQ(p, lib / c.file) << c.setting;
    else EXPECT_TRUE(p.empty()) << c.setting;
  }
}

TEST_F(SeedFile, OpenRewritesTheFileForItsOwnerOnly) {
  PdBench bench;
  ASSERT_EQ(bench.start(Cr2Load, {"EncryptionLevelSession=RC5 (40 bit)", "C2_NoSeedFile=Off",
                                  "C2_SeedFileName=../../outside.dat"}),
            0);
  // The two "../" steps of the setting are dropped, so the file has to appear in the library
  // directory under its bare name.
  std::filesystem::path inside = platform::HostPaths::library() / "outside.dat";
  ASSERT_TRUE(std::filesystem::exists(inside));
  EXPECT_EQ(std::filesystem::file_size(inside), 256u);
  struct stat st{};
  ASSERT_EQ(::stat(inside.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // This is where the setting would have led if its "../.." had been followed from the library
  // directory.
  EXPECT_FALSE(std::filesystem::exists(platform::HostPaths::library().parent_path().parent_path() / "outside.dat"));
  std::string first = testsupport::TempDir::read(inside);
  bench.close();
  PdBench again;
  ASSERT_EQ(again.start(Cr2Load, {"EncryptionLevelSession=RC5 (40 bit)", "C2_NoSeedFile=Off",
                                  "C2_SeedFileName=outside.dat"}),
            0);
  // Both settings come down to the same file. Its content must differ after the second start, so
  // the driver writes new bytes instead of keeping the old ones. The first content was read before
  // that start.
  EXPECT_NE(testsupport::TempDir::read(inside), first);
}

// ---------- basic driver ----------

TEST(Encrypt, ResetKeyChainAndModes) {
  PdBench bench;
  ASSERT_EQ(bench.start(CrLoad, {}), 0);
  Bytes r;
  ASSERT_EQ(bench.info(&r), 0);
  ASSERT_EQ(r.size(), 44u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&r[19])), "PDCRYPT1");
  EXPECT_EQ(r[40], 1);
  bench.handshake();
  EXPECT_EQ(bench.poll(), 0);
  ASSERT_EQ(bench.write({5, 6}), 0);
  EXPECT_EQ(bench.written.back(), (Bytes{0, 5, 6}));  // no key yet: type 0, plain
  EXPECT_EQ(bench.poll(), 0);

  // The basic reset is the type byte alone. The driver picks the key and sends it in a 3-byte
  // reply, from which the host model learns it.
  bench.input({2});
  ASSERT_EQ(bench.written.back().size(), 3u);
  testhost::BasicHost host;
  std::string error;
  ASSERT_TRUE(host.takeReply(bench.written.back(), &error)) << error;
  EXPECT_EQ(bench.poll(), CLIENT_STATUS_CONNECTED);
  // The count is kept for two checks: the second reset must not add a packet, and after the loop
  // exactly three more must be there, one for each size.
  size_t replies = bench.written.size();
  bench.input({2});
  EXPECT_EQ(bench.written.size(), replies);  // "Second key?"

  for (size_t n : {1u, 17u, 64u}) {
    ASSERT_EQ(bench.write(pattern(n)), 0);
    Bytes wire = bench.written.back();
    EXPECT_EQ(wire[0], 1);
    ASSERT_TRUE(host.open(wire, &error)) << error;
    EXPECT_EQ(wire, pattern(n));
    Bytes down = pattern(n);
    // seal() moves the host's sending chain on and puts the type byte in front, so each sealed
    // packet has to be fed to the driver, in order.
    host.seal(down);
    bench.input(down);
    EXPECT_EQ(bench.delivered.back(), pattern(n));
  }

  // A 63-byte mode message is ignored (and costs the receive chain nothing).
  testhost::BasicHost probe = host;
  // The short message is built by a copy of the host model, so that only the copy's chain moves
  // on. As the driver ignores the packet too, host and driver are still in step for the real mode
  // message below.
  bench.input(probe.modeMessage(kCrModeOff, 63));
  EXPECT_EQ(bench.written.size(), replies + 3);

  bench.input(host.modeMessage(kCrModePermanent));
  // The host model takes the answer before it opens anything further, as the answer itself is part
  // of the driver's sending chain.
  ASSERT_TRUE(host.takeModeAnswer(bench.written.back(), &error)) << error;
  EXPECT_TRUE(Encrypt_state()->permanent);
  ASSERT_EQ(bench.write(pattern(10)), 0);
  Bytes wire = bench.written.back();
  EXPECT_EQ(wire.size(), 10u);  // no type byte
  ASSERT_TRUE(host.open(wire, &error));
  EXPECT_EQ(wire, pattern(10));
  Bytes down = pattern(12);
  host.seal(down);
  // Downwards the type byte is gone as well: 12 bytes of data are 12 bytes on the wire.
  EXPECT_EQ(down.size(), 12u);
  bench.input(down);
  EXPECT_EQ(bench.delivered.back(), pattern(12));
}

TEST(Encrypt, OffPassesBothDirectionsUnchanged) {
  PdBench bench;
  ASSERT_EQ(bench.start(CrLoad, {}), 0);
  bench.handshake();
  bench.input({2});
  testhost::BasicHost host;
  std::string error;
  ASSERT_TRUE(host.takeReply(bench.written.back(), &error)) << error;
  bench.input(host.modeMessage(kCrModeOff));
  ASSERT_TRUE(host.takeModeAnswer(bench.written.back(), &error)) << error;
  EXPECT_TRUE(Encrypt_state()->off);
  ASSERT_EQ(bench.write({1, 2, 3}), 0);
  EXPECT_EQ(bench.written.back(), (Bytes{1, 2, 3}));
  // With encryption off there is no type byte, so the leading 0 is data and must be delivered, not
  // stripped as it would be before the key exchange.
  bench.input({0, 9});
  EXPECT_EQ(bench.delivered.back(), (Bytes{0, 9}));
}

TEST(Encrypt, ChainMatchesTheFormula) {
  // Each cipher byte is the one before it, xor key, xor plain byte. For this key and data the
  // second byte is the first xor 0x01 (0x21 ^ 0x20), and the third is the second xor 0x11 (0x21 ^
  // 0x30). The first uses the start value, key or constant, in place of a previous byte.
  const uint8_t k = 0x21;
  Bytes p = {0x10, 0x20, 0x30};
  uint8_t chain = k | kCr1ChainConstant;
  Bytes c = p;
  Cr1Encrypt(k, &chain, c.data(), c.size());
  uint8_t prev = k | kCr1ChainConstant;
  for (size_t i = 0; i < p.size(); ++i) {
    EXPECT_EQ(c[i], uint8_t(prev ^ k ^ p[i]));
    prev = c[i];
  }
  // The chain is left at the last cipher byte, which is where the next packet of that direction
  // goes on.
  EXPECT_EQ(chain, c.back());
  // A key of 0 would drop out of the xor and leave just the chain, so no clock value tried here, 0
  // included, may produce one.
  for (uint32_t ms : {0u, 0x3C3C3C3Cu, 0x12345678u}) EXPECT_NE(Cr1KeyFromClock(ms), 0);
}

// ---------- loopback sessions ----------

std::string launchFile(uint16_t port, const std::string& level, const std::string& extra = "") {
  // extra lands in the [Desktop] section behind the level line; several settings in it need their
  // own line ends between them.
  return "[ApplicationServers]\r\nDesktop=\r\n\r\n[Desktop]\r\nAddress=127.0.0.1:" + std::to_string(port) +
         "\r\nTransportDriver=TCP/IP\r\nWinStationDriver=RXP 3.0\r\nEncryptionLevelSession=" + level + "\r\n" + extra +
         "\r\n[RIVorovu]\r\nDesiredHRES=800\r\nDesiredVRES=600\r\n";
}

// The client echoes every virtual write on channel 3 back to the host.
void echoChannel3() {
  Wd_setCommandObserver([](uint8_t command, const uint8_t* data, uint16_t length) {
    // The first data byte of these commands is the channel number. An empty command is rejected
    // before data[0] is read.
    if (command < 0x2F || command > 0x31 || length < 1 || data[0] != 3) return;
    VwSection section{uint32_t(length - 1), data + 1};
    QueueVirtualWrite(Wd_instance(), 3, &section, 1, 0);
  });
}

struct SessionOutcome {
  bool served = false;
  std::string hostError;
  LaunchRunResult run;
};

// Plays a whole session over loopback: the host runs on its own thread and the client on the
// calling one. The peer thread writes served and hostError, this thread writes run, and the
// outcome is read after join(). served turns true only if every step up to the terminate
// succeeded.
SessionOutcome runEncryptedSession(const std::string& level, const Rc5Offer* offer = nullptr,
                                   const std::string& extra = "") {
  SessionOutcome out;
  testhost::TestHost host;
  EXPECT_TRUE(host.listen()) << host.error();
  testhost::HostOptions options;
  testhost::UseEncryption(options, level);
  // The observer is in place before the client starts, so the first virtual write already finds
  // it.
  echoChannel3();
  std::thread peer([&] {
    std::string error;
    // Keeps the first failure, as later ones tend to be its consequences. An empty reason means
    // that the host object has the text.
    auto check = [&](bool ok, const std::string& why) {
      if (!ok && out.hostError.empty()) out.hostError = why.empty() ? host.error() : why;
      return ok;
    };
    if (!check(host.accept(options), "") || !check(host.handshake(options), "")) return;
    // error is bound by reference and read inside check(), after the call has filled it in,
    // whatever the order in which the arguments are evaluated.
    if (!check(testhost::StartHostEncryption(host, options, &error, offer), error)) return;
    // Just the basic driver has this mode; with it the echo loop runs without type bytes.
    if (level == testhost::kLevelBasic &&
        !check(testhost::SwitchBasicMode(host, kCrModePermanent, &error), error))
      return;
    // The sizes cover less than a block, a partly filled second block, an exact multiple of 8 (16
    // bytes, which travel as 24) and data of many blocks. Waiting for each echo before the next
    // write keeps the comparison one to one.
    for (size_t n : {5u, 13u, 16u, 300u}) {
      Bytes data = pattern(n);
      testhost::ClientCommand reply;
      if (!check(host.sendVirtualWrite(3, data), "") || !check(host.waitForVirtualWrite(3, &reply), ""))
        return;
      if (!check(reply.channelData() == data, "echo of " + std::to_string(n) + " bytes differs")) return;
    }
    out.served = check(host.terminate(), "");
  });
  LaunchRunOptions run;
  run.sessionTimeoutMs = 20000;
  out.run = RunLaunchText(launchFile(host.port(), level, extra), nullptr, run);
  peer.join();
  // The observer belongs to the process, so it is taken away before another test runs a session.
  Wd_setCommandObserver(nullptr);
  return out;
}

// The connected reports are counted for the process: each case counts its own.
class EncryptedSession : public testsupport::TempDirTest, public ::testing::WithParamInterface<const char*> {
 protected:
  uint32_t connectedReports() const { return Wd_connectedReportCount() - reportsBefore_; }

 private:
  // gtest makes a new fixture object for each test, so this reads the process-wide counter just
  // before the test body.
  uint32_t reportsBefore_ = Wd_connectedReportCount();
};

TEST_P(EncryptedSession, ExchangesDataBothWaysAndEndsOnTerminate) {
  SessionOutcome o = runEncryptedSession(GetParam());
  ASSERT_TRUE(o.served) << o.hostError << "\n" << o.run.message;
  EXPECT_EQ(o.run.exitCode, 0) << o.run.message;
  std::string driver = std::string(GetParam()) == testhost::kLevelBasic ? "Encrypt" : "EncRC5";
  // The trailing 0 in the step's text is the result of loading the driver, so this checks both the
  // choice of driver and that it loaded.
  EXPECT_NE(std::find(o.run.steps.begin(), o.run.steps.end(), "load PD " + driver + ": 0"), o.run.steps.end());
  EXPECT_EQ(connectedReports(), 1u);
}

// The index serves as the test name because level names such as "RC5 (40 bit)" hold characters
// that gtest does not accept there.
INSTANTIATE_TEST_SUITE_P(Levels, EncryptedSession,
                         ::testing::Values(testhost::kLevelBasic, testhost::kLevelRc5_40, testhost::kLevelRc5_56,
                                           testhost::kLevelRc5_128, testhost::kLevelRc5LoginOnly),
                         [](const auto& info) { return std::to_string(info.index); });

class OpensslParameters : public testsupport::TempDirTest, public ::testing::WithParamInterface<int> {};

// Parameters from the real openssl program, read from their PEM armour by OpenSSL.
Bytes opensslDhParams(const testsupport::TempDir& tmp, int bits) {
  std::filesystem::path pem = tmp / ("dh" + std::to_string(bits) + ".pem");
  std::string cmd = testsupport::findProgram("openssl").string() + " dhparam -out " + pem.string() + " " +
                    std::to_string(bits) + " 2>/dev/null";
  if (std::system(cmd.c_str()) != 0) return {};
  std::string text = testsupport::TempDir::read(pem);
  // The memory BIO reads from text without copying it, so text has to live until BIO_free().
  BIO* bio = BIO_new_mem_buf(text.data(), int(text.size()));
  unsigned char* der = nullptr;
  long length = 0;
  char* name = nullptr;
  char* header = nullptr;
  Bytes out;
  if (bio && PEM_read_bio(bio, &name, &header, &der, &length) == 1 && std::strcmp(name, "DH PARAMETERS") == 0)
    out.assign(der, der + length);
  // PEM_read_bio allocates these three. They start as null, which OPENSSL_free accepts, so one way
  // out serves success and failure.
  OPENSSL_free(name);
  OPENSSL_free(header);
  OPENSSL_free(der);
  BIO_free(bio);
  return out;
}

TEST_P(OpensslParameters, SessionRunsOnFreshDhParameters) {
  PORTIVO_REQUIRE_PROGRAM("openssl");
  int bits = GetParam();
  Bytes der = opensslDhParams(tmp, bits);
  ASSERT_FALSE(der.empty());
  // The level has to fit the prime: a 1024-bit one is beyond the limits of the 40-bit level, and a
  // 512-bit one is below the settings of the 128-bit level.
  const char* level = bits >= 1024 ? testhost::kLevelRc5_128 : testhost::kLevelRc5_40;
  Rc5Offer offer = testhost::DefaultOffer(level);
  offer.paramsBer = testhost::DhParamsBer(der);
  ASSERT_FALSE(offer.paramsBer.empty());
  SessionOutcome o = runEncryptedSession(level, &offer);
  ASSERT_TRUE(o.served) << o.hostError << "\n" << o.run.message;
  EXPECT_EQ(o.run.exitCode, 0) << o.run.message;
}

INSTANTIATE_TEST_SUITE_P(Sizes, OpensslParameters, ::testing::Values(512, 1024));

class BadHostParameters : public testsupport::TempDirTest {
 protected:
  uint32_t connectedReports() const { return Wd_connectedReportCount() - reportsBefore_; }

 private:
  uint32_t reportsBefore_ = Wd_connectedReportCount();
};

// The same composite modulus as in the bench test, here through a whole session. The driver sends
// no reply, so the host fails while waiting for it, and the client must end with the driver's own
// code without having reported a connection.
TEST_F(BadHostParameters, EndTheSessionWithTheDriversCode) {
  Rc5Offer offer = testhost::DefaultOffer(testhost::kLevelRc5_40);
  offer.paramsBer = testhost::DhParamsBerFrom(Bytes(64, 0xFF), {2});
  SessionOutcome o = runEncryptedSession(testhost::kLevelRc5_40, &offer);
  EXPECT_FALSE(o.served);
  EXPECT_NE(o.hostError.find("reset reply"), std::string::npos) << o.hostError;
  EXPECT_EQ(connectedReports(), 0u);
  std::string dialogs;
  for (int d : o.run.errorDialogs) dialogs += std::to_string(d) + " ";
  EXPECT_EQ(Wd_lastPollStatus(), kCr2BelowSettings) << o.run.message << " dialogs " << dialogs << " steps "
                                                    << o.run.steps.size() << " exit " << o.run.exitCode;
}

}  // namespace
