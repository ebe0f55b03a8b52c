#pragma once
// One authorization request, what its requester answers, and the one way an
// outcome reaches the requester: on the thread that asked, through that
// thread's loop, or at once when the loop is gone.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "base/error.h"
#include "base/secure.h"

namespace platform {
class MainLoop;
}
class AuthManagerContext;
class OrvaneAuthChallenge;

// "Authorization" → "OrvaneAuth" + space + the service token.
using AuthHeaders = std::map<std::string, base::SecretString>;

// Results of the manager's entry points.
enum AMResult : int32_t {
  AM_REQUEST_SCHEDULED = 0,
  AM_NOT_A_PROTECTED_URL = 1,
  AM_INVALID_CERT = 2,
  AM_STORE_NOT_INITIALIZED = 3,
  AM_NOT_SUPPORTED = 4,
  AM_NO_GATEWAY = 5,
};

// Errors the manager itself delivers; codes are AMResult values.
inline constexpr const char* kAuthManagerErrorDomain = "AuthenticationManager";

inline constexpr const char* kAuthManagerClientUsername = "auth_manager_client_username";
inline constexpr const char* kAuthManagerClientPassword = "auth_manager_client_password";

// What a requester implements; the outcome arrives on its thread.
class AuthManagerDelegateProtocol {
 public:
  virtual ~AuthManagerDelegateProtocol() = default;
  // None when the logon ended without a token and without an error.
  virtual void didReceiveAuthHeaders(const std::optional<AuthHeaders>& headers) = 0;
  virtual void didFailWithError(const base::Error& error) = 0;
  // The credentials just submitted were refused: forget stored ones.
  virtual bool purgeCredentialStoreAndContinue() = 0;
  // kAuthManagerClientUsername or kAuthManagerClientPassword.
  virtual std::optional<base::SecretString> getAuthStringProperty(const std::string& key) = 0;
  // The server accepted this value of the key.
  virtual void authStringPropertyValidated(const std::string& key, const base::SecretString& value) = 0;
};

class AMRequest {
 public:
  std::string serviceURL;
  std::shared_ptr<OrvaneAuthChallenge> serviceChallenge;
  bool ignoreCertErrors = false;
  std::shared_ptr<AuthManagerContext> context;
  // The asking thread's loop, not owned.
  std::weak_ptr<platform::MainLoop> requestThread;
  bool isAutoDiscoveryReq = false;
  std::optional<std::string> requestInitiator;
};

// Hands the outcome to the delegate: posted to the request's loop without
// waiting, or called at once when that loop is gone. An error wins over
// headers. A delegate that is gone receives nothing.
void deliverToRequester(const std::weak_ptr<platform::MainLoop>& requestThread,
                        const std::weak_ptr<AuthManagerDelegateProtocol>& delegate,
                        const std::optional<AuthHeaders>& headers, const std::optional<base::Error>& error);
