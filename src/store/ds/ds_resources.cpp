// The resource list: one GET of the store's resources URL through the
// authorised request, each launchable resource read into a record and filed
// into a new tree, and the icons that are not cached handed to the icon queue.
#include <algorithm>
#include <chrono>

#include "auth/dialogs/galert_view.h"
#include "auth/net/async_http.h"
#include "base/ascii.h"
#include "base/base64.h"
#include "base/log_masking.h"
#include "platform/clock.h"
#include "platform/localized_strings.h"
#include "store/alerts/alert_message_wrapper.h"
#include "store/apps/morvath_app_resource.h"
#include "store/apps/morvath_app_tree_node.h"
#include "store/ds/ds_log.h"
#include "store/ds/ds_manager.h"
#include "store/net/http_helper.h"
#include "store/store.h"
#include "store/store_manager.h"

namespace {

using Text = DSManager::Text;

std::string text(const char* key) { return platform::LocalizedStrings::main().localizedString(key); }

bool same(const std::string& a, const char* b) { return base::equalsIgnoringCase(a, b); }

Text encoded(const Text& url) { return url ? Text(HttpHelper::encodeURL(*url)) : std::nullopt; }

// A decimal integer attribute; none for anything else.
std::optional<long> integerAttribute(const xmlNode* node, const char* name) {
  auto v = dsxml::attribute(node, name);
  if (!v || v->empty() || v->size() > 9) return std::nullopt;
  long n = 0;
  for (char c : *v) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + (c - '0');
  }
  return n;
}

// The property children of the resource's first properties element.
std::vector<xmlNode*> properties(xmlNode* resource) {
  std::vector<xmlNode*> out;
  xmlNode* list = dsxml::elementWithName("properties", resource);
  if (!list) return out;
  for (xmlNode* c = list->children; c; c = c->next)
    if (dsxml::localName(c) == "property") out.push_back(c);
  return out;
}

// Base64 as the managed-app library reads it: line breaks dropped, "-" read as "+".
Text decodeBase64Text(const std::string& value) {
  std::string cleaned;
  for (char c : value) {
    if (c == '\r' || c == '\n') continue;
    cleaned.push_back(c == '-' ? '+' : c);
  }
  auto bytes = base::base64Decode(cleaned);
  if (!bytes) return std::nullopt;
  return std::string(bytes->begin(), bytes->end());
}

int32_t subscriptionStateFor(const Text& status) {
  if (!status) return 3;
  if (same(*status, "pending")) return 1;
  if (same(*status, "subscribed") || same(*status, "approved")) return 2;
  if (same(*status, "denied")) return 4;
  return 3;
}

platform::ArchiveDate now() { return platform::ArchiveDate::now(); }

}  // namespace

DSManager::Text DSManager::getFolderName(const Text& path) {
  if (!path) return std::nullopt;
  if (!path->empty() && (*path)[0] == '\\') return path->substr(1);
  return path;
}

DSManager::Text DSManager::getIconSize(xmlNode* resource, dsxml::XPath&) {
  xmlNode* images = dsxml::elementWithName("images", resource);
  if (!images) return std::nullopt;
  long best = 32;
  for (xmlNode* c = images->children; c; c = c->next) {
    if (dsxml::localName(c) != "image") continue;
    auto depth = integerAttribute(c, "depth");
    auto size = integerAttribute(c, "size");
    if (depth && *depth == 32 && size && *size > best) best = *size;
  }
  if (best > 32) return std::to_string(best);
  return std::nullopt;
}

DSManager::Text DSManager::getSSOPath(xmlNode* resource, dsxml::XPath& xpath) {
  if (dsxml::elementWithName("accessonetimeticket", resource))
    return xpath.stringValue(resource, "_def_ns:accessonetimeticket/_def_ns:url");
  Text out;
  for (xmlNode* p : properties(resource)) {
    auto id = dsxml::attribute(p, "propertyId");
    if (id && base::containsIgnoringCase(*id, "SSO")) out = dsxml::stringValue(p);
  }
  return out;
}

DSManager::Text DSManager::getPropertyValue(xmlNode* resource, dsxml::XPath&, const std::string& propertyId) {
  Text out;
  for (xmlNode* p : properties(resource)) {
    auto id = dsxml::attribute(p, "propertyId");
    if (id && base::equalsIgnoringCase(*id, propertyId)) out = dsxml::stringValue(p);
  }
  DS_LOG(6, "Property %@: %@", propertyId.c_str(), LoggingUtilities::fixString(std::string_view(out.value_or(""))).c_str());
  return out;
}

void DSManager::alertNoApsForStore() {
  std::string message = text("StoreNoApplicationsAlertMessageKey");
  std::string name = store_ && store_->name ? *store_->name : std::string();
  if (auto p = message.find("%@"); p != std::string::npos) message.replace(p, 2, name);
  GAlertView alert(text("StoreNoApplicationsAlertTitleKey"), message, GAlertView::Fields{}, std::string(),
                   text("OkButtonText"));
  alert.display();
}

StoreService::Tree DSManager::retrieveAppTree(Store& store, bool ipcRequest) {
  auto& links = storeLinks();
  auto overlayEnd = [&] {
    if (!ipcRequest && storeLinked(links.endOverlay, "ApplicationDelegate endOverlay")) links.endOverlay();
  };

  // 1-2: recents start empty; the cache keeps only icons of apps shown so far.
  if (!store.recents) store.recents = std::make_shared<std::vector<std::string>>();
  store.recents->clear();
  if (!store.imageCache) store.imageCache = std::make_shared<StoreImageCache>();
  auto cache = store.imageCache;
  cache->removeAllObjects();
  if (store.applicationServices) {
    for (auto& item : store.applicationServices->fullAppList()) {
      auto r = item ? item->appResource() : nullptr;
      if (!r) continue;
      auto hash = r->imageHash();
      auto png = r->pngIconData();
      if (hash && !hash->empty() && png && !png->empty()) cache->setObjectIfAbsent(*hash, *png, png->size());
    }
  }

  // 3-5: the request.
  auto root = std::make_shared<MorvathAppTreeNode>();
  Headers headers;
  AlertMessageWrapper::sharedInstance().clear();
  if (store.authToken && !store.authToken->empty()) headers["Authorization"] = store.authToken->reveal();
  if (!ipcRequest && storeLinked(links.showOverlay, "ApplicationDelegate showOverlay"))
    links.showOverlay("StoreItemPleaseWait");

  setError(std::nullopt);
  std::string url = store.resourcesURL.value_or("");
  Types types{kResourcesType};
  std::optional<base::Error> err;
  std::optional<platform::UrlResponse> response;
  std::optional<Bytes> body;
  bool ok = issueRequestToServer(url, store.getTranslatedURLForURL(url), std::nullopt, std::string("GET"),
                                 std::nullopt, &headers, kTimeout, &err, &response, &body, &types, false, ipcRequest);
  setUrlResponse(response);
  setError(err);
  if (!ok) {
    DS_LOG(2, "ERROR: Request failed.");
    if (!ipcRequest && response && response->statusCode != kAsyncHttpCancelledStatus) {
      checkForGenericError(false);
      AlertMessageWrapper::displayErrorAlert(false);
    }
    overlayEnd();
    return nullptr;
  }
  std::string why = "no body";
  Tasks tasks;
  int launchable = body ? readResources(store, *body, root, tasks, &why) : -1;
  if (launchable < 0) {
    DS_LOG(2, "ERROR: No response XML.");
    DS_LOG(4, "The resources reply was not read: %@.", why.c_str());
    if (!ipcRequest) {
      checkForGenericError(false);
      AlertMessageWrapper::displayErrorAlert(true);
    }
    overlayEnd();
    return nullptr;
  }

  // 9-10.
  if (launchable > 0) {
    dispatchImageTasks(tasks);
  } else if (!ipcRequest) {
    alertNoApsForStore();
  } else {
    DS_LOG(3, "The store offers no applications (IPC request: no alert).");
  }
  StoreManager::sharedStoreManager().writeMobileApps(true);
  overlayEnd();
  return root;
}

int DSManager::readResources(Store& store, std::span<const uint8_t> body, const Tree& root, Tasks& tasks,
                             std::string* why) {
  auto doc = dsxml::Document::parse(body, why);
  if (!doc) return -1;
  if (!store.recents) store.recents = std::make_shared<std::vector<std::string>>();
  if (!store.imageCache) store.imageCache = std::make_shared<StoreImageCache>();
  auto cache = store.imageCache;
  platform::ArchiveDate refreshed = now();
  int launchable = 0;
  bool anyMandatory = false;
  dsxml::XPath xpath(doc->get(), &namespaceDict_);
  for (xmlNode* res : xpath.nodes(reinterpret_cast<xmlNode*>(doc->get()), "//_def_ns:resources/_def_ns:resource")) {
    auto clientTypes = xpath.stringValues(res, "_def_ns:clienttypes/_def_ns:clienttype");
    bool appStoreApp = false;
    Text appStoreURL;
    for (xmlNode* p : properties(res)) {
      auto id = dsxml::attribute(p, "propertyId").value_or("");
      Text value;
      for (xmlNode* c = p->children; c; c = c->next)
        if (c->type == XML_ELEMENT_NODE && same(dsxml::localName(c), "value")) {
          value = dsxml::stringValue(c);
          break;
        }
      if (value)
        DS_LOG(4, "propertyId %@ is set to %@.", id.c_str(), LoggingUtilities::fixString(std::string_view(*value)).c_str());
      else
        DS_LOG(4, "propertyId %@ is present.", id.c_str());
      if (value && same(id, "MamPublicStoreURL")) {
        appStoreApp = true;
        appStoreURL = decodeBase64Text(*value);
      }
    }
    Text resourceType = xpath.stringValue(res, "_def_ns:resourcetype");
    bool isLaunchable = resourceType && same(*resourceType, "Orvane.Zpq.Document");
    if (clientTypes)
      for (auto& t : *clientTypes) isLaunchable = isLaunchable || same(t, "rxp30");
    if (!isLaunchable) continue;

    Text title = xpath.stringValue(res, "_def_ns:title");
    Text path = xpath.stringValue(res, "_def_ns:path");
    Text sso = encoded(getSSOPath(res, xpath));
    if (title) {
      if (auto exts = xpath.stringValues(
              res, "_def_ns:playsfiletypes/_def_ns:filetype/_def_ns:fileextensions/_def_ns:fileextension")) {
        if (!store.fileTypeAssociation) store.fileTypeAssociation = std::make_shared<platform::ArchiveDictionary>();
        for (auto& e : *exts) (*store.fileTypeAssociation)[e] = *title;
      }
    }
    if (auto docs = xpath.stringValue(res, "_def_ns:followmedataaccess/_def_ns:url"); docs && !docs->empty())
      store.stowboxURL = docs;

    auto r = std::make_shared<MorvathAppResource>();
    r->description = xpath.stringValue(res, "_def_ns:summary");
    r->inName = xpath.stringValue(res, "_def_ns:id");
    r->fName = title;
    Text hash = xpath.stringValue(res, "_def_ns:imagehash");
    r->setImageHash(hash);

    std::optional<Bytes> cachedIcon;
    if (hash && !hash->empty()) {
      cachedIcon = cache->objectForKey(*hash);
      if (!cachedIcon) {
        Text iconURL = xpath.stringValue(res, "_def_ns:image/_def_ns:url");
        if (iconURL && !iconURL->empty()) {
          if (auto size = getIconSize(res, xpath)) *iconURL += "/" + *size;
          std::string direct = HttpHelper::encodeURL(*iconURL);
          auto& task = tasks[*hash];
          if (!task)
            task = std::make_shared<ResourceImageTaskData>(*hash, direct, store.getTranslatedURLForURL(direct));
          task->resourcesArray.push_back(r);
        }
      }
    }

    Text enabled = xpath.stringValue(res, "_def_ns:enabled");
    Text mandatory = xpath.stringValue(res, "_def_ns:mandatory");
    r->appIsEnabled = !(enabled && same(*enabled, "false"));
    r->appIsMandatory = mandatory && same(*mandatory, "true");
    anyMandatory = anyMandatory || r->appIsMandatory;

    r->folder = path && !path->empty() && *path != "\\" ? getFolderName(path) : std::nullopt;
    r->launchRXPURL = encoded(xpath.stringValue(res, "_def_ns:launchrxp/_def_ns:url"));
    Text content = xpath.stringValue(res, "_def_ns:contentlocation");
    r->contentURL = content && !content->empty() ? encoded(content) : std::nullopt;
    r->subscriptionURL = encoded(xpath.stringValue(res, "sub:subscriptionactions/_def_ns:url"));
    r->linkURL = encoded(xpath.stringValue(res, "_def_ns:link/_def_ns:url"));
    r->isAppStoreApp = appStoreApp;
    r->appStoreURL = appStoreURL;

    r->subscriptionState = subscriptionStateFor(xpath.stringValue(res, "sub:subscriptionstatus"));
    if (r->subscriptionState != 3 && r->inName) store.recents->push_back(*r->inName);

    r->winWidth = r->winHeight = r->winColor = 0;
    r->winScale = 95;
    r->videoType.reset();
    r->sslEnabled = r->remoteAccessEnabled = r->isVpn = false;
    r->clientType = std::string("rxp30");
    r->setPngIconData(cachedIcon);

    r->seqNo = std::to_string(launchable);
    r->ssoURL = sso;
    r->resourceType = resourceType;
    r->appIsDesktop = resourceType && *resourceType == "Orvane.Zpq.Desktop";
    r->mobileAppPolicies = getPropertyValue(res, xpath, "MamPolicies");

    bool featured = false;
    if (auto keywords = xpath.stringValues(res, "_def_ns:keywords/_def_ns:keyword")) {
      for (auto& k : *keywords) {
        if (same(k, "vpn")) r->isVpn = true;
        if (same(k, "Featured")) featured = true;
      }
    }
    if (r->appIsEnabled) {
      auto node = std::make_shared<MorvathAppTreeNode>(r->fName, r);
      root->insert(node);
      if (featured) root->insertFeaturedApp(node);
    }
    ++launchable;
  }

  // Mandatory when any launchable resource is, not only the last one.
  if (launchable > 0) store.isMandatory = anyMandatory;
  store.lastHvcRefresh = refreshed;
  return launchable;
}
