#pragma once
// What the stream writer and the client-side fetch share: the multimedia
// server's thread, one-entry playlists served by it, and the removal of
// multimedia files from the temporary directory.

#include <cstdint>
#include <optional>
#include <string>

class QuavaUtils {
 public:
  // Starts the multimedia server's thread once per process.
  static void startHttpQuavaServer();
  // Writes a playlist of the one transport stream tsUrl into a new
  // "quava_<major>_<index>_XXXXXX" directory of the temporary directory and
  // lists that directory with the server; the playlist's loopback URL, or
  // none when the file could not be written or the server does not run.
  static std::optional<std::string> playListWithTs(const std::string& tsUrl, double targetDuration,
                                                   int32_t majorContext, int32_t mediaIndex);
  // Removes the temporary directory's entries whose names begin with
  // prefix, compared without regard to case.
  static void removeQuavaFileStartString(const std::string& prefix);
};

// The playlist's text for one entry of duration seconds.
std::string QuavaOneEntryPlaylist(const std::string& tsUrl, double duration);
