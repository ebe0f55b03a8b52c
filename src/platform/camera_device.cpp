/*
 * Plays the part of the cameras with files from a configured folder, and reads and writes the EXIF
 * block of JPEG data. A picture or movie request lists the folder anew, takes the file whose turn
 * it is from a process-wide table of positions, and moves that turn on. Pictures are decoded and
 * carry their raw EXIF block along; the same block can be put into another JPEG or turned into
 * printable values through libexif.
 */
#include "platform/camera_device.h"

#include <libexif/exif-data.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <fstream>
#include <iterator>
#include <mutex>

#include "platform/host_prefs.h"

namespace platform {

namespace fs = std::filesystem;

namespace {

std::mutex gMu;
// Guarded by gMu. A pair not seen yet starts at 0, so pictures and movies of each camera advance
// separately.
std::map<std::pair<int, bool>, size_t> gNext;  // {camera, movies} → next index

// Only the file's extension is lower-cased, so the list must be in lower case with the dot. The
// unsigned char parameter matters, as tolower is undefined for negative values.
bool hasExtension(const fs::path& p, std::initializer_list<const char*> extensions) {
  std::string e = p.extension().string();
  std::transform(e.begin(), e.end(), e.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  for (const char* x : extensions)
    if (e == x) return true;
  return false;
}

// An unset or missing folder gives an empty list, and an error part way ends the listing with what
// was found so far.
std::vector<fs::path> files(CameraPosition p, bool movies) {
  std::string folder = HostPrefs::standard().string(CameraDevice::kFolderKey);
  std::vector<fs::path> out;
  if (folder.empty()) return out;
  std::error_code ec;
  fs::path dir = fs::path(folder) / (p == CameraPosition::Front ? "front" : "rear");
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    if (!it->is_regular_file(ec)) continue;
    bool movie = hasExtension(it->path(), {".mp4", ".mov", ".m4v"});
    bool picture = hasExtension(it->path(), {".png", ".jpg", ".jpeg"});
    if (movies ? movie : picture) out.push_back(it->path());
  }
  // Directory order is unspecified, so sorting makes the turns repeatable. Names compare as text:
  // IMG_10.jpg comes before IMG_2.jpg.
  std::sort(out.begin(), out.end());
  return out;
}

std::optional<fs::path> next(CameraPosition p, bool movies) {
  std::vector<fs::path> all = files(p, movies);
  if (all.empty()) return std::nullopt;
  std::lock_guard<std::mutex> lock(gMu);
  size_t& at = gNext[{int(p), movies}];
  // The folder may have shrunk since the last turn: a stored 4 with three files left picks index 1
  // and stores 2.
  fs::path chosen = all[at % all.size()];
  at = (at + 1) % all.size();
  return chosen;
}

std::vector<uint8_t> readAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

constexpr uint8_t kExifHead[] = {'E', 'x', 'i', 'f', 0, 0};

}  // namespace

// Movies alone are enough, so takePicture can still find nothing on an available camera.
bool CameraDevice::available(CameraPosition p) { return !files(p, false).empty() || !files(p, true).empty(); }

std::optional<CameraPicture> CameraDevice::takePicture(CameraPosition p, std::string* error) {
  // The turn is used up here, before decoding, so a file that does not decode is passed over by
  // the next call.
  std::optional<fs::path> file = next(p, false);
  if (!file) {
    if (error) *error = "the camera has no picture";
    return std::nullopt;
  }
  std::vector<uint8_t> bytes = readAll(*file);
  std::optional<Image> image = Image::decode(bytes, error);
  if (!image) return std::nullopt;
  CameraPicture shot;
  shot.image = std::make_shared<const Image>(std::move(*image));
  // Taken from the file's bytes, as they were before decoding; a PNG gives an empty block.
  shot.exif = jpegExifBlock(bytes);
  shot.file = *file;
  return shot;
}

std::optional<fs::path> CameraDevice::recordMovie(CameraPosition p) { return next(p, true); }

void CameraDevice::rewind() {
  std::lock_guard<std::mutex> lock(gMu);
  gNext.clear();
}

// Walks the segment headers without decoding the image and returns the first APP1 payload that
// starts with the EXIF head.
std::vector<uint8_t> jpegExifBlock(const std::vector<uint8_t>& jpeg) {
  if (jpeg.size() < 4 || jpeg[0] != 0xFF || jpeg[1] != 0xD8) return {};
  size_t at = 2;
  // Markers up to the start of scan; each segment's length counts itself.
  while (at + 4 <= jpeg.size() && jpeg[at] == 0xFF) {
    uint8_t marker = jpeg[at + 1];
    // After the start of scan comes compressed data, which has no segment lengths to follow.
    if (marker == 0xDA || marker == 0xD9) break;
    // Big-endian, counting its own two bytes but not the marker: 01 10 is 272, so the payload has
    // 270 bytes and the next marker lies 274 further on.
    size_t length = size_t(jpeg[at + 2]) << 8 | jpeg[at + 3];
    // A length under 2 would make length - 2 wrap round below; one that runs past the end would
    // read outside the data.
    if (length < 2 || at + 2 + length > jpeg.size()) break;
    const uint8_t* body = jpeg.data() + at + 4;
    // XMP metadata uses APP1 too, so the marker alone does not prove EXIF.
    if (marker == 0xE1 && length - 2 >= sizeof kExifHead && std::equal(kExifHead, kExifHead + 6, body))
      return {body, body + (length - 2)};
    at += 2 + length;
  }
  return {};
}

std::vector<uint8_t> jpegWithExif(const std::vector<uint8_t>& jpeg, const std::vector<uint8_t>& exif) {
  // The 16-bit length includes itself, which leaves at most 65533 bytes for the block.
  if (exif.empty() || exif.size() + 2 > 0xFFFF || jpeg.size() < 2 || jpeg[0] != 0xFF || jpeg[1] != 0xD8) return jpeg;
  std::vector<uint8_t> out(jpeg.begin(), jpeg.begin() + 2);
  size_t length = exif.size() + 2;
  // A block of 1000 bytes has length 1002, written as 03 EA.
  out.insert(out.end(), {0xFF, 0xE1, uint8_t(length >> 8), uint8_t(length)});
  out.insert(out.end(), exif.begin(), exif.end());
  // An EXIF segment already in the JPEG stays, behind the new one; jpegExifBlock then finds the
  // new one first.
  out.insert(out.end(), jpeg.begin() + 2, jpeg.end());
  return out;
}

// ---------------------------------------------------------------- EXIF

namespace {

// to_chars gives the fewest digits that read back as the same double, whatever the locale: 28/10
// prints as 2.8.
std::string shortest(double v) {
  char b[32];
  auto r = std::to_chars(b, b + sizeof b, v);
  return std::string(b, r.ptr);
}

// One component of a numeric entry as text; empty for other formats.
std::string numberAt(ExifEntry* e, ExifByteOrder order, unsigned long i) {
  unsigned size = exif_format_get_size(e->format);
  // Component i must lie wholly within the entry: a 4-byte entry of 2-byte shorts has components 0
  // and 1, while i = 2 would need 6 bytes.
  if (size == 0 || !e->data || (i + 1) * size > e->size) return {};
  const unsigned char* at = e->data + i * size;
  switch (e->format) {
    case EXIF_FORMAT_SHORT: return std::to_string(exif_get_short(at, order));
    case EXIF_FORMAT_SSHORT: return std::to_string(exif_get_sshort(at, order));
    case EXIF_FORMAT_LONG: return std::to_string(exif_get_long(at, order));
    case EXIF_FORMAT_SLONG: return std::to_string(exif_get_slong(at, order));
    case EXIF_FORMAT_RATIONAL: {
      ExifRational r = exif_get_rational(at, order);
      // A zero denominator gives an empty string, which readExifValues leaves out.
      return r.denominator ? shortest(double(r.numerator) / double(r.denominator)) : std::string();
    }
    case EXIF_FORMAT_SRATIONAL: {
      ExifSRational r = exif_get_srational(at, order);
      return r.denominator ? shortest(double(r.numerator) / double(r.denominator)) : std::string();
    }
    default: return {};
  }
}

std::string textOf(ExifEntry* e) {
  if (e->format != EXIF_FORMAT_ASCII || !e->data) return {};
  std::string t(reinterpret_cast<const char*>(e->data), e->size);
  // Cuts at the first NUL. Without one, find gives npos and the whole entry is kept.
  t.resize(std::min(t.size(), t.find('\0')));
  return t;
}

}  // namespace

// The pointer leads into the map, so it holds only while this object and that entry live.
const std::string* ExifValues::find(const std::string& key) const {
  auto it = values.find(key);
  return it == values.end() ? nullptr : &it->second;
}

ExifValues readExifValues(const std::vector<uint8_t>& exif) {
  ExifValues out;
  if (exif.empty()) return out;
  ExifData* data = exif_data_new();
  if (!data) return out;
  // Read as it stands: no tags added or fixed up.
  exif_data_unset_option(data, EXIF_DATA_OPTION_FOLLOW_SPECIFICATION);
  // Tags libexif does not know are skipped on loading, so this must be set before the data is
  // loaded.
  exif_data_set_option(data, EXIF_DATA_OPTION_IGNORE_UNKNOWN_TAGS);
  exif_data_load_data(data, exif.data(), unsigned(std::min<size_t>(exif.size(), 0xFFFF)));
  // The block states its own byte order, and libexif keeps entry data in it, so the number reads
  // need it.
  ExifByteOrder order = exif_data_get_byte_order(data);
  struct Key {
    const char* name;
    ExifIfd ifd;
    ExifTag tag;
  } keys[] = {
      {"Make", EXIF_IFD_0, EXIF_TAG_MAKE},
      {"Model", EXIF_IFD_0, EXIF_TAG_MODEL},
      {"DateTimeOriginal", EXIF_IFD_EXIF, EXIF_TAG_DATE_TIME_ORIGINAL},
      {"ExposureTime", EXIF_IFD_EXIF, EXIF_TAG_EXPOSURE_TIME},
      {"ApertureValue", EXIF_IFD_EXIF, EXIF_TAG_APERTURE_VALUE},
      {"FocalLength", EXIF_IFD_EXIF, EXIF_TAG_FOCAL_LENGTH},
      {"FocalLenIn35mmFilm", EXIF_IFD_EXIF, EXIF_TAG_FOCAL_LENGTH_IN_35MM_FILM},
      {"Flash", EXIF_IFD_EXIF, EXIF_TAG_FLASH},
      {"PixelXDimension", EXIF_IFD_EXIF, EXIF_TAG_PIXEL_X_DIMENSION},
      {"PixelYDimension", EXIF_IFD_EXIF, EXIF_TAG_PIXEL_Y_DIMENSION},
  };
  for (const Key& k : keys) {
    // The entry still belongs to data and is not released here.
    ExifEntry* e = exif_content_get_entry(data->ifd[k.ifd], k.tag);
    if (!e) continue;
    std::string v = e->format == EXIF_FORMAT_ASCII ? textOf(e) : numberAt(e, order, 0);
    if (!v.empty()) out.values[k.name] = v;
  }
  // This tag may hold several numbers, so each component is read; numberAt checks each against the
  // entry's size.
  if (ExifEntry* e = exif_content_get_entry(data->ifd[EXIF_IFD_EXIF], EXIF_TAG_ISO_SPEED_RATINGS))
    for (unsigned long i = 0; i < e->components; ++i) {
      std::string v = numberAt(e, order, i);
      if (!v.empty()) out.isoSpeedRatings.push_back(v);
    }
  // Frees the entries as well, so it comes after their values have been copied into strings.
  exif_data_unref(data);
  return out;
}

}  // namespace platform
