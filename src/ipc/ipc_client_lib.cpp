#include "ipc/ipc_client_lib.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <mutex>

#include "base/log_masking.h"
#include "base/secure.h"
#include "engine/core/ncs.h"
#include "ipc/helper_class_methods.h"
#include "ipc/ipc_server.h"
#include "ipc/mamipc_service.h"
#include "ipc/orv_encoder.h"
#include "ipc/orv_single_sign_on.h"
#include "ipc/wrap_lib_log.h"
#include "platform/host_prefs.h"
#include "runtime/log/orv_log.h"

namespace ipc {

namespace {

using CacheValue = std::variant<std::string, Bytes>;

// The library-wide state, under the class-wide lock.
struct ClientState {
  std::recursive_mutex mu;
  IPCClientLib* shared = nullptr;
  std::unique_ptr<TSocketClient> transport;
  std::unique_ptr<BinaryProtocol> protocol;
  std::unique_ptr<MAMIPCServiceClient> client;
  std::atomic<bool> authenticated{false};
  std::string sessionKey;
  std::map<std::string, CacheValue> cache;
  std::optional<uint16_t> port;
};

ClientState& state() {
  static ClientState* s = new ClientState();
  return *s;
}

std::string setting(const char* key, const char* dflt) { return platform::HostPrefs::standard().string(key, dflt); }

// An answer large enough for a launch file at the engine's cap, in its envelope.
ProtocolLimits clientLimits() {
  ProtocolLimits limits;
  limits.stringBytes = uint32_t(kNcsMaxLaunchFileBytes + (64u << 10));
  return limits;
}

// Whether the socket's other end is a process of this user.
bool peerIsThisUser(int fd) {
  auto uid = loopbackPeerUid(fd);
  return uid && *uid == ::geteuid();
}

WrapLibLogObject failureObject(const std::exception& e) { return {std::string(e.what()), std::nullopt}; }

std::optional<std::string> cacheText(const std::string& key) {
  auto& s = state();
  auto it = s.cache.find(key);
  if (it == s.cache.end()) return std::nullopt;
  if (auto* t = std::get_if<std::string>(&it->second)) return *t;
  return std::nullopt;
}

void cachePut(const std::string& key, const std::optional<CacheValue>& value) {
  auto& s = state();
  s.cache.erase(key);
  if (value) s.cache[key] = *value;
}

// Drops the shared instance after a failure of the runtime (the next
// sharedIPCClientLib sets the connection up again).
void dropShared() {
  auto& s = state();
  s.shared = nullptr;
  s.client.reset();
}

std::optional<CacheValue> textValue(const std::optional<std::string>& v) {
  return v ? std::optional<CacheValue>(*v) : std::nullopt;
}

}  // namespace

uint16_t IPCClientLib::rpcPort() {
  auto& s = state();
  std::lock_guard<std::recursive_mutex> lock(s.mu);
  if (s.port) return *s.port;
  int64_t configured = platform::HostPrefs::standard().integer(kClientPortSetting, 0);
  if (configured > 0 && configured <= 65535) {
    s.port = uint16_t(configured);
  } else {
    s.port = OrvSingleSignOn::sharedOrvSingleSignOn().isWorkloftInstalled() ? 9091 : 9090;
  }
  return *s.port;
}

int32_t IPCClientLib::CheckLocalSocketIsResponding() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    WrapLibLog(5, "%s Exit socket with return %d", __func__, int(kIpcClientUnsupported));
    return kIpcClientUnsupported;
  }
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(rpcPort());
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int32_t rc = 0;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    WrapLibLog(5, "%s Exit connect with return %d", __func__, int(kIpcClientUnsupported));
    rc = kIpcClientUnsupported;
  } else if (!peerIsThisUser(fd)) {
    WrapLibLogWithError(kWrapLibError, nullptr, "%s: the server on port %d is not a process of this user.", __func__,
                        int(rpcPort()));
    rc = kIpcClientUnsupported;
  }
  ::close(fd);
  return rc;
}

void IPCClientLib::InitInternal() {
  auto& s = state();
  std::lock_guard<std::recursive_mutex> lock(s.mu);
  s.client.reset();
  s.protocol.reset();
  // A new connection has no session on the server's side.
  s.authenticated = false;
  s.transport = std::make_unique<TSocketClient>("localhost", rpcPort());
  // Every local user reaches the port: a server of another user gets no byte.
  if (s.transport->isOpen() && !peerIsThisUser(s.transport->fd())) {
    WrapLibLogWithError(kWrapLibError, nullptr, "%s: the server on port %d is not a process of this user.", __func__,
                        int(rpcPort()));
    s.transport->Close();
  }
  s.protocol = std::make_unique<BinaryProtocol>(*s.transport, clientLimits());
  s.client = std::make_unique<MAMIPCServiceClient>(*s.protocol);
  s.cache.clear();
}

IPCClientLib* IPCClientLib::sharedIPCClientLib() {
  auto& s = state();
  WrapLibLog(5, "%s Entry", __func__);
  std::lock_guard<std::recursive_mutex> lock(s.mu);
  if (!s.shared) {
    WrapLibLog(5, "%s: setting the connection up", __func__);
    InitInternal();
    static IPCClientLib instance;
    s.shared = &instance;
  } else if (CheckLocalSocketIsResponding() != 0) {
    // The instance stays; the next call repeats the handshake.
    WrapLibLog(5, "%s: the server does not answer; not authenticated any more", __func__);
    s.authenticated = false;
  }
  WrapLibLog(5, "%s Exit", __func__);
  return s.shared;
}

void IPCClientLib::ReleaseMe() {
  auto& s = state();
  std::lock_guard<std::recursive_mutex> lock(s.mu);
  s.authenticated = false;
  s.shared = nullptr;
  s.client.reset();
  if (s.transport) s.transport->Close();
  s.protocol.reset();
  s.transport.reset();
}

bool IPCClientLib::isAuthenticated() { return state().authenticated; }

void IPCClientLib::resetForTesting() {
  ReleaseMe();
  auto& s = state();
  std::lock_guard<std::recursive_mutex> lock(s.mu);
  base::secureWipe(s.sessionKey);
  s.sessionKey.clear();
  s.cache.clear();
  s.port.reset();
}

int32_t IPCClientLib::CheckStatus() {
  if (state().authenticated) return 0;
  int32_t rc = RequestHandshake();
  WrapLibLog(2, "CheckStatus/RequestHandshake: %d", rc);
  return state().authenticated ? 0 : rc;
}

int32_t IPCClientLib::RequestHandshake() {
  auto& s = state();
  WrapLibLog(5, "%s Entry", __func__);
  if (CheckIfSocketIsResponding() != 0) {
    WrapLibLog(5, "%s Return value IPCClientResult_IPC_SERVER_NOT_AVAILABLE = %d", __func__,
               int(IPCClientResult_IPC_SERVER_NOT_AVAILABLE));
    return IPCClientResult_IPC_SERVER_NOT_AVAILABLE;
  }
  if (!s.authenticated) WrapLibLog(5, "%s isAuthenticated == NO ", __func__);
  try {
    if (!s.client) throw TransportError("not connected");
    PlxIpcPingRequest ping;
    if (auto appId = HelperClassMethods::GetValueForCaseInsensitiveKey("AppID")) ping.setAppID(*appId);
    auto answer = s.client->Ping(ping);
    if (answer && answer->result() && answer->result()->errorCode() != 0) {
      WrapLibLogWithError(kWrapLibError, nullptr, "pingRequest FAILED. Error: %s",
                          answer->result()->message().value_or("").c_str());
      return 0;
    }
    int32_t rc = InternalHandshake();
    WrapLibLog(5, "%s Exit", __func__);
    return rc;
  } catch (const ThriftError& e) {
    ReleaseMe();
    auto o = failureObject(e);
    WrapLibLogWithError(kWrapLibException, &o, "pingRequest - TException exception %s", e.what());
    return IPC_ERROR_TRANSPORT;
  } catch (const std::exception& e) {
    auto o = failureObject(e);
    WrapLibLogWithError(kWrapLibException, &o, "RequestHandshake - NSException exception %s", e.what());
    s.authenticated = false;
    return IPC_ERROR_NS_HANDLED_EXCEPTION;
  }
}

int32_t IPCClientLib::InternalHandshake() {
  auto& s = state();
  WrapLibLog(5, "%s Entry", __func__);
  NonceRequest nonceRequest;
  nonceRequest.setAppID(std::string());
  auto nonce = s.client->Nonce(nonceRequest);
  int32_t code = nonce && nonce->result() ? nonce->result()->errorCode() : 0;
  if (code != 0) {
    WrapLibLog(2, "RequestHandshake: nonce mismatch.");
    return code;
  }
  if (!nonce || !nonce->nonceIsSet() || !nonce->nonce()) {
    WrapLibLog(2, "RequestHandshake: nonce is not set.");
    return IPC_ERROR_NONCE_MISSMATCH;
  }
  const std::string keyText = HelperClassMethods::GenerateUUID();
  auto uniqueId = HelperClassMethods::GetValueForCaseInsensitiveKey("AppUniqueID");
  WrapLibLog(5, " App ID is %s", HelperClassMethods::GetValueForCaseInsensitiveKey("AppID").value_or("(null)").c_str());

  auto authenticate = [&](const std::string& secret) {
    AuthenticateAppRequest inner = makeAuthenticateAppRequest(allFields, nonce->nonce(), secret, std::string(),
                                                              setting(kClientAppIdSetting, kDefaultClientAppId));
    return s.client->AuthenticateApp(
        makeEncryptedBinaryRequest(allFields, keyText, SetEncrptedObjectToArchive(inner, keyText)));
  };
  auto codeOf = [](const std::optional<EncryptedBinaryResponse>& r) {
    return r && r->result() ? r->result()->errorCode() : 0;
  };
  auto sessionKeyOf = [&](const std::optional<EncryptedBinaryResponse>& r) -> std::optional<std::string> {
    if (!r || !r->binary_Response()) return std::nullopt;
    auto opened = GetEncrptedObjectFromArchive<AuthenticateAppResponse>(*r->binary_Response(), keyText);
    if (!opened || !opened->sessionKey()) return std::nullopt;
    return opened->sessionKey();
  };

  std::string identity = setting(kClientIdentitySetting, "");
  auto answer = authenticate(identity);
  base::secureWipe(identity);
  int32_t rc = codeOf(answer);
  if (rc == 0) {
    if (auto key = sessionKeyOf(answer)) {
      s.sessionKey = *key;
      s.authenticated = true;
      WrapLibLog(2, "<-------------------- The app is Authenicated ----------------->");
    }
    return 0;
  }
  if (rc == 108 || rc == 110) return rc;
  if (uniqueId && !uniqueId->empty()) {
    answer = authenticate(*uniqueId);
    rc = codeOf(answer);
  }
  if (rc != 0) {
    WrapLibLog(2, "RequestHandshake: Authentication response error.");
    return kIpcClientAuthenticationRefused;
  }
  if (auto key = sessionKeyOf(answer)) {
    s.sessionKey = *key;
    s.authenticated = true;
    WrapLibLog(2, "<-------------------- The app is Authenicated. Saved authentication key. ----------------->");
    WrapLibLog(5, "%s Exit", __func__);
    return 0;
  }
  WrapLibLog(2, "RequestHandshake: NOT Authenicated.");
  s.authenticated = false;
  return kIpcClientNoSessionKey;
}

namespace {

// One enveloped call: the record sealed under the session key, the answer's
// code and its opened record.
template <class Inner>
struct SealedAnswer {
  int32_t code = 0;
  std::string message;  // the answer's result text, for the log
  std::optional<Inner> inner;
};

template <class Inner, class Call>
SealedAnswer<Inner> sealedCall(Call call, const IpcStruct& request) {
  auto& s = state();
  auto answer = call(makeEncryptedBinaryRequest(allFields, s.sessionKey, SetEncrptedObjectToArchive(request, s.sessionKey)));
  SealedAnswer<Inner> out;
  if (answer && answer->result()) {
    out.code = answer->result()->errorCode();
    out.message = answer->result()->message().value_or("");
  }
  if (answer && answer->binary_Response())
    out.inner = GetEncrptedObjectFromArchive<Inner>(*answer->binary_Response(), s.sessionKey);
  return out;
}


}  // namespace

#define IPC_CLIENT_CALL_GUARD(label, runtimeCode, otherCode, dropOnRuntime, clearOnRuntime, clearOnOther) \
  catch (const ThriftError& e) {                                                                    \
    if (dropOnRuntime) dropShared();                                                                \
    if (clearOnRuntime) s.authenticated = false;                                                    \
    auto o = failureObject(e);                                                                      \
    WrapLibLogWithError(kWrapLibException, &o, label " - TException exception %s", e.what());        \
    return runtimeCode;                                                                             \
  }                                                                                                 \
  catch (const std::exception& e) {                                                                 \
    if (clearOnOther) s.authenticated = false;                                                      \
    auto o = failureObject(e);                                                                      \
    WrapLibLogWithError(kWrapLibException, &o, label " - NSException exception %s", e.what());       \
    return otherCode;                                                                               \
  }

int32_t IPCClientLib::GetKey(std::optional<std::string>& key, std::optional<std::string>& store,
                             int32_t& requestResult, const std::string& appId, bool subscribe) {
  auto& s = state();
  std::lock_guard<std::recursive_mutex> lock(s.mu);
  if (int32_t rc = CheckStatus()) return rc;
  try {
    if (!s.client) throw TransportError("not connected");
    InitialKeyExchangeRequest r;
    r.setAppID(appId);
    r.setSubscribe(subscribe);
    r.setEmbeddedSecret(setting(kClientEmbeddedSecretSetting, kDefaultClientEmbeddedSecret));
    WrapLibLog(2, "Sending IntialKeyExchange request.");
    auto [code, message, inner] = sealedCall<InitialKeyExchangeResponse>(
        [&](const EncryptedBinaryRequest& e) { return s.client->GetInitialKeyExchange(e); }, r);
    if (code != 0) {
      WrapLibLogWithError(kWrapLibError, nullptr, "IntialKeyExchange FAILED. Error: %s", message.c_str());
      return code;
    }
    if (!inner) {
      WrapLibLogWithError(kWrapLibError, nullptr, "IntialKeyExchange SUCCESS, but no initialKeyExchangeResponse msg.");
      return kIpcClientEmptyAnswer;
    }
    WrapLibLog(2, "IntialKeyExchange was successful");
    key = inner->secretKey();
    store = inner->store();
    requestResult = inner->requestResult();
    return 0;
  }
  IPC_CLIENT_CALL_GUARD("GetInitialKeyExchange", IPC_ERROR_TRANSPORT, IPC_ERROR_NS_HANDLED_EXCEPTION, true, true, true)
}

int32_t IPCClientLib::RefreshAppsInfoAndPoliciesForStore(const std::string& store, int32_t& requestResult) {
  auto& s = state();
  std::lock_guard<std::recursive_mutex> lock(s.mu);
  if (int32_t rc = CheckStatus()) return rc;
  try {
    if (!s.client) throw TransportError("not connected");
    RefreshPoliciesRequest r;
    r.setSecretKey(setting(kClientEmbeddedSecretSetting, kDefaultClientEmbeddedSecret));
    r.setStore(store);
    auto [code, message, inner] = sealedCall<RefreshPoliciesResponse>(
        [&](const EncryptedBinaryRequest& e) { return s.client->RefreshPolicies(e); }, r);
    if (code != 0) {
      WrapLibLogWithError(kWrapLibError, nullptr, "RefreshPolicies FAILED. Error: %s", message.c_str());
      return code;
    }
    if (!inner) {
      // An empty answer is no success.
      WrapLibLogWithError(kWrapLibError, nullptr, "RefreshPolicies FAILED. Error: no answer");
      return kIpcClientEmptyAnswer;
    }
    WrapLibLog(2, "RefreshPolicies was successful");
    requestResult = inner->requestResult();
    return 0;
  }
  IPC_CLIENT_CALL_GUARD("RefreshPolicies", IPC_ERROR_TRANSPORT, IPC_ERROR_NS_HANDLED_EXCEPTION, true, true, true)
}

int32_t IPCClientLib::EnumrateAppsForStore(const std::string& store, int32_t& requestResult) {
  auto& s = state();
  std::lock_guard<std::recursive_mutex> lock(s.mu);
  if (int32_t rc = CheckStatus()) return rc;
  try {
    if (!s.client) throw TransportError("not connected");
    EnumerateAppsRequest r;
    r.setSecretKey(setting(kClientEmbeddedSecretSetting, kDefaultClientEmbeddedSecret));
    r.setStore(store);
    auto answer = s.client->EnumerateApps(r);
    int32_t code = answer && answer->result() ? answer->result()->errorCode() : 0;
    std::string message = answer && answer->result() ? answer->result()->message().value_or("") : std::string();
    if (code != 0) {
      WrapLibLogWithError(kWrapLibError, nullptr, "EnumerateApps FAILED. Error: %s", message.c_str());
      return code;
    }
    WrapLibLog(2, "EnumerateApps was successful");
    requestResult = answer->requestResult();
    return 0;
  }
  IPC_CLIENT_CALL_GUARD("EnumerateApps", IPC_ERROR_TRANSPORT, kIpcClientOtherFailure, true, true, true)
}

int32_t IPCClientLib::GetSamlToken(std::optional<std::string>& token, std::optional<std::string>& subDomain,
                                   std::optional<std::string>& userName, std::optional<std::string>& emailID,
                                   bool useCache, int32_t timeout) {
  auto& s = state();
  WrapLibLog(5, "%s: Synchronizing the call", __func__);
  std::lock_guard<std::recursive_mutex> lock(s.mu);
  if (useCache) {
    if (auto cached = cacheText("SAMALToken")) {
      token = cached;
      subDomain = cacheText("QZSubDomain");
      return 0;
    }
  }
  if (int32_t rc = CheckStatus()) return rc;
  try {
    if (!s.client) throw TransportError("not connected");
    StowboxSSORequest r;
    r.setStowboxUrl(std::string());
    if (auto appId = HelperClassMethods::GetValueForCaseInsensitiveKey("AppID")) r.setAppID(*appId);
    r.setTimeout(timeout);
    WrapLibLog(2, "%s: Sending request.", __func__);
    auto [code, message, inner] = sealedCall<StowboxSSOResponse>(
        [&](const EncryptedBinaryRequest& e) { return s.client->GetStowboxAuthToken(e); }, r);
    if (code != 0) {
      WrapLibLogWithError(kWrapLibError, nullptr, "GetStowboxAuthToken FAILED. Error: %s", message.c_str());
      return code;
    }
    if (!inner) {
      WrapLibLogWithError(kWrapLibError, nullptr, "GetStowboxAuthToken FAILED. Error: no answer");
      return kIpcClientEmptyAnswer;
    }
    WrapLibLog(2, "GetStowboxAuthToken was successful");
    token = inner->authToken();
    subDomain = inner->subDomain();
    userName = inner->userName();
    emailID = inner->usremailID();
    AddSAMLToken(token, subDomain, userName, emailID);
    return 0;
  }
  IPC_CLIENT_CALL_GUARD("GetStowboxAuthToken", IPC_ERROR_TRANSPORT, kIpcClientOtherFailure, true, true, true)
}

int32_t IPCClientLib::GetPasteboardData(std::optional<Bytes>& data, const std::string& pasteboardName,
                                        const std::string& type) {
  auto& s = state();
  std::lock_guard<std::recursive_mutex> lock(s.mu);
  try {
    if (!s.client) throw TransportError("not connected");
    PasteboardRequest r;
    r.setName(pasteboardName);
    r.setType(type);
    WrapLibLog(2, "Sending Pasteboard Data request.");
    auto answer = s.client->GetPasteboardData(r);
    int32_t code = answer && answer->result() ? answer->result()->errorCode() : 0;
    std::string message = answer && answer->result() ? answer->result()->message().value_or("") : std::string();
    if (code != 0) {
      WrapLibLogWithError(kWrapLibError, nullptr, "Pasteboard Data request  FAILED. Error: %s", message.c_str());
      return code;
    }
    if (!answer || !answer->data()) {
      WrapLibLogWithError(kWrapLibError, nullptr, "Pasteboard Data request  FAILED. Error: no data");
      return kIpcClientEmptyAnswer;
    }
    data = answer->data();
    return 0;
  }
  IPC_CLIENT_CALL_GUARD("Pasteboard Data request ", IPC_ERROR_TRANSPORT, IPC_ERROR_NS_HANDLED_EXCEPTION, true, false,
                        false)
}

std::unique_ptr<KQSessionInfo> IPCClientLib::KQToken(bool useCache) {
  auto& s = state();
  std::lock_guard<std::recursive_mutex> lock(s.mu);
  auto info = std::make_unique<KQSessionInfo>();
  if (useCache && s.cache.count("KQEEURL")) {
    auto it = s.cache.find("KQConfigData");
    if (it != s.cache.end())
      if (auto* b = std::get_if<Bytes>(&it->second)) info->configDataFromKQEE = *b;
    info->cookiesForKQEEURL = cacheText("KQEEURL");
    info->baseURLKQEE = cacheText("BASEURLKQEE");
    return info;
  }
  if (CheckStatus() != 0) return nullptr;
  try {
    if (!s.client) throw TransportError("not connected");
    KQSessionDetailRequest r;
    if (auto appId = HelperClassMethods::GetValueForCaseInsensitiveKey("AppID")) r.setAppID(*appId);
    WrapLibLog(2, "%s: Sending request.", __func__);
    auto [code, message, inner] = sealedCall<KQSessionDetailResponse>(
        [&](const EncryptedBinaryRequest& e) { return s.client->KQSessionDetails(e); }, r);
    if (code != 0) {
      WrapLibLogWithError(kWrapLibError, nullptr, "KQToken FAILED. Error: %s", message.c_str());
      info->result = code;
      return info;
    }
    if (!inner) {
      WrapLibLogWithError(kWrapLibError, nullptr, "KQToken FAILED. Error: no answer");
      info->result = kIpcClientEmptyAnswer;
      return info;
    }
    WrapLibLog(2, "KQToken was successful");
    info->configDataFromKQEE = inner->configDataFromKQEE();
    info->cookiesForKQEEURL = inner->cookiesForKQEEURL();
    info->baseURLKQEE = inner->baseURLKQEE();
    AddKQDetails(info->configDataFromKQEE, info->cookiesForKQEEURL, info->baseURLKQEE);
    return info;
  } catch (const ThriftError& e) {
    dropShared();
    s.authenticated = false;
    auto o = failureObject(e);
    WrapLibLogWithError(kWrapLibException, &o, "KQToken - TException exception %s", e.what());
    info->result = IPC_ERROR_TRANSPORT;
    return info;
  } catch (const std::exception& e) {
    s.authenticated = false;
    auto o = failureObject(e);
    WrapLibLogWithError(kWrapLibException, &o, "KQToken - NSException exception %s", e.what());
    info->result = IPC_ERROR_NS_HANDLED_EXCEPTION;
    return info;
  }
}

int32_t IPCClientLib::GetRXPFile(std::optional<std::string>& file, const std::string& appId) {
  auto& s = state();
  WrapLibLog(2, "Get RXP File request.");
  std::lock_guard<std::recursive_mutex> lock(s.mu);
  if (int32_t rc = CheckStatus()) return rc;
  try {
    if (!s.client) throw TransportError("not connected");
    GetRXPFileRequest r;
    r.setAppID(appId);
    r.setType(std::string());
    auto [code, message, inner] = sealedCall<GetRXPFileResponse>(
        [&](const EncryptedBinaryRequest& e) { return s.client->GetRXPFile(e); }, r);
    if (code != 0) {
      WrapLibLogWithError(kWrapLibError, nullptr, "RXP File Data request  FAILED. Error: %s", message.c_str());
      return code;
    }
    if (!inner || !inner->rxpFile()) {
      WrapLibLogWithError(kWrapLibError, nullptr, "RXP File Data request  FAILED. Error: no launch file");
      return kIpcClientEmptyAnswer;
    }
    if (inner->rxpFile()->size() > kNcsMaxLaunchFileBytes) {
      WrapLibLogWithError(kWrapLibError, nullptr, "RXP File Data request  FAILED. Error: the launch file has %zu bytes",
                          inner->rxpFile()->size());
      return kIpcClientEmptyAnswer;
    }
    WrapLibLog(2, "RXP File Data request was successful");
    file = inner->rxpFile();
    if (OrvLogGetLogLevel() >= 6)
      OrvLog("IPCClientLib", 6, 1, __FILE__, __func__, __LINE__, "%s", LoggingUtilities::fixString(std::string_view(*file)).c_str());
    return 0;
  }
  IPC_CLIENT_CALL_GUARD("RXP File Data request ", IPC_ERROR_TRANSPORT, IPC_ERROR_NS_HANDLED_EXCEPTION, true, false,
                        false)
}

void IPCClientLib::Disconnect() {
  auto& s = state();
  std::lock_guard<std::recursive_mutex> lock(s.mu);
  if (s.transport) s.transport->Close();
}

void IPCClientLib::AddSAMLToken(const std::optional<std::string>& token, const std::optional<std::string>& subDomain,
                                const std::optional<std::string>& userName,
                                const std::optional<std::string>& emailID) {
  if (!token || token->empty()) return;
  std::lock_guard<std::recursive_mutex> lock(state().mu);
  cachePut("SAMALToken", textValue(token));
  cachePut("QZSubDomain", textValue(subDomain));
  cachePut("QZUserName", textValue(userName));
  cachePut("QZUserEmailID", textValue(emailID));
}

void IPCClientLib::AddKQDetails(const std::optional<Bytes>& configData, const std::optional<std::string>& cookies,
                                const std::optional<std::string>& baseURL) {
  if (!configData) return;
  std::lock_guard<std::recursive_mutex> lock(state().mu);
  cachePut("KQConfigData", CacheValue(*configData));
  cachePut("KQEEURL", textValue(cookies));
  cachePut("BASEURLKQEE", textValue(baseURL));
}

}  // namespace ipc
