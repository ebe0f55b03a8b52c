#pragma once
// The service's items (folders, file boxes, files, notes, links) as records,
// built from the JSON values of its replies, and the node of a folder tree.
// Parsers never throw: a malformed entry ends a listing's walk with what was
// read so far.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "documents/qz/qz_json.h"

namespace qz {

class QZFile;

enum QZComparisonResult : int { kOrderedAscending = -1, kOrderedSame = 0, kOrderedDescending = 1 };

class QZGenericDataType {
 public:
  using Text = std::optional<std::string>;
  virtual ~QZGenericDataType() = default;

  uint64_t size = 0;
  Text details, parentID, filename, displayName, grandparentID, parentName;
  int32_t creationDate = 0;
  Text creatorName, ID, type;
  bool canDownload = false, canDelete = false, canUpload = false, canView = false;
  float rank = 0;
  Text parentSemanticPath, creationDateString, alias, sizeAsString, streamID;
  std::optional<std::vector<std::shared_ptr<QZFile>>> versions;
  Text qzPath;
  bool canManagePermissions = false;
  std::optional<double> expirationDate;  // seconds since 1970
  Text url;

  // The order of a folder's contents: folders first, then by name.
  QZComparisonResult QZGenericDataTypeCompare(const QZGenericDataType& other) const;

  virtual nlohmann::json dictionaryRepresentation() const;
  std::string description() const { return textOf(dictionaryRepresentation()); }
};

using QZItem = std::shared_ptr<QZGenericDataType>;

class QZFile : public QZGenericDataType {
 public:
  Text MD5, thumb600;

  // nullptr when the value is not an object or its date cannot be read.
  static std::shared_ptr<QZFile> parseQZFileUsingJSONValue(const nlohmann::json& value);
  static std::vector<std::shared_ptr<QZFile>> parseQZFilesUsingJSONArray(const nlohmann::json& array);
  nlohmann::json dictionaryRepresentation() const override;
};

class QZNote : public QZGenericDataType {
 public:
  static std::shared_ptr<QZNote> parseQZNoteUsingJSONValue(const nlohmann::json& value);
};

class QZLink : public QZGenericDataType {
 public:
  static std::shared_ptr<QZLink> parseQZLinkUsingJSONValue(const nlohmann::json& value);
  nlohmann::json dictionaryRepresentation() const override;
};

class QZFolder : public QZGenericDataType {
 public:
  using FileIndex = std::unordered_map<std::string, std::vector<std::shared_ptr<QZFile>>>;
  using ItemIndex = std::unordered_map<std::string, QZItem>;

  uint64_t numberOfFiles = 0;
  std::optional<std::vector<QZItem>> contents;
  bool isEmpty = true;
  Text fileCountAsString;
  bool isFavoriteFolder = false;
  std::optional<int32_t> progenyEditDate;
  // Sync indexes, only on folders read for sync.
  std::optional<FileIndex> md5Map, filenameMap;
  std::optional<ItemIndex> qzidMap, streamidMap;

  // Never nullptr.
  static std::shared_ptr<QZFolder> parseQZFolderUsingJSONValue(const nlohmann::json& value, bool shouldIncludeFileBox,
                                                               bool forSync);
  static std::shared_ptr<QZFolder> parseQZFolderUsingJSONValue(const nlohmann::json& value, bool forSync) {
    return parseQZFolderUsingJSONValue(value, false, forSync);
  }
  // The same record read from the listing's text entry by entry, without a
  // tree of the whole reply; nullptr when the text is not JSON.
  static std::shared_ptr<QZFolder> parseQZFolderUsingJSONText(std::string_view text, bool shouldIncludeFileBox,
                                                              bool forSync);
  // The reader of a listing handed over as parse events (a reply's "value"):
  // its result is the record, or empty when the value is not an array.
  static std::unique_ptr<QZValueEvents> listingEvents(bool shouldIncludeFileBox, bool forSync);

  long contentsCount() const { return contents ? long(contents->size()) : -1; }
  void addItem(QZItem item);
  nlohmann::json dictionaryRepresentation() const override;
};

class QZTreeViewFolder {
 public:
  using Text = std::optional<std::string>;
  Text parentID, displayName, folderID;
  std::optional<std::vector<std::shared_ptr<QZTreeViewFolder>>> children;
  std::optional<bool> canUpload, canDownload, isFilled, isRoot, canCreateSubFolder;

  std::shared_ptr<QZFolder> QZFolderRepresentation() const;
  nlohmann::json dictionaryRepresentation() const;
  std::string description() const { return textOf(dictionaryRepresentation()); }
};

// Helpers the item, search and request parsers share.
namespace items {
// "size" and "filecount": a string with automatic base or a number; else 0.
uint64_t unsignedValue(const nlohmann::json* value);
bool isUnsignedValue(const nlohmann::json* value);
// "rank" and "ordernum": a string or a number as a 32-bit float; else 0.
float floatValue(const nlohmann::json* value);
// "creatorname", else "last, first", else one of them, else "Anonymous".
std::string creatorName(const nlohmann::json& entry);
std::optional<std::string> lowerString(const nlohmann::json& entry, const char* key);
// "%llu File%@": "1 File", "7 Files".
std::string fileCountText(uint64_t count);
// Case-insensitive comparison of two names; an absent one compares equal.
QZComparisonResult compareNames(const std::optional<std::string>& a, const std::optional<std::string>& b);
void debugLine(const std::string& line);
}  // namespace items

}  // namespace qz
