// The client-certificate screens driven as a person would: the chooser over
// identities imported from PKCS#12 files that openssl made, the import form,
// and the import page fetching files from the scripted test store; at the
// end of the road openssl s_server checks the identity the HTTP exchange
// sends on its retry.
#include <gtest/gtest.h>

#include <any>
#include <deque>
#include <fstream>
#include <functional>

#include "auth/clientcert/configure_certificate_controller.h"
#include "auth/clientcert/import_certificate_controller.h"
#include "auth/clientcert/import_certificate_info_controller.h"
#include "auth/dialogs/request_view_controller.h"
#include "auth/keychain/jx_keychain_interface.h"
#include "auth/net/async_http.h"
#include "platform/atomic_file.h"
#include "platform/clock.h"
#include "platform/host_paths.h"
#include "platform/localized_strings.h"
#include "platform/main_loop.h"
#include "platform/notification_center.h"
#include "platform/ui/controllers.h"
#include "platform/ui/test_driver.h"
#include "store/store.h"
#include "store/store_manager.h"
#include "support/golden.h"
#include "support/peer.h"
#include "support/pki.h"
#include "support/temp_dir.h"
#include "support/test_store.h"

namespace ui = platform::ui;

namespace {

using Chooser = ConfigureCertificateController;

constexpr const char* kUpnOid = "1.3.6.1.4.1.311.20.2.3";

std::string str(const std::string& key) { return platform::localizedString(key); }

// An alert's message without the blank lines the alert adds below it.
std::string shown(std::string message) {
  while (!message.empty() && message.back() == '\n') message.pop_back();
  return message;
}

// A window with a root navigation screen, the client CA, and a record of
// every "ConfigureCertificateComplete".
class ScreensBase : public testsupport::TempDirTest {
 protected:
  explicit ScreensBase(bool manualClock) : manual_(manualClock) {}

  void SetUp() override {
    TempDirTest::SetUp();
    if (manual_) platform::setClock(&clock);
    driver = std::make_unique<ui::TestDriver>(window, manual_ ? &clock : nullptr);
    Store::registerArchiveClasses();
    StoreManager::sharedStoreManager().readStores();
    pki = std::make_unique<testsupport::PkiBuilder>(tmp / "clientpki");
    ASSERT_EQ(pki->issue({"clientca", "/CN=Client CA", "", "rsa-a",
                          "basicConstraints=critical,CA:TRUE\nkeyUsage=keyCertSign\n"}),
              "");
    auto home = std::make_shared<ui::ViewController>();
    home->setTitle("Stores");
    root = std::make_shared<ui::NavigationController>(home);
    window.setRootViewController(root);
    window.makeKeyAndVisible();
    completeToken = platform::NotificationCenter::defaultCenter().addObserver(
        kConfigureCertificateComplete, [this](const platform::Notification& n) {
          completes.push_back(std::any_cast<AuthChallengeResponse>(n.userInfo.at("response")));
        });
  }
  void TearDown() override {
    platform::NotificationCenter::defaultCenter().removeObserver(completeToken);
    root->popToRootViewController(false);
    driver->runPending();
    if (manual_) platform::setClock(nullptr);
    TempDirTest::TearDown();
  }

  // A client identity of the CA (EC key) as a PKCS#12 file, with the user
  // principal name in its subjectAltName when one is given.
  std::vector<uint8_t> makePkcs12(const std::string& name, const std::string& commonName, const std::string& upn,
                                  const std::string& password) {
    std::string ext = "keyUsage=digitalSignature\nextendedKeyUsage=clientAuth\n";
    if (!upn.empty()) ext += std::string("subjectAltName=otherName:") + kUpnOid + ";UTF8:" + upn + "\n";
    EXPECT_EQ(pki->issue({name, "/CN=" + commonName, "clientca", "ec-p256", ext}), "");
    auto out = tmp / (name + ".p12");
    std::string log;
    EXPECT_EQ(testsupport::runCommand("openssl pkcs12 -export -in '" + pki->cert(name).string() + "' -inkey '" +
                                          pki->key(name).string() + "' -certfile '" + pki->cert("clientca").string() +
                                          "' -passout pass:" + password + " -out '" + out.string() + "'",
                                      &log),
              0)
        << log;
    return platform::readFile(out).value_or(std::vector<uint8_t>{});
  }
  void importIdentity(const std::string& label, const std::vector<uint8_t>& p12, const std::string& password) {
    ASSERT_EQ(JXKeychainInterface::keychainInterface()->addCertificate(p12, label, base::SecretString(password)), 0);
  }

  std::shared_ptr<Chooser> makeChooser(Store& store, std::shared_ptr<const platform::AuthChallenge> ch = nullptr) {
    auto c = std::make_shared<Chooser>();
    c->configureCertificateforStore(&store);
    c->challenge = std::move(ch);
    return c;
  }
  Chooser* chooserOnTop() const {
    auto* c = dynamic_cast<Chooser*>(root->topViewController());
    return c && c->isAppeared() && !root->isTransitioning() ? c : nullptr;
  }
  ImportCertificateInfoController* formOnTop() const {
    auto* f = dynamic_cast<ImportCertificateInfoController*>(root->topViewController());
    return f && f->isAppeared() && !root->isTransitioning() ? f : nullptr;
  }
  // The password dialog, on screen and open.
  RequestViewController* passwordDialog() const {
    auto* nav = dynamic_cast<ui::NavigationController*>(window.topViewController());
    auto* d = nav ? dynamic_cast<RequestViewController*>(nav->topViewController()) : nullptr;
    return d && d->isAppeared() && d->completion() == RequestViewController::kOpen ? d : nullptr;
  }
  // The chooser's row showing a certificate name; -1 when none does.
  static int rowNamed(Chooser& c, const std::string& name) {
    auto& t = c.tableView();
    for (int r = 0; r < t.numberOfRows(0); ++r) {
      auto* cell = t.cellForRow({0, r});
      auto* label = cell ? dynamic_cast<ui::Label*>(cell->contentView().viewWithTag(Chooser::kNameLabelTag)) : nullptr;
      if (label && label->text() == name) return r;
    }
    return -1;
  }
  static bool checked(Chooser& c, int row) {
    auto* cell = c.tableView().cellForRow({0, row});
    return cell && cell->accessoryType() == ui::AccessoryType::Checkmark;
  }

  bool manual_;
  platform::ManualClock clock;
  ui::Window window{{1024, 768}};
  std::shared_ptr<ui::NavigationController> root;
  std::unique_ptr<ui::TestDriver> driver;
  std::unique_ptr<testsupport::PkiBuilder> pki;
  std::vector<AuthChallengeResponse> completes;
  platform::NotificationCenter::Token completeToken = 0;
};

// Screens that never block: a manual clock steps the transitions.
class CertificateScreens : public ScreensBase {
 protected:
  CertificateScreens() : ScreensBase(true) {}
  void settle() { driver->advance(ui::kTransitionMs + ui::kKeyboardAnimationMs); }
  Chooser& push(const std::shared_ptr<Chooser>& c) {
    root->pushViewController(c, true);
    settle();
    return *c;
  }
  // Three identities: a principal name that splits, none, one that does not.
  void importThree() {
    importIdentity("alice", makePkcs12("alice", "Alice Example", "alice@corp.example", "pw"), "pw");
    importIdentity("bob", makePkcs12("bob", "Bob Builder", "", "pw"), "pw");
    importIdentity("carol", makePkcs12("carol", "Carol Both", "carol@a@b", "pw"), "pw");
  }
};

TEST_F(CertificateScreens, UpnSplitsIntoUserAndDomain) {
  struct Case {
    std::optional<std::string> upn;
    bool splits;
    std::string user, domain;
  } cases[] = {
      {"alice@corp.example", true, "alice", "corp.example"},
      {"  alice@corp\t", true, "alice", "corp"},
      {"\t \tx@y \t", true, "x", "y"},
      {"al ice@corp", false, "", ""},
      {"alice@co\trp", false, "", ""},
      {"a@b@c", false, "", ""},
      {"@corp", false, "", ""},
      {"alice@", false, "", ""},
      {"alice", false, "", ""},
      {"   ", false, "", ""},
      {"", false, "", ""},
      {std::nullopt, false, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.upn.value_or("(none)"));
    std::string user = "unchanged", domain = "unchanged";
    EXPECT_EQ(Chooser::parseCertUpn(c.upn, &user, &domain), c.splits);
    EXPECT_EQ(user, c.splits ? c.user : "unchanged");
    EXPECT_EQ(domain, c.splits ? c.domain : "unchanged");
  }

  // On the screen: the principal name gives user and domain; without one
  // that splits the subject is the user and the domain is empty.
  importThree();
  Store store("store-upn");
  auto chooser = makeChooser(store);
  auto& c = push(chooser);
  struct Row {
    std::string name, user, domain;
  } rows[] = {{"alice", "alice", "corp.example"}, {"bob", "Bob Builder", ""}, {"carol", "Carol Both", ""}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    int row = rowNamed(c, r.name);
    ASSERT_GE(row, 0);
    ASSERT_TRUE(driver->tapRow(c.tableView(), {0, row}));
    EXPECT_EQ(store.user.value_or("-"), r.user);
    EXPECT_EQ(store.domain.value_or("-"), r.domain);
    EXPECT_EQ(store.isDomainFromClientCert, !r.domain.empty());
    EXPECT_EQ(store.certName.value_or(""), r.name);
    ASSERT_TRUE(store.certId);
    EXPECT_EQ(*store.certId, JXKeychainInterface::keychainInterface()->certInfoforCertLabel(r.name)->certId);
    // The checkmark follows the choice.
    int other = rowNamed(c, r.name == "alice" ? "bob" : "alice");
    EXPECT_TRUE(checked(c, rowNamed(c, r.name)));
    EXPECT_FALSE(checked(c, other));
  }
  // The last row starts an import.
  auto* last = c.tableView().cellForRow({0, 3});
  ASSERT_TRUE(last);
  EXPECT_EQ(last->textLabel().text(), str("ImportNewCertificateKey"));
  EXPECT_EQ(last->accessoryType(), ui::AccessoryType::DisclosureIndicator);
  EXPECT_FALSE(c.tableView().dataSource()->canEditRow(c.tableView(), {0, 3}));
}

TEST_F(CertificateScreens, NextStaysDisabledUntilAChoice) {
  importThree();
  Store store("store-next");
  auto challenge = std::make_shared<const platform::AuthChallenge>();
  auto chooser = makeChooser(store, challenge);
  auto& c = push(chooser);
  EXPECT_EQ(c.title(), str("CertificatesKey"));
  EXPECT_EQ(c.tableView().headerTitle(0), str("SelectCertificateKey"));
  ASSERT_TRUE(c.nextButton());
  EXPECT_EQ(c.nextButton()->title(), str("NextButtonText"));
  EXPECT_FALSE(c.nextButton()->enabled());
  EXPECT_FALSE(driver->tapItem(*c.nextButton()));
  settle();
  EXPECT_EQ(root->topViewController(), &c);
  EXPECT_TRUE(completes.empty());

  // Going to the import form and back posts nothing.
  ASSERT_TRUE(driver->tapRow(c.tableView(), {0, 3}));
  settle();
  ASSERT_TRUE(formOnTop());
  EXPECT_TRUE(c.isImportCertificateDialogActive());
  EXPECT_TRUE(driver->tapBack());
  settle();
  ASSERT_EQ(chooserOnTop(), &c);
  EXPECT_FALSE(c.isImportCertificateDialogActive());
  EXPECT_TRUE(completes.empty());

  ASSERT_TRUE(driver->tapRow(c.tableView(), {0, rowNamed(c, "bob")}));
  EXPECT_TRUE(c.nextButton()->enabled());
  EXPECT_TRUE(c.didConfigure());
  EXPECT_TRUE(driver->tapItem(*c.nextButton()));
  settle();
  EXPECT_NE(root->topViewController(), &c);
  EXPECT_EQ(c.completion(), Chooser::kClosedWithNext);
  ASSERT_EQ(completes.size(), 1u);
  EXPECT_EQ(completes[0].challenge, challenge);
  EXPECT_FALSE(completes[0].shouldCancelAuthChallenge);
}

TEST_F(CertificateScreens, BackCancelsTheChallenge) {
  importThree();
  Store store("store-back");
  auto challenge = std::make_shared<const platform::AuthChallenge>();
  auto chooser = makeChooser(store, challenge);
  auto& c = push(chooser);
  ASSERT_TRUE(c.backButton());
  EXPECT_EQ(c.backButton()->title(), str("BackButtonText"));
  EXPECT_TRUE(driver->tapItem(*c.backButton()));
  settle();
  EXPECT_NE(root->topViewController(), &c);
  EXPECT_EQ(c.completion(), Chooser::kClosedWithoutNext);
  ASSERT_EQ(completes.size(), 1u);
  EXPECT_EQ(completes[0].challenge, challenge);
  EXPECT_TRUE(completes[0].shouldCancelAuthChallenge);
  EXPECT_FALSE(store.certId);

  // A chooser that goes without ever being on screen still answers its
  // challenge (with a cancel), so the exchange does not wait for ever.
  auto other = std::make_shared<const platform::AuthChallenge>();
  makeChooser(store, other).reset();
  ASSERT_EQ(completes.size(), 2u);
  EXPECT_EQ(completes[1].challenge, other);
  EXPECT_TRUE(completes[1].shouldCancelAuthChallenge);
}

TEST_F(CertificateScreens, DeletingACertificate) {
  importThree();
  auto kc = JXKeychainInterface::keychainInterface();
  auto aliceId = kc->certInfoforCertLabel("alice")->certId;
  auto bobId = kc->certInfoforCertLabel("bob")->certId;
  auto& manager = StoreManager::sharedStoreManager();
  // Two other stores use alice's certificate; the store on screen is listed
  // too and uses it as well.
  for (const char* name : {"one", "two", "mine"}) {
    Store s;
    s.name = name;
    s.address = "https://h.example/x";
    s.certId = aliceId;
    s.certName = "alice";
    ASSERT_TRUE(manager.addStore(s));
  }
  ASSERT_TRUE(manager.flushPendingWrite());
  auto mine = manager.storeForName("mine");
  auto chooser = makeChooser(*mine);
  auto& c = push(chooser);
  EXPECT_TRUE(checked(c, rowNamed(c, "alice")));

  // No store uses bob's: gone at once, without a question.
  ASSERT_TRUE(c.tableView().userCommitEditing({0, rowNamed(c, "bob")}));
  EXPECT_FALSE(driver->visibleAlert());
  EXPECT_FALSE(kc->certExistsWithLabel("bob"));
  EXPECT_EQ(rowNamed(c, "bob"), -1);
  EXPECT_EQ(c.certArray().size(), 2u);
  (void)bobId;

  // Alice's asks first; Cancel keeps everything.
  ASSERT_TRUE(c.tableView().userCommitEditing({0, rowNamed(c, "alice")}));
  auto* alert = driver->visibleAlert();
  ASSERT_TRUE(alert);
  EXPECT_EQ(alert->title(), str("DeleteCertificateWarningTitleKey"));
  EXPECT_EQ(shown(alert->message()), str("DeleteCertificateWarningMessageKey"));
  EXPECT_EQ(c.alertValues().stores.size(), 3u);
  ASSERT_TRUE(driver->chooseAlertButton(str("CancelButtonText")));
  settle();
  EXPECT_TRUE(kc->certExistsWithLabel("alice"));
  EXPECT_GE(rowNamed(c, "alice"), 0);
  EXPECT_EQ(*manager.storeForName("one")->certId, aliceId);

  // Delete clears every store that used it and saves the list.
  ASSERT_TRUE(c.tableView().userCommitEditing({0, rowNamed(c, "alice")}));
  ASSERT_TRUE(driver->chooseAlertButton(str("DeleteButtonText")));
  settle();
  EXPECT_FALSE(kc->certExistsWithLabel("alice"));
  EXPECT_FALSE(kc->getUpnFromKeychainUsingLabel("alice"));
  EXPECT_EQ(rowNamed(c, "alice"), -1);
  for (const char* name : {"one", "two", "mine"}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(manager.storeForName(name)->certId);
    EXPECT_FALSE(manager.storeForName(name)->certName);
  }
  // The list was written meanwhile (the manager's delayed write).
  EXPECT_FALSE(manager.isWritePending());
  manager.readStores();
  for (const char* name : {"one", "two"}) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(manager.storeForName(name));
    EXPECT_FALSE(manager.storeForName(name)->certId);
  }
  EXPECT_TRUE(kc->certExistsWithLabel("carol"));
}

TEST_F(CertificateScreens, ChooserWithTwoIdentitiesSnapshot) {
  importIdentity("Work laptop", makePkcs12("work", "Alice Example", "alice@corp.example", "pw"), "pw");
  importIdentity("Home", makePkcs12("home", "Alice at Home", "", "pw"), "pw");
  Store store("store-snapshot");
  auto chooser = makeChooser(store);
  auto& c = push(chooser);
  ASSERT_TRUE(driver->tapRow(c.tableView(), {0, rowNamed(c, "Work laptop")}));
  settle();
  testsupport::expectSnapshotMatchesGolden(window, "tests/auth/golden/certificate_chooser_two_identities.png");
}

// Screens that block (the exchange, the password dialog, waited alerts):
// the real clock runs and a scripted person acts from main-loop timers.
class CertificateScreensImport : public ScreensBase {
 protected:
  CertificateScreensImport() : ScreensBase(false) {}

  void SetUp() override {
    ScreensBase::SetUp();
    ASSERT_EQ(testsupport::makeTestPki(tmp / "serverpki", "localhost", serverPki), "");
    AsyncHTTP::setExtraTrustAnchors({serverPki.caCert.string()});
    certDir = tmp / "served";
    std::filesystem::create_directories(certDir);
  }
  void TearDown() override {
    steps.clear();
    if (timer) platform::MainLoop::main().cancelTimer(timer);
    ScreensBase::TearDown();
    AsyncHTTP::setExtraTrustAnchors({});
  }

  void serve(const std::string& name, const std::vector<uint8_t>& bytes) {
    std::ofstream(certDir / name, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                          std::streamsize(bytes.size()));
  }
  std::string startStore(testsupport::TestStore& s, bool https, const std::filesystem::path& cert,
                         const std::filesystem::path& key, const std::string& scenario = "certificates") {
    testsupport::TestStoreOptions o;
    o.scenario = scenario;
    o.https = https;
    o.cert = cert;
    o.key = key;
    o.settings = {"cert_dir=" + certDir.string()};
    // Each store logs into a folder of its own.
    auto dir = tmp / ("store-" + std::to_string(++stores));
    std::filesystem::create_directories(dir);
    return s.start(o, dir);
  }
  // The https base under the name the server certificate carries.
  static std::string httpsBase(const testsupport::TestStore& s) {
    std::string b = s.httpsBase();
    b.replace(8, 9, "localhost");
    return b;
  }

  // The person: each step waits until it is ready, then acts.
  void then(std::string what, std::function<bool()> ready, std::function<void()> act) {
    steps.push_back({std::move(what), std::move(ready), std::move(act)});
  }
  void startActing() {
    if (!timer) timer = platform::MainLoop::main().addTimer(20, [this] { tick(); }, 20);
  }
  bool done() const { return steps.empty() && !busy; }
  // Turns the main loop until the person is done (or a minute passed).
  void actUntilDone() {
    startActing();
    platform::MainLoop::main().runUntil([this] { return done(); }, 60000);
    EXPECT_TRUE(done()) << "still waiting for: " << steps.front().what;
  }
  void tick() {
    if (busy || steps.empty()) return;
    window.layoutPass();  // as a frame on screen would
    if (!steps.front().ready()) return;
    Step s = std::move(steps.front());
    steps.pop_front();
    busy = true;
    s.act();
    busy = false;
  }

  // The steps from the chooser to the import page with the form filled.
  void fillImportForm(const std::string& name, const std::string& url) {
    then("the chooser", [this] { return chooserOnTop(); },
         [this] { driver->tapRow(chooserOnTop()->tableView(), {0, int(chooserOnTop()->certArray().size())}); });
    then("the import form", [this] { return formOnTop(); }, [this, name, url] {
      auto* f = formOnTop();
      driver->type(&f->nameField(), name);
      driver->type(&f->urlField(), url);
      driver->tapItem(*f->nextButton());
    });
  }
  void typePassword(const std::string& password) {
    then("the password dialog", [this] { return passwordDialog() && passwordDialog()->textFieldAt(0); },
         [this, password] {
      auto* d = passwordDialog();
      EXPECT_TRUE(driver->type(d->textFieldAt(0), password));
      driver->tapItem(*d->okButton());
    });
  }
  // Waits for an alert and presses its only button; what it said is kept.
  void answerAlert(std::string* title, std::string* message) {
    then("an alert", [this] { return driver->visibleAlert() != nullptr; }, [this, title, message] {
      auto* a = driver->visibleAlert();
      *title = a->title();
      *message = shown(a->message());
      driver->chooseAlertButton(0);
    });
  }

  struct Step {
    std::string what;
    std::function<bool()> ready;
    std::function<void()> act;
  };
  std::deque<Step> steps;
  bool busy = false;
  platform::MainLoop::TimerId timer = 0;
  testsupport::TestPki serverPki;
  std::filesystem::path certDir;
  int stores = 0;
};

TEST_F(CertificateScreensImport, ImportedIdentityIsSentOnTheRetry) {
  serve("alice.p12", makePkcs12("alice", "Alice Example", "alice@corp.example", "secret"));
  testsupport::TestStore files;
  ASSERT_EQ(startStore(files, true, serverPki.serverCert, serverPki.serverKey), "");
  // The server asks for a certificate of the client CA.
  testsupport::PeerProcess server;
  uint16_t port = testsupport::reservedLoopbackPort();
  testsupport::PeerOptions o;
  o.argv = {"openssl", "s_server", "-accept", "127.0.0.1:" + std::to_string(port), "-cert",
            serverPki.serverCert.string(), "-key", serverPki.serverKey.string(), "-www", "-naccept", "20",
            "-Verify", "1", "-CAfile", pki->cert("clientca").string()};
  o.readyTcpPort = port;
  ASSERT_EQ(server.start(o), "");

  // The store editor's part: open the chooser for the waiting challenge.
  Store store("store-retry");
  std::shared_ptr<Chooser> chooser;
  auto token = platform::NotificationCenter::defaultCenter().addObserver(
      kConfigureCertificate,
      [&](const platform::Notification& n) {
        auto ch = std::any_cast<std::shared_ptr<const platform::AuthChallenge>>(n.userInfo.at("challenge"));
        Store* s = std::any_cast<Store*>(n.userInfo.at("store"));
        EXPECT_EQ(s, &store);
        EXPECT_EQ(ch->kind, platform::ChallengeKind::ClientCertificate);
        chooser = makeChooser(*s, ch);
        root->pushViewController(chooser, true);
      },
      nullptr, &platform::MainLoop::main());

  fillImportForm("Alice's card", httpsBase(files) + "/certs/file/alice.p12");
  typePassword("secret");
  then("the chooser with the new certificate chosen",
       [this] {
         auto* c = chooserOnTop();
         int row = c ? rowNamed(*c, "Alice's card") : -1;
         return row >= 0 && checked(*c, row);
       },
       [this] { driver->tapItem(*chooserOnTop()->nextButton()); });
  startActing();

  auto http = AsyncHTTP::asyncHTTPWithRedirect(true, &store);
  platform::UrlRequest request;
  request.url = "https://localhost:" + std::to_string(port) + "/";
  request.timeoutMs = 60000;
  auto body = http->issueRequest(request, false);
  platform::NotificationCenter::defaultCenter().removeObserver(token);
  EXPECT_TRUE(done()) << "still waiting for: " << (steps.empty() ? "" : steps.front().what);
  EXPECT_EQ(http->statusCode(), 200);
  // s_server -www echoes the session, with the client certificate's subject.
  ASSERT_TRUE(body);
  EXPECT_NE(http->dataAsString().find("Alice Example"), std::string::npos) << http->dataAsString().substr(0, 2000);
  EXPECT_TRUE(store.requiresClientCert);
  ASSERT_TRUE(chooser);
  EXPECT_EQ(chooser->completion(), Chooser::kClosedWithNext);
  EXPECT_EQ(store.certName.value_or(""), "Alice's card");
  EXPECT_EQ(store.user.value_or(""), "alice");
  EXPECT_EQ(store.domain.value_or(""), "corp.example");
  EXPECT_TRUE(store.isDomainFromClientCert);
  // The file came once, over https.
  auto log = files.requestLog();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_NE(log[0].find(R"("scheme": "https")"), std::string::npos) << log[0];
  EXPECT_NE(log[0].find(R"("path": "/certs/file/alice.p12")"), std::string::npos) << log[0];
}

TEST_F(CertificateScreensImport, FailedImportsSayWhy) {
  auto alice = makePkcs12("alice", "Alice Example", "alice@corp.example", "secret");
  serve("alice.p12", alice);
  serve("garbage.p12", std::vector<uint8_t>{'n', 'o', 't', ' ', 'p', '1', '2'});
  serve("bob.p12", makePkcs12("bob", "Bob Builder", "", "secret"));
  importIdentity("first", alice, "secret");
  testsupport::TestStore files;
  ASSERT_EQ(startStore(files, true, serverPki.serverCert, serverPki.serverKey), "");

  struct Case {
    const char* what;
    std::string path;
    std::optional<std::string> password;  // none: no password is asked
    std::string titleKey, messageKey;     // an empty message key: the message is not checked
  } cases[] = {
      {"wrong password", "/certs/file/alice.p12", "wrong", "ImportCertificateFailedTitle", "WrongPasswordErrorKey"},
      {"not a PKCS#12 file", "/certs/file/garbage.p12", "secret", "ImportCertificateFailedTitle",
       "CertificateFormatNotSupportedErrorKey"},
      {"imported already", "/certs/untyped/alice.p12", "secret", "ImportCertificateFailedTitle",
       "CertificateExistsErrorKey"},
      {"nothing downloaded", "/certs/empty", std::nullopt, "ImportCertificateFailedTitle",
       "ImportCertificateFailedNoDataMessage"},
      {"no such file", "/certs/file/missing.p12", std::nullopt, "WebViewCannotOpenPageTitle", ""},
      // Last: the identity folder is blocked, so the keychain answers another code.
      {"keychain failure", "/certs/file/bob.p12", "secret", "ImportCertificateFailedTitle",
       "ImportCertificateFailedMessage"},
  };
  Store store("store-failures");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (std::string(c.what) == "keychain failure") {
      auto folder = platform::HostPaths::library() / "Identities";
      std::filesystem::remove_all(folder);
      std::ofstream(folder) << "in the way";
    }
    root->pushViewController(makeChooser(store), false);
    fillImportForm(std::string("try ") + c.what, httpsBase(files) + c.path);
    if (c.password) typePassword(*c.password);
    std::string title, message;
    answerAlert(&title, &message);
    // The page leaves after the alert, back to the form.
    then("the form again", [this] { return formOnTop(); }, [] {});
    actUntilDone();
    EXPECT_EQ(title, str(c.titleKey));
    if (!c.messageKey.empty()) {
      EXPECT_EQ(message, str(c.messageKey));
    }
    EXPECT_FALSE(JXKeychainInterface::keychainInterface()->certExistsWithLabel(std::string("try ") + c.what));
    EXPECT_FALSE(store.certId);
    root->popToRootViewController(false);
    driver->runPending();
  }
}

TEST_F(CertificateScreensImport, FilesComeOnlyOverVerifiedHttps) {
  serve("alice.p12", makePkcs12("alice", "Alice Example", "alice@corp.example", "secret"));
  testsupport::TestStore files;
  ASSERT_EQ(startStore(files, true, serverPki.serverCert, serverPki.serverKey, "certificates+http-basics"), "");
  testsupport::TestStore untrusted;
  ASSERT_EQ(startStore(untrusted, true, serverPki.selfSignedCert, serverPki.selfSignedKey), "");
  Store store("store-mend");
  const std::string httpFile = files.httpBase() + "/certs/file/alice.p12";

  // Fills the form with an address that must be refused: the alert's
  // title and message, the form on top again.
  auto refused = [&](const std::string& label, const std::string& address) {
    root->pushViewController(makeChooser(store), false);
    std::string title, message;
    fillImportForm(label, address);
    answerAlert(&title, &message);
    then("the form again", [this] { return formOnTop(); }, [] {});
    actUntilDone();
    root->popToRootViewController(false);
    driver->runPending();
    return std::make_pair(title, message);
  };

  // An http address is refused on the form, before anything is fetched.
  EXPECT_EQ(refused("plain", httpFile),
            std::make_pair(str("ImportCertificateFailedTitle"), str("ImportCertificateInsecureAddressMessage")));
  EXPECT_TRUE(files.requestLog().empty());

  // A page over https is shown; its link to an http file is refused.
  root->pushViewController(makeChooser(store), false);
  std::string title, message;
  fillImportForm("linked", httpsBase(files) + "/certs/page");
  then("the page shown",
       [this] {
         auto* p = dynamic_cast<ImportCertificateController*>(root->topViewController());
         return p && !p->webView().isLoading() && p->webView().html().find("download") != std::string::npos;
       },
       [this, httpFile] {
         auto* p = dynamic_cast<ImportCertificateController*>(root->topViewController());
         EXPECT_FALSE(p->activityIndicator().isAnimating());
         p->webView().clickLink(httpFile);
       });
  answerAlert(&title, &message);
  then("the form again", [this] { return formOnTop(); }, [] {});
  actUntilDone();
  EXPECT_EQ(message, str("ImportCertificateInsecureAddressMessage"));
  root->popToRootViewController(false);
  driver->runPending();

  // A redirect from https to http is not followed.
  EXPECT_EQ(refused("redirected", httpsBase(files) + "/redirect/302?to=" + httpFile).second,
            str("ImportCertificateInsecureAddressMessage"));

  // A server certificate that does not verify: its alert, and nothing fetched.
  EXPECT_EQ(refused("untrusted", httpsBase(untrusted) + "/certs/file/alice.p12").first, str("ASyncHTTPInvalidSSLCert"));
  EXPECT_TRUE(untrusted.requestLog().empty());

  // Nothing was asked or imported on any of these roads.
  EXPECT_TRUE(JXKeychainInterface::keychainInterface()->certificateArray().empty());
  EXPECT_FALSE(store.certId);
  // Only the page and the redirect were asked for, both over https.
  auto log = files.requestLog();
  ASSERT_EQ(log.size(), 2u);
  for (auto& line : log) EXPECT_NE(line.find(R"("scheme": "https")"), std::string::npos) << line;
}

}  // namespace
