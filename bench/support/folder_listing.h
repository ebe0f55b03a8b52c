#pragma once
// The scripted file-sharing service's large listing ("bigN"): the folder's
// own entry first, then count children, every tenth a folder. Made once per
// count and kept for the run.
#include <cstdio>
#include <map>
#include <string>

#include <nlohmann/json.hpp>

namespace benchsupport {

inline const std::string& folderListing(int count) {
  static std::map<int, std::string> made;
  auto& text = made[count];
  if (!text.empty()) return text;
  nlohmann::json entries = nlohmann::json::array();
  entries.push_back({{"id", "big"}, {"type", "folder"}, {"isparent", true}, {"displayname", "Big"}, {"filecount", count},
                     {"parentid", "root"}});
  char buf[64];
  for (int i = 0; i < count; ++i) {
    nlohmann::json e;
    std::snprintf(buf, sizeof buf, "e%06d", i);
    e["id"] = buf;
    e["type"] = i % 10 == 0 ? "folder" : "file";
    std::snprintf(buf, sizeof buf, "Item %06d", count - i);
    e["displayname"] = buf;
    std::snprintf(buf, sizeof buf, "item%06d.txt", i);
    e["filename"] = buf;
    e["size"] = std::to_string(1000 + i);
    std::snprintf(buf, sizeof buf, "%032x", i);
    e["md5"] = buf;
    std::snprintf(buf, sizeof buf, "s%06d", i);
    e["streamid"] = buf;
    std::snprintf(buf, sizeof buf, "2024%02d%02d120000", 1 + i % 12, 1 + i % 28);
    e["creationdate"] = buf;
    e["creatorlname"] = "Lee";
    e["creatorfname"] = "Ann";
    e["parentid"] = "big";
    entries.push_back(std::move(e));
  }
  text = entries.dump();
  return text;
}

}  // namespace benchsupport
