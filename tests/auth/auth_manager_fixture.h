#pragma once
// The authentication manager against the scripted store serving
// "store-services" and "token-service" together: a store whose beacon
// probes are scripted and whose logon asks AuthManagerClient as the store
// model does, a delegate that records what reaches it, a renderer that
// answers forms by script, and the server's request log.

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "auth/forms/rendering_engine_controller.h"
#include "auth/forms/rendering_protocols.h"
#include "auth/manager/am_request.h"
#include "auth/manager/auth_manager_client.h"
#include "base/error.h"
#include "platform/main_loop.h"
#include "platform/ui/controllers.h"
#include "platform/ui/test_driver.h"
#include "store/store.h"
#include "support/temp_dir.h"
#include "support/test_store.h"

namespace amtest {

using nlohmann::json;

// A store whose beacons answer as told and whose logon through the manager
// is the store model's: a client for the URL, its headers into the caller's.
class ScriptedStore : public Store {
 public:
  explicit ScriptedStore(const std::string& uuid) : Store(uuid) {}
  std::atomic<bool> inside{true}, outside{false};
  std::optional<long> insideErrorCode;
  std::atomic<int> internalProbes{0}, externalProbes{0};

  bool isPortivoInternal(std::optional<base::Error>* error) override;
  bool isPortivoExternal() override;
  bool loginWithAuthManagerForResourceURL(const std::string& url, Headers& headers, const Text& appId,
                                          std::optional<base::Error>* error) override;
  bool loginWithAuthManagerForServiceURL(const std::string& url,
                                         const std::optional<platform::UrlResponse>& response,
                                         Headers& headers, const Text& appId,
                                         std::optional<base::Error>* error) override;
};

// Every answer the manager gives, on the thread it arrives.
class RecordingDelegate : public AuthManagerDelegateProtocol {
 public:
  struct Call {
    std::optional<AuthHeaders> headers;
    std::optional<base::Error> error;
  };
  void didReceiveAuthHeaders(const std::optional<AuthHeaders>& headers) override;
  void didFailWithError(const base::Error& error) override;
  bool purgeCredentialStoreAndContinue() override { return true; }
  std::optional<base::SecretString> getAuthStringProperty(const std::string&) override {
    return std::nullopt;
  }
  void authStringPropertyValidated(const std::string&, const base::SecretString&) override {}

  std::vector<Call> calls() const;
  // Turns the main loop until n answers arrived (or 20 s).
  bool waitFor(size_t n);

 private:
  mutable std::mutex mu_;
  std::vector<Call> calls_;
};

// Answers each form on the main loop as the script says.
class ScriptedRenderer : public KQAuthUIRenderingEngineProtocol {
 public:
  using Script = std::function<void(ScriptedRenderer& renderer, const KQAuthUIRequirements& form)>;
  explicit ScriptedRenderer(Script script) : script_(std::move(script)) {}

  bool displayAuthenticationUIForRequirements(
      std::shared_ptr<const KQAuthUIRequirements> requirements) override;
  void dismissAuthenticationUI() override { ++dismissed; }
  std::shared_ptr<const KQAuthUIError> lastKQAuthUIError() const override { return nullptr; }
  KQAuthUIEngineRenderingDelegateProtocol* delegate() const override { return delegate_; }
  void setDelegate(KQAuthUIEngineRenderingDelegateProtocol* delegate) override { delegate_ = delegate; }

  // Submits the form: typed values by credential id, then the initial value
  // of every other text field, and the button labelled button.
  void submit(const KQAuthUIRequirements& form, const std::map<std::string, std::string>& typed,
              const std::string& button = "Log On");

  static inline std::atomic<int> shown{0}, dismissed{0};
  static std::vector<std::shared_ptr<const KQAuthUIRequirements>> forms();

 private:
  Script script_;
  KQAuthUIEngineRenderingDelegateProtocol* delegate_ = nullptr;
};

// The controller's renderer from now on: every form submitted with the same
// typed values; forms (when given) counts them.
void renderFormsSubmitting(std::map<std::string, std::string> typed, int* forms = nullptr);

// The application's screen with the login-form renderer itself: a person
// (TestDriver) answers each form page once it is up, on the main loop,
// while the asking thread waits.
class FormScreen {
 public:
  using Person = std::function<void(FormScreen& screen, KQAuthUIRootViewController& page)>;
  explicit FormScreen(Person person);
  ~FormScreen();
  FormScreen(const FormScreen&) = delete;
  FormScreen& operator=(const FormScreen&) = delete;

  platform::ui::TextField& field(KQAuthUIRootViewController& page, size_t i);
  platform::ui::BarButtonItem* barButton(KQAuthUIRootViewController& page, bool right);

  platform::ui::Window window{{1024, 768}};
  std::shared_ptr<platform::ui::NavigationController> root;
  platform::ui::TestDriver driver{window};
  int pagesAnswered = 0;

 private:
  void look();

  Person person_;
  platform::MainLoop::TimerId timer_ = 0;
  std::weak_ptr<KQAuthUIRenderingEngineController> engine_;
  // The page by identity: a new page may be made where a freed one was.
  std::weak_ptr<platform::ui::ViewController> answered_;
};

// The value a text field of the form starts with, by credential id.
std::optional<std::string> initialValue(const KQAuthUIRequirements& form, const std::string& credentialID);
bool hasTextField(const KQAuthUIRequirements& form, const std::string& credentialID);

class ManagerFixture : public testsupport::TempDirTest {
 protected:
  void SetUp() override;
  void TearDown() override;
  StoreLinks foundLinks;  // as the case found them
  // Settings of the test store, before it starts.
  virtual std::vector<std::string> settings() const { return {}; }
  // What the test store serves.
  virtual std::string scenario() const { return "store-services+token-service+http-basics"; }
  // Lists a scripted store (the last used one when asked).
  std::shared_ptr<ScriptedStore> addStore(const std::string& name, bool lastUsed);
  void installRenderer(ScriptedRenderer::Script script);

  std::vector<json> requests() const;
  std::vector<std::string> paths() const;
  // Turns the main loop until the manager's queue and the posts it made ran.
  void settle();

  testsupport::TestStore server;
  std::string base;
  std::shared_ptr<ScriptedStore> store;
};

}  // namespace amtest
