#pragma once
// The single-sign-on service scripted: what the manager selected and saved,
// policy documents as Base64 "name=value" lines, group keys made from the
// group's name, and stores whose network location and logon are scripted.

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/base64.h"
#include "mobile_app_fixture.h"

namespace storetest {

// A policy document in the scripted form.
inline std::string policies(const std::map<std::string, std::string>& values) {
  std::string text;
  for (auto& [k, v] : values) text += k + "=" + v + "\n";
  return base::base64Encode(std::vector<uint8_t>(text.begin(), text.end()));
}

// A store whose inside probe is scripted.
class ScriptedStore : public Store {
 public:
  using Store::Store;
  bool inside = false;
  std::optional<base::Error> insideError;
  int insideAsked = 0;
  bool isPortivoInternal(std::optional<base::Error>* error) override {
    ++insideAsked;
    if (error) *error = insideError;
    return inside;
  }
};

class SingleSignOnTest : public MobileAppTest {
 protected:
  void SetUp() override {
    MobileAppTest::SetUp();
    auto& l = storeLinks();
    l.setStoreId = [this](const std::string& id) { selected.push_back("id " + id); };
    l.setEncryptionKey = [this](const std::string& key) { selected.push_back("key " + key); };
    l.saveDictionaryToPasteboard = [this](const SSODictionary& d) {
      saved.push_back(d);
      return saveAnswer;
    };
    l.policiesFromBase64String = [](const std::string& b64) -> std::optional<std::map<std::string, std::string>> {
      auto bytes = base::base64Decode(b64);
      if (!bytes) return std::nullopt;
      std::map<std::string, std::string> out;
      std::string text(bytes->begin(), bytes->end());
      for (size_t at = 0; at < text.size();) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        auto line = text.substr(at, end - at);
        auto eq = line.find('=');
        if (eq != std::string::npos) out[line.substr(0, eq)] = line.substr(eq + 1);
        at = end + 1;
      }
      return out;
    };
    l.getKeyForSecurityGroup = [this](const std::string& group) -> std::optional<std::vector<uint8_t>> {
      groupsAsked.push_back(group);
      std::string k = "key-of-" + group;
      return std::vector<uint8_t>(k.begin(), k.end());
    };
  }

  // Lists a scripted store under the name (the manager keeps this object).
  std::shared_ptr<ScriptedStore> listScripted(const std::string& name, const std::string& uuid = "") {
    auto s = uuid.empty() ? std::make_shared<ScriptedStore>() : std::make_shared<ScriptedStore>(uuid);
    s->name = name;
    s->address = "https://" + name + ".example/x";
    EXPECT_TRUE(manager().addStore(*s));
    auto listed = manager().storeForName(name);
    EXPECT_TRUE(manager().updateStore(s, *listed));
    EXPECT_EQ(manager().storeForName(name), s);
    return s;
  }
  // The data saved last for a store.
  std::optional<SSODictionary> savedFor(const std::string& uuid) const {
    for (auto it = saved.rbegin(); it != saved.rend(); ++it)
      if (it->value("StoreID", "") == uuid) return *it;
    return std::nullopt;
  }

  std::vector<std::string> selected, groupsAsked;
  std::vector<SSODictionary> saved;
  bool saveAnswer = true;
};

}  // namespace storetest
