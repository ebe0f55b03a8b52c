// The token service's messages: what we write (checked by xmllint) and what
// we read, with the reply's namespace declared by prefix, by default or not
// at all.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <memory>

#include "auth/token/device.h"
#include "auth/token/protocol_constants.h"
#include "auth/token/token_manager.h"
#include "auth/token/token_messages.h"
#include "support/peer.h"
#include "support/temp_dir.h"

namespace {

std::vector<uint8_t> bytes(const std::string& s) { return {s.begin(), s.end()}; }
std::string text(const std::vector<uint8_t>& b) { return {b.begin(), b.end()}; }

struct Run {
  int status;
  std::string out;
};
Run run(const std::string& command) {
  Run r{-1, {}};
  FILE* p = popen((command + " 2>&1").c_str(), "r");
  if (!p) return r;
  char buf[4096];
  for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) r.out.append(buf, n);
  int s = pclose(p);
  r.status = WIFEXITED(s) ? WEXITSTATUS(s) : -1;
  return r;
}

// xmllint accepts the document; answers the value of an XPath expression.
std::string lint(const std::vector<uint8_t>& doc, const std::string& xpath) {
  testsupport::TempDir dir;
  auto file = dir.write("doc.xml", text(doc));
  auto wellFormed = run("xmllint --noout " + file.string());
  EXPECT_EQ(wellFormed.status, 0) << wellFormed.out << text(doc);
  auto value = run("xmllint --xpath \"" + xpath + "\" " + file.string());
  EXPECT_EQ(value.status, 0) << value.out;
  if (!value.out.empty() && value.out.back() == '\n') value.out.pop_back();
  return value.out;
}

TEST(TokenMessages, RequestTokenIsWrittenWithEveryElement) {
  PORTIVO_REQUIRE_PROGRAM("xmllint");
  RequestToken empty(std::nullopt, std::nullopt, "Store & <Service>", "http://s/x?a=1&b=2");
  auto doc = empty.asXMLDocument();
  EXPECT_TRUE(text(doc).starts_with("<?xml version=\"1.0\"?>\n<requesttoken xmlns=\"")) << text(doc);
  std::string ns = token_protocol::kRequestTokenNamespace;
  auto in = [&](const std::string& name) { return "/*[local-name()='requesttoken' and namespace-uri()='" + ns +
                                                   "']/*[local-name()='" + name + "' and namespace-uri()='" + ns + "']"; };
  EXPECT_EQ(lint(doc, "count(/*/*)"), "4");
  EXPECT_EQ(lint(doc, "count(" + in("reqtokentemplate") + ")"), "1");
  EXPECT_EQ(lint(doc, "string(" + in("for-service") + ")"), "Store & <Service>");
  EXPECT_EQ(lint(doc, "string(" + in("for-service-url") + ")"), "http://s/x?a=1&b=2");
  EXPECT_EQ(lint(doc, "name(/*/*[4])"), "requested-lifetime");
  EXPECT_FALSE(empty.isValid());  // no template

  RequestToken full("0.08:00:00", "", "realm", "http://s/");
  EXPECT_TRUE(full.isValid());
  EXPECT_EQ(lint(full.asXMLDocument(), "string(/*/*[4])"), "0.08:00:00");
  EXPECT_FALSE(RequestToken("1", "", "", "http://s/").isValid());
  EXPECT_FALSE(RequestToken("1", "", "r", std::nullopt).isValid());

  // Characters XML cannot carry never make the document unreadable.
  RequestToken odd("1", "", std::string("a\x01" "b\xff" "c\0d", 7), "http://s/");
  EXPECT_EQ(lint(odd.asXMLDocument(), "string(/*/*[1])"), "abcd");
}

TEST(TokenMessages, DestroyTokenAndDeviceAreWritten) {
  PORTIVO_REQUIRE_PROGRAM("xmllint");
  DestroyToken destroy(base::SecretString("tok<1>"));
  EXPECT_TRUE(destroy.isValid());
  EXPECT_FALSE(DestroyToken(base::SecretString()).isValid());
  EXPECT_FALSE(DestroyToken(std::nullopt).isValid());
  auto doc = destroy.asXMLDocument();
  EXPECT_EQ(lint(doc, "namespace-uri(/*)"), token_protocol::kDestroyTokenNamespace);
  EXPECT_EQ(lint(doc, "name(/*)"), "destroytoken");
  EXPECT_EQ(lint(doc, "string(/*/*[local-name()='token'])"), "tok<1>");

  Device device("My Tablet", "Tablet", std::nullopt, "17.0", "abc");
  auto d = device.asXMLDocument();
  EXPECT_EQ(lint(d, "namespace-uri(/*)"), token_protocol::kDevicePropertiesNamespace);
  EXPECT_EQ(lint(d, "concat(name(/*), ':', name(/*/*[1]), ',', name(/*/*[2]), ',', name(/*/*[3]), ',', "
                    "name(/*/*[4]), ',', count(/*/*))"),
            "Device:name,type,os_version,mobile_identity,4");
}

TEST(TokenMessages, ResponsesAreReadInTheNamespaceTheyDeclare) {
  const std::string body =
      "<X:expiry>E</X:expiry><X:issued>I</X:issued><X:lifetime>L</X:lifetime><X:for-service>S</X:for-service>"
      "<X:token-template/><X:token>T</X:token><X:for-service-url>U</X:for-service-url>";
  auto as = [&](const std::string& open, const std::string& prefix) {
    std::string b = body;
    for (size_t at; (at = b.find("X:")) != std::string::npos;) b.replace(at, 2, prefix);
    return open + b + "</" + prefix + "r>";
  };
  struct Case {
    std::string name, xml;
  } cases[] = {
      {"prefixed", as("<t:r xmlns:t='urn:tokens'>", "t:")},
      {"default", as("<r xmlns='urn:tokens' xmlns:o='urn:other'>", "")},
      {"none", as("<r>", "")},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = RequestTokenResponse::requestTokenResponseWithData(bytes(c.xml), nullptr);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->expiry, "E");
    EXPECT_EQ(r->issued, "I");
    EXPECT_EQ(r->lifetime, "L");
    EXPECT_EQ(r->serviceId, "S");
    EXPECT_EQ(r->tokenTemplate, "");
    ASSERT_TRUE(r->token);
    EXPECT_EQ(r->token->reveal(), "T");
    EXPECT_EQ(r->forServiceUrl, "U");
    EXPECT_TRUE(r->isValid());
  }
  // Elements of another namespace do not count; a missing token leaves the response valid.
  auto r = RequestTokenResponse::requestTokenResponseWithData(
      bytes("<t:r xmlns:t='urn:a' xmlns:o='urn:b'><o:token>no</o:token><t:expiry>E</t:expiry><t:issued>I</t:issued>"
            "<t:lifetime>L</t:lifetime><t:token-template>x</t:token-template><wrap><t:token>deep</t:token></wrap>"
            "</t:r>"),
      nullptr);
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->token);
  EXPECT_TRUE(r->isValid());
  r = RequestTokenResponse::requestTokenResponseWithData(bytes("<r><expiry>E</expiry><issued>I</issued></r>"), nullptr);
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->isValid());  // no lifetime, no template

  auto d = DestroyTokenResponse::destroyTokenResponseWithData(
      bytes("<d:destroytokenresponse xmlns:d='urn:d'><d:status>success</d:status></d:destroytokenresponse>"), nullptr);
  ASSERT_TRUE(d);
  EXPECT_EQ(d->status, "success");
  EXPECT_TRUE(d->isValid());
  d = DestroyTokenResponse::destroyTokenResponseWithData(bytes("<other/>"), nullptr);
  ASSERT_TRUE(d);
  EXPECT_FALSE(d->isValid());

  auto named = Device::deviceWithResponseData(bytes("<Device xmlns='urn:dev'><name>Server's</name></Device>"), nullptr);
  ASSERT_TRUE(named);
  EXPECT_EQ(named->name, "Server's");
  named = Device::deviceWithResponseData(bytes("<Device xmlns='urn:dev'><type>t</type></Device>"), nullptr);
  ASSERT_TRUE(named);
  EXPECT_FALSE(named->name);
}

TEST(TokenMessages, ChoicesInDocumentOrder) {
  const std::string choices =
      "<X:choices><X:choice><X:protocol>ExplicitForms</X:protocol><X:location>http://a/e</X:location></X:choice>"
      "<X:choice><X:protocol>OrvaneKQBasic</X:protocol></X:choice>"
      "<X:choice><X:location>http://a/c</X:location><X:protocol>Certificate</X:protocol></X:choice></X:choices>";
  auto as = [&](const std::string& open, const std::string& prefix) {
    std::string b = choices;
    for (size_t at; (at = b.find("X:")) != std::string::npos;) b.replace(at, 2, prefix);
    return open + b + "</" + prefix + "requesttokenchoices>";
  };
  struct Case {
    std::string name, xml;
  } cases[] = {
      {"prefixed", as("<c:requesttokenchoices xmlns:c='urn:choices'>", "c:")},
      {"default", as("<requesttokenchoices xmlns='urn:choices'>", "")},
      {"none", as("<requesttokenchoices>", "")},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = RequestTokenChoices::requestTokenChoiceWithData(bytes(c.xml), nullptr);
    ASSERT_TRUE(r);
    ASSERT_EQ(r->choicesCount(), 3u);
    EXPECT_EQ(r->protocolList[0].protocol, "ExplicitForms");
    EXPECT_EQ(r->protocolList[0].location, "http://a/e");
    EXPECT_EQ(r->protocolList[1].protocol, "OrvaneKQBasic");
    EXPECT_FALSE(r->protocolList[1].location);
    EXPECT_EQ(r->protocolList[2].protocol, "Certificate");
    EXPECT_EQ(r->protocolList[2].location, "http://a/c");
  }
  auto none = RequestTokenChoices::requestTokenChoiceWithData(bytes("<c:requesttokenchoices xmlns:c='urn:c'/>"), nullptr);
  ASSERT_TRUE(none);
  EXPECT_EQ(none->choicesCount(), 0u);
  // Choices in another namespace than the root's are not this reply's.
  auto other = RequestTokenChoices::requestTokenChoiceWithData(
      bytes("<requesttokenchoices xmlns='urn:c'><choices xmlns='urn:x'><choice/></choices></requesttokenchoices>"),
      nullptr);
  ASSERT_TRUE(other);
  EXPECT_EQ(other->choicesCount(), 0u);

  RequestTokenChoices twice;
  twice.protocolList = {{"ExplicitForms", "http://first"}, {"ExplicitForms", "http://second"}, {"Certificate", {}}};
  auto found = TokenManager::findProtocolWithName("ExplicitForms", twice);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->location, "http://first");
  EXPECT_FALSE(TokenManager::findProtocolWithName("explicitforms", twice));
}

TEST(TokenMessages, DataThatIsNotXmlGivesNoRecordAndTheReadersError) {
  for (std::string bad : {"", "{\"json\": 1}", "<r><token>t</r>", "<?xml version='1.0'?>"}) {
    SCOPED_TRACE(bad);
    std::optional<base::Error> e1, e2, e3, e4;
    EXPECT_FALSE(RequestTokenChoices::requestTokenChoiceWithData(bytes(bad), &e1));
    EXPECT_FALSE(RequestTokenResponse::requestTokenResponseWithData(bytes(bad), &e2));
    EXPECT_FALSE(DestroyTokenResponse::destroyTokenResponseWithData(bytes(bad), &e3));
    EXPECT_FALSE(Device::deviceWithResponseData(bytes(bad), &e4));
    for (auto* e : {&e1, &e2, &e3, &e4}) {
      ASSERT_TRUE(*e);
      EXPECT_EQ((*e)->domain, "XMLParserErrorDomain");
    }
  }
}

TEST(TokenMessages, LoginResultStartsWithNoActionAndNoState) {
  LoginResult r;
  EXPECT_EQ(r.loginAction, 3);
  EXPECT_EQ(r.protocolState, 5);
  EXPECT_FALSE(r.primaryToken || r.serviceToken || r.formsParser || r.postParams || r.error);
}

}  // namespace
