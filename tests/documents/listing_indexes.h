#pragma once
// A listing record's sync indexes as one text, in key order, for comparing
// two readings of the same listing.

#include <map>
#include <optional>
#include <string>

#include "documents/qz/qz_items.h"

namespace qztest {

inline std::string syncIndexes(const qz::QZFolder& f) {
  std::string out;
  auto files = [&](const char* name, const std::optional<qz::QZFolder::FileIndex>& index) {
    std::map<std::string, std::string> sorted;
    if (index)
      for (const auto& [k, list] : *index)
        for (const auto& file : list) sorted[k] += file->ID.value_or("-") + ",";
    out += name;
    for (const auto& [k, v] : sorted) out += " " + k + "=" + v;
  };
  auto items = [&](const char* name, const std::optional<qz::QZFolder::ItemIndex>& index) {
    std::map<std::string, std::string> sorted;
    if (index)
      for (const auto& [k, item] : *index) sorted[k] = item->ID.value_or("-");
    out += name;
    for (const auto& [k, v] : sorted) out += " " + k + "=" + v;
  };
  files(" md5", f.md5Map);
  files(" name", f.filenameMap);
  items(" id", f.qzidMap);
  items(" stream", f.streamidMap);
  return out;
}

}  // namespace qztest
