// The records of the managed-app IPC service, one line per field:
// IPC_F(id, name, Name, kind, masked). Everything the records do (the
// declarations, the wire form, the archived form, the text form) is made
// from this table by IPC_STRUCT; a masked field's value never reaches the
// text form. No include guard: the includer defines IPC_STRUCT and IPC_F.

IPC_STRUCT(IPCException,
           IPC_F(1, errorCode, ErrorCode, I32, 0)
           IPC_F(2, message, Message, String, 0))
IPC_STRUCT(EncryptedBinaryRequest,
           IPC_F(1, encryptKey, EncryptKey, String, 1)
           IPC_F(2, binary_Request, Binary_Request, Binary, 0))
IPC_STRUCT(EncryptedBinaryResponse,
           IPC_F(1, binary_Response, Binary_Response, Binary, 0)
           IPC_F(2, result, Result, Result, 0))
IPC_STRUCT(PlxIpcPingRequest,
           IPC_F(1, appID, AppID, String, 0))
IPC_STRUCT(PlxIpcPingResponse,
           IPC_F(1, result, Result, Result, 0))
IPC_STRUCT(NonceRequest,
           IPC_F(1, appID, AppID, String, 0))
IPC_STRUCT(NonceResponse,
           IPC_F(1, nonce, Nonce, String, 0)
           IPC_F(2, result, Result, Result, 0))
IPC_STRUCT(PlxIpcLogonRequest,
           IPC_F(1, appID, AppID, String, 0)
           IPC_F(2, secretKey, SecretKey, String, 1)
           IPC_F(3, store, Store, String, 0))
IPC_STRUCT(PlxIpcLogonResponse,
           IPC_F(1, urlScheme, UrlScheme, String, 0)
           IPC_F(2, secretKey, SecretKey, String, 1)
           IPC_F(3, store, Store, String, 0)
           IPC_F(4, result, Result, Result, 0))
IPC_STRUCT(PoliciesRequest,
           IPC_F(1, appID, AppID, String, 0)
           IPC_F(2, urlScheme, UrlScheme, String, 0)
           IPC_F(3, store, Store, String, 0))
IPC_STRUCT(PoliciesResponse,
           IPC_F(1, policies, Policies, Map, 0)
           IPC_F(2, result, Result, Result, 0))
IPC_STRUCT(EnumerateAppsRequest,
           IPC_F(1, appID, AppID, String, 0)
           IPC_F(2, secretKey, SecretKey, String, 1)
           IPC_F(3, store, Store, String, 0))
IPC_STRUCT(EnumerateAppsResponse,
           IPC_F(1, requestResult, RequestResult, I16, 0)
           IPC_F(2, result, Result, Result, 0))
IPC_STRUCT(PasteboardRequest,
           IPC_F(1, name, Name, String, 0)
           IPC_F(2, type, Type, String, 0))
IPC_STRUCT(PasteboardResponse,
           IPC_F(1, data, Data, Binary, 0)
           IPC_F(2, result, Result, Result, 0))
IPC_STRUCT(AuthenticateAppRequest,
           IPC_F(1, nonce, Nonce, String, 0)
           IPC_F(2, secret, Secret, String, 1)
           IPC_F(3, secretkey, Secretkey, String, 1)
           IPC_F(4, appID, AppID, String, 0))
IPC_STRUCT(AuthenticateAppResponse,
           IPC_F(1, sessionKey, SessionKey, String, 1)
           IPC_F(2, result, Result, Result, 0))
IPC_STRUCT(InitialKeyExchangeRequest,
           IPC_F(1, appID, AppID, String, 0)
           IPC_F(2, subscribe, Subscribe, Bool, 0)
           IPC_F(3, embeddedSecret, EmbeddedSecret, String, 1))
IPC_STRUCT(InitialKeyExchangeResponse,
           IPC_F(1, secretKey, SecretKey, String, 1)
           IPC_F(2, store, Store, String, 0)
           IPC_F(3, urlScheme, UrlScheme, String, 0)
           IPC_F(4, nonce, Nonce, String, 0)
           IPC_F(5, requestResult, RequestResult, I16, 0)
           IPC_F(6, result, Result, Result, 0))
IPC_STRUCT(RefreshPoliciesRequest,
           IPC_F(1, appID, AppID, String, 0)
           IPC_F(2, secretKey, SecretKey, String, 1)
           IPC_F(3, store, Store, String, 0))
IPC_STRUCT(RefreshPoliciesResponse,
           IPC_F(1, requestResult, RequestResult, I16, 0)
           IPC_F(2, result, Result, Result, 0))
IPC_STRUCT(StowboxSSORequest,
           IPC_F(1, stowboxUrl, StowboxUrl, String, 0)
           IPC_F(2, appID, AppID, String, 0)
           IPC_F(3, timeout, Timeout, I32, 0))
IPC_STRUCT(StowboxSSOResponse,
           IPC_F(1, authToken, AuthToken, String, 1)
           IPC_F(2, subDomain, SubDomain, String, 0)
           IPC_F(3, userName, UserName, String, 0)
           IPC_F(4, usremailID, UsremailID, String, 0)
           IPC_F(5, result, Result, Result, 0))
IPC_STRUCT(KQSessionDetailRequest,
           IPC_F(1, appID, AppID, String, 0))
IPC_STRUCT(KQSessionDetailResponse,
           IPC_F(1, token, Token, String, 1)
           IPC_F(2, baseURLKQEE, BaseURLKQEE, String, 0)
           IPC_F(3, cookiesForKQEEURL, CookiesForKQEEURL, String, 1)
           IPC_F(4, configDataFromKQEE, ConfigDataFromKQEE, Binary, 0)
           IPC_F(5, result, Result, Result, 0))
IPC_STRUCT(GetClientCertificateRequest,
           IPC_F(1, appID, AppID, String, 0)
           IPC_F(2, label, Label, String, 0))
IPC_STRUCT(GetClientCertificateResponse,
           IPC_F(1, certKey, CertKey, String, 1)
           IPC_F(2, certData, CertData, Binary, 0)
           IPC_F(3, errorCode, ErrorCode, I32, 0)
           IPC_F(4, result, Result, Result, 0))
IPC_STRUCT(GetRXPFileRequest,
           IPC_F(1, appID, AppID, String, 0)
           IPC_F(2, type, Type, String, 0))
IPC_STRUCT(GetRXPFileResponse,
           IPC_F(1, rxpFile, RxpFile, String, 0)
           IPC_F(2, result, Result, Result, 0))
IPC_STRUCT(BinaryRequest,
           IPC_F(1, somestring, Somestring, String, 0)
           IPC_F(2, somemoreString, SomemoreString, String, 0)
           IPC_F(3, somenumber, Somenumber, I32, 0))
IPC_STRUCT(BinaryResponse,
           IPC_F(1, somestring, Somestring, String, 0)
           IPC_F(2, somerestString, SomerestString, String, 0)
           IPC_F(3, somenumber, Somenumber, I32, 0))
