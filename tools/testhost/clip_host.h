#pragma once
// The host's side of the clipboard channel "ORVCLIP" for the test host: its
// packets, the client's packets read back whole, and the "clipboard"
// scenario (the desktop of "desktop-shown", then text both ways).

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "testhost_lib.h"

namespace testhost::clip {

using Bytes = std::vector<uint8_t>;

// The channel the client's winstation driver gave "ORVCLIP"; -1 when none.
int ChannelOf(const std::vector<InitResponse>& responses);

Bytes InitRequest(uint16_t low, uint16_t high);
// {u16 code, u32 name length, name and its zero} per format, then a zero entry.
Bytes RegisterFormatRequest(const std::vector<std::pair<uint16_t, std::string>>& formats);
// A notification-only PLACE of one format.
Bytes NotifyPlace(uint16_t format);
Bytes RenderRequest(uint16_t format);
Bytes RenderReply(uint16_t format, const Bytes& data);

// One client packet, reassembled from its virtual writes (a render reply
// or PLACE may take several); false on time-out.
bool ReadClientPacket(TestHost& host, uint8_t channel, Bytes* packet, int timeoutMs = -1);

// UTF-8 to UTF-16LE with a terminating zero, and back (to the first zero).
Bytes Utf16(const std::string& utf8);
std::string FromUtf16(const Bytes& utf16le);

struct ClipboardScript {
  std::string hostText = "from the host";
  uint16_t rtfCode = 0xC0A1;
  int waitMs = 15000;
  // Placed after the text when set: a picture (a DIB of 24-bit pixels) as
  // a later copy on the host.
  Bytes hostPicture;
  // Copied with the host's text when set: one copy of both (a list).
  std::string hostRtf;
};
// A packed DIB (BITMAPINFOHEADER, 24-bit rows bottom up) of width x height
// whose pixel x, y has the colour (r, g, b) = pixel(x, y).
Bytes Dib24(int width, int height, const std::function<uint32_t(int, int)>& rgb);
// On an accepted, handshaken host whose desktop is up: INIT v2, the
// registration of "Rich Text Format", a render request for the client's
// announcement (its text is noted as "clipboard: the device's text: ..."),
// then a notification-only PLACE of CF_UNICODETEXT answered with
// script.hostText, and of the picture when given. Each step is noted.
bool PlayClipboard(TestHost& host, const ClipboardScript& script, std::string* deviceText = nullptr);

// A NOTIFY_ONLY PLACE listing the formats.
Bytes NotifyPlaceList(const std::vector<uint16_t>& formats);
// The formats of a client PLACE, in its order.
std::vector<uint16_t> PlacedFormats(const Bytes& place);

// A picture of the host's clipboard read back: 24 or 32 bits, uncompressed.
struct DibPixels {
  int width = 0, height = 0, bits = 0;
  std::vector<uint32_t> rgb;  // 0xRRGGBB, rows top down
  uint32_t at(int x, int y) const { return rgb[size_t(y) * size_t(width) + size_t(x)]; }
};
bool ReadDib(const Bytes& dib, DibPixels* out);

// The client's next copy: each format of its announcement asked for and
// noted ("clipboard: the device's text: ...", "...'s Rich Text: ...",
// "...'s picture: WxH, N bits", or "... format N: could not render");
// the data by format code. False when no announcement comes in time or the
// client goes.
bool FetchDeviceCopy(TestHost& host, const ClipboardScript& script, std::map<uint16_t, Bytes>* copy, int timeoutMs);

}  // namespace testhost::clip
