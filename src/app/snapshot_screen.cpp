/*
 * Lends the graphics channel a plain window for a run without a view and saves the screen's bitmap
 * as a PNG when the session ends. Install sets the path and the hook, the two callbacks fill in
 * the shared state under its mutex, and finish removes the hook and reports the result.
 */
#include "app/snapshot_screen.h"

#include <mutex>

#include "channels/tenvex/tw_draw.h"
#include "engine/core/host_glue.h"
#include "graphics/snapshot.h"

namespace {

struct SnapshotScreen {
  std::mutex mu;
  EngineWindow window;
  std::string path, written, error;
};
SnapshotScreen& snapshotScreen() {
  static SnapshotScreen s;
  return s;
}

EngineWindow* snapshotWindow(uint32_t width, uint32_t height) {
  SnapshotScreen& s = snapshotScreen();
  std::lock_guard<std::mutex> lk(s.mu);
  s.window = EngineWindow{};
  s.window.visible = 1;
  s.window.sessionWidth = s.window.visibleWidth = s.window.drawingWidth = int32_t(width);
  s.window.sessionHeight = s.window.visibleHeight = s.window.drawingHeight = int32_t(height);
  return &s.window;
}

void snapshotEnding(HGDC screen) {
  SnapshotScreen& s = snapshotScreen();
  std::lock_guard<std::mutex> lk(s.mu);
  // An empty answer from the save means success; any other text is the reason that finish prints.
  std::string why = screen ? Snapshot_savePng(screen->bitmap, s.path) : "no screen";
  if (why.empty()) {
    s.written = s.path;
    s.error.clear();
  } else {
    s.error = why;
  }
}

}  // namespace

void SnapshotScreen_install(const std::string& path) {
  SnapshotScreen& snap = snapshotScreen();
  {
    std::lock_guard<std::mutex> lk(snap.mu);
    snap.path = path;
    snap.written.clear();
    snap.error.clear();
  }
  // Static because the hook is handed over by address and must outlive this call.
  static const TwSessionScreen kScreen{snapshotWindow, snapshotEnding};
  Tw_setSessionScreen(&kScreen);
}

std::string SnapshotScreen_finish(FILE* out) {
  // Unhooked before the result is read.
  Tw_setSessionScreen(nullptr);
  SnapshotScreen& snap = snapshotScreen();
  std::lock_guard<std::mutex> lk(snap.mu);
  if (out) {
    if (!snap.written.empty())
      std::fprintf(out, "PortivoiPad: session screen written to %s\n", snap.written.c_str());
    else
      std::fprintf(out, "PortivoiPad: no session screen was written to %s%s%s\n", snap.path.c_str(),
                   snap.error.empty() ? " (no graphics session)" : ": ", snap.error.c_str());
    std::fflush(out);
  }
  return snap.written;
}
