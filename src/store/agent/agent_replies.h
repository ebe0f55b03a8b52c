#pragma once
// The agent service's enumeration and reconnect replies: cut into one small
// document per "AppData" element, each read by a fresh SAX2 parse into one
// resource record. A malformed segment keeps what its parse collected.
// Icons arrive as text and are turned into an icon file (rawIconData).

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class MorvathAppResource;
class MorvathAppTreeNode;

class SegmentAppListXML {
 public:
  explicit SegmentAppListXML(std::string text) : xmlString(std::move(text)) {}
  void scanForSegments();
  size_t count() const { return segmentLocations.size() < 2 ? 0 : segmentLocations.size() - 1; }
  // Header, a line feed and the segment's text; none at or past count.
  std::optional<std::vector<uint8_t>> segmentAtIndex(size_t index) const;

  std::string xmlString, xmlHeader;
  std::vector<size_t> segmentLocations;
};

class ParseAppDataXML {
 public:
  // The leaf carrying the application; none for a relative content address.
  std::shared_ptr<MorvathAppTreeNode> createMorvathAppTreeNodeWithAppXMLData(const std::vector<uint8_t>& data);
};

class ParseSessionDataXML {
 public:
  std::shared_ptr<MorvathAppResource> createMorvathAppResourceWithAppXMLData(const std::vector<uint8_t>& data);
};

// The legacy icon text: 1280 letters "A".."P", mask then 4-bit colour of a
// 32 x 32 icon. YES when the icon was made.
bool setIconFromASCII(MorvathAppResource& app, const std::string& text);
// Base64 mask and colour of a width x width icon at bitDepth bits.
bool setIconFromASCII(MorvathAppResource& app, const std::string& text, uint32_t width, uint32_t bitDepth);
// A single-image icon file from colour and mask rows (bottom row first,
// already padded); none for a size or depth we do not build.
std::optional<std::vector<uint8_t>> buildIconFrom(const std::vector<uint8_t>& colour, const std::vector<uint8_t>& mask,
                                                  uint32_t width, uint32_t height, uint32_t bitDepth);
// Row sizes in the icon file: colour rows to 4 bytes, mask rows to 32 bits.
size_t iconColourRowBytes(uint32_t width, uint32_t bitDepth);
size_t iconMaskRowBytes(uint32_t width);
