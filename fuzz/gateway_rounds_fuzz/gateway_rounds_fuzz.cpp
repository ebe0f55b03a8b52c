// The standard and advanced gateway editions' whole logon rounds, served in
// place of the network from the input: the root probe, the root and home
// pages, the credential posts, the session cookies each edition waits for,
// the next-token, PIN-type and new-PIN pages, the session-init refresh and
// the list of web sites the advanced edition reads its link from.
//
// Input: byte 0 picks the edition (bit 0: advanced) and the authentication
// kind (bits 1-3); then answers separated by a line "--", each answer's
// first line "STATUS COOKIES LOCATION" (COOKIES letters: C "lume6_cookie",
// U "lume6_user_session", I "LOGON_SESSION_ID", X "LOGON_SESSION_INDEX",
// M "MASTER_ORV_PS_KEY", S "MASTER_SESSION_ID", T "OrvGwyTicket", "-"
// none), the rest its page. The n-th request gets answer n (modulo their
// count). Nobody answers a dialog here: an answer that would ask the person
// for a token code or a PIN is served as status 503 instead, unless byte 0
// has bit 6: then the next-token, PIN-type and new-PIN steps put their
// dialogs up, which with no screen to show them on count as cancelled.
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
#include "platform/url_loading.h"
#include "store/gateway/keystal_advanced.h"
#include "store/gateway/keystal_standard.h"
#include "store/store.h"

namespace {

using Answer = fuzzsupport::GatewayAnswer;

bool has(const std::string& letters, char c) { return letters.find(c) != std::string::npos; }

// The advanced edition's page reader for the harness's own look at pages,
// made once on the fuzzer's thread (a store made on the session's thread
// would leave that thread's random state behind).
KeystalAdvanced& pageReader() {
  static Store* store = new Store("fuzz-scratch");
  static KeystalAdvanced* reader = new KeystalAdvanced(*store);
  return *reader;
}

// Whether serving the answer to this request would put a dialog up.
bool asksThePerson(bool advanced, int32_t auth, const std::string& url, const Answer& a) {
  if (a.status != 200) return false;
  if (!advanced) {
    // A session without its cookie, for the token kinds, goes to the page's
    // next-token or new-PIN step; both ask.
    return has(a.cookies, 'U') && !has(a.cookies, 'C') && (auth == 3 || auth == 5) &&
           KeystalStandard::determineResponseTypeForHTML(a.page) != KeystalStandard::kResponseNone;
  }
  KeystalAdvanced& reader = pageReader();
  reader.resetAllhiddenVariables();
  if (url.find("RSASecurId_ChoosePinType.aspx") != std::string::npos)
    return reader.parseHiddenVariablesFromHtml(a.page);  // then the new-PIN dialog
  if (url.find("Login.aspx") != std::string::npos) {
    bool session = has(a.cookies, 'M') && has(a.cookies, 'S') && has(a.cookies, 'T');
    return !session && reader.determineResponseType(a.page) == KeystalAdvanced::kFormNextToken;
  }
  return false;
}

class Gateway : public platform::UrlProtocolHandler {
 public:
  bool canHandle(const platform::UrlRequest&) override { return true; }
  void startLoading(const platform::UrlRequest& request,
                    std::shared_ptr<platform::UrlProtocolClient> client) override {
    Answer a;
    bool adv = false, asking = false;
    int32_t kind = 0;
    {
      std::lock_guard lk(mu);
      if (!answers.empty()) a = answers[served % answers.size()];
      ++served;
      adv = advanced;
      kind = auth;
      asking = dialogs;
    }
    if (!asking && asksThePerson(adv, kind, request.url, a)) a = Answer{503, "-", "-", ""};
    static const struct {
      char letter;
      const char* cookie;
    } kCookies[] = {{'C', "lume6_cookie=c"},          {'U', "lume6_user_session=u"}, {'I', "LOGON_SESSION_ID=i"},
                    {'X', "LOGON_SESSION_INDEX=x"},   {'M', "MASTER_ORV_PS_KEY=m"},  {'S', "MASTER_SESSION_ID=s"},
                    {'T', "OrvGwyTicket=t"}};
    std::vector<std::string> cookies;
    for (auto& c : kCookies)
      if (has(a.cookies, c.letter)) cookies.emplace_back(c.cookie);
    fuzzsupport::serveGatewayAnswer(request, a, cookies, client);
  }
  std::mutex mu;
  std::vector<Answer> answers;
  size_t served = 0;
  bool advanced = false;
  bool dialogs = false;
  int32_t auth = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 65536) return 0;
  static auto gateway = [] {
    pageReader();
    auto g = std::make_shared<Gateway>();
    platform::UrlSession::registerProtocol(g);
    return g;
  }();
  static const int32_t kKinds[] = {1, 2, 3, 4, 5, 0, 2, 5};
  const bool advanced = data[0] & 1;
  const int32_t auth = kKinds[(data[0] >> 1) & 7];
  {
    std::lock_guard lk(gateway->mu);
    gateway->answers = fuzzsupport::parseGatewayAnswers(std::string(reinterpret_cast<const char*>(data) + 1, size - 1));
    gateway->served = 0;
    gateway->advanced = advanced;
    gateway->auth = auth;
    gateway->dialogs = (data[0] & 0x40) != 0;
  }

  Store store("fuzz");
  store.useGateway = true;
  store.kqType = advanced ? 2 : 1;
  store.gatewayAuth = auth;
  store.domain = (data[0] & 16) ? "corp" : "";
  std::unique_ptr<Keystal> k;
  if (advanced)
    k = std::make_unique<KeystalAdvanced>(store);
  else
    k = std::make_unique<KeystalStandard>(store);
  const std::string address = (data[0] & 32) ? "gw.fuzz.invalid/Orvane/Site/" : "https://gw.fuzz.invalid";
  auto config = k->loginToKQWithAddress(address, "user", base::SecretString("secret"), base::SecretString("123456"));
  if (k->taskResult < 0 || k->taskResult > 18) std::abort();
  // Success has a configuration address (the advanced edition gives one on
  // success only), and the standard one's is on https.
  if (k->taskResult == Keystal::kStatusSuccess && !config) std::abort();
  if (advanced && config && k->taskResult != Keystal::kStatusSuccess) std::abort();
  if (config && !advanced && config->rfind("https://", 0) != 0) std::abort();
  {
    std::lock_guard lk(gateway->mu);
    // The rounds are bounded: a logon makes only so many requests.
    if (gateway->served > 4 * Keystal::kMaxLogonRounds + 8) std::abort();
  }
  k->logout(address);
  platform::CookieStore::shared()->deleteAll();
  return 0;
}
