/*
 * Builds the text dump of a catalogue item by recursion: a folder writes its name and hands each
 * child the same output string one level deeper, so the whole subtree lands in one text.
 */
#include "store/catalogue/jx_application.h"

#include <cstdio>

#include "base/uuid.h"

JXApplication::JXApplication() : appUUID(base::newUuidString()) {}

namespace {
void appendLine(std::string& out, int level, const char* label, const std::string& value) {
  out.append(size_t(level) * 4, ' ');
  out += label;
  out += value;
  out += '\n';
}
}  // namespace

std::string JXApplication::description() const {
  std::string out;
  description(out, 0);
  return out;
}

void JXApplication::description(std::string& out, int level) const {
  // The presence of the list decides, not its size: a folder with an empty list prints its
  // category line alone, although isCategory() is false for it.
  if (children) {
    appendLine(out, level, "category: ", category);
    for (auto& child : *children)
      if (child) child->description(out, level + 1);
    return;
  }
  appendLine(out, level, "appUUID:          ", appUUID);
  appendLine(out, level, "friendlyAppName:  ", friendlyAppName());
  appendLine(out, level, "uniqueAppName:    ", uniqueAppName());
  appendLine(out, level, "shortDescription: ", shortDescription);
  appendLine(out, level, "keyword:          ", keyword);
  appendLine(out, level, "children:         ", "0");
  appendLine(out, level, "isRecent:         ", isRecent() ? "1" : "0");
  appendLine(out, level, "isRunning:        ", running ? "1" : "0");
  out += '\n';
}
