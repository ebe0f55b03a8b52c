#include "smartcard/diva_api.h"

#include "base/ascii.h"
#include "platform/url_loading.h"

namespace {

std::optional<std::string> serverKey(const std::string& url) {
  auto c = platform::splitUrl(url);
  if (!c || c->host.empty()) return std::nullopt;
  std::string scheme = base::toLowerAscii(c->scheme);
  int port = c->port ? *c->port : scheme == "https" ? 443 : scheme == "http" ? 80 : 0;
  return scheme + "://" + c->host + ":" + std::to_string(port);
}

}  // namespace

DivaApi::DivaApi() { DIVA_LOG(kDivaLogDetail, "-[DivaApi init]", "invoked"); }

void DivaApi::setLogger(DivaLoggerFunction logger) { divaSetLogger(logger); }

DivaApi& DivaApi::sharedInstance() {
  static DivaApi* shared = new DivaApi();  // lives for the process
  return *shared;
}

void DivaApi::useDivaStackForServer(const std::string& url) {
  auto key = serverKey(url);
  if (!key) return;
  std::lock_guard lk(mu_);
  servers_.insert(*key);
}

void DivaApi::dontUseDivaStackForServer(const std::string& url) {
  auto key = serverKey(url);
  if (!key) return;
  std::lock_guard lk(mu_);
  servers_.erase(*key);
}

bool DivaApi::usesDivaStackForServer(const std::string& url) const {
  auto key = serverKey(url);
  if (!key) return false;
  std::lock_guard lk(mu_);
  return servers_.count(*key) != 0;
}

std::optional<base::Error> DivaApi::logOnSmartcardAndGetCertificateAttributes(Dictionary*, const std::string&, bool) {
  // The card stack (reader, PIN screens, card TLS) is not built yet.
  return base::Error(kDivaErrorDomain, kDivaErrorNotAvailable, "Smart-card log-on is not available");
}
