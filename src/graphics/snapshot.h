#pragma once
// PNG snapshots of a surface (its 32-bit companion when it has one).

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "graphics/graph.h"

// Empty when the surface has no pixels.
std::vector<uint8_t> Snapshot_encodePng(const GBitmap* surface);
// Empty string on success, else what failed.
std::string Snapshot_savePng(const GBitmap* surface, const std::filesystem::path& file);
// The current session's surface.
std::string Snapshot_saveSessionPng(const std::filesystem::path& file);
