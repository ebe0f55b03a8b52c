#pragma once
// Wire constants of the token protocol and of device registration. The host
// of the namespace URIs is ours (the protocol fixes only the scheme and the
// paths); tools/teststore/scenarios/token_service.py mirrors these values.

namespace token_protocol {

inline constexpr const char* kNamespaceHost = "schemas.orvane.example";
inline constexpr const char* kRequestTokenNamespace =
    "http://schemas.orvane.example/delivery-services/1-0/auth/requesttoken";
inline constexpr const char* kDestroyTokenNamespace =
    "http://schemas.orvane.example/delivery-services/1-0/auth/destroytoken";
inline constexpr const char* kDevicePropertiesNamespace = "http://schemas.orvane.example/hvc/dms/v1/deviceproperties";

// Media types.
inline constexpr const char* kRequestTokenType = "application/vnd.orvane.requesttoken+xml";
inline constexpr const char* kRequestTokenChoicesType = "application/vnd.orvane.requesttokenchoices+xml";
inline constexpr const char* kRequestTokenResponseType = "application/vnd.orvane.requesttokenresponse+xml";
inline constexpr const char* kDestroyTokenType = "application/vnd.orvane.destroytoken+xml";
inline constexpr const char* kDestroyTokenResponseType = "application/vnd.orvane.destroytokenresponse+xml";
inline constexpr const char* kAuthenticateResponseType = "application/vnd.orvane.authenticateresponse-1+xml";
inline constexpr const char* kDevicePropertiesType = "application/vnd.orvane.deviceproperties+xml";
inline constexpr const char* kFormUrlEncodedType = "application/x-www-form-urlencoded";

// Headers.
inline constexpr const char* kGatewayHeader = "X-Orvane-Gateway";
inline constexpr const char* kDeviceIdHeader = "X-Orvane-Device-ID";
inline constexpr const char* kDeviceTokenHeader = "X-Orvane-Device-Token";
inline constexpr const char* kDeviceStateHeader = "X-Orvane-Device-State";
inline constexpr const char* kAuthorizationScheme = "OrvaneAuth";

// The default key of the device token's HMAC: 15 characters, the same in
// every installation unless the setting (DeviceManager::setDeviceTokenKey)
// names another.
inline constexpr const char* kDefaultDeviceTokenKey = "PortivoDevToken";

}  // namespace token_protocol
