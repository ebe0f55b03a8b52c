#include "gateway_fixture.h"

#include <filesystem>
#include <sstream>

#include "auth/dialogs/dialog_host.h"
#include "auth/net/async_http.h"
#include "base/hex.h"
#include "platform/clock.h"
#include "platform/ui/alert.h"
#include "platform/url_loading.h"
#include "store/store_links.h"

using namespace platform::ui;

void GatewayTest::SetUp() {
  TempDirTest::SetUp();
  Store::registerArchiveClasses();
  // Valid for localhost and 127.0.0.1, so a redirect between them is trusted.
  cert = testsupport::makeSelfSigned(tmp.path(), "gateway");
  AsyncHTTP::setExtraTrustAnchors({cert.cert.string()});
  root = std::make_shared<NavigationController>(std::make_shared<ViewController>());
  window.setRootViewController(root);
  window.makeKeyAndVisible();
  setDialogHost({[this]() -> ViewController* { return root.get(); }, {}, {}});
  timer_ = platform::MainLoop::main().addTimer(50, [this] { look(); }, 50);
}

void GatewayTest::TearDown() {
  platform::MainLoop::main().cancelTimer(timer_);
  while (AlertView* a = driver.visibleAlert()) a->dismissWithClickedButtonIndex(-1, false);
  driver.runPending();
  setDialogHost({});
  server.stop();
  platform::CookieStore::shared()->deleteAll();
  AsyncHTTP::setExtraTrustAnchors({});  // ends the shared session with the test
  TempDirTest::TearDown();
}

void GatewayTest::startGateway(const std::string& scenario, const std::vector<std::string>& settings,
                               bool secondHost) {
  testsupport::TestStoreOptions o;
  o.scenario = scenario;
  o.http = false;
  o.https = true;
  o.cert = cert.cert;
  o.key = cert.key;
  o.settings = settings;
  o.secondHttps = secondHost;
  ASSERT_EQ(server.start(o, tmp.path()), "");
  secondBase = server.secondHttpsBase();
  base = server.httpsBase();
  ASSERT_EQ(base.rfind("https://127.0.0.1:", 0), 0u) << base;
  base.replace(8, 9, "localhost");
}

void GatewayTest::stopGateway() {
  server.stop();
  std::filesystem::remove(tmp.path() / "teststore.log");
  platform::CookieStore::shared()->deleteAll();
  dialogTitles.clear();
}

GatewayTest::Person GatewayTest::answering(std::vector<std::vector<std::string>> answers) {
  return [answers](GatewayTest& t, RequestViewController& d) {
    size_t n = t.dialogTitles.size();  // this dialog's number, from 1
    if (n <= answers.size())
      t.answer(d, answers[n - 1]);
    else
      t.cancel(d);
  };
}

std::shared_ptr<Store> GatewayTest::makeStore(int32_t kqType, int32_t gatewayAuth) {
  auto s = std::make_shared<Store>(Store::newUUID());
  s->name = "gateway";
  s->useGateway = true;
  s->kqType = kqType;
  s->gatewayAuth = gatewayAuth;
  s->defaultGateway = base;
  s->domain = "CORP";
  return s;
}

std::vector<GatewayTest::json> GatewayTest::requests() const {
  std::vector<json> out;
  for (auto& line : server.requestLog()) out.push_back(json::parse(line));
  return out;
}

std::vector<GatewayTest::json> GatewayTest::posts() const {
  std::vector<json> out;
  for (auto& r : requests())
    if (r["method"] == "POST") out.push_back(r);
  return out;
}

std::string GatewayTest::field(const json& post, const std::string& name) {
  if (post.contains("fields"))
    for (auto& f : post["fields"])
      if (f[0] == name) return f[1];
  return "<absent>";
}

std::vector<std::string> GatewayTest::pythonQuote(const std::vector<std::string>& texts) {
  testsupport::TempDir dir;
  std::string lines;
  for (auto& t : texts) lines += base::toHex(reinterpret_cast<const uint8_t*>(t.data()), t.size()) + "\n";
  auto in = dir.write("in.txt", lines);
  std::string out;
  int rc = testsupport::runCommand(
      "/usr/bin/python3 -c 'import sys, urllib.parse\n"
      "for l in open(sys.argv[1]): print(urllib.parse.quote(bytes.fromhex(l.strip()), safe=\"-._~\"))' " +
          in.string(),
      &out);
  EXPECT_EQ(rc, 0) << out;
  std::vector<std::string> answers;
  std::istringstream s(out);
  for (std::string line; std::getline(s, line);) answers.push_back(line);
  EXPECT_EQ(answers.size(), texts.size()) << out;
  answers.resize(texts.size());
  return answers;
}

bool GatewayTest::hasField(const json& post, const std::string& name) { return field(post, name) != "<absent>"; }

TextField* GatewayTest::textField(int row) {
  return driver.findByTagAs<TextField>(RequestViewController::kFieldTagBase + row);
}

void GatewayTest::answer(RequestViewController& dialog, const std::vector<std::string>& values) {
  for (size_t i = 0; i < values.size(); ++i)
    if (auto* f = textField(int(i))) f->setText(values[i]);
  driver.tapItem(*dialog.okButton());
}

void GatewayTest::cancel(RequestViewController& dialog) { driver.tapItem(*dialog.cancelBarButton()); }

void GatewayTest::look() {
  auto* nav = dynamic_cast<NavigationController*>(window.topViewController());
  auto* d = nav ? dynamic_cast<RequestViewController*>(nav->topViewController()) : nullptr;
  window.layoutPass();  // the dialog's table makes its cells on layout
  if (!d || !d->isAppeared() || d->completion() != RequestViewController::kOpen) return;
  // The weak pointers keep their control blocks, so a live dialog is the one
  // they name only when it is that very object.
  auto self = d->weak_from_this();
  if (self.expired()) return;
  if (answered_.lock() == self.lock()) return;
  uint64_t now = platform::clock().monotonicNs() / 1'000'000;
  if (seen_.lock() != self.lock()) {
    seen_ = self;
    seenAtMs_ = now;
  }
  // As a person would: once the sheet and the keyboard have come up.
  if (now - seenAtMs_ < kTransitionMs + kKeyboardAnimationMs) return;
  answered_ = self;
  dialogTitles.push_back(d->title());
  if (person)
    person(*this, *d);
  else
    cancel(*d);
}
