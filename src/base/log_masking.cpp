#include "base/log_masking.h"

namespace {

// Masks every value of one marker pair; a value runs to the end marker or,
// when none follows, to the end of the text.
std::string maskPair(std::string_view text, std::string_view start, std::string_view end) {
  size_t at = text.find(start);
  if (at == std::string_view::npos) return std::string(text);
  std::string out;
  out.reserve(text.size());
  size_t copied = 0;
  while (at != std::string_view::npos) {
    size_t valueStart = at + start.size();
    size_t valueEnd = text.find(end, valueStart);
    if (valueEnd == std::string_view::npos) valueEnd = text.size();
    out.append(text.substr(copied, valueStart - copied));
    if (valueEnd > valueStart) out.append("...");
    copied = valueEnd;
    size_t next = valueEnd == text.size() ? valueEnd : valueEnd + end.size();
    at = next >= text.size() ? std::string_view::npos : text.find(start, next);
  }
  out.append(text.substr(copied));
  return out;
}

}  // namespace

const std::vector<std::pair<std::string, std::string>>& LoggingUtilities::markers() {
  static const std::vector<std::pair<std::string, std::string>> table = {
      {"<for-service>", "</for-service>"},
      {"OrvaneAuth realm=\\\"", "\\"},
      {"<token>", "</token>"},
      {"Authorization = \"OrvaneAuth ", "\""},
      {"setting token OrvaneAuth ", " "},
      {"authToken set: OrvaneAuth ", "."},
      {"<dstkres:for-service>", "</dstkres:for-service>"},
      {"<dstkres:token-template>", "</dstkres:token-template>"},
      {"<dstkres:token>", "</dstkres:token>"},
      {"Return propertyValue ", "."},
      {"propertyId MamPolicies is set to ", "."},
      {"ClearPassword=", "\n"},
      {"Domain=", "\n"},
      {"LaunchReference=", "\n"},
      {"LogonTicket=", "\n"},
      {"SessionsharingKey=", "\n"},
      {"TGW_AAAC=", ";"},
      {"<logonTicket>", "</logonTicket>"},
      {"realm=<", ">"},
      {"\"X-Orvane-Device-Token\" = ", ";"},
      // Launch-file passwords, Basic credentials and session cookies.
      {"Password=", "\n"},
      {"Authorization: ", "\n"},
      {"Cookie: ", "\n"},
      {"Set-Cookie: ", "\n"},
  };
  return table;
}

std::string LoggingUtilities::fixString(std::string_view text) {
  std::string result(text);
  for (const auto& [start, end] : markers())
    if (result.find(start) != std::string::npos) result = maskPair(result, start, end);
  return result;
}

std::optional<std::string> LoggingUtilities::fixString(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  return fixString(std::string_view(*text));
}
