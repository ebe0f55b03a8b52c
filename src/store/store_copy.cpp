// Copies of a store (the manager and the editor keep copies), its duplicate
// with a new identity, and the recent applications.
#include <algorithm>

#include "platform/localized_strings.h"
#include "platform/notification_center.h"
#include "store/store.h"
#include "store/store_log.h"
#include "store/store_manager.h"

Store& Store::shallowCopyToStore(Store& d) {
  d.storeUUID = storeUUID;
  d.applicationServices = applicationServices;
  d.name = name;
  d.address = address;
  d.origAddress = origAddress;
  d.user = user;
  // The setter would also delete the keychain password filed under the
  // copied storeUUID, which is the source's own: only the value moves.
  d.encodedPassword_.reset();
  d.upgradePassword_ = upgradePassword_;
  d.token = token;
  d.domain = domain;
  d.setConfigURL(getConfigURL());
  d.certId = certId;
  d.certName = certName;
  d.setLoggedIn(loggedIn_);
  d.kqTunnelOpen = kqTunnelOpen;
  d.useQuorAppFundamentals = useQuorAppFundamentals;
  d.useWebInterface = useWebInterface;
  d.useDSService = useDSService;
  d.useDSServiceViaLegacyKQEE = useDSServiceViaLegacyKQEE;
  d.useGateway = useGateway;
  d.useQuorDesktop = useQuorDesktop;
  d.useGatewayWithKmv = useGatewayWithKmv;
  d.useAutoConfigure = useAutoConfigure;
  d.kqType = kqType;
  d.kqeeRewriteMode = kqeeRewriteMode;
  d.gatewayAuth = gatewayAuth;
  d.allowSavePassword = allowSavePassword;
  d.allowChangePassword = allowChangePassword;
  d.allowSavePasswordUser = allowSavePasswordUser;
  d.addressNotValidated = addressNotValidated;
  d.appHasBeenPopulated = appHasBeenPopulated;
  d.rsaSoftTokenEnabled = rsaSoftTokenEnabled;
  d.webAppsAllowed = webAppsAllowed;
  d.ignoreCertErrors = ignoreCertErrors;
  d.requiresClientCert = requiresClientCert;
  d.isDomainFromClientCert = isDomainFromClientCert;
  d.appTree = appTree;
  d.recents = recents;
  auto append = [](auto& to, const auto& from) {
    if (!from) return;
    if (!to) to = std::make_shared<typename std::decay_t<decltype(*from)>>();
    if (to == from) return;
    to->insert(to->end(), from->begin(), from->end());
  };
  append(d.gateways, gateways);
  append(d.internalBeacons, internalBeacons);
  append(d.externalBeacons, externalBeacons);
  d.defaultGateway = defaultGateway;
  d.pasteboardKey = pasteboardKey;
  d.lastHvcRefresh = lastHvcRefresh;
  d.lastOfflineChallengeTimestamp = lastOfflineChallengeTimestamp;
  d.challenge = challenge;
  d.hadTrustedCert = hadTrustedCert;
  d.authToken = authToken;
  d.saaSToken = saaSToken;
  d.resourcesURL = resourcesURL;
  d.sessionsURL = sessionsURL;
  d.stowboxURL = stowboxURL;
  d.policyServiceURL = policyServiceURL;
  d.staTicketServiceURL = staTicketServiceURL;
  d.imageCache = imageCache;
  d.mamLocateVaultsUrl = mamLocateVaultsUrl;
  d.fileTypeAssociation = fileTypeAssociation;
  d.deviceId = deviceId;
  d.registeredDevice = registeredDevice;
  d.deviceRegistrationURL = deviceRegistrationURL;
  d.supportsPolicyService = supportsPolicyService;
  d.cookiesForKQEEURL = cookiesForKQEEURL;
  d.configDataFromKQEE = configDataFromKQEE;
  d.baseURLKQEE = baseURLKQEE;
  d.kqCookierefreshTimestamp = kqCookierefreshTimestamp;
  d.registrationKeys = registrationKeys;
  d.certificateAuthServiceURL = certificateAuthServiceURL;
  d.clientCertificate = clientCertificate;
  d.clientCertificateKey = clientCertificateKey;
  d.useSmartcardAuth = useSmartcardAuth;
  d.useTouchIDAuth = useTouchIDAuth;
  d.smartcardCertificateInfo = smartcardCertificateInfo;
  d.setLoginFormDetectedState(loginFormDetectedState_);
  // Last, so the setters above cannot leave their own value.
  d.isOriginallyConnectingViaQn = isOriginallyConnectingViaQn;
  d.isMandatory = isMandatory;
  return d;
}

std::shared_ptr<Store> Store::copy() {
  auto d = std::make_shared<Store>();
  shallowCopyToStore(*d);
  return d;
}

std::shared_ptr<Store> Store::clonedStore() {
  auto d = std::make_shared<Store>();
  shallowCopyToStore(*d);
  d->storeUUID = newUUID();
  d->applicationServices.reset();
  auto& make = storeLinks().makeApplicationServices;
  if (storeLinked(make, "JXApplicationServices")) {
    d->applicationServices = make(*d);
    if (d->applicationServices) d->applicationServices->setStore(d.get());
  }
  d->origAddress = origAddress;
  std::string suffix = platform::LocalizedStrings::main().localizedString("EditStoreDuplicateStoreSuffixKey");
  if (suffix == "EditStoreDuplicateStoreSuffixKey") suffix.clear();
  d->name = name.value_or("") + suffix;
  d->allowSavePassword = allowSavePassword;
  d->ignoreCertErrors = ignoreCertErrors;
  STORE_LOG(4, "Field user reset to blank in the copy.");
  d->user = std::string();
  d->webAppsAllowed = webAppsAllowed;
  d->setLoggedIn(false);
  d->kqTunnelOpen = false;
  d->appHasBeenPopulated = false;
  d->appTree.reset();
  d->recents = std::make_shared<std::vector<std::string>>();
  d->useDSServiceViaLegacyKQEE = useDSServiceViaLegacyKQEE;
  d->pasteboardKey = newUUID();
  if (useDSServiceViaLegacyKQEE) {
    d->gatewayAuth = gatewayAuth;
    d->kqType = kqType;
    d->kqeeRewriteMode = kqeeRewriteMode;
  }
  d->resourcesURL = resourcesURL;
  d->sessionsURL = sessionsURL;
  d->stowboxURL = stowboxURL;
  d->policyServiceURL = policyServiceURL;
  d->staTicketServiceURL = staTicketServiceURL;
  d->setStoreService(nullptr);
  d->fileTypeAssociation = std::make_shared<platform::ArchiveDictionary>();
  d->registrationKeys = std::make_shared<platform::ArchiveDictionary>();
  d->certificateAuthServiceURL = certificateAuthServiceURL;
  d->clientCertificate.reset();
  d->clientCertificateKey.reset();
  d->setLoginFormDetectedState(loginFormDetectedState_);
  d->isOriginallyConnectingViaQn = isOriginallyConnectingViaQn;
  d->useSmartcardAuth = useSmartcardAuth;
  d->isMandatory = isMandatory;
  return d;
}

void Store::addRecent(CatalogueApplication& app, bool autosaveStore) {
  if (!recents) recents = std::make_shared<std::vector<std::string>>();
  std::string unique = app.uniqueAppName();
  if (std::find(recents->begin(), recents->end(), unique) == recents->end()) recents->push_back(unique);
  app.setRecent(true);
  if (!autosaveStore) return;
  StoreManager::sharedStoreManager().saveStore(this);
  platform::NotificationCenter::defaultCenter().post("StoreDidAddRecentApplication", this);
}

void Store::removeRecent(CatalogueApplication& app) {
  if (recents) std::erase(*recents, app.uniqueAppName());
  app.setRecent(false);
  StoreManager::sharedStoreManager().saveStore(this);
  platform::NotificationCenter::defaultCenter().post("StoreDidRemoveRecentApplication", this);
}
