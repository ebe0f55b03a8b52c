#include "auth_manager_fixture.h"

#include "auth/dialogs/dialog_host.h"
#include "auth/forms/root_view_controller.h"
#include "auth/manager/authentication_controller.h"
#include "auth/manager/authentication_manager.h"
#include "auth/net/async_http.h"
#include "platform/clock.h"
#include "platform/main_loop.h"
#include "store/store_links.h"
#include "store/store_manager.h"

namespace amtest {

namespace {
std::mutex formsMu;
std::vector<std::shared_ptr<const KQAuthUIRequirements>> shownForms;
StoreManager& stores() { return StoreManager::sharedStoreManager(); }
}  // namespace

bool ScriptedStore::isPortivoInternal(std::optional<base::Error>* error) {
  ++internalProbes;
  if (error) {
    error->reset();
    if (insideErrorCode) *error = base::Error(platform::kUrlErrorDomain, *insideErrorCode, "scripted probe");
  }
  return inside;
}

bool ScriptedStore::isPortivoExternal() {
  ++externalProbes;
  return outside;
}

bool ScriptedStore::loginWithAuthManagerForResourceURL(const std::string& url, Headers& headers,
                                                       const Text& appId, std::optional<base::Error>* error) {
  return loginWithAuthManagerForServiceURL(url, std::nullopt, headers, appId, error);
}

bool ScriptedStore::loginWithAuthManagerForServiceURL(const std::string& url,
                                                      const std::optional<platform::UrlResponse>& response,
                                                      Headers& headers, const Text& appId,
                                                      std::optional<base::Error>* error) {
  if (error) error->reset();
  auto client = response ? AuthManagerClient::initWithServiceURL(url, *response, ignoreCertErrors)
                         : AuthManagerClient::initWithServiceURL(url, ignoreCertErrors);
  client->store = stores().storeForUUID(storeUUID);
  auto answer = client->getHeadersForAppId(appId, error);
  if (!answer) return false;
  auto it = answer->find("Authorization");
  if (it == answer->end() || it->second.empty()) return false;
  headers["Authorization"] = it->second.reveal();
  authToken = it->second;
  setLoggedIn(true);
  return true;
}

void RecordingDelegate::didReceiveAuthHeaders(const std::optional<AuthHeaders>& headers) {
  std::lock_guard lk(mu_);
  calls_.push_back({headers, std::nullopt});
}

void RecordingDelegate::didFailWithError(const base::Error& error) {
  std::lock_guard lk(mu_);
  calls_.push_back({std::nullopt, error});
}

std::vector<RecordingDelegate::Call> RecordingDelegate::calls() const {
  std::lock_guard lk(mu_);
  return calls_;
}

bool RecordingDelegate::waitFor(size_t n) {
  return platform::MainLoop::main().runUntil([&] { return calls().size() >= n; }, 20'000);
}

bool ScriptedRenderer::displayAuthenticationUIForRequirements(
    std::shared_ptr<const KQAuthUIRequirements> form) {
  EXPECT_TRUE(platform::MainLoop::main().isLoopThread());
  ++shown;
  {
    std::lock_guard lk(formsMu);
    shownForms.push_back(form);
  }
  // As a person would: after the form is up.
  platform::MainLoop::main().post([this, form] {
    if (script_) script_(*this, *form);
  });
  return true;
}

void ScriptedRenderer::submit(const KQAuthUIRequirements& form,
                              const std::map<std::string, std::string>& typed, const std::string& button) {
  KQAnswerMap answers;
  for (auto& r : form.authenticationRequirements()) {
    auto credential = r->credential();
    auto input = r->inputField();
    if (!credential || !credential->credentialID() || !input) continue;
    const std::string& id = *credential->credentialID();
    std::optional<std::string> value;
    if (auto t = typed.find(id); t != typed.end())
      value = t->second;
    else if (auto text = input->as<KQAuthUITextField>())
      value = text->initialValue().value_or("");
    else if (auto b = input->as<KQAuthUIButton>(); b && b->label() == button)
      value = b->label();
    if (value)
      answers[id] =
          KQAuthUIUserInput::initWithUserInput(base::SecretString(*value), credential->credentialType());
  }
  if (delegate_) delegate_->authenticationDataSubmited(KQAuthUIAuthenticationData::initWithAuthData(answers));
}

std::vector<std::shared_ptr<const KQAuthUIRequirements>> ScriptedRenderer::forms() {
  std::lock_guard lk(formsMu);
  return shownForms;
}

std::optional<std::string> initialValue(const KQAuthUIRequirements& form, const std::string& credentialID) {
  for (auto& r : form.authenticationRequirements()) {
    auto credential = r->credential();
    auto input = r->inputField();
    if (!credential || credential->credentialID() != credentialID || !input) continue;
    if (auto text = input->as<KQAuthUITextField>()) return text->initialValue();
  }
  return std::nullopt;
}

FormScreen::FormScreen(Person person) : person_(std::move(person)) {
  root =
      std::make_shared<platform::ui::NavigationController>(std::make_shared<platform::ui::ViewController>());
  window.setRootViewController(root);
  window.makeKeyAndVisible();
  setDialogHost({[this]() -> platform::ui::ViewController* { return root.get(); }, {}, {}});
  AuthenticationController::setRendererFactory([this]() -> std::shared_ptr<KQAuthUIRenderingEngineProtocol> {
    auto engine = std::make_shared<KQAuthUIRenderingEngineController>();
    engine_ = engine;
    return engine;
  });
  timer_ = platform::MainLoop::main().addTimer(
      50, [this] { look(); }, 50);
}

FormScreen::~FormScreen() {
  platform::MainLoop::main().cancelTimer(timer_);
  AuthenticationController::setRendererFactory(nullptr);
  platform::MainLoop::main().runPending();
  setDialogHost({});
}

void FormScreen::look() {
  auto engine = engine_.lock();
  auto* page = engine ? engine->uirController().rootViewController() : nullptr;
  auto* nav = engine ? engine->uirController().modalNavController() : nullptr;
  window.layoutPass();  // the sheet's table makes its cells on layout
  if (!page || !nav || nav->topViewController() != page) return;
  auto self = page->weak_from_this();
  if (self.expired() || answered_.lock() == self.lock()) return;
  // As a person would: once the sheet and the keyboard have come up.
  if (!driver.settledOn(page)) return;
  answered_ = self;
  ++pagesAnswered;
  person_(*this, *page);
}

platform::ui::TextField& FormScreen::field(KQAuthUIRootViewController& page, size_t i) {
  return page.textFieldControllerList().at(i)->uiTextField();
}

platform::ui::BarButtonItem* FormScreen::barButton(KQAuthUIRootViewController& page, bool right) {
  auto& items = right ? page.navigationItem().rightBarButtonItems : page.navigationItem().leftBarButtonItems;
  return items.empty() ? nullptr : items.front().get();
}

bool hasTextField(const KQAuthUIRequirements& form, const std::string& credentialID) {
  for (auto& r : form.authenticationRequirements()) {
    auto credential = r->credential();
    auto input = r->inputField();
    if (credential && credential->credentialID() == credentialID && input && input->as<KQAuthUITextField>())
      return true;
  }
  return false;
}

void ManagerFixture::SetUp() {
  TempDirTest::SetUp();
  foundLinks = storeLinks();
  // The forms counted are this case's.
  ScriptedRenderer::shown = 0;
  ScriptedRenderer::dismissed = 0;
  Store::registerArchiveClasses();
  testsupport::TestStoreOptions o;
  o.scenario = scenario();
  o.settings = settings();
  o.settings.push_back("token_path=/token/tokens");
  ASSERT_EQ(server.start(o, tmp.path()), "");
  base = server.httpBase();
  stores().readStores();
  store = addStore("ds", true);
}

void ManagerFixture::TearDown() {
  AuthenticationController::setRendererFactory(nullptr);
  AuthenticationManager::sharedAuthenticationManager().syncWithQueue();
  settle();
  for (auto& s : std::vector(stores().storeList())) stores().removeStore(*s);
  stores().flushPendingWrite();
  storeLinks() = foundLinks;  // the product's own links, for the next case
  store.reset();
  AsyncHTTP::setExtraTrustAnchors({});  // ends the shared session with the test
  TempDirTest::TearDown();
}

std::shared_ptr<ScriptedStore> ManagerFixture::addStore(const std::string& name, bool lastUsed) {
  auto s = std::make_shared<ScriptedStore>(Store::newUUID());
  s->name = name;
  s->address = base;
  s->useDSService = true;
  s->deviceRegistrationURL = base + "/token/devices";
  Store plain(s->storeUUID);
  plain.name = name;
  EXPECT_TRUE(stores().addStore(plain));
  EXPECT_TRUE(stores().updateStore(s, *stores().storeForName(name)));
  if (lastUsed) {
    stores().setLastUsedStore(s);
    stores().setInProgressStore(s);
  }
  return s;
}

void ManagerFixture::installRenderer(ScriptedRenderer::Script script) {
  AuthenticationController::setRendererFactory(
      [script] { return std::make_shared<ScriptedRenderer>(script); });
}

std::vector<json> ManagerFixture::requests() const {
  std::vector<json> out;
  for (auto& line : server.requestLog()) out.push_back(json::parse(line));
  return out;
}

std::vector<std::string> ManagerFixture::paths() const {
  std::vector<std::string> out;
  for (auto& r : requests())
    out.push_back(r["method"].get<std::string>() + " " + r["path"].get<std::string>());
  return out;
}

void ManagerFixture::settle() {
  AuthenticationManager::sharedAuthenticationManager().syncWithQueue();
  platform::MainLoop::main().runPending();
}

void renderFormsSubmitting(std::map<std::string, std::string> typed, int* forms) {
  AuthenticationController::setRendererFactory([typed, forms] {
    return std::make_shared<ScriptedRenderer>([typed, forms](ScriptedRenderer& r, const KQAuthUIRequirements& form) {
      if (forms) ++*forms;
      r.submit(form, typed);
    });
  });
}

}  // namespace amtest
