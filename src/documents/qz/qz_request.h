#pragma once
// The base of every file-sharing service request: what to send (page,
// operation, parameters, method, body) and how to read the reply's "value".
// It does no input or output itself; QZAPIConnection asks it.

#include <any>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "documents/qz/qz_json.h"
#include "documents/qz/qz_user.h"

namespace qz {

inline constexpr const char* kPathAnon = "/rest/anon.aspx";
inline constexpr const char* kPathGetAuthID = "/rest/getAuthID.aspx";
inline constexpr const char* kPathFolder = "/rest/folder.aspx";
inline constexpr const char* kPathFile = "/rest/file.aspx";
inline constexpr const char* kPathSearch = "/rest/search.aspx";
inline constexpr const char* kPathUsers = "/rest/users.aspx";
inline constexpr const char* kPathConfig = "/rest/config.aspx";
inline constexpr const char* kPathSamlAcs = "/saml-acs.aspx";
inline constexpr const char* kPathDevice = "/rest/device.aspx";
inline constexpr const char* kPathTreeView = "/rest/treeview.aspx";
inline constexpr const char* kPathZone = "/rest/zone.aspx";

// Request type numbers the connection and the facade switch on.
enum QZRequestType : int32_t {
  kQZGetAuthidRequest = 0,
  kQZGetSubdomainsRequest = 1,
  kQZGetSubdomainsExRequest = 2,
  kQZGetBrandingRequest = 3,
  kQZGetFolderContentsExRequest = 4,
  kQZEmployeeAddressbookRequest = 5,
  kQZClientAddressbookRequest = 6,
  kQZCreateANoteRequest = 7,
  kQZFolderBreadcrumbRequest = 8,
  kQZCreateUserIfNeededRequest = 9,
  kQZAddUserToFolderRequest = 10,
  kQZRequestFilesRequest = 11,
  kQZSendFileRequest = 12,
  kQZSendFolderRequest = 13,
  kQZGetFolderPermissionsRequest = 14,
  kQZDeleteFolderRequest = 15,
  kQZEditFolderRequest = 16,
  kQZEditFileRequest = 17,
  kQZDeleteFileRequest = 18,
  kQZGetFileLinkRequest = 19,
  kQZGetFolderLinkRequest = 20,
  kQZGetFileDownloadLinkRequest = 21,
  kQZCreateFolderRequest = 22,
  kQZSearchRequest = 23,
  kQZGetAddressbookRequest = 24,
  kQZGetFavoriteFoldersRequest = 25,
  kQZGetSubdomainsViaEmailRequest = 26,
  kQZRevokeFolderAccessRequest = 27,
  kQZGetTreeViewFolderRequest = 28,
  kQZGetFileInfoExRequest = 29,
  kQZGetFolderInfoExRequest = 30,
  kQZGetSAMLAuthidRequest = 31,
  kQZRequiresSubdomainRequest = 32,
  kQZGetSSOInfoRequest = 33,
  kQZManageFavoriteFolderRequest = 34,
  kQZMoveFileRequest = 35,
  kQZMoveFolderRequest = 36,
  kQZRemoveUserFromFolderRequest = 37,
  kQZGetConfigRequest = 38,
  kQZManageConfigRequest = 39,
  kQZGetWipeStatusRequest = 40,
  kQZSendWipeResultsRequest = 41,
  kQZLogoutRequest = 42,
  kQZGetZoneListRequest = 43,
  kQZCopyFolderRequest = 44,
  kQZCopyFileRequest = 45,
};

// Parameters in the order they were added; a later value for a key replaces
// the earlier one.
class QZParameters {
 public:
  void set(const std::string& key, const std::string& value);
  const std::vector<std::pair<std::string, std::string>>& pairs() const { return pairs_; }
  std::optional<std::string> get(const std::string& key) const;
  bool empty() const { return pairs_.empty(); }

 private:
  std::vector<std::pair<std::string, std::string>> pairs_;
};

// Where a streamed reply goes (a configuration blob read).
class QZOutputStream {
 public:
  virtual ~QZOutputStream() = default;
  virtual void open() {}
  virtual bool write(const uint8_t* data, size_t length) = 0;
  virtual void close() {}
};

class QZMemoryOutputStream : public QZOutputStream {
 public:
  bool write(const uint8_t* data, size_t length) override {
    bytes.insert(bytes.end(), data, data + length);
    return true;
  }
  void close() override { closed = true; }
  std::string text() const { return std::string(bytes.begin(), bytes.end()); }
  std::vector<uint8_t> bytes;
  bool closed = false;
};

// Parameters that carry a secret never go into a URL.
bool isSecretParameter(const std::string& key);

class QZAPIRequest {
 public:
  QZAPIRequest();
  virtual ~QZAPIRequest() = default;

  std::shared_ptr<QZUser> user;
  int32_t type = -1;
  std::string httpMethod = "GET";
  std::optional<QZParameters> postFormKVPairs;
  std::optional<std::string> proxyURL;
  std::optional<std::string> timeZone;  // a zone name ("Europe/Paris")
  std::optional<std::string> urlHost;
  std::optional<std::string> controlPlane;

  virtual std::optional<std::string> getURLString() { return std::nullopt; }
  std::string getURLStringWithPath(const std::string& path);
  virtual std::optional<QZParameters> getHeaders() { return std::nullopt; }
  // The parameters as a query string, without the secret ones, each value
  // encoded once.
  std::optional<std::string> getQueryString();
  void setPostFormValue(const std::optional<std::string>& value, const std::optional<std::string>& key);
  virtual std::optional<std::vector<uint8_t>> getFormData();
  virtual std::optional<std::vector<uint8_t>> getPostData() { return std::nullopt; }
  virtual std::optional<std::vector<uint8_t>> getBodyStream() { return std::nullopt; }
  virtual std::shared_ptr<QZOutputStream> getOutputStream() { return nullptr; }
  // The reply body goes into getOutputStream() unless it is the envelope.
  virtual bool streamsReplyBody() const { return false; }
  std::string getAuthID() const;
  // "tz": the zone's offset from GMT now, in seconds, times 60 (what the
  // service takes); nullopt without a zone.
  std::optional<std::string> getTimeZoneParameter() const;
  virtual bool isValidRequest();
  // Empty result: the value does not have the expected form.
  virtual std::any parseResponseFromJSONValue(const nlohmann::json& value) { return value; }
  // A reader of the reply's "value" from its parse events, for replies too
  // large to stand as a tree first; nullptr: the value is read as a tree.
  virtual std::unique_ptr<QZValueEvents> valueEvents() { return nullptr; }
};

}  // namespace qz
