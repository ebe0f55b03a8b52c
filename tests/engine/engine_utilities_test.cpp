#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "engine/core/error_text.h"
#include "engine/core/ring_buffer.h"
#include "engine/core/status.h"
#include "runtime/driver/password_codec.h"

namespace {

TEST(ErrorText, MessageNumbersMapToTheirTexts) {
  struct Case {
    int number;
    const char* text;
  } cases[] = {
      {1, "An internal error occurred in Orvane RXP Client."},
      {54, "No servers were found."},
      {115, "Connection refused."},
      {183, "SSL Error %s: %s"},
      {2, "Unknown error"},    // retired number
      {214, "Unknown error"},
      {0, "Unknown error"},    // out of range: number 214's entry
      {215, "Unknown error"},
      {77, ""},                // id 1077 has no entry
  };
  for (const auto& c : cases) EXPECT_STREQ(GetErrorText(c.number), c.text) << c.number;
  EXPECT_EQ(ErrorStringTableEnglish().size(), 178u);
}

TEST(ErrorText, EveryEngineErrorHasAText) {
  const int32_t codes[] = {1001, 1003, 1004, 1011, 1022, 1023, 1024, 1027, 1028, 1030, 1043, 1044, 1045, 1046, 1047,
                           1051, 1056, 1060, 1070, 1073, 1080, 1081, 1082, 1085, 1086, 1089, 1107, 1110, 1111, 1112, 1120};
  for (int32_t c : codes) EXPECT_STRNE(GetErrorText(c - 1000), "") << c;
}

TEST(ErrorText, TwoBuffersAlternate) {
  const char* a = GetErrorText(1);
  const char* b = GetErrorText(54);
  const char* c = GetErrorText(115);
  EXPECT_NE(a, b);
  EXPECT_EQ(a, c);
  EXPECT_STREQ(b, "No servers were found.");
}

TEST(RingBuffer, WrapsAndRefusesWhatDoesNotFit) {
  RingBuffer* rb = nullptr;
  ASSERT_EQ(RingBuffer_create(&rb, 4), 0);
  const uint8_t in[6] = {1, 2, 3, 4, 5, 6};
  uint8_t out[8] = {};
  uint32_t n = 99;
  EXPECT_EQ(RingBuffer_write(rb, in, 5), CLIENT_ERROR_BUFFER_TOO_SMALL);
  EXPECT_EQ(RingBuffer_read(rb, out, 4, &n), 0);
  EXPECT_EQ(n, 0u);  // an empty read hands over nothing
  ASSERT_EQ(RingBuffer_write(rb, in, 4), 0);
  EXPECT_EQ(RingBuffer_write(rb, in, 1), CLIENT_ERROR_NO_SPACE);
  ASSERT_EQ(RingBuffer_read(rb, out, 2, &n), 0);
  EXPECT_EQ(n, 2u);
  ASSERT_EQ(RingBuffer_write(rb, in + 4, 2), 0);
  ASSERT_EQ(RingBuffer_read(rb, out, 8, &n), 0);
  ASSERT_EQ(n, 4u);
  EXPECT_EQ(std::memcmp(out, in + 2, 4), 0);
  uint32_t used = 9, freeBytes = 0;
  RingBuffer_getUsed(rb, &used);
  RingBuffer_getFree(rb, &freeBytes);
  EXPECT_EQ(used, 0u);
  EXPECT_EQ(freeBytes, 4u);
  EXPECT_EQ(RingBuffer_write(nullptr, in, 1), CLIENT_ERROR_BAD_PARAMETER);
  EXPECT_EQ(RingBuffer_create(&rb, 0) == CLIENT_ERROR_BAD_PARAMETER, true);
  RingBuffer_destroy(rb);
}

TEST(PasswordCodec, RoundTripsAndRefusesBadTexts) {
  for (std::string pw : {std::string(), std::string("s3cret"), std::string(200, 'x')}) {
    std::string work = pw;
    std::vector<char> text(4 + 2 * (pw.size() + 1) + 1);
    size_t len = EncodePasswordText(reinterpret_cast<uint8_t*>(work.data()), work.size(), text.data(), text.size());
    ASSERT_EQ(len, 4 + 2 * (pw.size() + 1));
    if (!pw.empty()) {
      EXPECT_EQ(std::string(text.data()).find(pw), std::string::npos);
    }
    std::vector<uint8_t> out(256);
    ASSERT_EQ(DecodePasswordText(text.data(), len, out.data(), out.size()), pw.size());
    EXPECT_EQ(std::string(out.begin(), out.begin() + long(pw.size())), pw);
    // Truncated text, or a count above the capacity.
    EXPECT_EQ(DecodePasswordText(text.data(), len - 2, out.data(), out.size()), 0u);
    EXPECT_EQ(DecodePasswordText(text.data(), len, out.data(), pw.size()), 0u);
  }
  uint8_t pw[3] = {'a', 'b', 'c'};
  char small[10];
  EXPECT_EQ(EncodePasswordText(pw, 3, small, sizeof small), 0u);  // needs 12 and the NUL
}

}  // namespace
