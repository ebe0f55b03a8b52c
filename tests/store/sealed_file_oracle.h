#pragma once
// The list files' sealed format read by the openssl command-line tool, not
// by our code: the keys derived with `openssl dgst -mac HMAC`, the tag
// checked the same way, the archive decrypted with `openssl enc`.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/peer.h"
#include "support/pki.h"
#include "support/temp_dir.h"

namespace storetest {

inline std::string hexOf(const std::string& bytes) {
  static const char* k = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) out += k[c >> 4], out += k[c & 15];
  return out;
}

// HMAC-SHA-256 of the file's bytes under a hex key, as hex.
inline std::string opensslHmac(const std::string& hexKey, const std::filesystem::path& file) {
  std::string out;
  EXPECT_EQ(testsupport::runCommand("openssl dgst -sha256 -mac HMAC -macopt hexkey:" + hexKey + " -r '" +
                                        file.string() + "'",
                                    &out),
            0)
      << out;
  return out.substr(0, out.find(' '));
}

// Checks the tag of the sealed file under the 16-byte list key and writes
// the archive it holds to out. False (with failures) when it does not open.
inline bool opensslOpenSealed(const std::vector<uint8_t>& key, const std::filesystem::path& sealed,
                              const std::filesystem::path& out) {
  auto work = out.parent_path();
  std::string hexKey = hexOf(std::string(key.begin(), key.end()));
  auto derive = [&](const std::string& label) {
    std::ofstream(work / "label", std::ios::binary) << label;
    return opensslHmac(hexKey, work / "label");
  };
  std::string bytes = testsupport::TempDir::read(sealed);
  EXPECT_GE(bytes.size(), 13u + 16 + 16 + 32);
  if (bytes.size() < 13u + 16 + 16 + 32) return false;
  EXPECT_EQ(bytes.substr(0, 5), std::string("PVSL\x01", 5));
  EXPECT_EQ(hexOf(bytes.substr(5, 8)), derive("PVSL id").substr(0, 16));
  std::ofstream(work / "signed", std::ios::binary) << bytes.substr(0, bytes.size() - 32);
  EXPECT_EQ(opensslHmac(derive("PVSL mac"), work / "signed"), hexOf(bytes.substr(bytes.size() - 32)));
  std::ofstream(work / "cipher", std::ios::binary) << bytes.substr(29, bytes.size() - 29 - 32);
  std::string output;
  int rc = testsupport::runCommand("openssl enc -d -aes-256-cbc -K " + derive("PVSL enc") + " -iv " +
                                       hexOf(bytes.substr(13, 16)) + " -in '" + (work / "cipher").string() +
                                       "' -out '" + out.string() + "' 2>&1",
                                   &output);
  EXPECT_EQ(rc, 0) << output;
  return rc == 0 && !::testing::Test::HasFailure();
}

}  // namespace storetest
