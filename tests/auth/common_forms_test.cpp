// The login-form description read into its model: one table of documents,
// each with what the parser must make of it.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "auth/token/common_forms_parser.h"

namespace {

using Parser = std::shared_ptr<const CommonFormsParser>;

std::vector<uint8_t> bytes(const std::string& s) { return {s.begin(), s.end()}; }

// A document whose requirements are the given "Requirement" elements.
std::string formWith(const std::string& requirements, const std::string& extra = "") {
  return "<AuthenticateResponse><Status>success</Status><Result>more-info</Result>"
         "<AuthenticationRequirements><PostBack>/p</PostBack><Requirements>" +
         extra + requirements + "</Requirements></AuthenticationRequirements></AuthenticateResponse>";
}

std::string requirement(const std::string& id, const std::string& type, const std::string& rest = "") {
  return "<Requirement><Credential><ID>" + id + "</ID><Type>" + type + "</Type></Credential>" + rest +
         "</Requirement>";
}

const KQRequirementList& list(const Parser& p) {
  static const KQRequirementList kNone;
  auto r = p ? p->authenticationRequirements() : nullptr;
  return r ? r->authenticationRequirements() : kNone;
}

std::shared_ptr<const KQAuthUIInputField> input(const Parser& p, size_t i = 0) {
  return list(p).size() > i ? list(p)[i]->inputField() : nullptr;
}

TEST(CommonForms, ParserTable) {
  struct Case {
    std::string name, xml;
    std::function<void(const Parser&)> check;
  } cases[] = {
      {"credential types are case-sensitive; passwordone is a password",
       formWith(requirement("a", "password") + requirement("b", "passwordone") + requirement("c", "RSApasscode") +
                requirement("d", "rsapasscode") + requirement("e", "Password") + "<Requirement><Credential>"
                "<ID>f</ID><SaveID>keep</SaveID></Credential></Requirement>"),
       [](const Parser& p) {
         std::vector<int32_t> types;
         for (auto& r : list(p)) types.push_back(r->credential()->credentialType());
         EXPECT_EQ(types, (std::vector<int32_t>{2, 2, 9, 0, 0, 0}));
         EXPECT_EQ(list(p)[5]->credential()->saveID(), "keep");
       }},
      {"label types are case-sensitive; label text is UTF-8 data of type 1",
       formWith(requirement("a", "none", "<Label><Text>Sign in \xc3\xa9</Text><Type>heading</Type></Label>") +
                requirement("b", "none", "<Label><Text>x</Text><Type>Heading</Type></Label>") +
                requirement("c", "none", "<Label><Type>error</Type><HighlightFields><CredentialID>u</CredentialID>"
                                         "<CredentialID>p</CredentialID></HighlightFields></Label>") +
                requirement("d", "none")),
       [](const Parser& p) {
         ASSERT_EQ(list(p).size(), 4u);
         auto heading = list(p)[0]->label();
         EXPECT_EQ(heading->labelType(), kKQLabelHeading);
         ASSERT_TRUE(heading->data());
         EXPECT_EQ(heading->data()->type(), 1);
         EXPECT_EQ(heading->data()->content(), bytes("Sign in \xc3\xa9"));
         EXPECT_FALSE(heading->highlightFields());
         EXPECT_EQ(list(p)[1]->label()->labelType(), kKQLabelNone);
         EXPECT_EQ(list(p)[2]->label()->labelType(), kKQLabelError);
         EXPECT_FALSE(list(p)[2]->label()->data());
         EXPECT_EQ(list(p)[2]->label()->highlightFields(), (std::vector<std::string>{"u", "p"}));
         EXPECT_FALSE(list(p)[3]->label());
         EXPECT_FALSE(list(p)[3]->inputField());
       }},
      {"Text is tested before ComboBox, whatever the document's order",
       formWith(requirement("a", "none", "<Input><ComboBox><DisplayValues><DisplayValue><Display>D</Display>"
                                         "<Value>V</Value></DisplayValue></DisplayValues></ComboBox>"
                                         "<Text><InitialValue>iv</InitialValue><Constraint>^[0-9]+$</Constraint>"
                                         "<ReadOnly>yes</ReadOnly></Text></Input>")),
       [](const Parser& p) {
         auto in = input(p);
         ASSERT_TRUE(in);
         EXPECT_EQ(in->inputFieldType(), kKQInputText);
         auto text = in->as<KQAuthUITextField>();
         ASSERT_TRUE(text);
         EXPECT_EQ(text->initialValue(), "iv");
         EXPECT_EQ(text->constraints(), "^[0-9]+$");
         EXPECT_TRUE(text->readonly());
         EXPECT_FALSE(text->secret());
       }},
      {"Secret: true and 1 are secure; false, 0, blank and absent are not",
       formWith(requirement("a", "password", "<Input><Text><Secret>true</Secret></Text></Input>") +
                requirement("b", "password", "<Input><Text><Secret>1</Secret></Text></Input>") +
                requirement("c", "password", "<Input><Text><Secret> +007</Secret></Text></Input>") +
                requirement("d", "password", "<Input><Text><Secret>false</Secret></Text></Input>") +
                requirement("e", "password", "<Input><Text><Secret>0</Secret></Text></Input>") +
                requirement("f", "password", "<Input><Text><Secret>  </Secret></Text></Input>") +
                requirement("g", "password", "<Input><Text/></Input>")),
       [](const Parser& p) {
         std::vector<bool> secret;
         for (size_t i = 0; i < list(p).size(); ++i) secret.push_back(input(p, i)->as<KQAuthUITextField>()->secret());
         EXPECT_EQ(secret, (std::vector<bool>{true, true, true, false, false, false, false}));
       }},
      {"a time-out of 30 s", formWith("", "<Timeout>30</Timeout>"),
       [](const Parser& p) { EXPECT_EQ(p->authenticationRequirements()->timeoutInSeconds(), 30u); }},
      {"no time-out", formWith(""),
       [](const Parser& p) { EXPECT_EQ(p->authenticationRequirements()->timeoutInSeconds(), 0u); }},
      {"a negative time-out is none", formWith("", "<Timeout> -5</Timeout>"),
       [](const Parser& p) { EXPECT_EQ(p->authenticationRequirements()->timeoutInSeconds(), 0u); }},
      {"leading digits of a time-out", formWith("", "<Timeout> 42s</Timeout>"),
       [](const Parser& p) { EXPECT_EQ(p->authenticationRequirements()->timeoutInSeconds(), 42u); }},
      {"a requirement without credential is refused; the others keep their order",
       formWith(requirement("first", "username") + "<Requirement><Label><Text>orphan</Text></Label></Requirement>" +
                requirement("second", "password")),
       [](const Parser& p) {
         ASSERT_EQ(list(p).size(), 2u);
         EXPECT_EQ(list(p)[0]->credential()->credentialID(), "first");
         EXPECT_EQ(list(p)[1]->credential()->credentialID(), "second");
       }},
      {"display values lacking a text are refused; an empty list refuses its kind object",
       formWith(requirement("r", "none", "<Input><RadioButton><InitialSelection>b</InitialSelection><DisplayValues>"
                                         "<DisplayValue><Display>A</Display><Value>a</Value></DisplayValue>"
                                         "<DisplayValue><Display>no value</Display></DisplayValue>"
                                         "<DisplayValue><Value>no display</Value></DisplayValue>"
                                         "<DisplayValue><Display>B</Display><Value>b</Value></DisplayValue>"
                                         "</DisplayValues></RadioButton></Input>") +
                requirement("c", "none", "<Input><ComboBox><DisplayValues/></ComboBox></Input>") +
                requirement("d", "none", "<Input><ComboBox><InitialSelection>x</InitialSelection></ComboBox></Input>")),
       [](const Parser& p) {
         auto radio = input(p, 0)->as<KQAuthUIRadioButton>();
         ASSERT_TRUE(radio);
         EXPECT_EQ(input(p, 0)->inputFieldType(), kKQInputRadioButton);
         EXPECT_EQ(radio->initialSelection(), "b");
         ASSERT_EQ(radio->displayValueList().size(), 2u);
         EXPECT_EQ(radio->displayValueList()[0]->display(), "A");
         EXPECT_EQ(radio->displayValueList()[1]->value(), "b");
         for (size_t i : {1u, 2u}) {
           EXPECT_EQ(input(p, i)->inputFieldType(), kKQInputComboBox);
           EXPECT_FALSE(input(p, i)->inputField());
         }
       }},
      {"buttons, check boxes, an empty input and assistive text",
       formWith(requirement("loginBtn", "none", "<Input><Button>Log On</Button></Input>") +
                requirement("b", "none", "<Input><Button/></Input>") +
                requirement("c", "savecredential", "<Input><CheckBox><InitialValue>TRUE</InitialValue></CheckBox>"
                                                   "</Input>") +
                requirement("d", "none", "<Input><AssistiveText>hint</AssistiveText></Input>")),
       [](const Parser& p) {
         ASSERT_EQ(list(p).size(), 4u);
         EXPECT_EQ(input(p, 0)->as<KQAuthUIButton>()->label(), "Log On");
         ASSERT_TRUE(input(p, 1)->as<KQAuthUIButton>());
         EXPECT_EQ(input(p, 1)->as<KQAuthUIButton>()->label(), "");
         EXPECT_TRUE(input(p, 2)->as<KQAuthUICheckBox>()->initialValue());
         EXPECT_EQ(input(p, 3)->inputFieldType(), kKQInputNone);
         EXPECT_FALSE(input(p, 3)->inputField());
         EXPECT_EQ(input(p, 3)->assistiveText(), "hint");
       }},
      {"predicates ignore letter case",
       "<r><Status>SUCCESS</Status><Result>More-Info</Result><AuthenticationRequirements><Requirements>" +
           requirement("USERNAME", "username") + requirement("Password", "password") +
           requirement("LOGINBTN", "none") + "</Requirements></AuthenticationRequirements></r>",
       [](const Parser& p) {
         EXPECT_TRUE(p->isSuccessStatus());
         EXPECT_TRUE(p->isMoreInfoResult());
         EXPECT_FALSE(p->isSuccessResult() || p->isFailedResult() || p->isCancelledResult() ||
                      p->isUpdateCredentialResult());
         EXPECT_TRUE(p->isLoginForm());
         EXPECT_FALSE(p->isFailureMessageForm());
       }},
      {"no loginBtn, no login form; a failure message",
       formWith(requirement("username", "username") + requirement("password", "password") +
                requirement("failuremessageconfirmbtn", "none")),
       [](const Parser& p) {
         EXPECT_FALSE(p->isLoginForm());
         EXPECT_TRUE(p->isFailureMessageForm());
       }},
      {"results", "<r><Result>update-credentials</Result></r>",
       [](const Parser& p) {
         EXPECT_TRUE(p->isUpdateCredentialResult());
         EXPECT_FALSE(p->isSuccessStatus());
       }},
      {"no Result answers none of the result predicates", "<r/>",
       [](const Parser& p) {
         EXPECT_FALSE(p->isSuccessResult() || p->isMoreInfoResult() || p->isFailedResult() || p->isCancelledResult() ||
                      p->isUpdateCredentialResult() || p->isLoginForm() || p->isFailureMessageForm());
         EXPECT_FALSE(p->status() || p->result() || p->stateContext() || p->logMessage() || p->postBackURL());
         EXPECT_FALSE(p->authenticationRequirements());
       }},
      {"the texts of the form, first of each name",
       "<x><Status>s</Status><Status>t</Status><Result>fail</Result><StateContext>ctx&amp;1</StateContext>"
       "<LogMessage>m</LogMessage><AuthenticationRequirements><PostBack>p</PostBack><CancelPostBack>c"
       "</CancelPostBack><CancelButtonText>Stop</CancelButtonText></AuthenticationRequirements></x>",
       [](const Parser& p) {
         EXPECT_EQ(p->status(), "s");
         EXPECT_TRUE(p->isFailedResult());
         EXPECT_EQ(p->stateContext(), "ctx&1");
         EXPECT_EQ(p->logMessage(), "m");
         EXPECT_EQ(p->postBackURL(), "p");
         EXPECT_EQ(p->cancelPostBackURL(), "c");
         EXPECT_EQ(p->cancelButtonText(), "Stop");
         EXPECT_FALSE(p->authenticationRequirements());  // no "Requirements"
       }},
      {"Requirements with no Requirement give an empty list, with the cancel text",
       "<x><AuthenticationRequirements><CancelButtonText>Stop</CancelButtonText><Requirements/>"
       "</AuthenticationRequirements></x>",
       [](const Parser& p) {
         auto r = p->authenticationRequirements();
         ASSERT_TRUE(r);
         EXPECT_TRUE(r->authenticationRequirements().empty());
         EXPECT_EQ(r->cancelButtonText(), "Stop");
       }},
      {"elements in a namespace or deeper down are not read",
       "<x xmlns:o='urn:o'><o:Status>s</o:Status><Wrap><Result>fail</Result></Wrap></x>",
       [](const Parser& p) {
         EXPECT_EQ(p->status(), "s");  // by element name: the prefix is not part of it
         EXPECT_FALSE(p->result());
       }},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<base::Error> error = base::Error("stale", 1);
    auto p = CommonFormsParser::initWithXMLData(bytes(c.xml), &error);
    ASSERT_TRUE(p);
    EXPECT_FALSE(error);
    c.check(p);
  }
}

TEST(CommonForms, DataThatIsNotXmlGivesNoParserAndTheReadersError) {
  for (std::string bad : std::vector<std::string>{"", "not xml", "<a><b></a>", "<a>&undefined;</a>", std::string("<a>\0</a>", 8)}) {
    std::optional<base::Error> error;
    EXPECT_FALSE(CommonFormsParser::initWithXMLData(bytes(bad), &error)) << bad;
    ASSERT_TRUE(error) << bad;
    EXPECT_EQ(error->domain, "XMLParserErrorDomain");
    EXPECT_NE(error->code, 0);
    EXPECT_FALSE(error->description().empty());
  }
  EXPECT_FALSE(CommonFormsParser::initWithXMLData(bytes("<a"), nullptr));
}

TEST(CommonForms, RequirementFromTextIsTheCallersToDecorate) {
  auto r = CommonFormsParser::generateUIRequirementFromXMLString(
      "<Requirement>\n <Credential>\n  <Type>none</Type>\n </Credential>\n <Label>\n  <Text>Mail</Text>\n"
      "  <Type>heading</Type>\n </Label>\n <Input />\n</Requirement>");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->credential()->credentialType(), 0);
  EXPECT_FALSE(r->credential()->credentialID());
  ASSERT_TRUE(r->label());
  EXPECT_EQ(r->label()->labelType(), kKQLabelHeading);
  EXPECT_EQ(r->inputField()->inputFieldType(), kKQInputNone);
  r->label()->setLabelImage(std::make_shared<platform::Image>());
  EXPECT_TRUE(r->label()->labelImage());
  EXPECT_FALSE(CommonFormsParser::generateUIRequirementFromXMLString("<Requirement><Label/></Requirement>"));
  EXPECT_FALSE(CommonFormsParser::generateUIRequirementFromXMLString("<Requirement>"));
}

TEST(CommonForms, FlagAndNumberReadings) {
  std::pair<std::optional<std::string>, bool> flags[] = {
      {"true", true}, {"1", true},    {"YES", true},  {"y", true},      {" \n t", true}, {"-1", true},
      {"0009", true}, {"false", false}, {"0", false}, {"000", false},   {"no", false},   {"", false},
      {"+", false},   {std::nullopt, false},
  };
  for (auto& [text, value] : flags) EXPECT_EQ(formsBoolValue(text), value) << text.value_or("(none)");
  std::pair<std::optional<std::string>, int32_t> numbers[] = {
      {"30", 30}, {" +7x", 7}, {"-12", -12}, {"x1", 0}, {"", 0}, {std::nullopt, 0}, {"99999999999", INT32_MAX},
      {"-99999999999", INT32_MIN},
  };
  for (auto& [text, value] : numbers) EXPECT_EQ(formsIntValue(text), value) << text.value_or("(none)");
}

TEST(CommonForms, CredentialPresenceIgnoresCase) {
  auto p = CommonFormsParser::initWithXMLData(bytes(formWith(requirement("StateCtx", "none"))), nullptr);
  ASSERT_TRUE(p);
  EXPECT_TRUE(CommonFormsParser::isCredElementPresentInRequirements(list(p), "statectx"));
  EXPECT_FALSE(CommonFormsParser::isCredElementPresentInRequirements(list(p), "state"));
  EXPECT_FALSE(CommonFormsParser::isCredElementPresentInRequirements({}, "statectx"));
}

}  // namespace
