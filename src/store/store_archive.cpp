// The archived form of a store: keys, value kinds and the reading steps that
// bring older archives (no "storeUUID", a "password" before file version 2,
// a "(null)" pasteboard key) up to date.
#include <mutex>

#include "auth/token/device.h"
#include "platform/secret_store.h"
#include "store/apps/morvath_app_tree_node.h"
#include "store/archive_values.h"
#include "store/store.h"
#include "store/store_log.h"

using namespace storearchive;
using platform::ArchiveArray;
using platform::ArchiveDictionary;
using platform::ArchiveValue;
using platform::KeyedArchiver;
using platform::KeyedUnarchiver;

namespace {

constexpr int64_t kFileVersion = 2;

ArchiveValue object(const std::shared_ptr<platform::Archivable>& o) {
  return o ? ArchiveValue(o) : ArchiveValue();
}

template <typename T>
ArchiveValue objectList(const Store::List<std::shared_ptr<T>>& list) {
  if (!list) return {};
  ArchiveArray a;
  for (auto& e : *list) a.push_back(object(e));
  return a;
}

ArchiveValue dictionary(const Store::Dictionary& d) { return d ? ArchiveValue(*d) : ArchiveValue(); }

// A list with the archived entries of the right kind when the key holds a
// list, else an empty one.
template <typename T>
Store::List<std::shared_ptr<T>> decodeObjectList(KeyedUnarchiver& u, const std::string& key) {
  auto list = std::make_shared<std::vector<std::shared_ptr<T>>>();
  auto v = u.decode(key);
  if (auto* a = v.get<ArchiveArray>())
    for (auto& e : *a)
      if (auto* o = e.get<std::shared_ptr<platform::Archivable>>())
        if (auto t = std::dynamic_pointer_cast<T>(*o)) list->push_back(t);
  return list;
}

Store::Dictionary decodeDictionary(KeyedUnarchiver& u, const std::string& key) {
  auto v = u.decode(key);
  auto* d = v.get<ArchiveDictionary>();
  return std::make_shared<ArchiveDictionary>(d ? *d : ArchiveDictionary());
}

}  // namespace

void Store::encode(KeyedArchiver& a) const {
  // configURL is written as read through its getter, which may make it.
  Text config = const_cast<Store*>(this)->getConfigURL();
  a.encode("storeUUID", storeUUID);
  a.encode("name", value(name));
  a.encode("address", value(address));
  a.encode("origAddress", value(origAddress));
  a.encode("user", value(user));
  a.encode("domain", value(domain));
  a.encode("configURL", value(config));
  a.encode("certId", value(certId));
  a.encode("certName", value(certName));
  a.encode("useQRF", useQuorAppFundamentals);
  a.encode("useWebInterface", useWebInterface);
  a.encode("useDSService", useDSService);
  a.encode("useDSServiceViaLegacyKQEE", useDSServiceViaLegacyKQEE);
  a.encode("useGateway", useGateway);
  a.encode("useQuorDesktop", useQuorDesktop);
  a.encode("useGatewayWithKmv", useGatewayWithKmv);
  a.encode("useAutoConfigure", useAutoConfigure);
  a.encode("kqType", int64_t(kqType));
  a.encode("kqeeRewriteMode", int64_t(kqeeRewriteMode));
  a.encode("tokenRequired", int64_t(tokenRequired() ? 1 : 0));
  a.encode("gatewayAuth", int64_t(gatewayAuth));
  a.encode("allowSavePassword", allowSavePassword);
  a.encode("allowSavePasswordUser", allowSavePasswordUser);
  a.encode("allowChangePassword", allowChangePassword);
  a.encode("addressNotValidated", addressNotValidated);
  a.encode("appHasBeenPopulated", appHasBeenPopulated);
  a.encode("rsaSoftTokenEnabled", rsaSoftTokenEnabled);
  a.encode("webAppsAllowed", webAppsAllowed);
  a.encode("ignoreCertErrors", ignoreCertErrors);
  a.encode("requiresClientCert", requiresClientCert);
  a.encode("isDomainFromClientCert", isDomainFromClientCert);
  a.encode("appTree", object(appTree));
  if (recents) {
    ArchiveArray r(recents->begin(), recents->end());
    a.encode("recents", r);
  } else {
    a.encode("recents", ArchiveValue());
  }
  a.encode("fileVersion", kFileVersion);
  a.encode("hadTrustedCert", hadTrustedCert);
  a.encode("gateways", objectList(gateways));
  a.encode("internalBeacons", objectList(internalBeacons));
  a.encode("externalBeacons", objectList(externalBeacons));
  a.encode("defaultGateway", value(defaultGateway));
  a.encode("resourcesURL", value(resourcesURL));
  a.encode("sessionsURL", value(sessionsURL));
  a.encode("stowboxURL", value(stowboxURL));
  a.encode("fileTypeAssociation", dictionary(fileTypeAssociation));
  a.encode("pasteboardKey", pasteboardKey);
  a.encode("lastHvcRefresh", value(lastHvcRefresh));
  a.encode("lastOfflineChallengeTimestamp", value(lastOfflineChallengeTimestamp));
  a.encode("registeredDevice", object(registeredDevice));
  a.encode("deviceId", value(deviceId));
  a.encode("deviceState", value(deviceState));
  a.encode("deviceRegistrationURL", value(deviceRegistrationURL));
  a.encode("mamLocateVaultsUrl", value(mamLocateVaultsUrl));
  a.encode("policyServiceURL", value(policyServiceURL));
  a.encode("staTicketServiceURL", value(staTicketServiceURL));
  a.encode("supportsPolicyService", supportsPolicyService);
  a.encode("registrationKeys", dictionary(registrationKeys));
  a.encode("certificateAuthServiceURL", value(certificateAuthServiceURL));
  a.encode("useSmartcardAuth", useSmartcardAuth);
  a.encode("useTouchIDAuth", useTouchIDAuth);
  a.encode("loginFormDetectedState", int64_t(loginFormDetectedState_));
  a.encode("isMandatory", isMandatory);
}

std::shared_ptr<Store> Store::initWithCoder(KeyedUnarchiver& u) {
  auto s = std::shared_ptr<Store>(new Store(Decoding{}));
  auto uuid = text(u, "storeUUID");
  s->storeUUID = uuid ? *uuid : newUUID();

  s->name = text(u, "name");
  s->address = text(u, "address");
  s->origAddress = text(u, "origAddress");
  s->user = text(u, "user");
  s->domain = text(u, "domain");
  s->setConfigURL(text(u, "configURL"));
  s->certId = bytes(u, "certId");
  s->certName = text(u, "certName");

  s->useQuorAppFundamentals = u.decodeBool("useQRF");
  s->useWebInterface = u.decodeBool("useWebInterface");
  s->useDSService = u.decodeBool("useDSService");
  s->useDSServiceViaLegacyKQEE = u.decodeBool("useDSServiceViaLegacyKQEE");
  s->useGateway = u.decodeBool("useGateway");
  s->useQuorDesktop = u.decodeBool("useQuorDesktop");
  s->useGatewayWithKmv = u.decodeBool("useGatewayWithKmv");
  s->useAutoConfigure = u.decodeBool("useAutoConfigure");
  s->kqType = int32(u, "kqType");
  s->kqeeRewriteMode = int32(u, "kqeeRewriteMode");
  s->gatewayAuth = int32(u, "gatewayAuth");
  s->allowSavePassword = u.decodeBool("allowSavePassword");
  s->allowSavePasswordUser = u.decodeBool("allowSavePasswordUser");
  s->allowChangePassword = u.decodeBool("allowChangePassword");
  s->addressNotValidated = u.decodeBool("addressNotValidated");
  s->appHasBeenPopulated = u.decodeBool("appHasBeenPopulated");
  s->webAppsAllowed = u.decodeBool("webAppsAllowed");
  s->ignoreCertErrors = u.decodeBool("ignoreCertErrors");
  s->requiresClientCert = u.decodeBool("requiresClientCert");
  s->isDomainFromClientCert = u.decodeBool("isDomainFromClientCert");
  s->rsaSoftTokenEnabled = u.decodeBool("rsaSoftTokenEnabled");

  s->appTree = u.decodeObject<platform::Archivable>("appTree");
  s->hadTrustedCert = u.decodeBool("hadTrustedCert");
  s->resourcesURL = text(u, "resourcesURL");
  s->sessionsURL = text(u, "sessionsURL");
  s->stowboxURL = text(u, "stowboxURL");
  s->mamLocateVaultsUrl = text(u, "mamLocateVaultsUrl");
  s->policyServiceURL = text(u, "policyServiceURL");
  s->staTicketServiceURL = text(u, "staTicketServiceURL");
  s->supportsPolicyService = u.decodeBool("supportsPolicyService");
  s->registeredDevice = u.decodeObject<platform::Archivable>("registeredDevice");
  s->deviceId = text(u, "deviceId");
  s->deviceState = text(u, "deviceState");
  s->deviceRegistrationURL = text(u, "deviceRegistrationURL");
  s->certificateAuthServiceURL = text(u, "certificateAuthServiceURL");

  s->setLoginFormDetectedState(int32(u, "loginFormDetectedState"));
  s->useTouchIDAuth = u.decodeBool("useTouchIDAuth");
  s->isOriginallyConnectingViaQn = false;

  auto pasteboard = text(u, "pasteboardKey");
  s->pasteboardKey = pasteboard && *pasteboard != "(null)" ? *pasteboard : newUUID();

  s->lastHvcRefresh = date(u, "lastHvcRefresh");
  s->lastOfflineChallengeTimestamp = date(u, "lastOfflineChallengeTimestamp");

  s->recents = std::make_shared<std::vector<std::string>>();
  auto recents = u.decode("recents");
  if (auto* a = recents.get<ArchiveArray>())
    for (auto& e : *a)
      if (auto* t = e.get<std::string>()) s->recents->push_back(*t);

  // A store that may not keep its password loses the keychain copy here.
  s->applyAllowSavePassword(s->allowSavePassword);

  auto& make = storeLinks().makeApplicationServices;
  if (storeLinked(make, "JXApplicationServices")) {
    s->applicationServices = make(*s);
    if (s->applicationServices) {
      s->applicationServices->setStore(s.get());
      s->applicationServices->parseAppTree(s->appTree);
    }
  }

  // Before file version 2 the password was archived with the store.
  auto version = u.decode("fileVersion");
  auto* number = version.get<int64_t>();
  if (!number || *number <= 1) {
    auto old = text(u, "password");
    Secret password;
    if (old) password = base::SecretString(*old);
    if (old) base::secureWipe(*old);
    s->setUpgradePassword(password);
  }

  s->gateways = decodeObjectList<StoreGateway>(u, "gateways");
  s->defaultGateway = text(u, "defaultGateway");
  s->internalBeacons = decodeObjectList<StoreBeacon>(u, "internalBeacons");
  s->externalBeacons = decodeObjectList<StoreBeacon>(u, "externalBeacons");

  s->fileTypeAssociation = decodeDictionary(u, "fileTypeAssociation");
  s->registrationKeys = decodeDictionary(u, "registrationKeys");

  s->useSmartcardAuth = u.decodeBool("useSmartcardAuth");
  s->smartcardCertificateInfo = decodeDictionary(u, "smartcardCertificateInfo");
  s->isMandatory = u.decodeBool("isMandatory");

  s->storeCookies = std::make_shared<ArchiveDictionary>();
  return s;
}

void Store::registerArchiveClasses() {
  static std::once_flag once;
  std::call_once(once, [] {
    KeyedUnarchiver::registerClass(kArchiveClassName, [](KeyedUnarchiver& u) { return initWithCoder(u); });
    KeyedUnarchiver::registerClass(StoreGateway::kArchiveClassName,
                                   [](KeyedUnarchiver& u) { return StoreGateway::initWithCoder(u); });
    KeyedUnarchiver::registerClass(StoreBeacon::kArchiveClassName,
                                   [](KeyedUnarchiver& u) { return StoreBeacon::initWithCoder(u); });
  });
  MorvathAppTreeNode::registerArchiveClasses();
  Device::registerArchiveClass();
}

std::vector<uint8_t> archiveStoreList(const std::vector<std::shared_ptr<Store>>& stores) { return archiveList(stores); }

platform::ArchiveSnapshot snapshotStoreList(const std::vector<std::shared_ptr<Store>>& stores) {
  return snapshotList(stores);
}

std::optional<std::vector<std::shared_ptr<Store>>> unarchiveStoreList(const std::vector<uint8_t>& bytes,
                                                                      base::Error* error) {
  Store::registerArchiveClasses();
  // Each store applies its password rule as it is decoded: against one
  // reading of the keychain, written once if any password had to go.
  platform::SecretStore::DeferredSaves keychainSaves;
  std::optional<Store::SharedKeychain> keychain(std::in_place);
  auto stores = unarchiveList<Store>(bytes, error, "store list", "a store");
  keychain.reset();
  if (auto st = keychainSaves.finish(); st != platform::SecStatus::Success)
    STORE_LOG(2, "ERROR: the keychain passwords the store list's rule removes were not written (%d)", int(st));
  return stores;
}
