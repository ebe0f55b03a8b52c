#include "ipc/policy_checker.h"

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlschemas.h>
#include <libxml/xmlIO.h>
#include <libxml/xpath.h>

#include <cctype>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <strings.h>

#include "ipc/orv_encoder.h"
#include "ipc/wrap_lib_log.h"
#include "platform/device_environment.h"
#include "platform/wifi_networks.h"

namespace ipc {

namespace {

constexpr const char* kMyAppPolicies = "MyAppPolicies";
// Bounded: a policy document is a few lines.
constexpr size_t kMaxPolicyDocument = 1 << 20;
// No network, no DTD loading, no entity substitution; errors stay off stderr.
constexpr int kParseOptions = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_NOCDATA;

struct DocFree {
  void operator()(xmlDoc* d) const { xmlFreeDoc(d); }
};
using Doc = std::unique_ptr<xmlDoc, DocFree>;

void silentErrors(void*, const char*, ...) {}

// XML_PARSE_NONET does not reach what a schema includes or imports: the
// loader that refuses network addresses does, for every parse of the process.
void refuseNetworkLoads() {
  static std::once_flag once;
  std::call_once(once, [] { xmlSetExternalEntityLoader(xmlNoNetExternalEntityLoader); });
}

// A parsed document, or none with why. A document with a DOCTYPE is
// refused: policies need none, and a DTD is how entities get in.
Doc parseDocument(const std::string& xml, std::string* why) {
  if (xml.size() > kMaxPolicyDocument || xml.size() > size_t(INT32_MAX)) {
    *why = "document too large";
    return nullptr;
  }
  refuseNetworkLoads();
  xmlSetGenericErrorFunc(nullptr, silentErrors);
  Doc doc(xmlReadMemory(xml.data(), int(xml.size()), "noname.xml", nullptr, kParseOptions));
  if (!doc) {
    const xmlError* e = xmlGetLastError();
    *why = e && e->message ? e->message : "not well-formed";
    while (!why->empty() && why->back() == '\n') why->pop_back();
    return nullptr;
  }
  if (doc->intSubset || doc->extSubset) {
    *why = "a document type declaration is not accepted";
    return nullptr;
  }
  if (!xmlDocGetRootElement(doc.get())) {
    *why = "no root element";
    return nullptr;
  }
  return doc;
}

std::string contentOf(xmlNode* n) {
  xmlChar* c = xmlNodeGetContent(n);
  std::string s = c ? reinterpret_cast<const char*>(c) : "";
  xmlFree(c);
  return s;
}

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// The boolean reading of a text: Y, y, T, t or a digit 1-9 after an
// optional sign and leading zeros.
bool boolValue(const std::string& text) {
  size_t i = 0;
  while (i < text.size() && isBlank(text[i])) ++i;
  if (i < text.size() && (text[i] == 'Y' || text[i] == 'y' || text[i] == 'T' || text[i] == 't')) return true;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
  while (i < text.size() && text[i] == '0') ++i;
  return i < text.size() && text[i] >= '1' && text[i] <= '9';
}

}  // namespace

std::optional<Policies> policiesFromXml(const std::string& xml) {
  std::string why;
  Doc doc = parseDocument(xml, &why);
  if (!doc) {
    WrapLibLogObject e{why, std::nullopt};
    WrapLibLogWithError(kWrapLibError, &e, "%s: XML parsing error.", "policiesFromBase64String");
    return std::nullopt;
  }
  Policies policies;
  std::unique_ptr<xmlXPathContext, void (*)(xmlXPathContext*)> ctx(xmlXPathNewContext(doc.get()),
                                                                    xmlXPathFreeContext);
  if (!ctx) return policies;
  ctx->node = xmlDocGetRootElement(doc.get());
  std::unique_ptr<xmlXPathObject, void (*)(xmlXPathObject*)> all(
      xmlXPathEvalExpression(BAD_CAST "//*", ctx.get()), xmlXPathFreeObject);
  if (!all || !all->nodesetval) return policies;
  for (int i = 0; i < all->nodesetval->nodeNr; ++i) {
    xmlNode* n = all->nodesetval->nodeTab[i];
    std::string name = reinterpret_cast<const char*>(n->name);
    if (name == "MobileAppPolicies") continue;
    policies[name] = contentOf(n);  // the later element of a name wins
  }
  return policies;
}

std::optional<Policies> policiesFromBase64String(const std::string& base64) {
  auto xml = Base64::decode(base64);
  if (!xml) {
    WrapLibLogObject e{std::string("the policy text is not Base64 of ASCII"), std::nullopt};
    WrapLibLogWithError(kWrapLibError, &e, "%s: XML parsing error.", "policiesFromBase64String");
    return std::nullopt;
  }
  return policiesFromXml(*xml);
}

// --- the helper

const std::string* PolicyCheckerHelper::GetValueForCaseInsensitiveKey(const std::string& key, const Policies& dict) {
  auto exact = dict.find(key);
  if (exact != dict.end()) return &exact->second;
  for (auto& [k, v] : dict)
    if (k.size() == key.size() && strncasecmp(k.c_str(), key.c_str(), k.size()) == 0) return &v;
  return nullptr;
}

std::string PolicyCheckerHelper::Trim(const std::string& text) {
  size_t b = 0, e = text.size();
  while (b < e && isBlank(text[b])) ++b;
  while (e > b && isBlank(text[e - 1])) --e;
  return text.substr(b, e - b);
}

bool PolicyCheckerHelper::isEmptyOrNil(const std::optional<std::string>& text) { return !text || Trim(*text).empty(); }

std::optional<std::vector<std::string>> PolicyCheckerHelper::ArrayFromString(const std::string& text,
                                                                            const std::string& separator) {
  std::string trimmed = Trim(text);
  if (trimmed.empty()) return std::nullopt;
  std::vector<std::string> items;
  auto keep = [&](const std::string& text) {
    std::string p = Trim(text);
    if (!p.empty()) items.push_back(p);
  };
  if (separator.empty()) {
    keep(trimmed);
  } else {
    size_t at = 0;
    for (size_t next; (next = trimmed.find(separator, at)) != std::string::npos; at = next + separator.size())
      keep(trimmed.substr(at, next - at));
    keep(trimmed.substr(at));
  }
  if (items.empty()) return std::nullopt;
  return items;
}

bool PolicyCheckerHelper::StringArrayContains(const std::vector<std::string>& list,
                                              const std::optional<std::string>& text, bool caseInsensitive) {
  if (!text) return false;
  std::string wanted = Trim(*text);
  for (auto& element : list) {
    std::string e = Trim(element);
    bool same = caseInsensitive ? e.size() == wanted.size() && strncasecmp(e.c_str(), wanted.c_str(), e.size()) == 0
                                : e == wanted;
    if (same) return true;
  }
  return false;
}

std::optional<std::map<std::string, std::string>> PolicyCheckerHelper::GetNetworkSSIDS() {
  std::map<std::string, std::string> map;
  for (auto& name : platform::supportedNetworkInterfaces()) {
    auto ssid = platform::currentNetworkSSID(name);
    if (!ssid) continue;
    // The SSID is the network's own name, not a secret.
    WrapLibLog(6, "Network interface %s has SSID %s", name.c_str(), ssid->c_str());
    map[name] = *ssid;
  }
  return map;
}

// --- the checker

std::optional<std::string> PolicyChecker::GetValueForKey(const std::string& key, const Policies* dict,
                                                         const std::string& dictInfo,
                                                         const std::optional<std::string>& dflt) const {
  if (!dict) {
    WrapLibLogWithError(kWrapLibError, nullptr, "No %s found.", dictInfo.c_str());
  } else if (const std::string* v = PolicyCheckerHelper::GetValueForCaseInsensitiveKey(PolicyCheckerHelper::Trim(key), *dict)) {
    if (!v->empty() || !dflt) return *v;
  } else {
    WrapLibLogWithError(kWrapLibWarning, nullptr, "%s field is not found.", key.c_str());
  }
  if (!dflt) return std::nullopt;
  WrapLibLog(5, "Setting %s to default.", key.c_str());
  return dflt;
}

bool PolicyChecker::GetBOOL(const std::string& key, const Policies* dict, const std::string& dictInfo,
                            bool dflt) const {
  auto v = GetValueForKey(key, dict, dictInfo, std::nullopt);
  if (v) return boolValue(*v);
  WrapLibLog(5, "Setting %s to default.", key.c_str());
  return dflt;
}

std::optional<std::string> PolicyChecker::GetPolicyAsString(const std::string& key, const Policies* dict,
                                                            const std::optional<std::string>& dflt) const {
  return GetValueForKey(key, dict, kMyAppPolicies, dflt);
}

int32_t PolicyChecker::GetPolicyAsInteger(const std::string& key, const Policies* dict, int32_t dflt) const {
  auto v = GetValueForKey(key, dict, kMyAppPolicies, std::nullopt);
  if (!v) {
    WrapLibLog(4, "%s is not found. Setting to default.", key.c_str());
    return dflt;
  }
  long long n = std::strtoll(v->c_str(), nullptr, 10);
  return int32_t(std::clamp<long long>(n, INT32_MIN, INT32_MAX));
}

double PolicyChecker::GetPolicyAsDouble(const std::string& key, const Policies* dict, double dflt) const {
  auto v = GetValueForKey(key, dict, kMyAppPolicies, std::nullopt);
  if (!v) {
    WrapLibLog(4, "%s is not found. Setting to default.", key.c_str());
    return dflt;
  }
  return std::strtod(v->c_str(), nullptr);
}

bool PolicyChecker::GetPolicyAsBOOL(const std::string& key, const Policies* dict, bool dflt) const {
  return GetBOOL(key, dict, kMyAppPolicies, dflt);
}

bool PolicyChecker::CheckJailBrokenPolicy(const Policies* policies) const {
  bool block = GetPolicyAsBOOL("BlockJailbrokenDevices", policies, true);
  return !(block && platform::DeviceEnvironment::current().deviceCompromised());
}

bool PolicyChecker::CheckPermittedNetworks(const std::vector<std::string>& networks) const {
  if (networks.empty()) {
    WrapLibLog(7, "No internal networks to enforce");
    return true;
  }
  auto map = PolicyCheckerHelper::GetNetworkSSIDS();
  if (!map) {
    WrapLibLogWithError(kWrapLibWarning, nullptr,
                        "Not enough data available to check policy for the internal network requirement.");
    return false;
  }
  for (auto& [iface, ssid] : *map)
    if (PolicyCheckerHelper::StringArrayContains(networks, ssid, false)) return true;
  return false;
}

// --- schemas

bool XMLSchemaValidator::validateXML(const std::string& xml, const std::string& schemaFile) {
  std::string why;
  Doc doc = parseDocument(xml, &why);
  if (!doc) return false;
  xmlSetGenericErrorFunc(nullptr, silentErrors);
  Doc schemaDoc(xmlReadFile(schemaFile.c_str(), nullptr, kParseOptions));
  if (!schemaDoc) return false;
  xmlSchemaParserCtxt* pctx = xmlSchemaNewDocParserCtxt(schemaDoc.get());
  if (!pctx) return false;
  xmlSchemaSetParserErrors(pctx, silentErrors, silentErrors, nullptr);
  xmlSchema* schema = xmlSchemaParse(pctx);
  xmlSchemaFreeParserCtxt(pctx);
  if (!schema) return false;
  bool valid = false;
  if (xmlSchemaValidCtxt* vctx = xmlSchemaNewValidCtxt(schema)) {
    xmlSchemaSetValidErrors(vctx, silentErrors, silentErrors, nullptr);
    valid = xmlSchemaValidateDoc(vctx, doc.get()) == 0;
    xmlSchemaFreeValidCtxt(vctx);
  }
  xmlSchemaFree(schema);
  return valid;
}

}  // namespace ipc
