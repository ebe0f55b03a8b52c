#pragma once
// The client half of the managed-app IPC service: one connection per
// process to the loopback server of another app of this user (port 9091
// when the companion workspace app is installed, else 9090, unless the
// setting names one), a nonce handshake that yields the session key, and
// the typed calls, each answered synchronously under one class-wide lock.
// A server whose socket belongs to another user is not spoken to.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "ipc/mamidl.h"

namespace ipc {

// Result codes of the client beside the server's own (101-107, 999).
enum IpcClientResult : int32_t {
  IPCClientResult_IPC_SERVER_NOT_AVAILABLE = 201,
  kIpcClientAuthenticationRefused = 202,
  kIpcClientEmptyAnswer = 203,
  kIpcClientUnsupported = 999,
  kIpcClientOtherFailure = 1000,
  kIpcClientNoSessionKey = 1002,
};

// Settings, with their defaults: the port (0: chosen as above), the app id
// the handshake names, the secret the requests carry, and the application
// identity the handshake sends (a deployment value; none by default).
inline constexpr const char* kClientPortSetting = "settings_ipc_client_port";
inline constexpr const char* kClientAppIdSetting = "settings_ipc_client_app_id";
inline constexpr const char* kDefaultClientAppId = "com.orvane.portivo";
inline constexpr const char* kClientEmbeddedSecretSetting = "settings_ipc_client_embedded_secret";
inline constexpr const char* kDefaultClientEmbeddedSecret = "plumvexact";
inline constexpr const char* kClientIdentitySetting = "settings_ipc_client_identity";

class KQSessionInfo {
 public:
  std::optional<Bytes> configDataFromKQEE;
  std::optional<std::string> cookiesForKQEEURL, baseURLKQEE;
  int32_t result = 0;
};

class IPCClientLib {
 public:
  static IPCClientLib* sharedIPCClientLib();
  // Closes the connection and drops the shared instance; the session key
  // and the cache stay.
  static void ReleaseMe();
  static uint16_t rpcPort();
  // 0 when a server of this user accepts at the port, else 999.
  static int32_t CheckLocalSocketIsResponding();
  static void InitInternal();
  static bool isAuthenticated();

  int32_t CheckIfSocketIsResponding() { return CheckLocalSocketIsResponding(); }
  int32_t CheckSDKVersion() { return 0; }
  int32_t CheckStatus();
  int32_t RequestHandshake();
  int32_t InternalHandshake();

  int32_t GetKey(std::optional<std::string>& key, std::optional<std::string>& store, int32_t& requestResult,
                 const std::string& appId, bool subscribe);
  int32_t RefreshAppsInfoAndPoliciesForStore(const std::string& store, int32_t& requestResult);
  int32_t EnumrateAppsForStore(const std::string& store, int32_t& requestResult);
  int32_t GetSamlToken(std::optional<std::string>& token, std::optional<std::string>& subDomain,
                       std::optional<std::string>& userName, std::optional<std::string>& emailID, bool useCache,
                       int32_t timeout);
  int32_t GetPasteboardData(std::optional<Bytes>& data, const std::string& pasteboardName, const std::string& type);
  // None when the handshake fails.
  std::unique_ptr<KQSessionInfo> KQToken(bool useCache);
  // The launch file of an app; one above the engine's launch-file cap is refused.
  int32_t GetRXPFile(std::optional<std::string>& file, const std::string& appId);
  void Disconnect();

  void AddSAMLToken(const std::optional<std::string>& token, const std::optional<std::string>& subDomain,
                    const std::optional<std::string>& userName, const std::optional<std::string>& emailID);
  void AddKQDetails(const std::optional<Bytes>& configData, const std::optional<std::string>& cookies,
                    const std::optional<std::string>& baseURL);

  // Declared by the managed apps' library, not served: 999, no output set.
  int32_t GetVaultKeyMaterialV2() { return kIpcClientUnsupported; }
  int32_t GetSecureVaultKeyMaterial() { return kIpcClientUnsupported; }
  int32_t GetClientCertificate() { return kIpcClientUnsupported; }
  int32_t GetMDMClientCertificate() { return kIpcClientUnsupported; }

  // Forgets the connection, session key, cache and port choice (a restart).
  static void resetForTesting();

 private:
  IPCClientLib() = default;
};

}  // namespace ipc
