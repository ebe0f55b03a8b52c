#include "documents/qz/qz_utils.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>

#include "documents/qz/qz_json.h"
#include "documents/qz/qz_user.h"
#include "support/temp_dir.h"

namespace {

using qz::QZUtils;

std::string run(const std::string& command) {
  std::string out;
  FILE* p = ::popen(command.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  ::pclose(p);
  return out;
}

class QZUtilsTest : public testsupport::TempDirTest {};

TEST_F(QZUtilsTest, MD5OfFirstBytesMatchesMd5sum) {
  std::mt19937 rng(7);
  std::string bytes(70000, '\0');
  for (auto& c : bytes) c = char(rng());
  auto file = tmp.write("data.bin", bytes);
  for (uint64_t n : {1ull, 32767ull, 32768ull, 32769ull, 65536ull, 70000ull, 100000ull}) {
    std::string expect = run("head -c " + std::to_string(n) + " '" + file.string() + "' | md5sum").substr(0, 32);
    auto got = QZUtils::getMD5ForFileAtPath(file.string(), n);
    ASSERT_TRUE(got) << n;
    EXPECT_EQ(*got, expect) << n;
    std::string upper = expect;
    for (auto& c : upper) c = char(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_TRUE(QZUtils::md5MatchesFileAtPath(file.string(), upper, n)) << n;
  }
  EXPECT_FALSE(QZUtils::getMD5ForFileAtPath((tmp / "missing").string(), 10));
  EXPECT_FALSE(QZUtils::md5MatchesFileAtPath((tmp / "missing").string(), "d41d8cd98f00b204e9800998ecf8427e", 10));
}

TEST_F(QZUtilsTest, Base64LinesEqualBase64Tool) {
  std::mt19937 rng(3);
  for (size_t size : {0ul, 1ul, 2ul, 3ul, 56ul, 57ul, 58ul, 1000ul}) {
    std::string bytes(size, '\0');
    for (auto& c : bytes) c = char(rng());
    auto file = tmp.write("b" + std::to_string(size), bytes);
    std::span<const uint8_t> span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    for (size_t width : {0ul, 64ul, 76ul}) {
      std::string expect = run("base64 -w " + std::to_string(width) + " '" + file.string() + "'");
      std::string got = qz::base64EncodingWithLineLength(span, width);
      // The tool ends wrapped text with a line feed; ours only after a full line.
      if (width > 0 && !got.empty() && got.back() != '\n') got += '\n';
      EXPECT_EQ(got, expect) << size << " " << width;
      auto back = qz::dataWithBase64EncodedString(got);
      EXPECT_EQ(std::string(back.begin(), back.end()), bytes) << size << " " << width;
    }
  }
  // Other characters are skipped; "=" ends the text; a cut group without padding is dropped.
  auto d = qz::dataWithBase64EncodedString("SG Vs\nbG8=IGlnbm9yZWQ");
  EXPECT_EQ(std::string(d.begin(), d.end()), "Hello");
  d = qz::dataWithBase64EncodedString("SGVsbG8");
  EXPECT_EQ(std::string(d.begin(), d.end()), "Hel");
}

TEST_F(QZUtilsTest, UrlEncodedEscapesReservedCharacters) {
  EXPECT_EQ(qz::urlEncoded("a b!*'\"();:@&=+$,/?%#[]~-._"), "a%20b%21%2A%27%22%28%29%3B%3A%40%26%3D%2B%24%2C%2F%3F%25%23%5B%5D~-._");
  EXPECT_EQ(qz::urlEncoded("\xC3\xA9\r\n"), "%C3%A9%0D%0A");
}

struct DateCase {
  const char* tz;
  const char* text;
  long expect;
};

TEST_F(QZUtilsTest, ServiceDatesReadInTheDeviceTimeZoneAcrossDst) {
  const DateCase cases[] = {
      {"UTC", "20240101000000", 1704067200},
      // Berlin leaves summer time at 03:00 on 27 October 2024.
      {"Europe/Berlin", "20241027003000", 1729981800},
      {"Europe/Berlin", "20241027040000", 1729998000},
      // New York enters summer time at 02:00 on 10 March 2024.
      {"America/New_York", "20240310013000", 1710052200},
      {"America/New_York", "20240310030000", 1710054000},
  };
  for (const auto& c : cases) {
    ::setenv("TZ", c.tz, 1);
    EXPECT_EQ(QZUtils::getLongDateFromQZDate(std::string(c.text)), c.expect) << c.tz << " " << c.text;
  }
  ::setenv("TZ", "UTC", 1);
  EXPECT_EQ(QZUtils::getLongDateFromQZDate(std::string("2024010100000")), 0);
  EXPECT_EQ(QZUtils::getLongDateFromQZDate(std::nullopt), 0);
  // A non-digit part counts as 0: month 0 is December of the year before.
  EXPECT_EQ(QZUtils::getLongDateFromQZDate(std::string("2024xx01000000")), 1701388800);
  EXPECT_EQ(QZUtils::getUserFriendlyDateUsingLong(1704067200), "01-Jan-2024");
}

TEST_F(QZUtilsTest, SizeTexts) {
  const std::pair<uint64_t, const char*> cases[] = {
      {512, "0.50KB"},      {20480, "20.0KB"},        {1048576, "1.00MB"},
      {10240, "10.00KB"},   {11264, "11.0KB"},        {uint64_t(5) << 30, "5.00GB"},
      {uint64_t(2000) << 40, "1.95PB"}, {uint64_t(1) << 62, "4096.0PB"},
  };
  for (const auto& [bytes, expect] : cases) EXPECT_EQ(QZUtils::getUserFriendlyFileSizeFromUnsignedLongLong(bytes), expect) << bytes;
}

TEST_F(QZUtilsTest, BlankTextsAndFiles) {
  EXPECT_TRUE(QZUtils::isStringNullOrEmpty(std::nullopt));
  EXPECT_TRUE(QZUtils::isStringNullOrEmpty(std::string(" \r\n\t ")));
  EXPECT_FALSE(QZUtils::isStringNullOrEmpty(std::string(" a ")));
  EXPECT_EQ(QZUtils::trimString("\n x y \r"), "x y");
  EXPECT_TRUE(QZUtils::deleteFileWithPath((tmp / "none").string()));
  auto f = tmp.write("old", "x");
  EXPECT_TRUE(QZUtils::renameFileWithPath(tmp.path().string(), "old", "new"));
  EXPECT_TRUE(QZUtils::fileExistsAtPath((tmp / "new").string()));
  EXPECT_TRUE(QZUtils::deleteFileWithPath((tmp / "new").string()));
  EXPECT_FALSE(QZUtils::fileExistsAtPath((tmp / "new").string()));
}

TEST_F(QZUtilsTest, DeviceIdFileIsOwnerOnlyAndReplaced) {
  EXPECT_FALSE(QZUtils::loadDeviceID());
  EXPECT_FALSE(QZUtils::saveDeviceID(std::nullopt));
  ::umask(0);
  ASSERT_TRUE(QZUtils::saveDeviceID(std::string("first-id")));
  ASSERT_TRUE(QZUtils::saveDeviceID(std::string("dev-2")));
  EXPECT_EQ(QZUtils::loadDeviceID(), "dev-2");
  struct stat st {};
  ASSERT_EQ(::stat(QZUtils::getPathForDeviceIDStore().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ::umask(022);
}

TEST_F(QZUtilsTest, KeychainKeepsArchivedObjects) {
  EXPECT_FALSE(QZUtils::getDeviceIDFromKeychain());
  ASSERT_TRUE(QZUtils::setDeviceIDInKeychain("abc"));
  ASSERT_TRUE(QZUtils::setDeviceIDInKeychain("def"));
  EXPECT_EQ(QZUtils::getDeviceIDFromKeychain(), "def");
  EXPECT_TRUE(QZUtils::removeDeviceIDFromKeychain());
  EXPECT_FALSE(QZUtils::getDeviceIDFromKeychain());
  EXPECT_FALSE(QZUtils::setKeychainObject(platform::ArchiveValue(std::string("x")), ""));
}

TEST_F(QZUtilsTest, PerUserFolderStaysInsideDocuments) {
  auto user = qz::QZUser::user();
  EXPECT_FALSE(QZUtils::applicationPublicDocumentsDirectoryForUser(user.get()));
  std::filesystem::create_directories(QZUtils::applicationPublicDocumentsDirectory());
  user->subdomain = "acme";
  user->username = "ann@acme.test";
  auto folder = QZUtils::applicationPublicDocumentsDirectoryForUser(user.get());
  ASSERT_TRUE(folder);
  EXPECT_EQ(*folder, QZUtils::applicationPublicDocumentsDirectory() / "acme+ann@acme.test");
  EXPECT_TRUE(std::filesystem::is_directory(*folder));
  user->username = "../../etc";
  EXPECT_EQ(QZUtils::applicationPublicDocumentsDirectoryForUser(user.get()), QZUtils::applicationPublicDocumentsDirectory());
}

TEST(QZUtilsJson, TypedLookupsCountBooleansAsNumbers) {
  auto j = nlohmann::json::parse(R"({"s":"x","n":3,"b":true,"a":[1],"o":{}})");
  using qz::JsonClass;
  EXPECT_TRUE(qz::objectForKey(j, "b", JsonClass::Number));
  EXPECT_FALSE(qz::objectForKey(j, "s", JsonClass::Number));
  EXPECT_FALSE(qz::objectForKey(j, "missing", JsonClass::String));
  EXPECT_TRUE(qz::objectForKey(j, "a", {JsonClass::Object, JsonClass::Array}));
  EXPECT_FALSE(qz::objectForKey(j, "n", {JsonClass::String}));
  EXPECT_TRUE(qz::objectForKey(j, "o", std::initializer_list<JsonClass>{}));
  EXPECT_EQ(qz::flagForKey(j, "n"), true);
  EXPECT_EQ(qz::longForKey(j, "b"), 1);
  EXPECT_FALSE(qz::stringForKey(j, "n"));
  EXPECT_FALSE(qz::objectForKey(nlohmann::json::array(), "s", JsonClass::String));
  // Either of two classes.
  EXPECT_TRUE(qz::objectForKey(j, "s", {JsonClass::String, JsonClass::Number}));
  EXPECT_TRUE(qz::objectForKey(j, "n", {JsonClass::String, JsonClass::Number}));
  EXPECT_TRUE(qz::isNull(nlohmann::json()));
  EXPECT_FALSE(qz::isNull(j["s"]));
}

}  // namespace
