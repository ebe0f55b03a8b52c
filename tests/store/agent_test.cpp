// The agent service against the scripted store (tools/teststore "agent"):
// the configuration and its address, the four request documents (checked
// by xmllint), the replies' segments, records and icons (opened by Pillow)
// and the manager's tree, password change and alerts.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include "ds_fixture.h"
#include "platform/localized_strings.h"
#include "platform/main_loop.h"
#include "platform/ui/alert.h"
#include "platform/ui/controllers.h"
#include "platform/ui/test_driver.h"
#include "auth/dialogs/request_password_view_controller.h"
#include "store/agent/agent_replies.h"
#include "store/agent/morvath_client.h"
#include "store/alerts/alert_message_wrapper.h"
#include "store/apps/morvath_app_resource.h"
#include "store/apps/morvath_app_tree_node.h"
#include "store/morvath_manager.h"
#include "auth/net/async_http.h"
#include "support/peer.h"

namespace {

// Looks the wording up by key, so a test compares with the text the program itself would show.
std::string text(const char* key) { return platform::localizedString(key); }

// Runs a command, answers its exit status and output.
std::pair<int, std::string> run(const std::string& command) {
  std::string out;
  // Error output is merged into the normal output, so a failing tool's message shows up in the
  // test's failure text.
  FILE* p = popen((command + " 2>&1").c_str(), "r");
  if (!p) return {-1, ""};
  char buf[512];
  while (size_t n = fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  // pclose() gives a wait status, from which the exit code still has to be taken. A command that
  // could not be started at all is reported as -1 above.
  int rc = pclose(p);
  return {WEXITSTATUS(rc), out};
}

// One fixture for several suites: the aliases below only give the tests other suite names. Its
// timer plays the user, so calls that wait for an alert or a form can finish without help from the
// test body.
class Agent : public dstest::StoreServicesFixture {
 protected:
  std::string scenario() const override { return "agent"; }
  void SetUp() override {
    StoreServicesFixture::SetUp();
    window.setRootViewController(std::make_shared<platform::ui::ViewController>());
    window.makeKeyAndVisible();
    agentStore();
    // A person who reads each alert and presses its first button, and who
    // answers the change-password form as told.
    timer_ = platform::MainLoop::main().addTimer(
        20,
        [this] {
          // An alert is dealt with first and ends the tick, so a form is only looked at when no
          // alert is visible. Title and message are copied before the button is pressed, since the
          // press may take the alert down.
          if (auto* a = driver.visibleAlert()) {
            alerts.emplace_back(a->title(), a->message());
            driver.chooseAlertButton(0);
            return;
          }
          auto* top = window.topViewController();
          // A form may be shown inside a navigation controller, so its top controller is the one
          // to test.
          if (auto* nav = dynamic_cast<platform::ui::NavigationController*>(top)) top = nav->topViewController();
          auto* form = dynamic_cast<RequestPasswordViewController*>(top);
          // By its owner, not its address: the next form may be made where
          // the last one was freed.
          if (!form || answered.lock().get() == form || !form->textFieldForRow(0)) return;
          // Marked before any tap, so that a tick arriving while the tap is being handled does not
          // answer the same form twice.
          answered = form->weak_from_this();
          ++forms;
          if (newPassword.empty()) {
            driver.tapItem(*form->cancelBarButton());
            return;
          }
          // Row 0 takes the present password, rows 1 and 2 take the new one twice. Each field is
          // emptied first so that the typed text is all it holds.
          const std::string texts[] = {"secret", newPassword, newPassword};
          for (int r = 0; r < 3; ++r) {
            form->textFieldForRow(r)->setText("");
            driver.type(form->textFieldForRow(r), texts[r]);
          }
          driver.tapItem(*form->verifySaveButton());
        },
        20);
  }
  void TearDown() override {
    // The timer's block uses this fixture, its window and its driver, so it is stopped before
    // anything is taken down.
    platform::MainLoop::main().cancelTimer(timer_);
    StoreServicesFixture::TearDown();
  }
  // Points the store at the running server and gives it a new manager. The link has to be set
  // before storeService() is called, because the old service has been dropped and a new one is
  // then made through the link.
  void agentStore() {
    storeLinks().makeMorvathManager = [] { return std::make_shared<MorvathManager>(); };
    store->useDSService = false;
    store->setStoreService(nullptr);
    store->address = server.httpBase();
    store->user = "alice";
    store->domain = "CORP";
    store->setPassword(base::SecretString("secret"));
    // Keeps the manager under its own type for the tests. It would be null if the store had made
    // another kind of service.
    manager = std::dynamic_pointer_cast<MorvathManager>(store->storeService());
  }
  // The server again with these settings, the store at its new address.
  void restart(std::vector<std::string> settings) {
    // The server is stopped, then started in the same directory, so its request log goes on. Tests
    // that restart more than once therefore compare counts before and after.
    server.stop();
    testsupport::TestStoreOptions o;
    o.scenario = "agent";
    o.settings = std::move(settings);
    // A fatal failure here leaves only this helper, not the test that called it.
    ASSERT_EQ(server.start(o, tmp.path()), "");
    // The configuration address belongs to the earlier server run, so it is cleared along with the
    // manager.
    store->setConfigURL(std::nullopt);
    agentStore();
  }
  size_t requests(const std::string& path) { return logged(path).size(); }

  platform::ui::Window window{{1024, 768}};
  platform::ui::TestDriver driver{window};
  std::shared_ptr<MorvathManager> manager;
  std::vector<std::pair<std::string, std::string>> alerts;
  std::string newPassword;
  int forms = 0;
  // Weak, so the fixture does not keep a dismissed form alive.
  std::weak_ptr<platform::ui::ViewController> answered;

 private:
  platform::MainLoop::TimerId timer_ = 0;
};

using MorvathConfig = Agent;
using MorvathClientTest = Agent;
using MorvathManagerTest = Agent;

TEST_F(MorvathConfig, AddressTable) {
  struct Case {
    std::optional<std::string> host;
    bool https, quorApp;
    std::optional<std::string> uri;
  } cases[] = {
      {"h.example", false, false, "https://h.example/orvane/morvath/config.xml"},
      {"HTTPS://h.example", false, false, "https://h.example/orvane/morvath/config.xml"},
      {"http://h.example", false, false, "http://h.example/orvane/morvath/config.xml"},
      {"http://h.example", true, false, "https://h.example/orvane/morvath/config.xml"},
      {"h.example/x/Config.XML", false, false, "https://h.example/x/Config.XML"},
      {"h.example", false, true, "https://h.example/qrfservices/config.xml"},
      {std::nullopt, true, false, std::nullopt},
      {"", false, false, std::nullopt},
  };
  for (auto& c : cases) {
    // A new manager for each row, because a configuration location held by its client would
    // override the host, as the end of this test shows.
    MorvathManager m;
    Store s(Store::newUUID());
    s.useQuorAppFundamentals = c.quorApp;
    m.setStore(&s);
    EXPECT_EQ(m.createConfigUriFromHost(c.host, c.https), c.uri) << c.host.value_or("<none>");
  }
  // A location the configuration named wins over a new one for a bare host.
  ASSERT_TRUE(manager->readAndParseConfigXMLForStore(*store));
  EXPECT_EQ(manager->morvathClient()->myAppCfgUri, "");
  EXPECT_EQ(manager->createConfigUriFromHost(std::string("other.example"), false),
            "https://other.example/orvane/morvath/config.xml");
  // The held location replaces the address built for a bare host, but not a host that spells out
  // its own config.xml.
  manager->morvathClient()->myAppCfgUri = "http://held.example/config.xml";
  EXPECT_EQ(manager->createConfigUriFromHost(std::string("other.example"), false), "http://held.example/config.xml");
  EXPECT_EQ(manager->createConfigUriFromHost(std::string("other.example/config.xml"), false),
            "https://other.example/config.xml");
}

// The document comes without its marker, so each call fails. What differs is the number of
// requests: one without the cookie, and two with it, which brings the total from 1 to 3.
TEST_F(MorvathConfig, MissingMarkerGetsOneMoreGetOnlyWithTheGatewayCookie) {
  restart({"config_marker=0"});
  MorvathClient client;
  client.store = store.get();
  std::string url = server.httpBase() + "/orvane/morvath/config.xml";
  std::optional<base::Error> error;
  std::optional<platform::UrlResponse> response;
  EXPECT_FALSE(client.getConfigUriFromURL(url, &error, &response));
  EXPECT_EQ(requests("/orvane/morvath/config.xml"), 1u);
  platform::Cookie cookie;
  cookie.name = "TGW_AAAC";
  cookie.value = "gw";
  cookie.domain = "127.0.0.1";
  cookie.path = "/";
  // The cookie store is shared by the process, so the cookie is deleted again at the end to keep
  // it out of later tests.
  platform::CookieStore::shared()->setCookie(cookie);
  EXPECT_FALSE(client.getConfigUriFromURL(url, &error, &response));
  EXPECT_EQ(requests("/orvane/morvath/config.xml"), 3u);
  platform::CookieStore::shared()->deleteCookie(cookie);
}

// Covers two settings of the configuration document. Saving is refused for "false" and "no" in
// lower case, while "False" and a missing value allow it. Replacing the location is chosen by
// "true" in any case or by "1".
TEST_F(MorvathConfig, SavePasswordPermissionAndLocationRewrite) {
  struct Case {
    std::vector<std::string> settings;
    bool allowed;
  } cases[] = {{{"save_password=False"}, true},
               {{"save_password=false"}, false},
               {{"save_password=no"}, false},
               {{}, true}};
  for (auto& c : cases) {
    restart(c.settings);
    // Set to the opposite of the expected value, so the check shows that reading the document
    // wrote the flag, even when the setting is absent.
    store->allowSavePassword = !c.allowed;
    ASSERT_TRUE(manager->readAndParseConfigXMLForStore(*store));
    EXPECT_EQ(store->allowSavePassword, c.allowed) << (c.settings.empty() ? "absent" : c.settings[0]);
  }
  struct Rewrite {
    std::optional<std::string> attribute;
    std::string location;
  } rewrites[] = {{"true", "https://cfg.example:8443/launch?x=1"},
                  {"TRUE", "https://cfg.example:8443/launch?x=1"},
                  {"1", "https://cfg.example:8443/launch?x=1"},
                  {"0", "http://sent.example/launch?x=1"},
                  {std::nullopt, "http://sent.example/launch?x=1"}};
  for (auto& r : rewrites)
    EXPECT_EQ(MorvathClient::replaceServerLocation("http://sent.example/launch?x=1", r.attribute,
                                                   "https://cfg.example:8443/orvane/morvath/config.xml"),
              r.location);
  // Through the document: the resource location moves onto this server.
  restart({"replace=TRUE", "launch_base=http://elsewhere.example:1"});
  ASSERT_TRUE(manager->readAndParseConfigXMLForStore(*store));
  EXPECT_EQ(manager->morvathClient()->myAppLaunchUri, server.httpBase() + "/agent/launch");
}

// The user name, domain and resource name together hold all five characters that XML text has to
// escape, and the expected document spells out the result. Its exact spacing is part of the check.
TEST_F(MorvathClientTest, RequestDocumentsAreWellFormedEscapedAndAsTabled) {
  store->user = "a&b<c";
  store->domain = "D\"'>";
  MorvathClient client;
  client.store = store.get();
  client.myClientName = "iOS_0123456789abcdef";
  MorvathAppResource app;
  app.inName = "R&D <1>";
  app.clientType = "rxp30";
  app.winWidth = 1024;
  app.winHeight = 768;
  app.winColor = 24;
  app.SessionId = "s-1";
  // Taken from the store instead of written out, so the expected text holds whatever encrypted
  // form the store gives.
  auto password = store->encryptedPassword().reveal();
  // A missing document becomes an empty string, which then fails the comparison instead of being
  // dereferenced.
  std::string launch = client.buildUpLaunchRequest(app).value_or("");
  EXPECT_EQ(launch,
            "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
            "<!DOCTYPE MorvathResourceRequest SYSTEM \"Brixa.dtd\">\n"
            "<MorvathResourceRequest>\n"
            "  <Resource>R&amp;D &lt;1&gt;</Resource>\n"
            "  <Credentials>\n"
            "    <UserName>a&amp;b&lt;c</UserName>\n"
            "    <Password encoding=\"orv1\">" + password + "</Password>\n"
            "    <Domain type=\"NT\">D&quot;&apos;&gt;</Domain>\n"
            "  </Credentials>\n"
            "  <SessionId>s-1</SessionId>\n"
            "  <ClientName>iOS_0123456789abcdef</ClientName>\n"
            "  <ClientAddress>localhost</ClientAddress>\n"
            "  <LogonMethod>prompt</LogonMethod>\n"
            "  <ClientType>rxp30</ClientType>\n"
            "  <RXP_Options>\n"
            "    <DisplaySize>\n"
            "      <Value>\n"
            "         <Dimension>\n"
            "           <Width>1024</Width>\n"
            "           <Height>768</Height>\n"
            "         </Dimension>\n"
            "      </Value>\n"
            "    </DisplaySize>\n"
            "    <ColorDepth>\n"
            "      <Value>24</Value>\n"
            "    </ColorDepth>\n"
            "    <SpecialFolderRedirection>\n"
            "      <Enabled>false</Enabled>\n"
            "    </SpecialFolderRedirection>\n"
            "  </RXP_Options>\n"
            "</MorvathResourceRequest>");
  // When the program's own name equals the resource's inName, the request asks for a seamless
  // window in place of width and height, and has no colour depth. The names are compared before
  // escaping.
  storeLinks().appName = [] { return std::string("R&D <1>"); };
  std::string seamless = client.buildUpLaunchRequest(app).value_or("");
  EXPECT_NE(seamless.find("  <LogonMethod>prompt</LogonMethod>\n  <RXP_Options>\n    <DisplaySize>\n      <Value>\n"
                          "        <Mode>seamless</Mode>\n      </Value>\n    </DisplaySize>\n  </RXP_Options>\n"
                          "</MorvathResourceRequest>"),
            std::string::npos);
  // The order matters below: index 4 is the password change.
  std::string docs[] = {launch, seamless, client.buildUpEnumerateRequest().value_or(""),
                        client.buildUpReconnectRequest().value_or(""),
                        client.buildUpChangePasswordRequest("o&ld", "n<ew").value_or("")};
  for (size_t i = 0; i < std::size(docs); ++i) {
    ASSERT_FALSE(docs[i].empty()) << i;
    EXPECT_NE(docs[i].back(), '\n') << i;
    auto path = tmp.path() / ("doc" + std::to_string(i) + ".xml");
    std::ofstream(path) << docs[i];
    // The option --noout prints nothing but errors, and --nonet keeps xmllint from fetching the
    // DTD over the network. Only well-formedness is tested, not validity against that DTD.
    auto [rc, out] = run("xmllint --noout --nonet " + path.string());
    EXPECT_EQ(rc, 0) << i << ": " << out;
  }
  EXPECT_NE(docs[4].find("<OldPassword>o&amp;ld</OldPassword>\n    <NewPassword>n&lt;ew</NewPassword>"),
            std::string::npos);
  // No user name or no domain: no document.
  store->domain.reset();
  // Both credentials are needed, so a missing domain gives no document at all instead of one with
  // an empty element.
  EXPECT_FALSE(client.buildUpEnumerateRequest());
  EXPECT_FALSE(client.buildUpLaunchRequest(app));
}

TEST_F(MorvathClientTest, PostsAsTextXmlAndAnEmptyNewPasswordSendsNothing) {
  ASSERT_TRUE(manager->readAndParseConfigXMLForStore(*store));
  auto* client = manager->morvathClient();
  std::optional<base::Error> error;
  std::optional<platform::UrlResponse> response;
  // With either password empty the call fails before anything is sent, which the request count of
  // 0 confirms.
  EXPECT_FALSE(client->changePassword("secret", "", &error, &response));
  EXPECT_FALSE(client->changePassword("", "new", &error, &response));
  EXPECT_EQ(requests("/agent/chgpass"), 0u);
  ASSERT_TRUE(client->readResourcesFromServer(&error, &response));
  auto sent = logged("/agent/enum");
  // Checked before the entry is indexed. Exactly one request also shows that the enumeration was
  // not repeated.
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]["method"], "POST");
  EXPECT_EQ(header(sent[0], "Content-Type"), "text/xml");
  auto sessions = manager->getSessions(*store);
  // The configuration and its locations are already known here, so it is the login state alone
  // that withholds the sessions.
  EXPECT_FALSE(sessions);  // not logged in
  store->setLoggedIn(true);
  sessions = manager->getSessions(*store);
  ASSERT_TRUE(sessions);
  ASSERT_EQ(sessions->size(), 2u);
  EXPECT_EQ((*sessions)[1]->inName, "Paint");
  EXPECT_EQ((*sessions)[1]->SessionId, "s-2");
  EXPECT_EQ((*sessions)[1]->HostId, "h-2");
  EXPECT_EQ((*sessions)[1]->clientType, "rxp30");
}

// --- replies ------------------------------------------------------------------------------

std::vector<uint8_t> bytes(const std::string& s) { return {s.begin(), s.end()}; }

// Runs a single segment through the record parser. Null means that the record was dropped.
std::shared_ptr<MorvathAppResource> parse(const std::string& appData) {
  auto node = ParseAppDataXML().createMorvathAppTreeNodeWithAppXMLData(bytes(appData));
  return node ? node->myAppResource : nullptr;
}

// Each segment gets the XML declaration and a line break in front, so it can be parsed as a
// document of its own. It runs up to the next record, which is why the second keeps the line break
// that follows it.
TEST(AgentReplies, Segments) {
  std::string head = "<?xml version=\"1.0\"?>";
  std::string a = "<AppData><FName>a</FName></AppData>", b = "<AppData><FName>b</FName></AppData>\n",
              c = "<AppData><FName>c</FName></AppData>";
  SegmentAppListXML three(head + "<R>" + a + b + c + "</R>");
  three.scanForSegments();
  ASSERT_EQ(three.count(), 3u);
  EXPECT_EQ(three.segmentAtIndex(0), bytes(head + "\n" + a));
  EXPECT_EQ(three.segmentAtIndex(1), bytes(head + "\n" + b));
  EXPECT_EQ(three.segmentAtIndex(2), bytes(head + "\n" + c));
  // An index past the last segment gives no value.
  EXPECT_FALSE(three.segmentAtIndex(3));
  // Only white space follows the third record here, so it is not counted and two remain. In the
  // first input the closing tag after it makes it count.
  SegmentAppListXML trailing(head + "<R>" + a + b + c + " \n\t");
  trailing.scanForSegments();
  EXPECT_EQ(trailing.count(), 2u);
  SegmentAppListXML none(head + "<R/>");
  none.scanForSegments();
  EXPECT_EQ(none.count(), 0u);
}

// Shows which icon of a record is used and how its fields are read. The expected sizes add up the
// parts of an icon file: 22 bytes of directory, 40 of bitmap header, then palette, pixels and
// mask.
TEST(AgentReplies, RecordFieldsIconChoiceFolderAndContent) {
  auto icon = [](int bpp, int size, const std::string& body) {
    return "<IconData bpp=\"" + std::to_string(bpp) + "\" size=\"" + std::to_string(size) + "\">" + body +
           "</IconData>";
  };
  // Each length is the mask rows followed by the colour rows. For eight32 that is 4 * 32 + 32 * 32
  // = 1152 characters.
  std::string four32(4 * 32 + 16 * 32, 'A'), eight32(4 * 32 + 32 * 32, 'A'), four48(8 * 48 + 24 * 48, 'A');
  struct Case {
    std::string icons;
    // For 32 pixels at 8 bits: a palette of 256 * 4 = 1024, pixels of 32 * 32 = 1024 and a mask of
    // 4 * 32 = 128. In the first three rows this icon wins over the 4-bit ones, so depth counts
    // before size and order. The fourth row shows IconData preferred to Icon. The last four give
    // no icon: one character short, a size of 300, a depth of 7, and too little data.
    size_t iconBytes;  // 0: none
  } cases[] = {
      {icon(4, 32, four32) + icon(8, 32, eight32), size_t(22 + 40 + 1024 + 1024 + 128)},
      {icon(4, 48, four48) + icon(8, 32, eight32), size_t(22 + 40 + 1024 + 1024 + 128)},
      {icon(8, 32, eight32) + icon(4, 48, four48), size_t(22 + 40 + 1024 + 1024 + 128)},
      {"<Icon>" + std::string(1280, 'A') + "</Icon>" + icon(4, 48, four48), size_t(22 + 40 + 64 + 1152 + 384)},
      {"<Icon>" + std::string(1279, 'A') + "</Icon>", 0},
      {icon(8, 300, eight32), 0},
      {icon(7, 32, eight32), 0},
      {icon(8, 32, "AAAA"), 0},
  };
  for (auto& c : cases) {
    auto r = parse("<AppData><Details><Settings appisdesktop=\"TRUE\"><Folder>\\</Folder></Settings>" + c.icons +
                   "</Details></AppData>");
    ASSERT_TRUE(r);
    auto raw = r->rawIconData();
    EXPECT_EQ(raw ? raw->size() : 0u, c.iconBytes) << c.icons.substr(0, 40);
    EXPECT_TRUE(r->appIsDesktop);
    // A folder of just a backslash is the root and is stored as no folder.
    EXPECT_FALSE(r->folder);
  }
  auto r = parse(
      "<AppData><InName>N</InName><FName>F</FName><Description>outside</Description><Details><Settings>"
      "<Folder>Tools\\Paint</Folder><Description>inside</Description><WinWidth>800x</WinWidth><WinColor>x</WinColor>"
      "<SSLEnabled>True</SSLEnabled></Settings><ContentAddress>https://h/x</ContentAddress></Details></AppData>");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->inName, "N");
  EXPECT_EQ(r->folder, "Tools\\Paint");
  // The description inside the details replaces the one outside, although both are present.
  EXPECT_EQ(r->description, "inside");
  // Leading digits are read and the rest is ignored, so "800x" gives 800 and "x" gives 0.
  EXPECT_EQ(r->winWidth, 800u);
  EXPECT_EQ(r->winColor, 0u);
  EXPECT_TRUE(r->sslEnabled);
  EXPECT_FALSE(r->appIsDesktop);
  // A relative content address drops the whole record, while the absolute one above is accepted.
  EXPECT_FALSE(parse("<AppData><FName>F</FName><ContentAddress>docs/a.pdf</ContentAddress></AppData>"));
  // A malformed segment keeps what came before the fault.
  r = parse("<AppData><InName>Kept</InName><FName>Also</FName><Folder>x</Fold");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->inName, "Kept");
  EXPECT_EQ(r->fName, "Also");
  // The folder's end tag is cut off, so that element was never complete and its text is not taken.
  EXPECT_FALSE(r->folder);
}

// Has a second, independent decoder read the icon files, so a mistake shared by this program's
// writer and reader would still be noticed.
TEST_F(Agent, AgentRepliesIconsOpenInPillow) {
  MorvathAppResource legacy;
  ASSERT_TRUE(setIconFromASCII(legacy, std::string(1280, 'A')));
  // The sum for 32 pixels at 4 bits: 22 + 40, a palette of 16 * 4 = 64, pixels of 16 * 32 = 512
  // and a mask of 4 * 32 = 128.
  ASSERT_EQ(legacy.rawIconData()->size(), 766u);
  // 20 pixels (mask rows padded to 4 bytes, colour rows to 4) at 8 bits, 48 at 24.
  MorvathAppResource odd, odd4, deep;
  // A width of 20 needs padding: a mask row is 20 bits, or 3 bytes, padded to 4. A colour row is
  // 20 bytes at 8 bits and needs none, but at 4 bits it is 10 bytes, padded to 12.
  ASSERT_TRUE(setIconFromASCII(odd, std::string(4 * 20 + 20 * 20 + 64, 'A'), 20, 8));
  ASSERT_TRUE(setIconFromASCII(odd4, std::string(4 * 20 + 12 * 20 + 64, 'A'), 20, 4));
  // An opaque mask, then white.
  ASSERT_TRUE(setIconFromASCII(deep, std::string(512, 'A') + std::string(9216, '/'), 48, 24));
  struct Case {
    const char* name;
    MorvathAppResource* app;
    // The image's width, then each distinct pixel value once. Each image has a single colour, so a
    // misplaced row or mask would add a second value or change this one.
    const char* expect;
  } cases[] = {{"legacy.ico", &legacy, "32 (0, 0, 0, 255)"},
               {"odd.ico", &odd, "20 (0, 0, 0, 255)"},
               {"odd4.ico", &odd4, "20 (0, 0, 0, 255)"},
               {"deep.ico", &deep, "48 (255, 255, 255, 255)"}};
  for (auto& c : cases) {
    auto path = tmp.path() / c.name;
    auto raw = *c.app->rawIconData();
    EXPECT_TRUE(c.app->icon()) << c.name;  // our own decoder reads it too
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(raw.data()), long(raw.size()));
    auto [rc, out] = run("/usr/bin/python3 -c \"from PIL import Image; im = Image.open('" + path.string() +
                         "').convert('RGBA'); px = set(im.getdata()); print(im.size[0], *px)\"");
    EXPECT_EQ(rc, 0) << out;
    EXPECT_EQ(out, std::string(c.expect) + "\n") << c.name;
  }
}

// --- the manager ----------------------------------------------------------------------------

TEST_F(MorvathManagerTest, TreeOfTheStoreAndConfigurationFetchedOnce) {
  // The store is not logged in yet, and the tree is given all the same.
  auto tree = manager->retrieveAppTree(*store);
  ASSERT_TRUE(tree);
  ASSERT_TRUE(tree->myChildren());
  std::vector<std::string> names;
  for (auto& n : *tree->myChildren()) names.push_back(n->myName().value_or(""));
  // Notepad and Desktop at the root, Paint under Tools; Handbook's relative
  // content address dropped it.
  EXPECT_EQ(names.size(), 3u);
  EXPECT_NE(std::find(names.begin(), names.end(), "Tools"), names.end());
  store->setLoggedIn(true);
  ASSERT_TRUE(manager->retrieveAppTree(*store));
  // Two trees cost one configuration request but two enumerations: the locations are kept, the
  // resources are asked for again.
  EXPECT_EQ(requests("/orvane/morvath/config.xml"), 1u);
  EXPECT_EQ(requests("/agent/enum"), 2u);
  EXPECT_TRUE(alerts.empty());
  // The launch file of one of them.
  auto app = std::make_shared<MorvathAppResource>();
  // The inName alone is enough to ask for the launch file, so the resource need not come from the
  // tree.
  app->inName = "Notepad";
  auto rxp = manager->getRXPFile(app, nullptr, nullptr);
  ASSERT_TRUE(rxp);
  EXPECT_NE(rxp->find("Address=127.0.0.1:1494"), std::string::npos);
}

// The server demands a new password when the tree is asked for, and the timer answers the form. In
// the accepted case the first enumeration meets the demand, the change is sent, and a second
// enumeration brings the tree.
TEST_F(MorvathManagerTest, PasswordChangeDemanded) {
  struct Case {
    const char* what;
    std::vector<std::string> settings;
    std::string newPassword;  // empty: the form is cancelled
    bool tree;
    int forms, enumerations;
    // A "?" stands for an alert with any text. Any other text must be the beginning of the
    // message.
    std::string message;  // of the one alert; empty: none
  } cases[] = {
      {"changes forbidden", {"must_change=1", "allow_change=Never"}, "", false, 0, 1,
       text("ChangePasswordPasswordExpiredContactAdminMessageKey2")},
      {"the form cancelled", {"must_change=1"}, "", false, 1, 1, "?"},
      {"the change accepted", {"must_change=1"}, "n3w", true, 1, 2, ""},
      {"a 200 with an error identifier", {"must_change=1", "chg_dperror=1"}, "n3w", false, 1, 1, "?"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    restart(c.settings);
    alerts.clear();
    forms = 0;
    newPassword = c.newPassword;
    size_t before = requests("/agent/enum");  // the log outlives restarts
    auto tree = manager->retrieveAppTree(*store);
    // The condition is never true, so the loop simply turns for 100 ms. This gives the timer time
    // to see and record an alert shown late.
    platform::MainLoop::main().runUntil([] { return false; }, 100);
    EXPECT_EQ(bool(tree), c.tree);
    EXPECT_EQ(forms, c.forms);
    EXPECT_EQ(requests("/agent/enum") - before, size_t(c.enumerations));
    if (c.message.empty()) {
      EXPECT_TRUE(alerts.empty());
    } else {
      ASSERT_EQ(alerts.size(), 1u);
      if (c.message != "?") { EXPECT_EQ(alerts[0].second.find(c.message), 0u) << alerts[0].second; }
    }
    // An accepted change must also reach the store, or the next request would carry the old
    // password.
    if (c.tree) { EXPECT_EQ(store->password()->reveal(), "n3w"); }
  }
}

TEST_F(MorvathManagerTest, NetworkErrorAlertsOnlyOnLaunch) {
  // Read while the server is still running, so what fails later is the request to a known location
  // and not the search for the configuration.
  ASSERT_TRUE(manager->readAndParseConfigXMLForStore(*store));
  store->setLoggedIn(true);
  server.stop();  // the locations now lead nowhere
  // A failed tree is reported only by the missing result. The same network error on a launch is
  // also shown to the user, in exactly one alert.
  EXPECT_FALSE(manager->retrieveAppTree(*store));
  platform::MainLoop::main().runUntil([] { return false; }, 100);
  EXPECT_TRUE(alerts.empty());
  auto app = std::make_shared<MorvathAppResource>();
  app->inName = "Notepad";
  EXPECT_FALSE(manager->getRXPFile(app, nullptr, nullptr));
  platform::MainLoop::main().runUntil([] { return false; }, 100);
  EXPECT_EQ(alerts.size(), 1u);
}

}  // namespace
