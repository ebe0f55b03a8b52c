#pragma once
// The system search index of items the application offers to the device's
// search (the recently used applications), kept in an SQLite database
// under Library/SearchIndex. Each call opens the database of the current
// data root and answers at once; an error leaves the index as it was.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"

namespace platform {

struct SearchableItem {
  std::string uniqueIdentifier;
  std::string domainIdentifier;
  std::string contentType;  // "public.image" for an image
  std::string title;
  std::string contentDescription;
  std::vector<std::string> keywords;
  std::vector<uint8_t> thumbnailData;  // PNG
};

class SearchIndex {
 public:
  static constexpr const char* kErrorDomain = "SearchIndexErrorDomain";
  static constexpr const char* kContentTypeImage = "public.image";

  // The application's default index: Library/SearchIndex/index.sqlite of
  // the data root at the time of each call.
  static SearchIndex& defaultSearchableIndex();
  // An index in a file of its own; none: the default's place.
  explicit SearchIndex(std::optional<std::filesystem::path> file = std::nullopt);

  std::optional<base::Error> deleteAllSearchableItems();
  // An item with an identifier already indexed replaces it.
  std::optional<base::Error> indexSearchableItems(const std::vector<SearchableItem>& items);
  // Every item, by identifier.
  std::vector<SearchableItem> allItems(base::Error* error = nullptr) const;
  // Items whose title or a keyword contains the text, ignoring ASCII case.
  std::vector<SearchableItem> search(const std::string& text) const;

  std::filesystem::path path() const;

 private:
  std::optional<std::filesystem::path> file_;
};

}  // namespace platform
