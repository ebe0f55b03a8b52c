/*
 * Writes login-form XML by joining strings, runs it through the parser, and gives the fixture its
 * way to show a form and reach the buttons around it. The builders nest: a label or an input goes
 * into req(), the joined requirements into document(), and parse() turns that text into the object
 * show() hands to the engine. Text goes in exactly as given, so a markup character in it becomes
 * part of the XML. What the engine sends back ends up in the RecordingOwner the fixture holds.
 */
#include "login_form_support.h"

namespace loginform {

std::string req(const std::string& id, const std::string& type, const std::string& body) {
  return "<Requirement><Credential><ID>" + id + "</ID><Type>" + type + "</Type></Credential>" + body +
         "</Requirement>";
}

std::string label(const std::string& text, const std::string& type, const std::vector<std::string>& highlight) {
  // An empty list leaves the HighlightFields element out rather than writing it empty.
  std::string h;
  if (!highlight.empty()) {
    h = "<HighlightFields>";
    for (const auto& id : highlight) h += "<CredentialID>" + id + "</CredentialID>";
    h += "</HighlightFields>";
  }
  return "<Label>" + h + "<Text>" + text + "</Text><Type>" + type + "</Type></Label>";
}

std::string textInput(const std::string& assistive, const std::string& initial, bool secret, bool readOnly) {
  std::string init = initial.empty() ? "" : "<InitialValue>" + initial + "</InitialValue>";
  return "<Input><AssistiveText>" + assistive + "</AssistiveText><Text><Secret>" + (secret ? "true" : "false") +
         "</Secret><ReadOnly>" + (readOnly ? "true" : "false") + "</ReadOnly>" + init + "</Text></Input>";
}

std::string buttonInput(const std::string& title) { return "<Input><Button>" + title + "</Button></Input>"; }

namespace {
std::string values(const Entries& entries) {
  std::string v = "<DisplayValues>";
  // The pair holds the shown text first and the posted value second, so {"Lab", "LAB"} shows Lab
  // and answers LAB.
  for (const auto& [d, val] : entries)
    v += "<DisplayValue><Display>" + d + "</Display><Value>" + val + "</Value></DisplayValue>";
  return v + "</DisplayValues>";
}
}  // namespace

std::string comboInput(const Entries& entries, const std::string& initial) {
  std::string init = initial.empty() ? "" : "<InitialSelection>" + initial + "</InitialSelection>";
  return "<Input><ComboBox>" + init + values(entries) + "</ComboBox></Input>";
}

std::string radioInput(const Entries& entries) { return "<Input><RadioButton>" + values(entries) + "</RadioButton></Input>"; }

std::string checkBoxInput() { return "<Input><CheckBox><InitialValue>true</InitialValue></CheckBox></Input>"; }

std::string document(const std::string& requirements, const std::string& cancelText, int timeout) {
  std::string cancel = cancelText.empty() ? "" : "<CancelButtonText>" + cancelText + "</CancelButtonText>";
  // Zero leaves the element out, while 30 puts <Timeout>30</Timeout> ahead of the requirements.
  std::string t = timeout ? "<Timeout>" + std::to_string(timeout) + "</Timeout>" : "";
  return "<AuthenticateResponse><Status>success</Status><Result>more-info</Result><AuthenticationRequirements>"
         "<PostBack>/auth/forms/postback</PostBack>" +
         cancel + "<Requirements>" + t + requirements + "</Requirements></AuthenticationRequirements>"
         "</AuthenticateResponse>";
}

std::shared_ptr<const KQAuthUIRequirements> parse(const std::string& requirements, const std::string& cancelText,
                                                  int timeout) {
  std::string xml = document(requirements, cancelText, timeout);
  std::optional<base::Error> error;
  auto parser = CommonFormsParser::initWithXMLData({xml.begin(), xml.end()}, &error);
  // The error is not passed on, so a document the parser turns down reaches the caller as null.
  return parser ? parser->authenticationRequirements() : nullptr;
}

void RecordingOwner::authenticationDataSubmited(std::shared_ptr<const KQAuthUIAuthenticationData> data) {
  Answers a;
  // Secrets are revealed into plain strings so that a test can compare a whole submission with one
  // Answers value.
  for (const auto& [id, input] : data->authenticationData())
    a[id] = {input->userInput().reveal(), input->credentialType()};
  submitted.push_back(a);
}

void LoginFormTest::TearDown() {
  // The engine holds a pointer to owner and may still have screens up, so it goes before the base
  // fixture is taken down.
  engine.reset();
  DialogTest::TearDown();
}

bool LoginFormTest::show(const std::string& requirements, const std::string& cancelText, int timeout) {
  bool shown = engine->displayAuthenticationUIForRequirements(parse(requirements, cancelText, timeout));
  // Settling comes after the engine's verdict is stored and also follows a refusal, so a test then
  // sees the final screen either way.
  settle();
  return shown;
}

platform::ui::BarButtonItem* LoginFormTest::barButton(bool right) {
  auto* p = page();
  // A form shown as an alert has no page, so callers get null there, just as they do for a side
  // without buttons.
  if (!p) return nullptr;
  auto& items = right ? p->navigationItem().rightBarButtonItems : p->navigationItem().leftBarButtonItems;
  return items.empty() ? nullptr : items.front().get();
}

}  // namespace loginform
