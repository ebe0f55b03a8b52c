/*
 * Builds the parameters and bodies of several service calls and turns their JSON replies into
 * typed records. A connection checks that a request is valid, asks it for its URL and headers, and
 * later hands the envelope's value to parseResponseFromJSONValue. An empty std::any from there is
 * reported as a parse error, so an unexpected kind of JSON gives {} while an empty list still
 * counts as a result. The record parsers give nullptr for a value that is not an object, and their
 * array forms leave such entries out.
 */
#include "documents/qz/qz_account_requests.h"

#include <algorithm>
#include <cstdio>

#include "documents/qz/qz_connection.h"
#include "documents/qz/qz_item_requests.h"
#include "documents/qz/qz_json.h"
#include "documents/qz/qz_utils.h"

namespace qz {

namespace {

bool notEmpty(const std::optional<std::string>& s) { return !QZUtils::isStringNullOrEmpty(s); }

void debugLine(const std::string& line) {
  if (QZAPIFramework::sharedFramework().shouldDebugToConsole) std::fprintf(stderr, "%s\n", line.c_str());
}

}  // namespace

// Configuration blobs.

std::shared_ptr<QZConfigInfo> QZConfigInfo::parseConfigInfoFromJSONDictionary(const nlohmann::json& dict) {
  if (!dict.is_object()) return nullptr;
  auto info = std::make_shared<QZConfigInfo>();
  // The fields are filled in order, and a throw part-way ends the filling without losing the
  // record: if reading the date throws, the size is kept and the name stays none.
  try {
    info->size = items::unsignedValue(objectForKey(dict, "size", {JsonClass::String, JsonClass::Number}));
    info->lastModifiedDate = QZUtils::getLongDateFromQZDate(stringForKey(dict, "lastModifiedDate"));
    info->configName = stringForKey(dict, "name");
  } catch (const std::exception&) {
  }
  return info;
}

std::vector<std::shared_ptr<QZConfigInfo>> QZConfigInfo::parseConfigInfoFromJSONArray(const nlohmann::json& array) {
  std::vector<std::shared_ptr<QZConfigInfo>> out;
  if (!array.is_array()) return out;
  for (const auto& e : array)
    if (auto info = parseConfigInfoFromJSONDictionary(e)) out.push_back(std::move(info));
  return out;
}

// Keys follow the field names, not the reply's: the name is read from "name" but written as
// "configName", so this output is no input for the parser above. Fields that are none are left
// out.
nlohmann::json QZConfigInfo::dictionaryRepresentation() const {
  nlohmann::json d = nlohmann::json::object();
  if (size) d["size"] = *size;
  if (lastModifiedDate) d["lastModifiedDate"] = *lastModifiedDate;
  if (configName) d["configName"] = *configName;
  return d;
}

// A list needs nothing of its own; a get needs both the blob's name and a stream to write it to.
bool QZGetConfigRequest::isOwnValid() { return operation != 0 || (notEmpty(configName) && dataStreamOut); }

void QZGetConfigRequest::addParameters(QZParameters& p) {
  // Dereferencing the name relies on isOwnValid having refused a get without one.
  if (operation == 0) p.set("config", *configName);
}

std::any QZGetConfigRequest::parseResponseFromJSONValue(const nlohmann::json& value) {
  if (value.is_array()) return QZConfigInfo::parseConfigInfoFromJSONArray(value);
  if (value.is_object()) return QZConfigInfo::parseConfigInfoFromJSONDictionary(value);
  return {};
}

void QZManageConfigRequest::setBlobDataWithString(const std::optional<std::string>& blob) {
  // An empty text is not a none text: it gives a body of zero bytes that is present, and
  // isOwnValid accepts a put with it.
  if (!blob) return;
  dataStreamIn = std::vector<uint8_t>(blob->begin(), blob->end());
}

// A delete needs only the name, while a put needs a body as well.
bool QZManageConfigRequest::isOwnValid() { return notEmpty(configName) && (operation != 0 || dataStreamIn); }

std::optional<std::string> QZManageConfigRequest::getURLString() {
  if (!isValidRequest()) return std::nullopt;
  // A put carries the blob as its body whatever the parameter setting.
  httpMethod = operation == 0 ? "POST" : "GET";
  // The method above has to be chosen before the connection reads it: prepare calls getURLString
  // first and copies httpMethod afterwards, so the order there matters for a put.
  return getURLStringWithPath(path());
}

void QZManageConfigRequest::addParameters(QZParameters& p) { p.set("config", *configName); }

// Wipe status and results.

std::shared_ptr<QZWipeStatusInfo> QZWipeStatusInfo::parseQZWipeStatusInfoUsingJSONValue(const nlohmann::json& dict) {
  if (!dict.is_object()) return nullptr;
  auto info = std::make_shared<QZWipeStatusInfo>();
  info->userID = stringForKey(dict, "id");
  info->wipeToken = stringForKey(dict, "wipeToken");
  return info;
}

std::vector<std::shared_ptr<QZWipeStatusInfo>> QZWipeStatusInfo::parseQZWipeStatusInfoUsingJSONArray(
    const nlohmann::json& array) {
  std::vector<std::shared_ptr<QZWipeStatusInfo>> out;
  if (!array.is_array()) return out;
  for (const auto& e : array)
    if (auto info = parseQZWipeStatusInfoUsingJSONValue(e)) out.push_back(std::move(info));
  return out;
}

nlohmann::json QZWipeStatusInfo::dictionaryRepresentation() const {
  nlohmann::json d = nlohmann::json::object();
  if (userID) d["userID"] = *userID;
  if (wipeToken) d["wipeToken"] = *wipeToken;
  return d;
}

// Replaces the usual check altogether, since the device page needs no user, only a device id.
bool QZDeviceRequest::isValidRequest() { return notEmpty(deviceID); }

std::optional<std::string> QZDeviceRequest::getURLString() {
  if (!isValidRequest()) return std::nullopt;
  return anonymousHostURL(*this, kPathDevice);
}

std::optional<QZParameters> QZDeviceRequest::getHeaders() {
  // Also protects the dereference of deviceID below; the connection takes none here as having no
  // parameters to check or add.
  if (!isValidRequest()) return std::nullopt;
  QZParameters p;
  p.set("op", op());
  p.set("fmt", "json");
  p.set("deviceID", *deviceID);
  return p;
}

std::shared_ptr<QZGetWipeStatusRequest> QZGetWipeStatusRequest::initWithDeviceID(std::string id) {
  auto r = std::make_shared<QZGetWipeStatusRequest>();
  r->deviceID = std::move(id);
  return r;
}

std::any QZGetWipeStatusRequest::parseResponseFromJSONValue(const nlohmann::json& value) {
  if (value.is_array()) return QZWipeStatusInfo::parseQZWipeStatusInfoUsingJSONArray(value);
  if (value.is_object()) return QZWipeStatusInfo::parseQZWipeStatusInfoUsingJSONValue(value);
  return {};
}

std::shared_ptr<QZSendWipeResultsRequest> QZSendWipeResultsRequest::initWithDeviceID(std::string id) {
  auto r = std::make_shared<QZSendWipeResultsRequest>();
  r->deviceID = std::move(id);
  return r;
}

void QZSendWipeResultsRequest::addUserWithID(const std::optional<std::string>& userID,
                                             const std::optional<std::vector<std::any>>& activityLogs,
                                             bool wipeSuccess, const std::optional<std::string>& token,
                                             const std::optional<std::string>& errorMessage) {
  // An entry without a user id or token is dropped whole, and the activity logs passed with it are
  // dropped too.
  if (QZUtils::isStringNullOrEmpty(userID) || QZUtils::isStringNullOrEmpty(token)) return;
  nlohmann::json entry = {{"id", *userID}, {"success", wipeSuccess}, {"wipetoken", *token}};
  if (errorMessage && !errorMessage->empty()) entry["error"] = *errorMessage;
  // Indexing a missing key gives null, and push_back turns null into an array, so the first user
  // creates the list and later ones extend it.
  wipeObject["wiperesults"].push_back(std::move(entry));
  if (activityLogs) {
    // The logs of successive users collect in one array beside "wiperesults", not inside each
    // user's entry. A present but empty log list still creates the array; a none list does not.
    auto& logs = wipeObject["logs"];
    if (logs.is_null()) logs = nlohmann::json::array();
    // Entries of another type, or null log pointers, are passed over: the pointer form of any_cast
    // gives null on a mismatch instead of throwing.
    for (const auto& a : *activityLogs)
      if (auto* log = std::any_cast<std::shared_ptr<QZUserLog>>(&a); log && *log)
        logs.push_back((*log)->dictionaryRepresentation(false));
  }
}

std::optional<std::vector<uint8_t>> QZSendWipeResultsRequest::getPostData() {
  std::string text = textOf(wipeObject);
  debugLine("QZSendWipeResultsRequest(getPostData): " + text);
  return std::vector<uint8_t>(text.begin(), text.end());
}

// Zones.

std::shared_ptr<QZZone> QZZone::parseQZZoneUsingJSONDictionary(const nlohmann::json& dict) {
  if (!dict.is_object()) return nullptr;
  auto z = std::make_shared<QZZone>();
  z->zoneID = stringForKey(dict, "id");
  z->name = stringForKey(dict, "name");
  z->accountID = stringForKey(dict, "accountid");
  z->type = stringForKey(dict, "type");
  return z;
}

std::optional<std::vector<std::shared_ptr<QZZone>>> QZZone::parseQZZonesUsingJSONArray(const nlohmann::json& array) {
  // None marks a reply that is no array, as distinct from an account without zones, which gives an
  // empty list.
  if (!array.is_array()) {
    debugLine("QZUser(parseQZZonesUsingJSONArray): json parse error");
    return std::nullopt;
  }
  std::vector<std::shared_ptr<QZZone>> out;
  for (const auto& e : array)
    if (auto z = parseQZZoneUsingJSONDictionary(e)) out.push_back(std::move(z));
  // The sort is stable, so zones whose names compare equal keep the order in which the service
  // sent them.
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) {
    return items::compareNames(a->name, b->name) == kOrderedAscending;
  });
  return out;
}

nlohmann::json QZZone::dictionaryRepresentation() const {
  nlohmann::json d = nlohmann::json::object();
  if (zoneID) d["zoneID"] = *zoneID;
  if (name) d["name"] = *name;
  if (accountID) d["accountID"] = *accountID;
  if (type) d["type"] = *type;
  return d;
}

// Zones are compared by id alone. Two separate zones without ids are not equal, yet a zone without
// an id still equals itself through the pointer test.
bool QZZone::isEqual(const QZZone* other) const {
  if (other == this) return true;
  return other && zoneID && other->zoneID && *zoneID == *other->zoneID;
}

std::optional<QZParameters> QZGetZoneListRequest::getHeaders() {
  if (!isValidRequest()) return std::nullopt;
  QZParameters p;
  p.set("op", "list");
  // The user's own session, never a proxy's.
  p.set("authid", user->authid.value_or(""));
  p.set("fmt", "json");
  // Left out when unset, so that true, false and no preference are three different requests.
  if (sortDescending) p.set("sortDescending", *sortDescending ? "true" : "false");
  return p;
}

std::any QZGetZoneListRequest::parseResponseFromJSONValue(const nlohmann::json& value) {
  if (value.is_array()) {
    auto zones = QZZone::parseQZZonesUsingJSONArray(value);
    // The empty any makes the connection report a parse error instead of an empty zone list.
    if (!zones) return {};
    return *zones;
  }
  if (value.is_object()) return QZZone::parseQZZoneUsingJSONDictionary(value);
  return {};
}

}  // namespace qz
