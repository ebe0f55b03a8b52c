// The engine's host glue: the user-interface status procedure over a
// winstation driver that answers the desktop information, the window table,
// the system proxy and the client's name and id.

#include "engine/core/host_glue.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/core/driver_sections.h"
#include "engine/core/engine_object.h"
#include "engine/core/keyboard.h"
#include "engine/core/ncs.h"
#include "engine/core/platform_object.h"
#include "engine/core/request_layer.h"
#include "engine/core/status.h"
#include "engine_fakes.h"
#include "graphics/graph.h"
#include "runtime/config/section.h"
#include "runtime/hooks.h"
#include "runtime/host_helpers.h"
#include "support/temp_dir.h"

namespace {

// Desktop information (class 41) and the host's extended Unicode keyboard
// version (class 64), as the test sets them.
struct Desktop {
  uint32_t width = 1024, height = 768;
  uint16_t depth = 24, flags = 1;
  uint32_t euksVersion = 0;
  std::vector<uint32_t> queries;
} gDesktop;

int32_t wdQuery(void*, void* a1, void*) {
  auto* info = static_cast<WdInformation*>(a1);
  gDesktop.queries.push_back(info->infoClass);
  auto* b = static_cast<uint8_t*>(info->buffer);
  auto put32 = [&](size_t at, uint32_t v) { std::memcpy(b + at, &v, 4); };
  auto put16 = [&](size_t at, uint16_t v) { std::memcpy(b + at, &v, 2); };
  if (info->infoClass == 41 && info->length >= 16) {
    put32(4, gDesktop.width);
    put32(8, gDesktop.height);
    put16(12, gDesktop.depth);
    put16(14, gDesktop.flags);
  } else if (info->infoClass == 64 && info->length >= 4) {
    put32(0, gDesktop.euksVersion);
  }
  return 0;
}
using Wd = enginetest::FakeWd<wdQuery, enginetest::DriverOk>;

struct Dialog {
  int error;
  std::string name;
  bool operator==(const Dialog&) const = default;
};
class RecordingHost : public EngineHost {
 public:
  int errorDialog(int error, unsigned, const char* name, const char*) override {
    dialogs.push_back({error, name ? name : ""});
    return 0;
  }
  void quit() override {}
  bool hasSessionEnded() override { return true; }
  void tellSessionEnded() override {}
  void tellSessionCouldNotConnect() override {}
  std::vector<Dialog> dialogs;
};

std::vector<uint8_t> gKeyFlags;
void keyRecord(void*, const void* event) {
  const auto& e = *static_cast<const WindowEvent*>(event);
  ASSERT_EQ(e.type, kWindowEventUnicode);
  gKeyFlags.push_back(WindowEvent_keyState(e));
}

class HostGlue : public testsupport::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    gDesktop = Desktop{};
    Eng_setHost(&host);
    Eng_setBridge(&bridge);
    Kbd_resetState();
    Kbd_setUnicodeSession(false);
    ASSERT_NO_FATAL_FAILURE(enginetest::OpenEngineWithWd(Wd::table, name, &session));
    WndCreateRecord rect{0, 0};
    ASSERT_EQ(Wnd_create(nullptr, &rect, 0, nullptr, &keyRecord, 0, &window), 0);
    // The window's drawing context, as the graphics channel makes it: the
    // desktop information gives it a back buffer.
    ASSERT_EQ(Graph_Load(), kGraphOk);
    ASSERT_EQ(GDC_create(window, &screen), kGraphOk);
    Wnd_setUserData(window, &userRecord);
    session->window = window;
  }
  void TearDown() override {
    session->window = nullptr;
    GDC_destroy(&screen);
    Wnd_destroy(&window);
    Graph_Unload();
    RXPEngUnloadDrivers(session);
    RXPEngClose(session);
    RXPEngUnload();
    Eng_setDriverTable(nullptr);
    Eng_setBridge(nullptr);
    Eng_setHost(nullptr);
    TempDirTest::TearDown();
  }
  int32_t say(int32_t message) { return FakeUIStatusMsg(session, message, nullptr); }

  RecordingHost host;
  enginetest::ViewBridge bridge;
  char name[21] = "glue";
  RXPEngSession* session = nullptr;
  EngineWindow* window = nullptr;
  HGDC screen = nullptr;
  WindowUserRecord userRecord{nullptr, 0, 0, -1, -1};
};

TEST_F(HostGlue, ShowBeforeTheFirstDesktopInformationWaitsForIt) {
  uint32_t shown = Wnd_showRequests();
  EXPECT_EQ(say(43), 0);
  EXPECT_EQ(window->initialShowRequested, 1);
  EXPECT_EQ(window->visible, 0);
  EXPECT_EQ(Wnd_showRequests(), shown);

  EXPECT_EQ(say(40), 0);
  EXPECT_EQ(window->firstDesktopInfo, 1);
  EXPECT_EQ(window->visible, 1);
  EXPECT_EQ(Wnd_showRequests(), shown + 1);
  EXPECT_EQ(userRecord.width, 1024);
  EXPECT_EQ(userRecord.height, 768);
  EXPECT_TRUE(host.dialogs.empty());

  // After it, hide and show act at once; showing twice asks the view once.
  EXPECT_EQ(say(42), 0);
  EXPECT_EQ(window->visible, 0);
  say(43);
  say(43);
  EXPECT_EQ(window->visible, 1);
  EXPECT_EQ(Wnd_showRequests(), shown + 2);
}

TEST_F(HostGlue, HideBeforeTheFirstDesktopInformationCancelsTheShow) {
  say(43);
  say(42);
  EXPECT_EQ(window->initialShowRequested, 0);
  say(40);
  EXPECT_EQ(window->visible, 0);
}

TEST_F(HostGlue, DesktopColourDepths) {
  struct Case {
    uint16_t depth;
    bool refused;
  } cases[] = {{4, false}, {8, false}, {16, false}, {24, false}, {32, false}, {15, true}, {0, true}};
  for (const auto& c : cases) {
    host.dialogs.clear();
    gDesktop.depth = c.depth;
    say(40);
    std::vector<Dialog> want;
    // A refused depth leaves no drawing context to make, which is reported too.
    if (c.refused) want = {{5, ""}, {6, ""}};
    EXPECT_EQ(host.dialogs, want) << c.depth;
  }
}

TEST_F(HostGlue, MessagesWithoutDesktopWork) {
  struct Case {
    int32_t message;
    int32_t echo;  // the window's local-text-echo flag afterwards
  } cases[] = {{45, 1}, {46, 0}, {47, 1}, {48, 0}, {2, 0}, {32, 0}, {39, 0}, {99, 0}};
  for (const auto& c : cases) {
    EXPECT_EQ(say(c.message), 0) << c.message;
    EXPECT_EQ(window->localTextEcho, c.echo) << c.message;
  }
  EXPECT_TRUE(host.dialogs.empty());
  // 41 asks for the graphics parameters and nothing else.
  EXPECT_EQ(say(41), 0);
  std::strcpy(NCS_state().serverText, "host.example:1494");
  say(1030);
  EXPECT_EQ(host.dialogs, (std::vector<Dialog>{{51, "host.example:1494"}}));
  EXPECT_EQ(FakeUIStatusMsg(nullptr, 1030, nullptr), 0);
  EXPECT_EQ(host.dialogs.size(), 1u);
}

TEST_F(HostGlue, DesktopInformationSwitchesUnicodeKeysOnWhenTheHostOffersThem) {
  struct Case {
    uint32_t version;
    int32_t use;
    bool unicode;
  } cases[] = {{0, 2, false}, {1, 2, false}, {2, 1, false}, {2, 2, true}, {3, 5, true}};
  for (const auto& c : cases) {
    Kbd_setUnicodeSession(false);
    gDesktop.euksVersion = c.version;
    NCS_config().euksUse = c.use;
    say(40);
    gKeyFlags.clear();
    PALKbdSendUnicodeKey(window, 0xE9, 1, 0);
    ASSERT_EQ(gKeyFlags.size(), 1u);
    EXPECT_EQ((gKeyFlags[0] & kKeyIsUnicode) != 0, c.unicode) << c.version << " " << c.use;
  }
  // A connection's end turns it off again.
  NCS_Term();
  gKeyFlags.clear();
  PALKbdSendUnicodeKey(window, 0xE9, 1, 0);
  ASSERT_EQ(gKeyFlags.size(), 1u);
  EXPECT_EQ(gKeyFlags[0] & kKeyIsUnicode, 0);
}

// The seamless login (status 52) asks the host's version again, with no
// desktop information before it.
class HostGlueEuks : public HostGlue {};
TEST_F(HostGlueEuks, SeamlessLoginSwitchesUnicodeKeysOnWhenTheHostOffersThem) {
  struct Case {
    uint32_t version;
    int32_t use;
    bool unicode;
  } cases[] = {{0, 2, false}, {1, 5, false}, {2, 1, false}, {2, 2, true}, {4, 3, true}};
  for (const auto& c : cases) {
    Kbd_setUnicodeSession(false);
    gDesktop.euksVersion = c.version;
    NCS_config().euksUse = c.use;
    gDesktop.queries.clear();
    EXPECT_EQ(say(52), 0);
    EXPECT_EQ(window->firstDesktopInfo, 0);
    EXPECT_EQ(std::count(gDesktop.queries.begin(), gDesktop.queries.end(), 64u), 1);
    gKeyFlags.clear();
    PALKbdSendUnicodeKey(window, 0xE9, 1, 0);
    ASSERT_EQ(gKeyFlags.size(), 1u);
    EXPECT_EQ((gKeyFlags[0] & kKeyIsUnicode) != 0, c.unicode) << c.version << " " << c.use;
  }
}

TEST_F(HostGlue, BootstrapSendsTheSectionReadersErrorsToTheErrorDialog) {
  ASSERT_EQ(NCS_Main_Start(), 0);
  const std::string missing = (tmp.path() / "none.ini").string();
  SectionRecord* r = LoadINIFileSection(missing.c_str(), "Desktop", 1);
  ASSERT_NE(r, nullptr);
  EXPECT_STREQ(r->name, "recovery");
  FreeSection(r);
  ASSERT_EQ(host.dialogs.size(), 1u);
  EXPECT_EQ(host.dialogs[0].name, missing);
  // Without the report flag nothing is shown.
  FreeSection(LoadINIFileSection(missing.c_str(), "Desktop", 0));
  EXPECT_EQ(host.dialogs.size(), 1u);
}

TEST(HostGlueWindow, TableSlotsAndUnsupportedOperations) {
  const EngineWindowProcs* t = Wnd_getProcs();
  EXPECT_EQ(t->create, &Wnd_create);
  EXPECT_EQ(t->setUserData, &Wnd_setUserData);
  EXPECT_EQ(t->getUserData, &Wnd_getUserData);
  EXPECT_EQ(t->setVisible, &Wnd_setVisible);
  EXPECT_EQ(t->setSize, &Wnd_setSize);
  EXPECT_EQ(t->getSize, &Wnd_getSize);
  EXPECT_EQ(t->setPosition, &Wnd_setPosition);
  EXPECT_EQ(t->getRect, &Wnd_getRect);
  EXPECT_EQ(t->initialize, &Wnd_initialize);
  EXPECT_EQ(t->setProperty, &Wnd_setProperty);
  EXPECT_EQ(t->update, &Wnd_update);
  EXPECT_EQ(t->checkHandle, &Wnd_checkHandle);
  EXPECT_EQ(t->destroy, &Wnd_destroy);
  EXPECT_EQ(t->unsupported3(), 5);
  EXPECT_EQ(t->unsupported14(), 5);
  EXPECT_EQ(t->noop8(), 0);
  EXPECT_EQ(t->noop12(), 0);
  uint32_t word = 9;
  EXPECT_EQ(t->noop10(&word), 0);
  EXPECT_EQ(word, 0u);
  // Without a session view no window is made; a parent is refused.
  EngineWindow* w = nullptr;
  WndCreateRecord rect{640, 480};
  EXPECT_EQ(t->create(nullptr, &rect, 0, nullptr, nullptr, 0, &w), 3);
  int parent = 0;
  EXPECT_EQ(t->create(&parent, &rect, 0, nullptr, nullptr, 0, &w), 2);
  EXPECT_EQ(w, nullptr);
}

TEST(HostGlueProxy, SystemProxyFromTheEnvironment) {
  struct Case {
    const char* http;
    const char* https;
    const char* noProxy;
    const char* host;
    uint16_t port;
    int32_t type;
  } cases[] = {
      {"http://proxy.example:3128/", nullptr, nullptr, "proxy.example", 3128, kProxyTypeHttp},
      {nullptr, "https://user:secret@secure.example:8443", nullptr, "secure.example", 8443, kProxyTypeHttp},
      {"plain.example", nullptr, nullptr, "plain.example", 80, kProxyTypeHttp},
      {"proxy.example:3128", nullptr, "*", "", 0, kProxyTypeNone},
      {"proxy.example:99999", nullptr, nullptr, "", 0, kProxyTypeNone},
      {nullptr, nullptr, nullptr, "", 0, kProxyTypeNone},
  };
  for (const auto& c : cases) {
    auto set = [](const char* k, const char* v) { v ? setenv(k, v, 1) : unsetenv(k); };
    set("http_proxy", c.http);
    set("https_proxy", c.https);
    set("no_proxy", c.noProxy);
    char host[256] = "x";
    uint16_t port = 1;
    int32_t type = 0;
    Proxy_getSystemHttpProxy(host, sizeof host, &port, &type);
    EXPECT_STREQ(host, c.host) << (c.http ? c.http : "") << (c.https ? c.https : "");
    EXPECT_EQ(port, c.port);
    EXPECT_EQ(type, c.type);
  }
  unsetenv("http_proxy");
  unsetenv("https_proxy");
  unsetenv("no_proxy");
}

class HostGlueIdentity : public testsupport::TempDirTest {};

TEST_F(HostGlueIdentity, ClientNameAndId) {
  char full[256];
  GetDefaultClientName(full, sizeof full, nullptr, 1);
  char host[256];
  Host_getHostName(host);
  EXPECT_STREQ(full, host[0] ? host : full);
  char five[5] = {};
  GetDefaultClientName(five, sizeof five, nullptr, 1);
  EXPECT_EQ(std::string(five), std::string(full).substr(0, 4));

  // A new id is stored under "OrvaneID" and answered again; a stored one is kept.
  uint32_t id = GetClientId();
  EXPECT_NE(id, 0u);
  int32_t stored = 0;
  ASSERT_EQ(Pref_getAppInteger("OrvaneID", &stored, nullptr), 1);
  EXPECT_EQ(uint32_t(stored), id);
  EXPECT_EQ(GetClientId(), id);
  Pref_setAppInteger("OrvaneID", 12345, nullptr);
  EXPECT_EQ(GetClientId(), 12345u);
  EXPECT_NE(ClientIdFromTime(0.0), 0u);
}

}  // namespace

// The client-printing channel's hooks: this platform has no printers.
TEST(HostGluePrinting, NoPrintersAndTheWindowsPrinterSetting) {
  static const char kConfig[] = "\0[ClientPrinterQueue]0\0WindowsPrinter=Office 2\0\0";
  ASSERT_EQ(EngProfile_setCombinedBuffer(kConfig, sizeof kConfig), 1);
  char name[32] = {};
  EXPECT_EQ(GetWindowsPrinterName(name, sizeof name), 8);
  EXPECT_STREQ(name, "Office 2");

  int token = 0;
  EXPECT_EQ(host_SplPrinterNameHook(&token), &token);
  EXPECT_EQ(host_CpmServerHook(&token), &token);
  MetafileFormat formats[5] = {};
  EXPECT_EQ(host_EnumMetafileFormats(formats, 5), 0);
  EXPECT_EQ(host_ActiveMetafileDrivers(formats, 0), 0);

  uint32_t needed = 99, records = 99;
  uint8_t buffer[64];
  EXPECT_NE(host_CpmEnumPrinters(6, nullptr, 2, buffer, sizeof buffer, &needed, &records), 0);
  EXPECT_EQ(needed, 0u);
  EXPECT_EQ(records, 0u);
  void* handle = &token;
  CpmPrinterDefaults defaults{nullptr, nullptr, 8};
  EXPECT_EQ(host_CpmOpenPrinter("Office 2", &handle, &defaults), 0);
  CpmPrinterContext context{&token};
  CpmDocumentInfo document{"doc", nullptr, nullptr};
  EXPECT_EQ(host_CpmOpenPrinterEx(&context, 1, &document), 0);
  EXPECT_EQ(context.handle, nullptr);
  uint32_t written = 7;
  EXPECT_EQ(host_CpmWritePrinter(nullptr, "x", 1, &written), 0);
  EXPECT_EQ(written, 0u);
  EXPECT_EQ(host_CpmClosePrinter(nullptr, 0), 0);
  EXPECT_STREQ(Eng_reportCallResult("RXPEngConnect", 1030), "RXPEngConnect");
}
