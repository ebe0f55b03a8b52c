// The token service's and the device registration's answers as the token
// manager and the device manager read them, served in place of the network
// (../support/served_answers.h): the service's own challenge (the first
// answer, read as the protected resource's 401, not served), the token service's 401
// challenge, its 300 list of logon protocols, the 200 with a token, then a
// device registration, its update and a device-state check.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "../support/no_network.h"
#include "../support/served_answers.h"
#include "auth/token/device.h"
#include "auth/token/device_manager.h"
#include "auth/token/orvane_auth_challenge.h"
#include "auth/token/token_manager.h"
#include "auth/net/async_http.h"
#include "platform/main_loop.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 65536) return 0;
  auto& server = fuzzsupport::AnswerServer::instance();
  std::string input(reinterpret_cast<const char*>(data), size);
  auto answers = fuzzsupport::parseServedAnswers(input);
  platform::UrlResponse first;
  first.url = "https://svc.fuzz.invalid/resource";
  first.statusCode = answers.front().status;
  first.headers = answers.front().headers;
  answers.erase(answers.begin());
  server.serve(std::move(answers));

  const std::string serviceUrl = "https://svc.fuzz.invalid/resource";
  auto service = OrvaneAuthChallenge::authChallengeWithResponse(first, serviceUrl);
  if (!service) {
    service = std::make_shared<OrvaneAuthChallenge>();
    service->locations = std::vector<std::string>{"https://token.fuzz.invalid/issue"};
    service->realm = "realm";
    service->requestUrl = serviceUrl;
  }
  if (service->locations)
    for (auto& l : *service->locations)
      if (l.find('|') != std::string::npos) std::abort();

  auto http = AsyncHTTP::asyncHTTPWithRedirect(false, nullptr);
  auto tokenService = TokenManager::tokenForServiceChallengeWithServiceChallenge(*service, *http, "3600", false);
  if (tokenService && http->statusCode() != 401) std::abort();
  if (!http->data().empty()) std::abort();  // the body is dropped once read
  auto choices = TokenManager::protocolListForTokenServiceChallenge(
      tokenService ? tokenService : service, *http, serviceUrl, std::string("3600"), std::string("28800"),
      TokenManager::Headers{{"X-Fuzz", "1"}}, false);
  if (choices && http->statusCode() != 300) std::abort();
  std::string tokenUrl = "https://token.fuzz.invalid/issue";
  if (choices) {
    for (auto& c : choices->protocolList)
      if (c.protocol) (void)TokenManager::findProtocolWithName(*c.protocol, *choices);
    for (auto& c : choices->protocolList)
      if (c.location && !c.location->empty()) {
        tokenUrl = *c.location;
        break;
      }
  }
  RequestToken request(std::string("3600"), std::string(), std::string("realm"), serviceUrl);
  auto token = TokenManager::requestTokenWithToken(request, base::SecretString(std::string("primary")), *http,
                                                   tokenUrl, false);
  if (token && http->statusCode() != 200) std::abort();

  auto& devices = DeviceManager::sharedDeviceManager();
  Device device(std::string("tablet"), std::string("iPad"), std::string("model"), std::string("17.0"),
                std::string("id"));
  auto id = devices.registerDeviceWithURL("https://devices.fuzz.invalid/register", &device, "CWSAuth bearer=x",
                                          std::string("gw.fuzz.invalid"), false);
  (void)devices.updateRegisteredDeviceWithURL("https://devices.fuzz.invalid/register", &device, id,
                                              "CWSAuth bearer=x", std::nullopt, false);
  std::optional<std::string> state;
  (void)devices.checkDeviceStateWithURL("https://devices.fuzz.invalid/state", id, &state, false, nullptr);
  platform::CookieStore::shared()->deleteAll();
  // Nothing of this input may be freed during the next, or libFuzzer takes
  // each input for a leak, runs it again and scans the heap: the shared
  // session's thread frees a finished task after its completion has run
  // (ending the session joins it), and what was posted to the main loop
  // (alerts, which find no window here) runs only when the loop does.
  AsyncHTTP::endSharedSession();
  platform::MainLoop::main().runPending();
  server.serve({});
  return 0;
}
