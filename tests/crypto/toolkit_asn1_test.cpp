// The ASN.1 template codec: decoding rules, DER encoding, and round trips
// read back by `openssl asn1parse`.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "crypto/toolkit/asn1.h"
#include "crypto/toolkit/memory.h"
#include "support/peer.h"
#include "support/temp_dir.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Reads two digits at a time and stops when fewer than two remain, so an odd trailing digit is
// dropped and "" gives an empty vector. Spaces would shift the pairing, which is why callers with
// spaced literals strip them first.
Bytes hex(const std::string& h) {
  Bytes out;
  for (size_t i = 0; i + 1 < h.size(); i += 2) out.push_back(static_cast<uint8_t>(std::stoi(h.substr(i, 2), nullptr, 16)));
  return out;
}

// Copies the bytes out, so the result stays valid after the buffer that the item points into is
// gone.
Bytes itemBytes(const CkItem& i) { return Bytes(i.data, i.data + i.length); }

// SEQUENCE { INTEGER, INTEGER, INTEGER OPTIONAL } with raw unsigned slots.
const CkAsnEntry kThree[] = {
    {0x30, nullptr, nullptr, -1, "three"},
    {0x02, CkAsnDecodeUnsigned, CkAsnEncodeUnsigned, 0, "a"},
    {0x02, CkAsnDecodeUnsigned, CkAsnEncodeUnsigned, 1, "b"},
    {0x02 | kCkAsnOptional, CkAsnDecodeUnsigned, CkAsnEncodeUnsigned, 2, "c"},
    {kCkAsnEnd, nullptr, nullptr, -1, nullptr},
};

// Keeps the input and the decoded items together, because the items hold pointers rather than
// copies.
struct Decoded {
  Bytes input;  // the items point into it
  int rc;
  size_t consumed;
  CkItem a, b, c;
};

// The copy into d.input comes before the decode, so a, b and c point into storage that lives as
// long as d. Decoding straight from in would leave them dangling when the caller passes a
// temporary, as DecodingRules does.
void decodeThree(const Bytes& in, Decoded& d) {
  d.input = in;
  // The number in the fourth column of a template row is the index into this array: 0 is a, 1 is
  // b, 2 is c. Rows with -1 have no slot.
  void* values[] = {&d.a, &d.b, &d.c};
  d.rc = CkAsnDecode(kThree, nullptr, d.input.data(), d.input.size(), values, &d.consumed);
}

// Each row isolates one rule. In "indefinite", 30 80 is closed by 00 00, and those two octets
// count towards the 10 consumed. In "content left over", the tag 04 does not match the optional
// third INTEGER, so three octets remain inside the SEQUENCE. In "short content", the header
// promises 7 octets but only 6 follow.
TEST(ToolkitAsn1, DecodingRules) {
  struct Case {
    const char* name;
    const char* input;
    // Structural failures are kCkAsn codes, while a rejected INTEGER body gives 524 directly,
    // which is also the toolkit code that kCkAsnMissing maps to below.
    int rc;
    size_t consumed;
    const char *a, *b;
  } cases[] = {
      {"definite", "3006020105020102", 0, 8, "05", "02"},
      {"indefinite", "30800201050201020000", 0, 10, "05", "02"},
      {"third present", "3009020105020102020103", 0, 11, "05", "02"},
      {"leading zero dropped", "300702020080020102", 0, 9, "80", "02"},
      {"second missing", "3003020105", kCkAsnMissing, 0, nullptr, nullptr},
      {"negative integer", "3006020180020102", 524, 0, nullptr, nullptr},
      {"empty integer", "30050200020102", 524, 0, nullptr, nullptr},
      {"truncated", "30050201", kCkAsnTruncated, 0, nullptr, nullptr},
      {"length 0x85", "3085000000000602010502010 2", kCkAsnBadContent, 0, nullptr, nullptr},
      {"primitive indefinite", "3006028001050000", kCkAsnBadContent, 0, nullptr, nullptr},
      {"wrong tag", "3106020105020102", kCkAsnUnexpectedTag, 0, nullptr, nullptr},
      {"content left over", "300902010502010204010a", kCkAsnLengthMismatch, 0, nullptr, nullptr},
      {"short content", "3007020105020102", kCkAsnTruncated, 0, nullptr, nullptr},
      {"empty input", "", kCkAsnTruncated, 0, nullptr, nullptr},
  };
  for (const auto& c : cases) {
    std::string h = c.input;
    h.erase(std::remove(h.begin(), h.end(), ' '), h.end());
    Decoded d{};
    decodeThree(hex(h), d);
    EXPECT_EQ(d.rc, c.rc) << c.name;
    // Rows that fail carry null for a and b, so they must not reach hex(), which builds a
    // std::string from its argument.
    if (c.rc == 0) {
      EXPECT_EQ(d.consumed, c.consumed) << c.name;
      EXPECT_EQ(itemBytes(d.a), hex(c.a)) << c.name;
      EXPECT_EQ(itemBytes(d.b), hex(c.b)) << c.name;
    }
  }
  EXPECT_EQ(CkAsnToToolkitCode(kCkAsnTruncated), 525);
  EXPECT_EQ(CkAsnToToolkitCode(kCkAsnMissing), 524);
  EXPECT_EQ(CkAsnToToolkitCode(kCkAsnNoMemory), 518);
  // A code outside the codec's own set passes through the mapping unchanged.
  EXPECT_EQ(CkAsnToToolkitCode(77), 77);
}

TEST(ToolkitAsn1, NestedIndefiniteLengthsStopAtTheDepthLimit) {
  // ANY over n nested indefinite SEQUENCEs around an INTEGER.
  const CkAsnEntry kAny[] = {{kCkAsnAny, nullptr, nullptr, 0, "any"}};
  // Gives 4 * depth + 3 octets. Depth 1 is 30 80 02 01 07 00 00: one opener, the INTEGER 7, and
  // one end-of-contents pair.
  auto nested = [](int depth) {
    Bytes b;
    for (int i = 0; i < depth; ++i) b.insert(b.end(), {0x30, 0x80});
    b.insert(b.end(), {0x02, 0x01, 0x07});
    for (int i = 0; i < depth; ++i) b.insert(b.end(), {0x00, 0x00});
    return b;
  };
  // The limit is inclusive: kCkAsnMaxNesting levels decode and one more is refused. Depth 10000
  // checks that input far past the limit still comes back as an ordinary error code.
  for (int depth : {1, kCkAsnMaxNesting, kCkAsnMaxNesting + 1, 10000}) {
    Bytes in = nested(depth);
    CkItem any;
    void* values[] = {&any};
    size_t used = 0;
    int rc = CkAsnDecode(kAny, nullptr, in.data(), in.size(), values, &used);
    if (depth <= kCkAsnMaxNesting) {
      EXPECT_EQ(rc, 0) << depth;
      // The ANY has to span the whole nest, including every closing 00 00, not stop at the first
      // pair.
      EXPECT_EQ(used, in.size()) << depth;
    } else {
      EXPECT_EQ(rc, kCkAsnBadContent) << depth;
    }
  }
}

// On success CkAsnEncodeNew hands over a buffer that must be released with CkFree, so the bytes
// are copied out first. On failure the result is empty, and a caller that passes no rc can tell
// only by that.
Bytes encode(const CkAsnEntry* t, void* const* values, int* rc = nullptr) {
  CkAsnOutput out;
  int r = CkAsnEncodeNew(t, values, &out);
  if (rc != nullptr) *rc = r;
  if (r != 0) return {};
  Bytes b(out.buffer, out.buffer + out.length);
  CkFree(out.buffer);
  return b;
}

TEST(ToolkitAsn1, EncodingRules) {
  // Braces make these lists of octets: five{5} is one octet of value 5, not five octets.
  Bytes five{5}, two{2}, eighty{0x80}, zeros{0, 0};
  CkItem a{five.data(), 1}, b{two.data(), 1}, c80{eighty.data(), 1}, cz{zeros.data(), 2};
  struct Case {
    const char* name;
    // A null pointer means the value is absent. That is accepted for c, whose row is marked
    // kCkAsnOptional, and gives kCkAsnAbsentValue for b.
    CkItem *a, *b, *c;
    int rc;
    const char* der;
  } cases[] = {
      {"optional absent", &a, &b, nullptr, 0, "3006020105020102"},
      {"sign octet added", &a, &b, &c80, 0, "300a0201050201020202 0080"},
      {"zero is one octet", &cz, &b, nullptr, 0, "3006020100020102"},
      {"mandatory absent", &a, nullptr, nullptr, kCkAsnAbsentValue, ""},
  };
  for (const auto& k : cases) {
    void* values[] = {k.a, k.b, k.c};
    int rc = 0;
    Bytes der = encode(kThree, values, &rc);
    EXPECT_EQ(rc, k.rc) << k.name;
    std::string h = k.der;
    h.erase(std::remove(h.begin(), h.end(), ' '), h.end());
    if (k.rc == 0) {
      EXPECT_EQ(der, hex(h)) << k.name;
    }
  }
  // Long content lengths.
  const CkAsnEntry kOctets[] = {{0x04, nullptr, CkAsnEncodeRaw, 0, "o"}};
  // These sizes cover the three header forms: 127 fits the short form 7f, 200 needs 81 c8, and 300
  // is 0x012c and needs 82 01 2c.
  for (auto [n, prefix] : {std::pair<size_t, const char*>{200, "0481c8"}, {300, "0482012c"}, {127, "047f"}}) {
    Bytes content(n, 0xAB);
    CkItem item{content.data(), static_cast<uint32_t>(n)};
    void* values[] = {&item};
    Bytes der = encode(kOctets, values);
    Bytes head = hex(prefix);
    ASSERT_GE(der.size(), head.size());
    EXPECT_EQ(Bytes(der.begin(), der.begin() + static_cast<long>(head.size())), head) << n;
    EXPECT_EQ(der.size(), head.size() + n);
  }
  // SET components come out in DER order.
  const CkAsnEntry kSet[] = {
      {0x31, nullptr, nullptr, -1, "set"},
      {0x04, nullptr, CkAsnEncodeRaw, 0, "x"},
      {0x02, nullptr, CkAsnEncodeRaw, 1, "y"},
      {0x04, nullptr, CkAsnEncodeRaw, 2, "z"},
      {kCkAsnEnd, nullptr, nullptr, -1, nullptr},
  };
  Bytes x{9, 9}, y{1}, z{9};
  CkItem xi{x.data(), 2}, yi{y.data(), 1}, zi{z.data(), 1};
  void* setValues[] = {&xi, &yi, &zi};
  // Components are sorted by their encoded octets, not by template order. y (02 01 01) comes first
  // by tag, and z (04 01 09) precedes x (04 02 09 09) because its length octet is smaller.
  EXPECT_EQ(encode(kSet, setValues), hex("310a02010104010904020909"));
}

// A second write into a sink that takes one fails with "cannot encode".
TEST(ToolkitAsn1, SinkGetsOneWrite) {
  struct Collect {
    int writes = 0;
    Bytes data;
  } collect;
  // The lambda captures nothing, so it converts to a plain function pointer; its state arrives
  // through ctx, which is the second member of the sink.
  CkAsnSink sink{[](void* ctx, const uint8_t* b, size_t n) {
                   auto* c = static_cast<Collect*>(ctx);
                   // The post-increment lets only the first write through, since it compares the
                   // old count, 0. The count is never reset, so the second CkAsnEncodeTo call is
                   // refused and must pass this code back to its caller.
                   if (c->writes++ > 0) return static_cast<int>(kCkAsnCannotEncode);
                   c->data.assign(b, b + n);
                   return 0;
                 },
                 &collect};
  Bytes five{5};
  CkItem a{five.data(), 1};
  void* values[] = {&a, &a, nullptr};
  // Success here also shows that the whole encoding arrives in a single write, as a header written
  // apart from its content would already hit the refusal.
  EXPECT_EQ(CkAsnEncodeTo(kThree, values, &sink), 0);
  EXPECT_EQ(collect.data, hex("3006020105020105"));
  EXPECT_EQ(CkAsnEncodeTo(kThree, values, &sink), kCkAsnCannotEncode);
}

// Returns pclose's status, which is 0 only if the command exits with 0, or -1 if it could not be
// started. Standard error is merged in so that a failed assertion can print it. Output is appended
// to out, which is not cleared.
int run(const std::string& cmd, std::string* out) {
  std::string full = cmd + " 2>&1";
  FILE* p = popen(full.c_str(), "r");
  if (p == nullptr) return -1;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out->append(buf, n);
  return pclose(p);
}

TEST(ToolkitAsn1, RoundTripsReadBackByOpenssl) {
  PORTIVO_REQUIRE_PROGRAM("openssl");
  testsupport::TempDir tmp;
  Bytes prime(256, 0xC3), base{2};
  prime[0] = 0xF1;  // top bit set: needs the sign octet
  CkItem p{prime.data(), 256}, g{base.data(), 1};
  CkAsnUint16 pvl{0x8001, 1};
  struct Case {
    const char* name;
    bool withLength;
    // The lengths can be worked out by hand. p is 4 header octets, a sign octet and 256 value
    // octets, 261 in all; g takes 3, giving 264. The length 0x8001 also needs a sign octet, so it
    // adds 02 03 00 80 01 and makes 269.
    std::vector<std::string> expect;  // substrings of asn1parse's output
  } cases[] = {
      {"p and g", false, {"d=0  hl=4 l= 264 cons: SEQUENCE", "hl=4 l= 257 prim: INTEGER", ":F1C3C3", "prim: INTEGER           :02"}},
      {"with privateValueLength", true, {"l= 269 cons: SEQUENCE", ":8001"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    void* values[] = {&p, &g, c.withLength ? &pvl : nullptr};
    Bytes der = encode(CkAsnDhParameterTemplate, values);
    ASSERT_FALSE(der.empty());
    auto file = tmp / "value.der";
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // openssl opens the file.
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(der.data()),
                                                static_cast<std::streamsize>(der.size()));
    std::string out;
    ASSERT_EQ(run("openssl asn1parse -inform DER -in " + file.string(), &out), 0) << out;
    for (const auto& s : c.expect) EXPECT_NE(out.find(s), std::string::npos) << s << "\n" << out;
    // And back through our decoder.
    CkItem p2, g2;
    CkAsnUint16 l2;
    void* back[] = {&p2, &g2, &l2};
    size_t used = 0;
    // p2 and g2 point into der, which must outlive the comparisons below. The sign octet is
    // removed again, so p2 equals the 256 octets of prime.
    ASSERT_EQ(CkAsnDecode(CkAsnDhParameterTemplate, nullptr, der.data(), der.size(), back, &used), 0);
    EXPECT_EQ(used, der.size());
    EXPECT_EQ(itemBytes(p2), prime);
    EXPECT_EQ(itemBytes(g2), base);
    EXPECT_EQ(l2.present, c.withLength ? 1u : 0u);
    if (c.withLength) {
      EXPECT_EQ(l2.value, 0x8001);
    }
  }
  // openssl's own DER, read by our decoder and written back unchanged.
  auto pem = tmp / "params.pem";
  auto derFile = tmp / "params.der";
  std::string out;
  ASSERT_EQ(run("openssl genpkey -genparam -algorithm DH -pkeyopt group:ffdhe2048 -out " + pem.string() +
                    " && openssl dhparam -in " + pem.string() + " -outform DER -out " + derFile.string(),
                &out),
            0)
      << out;
  std::ifstream in(derFile, std::ios::binary);
  Bytes theirs((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  CkItem p3, g3;
  CkAsnUint16 l3;
  void* vals[] = {&p3, &g3, &l3};
  size_t used = 0;
  ASSERT_EQ(CkAsnDecode(CkAsnDhParameterTemplate, nullptr, theirs.data(), theirs.size(), vals, &used), 0);
  // The prime takes 257 content octets in DER; the decoder drops the sign octet.
  EXPECT_EQ(p3.length, 256u);
  // An absent optional field has to go back in as null. Passing &l3 regardless would leave the
  // byte-for-byte comparison depending on how the encoder treats present == 0.
  void* again[] = {&p3, &g3, l3.present ? &l3 : nullptr};
  EXPECT_EQ(encode(CkAsnDhParameterTemplate, again), theirs);
}

}  // namespace
