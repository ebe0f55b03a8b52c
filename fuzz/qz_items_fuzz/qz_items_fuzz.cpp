// Every reply parser of the service's items on arbitrary JSON. Byte 0 picks
// the parser (and, for listings and searches, the box, sync and version
// flags); the rest is the JSON text. Parsers must not throw, a listing never
// holds two children with one id (and reads from its text as from its tree),
// and a tree is never deeper than the limit.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>

#include "documents/qz/qz_folder_requests.h"
#include "documents/qz/qz_items.h"
#include "documents/qz/qz_search.h"
#include "documents/qz/qz_sharing_requests.h"

namespace {

size_t depth(const qz::QZTreeViewFolder& node) {
  size_t deepest = 0;
  if (node.children)
    for (const auto& c : *node.children) deepest = std::max(deepest, depth(*c));
  return deepest + 1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t mode = data[0];
  auto value = nlohmann::json::parse(data + 1, data + size, nullptr, false);
  if (value.is_discarded()) return 0;
  switch (mode % 10) {
    case 0: {
      auto f = qz::QZFolder::parseQZFolderUsingJSONValue(value, mode & 0x10, mode & 0x20);
      if (!f || !f->contents) std::abort();
      std::set<std::string> ids;
      for (const auto& c : *f->contents)
        if (c->ID && !ids.insert(*c->ID).second) std::abort();
      // Read from the text entry by entry: the same record.
      auto t = qz::QZFolder::parseQZFolderUsingJSONText(
          std::string_view(reinterpret_cast<const char*>(data + 1), size - 1), mode & 0x10, mode & 0x20);
      if (!t || t->description() != f->description()) std::abort();
      break;
    }
    case 1:
      if (auto f = qz::QZFile::parseQZFileUsingJSONValue(value)) (void)f->description();
      (void)qz::QZFile::parseQZFilesUsingJSONArray(value);
      break;
    case 2:
      if (auto n = qz::QZNote::parseQZNoteUsingJSONValue(value)) (void)n->description();
      if (auto l = qz::QZLink::parseQZLinkUsingJSONValue(value)) (void)l->description();
      break;
    case 3:
      if (auto t = qz::parseFolderTree(value)) {
        if (depth(*t) > qz::kMaxFolderLevels) std::abort();
        (void)t->description();
        (void)t->QZFolderRepresentation();
      }
      break;
    case 4:
      if (auto list = qz::parseBreadcrumbs(value))
        if (list->size() > qz::kMaxFolderLevels) std::abort();
      break;
    case 5:
      (void)qz::parseFavoriteFolders(value);
      break;
    case 6: {
      qz::QZSearchResults out;
      auto items = qz::QZSearchResults::parseSearchResultsUsingJSONArray(value, &out, mode & 0x10);
      std::set<std::string> ids;
      for (const auto& i : items)
        if (i->ID && !ids.insert(*i->ID).second) std::abort();
      (void)out.description();
      break;
    }
    case 7: {
      auto list = qz::QZContact::parseContactListFromJSONArray(value);
      qz::QZContact::getQZContactSortDescriptor().sort(list);
      for (const auto& c : list) (void)c->description();
      break;
    }
    case 8:
      (void)qz::parseAccessList(value);
      break;
    case 9: {
      qz::QZSearchRequest r;
      r.searchQuery = "q";
      (void)r.parseResponseFromJSONValue(value);
      break;
    }
  }
  return 0;
}
