// The facade's card log-on through the card UI over pcscd, vicc and a
// SoftHSM2 token: the PIN typed in the overlay (a wrong one first), then the
// server routed with the card in TLS against nginx that demands it; the
// log-off unroutes it.

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <fstream>
#include <thread>

#include "card_fixture.h"
#include "platform/host_prefs.h"
#include "platform/main_loop.h"
#include "platform/ui/test_driver.h"
#include "platform/url_loading.h"
#include "smartcard/card/pkcs11_interceptor.h"
#include "smartcard/card/smartcard_pkcs11.h"
#include "smartcard/diva/diva_multi.h"
#include "smartcard/diva_api.h"
#include "smartcard/ui/overlay_pin_view.h"
#include "smartcard/ui/overlay_view.h"
#include "smartcard/ui/smart_card_ui.h"
#include "support/nginx.h"
#include "support/pcsc_peers.h"
#include "support/peer.h"

using namespace platform::ui;

namespace {

constexpr uint64_t kHangGuardMs = 60000;  // only ends a broken run

struct Fetched {
  long status = 0;
  std::string body;
  std::optional<base::Error> error;
};

Fetched fetch(const std::string& url) {
  platform::UrlSessionConfiguration c;
  c.cookieStore = platform::CookieStore::shared();
  platform::UrlSession session(c, nullptr);
  std::mutex m;
  std::condition_variable cv;
  bool done = false;
  Fetched out;
  platform::UrlRequest r;
  r.url = url;
  r.timeoutMs = 20000;
  auto t = session.dataTask(r, [&](const platform::UrlResponse& resp, const std::vector<uint8_t>& body,
                                   const std::optional<base::Error>& e) {
    std::lock_guard lk(m);
    out = {resp.statusCode, std::string(body.begin(), body.end()), e};
    done = true;
    cv.notify_all();
  });
  t->resume();
  std::unique_lock lk(m);
  cv.wait(lk, [&] { return done; });
  return out;
}

class DivaApiCard : public cardtest::SoftTokenTest {
 protected:
  void SetUp() override {
    SoftTokenTest::SetUp();
    if (HasFatalFailure()) return;
    PORTIVO_REQUIRE_PROGRAM("nginx");
    makeIdentityCard();
    issue({"server", "/CN=127.0.0.1", "ca", "rsa-c", cardtest::kServerExt});
    if (HasFatalFailure()) return;
    platform::HostPrefs::standard().setString(kSmartCardModuleSetting, cardtest::kSoftHsmModule);
    setenv("SSL_CERT_FILE", pki->cert("ca").c_str(), 1);
    port = testsupport::reservedLoopbackPort();
    base = "https://127.0.0.1:" + std::to_string(port);
    std::string d = (tmp / "nginx").string();
    std::string http = "log_format dn '$ssl_client_s_dn|$request_uri';\nserver {\n  listen 127.0.0.1:" +
                       std::to_string(port) + " ssl;\n  access_log " + d + "/access.log dn;\n  ssl_certificate " +
                       pki->cert("server").string() + ";\n  ssl_certificate_key " + pki->key("server").string() +
                       ";\n  ssl_client_certificate " + pki->cert("ca").string() +
                       ";\n  ssl_verify_client on;\n  ssl_conf_command VerifyMode Require;\n"
                       "  location / { return 200 \"hello $ssl_client_s_dn\"; }\n}\n";
    ASSERT_EQ(nginx.start(tmp / "nginx", port, http), "");
    ASSERT_EQ(pcscd.start(), "");
    ASSERT_EQ(vicc.start(pcscd.readerPort()), "");
    platform::MainLoop::main();
    window.makeKeyAndVisible();
    OrvOverlayView::setHostWindow(&window);
  }
  void TearDown() override {
    OrvOverlayView::setHostWindow(nullptr);
    vicc.stop();
    pcscd.stop();
    nginx.stop();
    SoftTokenTest::TearDown();
  }
  // Runs the main loop (the overlays live there) until cond holds.
  bool until(const std::function<bool()>& cond) {
    return platform::MainLoop::main().runUntil(cond, kHangGuardMs);
  }
  std::string accessLog() {
    nginx.settle();
    return testsupport::TempDir::read(tmp / "nginx" / "access.log");
  }

  uint16_t port = 0;
  std::string base;
  testsupport::Nginx nginx;
  testsupport::PcscDaemon pcscd;
  testsupport::VirtualCard vicc;
  Window window{{1024, 768}};
  TestDriver driver{window};
};

TEST_F(DivaApiCard, DivaApiLogOnWithAWrongPinThenTheRightOneRoutesTheCardAndLogOffUnroutes) {
  auto& api = DivaApi::sharedInstance();
  auto& ui = SmartCardUI::sharedUI();

  // Asked on the pump's own thread, a log-on is refused at once.
  std::optional<base::Error> onPump;
  std::atomic<bool> pumpAnswered{false};
  DivaMulti::sharedInstance().post([&] {
    onPump = api.logOnSmartcardAndGetCertificateAttributes(nullptr, base, true);
    pumpAnswered = true;
  });
  ASSERT_TRUE(until([&] { return pumpAnswered.load(); }));
  ASSERT_TRUE(onPump);
  EXPECT_EQ(onPump->code, kDivaErrorLogOnOnPump);

  std::optional<base::Error> error;
  DivaApi::Dictionary attributes;
  std::atomic<bool> done{false};
  std::thread worker([&] {
    error = api.logOnSmartcardAndGetCertificateAttributes(&attributes, base + "/apps/store", true);
    done = true;
  });
  // A failed step cancels the log-on, so the worker ends.
  struct Join {
    std::thread& t;
    std::atomic<bool>& done;
    ~Join() {
      if (!t.joinable()) return;
      SmartCardUI::sharedUI().cancel();
      // Its answer comes on the main loop.
      platform::MainLoop::main().runUntil([&] { return done.load(); }, kHangGuardMs);
      t.join();
    }
  } join{worker, done};
  // The field takes typing once the overlay is on screen.
  auto typeWhenShown = [&](const char* pin) {
    return until([&] {
      return ui.uiState() == kSmartCardUIState_EnterPin && ui.pinView() && ui.pinView()->isShown() &&
             driver.type(ui.pinView()->pinEntry(), pin);
    });
  };
  ASSERT_TRUE(typeWhenShown("9999"));
  ASSERT_TRUE(driver.tap(ui.pinView()->okButton()));
  // The wrong-PIN alert; its button works once the check is over.
  ASSERT_TRUE(until([&] {
    return ui.uiState() == kSmartCardUIState_WrongPin && ui.pinView() && ui.pinView()->isShown() &&
           !ui.pinView()->buttonsDisabled() && driver.tap(ui.pinView()->okButton());
  }));
  ASSERT_TRUE(typeWhenShown(cardtest::kPin)) << "ui state " << ui.uiState() << " view "
                                               << (ui.pinView() ? ui.pinView()->isShown() : -1);
  ASSERT_TRUE(driver.tap(ui.pinView()->okButton()));
  ASSERT_TRUE(until([&] { return done.load(); }));
  worker.join();

  ASSERT_FALSE(error) << error->description();
  ASSERT_TRUE(attributes);
  auto cn = attributes->find(kSubjectCommonNameKey);
  ASSERT_NE(cn, attributes->end());
  ASSERT_TRUE(cn->second.get<std::string>());
  EXPECT_EQ(*cn->second.get<std::string>(), "Card Holder");
  EXPECT_TRUE(api.usesDivaStackForServer(base + "/other"));

  auto got = fetch(base + "/with-card");
  ASSERT_FALSE(got.error) << got.error->description();
  EXPECT_EQ(got.body, "hello CN=Card Holder");

  std::optional<base::Error> offError;
  done = false;
  std::thread off([&] {
    offError = api.logOffSmartcard();
    done = true;
  });
  ASSERT_TRUE(until([&] { return done.load(); }));
  off.join();
  EXPECT_FALSE(offError) << offError->description();
  EXPECT_FALSE(api.usesDivaStackForServer(base));
  EXPECT_EQ(ui.uiState(), kSmartCardUIState_NotActive);
  // The ordinary stack has no card: nginx refuses the handshake.
  EXPECT_TRUE(fetch(base + "/after-logoff").error);
  auto log = accessLog();
  EXPECT_NE(log.find("CN=Card Holder|/with-card"), std::string::npos) << log;
  EXPECT_EQ(log.find("/after-logoff"), std::string::npos) << log;
}

// With the automatic log-on, the first request the stack carries asks the
// PIN (the pump waits for it) and goes with the card; the next one goes with
// it at once.
TEST_F(DivaApiCard, DivaAutoLogonTheFirstRequestAsksThePinAndTheCardServesTheNext) {
  auto& api = DivaApi::sharedInstance();
  auto& ui = SmartCardUI::sharedUI();
  api.useDivaStackForServer(base);
  api.setSmartcardAutoLogon(true);
  Fetched first, second;
  std::atomic<bool> firstDone{false}, secondDone{false};
  std::thread one([&] {
    first = fetch(base + "/first");
    firstDone = true;
  });
  struct Join {
    std::thread& t;
    std::atomic<bool>& done;
    ~Join() {
      if (!t.joinable()) return;
      SmartCardUI::sharedUI().cancel();
      platform::MainLoop::main().runUntil([&] { return done.load(); }, kHangGuardMs);
      t.join();
    }
  } joinOne{one, firstDone};
  ASSERT_TRUE(until([&] {
    return ui.uiState() == kSmartCardUIState_EnterPin && ui.pinView() && ui.pinView()->isShown() &&
           driver.type(ui.pinView()->pinEntry(), cardtest::kPin);
  }));
  EXPECT_FALSE(firstDone.load()) << "the request went before the PIN";
  ASSERT_TRUE(driver.tap(ui.pinView()->okButton()));
  ASSERT_TRUE(until([&] { return firstDone.load(); }));
  one.join();
  ASSERT_FALSE(first.error) << first.error->description();
  EXPECT_EQ(first.body, "hello CN=Card Holder");
  EXPECT_TRUE(api.isLoggedOn());

  bool asked = false;
  std::thread two([&] {
    second = fetch(base + "/second");
    secondDone = true;
  });
  Join joinTwo{two, secondDone};
  ASSERT_TRUE(until([&] {
    asked = asked || ui.uiState() == kSmartCardUIState_EnterPin;
    return secondDone.load();
  }));
  two.join();
  EXPECT_FALSE(asked);
  ASSERT_FALSE(second.error) << second.error->description();
  EXPECT_EQ(second.body, "hello CN=Card Holder");
  auto log = accessLog();
  EXPECT_NE(log.find("CN=Card Holder|/first"), std::string::npos) << log;
  EXPECT_NE(log.find("CN=Card Holder|/second"), std::string::npos) << log;

  api.setSmartcardAutoLogon(false);
  std::atomic<bool> off{false};
  std::thread offThread([&] {
    api.logOffSmartcard();
    off = true;
  });
  ASSERT_TRUE(until([&] { return off.load(); }));
  offThread.join();
  EXPECT_FALSE(api.isLoggedOn());
}

}  // namespace
