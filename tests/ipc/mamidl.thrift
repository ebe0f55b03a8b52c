// The managed-app IPC service as the peer's thrift compiler sees it; the
// test peer (mam_peer.py) is generated from this at test time.
namespace py mamidl

struct IPCException { 1: optional i32 errorCode, 2: optional string message }
struct EncryptedBinaryRequest { 1: optional string encryptKey, 2: optional binary binary_Request }
struct EncryptedBinaryResponse { 1: optional binary binary_Response, 2: optional IPCException result }
struct PlxIpcPingRequest { 1: optional string appID }
struct PlxIpcPingResponse { 1: optional IPCException result }
struct NonceRequest { 1: optional string appID }
struct NonceResponse { 1: optional string nonce, 2: optional IPCException result }
struct PlxIpcLogonRequest { 1: optional string appID, 2: optional string secretKey, 3: optional string store }
struct PlxIpcLogonResponse { 1: optional string urlScheme, 2: optional string secretKey, 3: optional string store,
                             4: optional IPCException result }
struct PoliciesRequest { 1: optional string appID, 2: optional string urlScheme, 3: optional string store }
struct PoliciesResponse { 1: optional map<string, string> policies, 2: optional IPCException result }
struct EnumerateAppsRequest { 1: optional string appID, 2: optional string secretKey, 3: optional string store }
struct EnumerateAppsResponse { 1: optional i16 requestResult, 2: optional IPCException result }
struct PasteboardRequest { 1: optional string name, 2: optional string type }
struct PasteboardResponse { 1: optional binary data, 2: optional IPCException result }
struct InitialKeyExchangeResponse { 1: optional string secretKey, 2: optional string store,
                                    3: optional string urlScheme, 4: optional string nonce,
                                    5: optional i16 requestResult, 6: optional IPCException result }
struct StowboxSSORequest { 1: optional string stowboxUrl, 2: optional string appID, 3: optional i32 timeout }
struct GetClientCertificateResponse { 1: optional string certKey, 2: optional binary certData,
                                      3: optional i32 errorCode, 4: optional IPCException result }
// A newer peer's record: one field more than ours.
struct FutureNonceResponse { 1: optional string nonce, 2: optional IPCException result,
                             7: optional list<map<string, i64>> extra }

service MAMIPCService {
  PlxIpcPingResponse Ping(1: PlxIpcPingRequest request),
  NonceResponse Nonce(1: NonceRequest request),
  EncryptedBinaryResponse AuthenticateApp(1: EncryptedBinaryRequest request),
  EncryptedBinaryResponse GetInitialKeyExchange(1: EncryptedBinaryRequest request),
  EncryptedBinaryResponse RefreshPolicies(1: EncryptedBinaryRequest request),
  PlxIpcLogonResponse GetLogon(1: PlxIpcLogonRequest request),
  PoliciesResponse GetPolicies(1: PoliciesRequest request),
  EnumerateAppsResponse EnumerateApps(1: EnumerateAppsRequest request),
  EncryptedBinaryResponse GetStowboxAuthToken(1: EncryptedBinaryRequest request),
  EncryptedBinaryResponse KQSessionDetails(1: EncryptedBinaryRequest request),
  EncryptedBinaryResponse GetClientCertificate(1: EncryptedBinaryRequest request),
  PasteboardResponse GetPasteboardData(1: PasteboardRequest request),
  EncryptedBinaryResponse GetRXPFile(1: EncryptedBinaryRequest request),
  // Not ours: its calls are answered as names not served.
  PlxIpcPingResponse ping(1: PlxIpcPingRequest request),
}
