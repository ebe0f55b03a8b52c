#pragma once
// One structured log line for a gateway HTTP response, a failed request or a
// free text, with a description and, where it helps, recommendations from
// the "KeystalLogMessages" string table.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "platform/url_loading.h"

namespace platform {

// User-info key of a URL-loading error: the URL that failed, as text.
inline constexpr const char* kErrorFailingUrlStringKey = "NSErrorFailingURLStringKey";

// Our reason phrase for an HTTP status code ("not found" for 404).
std::string localizedStringForStatusCode(long statusCode);

}  // namespace platform

class HTTPRequestLogManager {
 public:
  static constexpr const char* kTable = "KeystalLogMessages";
  // The sub-error code a key carries when there is none.
  static constexpr long kNotFound = 2147483647;

  // Empty when url is nullopt.
  static std::string messageForURL(const std::optional<std::string>& url, long statusCode,
                                   const std::optional<std::vector<uint8_t>>& responseData,
                                   const platform::HeaderList& headers);
  // Type="Error" alone for nullptr.
  static std::string messageForError(const base::Error* error);
  static std::string genericMessageForString(const std::optional<std::string>& text);

  static std::optional<long> subCodeForStatusCode(long statusCode, const std::optional<std::string>& response);
  static std::string descriptionForStatusCode(long statusCode, std::optional<long> subCode);
  static bool isRecommendationRequiredForStatusCode(long statusCode, const std::optional<std::string>& requestURL,
                                                    const platform::HeaderList& headers);
  static std::string recommendationForStatusCode(long statusCode, std::optional<long> subCode);
  static std::string messageForStatusCode(long statusCode, std::optional<long> subCode, bool recomFlag);
};
