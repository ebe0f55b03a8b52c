#pragma once
// Managed-app policies: the store's Base64 XML policy document read into
// policy name -> text, the typed getters with defaults, the blocked-device
// and permitted-network checks, and a schema validator. The XML library
// reads with no network and no DTD: a document carrying a DOCTYPE is
// refused, so no entity is ever expanded or fetched.

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace ipc {

using Policies = std::map<std::string, std::string>;

// OrvSingleSignOn policiesFromBase64String: none when the text does not
// decode or parse.
std::optional<Policies> policiesFromBase64String(const std::string& base64);
// The same from the XML text.
std::optional<Policies> policiesFromXml(const std::string& xml);

class PolicyChecker {
 public:
  // The value under the key (letter case ignored when no exact key), or the
  // default for a missing dictionary, key or empty value; none without one.
  std::optional<std::string> GetValueForKey(const std::string& key, const Policies* dict, const std::string& dictInfo,
                                            const std::optional<std::string>& dflt) const;
  bool GetBOOL(const std::string& key, const Policies* dict, const std::string& dictInfo, bool dflt) const;
  std::optional<std::string> GetPolicyAsString(const std::string& key, const Policies* dict,
                                               const std::optional<std::string>& dflt) const;
  int32_t GetPolicyAsInteger(const std::string& key, const Policies* dict, int32_t dflt) const;
  double GetPolicyAsDouble(const std::string& key, const Policies* dict, double dflt) const;
  bool GetPolicyAsBOOL(const std::string& key, const Policies* dict, bool dflt) const;

  // YES when the app may run on this device.
  bool CheckJailBrokenPolicy(const Policies* policies) const;
  // YES when no network is required or the device is joined to a listed one
  // (names compared exactly, after trimming).
  bool CheckPermittedNetworks(const std::vector<std::string>& networks) const;
};

class PolicyCheckerHelper {
 public:
  static const std::string* GetValueForCaseInsensitiveKey(const std::string& key, const Policies& dict);
  static std::string Trim(const std::string& text);
  static bool isEmptyOrNil(const std::optional<std::string>& text);
  // The trimmed, non-empty texts between separators; none when none is left.
  static std::optional<std::vector<std::string>> ArrayFromString(const std::string& text, const std::string& separator);
  static bool StringArrayContains(const std::vector<std::string>& list, const std::optional<std::string>& text,
                                  bool caseInsensitive);
  // Network interface -> the SSID it is joined to (platform::wifiNetworks).
  static std::optional<std::map<std::string, std::string>> GetNetworkSSIDS();
};

class XMLSchemaValidator {
 public:
  // YES when the document validates against the schema file.
  static bool validateXML(const std::string& xml, const std::string& schemaFile);
};

}  // namespace ipc
