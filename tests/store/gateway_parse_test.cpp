// The gateway page scanner: one table per operation, with the scanner's odd
// rules kept, and percent-escaping checked against Python's urllib.
#include <gtest/gtest.h>

#include <random>

#include "gateway_fixture.h"
#include "store/gateway/parse_html.h"
#include "support/peer.h"

namespace {

using Text = ParseHTML::Text;
using Values = ParseHTML::Values;
const Text none = std::nullopt;
std::vector<uint8_t> bytes(const std::string& s) { return {s.begin(), s.end()}; }

TEST(ParseHTML, AttributeOfOneTag) {
  struct Case {
    std::string tag, attribute;
    Text value;
  } cases[] = {
      // The name is found inside "username" first; the next "=" is the name attribute's.
      {R"(<input id="username" name="user">)", "name", "user"},
      {"<input type=text name=pin>", "name", "pin>"},  // unquoted last value keeps ">"
      {"<input name='' value=\"x\">", "name", ""},
      {"<input name=\"\" value=\"x\">", "name", ""},
      {"<INPUT NAME=\"abc\">", "name", "abc"},
      {"<input name=\"a'b\">", "name", "a"},
      {"<input name= \"x\">", "name", "\"x\">"},  // the space ends the run of "=" and quotes
      {"<input name=\"open", "name", "open"},
      {"<input name=>", "name", ">"},
      {"<input name=\"", "name", none},
      {"<input name", "name", none},
      {"<input value=\"x\">", "name", none},
      {"<input value=\"x\">", "", none},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.tag + " / " + c.attribute);
    EXPECT_EQ(ParseHTML::valueOfAttribute(c.attribute, c.tag), c.value);
  }
  EXPECT_EQ(ParseHTML::valueOfAttribute(none, std::string("<a b=c>")), none);
  EXPECT_EQ(ParseHTML::valueOfAttribute(std::string("b"), none), none);
}

TEST(ParseHTML, TagsAndNodeLists) {
  std::string page = "<input a><INPUT b>x<inputx c><input d";
  // A cut-off last tag is not a tag; a longer name that begins with it is.
  EXPECT_EQ(ParseHTML::tagsWithName(std::string("input"), page),
            (std::vector<std::string>{"<input a>", "<INPUT b>", "<inputx c>"}));
  EXPECT_EQ(ParseHTML::allNodesInString(page, std::string("input")),
            (std::vector<std::string>{"<input a>", "<INPUT b>", "<inputx c>"}));
  EXPECT_TRUE(ParseHTML::tagsWithName(std::string("input"), none).empty());
  EXPECT_TRUE(ParseHTML::allNodesInString(none, std::string("input")).empty());

  std::string scripts = "<script>a</script><SCRIPT src=x>b</Script><script>c";
  EXPECT_EQ(ParseHTML::allNodesWithContentInString(scripts, std::string("script")),
            (std::vector<std::string>{"<script>a</script>", "<SCRIPT src=x>b</Script>"}));
  EXPECT_EQ(ParseHTML::allNodesInString(scripts, std::string("script")),
            (std::vector<std::string>{"<script>", "<SCRIPT src=x>", "<script>"}));
  // The tag name plays no part in the general scan.
  EXPECT_EQ(ParseHTML::allNodesInScanner(std::string("[a][b"), std::string("ignored"), "[", "]"),
            (std::vector<std::string>{"[a]"}));
}

TEST(ParseHTML, AttributeOfTheTagWithAValueOrAMarker) {
  std::string page = R"(<input name="x"><input NAME="X" value="v"><input name="y" value="w">)";
  struct Case {
    std::string searchValue;
    Text value;
  } cases[] = {{"x", "v"}, {"Y", "w"}, {"z", none}};
  for (auto& c : cases)
    EXPECT_EQ(ParseHTML::valueOfAttribute(std::string("value"), std::string("input"), page, std::string("name"),
                                          c.searchValue),
              c.value)
        << c.searchValue;

  std::string links = R"(<a href="/1">one</a><a id="CTL00_webSites_ctl00_ctl00_anchor" href="/c/">c</a>)";
  EXPECT_EQ(ParseHTML::valueOfAttributeInTagContainingID(std::string("href"), std::string("a"), links,
                                                         std::string("ctl00_webSites_ctl00_ctl00_anchor")),
            "/c/");
  // The first tag with the marker answers, even without the attribute.
  EXPECT_EQ(ParseHTML::valueOfAttributeInTagContainingID(std::string("href"), std::string("a"),
                                                         std::string("<a id=m><a id=m href=/x>"), std::string("m")),
            none);

  struct Quoted {
    std::string page;
    Text value;
  } quoted[] = {
      {R"(<form method="get" action="/g"><FORM method="POST" action="/p">)", "/p"},
      {R"(<form method="post" action='/single'>)", "/single"},
      {R"(<form method="post">)", none},
      {R"(<form method="post" action="/open>)", none},
      {R"(<form method="get" action="/g">)", none},
  };
  for (auto& q : quoted) {
    SCOPED_TRACE(q.page);
    EXPECT_EQ(ParseHTML::valueOfAttributeFromHTML(std::string("ACTION"), q.page, std::string("FORM"),
                                                  std::string("POST")),
              q.value);
    EXPECT_EQ(ParseHTML::extractFormActionFromHTML(bytes(q.page)), q.value);
  }
}

TEST(ParseHTML, ElementTextAndRefreshPaths) {
  EXPECT_EQ(ParseHTML::valueOfContentForAttribute(std::string("id"), std::string("caption"), std::string("span"),
                                                  std::string("<SPAN ID=\"caption\">\n  Hello there \n</span>")),
            "Hello there");
  EXPECT_EQ(ParseHTML::valueOfContentForAttribute(std::string("id"), std::string("caption"), std::string("span"),
                                                  std::string("<span id='caption'>x</span>")),
            "");
  EXPECT_EQ(ParseHTML::valueOfContentForAttribute(std::string("id"), std::string("caption"), std::string("span"),
                                                  std::string("<span id=\"caption\">x")),
            "");

  struct Case {
    std::string page;
    Text path;
  } cases[] = {
      {R"(<META HTTP-EQUIV="REFRESH" CONTENT="0; URL=/x?a=1&amp;b=2">)", "/x?a=1&b=2"},
      {R"(<meta http-equiv="refresh" content="0;url=/y">)", "/y"},
      {R"(<meta name="z"><meta http-equiv="Refresh" content="5; URL=">)", ""},
      {R"(<meta http-equiv="refresh" content="0">)", none},
      {R"(<meta http-equiv="other" content="0; URL=/x">)", none},
      {"<meta http-equiv=\"refresh\" content=\"0; URL=/\xff\">", none},  // not UTF-8
  };
  for (auto& c : cases) EXPECT_EQ(ParseHTML::extractHTMLRedirectPathFromHTML(bytes(c.page)), c.path) << c.page;
}

TEST(ParseHTML, PercentEscapeEqualsPython) {
  PORTIVO_REQUIRE_PROGRAM("python3");
  std::vector<std::string> texts = {"plain", "a b", "!*'();:@&=+$,/?%#[]", "-._~", "CORP\\bob", "Grüße €",
                                    "\xf0\x9f\x94\x91", "12&3=4", "%5C"};
  std::string all;
  for (int c = 1; c < 128; ++c) all += char(c);
  texts.push_back(all);
  std::mt19937 rng(7);
  for (int i = 0; i < 50; ++i) {
    std::string t;
    for (int k = 0, n = int(rng() % 24) + 1; k < n; ++k) t += char(rng() % 255 + 1);
    texts.push_back(t);
  }
  auto expected = GatewayTest::pythonQuote(texts);
  ASSERT_EQ(expected.size(), texts.size());
  for (size_t i = 0; i < texts.size(); ++i) EXPECT_EQ(ParseHTML::percentEscape(texts[i]), expected[i]) << i;
  EXPECT_EQ(ParseHTML::percentEscape(none), "");
  EXPECT_EQ(ParseHTML::percentEscape(std::string()), "");
}

TEST(ParseHTML, CredentialsOfFormBodies) {
  std::string pad(250, 'x');
  struct Case {
    const char* what;
    std::string body;
    Values expected;
  } cases[] = {
      {"standard", "LoginType=Explicit&username=bob&password=pw&bgLogin=Log+On",
       {{"user", "bob"}, {"pass", "pw"}, {"type", "se"}}},
      {"advanced with a domain user",
       "__VIEWSTATE=v&ctl07%24PRIMARY_USERNAME=CORP%5Cbob&ctl07%24PRIMARY_PASSWORD=p%26w",
       {{"user", "CORP%5Cbob"}, {"pass", "p%26w"}, {"domain", "CORP"}, {"userOnly", "bob"}, {"type", "ae"}}},
      {"two escaped backslashes: no split", "&username=A%5CB%5Cc", {{"user", "A%5CB%5Cc"}, {"type", "se"}}},
      {"enterprise", "login=bob&passwd=pw&passwd1=123456",
       {{"user", "bob"}, {"pass", "pw"}, {"pass1", "123456"}, {"type", "ee"}}},
      {"match ignores case, empty values are skipped", "&USERNAME=bob&password=&x=1",
       {{"user", "bob"}, {"type", "se"}}},
      // Only what follows the first 250 characters is searched.
      {"300 characters, the user in the first 250", "&username=bob" + std::string(287, 'y'), {}},
      {"300 characters, the user after them", pad + "&username=bob" + std::string(37, 'y'),
       {{"user", "bob" + std::string(37, 'y')}, {"type", "se"}}},
      {"nothing", "a=1&b=2", {}},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(ParseHTML::kqUserPassFromBody(c.body), c.expected);
  }
  EXPECT_TRUE(ParseHTML::kqUserPassFromBody(none).empty());

  std::vector<ParseHTML::FormBodyItem> items{{"a", "a=", {}}, {"b", "b=", {}}};
  EXPECT_EQ(ParseHTML::kqSearchBodyTest(std::string("a=1&b="), items), (Values{{"a", "1"}}));
  EXPECT_EQ(items[0].value, "1");
  EXPECT_EQ(items[1].value, none);
}

TEST(ParseHTML, NewPasswordOfChangePasswordBodies) {
  struct Case {
    std::string body, type;
    std::optional<Values> expected;
  } cases[] = {
      {"response=n3w", "ee", Values{{"newPass", "n3w"}}},
      {"response=n3w&more=1", "ee", std::nullopt},
      {"x=1&response=n3w", "ee", std::nullopt},
      {"response=", "ee", std::nullopt},
      {"a=1&ctl07%24inputNewPassword=n&ctl07%24inputConfirmNewPassword=v", "ae",
       Values{{"newPass", "n"}, {"verPass", "v"}}},
      {"a=1", "ae", Values{}},
      {"response=n3w", "se", std::nullopt},
  };
  for (auto& c : cases) EXPECT_EQ(ParseHTML::kqChangePassFromBody(c.body, c.type), c.expected) << c.body;
}

}  // namespace
