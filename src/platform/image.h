#pragma once
// An RGBA image (8 bits per channel, straight alpha, rows top to bottom,
// stride = width * 4) with PNG and JPEG encoding and decoding and scaling.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace platform {

struct Image {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> rgba;  // width * height * 4 bytes

  Image() = default;
  Image(int w, int h) : width(w), height(h), rgba(size_t(w) * size_t(h) * 4, 0) {}
  bool empty() const { return width <= 0 || height <= 0; }
  uint8_t* pixel(int x, int y) { return rgba.data() + (size_t(y) * size_t(width) + size_t(x)) * 4; }
  const uint8_t* pixel(int x, int y) const { return rgba.data() + (size_t(y) * size_t(width) + size_t(x)) * 4; }

  // Decoders answer nullopt (and set *error when given) for bad or truncated data.
  static std::optional<Image> decodePng(std::span<const uint8_t> bytes, std::string* error = nullptr);
  static std::optional<Image> decodeJpeg(std::span<const uint8_t> bytes, std::string* error = nullptr);
  // Either format, chosen by the signature.
  static std::optional<Image> decode(std::span<const uint8_t> bytes, std::string* error = nullptr);
  static std::optional<Image> load(const std::filesystem::path& file, std::string* error = nullptr);

  std::vector<uint8_t> encodePng() const;
  std::vector<uint8_t> encodeJpeg(int quality = 90) const;
  // Empty string on success, else what failed.
  std::string savePng(const std::filesystem::path& file) const;

  // Bilinear scaling to the given size.
  Image scaled(int newWidth, int newHeight) const;

  // Turned by quarter turns clockwise (1, 2 or 3; others: a copy).
  Image turned(int quarterTurnsClockwise) const;
};

}  // namespace platform
