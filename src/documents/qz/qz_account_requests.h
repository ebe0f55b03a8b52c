/*
 * Declares the records and request objects for configuration blobs, device wipe, logout and zones.
 * A request is filled through its public fields and given to a connection, which uses its type,
 * validity check, URL, headers and body to send it and its parse method to read the reply. The
 * operation requests supply their path, operation name and own parameters through protected
 * overrides, whereas the device requests build URL and headers in a base of their own. Results
 * travel as std::any, so a caller has to cast to exactly the type stated at each class.
 */
#pragma once
// Per-user configuration blobs (get, list, put, delete), the request-object
// form of the device page's wipe exchange, logout and the account's zones.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "documents/qz/qz_folder_requests.h"
#include "documents/qz/qz_remote_wipe.h"

namespace qz {

// One stored blob as the service describes it, without its contents. A field that the reply lacks
// stays none.
class QZConfigInfo {
 public:
  std::optional<std::string> configName;
  std::optional<uint64_t> size;
  std::optional<long> lastModifiedDate;  // Unix seconds

  static std::shared_ptr<QZConfigInfo> parseConfigInfoFromJSONDictionary(const nlohmann::json& dict);
  static std::vector<std::shared_ptr<QZConfigInfo>> parseConfigInfoFromJSONArray(const nlohmann::json& array);
  nlohmann::json dictionaryRepresentation() const;
  std::string description() const { return textOf(dictionaryRepresentation()); }
};

// Get: the blob goes into dataStreamOut and the result is "OK". List: a
// std::vector<std::shared_ptr<QZConfigInfo>>, or one record for a dictionary.
class QZGetConfigRequest : public QZOperationRequest {
 public:
  QZGetConfigRequest() { type = kQZGetConfigRequest; }
  // The type has to be set in each constructor: the connection tests it to recognise a get whose
  // reply is a blob.
  explicit QZGetConfigRequest(int32_t op) : operation(op) { type = kQZGetConfigRequest; }
  int32_t operation = 0;  // 0 get, else list
  std::optional<std::string> configName;
  // Shared with the caller, who reads the blob from it afterwards. The connection opens, writes
  // and closes it before it reports "OK".
  std::shared_ptr<QZOutputStream> dataStreamOut;

  std::shared_ptr<QZOutputStream> getOutputStream() override { return dataStreamOut; }
  // True for a get, which makes the connection write the raw reply to the stream instead of
  // parsing it, unless the reply is an error envelope.
  bool streamsReplyBody() const override { return operation == 0; }
  std::any parseResponseFromJSONValue(const nlohmann::json& value) override;

 protected:
  const char* path() const override { return kPathConfig; }
  const char* op() const override { return operation == 0 ? "get" : "list"; }
  bool isOwnValid() override;
  void addParameters(QZParameters& p) override;
};

// Result: the service's text. A put is a POST whose body is the blob.
class QZManageConfigRequest : public QZOperationRequest {
 public:
  QZManageConfigRequest() { type = kQZManageConfigRequest; }
  // The operation should be settled before the request goes to a connection, because method, body
  // and operation name all depend on it.
  explicit QZManageConfigRequest(int32_t op) : operation(op) { type = kQZManageConfigRequest; }
  int32_t operation = 0;  // 0 put, else delete
  std::optional<std::string> configName;
  std::optional<std::vector<uint8_t>> dataStreamIn;

  // A none text changes nothing.
  void setBlobDataWithString(const std::optional<std::string>& blob);
  // The connection asks for this last, after post data and form data, and only for a POST. A
  // delete has no body even if a blob was set.
  std::optional<std::vector<uint8_t>> getBodyStream() override { return operation == 0 ? dataStreamIn : std::nullopt; }
  // Also sets httpMethod from the operation, so it must run before the method is read.
  std::optional<std::string> getURLString() override;
  std::any parseResponseFromJSONValue(const nlohmann::json& value) override { return stringResult(value); }

 protected:
  const char* path() const override { return kPathConfig; }
  const char* op() const override { return operation == 0 ? "put" : "delete"; }
  bool isOwnValid() override;
  void addParameters(QZParameters& p) override;
};

// Pairs a user with the wipe token the service issued for that user; addUserWithID needs both
// values to report an outcome back.
class QZWipeStatusInfo {
 public:
  std::optional<std::string> userID, wipeToken;
  static std::shared_ptr<QZWipeStatusInfo> parseQZWipeStatusInfoUsingJSONValue(const nlohmann::json& dict);
  static std::vector<std::shared_ptr<QZWipeStatusInfo>> parseQZWipeStatusInfoUsingJSONArray(const nlohmann::json& array);
  nlohmann::json dictionaryRepresentation() const;
  std::string description() const { return textOf(dictionaryRepresentation()); }
};

// The device page at "g" of the default control plane; no authid.
class QZDeviceRequest : public QZAPIRequest {
 public:
  std::optional<std::string> deviceID;
  bool isValidRequest() override;
  std::optional<std::string> getURLString() override;
  std::optional<QZParameters> getHeaders() override;

 protected:
  // The operation name sent as "op" by getHeaders; each concrete device request supplies its own.
  virtual const char* op() const = 0;
};

// Result: a std::vector<std::shared_ptr<QZWipeStatusInfo>>, or one record.
class QZGetWipeStatusRequest : public QZDeviceRequest {
 public:
  QZGetWipeStatusRequest() { type = kQZGetWipeStatusRequest; }
  static std::shared_ptr<QZGetWipeStatusRequest> initWithDeviceID(std::string id);
  std::any parseResponseFromJSONValue(const nlohmann::json& value) override;

 protected:
  const char* op() const override { return "wipecheck"; }
};

// Result: the reply's value as it is.
class QZSendWipeResultsRequest : public QZDeviceRequest {
 public:
  QZSendWipeResultsRequest() {
    type = kQZSendWipeResultsRequest;
    // The body from getPostData is only asked for when the method is POST.
    httpMethod = "POST";
  }
  static std::shared_ptr<QZSendWipeResultsRequest> initWithDeviceID(std::string id);
  // The body under construction. It starts as an empty object and grows with each addUserWithID,
  // so one request can report several users.
  nlohmann::json wipeObject = nlohmann::json::object();

  void addUserWithID(const std::optional<std::string>& userID,
                     const std::optional<std::vector<std::any>>& activityLogs, bool wipeSuccess,
                     const std::optional<std::string>& token, const std::optional<std::string>& errorMessage);
  std::optional<std::vector<uint8_t>> getPostData() override;

 protected:
  const char* op() const override { return "wipedone"; }
};

// Result: the service's text.
class QZLogoutRequest : public QZOperationRequest {
 public:
  QZLogoutRequest() { type = kQZLogoutRequest; }
  std::any parseResponseFromJSONValue(const nlohmann::json& value) override { return stringResult(value); }

 protected:
  const char* path() const override { return kPathGetAuthID; }
  const char* op() const override { return "logout"; }
  // Nothing to add: the logout carries no parameters of its own.
  void addParameters(QZParameters&) override {}
};

class QZZone {
 public:
  std::optional<std::string> zoneID, name, accountID, type;
  static std::shared_ptr<QZZone> parseQZZoneUsingJSONDictionary(const nlohmann::json& dict);
  // Sorted by name, case-insensitively.
  static std::optional<std::vector<std::shared_ptr<QZZone>>> parseQZZonesUsingJSONArray(const nlohmann::json& array);
  nlohmann::json dictionaryRepresentation() const;
  std::string description() const { return textOf(dictionaryRepresentation()); }
  // Takes null, which equals no zone.
  bool isEqual(const QZZone* other) const;
};

// Result: a std::vector<std::shared_ptr<QZZone>>, or one zone for a dictionary.
class QZGetZoneListRequest : public QZOperationRequest {
 public:
  QZGetZoneListRequest() { type = kQZGetZoneListRequest; }
  std::optional<bool> sortDescending;
  std::optional<QZParameters> getHeaders() override;
  // Gives an empty result when the value is neither an array nor an object.
  std::any parseResponseFromJSONValue(const nlohmann::json& value) override;

 protected:
  const char* path() const override { return kPathZone; }
  const char* op() const override { return "list"; }
  // Empty because getHeaders is overridden and builds the whole parameter set itself.
  void addParameters(QZParameters&) override {}
};

}  // namespace qz
