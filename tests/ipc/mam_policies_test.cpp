// Managed-app policies: the document read as xmllint reads it, the getters'
// defaults, the checks, schema verdicts equal xmllint's, and no entity of a
// document or schema ever fetched.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "base/base64.h"
#include "ipc/policy_checker.h"
#include "ipc/wrap_lib_log.h"
#include "ipc_test_peer.h"
#include "platform/device_environment.h"
#include "platform/wifi_networks.h"
#include "support/temp_dir.h"

namespace {

using namespace ipc;

// Turns text into the form policiesFromBase64String takes. The bytes are copied one for one, so
// NUL and non-ASCII characters are encoded as they stand and an empty string becomes an empty byte
// list.
std::string b64(const std::string& s) { return base::base64Encode(std::vector<uint8_t>(s.begin(), s.end())); }

// Gives each test a temporary directory and a record of console lines. SetUp and TearDown also
// manage process-wide state (console hook, Wi-Fi answer, device flag), which would otherwise leak
// from one test into the next.
class MamPolicies : public testsupport::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    PORTIVO_REQUIRE_PROGRAM("xmllint");
    // The hook is global and captures this fixture, so it may not outlive it; TearDown clears it
    // before the console vector goes away.
    wrapLibConsole() = [this](const std::string& line) { console.push_back(line); };
  }
  void TearDown() override {
    wrapLibConsole() = nullptr;
    // Passing nullopt differs from passing an empty map: the empty map is itself a test answer,
    // "connected to nothing", which the first test uses.
    platform::setWifiNetworksForTesting(std::nullopt);
    platform::DeviceEnvironment::current().setDeviceCompromised(false);
    TempDirTest::TearDown();
  }
  // xmllint's text of the last element of that name.
  std::string xpathText(const std::filesystem::path& file, const std::string& name) {
    std::string out;
    // The parentheses matter: (//X)[last()] picks the last X of the whole document, while
    // //X[last()] would pick the last one under each parent. string() joins the text of nested
    // elements and CDATA and resolves character references such as &amp;amp;.
    testsupport::runCommand("xmllint --nonet --xpath " + ipctest::shellQuote("string((//" + name + ")[last()])") +
                                " " + ipctest::shellQuote(file.string()) + " 2>/dev/null",
                            &out);
    if (!out.empty() && out.back() == '\n') out.pop_back();  // xmllint ends the answer with a line feed
    return out;
  }
  std::vector<std::string> elementNames(const std::filesystem::path& file) {
    std::string out;
    // xmllint prints nested elements again under each ancestor, so the names repeat and sort -u
    // reduces them to one each. End tags do not match, because the character after "<" must be a
    // letter or underscore; an empty element's name stops before its slash.
    testsupport::runCommand("xmllint --nonet --xpath " + ipctest::shellQuote("//*") + " " +
                                ipctest::shellQuote(file.string()) + " 2>/dev/null | grep -o '<[A-Za-z_][^ />]*' | cut -c2- | sort -u",
                            &out);
    std::vector<std::string> names;
    size_t at = 0;
    // A name counts only once its line feed is found. sort ends each line with one, so nothing is
    // lost, and empty output gives an empty list.
    for (size_t end; (end = out.find('\n', at)) != std::string::npos; at = end + 1) names.push_back(out.substr(at, end - at));
    return names;
  }
  // Searches what has been logged since the vector was last cleared, so a message from an earlier
  // step also satisfies it. A test that repeats a step must clear console in between.
  bool consoleHas(const std::string& text) const {
    for (auto& l : console)
      if (l.find(text) != std::string::npos) return true;
    return false;
  }
  std::vector<std::string> console;
};

TEST_F(MamPolicies, TheExampleDocumentReadsAsXmllintReadsIt) {
  // Each line tries one reading rule: blanks kept, an empty element, nested text, CDATA whose
  // "&amp;" stays literal, a repeated name, a comment, and a child named like the root. Group, for
  // example, reads as "lead x & y tail [raw] &amp; ".
  const std::string doc =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<MobileAppPolicies>\n"
      "  <WifiOnly>true</WifiOnly>\n"
      "  <InternalWifiNetworks> Corp , Guest,,</InternalWifiNetworks>\n"
      "  <RequireInternalNetwork/>\n"
      "  <Group>lead <A>x &amp; y</A> tail<![CDATA[ [raw] &amp; ]]></Group>\n"
      "  <AppGroupId>group-7</AppGroupId>\n"
      "  <AppGroupId>group-8</AppGroupId>\n"
      "  <!-- a comment is no policy -->\n"
      "  <MobileAppPolicies>inner</MobileAppPolicies>\n"
      "</MobileAppPolicies>\n";
  auto file = tmp.write("policy.xml", doc);
  auto policies = policiesFromBase64String(b64(doc));
  ASSERT_TRUE(policies);
  auto names = elementNames(file);
  // Neither the root nor the inner element of the same name may appear as a policy. Seven distinct
  // names become six, and since the sizes must agree and each name must be found, the two key sets
  // are equal.
  names.erase(std::remove(names.begin(), names.end(), "MobileAppPolicies"), names.end());
  ASSERT_EQ(policies->size(), names.size());
  for (auto& name : names) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(policies->count(name));
    EXPECT_EQ(policies->at(name), xpathText(file, name));
  }
  EXPECT_EQ(policies->at("AppGroupId"), "group-8") << "the later element wins";

  PolicyChecker checker;
  EXPECT_TRUE(checker.GetPolicyAsBOOL("WifiOnly", &*policies, false));
  // " Corp , Guest,," splits into four pieces; the blanks are trimmed and the two empty pieces
  // dropped, which leaves Corp and Guest.
  auto list = PolicyCheckerHelper::ArrayFromString(*checker.GetPolicyAsString("InternalWifiNetworks", &*policies, ""), ",");
  ASSERT_TRUE(list);
  EXPECT_EQ(*list, (std::vector<std::string>{"Corp", "Guest"}));
  // One interface on a listed network is enough; eth0, which has no network name, does not spoil
  // the match.
  platform::setWifiNetworksForTesting(std::map<std::string, std::optional<std::string>>{{"wlan0", "Corp"}, {"eth0", std::nullopt}});
  EXPECT_TRUE(checker.CheckPermittedNetworks(*list));
  platform::setWifiNetworksForTesting(std::map<std::string, std::optional<std::string>>{{"wlan0", "corp"}});
  EXPECT_FALSE(checker.CheckPermittedNetworks(*list)) << "names compare exactly";
  // Being on no network fails against a list that has names, but an empty list restricts nothing
  // and passes even then.
  platform::setWifiNetworksForTesting(std::map<std::string, std::optional<std::string>>{});
  EXPECT_FALSE(checker.CheckPermittedNetworks(*list));
  EXPECT_TRUE(checker.CheckPermittedNetworks({}));
}

TEST_F(MamPolicies, GettersAndChecksFallBackToTheirDefaults) {
  // The first key is stored in lower case and asked for as "WifiOnly" below, so lookups must
  // ignore case.
  Policies p = {{"wifionly", "YES"}, {"Empty", ""}, {"Count", " 42abc"}, {"Ratio", "2.5x"}, {"Neg", "-007"},
                {"Zero", "+00"}, {"No", "no"}, {"Word", "tRue"}};
  PolicyChecker c;
  // Except for Missing, the default is the opposite of the wanted answer, so a getter that merely
  // returned its default would fail. "-007" is true because a nonzero digit follows the sign and
  // zeros, and "+00" is false. An empty value is present and reads as false, whatever the default.
  struct BoolCase {
    const char* key;
    bool dflt, want;
  } bools[] = {{"WifiOnly", false, true}, {"Neg", false, true},  {"Zero", true, false}, {"No", true, false},
               {"Word", false, true},     {"Missing", true, true}, {"Missing", false, false}, {"Empty", true, false}};
  for (auto& b : bools) EXPECT_EQ(c.GetPolicyAsBOOL(b.key, &p, b.dflt), b.want) << b.key;
  // The string getter treats an empty value like a missing one when a default is given. With
  // nullopt as default the two stay apart: empty gives "", missing gives nullopt.
  EXPECT_EQ(c.GetPolicyAsString("Empty", &p, std::string("dflt")), "dflt");
  EXPECT_EQ(c.GetPolicyAsString("Empty", &p, std::nullopt), "");
  EXPECT_EQ(c.GetPolicyAsString("Missing", &p, std::nullopt), std::nullopt);
  EXPECT_TRUE(consoleHas("WARNING: Missing field is not found."));
  EXPECT_EQ(c.GetPolicyAsString(" WIFIONLY ", &p, std::nullopt), "YES") << "the key is trimmed and its case ignored";
  // Number reading skips the leading blank and stops at the first character that does not fit, so
  // " 42abc" gives 42 and "2.5x" gives 2.5.
  EXPECT_EQ(c.GetPolicyAsInteger("Count", &p, 5), 42);
  EXPECT_EQ(c.GetPolicyAsInteger("Missing", &p, 5), 5);
  EXPECT_EQ(c.GetPolicyAsDouble("Ratio", &p, 1.0), 2.5);
  // A null map is allowed: the default comes back and an error is logged, with no lookup.
  EXPECT_EQ(c.GetPolicyAsString("WifiOnly", nullptr, std::string("d")), "d");
  EXPECT_TRUE(consoleHas("**ERROR** No MyAppPolicies found."));

  // The blocked-device policy: missing counts as YES.
  auto& env = platform::DeviceEnvironment::current();
  Policies none, off = {{"BlockJailbrokenDevices", "false"}};
  EXPECT_TRUE(c.CheckJailBrokenPolicy(&none));
  // From here the same calls that passed must fail, unless the policy is explicitly off. A null
  // map is treated like a missing policy and fails too.
  env.setDeviceCompromised(true);
  EXPECT_FALSE(c.CheckJailBrokenPolicy(&none));
  EXPECT_FALSE(c.CheckJailBrokenPolicy(nullptr));
  EXPECT_TRUE(c.CheckJailBrokenPolicy(&off));

  // When only empty pieces remain the result is nullopt, not an empty list, so callers must test
  // it before use. The separator is a whole string and may be longer than one character, as "::"
  // shows.
  EXPECT_EQ(PolicyCheckerHelper::ArrayFromString(" , ,", ","), std::nullopt);
  EXPECT_EQ(PolicyCheckerHelper::ArrayFromString("a::b", "::"), (std::vector<std::string>{"a", "b"}));
  // The entry is trimmed and, with the last argument true, compared without regard to case.
  // Looking for nullopt matches nothing.
  EXPECT_TRUE(PolicyCheckerHelper::StringArrayContains({" Corp "}, std::string("corp"), true));
  EXPECT_FALSE(PolicyCheckerHelper::StringArrayContains({"Corp"}, std::nullopt, true));
}

TEST_F(MamPolicies, WhatIsNoPolicyDocumentGivesNothing) {
  const char* bad[] = {"this is not xml", "<a><b></a>", "", "<MobileAppPolicies>"};
  for (const char* text : bad) {
    // Without this, the message logged for the first bad text would satisfy the check for the
    // later ones.
    console.clear();
    EXPECT_EQ(policiesFromBase64String(b64(text)), std::nullopt) << text;
    EXPECT_TRUE(consoleHas("policiesFromBase64String: XML parsing error.")) << text;
  }
  // A root without children is a proper document with no policies: the result is an empty map,
  // which callers can tell from the nullopt of a parse failure.
  EXPECT_EQ(policiesFromBase64String(b64("<MobileAppPolicies/>")), Policies{});
}

// A loopback listener that counts and at once closes the connections it
// gets, so a fetch fails fast instead of waiting for an answer.
class Listener {
 public:
  Listener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    // Zeroed, so the port is 0 and the system picks a free one; getsockname then reads back which.
    // Parallel runs therefore do not compete for a fixed port.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    ::listen(fd_, 8);
    // Started last, once the socket listens and port_ is set, because the loop uses fd_ at once.
    thread_ = std::thread([this] {
      for (;;) {
        int c = ::accept(fd_, nullptr, nullptr);
        if (c < 0) return;
        ++count_;
        ::close(c);
      }
    });
  }
  // The order matters: shutdown makes the blocked accept return an error, which ends the loop,
  // then the thread is joined. Closing first could let the descriptor number be reused while the
  // thread still accepts on it.
  ~Listener() {
    ::shutdown(fd_, SHUT_RDWR);
    thread_.join();
    ::close(fd_);
  }
  uint16_t port() const { return port_; }
  int connections() const { return count_; }

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
  // Atomic because the accept thread increments it while the test thread reads it.
  std::atomic<int> count_{0};
  std::thread thread_;
};

TEST_F(MamPolicies, NoEntityOrSchemaPartIsFetched) {
  Listener listener;
  std::string url = "http://127.0.0.1:" + std::to_string(listener.port()) + "/x";
  auto secret = tmp.write("secret.txt", "SECRET-CONTENT");
  // The four cases are an entity from the network, one from a file, an external DTD, and nested
  // internal entities. The last needs no fetch and grows to only 3 x 10 x 10 = 300 characters, yet
  // it is refused as well.
  std::string docs[] = {
      "<!DOCTYPE MobileAppPolicies [<!ENTITY e SYSTEM \"" + url + "\">]><MobileAppPolicies><A>&e;</A></MobileAppPolicies>",
      "<!DOCTYPE MobileAppPolicies [<!ENTITY e SYSTEM \"file://" + secret.string() +
          "\">]><MobileAppPolicies><A>&e;</A></MobileAppPolicies>",
      "<!DOCTYPE MobileAppPolicies SYSTEM \"" + url + "\"><MobileAppPolicies><A>a</A></MobileAppPolicies>",
      "<!DOCTYPE MobileAppPolicies [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\">]>"
      "<MobileAppPolicies><A>&b;&b;&b;</A></MobileAppPolicies>",
  };
  for (auto& d : docs) {
    auto p = policiesFromBase64String(b64(d));
    // The whole document is refused, not just the element that uses the entity: there is no map
    // with an empty or partial A.
    EXPECT_EQ(p, std::nullopt) << d;
  }
  auto schema = tmp.write("inc.xsd", "<xs:schema xmlns:xs=\"http://www.w3.org/2001/XMLSchema\"><xs:include schemaLocation=\"" +
                                         url + "\"/><xs:element name=\"A\" type=\"xs:string\"/></xs:schema>");
  // The verdict is ignored on purpose; what counts is that the include's location is not contacted
  // while the schema loads.
  XMLSchemaValidator::validateXML("<A>a</A>", schema.string());
  EXPECT_EQ(listener.connections(), 0) << "something was fetched";
}

TEST_F(MamPolicies, SchemaVerdictsEqualXmllints) {
  auto schema = tmp.write("policies.xsd",
                          "<xs:schema xmlns:xs=\"http://www.w3.org/2001/XMLSchema\">"
                          "<xs:element name=\"MobileAppPolicies\"><xs:complexType><xs:sequence>"
                          "<xs:element name=\"WifiOnly\" type=\"xs:boolean\" minOccurs=\"0\"/>"
                          "<xs:element name=\"AppGroupId\" type=\"xs:string\" minOccurs=\"0\"/>"
                          "<xs:element name=\"MaxIdle\" type=\"xs:int\" minOccurs=\"0\"/>"
                          "</xs:sequence></xs:complexType></xs:element></xs:schema>");
  // In order: valid, a bad boolean, children out of sequence, valid with an empty string and a
  // negative number, a number beyond the 32-bit range, an undeclared child, an undeclared root,
  // and a document that is not well formed.
  const char* docs[] = {
      "<MobileAppPolicies><WifiOnly>true</WifiOnly></MobileAppPolicies>",
      "<MobileAppPolicies><WifiOnly>maybe</WifiOnly></MobileAppPolicies>",
      "<MobileAppPolicies><AppGroupId>g</AppGroupId><WifiOnly>1</WifiOnly></MobileAppPolicies>",
      "<MobileAppPolicies><WifiOnly>0</WifiOnly><AppGroupId/><MaxIdle>-3</MaxIdle></MobileAppPolicies>",
      "<MobileAppPolicies><MaxIdle>99999999999</MaxIdle></MobileAppPolicies>",
      "<MobileAppPolicies><Other/></MobileAppPolicies>",
      "<Other/>",
      "<MobileAppPolicies>",
  };
  int n = 0;
  for (const char* d : docs) {
    SCOPED_TRACE(d);
    auto file = tmp.write("doc" + std::to_string(n++) + ".xml", d);
    // xmllint exits with 0 only when the document validates, so malformed and invalid input both
    // count as a refusal, just as validateXML has a single false for both.
    int rc = testsupport::runCommand("xmllint --nonet --noout --schema " + ipctest::shellQuote(schema.string()) + " " +
                                         ipctest::shellQuote(file.string()) + " >/dev/null 2>&1",
                                     nullptr);
    EXPECT_EQ(XMLSchemaValidator::validateXML(d, schema.string()), rc == 0);
  }
  // A schema that is absent or cannot be parsed gives false, even though docs[0] is valid under
  // the real schema.
  EXPECT_FALSE(XMLSchemaValidator::validateXML(docs[0], (tmp.path() / "missing.xsd").string()));
  EXPECT_FALSE(XMLSchemaValidator::validateXML(docs[0], tmp.write("bad.xsd", "<xs:schema").string()));
}

}  // namespace
