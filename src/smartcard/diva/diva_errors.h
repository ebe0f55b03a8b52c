#pragma once
// Failures of the smart-card HTTP stack as error objects, one domain per
// source: libcurl results, the stack's own DIVA status codes and OpenSSL
// error codes. A few libcurl results become URL-loading errors so that
// ordinary callers recognise them.

#include <optional>
#include <string>

#include "base/error.h"

inline constexpr const char* kCurlErrorDomain = "com.orvane.curlerror";
inline constexpr const char* kDivaStatusErrorDomain = "com.orvane.kurlerror";
inline constexpr const char* kOpenSslErrorDomain = "com.orvane.opensslerror";
// Where an error keeps the error that caused it (a base::Error).
inline constexpr const char* kUnderlyingErrorKey = "NSUnderlyingError";

enum DivaStatus : int {
  DIVA_OK = 0,
  DIVA_REQUEST_CANCELLED = 1,
  DIVA_ERROR_COULD_NOT_SET_OPENSSL_CERTIFICATE = 2,
  DIVA_ERROR_COULD_NOT_SET_OPENSSL_SMARTCARD_PRIVATE_KEY = 3,
  DIVA_ERROR_SSL_CONNECT_FAILURE = 4,
  DIVA_REQUEST_CANCELLED_BY_USER = 5,
};

class DivaErrors {
 public:
  using OptError = std::optional<base::Error>;
  static OptError curlCodeToError(int code);
  static OptError divaStatusToError(int status);
  static OptError divaStatusToError(int status, const OptError& underlyingError);
  static OptError openSslCodeToError(unsigned long code);
  static OptError mapToNativeHttpError(const OptError& error);
};

class DIvaStatusUtils {
 public:
  // The status name looked up in "ZoxSdk_Localizable"; the name itself when
  // the table has no text for it.
  static std::string toString(int status);
  static const char* name(int status);
};

// The error kept under kUnderlyingErrorKey, if any.
std::optional<base::Error> underlyingError(const base::Error& error);
