#include "ipc/helper_class_methods.h"

#include <plist/plist.h>
#include <strings.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <vector>

#include "base/uuid.h"
#include "platform/localized_strings.h"

namespace ipc {

namespace {

constexpr size_t kMaxResource = 1 << 20;

// Key -> text value of the resource's top dictionary, in its order.
std::vector<std::pair<std::string, std::string>> readResource() {
  std::vector<std::pair<std::string, std::string>> out;
  std::ifstream in(HelperClassMethods::resourcePath(), std::ios::binary);
  if (!in) return out;
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (bytes.empty() || bytes.size() > kMaxResource) return out;
  plist_t root = nullptr;
  plist_from_memory(bytes.data(), uint32_t(bytes.size()), &root);
  if (!root) return out;
  std::unique_ptr<void, void (*)(void*)> guard(root, [](void* p) { plist_free(static_cast<plist_t>(p)); });
  if (plist_get_node_type(root) != PLIST_DICT) return out;
  plist_dict_iter it = nullptr;
  plist_dict_new_iter(root, &it);
  for (;;) {
    char* key = nullptr;
    plist_t value = nullptr;
    plist_dict_next_item(root, it, &key, &value);
    if (!key) break;
    if (value && plist_get_node_type(value) == PLIST_STRING) {
      char* s = nullptr;
      plist_get_string_val(value, &s);
      if (s) out.emplace_back(key, s);
      std::free(s);
    }
    std::free(key);
  }
  std::free(it);
  return out;
}

}  // namespace

std::filesystem::path HelperClassMethods::resourcePath() {
  return platform::LocalizedStrings::main().resourceDirectory() / "Orvane.plist";
}

std::optional<std::string> HelperClassMethods::GetValueForKey(const std::string& key) {
  for (auto& [k, v] : readResource())
    if (k == key) return v;
  return std::nullopt;
}

std::optional<std::string> HelperClassMethods::GetValueForCaseInsensitiveKey(const std::string& key) {
  auto entries = readResource();
  for (auto& [k, v] : entries)
    if (k == key) return v;
  for (auto& [k, v] : entries)
    if (k.size() == key.size() && strncasecmp(k.c_str(), key.c_str(), k.size()) == 0) return v;
  return std::nullopt;
}

std::string HelperClassMethods::GenerateUUID() { return base::newUuidString(); }

}  // namespace ipc
