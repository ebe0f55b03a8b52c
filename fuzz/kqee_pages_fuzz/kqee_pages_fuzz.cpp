// The enterprise gateway's pages, cookies and redirects: the dialogue
// captions, the transfer marker and the rewrite-mode locations, and a whole
// logon driven by the answers in the input, served in place of the network,
// so that every cookie and location outcome of the logon paths, the final
// steps, the endpoint-analysis skip, full-VPN mode and the dialogue loop is
// met.
//
// Input: answers separated by a line "--"; each answer's first line is
// "STATUS COOKIES LOCATION" (COOKIES letters: A "TGW_AAAC", E "TGW_EPAC",
// D "TGW_DLGE", "-" none), the rest its page. The n-th request gets answer
// n (modulo their count). The first byte also picks the authentication
// kind and the store type. Nobody answers a dialog here: a dialogue page
// whose caption would ask the user is served without "TGW_DLGE", unless its
// letters have P: then the next-token, new-PIN or password step puts its
// dialog up, which with no screen to show it on counts as cancelled.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "../support/gateway_answers.h"
#include "../support/no_network.h"
#include "base/ascii.h"
#include "platform/url_loading.h"
#include "store/gateway/keystal_enterprise.h"
#include "store/gateway/parse_html.h"
#include "store/store.h"

namespace {

using Answer = fuzzsupport::GatewayAnswer;

std::string captionOf(const std::string& page) {
  return ParseHTML::valueOfContentForAttribute(std::string("id"), std::string("dialogueStr"),
                                               std::string("div"), page);
}

class Gateway : public platform::UrlProtocolHandler {
 public:
  bool canHandle(const platform::UrlRequest&) override { return true; }
  void startLoading(const platform::UrlRequest& request,
                    std::shared_ptr<platform::UrlProtocolClient> client) override {
    Answer a;
    {
      std::lock_guard lk(mu);
      if (!answers.empty()) a = answers[served++ % answers.size()];
    }
    bool dlge = a.cookies.find('D') != std::string::npos;
    if (dlge && a.cookies.find('P') == std::string::npos) {
      // Only a caption that asks nobody keeps the dialogue going.
      std::string caption = captionOf(a.page);
      dlge = caption.empty() || base::equalsIgnoringCase(caption, "access denied");
    }
    std::vector<std::string> cookies;
    if (a.cookies.find('A') != std::string::npos) cookies.emplace_back("TGW_AAAC=a");
    if (a.cookies.find('E') != std::string::npos) cookies.emplace_back("TGW_EPAC=e");
    if (dlge) cookies.emplace_back("TGW_DLGE=d");
    fuzzsupport::serveGatewayAnswer(request, a, cookies, client);
  }
  std::mutex mu;
  std::vector<Answer> answers;
  size_t served = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string input(reinterpret_cast<const char*>(data), size);
  auto answers = fuzzsupport::parseGatewayAnswers(input);

  // The page readers on every answer.
  for (auto& a : answers) {
    std::string caption = captionOf(a.page);
    bool pin = KeystalEnterprise::isNewPINRequestWithCaption(caption);
    if (pin && (caption.find('4') == std::string::npos || caption.find('8') == std::string::npos))
      std::abort();
    (void)KeystalEnterprise::isNextTokenWithCaption(caption);
    std::vector<uint8_t> bytes(a.page.begin(), a.page.end());
    if (auto adr = KeystalEnterprise::transferAddressFromPage(bytes);
        adr && adr->find('"') != std::string::npos)
      std::abort();
    (void)ParseHTML::extractFormActionFromHTML(bytes);
    auto mode = KeystalEnterprise::rewriteModeForLocation(a.location);
    if (mode && (mode->mode < 1 || mode->mode > 2 || (mode->fullVpn && mode->mode != 2))) std::abort();
  }

  // A whole logon against them.
  static auto gateway = [] {
    auto g = std::make_shared<Gateway>();
    platform::UrlSession::registerProtocol(g);
    return g;
  }();
  {
    std::lock_guard lk(gateway->mu);
    gateway->answers = answers;
    gateway->served = 0;
  }
  uint8_t pick = size ? data[0] : 0;
  static const int32_t kinds[] = {1, 2, 3, 5, 10, 9};
  Store store("fuzz");
  store.useGateway = true;
  store.kqType = 3;
  store.gatewayAuth = kinds[pick % 6];
  store.useSmartcardAuth = store.gatewayAuth == 10;
  store.useDSServiceViaLegacyKQEE = (pick & 0x80) != 0;
  KeystalEnterprise k(store);
  const std::string address = "https://gw.fuzz.invalid";
  auto config =
      k.loginToKQWithAddress(address, "user", base::SecretString("secret"), base::SecretString("123456"));
  if (config && store.storeType() == 6 && store.kqeeRewriteMode == 2) std::abort();
  if (k.taskResult < 0 || k.taskResult > 18) std::abort();
  // Moves and dialogue pages are bounded: a logon makes only so many requests.
  {
    std::lock_guard lk(gateway->mu);
    if (gateway->served > 64) std::abort();
  }
  KeystalEnterprise::closeControlChannel(k.baseURLString);
  k.logout(address);
  platform::CookieStore::shared()->deleteAll();
  return 0;
}
