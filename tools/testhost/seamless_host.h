#pragma once
// The seamless agent's "seamless-books" scenario: the display first (as on a
// real host, before the agent starts), then processes (one through a
// published name, one in CP1252, one not primary), their windows (an
// application window, a tool window), a title change, an icon, a preview in
// four pieces, the close of a window; the windows drawn on the graphics
// channel; then it waits for the client to raise the launched application's
// window (its bring-to-front) and ends the session.
//
// "seamless-switcher" plays the same with a second editor window (three
// windows in the app switcher, two processes), then serves the client until
// it leaves or logs off (51): it prints every seamless record the client
// sends after the raise with its window, and answers a close (60) with the
// window's destruction.

#include <cstdint>
#include <string>
#include <vector>

#include "testhost_lib.h"

namespace testhost::seamless {

using Bytes = std::vector<uint8_t>;

constexpr uint32_t kCalcProcess = 5150, kEditorProcess = 5151, kHelperProcess = 5152;
constexpr uint32_t kCalcWindow = 0x20010, kEditorWindow = 0x20020, kFindWindow = 0x20030,
                   kHelperWindow = 0x20040, kNotesWindow = 0x20050;
constexpr uint32_t kPreviewWidth = 32, kPreviewHeight = 24;
constexpr uint32_t kScreenWidth = 800, kScreenHeight = 600;

// The preview's decoded bitmap: the 52-byte header, then bottom-up rows of
// blue-green-red-alpha pixels.
Bytes PreviewBitmap();
// The picture the client must make of it: top-down RGBA, alpha 255.
Bytes PreviewRgba();
// FNV-1a (32 bits) of bytes, as "%08x".
std::string Fnv1a(const Bytes& bytes);

// "seamless-names": an agent of the old commands (no processes) naming the
// calculator's and the notes' windows, drawn; then it prints each record
// the client sends (a raise or focus with its window) until the client
// logs off (51) or leaves.
bool PlaySeamlessNames(TestHost& host, const HostOptions& options);

// switcher: the "seamless-switcher" variant.
bool PlaySeamlessBooks(TestHost& host, const HostOptions& options, bool switcher = false);

}  // namespace testhost::seamless
