#include "smartcard/diva/diva_errors.h"

#include <curl/curl.h>
#include <openssl/err.h>
#include <openssl/ssl.h>

#include "platform/localized_strings.h"
#include "platform/url_loading.h"
#include "smartcard/diva/diva_log.h"

namespace {

std::string describe(const DivaErrors::OptError& e) {
  if (!e) return "(null)";
  return "Error Domain=" + e->domain + " Code=" + std::to_string(e->code) + " \"" + e->description() + "\"";
}

}  // namespace

std::optional<base::Error> underlyingError(const base::Error& error) {
  auto it = error.userInfo.find(kUnderlyingErrorKey);
  if (it == error.userInfo.end()) return std::nullopt;
  if (auto* e = std::any_cast<base::Error>(&it->second)) return *e;
  return std::nullopt;
}

const char* DIvaStatusUtils::name(int status) {
  switch (status) {
    case DIVA_OK: return "DIVA_OK";
    case DIVA_REQUEST_CANCELLED: return "DIVA_REQUEST_CANCELLED";
    case DIVA_ERROR_COULD_NOT_SET_OPENSSL_CERTIFICATE: return "DIVA_ERROR_COULD_NOT_SET_OPENSSL_CERTIFICATE";
    case DIVA_ERROR_COULD_NOT_SET_OPENSSL_SMARTCARD_PRIVATE_KEY:
      return "DIVA_ERROR_COULD_NOT_SET_OPENSSL_SMARTCARD_PRIVATE_KEY";
    case DIVA_ERROR_SSL_CONNECT_FAILURE: return "DIVA_ERROR_SSL_CONNECT_FAILURE";
    case DIVA_REQUEST_CANCELLED_BY_USER: return "DIVA_REQUEST_CANCELLED_BY_USER";
    default: return "DIVA_STATUS_UNKNOWN";
  }
}

std::string DIvaStatusUtils::toString(int status) {
  std::string key = name(status);
  std::string text = platform::localizedString(key, "ZoxSdk_Localizable", "");
  return text.empty() ? key : text;
}

DivaErrors::OptError DivaErrors::curlCodeToError(int code) {
  static const char* fn = "+[DivaErrors curlCodeToError:]";
  DIVA_LOG(kDivaLogDetail, fn, "Entry: code: %d.", code);
  OptError out;
  if (code != CURLE_OK) {
    base::Error curl(kCurlErrorDomain, code, curl_easy_strerror(static_cast<CURLcode>(code)));
    out = code == CURLE_SSL_CONNECT_ERROR ? divaStatusToError(DIVA_ERROR_SSL_CONNECT_FAILURE, curl) : curl;
  }
  DIVA_LOG(kDivaLogDetail, fn, "Return: error: %s.", describe(out).c_str());
  return out;
}

DivaErrors::OptError DivaErrors::divaStatusToError(int status) { return divaStatusToError(status, std::nullopt); }

DivaErrors::OptError DivaErrors::divaStatusToError(int status, const OptError& underlying) {
  static const char* fn = "+[DivaErrors divaStatusToError:withUnderlyingError:]";
  DIVA_LOG(kDivaLogDetail, fn, "Entry: status: %d. underlyingError: %s.", status, describe(underlying).c_str());
  OptError out;
  if (status != DIVA_OK) {
    out = base::Error(kDivaStatusErrorDomain, status, DIvaStatusUtils::toString(status));
    if (underlying) out->userInfo[kUnderlyingErrorKey] = *underlying;
  }
  DIVA_LOG(kDivaLogDetail, fn, "Return error toReturn: %s.", describe(out).c_str());
  return out;
}

DivaErrors::OptError DivaErrors::openSslCodeToError(unsigned long code) {
  static const char* fn = "+[DivaErrors openSslCodeToError:]";
  OptError out;
  if (code != 0) {
    OPENSSL_init_ssl(OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr);
    out = base::Error(kOpenSslErrorDomain, static_cast<long>(code));
    // A code OpenSSL has no reason text for gets no description rather than a null text.
    if (const char* reason = ERR_reason_error_string(code)) out->userInfo[base::Error::kLocalizedDescriptionKey] = std::string(reason);
  }
  DIVA_LOG(kDivaLogDetail, fn, "Return error: %s.", describe(out).c_str());
  return out;
}

DivaErrors::OptError DivaErrors::mapToNativeHttpError(const OptError& error) {
  static const char* fn = "+[DivaErrors mapToNativeHttpError:]";
  if (!error) {
    DIVA_LOG(kDivaLogDetail, fn, "ERROR: No error to map. Return.");
    return std::nullopt;
  }
  OptError mapped = error;
  if (error->domain == kCurlErrorDomain) {
    long native = 0;
    switch (error->code) {
      case CURLE_COULDNT_RESOLVE_HOST: native = platform::kUrlErrorCannotFindHost; break;
      case CURLE_COULDNT_CONNECT: native = platform::kUrlErrorCannotConnectToHost; break;
      case CURLE_OPERATION_TIMEDOUT: native = platform::kUrlErrorTimedOut; break;
      case CURLE_PEER_FAILED_VERIFICATION: native = platform::kUrlErrorServerCertificateUntrusted; break;
      default: break;
    }
    if (native) {
      mapped = base::Error(platform::kUrlErrorDomain, native);
      mapped->userInfo[kUnderlyingErrorKey] = *error;
    }
  }
  DIVA_LOG(kDivaLogDetail, fn, "Return mappedError: %s.", describe(mapped).c_str());
  return mapped;
}
