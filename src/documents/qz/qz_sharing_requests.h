#pragma once
// Requests that share an account's content: address books, client users,
// grants and revokes, access lists, sends by mail, upload requests, notes.
// Flags go as "1" or "0".

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "documents/qz/qz_folder_requests.h"
#include "documents/qz/qz_search.h"

namespace qz {

// A std::vector<std::shared_ptr<QZContact>>.
class QZEmployeeAddressbookRequest : public QZOperationRequest {
 public:
  QZEmployeeAddressbookRequest() { type = kQZEmployeeAddressbookRequest; }
  std::any parseResponseFromJSONValue(const nlohmann::json& value) override;

 protected:
  const char* path() const override { return kPathUsers; }
  const char* op() const override { return "liste"; }
  void addParameters(QZParameters&) override {}
};

class QZClientAddressbookRequest : public QZEmployeeAddressbookRequest {
 public:
  QZClientAddressbookRequest() { type = kQZClientAddressbookRequest; }

 protected:
  const char* op() const override { return "listc"; }
};

enum QZAddressbookType : int { kQZAddressbookPersonal = 0, kQZAddressbookShared = 1, kQZAddressbookGroup = 2 };

class QZGetAddressbookRequest : public QZEmployeeAddressbookRequest {
 public:
  QZGetAddressbookRequest() { type = kQZGetAddressbookRequest; }
  explicit QZGetAddressbookRequest(int kind, std::optional<std::string> filterText = std::nullopt)
      : addressbookType(kind), filter(std::move(filterText)) {
    type = kQZGetAddressbookRequest;
  }
  int addressbookType = kQZAddressbookPersonal;
  std::optional<std::string> filter;

 protected:
  const char* op() const override { return "getaddressbook"; }
  void addParameters(QZParameters& p) override;
};

// A std::shared_ptr<QZUser>.
class QZCreateUserIfNeededRequest : public QZOperationRequest {
 public:
  QZCreateUserIfNeededRequest() { type = kQZCreateUserIfNeededRequest; }
  std::optional<std::string> firstName, lastName, companyName, emailAddress;
  std::any parseResponseFromJSONValue(const nlohmann::json& value) override;

 protected:
  const char* path() const override { return kPathUsers; }
  const char* op() const override { return "createifnec"; }
  bool isOwnValid() override;
  void addParameters(QZParameters& p) override;
};

// A std::shared_ptr<QZUser> in its access-list form.
class QZAddUserToFolderRequest : public QZOperationRequest {
 public:
  QZAddUserToFolderRequest();
  std::optional<std::string> userID, folderID, customMessageToAddedUser;
  Flag shouldGrantAccessRecursively, canDelete, canDownload, canView, canUpload, canManagePermissions,
      notifyCurrentUserOnUpload, notifyCurrentUserOnDownload, notifyAddedUser;
  void initDefaultPermissions();
  std::any parseResponseFromJSONValue(const nlohmann::json& value) override;

 protected:
  const char* path() const override { return kPathFolder; }
  const char* op() const override { return "grant"; }
  bool isOwnValid() override;
  void addParameters(QZParameters& p) override;
};

// Result: the service's text.
class QZRemoveUserFromFolderRequest : public QZOperationRequest {
 public:
  QZRemoveUserFromFolderRequest() { type = kQZRemoveUserFromFolderRequest; }
  std::optional<std::string> userID, userEmailAddress, folderID, folderPath;
  std::any parseResponseFromJSONValue(const nlohmann::json& value) override { return stringResult(value); }

 protected:
  const char* path() const override { return kPathFolder; }
  const char* op() const override { return "revoke"; }
  bool isOwnValid() override;
  void addParameters(QZParameters& p) override;
};

// A std::vector<std::shared_ptr<QZUser>>, owners and rights first.
class QZGetFolderPermissionsRequest : public QZOperationRequest {
 public:
  QZGetFolderPermissionsRequest() { type = kQZGetFolderPermissionsRequest; }
  std::optional<std::string> folderID;
  std::any parseResponseFromJSONValue(const nlohmann::json& value) override;

 protected:
  const char* path() const override { return kPathFolder; }
  const char* op() const override { return "getacl"; }
  bool isOwnValid() override;
  void addParameters(QZParameters& p) override { p.set("id", *folderID); }
};

class QZRequestFilesRequest : public QZOperationRequest {
 public:
  QZRequestFilesRequest() { type = kQZRequestFilesRequest; }
  std::optional<std::string> folderID, subject, noteText;
  std::vector<std::string> recipients;
  Flag shouldCCSender, shouldNotifyCurrentUserOnUpload, requireUserToLogin;
  Count numberOfDaysBeforeExpiration;
  std::any parseResponseFromJSONValue(const nlohmann::json& value) override { return stringResult(value); }

 protected:
  const char* path() const override { return kPathFolder; }
  const char* op() const override { return "request"; }
  bool isOwnValid() override;
  void addParameters(QZParameters& p) override;
};

// Subject, body and recipients go as form fields (POST).
class QZSendFileRequest : public QZOperationRequest {
 public:
  QZSendFileRequest() { type = kQZSendFileRequest; }
  std::optional<std::string> fileID, subject, noteText;
  std::vector<std::string> recipients;
  Flag shouldCCSender, shouldNotifyCurrentUserOnDownload, requireUserToLogin, requireUserInfo;
  Count numberOfDaysBeforeExpiration, maxDownloads;
  std::any parseResponseFromJSONValue(const nlohmann::json& value) override { return stringResult(value); }

 protected:
  const char* path() const override { return kPathFile; }
  const char* op() const override { return "send"; }
  virtual const std::optional<std::string>& itemID() const { return fileID; }
  bool isOwnValid() override;
  void addParameters(QZParameters& p) override;
};

class QZSendFolderRequest : public QZSendFileRequest {
 public:
  QZSendFolderRequest() { type = kQZSendFolderRequest; }
  std::optional<std::string> folderID;

 protected:
  const char* path() const override { return kPathFolder; }
  const std::optional<std::string>& itemID() const override { return folderID; }
};

class QZCreateANoteRequest : public QZOperationRequest {
 public:
  QZCreateANoteRequest() { type = kQZCreateANoteRequest; }
  std::optional<std::string> title, text, parentID;
  std::any parseResponseFromJSONValue(const nlohmann::json& value) override { return stringResult(value); }

 protected:
  const char* path() const override { return kPathFile; }
  const char* op() const override { return "createnote"; }
  bool isOwnValid() override;
  void addParameters(QZParameters& p) override;
};

// The access-list reply parse, for the request and the fuzzers.
std::optional<std::vector<std::shared_ptr<QZUser>>> parseAccessList(const nlohmann::json& value);

}  // namespace qz
