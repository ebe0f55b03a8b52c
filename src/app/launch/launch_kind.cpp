#include "app/launch/launch_kind.h"

#include "app/app_log.h"
#include "platform/url_opener.h"
#include "store/apps/morvath_app_resource.h"

namespace {
bool isSet(const std::optional<std::string>& s) { return s && !s->empty(); }
}  // namespace

LaunchKind launchKindOf(const MorvathAppResource* r) {
  if (!r) return LaunchKind::Remote;
  if (r->isAppStoreApp) return LaunchKind::AppStore;
  // A single-sign-on address alone makes no web launch.
  if (isSet(r->ssoURL) && isSet(r->contentURL)) return LaunchKind::SaaS;
  if (isSet(r->contentURL)) return LaunchKind::Web;
  return LaunchKind::Remote;
}

bool openAppStoreURL(const std::optional<std::string>& url) {
  std::string scheme = platform::UrlOpener::schemeOf(url.value_or(""));
  if (scheme != "http" && scheme != "https") {
    APP_LOG(2, "ERROR: App store URL refused: scheme \"%s\" is not http or https.", scheme.c_str());
    return false;
  }
  platform::UrlOpener::shared().openURL(*url);
  return true;
}
