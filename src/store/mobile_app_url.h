#pragma once
// How the managed-app list reads an app's download address: the scheme and
// the resource part (everything after "scheme:"), and the path components
// of a text as the platform splits them ("/" leads and closes a component
// list when the text begins or ends with it).

#include <optional>
#include <string>
#include <vector>

struct UrlResource {
  std::string scheme;  // empty for a relative address
  std::string resource;
};

// None when the text is not a URL (empty, spaces, controls, characters that
// must be escaped, a "%" without two hexadecimal digits).
std::optional<UrlResource> parseUrlResource(const std::string& text);
std::vector<std::string> pathComponents(const std::string& text);
// The name of appUrl's file in the download directory, as the clean-up
// finds it; none when the address names none.
std::optional<std::string> appUrlFileName(const std::string& appUrl);
