// An agent service's enumeration or reconnect reply: cut into segments,
// each read as application data and as a session. A segment never reaches
// past the reply, and every icon built is a whole ICO file.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "store/agent/agent_replies.h"
#include "store/apps/morvath_app_resource.h"
#include "store/apps/morvath_app_tree_node.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  SegmentAppListXML segments(text);
  segments.scanForSegments();
  for (size_t i = 0; i < segments.count(); ++i) {
    auto seg = segments.segmentAtIndex(i);
    if (!seg || seg->size() > segments.xmlHeader.size() + 1 + text.size()) std::abort();
    if (auto node = ParseAppDataXML().createMorvathAppTreeNodeWithAppXMLData(*seg)) {
      auto raw = node->myAppResource->rawIconData();
      if (raw && (raw->size() < 62 || (*raw)[2] != 1)) std::abort();
    }
    ParseSessionDataXML().createMorvathAppResourceWithAppXMLData(*seg);
  }
  if (segments.segmentAtIndex(segments.count())) std::abort();
  return 0;
}
