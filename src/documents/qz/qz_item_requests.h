#pragma once
// Requests that change items (edit, move and copy files and folders), mark
// favourite folders, read a folder's extended information, revoke a user's
// access and find an e-mail address's subdomains.

#include <memory>
#include <optional>
#include <string>

#include "documents/qz/qz_folder_requests.h"

namespace qz {

// "id"/"path" and "destid"/"destpath": presence, not emptiness, picks one.
class QZItemPlacementRequest : public QZOperationRequest {
 public:
  std::optional<std::string> destinationFolderID, destinationFolderPath;

 protected:
  virtual const std::optional<std::string>& sourceID() const = 0;
  virtual const std::optional<std::string>& sourcePath() const = 0;
  virtual bool extended() const { return true; }
  bool isOwnValid() override;
  void addParameters(QZParameters& p) override;
};

// Result: the item the reply's "type" names (a QZItem).
class QZMoveFileRequest : public QZItemPlacementRequest {
 public:
  QZMoveFileRequest() { type = kQZMoveFileRequest; }
  static std::shared_ptr<QZMoveFileRequest> initWithItemID(std::string itemID, std::string destinationFolderID);
  static std::shared_ptr<QZMoveFileRequest> initWithItemPath(std::string itemPath, std::string destinationFolderPath);
  std::optional<std::string> itemID, itemPath;
  std::any parseResponseFromJSONValue(const nlohmann::json& value) override;

 protected:
  const char* path() const override { return kPathFile; }
  const char* op() const override { return "move"; }
  const std::optional<std::string>& sourceID() const override { return itemID; }
  const std::optional<std::string>& sourcePath() const override { return itemPath; }
};

class QZCopyFileRequest : public QZMoveFileRequest {
 public:
  QZCopyFileRequest() { type = kQZCopyFileRequest; }
  static std::shared_ptr<QZCopyFileRequest> initWithItemID(std::string itemID, std::string destinationFolderID);
  static std::shared_ptr<QZCopyFileRequest> initWithItemPath(std::string itemPath, std::string destinationFolderPath);

 protected:
  const char* op() const override { return "copy"; }
  bool extended() const override { return false; }
};

// Result: a std::shared_ptr<QZFolder>.
class QZMoveFolderRequest : public QZItemPlacementRequest {
 public:
  QZMoveFolderRequest() { type = kQZMoveFolderRequest; }
  static std::shared_ptr<QZMoveFolderRequest> initWithFolderID(std::string folderID, std::string destinationFolderID);
  static std::shared_ptr<QZMoveFolderRequest> initWithFolderPath(std::string folderPath,
                                                                 std::string destinationFolderPath);
  std::optional<std::string> folderID, folderPath;
  std::any parseResponseFromJSONValue(const nlohmann::json& value) override;

 protected:
  const char* path() const override { return kPathFolder; }
  const char* op() const override { return "move"; }
  const std::optional<std::string>& sourceID() const override { return folderID; }
  const std::optional<std::string>& sourcePath() const override { return folderPath; }
};

class QZCopyFolderRequest : public QZMoveFolderRequest {
 public:
  QZCopyFolderRequest() { type = kQZCopyFolderRequest; }
  static std::shared_ptr<QZCopyFolderRequest> initWithFolderID(std::string folderID, std::string destinationFolderID);
  static std::shared_ptr<QZCopyFolderRequest> initWithFolderPath(std::string folderPath,
                                                                 std::string destinationFolderPath);

 protected:
  const char* op() const override { return "copy"; }
};

// Result: a std::shared_ptr<QZFolder>.
class QZEditFolderRequest : public QZOperationRequest {
 public:
  QZEditFolderRequest() { type = kQZEditFolderRequest; }
  std::optional<std::string> folderID, folderName, details;
  std::any parseResponseFromJSONValue(const nlohmann::json& value) override;

 protected:
  const char* path() const override { return kPathFolder; }
  const char* op() const override { return "edit"; }
  bool isOwnValid() override;
  void addParameters(QZParameters& p) override;
};

// Result: a std::shared_ptr<QZFile>.
class QZEditFileRequest : public QZOperationRequest {
 public:
  QZEditFileRequest() { type = kQZEditFileRequest; }
  std::optional<std::string> fileID, fileName, details;
  std::optional<bool> shouldEditAllVersions;
  std::any parseResponseFromJSONValue(const nlohmann::json& value) override;

 protected:
  const char* path() const override { return kPathFile; }
  const char* op() const override { return "edit"; }
  bool isOwnValid() override;
  void addParameters(QZParameters& p) override;
};

// Result: the service's text.
class QZManageFavoriteFolderRequest : public QZOperationRequest {
 public:
  QZManageFavoriteFolderRequest() { type = kQZManageFavoriteFolderRequest; }
  explicit QZManageFavoriteFolderRequest(int32_t op) : operation(op) { type = kQZManageFavoriteFolderRequest; }
  int32_t operation = 0;  // 0 set, else remove
  std::optional<std::string> folderID;
  std::any parseResponseFromJSONValue(const nlohmann::json& value) override { return stringResult(value); }

 protected:
  const char* path() const override { return kPathUsers; }
  const char* op() const override { return operation == 0 ? "setfavoritefolder" : "removefavoritefolder"; }
  bool isOwnValid() override;
  void addParameters(QZParameters& p) override;
};

// Result: a std::shared_ptr<QZFolder>.
class QZGetFolderInfoExRequest : public QZOperationRequest {
 public:
  QZGetFolderInfoExRequest() { type = kQZGetFolderInfoExRequest; }
  std::optional<std::string> folderID, folderPath;
  std::any parseResponseFromJSONValue(const nlohmann::json& value) override;

 protected:
  const char* path() const override { return kPathFolder; }
  const char* op() const override { return "getex"; }
  bool isOwnValid() override;
  void addParameters(QZParameters& p) override;
};

// Result: the service's text.
class QZRevokeFolderAccessRequest : public QZOperationRequest {
 public:
  QZRevokeFolderAccessRequest() { type = kQZRevokeFolderAccessRequest; }
  std::optional<std::string> folderID, folderPath, userID, emailAddress;
  std::any parseResponseFromJSONValue(const nlohmann::json& value) override { return stringResult(value); }

 protected:
  const char* path() const override { return kPathFolder; }
  const char* op() const override { return "revoke"; }
  bool isOwnValid() override;
  void addParameters(QZParameters& p) override;
};

// Anonymous, at "g" of the default control plane. Result: the service's text.
class QZGetSubdomainsViaEmailRequest : public QZAPIRequest {
 public:
  QZGetSubdomainsViaEmailRequest() { type = kQZGetSubdomainsViaEmailRequest; }
  std::optional<std::string> emailAddress;
  bool isValidRequest() override;
  std::optional<std::string> getURLString() override;
  std::optional<QZParameters> getHeaders() override;
  std::any parseResponseFromJSONValue(const nlohmann::json& value) override { return stringResult(value); }
};

// The address of the anonymous pages at "g" of the default control plane.
std::string anonymousHostURL(QZAPIRequest& request, const char* path);
// The folder result: a dictionary is the parent itself, an array the listing.
std::any folderResult(const nlohmann::json& value, bool acceptArray);

}  // namespace qz
