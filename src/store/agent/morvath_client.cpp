#include "store/agent/morvath_client.h"

#include <algorithm>
#include <cctype>

#include "auth/dialogs/galert_view.h"
#include "platform/client_name.h"
#include "platform/localized_strings.h"
#include "platform/url_loading.h"
#include "store/agent/agent_replies.h"
#include "store/apps/morvath_app_resource.h"
#include "store/apps/morvath_app_tree_node.h"
#include "store/net/http_helper.h"
#include "store/net/network_information.h"
#include "store/store.h"
#include "store/store_links.h"
#include "store/store_log.h"

namespace {

std::string lower(std::string s) {
  for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string esc(const std::optional<std::string>& value) {
  std::string out;
  for (char c : value.value_or("")) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      default: out += c;
    }
  }
  return out;
}

std::string line(int indent, const std::string& text) { return std::string(size_t(indent), ' ') + text + "\n"; }
std::string element(int indent, const std::string& name, const std::string& value) {
  return line(indent, "<" + name + ">" + value + "</" + name + ">");
}

const char* kDeclaration = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n";

std::string credentials(Store& store, int indent) {
  base::SecretString password = store.encryptedPassword();
  std::string out = line(indent, "<Credentials>");
  out += element(indent + 2, "UserName", esc(store.user));
  out += line(indent + 2, "<Password encoding=\"orv1\">" + esc(password.reveal()) + "</Password>");
  out += line(indent + 2, "<Domain type=\"NT\">" + esc(store.domain) + "</Domain>");
  out += line(indent, "</Credentials>");
  return out;
}

// The last line has no line feed.
std::string& closeDocument(std::string& doc) {
  if (!doc.empty() && doc.back() == '\n') doc.pop_back();
  return doc;
}

std::optional<std::string> text(const std::optional<std::vector<uint8_t>>& bytes) {
  if (!bytes) return std::nullopt;
  return std::string(bytes->begin(), bytes->end());
}

}  // namespace

MorvathClient::MorvathClient() { myClientName = "iOS_" + GetClientNameUUID().substr(0, 16); }

bool MorvathClient::getConfigUriFromURL(const std::string& url, Error* error, Response* urlResponse) {
  if (!error || !urlResponse || lower(url).find("config.xml") == std::string::npos) return false;
  auto fetch = [&] { return text(issueRequestToServer(url, std::nullopt, std::nullopt, 60.0, error, urlResponse)); };
  auto hasMarker = [](const std::optional<std::string>& t) {
    return t && lower(*t).find("</morvath_configuration>") != std::string::npos;
  };
  bool ok = false;
  auto reply = fetch();
  if (hasMarker(reply)) {
    parseConfigXML(Bytes(reply->begin(), reply->end()), url, error);
    ok = true;
  } else if (reply) {
    if (auto parts = platform::splitUrl(url); !parts || parts->host.empty()) {
      *error = base::Error("NSURLErrorDomain", -1000, platform::localizedString("WebAddressInvalidURLTitle"));
      return false;
    }
    auto cookies = platform::CookieStore::shared()->cookiesForUrl(url);
    bool gateway = std::any_of(cookies.begin(), cookies.end(), [](auto& c) { return c.name == "TGW_AAAC"; });
    if (gateway) {
      reply = fetch();
      if (hasMarker(reply)) {
        parseConfigXML(Bytes(reply->begin(), reply->end()), url, error);
        ok = true;
      }
    }
  }
  std::optional<std::string> save;
  if (myConfigXmlDocument) {
    dsxml::XPath xpath(myConfigXmlDocument->get(), nullptr);
    auto logon = xpath.nodes(reinterpret_cast<xmlNode*>(myConfigXmlDocument->get()), "//Morvath_Configuration/Logon");
    if (!logon.empty()) save = xpath.stringValue(logon.front(), "EnableSavePassword");
  }
  if (store) store->applyAllowSavePassword(!(save && (*save == "false" || *save == "no")));
  return ok;
}

bool MorvathClient::parseConfigXML(const Bytes& data, const std::string& configURL, Error* error) {
  std::string why;
  myConfigXmlDocument = dsxml::Document::parse(data, &why);
  if (!myConfigXmlDocument) {
    if (error) *error = base::Error("com.orvane.store", 3, "The configuration is unreadable: " + why);
    return false;
  }
  dsxml::XPath xpath(myConfigXmlDocument->get(), nullptr);
  auto root = reinterpret_cast<xmlNode*>(myConfigXmlDocument->get());
  auto first = [&](const char* path) -> xmlNode* {
    auto n = xpath.nodes(root, path);
    return n.empty() ? nullptr : n.front();
  };
  xmlNode* cfg = first("//Morvath_Configuration/ConfigurationFile/Location");
  xmlNode* en = first("//Morvath_Configuration/Request/Enumeration/Location");
  xmlNode* res = first("//Morvath_Configuration/Request/Resource/Location");
  xmlNode* chg = first("//Morvath_Configuration/Request/Change_Password/Location");
  xmlNode* rec = first("//Morvath_Configuration/Request/Reconnect/Location");
  xmlNode* allow = first("//Morvath_Configuration/ChangePassword/Allow");
  if (!en || !res) return false;
  auto value = [](xmlNode* n) -> std::string {
    if (!n) return {};
    xmlChar* c = xmlNodeGetContent(n);
    std::string s = c ? reinterpret_cast<const char*>(c) : "";
    xmlFree(c);
    return s;
  };
  auto rewrite = [&](xmlNode* n) {
    std::optional<std::string> attr;
    if (xmlChar* a = xmlGetProp(n, BAD_CAST "replaceServerLocation")) {
      attr = reinterpret_cast<const char*>(a);
      xmlFree(a);
    }
    return replaceServerLocation(value(n), attr, configURL);
  };
  if (store) store->allowChangePassword = value(allow) != "Never";
  myAppCfgUri = cfg ? rewrite(cfg) : std::string();
  myEnumerationUri = rewrite(en);
  myAppLaunchUri = rewrite(res);
  myReconnectUri = rec ? rewrite(rec) : std::string();
  if (chg)
    myChgPassUri = rewrite(chg);
  else
    myChgPassUri.reset();
  return true;
}

std::string MorvathClient::replaceServerLocation(const std::string& location,
                                                 const std::optional<std::string>& attribute,
                                                 const std::string& configURL) {
  if (!attribute || !(*attribute == "1" || lower(*attribute) == "true")) return location;
  auto authorityEnd = [](const std::string& u) -> std::optional<size_t> {
    auto s = u.find("://");
    if (s == std::string::npos) return std::nullopt;
    auto p = u.find('/', s + 3);
    if (p == std::string::npos) return std::nullopt;
    return p;
  };
  auto l = authorityEnd(location), c = authorityEnd(configURL);
  // Without a path after the host there is nothing to keep: unchanged.
  if (!l || !c) return location;
  return configURL.substr(0, *c) + location.substr(*l);
}

bool MorvathClient::setupClientHostName() {
  if (myEnumerationUri.empty()) return false;
  auto parts = platform::splitUrl(myEnumerationUri);
  if (!parts || parts->host.empty()) return false;
  auto address = NetworkInformation::ipAddressToGetToGivenHostName(parts->host);
  if (!address) return false;
  myClientHostName = *address;
  return true;
}

MorvathClient::Text MorvathClient::buildUpEnumerateRequest() {
  if (!store || !store->user || !store->domain) return std::nullopt;
  std::string d = kDeclaration;
  d += "<!DOCTYPE BrixaProtocol SYSTEM \"Brixa.dtd\">\n";
  d += line(0, "<BrixaProtocol version=\"4.6\">") + line(2, "<RequestAppData>");
  d += line(4, "<Scope traverse=\"onelevel\" type=\"KMFolder\"/>");
  d += element(4, "DesiredDetails", "all") + element(4, "DesiredDetails", "file-type");
  d += line(4, "<DesiredIconData size=\"48\"/>") + line(4, "<DesiredIconData size=\"32\"/>") +
       line(4, "<DesiredIconData size=\"16\"/>");
  d += element(4, "DesiredDetails", "icon-info") + element(4, "ServerType", "all");
  d += element(4, "ClientType", "rxp30") + element(4, "ClientType", "content");
  d += credentials(*store, 4);
  d += element(4, "ClientName", esc(myClientName)) + element(4, "ClientAddress", esc(myClientHostName));
  d += line(2, "</RequestAppData>") + line(0, "</BrixaProtocol>");
  return closeDocument(d);
}

MorvathClient::Text MorvathClient::buildUpLaunchRequest(const MorvathAppResource& app) {
  if (!store || !store->user || !store->domain) return std::nullopt;
  std::string d = kDeclaration;
  d += "<!DOCTYPE MorvathResourceRequest SYSTEM \"Brixa.dtd\">\n";
  d += line(0, "<MorvathResourceRequest>");
  d += element(2, "Resource", esc(app.inName));
  d += credentials(*store, 2);
  if (app.SessionId && !app.SessionId->empty()) d += element(2, "SessionId", esc(app.SessionId));
  if (app.HostId && !app.HostId->empty()) d += element(2, "HostId", esc(app.HostId));
  d += element(2, "ClientName", esc(myClientName)) + element(2, "ClientAddress", esc(myClientHostName));
  d += element(2, "LogonMethod", "prompt");
  auto& links = storeLinks();
  if (links.appName && !links.appName().empty()) {
    d += line(2, "<RXP_Options>") + line(4, "<DisplaySize>") + line(6, "<Value>") + element(8, "Mode", "seamless") +
         line(6, "</Value>") + line(4, "</DisplaySize>") + line(2, "</RXP_Options>");
  } else {
    d += element(2, "ClientType", esc(app.clientType));
    d += line(2, "<RXP_Options>") + line(4, "<DisplaySize>") + line(6, "<Value>") + line(9, "<Dimension>") +
         element(11, "Width", std::to_string(app.winWidth)) + element(11, "Height", std::to_string(app.winHeight)) +
         line(9, "</Dimension>") + line(6, "</Value>") + line(4, "</DisplaySize>") + line(4, "<ColorDepth>") +
         element(6, "Value", std::to_string(app.winColor)) + line(4, "</ColorDepth>") +
         line(4, "<SpecialFolderRedirection>") + element(6, "Enabled", "false") +
         line(4, "</SpecialFolderRedirection>") + line(2, "</RXP_Options>");
  }
  d += line(0, "</MorvathResourceRequest>");
  return closeDocument(d);
}

MorvathClient::Text MorvathClient::buildUpReconnectRequest() {
  if (!store || !store->user || !store->domain) return std::nullopt;
  std::string d = kDeclaration;
  d += "<!DOCTYPE BrixaProtocol SYSTEM \"Brixa.dtd\">\n";
  d += line(0, "<BrixaProtocol version=\"4.6\">") + line(2, "<RequestReconnectSessionData>");
  d += element(4, "SessionType", "disconnected") + element(4, "SessionType", "active") +
       element(4, "ServerType", "win32");
  d += credentials(*store, 4);
  d += element(4, "ClientName", esc(myClientName)) + element(4, "ClientAddress", esc(myClientHostName));
  d += element(4, "LogonMethod", "prompt") + element(4, "ClientType", "rxp30") + element(4, "ClientType", "content");
  d += line(2, "</RequestReconnectSessionData>") + line(0, "</BrixaProtocol>");
  return closeDocument(d);
}

MorvathClient::Text MorvathClient::buildUpChangePasswordRequest(const std::string& oldPassword,
                                                                const std::string& newPassword) {
  if (!store || !store->user || !store->domain) return std::nullopt;
  std::string d = kDeclaration;
  d += line(0, "<AdminProtocol version=\"1.2\">") + line(2, "<RequestChangePassword>");
  d += element(4, "UserName", esc(store->user));
  d += line(4, "<Domain type=\"NT\">" + esc(store->domain) + "</Domain>");
  d += element(4, "OldPassword", esc(oldPassword)) + element(4, "NewPassword", esc(newPassword));
  d += line(2, "</RequestChangePassword>") + line(0, "</AdminProtocol>");
  return closeDocument(d);
}

std::optional<MorvathClient::Bytes> MorvathClient::issueRequestToServer(const std::string& url, const Text& sendData,
                                                                        const Text& sendMethod, double timeout,
                                                                        Error* error, Response* urlResponse) {
  return HttpHelper::issueRequestToServer(url, sendData, sendMethod, sendMethod ? Text("text/xml") : std::nullopt, {},
                                          timeout, store ? store->ignoreCertErrors : false, store, error, urlResponse);
}

std::optional<MorvathClient::Bytes> MorvathClient::readResourcesFromServer(Error* error, Response* urlResponse) {
  auto request = buildUpEnumerateRequest();
  if (!request || myEnumerationUri.empty()) return std::nullopt;
  auto reply = issueRequestToServer(myEnumerationUri, request, std::string("POST"), 60.0, error, urlResponse);
  base::secureWipe(*request);
  return reply;
}

MorvathClient::Text MorvathClient::getRXPFile(const MorvathAppResource& app, Error* error, Response* urlResponse) {
  if (myAppLaunchUri.empty()) return std::nullopt;
  auto request = buildUpLaunchRequest(app);
  if (!request) return std::nullopt;
  auto reply = issueRequestToServer(myAppLaunchUri, request, std::string("POST"), 60.0, error, urlResponse);
  base::secureWipe(*request);
  return text(reply);
}

std::optional<MorvathClient::Bytes> MorvathClient::getSessionsFromServer(Error* error, Response* urlResponse) {
  auto request = buildUpReconnectRequest();
  if (!request || myReconnectUri.empty()) return std::nullopt;
  auto reply = issueRequestToServer(myReconnectUri, request, std::string("POST"), 60.0, error, urlResponse);
  base::secureWipe(*request);
  return reply;
}

MorvathClient::Text MorvathClient::changePassword(const std::string& oldPassword, const std::string& newPassword,
                                                  Error* error, Response* urlResponse) {
  if (oldPassword.empty() || newPassword.empty() || !myChgPassUri || myChgPassUri->empty()) return std::nullopt;
  auto request = buildUpChangePasswordRequest(oldPassword, newPassword);
  if (!request) return std::nullopt;
  auto reply = issueRequestToServer(*myChgPassUri, request, std::string("POST"), 60.0, error, urlResponse);
  base::secureWipe(*request);
  return text(reply);
}

std::shared_ptr<MorvathAppTreeNode> MorvathClient::createAppTreeNodeWithString(const std::string& reply) {
  SegmentAppListXML segments(reply);
  segments.scanForSegments();
  auto root = std::make_shared<MorvathAppTreeNode>(std::string("root"));
  if (segments.count() == 0) {
    // No list at all is no answer of the service, not an empty catalogue.
    if (reply.find("ResponseAppData") == std::string::npos) {
      STORE_LOG(2, "ERROR: the enumeration reply (%zu bytes) holds no application list.", reply.size());
      return nullptr;
    }
    alertNoApsForStore();
    return root;
  }
  for (size_t i = 0; i < segments.count(); ++i) {
    ParseAppDataXML parser;
    if (auto node = parser.createMorvathAppTreeNodeWithAppXMLData(*segments.segmentAtIndex(i))) root->insert(node);
  }
  return root;
}

std::optional<std::vector<std::shared_ptr<MorvathAppResource>>> MorvathClient::createSessionsArrayWithString(
    const std::string& reply) {
  SegmentAppListXML segments(reply);
  segments.scanForSegments();
  if (segments.count() == 0) return std::nullopt;
  std::vector<std::shared_ptr<MorvathAppResource>> out;
  for (size_t i = 0; i < segments.count(); ++i) {
    ParseSessionDataXML parser;
    auto session = parser.createMorvathAppResourceWithAppXMLData(*segments.segmentAtIndex(i));
    // A record naming no application cannot be reconnected to.
    if (session && session->inName && !session->inName->empty()) out.push_back(std::move(session));
  }
  if (out.empty()) return std::nullopt;
  return out;
}

void MorvathClient::alertNoApsForStore() {
  std::string name = store && store->name ? *store->name : std::string();
  std::string format = platform::localizedString("StoreNoApplicationsAlertMessageKey");
  std::string message = format;
  if (auto p = message.find("%@"); p != std::string::npos) message.replace(p, 2, name);
  GAlertView alert(platform::localizedString("StoreNoApplicationsAlertTitleKey"), message, GAlertView::Fields{},
                   std::string(), platform::localizedString("OkButtonText"));
  alert.display();
}
