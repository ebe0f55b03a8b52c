#include "store/morvath_manager.h"

#include "base/xml_escape.h"
#include "platform/client_name.h"
#include "store/apps/morvath_app_resource.h"
#include "store/net/http_helper.h"

#include "store/alerts/alert_message_wrapper.h"
#include "store/ds/ds_xml.h"
#include "store/net/async_http.h"
#include "store/store.h"
#include "store/store_log.h"

std::optional<std::string> MorvathManager::createConfigUriFromHost(const std::optional<std::string>& host,
                                                                   bool useHttps) {
  // An empty text names no server either: no address to build on.
  if (!host || host->empty()) return std::nullopt;
  std::string uri = *host;
  if (!uri.starts_with("https://") && !uri.starts_with("http://")) uri = (useHttps ? "https://" : "http://") + uri;
  if (uri.ends_with("config.xml")) return uri;
  while (!uri.empty() && uri.back() == '/') uri.pop_back();
  return uri + kConfigPath;
}

bool MorvathManager::readAndParseConfigXMLForStore(Store& store) {
  setError(std::nullopt);
  auto url = store.getConfigURL();
  if (!url || url->empty()) {
    STORE_LOG(2, "ERROR: the store has no configuration URL");
    setError(base::Error("com.orvane.store", 1, "The store has no configuration URL."));
    return false;
  }
  AsyncHTTP http;
  http.store = &store;
  platform::UrlRequest request;
  request.url = *url;
  auto body = http.issueRequest(request, store.ignoreCertErrors);
  if (!AlertMessageWrapper::isHTTPRequestSuccessful(http.error(), http.response()) || !body) {
    STORE_LOG(2, "ERROR: the configuration %s could not be fetched (status %ld)", url->c_str(), http.statusCode());
    setError(http.error() ? http.error()
                          : std::optional<base::Error>(base::Error("com.orvane.store", 2, "No configuration.")));
    return false;
  }
  std::string why;
  auto doc = dsxml::Document::parse(*body, &why);
  if (!doc) {
    STORE_LOG(2, "ERROR: the configuration %s is unreadable: %s", url->c_str(), why.c_str());
    setError(base::Error("com.orvane.store", 3, "The configuration is unreadable: " + why));
    return false;
  }
  dsxml::XPath xpath(doc->get(), nullptr);
  auto root = reinterpret_cast<xmlNode*>(doc->get());
  auto enumeration = xpath.stringValue(root, "//Morvath_Configuration/Request/Enumeration/Location");
  auto resource = xpath.stringValue(root, "//Morvath_Configuration/Request/Resource/Location");
  // Both or neither: a half-read configuration leaves the last one in force.
  if (enumeration && resource) {
    myEnumerationUri_ = *enumeration;
    myAppLaunchUri_ = *resource;
  }
  return true;
}

namespace {

std::string escaped(const std::optional<std::string>& value) {
  std::string out;
  for (char c : base::xmlEscape(value.value_or(""))) {
    if (c == '"')
      out += "&quot;";
    else if (c == '\'')
      out += "&apos;";
    else
      out += c;
  }
  return out;
}

std::string clientName() { return "iOS_" + GetClientNameUUID().substr(0, 16); }

}  // namespace

std::optional<std::string> MorvathManager::buildUpLaunchRequest(const MorvathAppResource& app) {
  if (!store_ || !store_->user || !store_->domain) return std::nullopt;
  auto line = [](int indent, const std::string& text) { return std::string(size_t(indent), ' ') + text + "\n"; };
  auto element = [&](int indent, const std::string& name, const std::string& value) {
    return line(indent, "<" + name + ">" + value + "</" + name + ">");
  };
  base::SecretString password = store_->encryptedPassword();
  std::string doc = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n";
  doc += "<!DOCTYPE MorvathResourceRequest SYSTEM \"Brixa.dtd\">\n";
  doc += line(0, "<MorvathResourceRequest>");
  doc += element(2, "Resource", escaped(app.inName));
  doc += line(2, "<Credentials>");
  doc += element(4, "UserName", escaped(store_->user));
  doc += line(4, "<Password encoding=\"orv1\">" + escaped(password.reveal()) + "</Password>");
  doc += line(4, "<Domain type=\"NT\">" + escaped(store_->domain) + "</Domain>");
  doc += line(2, "</Credentials>");
  if (app.SessionId && !app.SessionId->empty()) doc += element(2, "SessionId", escaped(app.SessionId));
  if (app.HostId && !app.HostId->empty()) doc += element(2, "HostId", escaped(app.HostId));
  doc += element(2, "ClientName", escaped(clientName()));
  doc += element(2, "ClientAddress", escaped(myClientHostName_));
  doc += element(2, "LogonMethod", "prompt");
  auto& links = storeLinks();
  bool seamless = links.appName && !links.appName().empty();
  if (seamless) {
    doc += line(2, "<RXP_Options>") + line(4, "<DisplaySize>") + line(6, "<Value>") +
           element(8, "Mode", "seamless") + line(6, "</Value>") + line(4, "</DisplaySize>") + line(2, "</RXP_Options>");
  } else {
    doc += element(2, "ClientType", escaped(app.clientType));
    doc += line(2, "<RXP_Options>") + line(4, "<DisplaySize>") + line(6, "<Value>") + line(9, "<Dimension>") +
           element(11, "Width", std::to_string(app.winWidth)) + element(11, "Height", std::to_string(app.winHeight)) +
           line(9, "</Dimension>") + line(6, "</Value>") + line(4, "</DisplaySize>") + line(4, "<ColorDepth>") +
           element(6, "Value", std::to_string(app.winColor)) + line(4, "</ColorDepth>") +
           line(4, "<SpecialFolderRedirection>") + element(6, "Enabled", "false") +
           line(4, "</SpecialFolderRedirection>") + line(2, "</RXP_Options>");
  }
  doc += "</MorvathResourceRequest>";
  return doc;
}

std::optional<std::string> MorvathManager::getRXPFile(const std::shared_ptr<MorvathAppResource>& app,
                                                      std::optional<base::Error>* error,
                                                      std::optional<platform::UrlResponse>* urlResponse) {
  if (error) error->reset();
  if (!app || !store_) return std::nullopt;
  if (myAppLaunchUri_.empty() && !readAndParseConfigXMLForStore(*store_)) {
    if (error) *error = error_;
    return std::nullopt;
  }
  if (myAppLaunchUri_.empty()) {
    STORE_LOG(2, "ERROR: the configuration names no resource location");
    if (error) *error = base::Error("com.orvane.store", 5, "The agent service names no launch address.");
    return std::nullopt;
  }
  auto& links = storeLinks();
  if (links.appName && links.setAppName && links.appName().empty() && app->inName) links.setAppName(*app->inName);
  auto request = buildUpLaunchRequest(*app);
  if (!request) {
    STORE_LOG(2, "ERROR: no user name or domain for the resource request");
    return std::nullopt;
  }
  std::optional<base::Error> err;
  std::optional<platform::UrlResponse> response;
  auto body = HttpHelper::issueRequestToServer(myAppLaunchUri_, *request, std::string("POST"), std::string("text/xml"),
                                               {}, 60.0, store_->ignoreCertErrors, store_, &err, &response);
  base::secureWipe(*request);
  if (error) *error = err;
  if (urlResponse) *urlResponse = response;
  error_ = err;
  if (!body) return std::nullopt;
  return std::string(body->begin(), body->end());
}

MorvathManager::Tree MorvathManager::retrieveAppTree(Store&, bool) {
  STORE_LOG(2, "ERROR: the agent service's catalogue requests are not available");
  return nullptr;
}
