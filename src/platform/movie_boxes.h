#pragma once
// A movie file's duration and picture size from its "moov" boxes (the
// movie header and the first track with a picture size), read by us: no
// media library decodes anything here.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

namespace platform {

struct MovieFacts {
  uint64_t duration = 0;   // in timeScale units
  uint32_t timeScale = 0;
  uint32_t width = 0, height = 0;  // the first track's, whole pixels; 0 without one
  // Tracks by their media handler ("vide", "soun"), and the first picture
  // track's size.
  uint32_t videoTracks = 0, audioTracks = 0;
  uint32_t videoWidth = 0, videoHeight = 0;
  // Whole seconds, truncated (0 without a time scale).
  uint64_t seconds() const { return timeScale ? duration / timeScale : 0; }
};

// The facts of a file's bytes, or none with the reason when it holds no
// movie header. Boxes are bounds-checked against their parents.
std::optional<MovieFacts> readMovieBoxes(std::span<const uint8_t> bytes, std::string* error = nullptr);
std::optional<MovieFacts> readMovieFile(const std::filesystem::path& file, std::string* error = nullptr);

}  // namespace platform
