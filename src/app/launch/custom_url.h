#pragma once
// A command URL of our own scheme: the host is the command word, the query
// carries key=value parameters. Other apps and web pages write these, so
// everything here is outside input.

#include <map>
#include <optional>
#include <string>

class CustomUrl {
 public:
  // An empty command when the URL has no host.
  explicit CustomUrl(const std::string& url);

  const std::string& command() const { return command_; }
  // The value for a lower-case key, none when absent.
  std::optional<std::string> getParameterByKey(const std::string& key) const;
  const std::map<std::string, std::string>& settingsDict() const { return settingsDict_; }

  // NO only for none and exactly "0"; every other text (also "no", "") is YES.
  static bool isYes(const std::optional<std::string>& value);
  // Percent escapes decoded into UTF-8; none when an escape is not two hex
  // digits or the bytes are not UTF-8.
  static std::optional<std::string> decodeValue(const std::string& text);

 private:
  std::string command_;
  std::map<std::string, std::string> settingsDict_;
};
