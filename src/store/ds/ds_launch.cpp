// The launch file of one resource (launch parameters -> launch data) and the
// user's running sessions (session parameters -> session state).
#include <filesystem>

#include "auth/net/async_http.h"
#include "base/gcc_false_positive.h"
#include "base/log_masking.h"
#include "platform/atomic_file.h"
#include "platform/host_paths.h"
#include "platform/localized_strings.h"
#include "platform/private_files.h"
#include "store/alerts/alert_message_wrapper.h"
#include "store/apps/morvath_app_resource.h"
#include "store/ds/ds_log.h"
#include "store/ds/ds_manager.h"
#include "store/ds/ds_namespaces.h"
#include "store/store.h"
#include "store/store_links.h"

namespace {

constexpr const char* kDeclaration = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n";

}  // namespace

PORTIVO_GCC_STRING_FALSE_POSITIVE_BEGIN
std::string DSManager::launchRequest() const {
  // No line feed after the root's start tag nor after its end tag: the
  // store compares the document as sent.
  return std::string(kDeclaration) + "<launchparams xmlns=\"" + dsns::kLaunchParams + "\">  <clientName>" +
         myClientName_ + "</clientName>\n  <clientAddress>" + myClientHostName_ + "</clientAddress>\n</launchparams>";
}
PORTIVO_GCC_STRING_FALSE_POSITIVE_END

PORTIVO_GCC_STRING_FALSE_POSITIVE_BEGIN
std::string DSManager::sessionRequest() const {
  return std::string(kDeclaration) + "<sessionParams xmlns=\"" + dsns::kSessionParams + "\">  <clientName>" +
         myClientName_ + "</clientName>\n  <includeActiveSessions>true</includeActiveSessions>\n</sessionParams>";
}
PORTIVO_GCC_STRING_FALSE_POSITIVE_END

std::optional<DSManager::LaunchData> DSManager::readLaunchData(std::span<const uint8_t> body, std::string* why) {
  auto doc = dsxml::Document::parse(body, why);
  if (!doc) return std::nullopt;
  LaunchData data;
  xmlNode* result = dsxml::elementWithName("result", doc->root());
  if (!result) return data;
  if (xmlNode* rxp = dsxml::elementWithName("rxp", result)) data.rxp = dsxml::stringValue(rxp);
  if (xmlNode* error = dsxml::elementWithName("error", result)) data.error = dsxml::stringValue(error);
  return data;
}

std::optional<std::vector<std::shared_ptr<MorvathAppResource>>> DSManager::readSessionState(
    std::span<const uint8_t> body) {
  auto doc = dsxml::Document::parse(body);
  if (!doc || !doc->root()) return std::nullopt;
  std::vector<xmlNode*> lists;
  for (xmlNode* n = doc->root()->children; n; n = n->next)
    if (dsxml::localName(n) == "sessions") lists.push_back(n);
  if (lists.empty()) return std::nullopt;
  std::vector<std::shared_ptr<MorvathAppResource>> sessions;
  for (xmlNode* list : lists) {
    xmlNode* session = dsxml::elementWithName("session", list);
    std::optional<std::string> id, url, serverType;
    if (session) {
      id = dsxml::attribute(session, "id");
      serverType = dsxml::elementContentWithName("servertype", session);
      if (xmlNode* launch = dsxml::elementWithName("launchrxp", session))
        url = dsxml::elementContentWithName("url", launch);
    }
    if (!id || !url) {
      DS_LOG(2, "Bad session data from sessionState");
      continue;
    }
    auto record = std::make_shared<MorvathAppResource>();
    record->launchRXPURL = url;
    record->SessionId = id;
    record->serverType = serverType;
    record->clientType = "rxp30";
    sessions.push_back(std::move(record));
  }
  return sessions;
}

void DSManager::writeRxpDebugCopy(const std::string& rxp) {
  // The copy is for a developer's eyes: the session's tickets and passwords
  // stay out of it, and nobody else may read it.
  auto dir = platform::HostPaths::privateFiles();
  if (!platform::makePrivateDirectories(dir)) return;
  std::string masked = LoggingUtilities::fixString(std::string_view(rxp));
  std::string failed = platform::writeFileAtomically(dir / kRxpDebugCopy, masked, 0600);
  if (!failed.empty()) DS_LOG(3, "The launch file's debug copy was not written: %@", failed.c_str());
}

std::optional<std::string> DSManager::getRXPFile(const std::shared_ptr<MorvathAppResource>& app,
                                                 std::optional<base::Error>* error,
                                                 std::optional<platform::UrlResponse>* urlResponse) {
  AlertMessageWrapper::sharedInstance().clear();
  if (error) error->reset();
  if (!app) {
    DS_LOG(2, "ERROR: no app to launch.");
    return std::nullopt;
  }
  auto& links = storeLinks();
  if (links.appName && links.setAppName && links.appName().empty() && app->inName) links.setAppName(*app->inName);

  std::string url = app->launchRXPURL.value_or("");
  std::string translated = store_ ? store_->getTranslatedURLForURL(url) : url;
  const Types accepted{kLaunchDataType};
  std::optional<base::Error> err;
  std::optional<platform::UrlResponse> response;
  std::optional<Bytes> body;
  const AsyncHTTP::ReplyLimit limit(kReplyLimitLaunchFile);
  bool ok = issueRequestToServer(url, translated, launchRequest(), std::string("POST"), std::string(kLaunchParamsType),
                                 nullptr, kTimeout, &err, &response, &body, &accepted);
  setError(err);
  setUrlResponse(response);
  if (error) *error = err;
  if (urlResponse) *urlResponse = response;

  if (ok && body && !body->empty()) {
    std::string why;
    auto data = readLaunchData(*body, &why);
    if (!data) {
      DS_LOG(2, "ERROR: unreadable launch data: %@", why.c_str());
      if (error) *error = base::Error(kRxpErrorDomain, -1, "The launch data is unreadable: " + why);
      return std::nullopt;
    }
    if (data->rxp && OrvLogGetLogLevel() >= 6) writeRxpDebugCopy(*data->rxp);
    if (data->error) {
      DS_LOG(2, "ERROR: Success, but error embedded in XML body: %@.", data->error->c_str());
      // The identifier is the server's text: shown as it is, never as a format.
      std::string message = platform::localizedString(*data->error);
      if (message.empty()) message = *data->error;
      base::Error launchError(kRxpErrorDomain, -1, message);
      if (error) *error = launchError;
      setError(launchError);
      AlertMessageWrapper::sharedInstance().setAlertMessage(message);
      AlertMessageWrapper::displayErrorAlert(false);
    }
    return data->rxp;
  }

  if (store_ && store_->isFirstLoginAttempt && store_->didReceiveErrorGatewayClaimsInconsistent) {
    DS_LOG(4, "Gateway claims inconsistent: the store verifies and asks again.");
    return std::nullopt;
  }
  auto showGeneric = [this] {
    checkForGenericError(false);
    AlertMessageWrapper::displayErrorAlert(false);
  };
  if ((ok && (!body || body->empty())) || !err) {
    showGeneric();
  } else if (err->code == platform::kUrlErrorUserCancelledAuthentication || Store::isNetworkError(err)) {
    if (Store::isNetworkError(err)) Store::showNetworkErrorAlert();
  } else {
    showGeneric();
  }
  return std::nullopt;
}

std::optional<std::vector<std::shared_ptr<MorvathAppResource>>> DSManager::getSessions() {
  AlertMessageWrapper::sharedInstance().clear();
  std::string url = store_ && store_->sessionsURL ? *store_->sessionsURL : std::string();
  std::string translated = store_ ? store_->getTranslatedURLForURL(url) : url;
  const Types accepted{kSessionStateType};
  std::optional<base::Error> err;
  std::optional<platform::UrlResponse> response;
  std::optional<Bytes> body;
  bool ok = issueRequestToServer(url, translated, sessionRequest(), std::string("POST"),
                                 std::string(kSessionParamsType), nullptr, kTimeout, &err, &response, &body,
                                 &accepted);
  setError(err);
  setUrlResponse(response);
  if (!ok || !body || body->empty()) {
    DS_LOG(2, "Could not get sessions from server. Recieved 404 response with headers : %@ ",
           headersText(response ? response->headers : platform::HeaderList{}).c_str());
    return std::nullopt;
  }
  return readSessionState(*body);
}
