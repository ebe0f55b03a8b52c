/*
 * Checks the log lines HTTPRequestLogManager builds for gateway responses, errors and free text.
 * For a response, the status and body yield a sub-error code, status and sub-error together form
 * the key into the string table, and the URL and headers decide whether recommendations are
 * appended. Expected texts are read from the same table, so rewording an entry does not break
 * these tests. Spacing is compared exactly, including the trailing space some lines carry.
 */
#include "platform/http_request_log.h"

#include <gtest/gtest.h>

#include "platform/localized_strings.h"

namespace {

std::vector<uint8_t> body(const std::string& s) { return {s.begin(), s.end()}; }

// Returns the marker "MISSING" for a key the table lacks, so a test can tell an absent entry from
// a real text.
std::string table(const std::string& key) {
  return platform::localizedString(key, HTTPRequestLogManager::kTable, "MISSING");
}

TEST(GatewayLogTest, InternalServerErrorCarriesItsSubError) {
  std::string line = HTTPRequestLogManager::messageForURL(
      "https://gw.example.com/cgi/login", 500, body("<html>INTERNAL server ERROR  17 occurred</html>"), {});
  // Without this guard, an absent entry would put "MISSING" into the expected text and the
  // comparison below would fail less clearly.
  ASSERT_NE(table("HTTP_500_SUBERR_17"), "MISSING");
  EXPECT_EQ(line, "Type=\"HTTPResponse\" URL=\"https://gw.example.com/cgi/login\" Status-code=\"500\" "
                  "Sub-error-code=\"17\" Description=\"" +
                      table("HTTP_500_SUBERR_17") + "\" Recommendations={\n" + table("HTTP_500_SUBERR_17_RECOM") +
                      "\n}");

  // With no recognisable sub-error in the body, the Sub-error-code attribute is dropped and the
  // description falls back to the default.
  EXPECT_EQ(HTTPRequestLogManager::messageForURL("https://gw/x", 500, body("oops"), {}),
            "Type=\"HTTPResponse\" URL=\"https://gw/x\" Status-code=\"500\" Description=\"No description\" ");
  // A 500 without a sub-error is still looked up, under a key ending in 2147483647, so the table
  // could supply a text for it.
  EXPECT_EQ(HTTPRequestLogManager::descriptionForStatusCode(500, std::nullopt),
            platform::localizedString("HTTP_500_SUBERR_2147483647", HTTPRequestLogManager::kTable, "No description"));
}

TEST(GatewayLogTest, SubErrorCodes) {
  // Statuses 302, 480 and 504 give 0 whatever the text. For 500 the number has to follow the
  // phrase, in any letter case and after any run of whitespace: "\t\n 42" gives 42, while "abc"
  // gives none. A 404 with the same phrase also gives none.
  struct {
    long status;
    std::optional<std::string> text;
    std::optional<long> sub;
  } cases[] = {
      {302, std::nullopt, 0},     {480, "x", 0},  {504, std::nullopt, 0},
      {500, "Internal Server Error\t\n 42", 42},  {500, "internal server error", std::nullopt},
      {500, "internal server error abc", std::nullopt}, {500, std::nullopt, std::nullopt},
      {404, "Internal Server Error 3", std::nullopt},   {500, "internal server error -5", -5},
  };
  for (const auto& c : cases)
    EXPECT_EQ(HTTPRequestLogManager::subCodeForStatusCode(c.status, c.text), c.sub)
        << c.status << " " << c.text.value_or("nil");
}

TEST(GatewayLogTest, RecommendationsForLogonRedirectAndClientSettings) {
  const std::string login = "https://gw.example.com/cgi/login?x=1";
  // The TGW_VPNERR cookie is what makes a login redirect worth a recommendation; the second list
  // differs only in its cookie and must produce none.
  platform::HeaderList withCookie = {{"Location", "/vpn/index.html"},
                                     {"Set-Cookie", "TGW_VPNERR=4; path=/"}};
  platform::HeaderList without = {{"Location", "/vpn/index.html"}, {"Set-Cookie", "NSC_X=1; path=/"}};
  std::string recom = "Recommendations={\n" + table("HTTP_302_SUBERR_0_RECOM") + "\n}";
  std::string with = HTTPRequestLogManager::messageForURL(login, 302, std::nullopt, withCookie);
  EXPECT_NE(with.find(recom), std::string::npos) << with;
  // The recommendation is found under sub-error 0, yet a zero code is not printed as an attribute.
  EXPECT_EQ(with.find("Sub-error-code"), std::string::npos);
  EXPECT_EQ(HTTPRequestLogManager::messageForURL(login, 302, std::nullopt, without).find("Recommendations"),
            std::string::npos);
  // A cookie with an empty path is still read (it once read before the path).
  platform::HeaderList emptyPath = {{"Set-Cookie", "TGW_VPNERR=1; path="}};
  EXPECT_TRUE(HTTPRequestLogManager::isRecommendationRequiredForStatusCode(302, login, emptyPath));

  // The path is matched without regard to case and with the query still attached; a different path
  // or no URL at all gives no recommendation.
  EXPECT_TRUE(HTTPRequestLogManager::isRecommendationRequiredForStatusCode(480, "https://gw/CGI/SetClient?a", {}));
  EXPECT_FALSE(HTTPRequestLogManager::isRecommendationRequiredForStatusCode(480, "https://gw/cgi/other", {}));
  EXPECT_FALSE(HTTPRequestLogManager::isRecommendationRequiredForStatusCode(480, std::nullopt, {}));
  EXPECT_NE(HTTPRequestLogManager::messageForURL("https://gw/cgi/setclient?wi", 480, std::nullopt, {})
                .find("Recommendations={\n" + table("HTTP_480_SUBERR_0_RECOM")),
            std::string::npos);
}

TEST(GatewayLogTest, ReasonPhraseErrorAndGenericLines) {
  // Outside the special statuses, the description is the lower-case reason phrase and the body
  // plays no part.
  EXPECT_EQ(HTTPRequestLogManager::messageForURL("https://s/x", 404, body("nothing"), {}),
            "Type=\"HTTPResponse\" URL=\"https://s/x\" Status-code=\"404\" Description=\"not found\" ");
  EXPECT_EQ(HTTPRequestLogManager::messageForURL(std::nullopt, 200, std::nullopt, {}), "");

  base::Error e(platform::kUrlErrorDomain, platform::kUrlErrorTimedOut, "The request timed out.");
  // The URL of an error line is taken from this userInfo entry. The second error has none, so its
  // URL attribute is omitted rather than left empty.
  e.userInfo[platform::kErrorFailingUrlStringKey] = std::string("https://s/a");
  EXPECT_EQ(HTTPRequestLogManager::messageForError(&e),
            "Type=\"Error\" URL=\"https://s/a\" Status-code=\"-1001\" Description=\"The request timed out.\"");
  base::Error other("SomeDomain", 3, "Bad thing");
  EXPECT_EQ(HTTPRequestLogManager::messageForError(&other),
            "Type=\"Error\" Status-code=\"3\" Description=\"Bad thing\"");
  // A null error still gives the type prefix, so the caller gets a line and not a crash.
  EXPECT_EQ(HTTPRequestLogManager::messageForError(nullptr), "Type=\"Error\" ");
  EXPECT_EQ(HTTPRequestLogManager::genericMessageForString("hello"), "Type=\"Generic\" hello");
  EXPECT_EQ(HTTPRequestLogManager::genericMessageForString(std::nullopt), "Type=\"Generic\" ");
}

}  // namespace
