#pragma once
// Gateway logons against the scripted gateway (tools/teststore, scenarios
// "gateway-se", "gateway-ae" and "gateway-ee") over https on localhost, with a key window
// to present the logon dialogs from and a person who answers each dialog
// once it is up, while the logon blocks the main thread as in the product.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "auth/dialogs/request_view_controller.h"
#include "platform/main_loop.h"
#include "platform/ui/controllers.h"
#include "platform/ui/test_driver.h"
#include "store/store.h"
#include "support/pki.h"
#include "support/temp_dir.h"
#include "support/test_store.h"

class GatewayTest : public testsupport::TempDirTest {
 protected:
  using json = nlohmann::json;
  using Person = std::function<void(GatewayTest& test, RequestViewController& dialog)>;

  void SetUp() override;
  void TearDown() override;

  // Starts the gateway; base is then "https://localhost:PORT" (and with a
  // second host, secondBase "https://127.0.0.1:PORT2").
  void startGateway(const std::string& scenario, const std::vector<std::string>& settings = {},
                    bool secondHost = false);
  // Stops it and forgets its log, the shared cookies and the dialogs seen.
  void stopGateway();
  // A person who answers the dialogs in turn with these rows and cancels
  // any after them.
  static Person answering(std::vector<std::vector<std::string>> answers);
  // A classic-gateway store (storeType 3) with the edition and authentication kind.
  std::shared_ptr<Store> makeStore(int32_t kqType, int32_t gatewayAuth);

  // Every request the gateway got, and its posts with their decoded fields.
  std::vector<json> requests() const;
  std::vector<json> posts() const;
  static std::string field(const json& post, const std::string& name);

  static bool hasField(const json& post, const std::string& name);


 public:
  // Python's urllib.parse.quote(text, safe="-._~"): the oracle of escaped values.
  static std::vector<std::string> pythonQuote(const std::vector<std::string>& texts);
  static std::string pythonQuote(const std::string& text) { return pythonQuote(std::vector{text}).at(0); }
  // What the person does (called with the test).
  platform::ui::TextField* textField(int row);
  // Fills each row in turn and presses OK.
  void answer(RequestViewController& dialog, const std::vector<std::string>& values);
  void cancel(RequestViewController& dialog);
  std::vector<std::string> dialogTitles;

 protected:

  testsupport::TestStore server;
  testsupport::CertFiles cert;
  std::string base, secondBase;
  Person person;  // none: every dialog is cancelled

  platform::ui::Window window{{1024, 768}};
  std::shared_ptr<platform::ui::NavigationController> root;
  platform::ui::TestDriver driver{window};

 private:
  void look();
  platform::MainLoop::TimerId timer_ = 0;
  // Dialogs by identity: a new dialog may be made where a freed one was.
  std::weak_ptr<platform::ui::ViewController> seen_, answered_;
  uint64_t seenAtMs_ = 0;
};
