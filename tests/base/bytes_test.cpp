#include "base/bytes.h"

#include <gtest/gtest.h>

#include "base/base64.h"
#include "base/error.h"
#include "base/secure.h"

namespace base {
namespace {

TEST(Bytes, WriterAndReaderAgreeOnBothByteOrders) {
  ByteWriter w;
  w.u8(0x01);
  w.le16(0x0302);
  w.le32(0x07060504);
  w.be16(0x0809);
  w.be32(0x0a0b0c0d);
  w.le64(0x1514131211100f0eULL);
  const std::vector<uint8_t> expected = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13,
                                         0x0e, 0x0f, 0x10, 0x11, 0x12, 0x13, 0x14, 0x15};
  EXPECT_EQ(w.data(), expected);

  ByteReader r(w.data());
  EXPECT_EQ(r.u8(), 0x01);
  EXPECT_EQ(r.le16(), 0x0302);
  EXPECT_EQ(r.le32(), 0x07060504u);
  EXPECT_EQ(r.be16(), 0x0809);
  EXPECT_EQ(r.be32(), 0x0a0b0c0du);
  EXPECT_EQ(r.le64(), 0x1514131211100f0eULL);
  EXPECT_TRUE(r.ok());
  EXPECT_EQ(r.remaining(), 0u);
}

TEST(Bytes, ReadingPastTheEndFailsAndStaysFailed) {
  const uint8_t data[3] = {1, 2, 3};
  ByteReader r(data, sizeof data);
  EXPECT_EQ(r.le16(), 0x0201);
  EXPECT_EQ(r.le16(), 0) << "only one byte left";
  EXPECT_FALSE(r.ok());
  EXPECT_EQ(r.u8(), 0) << "a failed reader yields nothing more";
  EXPECT_FALSE(r.skip(0));
}

TEST(Bytes, PatchRewritesALengthField) {
  ByteWriter w;
  w.le16(0);
  w.text("abc");
  w.patchLe16(0, uint16_t(w.size()));
  EXPECT_EQ(w.data()[0], 5);
}

TEST(Base64, RoundTripsAndRejectsBadText) {
  struct Case {
    std::string plain, encoded;
  } cases[] = {{"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foobar", "Zm9vYmFy"}};
  for (const auto& c : cases) {
    std::vector<uint8_t> bytes(c.plain.begin(), c.plain.end());
    EXPECT_EQ(base64Encode(bytes), c.encoded);
    EXPECT_EQ(base64Decode(c.encoded), bytes);
  }
  EXPECT_EQ(base64Decode("Zm9v\nYmFy"), (std::vector<uint8_t>{'f', 'o', 'o', 'b', 'a', 'r'}));
  for (const char* bad : {"Zg=a", "Z", "Zm9v!", "Zg==="}) EXPECT_FALSE(base64Decode(bad)) << bad;
}

TEST(Error, DescriptionFallsBackToDomainAndCode) {
  EXPECT_EQ(Error("StoreErrorDomain", 4).description(), "StoreErrorDomain error 4");
  EXPECT_EQ(Error("D", 1, "Could not connect").description(), "Could not connect");
}

TEST(Secure, SecretStringWipesMovedFromStorage) {
  SecretString a(std::string("pin1234"));
  SecretString b(std::move(a));
  EXPECT_EQ(b.reveal(), "pin1234");
  EXPECT_TRUE(a.empty());  // NOLINT(bugprone-use-after-move)
  std::string s = "secret";
  secureWipe(s);
  EXPECT_TRUE(s.empty());
}

}  // namespace
}  // namespace base
