#include "store/agent/agent_replies.h"

#include <libxml/parser.h>

#include <algorithm>
#include <cctype>
#include <map>

#include "store/apps/morvath_app_resource.h"
#include "store/apps/morvath_app_tree_node.h"

namespace {

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }

std::string lower(std::string s) {
  for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

uint32_t leadingUnsigned(const std::string& s) {
  size_t i = 0;
  while (i < s.size() && isSpace(s[i])) ++i;
  bool negative = i < s.size() && s[i] == '-';
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  uint64_t v = 0;
  for (; i < s.size() && std::isdigit(static_cast<unsigned char>(s[i])); ++i) {
    v = v * 10 + uint64_t(s[i] - '0');
    if (v > 0xffffffffu) v = 0xffffffffu;
  }
  return negative ? 0 : uint32_t(v);
}

using Attributes = std::map<std::string, std::string>;

Attributes readAttributes(int count, const xmlChar** attrs) {
  Attributes out;
  for (int i = 0; i < count && attrs; ++i) {
    const xmlChar** a = attrs + 5 * i;
    out[reinterpret_cast<const char*>(a[0])] =
        std::string(reinterpret_cast<const char*>(a[3]), reinterpret_cast<const char*>(a[4]));
  }
  return out;
}

// One SAX2 pass over a segment; the delegate sees element starts, ends and
// characters. A fatal error ends the pass, keeping what was seen.
struct SaxDelegate {
  virtual ~SaxDelegate() = default;
  virtual void start(const std::string& name, const Attributes& attrs) = 0;
  virtual void end(const std::string& name) = 0;
  std::string text;
};

void saxParse(const std::vector<uint8_t>& data, SaxDelegate& d) {
  xmlSAXHandler h{};
  h.initialized = XML_SAX2_MAGIC;
  h.startElementNs = [](void* ctx, const xmlChar* local, const xmlChar*, const xmlChar*, int, const xmlChar**,
                        int nAttrs, int, const xmlChar** attrs) {
    auto* self = static_cast<SaxDelegate*>(static_cast<xmlParserCtxt*>(ctx)->_private);
    self->text.clear();
    self->start(reinterpret_cast<const char*>(local), readAttributes(nAttrs, attrs));
  };
  h.endElementNs = [](void* ctx, const xmlChar* local, const xmlChar*, const xmlChar*) {
    static_cast<SaxDelegate*>(static_cast<xmlParserCtxt*>(ctx)->_private)->end(reinterpret_cast<const char*>(local));
  };
  h.characters = [](void* ctx, const xmlChar* ch, int len) {
    static_cast<SaxDelegate*>(static_cast<xmlParserCtxt*>(ctx)->_private)
        ->text.append(reinterpret_cast<const char*>(ch), size_t(len));
  };
  xmlParserCtxt* ctxt = xmlCreatePushParserCtxt(&h, nullptr, nullptr, 0, nullptr);
  if (!ctxt) return;
  ctxt->_private = &d;
  // The SAX callbacks get the context (userData is the context itself).
  ctxt->userData = ctxt;
  xmlCtxtUseOptions(ctxt, XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_NOCDATA);
  if (!data.empty()) xmlParseChunk(ctxt, reinterpret_cast<const char*>(data.data()), int(std::min<size_t>(data.size(), 1u << 30)), 0);
  xmlParseChunk(ctxt, nullptr, 0, 1);
  xmlFreeParserCtxt(ctxt);
}

struct AppDataDelegate : SaxDelegate {
  std::shared_ptr<MorvathAppResource> app = std::make_shared<MorvathAppResource>();
  Attributes currentAttributes;
  bool inSettings = false;
  std::optional<std::string> iconData;
  uint32_t width = 0, bpp = 0;

  void start(const std::string& name, const Attributes& attrs) override {
    if (name == "Details") return;
    if (name == "Settings") {
      inSettings = true;
      auto it = attrs.find("appisdesktop");
      app->appIsDesktop = it != attrs.end() && lower(it->second) == "true";
      return;
    }
    currentAttributes = attrs;
  }
  void end(const std::string& name) override {
    if (name == "AppData") {
      if (iconData && bpp != 0)
        setIconFromASCII(*app, *iconData, width, bpp);
      else if (iconData)
        setIconFromASCII(*app, *iconData);
    } else if (name == "Settings") {
      inSettings = false;
    } else if (name == "Description") {
      if (inSettings) app->description = text;
    } else if (name == "InName") {
      app->inName = text;
    } else if (name == "FName") {
      app->fName = text;
    } else if (name == "Folder") {
      if (text.empty() || text == "\\")
        app->folder.reset();
      else
        app->folder = text;
    } else if (name == "WinWidth") {
      app->winWidth = leadingUnsigned(text);
    } else if (name == "WinHeight") {
      app->winHeight = leadingUnsigned(text);
    } else if (name == "WinColor") {
      app->winColor = leadingUnsigned(text);
    } else if (name == "WinScale") {
      app->winScale = leadingUnsigned(text);
    } else if (name == "VideoType") {
      app->videoType = text;
    } else if (name == "SSLEnabled") {
      app->sslEnabled = lower(text) == "true";
    } else if (name == "RemoteAccessEnabled") {
      app->remoteAccessEnabled = lower(text) == "true";
    } else if (name == "Icon") {
      if (!iconData) iconData = text;
    } else if (name == "IconData") {
      auto attr = [&](const char* key) {
        auto it = currentAttributes.find(key);
        return it == currentAttributes.end() ? 0u : leadingUnsigned(it->second);
      };
      uint32_t b = attr("bpp"), s = attr("size");
      if (b > bpp || (b == bpp && s > width)) {
        iconData = text;
        bpp = b;
        width = s;
        text.clear();
      }
    } else if (name == "ContentAddress") {
      app->contentURL = text;
    } else if (name == "SeqNo") {
      app->seqNo = text;
    } else if (name == "ClientType") {
      app->clientType = text;
    }
  }
};

struct SessionDelegate : SaxDelegate {
  std::optional<std::string> SessionId, InName, HostId;
  void start(const std::string&, const Attributes&) override {}
  void end(const std::string& name) override {
    if (name == "InName")
      InName = text;
    else if (name == "SessionId")
      SessionId = text;
    else if (name == "HostId")
      HostId = text;
  }
};

// Reverses the order of rows of rowBytes; a row over 2048 bytes is refused.
bool reverseRows(std::vector<uint8_t>& data, size_t rowBytes) {
  if (rowBytes == 0 || rowBytes > 2048 || data.size() % rowBytes) return false;
  size_t rows = data.size() / rowBytes;
  for (size_t i = 0; i < rows / 2; ++i)
    std::swap_ranges(data.begin() + long(i * rowBytes), data.begin() + long((i + 1) * rowBytes),
                     data.begin() + long((rows - 1 - i) * rowBytes));
  return true;
}

bool knownDepth(uint32_t b) { return b == 1 || b == 4 || b == 8 || b == 16 || b == 24 || b == 32; }

void put16(std::vector<uint8_t>& o, uint32_t v) {
  o.push_back(uint8_t(v));
  o.push_back(uint8_t(v >> 8));
}
void put32(std::vector<uint8_t>& o, uint32_t v) {
  put16(o, v & 0xffff);
  put16(o, v >> 16);
}

const uint32_t kPalette16[16] = {0x000000, 0x800000, 0x008000, 0x808000, 0x000080, 0x800080, 0x008080, 0x808080,
                                 0xC0C0C0, 0xFF0000, 0x00FF00, 0xFFFF00, 0x0000FF, 0xFF00FF, 0x00FFFF, 0xFFFFFF};

// The palette of a depth: 2, 16 or 256 entries as red-green-blue; none
// above 8 bits. 256: the 16 above, a 6x6x6 colour cube, 24 greys.
std::vector<uint32_t> paletteFor(uint32_t b) {
  if (b == 1) return {0x000000, 0xFFFFFF};
  if (b == 4) return {std::begin(kPalette16), std::end(kPalette16)};
  if (b != 8) return {};
  std::vector<uint32_t> p(std::begin(kPalette16), std::end(kPalette16));
  for (uint32_t r = 0; r < 6; ++r)
    for (uint32_t g = 0; g < 6; ++g)
      for (uint32_t bl = 0; bl < 6; ++bl) p.push_back((r * 51) << 16 | (g * 51) << 8 | bl * 51);
  for (uint32_t i = 0; i < 24; ++i) {
    uint32_t v = 8 + i * 10;
    p.push_back(v << 16 | v << 8 | v);
  }
  return p;
}

}  // namespace

void SegmentAppListXML::scanForSegments() {
  xmlHeader.clear();
  segmentLocations.clear();
  const std::string& s = xmlString;
  auto decl = s.find("?>");
  if (decl != std::string::npos && decl > 0) xmlHeader = s.substr(0, decl + 2);
  static const std::string open = "<AppData", close = "</AppData>";
  size_t pos = s.find(open);
  if (pos == std::string::npos) return;
  size_t last = pos;
  while (pos != std::string::npos) {
    segmentLocations.push_back(pos);
    last = pos;
    size_t c = s.find(close, pos + open.size());
    if (c == std::string::npos) break;
    pos = s.find(open, c + close.size());
  }
  size_t c = s.find(close, last + open.size());
  if (c == std::string::npos) return;
  size_t end = c + close.size();
  bool more = std::any_of(s.begin() + long(end), s.end(), [](char ch) { return !isSpace(ch); });
  if (more) segmentLocations.push_back(end);
}

std::optional<std::vector<uint8_t>> SegmentAppListXML::segmentAtIndex(size_t index) const {
  if (index >= count()) return std::nullopt;
  std::string seg = xmlHeader + "\n" +
                    xmlString.substr(segmentLocations[index], segmentLocations[index + 1] - segmentLocations[index]);
  return std::vector<uint8_t>(seg.begin(), seg.end());
}

std::shared_ptr<MorvathAppTreeNode> ParseAppDataXML::createMorvathAppTreeNodeWithAppXMLData(
    const std::vector<uint8_t>& data) {
  AppDataDelegate d;
  saxParse(data, d);
  if (d.app->contentURL && d.app->contentURL->find("://") == std::string::npos) return nullptr;
  auto app = d.app;
  return std::make_shared<MorvathAppTreeNode>(app->fName, app);
}

std::shared_ptr<MorvathAppResource> ParseSessionDataXML::createMorvathAppResourceWithAppXMLData(
    const std::vector<uint8_t>& data) {
  SessionDelegate d;
  saxParse(data, d);
  auto app = std::make_shared<MorvathAppResource>();
  app->inName = d.InName;
  app->HostId = d.HostId;
  app->SessionId = d.SessionId;
  app->clientType = "rxp30";
  return app;
}

size_t iconColourRowBytes(uint32_t width, uint32_t bitDepth) { return ((size_t(width) * bitDepth + 31) / 32) * 4; }
size_t iconMaskRowBytes(uint32_t width) { return ((size_t(width) + 31) / 32) * 4; }

std::optional<std::vector<uint8_t>> buildIconFrom(const std::vector<uint8_t>& colour, const std::vector<uint8_t>& mask,
                                                  uint32_t width, uint32_t height, uint32_t bitDepth) {
  if (width == 0 || height == 0 || width > 256 || height > 256 || !knownDepth(bitDepth)) return std::nullopt;
  if (colour.size() != iconColourRowBytes(width, bitDepth) * height || mask.size() != iconMaskRowBytes(width) * height)
    return std::nullopt;
  auto palette = paletteFor(bitDepth);
  uint32_t imageSize = uint32_t(40 + palette.size() * 4 + colour.size() + mask.size());
  std::vector<uint8_t> o;
  o.reserve(22 + imageSize);
  put16(o, 0);
  put16(o, 1);
  put16(o, 1);
  o.push_back(uint8_t(width & 0xff));  // 256 is written as 0
  o.push_back(uint8_t(height & 0xff));
  o.push_back(bitDepth == 4 ? 16 : bitDepth == 1 ? 2 : 0);
  o.push_back(0);
  put16(o, 1);
  put16(o, bitDepth);
  put32(o, imageSize);
  put32(o, 22);
  put32(o, 40);
  put32(o, width);
  put32(o, 2 * height);
  put16(o, 1);
  put16(o, bitDepth);
  for (int i = 0; i < 6; ++i) put32(o, 0);
  for (uint32_t rgb : palette) {
    o.push_back(uint8_t(rgb));
    o.push_back(uint8_t(rgb >> 8));
    o.push_back(uint8_t(rgb >> 16));
    o.push_back(0);
  }
  o.insert(o.end(), colour.begin(), colour.end());
  o.insert(o.end(), mask.begin(), mask.end());
  return o;
}

bool setIconFromASCII(MorvathAppResource& app, const std::string& text) {
  if (text.size() != 1280) return false;
  for (char c : text)
    if (static_cast<unsigned char>(c) > 0x7f) return false;
  std::vector<uint8_t> bytes(640);
  for (size_t i = 0; i < 640; ++i)
    bytes[i] = uint8_t((16u * uint8_t(text[2 * i]) + uint8_t(text[2 * i + 1]) + 175u) & 0xff);
  std::vector<uint8_t> mask(bytes.begin(), bytes.begin() + 128), colour(bytes.begin() + 128, bytes.end());
  reverseRows(mask, 4);
  reverseRows(colour, 16);
  auto icon = buildIconFrom(colour, mask, 32, 32, 4);
  if (!icon) return false;
  app.setRawIconData(std::move(icon));
  return true;
}

bool setIconFromASCII(MorvathAppResource& app, const std::string& text, uint32_t width, uint32_t bitDepth) {
  if (width == 0 || width > 256 || !knownDepth(bitDepth)) return false;
  size_t maskRow = iconMaskRowBytes(width), colourRow = iconColourRowBytes(width, bitDepth);
  size_t maskSize = maskRow * width, colourSize = colourRow * width;
  if (maskSize + colourSize > text.size() + 32) return false;
  static const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::vector<uint8_t> bytes;
  if (text.empty()) bytes.assign(3, 0);
  for (size_t i = 0; i + 4 <= text.size(); i += 4) {
    uint32_t v = 0;
    for (size_t k = 0; k < 4; ++k) {
      auto p = alphabet.find(text[i + k]);
      v = v << 6 | (p == std::string::npos ? 0u : uint32_t(p));
    }
    bytes.push_back(uint8_t(v >> 16));
    bytes.push_back(uint8_t(v >> 8));
    bytes.push_back(uint8_t(v));
  }
  bytes.resize(std::max(bytes.size(), maskSize + colourSize), 0);
  std::vector<uint8_t> mask(bytes.begin(), bytes.begin() + long(maskSize));
  std::vector<uint8_t> colour(bytes.begin() + long(maskSize), bytes.begin() + long(maskSize + colourSize));
  if (!reverseRows(mask, maskRow) || !reverseRows(colour, colourRow)) return false;
  auto icon = buildIconFrom(colour, mask, width, width, bitDepth);
  if (!icon) return false;
  app.setRawIconData(std::move(icon));
  return true;
}
