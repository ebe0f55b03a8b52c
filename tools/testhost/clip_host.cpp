// The host's side of the clipboard channel and the "clipboard" scenario.

#include "clip_host.h"

#include <chrono>
#include <cstring>

#include "base/bytes.h"
#include "desktop_host.h"
#include "tenvex_host.h"
#include "wiring_host.h"

namespace testhost::clip {

namespace {

void put16(Bytes& b, uint16_t v) {
  b.push_back(uint8_t(v));
  b.push_back(uint8_t(v >> 8));
}
void put32(Bytes& b, uint32_t v) {
  put16(b, uint16_t(v));
  put16(b, uint16_t(v >> 16));
}

constexpr uint16_t kNotifyOnly = 1, kFormatList = 2, kRenderFailed = 4;
constexpr uint16_t kUnicodeText = 13, kText = 1, kDib = 8;

// CF_TEXT of the client, read as code page 1252's Latin-1 part.
std::string fromLatin1(const Bytes& b) {
  std::string s;
  for (uint8_t c : b) {
    if (c == 0) break;
    if (c < 0x80) {
      s.push_back(char(c));
    } else {
      s.push_back(char(0xC0 | (c >> 6)));
      s.push_back(char(0x80 | (c & 0x3F)));
    }
  }
  return s;
}

}  // namespace

int ChannelOf(const std::vector<InitResponse>& responses) {
  return ChannelNamed(responses, "ORVCLIP");
}

Bytes InitRequest(uint16_t low, uint16_t high) {
  Bytes b;
  put16(b, 1);
  put16(b, low);
  put16(b, high);
  return b;
}

Bytes RegisterFormatRequest(const std::vector<std::pair<uint16_t, std::string>>& formats) {
  Bytes b;
  put16(b, 8);
  put16(b, 0);
  for (const auto& [code, name] : formats) {
    put16(b, code);
    put32(b, uint32_t(name.size() + 1));
    b.insert(b.end(), name.begin(), name.end());
    b.push_back(0);
  }
  put16(b, 0);
  put32(b, 0);
  return b;
}

Bytes NotifyPlace(uint16_t format) {
  Bytes b;
  put16(b, 3);
  put16(b, kNotifyOnly);
  put16(b, format);
  put32(b, 0);
  return b;
}

Bytes RenderRequest(uint16_t format) {
  Bytes b;
  put16(b, 4);
  put16(b, 0);
  put16(b, format);
  put16(b, 0);
  return b;
}

Bytes RenderReply(uint16_t format, const Bytes& data) {
  Bytes b;
  put16(b, 5);
  put16(b, 0);
  put16(b, format);
  put32(b, uint32_t(data.size()));
  b.insert(b.end(), data.begin(), data.end());
  return b;
}

bool ReadClientPacket(TestHost& host, uint8_t channel, Bytes* packet, int timeoutMs) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 10000 : timeoutMs);
  auto left = [&] {
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    return int(std::max<int64_t>(ms.count(), 1));
  };
  packet->clear();
  ClientCommand c;
  if (!host.waitForVirtualWrite(channel, &c, left())) return false;
  *packet = c.channelData();
  // A render reply longer than one chunk goes on in the next writes.
  if (packet->size() >= 10 && base::loadLe16(packet->data()) == 5 &&
      !(base::loadLe16(packet->data() + 2) & kRenderFailed)) {
    size_t whole = 10 + size_t(base::loadLe32(packet->data() + 6));
    while (packet->size() < whole) {
      if (!host.waitForVirtualWrite(channel, &c, left())) return false;
      Bytes more = c.channelData();
      packet->insert(packet->end(), more.begin(), more.end());
    }
  }
  return true;
}

Bytes Utf16(const std::string& s) {
  Bytes b;
  for (size_t i = 0; i < s.size();) {
    uint32_t c = uint8_t(s[i]);
    int n = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    if (n > 1) c &= 0xFF >> (n + 1);
    for (int k = 1; k < n && i + k < s.size(); ++k) c = c << 6 | (uint8_t(s[i + k]) & 0x3F);
    i += n;
    if (c >= 0x10000) {
      c -= 0x10000;
      put16(b, uint16_t(0xD800 | (c >> 10)));
      put16(b, uint16_t(0xDC00 | (c & 0x3FF)));
    } else {
      put16(b, uint16_t(c));
    }
  }
  put16(b, 0);
  return b;
}

std::string FromUtf16(const Bytes& b) {
  std::string s;
  for (size_t i = 0; i + 1 < b.size(); i += 2) {
    uint32_t c = base::loadLe16(b.data() + i);
    if (c == 0) break;
    if (c >= 0xD800 && c < 0xDC00 && i + 3 < b.size()) {
      c = 0x10000 + ((c - 0xD800) << 10) + (base::loadLe16(b.data() + i + 2) - 0xDC00);
      i += 2;
    }
    if (c < 0x80) {
      s.push_back(char(c));
    } else if (c < 0x800) {
      s.push_back(char(0xC0 | (c >> 6)));
      s.push_back(char(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
      s.push_back(char(0xE0 | (c >> 12)));
      s.push_back(char(0x80 | ((c >> 6) & 0x3F)));
      s.push_back(char(0x80 | (c & 0x3F)));
    } else {
      s.push_back(char(0xF0 | (c >> 18)));
      s.push_back(char(0x80 | ((c >> 12) & 0x3F)));
      s.push_back(char(0x80 | ((c >> 6) & 0x3F)));
      s.push_back(char(0x80 | (c & 0x3F)));
    }
  }
  return s;
}

bool PlayClipboard(TestHost& host, const ClipboardScript& script, std::string* deviceText) {
  int ch = ChannelOf(host.initResponses());
  if (ch < 0) return host.fail("clipboard: the client opened no ORVCLIP channel");
  uint8_t channel = uint8_t(ch);
  host.note("clipboard: channel " + std::to_string(ch));
  Bytes p;

  if (!host.sendVirtualWrite(channel, InitRequest(1, 2))) return false;
  if (!ReadClientPacket(host, channel, &p, script.waitMs)) return host.fail("clipboard: no init reply");
  if (p.size() != 14 || base::loadLe16(p.data()) != 2) return host.fail("clipboard: not an init reply");
  host.note("clipboard: init reply, version " + std::to_string(base::loadLe16(p.data() + 4)) + ", packets of " +
            std::to_string(base::loadLe32(p.data() + 6)) + " bytes");

  if (!host.sendVirtualWrite(channel, RegisterFormatRequest({{script.rtfCode, "Rich Text Format"}})))
    return false;
  if (!ReadClientPacket(host, channel, &p, script.waitMs)) return host.fail("clipboard: no registration reply");
  if (base::loadLe16(p.data()) != 9) return host.fail("clipboard: not a registration reply");
  host.note("clipboard: registration reply of " + std::to_string(p.size()) + " bytes");

  // The client announces what its pasteboard holds once it is ready.
  if (!ReadClientPacket(host, channel, &p, script.waitMs) || p.size() < 10 || base::loadLe16(p.data()) != 3)
    return host.fail("clipboard: the client announced nothing");
  uint16_t format = base::loadLe16(p.data() + 4);
  host.note("clipboard: the client offers format " + std::to_string(format) + " (flags " +
            std::to_string(base::loadLe16(p.data() + 2)) + ")");
  if (!host.sendVirtualWrite(channel, RenderRequest(format))) return false;
  if (!ReadClientPacket(host, channel, &p, script.waitMs) || p.size() < 4 || base::loadLe16(p.data()) != 5)
    return host.fail("clipboard: no render reply");
  if (base::loadLe16(p.data() + 2) & kRenderFailed) return host.fail("clipboard: the client could not render");
  Bytes data(p.begin() + 10, p.end());
  std::string text = format == kUnicodeText ? FromUtf16(data) : format == kText ? fromLatin1(data) : "";
  host.note("clipboard: the device's text: " + text);
  if (deviceText) *deviceText = text;

  // The host's text, with its Rich Text as one copy when there is some.
  std::map<uint16_t, Bytes> hostCopy{{kUnicodeText, Utf16(script.hostText)}};
  if (!script.hostRtf.empty()) hostCopy[script.rtfCode] = Bytes(script.hostRtf.begin(), script.hostRtf.end());
  std::vector<uint16_t> codes;
  for (const auto& [code, data] : hostCopy) codes.push_back(code);
  if (!host.sendVirtualWrite(channel, codes.size() == 1 ? NotifyPlace(kUnicodeText) : NotifyPlaceList(codes)))
    return false;
  host.note(codes.size() == 1 ? "clipboard: placed CF_UNICODETEXT" : "clipboard: placed CF_UNICODETEXT and Rich Text");
  while (!hostCopy.empty()) {
    // The client may first announce what it holds now (its last copy).
    do {
      if (!ReadClientPacket(host, channel, &p, script.waitMs) || p.size() < 6)
        return host.fail("clipboard: the client asked for nothing");
    } while (base::loadLe16(p.data()) == 3);
    if (base::loadLe16(p.data()) != 4) return host.fail("clipboard: the client asked for nothing");
    uint16_t asked = base::loadLe16(p.data() + 4);
    host.note("clipboard: the client asks for format " + std::to_string(asked));
    auto it = hostCopy.find(asked);
    if (it == hostCopy.end()) return host.fail("clipboard: asked for the wrong format");
    if (!host.sendVirtualWrite(channel, RenderReply(asked, it->second))) return false;
    host.note(asked == kUnicodeText ? "clipboard: sent the host's text: " + script.hostText
                                    : "clipboard: sent the host's Rich Text: " + script.hostRtf);
    hostCopy.erase(it);
  }
  // A later copy on the host.
  auto place = [&](uint16_t code, const Bytes& data, const std::string& what) {
    if (!host.sendVirtualWrite(channel, NotifyPlace(code))) return false;
    // The client may first announce what it holds now (the last copy).
    do {
      if (!ReadClientPacket(host, channel, &p, script.waitMs) || p.size() < 6)
        return host.fail("clipboard: the client asked for no " + what);
    } while (base::loadLe16(p.data()) == 3);
    if (base::loadLe16(p.data()) != 4) return host.fail("clipboard: the client asked for no " + what);
    if (base::loadLe16(p.data() + 4) != code) return host.fail("clipboard: asked for another format than " + what);
    if (!host.sendVirtualWrite(channel, RenderReply(code, data))) return false;
    host.note("clipboard: sent the host's " + what);
    return true;
  };
  // A picture copied on the host is offered as CF_BITMAP (the host's
  // clipboard makes one of any DIB) and rendered as the DIB.
  if (!script.hostPicture.empty() && !place(2, script.hostPicture, "picture")) return false;
  return true;
}

Bytes NotifyPlaceList(const std::vector<uint16_t>& formats) {
  Bytes b;
  put16(b, 3);
  put16(b, kNotifyOnly | kFormatList);
  for (uint16_t f : formats) {
    put16(b, f);
    put32(b, 0);
  }
  put16(b, 0);
  return b;
}

std::vector<uint16_t> PlacedFormats(const Bytes& p) {
  std::vector<uint16_t> out;
  if (p.size() < 10 || base::loadLe16(p.data()) != 3) return out;
  uint16_t flags = base::loadLe16(p.data() + 2);
  for (size_t at = 4; at + 6 <= p.size();) {
    uint16_t code = base::loadLe16(p.data() + at);
    if (code == 0) break;
    out.push_back(code);
    if (!(flags & kFormatList)) break;
    at += 6 + ((flags & kNotifyOnly) ? 0 : base::loadLe32(p.data() + at + 2));
  }
  return out;
}

bool ReadDib(const Bytes& d, DibPixels* out) {
  if (d.size() < 40 || base::loadLe32(d.data()) < 40 || base::loadLe32(d.data() + 16) != 0) return false;
  int32_t w = int32_t(base::loadLe32(d.data() + 4)), h = int32_t(base::loadLe32(d.data() + 8));
  int bits = base::loadLe16(d.data() + 14);
  if (w <= 0 || h == 0 || w > 16384 || h > 16384 || h < -16384 || (bits != 24 && bits != 32)) return false;
  bool topDown = h < 0;
  int rows = topDown ? -h : h;
  size_t stride = (size_t(w) * size_t(bits / 8) + 3) & ~size_t(3), at = base::loadLe32(d.data());
  if (d.size() < at + stride * size_t(rows)) return false;
  out->width = w, out->height = rows, out->bits = bits;
  out->rgb.assign(size_t(w) * size_t(rows), 0);
  for (int y = 0; y < rows; ++y) {
    const uint8_t* row = d.data() + at + stride * size_t(topDown ? y : rows - 1 - y);
    for (int x = 0; x < w; ++x) {
      const uint8_t* px = row + size_t(x) * size_t(bits / 8);
      out->rgb[size_t(y) * size_t(w) + size_t(x)] = uint32_t(px[2]) << 16 | uint32_t(px[1]) << 8 | px[0];
    }
  }
  return true;
}

bool FetchDeviceCopy(TestHost& host, const ClipboardScript& script, std::map<uint16_t, Bytes>* copy, int timeoutMs) {
  int ch = ChannelOf(host.initResponses());
  if (ch < 0) return host.fail("clipboard: the client opened no ORVCLIP channel");
  uint8_t channel = uint8_t(ch);
  Bytes p;
  do {
    if (!ReadClientPacket(host, channel, &p, timeoutMs)) return false;
  } while (p.size() < 10 || base::loadLe16(p.data()) != 3);
  copy->clear();
  std::vector<uint16_t> formats = PlacedFormats(p);
  std::string list;
  for (uint16_t f : formats) list += " " + std::to_string(f);
  host.note("clipboard: the client offers formats" + list);
  for (uint16_t f : formats) {
    if (!host.sendVirtualWrite(channel, RenderRequest(f))) return false;
    if (!ReadClientPacket(host, channel, &p, script.waitMs) || p.size() < 4 || base::loadLe16(p.data()) != 5)
      return host.fail("clipboard: no render reply for format " + std::to_string(f));
    if ((base::loadLe16(p.data() + 2) & kRenderFailed) || p.size() < 10) {
      host.note("clipboard: the device's format " + std::to_string(f) + ": could not render");
      continue;
    }
    Bytes data(p.begin() + 10, p.end());
    if (f == kUnicodeText) {
      host.note("clipboard: the device's text: " + FromUtf16(data));
    } else if (f == kText) {
      host.note("clipboard: the device's text: " + fromLatin1(data));
    } else if (f == script.rtfCode) {
      host.note("clipboard: the device's Rich Text: " + std::string(data.begin(), data.end()));
    } else if (f == kDib) {
      DibPixels px;
      if (ReadDib(data, &px))
        host.note("clipboard: the device's picture: " + std::to_string(px.width) + "x" + std::to_string(px.height) +
                  ", " + std::to_string(px.bits) + " bits");
      else
        host.note("clipboard: the device's picture: not a bitmap (" + std::to_string(data.size()) + " bytes)");
    }
    (*copy)[f] = std::move(data);
  }
  return true;
}

Bytes Dib24(int width, int height, const std::function<uint32_t(int, int)>& rgb) {
  size_t stride = (size_t(width) * 3 + 3) & ~size_t(3);
  Bytes b(40 + stride * size_t(height), 0);
  base::storeLe32(&b[0], 40);
  base::storeLe32(&b[4], uint32_t(width));
  base::storeLe32(&b[8], uint32_t(height));
  base::storeLe16(&b[12], 1);
  base::storeLe16(&b[14], 24);
  base::storeLe32(&b[20], uint32_t(stride * size_t(height)));
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      uint32_t c = rgb(x, y);
      uint8_t* px = &b[40 + size_t(height - 1 - y) * stride + size_t(x) * 3];
      px[0] = uint8_t(c), px[1] = uint8_t(c >> 8), px[2] = uint8_t(c >> 16);  // blue, green, red
    }
  return b;
}

namespace {

bool PlayScenario(TestHost& host, const HostOptions& options) {
  using namespace testhost::tenvex;
  if (!host.handshake(options)) return false;
  int tw = tenvex::ChannelOf(host.initResponses());
  if (tw < 0) return host.fail("tenvex: the client offered no vdtw30 module");
  if (!host.sendVirtualWrite(uint8_t(tw), initCommand(kDesktopWidth, kDesktopHeight, 4))) return false;
  if (!WaitForInitAcknowledgement(host)) return false;
  TwWriter writer;
  for (const auto& p : desktopPackets(kDesktopWidth, kDesktopHeight, desktopJpeg(), &writer))
    if (!host.sendVirtualWrite(uint8_t(tw), p)) return false;
  host.note("tenvex: desktop drawn");
  std::vector<wiring::RedrawRect> rects;
  if (wiring::WaitForRedraw(host, &rects, 15000)) {
    for (const auto& p : desktopPackets(kDesktopWidth, kDesktopHeight, desktopJpeg(), &writer))
      if (!host.sendVirtualWrite(uint8_t(tw), p)) return false;
    host.note("tenvex: desktop redrawn");
  }
  if (!PlayClipboard(host, ClipboardScript{})) return false;
  return host.terminate();
}

}  // namespace

TESTHOST_SCENARIO("clipboard", "the desktop-shown desktop, then the device's text to the host and the host's back",
                  PlayScenario);

}  // namespace testhost::clip
