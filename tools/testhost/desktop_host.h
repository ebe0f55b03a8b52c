#pragma once
// The host's drawing on the Tenvex graphics channel "ORVTW  " for the test
// host (on the channel basics of tenvex_host.h): a writer of drawing commands (it keeps the last point per
// surface as the client's reader does) and the scripted desktop that the
// "desktop" scenario plays.

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "testhost_lib.h"

namespace testhost::tenvex {

using Bytes = std::vector<uint8_t>;

// Writes commands for a session of 24-bit colour (colours are 3 bytes,
// red, green, blue).
class TwWriter {
 public:
  Bytes& bytes() { return b_; }
  Bytes take();

  // Encodings.
  TwWriter& byte(uint8_t v);
  TwWriter& raw(const Bytes& v);
  TwWriter& u16(uint16_t v);
  TwWriter& u32(uint32_t v);
  TwWriter& varint(uint32_t v);
  TwWriter& upair(uint32_t x, uint32_t y);  // shortest form
  TwWriter& spair(int32_t x, int32_t y);    // 8-byte form
  TwWriter& relPoint(int32_t x, int32_t y);
  TwWriter& relRect(int32_t left, int32_t top, uint32_t width, uint32_t height);
  TwWriter& absRect(uint32_t left, uint32_t top, uint32_t width, uint32_t height);
  TwWriter& colour(uint32_t rgb);  // 0xRRGGBB

  // Commands.
  TwWriter& newObject(const Bytes& object);  // 0xA6
  TwWriter& clip(int32_t left, int32_t top, uint32_t width, uint32_t height);  // 0x94
  TwWriter& noClip();                                                           // 0x93
  TwWriter& fill(uint32_t rgb, int32_t left, int32_t top, uint32_t width, uint32_t height, bool clipped = false);
  TwWriter& blit(uint16_t bitmap, int32_t x, int32_t y);  // 0xA1
  TwWriter& partialBlit(uint16_t bitmap, uint32_t sx, uint32_t sy, uint32_t w, uint32_t h, int32_t x, int32_t y);
  TwWriter& copyFromSurface(uint16_t surface, int32_t x, int32_t y);  // 0xA3, ROP 0xCC
  TwWriter& screenToScreen(int32_t sx, int32_t sy, uint32_t w, uint32_t h, int32_t x, int32_t y);  // 0xA2
  TwWriter& textColour(uint32_t rgb);
  TwWriter& textBackground(uint32_t rgb);
  TwWriter& textMode();  // toggles
  TwWriter& text(int32_t left, int32_t top, uint32_t width, uint32_t height, int32_t x, int32_t y,
                 const std::vector<uint16_t>& glyphs);
  // Inline segments (type 1): pairs of points.
  TwWriter& lines(uint32_t pen, int32_t x, int32_t y, const std::vector<std::pair<int32_t, int32_t>>& points);
  TwWriter& gradient(const std::vector<std::pair<std::pair<int32_t, int32_t>, uint32_t>>& vertices,
                     const std::vector<std::pair<uint32_t, uint32_t>>& rects);  // mode 0
  TwWriter& pointer(uint32_t hotX, uint32_t hotY, uint16_t monoBitmap);        // 0x91, control 1
  TwWriter& createSurface(uint32_t id, uint32_t width, uint32_t height);       // 0xB4
  TwWriter& changeSurface(uint32_t id);                                       // 0xB6
  TwWriter& deleteSurface(uint32_t id);                                       // 0xB5
  TwWriter& endOfFrame();                                                     // 0xBE

 private:
  void switchTo(uint32_t id);
  Bytes b_;
  int32_t lastX_ = 0, lastY_ = 0;
  uint32_t current_ = 0;
  std::map<uint32_t, std::pair<int32_t, int32_t>> saved_;
};

// Cache objects (the bytes after the 0xA6 code and length).
Bytes rgbBitmap(uint32_t width, uint32_t height, const std::vector<uint32_t>& pixels);  // 0xRRGGBB each
Bytes monoBitmap(uint32_t width, uint32_t height, const Bytes& rows);  // rows of ceil(w/8) bytes
Bytes jpegBitmap(uint32_t width, uint32_t height, const Bytes& jpeg);
Bytes glyph(uint32_t width, uint32_t height, int32_t originX, int32_t originY, const Bytes& rows);

// The init command 0x90 (version 3, RGB 24) with the capability list
// {1: saved screen bits (8), 2: off-screen surfaces (count; left out when
// 0), 23: frame mode (left out when 0)}.
// displayChanges: capability 8 offered, so that the client may ask for
// another size (its packet 25).
Bytes initCommand(uint32_t width, uint32_t height, uint16_t surfaces, uint8_t frameMode = 0,
                  bool displayChanges = false);
// The width and height a client's packet 25 (its display-capability record)
// asks for; false for other data or a record cut short.
bool ParseDisplayCaps(const Bytes& channelData, uint32_t* width, uint32_t* height);

// The scripted desktop: the packets after the init command, in order.
// `jpeg` is a small JPEG file drawn as a cached bitmap. A writer given keeps
// its state (the last points) from the packets written before.
std::vector<Bytes> desktopPackets(uint32_t width, uint32_t height, const Bytes& jpeg, TwWriter* writer = nullptr);
// The JPEG the desktop shows (kept in tools/testhost/desktop_photo.jpg).
Bytes desktopJpeg();
constexpr uint32_t kDesktopWidth = 320, kDesktopHeight = 240;

// The handshake, then the desktop drawn (its channel in *channel), as a
// session screen needs before it shows.
bool DrawDesktop(TestHost& host, const HostOptions& options, int* channel, TwWriter* writer = nullptr);
// Plays the desktop on an accepted, handshaken host, then terminates.
bool PlayDesktop(TestHost& host, const HostOptions& options);
// The "desktop-shown" scenario: the desktop, then up to redrawWaitMs for the
// client's redraw request (the one a session screen sends once it is
// shown), the desktop again when it came, then the end.
bool PlayDesktopShown(TestHost& host, const HostOptions& options, int redrawWaitMs = 15000);

// A short typing session for window tests: the desktop, its redraw when
// shown, then a line per key event and per mouse record with a button
// ("input: key h down", "input: mouse 160,120 flags 0x02"; also "tenvex:
// desktop redrawn") to onLine as they come (by default standard output,
// with "testhost: " before), until a key is let go and the left button
// released; then the end. The "desktop-input" scenario (input_host.h) goes
// on until the client leaves.
bool PlayDesktopTyping(TestHost& host, const HostOptions& options,
                       const std::function<void(const std::string& line)>& onLine = {});

}  // namespace testhost::tenvex
