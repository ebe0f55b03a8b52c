/*
 * Declares a family of requests built on one template: the base class supplies validity, address
 * and common parameters, and each subclass fills in its page, operation, own check and own
 * parameters. A caller sets the public fields, asks for the address and headers, and later passes
 * the JSON reply to parseResponseFromJSONValue. Options are optionals so that an unset one can be
 * told from an explicit false or zero; the default is chosen when the parameters are built.
 */
#pragma once
// Requests that read and change an account's folder tree: the listing, file
// details, breadcrumbs, favourites, the folder tree, create and delete, and
// the three link requests.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "documents/qz/qz_items.h"
#include "documents/qz/qz_request.h"

namespace qz {

// Deeper trees and longer breadcrumb paths are refused as a parse failure.
inline constexpr size_t kMaxFolderLevels = 256;

using Flag = std::optional<bool>;
using Count = std::optional<long>;

// The shape every request of this family shares: a page, an "op", its own
// check and parameters.
class QZOperationRequest : public QZAPIRequest {
 public:
  // The general check runs first, and isOwnValid is not called if it fails. A subclass normally
  // overrides isOwnValid and leaves this alone; the listing overrides it because a proxy URL
  // replaces its other requirements.
  bool isValidRequest() override { return QZAPIRequest::isValidRequest() && isOwnValid(); }
  std::optional<std::string> getURLString() override;
  std::optional<QZParameters> getHeaders() override;

 protected:
  // The page the request goes to; getURLString builds the address from it.
  virtual const char* path() const = 0;
  virtual const char* op() const = 0;  // nullptr: no "op"
  // The default suits requests without required values. A subclass whose addParameters
  // dereferences an optional must override this to demand that value.
  virtual bool isOwnValid() { return true; }
  // Called by getHeaders after the validity check and after the common parameters have been set.
  virtual void addParameters(QZParameters& p) = 0;
};

// A std::shared_ptr<QZFolder>.
class QZGetFolderContentsExRequest : public QZOperationRequest {
 public:
  QZGetFolderContentsExRequest() { type = kQZGetFolderContentsExRequest; }
  // Needs folderID or folderPath, unless a proxy URL is set; folderID wins if both are present.
  // sortBy is left out when empty.
  std::optional<std::string> folderID, folderPath, sortBy;
  // Unset flags are sent as "false".
  Flag shouldSortDescending, shouldIncludeItemPaths;
  // Goes to both the whole-value parser and the entry-by-entry reader, so the two ways of reading
  // a listing work in the same mode.
  bool shouldParseForSync = false;

  bool isValidRequest() override;
  std::optional<QZParameters> getHeaders() override;
  std::any parseResponseFromJSONValue(const nlohmann::json& value) override;
  // A listing is read entry by entry as the reply is parsed.
  std::unique_ptr<QZValueEvents> valueEvents() override {
    return QZFolder::listingEvents(false, shouldParseForSync);
  }

 protected:
  const char* path() const override { return kPathFolder; }
  const char* op() const override { return "listex"; }
  bool isOwnValid() override;
  void addParameters(QZParameters& p) override;
};

// A std::vector<std::shared_ptr<QZFolder>> sorted by rank.
class QZFolderBreadcrumbRequest : public QZOperationRequest {
 public:
  QZFolderBreadcrumbRequest() { type = kQZFolderBreadcrumbRequest; }
  // Required; the request is invalid without it.
  std::optional<std::string> folderID;
  std::any parseResponseFromJSONValue(const nlohmann::json& value) override;

 protected:
  const char* path() const override { return kPathFolder; }
  const char* op() const override { return "breadcrumbs"; }
  bool isOwnValid() override;
  void addParameters(QZParameters& p) override;
};

// Result: the service's text.
class QZDeleteFolderRequest : public QZOperationRequest {
 public:
  QZDeleteFolderRequest() { type = kQZDeleteFolderRequest; }
  std::optional<std::string> folderID;
  std::any parseResponseFromJSONValue(const nlohmann::json& value) override;

 protected:
  const char* path() const override { return kPathFolder; }
  const char* op() const override { return "delete"; }
  bool isOwnValid() override;
  void addParameters(QZParameters& p) override;
};

// Has the same operation name as the folder delete but goes to the file page, so path() is what
// separates the two. The result is the reply's text, or empty if the reply is not a string.
class QZDeleteFileRequest : public QZOperationRequest {
 public:
  QZDeleteFileRequest() { type = kQZDeleteFileRequest; }
  std::optional<std::string> fileID;
  std::any parseResponseFromJSONValue(const nlohmann::json& value) override;

 protected:
  const char* path() const override { return kPathFile; }
  const char* op() const override { return "delete"; }
  bool isOwnValid() override;
  void addParameters(QZParameters& p) override;
};

// Public link of a file; the folder link shares its properties.
class QZGetFileLinkRequest : public QZOperationRequest {
 public:
  QZGetFileLinkRequest() { type = kQZGetFileLinkRequest; }
  std::optional<std::string> fileID;
  // Unset counts are still sent, as -1 for maxDownloads and 30 for the days before expiration.
  Count maxDownloads, numberOfDaysBeforeExpiration;
  // The first two are sent as "false" when unset; requireUserInfo is left out entirely unless it
  // is set.
  Flag requireUserToLogin, shouldNotifyCurrentUserOnDownload, requireUserInfo;
  std::any parseResponseFromJSONValue(const nlohmann::json& value) override;

 protected:
  const char* path() const override { return kPathFile; }
  const char* op() const override { return "getlink"; }
  bool isOwnValid() override;
  void addParameters(QZParameters& p) override;
  // Takes the ID as an argument so that the folder link can reuse the body with its own field.
  void addLinkParameters(QZParameters& p, const std::optional<std::string>& id);
};

// Inherits the link options and the reply parsing, and replaces the page, the operation, the
// required ID and the parameters. The inherited fileID is neither checked nor sent, so callers
// must fill in folderID.
class QZGetFolderLinkRequest : public QZGetFileLinkRequest {
 public:
  QZGetFolderLinkRequest() { type = kQZGetFolderLinkRequest; }
  std::optional<std::string> folderID;

 protected:
  const char* path() const override { return kPathFolder; }
  const char* op() const override { return "send-url"; }
  bool isOwnValid() override;
  void addParameters(QZParameters& p) override;
};

// Asks for a file's download address and yields it as text. With a proxy URL set it sends no
// parameters, yet fileID is still required.
class QZGetFileDownloadLinkRequest : public QZOperationRequest {
 public:
  QZGetFileDownloadLinkRequest() { type = kQZGetFileDownloadLinkRequest; }
  std::optional<std::string> fileID;
  std::optional<QZParameters> getHeaders() override;
  std::any parseResponseFromJSONValue(const nlohmann::json& value) override;

 protected:
  const char* path() const override { return kPathFile; }
  const char* op() const override { return "download"; }
  bool isOwnValid() override;
  void addParameters(QZParameters& p) override;
};

class QZCreateFolderRequest : public QZOperationRequest {
 public:
  QZCreateFolderRequest() { type = kQZCreateFolderRequest; }
  // parentFolderID and name are required; details and zoneID are sent only when they are not
  // empty.
  std::optional<std::string> parentFolderID, name, details, zoneID;
  // Sent as "false" when unset, so overwriting has to be asked for.
  Flag shouldOverwrite;
  std::any parseResponseFromJSONValue(const nlohmann::json& value) override;

 protected:
  const char* path() const override { return kPathFolder; }
  const char* op() const override { return "create"; }
  bool isOwnValid() override;
  void addParameters(QZParameters& p) override;
};

// A std::vector<std::shared_ptr<QZFolder>> sorted by display name.
class QZGetFavoriteFoldersRequest : public QZOperationRequest {
 public:
  QZGetFavoriteFoldersRequest() { type = kQZGetFavoriteFoldersRequest; }
  std::any parseResponseFromJSONValue(const nlohmann::json& value) override;

 protected:
  const char* path() const override { return kPathUsers; }
  const char* op() const override { return "getfavoritefolders"; }
  // Nothing beyond the common parameters is needed, so isOwnValid also keeps its default.
  void addParameters(QZParameters&) override {}
};

// Selects the "vroot" parameter of the tree request. kQZVRootNone sends none, so leaving it out is
// the default.
enum QZVRootType : int { kQZVRootNone = 0, kQZVRootAccount = 1, kQZVRootVirtual = 2, kQZVRootClassicVirtual = 3 };

// A std::shared_ptr<QZTreeViewFolder>.
class QZGetTreeViewFolderRequest : public QZOperationRequest {
 public:
  QZGetTreeViewFolderRequest() { type = kQZGetTreeViewFolderRequest; }
  // Does not delegate to the default constructor, so it has to set type itself. It is explicit so
  // that a bare ID does not silently turn into a request.
  explicit QZGetTreeViewFolderRequest(std::optional<std::string> id, int root = kQZVRootNone)
      : folderID(std::move(id)), vRootType(root) {
    type = kQZGetTreeViewFolderRequest;
  }
  std::optional<std::string> folderID;
  // Unset means true here, unlike the other flags; building the parameters stores that true in
  // this field.
  Flag shouldIncludeFileBox;
  // Held as a plain int, so values outside the enum are possible; they send no "vroot".
  int vRootType = kQZVRootNone;
  std::any parseResponseFromJSONValue(const nlohmann::json& value) override;

 protected:
  const char* path() const override { return kPathTreeView; }
  // The tree page is addressed without an operation, so getHeaders leaves "op" out.
  const char* op() const override { return nullptr; }
  bool isOwnValid() override;
  void addParameters(QZParameters& p) override;
};

// A std::vector<std::shared_ptr<QZFile>>.
class QZGetFileInfoExRequest : public QZOperationRequest {
 public:
  QZGetFileInfoExRequest() { type = kQZGetFileInfoExRequest; }
  // One of the two is required, and fileID is the one sent if both are set.
  std::optional<std::string> fileID, filePath;
  // Sent as "false" when unset.
  Flag shouldGetAllVersions;
  std::any parseResponseFromJSONValue(const nlohmann::json& value) override;

 protected:
  const char* path() const override { return kPathFile; }
  const char* op() const override { return "getex"; }
  bool isOwnValid() override;
  void addParameters(QZParameters& p) override;
};

// The reply parsers, for the requests above and the fuzzers.
std::optional<std::vector<std::shared_ptr<QZFolder>>> parseBreadcrumbs(const nlohmann::json& value);
// nullopt for a value that is not an array; elements that are not objects or have no ID are left
// out of the list.
std::optional<std::vector<std::shared_ptr<QZFolder>>> parseFavoriteFolders(const nlohmann::json& value);
// nullptr for a value that is not an object or a tree deeper than kMaxFolderLevels.
std::shared_ptr<QZTreeViewFolder> parseFolderTree(const nlohmann::json& value);

// What a string reply becomes (link, create, delete): the text, else nothing.
std::any stringResult(const nlohmann::json& value);

}  // namespace qz
