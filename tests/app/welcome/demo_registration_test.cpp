// The demo account's form on the started application against the scripted
// registration service (tools/teststore "demo-registration", over https):
// the e-mail check, the register control, the name rows, the request as
// the service saw it (its identifier checked against the openssl and
// base64 programs), the replies, and the demo store it makes and logs on
// to through the test store's agent service.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "../launchpad/app_log_lines.h"
#include "../launchpad/launch_pad_fixture.h"
#include "app/web/web_app_launcher.h"
#include "app/welcome/jx_demo_registration_controller.h"
#include "app/welcome/welcome_view_controller_iphone.h"
#include <nlohmann/json.hpp>
#include "auth/net/async_http.h"
#include "platform/device_environment.h"
#include "platform/host_prefs.h"
#include "platform/localized_strings.h"
#include "platform/ui/alert.h"
#include "sdk/device_details.h"
#include "support/peer.h"
#include "support/pki.h"
#include "support/test_store.h"

namespace ui = platform::ui;
namespace fs = std::filesystem;

namespace {

// The form and the test must hash with one key: startService writes this text into the
// preferences, and testKey turns the same text into bytes for the test's own digests.
constexpr const char* kKeyHex = "8f1c2a3b4d5e6f708192a3b4c5d6e7f8091a2b3c4d5e6f708192a3b4c5d6e7f8";

std::string loc(const char* k) { return platform::localizedString(k); }

std::vector<uint8_t> bytesOf(std::string_view s) { return {s.begin(), s.end()}; }

// Byte i comes from the two hex digits at 2i and 2i+1, so the text must hold at least two digits
// for each byte of the key. The inner std::string keeps stoi to those two digits; given the bare
// pointer it would read on into the rest.
demoreg::Key testKey() {
  demoreg::Key k{};
  for (size_t i = 0; i < k.size(); ++i) k[i] = uint8_t(std::stoi(std::string(kKeyHex + 2 * i, 2), nullptr, 16));
  return k;
}

// Read as binary, since the tools' output is compared byte for byte. A file that cannot be opened
// gives an empty string, which the callers' size and equality checks then report.
std::string readFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// The identifier as the command-line tools make it: SHA-256 by openssl,
// cut at the first zero byte, then base64.
std::string identifierByTools(const fs::path& dir, const std::string& email) {
  // The input is the address followed directly by the raw key bytes, with no separator and no
  // newline. The search for a special address and generateSha256 must agree with this order, or
  // the identifiers differ.
  auto key = testKey();
  {
    // The block ends the stream's life, and with it flushes and closes the file, before openssl is
    // run on it.
    std::ofstream in(dir / "id-in", std::ios::binary);
    in << email;
    in.write(reinterpret_cast<const char*>(key.data()), key.size());
  }
  // The quotes let the temporary directory's path contain spaces.
  std::string cmd = "openssl dgst -sha256 -binary '" + (dir / "id-in").string() + "' > '" + (dir / "id-digest").string() + "'";
  EXPECT_EQ(std::system(cmd.c_str()), 0);
  std::string digest = readFile(dir / "id-digest");
  // EXPECT rather than ASSERT, because a fatal assertion needs a function that returns void and
  // this one returns the identifier.
  EXPECT_EQ(digest.size(), 32u);
  // Without a zero byte find gives npos and substr keeps all 32 bytes. With the first zero at
  // index 2, two bytes are kept.
  digest = digest.substr(0, digest.find('\0'));
  // The unnamed stream is destroyed at the end of this statement, so the file is complete when
  // base64 reads it.
  std::ofstream(dir / "id-cut", std::ios::binary) << digest;
  // With -w0 the tool neither wraps the text nor ends it with a newline, which would otherwise
  // become part of the identifier that is compared.
  cmd = "base64 -w0 '" + (dir / "id-cut").string() + "' > '" + (dir / "id-b64").string() + "'";
  EXPECT_EQ(std::system(cmd.c_str()), 0);
  return readFile(dir / "id-b64");
}

std::string queryValue(const std::string& path, const std::string& name) {
  auto at = path.find("&" + name + "=");
  if (at == std::string::npos) at = path.find("?" + name + "=");
  if (at == std::string::npos) return "<none>";
  // Skips the name and the two characters around it, the "&" or "?" before and the "=" after. For
  // the last parameter the next "&" is npos, the length becomes huge, and substr stops at the end
  // of the path.
  at += name.size() + 2;
  return path.substr(at, path.find('&', at) - at);
}

// Fixture with an https service on localhost whose certificate comes from a test authority made
// for each test. A test calls startService to run the service and point the preferences at it; one
// that never calls it writes none of these settings.
class DemoRegistration : public LaunchPadTest {
 protected:
  void SetUp() override {
    LaunchPadTest::SetUp();
    PORTIVO_REQUIRE_PROGRAM("openssl");
    // Returns an error text, empty on success; comparing it with "" puts the reason into the
    // failure output.
    ASSERT_EQ(testsupport::makeTestPki(tmp.path() / "pki", "localhost", pki), "");
    // The application's own requests must accept the server's certificate, which this authority
    // issued. The setting is static and outlives the fixture, so TearDown empties it again.
    AsyncHTTP::setExtraTrustAnchors({pki.caCert.string()});
  }
  void TearDown() override {
    // The fixture's own reference goes first, so that it does not keep the form alive through the
    // base class's teardown.
    form.reset();
    LaunchPadTest::TearDown();
    server.stop();
    AsyncHTTP::setExtraTrustAnchors({});
    // The name-row test changes this static setting; left alone, its last language would carry
    // over to later tests in the same process.
    ZoxSdkDevice::setPreferredLocalization("");
  }
  // Starts the scripted service with one fixed kind of reply and then writes the preferences, in
  // that order because the port is taken from the running server. The agent answers for the
  // account in the reply, so agentPassword has to be the password that reply hands out. A test
  // that calls this twice stops the server in between.
  void startService(const std::string& reply, const std::string& agentPassword = "secret") {
    testsupport::TestStoreOptions o;
    o.scenario = "demo-registration+agent";
    o.settings = {"reply=" + reply, "password=" + agentPassword};
    o.http = false;
    o.https = true;
    o.cert = pki.serverCert;
    o.key = pki.serverKey;
    // Succeeds as well when the directory is there already, as on a second start within one test.
    fs::create_directories(tmp.path() / "store");
    ASSERT_EQ(server.start(o, tmp.path() / "store"), "");
    // The certificate names localhost.
    std::string port = server.httpsBase().substr(server.httpsBase().rfind(':') + 1);
    // The host setting is a bare "localhost:port", while the store address is a full URL with a
    // trailing slash.
    configure("localhost:" + port, storeAddress(), kKeyHex);
  }
  std::string storeAddress() const {
    return "https://localhost:" + server.httpsBase().substr(server.httpsBase().rfind(':') + 1) + "/";
  }
  static void configure(const std::string& host, const std::string& address, const std::string& key) {
    auto& p = platform::HostPrefs::standard();
    p.setString(demoreg::kHostKey, host);
    p.setString(demoreg::kStoreAddressKey, address);
    p.setString(demoreg::kKeyKey, key);
  }
  // The tablet's form from the welcome's demo button.
  JXDemoRegistrationController& openForm() {
    start();
    EXPECT_TRUE(welcomeOnTop());
    EXPECT_TRUE(driver->tapLabel(loc("TryDemoLabel")));
    settle();
    auto* f = dynamic_cast<JXDemoRegistrationController*>(nav().topViewController());
    EXPECT_TRUE(f);
    // Shares ownership of the form, so a test can still read its fields after a successful
    // registration has taken it off the navigation stack.
    form = std::static_pointer_cast<JXDemoRegistrationController>(f->shared_from_this());
    return *f;
  }
  // Types through the driver rather than setting the text, so the form sees editing events and
  // updates its register control.
  void fill(JXDemoRegistrationController& f, const std::string& first, const std::string& last,
            const std::string& email) {
    ASSERT_TRUE(driver->type(f.firstNameField.get(), first));
    ASSERT_TRUE(driver->type(f.lastNameField.get(), last));
    ASSERT_TRUE(driver->type(f.emailAddressField.get(), email));
  }
  // The limit is 20 seconds of real time, because the reply comes over a real connection. Each
  // round lets the application work through settle and then sleeps briefly to give the service a
  // turn. A condition that holds at once returns true without settling.
  bool waitFor(const std::function<bool()>& cond) {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!cond()) {
      if (std::chrono::steady_clock::now() > until) return false;
      settle(20);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
  }
  // The service logs the agent's requests too, so only the registration lines are kept, oldest
  // first. Each line is a JSON record that the caller parses.
  std::vector<std::string> registrations() {
    std::vector<std::string> out;
    for (auto& l : server.requestLog())
      if (l.find("/registeruser") != std::string::npos) out.push_back(l);
    return out;
  }

  testsupport::TestPki pki;
  testsupport::TestStore server;
  std::shared_ptr<JXDemoRegistrationController> form;
};

TEST_F(DemoRegistration, TheEmailCheckSearchesTheTextForAnAddress) {
  struct Case {
    std::optional<std::string> text;
    bool ok;
  } cases[] = {
      {"ann@example.com", true},
      {"Ann.Lee@Mail.Example.COM", true},
      {"write to ann@example.com today", true},  // unanchored: words around pass
      {"a!#$%&'*+/=?^_`{|}~-b@x-y.example", true},
      {"ann@localhost", false},  // no dot after the at sign
      {"ann@-example.com", false},
      {"ann.@example.com", false},
      {"ann..lee@example.com", true},  // "lee@example.com" within it
      {"@example.com", false},
      {"ann@example.", false},
      {"", false},
      {std::nullopt, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(JXDemoRegistrationController::validateEmailString(c.text), c.ok) << c.text.value_or("<none>");
}

TEST_F(DemoRegistration, RegisterIsEnabledOnlyWhileTheFormIsValid) {
  for (bool phone : {false, true}) {
    SCOPED_TRACE(phone ? "phone" : "tablet");
    JXDemoRegistrationController f(phone ? demoreg::kLayoutPhone : demoreg::kLayout);
    // Asking for the view builds it; until then the fields tested below need not exist.
    f.view();
    // On the phone the fields sit in table cells, and laying the table out is what creates those
    // rows.
    if (phone) f.registrationTableView->layoutSubviews();
    ASSERT_TRUE(f.firstNameField && f.lastNameField && f.emailAddressField);
    EXPECT_FALSE(f.registerEnabled());
    // The steps build on each other, each changing one field and leaving the other two. The third
    // completes the form, the fourth spoils only the address, the fifth mends it and the last
    // empties a name.
    struct Step {
      ui::TextField* field;
      std::string text;
      bool enabled;
    } steps[] = {
        {f.emailAddressField.get(), "ann@example.com", false},
        {f.firstNameField.get(), "Ann", false},
        {f.lastNameField.get(), "Lee", true},
        {f.emailAddressField.get(), "ann@example", false},
        {f.emailAddressField.get(), "ann@example.org", true},
        {f.firstNameField.get(), "", false},
    };
    for (const auto& s : steps) {
      // As typing does: the change, then the editing-changed action.
      s.field->setText(s.text);
      s.field->sendActions(ui::kEventEditingChanged);
      EXPECT_EQ(f.registerEnabled(), s.enabled) << s.text;
    }
  }
}

TEST_F(DemoRegistration, FamilyNameFirstLanguagesSwapTheNameRows) {
  platform::DeviceEnvironment::current().setIdiom(platform::UserInterfaceIdiom::Phone);
  struct Case {
    const char* lang;
    bool swapped;
  } cases[] = {{"ja", true}, {"ko", true}, {"zh-Hans", true}, {"ZH-HANS", true}, {"en", false}, {"zh_TW", false}};
  // "ZH-HANS" shows that letter case does not matter, and "zh_TW" that Chinese as a whole is not
  // swapped. The language is set before each form is built, so every case needs a new form.
  for (const auto& c : cases) {
    ZoxSdkDevice::setPreferredLocalization(c.lang);
    JXDemoRegistrationController f(demoreg::kLayoutPhone);
    f.view();
    auto& t = *f.registrationTableView;
    t.layoutSubviews();
    // The tag follows the row and not the field: row 0 has tag 200 whichever name field it holds.
    // That lets the checks below compare the field found in a row with the form's own pointers.
    auto fieldOf = [&](int row) -> ui::View* {
      auto* cell = t.cellForRow({0, row});
      return cell ? cell->contentView().viewWithTag(200 + row) : nullptr;
    };
    ASSERT_TRUE(fieldOf(0) && fieldOf(1) && fieldOf(2)) << c.lang;
    EXPECT_EQ(fieldOf(0), c.swapped ? f.lastNameField.get() : f.firstNameField.get()) << c.lang;
    EXPECT_EQ(fieldOf(1), c.swapped ? f.firstNameField.get() : f.lastNameField.get()) << c.lang;
    EXPECT_EQ(fieldOf(2), f.emailAddressField.get()) << c.lang;
    EXPECT_EQ(t.headerTitle(0), loc("JXDemoRegistrationTitle"));
  }
}

TEST_F(DemoRegistration, TheRequestAsTheServiceSawIt) {
  // This reply is refused by the form, so no store is made and the form stays open; one form can
  // therefore send both cases.
  startService("html");
  auto& f = openForm();
  launchpadtest::logEverything();
  // An address whose digest's third byte is zero, with the first two not.
  std::string zeroThird;
  auto key = testKey();
  // About one address in 256 has a zero third byte, so the search normally ends after a few
  // hundred tries and the bound only stops an endless loop. It hashes in the process, as starting
  // openssl for every try would be slow.
  for (int i = 0; zeroThird.empty() && i < 200000; ++i) {
    std::string e = "z" + std::to_string(i) + "@example.com";
    std::vector<uint8_t> in(e.begin(), e.end());
    in.insert(in.end(), key.begin(), key.end());
    uint8_t d[32];
    unsigned n = 0;
    EVP_Digest(in.data(), in.size(), d, &n, EVP_sha256(), nullptr);
    // Both earlier bytes must be non-zero, otherwise the cut would come sooner. The identifier is
    // then made of exactly two bytes, which base64 turns into four characters.
    if (d[0] && d[1] && !d[2]) zeroThird = e;
  }
  ASSERT_FALSE(zeroThird.empty());
  struct Case {
    std::string first, last, email;
    std::string fname, lname, emailSent;
  } cases[] = {
      {"Ann Marie", "O&B=C", "ann.lee+demo@example.com", "Ann+Marie", "O%26B%3dC", "ann.lee%2bdemo%40example.com"},
      {"Zoë", "Lee", zeroThird, "Zo%c3%ab", "Lee", "z" + zeroThird.substr(1, zeroThird.find('@') - 1) + "%40example.com"},
  };
  // Registrations logged so far; one tap must add exactly one, so a request sent twice fails the
  // test.
  size_t seen = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.email);
    // The form keeps its text after a failure, so the previous case is cleared before the next one
    // is typed.
    for (auto* fld : {f.firstNameField.get(), f.lastNameField.get(), f.emailAddressField.get()}) fld->setText("");
    fill(f, c.first, c.last, c.email);
    ASSERT_TRUE(f.registerEnabled());
    ASSERT_TRUE(driver->tap(f.btnRegister.get()));
    // Busy until the reply is read, which on a quick loopback may be within
    // the tap already: the alert is then up.
    if (!driver->visibleAlert()) { EXPECT_FALSE(f.emailAddressField->enabled()); }
    ASSERT_TRUE(waitFor([&] { return driver->visibleAlert() != nullptr; }));
    EXPECT_TRUE(driver->chooseAlertButton(loc("OkButtonText")));
    settle();
    auto lines = registrations();
    ASSERT_EQ(lines.size(), seen + 1);
    auto record = nlohmann::json::parse(lines.back());
    ++seen;
    EXPECT_EQ(record["method"], "POST");
    EXPECT_EQ(record["body"], "");
    EXPECT_EQ(record["scheme"], "https");
    std::string path = record["path"];
    // rfind with position 0 can match only at the start, which makes this a starts-with test and
    // fixes fname as the first parameter.
    EXPECT_EQ(path.rfind("/registeruser?fname=", 0), 0u) << path;
    EXPECT_EQ(queryValue(path, "fname"), c.fname);
    EXPECT_EQ(queryValue(path, "lname"), c.lname);
    EXPECT_EQ(queryValue(path, "email"), c.emailSent);
    EXPECT_EQ(queryValue(path, "confirmemail"), c.emailSent);
    std::string id = identifierByTools(tmp.path(), c.email);
    // Base64 text can contain "+", "/" and "=", so the query carries the identifier URL-encoded.
    // Together with the next check, three results must agree: the tools', the one the service
    // received and the one the application computes.
    EXPECT_EQ(*URLEncodedString(id), queryValue(path, "id"));
    EXPECT_EQ(JXNewUserCredentialsManager::generateSha256(c.email, key), id);
    if (c.email == zeroThird) { EXPECT_EQ(id.size(), 4u) << id; }  // two bytes, two padding characters
  }
  // The log keeps the address without the values the query carries.
  EXPECT_EQ(launchpadtest::logCount("/registeruser?fname=*&lname=*&email=*&confirmemail=*&id=*"), 2);
  // "ann.lee" reads the same in the plain and the encoded address, and "Marie" in both forms of
  // the name, so a count of zero rules out either form.
  EXPECT_EQ(launchpadtest::logCount("ann.lee"), 0);
  EXPECT_EQ(launchpadtest::logCount("Marie"), 0);
  EXPECT_EQ(demoreg::maskedQuery("https://h/registeruser?fname=Ann&lname=Lee&email=a%40b.c&id=x"),
            "https://h/registeruser?fname=*&lname=*&email=*&id=*");
}

TEST_F(DemoRegistration, RepliesAsTheFormReadsThem) {
  using E = demoreg::Entries;
  // The expectations show a reply that is split at commas and colons, not read as strict JSON.
  // Spaces after a separator stay in the name or value, "a:b" loses its whole entry, "u,v" keeps
  // only "u", and of two equal names the last wins. A non-empty error entry overrides credentials
  // beside it, while an empty one is an ordinary entry.
  struct Case {
    std::string body;
    E entries;
    std::string error;  // the error's domain; empty: credentials
  } cases[] = {
      {R"({"username":"demo-user","password":"pw-1","domain":"DEMO"})",
       E{{"username", "demo-user"}, {"password", "pw-1"}, {"domain", "DEMO"}}, ""},
      {R"({"username": "demo-user", "password": "pw-1"})", E{{"username", " demo-user"}, {" password", " pw-1"}}, ""},
      {"  \r\n{\"username\":\"u\"}\n", E{{"username", "u"}}, ""},
      {R"({"username":"u","password":"a:b","domain":"d"})", E{{"username", "u"}, {"domain", "d"}}, ""},
      {R"({"username":"u,v","password":"p"})", E{{"username", "u"}, {"password", "p"}}, ""},
      {R"({"username":"u","username":"w"})", E{{"username", "w"}}, ""},
      {R"({"username":"u","password":"p","error":"Address in use"})", {}, "Address in use"},
      {R"({"error":""})", E{{"error", ""}}, ""},
      {"<html><body>503</body></html>", {}, demoreg::kInvalidReply},
      {"", {}, demoreg::kInvalidReply},
      {"{", {}, demoreg::kInvalidReply},
      {"\xff{\"username\":\"u\"}", {}, demoreg::kInvalidReply},
  };
  for (const auto& c : cases) {
    auto bytes = bytesOf(c.body);
    auto r = demoreg::parseReply(bytes);
    if (c.error.empty()) {
      EXPECT_FALSE(r.error) << c.body;
      EXPECT_EQ(r.entries, c.entries) << c.body;
    } else {
      // Fatal, because the next two checks dereference the error.
      ASSERT_TRUE(r.error) << c.body;
      EXPECT_EQ(r.error->domain, c.error) << c.body;
      EXPECT_EQ(r.error->code, 0);
    }
  }
}

TEST_F(DemoRegistration, WithoutTheSettingsTheFailureAlertSaysTheServiceIsNotConfigured) {
  // startService is not called, so this test writes no host, store address or key before it
  // registers.
  auto& f = openForm();
  fill(f, "Ann", "Lee", "ann@example.com");
  ASSERT_TRUE(driver->tap(f.btnRegister.get()));
  settle();
  auto* alert = driver->visibleAlert();
  ASSERT_TRUE(alert);
  EXPECT_EQ(alert->title(), loc("JXDemoRegistrationFailedErrorTitleKey"));
  EXPECT_EQ(alert->message(), demoreg::kNotConfigured);
  EXPECT_TRUE(driver->chooseAlertButton(loc("OkButtonText")));
  settle();
  // After the alert the form is usable again with its text intact, so the user can retry without
  // typing.
  EXPECT_TRUE(f.emailAddressField->enabled());
  EXPECT_TRUE(f.registerEnabled());
  EXPECT_EQ(StoreManager::sharedStoreManager().storeCount(), 0u);
}

TEST_F(DemoRegistration, OnThePhoneTheFormAndTheWelcomeCloseTogether) {
  startService("demo");
  start();
  auto welcome = std::make_shared<WelcomeViewController_iPhone>();
  auto phoneNav = std::make_shared<ui::NavigationController>(welcome);
  // The welcome has a navigation controller of its own, presented over the application's. Success
  // therefore has to dismiss that whole presentation, not just pop the form.
  nav().presentViewController(phoneNav, false);
  settle();
  ASSERT_TRUE(driver->tap(welcome->regUserButton.get()));
  settle();
  auto* f = dynamic_cast<JXDemoRegistrationController*>(phoneNav->topViewController());
  ASSERT_TRUE(f && f->isPhone());
  fill(*f, "Ann", "Lee", "ann@example.com");
  // On the phone Register is a bar item. It is copied out before the tap, since going busy empties
  // the list it came from.
  auto registerItem = f->navigationItem().rightBarButtonItems.at(0);
  ASSERT_TRUE(driver->tapItem(*registerItem));
  // Busy: the register button gives way, a spinner takes Cancel's place.
  EXPECT_TRUE(f->navigationItem().rightBarButtonItems.empty());
  ASSERT_EQ(f->navigationItem().leftBarButtonItems.size(), 1u);
  EXPECT_TRUE(f->navigationItem().leftBarButtonItems[0]->customView());
  // Waiting for an alert as well lets a failure show up at once instead of after the full time
  // limit.
  ASSERT_TRUE(waitFor([&] { return StoreManager::sharedStoreManager().storeCount() == 1 || driver->visibleAlert(); }));
  // The store is listed before the screens have finished closing; this lets the dismissal end
  // before the checks look for it.
  settle(2000);
  EXPECT_EQ(driver->visibleAlert(), nullptr);
  EXPECT_EQ(nav().presentedViewController(), nullptr);
  EXPECT_TRUE(StoreManager::sharedStoreManager().storeForName(loc("EditStoreDemoStoreNameKey")));
}

TEST_F(DemoRegistration, TheServicesRefusalsReachTheFailureAlert) {
  struct Case {
    const char* reply;
    std::string message;
  } cases[] = {{"error", "This address is already registered"},
               {"html", demoreg::kInvalidReply},
               {"empty", demoreg::kInvalidReply}};
  // The form is opened before any service is configured, so these cases pass only if the settings
  // are read when Register is tapped.
  auto& f = openForm();
  fill(f, "Ann", "Lee", "ann@example.com");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reply);
    startService(c.reply);
    // Nothing is typed again: the text left from the previous failure must still make a valid
    // form.
    ASSERT_TRUE(f.registerEnabled());
    ASSERT_TRUE(driver->tap(f.btnRegister.get()));
    ASSERT_TRUE(waitFor([&] { return driver->visibleAlert() != nullptr; }));
    EXPECT_EQ(driver->visibleAlert()->message(), c.message);
    EXPECT_TRUE(driver->chooseAlertButton(loc("OkButtonText")));
    settle();
    EXPECT_FALSE(f.savedSuccessfully);
    EXPECT_EQ(StoreManager::sharedStoreManager().storeCount(), 0u);
    EXPECT_EQ(nav().topViewController(), &f);
    // The next round starts the same server object with another reply.
    server.stop();
  }
}

TEST_F(DemoRegistration, TheDemoStoreIsLoggedOnToAndListedAndASecondRegistrationUpdatesIt) {
  startService("demo");
  auto& manager = StoreManager::sharedStoreManager();
  const std::string name = loc("EditStoreDemoStoreNameKey");
  int finished = 0;
  // The observer refers to a local counter, so it is removed at the end of the test, before the
  // counter goes.
  auto token = platform::NotificationCenter::defaultCenter().addObserver(
      demoreg::kDidFinishNotification, [&](const platform::Notification&) { ++finished; });
  {
    auto& f = openForm();
    fill(f, "Ann", "Lee", "ann@example.com");
    ASSERT_TRUE(driver->tap(f.btnRegister.get()));
    ASSERT_TRUE(waitFor([&] { return manager.storeCount() == 1 || driver->visibleAlert(); }));
    settle(2000);
    // The message after the assertion is evaluated only when it fails, that is when an alert
    // exists, so the pointer is not null there.
    ASSERT_EQ(driver->visibleAlert(), nullptr) << driver->visibleAlert()->message();
    auto s = manager.storeForName(name);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->address, storeAddress());
    EXPECT_EQ(s->user, "user");
    EXPECT_EQ(s->domain, "");
    EXPECT_TRUE(s->password() && s->password()->reveal() == "secret");
    EXPECT_TRUE(s->allowSavePassword);
    EXPECT_FALSE(s->useGateway);
    EXPECT_FALSE(s->useWebInterface);
    EXPECT_FALSE(s->useDSService);
    EXPECT_FALSE(s->useDSServiceViaLegacyKQEE);
    EXPECT_EQ(s->kqType, 3);
    EXPECT_EQ(s->gatewayAuth, 2);
    ASSERT_TRUE(manager.activeStore());
    EXPECT_EQ(manager.activeStore()->name, name);
    EXPECT_TRUE(manager.activeStore()->isLoggedIn());
    EXPECT_TRUE(f.savedSuccessfully);
    EXPECT_EQ(finished, 1);
    // The form and the welcome went: the launch pad is on top.
    EXPECT_EQ(nav().topViewController(), &pad());
  }
  // Again, as another user: the listed store takes the new account.
  server.stop();
  // The agent gets the new account's password too, or the second logon would be refused.
  startService("compact", "pw-1");
  auto listed = manager.storeForName(name);
  ASSERT_TRUE(listed);
  // The welcome and its demo button are gone by now, so the form is pushed directly onto the
  // launch pad's navigation controller.
  auto f2 = std::make_shared<JXDemoRegistrationController>(demoreg::kLayout);
  nav().pushViewController(f2, false);
  settle();
  fill(*f2, "Bo", "Ek", "bo@example.com");
  ASSERT_TRUE(driver->tap(f2->btnRegister.get()));
  // The store count is already 1 and cannot signal the end this time; the second finish
  // notification does.
  ASSERT_TRUE(waitFor([&] { return finished == 2 || driver->visibleAlert(); }));
  settle(2000);
  EXPECT_EQ(manager.storeCount(), 1u);
  auto s = manager.storeForName(name);
  ASSERT_TRUE(s);
  // The same store object as before, updated in place rather than removed and replaced.
  EXPECT_EQ(s, listed);
  EXPECT_EQ(s->user, "demo-user");
  EXPECT_EQ(s->domain, "DEMO");
  EXPECT_TRUE(s->password() && s->password()->reveal() == "pw-1");
  EXPECT_EQ(manager.activeStore(), s);
  EXPECT_TRUE(f2->savedSuccessfully);
  platform::NotificationCenter::defaultCenter().removeObserver(token);
}

}  // namespace
