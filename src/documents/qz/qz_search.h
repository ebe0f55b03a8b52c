#pragma once
// Address-book entries, search results and the search request.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "documents/qz/qz_items.h"
#include "documents/qz/qz_json.h"
#include "documents/qz/qz_request.h"

namespace qz {

class QZContact {
 public:
  using Text = std::optional<std::string>;
  Text name, primaryEmailAddress, userID, company;
  bool isGroup = false;

  // Empty when an element is not an object.
  static std::vector<std::shared_ptr<QZContact>> parseContactListFromJSONArray(const nlohmann::json& array);

  // Groups before users, then names case-insensitively; applied with
  // ascending false, as the descriptor says.
  struct SortDescriptor {
    bool ascending = false;
    std::function<QZComparisonResult(const QZContact&, const QZContact&)> comparator;
    void sort(std::vector<std::shared_ptr<QZContact>>& list) const;
  };
  static SortDescriptor getQZContactSortDescriptor();

  nlohmann::json dictionaryRepresentation() const;
  std::string description() const { return textOf(dictionaryRepresentation()); }
};

class QZSearchResults {
 public:
  std::optional<std::string> searchQuery;
  std::optional<std::vector<QZItem>> results;
  std::optional<bool> partialResultsReturned;

  static std::vector<QZItem> parseSearchResultsUsingJSONArray(const nlohmann::json& array, QZSearchResults* output,
                                                              bool shouldFilterOutVersions);
  static std::vector<QZItem> parseSearchResultsUsingJSONArray(const nlohmann::json& array, QZSearchResults* output) {
    return parseSearchResultsUsingJSONArray(array, output, false);
  }
  static std::vector<QZItem> parseSearchResultsUsingJSONArray(const nlohmann::json& array) {
    return parseSearchResultsUsingJSONArray(array, nullptr, false);
  }

  nlohmann::json dictionaryRepresentation() const;
  std::string description() const { return textOf(dictionaryRepresentation()); }
};

class QZSearchRequest : public QZAPIRequest {
 public:
  QZSearchRequest() { type = kQZSearchRequest; }
  std::optional<std::string> searchQuery;
  std::optional<bool> shouldReturnPartialResults, shouldFilterOutVersions;

  bool isValidRequest() override;
  std::optional<std::string> getURLString() override;
  std::optional<QZParameters> getHeaders() override;
  // A std::shared_ptr<QZSearchResults>.
  std::any parseResponseFromJSONValue(const nlohmann::json& value) override;
};

}  // namespace qz
